// The security-group tags on the port-table fixture: the 8-byte tag written
// into a frame with headroom and the TCP checksum that offload left pending
// (completed only within the frame), a received tag read and removed,
// operation 723's length rule and clear, the IP-SGT maps' updates, content
// types and full pool, and a fragmentation below the MTU that holds the
// held-back blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "card/qk_card.h"
#include "pt_fixture.h"
#include "qk_mempool.h"
#include "platform/qk_platform_vmk.h"
#include "security/qk_security.h"
#include "security/qk_ztg.h"
#include "tunnel/qk_stun_glue.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_pktlist.h"

namespace {

constexpr uint32_t A = 60;

uint16_t sum16(const uint8_t *p, size_t n, uint32_t s = 0)
{
    for (size_t i = 0; i + 1 < n; i += 2)
        s += (uint32_t)(p[i] << 8 | p[i + 1]);
    if (n & 1)
        s += (uint32_t)p[n - 1] << 8;
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return (uint16_t)s;
}

// An untagged TCP frame 10.0.0.5 -> 10.0.0.6 with 7 payload bytes (odd) and
// the pseudo-header sum in its checksum field, as offload leaves it.
std::vector<uint8_t> tcp_frame(uint16_t ip_len_extra = 0)
{
    std::vector<uint8_t> f(14 + 20 + 20 + 7, 0);
    memcpy(f.data(), "\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01\x08\x00", 14);
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    const uint16_t len = (uint16_t)(20 + 20 + 7 + ip_len_extra);
    ip[2] = (uint8_t)(len >> 8);
    ip[3] = (uint8_t)len;
    ip[8] = 64;
    ip[9] = 6;
    memcpy(ip + 12, "\x0a\x00\x00\x05\x0a\x00\x00\x06", 8);
    uint8_t *t = ip + 20;
    t[0] = 0x30;
    t[1] = 0x39;
    t[3] = 80;
    t[12] = 0x50;
    t[13] = 0x18;
    memcpy(t + 20, "payload", 7);
    uint8_t ph[12];
    memcpy(ph, ip + 12, 8);
    ph[8] = 0;
    ph[9] = 6;
    ph[10] = 0;
    ph[11] = 27;
    const uint16_t pseudo = sum16(ph, 12);
    t[16] = (uint8_t)(pseudo >> 8);
    t[17] = (uint8_t)pseudo;
    return f;
}

class Ztg : public pt::PortTable {
protected:
    void SetUp() override
    {
        pt::PortTable::SetUp();
        // The locks and maps; the operation rows need the agent-call
        // interface, which this fixture does not start.
        qk_platform_vmk_init();
        qk_mempool_init();
        qk_ztg_init();
        ASSERT_NE(ipSgtMapActive, nullptr);
        create(A, 4);
        memset(&ctx, 0, sizeof ctx);
        ASSERT_EQ(vmk_PktListAlloc(&list), VMK_OK);
    }
    void TearDown() override
    {
        vmk_PktListReleaseAllPkts(list);
        vmk_PktListFree(list);
        qk_ztg_exit();
        pt::PortTable::TearDown();
    }
    // The frame as a packet with headroom, the only packet of the list,
    // the iterator on it.
    qk_platform_pkt_t put(const std::vector<uint8_t> &f, uint16_t headroom)
    {
        qk_platform_pkt_t p = nullptr;
        EXPECT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), headroom, &p), VMK_OK);
        memcpy(qk_platform_packet_contents(p), f.data(), f.size());
        EXPECT_EQ(vmk_PktListAppendPkt(list, p), VMK_OK);
        iter = reinterpret_cast<qk_platform_iter_t>(space);
        qk_platform_iter_start(iter, list);
        ctx.pkt_list = list;
        ctx.platform_pkt = p;
        ctx.rx_type = QK_RX_IPV4;
        ctx.l3_offset = 14;
        return p;
    }
    std::vector<uint8_t> bytes_of(qk_platform_pkt_t p)
    {
        const uint8_t *b = qk_platform_packet_mac_header(p);
        return std::vector<uint8_t>(b, b + qk_platform_packet_length(p));
    }
    uint32_t op723(uint32_t action, uint16_t sgt, uint8_t trust, std::vector<uint32_t> ltls, uint32_t len)
    {
        std::vector<uint8_t> r(23 + 4 * ltls.size() + 8, 0);
        memcpy(&r[6], &sgt, 2);
        r[8] = trust;
        memcpy(&r[11], &action, 4);
        const uint32_t n = (uint32_t)ltls.size();
        memcpy(&r[19], &n, 4);
        if (n)
            memcpy(&r[23], ltls.data(), 4 * n);
        return qk_ztg_sxp_set_sgt(0, r.data(), &len);
    }
    uint32_t update(uint32_t content, const std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> &recs)
    {
        std::vector<uint8_t> b(8 + 14 * recs.size(), 0);
        const uint32_t n = (uint32_t)recs.size();
        memcpy(&b[0], &content, 4);
        memcpy(&b[4], &n, 4);
        for (size_t i = 0; i < recs.size(); i++) {
            auto [op, ip, sgt] = recs[i];
            memcpy(&b[8 + 14 * i + 4], &op, 4);
            memcpy(&b[8 + 14 * i + 8], &ip, 4);
            memcpy(&b[8 + 14 * i + 12], &sgt, 2);
        }
        uint32_t len = (uint32_t)b.size();
        return qk_update_ipsgt_db(0, b.data(), &len);
    }
    uint32_t count()
    {
        uint32_t n = ~0u;
        EXPECT_EQ(qk_get_num_ipsgts(0, &n), 0u);
        return n;
    }

    qk_packet_context ctx;
    vmk_PktList list = nullptr;
    alignas(16) uint8_t space[QK_PLATFORM_MAX_ITER_SIZE] = {};
    qk_platform_iter_t iter = nullptr;
};

