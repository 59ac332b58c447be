// The control protocols on the frame path: LACP PDUs from upstream, the
// supervisor and the agent; ECP frames from the network and from the agent;
// discovery frames routed by their trailer; with frames as host packets on
// the port-table fixture. Copies the data path sends are collected from the
// scheduler run's lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_stage.h"
#include "pipeline/stage_ingress.h"
#include "pipeline_host.h"
#include "pipeline/qk_fwd_settings.h"
#include "platform/qk_pktlog.h"
#include "card/qk_card.h"
#include "channel/qk_pc_table.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_port_addr.h"
#include "pt_fixture.h"
#include "uplink/qk_dbus.h"
#include "uplink/qk_ecp.h"
#include "uplink/qk_inband.h"
#include "uplink/qk_knp.h"
#include "uplink/qk_uplink_lacp.h"
#include "uplink/qk_uplink.h"

namespace {

constexpr uint32_t U1 = 18, U2 = 19, U3 = 20;  // uplinks; U2 and U3 are members of PC
constexpr uint32_t PC = 1041;                  // channel index 1
constexpr uint64_t EGRESS = 1ull << QK_STAGE_EGRESS;

std::vector<uint8_t> mac_of(uint32_t ltl)
{
    return {0x00, 0x50, 0x56, 0x00, 0x00, (uint8_t)ltl};
}

qk_lacp_port_info side(uint16_t port, uint8_t state, uint8_t sys_last)
{
    qk_lacp_port_info i{};
    i.sys_priority = 0x8000;
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, sys_last};
    std::memcpy(i.sys_mac, mac, 6);
    i.key = 0x21;
    i.port_priority = 0xff;
    i.port_number = port;
    i.state = state;
    return i;
}

std::vector<uint8_t> lacp_frame(const qk_lacp_pdu_info &pdu, uint8_t src_last = 0x77)
{
    std::vector<uint8_t> f(QK_LACP_FRAME_LEN, 0);
    std::memcpy(f.data(), qk_lacp_dmac, 6);
    const uint8_t smac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, src_last};
    std::memcpy(f.data() + 6, smac, 6);
    f[12] = 0x88;
    f[13] = 0x09;
    EXPECT_EQ(qk_lacp_encode_pdu(&pdu, f.data() + 14, QK_LACP_PDU_LEN), 0);
    return f;
}

std::vector<uint8_t> ecp_frame(const std::vector<uint8_t> &dmac, uint32_t len)
{
    std::vector<uint8_t> f(len);
    for (uint32_t i = 0; i < len; i++)
        f[i] = (uint8_t)(i * 7 + 3);
    std::memcpy(f.data(), dmac.data(), 6);
    f[12] = 0x89;
    f[13] = 0x40;
    return f;
}

struct heard_t {
    uint32_t type;
    std::vector<uint8_t> data;
};
std::vector<heard_t> heard;

void on_lacp(const void *p)
{
    heard.push_back({QK_DP_NOTIFY_LACP_PDU, {(const uint8_t *)p, (const uint8_t *)p + sizeof(qk_lacp_pdu_notify)}});
}
void on_ecp(const void *p)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    uint16_t w;
    std::memcpy(&w, b + 6, 2);
    heard.push_back({QK_DP_NOTIFY_ECP_PDU, {b, b + 8 + (w >> 1)}});
}

class UplinkFrames : public pt::PortTable {
  protected:
    void SetUp() override
    {
        th::platform_up();
        ASSERT_EQ(qk_packet_init(), 0);
        pt::PortTable::SetUp();
        qk_lacp_set_db_ptr(table.data());
        qk_lacp_db_init();
        for (uint32_t l : {U1, U2, U3}) {
            create(l, QK_PORT_TYPE_PHYS);
            std::memcpy(entry(l)->mac_addr, mac_of(l).data(), 6);
            uint32_t vlan = 100 + l;
            ASSERT_EQ(qk_set_port_native_vlan(l, &vlan), 0u);
        }
        create(PC, QK_PORT_TYPE_PC);
        std::memcpy(entry(PC)->mac_addr, mac_of(0x41).data(), 6);
        uint32_t index = 1;
        ASSERT_EQ(qk_set_port_pc_entry_index(PC, &index), 0u);
        qk_channel_members_t m{};
        m.member[0][0] = U2;
        m.member[0][1] = U3;
        ASSERT_EQ(qk_set_channel_members(1, &m), 0u);
        qk_pc_pair_t count{0, 2};
        ASSERT_EQ(qk_set_num_ports_in_pc(1, &count), 0u);
        for (uint32_t l : {U2, U3})
            qk_port_st(entry(l)->pc_ltl, PC);
        qk_inb_phys_table_clear();
        std::memset(qk_inb_mux_mac_tbl, 0, sizeof(qk_inb_mux_mac_tbl));
        lacp_offload_enabled = 0;
        ecp_status = 1;
        qk_ctx_list_init(&active);
        qk_ctx_list_init(&done);
        heard.clear();
        ASSERT_EQ(qk_notify_init(), 0u);
        ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_LACP_PDU, on_lacp, 0), 0);
        ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_ECP_PDU, on_ecp, 0), 0);
    }
    void TearDown() override
    {
        qk_dp_unregister_notification(QK_DP_NOTIFY_LACP_PDU, on_lacp);
        qk_dp_unregister_notification(QK_DP_NOTIFY_ECP_PDU, on_ecp);
        qk_notify_exit();
        for (qk_packet_context *c : sent())
            release(c);
        for (qk_packet_context *c : mine)
            release(c);
        ecp_status = 0;
        qk_lacp_set_db_ptr(nullptr);
        pt::PortTable::TearDown();
        qk_packet_exit();
        EXPECT_EQ(th::live_packets(), 0);
        th::platform_down();
    }
    static void release(qk_packet_context *c)
    {
        if (c->platform_pkt)
            qk_platform_free_packet(c->platform_pkt);
        qk_free_packet(c);
    }
    // A parsed context of the frame from src, in this test's scheduler run.
    qk_packet_context *ctx(const std::vector<uint8_t> &frame, uint32_t src, uint32_t mapped = 0xFFFFFFFFu)
    {
        qk_packet_context *c = qk_alloc_packet();
        EXPECT_NE(c, nullptr);
        qk_packet_setup_context(c, th::packet(frame, mapped), src);
        std::memcpy(c->da, frame.data(), 6);  // as the scheduler's parse leaves them
        std::memcpy(c->sa, frame.data() + 6, 6);
        std::memcpy(&c->ethertype, frame.data() + 12, 2);
        EXPECT_LE(qk_parse_n_check_packet(c), 0);
        c->active_list = &active;
        c->completion_list = &done;
        mine.push_back(c);
        return c;
    }
    // The contexts appended to the run so far (taken off the lists).
    std::vector<qk_packet_context *> sent()
    {
        std::vector<qk_packet_context *> v;
        for (qk_ctx_list *l : {&active, &done}) {
            for (qk_packet_context *c = l->head; c; c = c->next)
                v.push_back(c);
            qk_ctx_list_init(l);
        }
        return v;
    }
    static std::vector<uint8_t> frame_of(qk_packet_context *c) { return th::bytes(c->platform_pkt); }
    static std::vector<uint8_t> head6(qk_packet_context *c)
    {
        std::vector<uint8_t> f = frame_of(c);
        f.resize(6);
        return f;
    }

    std::vector<qk_lacp_port_t> table = std::vector<qk_lacp_port_t>(QK_LACP_NUM_PORTS);
    qk_ctx_list active{}, done{};
    std::vector<qk_packet_context *> mine;
};

