// Network-state tracking on the virtual clock: each call of the timer's
// handler is one interval. Beacons are delivered by hand, as the upstream
// network would deliver them, to the members of the other sub-groups.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card_double.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_stage.h"
#include "pipeline_host.h"
#include "channel/qk_pc_table.h"
#include "pt_fixture.h"
#include "uplink/qk_beacon.h"
#include "uplink/qk_uplink.h"

#include <hsw/qk_dpa_indirect.h>

namespace {

constexpr uint32_t PC = 1042, INDEX = 2;
constexpr uint32_t A = 21, B = 22, C = 23;  // one uplink in each of sub-groups 0, 1, 2
constexpr uint32_t VLAN = 100;

class Beacon : public pt::PortTable {
  protected:
    void SetUp() override
    {
        th::platform_up();
        ASSERT_EQ(qk_packet_init(), 0);
        hsw_card() = hsw_card_double{};
        std::strcpy(hsw_card().uuid, "4c4c4544-0031-3510-8052-b4c04f4e5632");
        hsw_card().domain = 0x1234;
        pt::PortTable::SetUp();
        create(PC, QK_PORT_TYPE_PC);
        uint32_t index = INDEX;
        ASSERT_EQ(qk_set_port_pc_entry_index(PC, &index), 0u);
        qk_portchannel_table[INDEX].ltl = PC;
        qk_channel_members_t m{};
        uint32_t sg = 0;
        for (uint32_t l : {A, B, C}) {
            create(l, QK_PORT_TYPE_PHYS);
            const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, (uint8_t)l};
            std::memcpy(entry(l)->mac_addr, mac, 6);
            qk_port_st(entry(l)->pc_ltl, PC);
            ASSERT_EQ(qk_set_port_sub_grp_id(l, &sg), 0u);
            m.member[sg][0] = l;
            sg++;
        }
        ASSERT_EQ(qk_set_channel_members(INDEX, &m), 0u);
        for (uint32_t s = 0; s < 3; s++) {
            qk_pc_pair_t count{s, 1};
            ASSERT_EQ(qk_set_num_ports_in_pc(INDEX, &count), 0u);
        }
        qk_beacon_set_cfg_defaults(0);
        qk_beacon_on = 1;  // enabled without the periodic timer: ticks by hand
        qk_beacon_seq = 0;
        uint32_t vlan = VLAN;
        ASSERT_EQ(qk_beacon_set_beacon_vlan(PC, &vlan), 0u);
    }
    void TearDown() override
    {
        qk_beacon_on = 0;
        uint32_t all = 8;
        qk_beacon_reset_state(0, &all);
        qk_portchannel_table[INDEX].ltl = 0;
        pt::PortTable::TearDown();
        qk_packet_exit();
        EXPECT_EQ(th::live_packets(), 0);
        th::platform_down();
    }
    static qk_portchannel_entry_t &pce() { return qk_portchannel_table[INDEX]; }
    // The beacon `from` sends this tick, received on member `on`: the
    // handler's result.
    static uint32_t deliver(uint32_t from, uint32_t on, uint32_t pc = PC, const uint8_t *uuid = nullptr)
    {
        std::vector<uint8_t> f(QK_BEACON_FRAME_LEN);
        EXPECT_EQ(qk_beacon_build_frame(f.data(), from, VLAN), 0);
        if (uuid)
            std::memcpy(f.data() + 44, uuid, 6);
        qk_packet_context *c = qk_alloc_packet();
        qk_packet_setup_context(c, th::packet(f), pc);
        c->orig_src_ltl = on;
        std::memcpy(c->da, f.data(), 6);
        EXPECT_EQ(qk_is_beacon_pkt(c), 1u);
        uint32_t r = qk_beacon_packet_handler(c);
        qk_platform_free_packet(c->platform_pkt);
        qk_free_packet(c);
        return r;
    }
    // One interval: ingress counters of the moving members go up, the tick
    // runs, then every beacon in `heard` (sender, receiver) arrives.
    static void tick(const std::vector<uint32_t> &moving, const std::vector<std::pair<uint32_t, uint32_t>> &heard)
    {
        for (uint32_t l : moving)
            entry(l)->stats.rx_pkts += 10;
        qk_beacon_timer_handler();
        for (auto [from, on] : heard)
            EXPECT_EQ(deliver(from, on), 1u);
    }
    static uint32_t miss(uint32_t s, uint32_t d) { return pce().bp_reach[s][d]; }
};

