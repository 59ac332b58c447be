// The service-path tunnel in the loaded data path of the in-process test
// host: the MTU toward a port, the length limit of a frame toward a node and
// the marks an encapsulation leaves, the outer-header checks and the
// packet handling of the decapsulation, the path selection of a version-2
// response, and the frames written to the packet log.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "channel/qk_pc_table.h"
#include "hostport/qk_uplink_table.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_pktlog.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_cbuf.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_pkt.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t VLAN = 100;
constexpr uint32_t VM1 = 60, VM2 = 61;
constexpr uint32_t NODE_IP = 0x0a006405;
constexpr uint32_t SENDER = 0x12345;
const uint8_t NODE_MAC[6] = {0x02, 0, 0, 0x22, 0, 0x05};
const uint8_t LTL6_MAC[6] = {0x02, 0, 0, 0x22, 0, 0x06};
const uint8_t VM_MAC[6] = {0x02, 0, 0, 0x33, 0, 0x01};

struct ctx_buf {
    std::unique_ptr<uint8_t[]> mem{new uint8_t[sizeof(qk_packet_context)]()};
    vns_svc_state state{};
    uint8_t counters[QK_VNS_SVC_COUNTERS] = {};
    qk_packet_context *ctx = reinterpret_cast<qk_packet_context *>(mem.get());
    ctx_buf()
    {
        ctx->vns.state = &state;
        ctx->vns.counters = counters;
    }
    ~ctx_buf()
    {
        if (ctx->platform_pkt)
            qk_platform_free_packet(ctx->platform_pkt);
    }
};

qk_platform_pkt_t packet_of(const bytes &f, uint32_t headroom)
{
    qk_platform_pkt_t pkt = nullptr;
    EXPECT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), headroom, &pkt), VMK_OK);
    memcpy(qk_platform_packet_contents(pkt), f.data(), f.size());
    return pkt;
}

// An IPv4/UDP frame of len bytes from VM_MAC to NODE_MAC's neighbour.
bytes inner_frame(uint32_t len)
{
    bytes f(len, 0);
    const uint8_t da[6] = {0x02, 0, 0, 0x33, 0, 0x02};
    memcpy(f.data(), da, 6);
    memcpy(f.data() + 6, VM_MAC, 6);
    f[12] = 0x08;
    f[14] = 0x45;
    const uint32_t ip_len = len - 14;
    f[16] = (uint8_t)(ip_len >> 8);
    f[17] = (uint8_t)ip_len;
    f[22] = 64;
    f[23] = 17;
    const uint8_t sip[4] = {10, 0, 100, 1}, dip[4] = {10, 0, 100, 2};
    memcpy(f.data() + 26, sip, 4);
    memcpy(f.data() + 30, dip, 4);
    return f;
}

bytes words(std::initializer_list<uint32_t> ws)
{
    bytes b;
    for (uint32_t w : ws) {
        const uint32_t n = htonl(w);
        const auto *p = reinterpret_cast<const uint8_t *>(&n);
        b.insert(b.end(), p, p + 4);
    }
    return b;
}

// An L2 service frame to `da` from the node with the header given, then an
// inner frame.
bytes service_frame(const uint8_t *da, const bytes &hdr)
{
    bytes f(da, da + 6);
    f.insert(f.end(), NODE_MAC, NODE_MAC + 6);
    const bytes inner = inner_frame(60);
    const uint16_t l = (uint16_t)(8 + hdr.size() + inner.size());
    f.push_back((uint8_t)(l >> 8));
    f.push_back((uint8_t)l);
    const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x02, 0x5A, 0x3C, 0x01, 0x36};
    f.insert(f.end(), snap, snap + 8);
    f.insert(f.end(), hdr.begin(), hdr.end());
    f.insert(f.end(), inner.begin(), inner.end());
    return f;
}

constexpr uint32_t PDU = 1u << 28, PATH = 1u << 29;
// A version-2 ingress response for path 7 position 0 from VM1 in VLAN 100.
bytes v2_ingress_response()
{
    return words({0x02060070 | PDU | PATH, 2u << 24, SENDER, 0x13000000, VM1 << 4, VLAN});
}

