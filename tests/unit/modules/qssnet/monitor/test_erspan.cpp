// ERSPAN in the loaded data path of the in-process host: the copies of a
// session wrapped for the collector (byte for byte against fixed headers),
// leaving from the L3-control vmknic (port E) once sticky ARP resolves the
// collector behind port D; the host's source address and its events; the
// SPAN queries and the interface record.
#include <arpa/inet.h>

#include <algorithm>
#include <hsw/qk_dp_notify.h>

#include "card/qk_card.h"
#include "dhcp/qk_arp.h"
#include "monitor/qk_erspan.h"
#include "overlay/qk_vtep.h"
#include "porttable/qk_port_addr.h"
#include "qk_log.h"
#include "qk_platform.h"
#include "span_fixture.h"
#include "vmk/vmk_pkt.h"

namespace {

hsw_test_host Span::host;

const uint8_t MAC_E[6] = {0x02, 0, 0, 0x26, 0x63, 0x01};
const uint8_t MAC_COLL[6] = {0x02, 0, 0, 0x26, 0xc0, 0x09};
constexpr uint32_t SRC_IP = 0x0a1a0005;   // 10.26.0.5, the vmknic
constexpr uint32_t COLL_IP = 0x0a1a0009;  // 10.26.0.9, the collector
constexpr uint32_t A_IFINDEX = 0x1234;

std::vector<std::string> g_syslog;
void on_syslog(const void *p)
{
    const char *rec = static_cast<const char *>(p);
    std::lock_guard<std::mutex> g(g_mu);
    // The syslog record: severity, the tag at byte 4, the text at byte 54.
    g_syslog.emplace_back(std::string(rec + 4) + "|" + std::string(rec + 54));
}

class Erspan : public Span {
protected:
    void SetUp() override
    {
        Span::SetUp();
        uint32_t len = 6, one = 1, idx = A_IFINDEX;
        ASSERT_EQ(qk_set_port_mac_addr(E, MAC_E, &len), 0u);
        ASSERT_EQ(qk_set_l3_control_if(E, &one), 0u);
        ASSERT_EQ(qk_set_port_veth_if_index(A, &idx), 0u);
        qk_span_set_dp_ip_addr(htonl(SRC_IP));
    }
    void TearDown() override
    {
        uint32_t zero = 0;
        qk_set_l3_control_if(E, &zero);
        qk_span_set_dp_ip_addr(0);
        qk_arp_del_table(qk_vlan_to_hwbd(100));
        qk_arp_bd_in_init(qk_vlan_to_hwbd(100));
        Span::TearDown();
    }
    static uint32_t erspan_session(uint32_t id, uint32_t hdrver, uint32_t mtu, uint32_t dscp = 46, uint32_t ipp = 5)
    {
        qk_span_ssn_data d{};
        d.ssn_id = id;
        d.ssn_type = 2;
        d.dest_ip = COLL_IP;
        d.erspan_id = 1023;
        d.ttl = 64;
        d.ipp = ipp;
        d.dscp = dscp;
        d.mtu = mtu;
        d.hdrver = hdrver;
        return call(448, 0, &d);
    }
    static std::vector<uint8_t> arp_reply()
    {
        std::vector<uint8_t> f(60, 0);
        memcpy(f.data(), MAC_E, 6);
        memcpy(f.data() + 6, MAC_COLL, 6);
        const uint8_t body[] = {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 2};
        memcpy(f.data() + 12, body, sizeof body);
        memcpy(f.data() + 22, MAC_COLL, 6);
        uint32_t spa = htonl(COLL_IP), tpa = htonl(SRC_IP);
        memcpy(f.data() + 28, &spa, 4);
        memcpy(f.data() + 32, MAC_E, 6);
        memcpy(f.data() + 38, &tpa, 4);
        return f;
    }
    // The ERSPAN frames D got.
    static std::vector<std::vector<uint8_t>> erspan_at_d()
    {
        std::vector<std::vector<uint8_t>> out;
        for (const sent &s : sent_to(D)) {
            const std::vector<uint8_t> &b = s.bytes;
            if (b.size() >= 50 && b[12] == 0x08 && b[13] == 0 && b[23] == 47)
                out.push_back(b);
        }
        return out;
    }
    // The collector answers the vmknic's request (its ARP requests leave
    // through the control device, which the in-process host has not: the
    // system test sees them).
    static void collector_answers()
    {
        inject(arp_reply(), D, true);
        clear_sent();
    }
    // A frame copied for session 1: none while the collector is unresolved,
    // then what D gets once it is.
    static std::vector<std::vector<uint8_t>> resolve_and_copy(const std::vector<uint8_t> &f, bool lists,
                                                              uint32_t from = A)
    {
        inject(f, from, lists);
        EXPECT_TRUE(erspan_at_d().empty()) << "no copy while the collector is unresolved";
        collector_answers();
        inject(f, from, lists);
        return erspan_at_d();
    }
};

// The fixed headers of A's 64-byte frame in session 1 (type II, id 1023,
// DSCP 46, TTL 64, VLAN 100, receive, A's vEth index 0x1234).
const uint8_t TYPE2_HDR[50] = {
    0x02, 0x00, 0x00, 0x26, 0xc0, 0x09, 0x02, 0x00, 0x00, 0x26, 0x63, 0x01, 0x08, 0x00,  // Ethernet
    0x45, 0xb8, 0x00, 0x64, 0x00, 0x00, 0x40, 0x00, 0x40, 0x2f, 0x25, 0x72,              // IPv4
    0x0a, 0x1a, 0x00, 0x05, 0x0a, 0x1a, 0x00, 0x09,                                      //
    0x10, 0x00, 0x88, 0xbe, 0x00, 0x00, 0x00, 0x00,                                      // GRE
    0x10, 0x64, 0x03, 0xff, 0x80, 0x00, 0x12, 0x34,                                      // ERSPAN II
};

TEST_F(Erspan, TypeTwoCopiesCarryTheFixedHeadersAndTheWholeFrameInBothModes)
{
    for (bool lists : {true, false}) {
        SCOPED_TRACE(lists ? "packet lists" : "per packet");
        ASSERT_EQ(erspan_session(1, 2, 1500), 0u);
        ASSERT_EQ(src(160, 1, A, QK_SPAN_DIR_RX), 0u);
        learn_b(lists);
        std::vector<uint8_t> f = frame(MAC_B, MAC_A, 1);
        std::vector<std::vector<uint8_t>> got = resolve_and_copy(f, lists);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].size(), 114u);
        EXPECT_EQ(std::vector<uint8_t>(got[0].begin(), got[0].begin() + 50),
                  std::vector<uint8_t>(TYPE2_HDR, TYPE2_HDR + 50));
        EXPECT_EQ(std::vector<uint8_t>(got[0].begin() + 50, got[0].end()), f);
        EXPECT_EQ(sent_to(B).size(), 1u) << "the monitored frame goes on";
        // With the collector resolved a copy leaves no packet behind: the
        // frame, its copy and the ERSPAN frame are all released.
        clear_sent();
        const int64_t pkts = hsw_pkt_outstanding();
        inject(f, A, lists);
        EXPECT_EQ(erspan_at_d().size(), 1u);
        EXPECT_EQ(sent_to(B).size(), 1u);
        EXPECT_EQ(hsw_pkt_outstanding(), pkts) << "host packets left behind";
        EXPECT_EQ(call_key(246, 0), 0u);
        qk_arp_del_table(qk_vlan_to_hwbd(100));
        qk_arp_bd_in_init(qk_vlan_to_hwbd(100));
        clear_sent();
    }
}

