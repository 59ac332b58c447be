// The per-packet scheduler and its fixed-order ingress in the loaded data
// path of the in-process host: two access ports of VLAN 100 whose list
// transmit records what leaves them.
#include <gtest/gtest.h>
#include <hsw/qvs_trq.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "card/card_record.h"
#include "card/qk_card.h"
#include "tunnel/qk_stun_glue.h"
#include "pipeline/packet_parse.h"
#include "qk_datapath.h"
#include "switch/qk_datapath_enabled.h"
#include "pipeline/l2_learn.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_pipeline_ops.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/qk_sched_trace.h"
#include "pipeline/sched_fixed.h"
#include "pipeline/sched_packet.h"
#include "pipeline/stage_egress.h"
#include "pipeline/stage_egress_list.h"
#include "pipeline/stage_ingress.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_pktlog.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "switch/qk_sched_control.h"
#include "switch/qk_sched_slots.h"
#include "test_host.h"
#include "uplink/qk_inband.h"
#include "vmk/vmk.h"
#include "vmk/vmk_pkt.h"

namespace {

constexpr uint32_t A = 60, B = 61, C = 62;  // C: VLAN 100 not forwarding
const uint8_t MAC_A[6] = {0x02, 0, 0, 0x25, 0x60, 0x01};
const uint8_t MAC_B[6] = {0x02, 0, 0, 0x25, 0x61, 0x01};
const uint8_t STP_MAC[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x00};

struct sent {
    uint32_t ltl;
    std::vector<uint8_t> bytes;
    uint16_t tci = 0;  // the hardware VLAN tag, 0 for none
};
std::mutex g_mu;
std::vector<sent> g_sent;

uint32_t record_tx(uint32_t ltl, void *, qk_platform_pktlist_t list, qk_packet_context *)
{
    std::lock_guard<std::mutex> g(g_mu);
    while (qk_platform_pkt_t p = qk_platform_pktlist_dequeue(list, nullptr)) {
        sent s{ltl, std::vector<uint8_t>(qk_platform_packet_length(p))};
        vmk_PktCopyBytesOut(s.bytes.data(), (uint32_t)s.bytes.size(), 0, p);
        if (qk_platform_get_hw_vlan_tag(p, &s.tci) != 0)
            s.tci = 0;
        g_sent.push_back(std::move(s));
        qk_platform_free_packet(p);
    }
    return 0;
}

class SchedPacket : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        qk_bd_info info;
        memset(&info, 0, sizeof(info));
        info.vlan = 100;
        info.vdc = 1;
        info.swbd = 100;
        if (qk_vlan_to_hwbd(100) == 0) {
            ASSERT_EQ(qk_create_bd(0, &info), 0u);
        }
        for (uint32_t ltl : {A, B, C}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u);
            }
            uint32_t mode = 0, vlan = 100, admin = 1;
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            qk_cbl_req_t r{100, (uint8_t)(ltl == C ? 0 : 1), 0, 0};
            ASSERT_EQ(qk_set_port_cbl_state(ltl, &r), 0u);
            ASSERT_EQ(qk_set_port_admin_state(ltl, &admin), 0u);
            qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
            ASSERT_NE(e, nullptr);
            e->tx_list_fn = record_tx;
            e->platform_device = e;
        }
        qk_datapath_enable();
        std::lock_guard<std::mutex> g(g_mu);
        g_sent.clear();
    }
    void TearDown() override
    {
        for (uint32_t ltl : {A, B, C})
            if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl)) {
                e->tx_list_fn = nullptr;
                e->platform_device = nullptr;
            }
        delete scope;
    }

    // An IPv4/UDP frame of len bytes.
    static std::vector<uint8_t> frame(const uint8_t *da, const uint8_t *sa, uint32_t len)
    {
        std::vector<uint8_t> f(len, 0);
        for (int i = 0; i < 6; i++) {
            f.at(i) = da[i];
            f.at(6 + i) = sa[i];
        }
        f[12] = 0x08;
        if (len >= 34) {
            uint16_t ip_len = (uint16_t)(len - 14);
            const uint8_t ip[20] = {0x45, 0, (uint8_t)(ip_len >> 8), (uint8_t)ip_len, 0, 1, 0, 0, 64, 17, 0, 0,
                                    10, 25, 0, 1, 10, 25, 0, 2};
            memcpy(f.data() + 14, ip, 20);
            uint32_t s = 0;
            for (int i = 0; i < 20; i += 2)
                s += (uint32_t)(ip[i] << 8 | ip[i + 1]);
            s = (s & 0xffff) + (s >> 16);
            s = ~s & 0xffff;
            f[24] = (uint8_t)(s >> 8);
            f[25] = (uint8_t)s;
        }
        return f;
    }
    static qk_packet_context *context(const std::vector<uint8_t> &bytes, uint32_t src)
    {
        vmk_PktHandle *pkt = nullptr;
        EXPECT_EQ(vmk_PktAlloc((uint32_t)bytes.size(), &pkt), VMK_OK);
        EXPECT_EQ(vmk_PktCopyBytesIn(pkt, 0, bytes.data(), (uint32_t)bytes.size()), VMK_OK);
        qk_packet_context *ctx = qk_alloc_packet();
        EXPECT_NE(ctx, nullptr);
        qk_packet_set_platform_pkt(ctx, pkt);
        ctx->src_ltl = src;
        return ctx;
    }
    static int64_t contexts_in_use()
    {
        return (int64_t)qk_packet_pool->total_objects - (int64_t)qk_packet_pool->avail_objects;
    }
    static std::vector<sent> sent_frames()
    {
        std::lock_guard<std::mutex> g(g_mu);
        return g_sent;
    }
    static uint64_t rx(uint32_t ltl) { return qk_get_ltl_port_entry_valid(ltl)->stats.rx_pkts; }
    static uint64_t rx_drops(uint32_t ltl) { return qk_get_ltl_port_entry_valid(ltl)->stats.rx_drops; }
};
hsw_test_host SchedPacket::host;

TEST_F(SchedPacket, AKnownUnicastFrameLeavesThroughItsPortsListTransmitAndEverythingIsReturned)
{
    int64_t contexts = contexts_in_use(), packets = hsw_pkt_outstanding();
    // B speaks first (its address is learned), then A's frame to B leaves
    // on B.
    qk_datapath_sched(context(frame(MAC_A, MAC_B, 64), B));
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_sent.clear();
    }
    uint64_t rx_a = rx(A), tx_b = qk_get_ltl_port_entry_valid(B)->stats.tx_pkts;
    std::vector<uint8_t> f = frame(MAC_B, MAC_A, 64);
    qk_datapath_sched(context(f, A));
    std::vector<sent> out = sent_frames();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ltl, B);
    EXPECT_EQ(out[0].bytes, f);
    EXPECT_EQ(rx(A), rx_a + 1);
    EXPECT_EQ(qk_get_ltl_port_entry_valid(B)->stats.tx_pkts, tx_b + 1);
    EXPECT_EQ(contexts_in_use(), contexts);
    EXPECT_EQ(hsw_pkt_outstanding(), packets);
}

// The Layer2 stage learns a source with its port's mode: a frame from an
// access port clears the remote end point that its entry got while the port
// was a trunk; the same frame from a trunk port keeps it.
TEST_F(SchedPacket, TheSourcesRemoteEndPointFollowsTheModeOfItsPort)
{
    const uint8_t mac_x[6] = {0x02, 0, 0, 0x25, 0x60, 0x77};
    uint32_t bd = qk_vlan_to_hwbd(100);
    uint32_t trunk = QK_PORT_MODE_TRUNK, access = QK_PORT_MODE_ACCESS;
    bridge_rtview v;
    for (uint32_t mode : {trunk, access}) {
        ASSERT_EQ(qk_set_port_mode(A, &trunk), 0u);
        ASSERT_EQ(qk_l2_seg_update(bd, mac_x, A, 0x0a000001, false), 0u);
        ASSERT_TRUE(bridge_rtnode_lookup(&ft, mac_x, bd, &v));
        ASSERT_EQ(v.ip, 0x0a000001u);
        ASSERT_EQ(qk_set_port_mode(A, &mode), 0u);
        uint32_t vlan = 100;
        qk_cbl_req_t r{100, 1, 0, 0};
        ASSERT_EQ(qk_set_port_native_vlan(A, &vlan), 0u);
        ASSERT_EQ(qk_set_port_cbl_state(A, &r), 0u);
        uint64_t rx_a = rx(A);
        qk_datapath_sched(context(frame(MAC_B, mac_x, 64), A));
        ASSERT_EQ(rx(A), rx_a + 1);
        ASSERT_TRUE(bridge_rtnode_lookup(&ft, mac_x, bd, &v));
        EXPECT_EQ(v.ltl, A);
        EXPECT_EQ(v.ip, mode == access ? 0u : 0x0a000001u) << "mode " << mode;
    }
    qk_l2_remove_addr(bd, mac_x);
}

