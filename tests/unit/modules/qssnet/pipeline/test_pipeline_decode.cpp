// Header decoders and parse by field mask, against fixed byte vectors.
#include <gtest/gtest.h>

#include <hsw/qk_orvalis.h>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/sched_match.h"
#include "pipeline/stage_ingress.h"
#include "pipeline_doubles.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "switch/qk_sched_slots.h"

using frames::put16;
using frames::put32;

namespace {

// Each test builds its contexts through ctx_for, which hands them to ctxs, so a test body frees
// nothing itself. The doubles come up before the first context is made and go down after the last
// one is freed.
class PipelineDecode : public ::testing::Test {
protected:
    void SetUp() override { doubles::pipeline_up(); }
    void TearDown() override
    {
        // The packet freed is the one the context holds at the end, not the one ctx_for built it
        // with, because a decoder that remaps a short mapping may have put another in its place.
        for (auto *c : ctxs) {
            if (c->platform_pkt)
                qk_platform_free_packet(c->platform_pkt);
            // The context goes after its packet, since the packet pointer is read out of it.
            qk_free_packet(c);
        }
        doubles::pipeline_down();
        // Checked once every context is gone, so a packet that a decoder cloned or replaced and
        // then lost fails the test that lost it.
        EXPECT_EQ(th::live_packets(), 0);
    }

    // Wraps a frame in a packet and a context. The value of mapped limits how many leading bytes
    // the decoders can read without a remap: with 38, mapped_len starts at 38 although the frame
    // is longer. The default leaves no frame here cut.
    qk_packet_context *ctx_for(const std::vector<uint8_t> &f, uint32_t mapped = 0xFFFFFFFFu)
    {
        qk_packet_context *c = qk_alloc_packet_context();
        qk_packet_setup_context(c, th::packet(f, mapped), 50);
        // Stored before it is returned, so that a failed ASSERT, which leaves the test body at
        // once, still gets the context freed in TearDown.
        ctxs.push_back(c);
        return c;
    }

    std::vector<qk_packet_context *> ctxs;
    // Destination ends in 1 and source in 2. Tests that need another destination copy this and
    // change the copy.
    frames::addr a = frames::macs(1, 2);
};

// Builds an 802.3 frame with an LLC header, or LLC and SNAP. length_field goes where an Ethernet
// II frame has its type, and total is the real size; the two are independent so that a test can
// claim more bytes than there are. oui, proto and control count only with snap.
std::vector<uint8_t> llc_frame(uint16_t length_field, size_t total, bool snap, uint32_t oui = 0, uint16_t proto = 0,
                               uint8_t control = 3)
{
    std::vector<uint8_t> f = frames::eth(frames::macs(1, 2), length_field);
    // Fills the rest with zeros. The header bytes below are written by index without a bounds
    // test, so total has to be at least 22 with snap and 17 without.
    f.resize(total);
    if (snap) {
        f[14] = 0xaa;
        f[15] = 0xaa;
        f[16] = control;
        f[17] = (uint8_t)(oui >> 16);
        f[18] = (uint8_t)(oui >> 8);
        f[19] = (uint8_t)oui;
        put16(f, 20, proto);
    } else {
        // Neither access point is 0xaa, so no SNAP header follows: the LLC header is three bytes
        // and the network header starts at 14 + 3 = 17.
        f[14] = 0x42;
        f[15] = 0x42;
        f[16] = 3;
    }
    return f;
}

TEST_F(PipelineDecode, EthernetTypeLengthBoundary)
{
    // 1500 is the last value read as a length and 1501 the first read as a type, which leaves the
    // network header right behind the 14 bytes of Ethernet. 0x8870 is far above the boundary and
    // is still taken as LLC.
    struct {
        uint16_t t;
        uint8_t encap;
        uint16_t l3;
    } cases[] = {{1500, QK_ENCAP_LLC, 17}, {1501, QK_ENCAP_ETHII, 14}, {0x8870, QK_ENCAP_LLC, 17}};
    for (auto &tc : cases) {
        // 1600 bytes leave 1586 behind the Ethernet header, so the claimed length of 1500 fits and
        // the length check, which is on here, stays out of the result.
        std::vector<uint8_t> f = llc_frame(tc.t, 1600, false);
        qk_packet_context *c = ctx_for(f);
        EXPECT_EQ(qk_eth_decode_n_check_encap(c, 1), 0) << tc.t;
        EXPECT_EQ(c->encap_type, tc.encap) << tc.t;
        EXPECT_EQ(c->l3_offset, tc.l3) << tc.t;
        EXPECT_EQ(c->l2_valid, 1);
        EXPECT_EQ(c->parsed_mask & QK_HF_L2, QK_HF_L2);
    }
}

TEST_F(PipelineDecode, Ieee8023LengthCheckDropsOnlyWithCheckAndKnob)
{
    std::vector<uint8_t> f = llc_frame(100, 64, false);  // claims 100 bytes of 50
    qk_packet_context *c = ctx_for(f);
    // The second argument turns the checks on. With 0 the frame is neither refused nor counted,
    // and with 1 a return of 1 refuses it.
    EXPECT_EQ(qk_eth_decode_n_check_encap(c, 0), 0);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_803_LEN), 0u);
    EXPECT_EQ(qk_eth_decode_n_check_encap(c, 1), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_803_LEN), 1u);
    uint64_t off = 0;
    // With the setting at 0 the same frame passes even though the caller asks for checks, and the
    // counter stays at 1.
    qk_set_sched(12, &off);
    EXPECT_EQ(qk_eth_decode_n_check_encap(c, 1), 0);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_803_LEN), 1u);
    // 0x8870 takes the 802.3 path without the length check.
    qk_packet_context *j = ctx_for(llc_frame(0x8870, 64, false));
    // The setting goes back on first; otherwise the next frame would pass because the check is off
    // and not because of its 0x8870.
    uint64_t on = 1;
    qk_set_sched(12, &on);
    EXPECT_EQ(qk_eth_decode_n_check_encap(j, 1), 0);
}

TEST_F(PipelineDecode, SnapOuiAndIds)
{
    // The claimed length of 60 fits in the 80 - 14 = 66 bytes present, so the length check does
    // not interfere with the SNAP results.
    qk_packet_context *own = ctx_for(llc_frame(60, 80, true, ORVALIS_OUI, 0x0800));
    EXPECT_EQ(qk_eth_decode_n_check_encap(own, 1), 0);
    EXPECT_EQ(own->encap_type, QK_ENCAP_SNAP_OWN);
    EXPECT_EQ(own->oui, ORVALIS_OUI);
    EXPECT_EQ(own->ethertype, 0x0800);
    EXPECT_EQ(own->rx_type, QK_RX_IPV4);
    // 14 bytes of Ethernet, 3 of LLC and 5 of SNAP (OUI and protocol) make 22.
    EXPECT_EQ(own->l3_offset, 22);

    qk_packet_context *other = ctx_for(llc_frame(60, 80, true, 0x00000c, 0x2000));
    EXPECT_EQ(qk_eth_decode_n_check_encap(other, 1), 0);
    EXPECT_EQ(other->encap_type, QK_ENCAP_SNAP);
    EXPECT_EQ(other->rx_type, QK_RX_OTHER);

    // OUI 0, control 3 and a length in the protocol field.
    qk_packet_context *bad = ctx_for(llc_frame(60, 80, true, 0, 100));
    // The same context is decoded twice, so the check argument is all that differs between the
    // accepted and the refused run.
    EXPECT_EQ(qk_eth_decode_n_check_encap(bad, 0), 0);
    EXPECT_EQ(qk_eth_decode_n_check_encap(bad, 1), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_SNAP_ZERO_OUI), 1u);
}