// The copies of a list's frames leave with the headers' decode of their own
// bytes, as the Ingress parse and check on the L3-control port gives it
// (the encapsulation decodes the headers it wrote, which the copies' Ingress
// and grouping then take).
TEST_F(Erspan, CopiesOfAListLeaveWithTheDecodeOfTheirOwnBytes)
{
    ASSERT_EQ(erspan_session(1, 2, 1500), 0u);
    ASSERT_EQ(src(160, 1, A, QK_SPAN_DIR_RX), 0u);
    learn_b(true);
    resolve_and_copy(frame(MAC_B, MAC_A, 1), true);
    clear_sent();
    __atomic_store_n(&qvs_do_packet_list, 1u, __ATOMIC_RELAXED);
    qk_platform_pktlist_t l = nullptr;
    qk_platform_pktlist_init(&l, 0);
    for (uint8_t tag = 1; tag <= 4; tag++)
        qk_platform_pktlist_enqueue(l, packet(frame(MAC_B, MAC_A, tag)), nullptr);
    qk_sched_packet_list(A, l, 0, 0);
    qk_platform_pktlist_free(l);
    vmk_PktListFree(l);
    std::vector<sent> copies;
    for (const sent &x : sent_to(D))
        if (x.bytes.size() >= 50 && x.bytes[23] == 47)
            copies.push_back(x);
    ASSERT_EQ(copies.size(), 4u);
    qk_packet_context *ref = qk_alloc_packet_context();
    ASSERT_NE(ref, nullptr);
    qk_packet_set_platform_pkt(ref, packet(copies[0].bytes));
    ref->parse_flags = entry(E)->parse_flags;
    ASSERT_EQ(qk_parse_n_check_packet(ref), 0);
    const decode_view want = decode_of(ref);
    EXPECT_EQ(want.l3_type, QK_L3_IPV4);
    EXPECT_EQ(want.ip_proto, 47);
    qk_platform_free_packet(ref->platform_pkt);
    qk_free_packet(ref);
    for (const sent &x : copies)
        EXPECT_TRUE(x.decode == want) << "a copy's decode is not its bytes'";
    EXPECT_EQ(call_key(246, 0), 0u);
}

