// The agent's per-domain MAC operations and the entry record they exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bridge_env.h"
#include "card/qk_card.h"

namespace {

constexpr uint32_t VETH_A = 60, VETH_B = 61, UPLINK = 20;

class MacOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        bt::up();
        bd = bt::vlan_bd(10, 10);
        for (uint32_t l : {VETH_A, VETH_B, UPLINK})
            bt::ports(l).valid = true;
        bt::set_uptime(200);
    }
    void TearDown() override { bt::down(); }

    uint32_t add(uint32_t n, uint32_t ltl, uint8_t fte_flags, uint32_t in_bd = 0)
    {
        qk_fte f = {};
        bt::mac_of(n, f.mac);
        f.ltl = ltl;
        f.flags = fte_flags;
        return qk_add_bd_ft_entry(in_bd ? in_bd : bd, &f);
    }
    bool lookup(uint32_t n, qk_fte *out)
    {
        uint8_t m[6];
        bt::mac_of(n, m);
        return qk_lookup_bd_ft_entry(bd, m, out) == 0;
    }
    uint32_t bd = 0;
};

// The record's layout is a wire format: fixed byte positions.
TEST(MacRecord, LayoutAndFlagTranslation)
{
    bridge_rtnode n = {};
    n.brt_ltl = 0x11223344;
    n.brt_svlan = 101;
    n.brt_start_time = 0x1'0000'0005ull;
    const uint8_t mac[6] = {0x02, 1, 2, 3, 4, 5};
    memcpy(n.brt_mac, mac, 6);
    n.brt_dsn = 7;
    n.brt_ip = 0x0100000a;
    n.brt_slot = 9;
    n.encapid = 0x01000064;
    n.brt_flags = IFBAF_STATIC | IFBAF_SWINSTALL | IFBAF_PVLAN | IFBAF_SECURE | IFBAF_SECURE_PENDING | IFBAF_DROP;
    qk_fte f;
    memset(&f, 0xee, sizeof(f));
    qk_copy_rtnode_to_fte(&f, &n);
    uint8_t b[44];
    memcpy(b, &f, 44);
    const uint8_t want[44] = {0x44, 0x33, 0x22, 0x11, 101, 0, 0, 0, 5, 0, 0, 0, 0xee, 0xee, 0xee, 0xee,
                              0x02, 1,    2,    3,    4,   5, 0x7d, 7, 0xee, 0xee, 0xee, 0xee, 0x0a, 0, 0, 1,
                              0xee, 0xee, 0xee, 0xee, 9, 0, 0, 0, 0x64, 0, 0, 1};
    for (int i = 0; i < 44; i++)
        EXPECT_EQ(b[i], want[i]) << "byte " << i;

    struct {
        uint8_t node, fte;
    } one[] = {{IFBAF_STATIC, QK_FTE_F_STATIC}, {IFBAF_SWINSTALL, QK_FTE_F_SWINSTALL}, {IFBAF_PVLAN, QK_FTE_F_PVLAN},
               {IFBAF_SECURE, QK_FTE_F_SECURE}, {IFBAF_SECURE_PENDING, QK_FTE_F_SECURE_PENDING},
               {IFBAF_DROP, QK_FTE_F_DROP},    {IFBAF_DIRTY, 0}};
    for (auto &c : one) {
        n.brt_flags = c.node;
        qk_copy_rtnode_to_fte(&f, &n);
        EXPECT_EQ(f.flags, c.fte) << int(c.node);
    }
    struct {
        uint8_t fte, node;
    } back[] = {{QK_FTE_F_STATIC, IFBAF_STATIC}, {QK_FTE_F_DROP, IFBAF_DROP}, {QK_FTE_F_SWINSTALL, 0},
                {QK_FTE_F_PVLAN | QK_FTE_F_SECURE | QK_FTE_F_SECURE_PENDING, 0x2c}, {0x80, 0}, {0xff, 0xff}};
    for (auto &c : back) {
        uint8_t out = 0x55;
        qk_fte_flags_to_brt_flags(c.fte, &out);
        EXPECT_EQ(out, c.node) << int(c.fte);
    }
    qk_fte_flags_to_brt_flags(1, nullptr);
}

