// The LACP agent on the recording call channel and the virtual clock: its
// start and unwind, the configuration intake, the port state machine driven
// by a simulated partner's PDUs, the timers, the transmit limit, channel
// selection and the supervisor's requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agents/lacp/lacp_ports.h"
#include "agents/lacp/qk_lacp.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/lacp/qk_lacp_agent.h"
#include "core/dpa_cmd_handlers.h"
#include "dpa_cmds.h"
#include "hsw_rcli.h"
#include "dpa_timer.h"
#include "fw_env.h"
#include "hsw_agents_msg_api.h"
#include "qk_agent.h"
#include "qk_fsm.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_notify.h"

using namespace fwt;

namespace {

constexpr uint16_t OP_TX = 529, OP_STATE = 822, OP_NOTIFY_REG = 138, OP_HOST_CFG = 535;
const uint8_t PARTNER_MAC[6] = {0x52, 0x54, 0x00, 0x00, 0x00, 0x01};
dpa_time_t vnow;
void vclock(dpa_time_t *now) { *now = vnow; }

class LacpAgent : public FwTest {
  protected:
    bool started = false;
    uint16_t partner_prio = 0x8000;

    void SetUp() override
    {
        FwTest::SetUp();
        vnow = {1700000000, 0};  // the daemon's clock is the time of day
        dpa_timer_set_clock(vclock);
        ASSERT_EQ(qk_fsm_init(), 0);
        qk_dpa_set_cp_type(1);
        auto &dp = dpadbl::dp();
        dp.out_any[39] = le32(1);   // link up
        dp.out_any[209] = le32(1);  // privileged
        dp.out_any[193] = le32(0);  // headless
        dp.out_any[54] = le32(5);   // slot
        dp.out_any[255] = le32(0);  // channel number n is entry n
        dp.answer = [](const dpadbl::call &c, void *buf, uint32_t len, void *, uint32_t, uint32_t *status) {
            if (c.opcode == 255 && buf && len >= 4) {
                uint32_t v = c.key < 8 ? c.key : 8;
                std::memcpy(buf, &v, 4);
                *status = 0;
                return true;
            }
            return false;
        };
    }
    void TearDown() override
    {
        if (started)
            qk_lacp_agent_exit();
        qk_dpa_set_cp_type(0);
        qk_fsm_exit();
        dpa_timer_set_clock(nullptr);
        FwTest::TearDown();
    }
    void start()
    {
        ASSERT_EQ(qk_lacp_agent_init(), 0);
        started = true;
        dpadbl::dp().calls.clear();
    }
    void advance_ms(int64_t ms)
    {
        for (; ms > 0; ms -= 100) {
            int64_t step = ms < 100 ? ms : 100;
            int64_t ns = (int64_t)vnow.nsec + step * 1000000;
            vnow.sec += (int32_t)(ns / 1000000000);
            vnow.nsec = (int32_t)(ns % 1000000000);
            check_dpa_timers();
        }
    }
    static qk_lacp_port_entry_t *port(uint32_t ltl) { return qk_lacp_db_get_port(ltl); }
    static uint16_t state(uint32_t ltl) { return port(ltl) ? qk_lacp_port_cur_state(port(ltl)) : 0; }
    // PDUs the agent sent out of an uplink (its actor port number + 17).
    static std::vector<qk_lacp_pdu_info> pdus_of(uint32_t ltl)
    {
        std::vector<qk_lacp_pdu_info> out;
        for (const auto &c : dpadbl::calls_of(OP_TX)) {
            qk_lacp_pdu_info p{};
            if (c.in.size() == QK_LACP_FRAME_LEN &&
                qk_lacp_decode_pdu(0, 1, c.in.data(), (int)c.in.size(), &p) == 0 && p.actor.port_number + 17u == ltl)
                out.push_back(p);
        }
        return out;
    }
    static uint32_t last_dp_state(uint32_t ltl)
    {
        uint32_t v = 0xff;
        for (const auto &c : dpadbl::calls_of(OP_STATE))
            if (c.key == ltl && c.in.size() == 4)
                std::memcpy(&v, c.in.data(), 4);
        return v;
    }
    // The partner's PDU: its own side with the given state and its view of
    // our port (from our entry, as our last PDU told it).
    void partner_pdu(uint32_t ltl, uint8_t pa_state, uint16_t pa_port = 0, uint16_t pa_port_prio = 0xff)
    {
        qk_lacp_port_entry_t *p = port(ltl);
        ASSERT_NE(p, nullptr);
        qk_lacp_pdu_notify_t n{};
        n.ltl = ltl;
        n.pdu.actor.sys_priority = partner_prio;
        std::memcpy(n.pdu.actor.sys_mac, PARTNER_MAC, 6);
        n.pdu.actor.key = 0x21;
        n.pdu.actor.port_priority = pa_port_prio;
        n.pdu.actor.port_number = pa_port ? pa_port : (uint16_t)(ltl - 17);
        n.pdu.actor.state = pa_state;
        n.pdu.partner = p->actor;
        qk_lacp_proto_rx_pdu(&n);
    }
    static std::vector<uint16_t> states_seen(uint32_t ltl)
    {
        std::vector<uint16_t> out;
        const qk_fsm_t &f = port(ltl)->fsm;
        if (f.hist_index)
            out.push_back(f.history[0].state);
        for (uint32_t i = 0; i < f.hist_index; i++)
            if (f.history[i].new_state != QK_FSM_ST_NO_CHANGE && f.history[i].new_state != 0)
                if (out.empty() || out.back() != f.history[i].new_state)
                    out.push_back(f.history[i].new_state);
        return out;
    }
    // Configures the uplink active in a channel and brings it to 13 with a
    // partner that answers as an aggregating peer.
    void bring_up(uint32_t ltl, uint32_t channel = 0)
    {
        qk_lacp_agent_cfg_change(ltl, channel, 1, 0, 1);
        ASSERT_EQ(state(ltl), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
        partner_pdu(ltl, 0x07);  // active, short timeout, aggregatable: not in sync yet
        ASSERT_EQ(state(ltl), QK_LACP_ST_WAIT_CHANNEL_SELECT);
        advance_ms(2000);
        ASSERT_EQ(state(ltl), QK_LACP_ST_ATTACHED_TO_AGGREGATOR);
        partner_pdu(ltl, 0x0f);  // in sync
        ASSERT_EQ(state(ltl), QK_LACP_ST_COLLECTING);
        partner_pdu(ltl, 0x3f);  // collecting and distributing
        ASSERT_EQ(state(ltl), QK_LACP_ST_COLLECTING_AND_DISTRIBUTING);
    }
};

TEST_F(LacpAgent, AnActiveUplinkPassesEveryBringUpStateAndAggregates)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(bring_up(18));
    EXPECT_EQ(states_seen(18), (std::vector<uint16_t>{3, 4, 6, 9, 11, 10, 12, 13}));
    EXPECT_EQ(port(18)->fsm.queue, nullptr) << "the bring-up was completed";
    EXPECT_EQ(last_dp_state(18), 2u);
    // Host configuration {channel 0, active, 32768} programmed; offload on.
    bool host_cfg = false;
    for (const auto &c : dpadbl::calls_of(OP_HOST_CFG))
        host_cfg |= c.key == 18 && c.in == (dpadbl::bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0x80, 0, 0});
    EXPECT_TRUE(host_cfg);
    ASSERT_FALSE(dpadbl::calls_of(530).empty());
    EXPECT_EQ(dpadbl::calls_of(530).back().in, le32(1));
    // Our last PDU: actor collecting and distributing in sync, key 1, port 1,
    // the partner's identity copied.
    std::vector<qk_lacp_pdu_info> pdus = pdus_of(18);
    ASSERT_FALSE(pdus.empty());
    const qk_lacp_pdu_info &last = pdus.back();
    EXPECT_EQ(last.actor.key, 1);
    EXPECT_EQ(last.actor.port_number, 1);
    EXPECT_EQ(last.actor.state & 0x3d, 0x3d);
    EXPECT_EQ(std::memcmp(last.partner.sys_mac, PARTNER_MAC, 6), 0);
    EXPECT_EQ(last.actor.sys_mac[0] & 0x03, 0x02) << "a locally administered unicast system id";
    EXPECT_EQ(qk_lacp_agent_is_port_down(18), 0);
    EXPECT_EQ(qk_lacp_agent_is_port_down(19), 1);
    EXPECT_EQ(qk_lacp_agent_is_port_down(50), 0);
}

TEST_F(LacpAgent, PduIntervalFollowsThePartnersTimeoutBit)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(bring_up(18));
    dpadbl::dp().calls.clear();
    advance_ms(2900);
    partner_pdu(18, 0x3f);  // keeps the partner alive (short timeout)
    dpadbl::dp().calls.clear();
    advance_ms(5000);
    EXPECT_GE(pdus_of(18).size(), 4u);
    EXPECT_LE(pdus_of(18).size(), 6u);
    partner_pdu(18, 0x3d);  // long timeout from now on
    dpadbl::dp().calls.clear();
    advance_ms(29000);
    EXPECT_LE(pdus_of(18).size(), 1u);
    partner_pdu(18, 0x3d);
    dpadbl::dp().calls.clear();
    advance_ms(31000);
    EXPECT_GE(pdus_of(18).size(), 1u);
    EXPECT_LE(pdus_of(18).size(), 2u);
}