class SdpTun : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;
    uint32_t bd = 0;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        uint32_t domain = 0x123, slot = 0x45;
        ASSERT_EQ(qk_set_card_domain(0, &domain), 0u);
        ASSERT_EQ(qk_set_card_number(0, &slot), 0u);
        if (qk_vlan_to_hwbd(VLAN) == 0) {
            qk_bd_info info{};
            info.vlan = VLAN;
            info.vdc = 1;
            info.swbd = VLAN;
            ASSERT_EQ(qk_create_bd(0, &info), 0u);
        }
        bd = qk_vlan_to_hwbd(VLAN);
        for (uint32_t ltl : {VM1, VM2, QK_VNS_SDP_INTERNAL_LTL}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
            }
            uint32_t len = 6;
            ASSERT_EQ(qk_set_port_mac_addr(ltl, LTL6_MAC, &len), 0u);
        }
    }
    void TearDown() override
    {
        qk_vns_sdp_vsn_rec r{};
        r.index = 5;
        call(702, 0, &r);
        for (uint32_t p = 1; p < QK_VNS_SDP_MAX_SVCPATH; p++)
            memset(&qk_vns_sdp_svcpath_table[p], 0, sizeof(qk_vns_sdp_svcpath));
        for (uint32_t ltl : {VM1, VM2})
            qk_port_st(qk_get_ltl_port_entry_valid(ltl)->vns_pp_word, (uint16_t)0);
        vns_tun_print_headers = 0;
        delete scope;
    }
    static uint32_t call(uint32_t op, uint32_t key, void *buf)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        return o && o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    // Node 5 (version 2, layer 2, MAC resolved) in VLAN 100 on path 7, which
    // VM1 is bound to.
    void node5_on_path7(uint8_t type = 1)
    {
        qk_vns_sdp_vsn_rec r{};
        r.index = 5;
        r.valid = 1;
        r.ip = htonl(NODE_IP);
        r.type = type;
        r.bd = (uint16_t)bd;
        ASSERT_EQ(call(702, 0, &r), 0u);
        qk_vns_sdp_vsn &v = qk_vns_sdp_vsn_table->vsn[5];
        memcpy(v.mac, NODE_MAC, 6);
        v.mac_flags |= QK_VSN_MAC_RESOLVED;
        v.version = 2;
        vns_agent_dpa_sdp_svcpath_cfg_req_t p{};
        p.index = 7;
        p.valid = 1;
        p.no_of_svc = 1;
        p.svc[0].node = 5;
        ASSERT_EQ(call(703, 0, &p), 0u);
        qk_port_st(qk_get_ltl_port_entry_valid(VM1)->vns_pp_word, (uint16_t)7);
    }
    // A context with an inner frame of len bytes from VM1 toward node 5.
    void toward_node(ctx_buf &c, uint32_t len)
    {
        qk_packet_context *ctx = c.ctx;
        qk_packet_set_platform_pkt(ctx, packet_of(inner_frame(len), 128));
        ctx->src_ltl = VM1;
        ctx->vlan = VLAN;
        ctx->bd = (uint16_t)bd;
        ctx->service_flags = QK_SVC_F_INGRESS;
        ctx->vns.vsn_index = 5;
        ctx->vns.path_index = 7;
    }
};
hsw_test_host SdpTun::host;