// ---------------------------------------------------------------------------
// LACP
// ---------------------------------------------------------------------------

TEST_F(UplinkFrames, UpstreamPduIsCachedAndWithOffloadGoesOnlyToTheAgent)
{
    qk_lacp_pdu_info pdu{side(5, 0x3d, 0xaa), side(9, 0x3d, 0xbb)};
    std::vector<uint8_t> f = lacp_frame(pdu);
    lacp_offload_enabled = 1;
    EXPECT_EQ(qk_proc_lacp_pdu(ctx(f, U1), 0, nullptr), 1u);  // never to the supervisor
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(heard.size(), 1u);
    qk_lacp_pdu_notify n;
    std::memcpy(&n, heard[0].data.data(), sizeof(n));
    EXPECT_EQ(n.ltl, U1);
    EXPECT_EQ(std::memcmp(&n.pdu, &pdu, sizeof(pdu)), 0);
    qk_lacp_port_t *rec = qk_lacp_get_port(U1);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(std::memcmp(&rec->upstream_pdu, &pdu, sizeof(pdu)), 0);
    EXPECT_EQ(std::vector<uint8_t>(rec->upstream_mac, rec->upstream_mac + 6),
              std::vector<uint8_t>(f.begin() + 6, f.begin() + 12));
    // A refused notification does not send the PDU on either.
    qk_dp_unregister_notification(QK_DP_NOTIFY_LACP_PDU, on_lacp);
    EXPECT_EQ(qk_proc_lacp_pdu(ctx(f, U1), 0, nullptr), 1u);
    EXPECT_TRUE(sent().empty());
}

// The agent is not alive here: a member of a channel whose upstream is
// channeling is answered once per PDU with the roles swapped; nothing else
// is answered, and no PDU goes on to the supervisor.
TEST_F(UplinkFrames, HeadlessReplayAnswersOnlyAChannelingChannelMember)
{
    struct {
        uint32_t uplink;
        uint8_t upstream_state;
        bool answered;
    } cases[] = {
        {U2, 0x3d, true}, {U2, 0x3c, true}, {U2, 0x3f, false}, {U2, 0x05, false}, {U1, 0x3d, false},
    };
    for (const auto &k : cases) {
        qk_lacp_pdu_info pdu{side(7, k.upstream_state, 0xaa), side(3, 0x3d, 0xbb)};
        qk_packet_context *c = ctx(lacp_frame(pdu), k.uplink);
        if (k.uplink == U2) {  // the Ingress stage put the channel in front
            c->orig_src_ltl = U2;
            c->src_ltl = PC;
        }
        EXPECT_EQ(qk_proc_lacp_pdu(c, 0, nullptr), 1u);
        EXPECT_EQ(c->dest_ltl, 0u);
        std::vector<qk_packet_context *> out = sent();
        ASSERT_EQ(out.size(), k.answered ? 1u : 0u) << k.uplink << " " << (int)k.upstream_state;
        if (!k.answered)
            continue;
        qk_packet_context *r = out[0];
        EXPECT_EQ(r->src_ltl, 1u);
        EXPECT_EQ(r->act_src_ltl, 11u);
        EXPECT_EQ(r->orig_src_ltl, 0u);
        EXPECT_EQ(r->dest_ltl, k.uplink);
        EXPECT_EQ(r->stage_mask, EGRESS);
        EXPECT_EQ(r->list_stage_mask, EGRESS);
        EXPECT_EQ(r->modified, 1);
        std::vector<uint8_t> rf = frame_of(r);
        EXPECT_EQ(std::vector<uint8_t>(rf.begin() + 6, rf.begin() + 12), mac_of(k.uplink));
        qk_lacp_pdu_info back{};
        ASSERT_EQ(qk_lacp_decode_pdu(k.uplink, 0, rf.data(), (uint32_t)rf.size(), &back), 0);
        EXPECT_EQ(std::memcmp(&back.actor, &pdu.partner, sizeof(back.actor)), 0);
        EXPECT_EQ(std::memcmp(&back.partner, &pdu.actor, sizeof(back.partner)), 0);
        release(r);
    }
}

TEST_F(UplinkFrames, SelfSourcedPduIsForwardedWithoutTouchingTheCache)
{
    qk_lacp_pdu_info pdu{side(7, 0x3d, 0xaa), side(3, 0x3d, 0xbb)};
    qk_packet_context *c = ctx(lacp_frame(pdu), U1);
    c->lacp_flags = 1;
    EXPECT_EQ(qk_proc_lacp_pdu(c, 0, nullptr), 0u);
    qk_lacp_pdu_info zero{};
    EXPECT_EQ(std::memcmp(&qk_lacp_get_port(U1)->upstream_pdu, &zero, sizeof(zero)), 0);
}

