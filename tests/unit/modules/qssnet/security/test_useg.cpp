// Micro-segmentation on the leaf fixture (port table, BD and EPG tables):
// the tables' hash, rule-set downloads and their refusals, the MAC and IP
// lookups, the ingress stage's resolution and cache, re-arming on a change,
// binding and re-binding, the deletes, the listings' chunks and the
// data-path cleanup.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "porttable/qk_port_entry.h"
#include "pt_leaf_fixture.h"
#include "security/qk_security.h"
#include "security/qk_useg.h"

namespace {

constexpr uint32_t A = 60, B = 61;
const uint8_t MAC_A[6] = {0x02, 0, 0, 0, 0x12, 0x01};
const uint8_t MAC_B[6] = {0x02, 0, 0, 0, 0x12, 0x02};

struct ports_state {
    uint8_t state, flags;
};

class Useg : public pt::LeafTables {
  protected:
    Useg() : pt::LeafTables(true) {}
    void SetUp() override
    {
        pt::LeafTables::SetUp();
        ASSERT_EQ(qk_useg_hashtables_init(), 0u);
        create(A, QK_PORT_TYPE_VIRT);
        create(B, QK_PORT_TYPE_VIRT);
        memcpy(entry(A)->mac_addr, MAC_A, 6);
        memcpy(entry(B)->mac_addr, MAC_B, 6);
        attach.seg_vlan = 100;
        attach.encap_type = QK_EPG_ENCAP_VLAN;
        attach.encap_value = 100;
        entry(A)->epg_node = &attach;
        entry(B)->epg_node = &attach;
    }
    void TearDown() override
    {
        entry(A)->epg_node = entry(B)->epg_node = nullptr;
        qk_useg_hashtables_exit();
        pt::LeafTables::TearDown();
    }
    uint32_t macs(uint64_t table, const std::string &eppdn, std::vector<const uint8_t *> list, uint32_t count = ~0u)
    {
        auto r = std::make_unique<qk_useg_macrule_set>();
        memset(r.get(), 0, sizeof *r);
        r->table_id = table;
        r->count = count == ~0u ? (uint32_t)list.size() : count;
        for (size_t i = 0; i < list.size(); i++)
            memcpy(r->mac[i], list[i], 6);
        snprintf(r->eppdn, sizeof r->eppdn, "%s", eppdn.c_str());
        return qk_useg_macrule_oper(0, r.get());
    }
    uint32_t ips(uint64_t table, const std::string &eppdn, std::vector<std::pair<const char *, uint8_t>> list)
    {
        auto r = std::make_unique<qk_useg_iprule_set>();
        memset(r.get(), 0, sizeof *r);
        r->table_id = table;
        r->count = (uint32_t)list.size();
        for (size_t i = 0; i < list.size(); i++) {
            inet_pton(AF_INET, list[i].first, &r->addr[i]);
            r->plen[i] = list[i].second;
        }
        snprintf(r->eppdn, sizeof r->eppdn, "%s", eppdn.c_str());
        return qk_useg_iprule_oper(0, r.get());
    }
    uint32_t epg(uint64_t table, const std::string &eppdn, uint16_t vlan)
    {
        qk_useg_epg_req r;
        memset(&r, 0, sizeof r);
        r.table_id = table;
        snprintf(r.eppdn, sizeof r.eppdn, "%s", eppdn.c_str());
        r.inter_vlan = vlan;
        r.switch_mode = 1;
        r.encap_type = QK_EPG_ENCAP_VLAN;
        r.vnid = vlan;
        return qk_useg_program_epg(0, &r);
    }
    uint32_t del(uint64_t table, const std::string &eppdn, uint32_t mask)
    {
        qk_useg_del_ruleset_t r;
        memset(&r, 0, sizeof r);
        r.table_id = table;
        r.mask = mask;
        snprintf(r.eppdn, sizeof r.eppdn, "%s", eppdn.c_str());
        return qk_useg_del_ruleset(0, &r);
    }
    // One frame of the port through stage 2.
    qk_stage_result frame(uint32_t ltl, const uint8_t *sa, const char *ip, bool arp = false)
    {
        qk_packet_context ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.src_ltl = ltl;
        ctx.parsed_mask = 0xFFFFFFFF;
        memcpy(ctx.sa, sa, 6);
        if (ip) {
            in_addr a;
            inet_pton(AF_INET, ip, &a);
            if (arp) {
                ctx.rx_type = QK_RX_ARP;
                memcpy(&ctx.arp_spa, &a, 4);
            } else {
                ctx.rx_type = QK_RX_IPV4;
                ctx.ip_sa = ntohl(a.s_addr);
            }
        }
        return qk_port_ingress_useg(&ctx);
    }
    ports_state st(uint32_t ltl)
    {
        return {entry(ltl)->useg_state, entry(ltl)->useg_flags};
    }
    qk_qwpa_epgnode_t *eff(uint32_t ltl)
    {
        return qk_get_port_epg(ltl);
    }
    qk_qwpa_epgnode_t attach{};
};

TEST_F(Useg, BucketsOfTableIdsFollowTheFinalMix)
{
    const std::pair<uint64_t, uint32_t> cases[] = {{0, 75}, {1, 52}, {2, 30}, {3, 79}, {100, 81}, {1000, 50}};
    for (auto [id, bucket] : cases)
        EXPECT_EQ(qk_useg_cfg_calculate_hash(id), bucket) << id;
}

// A MAC rule set resolves the port by MAC; later frames of that MAC take
// the cache whatever their IP; an IP /8 rule resolves another source; a
// source matching nothing gets the attach group (flags 0x13).
TEST_F(Useg, StageResolvesByMacThenIpThenAttachGroupAndCaches)
{
    const uint8_t other[6] = {0x02, 0, 0, 0, 0x12, 0x09};
    ASSERT_EQ(macs(7, "eppA", {MAC_A}), 0u);
    ASSERT_EQ(ips(7, "eppB", {{"10.0.0.0", 8}}), 0u);
    ASSERT_EQ(epg(7, "eppA", 201), 0u);
    ASSERT_EQ(epg(7, "eppB", 202), 0u);
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 7, A), 0u);
    EXPECT_EQ(st(A).state, QK_USEG_STATE_ARMED);
    EXPECT_EQ(st(A).flags, QK_USEG_FLAGS_ARMED);
    EXPECT_TRUE(entry(A)->stage_mask & QK_USEG_STAGE_BIT);
    EXPECT_EQ(eff(A), &attach);

    EXPECT_EQ(frame(A, MAC_A, "192.168.1.1"), QK_STAGE_CONTINUE);
    EXPECT_EQ(st(A).state, QK_USEG_STATE_RESOLVED);
    EXPECT_EQ(st(A).flags, QK_USEG_FLAGS_MAC);
    ASSERT_NE(eff(A), nullptr);
    EXPECT_EQ(eff(A)->encap_value, 201u);
    EXPECT_EQ(entry(A)->native_vlan, 201);
    // The cache: a changed rule set is not seen until the port is re-armed.
    entry(A)->useg_epg = &attach;
    EXPECT_EQ(frame(A, MAC_A, "10.1.1.1"), QK_STAGE_CONTINUE);
    EXPECT_EQ(eff(A), &attach);

    EXPECT_EQ(frame(A, other, "10.255.1.2"), QK_STAGE_CONTINUE);
    EXPECT_EQ(st(A).flags, QK_USEG_FLAGS_IP);
    EXPECT_EQ(eff(A)->encap_value, 202u);
    EXPECT_EQ(entry(A)->useg_last_ip, 0x0AFF0102u);

    EXPECT_EQ(frame(A, other, "11.0.0.1", true), QK_STAGE_CONTINUE);   // an ARP sender address
    EXPECT_EQ(st(A).flags, QK_USEG_FLAGS_DEFAULT);
    EXPECT_EQ(eff(A), &attach);
    // Neither IPv4 nor ARP and no MAC rule: state and flags stay.
    EXPECT_EQ(frame(A, MAC_B, nullptr), QK_STAGE_CONTINUE);
    EXPECT_EQ(st(A).flags, QK_USEG_FLAGS_DEFAULT);
}

