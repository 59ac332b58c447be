// The L3 module's encapsulation in the loaded data path of the in-process
// test host: a client's frame behind the outer Ethernet, IPv4 and UDP
// headers from its interface towards a resolved peer (fixed bytes but the
// source port and checksum, which are checked by their rules), the client's
// header left in place; the size check against the port's MTU (1,450:
// refused with the headers written) and the unset MTU, which reads 9,000.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bridge/qk_bd.h"
#include "dhcp/qk_arp.h"
#include "overlay/qk_l3.h"
#include "overlay/qk_overlay.h"
#include "pipeline/l2_learn.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_module.h"

namespace {

constexpr uint32_t VMK = 60, PEER = 61, VLAN = 10;
constexpr uint32_t VMK_IP = 0x0ae60001, PEER_IP = 0x0ae60009;
const uint8_t VMK_MAC[6] = {0x00, 0x50, 0x56, 0xe6, 0x00, 0x03}, PEER_MAC[6] = {0x00, 0x50, 0x56, 0xe6, 0x00, 0x09};

int32_t cb(qk_packet_context *)
{
    return 0;
}

uint16_t be16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}

// Fixture that gives a started host one bridge domain, two ports that are up and one registered
// client with an interface on VMK. The host, app and bd are static and shared by the suite, while
// the module scope is made and deleted around each test.
class L3Encap : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;
    static uint32_t app, bd;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        // A nonzero app marks the setup below as done, so a later test in the suite reuses the
        // ports and the registration. The scope above is still needed each time, because TearDown
        // deletes it.
        if (app)
            return;
        qk_bd_info info{};
        info.vdc = 1;
        info.vlan = VLAN;
        info.swbd = VLAN;
        ASSERT_EQ(qk_create_bd(0, &info), 0u);
        bd = qk_vlan_to_hwbd(VLAN);
        ASSERT_NE(bd, 0u);
        for (uint32_t ltl : {VMK, PEER}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u);
            }
            uint32_t mode = 0, vlan = VLAN, len = 6, up = 1;
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            ASSERT_EQ(qk_set_port_mac_addr(ltl, ltl == VMK ? VMK_MAC : PEER_MAC, &len), 0u);
            qk_cbl_req_t r{(uint16_t)VLAN, 1, 0, 0};
            ASSERT_EQ(qk_set_port_cbl_state(ltl, &r), 0u);
            qk_set_port_admin_state(ltl, &up);
            qk_port_st(qk_get_ltl_port_entry_valid(ltl)->port_state, QK_PORT_STATE_UP);
        }
        // The 7777 registered here is also passed to each qk_l3_encap call and appears as UDP
        // destination port 0x1e61 in the expected bytes.
        app = qk_l3_mod_init(cb, 7777);
        ASSERT_LE(app, 8u);
        const qk_l3_intf_rec rec{VMK, VMK_IP};
        ASSERT_EQ(qk_l3_add_intf(app, &rec), 0u);
    }
    void TearDown() override { delete scope; }

    // Builds a frame of len bytes from the peer to the VMK interface, with a context parsed from
    // it. It returns null when the packet cannot be allocated; otherwise the caller releases both
    // the packet and the context. The length must be at least 34, as the fixed headers are copied
    // over the front.
    static qk_packet_context *ctx_for(uint32_t len)
    {
        std::vector<uint8_t> f(len, 0x5a);
        const uint8_t h[34] = {0x00, 0x50, 0x56, 0xe6, 0x00, 0x03, 0x00, 0x50, 0x56, 0xe6, 0x00, 0x09, 0x08, 0x00,
                               0x45, 0,    (uint8_t)((len - 14) >> 8), (uint8_t)(len - 14), 0, 1, 0x40, 0, 64, 17, 0, 0,
                               10,   230,  0,    9,    10,   230,  0,    1};
        memcpy(f.data(), h, sizeof h);
        vmk_PktHandle *pkt = nullptr;
        // The 128 bytes of headroom leave space for what goes in front: 14 + 20 + 8 of outer
        // headers and the client's 8, 50 in all.
        if (vmk_PktAllocWithHeadroom(len, 128, &pkt) != VMK_OK)
            return nullptr;
        vmk_PktCopyBytesIn(pkt, 0, f.data(), len);
        qk_packet_context *ctx = qk_alloc_packet();
        qk_packet_set_platform_pkt(ctx, pkt);
        qk_packet_parse_header(ctx, QK_HF_L2 | QK_HF_IPV4);
        memcpy(ctx->da, VMK_MAC, 6);
        memcpy(ctx->sa, PEER_MAC, 6);
        return ctx;
    }
};
hsw_test_host L3Encap::host;
uint32_t L3Encap::app, L3Encap::bd;