TEST_F(UplinkFrames, SupervisorPduIsCachedAndDroppedOnlyOnTheLoneInbandUplink)
{
    qk_lacp_pdu_info pdu{side(2, 0x3d, 0xcc), side(4, 0x3d, 0xdd)};
    const uint8_t peer[6] = {0x00, 0x22, 0xbd, 0x00, 0x00, 0x01};
    qk_packet_context *c = ctx(lacp_frame(pdu), 1);
    c->dest_ltl = U1;
    EXPECT_EQ(qk_proc_lacp_pdu(c, 1, peer), 0u);
    EXPECT_EQ(std::memcmp(&qk_lacp_get_port(U1)->sup_pdu, &pdu, sizeof(pdu)), 0);
    EXPECT_EQ(qk_proc_lacp_pdu(c, 1, nullptr), 0u);  // no peer: nothing to do
    // The in-band path rides U1 alone (up, with a device): LACP on U1 would
    // take it down.
    qk_phys_port_entry_t &phys = qk_phys_port_table[U1 - 18];
    qk_phys_port_entry_t saved = phys;
    phys.in_use = 1;
    phys.ltl = U1;
    phys.link_state = 1;
    qk_platform_dev_t dev{77};
    ASSERT_EQ(qk_set_port_platform_device(U1, &dev), 0u);
    ASSERT_EQ(qk_inb_phys_add_port(U1), 0u);
    EXPECT_EQ(qk_proc_lacp_pdu(c, 1, peer), 1u);
    EXPECT_EQ(qk_is_lacp_allowed(U1, 0), 1u);
    EXPECT_EQ(qk_is_lacp_allowed(U2, 0), 0u);
    EXPECT_EQ(qk_is_lacp_allowed(17, 0), 1u);
    EXPECT_EQ(qk_is_lacp_allowed(50, 1), 1u);
    qk_set_port_platform_device(U1, nullptr);
    phys = saved;
    // With offload the supervisor's PDUs are dropped.
    lacp_offload_enabled = 1;
    c->dest_ltl = U2;
    EXPECT_EQ(qk_proc_lacp_pdu(c, 1, peer), 1u);
}

// While a supervisor upgrade is in progress the data path speaks for the
// upstream: the upgrade supervisor (mux entry 1, API version 0) hears the
// upstream's next PDU once when the knob asks for it, and its own PDUs are
// answered with the upstream's state phased by its progress, never sent
// upstream. Without an upgrade, or from a supervisor of another version,
// nothing is made.
TEST_F(UplinkFrames, UpgradeSupervisorIsNotifiedOnceAndAnsweredInPhases)
{
    const uint8_t sup1[6] = {0x00, 0x22, 0xbd, 0x00, 0x00, 0x01}, sup2[6] = {0x00, 0x22, 0xbd, 0x00, 0x00, 0x02};
    qk_inb_mux_mac_t e0{}, e1{};
    std::memcpy(e0.mac, sup1, 6);
    e0.valid = 1;
    e0.version = 2;
    std::memcpy(e1.mac, sup2, 6);
    e1.valid = 1;
    qk_inb_mux_mac_tbl[0] = e0;
    qk_inb_mux_mac_tbl[1] = e1;
    qk_set_dpa_heartbeat(1);
    uint32_t upgrade = 1;
    ASSERT_EQ(qk_set_card_upgrade_state(0, &upgrade), 0u);
    const qk_lacp_port_info up = side(7, 0x3d, 0xaa), old = side(2, 0x3d, 0xcc);
    // The old supervisor's and the upstream's views of the channel.
    qk_packet_context *c = ctx(lacp_frame({old, up}), 1);
    c->dest_ltl = U1;
    ASSERT_EQ(qk_proc_lacp_pdu(c, 1, sup1), 0u);
    uint32_t knob = 1;
    ASSERT_EQ(qk_set_lacp_upgrade_notify(U1, &knob), 0u);
    EXPECT_EQ(qk_proc_lacp_pdu(ctx(lacp_frame({up, old}, 0x55), U1), 0, nullptr), 0u);
    std::vector<qk_packet_context *> out = sent();
    ASSERT_EQ(out.size(), 1u);
    auto toward_inband = [](qk_packet_context *r) {
        EXPECT_EQ(r->src_ltl, U1);
        EXPECT_EQ(r->act_src_ltl, 0u);
        EXPECT_EQ(r->dest_ltl, 1u);
        EXPECT_EQ(r->stage_mask, QK_CTX_DEFAULT_STAGE_MASK);
        EXPECT_EQ(r->list_stage_mask, QK_CTX_DEFAULT_STAGE_MASK);
        EXPECT_EQ(r->lacp_flags, 1u);
        std::vector<uint8_t> f = frame_of(r);
        EXPECT_EQ(f[11], 0x55);  // the upstream's MAC
        qk_lacp_pdu_info back{};
        EXPECT_EQ(qk_lacp_decode_pdu(U1, 0, f.data(), (uint32_t)f.size(), &back), 0);
        return back;
    };
    qk_lacp_pdu_info n = toward_inband(out[0]);
    EXPECT_EQ(std::memcmp(&n.actor, &up, sizeof(up)), 0);
    EXPECT_EQ(std::memcmp(&n.partner, &old, sizeof(old)), 0);
    release(out[0]);
    EXPECT_EQ(table[U1 - 18].upgrade_notify, 0);
    EXPECT_EQ(qk_proc_lacp_pdu(ctx(lacp_frame({up, old}, 0x55), U1), 0, nullptr), 0u);
    EXPECT_TRUE(sent().empty());  // one shot
    // The upgrade supervisor's PDUs: actor state of the answer by its progress.
    struct {
        uint8_t upg_state;
        uint16_t upg_port;
        bool answered;
        uint8_t answer_state;
    } cases[] = {
        {0x05, 2, true, 0x05},   // not in sync: sync, collecting, distributing cleared
        {0x0d, 2, true, 0x1d},   // in sync, not collecting: distributing cleared
        {0x3d, 2, true, 0x3d},
        {0x39, 2, false, 0},     // not aggregating
        {0x3d, 3, false, 0},     // another port than the old supervisor's
    };
    for (const auto &k : cases) {
        qk_lacp_port_info upg = side(k.upg_port, k.upg_state, 0xcc);
        qk_packet_context *t = ctx(lacp_frame({upg, up}), 1);
        t->dest_ltl = U1;
        EXPECT_EQ(qk_proc_lacp_pdu(t, 1, sup2), 1u);
        out = sent();
        ASSERT_EQ(out.size(), k.answered ? 1u : 0u) << (int)k.upg_state;
        if (!k.answered)
            continue;
        qk_lacp_pdu_info a = toward_inband(out[0]);
        EXPECT_EQ(a.actor.state, k.answer_state) << (int)k.upg_state;
        EXPECT_EQ(std::memcmp(&a.partner, &upg, sizeof(upg)), 0);
        release(out[0]);
    }
    // The second supervisor's PDU goes upstream (and is cached) when no
    // upgrade runs or when it is not the upgrade supervisor.
    for (uint8_t version : {(uint8_t)0, (uint8_t)1}) {
        upgrade = version == 0 ? 2 : 1;
        ASSERT_EQ(qk_set_card_upgrade_state(0, &upgrade), 0u);
        qk_inb_mux_mac_tbl[1].version = version;
        qk_packet_context *t = ctx(lacp_frame({side(2, 0x05, 0xcc), up}), 1);
        t->dest_ltl = U1;
        EXPECT_EQ(qk_proc_lacp_pdu(t, 1, sup2), 0u);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(table[U1 - 18].sup_pdu.actor.state, 0x05);
        table[U1 - 18].sup_pdu.actor.state = 0x3d;
    }
    upgrade = 0;
    qk_set_card_upgrade_state(0, &upgrade);
    qk_set_dpa_heartbeat(0);
}