TEST_F(Useg, FramesDropWithoutTheMatchedGroupOrAnAttachGroup)
{
    ASSERT_EQ(macs(7, "eppA", {MAC_A}), 0u);
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 7, A), 0u);
    EXPECT_EQ(frame(A, MAC_A, nullptr), QK_STAGE_DROP);   // no EPG data yet
    ASSERT_EQ(epg(7, "eppA", 201), 0u);
    EXPECT_EQ(frame(A, MAC_A, nullptr), QK_STAGE_CONTINUE);
    entry(A)->epg_node = nullptr;
    EXPECT_EQ(frame(A, MAC_B, "1.2.3.4"), QK_STAGE_DROP);
    EXPECT_EQ(frame(999, MAC_B, "1.2.3.4"), QK_STAGE_DROP);
}

// A changed download re-arms the table's ports, an identical one counts a
// duplicate and leaves them resolved; deleting the last rule set turns them
// off.
TEST_F(Useg, ChangesRearmPortsAndIdenticalDownloadsDoNot)
{
    ASSERT_EQ(macs(7, "eppA", {MAC_A}), 0u);
    ASSERT_EQ(epg(7, "eppA", 201), 0u);
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 7, A), 0u);
    ASSERT_EQ(frame(A, MAC_A, nullptr), QK_STAGE_CONTINUE);
    ASSERT_EQ(st(A).state, QK_USEG_STATE_RESOLVED);

    ASSERT_EQ(macs(7, "eppA", {MAC_A}), 0u);
    EXPECT_EQ(st(A).state, QK_USEG_STATE_RESOLVED);
    EXPECT_EQ(qk_useg_lookup_eppdn(7, "eppA")->mac_dups, 1u);
    ASSERT_EQ(epg(7, "eppA", 201), 0u);   // the same EPG data
    EXPECT_EQ(st(A).state, QK_USEG_STATE_RESOLVED);

    ASSERT_EQ(macs(7, "eppA", {MAC_A, MAC_B}), 0u);
    EXPECT_EQ(st(A).state, QK_USEG_STATE_ARMED);
    EXPECT_EQ(st(A).flags, QK_USEG_FLAGS_ARMED);
    EXPECT_EQ(eff(A), &attach);
    EXPECT_EQ(qk_useg_lookup_eppdn(7, "eppA")->mac_dups, 0u);
    ASSERT_EQ(frame(A, MAC_A, nullptr), QK_STAGE_CONTINUE);
    ASSERT_EQ(epg(7, "eppA", 203), 0u);
    EXPECT_EQ(st(A).state, QK_USEG_STATE_ARMED);

    ASSERT_EQ(del(7, "eppA", QK_USEG_DEL_ALL), 0u);
    EXPECT_EQ(st(A).state, QK_USEG_STATE_OFF);
    EXPECT_EQ(st(A).flags, QK_USEG_FLAGS_OFF);
    ASSERT_NE(qk_useg_find_tbl(7), nullptr);   // the empty table stays
}