// The encapsulation's debug lines, in their order, for every copy made
// while their level is on (the level is read once for a copy), and none of
// them while it is off.
TEST_F(Erspan, TheEncapsulationWritesItsDebugLinesWhileTheLevelIsOn)
{
    ASSERT_EQ(erspan_session(1, 2, 1500), 0u);
    ASSERT_EQ(src(160, 1, A, QK_SPAN_DIR_RX), 0u);
    learn_b(true);
    const std::vector<uint8_t> f = frame(MAC_B, MAC_A, 1);
    ASSERT_EQ(resolve_and_copy(f, true).size(), 1u);
    auto event_log = [] {
        std::vector<std::string> out;
        qk_log_entry_rec_t r{};
        r.cursor = ~0ull;
        while (qk_get_log_entry(0, &r) == 0)
            out.push_back(r.text);
        return out;
    };
    const std::vector<std::string> want = {
        "ERSPAN encap for ssn 1, length: 64",
        "(qk_erspan_encap) Gateway/Dst MAC: 02:00:00:26:c0:09",
        "GRE header starts at 0x22",
        "ERSPAN header starts at 0x2a",
        "ERSPAN header version: Type-2",
        "COS Value is 0",
        "ERSPAN: dir: 1 src ltl: 0x3c",  // A
        "ERSPAN: src ifindex: 0x1234 status :0 hdr indx: 0x1234(0x80001234)",
        "ERSPAN added 50 bytes, total 114 bytes ",
        "Sending ERSPAN Packet DIRECTLY on 0...",
        "Sending ERSPAN Packet the NEW way...",
    };
    const uint32_t word = qk_debug_print_qkspan;
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "debug on" : "debug off");
        qk_debug_print_qkspan = on ? (word | QKDEBUG_DEBUG) : (word & ~(uint32_t)QKDEBUG_DEBUG);
        qk_log_clear();
        clear_sent();
        inject(f, A, true);
        qk_debug_print_qkspan = word;
        EXPECT_EQ(erspan_at_d().size(), 1u);
        const std::vector<std::string> log = event_log();
        std::string all;
        for (const std::string &l : log)
            all += l + "\n";
        size_t at = 0;
        for (const std::string &l : log)
            if (at < want.size() && l == want[at])
                at++;
        size_t seen = 0;
        for (const std::string &l : log)
            seen += std::find(want.begin(), want.end(), l) != want.end();
        if (on)
            EXPECT_EQ(at, want.size()) << "next wanted: " << (at < want.size() ? want[at] : "") << "\n" << all;
        else
            EXPECT_EQ(seen, 0u) << all;
    }
}