const std::vector<std::pair<uint32_t, uint32_t>> ALL = {{A, B}, {A, C}, {B, A}, {B, C}, {C, A}, {C, B}};
const std::vector<std::pair<uint32_t, uint32_t>> NOT_FROM_C = {{A, B}, {A, C}, {B, A}, {B, C}};

TEST_F(Beacon, ASubGroupWhoseBeaconsStopSplitsTheChannelAndIsMarkedInactive)
{
    pce().designated_sub_group = 2;
    for (int i = 0; i < 3; i++)
        tick({A, B, C}, ALL);
    EXPECT_EQ(pce().bp_word, 0u);
    EXPECT_EQ(pce().bp_vlan, VLAN);
    EXPECT_EQ(pce().bp_sg_state[2], C);  // the tracking uplink of sub-group 2
    for (uint32_t s = 0; s < 3; s++)
        for (uint32_t d = 0; d < 3; d++)
            EXPECT_EQ(miss(s, d), 0u) << s << "->" << d;

    // C's beacons stop arriving and its ingress counters stop moving. Misses
    // C->A and C->B pass the threshold (5) at the sixth interval.
    for (int i = 1; i <= 5; i++) {
        tick({A, B}, NOT_FROM_C);
        EXPECT_EQ(pce().bp_word, 0u) << i;
    }
    EXPECT_EQ(miss(2, 0), 5u);
    EXPECT_EQ(miss(2, 1), 5u);
    EXPECT_EQ(miss(0, 1), 0u);
    tick({A, B}, NOT_FROM_C);
    EXPECT_EQ(pce().bp_word, 1u);
    EXPECT_EQ(pce().sg_failed[0], 0u);
    EXPECT_EQ(pce().sg_failed[1], 0u);
    EXPECT_EQ(pce().sg_failed[2], 1u);
    EXPECT_NE(pce().designated_sub_group, 2u);  // replaced: its sub-group is inactive
    uint8_t state[QK_BEACON_STATE_LEN];
    ASSERT_EQ(qk_beacon_get_state(INDEX, state), 0u);
    uint32_t w[2];
    std::memcpy(w, state, 8);
    EXPECT_EQ(w[0], VLAN);
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ(state[QK_BEACON_STATE_LEN - 1], 1);  // the configured VLAN is in use

    // C is heard again and its traffic moves: recovery at the next interval,
    // C active again.
    tick({A, B, C}, ALL);
    EXPECT_EQ(pce().bp_word, 1u);
    tick({A, B, C}, ALL);
    EXPECT_EQ(pce().bp_word, 0u);
    EXPECT_EQ(pce().sg_failed[2], 0u);
}

TEST_F(Beacon, BeaconsThatProveNothingChangeNoCounter)
{
    tick({}, {});
    tick({}, {});
    ASSERT_EQ(miss(0, 1), 2u);
    EXPECT_EQ(deliver(A, A), 1u);                // on the uplink that sent it
    const uint8_t other[6] = {'o', 't', 'h', 'e', 'r', '!'};
    EXPECT_EQ(deliver(A, B, PC, other), 1u);     // from another host
    EXPECT_EQ(miss(0, 1), 2u);
    // From another channel: the frame names PC, the receiving channel differs.
    create(1043, QK_PORT_TYPE_PC);
    EXPECT_EQ(deliver(A, B, 1043), 1u);
    EXPECT_EQ(miss(0, 1), 2u);
    // Another uplink of the same sub-group.
    create(24, QK_PORT_TYPE_PHYS);
    uint32_t sg0 = 0;
    qk_set_port_sub_grp_id(24, &sg0);
    EXPECT_EQ(deliver(A, 24), 1u);
    EXPECT_EQ(miss(0, 1), 2u);
    // Older than two ticks: built at sequence 5, received at 8.
    qk_beacon_seq = 5;
    std::vector<uint8_t> f(QK_BEACON_FRAME_LEN);
    ASSERT_EQ(qk_beacon_build_frame(f.data(), A, VLAN), 0);
    qk_beacon_seq = 8;
    qk_packet_context *c = qk_alloc_packet();
    qk_packet_setup_context(c, th::packet(f), PC);
    c->orig_src_ltl = B;
    std::memcpy(c->da, f.data(), 6);
    EXPECT_EQ(qk_beacon_packet_handler(c), 1u);
    qk_platform_free_packet(c->platform_pkt);
    qk_free_packet(c);
    EXPECT_EQ(miss(0, 1), 2u);
    // A fresh one clears the pair.
    EXPECT_EQ(deliver(A, B), 1u);
    EXPECT_EQ(miss(0, 1), 0u);
    EXPECT_EQ(miss(1, 0), 2u);
}