TEST_F(Useg, RulesMatchFirstCreatedLastAndByPrefix)
{
    ASSERT_EQ(ips(7, "old", {{"10.0.0.0", 8}}), 0u);
    ASSERT_EQ(ips(7, "new", {{"10.1.0.0", 16}, {"192.168.0.7", 0}, {"172.16.0.1", 40}}), 0u);
    qk_useg_tbl_entry *t = qk_useg_find_tbl(7);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(qk_useg_cfg_search_ipruleset(t, 0x0A010203)->eppdn, "new");
    EXPECT_STREQ(qk_useg_cfg_search_ipruleset(t, 0x0AFF0102)->eppdn, "old");
    EXPECT_EQ(qk_useg_lookup_eppdn(7, "new")->ip->plen[1], 32);   // prefix 0 stored as /32
    EXPECT_STREQ(qk_useg_cfg_search_ipruleset(t, 0xC0A80007)->eppdn, "new");
    EXPECT_EQ(qk_useg_cfg_search_ipruleset(t, 0xC0A80008), nullptr);
    EXPECT_STREQ(qk_useg_cfg_search_ipruleset(t, 0xAC100001)->eppdn, "new");
    EXPECT_EQ(qk_useg_cfg_search_ipruleset(t, 0xAC100002), nullptr);
    EXPECT_EQ(qk_useg_cfg_search_macruleset(t, MAC_A), nullptr);   // IP rules only
}

// Refused downloads keep nothing.
TEST_F(Useg, BadDownloadsAreRefusedWhole)
{
    EXPECT_EQ(macs(7, "eppA", {MAC_A}, 5000), 1u);
    EXPECT_EQ(qk_useg_find_tbl(7), nullptr);
    auto r = std::make_unique<qk_useg_iprule_set>();
    memset(r.get(), 0, sizeof *r);
    r->table_id = 7;
    r->count = 1;
    memset(r->eppdn, 'x', sizeof r->eppdn);   // no NUL
    EXPECT_EQ(qk_useg_iprule_oper(0, r.get()), 1u);
    EXPECT_EQ(qk_useg_iprule_oper(1, r.get()), 1u);
    EXPECT_EQ(qk_useg_find_tbl(7), nullptr);
    EXPECT_EQ(qk_useg_ruleset_count, 0u);
    EXPECT_EQ(epg(7, "nothing", 201), 0xFFFFFFFFu);
    EXPECT_EQ(epg(0, "eppA", 201), 0xFFFFFFFFu);

    qk_useg_l4rule_set l4;
    memset(&l4, 0, sizeof l4);
    l4.table_id = 7;
    l4.num_entries = 17;
    EXPECT_EQ(qk_useg_l4rule_oper(0, &l4), 1u);
    l4.num_entries = 1;
    EXPECT_EQ(qk_useg_l4rule_oper(0, &l4), 0u);   // no such rule set: nothing stored
    EXPECT_EQ(qk_useg_find_tbl(7), nullptr);
}

TEST_F(Useg, TheHostHoldsAtMost1025RuleSets)
{
    for (int i = 0; i < 1025; i++)
        ASSERT_EQ(macs(7, "r" + std::to_string(i), {MAC_A}), 0u) << i;
    EXPECT_EQ(macs(7, "one-more", {MAC_A}), 1u);
    EXPECT_EQ(qk_useg_ruleset_count, 1025u);
    EXPECT_EQ(qk_useg_lookup_eppdn(7, "one-more"), nullptr);
}

