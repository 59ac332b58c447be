// IGMP snooping: the per-domain group tables and their operations, the
// frame lookup, snooping of IGMP frames with notification 36 and the split
// of large IGMPv3 reports, and the switch's own query frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_l2mcast.h"
#include "igmp/qk_igmp.h"
#include "card/card_record.h"
#include "card/qk_card.h"
#include "ltl/qk_pixmtable.h"
#include "bridge_env.h"
#include "pipeline/l2_mcast.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline_host.h"

namespace {

std::vector<std::vector<uint8_t>> g_notes[51];

template <uint32_t T>
void note_listener(const void *payload)
{
    const auto *p = static_cast<const uint8_t *>(payload);
    size_t n = T == 36 ? 12 + (p[10] | p[11] << 8) : 8;
    g_notes[T].emplace_back(p, p + n);
}

constexpr uint32_t G1 = 0xef010101;  // 239.1.1.1
constexpr uint32_t G2 = 0xef010102;

// Frames --------------------------------------------------------------------

void put16(std::vector<uint8_t> &f, size_t o, uint16_t v)
{
    f[o] = (uint8_t)(v >> 8);
    f[o + 1] = (uint8_t)v;
}
void put32(std::vector<uint8_t> &f, size_t o, uint32_t v)
{
    put16(f, o, (uint16_t)(v >> 16));
    put16(f, o + 2, (uint16_t)v);
}
uint16_t get16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}
uint16_t csum(const uint8_t *p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        s += get16(p + i);
    while (s >> 16)
        s = (s & 0xffff) + (s >> 16);
    return (uint16_t)~s;
}

// Ethernet + IPv4 with router alert (IHL 6) + the IGMP message; pad to len.
std::vector<uint8_t> igmp_frame(uint32_t dst, const std::vector<uint8_t> &igmp, size_t len = 0)
{
    std::vector<uint8_t> f(14 + 24 + igmp.size());
    f[0] = 0x01;
    f[1] = 0x00;
    f[2] = 0x5e;
    f[3] = (uint8_t)((dst >> 16) & 0x7f);
    f[4] = (uint8_t)(dst >> 8);
    f[5] = (uint8_t)dst;
    f[6] = 0x00;
    f[7] = 0x50;
    f[11] = 0x01;
    put16(f, 12, 0x0800);
    f[14] = 0x46;
    f[15] = 0xc0;
    put16(f, 16, (uint16_t)(24 + igmp.size()));
    f[22] = 1;
    f[23] = 2;
    put32(f, 26, 0x0a000001);
    put32(f, 30, dst);
    f[34] = 0x94;
    f[35] = 0x04;
    memcpy(f.data() + 38, igmp.data(), igmp.size());
    put16(f, 24, csum(f.data() + 14, 24));
    put16(f, 40, csum(f.data() + 38, igmp.size()));
    if (f.size() < len)
        f.resize(len);
    return f;
}

std::vector<uint8_t> igmp_v2(uint8_t type, uint32_t group)
{
    std::vector<uint8_t> m(8);
    m[0] = type;
    m[1] = type == 0x11 ? 100 : 0;
    put32(m, 4, group);
    return m;
}

// An IGMPv3 report; each record gets `sources` source addresses.
std::vector<uint8_t> igmp_v3_report(uint32_t records, uint32_t sources = 0, uint16_t claimed = 0)
{
    std::vector<uint8_t> m(8);
    m[0] = 0x22;
    put16(m, 6, claimed ? claimed : (uint16_t)records);
    for (uint32_t i = 0; i < records; i++) {
        size_t o = m.size();
        m.resize(o + 8 + 4 * sources);
        m[o] = 4;
        put16(m, o + 2, (uint16_t)sources);
        put32(m, o + 4, 0xef020000 + i);
        for (uint32_t s = 0; s < sources; s++)
            put32(m, o + 8 + 4 * s, 0x0a010000 + s);
    }
    return m;
}

// A mcast frame to a group (UDP payload only; the lookup reads the IPv4 header).
std::vector<uint8_t> udp_to(uint32_t group)
{
    std::vector<uint8_t> udp(8 + 20);
    put16(udp, 0, 5000);
    put16(udp, 2, 5001);
    put16(udp, 4, (uint16_t)udp.size());
    std::vector<uint8_t> f = igmp_frame(group, udp);
    f[23] = 17;
    put16(f, 24, 0);
    put16(f, 24, csum(f.data() + 14, 24));
    return f;
}