TEST_F(Ztg, InsertionWritesTheTagInTheHeadroomAndCompletesThePendingChecksum)
{
    const std::vector<uint8_t> f = tcp_frame();
    qk_platform_pkt_t p = put(f, 8);
    qk_platform_packet_set_must_csum(p);
    ctx.src_sgt = 0x1234;
    ASSERT_EQ(qk_ztg_encap(&ctx, iter, p), 1u);
    qk_platform_pkt_t out = qk_platform_iter_get_pkt(iter);
    EXPECT_EQ(out, p) << "the headroom took the tag: no copy";
    std::vector<uint8_t> b = bytes_of(out);
    ASSERT_EQ(b.size(), f.size() + 8);
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + 12, b.begin())) << "MAC addresses";
    const uint8_t tag[] = {0x89, 0x09, 0x01, 0x01, 0x00, 0x01, 0x12, 0x34, 0x08, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 22), std::vector<uint8_t>(tag, tag + 10));
    // The segment with its pseudo header sums to all ones.
    uint8_t ph[12] = {0x0a, 0, 0, 5, 0x0a, 0, 0, 6, 0, 6, 0, 27};
    EXPECT_EQ(sum16(b.data() + 42, 27, sum16(ph, 12)), 0xFFFF);
    EXPECT_FALSE(qk_platform_packet_is_must_csum(out));

    // Without headroom the tag goes into a copy in the list's place.
    vmk_PktListReleaseAllPkts(list);
    p = put(f, 0);
    ASSERT_EQ(qk_ztg_encap(&ctx, iter, p), 1u);
    out = qk_platform_iter_get_pkt(iter);
    EXPECT_NE(out, p);
    b = bytes_of(out);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 22), std::vector<uint8_t>(tag, tag + 10));
}