TEST_F(SchedPacket, WithTheDataPathDisabledTheFrameIsOnlyFreed)
{
    int64_t contexts = contexts_in_use(), packets = hsw_pkt_outstanding();
    uint64_t rx_a = rx(A);
    qk_datapath_disable();
    qk_packet_context *first = context(frame(MAC_B, MAC_A, 64), A);
    first->chain_next = context(frame(MAC_B, MAC_A, 64), A);
    qk_packet_context *chained = first->chain_next;
    qk_datapath_sched(first);
    qk_datapath_enable();
    EXPECT_TRUE(sent_frames().empty());
    EXPECT_EQ(rx(A), rx_a);
    // The chained context at entry is not processed (an internal error).
    EXPECT_EQ(contexts_in_use(), contexts + 1);
    EXPECT_EQ(hsw_pkt_outstanding(), packets + 1);
    chained->chain_next = nullptr;
    qk_datapath_sched(chained);
    EXPECT_EQ(contexts_in_use(), contexts);
    EXPECT_EQ(hsw_pkt_outstanding(), packets);
}

TEST_F(SchedPacket, AnEmptyStageMaskStillLeavesThroughTheEgressAndChainedCopiesFollow)
{
    int64_t contexts = contexts_in_use(), packets = hsw_pkt_outstanding();
    std::vector<uint8_t> f1 = frame(MAC_B, MAC_A, 64), f2 = frame(MAC_A, MAC_B, 70);
    qk_packet_context *c1 = context(f1, A), *c2 = context(f2, B);
    for (qk_packet_context *c : {c1, c2}) {
        c->stage_mask = 0;
        c->vlan = 100;
        c->bd = (uint16_t)qk_vlan_to_hwbd(100);
    }
    c1->dest_ltl = B;
    c2->dest_ltl = A;
    c1->chain_next = c2;
    qk_datapath_sched(c1);
    std::vector<sent> out = sent_frames();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].ltl, B);
    EXPECT_EQ(out[0].bytes, f1);
    EXPECT_EQ(out[1].ltl, A);
    EXPECT_EQ(out[1].bytes, f2);
    EXPECT_EQ(contexts_in_use(), contexts);
    EXPECT_EQ(hsw_pkt_outstanding(), packets);
}

// A step answering 2 starts the sequence again: a step whose bit it cleared
// is not called a second time, the NetFlow ingress step, whose bit stays
// set, is.
int g_netflow_calls, g_acl_calls;
qk_stage_result count_netflow(qk_packet_context *)
{
    g_netflow_calls++;
    return QK_STAGE_CONTINUE;
}
qk_stage_result acl_restarts_once(qk_packet_context *)
{
    return g_acl_calls++ == 0 ? QK_STAGE_HELD : QK_STAGE_CONTINUE;
}

TEST_F(SchedPacket, ARestartRunsTheNetflowStepAgainButNoClearedStep)
{
    int64_t contexts = contexts_in_use(), packets = hsw_pkt_outstanding();
    qk_fwd_feature_ops_t saved = qk_fwd_features;
    qk_fwd_features.ingress_netflow = count_netflow;
    qk_fwd_features.ingress_acl = acl_restarts_once;
    g_netflow_calls = g_acl_calls = 0;
    std::vector<uint8_t> f = frame(MAC_B, MAC_A, 64);
    qk_packet_context *c = context(f, A);
    c->stage_mask = (1ull << 14) | (1ull << 9);
    c->vlan = 100;
    c->bd = (uint16_t)qk_vlan_to_hwbd(100);
    c->dest_ltl = B;
    qk_datapath_sched(c);
    qk_fwd_features = saved;
    EXPECT_EQ(g_acl_calls, 1);
    EXPECT_EQ(g_netflow_calls, 2);
    EXPECT_EQ(sent_frames().size(), 1u);
    EXPECT_EQ(contexts_in_use(), contexts);
    EXPECT_EQ(hsw_pkt_outstanding(), packets);
}

TEST_F(SchedPacket, TheFixedIngressDropsRuntsAndPassesOnlyLinkControlOnANonForwardingVlan)
{
    struct {
        uint32_t src, len;
        const uint8_t *da;
        uint32_t want;
    } cases[] = {
        {A, 55, MAC_B, 1},
        {A, 56, MAC_B, 0},
        {C, 64, MAC_B, 1},
        {C, 64, STP_MAC, 0},
    };
    for (const auto &c : cases) {
        uint64_t drops = rx_drops(c.src), pkts = rx(c.src);
        qk_packet_context *ctx = context(frame(c.da, MAC_A, c.len), c.src);
        ctx->stage_mask &= ~(1ull << 3);
        EXPECT_EQ(qk_port_ingress(ctx), c.want) << c.src << "/" << c.len;
        EXPECT_EQ(rx_drops(c.src), drops + c.want) << c.src << "/" << c.len;
        if (c.want == 0) {
            EXPECT_EQ(rx(c.src), pkts + 1);
            EXPECT_EQ(ctx->vlan, 100);
            EXPECT_EQ(ctx->bd, qk_vlan_to_hwbd(100));
            // The port's stage bits do not ask for Ingress again.
            EXPECT_EQ(ctx->stage_mask & (1ull << 3), 0u);
        }
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
    }
}

// A frame for the in-band port leaves encapsulated toward the supervisor
// and is switched again in the in-band VLAN the agent set (operation 79).
TEST_F(SchedPacket, TheFixedIngressSwitchesAnInBandFrameInTheInBandVlan)
{
    const qk_inb_mux_mac_t saved_mux = qk_inb_mux_mac_tbl[0];
    uint32_t saved_vlan = 0;
    ASSERT_EQ(qk_get_inband_vlan(0, &saved_vlan), 0u);
    qk_inb_mux_mac_t sup = {{0x02, 0x5a, 0x3d, 0x00, 0x01, 0x99}, 1, 0};
    ASSERT_EQ(qk_set_inb_mux_mac(0, &sup), 0u);
    uint32_t vlan = 100;
    ASSERT_EQ(qk_set_inband_vlan(0, &vlan), 0u);
    // The in-band port with its MAC, and the source's global identity.
    bool made = false;
    if (!qk_get_ltl_port_entry_valid(QK_LTL_INBAND)) {
        uint32_t type = QK_PORT_TYPE_VIRT;
        ASSERT_EQ(qk_create_port(QK_LTL_INBAND, &type), 0u);
        made = true;
    }
    const uint8_t inband_mac[6] = {0x02, 0x5a, 0x3d, 0x40, 0x05, 0x01};
    memcpy(qk_get_ltl_port_entry_valid(QK_LTL_INBAND)->mac_addr, inband_mac, 6);
    uint32_t vif = 0x1b000150;
    ASSERT_EQ(qk_set_port_veth_if_index(A, &vif), 0u);
    qk_packet_context *ctx = context(frame(MAC_B, MAC_A, 64), A);
    ctx->dest_ltl = QK_LTL_INBAND;
    EXPECT_EQ(qk_port_ingress(ctx), 0u);
    EXPECT_EQ(ctx->vlan, 100);
    EXPECT_EQ(ctx->bd, qk_vlan_to_hwbd(100));
    EXPECT_EQ(ctx->src_ltl, (uint32_t)QK_LTL_INBAND);
    EXPECT_EQ(ctx->len, 64u + 54u);
    EXPECT_EQ(memcmp(ctx->da, sup.mac, 6), 0);
    qk_platform_free_packet(ctx->platform_pkt);
    ctx->platform_pkt = nullptr;
    qk_free_packet(ctx);
    qk_inb_mux_mac_tbl[0] = saved_mux;
    qk_set_inband_vlan(0, &saved_vlan);
    if (made)
        qk_destroy_port(QK_LTL_INBAND, nullptr);
}