// Type of service, truncation (the MTU cuts the frame, a too small MTU still
// carries the headers), type III's BSO at the ERSPAN frame's 1,500 bytes,
// its transmit bit, platform sub-header and timestamp.
TEST_F(Erspan, HeaderFieldsFollowTheSessionAndTheFrame)
{
    static const uint8_t STP[6] = {0x01, 0x80, 0xc2, 0, 0, 0};
    static const uint8_t PVST[6] = {0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcd};
    static const uint8_t CDP[6] = {0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc};
    struct row {
        uint32_t hdrver, mtu, dscp, ipp, frame_len;
        bool tx;
        uint32_t want_len;
        uint8_t tos, byte44;
        const uint8_t *da = nullptr;  // the receive frame's destination (B's MAC)
        bool bpdu = false;
    } rows[] = {
        {2, 1500, 0, 5, 64, false, 114, 0xa0, 0x03},
        {2, 1500, 0, 5, 100, false, 150, 0xa0, 0x03},
        {2, 120, 0, 5, 100, false, 120, 0xa0, 0x07},
        {2, 100, 46, 5, 64, false, 100, 0xb8, 0x07},
        {2, 20, 46, 5, 64, false, 50, 0xb8, 0x07},  // padded to 60 on the wire
        {3, 9000, 46, 5, 1439, false, 1501, 0xb8, 0x13},
        {3, 9000, 46, 5, 1438, false, 1500, 0xb8, 0x03},
        {3, 9000, 46, 5, 64, true, 126, 0xb8, 0x03},
        {3, 9000, 46, 5, 64, false, 126, 0xb8, 0x03, STP, true},
        {3, 9000, 46, 5, 64, false, 126, 0xb8, 0x03, PVST, true},
        {3, 9000, 46, 5, 64, false, 126, 0xb8, 0x03, CDP, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "hdrver " << r.hdrver << " mtu " << r.mtu << " len " << r.frame_len
                                        << (r.tx ? " tx" : " rx"));
        ASSERT_EQ(erspan_session(1, r.hdrver, r.mtu, r.dscp, r.ipp), 0u);
        ASSERT_EQ(src(160, 1, A, r.tx ? QK_SPAN_DIR_TX : QK_SPAN_DIR_RX), 0u);
        learn_b(true);
        if (r.tx) {
            inject(frame(MAC_B, MAC_A, 0), A, true);
            clear_sent();
        }
        std::vector<uint8_t> f = r.tx ? frame(MAC_A, MAC_B, 2) : frame(r.da ? r.da : MAC_B, MAC_A, 1);
        f.resize(r.frame_len, 0x5a);
        uint32_t before = 0, us = 0;
        qk_platform_current_time(&before, &us);
        uint32_t t0 = before * 10000 + us / 100;
        // A's receive source sees A's frames; its transmit source B's frames to A.
        uint32_t from = r.tx ? B : A;
        std::vector<std::vector<uint8_t>> got = resolve_and_copy(f, true, from);
        qk_platform_current_time(&before, &us);
        uint32_t t1 = before * 10000 + us / 100;
        ASSERT_EQ(got.size(), 1u);
        const std::vector<uint8_t> &b = got[0];
        ASSERT_EQ(b.size(), std::max(r.want_len, 60u));
        EXPECT_EQ(b[15], r.tos);
        EXPECT_EQ((b[16] << 8 | b[17]), (int)r.want_len - 14);
        EXPECT_EQ(b[36] << 8 | b[37], r.hdrver == 3 ? 0x22eb : 0x88be);
        EXPECT_EQ(b[42] >> 4, r.hdrver == 3 ? 2 : 1);
        EXPECT_EQ(b[44], r.byte44);
        uint32_t hlen = r.hdrver == 3 ? 62 : 50;
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + hlen, b.begin() + r.want_len),
                  std::vector<uint8_t>(f.begin(), f.begin() + (r.want_len - hlen)));
        if (r.hdrver == 3) {
            uint32_t ts = (uint32_t)(b[46] << 24 | b[47] << 16 | b[48] << 8 | b[49]);
            EXPECT_GE(ts, t0);
            EXPECT_LE(ts, t1);
            EXPECT_EQ(b[50] << 8 | b[51], 0) << "security group tag";
            EXPECT_EQ(b[52] << 8 | b[53], (r.bpdu ? 0x8000 : 0) | (r.tx ? 0x0009 : 0x0001));
            EXPECT_EQ(b[54] >> 2, 1) << "platform id";
            EXPECT_EQ((uint32_t)(b[58] << 24 | b[59] << 16 | b[60] << 8 | b[61]), A_IFINDEX);
        } else {
            EXPECT_EQ((uint32_t)(b[46] << 24 | b[47] << 16 | b[48] << 8 | b[49]), 0x80000000u | A_IFINDEX);
        }
        EXPECT_EQ(call_key(246, 0), 0u);
        qk_arp_del_table(qk_vlan_to_hwbd(100));
        qk_arp_bd_in_init(qk_vlan_to_hwbd(100));
        clear_sent();
    }
}

