// MAC distribution: the missing-MAC table and its ager, remote entries with
// dirty and stale reconciliation (739, 744, 745, 756, 917, 932, 858, 934,
// 1048), and the export pages (738, 933, 931, 746).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "bridge/qk_mac_missing.h"
#include "bridge_env.h"

namespace {

void le32(std::vector<uint8_t> &b, size_t o, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[o + i] = (uint8_t)(v >> (8 * i));
}
uint32_t rd32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

struct Remote {
    uint32_t gltl = 0x01000005;
    uint32_t op = 1;  // add
    uint32_t swbd;
    uint32_t mac;
    uint32_t ip = 0x0a000002;
    uint16_t slot = 3;
};

// A 739 request; extra bytes beyond the entries (below 72) are allowed.
std::vector<uint8_t> bulk(const std::vector<Remote> &rs, int32_t extra = 0)
{
    std::vector<uint8_t> b(4 + 72 * rs.size() + (extra > 0 ? extra : 0));
    le32(b, 0, (uint32_t)rs.size());
    for (size_t i = 0; i < rs.size(); i++) {
        size_t o = 4 + 72 * i;
        le32(b, o, rs[i].gltl);
        le32(b, o + 4, rs[i].op);
        le32(b, o + 8, rs[i].swbd);
        bt::mac_of(rs[i].mac, &b[o + 12]);
        le32(b, o + 20, 10);
        le32(b, o + 24, rs[i].ip);
        b[o + 68] = (uint8_t)rs[i].slot;
        b[o + 69] = (uint8_t)(rs[i].slot >> 8);
    }
    return b;
}

class MacDistr : public ::testing::Test {
protected:
    void SetUp() override
    {
        bt::up();
        seg = bt::segment_bd(5000, 500, QK_BD_FEATURE_MACDISTR);
        ASSERT_NE(seg, 0u);
        qk_bd_store(&qk_bd_ptr(seg)->vxlan_mode, 1);  // unicast
    }
    void TearDown() override { bt::down(); }

    uint32_t install(const std::vector<uint8_t> &req, int32_t count_delta = 0)
    {
        std::vector<uint8_t> b = req;
        uint32_t count = (uint32_t)((int32_t)b.size() - 4 + count_delta);
        return qk_update_bulk_swinstall_macs(0, b.data(), &count);
    }
    bool entry(uint32_t n, uint32_t bd, bridge_rtview *v)
    {
        uint8_t mac[6];
        bt::mac_of(n, mac);
        return bridge_rtnode_lookup(&ft, mac, bd, v) == 1;
    }
    // bitmap0: the first byte of the offline-slot bitmap (module slots 0-7),
    // with the bitmap's size word.
    void clear_stale(const std::vector<uint32_t> &swbds, bool all, uint8_t bitmap0 = 0, uint32_t bitmap_size = 128)
    {
        std::vector<uint8_t> r(544);
        le32(r, 4, (uint32_t)swbds.size());
        for (size_t i = 0; i < swbds.size(); i++)
            le32(r, 8 + 4 * i, swbds[i]);
        r[408] = all;
        le32(r, 409, bitmap_size);
        r[413] = bitmap0;
        uint32_t count = 132;
        ASSERT_EQ(qk_set_clear_stale(0, r.data(), &count), 0u);
    }
    // One page of n entries from op 738 or 933: the MACs' numbers.
    std::vector<uint32_t> page(uint32_t (*op)(uint32_t, void *, uint32_t *), uint32_t n, uint32_t *status = nullptr)
    {
        std::vector<uint8_t> b(4 + 16 * n);
        le32(b, 0, n);
        uint32_t count = (uint32_t)b.size();
        uint32_t r = op(0, b.data(), &count);
        if (status)
            *status = r;
        std::vector<uint32_t> out;
        for (uint32_t k = 0; k < rd32(b.data()); k++) {
            const uint8_t *m = &b[4 + 16 * k + 8];
            out.push_back((uint32_t)m[2] << 24 | (uint32_t)m[3] << 16 | (uint32_t)m[4] << 8 | m[5]);
        }
        return out;
    }