TEST_F(Useg, DeleteMasksTakeBlocksOrTheRuleSet)
{
    struct {
        bool ip, mac;
        uint32_t mask;
        bool gone, ip_after, mac_after;
    } cases[] = {
        {true, false, 0x2, true, false, false},  {false, true, 0x2, false, false, true},
        {true, true, 0x2, false, false, true},   {true, false, 0x1, false, true, false},
        {false, true, 0x1, true, false, false},  {true, true, 0x1, false, true, false},
        {true, true, 0x3, true, false, false},   {true, true, 0xFFFFFFFF, true, false, false},
    };
    int n = 0;
    for (auto c : cases) {
        std::string name = "rs" + std::to_string(n++);
        if (c.ip) {
            ASSERT_EQ(ips(7, name, {{"10.0.0.0", 8}}), 0u);
        }
        if (c.mac) {
            ASSERT_EQ(macs(7, name, {MAC_A}), 0u);
        }
        EXPECT_EQ(del(7, name, c.mask), 0u) << name;
        qk_useg_ruleset *rs = qk_useg_lookup_eppdn(7, name.c_str());
        EXPECT_EQ(rs == nullptr, c.gone) << name;
        if (rs) {
            EXPECT_EQ(rs->ip != nullptr, c.ip_after) << name;
            EXPECT_EQ(rs->mac != nullptr, c.mac_after) << name;
        }
    }
    EXPECT_EQ(del(7, "x", 0), 4u);
    EXPECT_EQ(del(0, "x", QK_USEG_DEL_ALL), 4u);
    EXPECT_EQ(qk_useg_del_ruleset(0, nullptr), 4u);
}

// Re-binding a port leaves its bit in the old table; binding table 0 and
// the cleanup return the port to its attach group with stage 2 off.
TEST_F(Useg, RebindingMovesThePortAndCleanupDetachesIt)
{
    ASSERT_EQ(macs(7, "eppA", {MAC_A}), 0u);
    ASSERT_EQ(macs(8, "eppA", {MAC_A}), 0u);
    ASSERT_EQ(epg(7, "eppA", 201), 0u);
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 7, A), 0u);
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 8, A), 0u);
    EXPECT_FALSE(bitset_is_bit_set(qk_useg_ports(qk_useg_find_tbl(7)), A));
    EXPECT_TRUE(bitset_is_bit_set(qk_useg_ports(qk_useg_find_tbl(8)), A));
    ASSERT_EQ(frame(A, MAC_A, nullptr), QK_STAGE_DROP);   // table 8's rule set has no group
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 0, A), 0u);
    EXPECT_EQ(st(A).flags, QK_USEG_FLAGS_OFF);
    EXPECT_FALSE(entry(A)->stage_mask & QK_USEG_STAGE_BIT);
    EXPECT_FALSE(bitset_is_bit_set(qk_useg_ports(qk_useg_find_tbl(8)), A));
    EXPECT_EQ(frame(A, MAC_A, nullptr), QK_STAGE_CONTINUE);   // not micro-segmented
    EXPECT_EQ(qk_useg_set_tbl_id_status(1, 7, 2000), 0xFFFFFFFFu);

    // Ports up to LTL 1039 are reached by the cleanup.
    create(1039, QK_PORT_TYPE_VIRT);
    entry(1039)->epg_node = &attach;
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 7, 1039), 0u);
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 7, B), 0u);
    ASSERT_EQ(frame(B, MAC_A, nullptr), QK_STAGE_CONTINUE);
    ASSERT_EQ(eff(B)->encap_value, 201u);
    EXPECT_EQ(qk_cleanup_useg_table(), 0u);
    for (uint32_t ltl : {B, 1039u}) {
        EXPECT_EQ(entry(ltl)->useg_tbl, nullptr) << ltl;
        EXPECT_EQ(st(ltl).flags, QK_USEG_FLAGS_OFF) << ltl;
        EXPECT_EQ(eff(ltl), &attach) << ltl;
        EXPECT_FALSE(entry(ltl)->stage_mask & QK_USEG_STAGE_BIT) << ltl;
    }
    EXPECT_EQ(qk_useg_tbl_count, 0u);
    EXPECT_EQ(qk_useg_ruleset_count, 0u);
    entry(1039)->epg_node = nullptr;
}

// A frame of the port through the stage while the port is unbound: a
// resolution that began before the unbind does not put the port back in
// its group after it (the unbind's state and the attach group stay).
TEST_F(Useg, AnUnbindDuringAResolutionLeavesThePortUnbound)
{
    ASSERT_EQ(ips(7, "eppB", {{"10.0.0.0", 8}}), 0u);
    ASSERT_EQ(epg(7, "eppB", 202), 0u);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> passes{0};
    std::thread stage([&] {
        // Alternating sources: every frame misses the cache and resolves.
        const char *ip[2] = {"10.0.0.1", "10.0.0.2"};
        for (uint64_t i = 0; !stop.load(); i++) {
            frame(B, MAC_B, ip[i & 1]);
            passes.fetch_add(1);
        }
    });
    auto state = [&] { return qk_port_ld(entry(B)->useg_state); };
    auto flags = [&] { return qk_port_ld(entry(B)->useg_flags); };
    int resolved = 0, stale = 0;
    for (int round = 0; round < 3000; round++) {
        ASSERT_EQ(qk_useg_set_tbl_id_status(1, 7, B), 0u);
        for (int k = 0; k < 100000 && state() != QK_USEG_STATE_RESOLVED; k++)
            std::this_thread::yield();
        resolved += state() == QK_USEG_STATE_RESOLVED;
        ASSERT_EQ(qk_useg_set_tbl_id_status(1, 0, B), 0u);
        // Two whole passes of the stage after the unbind.
        for (uint64_t p = passes.load(); passes.load() < p + 2;)
            std::this_thread::yield();
        if (state() != QK_USEG_STATE_OFF || flags() != QK_USEG_FLAGS_OFF || eff(B) != &attach)
            stale++;
    }
    stop = true;
    stage.join();
    EXPECT_GT(resolved, 0) << "the stage resolved the bound port";
    EXPECT_EQ(stale, 0) << "unbound ports left in their group";
}

