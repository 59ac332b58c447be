// The channel table, channel members, channel identity by profile and LACP
// state of uplinks.
#include <cstring>

#include "pc_fixture.h"
#include "agent/qk_dpa_ops.h"
#include "hostprop/qk_switch_data.h"
#include "porttable/qk_port_caps.h"

using namespace pc;

TEST_F(Channels, NumbersAllocateEntriesInOrder)
{
    uint32_t v = 99;
    EXPECT_EQ(qk_get_pce_index_from_channel(7, &v), 0u);
    EXPECT_EQ(v, 8u);
    EXPECT_EQ(qk_get_pce_index_from_channel(4096, &v), 0u);
    EXPECT_EQ(v, 0u);  // every free entry holds 4096
    EXPECT_EQ(qk_get_lltl_for_channel(20, &v), 0u);
    EXPECT_EQ(v, 1040u);
    EXPECT_EQ(qk_get_lltl_for_channel(21, &v), 0u);
    EXPECT_EQ(v, 1041u);
    // A number found in an entry whose channel port names another entry.
    qk_portchannel_table[2].channel_number = 30;
    create(1042, QK_PORT_TYPE_PC);
    entry(1042)->pc_entry_index = 5;
    EXPECT_EQ(qk_get_lltl_for_channel(30, &v), 0u);
    EXPECT_EQ(v, 0u);
    for (uint32_t i = 0; i < 8; i++)
        qk_portchannel_table[i].channel_number = 100 + i;
    EXPECT_EQ(qk_get_lltl_for_channel(5, &v), 0u);
    EXPECT_EQ(v, 0u);
}

TEST_F(Channels, MembershipFieldChecks)
{
    create(20, QK_PORT_TYPE_PHYS);
    create(50, QK_PORT_TYPE_VIRT);
    create(12, QK_PORT_TYPE_VIRT);
    create(30, QK_PORT_TYPE_PHYS);
    struct {
        uint32_t (*op)(uint32_t, uint32_t *);
        uint32_t key, value, result;
    } cases[] = {
        {qk_set_port_pc_ltl, 50, 1040, 2},
        {qk_set_port_pc_ltl, 50, 0, 0},
        {qk_set_port_pc_ltl, 20, 1048, 2},
        {qk_set_port_pc_ltl, 20, 1041, 0},
        {qk_set_port_pc_ltl, 1048, 0, 4},
        {qk_set_port_pc_ltl_used, 30, 1040, 1},
        {qk_set_port_pc_ltl_used, 0, 1040, 1},
        {qk_set_port_pc_ltl_used, 12, 1043, 0},
        {qk_set_port_pc_entry_index, 20, 8, 2},
        {qk_set_port_bundle_port, 20, 9, 2},
        {qk_set_port_bundle_port, 20, 8, 0},
        {qk_set_channel_port_index, 0, 1039, 4},
        {qk_set_channel_port_index, 0, 1048, 4},
        {qk_set_channel_port_index, 8, 1040, 4},
        {qk_set_channel_port_index, 0, 0, 0},
    };
    for (auto &c : cases) {
        uint32_t v = c.value;
        EXPECT_EQ(c.op(c.key, &v), c.result) << "key " << c.key << " value " << c.value;
    }
    EXPECT_EQ(entry(20)->pc_ltl, 1041u);
    EXPECT_EQ(entry(12)->pc_ltl_used, 1043u);
    EXPECT_EQ(entry(30)->pc_ltl_used, 0u);
    EXPECT_EQ(entry(20)->bundle_port, 8);

    // The load-balancing algorithm is one word for every channel.
    uint32_t algo = 0;
    ASSERT_EQ(qk_get_port_pc_load_balance_algo(0, &algo), 0u);
    const uint32_t was = algo;
    uint32_t set = 7;
    EXPECT_EQ(qk_set_port_pc_load_balance_algo(0, &set), 0u);
    EXPECT_EQ(qk_get_port_pc_load_balance_algo(5, &algo), 0u);
    EXPECT_EQ(algo, 7u);
    EXPECT_EQ(qk_get_port_pc_load_balance_algo(0, nullptr), 2u);
    set = was;
    qk_set_port_pc_load_balance_algo(0, &set);
}