// The IPv4 header's checksum verifies (RFC 1071: the 16-bit ones'
// complement sum of the header, checksum included, is 0xFFFF), also when
// its words carry past 16 and 32 bits.
TEST(ErspanHeader, TheChecksumVerifiesForAnyAddressesAndLength)
{
    struct row {
        uint32_t src, dest, total;
        uint8_t dscp, ttl;
    } rows[] = {
        {0x0500000a, 0x0a000009, 100, 0, 64},         // 10.0.0.5 as stored
        {0xfeffffff, 0xfffffffe, 9000, 63, 255},      // every word near all ones
        {0x01c8a8c0, 0xcb0071fa, 1550, 46, 1},        // 192.168.200.1, 203.0.113.250
        {0, 0, 50, 0, 0},
    };
    for (const row &r : rows) {
        qk_erspan_hdr h{};
        h.total = r.total;
        h.hdrver = 2;
        h.dscp = r.dscp;
        h.ttl = r.ttl;
        h.src_ip = r.src;
        h.dest_ip = r.dest;
        uint8_t f[QK_ERSPAN_HDR_III];
        qk_erspan_write_header(f, &h);
        uint32_t sum = 0;
        for (int i = 14; i < 34; i += 2)
            sum += (uint32_t)(f[i] << 8 | f[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        EXPECT_EQ(sum, 0xffffu) << std::hex << r.src << " " << r.dest;
    }
}

// The header lands in a packet's buffer as it is: every byte is stored,
// the zero fields (IPv4 identification, GRE sequence, type III's group
// tag) too, so that a buffer of old bytes gives the same header.
TEST(ErspanHeader, EveryByteIsStoredOverOldBytes)
{
    for (uint32_t ver : {2u, 3u}) {
        qk_erspan_hdr h{};
        h.total = 1600;
        h.hdrver = ver;
        h.ttl = 64;
        h.src_ip = 0x0500000a;
        h.dest_ip = 0x0a000009;
        h.erspan_id = 100;
        uint8_t clean[QK_ERSPAN_HDR_III] = {}, old[QK_ERSPAN_HDR_III];
        memset(old, 0xa5, sizeof old);
        qk_erspan_write_header(clean, &h);
        qk_erspan_write_header(old, &h);
        const size_t n = ver == 3 ? QK_ERSPAN_HDR_III : QK_ERSPAN_HDR_II;
        EXPECT_EQ(0, memcmp(clean, old, n)) << "type " << ver;
    }
}

// The ERSPAN frames leave on D; with D's transmit side monitored by the
// same session they are not wrapped again.
TEST_F(Erspan, ErspanFramesAreNotMirroredAgain)
{
    ASSERT_EQ(erspan_session(1, 2, 1500), 0u);
    ASSERT_EQ(src(160, 1, A, QK_SPAN_DIR_RX), 0u);
    ASSERT_EQ(src(160, 1, D, QK_SPAN_DIR_TX), 0u);
    learn_b(true);
    std::vector<std::vector<uint8_t>> got = resolve_and_copy(frame(MAC_B, MAC_A, 1), true);
    EXPECT_EQ(got.size(), 1u);
}

// The copy's own check of an 802.3 frame scheduled per packet: one whose
// length field runs past its end is refused under the IDS checks (no ERSPAN
// frame), one within its length is wrapped whole.
TEST_F(Erspan, TheCopyOfAnOverlongLlcFrameIsRefused)
{
    ASSERT_EQ(erspan_session(1, 2, 1500), 0u);
    ASSERT_EQ(src(160, 1, A, QK_SPAN_DIR_RX), 0u);
    learn_b(true);
    collector_answers();
    std::vector<uint8_t> f = frame(MAC_B, MAC_A, 1);
    f[12] = 0x01;  // 802.3, 256 bytes of LLC in a 64-byte frame
    f[13] = 0x00;
    f[14] = 0x42;
    f[15] = 0x42;
    f[16] = 0x03;
    inject(f, A, false);
    EXPECT_TRUE(erspan_at_d().empty()) << "the copy of an overlong 802.3 frame was wrapped";
    f[12] = 0x00;
    f[13] = 0x32;  // 50: the bytes behind the header
    inject(f, A, false);
    std::vector<std::vector<uint8_t>> got = erspan_at_d();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(got[0].begin() + 50, got[0].end()), f);
}

// Without a source address no copy is made; a destination removed (op 159)
// stays removed although its sticky entry cannot be deleted here; a copy
// needs the collector resolved again after its entry goes.
TEST_F(Erspan, NoCopyWithoutAddressResolutionOrDestination)
{
    ASSERT_EQ(erspan_session(1, 2, 1500), 0u);
    ASSERT_EQ(src(160, 1, A, QK_SPAN_DIR_RX), 0u);
    learn_b(true);
    qk_span_set_dp_ip_addr(0);
    std::vector<uint8_t> f = frame(MAC_B, MAC_A, 1);
    collector_answers();
    inject(f, A, true);
    EXPECT_TRUE(erspan_at_d().empty()) << "no source address";
    qk_span_set_dp_ip_addr(htonl(SRC_IP));
    ASSERT_EQ(resolve_and_copy(f, true).size(), 1u);

    // The entry deleted: no copy until the collector answers again.
    qk_arp_del_table(qk_vlan_to_hwbd(100));
    qk_arp_bd_in_init(qk_vlan_to_hwbd(100));
    clear_sent();
    ASSERT_EQ(resolve_and_copy(f, true).size(), 1u);

    // The destination removed (its sticky entry cannot be deleted here: the
    // interface record has no domain): copies do not resume.
    qk_arp_del_table(qk_vlan_to_hwbd(100));
    qk_arp_bd_in_init(qk_vlan_to_hwbd(100));
    clear_sent();
    inject(f, A, true);
    qk_span_dest_req r{};
    EXPECT_EQ(call(159, 1, &r), 0u);
    EXPECT_EQ(qk_span_get_session(1)->dest_ip, 0u);
    collector_answers();
    inject(f, A, true);
    EXPECT_TRUE(erspan_at_d().empty()) << "copies resumed after the destination was removed";
}

TEST_F(Erspan, SourceAddressEventsAndQuery)
{
    qk_span_set_dp_ip_addr(0);
    uint32_t a = 0;
    EXPECT_EQ(call(697, 0, &a), 2u);
    ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_SYSLOG, on_syslog, 0), 0);
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_syslog.clear();
    }
    qk_span_set_dp_ip_addr(htonl(0x0a010105));
    qk_span_set_dp_ip_addr(htonl(0x0a010105));
    qk_span_set_dp_ip_addr(htonl(0x0a010106));
    EXPECT_EQ(call(697, 0, &a), 0u);
    EXPECT_EQ(a, htonl(0x0a010106));
    qk_span_set_dp_ip_addr(0);
    qk_dp_unregister_notification(QK_DP_NOTIFY_SYSLOG, on_syslog);
    uint32_t card = 0;
    qk_get_card_number(0, &card);
    std::string m = std::to_string(card + 1);
    std::lock_guard<std::mutex> g(g_mu);
    EXPECT_EQ(g_syslog, (std::vector<std::string>{
                            "ERSPAN-HSW|L3Control/ERSPAN: module " + m + " vmknic created with ip address: 10.1.1.5",
                            "ERSPAN-HSW|L3Control/ERSPAN: module " + m + " vmknic ip address modified 10.1.1.6",
                            "ERSPAN-HSW|L3Control/ERSPAN: module " + m + " vmknic removed",
                        }));
}