// Op 1106 walks the virtual ports with their state.
TEST_F(Useg, PortListingReportsBoundPorts)
{
    ASSERT_EQ(macs(7, "eppA", {MAC_A}), 0u);
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 7, B), 0u);
    // The walk lists ports with a host device.
    for (uint32_t ltl : {A, B})
        entry(ltl)->platform_device = reinterpret_cast<decltype(entry(ltl)->platform_device)>(&attach);
    qk_useg_ltl_info info;
    ASSERT_EQ(qk_get_ltl_useg(0, &info), 0u);
    EXPECT_EQ(info.ltl, A);
    EXPECT_EQ(info.table_id, 0u);
    ASSERT_EQ(qk_get_ltl_useg(A, &info), 0u);
    EXPECT_EQ(info.ltl, B);
    EXPECT_EQ(info.table_id, 7u);
    EXPECT_EQ(info.state, QK_USEG_STATE_ARMED);
    EXPECT_EQ(info.flags, QK_USEG_FLAGS_ARMED);
    EXPECT_EQ(qk_get_ltl_useg(B, &info), 3u);
    EXPECT_EQ(qk_get_ltl_useg(0, nullptr), 1u);
    for (uint32_t ltl : {A, B})
        entry(ltl)->platform_device = nullptr;
}

struct brief_page {
    uint8_t state;
    uint32_t count, entries;
    std::vector<std::string> names;
};

// 101 rule sets take two replies: 100 and the 101st, whose name is the
// resume point; op 1100 reports 1024 MAC rules in full and the bitmap.
TEST_F(Useg, ListingsComeInChunks)
{
    std::vector<uint8_t> req(QK_USEG_BRIEF_REQ_SIZE, 0), rsp(QK_USEG_BRIEF_RSP_SIZE, 0);
    ASSERT_EQ(qk_useg_get_table_brief(0, req.data(), rsp.data()), 0u);
    EXPECT_EQ(rsp[QK_USEG_BRIEF_STATE], 0);
    for (int i = 0; i < 101; i++)
        ASSERT_EQ(macs(7, "r" + std::to_string(i), {MAC_A}), 0u);
    std::vector<brief_page> pages;
    for (int guard = 0; guard < 10; guard++) {
        std::fill(rsp.begin(), rsp.end(), 0);
        ASSERT_EQ(qk_useg_get_table_brief(0, req.data(), rsp.data()), 0u);
        brief_page p;
        p.state = rsp[QK_USEG_BRIEF_STATE];
        memcpy(&p.count, &rsp[QK_USEG_BRIEF_COUNT], 4);
        memcpy(&p.entries, &rsp[QK_USEG_BRIEF_ENTRIES], 4);
        for (uint32_t i = 0; i < p.entries; i++)
            p.names.emplace_back(reinterpret_cast<const char *>(&rsp[QK_USEG_BRIEF_ROWS + i * 520 + 8]));
        pages.push_back(p);
        memcpy(req.data(), rsp.data(), 520 + 4);
        req[QK_USEG_BRIEF_REQ_MODE] = p.state;
        if (p.state == 0)
            break;
    }
    ASSERT_GE(pages.size(), 2u);
    EXPECT_EQ(pages[0].count, 101u);
    EXPECT_EQ(pages[0].entries, 100u);
    EXPECT_EQ(pages[0].names.front(), "r100");   // newest first
    EXPECT_EQ(pages[1].entries, 1u);
    EXPECT_EQ(pages[1].names.front(), "r0");
    uint32_t tables = 0, rulesets = 0;
    memcpy(&tables, &rsp[QK_USEG_BRIEF_TABLES], 4);
    memcpy(&rulesets, &rsp[QK_USEG_BRIEF_RULESETS], 4);
    EXPECT_EQ(pages.back().state, 0);
    EXPECT_EQ(tables, 1u);
    EXPECT_EQ(rulesets, 101u);

    std::vector<const uint8_t *> many(1024, MAC_B);
    ASSERT_EQ(macs(9, "full", many), 0u);
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 9, A), 0u);
    std::vector<uint8_t> ireq(QK_USEG_INFO_REQ_SIZE, 0), irsp(QK_USEG_INFO_RSP_SIZE, 0);
    uint64_t id = 9;
    memcpy(ireq.data(), &id, 8);
    ASSERT_EQ(qk_useg_get_table_info(0, ireq.data(), irsp.data()), 0u);
    uint32_t nmac = 0;
    memcpy(&nmac, &irsp[QK_USEG_INFO_NMAC], 4);
    EXPECT_EQ(nmac, 1024u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&irsp[8]), "full");
    EXPECT_EQ(irsp[QK_USEG_INFO_MORE], 0);
    EXPECT_EQ(irsp[QK_USEG_INFO_BITMAP + 4 + A / 8], 0x80 >> (A % 8));
    id = 12345;
    memcpy(ireq.data(), &id, 8);
    EXPECT_EQ(qk_useg_get_table_info(0, ireq.data(), irsp.data()), 0xFFFFFFFFu);
}