TEST_F(UplinkFrames, AgentPduLeavesTheUplinkItsActorPortNames)
{
    for (uint16_t port : {(uint16_t)0x0101, (uint16_t)33}) {
        qk_lacp_pdu_info pdu{side(port, 0x3d, 0xee), side(4, 0x3d, 0xdd)};
        std::vector<uint8_t> f = lacp_frame(pdu);
        qk_packet_context *c = ctx(f, QK_LTL_LACP_INDEX);
        EXPECT_EQ(qk_lacp_input(c), 1u);
        EXPECT_EQ(c->dest_ltl, 0u);
        std::vector<qk_packet_context *> out = sent();
        if (port == 33) {  // LTL 50 is no uplink
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        qk_packet_context *r = out[0];
        EXPECT_EQ(r->dest_ltl, U1);
        EXPECT_EQ(r->src_ltl, 1u);
        EXPECT_EQ(r->vlan, 100 + U1);
        EXPECT_EQ(r->stage_mask, EGRESS);
        std::vector<uint8_t> rf = frame_of(r);
        std::vector<uint8_t> want = f;
        std::memcpy(want.data() + 6, mac_of(U1).data(), 6);
        EXPECT_EQ(rf, want);
        release(r);
    }
    // Other frames from the internal port are not LACP's.
    qk_packet_context *c = ctx(ecp_frame(mac_of(U1), 64), QK_LTL_LACP_INDEX);
    EXPECT_EQ(qk_lacp_input(c), 0u);
    EXPECT_EQ(qk_lacp_input(nullptr), 1u);
}

TEST_F(UplinkFrames, UndecodablePduIsDropped)
{
    qk_lacp_pdu_info pdu{side(7, 0x3d, 0xaa), side(3, 0x3d, 0xbb)};
    std::vector<uint8_t> f = lacp_frame(pdu);
    f.resize(100);
    EXPECT_EQ(qk_proc_lacp_pdu(ctx(f, U1), 0, nullptr), 1u);
    f = lacp_frame(pdu);
    f[14] = 2;  // marker protocol
    EXPECT_EQ(qk_proc_lacp_pdu(ctx(f, U1), 0, nullptr), 1u);
    EXPECT_EQ(qk_proc_lacp_pdu(nullptr, 0, nullptr), 1u);
}

// ---------------------------------------------------------------------------
// ECP
// ---------------------------------------------------------------------------

TEST_F(UplinkFrames, EcpFramesReachTheAgentOnlyWhileTheRelayIsOnAndForThisHost)
{
    std::vector<uint8_t> f = ecp_frame(mac_of(U1), 1514);
    ecp_status = 0;
    EXPECT_EQ(qk_ecp_input(ctx(f, U1)), 0u);
    ecp_status = 1;
    // Another host's MAC: dropped, nothing notified.
    EXPECT_EQ(qk_ecp_input(ctx(ecp_frame(mac_of(0x99), 64), U1)), 1u);
    EXPECT_TRUE(heard.empty());
    // Not wholly mapped: made contiguous, then two pieces.
    qk_packet_context *c = ctx(f, U1, 200);
    c->vlan = 7;
    EXPECT_EQ(qk_ecp_input(c), 1u);
    EXPECT_EQ(c->modified, 1);
    ASSERT_EQ(heard.size(), 2u);
    std::vector<uint8_t> piece(QK_ECP_NOTIFY_MAX);
    ASSERT_EQ(qk_ecp_rx_piece(U1, 7, f.data(), 1514, 0, piece.data()), 1024u);
    EXPECT_EQ(heard[0].data, std::vector<uint8_t>(piece.begin(), piece.begin() + 8 + 1015));
    ASSERT_EQ(qk_ecp_rx_piece(U1, 7, f.data(), 1514, 1, piece.data()), 508u);
    EXPECT_EQ(heard[1].data, std::vector<uint8_t>(piece.begin(), piece.begin() + 8 + 499));
    // Longer than 1514: dropped.
    heard.clear();
    EXPECT_EQ(qk_ecp_input(ctx(ecp_frame(mac_of(U1), 1515), U1)), 1u);
    EXPECT_TRUE(heard.empty());
    // A channel member's frame names the channel; any member's MAC will do.
    EXPECT_EQ(qk_ecp_input(ctx(ecp_frame(mac_of(U3), 80), U2)), 1u);
    ASSERT_EQ(heard.size(), 1u);
    uint32_t rx;
    std::memcpy(&rx, heard[0].data.data(), 4);
    EXPECT_EQ(rx, PC);
    // Other ethertypes are not ECP's.
    std::vector<uint8_t> other = ecp_frame(mac_of(U1), 80);
    other[13] = 0x41;
    EXPECT_EQ(qk_ecp_input(ctx(other, U1)), 0u);
}

// Also with the relay switched off since the agent handed the frame over:
// the de-associates sent as EVB goes off are still on their way then.
TEST_F(UplinkFrames, AgentEcpFrameIsSentByItsTrailerWithTheTrailerZeroed)
{
    for (auto [status, vlan] : {std::pair<uint32_t, uint16_t>{1, 0}, {1, 55}, {0, 55}}) {
        SCOPED_TRACE("status " + std::to_string(status) + " vlan " + std::to_string(vlan));
        ecp_status = status;
        std::vector<uint8_t> f = ecp_frame({0x01, 0x80, 0xc2, 0x00, 0x00, 0x00}, 90);
        uint16_t dst = U1;
        std::memcpy(f.data() + 86, &dst, 2);
        std::memcpy(f.data() + 88, &vlan, 2);
        qk_packet_context *c = ctx(f, QK_LTL_LACP_INDEX);
        EXPECT_EQ(qk_ecp_input(c), 1u);
        EXPECT_EQ(c->dest_ltl, 0u);
        std::vector<qk_packet_context *> out = sent();
        ASSERT_EQ(out.size(), 1u);
        qk_packet_context *r = out[0];
        EXPECT_EQ(r->dest_ltl, U1);
        EXPECT_EQ(r->vlan, vlan ? vlan : 100 + U1);  // 0: the destination's native VLAN
        EXPECT_EQ(r->src_ltl, 1u);
        EXPECT_EQ(r->act_src_ltl, 11u);
        EXPECT_EQ(r->stage_mask, EGRESS);
        std::vector<uint8_t> rf = frame_of(r);
        ASSERT_EQ(rf.size(), 90u);
        std::memset(f.data() + 86, 0, 4);
        EXPECT_EQ(rf, f);
        // The copy passes the hook again from LTL 1 and is switched.
        EXPECT_EQ(qk_proc_ecp_pdu(r), 0u);
        release(r);
    }
}

// ---------------------------------------------------------------------------
// Discovery frames
// ---------------------------------------------------------------------------

TEST_F(UplinkFrames, DiscoveryFrameIsRoutedByItsTrailerOnlyFromTheInternalPort)
{
    auto knp = [](uint32_t trailer) {
        std::vector<uint8_t> f(80, 0x5a);
        std::memcpy(f.data(), qk_knp_dmac, 6);
        f[76] = (uint8_t)(trailer >> 24);
        f[77] = (uint8_t)(trailer >> 16);
        f[78] = (uint8_t)(trailer >> 8);
        f[79] = (uint8_t)trailer;
        return f;
    };
    qk_packet_context *c = ctx(knp(U1), QK_LTL_LACP_INDEX);
    EXPECT_EQ(qk_proc_knp_packet(c), 0u);
    EXPECT_EQ(c->dest_ltl, U1);
    EXPECT_EQ(c->vlan, 100 + U1);
    EXPECT_EQ(c->len, 76u);
    EXPECT_EQ(th::bytes(c->platform_pkt).size(), 76u);
    // The frame leaves on the VLAN the uplink resolved, not the one a
    // settings copy holds.
    entry(U1)->cp_info.native_vlan = 999;
    c = ctx(knp(U1), QK_LTL_LACP_INDEX);
    EXPECT_EQ(qk_proc_knp_packet(c), 0u);
    EXPECT_EQ(c->vlan, 100 + U1);
    // A virtual machine's frame to the discovery address chooses no port.
    c = ctx(knp(U1), 60);
    EXPECT_EQ(qk_proc_knp_packet(c), 1u);
    // No port behind the trailer, or none at all.
    EXPECT_EQ(qk_proc_knp_packet(ctx(knp(1048), QK_LTL_LACP_INDEX)), 1u);
    EXPECT_EQ(qk_proc_knp_packet(ctx(knp(30), QK_LTL_LACP_INDEX)), 1u);
    std::vector<uint8_t> big = knp(U1);
    big.reserve(1600);
    big.resize(1600, 0);
    EXPECT_EQ(qk_proc_knp_packet(ctx(big, QK_LTL_LACP_INDEX)), 1u);
}

// ---------------------------------------------------------------------------
// Supervisor bus
// ---------------------------------------------------------------------------

constexpr uint32_t VM = 60;
const std::vector<uint8_t> SUP0 = {0x00, 0x22, 0xbd, 0x00, 0x00, 0x10};
const std::vector<uint8_t> SUP1 = {0x00, 0x22, 0xbd, 0x00, 0x00, 0x11};

uint16_t be16(const std::vector<uint8_t> &f, size_t off)
{
    return (uint16_t)(f[off] << 8 | f[off + 1]);
}

// The ones' complement sum of a range with its checksum in place: 0 when the
// checksum is right.
uint16_t residue(const std::vector<uint8_t> &f, size_t off, size_t len)
{
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        s += be16(f, off + i);
    if (len & 1)
        s += (uint32_t)f[off + len - 1] << 8;
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return (uint16_t)~s;
}

class Dbus : public UplinkFrames {
  protected:
    void SetUp() override
    {
        UplinkFrames::SetUp();
        for (uint32_t l : {1u, 5u, VM}) {
            create(l, QK_PORT_TYPE_VIRT);
            std::memcpy(entry(l)->mac_addr, mac_of(l).data(), 6);
        }
        uint32_t vif = 0x1b000150, ifx = 0x1a000012;  // the VM's virtual interface; U1's global index
        ASSERT_EQ(qk_set_port_veth_if_index(VM, &vif), 0u);
        ASSERT_EQ(qk_set_port_if_index(U1, &ifx), 0u);
    }
    static void sup(uint32_t i, const std::vector<uint8_t> &mac, uint8_t version = 1)
    {
        qk_inb_mux_mac_t e{};
        std::memcpy(e.mac, mac.data(), 6);
        e.valid = 1;
        e.version = version;
        ASSERT_EQ(qk_set_inb_mux_mac(i, &e), 0u);
    }
    // A frame of len bytes from the VM.
    static std::vector<uint8_t> vm_frame(const std::vector<uint8_t> &dmac, uint32_t len)
    {
        std::vector<uint8_t> f(len, 0x3c);
        std::memcpy(f.data(), dmac.data(), 6);
        std::memcpy(f.data() + 6, mac_of(VM).data(), 6);
        f[12] = 0x08;
        f[13] = 0x06;
        return f;
    }
    static qk_dbus_hdr_t hdr_of(const std::vector<uint8_t> &f)
    {
        qk_dbus_hdr_t h{};
        qk_dbus_hdr_read(f.data() + QK_DBUS_SNAP_LEN, &h);
        return h;
    }
    // A frame from supervisor mac to dmac carrying inner, with the header h
    // (its CRC computed here unless bad_crc).
    static std::vector<uint8_t> from_sup(const std::vector<uint8_t> &mac, const std::vector<uint8_t> &dmac,
                                         qk_dbus_hdr_t h, const std::vector<uint8_t> &inner, bool bad_crc = false)
    {
        std::vector<uint8_t> f(QK_DBUS_ENCAP_LEN + inner.size());
        std::copy(inner.begin(), inner.end(), f.begin() + QK_DBUS_ENCAP_LEN);
        qk_dbus_snap_write(f.data(), dmac.data(), mac.data(), (uint32_t)f.size());
        h.version = h.version ? h.version : 1;
        h.frame_len = (uint16_t)(f.size() - 32);
        h.dbus_crc = 0;
        h.dbus_crc = qk_dbus_hdr_crc(&h);
        if (bad_crc) {  // over the big-endian words
            uint8_t be[32];
            qk_dbus_hdr_write(&h, be);
            std::memset(be + 28, 0, 4);
            h.dbus_crc = qk_dbus_crc16(be, 30);
        }
        qk_dbus_hdr_write(&h, f.data() + QK_DBUS_SNAP_LEN);
        return f;
    }
};

TEST_F(Dbus, FrameToTheInbandPortIsEncapsulatedTowardThePrimary)
{
    std::vector<uint8_t> inner = vm_frame({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 100);
    qk_packet_context *c = ctx(inner, VM);
    c->dest_ltl = 1;
    c->vlan = 0x123;
    c->cos = 0x15;
    EXPECT_EQ(qk_dbus_inband_encap(c), 0xFFFFFFFFu);  // no primary supervisor yet
    sup(0, SUP0);
    c = ctx(inner, VM);
    c->dest_ltl = 1;
    c->vlan = 0x123;
    c->cos = 0x15;
    ASSERT_EQ(qk_dbus_inband_encap(c), 1u);
    std::vector<uint8_t> f = frame_of(c);
    ASSERT_EQ(f.size(), 154u);
    EXPECT_EQ(c->len, 154u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 6), SUP0);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 6, f.begin() + 12), mac_of(1));
    EXPECT_EQ(std::vector<uint8_t>(c->da, c->da + 6), SUP0);
    EXPECT_EQ(be16(f, 12), 140);
    const std::vector<uint8_t> snap = {0xaa, 0xaa, 0x03, 0x02, 0x5a, 0x3c, 0x01, 0x15};
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 14, f.begin() + 22), snap);
    qk_dbus_hdr_t h = hdr_of(f);
    EXPECT_EQ(h.source_ltl, 0x1b000150u);
    EXPECT_EQ(h.dst_ltl, 1u);  // LTL 1 has no global index: the local LTL
    EXPECT_EQ(h.cos_field, 5);
    EXPECT_EQ(h.dbus_type, 1);
    EXPECT_EQ(h.frame_status, 0);
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.source_vlan, 0x123);
    EXPECT_EQ(h.frame_len, 122);
    EXPECT_EQ(h.dbus_crc, qk_dbus_hdr_crc(&h));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.end()), inner);
    // With the supervisor-bus capture setting the header is traced.
    th::log_on();
    th::clear_log();
    c = ctx(inner, VM);
    c->dest_ltl = 1;
    ASSERT_EQ(qk_dbus_inband_encap(c), 1u);
    EXPECT_FALSE(th::log_contains("Dbus header Out 32 bytes"));
    qk_fwd.print_dbus = 1;
    c = ctx(inner, VM);
    c->dest_ltl = 1;
    ASSERT_EQ(qk_dbus_inband_encap(c), 1u);
    qk_fwd.print_dbus = 0;
    EXPECT_TRUE(th::log_contains("Dbus header Out 32 bytes"));
    EXPECT_TRUE(th::log_contains("   source_ltl:   452985168 (0x1b000150)"));
    EXPECT_TRUE(th::log_contains("   version    :  1"));
}