uint32_t query(uint32_t op, uint32_t key, std::vector<uint32_t> &out, uint32_t bytes)
{
    const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
    if (!o || !o->fn_count)
        return 0xdead;
    out.assign(bytes / 4 + 1, 0);
    uint32_t n = bytes;
    return o->fn_count(key, out.data(), &n);
}

TEST_F(Erspan, QueriesAnswerTheSessionsAndRefuseBadSizes)
{
    std::vector<uint32_t> w;
    EXPECT_EQ(query(305, 0, w, 1563), 2u);
    ASSERT_EQ(query(305, 0, w, 1564), 0u);
    EXPECT_EQ(w[0], htonl(SRC_IP));
    for (uint32_t n = 0; n <= 64; n++)
        EXPECT_EQ(w[1 + 6 * n], 0xFFFFFFFFu) << n;

    ASSERT_EQ(add_session(3), 0u);
    ASSERT_EQ(erspan_session(9, 3, 1500), 0u);
    ASSERT_EQ(src(160, 3, A, QK_SPAN_DIR_BI), 0u);
    ASSERT_EQ(src(160, 3, B, QK_SPAN_DIR_TX), 0u);
    ASSERT_EQ(src(888, 3, 20, QK_SPAN_DIR_RX), 0u);
    ASSERT_EQ(dest(158, 3, D), 0u);
    ASSERT_EQ(filter(3, {10, 20}), 0u);
    ASSERT_EQ(query(305, 0, w, 1564), 0u);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 1 + 18, w.begin() + 25),
              (std::vector<uint32_t>{3, 0, qk_span_get_session(3)->dest_lltl, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 1 + 54, w.begin() + 61),
              (std::vector<uint32_t>{9, COLL_IP, 0, 2, 1023, 3}));

    struct row {
        uint32_t op, key, bytes, status;
        std::vector<uint32_t> head;
    } rows[] = {
        {576, qk_span_get_session(3)->dest_lltl, 128, 0, {D, 0xFFFFFFFF}},
        {576, 0, 128, 0, {0xFFFFFFFF}},
        {576, 0, 124, 2, {}},
        {632, 3, 512, 0, {A, 0xFFFFFFFF}},
        {633, 3, 512, 0, {A, B, 0xFFFFFFFF}},
        {632, 0xFFFFFFFF, 512, 2, {}},
        {633, 3, 508, 2, {}},
        {890, 3, 128, 0, {20, 0xFFFFFFFF}},
        {891, 3, 128, 0, {0xFFFFFFFF}},
        {890, 0xFFFFFFFF, 128, 2, {}},
        {890, 40, 128, 2, {}},
        {891, 3, 132, 2, {}},
        {631, 0xFFFFFFFF, 512, 2, {}},
        {631, 40, 512, 2, {}},
        {631, 3, 511, 2, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "op " << r.op << " key " << r.key << " bytes " << r.bytes);
        ASSERT_EQ(query(r.op, r.key, w, r.bytes), r.status);
        if (r.status == 0) {
            EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + r.head.size()), r.head);
        }
    }
    ASSERT_EQ(query(631, 3, w, 512), 0u);
    EXPECT_EQ(w[0], (1u << 10) | (1u << 20)) << "VLANs 10 and 20";
    EXPECT_EQ(w[1], 0u);

    // Thirty-two members fill the reply with no end marker.
    uint32_t list = qk_span_get_session(3)->dest_lltl;
    for (uint32_t ltl = 100; ltl < 131; ltl++)
        ASSERT_EQ(qk_pixm_add_list_entry(list, ltl, 0), 0);
    ASSERT_EQ(query(576, list, w, 128), 0u);
    EXPECT_EQ(w[31], 130u);
    EXPECT_EQ(w[32], 0u) << "nothing written past the reply";
    for (uint32_t ltl = 100; ltl < 131; ltl++)
        qk_pixm_del_list_entry(list, ltl, 0);
}