TEST_F(LacpAgent, PartnerTimeoutsGoByTheActorsTimeoutBit)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // No partner at all: 25 s after the start the port runs individual.
    qk_lacp_agent_cfg_change(18, 0, 1, 0, 1);
    advance_ms(24800);
    EXPECT_EQ(state(18), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
    advance_ms(400);
    EXPECT_EQ(state(18), QK_LACP_ST_INDIVIDUAL_OR_DEFAULT);
    EXPECT_EQ(last_dp_state(18), 3u);
    EXPECT_EQ(port(18)->fsm.queue, nullptr) << "the time-out completes the bring-up";
    // Aggregated (actor long timeout): a silent partner is dropped after 90 s.
    ASSERT_NO_FATAL_FAILURE(bring_up(19, 1));
    advance_ms(89000);
    EXPECT_EQ(state(19), QK_LACP_ST_COLLECTING_AND_DISTRIBUTING);
    advance_ms(1200);
    EXPECT_NE(state(19), QK_LACP_ST_COLLECTING_AND_DISTRIBUTING);
    EXPECT_EQ(last_dp_state(19), 0u);
    // While selected (actor short timeout): 3 s.
    qk_lacp_agent_cfg_change(20, 2, 1, 0, 1);
    partner_pdu(20, 0x07);
    advance_ms(2000);
    ASSERT_EQ(state(20), QK_LACP_ST_ATTACHED_TO_AGGREGATOR);
    partner_pdu(20, 0x07);
    advance_ms(2800);
    EXPECT_EQ(state(20), QK_LACP_ST_ATTACHED_TO_AGGREGATOR);
    advance_ms(400);
    EXPECT_EQ(state(20), QK_LACP_ST_INDIVIDUAL_OR_DEFAULT);
}

// Headless, an aggregated system uplink without a supervisor profile sits in
// the channel the agent made for it (operation 1059); when its partner
// times out it leaves that channel again (operation 1060), or the data path
// keeps sending part of the channel's frames to a dead link. An uplink
// with a profile is left to the profile's re-apply.
TEST_F(LacpAgent, AHeadlessMemberWhosePartnerTimesOutLeavesItsChannel)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(bring_up(19, 1));
    auto keys = [](uint16_t op) {
        std::vector<uint32_t> k;
        for (const auto &c : dpadbl::calls_of(op))
            k.push_back(c.key);
        return k;
    };
    bool added = false;
    for (const auto &c : dpadbl::calls_of(1059))
        added |= c.in == (dpadbl::bytes{19, 0, 0, 0, 1, 0, 0, 0});
    ASSERT_TRUE(added);
    EXPECT_TRUE(keys(1060).empty());
    advance_ms(90200);
    ASSERT_NE(state(19), QK_LACP_ST_COLLECTING_AND_DISTRIBUTING);
    EXPECT_EQ(keys(1060), std::vector<uint32_t>{19});

    dpadbl::dp().out_any[797] = le32(7);  // a supervisor profile
    ASSERT_NO_FATAL_FAILURE(bring_up(20, 2));
    dpadbl::dp().calls.clear();
    advance_ms(90200);
    ASSERT_NE(state(20), QK_LACP_ST_COLLECTING_AND_DISTRIBUTING);
    EXPECT_TRUE(keys(1060).empty());

    // Only a system uplink (privileged answer exactly 1) of a headless host
    // is placed in a channel by the agent.
    dpadbl::dp().out_any[797] = le32(0);
    dpadbl::dp().out[{209, 21}] = le32(2);
    dpadbl::dp().calls.clear();
    ASSERT_NO_FATAL_FAILURE(bring_up(21, 3));
    dpadbl::dp().out_any[193] = le32(1);
    ASSERT_NO_FATAL_FAILURE(bring_up(22, 4));
    EXPECT_TRUE(dpadbl::calls_of(1059).empty());
}

// A port that cannot be linked into its channel leaves no channel entry
// that its initialisation created.
TEST_F(LacpAgent, AFailedLinkDeletesTheChannelItCreated)
{
    ASSERT_NO_FATAL_FAILURE(start());
    qk_lacp_port_entry_t *p = qk_lacp_db_port_create(18);
    ASSERT_NE(p, nullptr);
    p->config.channel_no = 5;
    p->config.mode = 1;
    qk_lacp_channel_entry_t other{};
    p->channel_entry = &other;  // already linked elsewhere
    EXPECT_EQ(qk_lacp_utils_init_port(p), -1);
    EXPECT_EQ(lacp_channel_table[5], nullptr);
    p->channel_entry = nullptr;
}

TEST_F(LacpAgent, BringUpGuardsSuspendOrRestartASlowPartner)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Selected, but the partner never reports sync: suspended after 30 s.
    qk_lacp_agent_cfg_change(18, 0, 1, 0, 1);
    partner_pdu(18, 0x07);
    advance_ms(2000);
    ASSERT_EQ(state(18), QK_LACP_ST_ATTACHED_TO_AGGREGATOR);
    for (int i = 0; i < 30; i++) {
        partner_pdu(18, 0x07);
        advance_ms(1000);
    }
    EXPECT_EQ(state(18), QK_LACP_ST_SUSPENDED);
    EXPECT_EQ(last_dp_state(18), 5u);
    // Collecting, but the partner never collects: restarted after 15 s.
    qk_lacp_agent_cfg_change(19, 1, 1, 0, 1);
    partner_pdu(19, 0x07);
    advance_ms(2000);
    partner_pdu(19, 0x0f);
    ASSERT_EQ(state(19), QK_LACP_ST_COLLECTING);
    for (int i = 0; i < 15; i++) {
        partner_pdu(19, 0x0f);
        advance_ms(1000);
    }
    EXPECT_EQ(state(19), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
}

// A received PDU's event by the receive decision and the in-sync judgement:
// on a port that has heard no partner yet (state 4) and on one that has
// (state 6).
TEST_F(LacpAgent, AReceivedPduGivesTheEventOfItsDecision)
{
    ASSERT_NO_FATAL_FAILURE(start());
    struct {
        const char *what;
        bool partner_seen;
        uint8_t state;          // the sender's own state
        int stale;              // its view of our port: 1 a wrong port number, 2 us passive
        const uint8_t *mac;     // the sender's system, null: the usual partner
        uint16_t event;
        bool in_sync;           // the pending partner state's synchronization
    } cases[] = {
        {"out of sync", false, 0x05, 0, nullptr, 21, false},
        {"in sync", false, 0x0d, 0, nullptr, 22, true},
        {"collecting", false, 0x1d, 0, nullptr, 23, true},
        {"distributing", false, 0x2d, 0, nullptr, 24, true},
        {"both", false, 0x3d, 0, nullptr, 25, true},
        {"a stale view of our port", false, 0x0d, 1, nullptr, 21, false},
        {"passive, seeing us active", false, 0x0c, 0, nullptr, 22, true},
        {"passive, seeing us passive", false, 0x0c, 2, nullptr, 21, false},
        {"individual, stale view", false, 0x09, 1, nullptr, 20, true},
        {"another system", true, 0x3d, 0, (const uint8_t *)"\x52\x54\x00\x00\x00\x02", 19, true},
        {"no longer aggregatable", true, 0x09, 0, nullptr, 19, true},
    };
    uint32_t ltl = 18;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qk_lacp_agent_cfg_change(ltl, 0, 1, 0, 1);
        if (c.partner_seen) {
            partner_pdu(ltl, 0x07);
            ASSERT_EQ(state(ltl), QK_LACP_ST_WAIT_CHANNEL_SELECT);
        }
        qk_lacp_port_entry_t *p = port(ltl);
        qk_lacp_pdu_notify_t n{};
        n.ltl = ltl;
        n.pdu.actor.sys_priority = partner_prio;
        std::memcpy(n.pdu.actor.sys_mac, c.mac ? c.mac : PARTNER_MAC, 6);
        n.pdu.actor.key = 0x21;
        n.pdu.actor.port_priority = 0xff;
        n.pdu.actor.port_number = (uint16_t)(ltl - 17);
        n.pdu.actor.state = c.state;
        n.pdu.partner = p->actor;
        if (c.stale == 1)
            n.pdu.partner.port_number++;
        if (c.stale == 2)
            n.pdu.partner.state &= (uint8_t)~QK_LACP_BIT_ACTIVITY;
        uint16_t hist = p->fsm.hist_index;
        qk_lacp_proto_rx_pdu(&n);
        ASSERT_NE(port(ltl), nullptr);
        ASSERT_EQ(port(ltl)->fsm.hist_index, hist + 1);
        EXPECT_EQ(port(ltl)->fsm.history[hist].event, c.event);
        EXPECT_EQ((port(ltl)->pending_pa_state & QK_LACP_BIT_SYNC) != 0, c.in_sync);
        ltl++;
    }
}

// A passive port sends nothing while no partner speaks and runs individual
// in silence when none came; then its transmit timer starts on an active
// partner's first PDU and not on a passive one's.
TEST_F(LacpAgent, APassivePortWaitsForAnActivePartner)
{
    ASSERT_NO_FATAL_FAILURE(start());
    qk_lacp_agent_cfg_change(20, 2, 2, 0, 1);
    qk_lacp_agent_cfg_change(21, 3, 2, 0, 1);
    dpadbl::dp().calls.clear();
    advance_ms(26000);
    ASSERT_EQ(state(20), QK_LACP_ST_INDIVIDUAL_OR_DEFAULT);
    ASSERT_EQ(state(21), QK_LACP_ST_INDIVIDUAL_OR_DEFAULT);
    EXPECT_TRUE(pdus_of(20).empty());
    EXPECT_TRUE(pdus_of(21).empty());
    partner_pdu(20, 0x00);  // passive, not aggregatable: recorded, still individual
    partner_pdu(21, 0x01);  // active
    ASSERT_EQ(state(20), QK_LACP_ST_INDIVIDUAL_OR_DEFAULT);
    ASSERT_EQ(state(21), QK_LACP_ST_INDIVIDUAL_OR_DEFAULT);
    EXPECT_EQ(port(20)->timers[0].handle, 0u);
    EXPECT_NE(port(21)->timers[0].handle, 0u);
}