TEST_F(PipelineDecode, McastExcludesBroadcast)
{
    frames::addr b = a;
    // Broadcast has the group bit set as well, so a decoder that tests that bit alone would report
    // multicast here.
    memset(b.da, 0xff, 6);
    qk_packet_context *bc = ctx_for(frames::udp4(b, 1, 2, 3, 4));
    qk_eth_decode_n_check_encap(bc, 0);
    EXPECT_EQ(bc->mcast, 0);
    frames::addr m = a;
    // The low bit of the first byte is the group bit; the rest of the address stays as in the
    // unicast frames.
    m.da[0] = 0x01;
    qk_packet_context *mc = ctx_for(frames::udp4(m, 1, 2, 3, 4));
    qk_eth_decode_n_check_encap(mc, 0);
    EXPECT_EQ(mc->mcast, 1);
}

TEST_F(PipelineDecode, Ipv4FieldsAndQuickKey)
{
    std::vector<uint8_t> f = frames::ipv4(a, 6, 0x0a000001, 0x0a000002, frames::tcp(1234, 80, 0x10), 0x2e);
    // The flags and fragment offset are bytes 6 and 7 of the IP header. DF by itself makes no
    // fragment, so ip_frag stays 0 below while ip_frag_word keeps the raw 0x4000.
    put16(f, 14 + 6, 0x4000);  // DF
    qk_packet_context *c = ctx_for(f);
    ASSERT_EQ(qk_eth_decode_n_check_encap(c, 1), 0);
    ASSERT_EQ(qk_nh_decode_n_check_encap(c, 1), 0);
    EXPECT_EQ(c->l3_type, QK_L3_IPV4);
    EXPECT_EQ(c->ip_sa, 0x0a000001u);
    EXPECT_EQ(c->ip_da, 0x0a000002u);
    EXPECT_EQ(c->ip_proto, 6);
    EXPECT_EQ(c->ip_tos, 0x2e);
    EXPECT_EQ(c->ip_frag, 0);
    EXPECT_EQ(c->ip_frag_word, 0x4000);
    // 20 bytes of IP header and 20 of TCP header without payload.
    EXPECT_EQ(c->ip_total_len, 40);
    EXPECT_EQ(c->l4_offset, 34);
    // hdr_len grows with each decoder: 14 + 20 = 34 after the network header, then 34 + 20 = 54
    // once the TCP header is decoded.
    EXPECT_EQ(c->hdr_len, 34);
    EXPECT_EQ(c->h.raw, c->nh.raw + 20);
    uint64_t key[2];
    // The key is worked out again from the raw header bytes, so the decoder and the helper have to
    // agree on its layout.
    qk_ipv4_quick_key(f.data() + 14, key);
    EXPECT_EQ(c->quick_key[0], key[0]);
    EXPECT_EQ(c->quick_key[1], key[1]);
    // The top half of the first word is the start of the header as it lies in the frame: 0x45 for
    // version 4 and five words, 0x2e for the TOS, 0x0028 for the total length of 40.
    EXPECT_EQ(key[0] >> 32, 0x452e0028u);
    qk_th_decode_encap(c);
    EXPECT_EQ(c->l4_type, QK_L4_TCPUDP);
    EXPECT_EQ(c->l4_sport, 1234);
    EXPECT_EQ(c->l4_dport, 80);
    // The upper byte holds the data offset, 5 words or 20 bytes, and the lower one the flags, 0x10
    // for ACK.
    EXPECT_EQ(c->tcp_offset_flags, 0x5010);
    EXPECT_EQ(c->hdr_len, 54);
}

TEST_F(PipelineDecode, Ipv4BadHeaders)
{
    // IHL 4 with check off: not decoded, but marked parsed.
    std::vector<uint8_t> f = frames::udp4(a, 1, 2, 3, 4);
    // Version 4 with a header of 4 words, 16 bytes, which is below the 20 an IPv4 header needs.
    f[14] = 0x44;
    qk_packet_context *c = ctx_for(f);
    qk_eth_decode_n_check_encap(c, 0);
    EXPECT_EQ(qk_nh_decode_n_check_encap(c, 0), 0);
    EXPECT_EQ(c->l3_type, QK_L3_NONE);
    // The parsed bit says that the decoder ran, not that it found a header. Code that reads the
    // fields has to look at l3_type too.
    EXPECT_EQ(c->parsed_mask & QK_HF_IPV4, QK_HF_IPV4);
    EXPECT_EQ(qk_nh_decode_n_check_encap(c, 1), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_V4_IHL), 1u);

    // Version 6 in an IPv4 ethertype.
    f[14] = 0x65;
    qk_packet_context *v = ctx_for(f);
    qk_eth_decode_n_check_encap(v, 0);
    EXPECT_EQ(qk_nh_decode_n_check_encap(v, 1), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_IP_VERSION), 1u);

    // Total length beyond the frame.
    std::vector<uint8_t> g = frames::udp4(a, 1, 2, 3, 4);
    // Frame offset 16 is the total length, 2 bytes into the IP header. 1400 is more than this
    // small frame holds.
    put16(g, 16, 1400);
    qk_packet_context *t = ctx_for(g);
    qk_eth_decode_n_check_encap(t, 0);
    EXPECT_EQ(qk_nh_decode_n_check_encap(t, 1), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_V4_CONSISTENCY), 1u);

    // Payload beyond 64 KiB through the fragment offset.
    std::vector<uint8_t> p = frames::udp4(a, 1, 2, 3, 4);
    // Offset 0x1fff counts units of 8 bytes, so the fragment starts at 65528. The 8-byte UDP
    // header alone takes its end to 65536, one more than 16 bits can hold.
    put16(p, 20, 0x1fff);
    qk_packet_context *fr = ctx_for(p);
    qk_eth_decode_n_check_encap(fr, 0);
    EXPECT_EQ(qk_nh_decode_n_check_encap(fr, 1), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_V4_PAYLOAD), 1u);
    EXPECT_EQ(qk_nh_decode_n_check_encap(fr, 0), 0);
    // The more-fragments flag is clear here; an offset other than 0 is enough to make it a
    // fragment.
    EXPECT_EQ(fr->ip_frag, 1);
    qk_th_decode_encap(fr);
    EXPECT_EQ(fr->l4_type, QK_L4_NONE);  // fragments carry no transport header
}