TEST_F(Erspan, InterfaceRecordAndTheL3ControlPort)
{
    uint8_t reply[92];
    memset(reply, 0xee, sizeof reply);
    EXPECT_EQ(call(1013, 0, reply), 0u);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 92), std::vector<uint8_t>(92, 0)) << "no caller fills the record";
    EXPECT_EQ(qk_span_get_local_xface(0, nullptr), 2u);

    uint32_t ltl = 0, vlan = 0;
    uint8_t mac[6];
    ASSERT_EQ(qk_get_erspan_vmknic_details(&ltl, &vlan, mac), 0u);
    EXPECT_EQ(ltl, E);
    EXPECT_EQ(vlan, 100u);
    EXPECT_EQ(memcmp(mac, MAC_E, 6), 0);
    EXPECT_EQ(qk_span_is_erspan_vmknic_vlan(100), 1u);
    EXPECT_EQ(qk_span_is_erspan_vmknic_vlan(101), 0u);
    uint32_t bd = 0, ip = 0;
    EXPECT_EQ(qk_span_get_l3ctrl_port_info(&ltl, &bd, &ip), 2u) << "the record is empty";

    uint32_t on = 1, off = 0;
    EXPECT_EQ(qk_span_set_interface(900, &on), 2u) << "no port";
    EXPECT_EQ(span_local_xface.ltl, 900u) << "the LTL stays recorded";
    EXPECT_EQ(qk_span_set_interface(E, &off), 0u);
    EXPECT_EQ(span_local_xface.ltl, 900u) << "another LTL's disable changes nothing";
    EXPECT_EQ(qk_span_set_interface(E, &on), 2u) << "the fixture's device has no name";
    EXPECT_EQ(span_local_xface.ltl, (uint32_t)E);
    EXPECT_EQ(span_local_xface.hwbd, qk_vlan_to_hwbd(100));
    EXPECT_EQ(memcmp(span_local_xface.mac, MAC_E, 6), 0);
    qk_span_xface_ip a{0x0a1a0077, 0};
    EXPECT_EQ(qk_span_set_xface_ip(E, &a), 0u);
    EXPECT_EQ(dp_ipAddr, htonl(0x0a1a0077));
    EXPECT_EQ(qk_span_get_l3ctrl_port_info(&ltl, &bd, &ip), 0u);
    EXPECT_EQ(ltl, E);
    EXPECT_EQ(bd, qk_vlan_to_hwbd(100));
    EXPECT_EQ(ip, 0x0a1a0077u);
    EXPECT_EQ(call(1013, 0, reply), 0u);
    EXPECT_EQ(memcmp(reply, &span_local_xface, 92), 0);
    EXPECT_EQ(qk_span_set_interface(E, &off), 1u) << "an emptied record has no bridge domain to program";
    EXPECT_EQ(span_local_xface.ltl, 0u);
}

std::vector<uint32_t> g_ip_queries;
void on_ip_query(const void *p)
{
    uint32_t ltl;
    memcpy(&ltl, p, 4);
    std::lock_guard<std::mutex> g(g_mu);
    g_ip_queries.push_back(ltl);
}