// Recording a PDU: the defaulted bit goes, a partner view that matches us
// in identity and bits 0-3 asks for no PDU, one that does not asks for one,
// and a partner turning to the short timeout brings our next PDU within 1 s.
TEST_F(LacpAgent, RecordingAPduClearsDefaultedAndAsksForAPduOnlyWhenNeeded)
{
    ASSERT_NO_FATAL_FAILURE(start());
    qk_lacp_agent_cfg_change(18, 0, 1, 0, 1);
    advance_ms(25200);
    ASSERT_EQ(state(18), QK_LACP_ST_INDIVIDUAL_OR_DEFAULT);
    ASSERT_TRUE(port(18)->actor.state & QK_LACP_BIT_DEFAULTED);
    partner_pdu(18, 0x01);  // not aggregatable: recorded, stays individual
    ASSERT_EQ(state(18), QK_LACP_ST_INDIVIDUAL_OR_DEFAULT);
    EXPECT_FALSE(port(18)->actor.state & QK_LACP_BIT_DEFAULTED);

    qk_lacp_agent_cfg_change(19, 1, 1, 0, 1);
    partner_pdu(19, 0x07);
    ASSERT_EQ(state(19), QK_LACP_ST_WAIT_CHANNEL_SELECT);
    advance_ms(1500);  // past the hold-off
    dpadbl::dp().calls.clear();
    partner_pdu(19, 0x07);  // its view of us is ours
    EXPECT_TRUE(pdus_of(19).empty());
    qk_lacp_pdu_notify_t n{};
    n.ltl = 19;
    n.pdu.actor = port(19)->partner;
    n.pdu.actor.state = 0x07;
    n.pdu.partner = port(19)->actor;
    n.pdu.partner.state ^= QK_LACP_BIT_SYNC;
    qk_lacp_proto_rx_pdu(&n);
    EXPECT_EQ(pdus_of(19).size(), 1u) << "its view of our synchronization is wrong";

    ASSERT_NO_FATAL_FAILURE(bring_up(20, 2));
    partner_pdu(20, 0x3d);  // long timeout: our PDUs every 30 s
    advance_ms(2000);
    dpadbl::dp().calls.clear();
    partner_pdu(20, 0x3f);
    advance_ms(1100);
    EXPECT_EQ(pdus_of(20).size(), 1u);
}

TEST_F(LacpAgent, FourRequestsInASecondGiveThreePdusAndTheFourthAfterTheFirstPlusOneSecond)
{
    ASSERT_NO_FATAL_FAILURE(start());
    qk_lacp_agent_cfg_change(18, 0, 1, 0, 1);
    qk_lacp_port_entry_t *p = port(18);
    dpadbl::dp().calls.clear();
    vnow.nsec = 0;
    for (int i = 0; i < 4; i++) {
        p->flags &= (uint8_t)~QK_LACP_PF_NTT;
        qk_lacp_proto_set_ntt(p);
        if (i < 3) {
            EXPECT_EQ(pdus_of(18).size(), (size_t)(i + 1)) << i;
        }
        advance_ms(100);
    }
    EXPECT_EQ(pdus_of(18).size(), 3u);
    advance_ms(500);  // 900 ms after the first
    EXPECT_EQ(pdus_of(18).size(), 3u);
    advance_ms(200);  // 1100 ms
    EXPECT_EQ(pdus_of(18).size(), 4u);
}

TEST_F(LacpAgent, ARefusedTransmitKeepsThePeriodicTransmission)
{
    ASSERT_NO_FATAL_FAILURE(start());
    qk_lacp_agent_cfg_change(18, 0, 1, 0, 1);
    partner_pdu(18, 0x07);
    advance_ms(2000);
    ASSERT_EQ(state(18), QK_LACP_ST_ATTACHED_TO_AGGREGATOR);
    partner_pdu(18, 0x07);
    // The periodic PDU is refused once; the port sends again a period later.
    dpadbl::dp().fail[OP_TX] = 1;
    dpadbl::dp().calls.clear();
    advance_ms(1100);
    EXPECT_FALSE(dpadbl::calls_of(OP_TX).empty()) << "the periodic transmission was tried";
    partner_pdu(18, 0x07);  // the partner stays
    dpadbl::dp().fail.erase(OP_TX);
    dpadbl::dp().calls.clear();
    advance_ms(1100);
    EXPECT_GE(pdus_of(18).size(), 1u);
    EXPECT_EQ(state(18), QK_LACP_ST_ATTACHED_TO_AGGREGATOR);
}

TEST_F(LacpAgent, TenCandidatesGiveEightSelectedAndTwoHotStandbyByTheBetterSystem)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (int better_partner = 0; better_partner < 2; better_partner++) {
        SCOPED_TRACE(better_partner);
        // Our system priority is 32768: a partner with 100 ranks better and
        // its port priorities decide; ours (all equal) then go by port number.
        partner_prio = better_partner ? 100 : 0x9000;
        for (uint32_t ltl = 18; ltl < 28; ltl++) {
            qk_lacp_agent_cfg_change(ltl, 3, 1, 0, 1);
            // The partner prefers its ports in reverse: LTL 27 best.
            partner_pdu(ltl, 0x07, (uint16_t)(ltl - 17), (uint16_t)(100 - ltl));
        }
        advance_ms(2000);
        std::vector<uint32_t> standby;
        for (uint32_t ltl = 18; ltl < 28; ltl++) {
            uint16_t s = port(ltl)->sel_info.curr_sel;
            EXPECT_TRUE(s == LACP_SEL_TYPE_SELECTED || s == LACP_SEL_TYPE_HOT_STANDBY) << ltl;
            if (s == LACP_SEL_TYPE_HOT_STANDBY)
                standby.push_back(ltl);
        }
        EXPECT_EQ(standby, better_partner ? (std::vector<uint32_t>{18, 19}) : (std::vector<uint32_t>{26, 27}));
        for (uint32_t ltl : standby)
            EXPECT_EQ(state(ltl), QK_LACP_ST_HOT_STANDBY);
        // A second run changes nothing and raises nothing.
        uint16_t hist = port(20)->fsm.hist_index;
        qk_lacp_proto_proc_sel(lacp_channel_table[3]);
        EXPECT_EQ(port(20)->fsm.hist_index, hist);
        for (uint32_t ltl = 18; ltl < 28; ltl++)
            qk_lacp_agent_cfg_change(ltl, 3, 0, 0, 0);
        EXPECT_EQ(lacp_channel_table[3], nullptr);
    }
}