// Builds an IPv6 frame from extension headers given as type and bytes. A header's type is carried
// by the header before it, so the builder links them itself. For types 0, 60, 51 and last 58, the
// fixed header gets 0, then the three headers get 60, 51 and 58 in their first bytes.
std::vector<uint8_t> ipv6_frame(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> &ext, uint8_t last,
                                const std::vector<uint8_t> &l4)
{
    std::vector<uint8_t> f = frames::eth(frames::macs(1, 2), 0x86dd);
    std::vector<uint8_t> ip(40);
    // The traffic class straddles two bytes: the low half of 0x6a and the high half of 0x50 give
    // 0xa5.
    ip[0] = 0x6a;  // traffic class 0xa5
    ip[1] = 0x50;
    uint8_t first = ext.empty() ? last : ext[0].first;
    ip[6] = first;
    ip[7] = 64;
    for (int i = 0; i < 16; i++) {
        // Source bytes run from 0x20 to 0x2f and destination bytes from 0x40 to 0x4f, all
        // different, so a swapped or shifted copy shows up.
        ip[8 + i] = (uint8_t)(0x20 + i);
        ip[24 + i] = (uint8_t)(0x40 + i);
    }
    std::vector<uint8_t> body;
    for (size_t i = 0; i < ext.size(); i++) {
        std::vector<uint8_t> h = ext[i].second;
        // Overwrites the caller's first byte, in a copy. Callers leave it 0 and each header needs
        // at least one byte.
        h[0] = i + 1 < ext.size() ? ext[i + 1].first : last;
        body.insert(body.end(), h.begin(), h.end());
    }
    body.insert(body.end(), l4.begin(), l4.end());
    // The payload length covers the extension headers and the transport part, but not the fixed 40
    // bytes.
    put16(ip, 4, (uint16_t)body.size());
    f.insert(f.end(), ip.begin(), ip.end());
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

TEST_F(PipelineDecode, Ipv6ExtensionHeaders)
{
    std::vector<uint8_t> hbh(8, 0);  // length byte 0: 8 bytes
    std::vector<uint8_t> ah(24, 0);
    ah[1] = 4;  // (4 + 2) * 4 = 24 bytes
    std::vector<uint8_t> dst(16, 0);
    dst[1] = 1;  // 16 bytes

    qk_packet_context *c = ctx_for(ipv6_frame({{0, hbh}}, 6, frames::tcp(1, 2, 0x02)));
    qk_eth_decode_n_check_encap(c, 1);
    ASSERT_EQ(qk_nh_decode_n_check_encap(c, 1), 0);
    EXPECT_EQ(c->l3_type, QK_L3_IPV6);
    EXPECT_EQ(c->ip_proto, 6);
    EXPECT_EQ(c->l4_offset, 14 + 40 + 8);
    // ip_hdr_len includes the extension headers, 40 + 8, and so is the distance from the network
    // to the transport header.
    EXPECT_EQ(c->ip_hdr_len, 48);
    EXPECT_EQ(c->ip6_tclass, 0xa5);
    EXPECT_EQ(c->ip6_sa[0], 0x20);
    EXPECT_EQ(c->ip6_da[15], 0x4f);

    // The authentication header counts its length in 4-byte words less two, unlike the others.
    // Read in the usual 8-byte units, (4 + 1) * 8 = 40, the walk would overshoot the 24 bytes and
    // miss the UDP ports.
    qk_packet_context *d = ctx_for(ipv6_frame({{51, ah}}, 17, frames::udp(7, 9, 10)));
    qk_eth_decode_n_check_encap(d, 1);
    ASSERT_EQ(qk_nh_decode_n_check_encap(d, 1), 0);
    EXPECT_EQ(d->ip_proto, 17);
    EXPECT_EQ(d->l4_offset, 14 + 40 + 24);
    qk_th_decode_encap(d);
    EXPECT_EQ(d->l4_dport, 9);

    // Three headers with two different length rules in one chain. A wrong size for one of them
    // moves each later step, so the final offset of 102 covers them all.
    qk_packet_context *e = ctx_for(ipv6_frame({{0, hbh}, {60, dst}, {51, ah}}, 58, {128, 0, 0, 0, 0, 0, 0, 0}));
    qk_eth_decode_n_check_encap(e, 1);
    ASSERT_EQ(qk_nh_decode_n_check_encap(e, 1), 0);
    EXPECT_EQ(e->ip_proto, 58);
    EXPECT_EQ(e->l4_offset, 14 + 40 + 8 + 16 + 24);
    qk_th_decode_encap(e);
    EXPECT_EQ(e->l4_type, QK_L4_ICMPV6);
    EXPECT_EQ(e->icmp_type, 128);

    // No next header ends the walk without a transport header.
    qk_packet_context *n = ctx_for(ipv6_frame({{60, dst}}, 59, std::vector<uint8_t>(20, 0)));
    qk_eth_decode_n_check_encap(n, 1);
    ASSERT_EQ(qk_nh_decode_n_check_encap(n, 1), 0);
    // 59 is reported as the protocol, and the 20 bytes behind it are left alone.
    EXPECT_EQ(n->ip_proto, 59);
    EXPECT_EQ(n->h.raw, nullptr);
    EXPECT_EQ(n->l4_type, QK_L4_NONE);
}

// Fragments and ESP end the walk: a fragment other than the first has no
// transport header (its first payload bytes are no ports), ESP hides what
// follows it. A first fragment is walked into its transport header.
TEST_F(PipelineDecode, Ipv6FragmentsAndEspEndTheWalk)
{
    std::vector<uint8_t> hbh(8, 0);
    // The offset sits in the upper 13 bits and the more flag in bit 0: frag(3, false) gives 0x0018
    // and frag(1, true) gives 0x0009. Byte 0 is filled in by ipv6_frame.
    auto frag = [](uint16_t offset, bool more) {
        std::vector<uint8_t> h(8, 0);
        put16(h, 2, (uint16_t)(offset << 3 | (more ? 1 : 0)));
        h[7] = 77;
        return h;
    };
    std::vector<uint8_t> esp = {0, 0, 1, 0, 0, 0, 0, 1};  // SPI 0x100, sequence 1
    std::vector<uint8_t> sealed(24, 0x06);               // cipher text that looks like headers
    // A sport of 0 means that no transport header was read. In the third case the payload starts
    // with bytes that would pass for a hop-by-hop header; l4_offset has to stay at 62, as a walk
    // that went on would reach 70.
    struct {
        const char *what;
        std::vector<uint8_t> frame;
        uint8_t proto, frag, l4_type;
        uint16_t l4_offset, sport;
    } cases[] = {
        {"first fragment", ipv6_frame({{44, frag(0, true)}}, 17, frames::udp(5000, 6000, 16)), 17, 0,
         QK_L4_TCPUDP, 14 + 48, 5000},
        {"later fragment", ipv6_frame({{44, frag(3, false)}}, 17, frames::udp(5000, 6000, 16)), 17, 1, QK_L4_NONE,
         14 + 48, 0},
        {"later fragment naming an extension header", ipv6_frame({{44, frag(1, true)}}, 0, hbh), 0, 1, QK_L4_NONE,
         14 + 48, 0},
        {"ESP", ipv6_frame({}, 50, [&] {
             std::vector<uint8_t> v = esp;
             v.insert(v.end(), sealed.begin(), sealed.end());
             return v;
         }()),
         50, 0, QK_L4_NONE, 14 + 40, 0},
        {"ESP after hop-by-hop", ipv6_frame({{0, hbh}}, 50, [&] {
             std::vector<uint8_t> v = esp;
             v.insert(v.end(), sealed.begin(), sealed.end());
             return v;
         }()),
         50, 0, QK_L4_NONE, 14 + 48, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qk_packet_context *x = ctx_for(c.frame);
        qk_eth_decode_n_check_encap(x, 1);
        // Checks are on, yet each of these frames is accepted: ending the walk early is a normal
        // result.
        ASSERT_EQ(qk_nh_decode_n_check_encap(x, 1), 0);
        EXPECT_EQ(x->l3_type, QK_L3_IPV6);
        EXPECT_EQ(x->ip_proto, c.proto);
        EXPECT_EQ(x->ip_frag, c.frag);
        EXPECT_EQ(x->l4_offset, c.l4_offset);
        qk_th_decode_encap(x);
        EXPECT_EQ(x->l4_type, c.l4_type);
        EXPECT_EQ(x->l4_sport, c.sport);
    }
    // Read after the loop, so it covers all the cases above at once.
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IPV6_MALFORMED), 0u);

    // A later fragment cut inside its fragment header is malformed.
    std::vector<uint8_t> cut = ipv6_frame({{44, frag(3, false)}}, 17, {});
    cut.resize(cut.size() - 4);
    // The payload length is brought down to the 4 bytes left, so it agrees with the frame, and
    // what fails is the fragment header, which needs 8.
    put16(cut, 14 + 4, 4);
    qk_packet_context *y = ctx_for(cut);
    qk_eth_decode_n_check_encap(y, 0);
    EXPECT_EQ(qk_nh_decode_n_check_encap(y, 0), 1);
}