TEST_F(L3Encap, WritesTheOuterHeadersAfterArpAndChecksTheMtu)
{
    qk_packet_context *ctx = ctx_for(100);
    ASSERT_NE(ctx, nullptr);
    qk_platform_pkt_t pkt = ctx->platform_pkt;
    // An address without an ARP entry: a miss.
    EXPECT_EQ(qk_l3_encap(app, &pkt, 7777, PEER_IP - 1, ctx, 8, 0), 5u);
    // The source side is filled in from the client's interface even though the destination lookup
    // missed.
    EXPECT_EQ(ctx->l3.sip, VMK_IP);
    EXPECT_EQ(ctx->l3.ltl, VMK);
    EXPECT_EQ(ctx->l3.vlan, VLAN);

    // Two lookups have to succeed for the peer: the ARP entry turns its address into a MAC, and
    // the learned L2 entry turns that MAC into port PEER, which is expected in dest_ltl.
    qk_arp_entry_rec a{};
    a.bd = bd;
    a.ip = PEER_IP;
    a.flags = QK_LLE_VALID | QK_LLE_STICKY;
    memcpy(a.mac, PEER_MAC, 6);
    a.app = 1;
    ASSERT_EQ(qk_arp_reprogram_sticky_entry(&a), 0u);
    uint32_t svlan = 0;
    ASSERT_EQ(qk_l2_update(bd, PEER_MAC, PEER, &svlan, false, false), 0u);
    // The port's MTU unset (1): 9,000.
    qk_port_st(qk_get_ltl_port_entry_valid(PEER)->mtu, 1u);
    ASSERT_EQ(qk_l3_encap(app, &pkt, 7777, PEER_IP, ctx, 8, 0), 0u);
    EXPECT_EQ(ctx->dest_ltl, PEER);
    EXPECT_EQ(ctx->l3.mtu, 9000);
    // The same packet went through the miss above, so exactly 50 extra bytes also show that the
    // miss added none.
    ASSERT_EQ(qk_platform_packet_length(pkt), 100u + 50u);
    const uint8_t *h = qk_platform_packet_contents(pkt);
    // The IPv4 total length is 100 + 8 + 28 = 136 and the UDP length 136 - 20 = 116. The 0xff
    // pairs only hold the places of the IPv4 checksum and the source port, which the loop skips.
    const uint8_t want[42] = {0x00, 0x50, 0x56, 0xe6, 0x00, 0x09, 0x00, 0x50, 0x56, 0xe6, 0x00, 0x03, 0x08, 0x00,
                              0x45, 0x00, 0x00, 136,  0x00, 0x00, 0x40, 0x00, 64,   17,   0xff, 0xff, 10,   230,
                              0,    1,    10,   230,  0,    9,    0xff, 0xff, 0x1e, 0x61, 0x00, 116,  0x00, 0x00};
    for (int i = 0; i < 42; i++) {
        if (i == 24 || i == 25 || i == 34 || i == 35)
            continue;
        EXPECT_EQ(h[i], want[i]) << i;
    }
    // Summing the header with its checksum included and folding the carries gives 0xffff when the
    // checksum is right.
    uint32_t sum = 0;
    for (int i = 14; i < 34; i += 2)
        sum += be16(h + i);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    EXPECT_EQ(sum, 0xffffu);
    EXPECT_GE(be16(h + 34), 0xF000);
    EXPECT_LE(be16(h + 34), 0xFFFC);
    // The inner frame behind the client's 8 bytes.
    EXPECT_EQ(memcmp(h + 50, VMK_MAC, 6), 0);
    EXPECT_EQ(h[50 + 14], 0x45);
    vmk_PktRelease(pkt);
    qk_free_packet(ctx);

    // 1,420 + 8 + 28 = 1,456 over an MTU of 1,450: refused after writing.
    qk_port_st(qk_get_ltl_port_entry_valid(PEER)->mtu, 1450u);
    // The size compared with the MTU leaves out the outer Ethernet header. The length field read
    // after the refusal shows that the headers had been written by then.
    ctx = ctx_for(1420);
    pkt = ctx->platform_pkt;
    EXPECT_EQ(qk_l3_encap(app, &pkt, 7777, PEER_IP, ctx, 8, 0), 13u);
    EXPECT_EQ(ctx->l3.mtu, 1450);
    EXPECT_EQ(be16(qk_platform_packet_contents(pkt) + 16), 1420 + 8 + 28);
    vmk_PktRelease(pkt);
    qk_free_packet(ctx);
    // 1,400 + 8 + 28 = 1,436 fits in 1,450, so the same call succeeds.
    ctx = ctx_for(1400);
    pkt = ctx->platform_pkt;
    EXPECT_EQ(qk_l3_encap(app, &pkt, 7777, PEER_IP, ctx, 8, 0), 0u);
    vmk_PktRelease(pkt);
    qk_free_packet(ctx);
}

}  // namespace