TEST_F(MacOps, AddAndLookup)
{
    EXPECT_EQ(add(1, VETH_A, QK_FTE_F_SWINSTALL), 0u);
    qk_fte f;
    memset(&f, 0, sizeof(f));
    f.now = 77;
    ASSERT_TRUE(lookup(1, &f));
    EXPECT_EQ(f.flags, 0) << "the software-installed bit is not taken from the agent";
    EXPECT_EQ(f.now, 77u) << "op 16 leaves now alone";
    EXPECT_EQ(add(2, VETH_A, 0xff), 0u);
    ASSERT_TRUE(lookup(2, &f));
    EXPECT_EQ(f.flags, 0x7d);
    // A miss leaves the record as it came.
    qk_fte before;
    memset(&before, 0x5a, sizeof(before));
    f = before;
    EXPECT_FALSE(lookup(3, &f));
    EXPECT_EQ(memcmp(&f, &before, sizeof(f)), 0);
    // A domain at its own maximum refuses the agent's insert.
    qk_bd_ptr(bd)->brtmax = 2;
    EXPECT_EQ(add(3, VETH_A, QK_FTE_F_STATIC), 1u);
    qk_bd_ptr(bd)->brtmax = QK_BD_DEFAULT_BRTMAX;
    EXPECT_EQ(add(3, VETH_A, 0, QK_MAX_HWBDS), 4u);
    uint8_t m[6] = {};
    EXPECT_EQ(qk_lookup_bd_ft_entry(999, m, &f), 4u);
}

TEST_F(MacOps, VnicOwnMacOnPortWithoutAutomaticLearning)
{
    bt::port &p = bt::ports(VETH_A);
    bt::mac_of(5, p.mac);
    p.automac_off = 1;
    uint32_t free_before = qk_rtnode_pool_free_count();
    EXPECT_EQ(add(5, VETH_A, QK_FTE_F_STATIC), 0u);
    qk_fte f;
    EXPECT_FALSE(lookup(5, &f));
    EXPECT_EQ(qk_rtnode_pool_free_count(), free_before);
    p.automac_off = 0;
    EXPECT_EQ(add(5, VETH_A, QK_FTE_F_STATIC), 0u);
    EXPECT_EQ(qk_ft_vnic_entries(&ft), 1u);
}

TEST_F(MacOps, NextEntryWalk)
{
    for (uint32_t n = 1; n <= 20; n++)
        ASSERT_EQ(add(n, VETH_A, 0), 0u);
    uint8_t cur[6] = {};
    qk_fte f = {};
    std::set<std::string> seen;
    uint32_t status;
    while ((status = qk_get_next_bd_ft_entry(bd, cur, &f)) == 0) {
        EXPECT_EQ(f.now, 200u);
        seen.insert(bt::mac_text(f.mac));
        memcpy(cur, f.mac, 6);
    }
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(memcmp(f.mac, cur, 6), 0) << "the record stays as the last entry left it";
    EXPECT_EQ(qk_get_next_bd_ft_entry(500, cur, &f), 4u);
}

TEST_F(MacOps, AgeingTimeGlobalAndPerDomain)
{
    uint32_t t = 0;
    EXPECT_EQ(qk_get_bd_ft_timeout(bd, &t), 0u);
    EXPECT_EQ(t, 300u);
    uint32_t v = 30;
    EXPECT_EQ(qk_set_bd_ft_timeout(bd, &v), 0u);
    EXPECT_EQ(qk_bd_ptr(bd)->timeout, 30u);
    EXPECT_EQ(qk_get_bd_ft_timeout(bd, &t), 0u);
    EXPECT_EQ(t, 300u) << "op 13 answers the global time";
    v = 120;
    EXPECT_EQ(qk_set_bd_ft_timeout(0, &v), 0u);
    EXPECT_EQ(qk_get_bd_ft_timeout(bd, &t), 0u);
    EXPECT_EQ(t, 120u);
    EXPECT_EQ(qk_bd_ptr(bd)->timeout, 30u);
    EXPECT_EQ(qk_set_bd_ft_timeout(777, &v), 4u);
    EXPECT_EQ(qk_get_bd_ft_timeout(777, &t), 4u);
    qk_global_config cfg = {1, 1, 5, 600};
    qk_global_config_result res;
    memset(&res, 0xff, sizeof(res));
    EXPECT_EQ(qk_set_global_config(0, &cfg, &res), 0u);
    EXPECT_EQ(res.aging_failed, 0u);
    EXPECT_EQ(qk_get_bd_ft_timeout(bd, &t), 0u);
    EXPECT_EQ(t, 600u);
    // Unknown-unicast flood blocking reaches the card, on and off.
    uint32_t uufb = 0;
    EXPECT_EQ(res.uufb_failed, 0u);
    EXPECT_EQ(qk_card_get_uufb_enabled(0, &uufb), 0u);
    EXPECT_EQ(uufb, 1u);
    cfg.uufb = 0;
    EXPECT_EQ(qk_set_global_config(0, &cfg, &res), 0u);
    EXPECT_EQ(res.uufb_failed, 0u);
    EXPECT_EQ(qk_card_get_uufb_enabled(0, &uufb), 0u);
    EXPECT_EQ(uufb, 0u);
}