TEST_F(Dbus, DiscoveryGoesToBothSupervisorsAndUpgradeLacpToTheSecondOnly)
{
    sup(0, SUP0);
    sup(1, SUP1, 0);
    std::vector<uint8_t> knp = vm_frame(std::vector<uint8_t>(qk_knp_dmac, qk_knp_dmac + 6), 80);
    uint32_t vlan = 77;
    qk_set_inband_vlan(0, &vlan);
    qk_packet_context *c = ctx(knp, U1);
    c->dest_ltl = 1;
    ASSERT_EQ(qk_dbus_inband_encap(c), 1u);
    EXPECT_EQ(head6(c), SUP0);
    std::vector<qk_packet_context *> out = sent();
    ASSERT_EQ(out.size(), 1u);
    std::vector<uint8_t> second = frame_of(out[0]);
    EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 6), SUP1);
    EXPECT_EQ(std::vector<uint8_t>(second.begin() + 54, second.end()), knp);
    EXPECT_EQ(hdr_of(second).source_ltl, 0x1a000012u);
    EXPECT_EQ(out[0]->vlan, 77);
    EXPECT_EQ(out[0]->src_ltl, 1u);
    EXPECT_EQ(out[0]->modified, 1);
    release(out[0]);

    // A PDU made for the upgrade supervisor: entry 1 only, flag cleared.
    qk_lacp_pdu_info pdu{side(2, 0x3d, 0xcc), side(4, 0x3d, 0xdd)};
    c = ctx(lacp_frame(pdu), U1);
    c->dest_ltl = 1;
    c->lacp_flags = 1;
    ASSERT_EQ(qk_dbus_inband_encap(c), 1u);
    EXPECT_EQ(head6(c), SUP1);
    EXPECT_EQ(c->lacp_flags, 0u);
    EXPECT_TRUE(sent().empty());
    qk_clear_inb_mux_mac(0, (void *)SUP1.data());
    c = ctx(lacp_frame(pdu), U1);
    c->dest_ltl = 1;
    c->lacp_flags = 1;
    EXPECT_EQ(qk_dbus_inband_encap(c), 0xFFFFFFFFu);
}

