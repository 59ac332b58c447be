// IGMP snooping: snooping of IGMP frames with notification 36 and the split
// of large IGMPv3 reports, a port leaving a domain with a router, and the
// switch's own query frames (the group tables and the look-up are bridge/'s
// and pipeline/'s tests, on the same fixture).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "igmp/qk_igmp.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "pipeline/qk_fwd_features.h"
#include "l2mcast_fixture.h"

namespace {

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
    // The receiving port is bound to a global LTL, which the agent is told
    // (a port table of this one port, for the binding's check).
    std::vector<qk_port_entry_t> table(QK_PORT_LTL_MAX + 1);
    table[61].valid = 1;
    qk_port_entry_t *saved = qk_port_table_p;
    qk_port_table_p = table.data();
    uint32_t lltl = 61;
    EXPECT_EQ(qk_pixm_gltl_set_lltl(0x1234, &lltl), 0u);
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
        EXPECT_EQ(h.src_gltl, 0x1234u);
        EXPECT_EQ(h.swbd, 100);
        EXPECT_EQ(h.pkt_len, f.size());
        EXPECT_EQ(std::vector<uint8_t>(n.begin() + 12, n.end()), f);
    }
    lltl = 0;
    qk_pixm_gltl_set_lltl(0x1234, &lltl);
    qk_port_table_p = saved;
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

// A report for a VXLAN segment's group on the VXLAN multicast VLAN (as the
// overlay tells it) is flooded unsnooped; the router port takes the rest.
TEST_F(Igmp, AReportForAVxlanSegmentsGroupIsFloodedWithoutNotifying)
{
    ASSERT_EQ(set_group(100, 0, {20}), 0u);
    auto saved = qk_fwd_features.l2lisp_igmp_rep_for_group;
    qk_fwd_features.l2lisp_igmp_rep_for_group = [](qk_packet_context *) -> uint32_t { return 1; };
    auto f = igmp_frame(G1, igmp_v2(0x16, G1), 60);
    EXPECT_EQ(qk_snoop_igmp_v4_pkt(ctx_of(f, bd)), QK_BD_FLOOD_LTL_BASE + bd);
    EXPECT_TRUE(g_notes[36].empty());
    qk_fwd_features.l2lisp_igmp_rep_for_group = saved;
    EXPECT_EQ(qk_snoop_igmp_v4_pkt(ctx_of(f, bd)), ltl_of(0));
    EXPECT_EQ(g_notes[36].size(), 1u);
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