TEST_F(Channels, RecordsPlaceEachArrayWhereTheAgentReadsIt)
{
    qk_portchannel_entry_t *pce = channel(3, {0, 2});
    pce->sg_num_pinned[1] = 7;
    pce->sg_num_vmotion[1] = 5;
    pce->sg_num_l2lisp[1] = 6;
    pce->designated_sub_group = 1;
    uint8_t buf[sizeof(qk_pc_info_t)];
    ASSERT_EQ(qk_get_pc_info(3, reinterpret_cast<qk_pc_info_t *>(buf)), 0u);
    auto word = [&](size_t off) {
        uint32_t w;
        memcpy(&w, buf + off, 4);
        return w;
    };
    EXPECT_EQ(word(0), 1043u);
    EXPECT_EQ(word(8), 1u);                      // broadcast sub-group third
    EXPECT_EQ(word(12 + 4), 2u);                 // sg_pnics[1]
    EXPECT_EQ(word(12 + 128 + 4), 7u);           // sg_num_pinned[1]
    EXPECT_EQ(word(12 + 2 * 128 + 4), 5u);       // vMotion fourth
    EXPECT_EQ(word(12 + 3 * 128 + 4), 6u);       // L2 LISP fifth
    EXPECT_EQ(word(12 + 6 * 128 + 32), 18u);     // sg_members[1][0]
    EXPECT_EQ(word(12 + 6 * 128 + 36), 19u);

    qk_channel_members_t m;
    ASSERT_EQ(qk_get_ltl_channel_members(18, &m), 0u);
    EXPECT_EQ(m.count[1], 2u);
    EXPECT_EQ(m.num_pinned[1], 7u);
    uint32_t asym = 9;
    EXPECT_EQ(qk_get_channel_is_asym_pc(1043, &asym), 0u);
    EXPECT_EQ(asym, 0u);
    pce->sg_pnics[0] = 1;
    EXPECT_EQ(qk_get_channel_is_asym_pc(1043, &asym), 0u);
    EXPECT_EQ(asym, 1u);

    qk_pce_info_t info;
    EXPECT_EQ(qk_get_pce_info(8, &info), 4u);
    EXPECT_EQ(qk_get_pce_info(9, &info), 4u);
    EXPECT_EQ(qk_get_pce_info(3, &info), 0u);
    EXPECT_EQ(info.sg_members[1][1], 19u);
    EXPECT_EQ(info.designated_sub_group, 1u);
}

// A new member takes the channel's forwarding state in every VLAN that has
// a bridge domain; only the supervisor's card asks for it.
TEST_F(Channels, NewMemberTakesTheChannelsForwardingState)
{
    pt::w().vlan_bd = {{10, 11}, {20, 21}};
    create(1040, QK_PORT_TYPE_PC);
    create(20, QK_PORT_TYPE_PHYS);
    trunk(1040);
    trunk(20);
    ASSERT_EQ(cbl(1040, 10, 1), 0u);
    ASSERT_EQ(cbl(20, 20, 1), 0u);
    qk_pc_pair_t req{20, 1040};
    pt::w().card_mode = 2;
    EXPECT_EQ(qk_program_pc_member(0, &req), 2u) << "policy-controller card";
    EXPECT_EQ(view(20 | QK_PORT_KEY_ACTUAL, 20), 1);
    pt::w().card_mode = 1;
    auto cp_type = qk_porttable_ops.card_cp_type;
    qk_porttable_ops.card_cp_type = [] { return 0u; };
    EXPECT_EQ(qk_program_pc_member(0, &req), 2u) << "a card whose control plane is not the supervisor's";
    qk_porttable_ops.card_cp_type = cp_type;
    EXPECT_EQ(qk_program_pc_member(0, &req), 0u);
    EXPECT_EQ(view(20 | QK_PORT_KEY_ACTUAL, 10), 1);
    EXPECT_EQ(view(20 | QK_PORT_KEY_ACTUAL, 20), 0);
    qk_pc_pair_t bad{21, 1040};
    EXPECT_EQ(qk_program_pc_member(0, &bad), 2u);
}