TEST_F(Ztg, AChecksumWhoseSegmentRunsPastTheFrameStaysPending)
{
    const std::vector<uint8_t> f = tcp_frame(100);  // total length 100 bytes beyond the frame
    qk_platform_pkt_t p = put(f, 8);
    qk_platform_packet_set_must_csum(p);
    ASSERT_EQ(qk_ztg_encap(&ctx, iter, p), 1u);
    qk_platform_pkt_t out = qk_platform_iter_get_pkt(iter);
    EXPECT_TRUE(qk_platform_packet_is_must_csum(out));
    const std::vector<uint8_t> b = bytes_of(out);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8 + 50, b.begin() + 8 + 52), std::vector<uint8_t>(f.begin() + 50, f.begin() + 52))
        << "the checksum field is left as it was";
}

TEST_F(Ztg, AReceivedTagIsReadAndRemoved)
{
    std::vector<uint8_t> f(64, 0x5a);
    memcpy(f.data(), "\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01\x89\x09\x01\x01\x00\x01\x00\x10\x08\x00", 22);
    put(f, 0);
    EXPECT_EQ(qk_is_packet_jmd_tagged(&ctx, nullptr), 1u);
    EXPECT_EQ(ctx.ztg_tagged, 1);
    EXPECT_EQ(ctx.incoming_sgt, 16);
    ASSERT_NE(qk_ztg_decap(&ctx), 0u);
    std::vector<uint8_t> b = bytes_of(ctx.platform_pkt);
    ASSERT_EQ(b.size(), 56u);
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + 12, b.begin()));
    EXPECT_EQ(b[12], 0x08);
    EXPECT_EQ(b[13], 0x00);
    EXPECT_EQ(ctx.modified, 1) << "a short frame";
    vmk_PktListInit(list);  // the packet left the list with its removal
    if (ctx.platform_pkt != nullptr)
        qk_platform_free_packet(ctx.platform_pkt);
}