class Igmp : public ::testing::Test {
protected:
    void SetUp() override
    {
        bt::up();
        ASSERT_EQ(qk_packet_pool_init(), 0);
        ASSERT_EQ(qk_l2mcasttable_init(), 0u);
        for (auto &n : g_notes)
            n.clear();
        qk_dp_register_notification(36, note_listener<36>, 0);
        qk_dp_register_notification(37, note_listener<37>, 0);
        qk_dp_register_notification(48, note_listener<48>, 0);
        bd = bt::vlan_bd(10, 100);
        ASSERT_NE(bd, 0u);
    }
    void TearDown() override
    {
        qk_dp_unregister_notification(36, note_listener<36>);
        qk_dp_unregister_notification(37, note_listener<37>);
        qk_dp_unregister_notification(48, note_listener<48>);
        for (auto *c : ctxs) {
            if (c->platform_pkt)
                qk_platform_free_packet(c->platform_pkt);
            qk_free_packet(c);
        }
        ctxs.clear();
        qk_l2mcasttable_exit();
        qk_packet_pool_exit();
        bt::down();
    }

    qk_packet_context *ctx_of(const std::vector<uint8_t> &frame, uint32_t hwbd, uint32_t src_ltl = 60)
    {
        qk_packet_context *c = qk_alloc_packet();
        EXPECT_NE(c, nullptr);
        qk_packet_set_platform_pkt(c, th::packet(frame));
        memcpy(c->da, frame.data(), 6);
        memcpy(c->sa, frame.data() + 6, 6);
        c->bd = (uint16_t)hwbd;
        c->src_ltl = src_ltl;
        c->vlan = 10;
        ctxs.push_back(c);
        return c;
    }
    uint32_t lookup(uint32_t group, uint32_t hwbd)
    {
        qk_packet_context *c = ctx_of(udp_to(group), hwbd);
        c->l3_type = QK_L3_NONE;
        qk_packet_parse_header(c, 0x20);
        return qk_l2mcast_lookup(c);
    }
    uint32_t set_group(uint32_t swbd, uint32_t group, std::vector<uint32_t> members, uint32_t ss = 0,
                       int32_t size_delta = 0)
    {
        std::vector<uint32_t> buf(3 + members.size());
        buf[0] = group;
        buf[1] = ss;
        buf[2] = (uint32_t)members.size() << 16 | 10;
        if (!members.empty())
            memcpy(buf.data() + 3, members.data(), members.size() * 4);
        uint32_t count = (uint32_t)(buf.size() * 4 + size_delta);
        return qk_l2mcast_set_group(swbd, buf.data(), &count);
    }
    uint32_t ltl_of(uint32_t group)
    {
        qk_group_ltl_req r{10, 0};
        return qk_group_get_ltl(group, &r) == 0 ? r.ltl : 0;
    }
    static std::vector<uint32_t> members(uint32_t ltl)
    {
        std::vector<uint32_t> m;
        for (uint32_t x = qk_pixm_next_list_entry(ltl, 0, 0); x != 0; x = qk_pixm_next_list_entry(ltl, x, 0))
            m.push_back(x);
        return m;
    }

    uint32_t bd = 0;
    std::vector<qk_packet_context *> ctxs;
};

// Group table -----------------------------------------------------------------

TEST_F(Igmp, SetGroupReplacesMembersKeepsItsLtlAndAddsTheRouterPort)
{
    ASSERT_EQ(set_group(100, G1, {60, 61, 62}), 0u);
    uint32_t ltl = ltl_of(G1);
    EXPECT_GE(ltl, QK_MD_FIRST_DYN_LTL);
    EXPECT_EQ(members(ltl), (std::vector<uint32_t>{60, 61, 62}));
    EXPECT_EQ(lookup(G1, bd), ltl);

    ASSERT_EQ(set_group(100, 0, {20}), 0u);  // default group: router port 20
    ASSERT_EQ(set_group(100, G1, {63, 64, 65}), 0u);
    EXPECT_EQ(ltl_of(G1), ltl);
    EXPECT_EQ(members(ltl), (std::vector<uint32_t>{20, 63, 64, 65}));

    // Size short of the members, and a source-specific delete: nothing changes.
    EXPECT_EQ(set_group(100, G1, {66}, 0, -1), 1u);
    EXPECT_EQ(set_group(100, G1, {}, 1), 0u);
    EXPECT_EQ(ltl_of(G1), ltl);
    // A plain delete frees the LTL.
    uint32_t in_use = qk_pixm_dyn_ltls_in_use();
    EXPECT_EQ(set_group(100, G1, {}), 0u);
    EXPECT_EQ(ltl_of(G1), 0u);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), in_use - 1);
    EXPECT_EQ(set_group(999, G1, {60}), 1u);  // unknown software BD
}