TEST_F(SdpTun, PortMtuOfUplinksChannelsAndOtherPorts)
{
    constexpr uint32_t UPLINK = 20, MEMBER = 21, PC = 1041;
    for (uint32_t ltl : {UPLINK, MEMBER, PC}) {
        if (!qk_get_ltl_port_entry_valid(ltl)) {
            uint32_t type = ltl == PC ? QK_PORT_TYPE_PC : QK_PORT_TYPE_PHYS;
            ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
        }
    }
    qk_port_entry_t *up = qk_get_ltl_port_entry_valid(UPLINK), *mem = qk_get_ltl_port_entry_valid(MEMBER),
                    *pc = qk_get_ltl_port_entry_valid(PC);
    qk_port_st(up->mtu, 1600u);
    qk_port_st(mem->mtu, 1700u);
    qk_port_st(pc->mtu, 1800u);
    qk_portchannel_entry_t &ch = qk_portchannel_table[1];
    const qk_portchannel_entry_t saved = ch;
    memset(ch.sg_members, 0, sizeof ch.sg_members);
    ch.sg_members[2][3] = MEMBER;

    EXPECT_EQ(vns_tun_port_mtu(UPLINK, 5), 1600u);
    EXPECT_EQ(vns_tun_port_mtu(30, 5), 9000u) << "an uplink without a port";
    qk_port_st(pc->pc_entry_index, (uint8_t)1);
    EXPECT_EQ(vns_tun_port_mtu(PC, 5), 1700u) << "the channel's first member";
    ch.sg_members[0][7] = UPLINK;
    EXPECT_EQ(vns_tun_port_mtu(PC, 5), 1600u) << "groups in order";
    memset(ch.sg_members, 0, sizeof ch.sg_members);
    EXPECT_EQ(vns_tun_port_mtu(PC, 5), 9000u) << "no member";
    qk_port_st(pc->pc_entry_index, (uint8_t)8);
    EXPECT_EQ(vns_tun_port_mtu(PC, 5), 9000u) << "no channel";
    qk_port_st(pc->pc_entry_index, (uint8_t)9);
    EXPECT_EQ(vns_tun_port_mtu(PC, 5), 0xFFFFFFFFu);
    EXPECT_EQ(vns_tun_port_mtu(1046, 5), 0xFFFFFFFFu) << "a channel without a port";

    ASSERT_NO_FATAL_FAILURE(node5_on_path7(2));
    EXPECT_EQ(vns_tun_port_mtu(5, 5), qk_platform_get_default_mtu()) << "kind 2";
    qk_vns_sdp_vsn_table->vsn[5].type = 6;
    EXPECT_EQ(vns_tun_port_mtu(5, 5), qk_platform_get_default_mtu()) << "kind 6";
    qk_vns_sdp_vsn_table->vsn[5].type = 1;
    EXPECT_EQ(vns_tun_port_mtu(5, 5), 9000u) << "kind 1";
    ch = saved;
    qk_port_st(pc->pc_entry_index, (uint8_t)8);
}

TEST_F(SdpTun, FramesOverTheLimitTowardANodeGoToTheListStage)
{
    const uint32_t overhead = QK_SKEIN_L2_OUTER + 24;
    const uint32_t limit = qk_platform_get_default_mtu() - overhead + 14;
    struct row {
        const char *name;
        uint8_t type;
        uint16_t node_mtu;
        uint8_t opt_words;
        uint32_t seg;
        uint32_t len;
        uint32_t rflags;
        uint8_t opt_after;
    } rows[] = {
        {"at the limit", 1, 0, 0, 0, limit, 0, 0},
        {"one byte over", 1, 0, 0, 0, limit + 1, 1, 0},
        {"a node's MTU less the header", 1, 1400, 0, 0, 1400 - overhead + 14, 0, 0},
        {"over a node's MTU less the header", 1, 1400, 0, 0, 1400 - overhead + 15, 1, 0},
        {"options of a kind-1 node", 1, 0, 3, 0, limit - 12, 0, 3},
        {"over the room the options leave", 1, 0, 3, 0, limit - 11, 1, 3},
        {"options of another kind are cleared", 2, 0, 3, 0, limit - 11, 0, 0},
        {"a domain of a segment", 1, 0, 0, 5000, limit - 50, 0, 0},
        {"over a domain of a segment", 1, 0, 0, 5000, limit - 49, 1, 0},
    };
    qk_bd *b = qk_bd_get_valid_ptr(bd);
    ASSERT_NE(b, nullptr);
    const uint32_t seg = b->seg_id;
    for (const row &r : rows) {
        ASSERT_NO_FATAL_FAILURE(node5_on_path7(r.type));
        qk_vns_sdp_vsn_table->vsn[5].mtu = r.node_mtu;
        __atomic_store_n(&b->seg_id, r.seg, __ATOMIC_RELAXED);
        ctx_buf c;
        toward_node(c, r.len);
        c.ctx->vns.opt_len = r.opt_words;
        uint32_t rflags = 9;
        EXPECT_EQ(vs_tun_encap(c.ctx, &rflags, QK_SKEIN_PDU_DATA), 0) << r.name;
        EXPECT_EQ(rflags, r.rflags) << r.name;
        EXPECT_EQ(c.ctx->vns.opt_len, r.opt_after) << r.name;
        EXPECT_EQ(qk_platform_packet_length(c.ctx->platform_pkt), r.len + overhead) << r.name;
    }
    __atomic_store_n(&b->seg_id, seg, __ATOMIC_RELAXED);
}