TEST_F(Channels, AddCreatesTheChannelPortAndAddsTheMember)
{
    create(20, QK_PORT_TYPE_PHYS);
    create(21, QK_PORT_TYPE_PHYS);
    // The members' system profile: the channel port takes it.
    ASSERT_EQ(qk_profile_list_init(), 0u);
    char line[] = "chan-up trunk";
    cmd_profile(line);
    qk_switch_profile prof;
    ASSERT_EQ(qk_profile_copy("chan-up", &prof), 1);
    entry(20)->profile_id = prof.id;
    entry(21)->profile_id = prof.id;
    qk_pc_pair_t req{20, 2};
    ASSERT_EQ(qk_add_port_to_lacp_channel(0, &req), 0u);
    qk_port_entry_t *pc = qk_get_ltl_port_entry_valid(1042);
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->port_type, QK_PORT_TYPE_PC);
    EXPECT_EQ(pc->pc_entry_index, 2);
    EXPECT_EQ(pc->profile_id, prof.id);
    EXPECT_EQ(qk_portchannel_table[2].ltl, 1042u);
    EXPECT_EQ(entry(20)->pc_ltl, 1042u);
    qk_channel_members_t m;
    ASSERT_EQ(qk_get_channel_members(2, &m), 0u);
    EXPECT_EQ(m.count[0], 1u);
    EXPECT_EQ(m.member[0][0], 20u);

    // Again for the same member: no second slot.
    ASSERT_EQ(qk_add_port_to_lacp_channel(0, &req), 0u);
    req = {21, 2};
    ASSERT_EQ(qk_add_port_to_lacp_channel(0, &req), 0u);
    ASSERT_EQ(qk_get_channel_members(2, &m), 0u);
    EXPECT_EQ(m.count[0], 2u);
    EXPECT_EQ(m.member[0][1], 21u);
    uint32_t n = 0;
    EXPECT_EQ(qk_get_num_ports_in_pc(2, &n), 0u);
    EXPECT_EQ(n, 2u);
}

// A channel offloads only what every member's NIC offloads.
TEST_F(Channels, OffloadAnswersNeedTheBitOnEveryMember)
{
    create(20, QK_PORT_TYPE_PHYS);
    create(21, QK_PORT_TYPE_PHYS);
    ASSERT_EQ(qk_profile_list_init(), 0u);
    char line[] = "chan-up trunk";
    cmd_profile(line);
    qk_switch_profile prof;
    ASSERT_EQ(qk_profile_copy("chan-up", &prof), 1);
    entry(20)->profile_id = prof.id;
    entry(21)->profile_id = prof.id;
    for (uint32_t ltl : {20u, 21u}) {
        qk_pc_pair_t req{ltl, 2};
        ASSERT_EQ(qk_add_port_to_lacp_channel(0, &req), 0u);
    }
    // The member lists as the module's start joins them to the port table.
    qk_porttable_ops_t saved = qk_porttable_ops;
    qk_channel_join_porttable(&qk_porttable_ops);
    qk_port_entry_set_offload_flags(20, 0x3);
    qk_port_entry_set_offload_flags(21, 0x1);
    EXPECT_EQ(qkplatform_vxlan_offload_supported(1042), 1u);
    EXPECT_EQ(qkplatform_rss_offload_supported(1042), 0u);
    qk_port_entry_set_offload_flags(21, 0x3);
    EXPECT_EQ(qkplatform_rss_offload_supported(1042), 1u);
    qk_porttable_ops = saved;
}

TEST_F(Channels, AddRefusals)
{
    create(20, QK_PORT_TYPE_PHYS);
    create(22, QK_PORT_TYPE_PHYS);
    entry(22)->profile_id = 3;
    qk_pc_pair_t req{20, 1};
    ASSERT_EQ(qk_add_port_to_lacp_channel(0, &req), 0u);
    struct {
        qk_pc_pair_t req;
        uint32_t result;
    } cases[] = {
        {{0, 1}, 2}, {{20, 8}, 2}, {{25, 1}, 2},  // no member LTL, bad index, invalid member
        {{22, 1}, 1},                             // profile ids differ
    };
    for (auto &c : cases)
        EXPECT_EQ(qk_add_port_to_lacp_channel(0, &c.req), c.result) << c.req.a;
    EXPECT_EQ(entry(22)->pc_ltl, 0u);

    // A speed that differs from the first member's fails the check.
    entry(22)->profile_id = 0;
    entry(22)->port_speed = entry(20)->port_speed + 1000;
    req = {22, 1};
    EXPECT_EQ(qk_add_port_to_lacp_channel(0, &req), 1u);
    EXPECT_EQ(entry(22)->pc_ltl, 0u);
}