// A channel member's frame enters as its channel's but is counted on the
// member's receive counters; the Ingress stage mirrors it when its channel is
// a SPAN receive source, and only then.
TEST_F(SchedPacket, TheFixedIngressCountsAChannelMembersFrameOnTheMember)
{
    constexpr uint32_t MEMBER = 21, PC = 1040;
    uint32_t phys = QK_PORT_TYPE_PHYS, pc = QK_PORT_TYPE_PC, mode = 0, vlan = 100;
    ASSERT_EQ(qk_create_port(MEMBER, &phys), 0u);
    ASSERT_EQ(qk_create_port(PC, &pc), 0u);
    for (uint32_t ltl : {MEMBER, PC}) {
        ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
        ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
        qk_cbl_req_t r{100, 1, 0, 0};
        ASSERT_EQ(qk_set_port_cbl_state(ltl, &r), 0u);
    }
    qk_get_ltl_port_entry_valid(MEMBER)->pc_ltl = PC;
    uint64_t member_rx = rx(MEMBER), pc_rx = rx(PC);
    qk_packet_context *ctx = context(frame(MAC_B, MAC_A, 64), MEMBER);
    ctx->stage_mask &= ~(1ull << 3);
    EXPECT_EQ(qk_port_ingress(ctx), 0u);
    EXPECT_EQ(ctx->src_ltl, PC);
    EXPECT_EQ(ctx->orig_src_ltl, MEMBER);
    EXPECT_EQ(rx(MEMBER), member_rx + 1);
    EXPECT_EQ(rx(PC), pc_rx);
    qk_platform_free_packet(ctx->platform_pkt);
    ctx->platform_pkt = nullptr;
    qk_free_packet(ctx);

    const qk_fwd_call_ops_t saved = qk_fwd_calls;
    static std::vector<qk_port_entry_t *> mirrored;
    qk_fwd_calls.span_ingress = [](qk_packet_context *, qk_port_entry_t *e) { mirrored.push_back(e); };
    qk_port_entry_t *pc_entry = qk_get_ltl_port_entry_valid(PC);
    qk_sched_port port{};
    ASSERT_TRUE(qk_port_reads.port_lookup(MEMBER, &port));
    for (uint8_t spanning : {0, 1}) {
        pc_entry->is_spanning_ingress = spanning;
        mirrored.clear();
        ctx = context(frame(MAC_B, MAC_A, 64), MEMBER);
        ASSERT_EQ(qk_packet_parse_basic(ctx, &port, 0, 0xFFFFFFFFu), 0);
        EXPECT_EQ(qk_port_ingress_stage(ctx), QK_STAGE_CONTINUE);
        EXPECT_EQ(ctx->src_ltl, PC);
        EXPECT_EQ(mirrored, spanning ? std::vector<qk_port_entry_t *>{pc_entry} : std::vector<qk_port_entry_t *>{});
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
    }
    pc_entry->is_spanning_ingress = 0;
    qk_fwd_calls = saved;
    qk_get_ltl_port_entry_valid(MEMBER)->pc_ltl = 0;
    uint32_t none = 0;
    EXPECT_EQ(qk_destroy_port(MEMBER, &none), 0u);
    EXPECT_EQ(qk_destroy_port(PC, &none), 0u);
}

// A frame the Ingress stage ends before its domain step leaves without a
// segment when its port has no VXLAN mappings: an LACP frame the LACP input
// consumes, a channel member's frame whose channel has no entry, an injected
// frame whose domain does not exist.
TEST_F(SchedPacket, AFrameIngressEndsBeforeItsDomainLeavesNoSegmentOfAPortWithoutMappings)
{
    const qk_fwd_call_ops_t saved = qk_fwd_calls;
    qk_fwd_calls.lacp_input = [](qk_packet_context *) -> uint32_t { return 1; };
    bool made = false;
    if (!qk_get_ltl_port_entry_valid(QK_LTL_LACP_INDEX)) {
        uint32_t type = QK_PORT_TYPE_VIRT;
        ASSERT_EQ(qk_create_port(QK_LTL_LACP_INDEX, &type), 0u);
        made = true;
    }
    enum { LACP, NO_CHANNEL, INJECT };
    for (int c : {LACP, NO_CHANNEL, INJECT}) {
        uint32_t src = c == LACP ? QK_LTL_LACP_INDEX : A;
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(src);
        ASSERT_EQ(e->vxlan_map_count, 0u) << c;
        std::vector<uint8_t> f = frame(MAC_B, MAC_A, 64);
        if (c == LACP)
            memcpy(f.data(), QK_LACP_MAC, 6);
        qk_packet_context *ctx = context(f, src);
        memcpy(ctx->da, f.data(), 6);
        if (c == NO_CHANNEL)
            e->pc_ltl = 1047;
        if (c == INJECT) {
            ctx->vlan = QK_INJECT_VLAN;
            ctx->bd = 0;
        }
        ctx->seg = 77;
        EXPECT_EQ(qk_port_ingress_stage(ctx), QK_STAGE_DROP) << c;
        EXPECT_EQ(ctx->seg, 0u) << c;
        e->pc_ltl = 0;
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
    }
    if (made) {
        uint32_t none = 0;
        EXPECT_EQ(qk_destroy_port(QK_LTL_LACP_INDEX, &none), 0u);
    }
    qk_fwd_calls = saved;
}

// A broadcast from A: the flood step chains one copy per accepted member of
// the domain's flood list (B; not A, its source; not C, whose VLAN does not
// forward), each copy goes through the rest of the sequence once and leaves.
TEST_F(SchedPacket, ABroadcastReachesEachAcceptedMemberOnceThroughItsCopy)
{
    uint32_t bd = qk_vlan_to_hwbd(100);
    for (uint32_t ltl : {A, B, C})
        ASSERT_EQ(qk_add_bd_port(bd, &ltl), 0u);
    int64_t contexts = contexts_in_use(), packets = hsw_pkt_outstanding();
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    std::vector<uint8_t> f = frame(bcast, MAC_A, 64);
    qk_datapath_sched(context(f, A));
    std::vector<sent> out = sent_frames();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ltl, B);
    EXPECT_EQ(out[0].bytes, f);
    EXPECT_EQ(contexts_in_use(), contexts);
    EXPECT_EQ(hsw_pkt_outstanding(), packets);
}