    uint32_t seg = 0;
};

// Missing MACs -------------------------------------------------------------------

TEST_F(MacDistr, MissingMacHashVectors)
{
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    EXPECT_EQ(missing_table_hash(1, mac, 0), 998u);
    EXPECT_EQ(missing_table_hash(1, mac, 1), 563u);
}

TEST_F(MacDistr, MissesAreNotedInClearStaleDomainsOnlyAndAgeOutSwitchesTheHash)
{
    uint8_t a[6], b[6];
    bt::mac_of(0x11223344, a);
    memcpy(b, a, 6);
    b[0] = 0x06;  // same bytes 2-5: collides under the plain order
    qk_l2_get_missing_mac(seg, a);
    EXPECT_TRUE(page(qk_learn_get_mac_entries, 10).empty());  // no clear-stale: nothing noted

    clear_stale({500}, false);
    qk_l2_get_missing_mac(seg, a);
    qk_l2_get_missing_mac(seg, a);  // the same miss fills one slot
    qk_l2_get_missing_mac(seg, b);  // collides: dropped
    EXPECT_EQ(page(qk_learn_get_mac_entries, 10), (std::vector<uint32_t>{0x11223344}));
    EXPECT_TRUE(page(qk_learn_get_mac_entries, 10).empty());  // handed out once

    // An age-out frees every slot and reverses the order: b fits now.
    uint64_t at = missing_table.last_age_out + qk_global_aging_counter + 1;
    qk_missing_table_age_out(at, qk_global_aging_counter);
    EXPECT_EQ(missing_table.hash_order, 1);
    qk_l2_get_missing_mac(seg, a);
    qk_l2_get_missing_mac(seg, b);
    EXPECT_EQ(page(qk_learn_get_mac_entries, 10).size(), 2u);
    qk_missing_table_age_out(at + qk_global_aging_counter + 1, qk_global_aging_counter);
    EXPECT_EQ(missing_table.hash_order, 0);
    qk_missing_table_age_out(at + qk_global_aging_counter + 1, qk_global_aging_counter);  // too soon
    EXPECT_EQ(missing_table.hash_order, 0);
}

TEST_F(MacDistr, AFullPageReturnsItsLastNoteAgainAndTheAgerRearmsOrFrees)
{
    clear_stale({500}, false);
    for (uint32_t i = 1; i <= 3; i++) {
        uint8_t m[6];
        bt::mac_of(i, m);
        qk_l2_get_missing_mac(seg, m);
    }
    std::vector<uint32_t> p1 = page(qk_learn_get_mac_entries, 2);
    ASSERT_EQ(p1.size(), 2u);
    std::vector<uint32_t> p2 = page(qk_learn_get_mac_entries, 5);
    ASSERT_EQ(p2.size(), 2u);  // the one that filled page 1, and the third
    EXPECT_EQ(p2[0], p1[1]);

    // 931 dumps the domain's notes with their marks.
    std::vector<uint8_t> d(808);
    uint32_t count = (uint32_t)d.size();
    ASSERT_EQ(qk_get_mac_dump(seg, d.data(), &count), 0u);
    EXPECT_EQ(rd32(&d[4]), 3u);
    EXPECT_EQ(rd32(&d[0]), QK_MISSING_SLOTS);
    for (uint32_t k = 0; k < 3; k++)
        EXPECT_EQ(d[8 + 16 * k + 8], 1) << "reported mark";
    EXPECT_NE(rd32(&d[8 + 4]), 0u) << "report time stamped";
    le32(d, 0, QK_MISSING_SLOTS);
    EXPECT_EQ(qk_get_mac_dump(seg, d.data(), &count), 4u);
    count = 7;
    EXPECT_EQ(qk_get_mac_dump(seg, d.data(), &count), 2u);

    // 61 s later: MAC 1 is missed again and re-armed, the others are freed.
    bt::set_uptime(bt::uptime() + 61);
    uint8_t m1[6];
    bt::mac_of(1, m1);
    qk_l2_get_missing_mac(seg, m1);
    bt::set_uptime(bt::uptime() + 61);
    qk_l2_get_missing_mac(seg, m1);
    mtable_timer_handler();
    EXPECT_EQ(page(qk_learn_get_mac_entries, 5), (std::vector<uint32_t>{}));  // no new-note mark: not listed
    le32(d, 0, 0);
    count = (uint32_t)d.size();
    ASSERT_EQ(qk_get_mac_dump(seg, d.data(), &count), 0u);
    ASSERT_EQ(rd32(&d[4]), 1u);
    EXPECT_EQ(d[8 + 8], 0) << "re-armed";
}

TEST_F(MacDistr, PageChecksRefuseShortAndWrappingCapacities)
{
    struct Case {
        uint32_t cap, len, want;
    } cases[] = {{1, 20, 0}, {2, 20, 2}, {0, 3, 2}, {0x10000000u, 64, 2}, {0x10000001u, 64, 2}};
    for (const Case &c : cases) {
        std::vector<uint8_t> b(c.len < 4 ? 4 : c.len);
        le32(b, 0, c.cap);
        uint32_t count = c.len;
        EXPECT_EQ(qk_mac_learn_bulk_export_entries(0, b.data(), &count), c.want) << c.cap;
        le32(b, 0, c.cap);
        EXPECT_EQ(qk_learn_get_mac_entries(0, b.data(), &count), c.want) << c.cap;
    }
    EXPECT_EQ(qk_learn_get_mac_entries(0, nullptr, nullptr), 2u);
}

TEST_F(MacDistr, TheAgerStartsAgainWithANewClearStale)
{
    // No timer queue here: a start is tried and refused, and the running
    // mark says so.
    bt::clear_log();
    clear_stale({500}, false);
    EXPECT_TRUE(bt::log_contains("Starting of missing table ager timer failed"));
    EXPECT_EQ(qk_mac_missing_timer_running, 0u);
    EXPECT_EQ(qk_unset_clear_stale(0), 0u);
    EXPECT_EQ(qk_mac_missing_timer_stopping, 1u);
    EXPECT_EQ(qk_bd_clear_stale(qk_bd_ptr(seg)) & 1, 0);
    // The end of clear-stale does not keep a later start from running.
    bt::clear_log();
    clear_stale({500}, false);
    EXPECT_EQ(qk_mac_missing_timer_stopping, 0u);
    EXPECT_TRUE(bt::log_contains("Starting of missing table ager timer failed"));
    EXPECT_EQ(qk_unset_clear_stale_bd(500), 0u);
    EXPECT_EQ(qk_unset_clear_stale_bd(501), 1u);
}

// Remote entries ----------------------------------------------------------------------

TEST_F(MacDistr, BulkInstallChecksItsSizeAndSkipsOwnAndForeignAddresses)
{
    Remote r{};
    r.swbd = 500;
    r.mac = 7;
    // The element count is 72 n plus less than 72.
    EXPECT_EQ(install(bulk({r}, 71), 0), 0u);
    EXPECT_TRUE(entry(7, seg, nullptr));
    r.mac = 8;
    EXPECT_EQ(install(bulk({r}), 72), 2u);
    EXPECT_EQ(install(bulk({r}), -1), 2u);
    EXPECT_FALSE(entry(8, seg, nullptr));

    bt::bind_gltl(0x02000033, 60);  // one of this host's ports
    Remote own = r, vlan = r;
    own.gltl = 0x02000033;
    own.mac = 9;
    uint32_t vbd = bt::vlan_bd(20, 600);
    vlan.swbd = 600;
    vlan.mac = 10;
    EXPECT_EQ(install(bulk({own, vlan})), 0u);
    EXPECT_FALSE(entry(9, seg, nullptr));
    EXPECT_FALSE(entry(10, vbd, nullptr));

    bridge_rtview v{};
    ASSERT_TRUE(entry(7, seg, &v));
    EXPECT_EQ(v.flags, IFBAF_STATIC | IFBAF_SWINSTALL);
    EXPECT_EQ(v.ip, 0x0a000002u);
    uint8_t m7[6];
    bt::mac_of(7, m7);
    EXPECT_EQ(bridge_rtlookup(&ft, m7, seg), 1048u + seg);  // a remote entry answers the flood LTL
}

TEST_F(MacDistr, ReinstallKeepsALocalLtlAndDeleteOnlyDemotesSecureEntries)
{
    uint8_t m[6];
    bt::mac_of(20, m);
    ASSERT_EQ(bridge_rtinsert(&ft, m, 0, 60, nullptr, seg), 0);
    bt::mac_of(21, m);
    uint32_t sv = 0;
    ASSERT_EQ(bridge_rtinsert(&ft, m, IFBAF_SECURE, 61, &sv, seg), 0);
    Remote a{}, b{};
    a.swbd = b.swbd = 500;
    a.mac = 20;
    b.mac = 21;
    ASSERT_EQ(install(bulk({a, b})), 0u);
    bridge_rtview v{};
    ASSERT_TRUE(entry(20, seg, &v));
    EXPECT_EQ(v.ltl, 60u);
    EXPECT_EQ(v.flags, IFBAF_STATIC | IFBAF_SWINSTALL);

    a.op = b.op = 0;
    ASSERT_EQ(install(bulk({a, b})), 0u);
    EXPECT_FALSE(entry(20, seg, nullptr));
    ASSERT_TRUE(entry(21, seg, &v));  // secure: demoted, kept
    EXPECT_EQ(v.flags & IFBAF_SWINSTALL, 0);
    EXPECT_EQ(v.ip, 0u);
}

TEST_F(MacDistr, DirtyMarksAndDsnSweepsWalkInBoundedCallsAndRemoveExactlyTheStale)
{
    // 4500 remote entries, over two domains; the DSN of the first moves on.
    uint32_t seg2 = bt::segment_bd(5001, 501, QK_BD_FEATURE_MACDISTR);
    qk_bd_ptr(seg)->brtmax = qk_bd_ptr(seg2)->brtmax = 4096;
    std::vector<Remote> rs;
    for (uint32_t i = 0; i < 4500; i++) {
        Remote r{};
        r.swbd = i < 3000 ? 500 : 501;
        r.mac = 0x1000 + i;
        rs.push_back(r);
        if (rs.size() == 50) {
            ASSERT_EQ(install(bulk(rs)), 0u);
            rs.clear();
        }
    }
    ASSERT_EQ(bt::entries_in(seg) + bt::entries_in(seg2), 4500u);
    uint32_t cursor = 0, calls = 0;
    do {
        ASSERT_EQ(qk_swinstall_macs_set_dirty(0, &cursor), 0u);
        calls++;
    } while (cursor != 0 && calls < 10);
    EXPECT_EQ(calls, 2u);
    bridge_rtview v{};
    ASSERT_TRUE(entry(0x1000, seg, &v));
    EXPECT_TRUE(v.flags & IFBAF_DIRTY);

    // Re-installing clears the mark; advancing the DSN makes the rest stale.
    qk_bd_store(&qk_bd_ptr(seg)->bd_dsn, qk_bd_dsn(qk_bd_ptr(seg)) + 1);
    Remote keep{};
    keep.swbd = 500;
    keep.mac = 0x1000;
    ASSERT_EQ(install(bulk({keep})), 0u);
    ASSERT_TRUE(entry(0x1000, seg, &v));
    EXPECT_FALSE(v.flags & IFBAF_DIRTY);
    cursor = 0;
    calls = 0;
    do {
        qk_remove_dirty_macs(0, &cursor);
        calls++;
    } while (cursor != 0 && calls < 10);
    EXPECT_EQ(bt::entries_in(seg), 1u);
    EXPECT_EQ(bt::entries_in(seg2), 1500u);

    // 917 deletes a domain's entries; key 0 is refused.
    cursor = 0;
    EXPECT_EQ(qk_remove_bd_ft_entries(0, &cursor), 2u);
    EXPECT_EQ(qk_remove_bd_ft_entries(seg2, &cursor), 0u);
    EXPECT_EQ(bt::entries_in(seg2), 0u);
    // 1048 deletes at most the requested number of a domain's remote entries.
    uint32_t want = 1;
    EXPECT_EQ(qk_delete_vxlan_mac(seg, &want), 0u);
    EXPECT_EQ(bt::entries_in(seg), 0u);
}

TEST_F(MacDistr, ClearStaleFlagsQualifyingDomainsAndTheAllFlagResetsTheAgeCursor)
{
    uint32_t mcast = bt::segment_bd(5002, 502, QK_BD_FEATURE_MACDISTR);  // multicast mode
    ft.rt_age_cursor = 77;
    clear_stale({500, 502, 999}, false);
    EXPECT_EQ(ft.rt_age_cursor, 77u);
    EXPECT_EQ(qk_bd_clear_stale(qk_bd_ptr(seg)) & 1, 1);
    EXPECT_EQ(qk_bd_clear_stale(qk_bd_ptr(mcast)) & 1, 0);
    clear_stale({}, true);
    EXPECT_EQ(ft.rt_age_cursor, 0u);
    EXPECT_EQ(ignore_offline_slot_bmp, 1);
    // Without the all flag the request's offline slots are taken, when its
    // bitmap has the table's size.
    clear_stale({500}, false, 0x01);
    EXPECT_EQ(offline_slot_bmp.bits[0], 0x01);
    clear_stale({500}, false, 0x02, 127);
    EXPECT_EQ(offline_slot_bmp.bits[0], 0x01);
    // More ids than the request holds, and a missing count, are refused.
    std::vector<uint8_t> r(544);
    le32(r, 4, 101);
    uint32_t count = 132;
    EXPECT_EQ(qk_set_clear_stale(0, r.data(), &count), 2u);
    count = 0;
    EXPECT_EQ(qk_set_clear_stale(0, r.data(), &count), 2u);
}

// Export --------------------------------------------------------------------------------

TEST_F(MacDistr, ExportReportsPinnedLocalAddressesAndRepeatsTheSlotWhereAPageFilled)
{
    // Static addresses on virtual ports (reportable), and ones that are not:
    // dynamic, static on an uplink, software-installed.
    for (uint32_t l : {60u, 61u}) {
        bt::ports(l).valid = true;
        bt::ports(l).if_index = 0x1000 + l;
    }
    std::set<uint32_t> reportable;
    uint8_t m[6];
    for (uint32_t i = 0; i < 40; i++) {
        bt::mac_of(0x100 + i, m);
        ASSERT_EQ(bridge_rtinsert(&ft, m, IFBAF_STATIC, 60 + (i & 1), nullptr, seg), 0);
        reportable.insert(0x100 + i);
    }
    bt::mac_of(0x900, m);
    bridge_rtinsert(&ft, m, 0, 60, nullptr, seg);
    bt::mac_of(0x901, m);
    bridge_rtinsert(&ft, m, IFBAF_STATIC, 20, nullptr, seg);
    Remote r{};
    r.swbd = 500;
    r.mac = 0x902;
    install(bulk({r}));

    uint32_t cursor = 0;
    ASSERT_EQ(qk_inform_dpa_vxlan_macs(0, &cursor), 0u);
    EXPECT_EQ(cursor, 0u);
    std::vector<uint32_t> got;
    std::set<uint32_t> seen;
    uint32_t pages = 0;
    for (;;) {
        std::vector<uint32_t> p = page(qk_mac_learn_bulk_export_entries, 7);
        if (p.empty())
            break;
        pages++;
        ASSERT_LE(p.size(), 7u);
        for (uint32_t x : p) {
            EXPECT_TRUE(reportable.count(x)) << std::hex << x;
            got.push_back(x);
            seen.insert(x);
        }
        ASSERT_LT(pages, 40u);
    }
    EXPECT_EQ(seen, reportable);
    EXPECT_GT(got.size(), reportable.size());  // a slot where a page filled is reported again
    // Every mark has been taken: nothing more.
    EXPECT_TRUE(page(qk_mac_learn_bulk_export_entries, 7).empty());
}

TEST_F(MacDistr, MarkAndDeleteFollowsTheDomainsFeature)
{
    Remote r{};
    r.swbd = 500;
    r.mac = 0x55;
    install(bulk({r}));
    // Feature on: the remote entry stays. Off: it goes.
    uint32_t cursor = 0;
    EXPECT_EQ(qk_mark_and_delete(500, &cursor), 0u);
    EXPECT_TRUE(entry(0x55, seg, nullptr));
    qk_bd_store(&qk_bd_ptr(seg)->feature_flags, 0);
    EXPECT_EQ(qk_mark_and_delete(500, &cursor), 0u);
    EXPECT_FALSE(entry(0x55, seg, nullptr));
    EXPECT_EQ(qk_mark_and_delete(999, &cursor), 2u);
    EXPECT_EQ(qk_mark_and_delete(0, nullptr), 2u);
}

}  // namespace