TEST_F(Channels, FailedMemberAdditionLeavesThePortOutsideTheChannel)
{
    create(20, QK_PORT_TYPE_PHYS);
    r().add_result = 1;
    qk_pc_pair_t req{20, 0};
    EXPECT_EQ(qk_add_port_to_lacp_channel(0, &req), 1u);
    EXPECT_EQ(entry(20)->pc_ltl, 0u);
    uint32_t n = 9;
    EXPECT_EQ(qk_get_num_ports_in_pc(0, &n), 0u);
    EXPECT_EQ(n, 0u);
    // The retry adds it.
    r().add_result = 0;
    EXPECT_EQ(qk_add_port_to_lacp_channel(0, &req), 0u);
    EXPECT_EQ(entry(20)->pc_ltl, 1040u);
}

TEST_F(Channels, RemovingTheLastMemberDestroysAnUnownedChannel)
{
    for (uint32_t pp_id : {0u, 5u}) {
        SCOPED_TRACE(pp_id);
        r().destroyed.clear();
        qk_portchannel_table[0] = qk_portchannel_entry_t{};
        qk_portchannel_table[0].channel_number = QK_PC_CHANNEL_NONE;
        create(20, QK_PORT_TYPE_PHYS);
        create(21, QK_PORT_TYPE_PHYS);
        qk_pc_pair_t a{20, 0}, b{21, 0};
        ASSERT_EQ(qk_add_port_to_lacp_channel(0, &a), 0u);
        ASSERT_EQ(qk_add_port_to_lacp_channel(0, &b), 0u);
        entry(1040)->pp_id = pp_id;
        EXPECT_EQ(qk_rem_port_from_lacp_channel(20), 0u);
        EXPECT_TRUE(r().destroyed.empty());
        EXPECT_EQ(entry(20)->pc_ltl, 0u);
        qk_channel_members_t m;
        ASSERT_EQ(qk_get_channel_members(0, &m), 0u);
        EXPECT_EQ(m.count[0], 1u);
        EXPECT_EQ(m.member[0][0], 21u);  // the remaining member moved to slot 0
        EXPECT_EQ(qk_rem_port_from_lacp_channel(21), 0u);
        EXPECT_EQ(r().destroyed, pp_id ? std::vector<uint32_t>{} : std::vector<uint32_t>{1040});
        // A port outside every channel: nothing.
        EXPECT_EQ(qk_rem_port_from_lacp_channel(21), 0u);
    }
}

TEST_F(Channels, MemberCountsResetTrackingAndMoveTheBroadcastSubGroup)
{
    qk_portchannel_entry_t *pce = channel(0, {1, 1});
    pce->designated_sub_group = 1;
    pce->sg_failed[0] = 1;
    pce->bp_cfg_vlan = 44;
    pce->bp_vlan = 45;
    qk_pc_pair_t bad{32, 0};
    EXPECT_EQ(qk_set_num_ports_in_pc(0, &bad), 2u);
    qk_pc_pair_t gone{1, 0};
    EXPECT_EQ(qk_set_num_ports_in_pc(8, &gone), 4u);
    EXPECT_EQ(qk_set_num_ports_in_pc(0, &gone), 0u);
    // One sub-group left: tracking reset (all but the configured VLAN), and
    // the broadcast sub-group follows the members.
    EXPECT_EQ(pce->sg_failed[0], 0u);
    EXPECT_EQ(pce->bp_vlan, 0u);
    EXPECT_EQ(pce->bp_cfg_vlan, 44u);
    EXPECT_EQ(pce->designated_sub_group, 0u);

    // A sub-group appearing spreads the pinned ports again.
    veth(60, 1040);
    veth(61, 1040);
    ASSERT_EQ(qk_get_avail_sgid_and_update(1040, entry(60)), 0);
    ASSERT_EQ(qk_get_avail_sgid_and_update(1040, entry(61)), 0);
    EXPECT_EQ(pce->sg_num_pinned[0], 2u);
    qk_pc_pair_t back{1, 1};
    EXPECT_EQ(qk_set_num_ports_in_pc(0, &back), 0u);
    EXPECT_EQ(pce->sg_num_pinned[0], 1u);
    EXPECT_EQ(pce->sg_num_pinned[1], 1u);
    expect_counters_consistent(0);
}