TEST_F(PipelineDecode, Ipv6MalformedWalkAlwaysRefused)
{
    // An extension header that claims to run past the frame.
    std::vector<uint8_t> big(8, 0);
    // The length byte claims (200 + 1) * 8 = 1608 bytes, while 28 follow the fixed header.
    big[1] = 200;
    std::vector<uint8_t> f = ipv6_frame({{0, big}}, 6, std::vector<uint8_t>(20, 0));
    qk_packet_context *c = ctx_for(f);
    qk_eth_decode_n_check_encap(c, 0);
    // Refused with the checks off as well: without a sound length there is no next header to walk
    // to.
    EXPECT_EQ(qk_nh_decode_n_check_encap(c, 0), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IPV6_MALFORMED), 1u);
    EXPECT_TRUE(th::log_contains("PACKET_IPV6_MALFORMED_PKT"));

    // First extension header not mapped and not mappable.
    std::vector<uint8_t> g = ipv6_frame({}, 0, {});
    // The fixed header announces a hop-by-hop header, but the frame ends after 14 + 40 = 54 bytes,
    // so a remap has nothing more to offer.
    qk_packet_context *d = ctx_for(g);
    qk_eth_decode_n_check_encap(d, 0);
    EXPECT_EQ(qk_nh_decode_n_check_encap(d, 0), 1);

    // A short mapping is extended by a remap and the walk goes on.
    std::vector<uint8_t> hbh(8, 0);
    std::vector<uint8_t> h = ipv6_frame({{0, hbh}}, 17, frames::udp(5, 6, 30));
    // 56 bytes cover the Ethernet and fixed headers and 2 bytes of the hop-by-hop header: its next
    // type and length, but not its end.
    qk_packet_context *e = ctx_for(h, 56);
    qk_eth_decode_n_check_encap(e, 0);
    EXPECT_EQ(qk_nh_decode_n_check_encap(e, 0), 0);
    EXPECT_EQ(e->ip_proto, 17);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_PKTS_REMAPPED), 1u);
}

TEST_F(PipelineDecode, Arp)
{
    std::vector<uint8_t> f = frames::eth(a, 0x0806);
    std::vector<uint8_t> arp = {0, 1, 8, 0, 6, 4, 0, 2, 1, 2, 3, 4, 5, 6, 10, 0, 0, 1, 7, 8, 9, 10, 11, 12, 10, 0, 0, 2};
    f.insert(f.end(), arp.begin(), arp.end());
    // Pads the 14 + 28 = 42 bytes to the usual minimum frame size.
    f.resize(60);
    qk_packet_context *c = ctx_for(f);
    qk_eth_decode_n_check_encap(c, 1);
    ASSERT_EQ(qk_nh_decode_n_check_encap(c, 1), 0);
    EXPECT_EQ(c->l3_type, QK_L3_ARP);
    EXPECT_EQ(c->arp_op, 2);
    EXPECT_EQ(c->arp_sha[5], 6);
    EXPECT_EQ(c->arp_tha[0], 7);
    // The address is kept in frame byte order, so it is compared byte by byte; ip_sa and ip_da, by
    // contrast, are compared as host numbers.
    const uint8_t *spa = reinterpret_cast<const uint8_t *>(&c->arp_spa);
    EXPECT_EQ(spa[0], 10);
    EXPECT_EQ(spa[3], 1);

    f[14 + 1] = 2;  // hardware type 2
    qk_packet_context *bad = ctx_for(f);
    qk_eth_decode_n_check_encap(bad, 1);
    // An ARP body of another hardware type is no reason to refuse the frame, even with checks on.
    // It just yields no ARP fields.
    EXPECT_EQ(qk_nh_decode_n_check_encap(bad, 1), 0);
    EXPECT_EQ(bad->l3_type, QK_L3_NONE);
}

// A DHCP frame: UDP 68 -> 67, BOOTP header, cookie, then the given options.
std::vector<uint8_t> dhcp_frame(const std::vector<uint8_t> &options, int udp_len_delta = 0)
{
    // The fixed part of BOOTP is 236 bytes. Its four addresses get the first bytes 10, 20, 30 and
    // 40, counting up within each, so a field read from the wrong offset gives a value that
    // belongs to another one.
    std::vector<uint8_t> bootp(236, 0);
    bootp[0] = 1;
    for (int i = 0; i < 4; i++) {
        bootp[12 + i] = (uint8_t)(10 + i);
        bootp[16 + i] = (uint8_t)(20 + i);
        bootp[20 + i] = (uint8_t)(30 + i);
        bootp[24 + i] = (uint8_t)(40 + i);
    }
    for (int i = 0; i < 6; i++)
        bootp[28 + i] = (uint8_t)(0xa0 + i);
    // The cookie that marks what follows as DHCP options.
    bootp.insert(bootp.end(), {0x63, 0x82, 0x53, 0x63});
    bootp.insert(bootp.end(), options.begin(), options.end());
    std::vector<uint8_t> u = frames::udp(68, 67, bootp.size());
    // The message goes behind the 8-byte UDP header, over the payload room that frames::udp made.
    std::copy(bootp.begin(), bootp.end(), u.begin() + 8);
    put16(u, 4, (uint16_t)(u.size() + udp_len_delta));
    return frames::ipv4(frames::macs(1, 2), 17, 0, 0xffffffff, u);
}