// Two tables of one bucket come in two replies: the first ends with state
// 1 and the id of the table after it in the bucket's chain, the second
// resumes there.
TEST_F(Useg, TwoTablesOfOneBucketAreListedInTwoReplies)
{
    uint64_t other = 8;
    while (qk_useg_cfg_calculate_hash(other) != qk_useg_cfg_calculate_hash(7))
        other++;
    ASSERT_EQ(macs(7, "first", {MAC_A}), 0u);
    ASSERT_EQ(macs(other, "second", {MAC_B}), 0u);
    std::vector<uint8_t> req(QK_USEG_BRIEF_REQ_SIZE, 0), rsp(QK_USEG_BRIEF_RSP_SIZE, 0);
    struct page {
        uint8_t state;
        uint64_t listed, resume;
    };
    std::vector<page> pages;
    for (int guard = 0; guard < 10; guard++) {
        std::fill(rsp.begin(), rsp.end(), 0);
        ASSERT_EQ(qk_useg_get_table_brief(0, req.data(), rsp.data()), 0u);
        // A table of at most one chunk: its rule-set count is the number of
        // entries.
        uint32_t n = 0;
        memcpy(&n, &rsp[QK_USEG_BRIEF_COUNT], 4);
        page p{rsp[QK_USEG_BRIEF_STATE], 0, 0};
        ASSERT_LE(n, 1u);
        if (n)
            memcpy(&p.listed, &rsp[QK_USEG_BRIEF_ROWS], 8);
        memcpy(&p.resume, rsp.data(), 8);
        pages.push_back(p);
        memcpy(req.data(), rsp.data(), 520 + 4);
        req[QK_USEG_BRIEF_REQ_MODE] = p.state;
        if (p.state == 0)
            break;
    }
    // Then on with the next bucket, where the walk finds nothing more.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].state, 1);
    EXPECT_EQ(pages[0].resume, pages[1].listed);
    EXPECT_NE(pages[0].listed, pages[1].listed);
    EXPECT_EQ(pages[0].listed + pages[1].listed, 7 + other);
    EXPECT_EQ(pages[1].state, 2);
    EXPECT_EQ(pages[2].state, 0);
    EXPECT_EQ(pages[2].listed, 0u);
}

// Every way the stage fails closed, each from a port bound to a table: a
// source LTL without a port entry, a rule set matched by MAC or by IP that
// has no group yet, and a source that matches nothing on a port without an
// attach group. The frames of an unbound port, or of one the stage skips,
// go on.
TEST_F(Useg, TheStageDropsWhereItCannotTellTheFramesGroup)
{
    const uint8_t other[6] = {0x02, 0, 0, 0, 0x12, 0x07};
    ASSERT_EQ(macs(7, "byMac", {MAC_A}), 0u);
    ASSERT_EQ(ips(7, "byIp", {{"10.0.0.0", 8}}), 0u);
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 7, A), 0u);
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 7, B), 0u);
    struct row {
        const char *what;
        uint32_t ltl;
        const uint8_t *sa;
        const char *ip;
        bool attach;
        qk_stage_result want;
    };
    const row rows[] = {
        {"an LTL above the port table", QK_PORT_LTL_MAX + 1, MAC_B, "10.1.1.1", true, QK_STAGE_DROP},
        {"an LTL without a port entry", 999, MAC_B, "10.1.1.1", true, QK_STAGE_DROP},
        {"a MAC rule set without its group", A, MAC_A, nullptr, true, QK_STAGE_DROP},
        {"an IP rule set without its group", B, other, "10.1.1.1", true, QK_STAGE_DROP},
        {"an ARP sender in an IP rule set without its group", B, MAC_B, "10.9.9.9", true, QK_STAGE_DROP},
        {"no match and no attach group", B, other, "11.1.1.1", false, QK_STAGE_DROP},
        {"no match, the attach group", B, other, "11.1.1.2", true, QK_STAGE_CONTINUE},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        entry(B)->epg_node = r.attach ? &attach : nullptr;
        const bool arp = strstr(r.what, "ARP") != nullptr;
        EXPECT_EQ(frame(r.ltl, r.sa, r.ip, arp), r.want);
    }
    EXPECT_EQ(st(B).flags, QK_USEG_FLAGS_DEFAULT);
    // Unbound, and skipped: no lookup, no drop.
    entry(B)->epg_node = nullptr;
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 0, B), 0u);
    EXPECT_EQ(frame(B, other, "10.1.1.1"), QK_STAGE_CONTINUE);
    entry(B)->useg_flags = 0;
    EXPECT_EQ(frame(B, other, "10.1.1.1"), QK_STAGE_CONTINUE);
    entry(B)->epg_node = &attach;
}