TEST_F(SdpTun, AnEncapsulationLeavesTheRedirectOffloadOnAReadyContext)
{
    ASSERT_NO_FATAL_FAILURE(node5_on_path7());
    for (uint8_t marks : {(uint8_t)0, QK_VNS_MARK_OFFLOAD_READY}) {
        ctx_buf c;
        toward_node(c, 100);
        c.ctx->vns.marks = marks;
        uint32_t rflags = 0;
        ASSERT_EQ(vs_tun_encap(c.ctx, &rflags, QK_SKEIN_PDU_DATA), 0);
        EXPECT_EQ(c.ctx->vns.offload_action, marks ? QK_VNS_OFFLOAD_REDIRECT : 0) << (int)marks;
        // The outer header and the service header in front of the frame.
        const uint8_t *f = qk_platform_packet_contents(c.ctx->platform_pkt);
        EXPECT_EQ(0, memcmp(f, NODE_MAC, 6));
        EXPECT_EQ(0, memcmp(f + 6, LTL6_MAC, 6));
        EXPECT_EQ(f[QK_SKEIN_L2_OUTER], 0x32);
    }
    // A node without a negotiated version sends nothing.
    qk_vns_sdp_vsn_table->vsn[5].version = 0;
    ctx_buf c;
    toward_node(c, 100);
    uint32_t rflags = 0;
    EXPECT_EQ(vs_tun_encap(c.ctx, &rflags, QK_SKEIN_PDU_DATA), -1);
    EXPECT_EQ(qk_platform_packet_length(c.ctx->platform_pkt), 100u) << "untouched";
}

TEST_F(SdpTun, DecapsulationChecksTheOuterHeaderAndTakesAnUnwritablePacket)
{
    ASSERT_NO_FATAL_FAILURE(node5_on_path7());
    const uint8_t foreign[6] = {0x02, 0, 0, 0x44, 0, 0x01};
    struct row {
        const char *name;
        const uint8_t *da;
        bool shared;  // the frame's buffer is shared with a clone
        bool ltl6_port;
        int32_t result;
    } rows[] = {
        {"to the service port", LTL6_MAC, false, true, 0},
        {"to a foreign MAC", foreign, false, true, 0},
        {"in a shared buffer", LTL6_MAC, true, true, 0},
        {"the service port has no MAC", LTL6_MAC, false, false, -1},
    };
    qk_port_entry_t *p6 = qk_get_ltl_port_entry_valid(QK_VNS_SDP_INTERNAL_LTL);
    for (const row &r : rows) {
        ctx_buf c;
        qk_platform_pkt_t pkt = packet_of(service_frame(r.da, v2_ingress_response()), 0);
        qk_platform_pkt_t other = nullptr;
        if (r.shared) {
            ASSERT_EQ(vmk_PktClone(pkt, &other), VMK_OK);
            ASSERT_FALSE(qk_platform_packet_is_writable(other));
        }
        qk_packet_set_platform_pkt(c.ctx, r.shared ? other : pkt);
        c.ctx->bd = (uint16_t)bd;
        if (!r.ltl6_port)
            qk_port_st(p6->valid, (uint8_t)0);
        uint8_t t = 0;
        qk_vns_sdp_ping_rec ping{};
        EXPECT_EQ(vs_tun_decap(c.ctx, &t, &ping), r.result) << r.name;
        qk_port_st(p6->valid, (uint8_t)1);
        if (r.result == 0) {
            // The inner frame from VM_MAC is what the context now holds.
            ASSERT_NE(c.ctx->platform_pkt, nullptr) << r.name;
            EXPECT_EQ(qk_platform_packet_length(c.ctx->platform_pkt), 60u) << r.name;
            EXPECT_EQ(0, memcmp(c.ctx->sa, VM_MAC, 6)) << r.name;
            EXPECT_EQ(c.ctx->src_ltl, VM1) << r.name;
        }
        if (r.shared)
            qk_platform_free_packet(pkt);
    }
}