TEST_F(PipelineDecode, DhcpFieldsAndOptions)
{
    // Type 53 gives message 3; the single 0 is padding and has no length byte; 51 gives 0x00015180
    // = 86400 seconds; 12 is stepped over by its length; 255 ends the list.
    qk_packet_context *c = ctx_for(dhcp_frame({53, 1, 3, 0, 51, 4, 0, 1, 0x51, 0x80, 12, 2, 'h', 'i', 255}));
    // Asking for the DHCP group alone is enough on a fresh context: the parse decodes the headers
    // below it on the way.
    qk_packet_parse_header(c, QK_HF_DHCP);
    ASSERT_EQ(c->dhcp_pkt_valid & 1, 1);
    EXPECT_EQ(c->dhcp_op, 1);
    EXPECT_EQ(c->dhcp_msg_type, 3);
    EXPECT_EQ(c->dhcp_lease_time, 86400u);
    const uint8_t *ci = reinterpret_cast<const uint8_t *>(&c->dhcp_ciaddr);
    EXPECT_EQ(ci[0], 10);
    const uint8_t *gi = reinterpret_cast<const uint8_t *>(&c->dhcp_giaddr);
    EXPECT_EQ(gi[3], 43);
    EXPECT_EQ(c->dhcp_chaddr[5], 0xa5);
    EXPECT_EQ(c->parsed_mask & QK_HF_DHCP, QK_HF_DHCP);
}

TEST_F(PipelineDecode, DhcpMalformedOptionsNeverReadPastTheFrame)
{
    // The first two options have a length that is wrong for their type, though all their bytes are
    // there. The other three run out of bytes: the last one announces 4 and has 2.
    struct {
        std::vector<uint8_t> options;
        const char *log;
    } cases[] = {
        {{53, 2, 3, 0, 255}, "Msg opt len invalid"},
        {{51, 3, 0, 0, 0, 255}, "Lease time option len invalid"},
        {{12, 200, 'x'}, "malformed packet"},  // option runs past the end
        {{53}, "malformed packet"},             // length byte missing
        {{51, 4, 0, 0}, "malformed packet"},    // value cut short
    };
    for (auto &tc : cases) {
        // Cleared for each case, as three of them expect the same text and would be satisfied by
        // an earlier one's message.
        th::clear_log();
        // The messages are looked for in the log, so every level is switched on.
        qk_debug_print_qkpacket = 0xff;
        qk_packet_context *c = ctx_for(dhcp_frame(tc.options));
        qk_packet_parse_header(c, QK_HF_DHCP);
        EXPECT_EQ(c->dhcp_pkt_valid & 1, 0) << tc.log;
        EXPECT_TRUE(th::log_contains(tc.log)) << tc.log;
        // A malformed message still counts as parsed; bit 0 of dhcp_pkt_valid tells whether its
        // fields can be used.
        EXPECT_EQ(c->parsed_mask & QK_HF_DHCP, QK_HF_DHCP);
    }
    qk_debug_print_qkpacket = 0x87;
    // Options without an end option stop at the end of the UDP payload.
    qk_packet_context *c = ctx_for(dhcp_frame({53, 1, 5}));
    qk_packet_parse_header(c, QK_HF_DHCP);
    EXPECT_EQ(c->dhcp_pkt_valid & 1, 1);
    EXPECT_EQ(c->dhcp_msg_type, 5);
}

// A context whose transport fields were set without the UDP header being
// mapped: the decoder maps the header before it reads the UDP length.
TEST_F(PipelineDecode, DhcpMapsTheUdpHeaderBeforeReadingItsLength)
{
    std::vector<uint8_t> f = dhcp_frame({53, 1, 3, 255});
    // The mapping ends at 38, after the two UDP ports and right before the length field at bytes
    // 38 and 39.
    qk_packet_context *c = ctx_for(f, 14 + 20 + 4);
    qk_eth_decode_n_check_encap(c, 0);
    ASSERT_EQ(qk_nh_decode_n_check_encap(c, 0), 0);
    ASSERT_EQ(c->l4_offset, 34);
    // Makes sure the network decoder has not remapped the packet already; otherwise the call below
    // would prove nothing.
    ASSERT_EQ(c->mapped_len, 38u);
    // Set by hand instead of through the transport decoder, which would map the UDP header itself.
    c->l4_type = QK_L4_TCPUDP;
    c->l4_sport = 68;
    c->l4_dport = 67;
    qk_dhcps_decode_dhcp_pkt(c);
    EXPECT_EQ(c->dhcp_pkt_valid & 1, 1);
    EXPECT_EQ(c->dhcp_msg_type, 3);
}

TEST_F(PipelineDecode, DhcpNotDecoded)
{
    // UDP length 243 (payload 235) and 5.
    for (int len : {243, 5}) {
        std::vector<uint8_t> f = dhcp_frame({255});
        // The UDP length is at frame offset 38. 243 leaves 235 bytes, one short of the BOOTP part;
        // 5 is less than the UDP header itself, where an unsigned 5 - 8 would look like a huge
        // payload.
        put16(f, 14 + 20 + 4, (uint16_t)len);
        qk_packet_context *c = ctx_for(f);
        qk_packet_parse_header(c, QK_HF_DHCP);
        EXPECT_EQ(c->dhcp_pkt_valid & 1, 0) << len;
    }
    // Not the DHCP ports.
    qk_packet_context *c = ctx_for(frames::udp4(a, 1, 2, 1000, 2000, 400));
    qk_packet_parse_header(c, QK_HF_DHCP);
    EXPECT_EQ(c->dhcp_pkt_valid & 1, 0);
    // A bad cookie.
    std::vector<uint8_t> f = dhcp_frame({255});
    // The first cookie byte, at offset 278.
    f[14 + 20 + 8 + 236] = 0;
    qk_packet_context *d = ctx_for(f);
    qk_packet_parse_header(d, QK_HF_DHCP);
    EXPECT_EQ(d->dhcp_pkt_valid & 1, 0);
}

// Wraps a UDP frame with its own MAC addresses, 7 and 8, in VXLAN, so that inner and outer
// addresses cannot be mixed up unnoticed.
std::vector<uint8_t> vxlan_frame(uint16_t dport, bool i_flag)
{
    std::vector<uint8_t> inner = frames::udp4(frames::macs(7, 8), 1, 2, 3, 4, 64);
    std::vector<uint8_t> vx(8, 0);
    // The flag says whether the segment number is valid. The number is written either way, so a
    // decoder that ignores the flag would report 0x123456 where 0 is expected.
    vx[0] = i_flag ? 0x08 : 0;
    vx[4] = 0x12;
    vx[5] = 0x34;
    vx[6] = 0x56;
    vx.insert(vx.end(), inner.begin(), inner.end());
    std::vector<uint8_t> u = frames::udp(49152, dport, vx.size());
    std::copy(vx.begin(), vx.end(), u.begin() + 8);
    return frames::ipv4(frames::macs(1, 2), 17, 0x0a000001, 0x0a000002, u);
}