// The LISP interfaces' timer asks for the address of the recorded
// interface too; a new address pushes the ERSPAN sessions, whose collector
// MAC is looked up again through the record.
TEST_F(Erspan, TheInterfaceTimerAsksForTheAddressAndTheAddressPushesTheSessions)
{
    ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_IP_QUERY, on_ip_query, 4), 0);
    auto queries = [] {
        std::lock_guard<std::mutex> g(g_mu);
        std::vector<uint32_t> q = g_ip_queries;
        g_ip_queries.clear();
        return q;
    };
    queries();
    qk_l2lisp_xface_timer_handler(0);
    EXPECT_TRUE(queries().empty()) << "no interface recorded";
    uint32_t on = 1;
    EXPECT_EQ(qk_span_set_interface(E, &on), 2u) << "the fixture's device has no name";
    qk_l2lisp_xface_timer_handler(0);
    EXPECT_EQ(queries(), std::vector<uint32_t>{E});
    qk_dp_unregister_notification(QK_DP_NOTIFY_IP_QUERY, on_ip_query);

    // The collector resolved, its MAC lost by the session: the vmknic's new
    // address looks it up again.
    ASSERT_EQ(erspan_session(1, 2, 1500), 0u);
    ASSERT_EQ(src(160, 1, A, QK_SPAN_DIR_RX), 0u);
    learn_b(true);
    ASSERT_EQ(resolve_and_copy(frame(MAC_B, MAC_A, 1), true).size(), 1u);
    qk_span_session *s = qk_span_get_session(1);
    ASSERT_EQ(memcmp(s->dest_mac, MAC_COLL, 6), 0) << "the resolve notification";
    memset(s->dest_mac, 0, 6);
    qk_span_xface_ip a{SRC_IP, 0};
    EXPECT_EQ(qk_span_set_xface_ip(E, &a), 0u);
    EXPECT_EQ(memcmp(s->dest_mac, MAC_COLL, 6), 0) << "the sessions pushed with the new address";
    qk_span_xface_reset();
}

// The record follows its port: the admin state, the native bridge domain,
// and the port's detach, which empties it.
TEST_F(Erspan, InterfaceRecordFollowsItsPort)
{
    uint32_t on = 1;
    EXPECT_EQ(qk_span_set_interface(E, &on), 2u) << "the fixture's device has no name";
    ASSERT_EQ(span_local_xface.ltl, (uint32_t)E);
    ASSERT_EQ(span_local_xface.state, 1u);
    uint32_t down = 2, up = 1;
    ASSERT_EQ(qk_set_port_admin_state(D, &down), 0u);
    EXPECT_EQ(span_local_xface.state, 1u) << "another port";
    ASSERT_EQ(qk_set_port_admin_state(E, &down), 0u);
    EXPECT_EQ(span_local_xface.state, 2u);
    ASSERT_EQ(qk_set_only_port_admin_state(E, &up), 0u);
    EXPECT_EQ(span_local_xface.state, 1u);

    qk_bd_info info{};
    info.vlan = 200;
    info.vdc = 1;
    info.swbd = 200;
    if (qk_vlan_to_hwbd(200) == 0) {
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
    }
    uint32_t vlan = 200;
    ASSERT_EQ(qk_set_port_native_vlan(D, &vlan), 0u);
    EXPECT_EQ(span_local_xface.hwbd, qk_vlan_to_hwbd(100)) << "another port";
    ASSERT_EQ(qk_set_port_native_vlan(E, &vlan), 0u);
    EXPECT_EQ(span_local_xface.hwbd, qk_vlan_to_hwbd(200));
    vlan = 100;
    ASSERT_EQ(qk_set_port_native_vlan(E, &vlan), 0u);
    ASSERT_EQ(qk_set_port_native_vlan(D, &vlan), 0u);
    EXPECT_EQ(span_local_xface.hwbd, qk_vlan_to_hwbd(100));

    qk_span_detach_notify(D);
    EXPECT_EQ(span_local_xface.ltl, (uint32_t)E);
    qk_span_detach_notify(E);
    uint8_t zero[sizeof span_local_xface] = {};
    EXPECT_EQ(memcmp(&span_local_xface, zero, sizeof zero), 0);
    // The empty record's LTL 0 takes an event of LTL 0 as its own.
    qk_span_port_state_handler(0, 1);
    EXPECT_EQ(span_local_xface.state, 1u);
    qk_span_xface_reset();
}

}  // namespace