// The Ingress stage's parse and check after the basic parse: on the frame
// the basic parse checked it leaves what decoding that frame again leaves,
// whatever the steps between changed; a frame attached, replaced or
// shortened since is decoded and checked again.
TEST_F(SchedPacket, TheIngressCheckDecodesAFrameChangedSinceTheBasicParseAgain)
{
    qk_sched_port port{};
    ASSERT_TRUE(qk_port_reads.port_lookup(A, &port));
    std::vector<qk_packet_context *> made;
    auto parsed = [&](const std::vector<uint8_t> &f) {
        qk_packet_context *c = context(f, A);
        made.push_back(c);
        EXPECT_EQ(qk_packet_parse_basic(c, &port, 0, 0xFFFFFFFFu), 0);
        c->checked_len = c->len;  // as the list scheduler marks it before the stages
        return c;
    };
    // The record with its frame pointers as offsets into the frame.
    auto record = [](const qk_packet_context *c) {
        qk_packet_context r;
        memcpy(&r, c, sizeof(r));
        uint8_t *mac = qk_platform_packet_mac_header(c->platform_pkt);
        r.nh.raw = reinterpret_cast<uint8_t *>(c->nh.raw ? c->nh.raw - mac + 1 : 0);
        r.h.raw = reinterpret_cast<uint8_t *>(c->h.raw ? c->h.raw - mac + 1 : 0);
        r.platform_pkt = nullptr;
        r.pkt_list = nullptr;
        std::vector<uint8_t> out(sizeof(r));
        memcpy(out.data(), &r, sizeof(r));
        return out;
    };
    std::vector<uint8_t> udp = frame(MAC_B, MAC_A, 128);

    for (uint32_t flags : {0x1u, 0x3u, 0x7u}) {
        for (bool template_mask : {false, true}) {
            qk_packet_context *c = parsed(udp), *ref = parsed(udp);
            ASSERT_NE(c->checked_len, 0u);  // the case under test: not decoded again
            for (qk_packet_context *x : {c, ref}) {
                qk_packet_require_fields(x, QK_HF_L4_DPORT);  // the header length moves past UDP
                if (template_mask)
                    x->parsed_mask = 0;  // as the per-frame re-run's template leaves it
                x->parse_flags = flags;
            }
            EXPECT_EQ(qk_parse_n_check_packet(c), 0);
            ref->checked_len = 0;  // decoded again
            EXPECT_EQ(qk_parse_n_check_packet(ref), 0);
            ref->checked_len = c->checked_len;
            EXPECT_EQ(record(c), record(ref)) << flags << " " << template_mask;
        }
    }

    std::vector<uint8_t> bad = udp;
    bad[14] = 0x65;  // version 6 in an IPv4 frame
    uint64_t version = qk_sched_stats_get(QK_SS_IDS_IP_VERSION);
    // The same packet attached again after its bytes changed.
    qk_packet_context *c = parsed(udp);
    qk_platform_packet_mac_header(c->platform_pkt)[14] = 0x65;
    qk_packet_set_platform_pkt(c, c->platform_pkt);
    c->parse_flags = 0x3;
    EXPECT_EQ(qk_parse_n_check_packet(c), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_IP_VERSION), version + 1);
    // Another frame in its place.
    c = parsed(udp);
    qk_platform_free_packet(c->platform_pkt);
    qk_packet_context *other = context(bad, A);
    qk_packet_set_platform_pkt(c, other->platform_pkt);
    other->platform_pkt = nullptr;
    qk_free_packet(other);
    c->parse_flags = 0x3;
    EXPECT_EQ(qk_parse_n_check_packet(c), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_IP_VERSION), version + 2);
    // Four bytes stripped in place: the type field is now the IPv4 total
    // length, 114, which the 124 bytes left fall short of.
    c = parsed(udp);
    ASSERT_EQ(qk_strip_packet(c->platform_pkt, 4), 0);
    c->len = qk_platform_packet_length(c->platform_pkt);
    c->parse_flags = 0x1;
    uint64_t short_803 = qk_sched_stats_get(QK_SS_IDS_803_LEN);
    EXPECT_EQ(qk_parse_n_check_packet(c), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_803_LEN), short_803 + 1);
    // An IPv4 total length past the frame passes the basic parse with the
    // IDS checks off; with them on again the Ingress check refuses it.
    std::vector<uint8_t> total = udp;
    total[16] = 0x05;  // 1,400 + 14 bytes
    total[17] = 0x78;
    QK_KNOB_SET(ids_checks, 0);
    c = parsed(total);
    QK_KNOB_SET(ids_checks, 1);
    c->parse_flags = 0x3;
    uint64_t consistency = qk_sched_stats_get(QK_SS_IDS_V4_CONSISTENCY);
    EXPECT_EQ(qk_parse_n_check_packet(c), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_V4_CONSISTENCY), consistency + 1);
    // The same for a fragment whose offset (8,189 units, 65,512 bytes) puts
    // its payload past 64 KiB.
    std::vector<uint8_t> far = udp;
    far[20] = 0x1f;
    far[21] = 0xfd;
    QK_KNOB_SET(ids_checks, 0);
    c = parsed(far);
    QK_KNOB_SET(ids_checks, 1);
    c->parse_flags = 0x3;
    uint64_t payload = qk_sched_stats_get(QK_SS_IDS_V4_PAYLOAD);
    EXPECT_EQ(qk_parse_n_check_packet(c), 1);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_IDS_V4_PAYLOAD), payload + 1);

    for (qk_packet_context *x : made) {
        qk_platform_free_packet(x->platform_pkt);
        qk_free_packet(x);
    }
}