TEST_F(SdpTun, AServiceFrameResponseSelectsThePathOfItsPort)
{
    ASSERT_NO_FATAL_FAILURE(node5_on_path7());
    qk_vns_sdp_vsn &v = qk_vns_sdp_vsn_table->vsn[5];
    uint32_t none = 200;
    while (qk_get_ltl_port_entry_valid(none))
        none++;
    struct row {
        const char *name;
        uint32_t src;
        uint32_t node_flags;
        int32_t result;
    } rows[] = {
        {"a bound port", VM1, 0, 24},
        {"a port that is not there", none, 0, -1},
        {"a node that is not enabled", VM1, QK_VSN_ENABLED, -1},
    };
    const uint32_t flags = v.flags;
    for (const row &r : rows) {
        v.flags = flags & ~r.node_flags;
        ctx_buf c;
        c.ctx->vns.marks = 0x4;  // a service frame for the internal port's stage
        c.ctx->src_ltl = r.src;
        bytes h = v2_ingress_response();
        uint8_t t = 0;
        EXPECT_EQ(vs2_decap_skeinencap(c.ctx, (uint32_t)h.size(), h.data(), &t, nullptr), r.result) << r.name;
        if (r.result > 0) {
            EXPECT_EQ(c.ctx->vns.vsn_index, 5u);
            EXPECT_EQ(c.ctx->vns.path_index, 7u);
        }
    }
    v.flags = flags;
}

TEST_F(SdpTun, HeadersGoToThePacketLogUnderTheirLabels)
{
    constexpr uint32_t ring = 1u << 16;
    std::vector<uint64_t> area((ring + 64) / 8);
    qk_pktlog_set_buffer_ptr(area.data(), ring);
    ASSERT_EQ(qk_pktlog_init(256, ring), 0u);
    ASSERT_NO_FATAL_FAILURE(node5_on_path7());
    uint64_t position = QK_CBUF_POSITION_START;
    auto labels = [&] {
        std::vector<std::string> got;
        qk_pktlog_record_t rec;
        uint8_t data[256];
        while (qk_pktlog_read_next(&position, &rec, data, sizeof data) == 0)
            got.emplace_back(reinterpret_cast<const char *>(rec.message), strnlen((const char *)rec.message, 64));
        return got;
    };
    for (uint8_t print : {(uint8_t)0, (uint8_t)1}) {
        vns_tun_print_headers = print;
        {
            ctx_buf c;
            toward_node(c, 100);
            uint32_t rflags = 0;
            ASSERT_EQ(vs_tun_encap(c.ctx, &rflags, QK_SKEIN_PDU_DATA), 0);
        }
        EXPECT_EQ(labels(), print ? std::vector<std::string>{"ENCAP"} : std::vector<std::string>{}) << (int)print;
        {
            ctx_buf c;
            qk_packet_set_platform_pkt(c.ctx, packet_of(service_frame(LTL6_MAC, v2_ingress_response()), 0));
            c.ctx->bd = (uint16_t)bd;
            uint8_t t = 0;
            qk_vns_sdp_ping_rec ping{};
            ASSERT_EQ(vs_tun_decap(c.ctx, &t, &ping), 0);
        }
        EXPECT_EQ(labels(), print ? std::vector<std::string>{"Decap-1"} : std::vector<std::string>{}) << (int)print;
    }
    vns_tun_print_headers = 0;
    qk_pktlog_exit();
    qk_pktlog_set_buffer_ptr(nullptr, 0);
}

// The L3 module's answer for the outer header of a layer-3 node's packet,
// with the outer header's and the service header's room claimed in front.
uint32_t l3_answer;
uint32_t l3_encap_stub(uint32_t, qk_platform_pkt_t *pkt, uint16_t, uint32_t, qk_packet_context *, uint32_t hdr_len,
                       uint32_t)
{
    if (qk_platform_packet_pull(*pkt, QK_SKEIN_L3_OUTER + hdr_len) != 0)
        return 2;
    return l3_answer;
}