TEST_F(Beacon, SequenceWrapsAfter1500)
{
    qk_beacon_seq = 1499;
    tick({}, {});
    EXPECT_EQ(qk_beacon_seq, 1500u);
    tick({}, {});
    EXPECT_EQ(qk_beacon_seq, 0u);
    tick({}, {});
    EXPECT_EQ(qk_beacon_seq, 1u);
}

TEST_F(Beacon, ConfigurationRejectsOutOfRangeValuesAndKeepsTheRest)
{
    qk_beacon_on = 0;
    uint8_t cfg[4] = {1, 0, 0, 0};  // as the settings tool sends for enabling
    EXPECT_EQ(qk_beacon_set_cfg(0, cfg), 0u);
    uint8_t out[4];
    ASSERT_EQ(qk_beacon_get_config(0, out), 0u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 5, 5, 2}));
    for (uint8_t bad : {(uint8_t)11, (uint8_t)0}) {
        uint8_t c[4] = {1, bad, 5, 2};
        EXPECT_EQ(qk_beacon_set_cfg(0, c), 0u);
        qk_beacon_get_config(0, out);
        EXPECT_EQ(out[1], 5) << (int)bad;
    }
    for (uint8_t bad : {(uint8_t)2, (uint8_t)8}) {
        uint8_t c[4] = {1, 5, bad, 2};
        EXPECT_EQ(qk_beacon_set_cfg(0, c), 0u);
        qk_beacon_get_config(0, out);
        EXPECT_EQ(out[2], 5) << (int)bad;
    }
    // Threshold 7 raises the history to 7, the new slots copy the last sample.
    pce().bp_counters[1].counter[4] = 99;
    uint8_t seven[4] = {1, 5, 7, 1};
    EXPECT_EQ(qk_beacon_set_cfg(0, seven), 0u);
    EXPECT_EQ(qk_beacon_history, 7u);
    EXPECT_EQ(pce().bp_counters[1].counter[5], 99u);
    EXPECT_EQ(pce().bp_counters[1].counter[6], 99u);
    qk_beacon_get_config(0, out);
    EXPECT_EQ(out[3], 1);
    EXPECT_EQ(qk_beacon_set_cfg(0, nullptr), QK_DPA_STATUS_INVALID);
    qk_beacon_disable();
    EXPECT_EQ(qk_beacon_on, 0);
}