// Storm control at the Ingress stage: a broadcast is refused by the
// broadcast flag alone, any other group address by the multicast flag (an
// LACP or KNP address only from a virtual port, never from an uplink), a
// unicast by neither; a refused frame is marked for the egress list's
// storm counters and counted as the port's drop.
TEST_F(SchedPacket, StormControlRefusesEachAddressClassByItsOwnFlag)
{
    constexpr uint32_t UPLINK = 20;
    uint32_t type = QK_PORT_TYPE_PHYS, mode = 0, vlan = 100;
    ASSERT_EQ(qk_create_port(UPLINK, &type), 0u);
    ASSERT_EQ(qk_set_port_mode(UPLINK, &mode), 0u);
    ASSERT_EQ(qk_set_port_native_vlan(UPLINK, &vlan), 0u);
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t mcast[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
    const uint8_t lacp[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x02};
    const uint8_t knp[6] = {0x03, 0x5a, 0x3c, 0x99, 0x99, 0x99};
    const uint8_t almost[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe};  // a group address, not broadcast
    struct {
        uint32_t src;
        const uint8_t *da;
        uint8_t bcast_flag, mcast_flag;
        uint8_t want_bcast, want_mcast;
    } cases[] = {
        {A, MAC_B, 1, 1, 0, 0},      {A, bcast, 1, 0, 1, 0},       {A, bcast, 0, 1, 0, 0},
        {A, mcast, 0, 1, 0, 1},      {A, mcast, 1, 0, 0, 0},       {A, almost, 1, 0, 0, 0},
        {A, almost, 0, 1, 0, 1},     {A, lacp, 0, 1, 0, 1},        {A, knp, 0, 1, 0, 1},
        {UPLINK, lacp, 0, 1, 0, 0},  {UPLINK, knp, 0, 1, 0, 0},    {UPLINK, mcast, 0, 1, 0, 1},
    };
    qk_sched_port port{};
    for (const auto &c : cases) {
        ASSERT_TRUE(qk_port_reads.port_lookup(c.src, &port));
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(c.src);
        e->storm_drop[0] = c.bcast_flag;
        e->storm_drop[1] = c.mcast_flag;
        uint64_t drops = rx_drops(c.src);
        qk_packet_context *ctx = context(frame(c.da, MAC_A, 64), c.src);
        ASSERT_EQ(qk_packet_parse_basic(ctx, &port, 0, 0xFFFFFFFFu), 0);
        qk_stage_result r = qk_port_ingress_stage(ctx);
        std::string what = std::to_string(c.src) + " " + std::to_string(c.da[0]) + ":" + std::to_string(c.da[5]) +
                           " flags " + std::to_string(c.bcast_flag) + std::to_string(c.mcast_flag);
        EXPECT_EQ(ctx->bcast_storm_drop, c.want_bcast) << what;
        EXPECT_EQ(ctx->mcast_storm_drop, c.want_mcast) << what;
        if (c.want_bcast || c.want_mcast) {
            EXPECT_EQ(r, QK_STAGE_DROP) << what;
            EXPECT_EQ(rx_drops(c.src), drops + 1) << what;
        } else if (c.src == A) {
            EXPECT_EQ(r, QK_STAGE_CONTINUE) << what;  // through every later step of the virtual port
        }
        e->storm_drop[0] = e->storm_drop[1] = 0;
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
    }
    uint32_t none = 0;
    EXPECT_EQ(qk_destroy_port(UPLINK, &none), 0u);
}

uint32_t g_tunnel_mode;
uint32_t answer_tunnel_mode(void)
{
    return g_tunnel_mode;
}

// A control-VLAN broadcast on an uplink: in layer 2 mode it is not learned
// off the domain's DR port, and without a domain for the control VLAN it is
// a counted drop; in layer 3 mode neither applies.
TEST_F(SchedPacket, ControlVlanBroadcastsOnAnUplinkAreCheckedInLayer2ModeOnly)
{
    constexpr uint32_t UPLINK = 20;
    uint32_t type = QK_PORT_TYPE_PHYS, mode = 0, vlan = 100;
    ASSERT_EQ(qk_create_port(UPLINK, &type), 0u);
    ASSERT_EQ(qk_set_port_mode(UPLINK, &mode), 0u);
    ASSERT_EQ(qk_set_port_native_vlan(UPLINK, &vlan), 0u);
    ASSERT_NE(qk_vlan_to_hwbd(100), 0u);
    ASSERT_EQ(qk_vlan_to_hwbd(101), 0u);
    uint32_t saved_vlan = 0;
    qk_get_card_control_vlan(0, &saved_vlan);
    auto saved_hook = stun_hooks.get_tunnel_mode;
    uint32_t saved_registered = stun_hooks_registered;
    stun_hooks.get_tunnel_mode = answer_tunnel_mode;
    stun_hooks_registered = 1;
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    struct {
        uint32_t tunnel_mode, control_vlan;
        uint8_t no_learn;
        uint64_t counted;
    } cases[] = {
        {QK_CARD_TUNNEL_MODE_L2, 100, 1, 0},
        {QK_CARD_TUNNEL_MODE_L3, 100, 0, 0},
        {QK_CARD_TUNNEL_MODE_L2, 101, 0, 1},
        {QK_CARD_TUNNEL_MODE_L3, 101, 0, 0},
    };
    qk_sched_port port{};
    ASSERT_TRUE(qk_port_reads.port_lookup(UPLINK, &port));
    for (const auto &c : cases) {
        g_tunnel_mode = c.tunnel_mode;
        uint32_t cv = c.control_vlan;
        ASSERT_EQ(qk_set_card_control_vlan(0, &cv), 0u);
        uint64_t drops = rx_drops(UPLINK);
        qk_packet_context *ctx = context(frame(bcast, MAC_A, 64), UPLINK);
        ASSERT_EQ(qk_packet_parse_basic(ctx, &port, 0, 0xFFFFFFFFu), 0);
        ctx->vlan = (uint16_t)c.control_vlan;
        ctx->seg = 77;
        qk_port_ingress_stage(ctx);
        std::string what = std::to_string(c.tunnel_mode) + " vlan " + std::to_string(c.control_vlan);
        EXPECT_EQ(ctx->no_learn, c.no_learn) << what;
        EXPECT_EQ(ctx->seg, 0u) << what;  // the port has no VXLAN mappings, dropped or not
        EXPECT_EQ(rx_drops(UPLINK) - drops, c.counted) << what;
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
    }
    stun_hooks.get_tunnel_mode = saved_hook;
    stun_hooks_registered = saved_registered;
    qk_set_card_control_vlan(0, &saved_vlan);
    uint32_t none = 0;
    EXPECT_EQ(qk_destroy_port(UPLINK, &none), 0u);
}

// Ingress and Egress test a port's block and SPAN roles through one word:
// each role alone on the source or the destination has its own effect.
TEST_F(SchedPacket, PortBlockAndSpanRolesActOnTheirOwnInIngressAndEgress)
{
    enum field { NONE, BLOCK, SPAN_RX, SPAN_TX, SPAN_DST };
    struct {
        uint32_t port;
        field f;
        bool ingress_drop, egress_drop;
    } cases[] = {
        {A, NONE, false, false},    {A, BLOCK, true, false},    {A, SPAN_RX, false, false},
        {A, SPAN_TX, false, false}, {A, SPAN_DST, true, false}, {B, BLOCK, false, true},
        {B, SPAN_RX, false, false}, {B, SPAN_TX, false, false}, {B, SPAN_DST, false, true},
    };
    qk_sched_port port{};
    for (const auto &c : cases) {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(c.port);
        uint32_t bit = 3;
        if (c.f == BLOCK) {
            ASSERT_EQ(qk_portblock_set(c.port, &bit), 0u);
        }
        uint8_t *count = c.f == SPAN_RX ? &e->is_spanning_ingress : c.f == SPAN_TX ? &e->is_spanning_egress
                         : c.f == SPAN_DST ? &e->is_span_dest : nullptr;
        if (count)
            *count = 1;
        std::string what = std::to_string(c.port) + " field " + std::to_string(c.f);
        uint64_t drops_a = rx_drops(A), drops_b = qk_get_ltl_port_entry_valid(B)->stats.tx_drops;

        ASSERT_TRUE(qk_port_reads.port_lookup(A, &port));
        qk_packet_context *ctx = context(frame(MAC_B, MAC_A, 64), A);
        ASSERT_EQ(qk_packet_parse_basic(ctx, &port, 0, 0xFFFFFFFFu), 0);
        qk_stage_result r = qk_port_ingress_stage(ctx);
        EXPECT_EQ(r, c.ingress_drop ? QK_STAGE_DROP : QK_STAGE_CONTINUE) << what;
        EXPECT_EQ(rx_drops(A), drops_a + (c.ingress_drop ? 1 : 0)) << what;
        if (!c.ingress_drop) {
            ctx->dest_ltl = B;
            EXPECT_EQ(qk_port_egress_stage(ctx), QK_STAGE_CONTINUE) << what;
            EXPECT_EQ(ctx->dest_ltl, c.egress_drop ? 0u : B) << what;
            // A drop leaves B for the list stage to count.
            if (c.egress_drop) {
                EXPECT_EQ(ctx->last_dest_ltl, B) << what;
            }
            EXPECT_EQ(qk_get_ltl_port_entry_valid(B)->stats.tx_drops, drops_b) << what;
        }

        if (c.f == BLOCK)
            qk_portblock_clear(c.port, &bit);
        if (count)
            *count = 0;
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
    }
}

// Lists of equal frames from A to B share one decision in the list
// scheduler; with A blocked the Ingress stage drops them, with B blocked the
// Egress stage. Each drop counter counts every frame, also those of a later
// list that find the decision in the CPU's persistent context: the port's
// receive (A) or transmit (B) drops, the port-block slot, the stage's drops
// and the port's record of them.
TEST_F(SchedPacket, ListsSharingADropCountEachFrameOnEveryDropCounter)
{
    // Each case's frames from a source address of their own: no case's
    // frames join the decision of the one before.
    const uint8_t SRC_2[6] = {0x02, 0, 0, 0x25, 0x60, 0x02};
    struct {
        const char *what;
        uint32_t blocked, stage, slot;
        const uint8_t *sa;
    } cases[] = {
        {"ingress", A, QK_STAGE_INGRESS, QK_SS_PORTBLOCK_IN, MAC_A},
        {"egress", B, QK_STAGE_EGRESS, QK_SS_PORTBLOCK_UC_OUT, SRC_2},
    };
    // B speaks first: A's frames go to B.
    qk_datapath_sched(context(frame(MAC_A, MAC_B, 64), B));
    for (const auto &c : cases) {
        const std::vector<uint8_t> f = frame(MAC_B, c.sa, 64);
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_sent.clear();
        }
        uint32_t bit = 3;
        ASSERT_EQ(qk_portblock_set(c.blocked, &bit), 0u);
        qk_port_stats_block_t &port = qk_get_ltl_port_entry_valid(c.blocked)->stats;
        uint64_t drops = port.rx_drops + port.tx_drops, slot = qk_sched_stats_get(c.slot),
                 stage = qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, c.stage, 3),
                 record = qk_sched_port_stats[c.blocked].drops[c.stage],
                 calls = qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, c.stage, 0);
        int64_t packets = hsw_pkt_outstanding();
        for (uint32_t n : {12u, 8u}) {
            qk_platform_pktlist_t l = nullptr;
            qk_platform_pktlist_init(&l, 0);
            for (uint32_t i = 0; i < n; i++) {
                vmk_PktHandle *pkt = nullptr;
                ASSERT_EQ(vmk_PktAlloc((uint32_t)f.size(), &pkt), VMK_OK);
                ASSERT_EQ(vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size()), VMK_OK);
                qk_platform_pktlist_enqueue(l, pkt, nullptr);
            }
            qk_sched_packet_list(A, l, 0, 0);
            EXPECT_EQ(qk_platform_pktlist_size(l), 0u);
            vmk_PktListFree(l);
        }
        qk_portblock_clear(c.blocked, &bit);
        EXPECT_EQ(hsw_pkt_outstanding(), packets);
        EXPECT_TRUE(sent_frames().empty());
        // One decision, or two when the first has aged out of the CPU
        // before the second list.
        EXPECT_LE(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, c.stage, 0) - calls, 2u);
        EXPECT_EQ(port.rx_drops + port.tx_drops - drops, 20u);
        EXPECT_EQ(qk_sched_stats_get(c.slot) - slot, 20u);
        EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, c.stage, 3) - stage, 20u);
        EXPECT_EQ(qk_sched_port_stats[c.blocked].drops[c.stage] - record, 20u);
    }
}