// A hot-standby port that selection later marks Selected, or whose partner
// times out, is re-initialised (8 to 3 and at once to 4), not attached.
TEST_F(LacpAgent, AHotStandbyPortIsRestartedNotAttached)
{
    ASSERT_NO_FATAL_FAILURE(start());
    partner_prio = 0x9000;
    for (uint32_t ltl = 18; ltl < 28; ltl++) {
        qk_lacp_agent_cfg_change(ltl, 3, 1, 0, 1);
        partner_pdu(ltl, 0x07, (uint16_t)(ltl - 17), (uint16_t)(100 - ltl));
    }
    advance_ms(2000);
    ASSERT_EQ(state(26), QK_LACP_ST_HOT_STANDBY);
    ASSERT_EQ(state(27), QK_LACP_ST_HOT_STANDBY);
    EXPECT_EQ(last_dp_state(26), 6u);
    EXPECT_EQ(port(26)->fsm.queue, nullptr) << "hot-standby completes the bring-up";
    qk_lacp_proto_set_sel(port(26), LACP_SEL_TYPE_SELECTED);
    EXPECT_EQ(state(26), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
    EXPECT_EQ(last_dp_state(26), 0u);
    qk_fsm_trigger_event(0, 27, QK_LACP_EV_PARTNER_TIMED_OUT, 0, 0, nullptr);
    EXPECT_EQ(state(27), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
}

// A port suspended by its partner sync timer ignores out-of-sync PDUs and
// leaves suspension on the first in-sync PDU whose LAG matches the channel's.
TEST_F(LacpAgent, ASuspendedPortWaitsForAnInSyncPduOfItsChannelsLag)
{
    ASSERT_NO_FATAL_FAILURE(start());
    qk_lacp_agent_cfg_change(18, 0, 1, 0, 1);
    partner_pdu(18, 0x07);
    advance_ms(2000);
    for (int i = 0; i < 30; i++) {
        partner_pdu(18, 0x07);
        advance_ms(1000);
    }
    ASSERT_EQ(state(18), QK_LACP_ST_SUSPENDED);
    ASSERT_TRUE(port(18)->flags & QK_LACP_PF_PA_SYNC_TO);
    partner_pdu(18, 0x07);
    EXPECT_EQ(state(18), QK_LACP_ST_SUSPENDED);
    EXPECT_TRUE(port(18)->flags & QK_LACP_PF_PA_SYNC_TO) << "the flag stays";
    partner_pdu(18, 0x0f);
    EXPECT_EQ(state(18), QK_LACP_ST_DETACHED_LAG_UNDETERMINED) << "misconfiguration cleared, restarted";
}

// The table accepts only the events a state lists: a new entry (state 3)
// takes 16 and 29 and refuses the rest; state 11 refuses 29; an LTL without
// an entry has no machine.
TEST_F(LacpAgent, TheTableRefusesWhatAStateDoesNotList)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NE(qk_lacp_db_port_create(18), nullptr);
    auto ev = [](uint32_t ltl, uint16_t e) { return qk_fsm_trigger_event(0, ltl, e, 0, 0, nullptr); };
    EXPECT_EQ(ev(18, QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN), 0);
    EXPECT_EQ(ev(18, QK_LACP_EV_PORT_PRIORITY_CHANGED), 0);
    for (uint16_t e : {17, 18, 19, 21, 25, 27, 33, 35})
        EXPECT_EQ(ev(18, e), -1) << e;
    EXPECT_EQ(state(18), QK_LACP_ST_PORT_DOWN_OR_LACP_DISABLED);
    qk_lacp_db_port_delete(18, 0);
    qk_lacp_agent_cfg_change(19, 0, 1, 0, 1);
    partner_pdu(19, 0x07);
    advance_ms(2000);
    partner_pdu(19, 0x0f);
    ASSERT_EQ(state(19), QK_LACP_ST_COLLECTING);
    EXPECT_EQ(ev(19, QK_LACP_EV_PORT_PRIORITY_CHANGED), -1);
    EXPECT_EQ(state(19), QK_LACP_ST_COLLECTING);
    EXPECT_EQ(ev(30, QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN), -1);
}

// LAG ids: the better system is the low side, the channel takes its
// winner's without port parts (a stale one is replaced while no member is
// selected), a port failing the compatibility check is suspended, a channel
// that selects nobody clears its LAG, and a member that stops being
// selected restarts its channel's selection timer.
TEST_F(LacpAgent, SelectionBuildsLagIdsAndSuspendsMisconfiguredPorts)
{
    ASSERT_NO_FATAL_FAILURE(start());
    partner_prio = 0x9000;  // we (32768) rank better
    qk_lacp_agent_cfg_change(18, 0, 1, 0, 1);
    qk_lacp_agent_cfg_change(19, 0, 1, 0, 1);
    qk_lacp_agent_cfg_change(20, 0, 1, 1, 1);  // compatibility check failed
    for (uint32_t ltl : {18u, 19u, 20u})
        partner_pdu(ltl, 0x07);
    qk_lacp_channel_entry_t *c = lacp_channel_table[0];
    ASSERT_NE(c, nullptr);
    c->lag_id.low.sys_priority = 1;  // a stale channel LAG
    advance_ms(2000);
    ASSERT_EQ(state(18), QK_LACP_ST_ATTACHED_TO_AGGREGATOR);
    ASSERT_EQ(state(19), QK_LACP_ST_ATTACHED_TO_AGGREGATOR);
    EXPECT_EQ(state(20), QK_LACP_ST_SUSPENDED);
    EXPECT_EQ(last_dp_state(20), 5u);
    char ours[32];
    std::snprintf(ours, sizeof ours, "%02x:%02x:%02x:%02x:%02x:%02x", lacp_sys_mac_hsw[0], lacp_sys_mac_hsw[1],
                  lacp_sys_mac_hsw[2], lacp_sys_mac_hsw[3], lacp_sys_mac_hsw[4], lacp_sys_mac_hsw[5]);
    EXPECT_EQ(std::string(qk_lacp_get_lag_id_str(&port(18)->lag_id)),
              std::string("[(") + ours + ", 32768, 1, 0x8000, 0x1), (52:54:00:00:00:01, 36864, 33, 0xff, 0x1)]");
    qk_lacp_lag_id want = port(18)->lag_id;
    want.low.port_priority = want.low.port_number = want.high.port_priority = want.high.port_number = 0;
    EXPECT_EQ(std::memcmp(&c->lag_id, &want, sizeof want), 0);

    // 19 forced down: it leaves Selected, the channel is selected again.
    qk_lacp_timer_stop(&c->sel_timer);
    qk_fsm_trigger_event(0, 19, QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, 0, nullptr);
    EXPECT_NE(c->sel_timer.handle, 0u);
    // 18 now fails the compatibility check: suspended, nobody selected, the
    // channel's LAG cleared.
    port(18)->config.compat_chk_failed = 1;
    qk_lacp_proto_proc_sel(c);
    EXPECT_EQ(state(18), QK_LACP_ST_SUSPENDED);
    qk_lacp_lag_id zero{};
    EXPECT_EQ(std::memcmp(&c->lag_id, &zero, sizeof zero), 0);

    // A partner ranking better than us is the low side.
    partner_prio = 100;
    qk_lacp_agent_cfg_change(21, 1, 1, 0, 1);
    partner_pdu(21, 0x07);
    advance_ms(2000);
    EXPECT_EQ(port(21)->lag_id.low.sys_priority, 100);
    EXPECT_EQ(std::memcmp(port(21)->lag_id.low.sys_mac, PARTNER_MAC, 6), 0);
    EXPECT_EQ(port(21)->lag_id.high.sys_priority, 32768);
}

TEST_F(LacpAgent, APortOfAnotherPartnerSystemIsSuspended)
{
    ASSERT_NO_FATAL_FAILURE(start());
    partner_prio = 100;
    qk_lacp_agent_cfg_change(18, 0, 1, 0, 1);
    partner_pdu(18, 0x07);
    qk_lacp_agent_cfg_change(19, 0, 1, 0, 1);
    partner_prio = 200;  // another system priority: another LAG
    partner_pdu(19, 0x07);
    advance_ms(2000);
    EXPECT_EQ(port(18)->sel_info.curr_sel, LACP_SEL_TYPE_SELECTED);
    EXPECT_EQ(state(19), QK_LACP_ST_SUSPENDED);
    EXPECT_EQ(last_dp_state(19), 5u);
    EXPECT_EQ(port(19)->fsm.queue, nullptr) << "suspension completes the bring-up";
}

TEST_F(LacpAgent, ASecondBringUpWaitsBehindTheFirst)
{
    ASSERT_NO_FATAL_FAILURE(start());
    qk_lacp_agent_cfg_change(18, 0, 1, 0, 1);
    ASSERT_NE(port(18)->fsm.queue, nullptr) << "the bring-up is open";
    EXPECT_EQ(qk_fsm_trigger_event(0, 18, QK_LACP_EV_LACP_ENABLED_AND_PORT_UP, QK_FSM_EVENT_TXN, 0, nullptr), 1);
    EXPECT_EQ(state(18), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
    ASSERT_NE(port(18)->fsm.queue->next, nullptr) << "queued behind";
}

TEST_F(LacpAgent, TheIntakeRestartsChangesOrDeletesTheEntry)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(qk_lacp_agent_cfg_change(17, 0, 1, 0, 1), -1);
    EXPECT_EQ(qk_lacp_agent_cfg_change(50, 0, 1, 0, 1), -1);
    EXPECT_TRUE(dpadbl::dp().calls.empty());

    ASSERT_NO_FATAL_FAILURE(bring_up(18, 3));
    EXPECT_EQ(port(18)->actor.key, 4);
    EXPECT_EQ(lacp_channel_table[3]->num_ifs, 1);
    // Nothing changed for an aggregated uplink: no event, state 2 again.
    uint16_t hist = port(18)->fsm.hist_index;
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_lacp_agent_cfg_change(18, 3, 1, 0, 1), 0);
    EXPECT_EQ(port(18)->fsm.hist_index, hist);
    EXPECT_EQ(last_dp_state(18), 2u);
    // Channel 3 to 4: re-initialised and started again in channel 4.
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_lacp_agent_cfg_change(18, 4, 1, 0, 1), 1);
    EXPECT_EQ(state(18), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
    EXPECT_EQ(lacp_channel_table[3], nullptr);
    ASSERT_NE(lacp_channel_table[4], nullptr);
    EXPECT_EQ(port(18)->actor.key, 5);
    ASSERT_FALSE(dpadbl::calls_of(OP_HOST_CFG).empty());
    EXPECT_EQ(dpadbl::calls_of(OP_HOST_CFG).back().in, (dpadbl::bytes{4, 0, 0, 0, 1, 0, 0, 0, 0, 0x80, 0, 0}));
    // Protocol down: deleted with its host configuration.
    EXPECT_EQ(qk_lacp_agent_cfg_change(18, 4, 1, 0, 0), 0);
    EXPECT_EQ(port(18), nullptr);
    EXPECT_EQ(dpadbl::calls_of(OP_HOST_CFG).back().in, (dpadbl::bytes{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Mode 0: channel type 0, LACP flag 0, deleted, 0.
    qk_lacp_agent_cfg_change(19, 2, 2, 0, 1);
    ASSERT_NE(port(19), nullptr);
    EXPECT_TRUE(port(19)->flags & QK_LACP_PF_PASSIVE);
    EXPECT_FALSE(port(19)->timers[0].handle) << "a passive port does not transmit first";
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_lacp_agent_cfg_change(19, 2, 0, 0, 0), 0);
    EXPECT_EQ(port(19), nullptr);
    EXPECT_EQ(dpadbl::calls_of(579).front().in, le32(0));
    EXPECT_EQ(dpadbl::calls_of(393).front().in, le32(0));
}

// The intake's data-path writes (channel type, LACP flag, offload, the
// upgrade-notify flag), the restart of an uplink still negotiating, and the
// host configuration written only for channel, mode or priority and only in
// supervisor mode.
TEST_F(LacpAgent, TheIntakeProgramsTheUplinkAndRestartsOneStillNegotiating)
{
    ASSERT_NO_FATAL_FAILURE(start());
    qk_lacp_agent_cfg_change(19, 2, 2, 0, 1);
    auto first = [](uint16_t op, uint32_t key) {
        for (const auto &c : dpadbl::calls_of(op))
            if (c.key == key)
                return c.in;
        return dpadbl::bytes{};
    };
    EXPECT_EQ(first(579, 19), le32(6)) << "passive";
    EXPECT_EQ(first(393, 19), le32(1));
    EXPECT_EQ(first(544, 19), le32(0)) << "upgrade notify cleared";
    EXPECT_EQ(dpadbl::calls_of(530).back().in, le32(1));
    ASSERT_EQ(state(19), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);

    // The same configuration again while negotiating: down and up again.
    dpadbl::dp().calls.clear();
    uint16_t hist = port(19)->fsm.hist_index;
    EXPECT_EQ(qk_lacp_agent_cfg_change(19, 2, 2, 0, 1), 1) << "the new bring-up stays open";
    const qk_fsm_t &f = port(19)->fsm;
    ASSERT_GE(f.hist_index, hist + 2);
    EXPECT_EQ(f.history[f.hist_index - 2].event, QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN);
    EXPECT_EQ(f.history[f.hist_index - 1].event, QK_LACP_EV_LACP_ENABLED_AND_PORT_UP);
    EXPECT_EQ(state(19), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
    EXPECT_TRUE(dpadbl::calls_of(OP_HOST_CFG).empty()) << "nothing changed";
    // The compatibility check alone: kept, the host configuration not rewritten.
    qk_lacp_agent_cfg_change(19, 2, 2, 1, 1);
    EXPECT_EQ(port(19)->config.compat_chk_failed, 1);
    EXPECT_TRUE(dpadbl::calls_of(OP_HOST_CFG).empty());
    // Outside supervisor mode a new channel is taken but not stored in the
    // data path.
    qk_dpa_set_cp_type(2);
    qk_lacp_agent_cfg_change(19, 3, 2, 1, 1);
    qk_dpa_set_cp_type(1);
    EXPECT_EQ(port(19)->config.channel_no, 3u);
    EXPECT_TRUE(dpadbl::calls_of(OP_HOST_CFG).empty());
    // Channel 8: deleted with its host configuration at once (no last PDU
    // of a state machine forced down).
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_lacp_agent_cfg_change(19, 8, 2, 1, 1), 0);
    EXPECT_EQ(port(19), nullptr);
    EXPECT_TRUE(dpadbl::calls_of(OP_TX).empty());
    ASSERT_EQ(dpadbl::calls_of(OP_HOST_CFG).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(OP_HOST_CFG)[0].in, (dpadbl::bytes{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The start registers notifications 19 (36 bytes) and 20 (516 bytes) with
// their handlers; an entry still in state 3 is down for the port agent; the
// stop deletes every entry but leaves the uplinks' host configuration in
// the data path.
TEST_F(LacpAgent, ItsNotificationsPortDownQueryAndStop)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(qk_notify_table[19].count, 1u);
    EXPECT_EQ(qk_notify_table[19].handler[0], qk_lacp_proto_rx_pdu);
    EXPECT_EQ(qk_notify_table[19].length[0], 36u);
    ASSERT_EQ(qk_notify_table[20].count, 1u);
    EXPECT_EQ(qk_notify_table[20].handler[0], qk_lacp_proc_host_data_update);
    EXPECT_EQ(qk_notify_table[20].length[0], 516u);
    qk_lacp_agent_cfg_change(18, 0, 1, 0, 1);
    qk_lacp_pdu_notify_t n{};
    n.ltl = 18;
    n.pdu.actor.state = 0x07;
    std::memcpy(n.pdu.actor.sys_mac, PARTNER_MAC, 6);
    n.pdu.partner = port(18)->actor;
    qk_send_dpa_notify_sized(19, &n, sizeof n);
    EXPECT_EQ(port(18)->stats[QK_LACP_STAT_PDUS_RCVD], 1u);
    EXPECT_EQ(state(18), QK_LACP_ST_WAIT_CHANNEL_SELECT);

    ASSERT_NE(qk_lacp_db_port_create(20), nullptr);
    EXPECT_EQ(qk_lacp_agent_is_port_down(20), 1) << "state 3";
    EXPECT_EQ(qk_lacp_agent_is_port_down(18), 0);

    dpadbl::dp().calls.clear();
    qk_lacp_agent_exit();
    started = false;
    EXPECT_TRUE(dpadbl::calls_of(OP_HOST_CFG).empty());
    EXPECT_EQ(qk_lacp_heap, nullptr);
    EXPECT_EQ(qk_notify_table[19].count, 0u);
    EXPECT_EQ(qk_notify_table[20].count, 0u);
}

TEST_F(LacpAgent, AStartFailingAtEachStepLeavesNothingBehind)
{
    // The heap's name taken, user 0 of the engine taken, the data path
    // refusing the first or the second notification.
    for (int fail = 0; fail < 4; fail++) {
        SCOPED_TRACE(fail);
        qk_heap_t *squatter = fail == 0 ? qk_heap_create("LACP Agent", 1024, 4096) : nullptr;
        qk_fsm_user_reg_t other{};
        other.user_id = 0;
        if (fail == 1) {
            ASSERT_EQ(qk_fsm_register_user(&other), 0);
        }
        int regs = 0;
        auto &dp = dpadbl::dp();
        auto keep = dp.answer;
        dp.answer = [&, keep](const dpadbl::call &c, void *b1, uint32_t l1, void *b2, uint32_t l2, uint32_t *st) {
            if (c.opcode == OP_NOTIFY_REG && ++regs == fail - 1) {
                *st = 1;
                return true;
            }
            return keep(c, b1, l1, b2, l2, st);
        };
        EXPECT_NE(qk_lacp_agent_init(), 0);
        dp.answer = keep;
        if (squatter)
            qk_heap_destroy(squatter, 1);
        if (fail == 1) {
            EXPECT_EQ(qk_lacp_heap, nullptr);
            qk_fsm_deregister_user(0);
        }
        EXPECT_EQ(qk_lacp_heap, nullptr);
        EXPECT_EQ(fsm_users[0].in_use, 0u);
        qk_agent_handler_t h = nullptr;
        for (uint32_t op : {148527u, 148528u, 148530u})
            EXPECT_TRUE(qk_agent_lookup_handler(op, &h) != 0 || !h) << op;
        EXPECT_EQ(qk_notify_table[19].count, 0u);
        EXPECT_EQ(qk_notify_table[20].count, 0u);
        EXPECT_EQ(qk_lacp_agent_init(), 0);
        qk_lacp_agent_exit();
    }
    EXPECT_EQ(qk_lacp_agent_do_exit(7), 1);
}

// The host switch added: the database is built from the uplinks' stored host
// configuration (supervisor mode only) and headless processing restarts
// what is not aggregated; removed: the entries go, the host configuration
// stays in the data path.
TEST_F(LacpAgent, TheHostSwitchBuildsTheDatabaseFromTheHostConfiguration)
{
    ASSERT_NO_FATAL_FAILURE(start());
    auto &dp = dpadbl::dp();
    auto keep = dp.answer;
    dp.answer = [keep](const dpadbl::call &c, void *b1, uint32_t l1, void *b2, uint32_t l2, uint32_t *st) {
        if (c.opcode == 25 && b1 && l1 >= 4) {  // next valid port: 18-21, then a virtual port
            uint32_t next = c.key < 21 ? c.key + 1 : 60;
            std::memcpy(b1, &next, 4);
            *st = 0;
            return true;
        }
        if (c.opcode == 536 && b1 && l1 >= 12) {  // host configuration by uplink
            const uint32_t cfg[4][3] = {{0, 1, 0x8000}, {8, 0, 0}, {1, 2, 100}, {0, 0, 0}};
            *st = c.key == 21 ? 1 : 0;
            if (c.key >= 18 && c.key <= 20)
                std::memcpy(b1, cfg[c.key - 18], 12);
            return true;
        }
        return keep(c, b1, l1, b2, l2, st);
    };
    qk_dpa_set_cp_type(2);
    EXPECT_EQ(qk_lacp_handle_dvs_add(), 1);
    EXPECT_TRUE(dpadbl::calls_of(25).empty()) << "nothing built outside supervisor mode";
    qk_dpa_set_cp_type(1);
    qk_lacp_handle_dvs_add();
    ASSERT_NE(port(18), nullptr);
    EXPECT_EQ(port(19), nullptr) << "channel 8";
    ASSERT_NE(port(20), nullptr);
    EXPECT_EQ(port(21), nullptr) << "no host configuration";
    EXPECT_EQ(port(20)->config.channel_no, 1u);
    EXPECT_EQ(port(20)->config.mode, 2);
    EXPECT_EQ(port(20)->config.priority, 100);
    EXPECT_EQ(port(20)->config.port_state, 1);
    EXPECT_EQ(state(18), QK_LACP_ST_DETACHED_LAG_UNDETERMINED) << "started headless";
    EXPECT_EQ(state(20), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
    EXPECT_EQ(dpadbl::calls_of(530).back().in, le32(1));
    bool type5 = false, type6 = false;
    for (const auto &c : dpadbl::calls_of(579)) {
        type5 |= c.key == 18 && c.in == le32(5);
        type6 |= c.key == 20 && c.in == le32(6);
    }
    EXPECT_TRUE(type5 && type6);

    // 18 aggregated stays as it is; 20, no longer privileged, goes down and
    // stays down.
    partner_pdu(18, 0x07);
    advance_ms(2000);
    partner_pdu(18, 0x0f);
    partner_pdu(18, 0x3f);
    ASSERT_EQ(state(18), QK_LACP_ST_COLLECTING_AND_DISTRIBUTING);
    uint16_t hist = port(18)->fsm.hist_index;
    dp.out[{209, 20}] = le32(0);
    qk_lacp_process_db();
    EXPECT_EQ(state(18), QK_LACP_ST_COLLECTING_AND_DISTRIBUTING);
    EXPECT_EQ(port(18)->fsm.hist_index, hist);
    EXPECT_EQ(state(20), QK_LACP_ST_PORT_DOWN_OR_LACP_DISABLED);

    dp.calls.clear();
    qk_lacp_handle_dvs_remove();
    EXPECT_EQ(port(18), nullptr);
    EXPECT_EQ(port(20), nullptr);
    EXPECT_TRUE(dpadbl::calls_of(OP_HOST_CFG).empty()) << "the host configuration stays";
}

// Notification 20: the data path's host configuration, unless the uplink's
// profile is held by the configuration agent.
TEST_F(LacpAgent, HostDataUpdatesFollowTheDataPathUnlessAProfileGoverns)
{
    ASSERT_NO_FATAL_FAILURE(start());
    auto update = [](std::vector<qk_lacp_host_cfg_rec_t> recs) {
        qk_lacp_host_cfg_notify_t n{};
        n.count = (uint32_t)recs.size();
        std::copy(recs.begin(), recs.end(), n.rec);
        qk_lacp_proc_host_data_update(&n);
    };
    qk_dpa_set_cp_type(2);
    update({{18, 0, 1, 0x8000}});
    EXPECT_EQ(port(18), nullptr) << "not in supervisor mode";
    qk_dpa_set_cp_type(1);
    update({{18, 0, 1, 0x8000}, {19, 1, 1, 0x8000}, {60, 0, 1, 0x8000}});
    ASSERT_EQ(state(18), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
    ASSERT_EQ(state(19), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
    EXPECT_EQ(port(18)->config.port_state, 1);

    // No change: nothing; a new priority: forced down and started again.
    uint16_t hist = port(18)->fsm.hist_index;
    update({{18, 0, 1, 0x8000}});
    EXPECT_EQ(port(18)->fsm.hist_index, hist);
    update({{18, 0, 1, 200}});
    EXPECT_EQ(port(18)->config.priority, 200);
    EXPECT_EQ(port(18)->actor.port_priority, 200);
    const qk_fsm_t &f = port(18)->fsm;
    ASSERT_GE(f.hist_index, 2);
    EXPECT_EQ(f.history[f.hist_index - 2].event, QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN);
    EXPECT_EQ(f.history[f.hist_index - 1].event, QK_LACP_EV_LACP_ENABLED_AND_PORT_UP);
    EXPECT_EQ(state(18), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);

    // A profile the configuration agent holds governs 19, even against
    // channel 8; without it, channel 8 deletes the entry and its host
    // configuration.
    qk_mempool_t *pool = qk_int32hash_mempool_create("lacp_test_cfg", sizeof(void *));
    qk_profile_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, 16, nullptr, sizeof(void *), pool);
    auto *prof = new qk_profile_cfg{};
    ASSERT_EQ(qk_int32hash_tbl_add(qk_profile_cfg_table, 7, &prof), 0);
    dpadbl::dp().out[{797, 19}] = le32(7);
    update({{19, 8, 0, 0}});
    EXPECT_NE(port(19), nullptr);
    dpadbl::dp().out[{797, 19}] = le32(0);
    dpadbl::dp().calls.clear();
    update({{19, 8, 0, 0}});
    EXPECT_EQ(port(19), nullptr);
    ASSERT_EQ(dpadbl::calls_of(OP_HOST_CFG).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(OP_HOST_CFG)[0].key, 19u);
    EXPECT_EQ(dpadbl::calls_of(OP_HOST_CFG)[0].in, (dpadbl::bytes{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    qk_int32hash_tbl_destroy(qk_profile_cfg_table);
    qk_profile_cfg_table = nullptr;
    qk_mempool_destroy(pool);
    delete prof;

    // Headless, an uplink that is not privileged is started all the same;
    // neither headless nor privileged: configured, not started.
    dpadbl::dp().out[{209, 22}] = le32(0);
    dpadbl::dp().out[{209, 23}] = le32(0);
    update({{23, 2, 1, 0x8000}});
    EXPECT_EQ(state(23), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
    dpadbl::dp().out_any[193] = le32(1);
    update({{22, 2, 1, 0x8000}});
    ASSERT_NE(port(22), nullptr);
    EXPECT_EQ(state(22), QK_LACP_ST_PORT_DOWN_OR_LACP_DISABLED);
}

// The never-sent state change notification, the offload count and the
// offload switch-off that empties the database.
TEST_F(LacpAgent, StateChangeNotificationOffloadCountAndOffloadOff)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(bring_up(18, 2));
    qk_lacp_agent_cfg_change(19, 3, 2, 0, 1);
    EXPECT_EQ(qk_lacp_get_num_offload(), 2);
    const uint8_t sup_mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    ASSERT_NE(cpm(sup_mac, QK_CPM_CONN_HB, 0x0501), nullptr);
    dpadbl::dp().out_any[27] = le32(0x25014040);
    sends().clear();
    EXPECT_EQ(qk_lacp_agent_send_state_change_notif(port(18)), 0);
    ASSERT_EQ(sends().size(), 1u);
    const bytes &m = sends()[0].msg;
    EXPECT_EQ(be32(m, 12), 347u);
    EXPECT_EQ(be32(m, 20), 148522u);
    bytes pl(m.begin() + 44, m.end());
    hsw_agents_lacp_state_change_t *sc = nullptr;
    ASSERT_EQ(hsw_agents_lacp_state_change_to_struct(&sc, pl.data(), (int)pl.size(), 0), 0);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->if_index, 0x25014040u);
    EXPECT_EQ(sc->pc_if_index, 0x16000002u);
    EXPECT_EQ(sc->proto_flags, 4u) << "selected";
    hsw_agents_free_msg_data(sc, 0);
    // An invalid channel or no interface index: nothing sent.
    sends().clear();
    port(18)->config.channel_no = 8;
    qk_lacp_agent_send_state_change_notif(port(18));
    port(18)->config.channel_no = 2;
    dpadbl::dp().fail[27] = 1;
    qk_lacp_agent_send_state_change_notif(port(18));
    dpadbl::dp().fail.clear();
    EXPECT_TRUE(sends().empty());

    dpadbl::dp().calls.clear();
    qk_lacp_handle_offload_disable();
    EXPECT_EQ(dpadbl::calls_of(530).front().in, le32(0));
    EXPECT_EQ(port(18), nullptr);
    EXPECT_EQ(port(19), nullptr);
    EXPECT_EQ(dpadbl::calls_of(OP_HOST_CFG).size(), 2u) << "both host configurations cleared";
    EXPECT_EQ(qk_lacp_get_num_offload(), 0);
}

// Timers: a reset value leaves the running timer as it was and serves the
// next plain start; a stop after the handler ran cancels nothing.
TEST_F(LacpAgent, ATimersResetValueServesItsNextStart)
{
    ASSERT_NO_FATAL_FAILURE(start());
    qk_lacp_agent_cfg_change(18, 0, 2, 0, 1);  // passive: only the partner timer runs
    qk_lacp_timer_info_t *rx = qk_lacp_port_timer(port(18), QK_LACP_TIMER_PARTNER_RX);
    EXPECT_EQ(rx->duration_us, 3000000) << "25 s running, 3 s stored";
    advance_ms(24800);
    EXPECT_EQ(state(18), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
    advance_ms(400);
    ASSERT_EQ(state(18), QK_LACP_ST_INDIVIDUAL_OR_DEFAULT);
    EXPECT_EQ(rx->handle, 0u) << "cleared by its handler";
    EXPECT_EQ(qk_lacp_timer_stop(rx), 0);
    EXPECT_EQ(qk_lacp_timer_start_w_chgd_time(rx, 5000000), 0);
    EXPECT_EQ(qk_lacp_timer_reset_value(rx), 0);
    EXPECT_EQ(rx->duration_us, 3000000);
    qk_lacp_timer_stop(rx);
    EXPECT_EQ(qk_lacp_timer_start(rx), 0);
    advance_ms(2900);
    EXPECT_NE(rx->handle, 0u);
    advance_ms(200);
    EXPECT_EQ(rx->handle, 0u) << "the plain start ran 3 s";
    qk_lacp_timer_info_t bad{};
    bad.type = 7;
    EXPECT_EQ(qk_lacp_timer_start(&bad), -1);
    EXPECT_EQ(qk_lacp_timer_create(&bad, 0, nullptr), -1);
}

// Port numbers follow the LTL after a slot change; the disaggregating PDU
// goes out on the in-band uplink with the data path's actor side.
TEST_F(LacpAgent, PortNumbersAndTheDisaggregatingPdu)
{
    ASSERT_NO_FATAL_FAILURE(start());
    qk_lacp_agent_cfg_change(20, 0, 1, 0, 1);
    port(20)->actor.port_number = 9;
    qk_lacp_utils_update_port_num();
    EXPECT_EQ(port(20)->actor.port_number, 3);

    dpadbl::dp().out_any[546] = le32(21);
    bytes rec(112, 0);
    const uint32_t prio = 0x1234, key = 7, pprio = 0x80, pnum = 4, st = 0x3d;
    std::memcpy(&rec[0], &prio, 4);
    const uint8_t mac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    std::memcpy(&rec[4], mac, 6);
    std::memcpy(&rec[12], &key, 4);
    std::memcpy(&rec[16], &pprio, 4);
    std::memcpy(&rec[20], &pnum, 4);
    std::memcpy(&rec[24], &st, 4);
    dpadbl::dp().out_any[484] = rec;
    dpadbl::dp().calls.clear();
    uint64_t sent = port(20)->stats[QK_LACP_STAT_PDUS_SENT];
    EXPECT_EQ(qk_lacp_disaggregate_upstream(), 0);
    ASSERT_EQ(dpadbl::calls_of(OP_TX).size(), 1u);
    qk_lacp_pdu_info p{};
    const dpadbl::bytes fr = dpadbl::calls_of(OP_TX)[0].in;
    ASSERT_EQ(qk_lacp_decode_pdu(0, 1, fr.data(), (int)fr.size(), &p), 0);
    EXPECT_EQ(p.actor.sys_priority, 0x1234);
    EXPECT_EQ(std::memcmp(p.actor.sys_mac, mac, 6), 0);
    EXPECT_EQ(p.actor.key, 7);
    EXPECT_EQ(p.actor.port_priority, 0x80);
    EXPECT_EQ(p.actor.port_number, 4);
    EXPECT_EQ(p.actor.state, 0x05) << "active and aggregatable, nothing else";
    qk_lacp_port_info zero{};
    EXPECT_EQ(std::memcmp(&p.partner, &zero, sizeof zero), 0);
    EXPECT_EQ(port(20)->stats[QK_LACP_STAT_PDUS_SENT], sent) << "nothing counted";
    dpadbl::dp().out_any[546] = le32(7);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_lacp_disaggregate_upstream(), 0);
    EXPECT_TRUE(dpadbl::calls_of(OP_TX).empty()) << "no uplink in the in-band flood list";
}

// The supervisor's requests, answered through the framework.
class LacpRequests : public LacpAgent {
  protected:
    // a then b, made at their joint size.
    static bytes cat(const bytes &a, const bytes &b)
    {
        bytes r(a.size() + b.size());
        std::copy(a.begin(), a.end(), r.begin());
        std::copy(b.begin(), b.end(), r.begin() + (ptrdiff_t)a.size());
        return r;
    }
    static bytes tlv(uint16_t type, const bytes &v)
    {
        return cat({(uint8_t)(type >> 8), (uint8_t)type, (uint8_t)(v.size() >> 8), (uint8_t)v.size()}, v);
    }
    static bytes be(uint32_t v, int n = 4)
    {
        bytes b((size_t)n);
        for (int i = 0; i < n; i++)
            b[(size_t)i] = (uint8_t)(v >> (8 * (n - 1 - i)));
        return b;
    }
    static bytes request(uint8_t if_type, const std::vector<uint32_t> &ifs, uint32_t count = 0xffffffff)
    {
        bytes body;
        auto add = [&](const bytes &t) { body = cat(body, t); };
        add(tlv(140, be(0x77)));
        add(tlv(105, be(if_type, 1)));
        add(tlv(57, be(count == 0xffffffff ? (uint32_t)ifs.size() : count)));
        uint32_t n = 3;
        for (uint32_t i : ifs) {
            add(tlv(106, cat(be(1), tlv(77, be(i)))));
            n++;
        }
        return cat(be(n), body);
    }
    std::vector<sent> deliver(uint32_t opcode, const bytes &payload)
    {
        sends().clear();
        qk_upacket_t *p = rx_frame(hzq(opcode, 0x31, payload));
        qk_hzq_req_t req = req_of(p);
        qk_agent_process_msg(&req);
        if (req.pak)
            qk_dpa_hzq_drop(0, &req);
        return sends();
    }
};

TEST_F(LacpRequests, BadRequestsGetNoAnswer)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(bring_up(18));
    std::vector<uint32_t> eleven(11, 0x25000000 | 5 << 14);
    EXPECT_TRUE(deliver(148527, request(37, eleven)).empty()) << "11 interfaces";
    EXPECT_TRUE(deliver(148527, request(22, {0x25000000 | 5 << 14})).empty()) << "a channel type for uplinks";
    EXPECT_TRUE(deliver(148528, request(37, {0x16000000})).empty()) << "an uplink type for channels";
    EXPECT_TRUE(deliver(148530, request(22, {}, 0)).empty()) << "no interface";
    EXPECT_TRUE(deliver(148527, bytes{0, 0, 0, 9, 1, 2}).empty()) << "undecodable";
    EXPECT_TRUE(deliver(148528, bytes{}).empty()) << "no body";
    EXPECT_TRUE(deliver(148530, bytes{0, 0}).empty()) << "shorter than a count";
}

TEST_F(LacpRequests, ChannelInformationCarriesEveryMemberAndCountersClear)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (uint32_t ltl : {18u, 19u, 20u})
        ASSERT_NO_FATAL_FAILURE(bring_up(ltl, 2));
    std::vector<sent> a = deliver(148528, request(22, {0x16000000 | 2, 0x16000000 | 5}));
    ASSERT_EQ(a.size(), 1u);
    const bytes &m = a[0].msg;
    bytes pl(m.begin() + 44, m.end());
    hsw_agents_get_lacp_channel_info_rsp_t *rsp = nullptr;
    ASSERT_EQ(hsw_agents_get_lacp_channel_info_rsp_to_struct(&rsp, pl.data(), (int)pl.size(), 0), 0);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->hdr.token, 0x77u);
    ASSERT_EQ(rsp->hdr.num_entries, 1u) << "channel 5 has no LACP entry";
    // The channel records follow the header at their alignment.
    auto *ch = reinterpret_cast<hsw_agents_chann_lacp_info_t *>(reinterpret_cast<uint8_t *>(rsp) + 16);
    EXPECT_EQ(ch->f136, 0x16000002u);
    ASSERT_EQ(ch->num_mbrs, 3u);
    auto *mb = reinterpret_cast<hsw_agents_eth_lacp_info_t *>(ch + 1);
    std::vector<uint32_t> ifs;
    for (int i = 0; i < 3; i++) {
        ifs.push_back(mb[i].if_index);
        EXPECT_EQ(mb[i].proto_flags, 4u);
        EXPECT_GT(mb[i].stats.c124, 0u);
        EXPECT_EQ(mb[i].proto133.state.s111, 1);  // collecting
        EXPECT_EQ(std::memcmp(mb[i].proto134.element.sys_id.mac, PARTNER_MAC, 6), 0);
    }
    // Members at the head of the list first: the last linked is LTL 20.
    uint32_t base = 0x25000000 | 5u << 14;
    EXPECT_EQ(ifs, (std::vector<uint32_t>{base | 2 << 6, base | 1 << 6, base | 0 << 6}));
    hsw_agents_free_msg_data(rsp, 0);

    ASSERT_EQ(deliver(148530, request(22, {0x16000000 | 2})).size(), 1u);
    for (uint32_t ltl : {18u, 19u, 20u})
        EXPECT_EQ(port(ltl)->stats[0] + port(ltl)->stats[1], 0u);
    std::vector<sent> e = deliver(148527, request(37, {base | 1 << 6, base | 9 << 6}));
    ASSERT_EQ(e.size(), 1u);
    bytes epl(e[0].msg.begin() + 44, e[0].msg.end());
    hsw_agents_get_lacp_eth_info_rsp_t *er = nullptr;
    ASSERT_EQ(hsw_agents_get_lacp_eth_info_rsp_to_struct(&er, epl.data(), (int)epl.size(), 0), 0);
    ASSERT_EQ(er->num_entries, 1u) << "LTL 27 runs no LACP";
    EXPECT_EQ(er->entries[0].stats.c124, 0u);
    EXPECT_NE(std::string(er->entries[0].lag_id).find("52:54:00:00:00:01"), std::string::npos);
    hsw_agents_free_msg_data(er, 0);
}

// An uplink record: the aggregation time as asctime text and the seconds
// since, both of time 0 for an uplink never aggregated; one byte per state
// bit of each side, bit 0 first.
TEST_F(LacpRequests, AnUplinkRecordCarriesItsAggregationTimeAndStateBits)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(bring_up(18));
    qk_lacp_agent_cfg_change(19, 1, 1, 0, 1);
    time_t at = (time_t)port(18)->agg_sec;
    ASSERT_NE(at, 0);
    advance_ms(5000);
    uint32_t base = 0x25000000 | 5u << 14;
    dpadbl::dp().fail[258] = 1;  // no channel number from the data path
    std::vector<sent> e = deliver(148527, request(37, {base | 0 << 6, base | 1 << 6}));
    dpadbl::dp().fail.clear();
    ASSERT_EQ(e.size(), 1u);
    bytes pl(e[0].msg.begin() + 44, e[0].msg.end());
    hsw_agents_get_lacp_eth_info_rsp_t *r = nullptr;
    ASSERT_EQ(hsw_agents_get_lacp_eth_info_rsp_to_struct(&r, pl.data(), (int)pl.size(), 0), 0);
    ASSERT_EQ(r->num_entries, 2u);
    auto asc = [](time_t t) {
        struct tm tm_t;
        char text[32] = {};
        localtime_r(&t, &tm_t);
        asctime_r(&tm_t, text);
        return std::string(text);
    };
    const hsw_agents_eth_lacp_info_t &agg = r->entries[0], &never = r->entries[1];
    EXPECT_EQ(std::string(agg.last_change), asc(at));
    EXPECT_EQ(agg.since_change, 5u);
    EXPECT_EQ(std::string(never.last_change), asc(0));
    EXPECT_EQ(never.since_change, 0u);
    // Actor 0x3d: active, long timeout, aggregatable, in sync, collecting,
    // distributing; partner 0x3f adds the short timeout.
    const hsw_agents_lacp_state_t &a = agg.proto133.state, &p = agg.proto134.state;
    EXPECT_EQ(std::vector<int>({a.s107, a.s108, a.s109, a.s110, a.s111, a.s112, a.s113, a.s114}),
              std::vector<int>({1, 0, 1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(std::vector<int>({p.s107, p.s108, p.s109, p.s110, p.s111, p.s112, p.s113, p.s114}),
              std::vector<int>({1, 1, 1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(agg.proto133.element.key, 1u);
    EXPECT_EQ(agg.proto133.element.port_id.number, 1);
    EXPECT_EQ(agg.proto134.element.key, 0x21u);
    EXPECT_EQ(agg.f103, 4096u) << "the data path names no channel number";
    hsw_agents_free_msg_data(r, 0);
}

}  // namespace

namespace {

// The LACP debug commands, their output read from the remote answer buffer
// (remote: the supervisor's command line) or a local buffer alike.
class LacpCommands : public LacpAgent {
  protected:
    std::string run(int (*cmd)(char *), const char *args, bool remote)
    {
        std::memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_fromdpa = remote ? 1 : 0;
        hsw_rcli_more_output = 0;
        std::string a = args ? args : "";
        cmd(args ? a.data() : nullptr);
        hsw_rcli_buffer_ptr = nullptr;
        hsw_rcli_fromdpa = 0;
        return hsw_rcli_buffer;
    }
};

TEST_F(LacpCommands, ShowsPageByLtlAndDisableTakesTheUplinkOut)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_ltl, "17", false), "No LACP info for LTL 17\n");
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_ltl, "50", false), "Invalid LTL, LTL has to be less than 49\n");
    qk_lacp_agent_cfg_change(20, 0, 1, 0, 1);
    qk_lacp_agent_cfg_change(25, 1, 2, 0, 1);
    // Remote paging: LTL 20, then 25, then nothing.
    std::string page = run(qssdpa_cmd_show_lacp_ltl, nullptr, true);
    EXPECT_NE(page.find("LACP Information for LTL 20"), std::string::npos);
    EXPECT_EQ(page.find("Transitions"), std::string::npos) << "no transitions remotely";
    EXPECT_EQ(hsw_rcli_more_output, 21u);
    run(qssdpa_cmd_show_lacp_ltl, "x 21", true);
    EXPECT_EQ(hsw_rcli_more_output, 26u);
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_ltl, "x 26", true), "");
    EXPECT_EQ(hsw_rcli_more_output, 0u);
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_channel, "x 4097", true), "");
    std::string local = run(qssdpa_cmd_show_lacp_ltl, "25", false);
    EXPECT_NE(local.find("Channel Mode:\tPassive"), std::string::npos) << local;
    EXPECT_NE(local.find("Transitions\n"), std::string::npos);
    EXPECT_NE(local.find("Current State: QK_LACP_ST_DETACHED_LAG_UNDETERMINED"), std::string::npos);

    // disable lacp-offload clears the data path's flag and keeps the entries.
    dpadbl::dp().calls.clear();
    run(qssdpa_cmd_disable_lacp_offload, nullptr, false);
    ASSERT_EQ(dpadbl::calls_of(530).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(530)[0].in, le32(0));
    EXPECT_NE(port(20), nullptr);
    // disable lacp 20: the event's result, then the entry and its host
    // configuration are gone.
    EXPECT_EQ(run(qssdpa_cmd_disable_lacp, "20", false), "LACP DOWN Event returned 0\n");
    EXPECT_EQ(port(20), nullptr);
    EXPECT_EQ(dpadbl::calls_of(OP_HOST_CFG).back().in, (dpadbl::bytes{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_ltl, "20", false), "No LACP info for LTL 20\n");
    EXPECT_EQ(run(qssdpa_cmd_disable_lacp, "20", false), "Could not get LACP Port for LTL 20\n");
}

// A port forced down while it collects (state 11) closes its bring-up, so
// the next bring-up runs at once instead of waiting behind a dead one; the
// show names that state as the table does.
TEST_F(LacpCommands, APortForcedDownWhileCollectingClosesItsBringUp)
{
    ASSERT_NO_FATAL_FAILURE(start());
    qk_lacp_agent_cfg_change(18, 0, 1, 0, 1);
    partner_pdu(18, 0x07);
    advance_ms(2000);
    partner_pdu(18, 0x0f);
    ASSERT_EQ(state(18), QK_LACP_ST_COLLECTING);
    EXPECT_NE(run(qssdpa_cmd_show_lacp_ltl, "18", false).find("Current State: QK_LACP_ST_COLLECTING\n"),
              std::string::npos);
    ASSERT_NE(port(18)->fsm.queue, nullptr) << "the bring-up is open";
    EXPECT_EQ(qk_fsm_trigger_event(0, 18, QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, 0, nullptr), 0);
    ASSERT_EQ(state(18), QK_LACP_ST_PORT_DOWN_OR_LACP_DISABLED);
    EXPECT_EQ(port(18)->fsm.queue, nullptr);
    qk_fsm_trigger_event(0, 18, QK_LACP_EV_LACP_ENABLED_AND_PORT_UP, QK_FSM_EVENT_TXN, 0, nullptr);
    EXPECT_EQ(state(18), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);

    // The same through a host-data update that changes the priority of a
    // collecting uplink: forced down, then started again at once.
    qk_lacp_agent_cfg_change(19, 1, 1, 0, 1);
    partner_pdu(19, 0x07);
    advance_ms(2000);
    partner_pdu(19, 0x0f);
    ASSERT_EQ(state(19), QK_LACP_ST_COLLECTING);
    qk_lacp_host_cfg_notify_t n{};
    n.count = 1;
    n.rec[0] = {19, 1, 1, 100};
    qk_lacp_proc_host_data_update(&n);
    EXPECT_EQ(state(19), QK_LACP_ST_DETACHED_LAG_UNDETERMINED);
    EXPECT_EQ(port(19)->actor.port_priority, 100);
}

// show lacp-channel: one channel's block, the channel range, paging; the
// LAG's low and high sides; a wrapped transition ring oldest first.
TEST_F(LacpCommands, ShowsChannelsLagSidesAndAWrappedTransitionRing)
{
    ASSERT_NO_FATAL_FAILURE(start());
    qk_lacp_agent_cfg_change(18, 2, 1, 0, 1);
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_channel, "3", false),
              "----------------------------------\nChannel Information for Channel 3\n"
              "----------------------------------\n        Channel Index:\t2\n              Num ifs:\t1\n\n");
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_channel, "4", false), "No LACP Channel entry for Channel 4\n");
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_channel, "0", false),
              "Invalid Channel, Channel Number has to be less than 4096\n");
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_channel, "4097", false),
              "Invalid Channel, Channel Number has to be less than 4096\n");
    EXPECT_NE(run(qssdpa_cmd_show_lacp_channel, nullptr, false).find("Channel Information for Channel 3\n"),
              std::string::npos);
    EXPECT_NE(run(qssdpa_cmd_show_lacp_channel, nullptr, true).find("Channel Information for Channel 3\n"),
              std::string::npos);
    EXPECT_EQ(hsw_rcli_more_output, 3u);
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_channel, "x 3", true), "");
    EXPECT_EQ(hsw_rcli_more_output, 0u);
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_channel, "", true), "Invalid arg\n");

    qk_lacp_lag_id &l = port(18)->lag_id;
    l.low = {1, {0, 0, 0, 0, 0, 1}, 2, 3, 4};
    l.high = {5, {0, 0, 0, 0, 0, 6}, 7, 8, 9};
    std::string out = run(qssdpa_cmd_show_lacp_ltl, "18", false);
    EXPECT_NE(out.find("LAG \nLow Info: Sys ID(00:00:00:00:00:01, 1), Key(2), Port ID (0x3, 0x4)\n"
                       "High Info: Sys ID(00:00:00:00:00:06, 5), Key(7), Port ID (0x8, 0x9)\n\n"),
              std::string::npos)
        << out;

    // 70 transmit expiries and a forced down: 64 records kept, the newest
    // (the down event) printed last.
    for (int i = 0; i < 70; i++)
        qk_fsm_trigger_event(0, 18, QK_LACP_EV_TRANSMIT_TIMER_EXPIRED, 0, 0, nullptr);
    qk_fsm_trigger_event(0, 18, QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, 0, nullptr);
    ASSERT_TRUE(port(18)->fsm.hist_wrapped);
    out = run(qssdpa_cmd_show_lacp_ltl, "18", false);
    size_t n = 0, at = 0, last = 0;
    while ((at = out.find("Transition at ", at)) != std::string::npos) {
        n++;
        last = at++;
    }
    EXPECT_EQ(n, 64u);
    EXPECT_NE(out.find("    Triggered Event:[QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN]\n    Curr State:"
                       "[QK_LACP_ST_PORT_DOWN_OR_LACP_DISABLED]\n\n",
                       last),
              std::string::npos);
    EXPECT_EQ(out.find("QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN"), out.rfind("QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN"));
}