TEST_F(MacOps, EntryExists)
{
    ASSERT_EQ(add(1, VETH_A, 0), 0u);
    uint8_t m[6];
    bt::mac_of(1, m);
    struct {
        uint32_t len;
        uint32_t want;
    } cases[] = {{5, 2}, {7, 2}, {6, 0}};
    for (auto &c : cases) {
        uint32_t len = c.len;
        EXPECT_EQ(qk_bd_ft_entry_exists(bd, m, &len), c.want) << c.len;
    }
    uint32_t len = 6;
    bt::mac_of(2, m);
    EXPECT_EQ(qk_bd_ft_entry_exists(bd, m, &len), 4u);
    EXPECT_EQ(qk_bd_ft_entry_exists(bd, nullptr, &len), 2u);
    EXPECT_EQ(qk_bd_ft_entry_exists(bd, m, nullptr), 2u);
}

TEST_F(MacOps, RemoveOneEntryByReason)
{
    bt::port &p = bt::ports(VETH_A);
    bt::mac_of(1, p.mac);
    p.psec = QK_PSEC_ENABLED;
    struct {
        const char *name;
        uint32_t n;
        uint8_t fte_flags;
        uint8_t extra_node_flags;  // set on the node after the insert
        uint32_t reason;
        bool kept;
        uint8_t node_flags_after;
    } cases[] = {
        {"reason 2 on the vNIC's own MAC", 1, QK_FTE_F_STATIC | QK_FTE_F_DROP, 0, 2, true, IFBAF_STATIC},
        {"reason 1, secure and software-installed", 2, QK_FTE_F_SECURE, IFBAF_SWINSTALL, 1, true,
         IFBAF_STATIC | IFBAF_SWINSTALL},
        {"reason 1, plain secure", 3, QK_FTE_F_SECURE, 0, 1, false, 0},
        {"pending is always deleted", 4, QK_FTE_F_SECURE_PENDING, 0, 2, false, 0},
        {"other reasons delete", 5, QK_FTE_F_STATIC, 0, 9, false, 0},
    };
    for (auto &c : cases) {
        ASSERT_EQ(add(c.n, VETH_A, c.fte_flags), 0u) << c.name;
        if (c.extra_node_flags) {
            uint8_t m[6];
            bt::mac_of(c.n, m);
            bridge_rtnode_modify(&ft, m, bd, [](bridge_rtable *, bridge_rtnode *node, void *x) {
                node->brt_flags |= *static_cast<uint8_t *>(x);
            }, &c.extra_node_flags);
        }
        qk_fte f = {};
        bt::mac_of(c.n, f.mac);
        f.reason = c.reason;
        EXPECT_EQ(qk_remove_bd_ft_entry(bd, &f), 0u) << c.name;
        uint8_t m[6];
        bt::mac_of(c.n, m);
        bridge_rtview v;
        EXPECT_EQ(bridge_rtnode_lookup(&ft, m, bd, &v), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(v.flags, c.node_flags_after) << c.name;
        }
    }
    qk_fte f = {};
    bt::mac_of(99, f.mac);
    EXPECT_EQ(qk_remove_bd_ft_entry(bd, &f), 1u);
    EXPECT_EQ(qk_remove_bd_ft_entry(555, &f), 4u);
}

TEST_F(MacOps, RemoveThroughSoftwareBdChecksTheOwner)
{
    ASSERT_EQ(add(1, VETH_B, 0), 0u);
    ASSERT_EQ(add(2, UPLINK, 0), 0u);
    qk_fte f = {};
    f.ltl = VETH_A;
    bt::mac_of(1, f.mac);
    EXPECT_EQ(qk_remove_swbd_ft_entry(10, &f), 4u);
    EXPECT_TRUE(lookup(1, &f));
    bt::mac_of(2, f.mac);
    f.ltl = VETH_A;
    EXPECT_EQ(qk_remove_swbd_ft_entry(10, &f), 0u);
    EXPECT_FALSE(lookup(2, &f));
    EXPECT_EQ(qk_remove_swbd_ft_entry(999, &f), 3u);
    EXPECT_EQ(qk_add_swbd_ft_entry(999, &f), 3u);
}