TEST_F(Igmp, LookupFloodsLinkLocalDropsUnknownWithoutDefaultAndUsesTheDefault)
{
    const uint32_t flood = QK_BD_FLOOD_LTL_BASE + bd;
    ASSERT_EQ(set_group(100, 0xe0000005, {60}), 0u);
    EXPECT_EQ(lookup(0xe0000005, bd), flood);  // 224.0.0.5 is never looked up
    EXPECT_EQ(lookup(G2, bd), 0u);             // no group, no default: dropped
    ASSERT_EQ(set_group(100, 0, {20}), 0u);
    EXPECT_EQ(lookup(G2, bd), ltl_of(0));

    // Snooping off for the domain, or globally: everything floods.
    uint32_t off = 0, on = 1;
    EXPECT_EQ(qk_l2mcast_global_config(0, &off), 0u);
    EXPECT_EQ(lookup(G2, bd), flood);
    EXPECT_EQ(qk_l2mcast_global_config(0, &on), 0u);
    EXPECT_EQ(qk_l2mcast_config(10, &off), 0u);
    EXPECT_EQ(lookup(G2, bd), flood);
}

// The card's multicast control byte floods the supervisor channel's UDP
// port 4785 past the default group; the gateway card type does not snoop.
TEST_F(Igmp, TheCardsControlByteFloodsTheSupervisorChannelAndAGatewayCardDoesNotSnoop)
{
    const uint32_t flood = QK_BD_FLOOD_LTL_BASE + bd;
    ASSERT_EQ(set_group(100, 0, {20}), 0u);
    auto to_4785 = [&](uint32_t group) {
        std::vector<uint8_t> f = udp_to(group);
        put16(f, 14 + 24 + 2, 4785);
        qk_packet_context *c = ctx_of(f, bd);
        c->l3_type = QK_L3_NONE;
        qk_packet_parse_header(c, 0x20);
        return qk_l2mcast_lookup(c);
    };
    const uint32_t def = ltl_of(0);
    EXPECT_EQ(to_4785(G2), def);
    qk_card.mcast = 1;
    EXPECT_EQ(to_4785(G2), flood);
    EXPECT_EQ(lookup(G2, bd), def) << "other UDP ports keep the default group";
    qk_card.mcast = 0;
    const uint32_t type = qk_card.card_type;
    qk_card.card_type = QK_CARD_TYPE_QZU;
    EXPECT_EQ(lookup(G2, bd), flood);
    qk_card.card_type = type;
    EXPECT_EQ(lookup(G2, bd), def);
}

TEST_F(Igmp, DomainsWithoutATableFloodTheirMulticast)
{
    // The start-up domains are made without IGMP snooping set-up: snooping is
    // on and there is no table; their multicast must still get through.
    uint32_t startup = bt::vlan_bd(1, 1, QK_BD_CREATOR_START);
    ASSERT_NE(startup, 0u);
    EXPECT_EQ(lookup(G1, startup), QK_BD_FLOOD_LTL_BASE + startup);
}

TEST_F(Igmp, FullPoolFreesTheGroupsLtlAndRefuses)
{
    // The group pool (13396 and the rest of its last page) runs out before
    // the dynamic LTLs (13716) do.
    const uint32_t ltls = QK_MD_LAST_LTL - QK_MD_FIRST_DYN_LTL + 1;
    uint32_t added = 0;
    while (added < ltls && set_group(100, 0xe8000000 + added + 1, {60}) == 0)
        added++;
    EXPECT_GE(added, QK_L2MCAST_POOL_MAX);
    ASSERT_LT(added, ltls);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), added);
    EXPECT_EQ(set_group(100, 0xe9000000, {60}), 1u);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), added);
    EXPECT_EQ(qk_l2mcast_cleanup(0), 0u);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), 0u);
}