TEST_F(Channels, ProfileIdsFindAndAllocateEntries)
{
    uint32_t v = 9;
    EXPECT_EQ(qk_get_pc_ltl_from_ppid(7, &v), 0u);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(qk_get_pc_ltl_from_ppid(0, &v), 0u);
    EXPECT_EQ(v, 1040u);
    EXPECT_EQ(qk_find_pc_and_update(9, &v), 0u);
    EXPECT_EQ(v, 0u);
    for (uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(qk_alloc_pc_for_ppid(9 + i, &v), 0u);
        EXPECT_EQ(v, 1040u + i);
    }
    EXPECT_EQ(qk_alloc_pc_for_ppid(30, &v), 0u);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(qk_get_pce_ind_from_ppid(12, &v), 0u);
    EXPECT_EQ(v, 3u);
    create(1040, QK_PORT_TYPE_PC);
    EXPECT_EQ(qk_find_pc_and_update(9, &v), 0u);
    EXPECT_EQ(v, 1040u);
    EXPECT_EQ(qk_find_pc_and_update(4, &v), 0u);
    EXPECT_EQ(v, 1040u);
    EXPECT_EQ(qk_portchannel_table[0].pp_id, 4u);
    EXPECT_EQ(entry(1040)->pp_id, 4u);
    // Only bits 0..23 of the key name the port.
    EXPECT_EQ(qk_get_ppid_from_ltl(1040 | QK_PORT_KEY_ACTUAL, &v), 0u);
    EXPECT_EQ(v, 4u);
    uint32_t type = 2;
    EXPECT_EQ(qk_set_port_channel_type(50, &type), 2u);
    EXPECT_EQ(qk_set_port_channel_type(20, &type), 4u);
    create(20, QK_PORT_TYPE_PHYS);
    EXPECT_EQ(qk_set_port_channel_type(20, &type), 0u);
    EXPECT_EQ(qk_get_port_channel_type(20, &v), 0u);
    EXPECT_EQ(v, 2u);
}

TEST_F(Channels, LacpFilterFollowsTheFlagAndChannelsAskTheirMembers)
{
    channel(0, {0, 0, 0, 0, 0, 2});
    uint32_t one = 1, zero = 0, v = 9;
    EXPECT_EQ(qk_set_port_is_lacp(18, &zero), 0u);
    EXPECT_TRUE(r().filters.empty());
    EXPECT_EQ(qk_get_port_is_lacp(1040, &v), 4u);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(qk_set_port_is_lacp(19, &one), 0u);
    EXPECT_EQ(qk_set_port_is_lacp(19, &one), 0u);
    EXPECT_EQ(qk_set_port_is_lacp(19, &zero), 0u);
    EXPECT_EQ(r().filters, (std::vector<std::pair<uint32_t, uint32_t>>{{19, 1}, {19, 0}}));
    EXPECT_EQ(qk_set_port_is_lacp(19, &one), 0u);
    EXPECT_EQ(qk_get_port_is_lacp(1040, &v), 0u);
    EXPECT_EQ(v, 1u);
    create(60, QK_PORT_TYPE_VIRT);
    EXPECT_EQ(qk_get_port_is_lacp(60, &v), 4u);
    EXPECT_EQ(qk_get_port_is_lacp(1045, &v), 2u);
    uint32_t state = 0x3d;
    EXPECT_EQ(qk_set_port_lacp_state(1040, &state), 0u);
    EXPECT_EQ(entry(1040)->lacp_state, 0x3d);
    EXPECT_EQ(qk_get_port_lacp_state(1040, &v), 2u);
    EXPECT_EQ(qk_set_port_lacp_state(19, &state), 0u);
    EXPECT_EQ(qk_get_port_lacp_state(19, &v), 0u);
    EXPECT_EQ(v, 0x3du);
}

TEST_F(Channels, OperationRowsAreRegisteredWithRecordSizes)
{
    struct {
        uint16_t op;
        uint32_t size;
    } rows[] = {{120, 1280}, {959, 1280}, {605, 1292}, {628, 1804}, {603, 1152},
                {601, 128},  {602, 128},  {672, 20},   {962, 20},   {1059, 8},
                {596, 8},    {41, 4},     {1060, 0},   {578, 0}};
    for (auto &row : rows) {
        const qk_dpa_op_impl *impl = qk_dpa_op_table_lookup(row.op);
        ASSERT_NE(impl, nullptr) << row.op;
        EXPECT_EQ(impl->size1, row.size) << row.op;
    }
}