TEST_F(Dbus, PortSecurityFramesAreCutOthersAreNot)
{
    sup(0, SUP0);
    for (uint32_t dst : {5u, 1u}) {
        qk_packet_context *c = ctx(vm_frame(SUP0, 1500), VM);
        c->dest_ltl = dst;
        ASSERT_EQ(qk_dbus_inband_encap(c), 1u);
        EXPECT_EQ(frame_of(c).size(), dst == 5 ? 1458u : 1554u) << dst;
        EXPECT_EQ(c->len, dst == 5 ? 1458u : 1554u) << dst;
    }
}

// An IGMPv3 report (IP header with router alert, records of 8 bytes and of
// real sizes) over 1404 bytes is split in two halves with right lengths and
// checksums; reports that do not fit their frame and other frames are not.
std::vector<uint8_t> igmp_v3(uint32_t records, uint32_t sources_each, uint16_t claimed = 0)
{
    std::vector<uint8_t> f(14, 0);
    std::memcpy(f.data(), (const uint8_t[]){0x01, 0x00, 0x5e, 0x00, 0x00, 0x16}, 6);
    std::memcpy(f.data() + 6, mac_of(VM).data(), 6);
    f[12] = 0x08;
    const uint8_t ip[24] = {0x46, 0xc0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 10, 0, 0, 5, 224, 0, 0, 22, 0x94, 4, 0, 0};
    f.insert(f.end(), ip, ip + 24);
    std::vector<uint8_t> igmp = {0x22, 0, 0, 0, 0, 0, (uint8_t)((claimed ? claimed : records) >> 8),
                                 (uint8_t)(claimed ? claimed : records)};
    for (uint32_t r = 0; r < records; r++) {
        std::vector<uint8_t> rec = {4, 0, 0, (uint8_t)sources_each, 239, 1, (uint8_t)(r >> 8), (uint8_t)r};
        for (uint32_t k = 0; k < sources_each * 4; k++)
            rec.push_back((uint8_t)(r + k));
        igmp.insert(igmp.end(), rec.begin(), rec.end());
    }
    f.insert(f.end(), igmp.begin(), igmp.end());
    f[16] = (uint8_t)((f.size() - 14) >> 8);
    f[17] = (uint8_t)(f.size() - 14);
    return f;
}