TEST_F(Igmp, DeleteGroupsWalkGroupsAndVlanListConfig)
{
    for (uint32_t g : {G1, G2, 0xef000010u, 0xe1000001u, 0xe0000fffu})
        ASSERT_EQ(set_group(100, g, {60}), 0u);
    ASSERT_EQ(set_group(100, 0, {20}), 0u);
    // Every non-zero group exactly once, then 3.
    std::vector<uint32_t> seen;
    uint32_t g = 0;
    while (qk_get_next_vlan_v4_group(10, &g) == 0)
        seen.push_back(g);
    EXPECT_EQ(g, 0u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<uint32_t>{0xe0000fff, 0xe1000001, 0xef000010, G1, G2}));

    // 915: of two groups only the first exists: freed, status 1.
    uint32_t del[3] = {2, G1, 0xef0000ff};
    uint32_t count = sizeof(del);
    EXPECT_EQ(qk_l2mcast_del_groups(100, del, &count), 1u);
    EXPECT_EQ(ltl_of(G1), 0u);
    count = 8;  // short of the second group
    EXPECT_EQ(qk_l2mcast_del_groups(100, del, &count), 1u);

    // 365: VLAN 10 has a domain, VLAN 20 none; only bit 10 stays.
    uint8_t bits[QK_L2MCAST_VLAN_BITMAP] = {};
    bits[1] = 0x04 | 0x10;  // VLANs 10 and 12
    bits[2] = 0x10;         // VLAN 20
    bt::vlan_bd(12, 120);
    bits[1] = 0x04;
    count = sizeof(bits);
    EXPECT_EQ(qk_l2mcast_config_list(1, bits, &count), 0u);
    EXPECT_EQ(bits[1], 0x04);
    EXPECT_EQ(bits[2], 0);
    count = 512;
    EXPECT_EQ(qk_l2mcast_config_list(1, bits, &count), 2u);
}

TEST_F(Igmp, GlobalOffThenOnKeepsTablesAndReconnectFreesStaleGroups)
{
    ASSERT_EQ(set_group(100, G1, {60}), 0u);
    uint32_t off = 0, on = 1;
    qk_l2mcast_global_config(0, &off);
    qk_l2mcast_global_config(0, &on);
    EXPECT_EQ(ltl_of(G1), 0u);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), 0u);
    ASSERT_EQ(set_group(100, G1, {60}), 0u);
    ASSERT_EQ(set_group(100, G2, {61}), 0u);
    uint32_t l1 = ltl_of(G1);

    EXPECT_EQ(qk_l2mcast_mod_ins_start(0), 0u);
    ASSERT_EQ(set_group(100, G1, {62}), 0u);  // replayed
    EXPECT_EQ(qk_l2mcast_reconnect_end(0), 0u);
    EXPECT_EQ(ltl_of(G1), l1);
    EXPECT_EQ(ltl_of(G2), 0u);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), 1u);

    // The VXLAN code's single delete tells the agent (notification 48).
    EXPECT_EQ(qk_l2mcast_del_group(100, G1), 0);
    ASSERT_EQ(g_notes[48].size(), 1u);
    uint32_t p[2];
    memcpy(p, g_notes[48][0].data(), 8);
    EXPECT_EQ(p[0], 100u);
    EXPECT_EQ(p[1], G1);
    EXPECT_EQ(qk_l2mcast_del_group(100, G1), 0);
    EXPECT_EQ(g_notes[48].size(), 1u);
}

// Snooping ------------------------------------------------------------------------