// show lacp-ltl prints every block of one uplink in its order; the remote
// form takes one LTL or refuses an empty argument; disable lacp refuses an
// entry without a valid configuration; enable lacp is not supported.
TEST_F(LacpCommands, ShowLtlPrintsEveryBlockAndTheArgumentChecks)
{
    ASSERT_NO_FATAL_FAILURE(start());
    dpadbl::dp().out_any[258] = le32(5);
    qk_lacp_agent_cfg_change(18, 2, 1, 0, 1);
    qk_lacp_port_entry_t *p = port(18);
    p->flags = QK_LACP_PF_ENABLED | QK_LACP_PF_MISCFG | QK_LACP_PF_PA_SEEN;
    p->partner.state = QK_LACP_BIT_AGGREGATION | QK_LACP_BIT_DEFAULTED;
    p->stats[QK_LACP_STAT_PDUS_SENT] = 7;
    p->stats[QK_LACP_STAT_PDUS_RCVD] = 0x100000003ull;
    p->sel_info.prev_sel = LACP_SEL_TYPE_HOT_STANDBY;
    p->sel_info.curr_sel = 6;
    char ours[32];
    std::snprintf(ours, sizeof ours, "%02x:%02x:%02x:%02x:%02x:%02x", lacp_sys_mac_hsw[0], lacp_sys_mac_hsw[1],
                  lacp_sys_mac_hsw[2], lacp_sys_mac_hsw[3], lacp_sys_mac_hsw[4], lacp_sys_mac_hsw[5]);
    std::string out = run(qssdpa_cmd_show_lacp_ltl, "18", true);
    EXPECT_EQ(hsw_rcli_more_output, 0u);
    size_t fsm = out.find("FSM Info \nTXN Cookie: ");
    ASSERT_NE(fsm, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, fsm), "LACP Information for LTL 18\nLACP Config \n"
                                  "           Channel No:\t6\n         Channel Mode:\tActive\n"
                                  "        Port Priority:\t32768\n  Compat Check failed:\tNo\n"
                                  "LACP Stats \n            PDUs Sent:\t7\n            PDUs Rcvd:\t3\n"
                                  "LACP Selection info \n    Current Selection:\tUnknown\n"
                                  "   Previous Selection:\tHot-Standby\n"
                                  "LAG \nLow Info: Sys ID(00:00:00:00:00:00, 0), Key(0), Port ID (0x0, 0x0)\n"
                                  "High Info: Sys ID(00:00:00:00:00:00, 0), Key(0), Port ID (0x0, 0x0)\n\n");
    size_t rest = out.find("Prev State: ", fsm);
    ASSERT_NE(rest, std::string::npos);
    EXPECT_EQ(out.substr(rest),
              std::string("Prev State: QK_LACP_ST_PORT_DOWN_OR_LACP_DISABLED\n"
                          "Current State: QK_LACP_ST_DETACHED_LAG_UNDETERMINED\n\n"
                          "Runtime Info \nPort Enabled(Yes), Port Passive(No), Port MISCFG(Yes), NTT(No), PA Seen(Yes), "
                          "NEW PDU RCVD(No), PA SYNC TO(No)\n\n"
                          "Actor Info \nPort Info: Sys ID(") +
                  ours +
                  ", 32768), Key(3), Port ID (0x8000, 0x1)\n"
                  "Port State: Aggr(Yes), Active(Yes), SYNC(No), COLL(No), DIST(No), Default(No), Expired(No), Short "
                  "Timeout(Yes)\n\n"
                  "Partner Info \nPort Info: Sys ID(00:00:00:00:00:00, 0), Key(0), Port ID (0x0, 0x0)\n"
                  "Port State: Aggr(Yes), Active(No), SYNC(No), COLL(No), DIST(No), Default(Yes), Expired(No), Short "
                  "Timeout(No)\n\n\n");
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_ltl, "", true), "Invalid arg\n");
    EXPECT_EQ(run(qssdpa_cmd_show_lacp_ltl, "60", true), "Invalid LTL, LTL has to be less than 49\n");

    ASSERT_NE(qk_lacp_db_port_create(21), nullptr);  // mode 0
    EXPECT_EQ(run(qssdpa_cmd_disable_lacp, "21", false), "Invalid LACP config for LTL 21\n");
    EXPECT_NE(port(21), nullptr);
    EXPECT_EQ(run(qssdpa_cmd_enable_lacp, "ltl 22 channel 1 priority 5 mode active", false),
              "This operation is not supported at this time.");
    EXPECT_EQ(port(22), nullptr);
}

}  // namespace