TEST_F(Ztg, Op723TakesExactlyItsEntriesAndAClearKeepsTheOtherBytes)
{
    EXPECT_EQ(op723(0, 5, 1, {}, 23), 0u);
    EXPECT_EQ(op723(0, 5, 1, {A, A}, 27), 1u) << "27 bytes cannot hold two LTLs";
    EXPECT_EQ(op723(0, 5, 1, {A}, 31), 1u);
    EXPECT_EQ(qk_ztg_sxp_set_sgt(0, nullptr, nullptr), 2u);
    ASSERT_EQ(qk_ztg_set_port_enable(A, 1), 0u);
    ASSERT_EQ(op723(0, 77, 1, {A}, 27), 0u);
    uint8_t c[6];
    ASSERT_EQ(qk_ztg_get_port_config(A, c), 0u);
    EXPECT_EQ(std::vector<uint8_t>(c, c + 6), (std::vector<uint8_t>{77, 0, 1, 1, 0, 0}));
    ASSERT_EQ(op723(7, 0, 0, {A}, 27), 0u);
    ASSERT_EQ(qk_ztg_get_port_config(A, c), 0u);
    EXPECT_EQ(std::vector<uint8_t>(c, c + 6), (std::vector<uint8_t>{0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(qk_ztg_set_port_enable(1048, 1), 1u);
}

TEST_F(Ztg, BindingsFollowTheUpdatesAndAFullPoolIsRefused)
{
    uint16_t sgt = 0;
    ASSERT_EQ(update(1, {{1, 0x0a000001, 5}, {1, 0x0a000002, 5}, {1, 0x0a000002, 6}}), 0u);
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(qk_ztg_ipsgt_lookup(0x0a000002, &sgt), 1);
    EXPECT_EQ(sgt, 6) << "the later record wins";
    ASSERT_EQ(update(1, {{2, 0x0a000001, 0}, {2, 0x0a000009, 0}}), 0u);
    EXPECT_EQ(qk_ztg_ipsgt_lookup(0x0a000001, &sgt), 0);
    EXPECT_EQ(update(3, {{1, 0x0a000003, 3}}), 1u);
    EXPECT_EQ(count(), 1u);
    ASSERT_EQ(update(2, {}), 0u);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(qk_ztg_ipsgt_lookup(0x0a000002, &sgt), 0);

    // Both maps draw on one pool of 50,000: 25,001 bindings do not fit.
    std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> many;
    for (uint32_t i = 0; i < 25001; i++)
        many.emplace_back(1, 0x0b000000 + i, 9);
    EXPECT_EQ(update(2, many), 1u);
    ASSERT_EQ(update(2, {}), 0u);
    many.pop_back();
    EXPECT_EQ(update(2, many), 0u);
    EXPECT_EQ(count(), 25000u);
}

TEST_F(Ztg, AnMtuWithoutRoomForTheHeldBackBlocksAnswersIcmp)
{
    std::vector<uint8_t> f(22 + 600, 0);
    uint8_t *ip = f.data() + 22;
    ip[0] = 0x45;
    ip[2] = 600 >> 8;
    ip[3] = 600 & 0xFF;
    ip[9] = 17;
    qk_platform_pkt_t p = put(f, 0);
    qk_ztg_frag_rec second = {};
    // E = 42: an MTU of 561 leaves ((561 - 42) >> 3) - 64 = 0 blocks.
    EXPECT_EQ(do_ip_prefrag_ztg(&ctx, &p, iter, 561, &second, 22), 1u);
    EXPECT_EQ(second.pkt, nullptr);
    EXPECT_EQ(qk_platform_packet_length(qk_platform_iter_get_pkt(iter)), f.size()) << "the packet is untouched";
}

}  // namespace

namespace {

// A tagged TCP frame (the tag behind the MAC addresses) of 3,000 payload
// bytes with FIN and PSH, marked for segmentation with an MSS of 1,000.
std::vector<uint8_t> tagged_large_tcp()
{
    std::vector<uint8_t> f(22 + 20 + 20 + 3000, 0);
    memcpy(f.data(), "\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01\x89\x09\x01\x01\x00\x01\x00\x0a\x08\x00", 22);
    uint8_t *ip = f.data() + 22;
    ip[0] = 0x45;
    ip[2] = (20 + 20 + 3000) >> 8;
    ip[3] = (20 + 20 + 3000) & 0xFF;
    ip[8] = 64;
    ip[9] = 6;
    memcpy(ip + 12, "\x0a\x00\x00\x05\x0a\x00\x00\x06", 8);
    uint8_t *t = ip + 20;
    t[3] = 80;
    t[7] = 100;  // sequence number 100
    t[12] = 0x50;
    t[13] = 0x19;  // FIN, PSH, ACK
    for (size_t i = 62; i < f.size(); i++)
        f[i] = (uint8_t)i;
    return f;
}

// Three segments of 1,000 bytes behind copies of the tagged headers: the
// sequence numbers run on, only the last keeps FIN, each checksum is good,
// and the first carries the context's hardware VLAN tag when one is due.
TEST_F(Ztg, ALargeTcpPacketIsCutIntoTaggedSegments)
{
    qk_platform_pkt_t p = put(tagged_large_tcp(), 0);
    ASSERT_EQ(qk_platform_packet_set_large_tcp(p, 1000), 0);
    ctx.dest_ltl = A;
    ctx.tag_needed = 1;
    ctx.cos = 5;
    ctx.vlan = 100;
    ASSERT_EQ(qk_ztg_tso(&ctx, iter, p), 2u);
    std::vector<qk_platform_pkt_t> segs;
    for (qk_platform_pkt_t s = qk_platform_pktlist_head(list); s; s = qk_platform_pktlist_next(list, s))
        segs.push_back(s);
    ASSERT_EQ(segs.size(), 3u);
    uint16_t tci = 0;
    ASSERT_EQ(qk_platform_get_hw_vlan_tag(segs[0], &tci), 0);
    EXPECT_EQ(tci, (5 << 13) | 100);
    for (size_t i = 0; i < segs.size(); i++) {
        std::vector<uint8_t> b = bytes_of(segs[i]);
        ASSERT_EQ(b.size(), 22u + 40 + 1000) << i;
        EXPECT_EQ(b[12], 0x89) << "the tag stays: " << i;
        const uint8_t *ip = b.data() + 22, *t = ip + 20;
        EXPECT_EQ(ip[2] << 8 | ip[3], 1040) << i;
        EXPECT_EQ(sum16(ip, 20), 0xFFFF) << i;
        EXPECT_EQ((uint32_t)(t[4] << 24 | t[5] << 16 | t[6] << 8 | t[7]), 100 + 1000 * i) << i;
        EXPECT_EQ(t[13], i == 2 ? 0x19 : 0x18) << i;
        EXPECT_EQ(t[20], (uint8_t)(62 + 1000 * i)) << "the payload: " << i;
        uint8_t ph[12] = {};
        memcpy(ph, ip + 12, 8);
        ph[9] = 6;
        ph[10] = 1020 >> 8;
        ph[11] = 1020 & 0xFF;
        EXPECT_EQ(sum16(t, 1020, sum16(ph, 12)), 0xFFFF) << "the TCP checksum: " << i;
        EXPECT_FALSE(qk_platform_packet_is_large_tcp(segs[i])) << i;
    }
}

}  // namespace

// The tag written into a VXLAN inner frame: the inner MACs move from offset
// 58 to 50 and the tag follows them; a port that is not valid writes
// nothing and answers all ones.
TEST_F(Ztg, TheVxlanInnerFrameTakesTheTagBetweenValidPorts)
{
    std::vector<uint8_t> f(50 + 8 + 14 + 20, 0x11);
    for (uint32_t i = 0; i < 12; i++)
        f[58 + i] = (uint8_t)(0xA0 + i);
    f[70] = 0x08;
    f[71] = 0x00;
    put(f, 0);
    ctx.src_sgt = 0x0203;
    ctx.src_ltl = A;
    ctx.dest_ltl = A + 1;  // no port
    EXPECT_EQ(qk_ztg_encap_vxlan(&ctx, ctx.platform_pkt), 0xFFFFFFFFu);
    EXPECT_EQ(bytes_of(ctx.platform_pkt), f);
    ctx.dest_ltl = A;
    EXPECT_EQ(qk_ztg_encap_vxlan(&ctx, ctx.platform_pkt), 1u);
    const std::vector<uint8_t> b = bytes_of(ctx.platform_pkt);
    EXPECT_TRUE(std::equal(f.begin() + 58, f.begin() + 70, b.begin() + 50)) << "inner MACs";
    const uint8_t tag[] = {0x89, 0x09, 0x01, 0x01, 0x00, 0x01, 0x02, 0x03, 0x08, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 62, b.begin() + 72), std::vector<uint8_t>(tag, tag + 10));
}

namespace {

uint32_t l3_tunnel()
{
    return QK_CARD_TUNNEL_MODE_L3;
}
uint32_t l2_tunnel()
{
    return QK_CARD_TUNNEL_MODE_L2;
}

}  // namespace

// The device SGT is the L3 control port's tag in L3 control mode only (op
// 950, the interface's coming up, op 723 on that port), operation 726
// reports it with the SXP bytes, 724 and 725 read and clear port tags, and
// the stop clears every port's tag.
TEST_F(Ztg, TheL3ControlPortTakesTheDeviceSgtAndTheSxpStateReportsIt)
{
    auto saved_hook = stun_hooks.get_tunnel_mode;
    const uint32_t saved_registered = stun_hooks_registered, saved_ltl = qk_ltl_l3_ctrl;
    stun_hooks.get_tunnel_mode = l2_tunnel;
    stun_hooks_registered = 1;
    qk_ltl_l3_ctrl = A;
    entry(A)->l3_control_if = 1;
    auto cfg = [] {
        uint8_t c[6] = {};
        EXPECT_EQ(qk_ztg_get_port_config(A, c), 0u);
        return std::vector<uint8_t>(c, c + 6);
    };
    auto state = [] {
        qk_ztg_sxp_state st{};
        EXPECT_EQ(qk_ztg_sxp_get_config_state(0, &st), 0u);
        return std::vector<uint32_t>{st.sxp_enable, st.device_tracking, st.sgt, st.rbacl_stats};
    };
    uint8_t one = 1;
    EXPECT_EQ(qk_ztg_sxp_set_enable_state(0, &one), 0u);
    EXPECT_EQ(qk_ztg_sxp_set_device_track_state(0, &one), 0u);
    for (auto set : {qk_ztg_sxp_set_enable_state, qk_ztg_sxp_set_device_track_state, qk_ztg_set_device_sgt})
        EXPECT_EQ(set(0, nullptr), 0xFFFFFFFFu);
    // L2 control mode: the value is kept, the port keeps its tag, 726 says 0.
    uint16_t dev = 40, own = 3;
    ASSERT_EQ(qk_ztg_set_port_sgt(A, &own), 0u);
    ASSERT_EQ(qk_ztg_set_device_sgt(0, &dev), 0u);
    EXPECT_EQ(cfg(), (std::vector<uint8_t>{3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(state(), (std::vector<uint32_t>{1, 1, 0, 0}));
    // The interface comes up in L3 control mode: it takes the kept value.
    stun_hooks.get_tunnel_mode = l3_tunnel;
    qk_l3_control_up_notify_ztg(A);
    EXPECT_EQ(cfg(), (std::vector<uint8_t>{40, 0, 1, 0, 0, 0}));
    EXPECT_EQ(state(), (std::vector<uint32_t>{1, 1, 40, 0}));
    // Op 723 setting the port's tag gives it the device SGT; its trust stays.
    ASSERT_EQ(qk_ztg_set_port_enable(A, 0), 0u);
    ASSERT_EQ(op723(0, 5, 1, {A}, 27), 0u);
    EXPECT_EQ(cfg(), (std::vector<uint8_t>{40, 0, 1, 0, 0, 0}));
    ASSERT_EQ(op723(2, 6, 1, {A}, 27), 0u);
    EXPECT_EQ(cfg(), (std::vector<uint8_t>{40, 0, 1, 0, 0, 0}));
    // Device SGT 0: tag and enable 0.
    dev = 0;
    ASSERT_EQ(qk_ztg_set_device_sgt(0, &dev), 0u);
    EXPECT_EQ(cfg(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
    // Without a device SGT the port takes the request's tag and trust.
    ASSERT_EQ(op723(0, 5, 1, {A}, 27), 0u);
    EXPECT_EQ(cfg(), (std::vector<uint8_t>{5, 0, 0, 1, 0, 0}));

    // 724 reads the tag, refuses LTL 1048; 725 clears tags, trust stays.
    uint16_t sgt = 0;
    EXPECT_EQ(qk_ztg_sxp_get_sgt(A, &sgt), 0u);
    EXPECT_EQ(sgt, 5);
    EXPECT_EQ(qk_ztg_sxp_get_sgt(1048, &sgt), 1u);
    EXPECT_EQ(qk_ztg_sxp_reset_sgt(0), 0u);
    EXPECT_EQ(cfg(), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0}));

    // The stop clears the tags and keeps the other bytes.
    ASSERT_EQ(qk_ztg_set_port_sgt(A, &(sgt = 9)), 0u);
    ASSERT_EQ(qk_ztg_set_port_propagate(A, 1), 0u);
    qk_ztg_exit();
    EXPECT_EQ(entry(A)->sgt, 0);
    EXPECT_EQ(entry(A)->ztg_trust, 1);
    EXPECT_EQ(entry(A)->ztg_propagate, 1);
    qk_ztg_init();

    entry(A)->l3_control_if = 0;
    qk_ltl_l3_ctrl = saved_ltl;
    stun_hooks.get_tunnel_mode = saved_hook;
    stun_hooks_registered = saved_registered;
}

// Every update switches the active map and leaves both with the bindings;
// operation 1119 writes the records that fit its buffer, in ascending
// address order within a bucket, with no opcode.
TEST_F(Ztg, UpdatesAlternateTheActiveMapAndTheCopyFillsOnlyWhatFits)
{
    ASSERT_EQ(ipSgtMapActive, ipSgtMap1);
    ASSERT_EQ(update(2, {{1, 0x0a000001, 5}, {1, 0x0a000002, 6}, {1, 0x0a000003, 7}}), 0u);
    EXPECT_EQ(ipSgtMapActive, ipSgtMap2);
    ASSERT_EQ(update(1, {{1, 0x0a000004, 8}}), 0u);
    EXPECT_EQ(ipSgtMapActive, ipSgtMap1);
    for (qk_int32hash_tbl_t *m : {ipSgtMap1, ipSgtMap2}) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < m->count; i++)
            n += qk_int32_list_count(&m->buckets[i]);
        EXPECT_EQ(n, 4u);
    }
    std::vector<uint8_t> b(20, 0xEE);
    uint32_t len = 20;
    ASSERT_EQ(qk_ztg_get_ipsgt_pairs(0, b.data(), &len), 0u);
    uint32_t source = 9, opcode = 9, ip = 0;
    uint16_t sgt = 0;
    memcpy(&source, &b[0], 4);
    memcpy(&opcode, &b[4], 4);
    memcpy(&ip, &b[8], 4);
    memcpy(&sgt, &b[12], 2);
    EXPECT_EQ(source, 0u);
    EXPECT_EQ(opcode, 0u);
    EXPECT_TRUE(ip >= 0x0a000001 && ip <= 0x0a000004);
    EXPECT_EQ(sgt, (uint16_t)(ip - 0x0a000001 + 5));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 14, b.end()), std::vector<uint8_t>(6, 0xEE)) << "one record fits";
    ASSERT_EQ(update(2, {}), 0u);
}