TEST_F(Igmp, ReportsGoToTheRouterPortQueriesFloodWithTheFrameNotified)
{
    const uint32_t flood = QK_BD_FLOOD_LTL_BASE + bd;
    struct Case {
        const char *what;
        std::vector<uint8_t> igmp;
        bool router;  // a default group exists
        uint32_t want;  // 0 flood, 1 router LTL
    } cases[] = {
        {"v2 report, router", igmp_v2(0x16, G1), true, 1},
        {"v2 leave, router", igmp_v2(0x17, G1), true, 1},
        {"v2 leave, no router", igmp_v2(0x17, G1), false, 0},
        {"v3 report, router", igmp_v3_report(2), true, 1},
        {"general query", igmp_v2(0x11, 0), true, 0},
        {"group query", igmp_v2(0x11, G1), true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_notes[36].clear();
        set_group(100, 0, {});
        if (c.router) {
            ASSERT_EQ(set_group(100, 0, {20}), 0u);
        }
        auto f = igmp_frame(c.igmp[0] == 0x11 ? 0xe0000001 : G1, c.igmp, 60);
        uint32_t got = qk_snoop_igmp_v4_pkt(ctx_of(f, bd, 61));
        EXPECT_EQ(got, c.want ? ltl_of(0) : flood);
        ASSERT_EQ(g_notes[36].size(), 1u);
        const std::vector<uint8_t> &n = g_notes[36][0];
        qk_igmp_notif_hdr h;
        memcpy(&h, n.data(), 12);
        EXPECT_EQ(h.src_ltl, 61u);
        EXPECT_EQ(h.src_gltl, 0u);
        EXPECT_EQ(h.swbd, 100);
        EXPECT_EQ(h.pkt_len, f.size());
        EXPECT_EQ(std::vector<uint8_t>(n.begin() + 12, n.end()), f);
    }
}

TEST_F(Igmp, SnoopingOffFloodsWithoutNotifying)
{
    ASSERT_EQ(set_group(100, 0, {20}), 0u);
    uint32_t off = 0;
    qk_l2mcast_config(10, &off);
    auto f = igmp_frame(G1, igmp_v2(0x16, G1), 60);
    EXPECT_EQ(qk_snoop_igmp_v4_pkt(ctx_of(f, bd)), QK_BD_FLOOD_LTL_BASE + bd);
    EXPECT_TRUE(g_notes[36].empty());
    // Not IGMP at all: flooded.
    EXPECT_EQ(qk_snoop_igmp_v4_pkt(ctx_of(udp_to(G1), bd)), QK_BD_FLOOD_LTL_BASE + bd);
}

TEST_F(Igmp, DuplicateGeneralQueriesFromARefusedUplinkAreDropped)
{
    // The control VLAN's domain with two uplinks and an uplink DR: IGMP
    // control frames from the other uplinks are refused.
    bt::set_control_vlan(10);
    qk_bd *b = qk_bd_ptr(bd);
    __atomic_store_n(&b->dr_port, 20u, __ATOMIC_RELAXED);
    __atomic_store_n(&b->multi_uplink, 1u, __ATOMIC_RELAXED);
    auto general = igmp_frame(0xe0000001, igmp_v2(0x11, 0), 60);
    auto specific = igmp_frame(G1, igmp_v2(0x11, G1), 60);
    EXPECT_EQ(qk_snoop_igmp_v4_pkt(ctx_of(general, bd, 21)), 0u);
    EXPECT_TRUE(g_notes[36].empty());
    EXPECT_EQ(qk_snoop_igmp_v4_pkt(ctx_of(specific, bd, 21)), QK_BD_FLOOD_LTL_BASE + bd);
    EXPECT_EQ(g_notes[36].size(), 1u);
}

// Checks one half of a split report: the record count, lengths and both
// checksums, and that its records are the given range of the original.
void expect_half(const std::vector<uint8_t> &note, const std::vector<uint8_t> &orig, uint32_t first, uint32_t count,
                 size_t rec_size)
{
    const uint8_t *f = note.data() + 12;
    size_t len = note.size() - 12;
    EXPECT_EQ(len, 38 + 8 + count * rec_size);
    EXPECT_EQ(get16(f + 16), len - 14);               // IPv4 total length
    EXPECT_EQ(csum(f + 14, 24), 0);                   // IPv4 checksum verifies
    EXPECT_EQ(csum(f + 38, len - 38), 0);             // IGMP checksum verifies
    EXPECT_EQ(get16(f + 38 + 6), count);
    EXPECT_EQ(0, memcmp(f + 46, orig.data() + 46 + first * rec_size, count * rec_size));
}

TEST_F(Igmp, LargeV3ReportsAreNotifiedInTwoHalvesAndForwardedWhole)
{
    ASSERT_EQ(set_group(100, 0, {20}), 0u);
    auto f = igmp_frame(0xe0000016, igmp_v3_report(130));
    ASSERT_EQ(f.size(), 1086u);
    qk_packet_context *c = ctx_of(f, bd);
    EXPECT_EQ(qk_snoop_igmp_v4_pkt(c), ltl_of(0));
    ASSERT_EQ(g_notes[36].size(), 2u);
    expect_half(g_notes[36][0], f, 0, 65, 8);
    expect_half(g_notes[36][1], f, 65, 65, 8);
    EXPECT_EQ(th::bytes(c->platform_pkt), f);

    // Records with sources split at a record boundary: 25 records of 16 bytes.
    g_notes[36].clear();
    auto s = igmp_frame(0xe0000016, igmp_v3_report(65, 2));
    c = ctx_of(s, bd);
    EXPECT_EQ(qk_snoop_igmp_v4_pkt(c), ltl_of(0));
    ASSERT_EQ(g_notes[36].size(), 2u);
    expect_half(g_notes[36][0], s, 0, 32, 16);
    expect_half(g_notes[36][1], s, 32, 33, 16);
}

TEST_F(Igmp, LargeFramesThatCannotBeSplitAreForwardedUnnotified)
{
    ASSERT_EQ(set_group(100, 0, {20}), 0u);
    std::vector<uint8_t> v2big = igmp_frame(G1, igmp_v2(0x16, G1), 1100);
    // A count claiming more records than the frame holds, and one whose last
    // record's sources run past the IPv4 length.
    std::vector<uint8_t> liar = igmp_frame(0xe0000016, igmp_v3_report(130, 0, 200));
    std::vector<uint8_t> cut = igmp_frame(0xe0000016, igmp_v3_report(130));
    cut[38 + 8 + 129 * 8 + 3] = 9;  // last record: 9 sources, none there
    put16(cut, 40, 0);
    put16(cut, 40, csum(cut.data() + 38, cut.size() - 38));
    for (auto *fr : {&v2big, &liar, &cut}) {
        g_notes[36].clear();
        qk_packet_context *c = ctx_of(*fr, bd);
        EXPECT_EQ(qk_snoop_igmp_v4_pkt(c), ltl_of(0));
        EXPECT_TRUE(g_notes[36].empty());
        EXPECT_EQ(th::bytes(c->platform_pkt), *fr);
    }
}

TEST_F(Igmp, PortLeavingADomainWithARouterIsNotified)
{
    qk_igmp_snoop_remove_port_from_bd(10, 61);
    EXPECT_TRUE(g_notes[37].empty());
    ASSERT_EQ(set_group(100, 0, {20}), 0u);
    qk_igmp_snoop_remove_port_from_bd(10, 61);
    ASSERT_EQ(g_notes[37].size(), 1u);
    uint32_t p[2];
    memcpy(p, g_notes[37][0].data(), 8);
    EXPECT_EQ(p[0], 10u);
    EXPECT_EQ(p[1], 61u);
}

// Queries ---------------------------------------------------------------------------

// The inner frame of the injected general queries, byte for byte.
const uint8_t kV2General[] = {
    0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00,                     // Ethernet
    0x46, 0xc0, 0x00, 0x20, 0, 0, 0, 0, 0x01, 0x02, 0x00, 0x00,            // IPv4 (checksum below)
    0x0a, 0x00, 0x00, 0x00, 0xe0, 0x00, 0x00, 0x01, 0x94, 0x04, 0x00, 0x00,
    0x11, 0x32, 0x00, 0x00, 0, 0, 0, 0,                                    // IGMP (checksum below)
};
const uint8_t kV3Tail[] = {0x02, 30, 0, 0};  // QRV 2 in bits 0-2, QQIC 30, no sources

TEST_F(Igmp, QueryFramesMatchTheirByteVectors)
{
    uint8_t buf[QK_IGMP_QUERY_LEN];
    memset(buf, 0xaa, sizeof(buf));
    qk_igmp_build_query(buf, 2, 0, 0);
    std::vector<uint8_t> want(kV2General, kV2General + sizeof(kV2General));
    put16(want, 24, 0x3a17);  // IPv4 header checksum of this header
    put16(want, 40, 0xeecd);  // IGMP checksum of 11 32 00 00 00 00 00 00
    EXPECT_EQ(std::vector<uint8_t>(buf + 54, buf + 54 + want.size()), want);
    for (size_t i = 54 + want.size(); i < sizeof(buf); i++)
        ASSERT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[0], 0xaa);  // the bus header is not the builder's

    qk_igmp_build_query(buf, 3, G1, 0x0a000009);
    EXPECT_EQ(get16(buf + 54 + 16), 36);
    EXPECT_EQ(0, memcmp(buf + 54 + 38 + 8, kV3Tail, 4));
    EXPECT_EQ(csum(buf + 54 + 14, 24), 0);
    EXPECT_EQ(csum(buf + 54 + 38, 12), 0);
    EXPECT_EQ(buf[54 + 26 + 3], 0x09);                           // source
    EXPECT_EQ(0, memcmp(buf + 54 + 30, "\xef\x01\x01\x01", 4));  // destination: the group
    EXPECT_EQ(0, memcmp(buf + 54 + 42, "\xef\x01\x01\x01", 4));

    uint8_t leaf[QK_IGMP_LEAF_QUERY_LEN];
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    qk_igmp_build_leaf_query(leaf, mac, G1);
    EXPECT_EQ(0, memcmp(leaf, "\x01\x00\x5e\x01\x01\x01", 6));
    EXPECT_EQ(0, memcmp(leaf + 6, mac, 6));
    EXPECT_EQ(get16(leaf + 16), 36);
    EXPECT_EQ(leaf[38], 0x11);
    EXPECT_EQ(leaf[39], 10);
    EXPECT_EQ(0, memcmp(leaf + 46, kV3Tail, 4));
    for (size_t i = 50; i < sizeof(leaf); i++)
        ASSERT_EQ(leaf[i], 0) << i;
}