TEST_F(SchedPacket, EgressDebugSwitchesDropOnlyWithTheDropSwitch)
{
    struct {
        uint32_t qk_fwd_settings::*knob;
        bool drop;
    } cases[] = {
        {&qk_fwd_settings::drop_egress, true},
        {&qk_fwd_settings::print_aipc, false},
        {&qk_fwd_settings::print_inband, false},
    };
    qk_sched_port port{};
    for (const auto &c : cases) {
        qk_fwd.*c.knob = 1;
        uint64_t drops_b = qk_get_ltl_port_entry_valid(B)->stats.tx_drops;
        ASSERT_TRUE(qk_port_reads.port_lookup(A, &port));
        qk_packet_context *ctx = context(frame(MAC_B, MAC_A, 64), A);
        ASSERT_EQ(qk_packet_parse_basic(ctx, &port, 0, 0xFFFFFFFFu), 0);
        EXPECT_EQ(qk_port_ingress_stage(ctx), QK_STAGE_CONTINUE);
        ctx->dest_ltl = B;
        EXPECT_EQ(qk_port_egress_stage(ctx), QK_STAGE_CONTINUE);
        qk_fwd.*c.knob = 0;
        EXPECT_EQ(ctx->dest_ltl, c.drop ? 0u : B) << c.drop;
        if (c.drop) {
            EXPECT_EQ(ctx->last_dest_ltl, B);
        }
        EXPECT_EQ(qk_get_ltl_port_entry_valid(B)->stats.tx_drops, drops_b) << c.drop;
        // Neither port is the AIPC or an in-band port: nothing is marked.
        EXPECT_EQ(ctx->print, 0) << c.drop;
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
    }
}

// The CPU print marks a frame from the CPU's in-band ports, the bad print a
// frame sent back out of its source; only while each is set.
TEST_F(SchedPacket, EgressMarksFramesFromTheCpuAndBackToTheirSourceForPrinting)
{
    struct {
        uint32_t qk_fwd_settings::*knob;
        uint32_t dest;
        uint16_t reason;
    } cases[] = {
        {&qk_fwd_settings::print_cpu, 5, 0x20},
        {&qk_fwd_settings::print_cpu, 1, 0x20},
        {&qk_fwd_settings::print_bad, A, 0x100},
    };
    for (const auto &c : cases) {
        for (uint32_t on : {0u, 1u}) {
            qk_fwd.*c.knob = on;
            qk_packet_context *ctx = context(frame(MAC_B, MAC_A, 64), A);
            ctx->dest_ltl = c.dest;
            qk_port_egress_stage(ctx);
            qk_fwd.*c.knob = 0;
            EXPECT_EQ(ctx->print, on ? 1 : 0) << c.dest;
            EXPECT_EQ(ctx->print_reason & c.reason, on ? c.reason : 0) << c.dest;
            qk_platform_free_packet(ctx->platform_pkt);
            ctx->platform_pkt = nullptr;
            qk_free_packet(ctx);
        }
    }
}
// With the card's in-band MAC-move switch on, the egress stage prints the
// RARP broadcasts of the control mode's in-band port on its packet VLAN,
// and nothing else.
TEST_F(SchedPacket, EgressPrintsInBandRarpBroadcastsWhileTheCardAsks)
{
    const uint8_t BCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint32_t inb = qk_get_l2_or_l3_inb_ltl(), vlan = qk_get_l2_or_l3_packet_vlan();
    constexpr uint32_t ring = 1u << 16;
    std::vector<uint64_t> area((ring + 64) / 8);
    qk_pktlog_exit();
    qk_pktlog_set_buffer_ptr(area.data(), ring);
    ASSERT_EQ(qk_pktlog_init(256, ring), 0u);
    struct {
        const char *what;
        uint32_t on, src, vlan;
        const uint8_t *da;
        uint16_t ethertype;
        uint64_t printed;
    } cases[] = {
        {"in-band RARP broadcast", 1, inb, vlan, BCAST, 0x8035, 1},
        {"switch off", 0, inb, vlan, BCAST, 0x8035, 0},
        {"other source", 1, A, vlan, BCAST, 0x8035, 0},
        {"other VLAN", 1, inb, vlan + 1, BCAST, 0x8035, 0},
        {"unicast", 1, inb, vlan, MAC_B, 0x8035, 0},
        {"ARP", 1, inb, vlan, BCAST, 0x0806, 0},
    };
    for (const auto &c : cases) {
        qk_card.log_inb_mac_move = c.on;
        qk_packet_context *ctx = context(frame(c.da, MAC_A, 64), c.src);
        memcpy(ctx->da, c.da, 6);
        ctx->vlan = (uint16_t)c.vlan;
        ctx->l2_valid = 1;
        ctx->ethertype = c.ethertype;
        ctx->dest_ltl = B;
        qk_pktlog_info_t before{}, after{};
        qk_pktlog_get_info(&before);
        qk_port_egress_stage(ctx);
        qk_pktlog_get_info(&after);
        EXPECT_EQ(after.written - before.written, c.printed) << c.what;
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
    }
    qk_card.log_inb_mac_move = 0;
    qk_pktlog_exit();
    qk_pktlog_set_buffer_ptr(nullptr, 0);
}
// Leaf mode's Ingress marks a frame for the ingress capture print when the
// capture filter takes it, and does nothing else.
TEST_F(SchedPacket, LeafIngressMarksOnlyFramesTheIngressCaptureFilterTakes)
{
    struct {
        uint32_t on, ltl, vlan;
        bool marked;
    } cases[] = {
        {1, A, 0, true},    {1, B, 0, false},   {1, 0, 0, false},   {0, A, 0, false},
        {1, 0, 100, true},  {1, A, 100, true},  {1, B, 100, false}, {1, A, 101, false},
    };
    for (const auto &c : cases) {
        qk_fwd.print_ingress = c.on;
        qk_fwd.print_ingress_ltl = c.ltl;
        qk_fwd.print_ingress_vlan = c.vlan;
        qk_packet_context *ctx = context(frame(MAC_B, MAC_A, 64), A);
        ctx->vlan = 100;
        EXPECT_EQ(qk_port_hswpkt_ingress(ctx), 0);
        EXPECT_EQ(ctx->print, c.marked ? 1 : 0) << c.on << " " << c.ltl << " " << c.vlan;
        EXPECT_EQ(ctx->print_reason, c.marked ? 1 : 0) << c.on << " " << c.ltl << " " << c.vlan;
        EXPECT_EQ(ctx->dest_ltl, 0u);
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
    }
    qk_fwd.print_ingress = qk_fwd.print_ingress_ltl = qk_fwd.print_ingress_vlan = 0;
}

// A transmit that sends nothing: it frees the list and reports every frame
// dropped.
uint32_t refusing_tx(uint32_t, void *, qk_platform_pktlist_t list, qk_packet_context *)
{
    uint32_t n = 0;
    while (qk_platform_pkt_t p = qk_platform_pktlist_dequeue(list, nullptr)) {
        n++;
        qk_platform_free_packet(p);
    }
    return n;
}