// The source SGT: a tag received on a trusting port, else on an uplink with
// ZTG the IP binding of the source address, else the port's own tag.
TEST_F(Ztg, TheSourceSgtComesFromATrustedTagAnUplinkBindingOrThePort)
{
    constexpr uint32_t UP = 20;
    create(UP, QK_PORT_TYPE_PHYS);
    ASSERT_EQ(update(2, {{1, 0x0a000005, 55}}), 0u);
    struct row {
        const char *what;
        uint32_t ltl;
        uint8_t enable, trust, tagged;
        uint8_t rx_type;
        uint16_t want;
    };
    const row rows[] = {
        {"a trusted tag", A, 0, 1, 1, QK_RX_IPV4, 900},
        {"an untrusted tag: the port's", A, 1, 0, 1, QK_RX_IPV4, 7},
        {"a virtual port keeps its own over a binding", A, 1, 0, 0, QK_RX_IPV4, 7},
        {"an uplink with ZTG takes the binding", UP, 1, 0, 0, QK_RX_IPV4, 55},
        {"an uplink without ZTG: the port's", UP, 0, 0, 0, QK_RX_IPV4, 7},
        {"not IPv4: the port's", UP, 1, 0, 0, 0, 7},
        {"a trusted tag before the binding", UP, 1, 1, 1, QK_RX_IPV4, 900},
    };
    uint16_t seven = 7;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(qk_ztg_set_port_sgt(r.ltl, &seven), 0u);
        ASSERT_EQ(qk_ztg_set_port_enable(r.ltl, r.enable), 0u);
        uint8_t t = r.trust;
        ASSERT_EQ(qk_ztg_set_port_trust(r.ltl, &t), 0u);
        qk_packet_context c{};
        c.ztg_tagged = r.tagged;
        c.incoming_sgt = 900;
        c.rx_type = r.rx_type;
        c.ip_sa = 0x0a000005;
        qk_ztg_derive_ingress_sgt(&c, entry(r.ltl));
        EXPECT_EQ(c.src_sgt, r.want);
    }
    ASSERT_EQ(update(2, {}), 0u);
}