// The effective group with which of the two it is: by IP the micro-segment
// group and 1, in the default state the attach group and 0 (written over
// what the caller held), nothing written for a port that is not there.
TEST_F(Useg, TheEncapsulationQueryTellsWhichGroupAnswers)
{
    ASSERT_EQ(ips(7, "byIp", {{"10.0.0.0", 8}}), 0u);
    ASSERT_EQ(epg(7, "byIp", 202), 0u);
    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 7, A), 0u);
    uint8_t useg = 7;
    EXPECT_EQ(qk_get_port_encapinfo(A, &useg), &attach);   // armed
    EXPECT_EQ(useg, 0);
    ASSERT_EQ(frame(A, MAC_B, "10.3.3.3"), QK_STAGE_CONTINUE);
    ASSERT_EQ(st(A).flags, QK_USEG_FLAGS_IP);
    qk_qwpa_epgnode_t *n = qk_get_port_encapinfo(A, &useg);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->encap_value, 202u);
    EXPECT_EQ(useg, 1);
    ASSERT_EQ(frame(A, MAC_B, "11.3.3.3"), QK_STAGE_CONTINUE);
    ASSERT_EQ(st(A).flags, QK_USEG_FLAGS_DEFAULT);
    EXPECT_EQ(qk_get_port_encapinfo(A, &useg), &attach);
    EXPECT_EQ(useg, 0);
    useg = 7;
    EXPECT_EQ(qk_get_port_encapinfo(999, &useg), nullptr);
    EXPECT_EQ(qk_get_port_encapinfo(QK_PORT_LTL_MAX + 1, &useg), nullptr);
    EXPECT_EQ(useg, 7);
}

// A port moved into a VLAN's bridge domain: refused for VLANs outside
// 1..4094 and for one without a domain, the port's VLAN then unchanged.
// The attach-group change of a port's MAC refuses a null group.
TEST_F(Useg, APortMovesOnlyIntoAVlanThatHasADomain)
{
    qk_pvlan_table[300].primary = 300;
    qk_vlan_hwbd_table[300] = 12;   // VLAN 300's domain
    ASSERT_EQ(qk_vlan_to_hwbd(300), 12u);
    entry(A)->native_vlan = 100;
    for (uint16_t vlan : {0, 4095, 301}) {
        SCOPED_TRACE(vlan);
        EXPECT_EQ(qk_useg_add_port(entry(A), vlan), 0xFFFFFFFFu);
        EXPECT_EQ(entry(A)->native_vlan, 100);
    }
    EXPECT_EQ(qk_useg_add_port(entry(A), 300), 0u);
    EXPECT_EQ(entry(A)->native_vlan, 300);
    qk_vlan_hwbd_table[300] = 0;
    qk_pvlan_table[300].primary = 0;
    EXPECT_EQ(qk_qwpa_remove_vnid_config(entry(A), nullptr, MAC_A), 0xFFFFFFFFu);
    EXPECT_EQ(qk_qwpa_remove_vnid_config(nullptr, &attach, MAC_A), 0u);
    EXPECT_EQ(qk_qwpa_remove_vnid_config(entry(A), &attach, MAC_A), 0u);
}

// At 1024 tables no table is made: a download for a new table id stores
// nothing (and says so), a port bound to a new id is left off; tables that
// exist still take rule sets.
TEST_F(Useg, NoTableIsMadeWhile1024Exist)
{
    for (uint64_t id = 1; id <= QK_USEG_MAX_TABLES; id++)
        ASSERT_NE(qk_useg_create_table(id), nullptr) << id;
    EXPECT_EQ(qk_useg_tbl_count, QK_USEG_MAX_TABLES);
    EXPECT_EQ(qk_useg_create_table(5000), nullptr);
    EXPECT_EQ(macs(5000, "late", {MAC_A}), 1u);
    EXPECT_EQ(qk_useg_find_tbl(5000), nullptr);
    EXPECT_EQ(qk_useg_ruleset_count, 0u);
    EXPECT_EQ(qk_useg_set_tbl_id_status(1, 5000, A), 255u);
    EXPECT_EQ(st(A).flags, QK_USEG_FLAGS_OFF);
    EXPECT_EQ(macs(1024, "kept", {MAC_A}), 0u);
    EXPECT_NE(qk_useg_lookup_eppdn(1024, "kept"), nullptr);
    EXPECT_EQ(qk_useg_tbl_count, QK_USEG_MAX_TABLES);
}