// The list stages of Ingress and Egress count, send and drop a context's
// list the same with the port debug lines and the scheduler log on as with
// them off (the stages take another path when they are on).
TEST_F(SchedPacket, TheListStagesCountSendAndDropTheSameWithTheirLogsOnOrOff)
{
    const uint8_t BCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t MCAST[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
    constexpr uint32_t SEG = 7;  // the segment worker's queue
    if (!qk_get_ltl_port_entry_valid(SEG)) {
        uint32_t type = QK_PORT_TYPE_PHYS;
        ASSERT_EQ(qk_create_port(SEG, &type), 0u);
    }
    qk_port_tx_list_fn seg_tx = qk_get_ltl_port_entry_valid(SEG)->tx_list_fn;
    enum kind { EGRESS, INGRESS };
    struct {
        const char *what;
        kind stage;
        uint32_t dest, src, orig_src;
        const uint8_t *da;
        uint16_t ip_total_len;
        qk_port_tx_list_fn tx;  // the destination's transmit
        bool bcast_storm;
        // Expected on the counted port: packets, unicast, broadcast, jumbo,
        // drops; frames sent, the scheduler's dropped lists, A's broadcast
        // storm counter.
        uint32_t counted;
        uint64_t pkts, ucast, bcast, jumbo, drops, sent, lists_dropped, storm;
    } cases[] = {
        {"unicast to B", EGRESS, B, A, 0, MAC_B, 50, record_tx, false, B, 3, 3, 0, 0, 0, 3, 0, 0},
        {"broadcast to B", EGRESS, B, A, 0, BCAST, 50, record_tx, false, B, 3, 0, 3, 0, 0, 3, 0, 0},
        {"jumbo to B", EGRESS, B, A, 0, MAC_B, 1501, record_tx, false, B, 3, 3, 0, 3, 0, 3, 0, 0},
        {"B's transmit refuses", EGRESS, B, A, 0, MAC_B, 50, refusing_tx, false, B, 3, 3, 0, 0, 3, 0, 1, 0},
        {"B without a transmit", EGRESS, B, A, 0, MAC_B, 50, nullptr, false, B, 3, 3, 0, 0, 3, 0, 1, 0},
        // No port: a drop counted on the last destination (B) and the
        // source's storm counter.
        {"no port, storm mark", EGRESS, 1048, A, 0, MAC_B, 50, record_tx, true, B, 0, 0, 0, 0, 3, 0, 1, 3},
        {"no source", EGRESS, B, 1047, 0, MAC_B, 50, record_tx, false, B, 3, 3, 0, 0, 0, 0, 0, 0},
        // Without a source entry a list to no port is freed uncounted.
        {"no port, no source", EGRESS, 1048, 1047, 0, MAC_B, 50, record_tx, true, B, 0, 0, 0, 0, 0, 0, 0, 0},
        {"multicast to B", EGRESS, B, A, 0, MCAST, 50, record_tx, false, B, 3, 0, 0, 0, 0, 3, 0, 0},
        {"1500 to B", EGRESS, B, A, 0, MAC_B, 1500, record_tx, false, B, 3, 3, 0, 0, 0, 3, 0, 0},
        {"9000 to B", EGRESS, B, A, 0, MAC_B, 9000, record_tx, false, B, 3, 3, 0, 0, 0, 3, 0, 0},
        // The queue's transmit takes the list uncounted; without one it is
        // an ordinary port.
        {"to the segment queue", EGRESS, SEG, A, 0, MAC_B, 50, record_tx, false, SEG, 0, 0, 0, 0, 0, 3, 0, 0},
        {"to the queue without a transmit", EGRESS, SEG, A, 0, MAC_B, 50, nullptr, false, SEG, 3, 3, 0, 0, 3, 0, 1,
         0},
        {"from A", INGRESS, B, A, 0, MAC_B, 50, record_tx, false, A, 3, 3, 0, 0, 0, 0, 0, 0},
        {"jumbo from A", INGRESS, B, A, 0, BCAST, 8999, record_tx, false, A, 3, 0, 3, 3, 0, 0, 0, 0},
        {"from A as channel 1040", INGRESS, B, 1040, A, MAC_B, 50, record_tx, false, A, 3, 3, 0, 0, 0, 0, 0, 0},
    };
    uint32_t debug = qk_debug_print_qkport, sched_log = qk_sched_log_enabled;
    for (bool logged : {false, true}) {
        qk_debug_print_qkport = logged ? (debug | 0x10) : (debug & ~0x10u);
        qk_sched_log_enabled = logged ? 1 : 0;
        for (const auto &c : cases) {
            std::string what = std::string(c.what) + (logged ? ", logged" : "");
            qk_port_entry_t *a = qk_get_ltl_port_entry_valid(A), *n = qk_get_ltl_port_entry_valid(c.counted);
            if (c.stage == EGRESS && c.dest < QK_PORT_TABLE_ENTRIES)
                qk_get_ltl_port_entry_valid(c.dest)->tx_list_fn = c.tx;
            {
                std::lock_guard<std::mutex> g(g_mu);
                g_sent.clear();
            }
            qk_port_stats_block_t before = n->stats;
            uint64_t lists_dropped = qk_sched_stats_get(QK_SS_TX_LISTS_DROPPED), storm = a->storm_counters[0];
            int64_t packets = hsw_pkt_outstanding();

            std::vector<uint8_t> f = frame(c.da, MAC_A, 64);
            qk_packet_context *ctx = context(f, c.src);
            qk_platform_pktlist_t own = qk_packet_own_list(ctx);
            ctx->pkt_list = own;
            qk_platform_pktlist_enqueue(own, ctx->platform_pkt, nullptr);
            for (int i = 0; i < 2; i++) {
                vmk_PktHandle *p = nullptr;
                ASSERT_EQ(vmk_PktAlloc((uint32_t)f.size(), &p), VMK_OK);
                ASSERT_EQ(vmk_PktCopyBytesIn(p, 0, f.data(), (uint32_t)f.size()), VMK_OK);
                qk_platform_pktlist_enqueue(own, p, nullptr);
            }
            ctx->list_count = 3;
            ctx->list_bytes = 3 * f.size();
            memcpy(ctx->da, c.da, 6);
            ctx->ip_total_len = c.ip_total_len;
            ctx->dest_ltl = c.dest;
            ctx->last_dest_ltl = B;
            ctx->orig_src_ltl = c.orig_src;
            ctx->bcast_storm_drop = c.bcast_storm;

            if (c.stage == EGRESS) {
                EXPECT_EQ(qk_port_egress_list_stage(ctx), 0u) << what;
                EXPECT_EQ(ctx->pkt_list, nullptr) << what;
                EXPECT_EQ(ctx->platform_pkt, nullptr) << what;
                EXPECT_EQ(n->stats.tx_pkts - before.tx_pkts, c.pkts) << what;
                EXPECT_EQ(n->stats.tx_bytes - before.tx_bytes, c.pkts * f.size()) << what;
                EXPECT_EQ(n->stats.tx_ucast_pkts - before.tx_ucast_pkts, c.ucast) << what;
                EXPECT_EQ(n->stats.tx_bcast_pkts - before.tx_bcast_pkts, c.bcast) << what;
                EXPECT_EQ(n->stats.tx_jumbo_pkts - before.tx_jumbo_pkts, c.jumbo) << what;
                EXPECT_EQ(n->stats.tx_drops - before.tx_drops, c.drops) << what;
                std::vector<sent> out = sent_frames();
                EXPECT_EQ(out.size(), c.sent) << what;
                for (const sent &x : out)
                    EXPECT_EQ(x.ltl, c.dest) << what;
                EXPECT_EQ(qk_sched_stats_get(QK_SS_TX_LISTS_DROPPED) - lists_dropped, c.lists_dropped) << what;
                EXPECT_EQ(a->storm_counters[0] - storm, c.storm) << what;
                EXPECT_EQ(hsw_pkt_outstanding(), packets) << what;
            } else {
                EXPECT_EQ(qk_port_ingress_list_stage(ctx), 0u) << what;
                EXPECT_EQ(n->stats.rx_pkts - before.rx_pkts, c.pkts) << what;
                EXPECT_EQ(n->stats.rx_bytes - before.rx_bytes, c.pkts * f.size()) << what;
                EXPECT_EQ(n->stats.rx_ucast_pkts - before.rx_ucast_pkts, c.ucast) << what;
                EXPECT_EQ(n->stats.rx_bcast_pkts - before.rx_bcast_pkts, c.bcast) << what;
                EXPECT_EQ(n->stats.rx_jumbo_pkts - before.rx_jumbo_pkts, c.jumbo) << what;
                qk_platform_pktlist_free(own);
            }
            ctx->pkt_list = nullptr;
            ctx->platform_pkt = nullptr;
            qk_free_packet(ctx);
        }
    }
    qk_debug_print_qkport = debug;
    qk_sched_log_enabled = sched_log;
    qk_get_ltl_port_entry_valid(B)->tx_list_fn = record_tx;
    qk_get_ltl_port_entry_valid(SEG)->tx_list_fn = seg_tx;
}

// A list that needs a tag leaves with the hardware VLAN tag on every
// frame: the priority over the encapsulation VLAN when there is one, else
// over the frame's VLAN.
TEST_F(SchedPacket, TheEgressListTagsEveryFrameWithThePriorityAndTheEncapsulationVlanFirst)
{
    struct {
        uint16_t vlan, vlan_word;
        uint8_t tag_needed;
        uint16_t tci;
    } cases[] = {
        {100, 0, 1, 0xA064},
        {100, 200, 1, (5 << 13) | 200},
        {100, 200, 0, 0},
    };
    for (const auto &c : cases) {
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_sent.clear();
        }
        std::vector<uint8_t> f = frame(MAC_B, MAC_A, 64);
        qk_packet_context *ctx = context(f, A);
        qk_platform_pktlist_t own = qk_packet_own_list(ctx);
        ctx->pkt_list = own;
        qk_platform_pktlist_enqueue(own, ctx->platform_pkt, nullptr);
        vmk_PktHandle *p = nullptr;
        ASSERT_EQ(vmk_PktAlloc((uint32_t)f.size(), &p), VMK_OK);
        ASSERT_EQ(vmk_PktCopyBytesIn(p, 0, f.data(), (uint32_t)f.size()), VMK_OK);
        qk_platform_pktlist_enqueue(own, p, nullptr);
        ctx->list_count = 2;
        ctx->list_bytes = 2 * f.size();
        memcpy(ctx->da, MAC_B, 6);
        ctx->dest_ltl = B;
        ctx->cos = 5;
        ctx->vlan = c.vlan;
        ctx->vlan_word = c.vlan_word;
        ctx->tag_needed = c.tag_needed;
        EXPECT_EQ(qk_port_egress_list_stage(ctx), 0u);
        std::vector<sent> out = sent_frames();
        ASSERT_EQ(out.size(), 2u) << c.vlan_word;
        for (const sent &x : out)
            EXPECT_EQ(x.tci, c.tci) << c.vlan_word << " " << (int)c.tag_needed;
        qk_free_packet(ctx);
    }
}