TEST_F(MacOps, ConvertSecureEntries)
{
    bt::port &p = bt::ports(VETH_A);
    p.psec = QK_PSEC_ENABLED | QK_PSEC_AGE_ABSOLUTE;
    p.secure_timeout = 60;
    ASSERT_EQ(add(1, VETH_A, QK_FTE_F_SECURE), 0u);
    qk_fte f = {};
    bt::mac_of(1, f.mac);
    EXPECT_EQ(qk_convert_dynamic_to_static(bd, &f), 0u);
    ASSERT_TRUE(lookup(1, &f));
    EXPECT_EQ(f.flags, QK_FTE_F_SECURE | QK_FTE_F_STATIC);
    EXPECT_EQ(f.start_time, 0u);
    bt::set_uptime(250);
    EXPECT_EQ(qk_convert_static_to_dynamic(bd, &f), 0u);
    ASSERT_TRUE(lookup(1, &f));
    EXPECT_EQ(f.flags, QK_FTE_F_SECURE);
    EXPECT_EQ(f.start_time, 250u);
    bt::mac_of(2, f.mac);
    EXPECT_EQ(qk_convert_dynamic_to_static(bd, &f), 1u);
    // Port entries' secure entries restart their ageing.
    bt::set_uptime(300);
    uint32_t ltl = VETH_A;
    EXPECT_EQ(qk_change_expiration_time(bd, &ltl), 0u);
    bt::mac_of(1, f.mac);
    ASSERT_TRUE(lookup(1, &f));
    EXPECT_EQ(f.start_time, 300u);
}

TEST_F(MacOps, BatchRead)
{
    for (uint32_t n = 0; n < 25; n++)
        ASSERT_EQ(add(n, VETH_A, 0), 0u);
    std::vector<uint8_t> buf(sizeof(qk_fte_batch_req) + 10 * sizeof(qk_fte));
    auto *req = reinterpret_cast<qk_fte_batch_req *>(buf.data());
    req->count = 10;
    uint32_t count = 430;
    EXPECT_EQ(qk_get_next_bd_ft_entries(bd, req, &count), 2u);
    std::set<std::string> seen;
    uint32_t calls = 0;
    while (!req->complete) {
        req->count = 10;
        count = 440;
        ASSERT_EQ(qk_get_next_bd_ft_entries(bd, req, &count), 0u);
        EXPECT_EQ(count, 440u) << "the whole array travels back";
        for (uint32_t i = 0; i < req->count; i++) {
            EXPECT_EQ(req->entries[i].now, 200u);
            EXPECT_TRUE(seen.insert(bt::mac_text(req->entries[i].mac)).second);
        }
        ASSERT_LT(++calls, 10u);
    }
    EXPECT_EQ(seen.size(), 25u);
    EXPECT_EQ(qk_get_next_bd_ft_entries(bd, nullptr, &count), 2u);
}

TEST_F(MacOps, FlushListAndPortRemoval)
{
    for (uint32_t n = 0; n < 10; n++)
        ASSERT_EQ(add(n, n < 5 ? VETH_A : VETH_B, n % 2 ? QK_FTE_F_STATIC : 0), 0u);
    uint8_t mask = 0;
    qk_ft_flush_cookie cookie = {};
    EXPECT_EQ(qk_ft_flush_list(bd, &mask, &cookie), 0u);
    EXPECT_EQ(cookie.complete, 1);
    EXPECT_EQ(qk_bd_entry_count(qk_bd_ptr(bd)), 5u) << "only the dynamic ones";
    struct {
        uint32_t ltl;
        uint8_t kind, pad[3];
    } req = {VETH_A, 1, {}};
    EXPECT_EQ(qk_remove_bd_ft_port(bd, &req), 0u);
    EXPECT_EQ(qk_bd_entry_count(qk_bd_ptr(bd)), 3u);
    uint8_t kind = 1;
    EXPECT_EQ(qk_del_port_l2_entries_from_all_bds(VETH_B, &kind), 0u);
    EXPECT_EQ(qk_bd_entry_count(qk_bd_ptr(bd)), 0u);
    uint8_t drop_mask = QK_FTE_F_DROP;
    ASSERT_EQ(add(20, VETH_A, QK_FTE_F_STATIC | QK_FTE_F_DROP), 0u);
    ASSERT_EQ(add(21, VETH_A, QK_FTE_F_STATIC), 0u);
    EXPECT_EQ(qk_flush_bd_ft(bd, &drop_mask), 0u);
    EXPECT_EQ(qk_bd_entry_count(qk_bd_ptr(bd)), 1u);
    ASSERT_EQ(add(22, VETH_A, QK_FTE_F_STATIC | QK_FTE_F_DROP), 0u);
    EXPECT_EQ(qk_drop_init(0, nullptr), 0u);
    EXPECT_EQ(qk_bd_entry_count(qk_bd_ptr(bd)), 1u);
}