TEST_F(PipelineDecode, VxlanPayload)
{
    qk_packet_context *c = ctx_for(vxlan_frame(4789, true));
    qk_packet_parse_header(c, QK_HF_VXLAN);
    EXPECT_EQ(c->inner_valid, 1);
    EXPECT_EQ(c->seg, 0x123456u);
    EXPECT_EQ(c->encap_dst_mac[5], 7);
    EXPECT_EQ(c->encap_src_mac[5], 8);
    EXPECT_EQ(c->dhcp_pkt_valid & 1, 0);  // the DHCP decoder ran and stopped at the port test

    qk_packet_context *n = ctx_for(vxlan_frame(4789, false));
    qk_packet_parse_header(n, QK_HF_VXLAN);
    // A missing flag costs the segment number only; the inner frame is still accepted.
    EXPECT_EQ(n->inner_valid, 1);
    EXPECT_EQ(n->seg, 0u);

    // The same bytes on the neighbouring port: the payload is recognised by its destination port.
    qk_packet_context *o = ctx_for(vxlan_frame(4790, true));
    qk_packet_parse_header(o, QK_HF_VXLAN);
    EXPECT_EQ(o->inner_valid, 0);
}

TEST_F(PipelineDecode, ParseByMaskRunsOnlyWhatIsAsked)
{
    qk_packet_context *c = ctx_for(frames::udp4(a, 1, 2, 3, 4));
    // The SYN field on its own starts no decoder, so not even the Ethernet group gets parsed.
    qk_packet_parse_header(c, QK_HF_TCP_SYN);
    EXPECT_EQ(c->parsed_mask, 0u);
    qk_packet_parse_header(c, QK_HF_ETHERTYPE);
    // Asking for one field parses its whole group, and nothing above it.
    EXPECT_EQ(c->parsed_mask, QK_HF_L2);
    EXPECT_EQ(c->l3_type, QK_L3_NONE);
    qk_packet_parse_header(c, QK_HF_L4_DPORT);
    // A port needs the headers below it, so the network group is filled in although the mask did
    // not name it.
    EXPECT_EQ(c->parsed_mask, QK_HF_L2 | QK_HF_IPV4 | QK_HF_L4);
    EXPECT_EQ(c->l4_dport, 4);

    // Transport fields on a context whose Ethernet header was never decoded.
    qk_packet_context *d = ctx_for(frames::udp4(a, 1, 2, 3, 99));
    qk_packet_parse_header(d, QK_HF_L4_DPORT);
    EXPECT_EQ(d->l4_dport, 99);
}

// The network groups parsed by mask from nothing leave what the Ethernet and
// network decoders leave, for the common frame and for every way off its
// path: the parse takes a short way for the common one.
TEST_F(PipelineDecode, ParseOfTheNetworkGroupsIsTheDecodersOwn)
{
    std::vector<uint8_t> common = frames::udp4(a, 0x0a000001, 0x0a000002, 7, 8);
    std::vector<uint8_t> options = frames::udp4(a, 0x0a000001, 0x0a000002, 7, 8);
    // A header of 6 words moves the transport header from 34 to 38, so the first 4 UDP bytes are
    // taken as options.
    options[14] = 0x46;
    std::vector<uint8_t> too_long = frames::udp4(a, 0x0a000001, 0x0a000002, 7, 8);
    put16(too_long, 16, 1400);
    std::vector<uint8_t> big_offset = frames::udp4(a, 0x0a000001, 0x0a000002, 7, 8);
    put16(big_offset, 20, 0x1fff);
    std::vector<uint8_t> version6 = frames::udp4(a, 0x0a000001, 0x0a000002, 7, 8);
    version6[14] = 0x65;
    std::vector<uint8_t> bcast = frames::udp4(frames::addr{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {2, 0, 0, 0, 0, 1}},
                                              0x0a000001, 0x0a000002, 7, 8);
    std::vector<uint8_t> mcast = frames::udp4(frames::addr{{0x01, 0x00, 0x5e, 0, 0, 1}, {2, 0, 0, 0, 0, 1}},
                                              0x0a000001, 0xe0000001, 7, 8);
    std::vector<uint8_t> arp = frames::eth(a, 0x0806);
    std::vector<uint8_t> arp_body = {0, 1, 8, 0, 6, 4, 0, 1, 1, 2, 3, 4, 5, 6, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 10, 0, 0, 2};
    arp.insert(arp.end(), arp_body.begin(), arp_body.end());
    arp.resize(60);
    // 46 + 14 = 60, so the claimed length matches the frame exactly.
    std::vector<uint8_t> llc = llc_frame(46, 60, false);
    struct {
        const char *name;
        // A reference, so the frames above have to outlive the table.
        const std::vector<uint8_t> &frame;
        // 34 is exactly Ethernet plus a plain IPv4 header. 30 cuts the IP header and 12 the
        // Ethernet header.
        uint32_t mapped;
        uint32_t mask;
    } cases[] = {
        {"common", common, 0xFFFFFFFFu, QK_HF_IPV4},
        {"common, protocol only", common, 0xFFFFFFFFu, QK_HF_IP_PROTO},
        {"common with Ethernet fields", common, 0xFFFFFFFFu, QK_HF_IP_PROTO | QK_HF_ETHERTYPE},
        {"header cut", common, 30, QK_HF_IPV4},
        {"header just mapped", common, 34, QK_HF_IPV4},
        {"Ethernet header cut", common, 12, QK_HF_IPV4},
        {"options", options, 0xFFFFFFFFu, QK_HF_IPV4},
        {"total length past the frame", too_long, 0xFFFFFFFFu, QK_HF_IPV4},
        {"payload past 64 KiB", big_offset, 0xFFFFFFFFu, QK_HF_IPV4},
        {"version 6", version6, 0xFFFFFFFFu, QK_HF_IPV4},
        {"broadcast", bcast, 0xFFFFFFFFu, QK_HF_IPV4},
        {"multicast", mcast, 0xFFFFFFFFu, QK_HF_IPV4},
        {"ARP", arp, 0xFFFFFFFFu, QK_HF_IPV4},
        {"802.3", llc, 0xFFFFFFFFu, QK_HF_IPV4},
    };
    // The decoders' messages on, every level: the parse writes the same.
    const auto levels = qk_debug_print_qkpacket;
    qk_debug_print_qkpacket = 0xff;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Two contexts over equal bytes, each with its own packet, so a remap in one run cannot
        // help the other.
        qk_packet_context *p = ctx_for(k.frame, k.mapped);
        qk_packet_context *d = ctx_for(k.frame, k.mapped);
        th::clear_log();
        EXPECT_EQ(qk_packet_parse_header(p, k.mask), 1);
        // Saved before the log is cleared again for the second run.
        std::vector<std::string> parse_log = th::log_lines();
        th::clear_log();
        qk_eth_decode_n_check_encap(d, 0);
        qk_nh_decode_n_check_encap(d, 0);
        EXPECT_EQ(parse_log, th::log_lines());
        // Fetched after both runs, since a remap can move the headers.
        uint8_t *pm = qk_platform_packet_mac_header(p->platform_pkt);
        uint8_t *dm = qk_platform_packet_mac_header(d->platform_pkt);
        // The two packets lie at different addresses, so positions are compared as offsets from
        // each one's MAC header, with -1 for a pointer that is not set.
        auto off = [](const uint8_t *x, const uint8_t *mac) { return x ? x - mac : -1; };
        EXPECT_EQ(p->rx_type, d->rx_type);
        EXPECT_EQ(p->mcast, d->mcast);
        EXPECT_EQ(p->l2_valid, d->l2_valid);
        EXPECT_EQ(p->encap_type, d->encap_type);
        EXPECT_EQ(p->ethertype, d->ethertype);
        EXPECT_EQ(p->oui, d->oui);
        EXPECT_EQ(p->l3_offset, d->l3_offset);
        EXPECT_EQ(p->l3_type, d->l3_type);
        EXPECT_EQ(p->l4_type, d->l4_type);
        EXPECT_EQ(p->ip_proto, d->ip_proto);
        EXPECT_EQ(p->ip_sa, d->ip_sa);
        EXPECT_EQ(p->ip_da, d->ip_da);
        EXPECT_EQ(p->ip_tos, d->ip_tos);
        EXPECT_EQ(p->ip_newtos, d->ip_newtos);
        EXPECT_EQ(p->ip_frag, d->ip_frag);
        EXPECT_EQ(p->ip_frag_word, d->ip_frag_word);
        EXPECT_EQ(p->ip_hdr_len, d->ip_hdr_len);
        EXPECT_EQ(p->ip_total_len, d->ip_total_len);
        EXPECT_EQ(p->l4_offset, d->l4_offset);
        EXPECT_EQ(p->hdr_len, d->hdr_len);
        EXPECT_EQ(p->quick_key[0], d->quick_key[0]);
        EXPECT_EQ(p->quick_key[1], d->quick_key[1]);
        EXPECT_EQ(p->arp_op, d->arp_op);
        EXPECT_EQ(p->arp_spa, d->arp_spa);
        EXPECT_EQ(off(p->nh.raw, pm), off(d->nh.raw, dm));
        EXPECT_EQ(off(p->h.raw, pm), off(d->h.raw, dm));
        // The Ethernet group and the network group the decode found.
        uint32_t net = d->l3_type == QK_L3_IPV4 || d->l3_type == QK_L3_ARP ? (uint32_t)QK_HF_IPV4
                       : d->l3_type == QK_L3_IPV6                          ? (uint32_t)QK_HF_IPV6
                                                                           : 0u;
        // ARP is booked under the IPv4 group. Testing for equality also catches a transport group
        // that was parsed unasked.
        EXPECT_EQ(p->parsed_mask, QK_HF_L2 | net);
    }
    // The level is global and would otherwise carry over into later tests.
    qk_debug_print_qkpacket = levels;
}