// The list stage takes at most one of late segmentation (its flag) and the
// delayed encapsulation (its flag, out of a trunk), segmentation first; the
// list is sent either way.
std::string g_late;

TEST_F(SchedPacket, TheEgressListSegmentsLateOrEncapsulatesOutOfATrunkByTheFeatureFlags)
{
    const qk_fwd_feature_ops_t saved = qk_fwd_features;
    const auto saved_encap = qk_fwd_calls.vxlan_delayed_encap;
    qk_fwd_features.vxlan_late_tso = [](qk_packet_context *) { g_late += 't'; };
    qk_fwd_calls.vxlan_delayed_encap = [](qk_packet_context *) -> uint32_t {
        g_late += 'e';
        return 0;
    };
    qk_port_entry_t *dst = qk_get_ltl_port_entry(B);
    ASSERT_NE(dst, nullptr);
    const uint8_t mode = dst->mode;
    struct {
        uint32_t features;
        uint8_t mode;
        const char *calls;
    } cases[] = {
        {0, QK_PORT_MODE_TRUNK, ""},
        {QK_FEATURE_LATE_TSO, QK_PORT_MODE_ACCESS, "t"},
        {0x100000, QK_PORT_MODE_ACCESS, ""},
        {0x100000, QK_PORT_MODE_TRUNK, "e"},
        {QK_FEATURE_LATE_TSO | 0x100000, QK_PORT_MODE_TRUNK, "t"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.features);
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_sent.clear();
        }
        g_late.clear();
        dst->mode = c.mode;
        std::vector<uint8_t> f = frame(MAC_B, MAC_A, 64);
        qk_packet_context *ctx = context(f, A);
        qk_platform_pktlist_t own = qk_packet_own_list(ctx);
        ctx->pkt_list = own;
        qk_platform_pktlist_enqueue(own, ctx->platform_pkt, nullptr);
        ctx->list_count = 1;
        ctx->list_bytes = f.size();
        memcpy(ctx->da, MAC_B, 6);
        ctx->dest_ltl = B;
        ctx->feature_flags = c.features;
        EXPECT_EQ(qk_port_egress_list_stage(ctx), 0u);
        EXPECT_EQ(g_late, c.calls) << (int)c.mode;
        EXPECT_EQ(sent_frames().size(), 1u);
        qk_free_packet(ctx);
    }
    dst->mode = mode;
    qk_fwd_features = saved;
    qk_fwd_calls.vxlan_delayed_encap = saved_encap;
}

// SPAN's calls go through the stages' table: a port's SPAN source role,
// or a SPAN source VLAN on a port that carries the VLAN-source mark, calls
// SPAN once with the port's entry; without either SPAN is never asked. The
// stage Ingress, the per-packet scheduler's Ingress and Egress alike.
struct span_record {
    std::vector<std::pair<char, qk_port_entry_t *>> calls;  // 'i' ingress, 'e' egress
    std::vector<uint32_t> vlans_asked;
    uint32_t source_vlan = 0;
};
span_record g_span;

TEST_F(SchedPacket, SpanIsCalledForASourcePortOrASourceVlanOnly)
{
    const qk_fwd_call_ops_t saved = qk_fwd_calls;
    qk_fwd_calls.span_ingress = [](qk_packet_context *, qk_port_entry_t *e) { g_span.calls.push_back({'i', e}); };
    qk_fwd_calls.span_egress = [](qk_packet_context *, qk_port_entry_t *e) { g_span.calls.push_back({'e', e}); };
    qk_fwd_calls.is_vlan_span_src = [](uint32_t vlan) -> uint32_t {
        g_span.vlans_asked.push_back(vlan);
        return vlan == g_span.source_vlan;
    };
    qk_port_entry_t *a = qk_get_ltl_port_entry_valid(A), *b = qk_get_ltl_port_entry_valid(B);
    struct {
        const char *what;
        uint8_t rx_a, tx_b, vlan_mark;
        uint32_t source_vlan;
        std::vector<std::pair<char, qk_port_entry_t *>> want;
        size_t asked;  // is_vlan_span_src calls of Ingress and Egress
    } cases[] = {
        {"nothing", 0, 0, 0, 100, {}, 0},
        {"A receive source", 1, 0, 0, 0, {{'i', a}}, 0},
        {"B transmit source", 0, 1, 0, 0, {{'e', b}}, 0},
        {"VLAN 100 a source", 0, 0, 1, 100, {{'i', a}, {'e', b}}, 2},
        {"marked, no source VLAN", 0, 0, 1, 200, {}, 2},
        {"A source and VLAN 100 source: one copy", 1, 0, 1, 100, {{'i', a}, {'e', b}}, 1},
    };
    for (const auto &c : cases) {
        for (bool per_packet : {false, true}) {
            std::string what = std::string(c.what) + (per_packet ? " (per-packet)" : "");
            a->is_spanning_ingress = c.rx_a;
            b->is_spanning_egress = c.tx_b;
            a->span_vlan_src = b->span_vlan_src = c.vlan_mark;
            g_span = span_record{};
            g_span.source_vlan = c.source_vlan;
            qk_packet_context *ctx = context(frame(MAC_B, MAC_A, 64), A);
            if (per_packet) {
                ctx->stage_mask &= ~(1ull << 3);
                EXPECT_EQ(qk_port_ingress(ctx), 0u) << what;
            } else {
                qk_sched_port port{};
                ASSERT_TRUE(qk_port_reads.port_lookup(A, &port));
                ASSERT_EQ(qk_packet_parse_basic(ctx, &port, 0, 0xFFFFFFFFu), 0);
                EXPECT_EQ(qk_port_ingress_stage(ctx), QK_STAGE_CONTINUE) << what;
            }
            ctx->dest_ltl = B;
            EXPECT_EQ(qk_port_egress_stage(ctx), QK_STAGE_CONTINUE) << what;
            EXPECT_EQ(g_span.calls, c.want) << what;
            EXPECT_EQ(g_span.vlans_asked.size(), c.asked) << what;
            for (uint32_t v : g_span.vlans_asked)
                EXPECT_EQ(v, 100u) << what;
            qk_platform_free_packet(ctx->platform_pkt);
            ctx->platform_pkt = nullptr;
            qk_free_packet(ctx);
        }
    }
    a->is_spanning_ingress = b->is_spanning_egress = a->span_vlan_src = b->span_vlan_src = 0;
    qk_fwd_calls = saved;
}

}  // namespace