// The per-domain layer under the domain's lock: an LTL's dynamic entries,
// then all of them, then the domain's; a domain not in use is left alone.
TEST_F(MacOps, DomainLayerLeavesADomainNotInUseAlone)
{
    for (uint32_t n = 0; n < 6; n++)
        ASSERT_EQ(add(n, n < 4 ? VETH_A : VETH_B, n % 2 ? QK_FTE_F_STATIC : 0), 0u);
    qk_bd *bdp = qk_bd_ptr(bd);
    uint8_t mac0[6];
    bt::mac_of(0, mac0);
    struct {
        const char *what;
        void (*call)(uint32_t bd);
        uint32_t in_use, not_in_use;
    } steps[] = {
        {"an LTL's dynamic", [](uint32_t b) { qk_l2_remove_ltl_dynamic(b, VETH_A); }, 4, 6},
        {"an LTL's all", [](uint32_t b) { qk_l2_remove_ltl_all(b, VETH_A); }, 2, 4},
        {"the domain's dynamic", [](uint32_t b) { qk_l2_remove_dynamic(b); }, 1, 2},
        {"the domain's all", [](uint32_t b) { qk_l2_remove_all(b); }, 0, 1},
    };
    for (auto &s : steps) {
        uint32_t locked = 0;
        ASSERT_EQ(qk_bd_ft_lock_ptr(bd, &locked), bdp);
        __atomic_store_n(&bdp->valid, (uint8_t)0, __ATOMIC_RELEASE);
        s.call(bd);
        EXPECT_EQ(qk_bd_entry_count(bdp), s.not_in_use) << s.what;
        __atomic_store_n(&bdp->valid, (uint8_t)1, __ATOMIC_RELEASE);
        s.call(bd);
        EXPECT_EQ(qk_bd_entry_count(bdp), s.in_use) << s.what;
        qk_bd_ft_unlock_ptr(bdp, &locked);
    }
}

TEST_F(MacOps, SlotwiseWalkAndCounters)
{
    uint32_t bd2 = bt::vlan_bd(11, 11);
    for (uint32_t n = 0; n < 30; n++)
        ASSERT_EQ(add(n, VETH_A, n == 0 ? QK_FTE_F_STATIC : 0, n % 2 ? bd2 : bd), 0u);
    uint8_t cur[6] = {};
    qk_fte_slotwise rec = {};
    uint32_t cur_bd = 0, n = 0, status;
    // Each call gets a fresh record, as through the device: the cursor
    // alone says where the walk goes on.
    while (n <= 30 && (rec = {}, status = qk_get_next_bd_ft_entry_slotwise(cur_bd, cur, &rec)) == 0) {
        EXPECT_EQ(rec.slot, bridge_rthash(rec.bd, rec.fte.mac));
        EXPECT_EQ(rec.fte.now, 200u);
        memcpy(cur, rec.fte.mac, 6);
        cur_bd = rec.bd;
        n++;
    }
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(n, 30u);
    uint8_t num[12];
    EXPECT_EQ(qk_get_num_ft_entries(0, num), 0u);
    uint64_t total;
    memcpy(&total, num, 8);
    EXPECT_EQ(total, 30u);
    uint32_t count = 0;
    EXPECT_EQ(qk_get_bd_ft_entry_count(bd, &count), 0u);
    EXPECT_EQ(count, 15u);
    uint32_t max = 0;
    EXPECT_EQ(qk_get_bd_ft_entry_max(bd, &max), 0u);
    EXPECT_EQ(max, 4096u);
    qk_ft_aging_stats_t st;
    EXPECT_EQ(qk_get_ft_emergency_aging_stats(0, &st), 0u);
    EXPECT_EQ(st.rejected_entries, 0u);
}

TEST_F(MacOps, AgeOperationKeys)
{
    ASSERT_EQ(add(1, VETH_A, 0), 0u);
    qk_fte f;
    bt::set_uptime(600);
    uint32_t unused = 0;
    EXPECT_EQ(qk_age_bd(65535, &unused), 0u);
    EXPECT_FALSE(lookup(1, &f));
    EXPECT_EQ(qk_age_bd(0, nullptr), 2u);
}

}  // namespace