// A decision on IPv4 fields tested against a frame whose headers are not
// parsed yet (a re-run copy's) answers as it does for the same frame parsed
// whole, and parses the groups it reads.
TEST_F(PipelineDecode, AnIpv4DecisionAnswersAnUnparsedFrameAsAParsedOne)
{
    std::vector<uint8_t> decided = frames::udp4(a, 0x0a000001, 0x0a000002, 7, 8);
    std::vector<uint8_t> same = frames::udp4(a, 0x0a000001, 0x0a000002, 9, 10);
    std::vector<uint8_t> other_da = frames::udp4(a, 0x0a000001, 0x0a000003, 7, 8);
    std::vector<uint8_t> other_proto = frames::tcp4(a, 0x0a000001, 0x0a000002, 7, 8, 0x10);
    std::vector<uint8_t> other_port = frames::udp4(a, 0x0a000001, 0x0a000002, 7, 9);
    std::vector<uint8_t> arp = frames::eth(a, 0x0806);
    arp.resize(60);
    // An answer of 1 means the frame agrees with the decided one in the masked fields. Fields
    // outside the mask may differ: another destination still matches on the protocol.
    struct {
        const char *name;
        const std::vector<uint8_t> &frame;
        uint32_t mask;
        int answer;
    } cases[] = {
        {"protocol, same", same, QK_HF_IP_PROTO, 1},
        {"protocol, other", other_proto, QK_HF_IP_PROTO, 0},
        {"protocol, other destination", other_da, QK_HF_IP_PROTO, 1},
        {"destination, same", same, QK_HF_IP_DA, 1},
        {"destination, other", other_da, QK_HF_IP_DA, 0},
        {"protocol and port, other port", other_port, QK_HF_IP_PROTO | QK_HF_L4_DPORT, 0},
        {"protocol and port, same", decided, QK_HF_IP_PROTO | QK_HF_L4_DPORT, 1},
        {"protocol and Ethernet type, other protocol", other_proto, QK_HF_IP_PROTO | QK_HF_ETHERTYPE, 0},
        {"protocol, ARP", arp, QK_HF_IP_PROTO, 0},
    };
    qk_packet_context *c = ctx_for(decided);
    qk_packet_parse_header(c, 0x7fff);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Stays unparsed until the match below, while the other context is parsed whole
        // beforehand.
        qk_packet_context *n = ctx_for(k.frame);
        qk_packet_context *whole = ctx_for(k.frame);
        qk_packet_parse_header(whole, 0x7fff);
        EXPECT_EQ(qk_sched_match_headers(whole, c, k.mask), k.answer);
        EXPECT_EQ(qk_sched_match_headers(n, c, k.mask), k.answer);
        if (k.frame[12] == 0x08 && k.frame[13] == 0x00) {
            // With an answer of 0 the transport group is not demanded: a comparison may stop at
            // the first network field that differs.
            uint32_t read = QK_HF_L2 | QK_HF_IPV4 | ((k.mask & QK_HF_L4) && k.answer ? (uint32_t)QK_HF_L4 : 0u);
            EXPECT_EQ(n->parsed_mask & read, read);
            EXPECT_EQ(n->ip_proto, whole->ip_proto);
        }
    }
}