// The port listing walks virtual ports only: a valid port below LTL 50 is
// passed over from key 0, one above 1039 ends the walk.
TEST_F(Useg, PortListingStaysInTheVirtualPortRange)
{
    create(49, QK_PORT_TYPE_PHYS);
    create(1040, QK_PORT_TYPE_VIRT);
    for (uint32_t ltl : {49u, A, B, 1040u})
        entry(ltl)->platform_device = reinterpret_cast<decltype(entry(ltl)->platform_device)>(&attach);
    qk_useg_ltl_info info;
    ASSERT_EQ(qk_get_ltl_useg(0, &info), 0u);
    EXPECT_EQ(info.ltl, A);
    EXPECT_EQ(qk_get_ltl_useg(B, &info), 3u);
    EXPECT_EQ(qk_get_ltl_useg(1039, &info), 3u);
    for (uint32_t ltl : {49u, A, B, 1040u})
        entry(ltl)->platform_device = nullptr;
}

// An identical IP download counts a duplicate; the bucket's rule-set count
// grows with each new rule set and does not fall with a delete; the first
// group given to a rule set re-arms the table's ports, so a port that took
// its attach group looks its next frame up again.
TEST_F(Useg, DuplicatesBucketCountsAndTheFirstGroupRearm)
{
    ASSERT_EQ(ips(7, "byIp", {{"10.0.0.0", 8}}), 0u);
    ASSERT_EQ(ips(7, "byIp", {{"10.0.0.0", 8}}), 0u);
    EXPECT_EQ(qk_useg_lookup_eppdn(7, "byIp")->ip_dups, 1u);
    ASSERT_EQ(macs(7, "byMac", {MAC_B}), 0u);
    const uint32_t b = qk_useg_cfg_calculate_hash(7);
    EXPECT_EQ(qk_useg_cfg_tbl[b].ruleset_count, 2u);
    ASSERT_EQ(del(7, "byMac", QK_USEG_DEL_ALL), 0u);
    EXPECT_EQ(qk_useg_cfg_tbl[b].ruleset_count, 2u);
    EXPECT_EQ(qk_useg_find_tbl(7)->ruleset_count, 1u);

    ASSERT_EQ(qk_useg_set_tbl_id_status(1, 7, A), 0u);
    ASSERT_EQ(frame(A, MAC_A, "11.0.0.1"), QK_STAGE_CONTINUE);
    ASSERT_EQ(st(A).flags, QK_USEG_FLAGS_DEFAULT);
    ASSERT_EQ(epg(7, "byIp", 202), 0u);
    EXPECT_EQ(st(A).state, QK_USEG_STATE_ARMED);
    EXPECT_EQ(st(A).flags, QK_USEG_FLAGS_ARMED);
}

}  // namespace

namespace {

// A resume point whose rule set has gone since the last reply passes over
// the rest of its table (nothing is listed twice); a mode the walk does not
// know resumes at the table named, like mode 1.
TEST_F(Useg, AResumeAtARuleSetThatHasGoneListsNothingOfItsTable)
{
    for (int i = 0; i < 101; i++)
        ASSERT_EQ(macs(7, "r" + std::to_string(i), {MAC_A}), 0u);
    // A later table of the same bucket comes first in its chain.
    uint64_t other = 8;
    while (qk_useg_cfg_calculate_hash(other) != qk_useg_cfg_calculate_hash(7))
        other++;
    ASSERT_EQ(macs(other, "o", {MAC_B}), 0u);
    auto brief = [&](uint8_t mode, const char *eppdn, std::vector<uint8_t> &rsp) {
        std::vector<uint8_t> req(QK_USEG_BRIEF_REQ_SIZE, 0);
        uint64_t id = 7;
        uint32_t bucket = qk_useg_cfg_calculate_hash(7);
        memcpy(req.data(), &id, 8);
        snprintf(reinterpret_cast<char *>(&req[8]), QK_USEG_EPPDN_LEN, "%s", eppdn);
        memcpy(&req[QK_USEG_BRIEF_REQ_BUCKET], &bucket, 4);
        req[QK_USEG_BRIEF_REQ_MODE] = mode;
        rsp.assign(QK_USEG_BRIEF_RSP_SIZE, 0);
        ASSERT_EQ(qk_useg_get_table_brief(0, req.data(), rsp.data()), 0u);
    };
    std::vector<uint8_t> rsp;
    uint32_t entries = ~0u;
    brief(1, "r5", rsp);
    memcpy(&entries, &rsp[QK_USEG_BRIEF_ENTRIES], 4);
    EXPECT_EQ(entries, 6u) << "from r5 on, newest first";
    brief(1, "gone", rsp);
    memcpy(&entries, &rsp[QK_USEG_BRIEF_ENTRIES], 4);
    EXPECT_EQ(entries, 0u);
    EXPECT_NE(rsp[QK_USEG_BRIEF_STATE], 1) << "the table is done with";
    brief(3, "r5", rsp);
    memcpy(&entries, &rsp[QK_USEG_BRIEF_ENTRIES], 4);
    uint32_t count = 0;
    memcpy(&count, &rsp[QK_USEG_BRIEF_COUNT], 4);
    EXPECT_EQ(count, 101u) << "mode 3 found table 7";
}

}  // namespace