TEST_F(Dbus, LargeIgmpV3ReportIsSplitInHalvesBoundedByItsFrame)
{
    sup(0, SUP0);
    struct {
        uint32_t records, sources;
        uint16_t claimed;
        bool split;
    } cases[] = {{300, 0, 0, true}, {101, 2, 0, true}, {300, 0, 400, false}};
    for (const auto &k : cases) {
        std::vector<uint8_t> f = igmp_v3(k.records, k.sources, k.claimed);
        if (k.records == 300 && k.sources == 0) {
            ASSERT_EQ(f.size(), 2446u);
        }
        qk_packet_context *c = ctx(f, VM);
        c->dest_ltl = 1;
        ASSERT_EQ(qk_dbus_inband_encap(c), 1u);
        std::vector<qk_packet_context *> out = sent();
        ASSERT_EQ(out.size(), k.split ? 1u : 0u) << k.records;
        std::vector<uint8_t> whole = frame_of(c);
        std::vector<uint8_t> a(whole.begin() + 54, whole.end());
        if (!k.split) {
            EXPECT_EQ(a, f);
            continue;
        }
        std::vector<uint8_t> b = frame_of(out[0]);  // the clone, not yet encapsulated
        release(out[0]);
        uint32_t rec = 8 + 4 * k.sources;
        uint32_t h = k.records / 2;
        for (const auto &[part, n] : {std::pair{a, h}, std::pair{b, k.records - h}}) {
            ASSERT_EQ(part.size(), 46 + rec * n);
            EXPECT_EQ(be16(part, 44), n);
            EXPECT_EQ(be16(part, 16), part.size() - 14);
            EXPECT_EQ(residue(part, 14, 24), 0) << "IP checksum";
            EXPECT_EQ(residue(part, 38, part.size() - 38), 0) << "IGMP checksum";
        }
        EXPECT_EQ(std::vector<uint8_t>(a.begin() + 46, a.end()),
                  std::vector<uint8_t>(f.begin() + 46, f.begin() + 46 + rec * h));
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 46, b.end()), std::vector<uint8_t>(f.begin() + 46 + rec * h, f.end()));
    }
    // An IGMPv2 report over 1404 bytes is not split.
    std::vector<uint8_t> v2 = igmp_v3(200, 0);
    v2[38] = 0x16;
    qk_packet_context *c = ctx(v2, VM);
    c->dest_ltl = 1;
    ASSERT_EQ(qk_dbus_inband_encap(c), 1u);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Dbus, FramesFromTheSupervisorAreCheckedAndDelivered)
{
    sup(0, SUP0);
    std::vector<uint8_t> inner = vm_frame(mac_of(VM), 64);
    qk_dbus_hdr_t to_vm{};
    to_vm.source_ltl = 0x1a000099;
    to_vm.dst_ltl = 27u << 24 | (VM - 50) << 4;  // local virtual Ethernet, port 10
    to_vm.source_vlan = 30;
    struct {
        const char *what;
        std::vector<uint8_t> frame;
        uint32_t result, src, dst;
    } cases[] = {
        {"to the in-band MAC", from_sup(SUP0, mac_of(1), to_vm, inner), 1, 1, VM},
        {"to broadcast", from_sup(SUP0, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, to_vm, inner), 1, 1, VM},
        {"to another MAC", from_sup(SUP0, mac_of(0x33), to_vm, inner), 0xFFFFFFFFu, 0, 0},
        {"from no supervisor", from_sup(SUP1, mac_of(1), to_vm, inner), 0xFFFFFFFFu, 0, 0},
        {"CRC over big-endian words", from_sup(SUP0, mac_of(1), to_vm, inner, true), 0xFFFFFFFFu, 0, 0},
    };
    for (auto &k : cases) {
        qk_packet_context *c = ctx(k.frame, 1);
        c->vlan = 4;
        EXPECT_EQ(qk_dbus_decap(c, 1), k.result) << k.what;
        if (k.result != 1)
            continue;
        EXPECT_EQ(c->src_ltl, k.src) << k.what;
        EXPECT_EQ(c->dest_ltl, k.dst) << k.what;
        EXPECT_EQ(c->vlan, 30) << k.what;
        EXPECT_EQ(frame_of(c), inner) << k.what;
        EXPECT_EQ(std::vector<uint8_t>(c->da, c->da + 6), mac_of(VM));
    }
    // Version 2 is refused; frame status 2 is no flood.
    qk_dbus_hdr_t h = to_vm;
    h.version = 2;
    EXPECT_EQ(qk_dbus_decap(ctx(from_sup(SUP0, mac_of(1), h, inner), 1), 1), 0xFFFFFFFFu);
    h = to_vm;
    h.frame_status = 2;
    qk_packet_context *c = ctx(from_sup(SUP0, mac_of(1), h, inner), 1);
    EXPECT_EQ(qk_dbus_decap(c, 1), 1u);
    EXPECT_EQ(c->src_ltl, 1u);
    // A flood with VLAN 0 keeps the context's VLAN; without its domain it
    // floods to LTL 1048; the source 5 is taken as it is; a SPAN copy is marked.
    h = to_vm;
    h.frame_status = 1;
    h.source_vlan = 0;
    h.source_ltl = 5;
    h.dbus_type = 3;
    c = ctx(from_sup(SUP0, mac_of(1), h, inner), 1);
    c->vlan = 4;
    EXPECT_EQ(qk_dbus_decap(c, 1), 1u);
    EXPECT_EQ(c->vlan, 4);
    EXPECT_EQ(c->src_ltl, 5u);
    EXPECT_EQ(c->dest_ltl, 1048u);
    EXPECT_EQ(c->span_copy, 1);
}