TEST_F(Beacon, ResetsAndTheTrackedChannelRule)
{
    tick({}, {});
    ASSERT_EQ(miss(0, 1), 1u);
    uint32_t nine = 9;
    EXPECT_EQ(qk_beacon_reset_state(0, &nine), 0u);
    EXPECT_EQ(miss(0, 1), 1u);
    EXPECT_EQ(qk_beacon_reset_state(0, nullptr), QK_DPA_STATUS_INVALID);
    // Setting the same VLAN again resets nothing; a new VLAN resets once.
    uint32_t vlan = VLAN;
    EXPECT_EQ(qk_beacon_set_beacon_vlan(PC, &vlan), 0u);
    EXPECT_EQ(miss(0, 1), 1u);
    vlan = 200;
    EXPECT_EQ(qk_beacon_set_beacon_vlan(PC, &vlan), 0u);
    EXPECT_EQ(miss(0, 1), 0u);
    EXPECT_EQ(pce().bp_cfg_vlan, 200u);
    EXPECT_EQ(qk_beacon_set_beacon_vlan(17, &vlan), QK_DPA_STATUS_INVALID);
    // Down to one populated sub-group: no longer tracked, no ticks.
    for (uint32_t s = 1; s < 3; s++) {
        qk_pc_pair_t none{s, 0};
        ASSERT_EQ(qk_set_num_ports_in_pc(INDEX, &none), 0u);
    }
    tick({}, {});
    EXPECT_EQ(miss(0, 1), 0u);
    uint8_t state[QK_BEACON_STATE_LEN];
    EXPECT_EQ(qk_beacon_get_state(INDEX, state), QK_DPA_STATUS_INVALID);
    vlan = 300;
    EXPECT_EQ(qk_beacon_set_beacon_vlan(PC, &vlan), 0u);  // logged, nothing stored
    EXPECT_EQ(pce().bp_cfg_vlan, 200u);
}

TEST_F(Beacon, BeaconFromTheInternalPortLeavesTowardItsUplink)
{
    std::vector<uint8_t> f(QK_BEACON_FRAME_LEN);
    ASSERT_EQ(qk_beacon_build_frame(f.data(), B, VLAN), 0);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 12, f.begin() + 23),
              (std::vector<uint8_t>{0x00, 0x4e, 0xaa, 0xaa, 0x03, 0x02, 0x5a, 0x3c, 0x01, 0x32, 0x07}));
    qk_packet_context *c = qk_alloc_packet();
    qk_packet_setup_context(c, th::packet(f), 16);
    std::memcpy(c->da, f.data(), 6);
    ASSERT_EQ(qk_is_beacon_pkt(c), 1u);
    EXPECT_EQ(c->modified, 1);
    EXPECT_EQ(qk_beacon_packet_handler(c), 0u);
    EXPECT_EQ(c->dest_ltl, B);
    EXPECT_EQ(c->vlan, VLAN);
    EXPECT_EQ(c->stage_mask, 1ull << QK_STAGE_EGRESS);
    // Not a beacon: another SNAP protocol.
    std::vector<uint8_t> g = f;
    g[21] = 0x15;
    qk_platform_free_packet(c->platform_pkt);
    qk_packet_setup_context(c, th::packet(g), 16);
    EXPECT_EQ(qk_is_beacon_pkt(c), 0u);
    qk_platform_free_packet(c->platform_pkt);
    qk_free_packet(c);
    // A non-uplink cannot send one.
    EXPECT_EQ(qk_beacon_build_frame(f.data(), PC, VLAN), -1);
}

}  // namespace

// The VLAN a port's beacons would use: an access port's only while it
// forwards, a secondary private VLAN's primary in its place.
TEST_F(Beacon, AnAccessPortGivesItsVlanOnlyWhileForwardingAndASecondaryGivesItsPrimary)
{
    constexpr uint32_t P = 24;
    create(P, QK_PORT_TYPE_PHYS);
    entry(P)->cp_info.port_mode = 0;
    entry(P)->cp_info.native_vlan = 300;
    uint32_t vlan = 7;
    qk_port_st(entry(P)->cbl_state, (uint8_t)0);
    EXPECT_EQ(qk_get_beacon_vlan(P, &vlan), 0u);
    EXPECT_EQ(vlan, 0u);
    qk_port_st(entry(P)->cbl_state, (uint8_t)1);
    EXPECT_EQ(qk_get_beacon_vlan(P, &vlan), 0u);
    EXPECT_EQ(vlan, 300u);
    const uint16_t was = qk_pvlan_table[300].primary;
    qk_pvlan_table[300].primary = 301;
    EXPECT_EQ(qk_get_beacon_vlan(P, &vlan), 0u);
    qk_pvlan_table[300].primary = was;
    EXPECT_EQ(vlan, 301u);
    EXPECT_EQ(qk_get_beacon_vlan(0, &vlan), QK_DPA_STATUS_INVALID);
    EXPECT_EQ(qk_get_beacon_vlan(25, &vlan), QK_DPA_STATUS_INVALID);
}