// A copy re-run with its own frame, its groups unparsed but its checked
// decode marked, tested against a decision on IPv4 fields alone (the
// grouping's inline match): it answers as the frame parsed whole does, and
// leaves its Ethernet and IPv4 groups parsed as their parse leaves them. A
// mark for another length is not taken: the frame's bytes are parsed.
TEST_F(PipelineDecode, ACopysCheckedDecodeAnswersAnIpv4DecisionAsItsParse)
{
    std::vector<uint8_t> decided = frames::udp4(a, 0x0a000001, 0x0a000002, 7, 8);
    std::vector<uint8_t> same = frames::udp4(a, 0x0a000001, 0x0a000002, 9, 10);
    std::vector<uint8_t> other_da = frames::udp4(a, 0x0a000001, 0x0a000003, 7, 8);
    std::vector<uint8_t> other_proto = frames::tcp4(a, 0x0a000001, 0x0a000002, 7, 8, 0x10);
    struct {
        const char *name;
        const std::vector<uint8_t> &frame;
        uint32_t mask;
        bool stale;  // the mark is for another length, the decode claims the decided destination
        int answer;
    } cases[] = {
        {"destination, same", same, QK_HF_IP_DA, false, 1},
        {"destination, other", other_da, QK_HF_IP_DA, false, 0},
        {"protocol, other", other_proto, QK_HF_IP_PROTO, false, 0},
        {"protocol, other destination", other_da, QK_HF_IP_PROTO, false, 1},
        {"destination, other, mark for another length", other_da, QK_HF_IP_DA, true, 0},
    };
    constexpr uint32_t l3 = QK_HF_L2 | QK_HF_IPV4;
    qk_packet_context *c = ctx_for(decided);
    qk_packet_parse_header(c, 0x7fff);
    c->flags |= QK_PKT_FLAG_REPLICA;
    c->stage_mask = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // The decision carries its own mask here, where qk_sched_match_headers takes it as an
        // argument.
        c->match_mask = k.mask;
        qk_packet_context *parsed = ctx_for(k.frame);
        qk_packet_parse_header(parsed, l3);
        // As the encapsulation leaves a copy and its re-run attaches it
        // again: both decoders' fields, the Ethernet header's length, no
        // group parsed.
        qk_packet_context *n = ctx_for(k.frame);
        qk_packet_parse_header(n, l3);
        // The decoded fields stay in place while the marks that say so are taken back: a header
        // length of Ethernet alone, and no group parsed.
        n->hdr_len = 14;
        n->parsed_mask = 0;
        n->flags |= QK_PKT_FLAG_REPLICA;
        n->stage_mask = QK_CTX_DEFAULT_STAGE_MASK;
        // One word holds the frame length the decode was checked for and the flag that marks it.
        // One byte more makes the mark stale.
        n->checked_len = (n->len + (k.stale ? 1 : 0)) | QK_CHECKED_COMMON;
        if (k.stale)
            n->ip_da = c->ip_da;
        EXPECT_EQ(qk_sched_match_context(n, c), k.answer);
        EXPECT_EQ(n->parsed_mask & l3, l3);
        // The match has to bring the length back from 14 to what a real parse leaves.
        EXPECT_EQ(n->hdr_len, parsed->hdr_len);
        // For the stale mark this shows that the planted address was replaced by the one in the
        // frame.
        EXPECT_EQ(n->ip_da, parsed->ip_da);
        EXPECT_EQ(n->ip_proto, parsed->ip_proto);
    }
}

TEST_F(PipelineDecode, TransportRemapWhenNotMapped)
{
    std::vector<uint8_t> f = frames::tcp4(a, 1, 2, 10, 20, 0x12);
    // The TCP header starts at 34, so 6 of its 20 bytes are mapped: the ports, but not the flags.
    qk_packet_context *c = ctx_for(f, 40);  // TCP header not mapped
    qk_packet_parse_header(c, QK_HF_L4);
    EXPECT_EQ(c->l4_type, QK_L4_TCPUDP);
    EXPECT_EQ(c->l4_dport, 20);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_REMAP_TOO_SMALL), 1u);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_PKTS_REMAPPED), 1u);

    // The transport fields alone once the network groups are parsed: the
    // remapped frame keeps the groups parsed before.
    qk_packet_context *e = ctx_for(f, 40);
    // The IPv4 header ends at 34 and fits the mapping, so this step needs no remap; the counters
    // rise by one for the whole second context.
    qk_packet_parse_header(e, QK_HF_IPV4);
    qk_packet_parse_header(e, QK_HF_L4_DPORT | QK_HF_L4_SPORT | QK_HF_TCP_SYN);
    EXPECT_EQ(e->l4_type, QK_L4_TCPUDP);
    EXPECT_EQ(e->l4_sport, 10);
    EXPECT_EQ(e->l4_dport, 20);
    // SYN and ACK, from byte 47 of the frame, which can be read only after the remap.
    EXPECT_EQ(e->tcp_offset_flags & 0xff, 0x12);
    EXPECT_EQ(e->parsed_mask & (QK_HF_L2 | QK_HF_IPV4 | QK_HF_L4), QK_HF_L2 | QK_HF_IPV4 | QK_HF_L4);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_REMAP_TOO_SMALL), 2u);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_PKTS_REMAPPED), 2u);

    // A remap needs a clone of the packet; this makes the next one fail.
    th::fail_next_clones(1);
    qk_packet_context *d = ctx_for(f, 40);
    qk_packet_parse_header(d, QK_HF_L4);
    EXPECT_EQ(d->l4_type, QK_L4_NONE);
    // The group is marked even though the header could not be reached, so here too l4_type has to
    // be read along with the mask.
    EXPECT_EQ(d->parsed_mask & QK_HF_L4, QK_HF_L4);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_REMAP_CLONE_FAIL), 1u);
}

TEST_F(PipelineDecode, IdsAddressChecks)
{
    struct {
        uint32_t sa, da;
        uint32_t slot;
    } cases[] = {
        {0x7f000001, 0x0a000001, QK_SS_IDS_SA_LOCALHOST}, {0xffffffff, 0x0a000001, QK_SS_IDS_SA_BCAST},
        {0xf0000001, 0x0a000001, QK_SS_IDS_SA_CLASS_E},   {0xe0000001, 0x0a000001, QK_SS_IDS_SA_CLASS_D},
        {0x0a000001, 0x00000000, QK_SS_IDS_DA_ZERO},      {0x0a000001, 0xf0000001, QK_SS_IDS_DA_CLASS_E},
        {0x0a000001, 0x7f000001, QK_SS_IDS_DA_LOCALHOST}, {0x0a000001, 0x0a000001, QK_SS_IDS_SA_EQ_DA},
    };
    for (auto &tc : cases) {
        // Counters add up over the cases, so each is compared with its own starting value.
        uint64_t before = qk_sched_stats_get(tc.slot);
        EXPECT_EQ(qk_ids_error_v4_addr(0, tc.sa, tc.da), 0);
        EXPECT_EQ(qk_ids_error_v4_addr(1, tc.sa, tc.da), 1);
        // Exactly one more after two calls: the call with checks off counts nothing.
        EXPECT_EQ(qk_sched_stats_get(tc.slot), before + 1);
    }
    // Limited broadcast lies in the class E range by its top bits, yet it is a valid destination
    // and has to be let through.
    EXPECT_EQ(qk_ids_error_v4_addr(1, 0x0a000001, 0xffffffff), 0);
    EXPECT_EQ(qk_ids_error_v4_addr(1, 0x0a000001, 0x0a000002), 0);
}

}  // namespace