TEST_F(SdpTun, ALayer3NodeOverTheNicMtuGetsIcmpOnlyForAnIpv4Packet)
{
    ASSERT_NO_FATAL_FAILURE(node5_on_path7());
    qk_vns_sdp_vsn &v = qk_vns_sdp_vsn_table->vsn[5];
    __atomic_fetch_or(&v.flags, QK_VSN_L3_MODE, __ATOMIC_RELEASE);
    const auto saved = qk_vns_sdp_ops.l3_encap;
    qk_vns_sdp_ops.l3_encap = l3_encap_stub;
    struct row {
        const char *name;
        uint32_t answer;
        bool ipv4;
        uint16_t frag;
        int32_t result;
        bool kept;      // the context still holds its packet
        uint8_t icmp;   // ICMP too-big messages counted
    } rows[] = {
        {"fits", 0, true, 0, 0, true, 0},
        {"over the NIC MTU", 13, true, 0, -1, false, 1},
        {"over the NIC MTU, not IPv4", 13, false, 0, -1, true, 0},
        {"over the NIC MTU with fragmentation", 13, true, 1, -1, true, 0},
        {"no outer header", 5, true, 0, -1, true, 0},
    };
    for (const row &r : rows) {
        l3_answer = r.answer;
        v.l3_frag_check = r.frag;
        ctx_buf c;
        toward_node(c, 200);
        if (!r.ipv4) {
            bytes arp = inner_frame(200);
            arp[12] = 0x08;
            arp[13] = 0x06;
            qk_platform_free_packet(c.ctx->platform_pkt);
            qk_packet_set_platform_pkt(c.ctx, packet_of(arp, 128));
        }
        c.ctx->l3.mtu = 1500;
        uint32_t rflags = 0;
        EXPECT_EQ(vs_tun_encap(c.ctx, &rflags, QK_SKEIN_PDU_DATA), r.result) << r.name;
        EXPECT_EQ(c.ctx->platform_pkt != nullptr, r.kept) << r.name;
        EXPECT_EQ(c.counters[39], r.icmp) << r.name;
        if (r.result == 0) {
            const uint8_t *f = qk_platform_packet_contents(c.ctx->platform_pkt);
            EXPECT_EQ(f[QK_SKEIN_L3_OUTER], 0x32) << r.name;
        }
    }
    qk_vns_sdp_ops.l3_encap = saved;
    v.l3_frag_check = 0;
    __atomic_fetch_and(&v.flags, ~QK_VSN_L3_MODE, __ATOMIC_RELEASE);
}

TEST_F(SdpTun, AVersion1ResponseIsAppliedOnlyWhenItsPortsPathHasAUsableNode)
{
    ASSERT_NO_FATAL_FAILURE(node5_on_path7());
    qk_vns_sdp_vsn &v = qk_vns_sdp_vsn_table->vsn[5];
    qk_port_entry_t *p6 = qk_get_ltl_port_entry_valid(QK_VNS_SDP_INTERNAL_LTL);
    qk_port_st(p6->vns_pp_word, (uint16_t)7);
    // An egress response toward the service port (word 8: 6) from node 5 in
    // VLAN 100.
    uint32_t w[13] = {0x01020000, SENDER, 1, 0, 0, 1u << 28, 0, 5, 6, 5u << 16 | VLAN, 0, 0, 0x99};
    w[4] = (uint32_t)vns_tun_crc16_words(w, 13) << 16;
    bytes hdr;
    for (uint32_t x : w) {
        const bytes b = words({x});
        hdr.insert(hdr.end(), b.begin(), b.end());
    }
    const uint32_t flags = v.flags;
    for (bool usable : {true, false}) {
        v.flags = usable ? flags : flags & ~QK_VSN_ENABLED;
        ctx_buf c;
        bytes h = hdr;
        uint8_t t = 0;
        EXPECT_EQ(vs1_decap_skeinencap(c.ctx, (uint32_t)h.size(), h.data(), &t, nullptr), 52) << usable;
        EXPECT_EQ(c.ctx->vns.path_index, 7u) << usable;
        // Applied: the destination is left to the pipeline and the VLAN
        // taken; otherwise the decoded destination stays.
        EXPECT_EQ(c.ctx->dest_ltl, usable ? 0u : QK_VNS_SDP_INTERNAL_LTL) << usable;
        EXPECT_EQ(c.ctx->vlan, usable ? VLAN : 0u) << usable;
    }
    v.flags = flags;
    qk_port_st(p6->vns_pp_word, (uint16_t)0);
}

}  // namespace