// The frames of refused or traced decapsulations in the packet log, each
// record's message naming why: a bad header CRC always, a frame to another
// MAC and every frame taken in only with the supervisor-bus capture setting.
TEST_F(Dbus, RefusedAndTracedFramesGoToThePacketLog)
{
    constexpr uint32_t ring = 1u << 16;
    std::vector<uint64_t> area((ring + 64) / 8);
    qk_pktlog_set_buffer_ptr(area.data(), ring);
    ASSERT_EQ(qk_pktlog_init(256, ring), 0u);
    sup(0, SUP0);
    std::vector<uint8_t> inner = vm_frame(mac_of(VM), 64);
    qk_dbus_hdr_t to_vm{};
    to_vm.source_ltl = 0x1a000099;
    to_vm.dst_ltl = 27u << 24 | (VM - 50) << 4;
    to_vm.source_vlan = 30;
    struct {
        const char *what;
        std::vector<uint8_t> frame;
        uint32_t setting;
        std::vector<std::string> messages;
    } cases[] = {
        {"bad CRC", from_sup(SUP0, mac_of(1), to_vm, inner, true), 0, {"Bad CRC on DBUS Header"}},
        {"bad CRC, traced", from_sup(SUP0, mac_of(1), to_vm, inner, true), 1, {"", "Bad CRC on DBUS Header"}},
        {"to another MAC", from_sup(SUP0, mac_of(0x33), to_vm, inner), 0, {}},
        {"to another MAC, traced", from_sup(SUP0, mac_of(0x33), to_vm, inner), 1,
         {"Invalid DBUS Packet Not Destined to Inband MAC"}},
        {"good", from_sup(SUP0, mac_of(1), to_vm, inner), 0, {}},
        {"good, traced", from_sup(SUP0, mac_of(1), to_vm, inner), 1, {""}},
    };
    uint64_t position = QK_CBUF_POSITION_START;
    for (auto &k : cases) {
        qk_fwd.print_dbus = k.setting;
        qk_packet_context *c = ctx(k.frame, 1);
        qk_dbus_decap(c, 1);
        std::vector<std::string> got;
        qk_pktlog_record_t rec;
        uint8_t data[256];
        while (qk_pktlog_read_next(&position, &rec, data, sizeof data) == 0)
            got.emplace_back(reinterpret_cast<const char *>(rec.message), strnlen((const char *)rec.message, 64));
        EXPECT_EQ(got, k.messages) << k.what;
    }
    qk_fwd.print_dbus = 0;
    qk_pktlog_exit();
    qk_pktlog_set_buffer_ptr(nullptr, 0);
}

// A frame the data path builds (a multicast query) takes the form of a
// frame from the primary supervisor: the in-band port's decapsulation gives
// it its destination port, VLAN and inner frame; without the supervisor's
// in-band MAC nothing is written.
TEST_F(Dbus, InjectedFrameIsDeliveredByTheInbandDecapsulation)
{
    uint32_t vif = 27u << 24 | (VM - 50) << 4;  // local virtual Ethernet
    ASSERT_EQ(qk_set_port_veth_if_index(VM, &vif), 0u);
    std::vector<uint8_t> inner = vm_frame(mac_of(VM), 60);
    std::vector<uint8_t> buf(QK_DBUS_ENCAP_LEN + inner.size());
    std::copy(inner.begin(), inner.end(), buf.begin() + QK_DBUS_ENCAP_LEN);
    EXPECT_EQ(qk_dbus_injected_encap(buf.data(), (uint32_t)buf.size(), 1, VM, 30, 0), -1);
    sup(0, SUP0);
    ASSERT_EQ(qk_dbus_injected_encap(buf.data(), (uint32_t)buf.size(), 1, VM, 30, 0), 1);
    qk_dbus_hdr_t h = hdr_of(buf);
    EXPECT_EQ(h.dst_ltl, vif);
    EXPECT_EQ(h.frame_status, 0);
    EXPECT_EQ(h.source_vlan, 30);
    qk_packet_context *c = ctx(buf, QK_LTL_INJECT);
    ASSERT_EQ(qk_dbus_decap(c, 1), 1u);
    EXPECT_EQ(c->src_ltl, 1u);
    EXPECT_EQ(c->dest_ltl, VM);
    EXPECT_EQ(c->vlan, 30);
    EXPECT_EQ(frame_of(c), inner);
}

TEST_F(Dbus, SupervisorLacpAndDiscoveryGoOnlyToUplinks)
{
    sup(0, SUP0);
    qk_lacp_pdu_info pdu{side(2, 0x3d, 0xcc), side(4, 0x3d, 0xdd)};
    qk_dbus_hdr_t h{};
    h.source_ltl = 1;
    h.dst_ltl = 0x1a000012;  // no global table here: a top byte converts to 0
    qk_packet_context *c = ctx(from_sup(SUP0, mac_of(1), h, lacp_frame(pdu)), 1);
    EXPECT_EQ(qk_dbus_decap(c, 1), 1u);  // destination 0: nothing more to do
    EXPECT_EQ(c->dest_ltl, 0u);
    h.dst_ltl = 27u << 24 | 10u << 4;  // LTL 60
    std::vector<uint8_t> knp = vm_frame(std::vector<uint8_t>(qk_knp_dmac, qk_knp_dmac + 6), 80);
    for (const std::vector<uint8_t> &inner : {lacp_frame(pdu), knp}) {
        c = ctx(from_sup(SUP0, mac_of(1), h, inner), 1);
        EXPECT_EQ(qk_dbus_decap(c, 1), 0xFFFFFFFFu);
        EXPECT_EQ(c->dest_ltl, 0u);
    }
}

}  // namespace