// tshark's IGMP dissector with checksum checks reads our queries as we mean them.
TEST_F(Igmp, TsharkDecodesTheQueries)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark not installed";
    char path[] = "/tmp/hsw_igmp_q_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *pcap = fdopen(fd, "wb");
    const uint32_t ghdr[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
    fwrite(ghdr, 4, 6, pcap);
    auto add = [&](const uint8_t *frame, uint32_t len) {
        const uint32_t rec[4] = {0, 0, len, len};
        fwrite(rec, 4, 4, pcap);
        fwrite(frame, 1, len, pcap);
    };
    uint8_t buf[QK_IGMP_QUERY_LEN] = {};
    qk_igmp_build_query(buf, 2, 0, 0);
    add(buf + 54, 60);
    qk_igmp_build_query(buf, 3, G1, 0);
    add(buf + 54, 60);
    uint8_t leaf[QK_IGMP_LEAF_QUERY_LEN];
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    qk_igmp_build_leaf_query(leaf, mac, 0);
    add(leaf, sizeof(leaf));
    fclose(pcap);
    std::string cmd = std::string("tshark -r ") + path +
                      " -o ip.check_checksum:TRUE -T fields -E separator=, -e igmp.version -e igmp.type"
                      " -e igmp.max_resp -e igmp.maddr -e igmp.qrv -e igmp.qqic -e ip.ttl -e ip.opt.type"
                      " -e ip.checksum.status -e igmp.checksum.status -e ip.len 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    char line[512];
    while (fgets(line, sizeof(line), p))
        lines.emplace_back(line);
    pclose(p);
    unlink(path);
    ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines[0]);
    // Version, type, maximum response (tenths of a second), group, QRV, QQIC,
    // TTL 1, router alert (148), both checksums good (1), IPv4 length.
    EXPECT_EQ(lines[0], "2,0x11,50,0.0.0.0,,,1,148,1,1,32\n");
    EXPECT_EQ(lines[1], "3,0x11,50,239.1.1.1,2,30,1,148,1,1,36\n");
    EXPECT_EQ(lines[2], "3,0x11,10,0.0.0.0,2,30,1,148,1,1,36\n");
}

TEST_F(Igmp, QueriesNeedSnoopingAndARouterPort)
{
    EXPECT_EQ(qk_l2mcast_send_query(10, 0), 0);    // no router port: nothing to send
    EXPECT_EQ(qk_l2mcast_send_query(77, 0), -1);   // no domain
    uint32_t off = 0;
    qk_l2mcast_config(10, &off);
    EXPECT_EQ(qk_l2mcast_send_query(10, 0), -1);   // snooping off
    uint32_t v = 3;
    EXPECT_EQ(qk_l2mcast_set_igmp_version(100, &v), 0u);
    EXPECT_EQ(qk_multicast_table[bd].igmp_version, 3);
    EXPECT_EQ(qk_l2mcast_set_igmp_version(999, &v), 1u);
}

}  // namespace
