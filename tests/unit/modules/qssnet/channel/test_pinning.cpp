// Sub-groups and pinning: the counters, selection, repinning, supervisor
// preferences, the agent's clean-up and the broadcast sub-group.
#include <random>

#include "pc_fixture.h"
#include "uplink/qk_beacon.h"
#include "pipeline/qk_sched_stats.h"
#include "switch/qk_sched_slots.h"

using namespace pc;

TEST_F(Channels, MovesKeepEveryCounter)
{
    // Entry 0 gets six sub-groups with one member each; the channel's port is LTL 1040.
    qk_portchannel_entry_t *pce = channel(0, {1, 1, 1, 1, 1, 1});
    qk_port_entry_t *p = veth(60, 1040);
    // The two flags make the port count in two classes at once, and in the special total as well,
    // so one move has four counters to carry along.
    p->vmotion_if = 1;
    p->l2lisp_if = 1;
    ASSERT_EQ(qk_update_pinned_sub_group_id(p, 3, 1), 0);
    ASSERT_EQ(qk_update_pinned_sub_group_id(p, 5, 1), 0);
    // The port was pinned to 3 and then to 5. Each of the four counters must have been taken down
    // in the old sub-group and raised once in the new one.
    for (uint32_t *a : {pce->sg_num_pinned, pce->sg_num_vmotion, pce->sg_num_l2lisp, pce->sg_num_special}) {
        EXPECT_EQ(a[3], 0u);
        EXPECT_EQ(a[5], 1u);
    }
    // The port is no L3 VN service interface, so this counter has to stay untouched.
    EXPECT_EQ(pce->sg_num_l3vnservice[5], 0u);
    EXPECT_EQ(r().mac_moves.size(), 2u);
    // The same sub-group again: nothing moves, nothing is announced.
    ASSERT_EQ(qk_update_pinned_sub_group_id(p, 5, 1), 0);
    EXPECT_EQ(r().mac_moves.size(), 2u);
    // An old counter already 0 stays 0; the move completes.
    pce->sg_num_pinned[5] = 0;
    ASSERT_EQ(qk_update_pinned_sub_group_id(p, 32, 1), 0);
    EXPECT_EQ(pinned(60), 32u);
    // Sub-group 32 means unpinned. With the plain counter already at 0 the class counters are not
    // taken down either, so this one keeps its 1.
    EXPECT_EQ(pce->sg_num_vmotion[5], 1u);
    EXPECT_EQ(r().mac_moves.size(), 2u);  // unpinning announces nothing
    // Refusals change nothing.
    EXPECT_EQ(qk_update_pinned_sub_group_id(p, 33, 1), -1);
    // No channel was made at 1041, so the port now names a channel it cannot be pinned in. The
    // refusal must leave the pinning at 32.
    p->pc_ltl_used = 1041;
    EXPECT_EQ(qk_update_pinned_sub_group_id(p, 1, 1), -1);
    EXPECT_EQ(pinned(60), 32u);
}

TEST_F(Channels, SelectionTakesTheLeastLoadedUsableSubGroup)
{
    // Each row sets the load of six sub-groups and the expected choice. Rows that need fewer
    // candidates mark the rest as failed, and an empty list means all zeros.
    struct {
        const char *name;
        uint32_t vmotion_port;
        uint32_t pinned[6], vmotion[6], special[6], failed[6];
        int result;
        uint32_t chosen;
    } cases[] = {
        {"ties keep the lower", 0, {3, 3, 0, 0, 0, 0}, {}, {}, {0, 0, 1, 1, 1, 1}, 0, 0},
        {"fewest ordinary ports", 0, {3, 2, 0, 0, 0, 0}, {}, {}, {0, 0, 1, 1, 1, 1}, 0, 1},
        {"failed never chosen", 0, {3, 0, 0, 0, 0, 0}, {}, {}, {0, 1, 1, 1, 1, 1}, 0, 0},
        {"vMotion counts decide", 1, {0, 9, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {}, {0, 0, 1, 1, 1, 1}, 0, 1},
        {"fewer special ports win", 1, {}, {0, 0, 0, 0, 0, 2}, {4, 0, 0, 0, 0, 1}, {0, 1, 1, 1, 1, 0}, 0, 5},
        {"all failed", 0, {}, {}, {}, {1, 1, 1, 1, 1, 1}, -1, 32},
    };
    qk_portchannel_entry_t *pce = channel(0, {1, 1, 1, 1, 1, 1});
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t s = 0; s < 6; s++) {
            // All loads are written anew for each row, because the choice made in the row before
            // has raised the counters.
            pce->sg_num_pinned[s] = c.pinned[s];
            pce->sg_num_vmotion[s] = c.vmotion[s];
            pce->sg_num_special[s] = c.special[s];
            pce->sg_failed[s] = c.failed[s];
        }
        qk_port_entry_t *p = veth(60, 1040);
        p->vmotion_if = c.vmotion_port;
        EXPECT_EQ(qk_get_avail_sgid_and_update(1040, p), c.result);
        EXPECT_EQ(pinned(60), c.chosen);
        // The pinning is cleared directly and the counters are left alone, as the next row
        // overwrites them.
        p->pinned_sub_grp_id = 32;
        p->vmotion_if = 0;
    }
    // A port whose channel is not a channel is left alone.
    qk_port_entry_t *p = veth(61, 0);
    // Having no channel counts as success, not as an error: the call returns 0 and the port stays
    // at 32.
    EXPECT_EQ(qk_get_avail_sgid_and_update(0, p), 0);
    EXPECT_EQ(pinned(61), 32u);
}

TEST_F(Channels, EvenSpreadPinsEveryEligiblePort)
{
    channel(0, {1, 1, 1, 1});
    // The channel forwards the ports' access VLAN: they use it once unpinned.
    entry(1040)->cbl_state = QK_CBL_FORWARDING;
    // Forty ports, of which the two excluded below leave 38 to spread.
    for (uint32_t ltl = 60; ltl < 100; ltl++)
        veth(ltl, 1040);
    entry(99)->admin_state = QK_PORT_STATE_DOWN;   // not eligible
    entry(98)->cp_info.veth_pinning = 1;            // pinned statically
    qk_sg_record_t rec{};
    for (uint32_t s = 0; s < 4; s++) {
        rec.pnics[s] = 1;
        rec.members[s][0] = 18 + s;
    }
    ASSERT_EQ(qk_update_channel_members_sgid_chg(0, &rec), 0u);
    qk_portchannel_entry_t *pce = &qk_portchannel_table[0];
    EXPECT_EQ(pce->sg_num_pinned[0] + pce->sg_num_pinned[1] + pce->sg_num_pinned[2] + pce->sg_num_pinned[3], 38u);
    // 38 over 4 sub-groups is 9 each with 2 left over, so none may have fewer than 9.
    for (uint32_t s = 0; s < 4; s++)
        EXPECT_GE(pce->sg_num_pinned[s], 9u) << s;
    EXPECT_EQ(pinned(60), 0u);  // consecutive ports go round the sub-groups
    EXPECT_EQ(pinned(61), 1u);
    EXPECT_EQ(pinned(99), 32u);
    expect_counters_consistent(0);

    // Sub-group 3 goes: its ports move, the others stay.
    uint32_t before = pinned(60);
    rec.pnics[3] = 0;
    // The broadcast sub-group is placed on the one about to lose its members, so the update has to
    // find a new one.
    pce->designated_sub_group = 3;
    ASSERT_EQ(qk_update_channel_members_sgid_chg(0, &rec), 0u);
    EXPECT_EQ(pce->designated_sub_group, 0u);  // chosen before the repin
    EXPECT_EQ(pce->sg_num_pinned[3], 0u);
    // The total is still 38: the ports of sub-group 3 were moved to the others and not dropped.
    EXPECT_EQ(pce->sg_num_pinned[0] + pce->sg_num_pinned[1] + pce->sg_num_pinned[2], 38u);
    EXPECT_EQ(pinned(60), before);
    expect_counters_consistent(0);
    // Valid entries end at index 7. An index of 8 and a missing record give the same error, 4.
    EXPECT_EQ(qk_update_channel_members_sgid_chg(8, &rec), 4u);
    EXPECT_EQ(qk_update_channel_members_sgid_chg(0, nullptr), 4u);
}

TEST_F(Channels, EvenSpreadRepicksOverloadedSubGroups)
{
    qk_portchannel_entry_t *pce = channel(0, {1, 1});
    for (uint32_t ltl = 60; ltl < 67; ltl++) {
        veth(ltl, 1040);
        // LTLs 60 to 64 go to sub-group 0, and 65 and 66 to sub-group 1, a split of 5 and 2.
        ASSERT_EQ(qk_update_pinned_sub_group_id(entry(ltl), ltl < 65 ? 0 : 1, 1), 0);
    }
    // 7 ports over 2 sub-groups: 3 each at most; 5 in sub-group 0 is too many.
    qk_repin_veths_equally_across_sgs(0);
    // The bounds leave open where the odd seventh port ends up. They only demand that sub-group 0
    // has given some away and that no port was lost.
    EXPECT_LE(pce->sg_num_pinned[0], 4u);
    EXPECT_GE(pce->sg_num_pinned[1], 3u);
    EXPECT_EQ(pce->sg_num_pinned[0] + pce->sg_num_pinned[1], 7u);
    expect_counters_consistent(0);
}

TEST_F(Channels, CountersEqualPinnedPortsUnderRandomChanges)
{
    qk_portchannel_entry_t *pce = channel(0, {1, 1, 1, 1, 1});
    // The fixed seed repeats the same sequence of operations in each run, so a failing step number
    // can be reproduced.
    std::mt19937 rng(18);
    for (uint32_t ltl = 50; ltl < 90; ltl++) {
        qk_port_entry_t *p = veth(ltl, 1040);
        // Ports divisible by 5 and by 7 belong to different classes, and 70 belongs to both, so
        // the class counters get mixed loads.
        p->vmotion_if = ltl % 5 == 0;
        p->l3vnservice_if = ltl % 7 == 0;
    }
    qk_sg_record_t rec{};
    for (int step = 0; step < 400; step++) {
        uint32_t ltl = 50 + rng() % 40;
        qk_port_entry_t *p = entry(ltl);
        // Values 0 to 5 include sub-group 5, which the channel was not given, so pinning to a
        // sub-group without members is exercised too.
        uint32_t sg = rng() % 6;
        switch (rng() % 8) {
        case 0:
            qk_get_avail_sgid_and_update(1040, p);
            break;
        case 1:
            qk_update_pinned_sub_group_id(p, rng() % 2 ? 32 : sg, 1);
            break;
        case 2:
            qk_set_port_pinned_sub_grp_id(ltl, &sg);
            break;
        case 3: {
            qk_pinned_sgids_t list;
            // Two of three slots are left empty on average; the rest may name repeated sub-groups
            // or ones without members.
            for (uint32_t &s : list.sgid)
                s = rng() % 3 ? 32 : rng() % 6;
            uint32_t len = sizeof(list);
            qk_set_port_pinned_sgids_cpm(ltl, &list, &len);
            break;
        }
        case 4:
            // The failure flag is changed directly, with the repin following at once; the modulo
            // keeps it to the five sub-groups of this channel.
            pce->sg_failed[sg % 5] = rng() % 2;
            qk_repin_virtual_ports(0, nullptr);
            break;
        case 5:
            for (uint32_t s = 0; s < 5; s++) {
                // A sub-group loses its member about one time in three, so a step may also leave
                // the channel with no members at all.
                rec.pnics[s] = rng() % 3 ? 1 : 0;
                rec.members[s][0] = 18 + s;
            }
            qk_update_channel_members_sgid_chg(0, &rec);
            break;
        case 6:
            qk_repin_veths_equally_across_sgs(0);
            break;
        case 7:
            qk_clear_pinned_sgid(ltl);
            break;
        }
        expect_counters_consistent(0);
        // Stopping at the first inconsistent step names the operation that caused it; later steps
        // would only repeat the error.
        if (HasFailure())
            FAIL() << "after step " << step;
    }
}

TEST_F(Channels, SupervisorPreferencesAreHonoured)
{
    qk_portchannel_entry_t *pce = channel(0, {1, 1, 1, 1});
    qk_port_entry_t *p = veth(60, 1040);
    qk_pinned_sgids_t list;
    for (uint32_t &s : list.sgid)
        s = 32;
    uint32_t len = sizeof(list);
    // The slots are tried in order of preference. Slot 0 names a sub-group without members, so
    // slot 1 decides and the port goes to 2.
    list.sgid[0] = 5;  // no members
    list.sgid[1] = 2;
    ASSERT_EQ(qk_set_port_pinned_sgids_cpm(60, &list, &len), 0u);
    EXPECT_EQ(pinned(60), 2u);
    EXPECT_EQ(p->pinned_sgid_table[1], 2u);

    // One bad id refuses the whole list: slot 3 must still read 32 afterwards, not 40.
    qk_pinned_sgids_t bad = list;
    bad.sgid[3] = 40;
    EXPECT_EQ(qk_set_port_pinned_sgids_cpm(60, &bad, &len), 2u);
    EXPECT_EQ(p->pinned_sgid_table[3], 32u);
    // 64 bytes are half of the 32 four-byte ids, and a short buffer is refused instead of being
    // read in part.
    uint32_t short_len = 64;
    EXPECT_EQ(qk_set_port_pinned_sgids_cpm(60, &list, &short_len), 2u);
    EXPECT_EQ(qk_set_port_pinned_sgids_cpm(1048, &list, &len), 4u);

    // A failed sub-group is skipped; all 32 keeps the pinning.
    list.sgid[0] = 1;
    // The first choice now has a member but is marked failed, so the second choice, 2, keeps the
    // port.
    pce->sg_failed[1] = 1;
    ASSERT_EQ(qk_set_port_pinned_sgids_cpm(60, &list, &len), 0u);
    EXPECT_EQ(pinned(60), 2u);
    for (uint32_t &s : list.sgid)
        s = 32;
    ASSERT_EQ(qk_set_port_pinned_sgids_cpm(60, &list, &len), 0u);
    EXPECT_EQ(pinned(60), 2u);
    uint32_t out_len = 0;
    qk_pinned_sgids_t out;
    ASSERT_EQ(qk_get_port_pinned_sgids_cpm(60, &out, &out_len), 0u);
    // 32 ids of 4 bytes each; the length started at 0, so the call must have set it.
    EXPECT_EQ(out_len, 128u);

    // The look-up of the repin loops takes a failed one under "log-only".
    p->pinned_sgid_table[0] = 1;
    uint32_t sg = 0;
    EXPECT_EQ(qk_get_avail_pinned_cpm_sgid(p, pce, &sg), -1);
    EXPECT_EQ(sg, 32u);
    // The same look-up with the split action at 1 accepts the failed sub-group. Before it answered
    // -1 and 32.
    qk_split_action = 1;
    EXPECT_EQ(qk_get_avail_pinned_cpm_sgid(p, pce, &sg), 0);
    EXPECT_EQ(sg, 1u);

    // A port that uses no channel stores the list and stays unpinned.
    veth(61, 0);
    list.sgid[0] = 0;
    ASSERT_EQ(qk_set_port_pinned_sgids_cpm(61, &list, &len), 0u);
    EXPECT_EQ(entry(61)->pinned_sgid_table[0], 0u);
    EXPECT_EQ(pinned(61), 32u);
    expect_counters_consistent(0);
}

TEST_F(Channels, SupervisorSubGroupOfOneSlot)
{
    qk_portchannel_entry_t *pce = channel(0, {1, 0, 1});
    qk_port_entry_t *p = veth(60, 1040);
    uint32_t sg = 32;
    EXPECT_EQ(qk_set_port_pinned_sub_grp_id(60, &sg), 0u);
    EXPECT_EQ(p->pinned_sgid_table[0], 32u);
    EXPECT_EQ(pinned(60), 32u);
    sg = 1;  // no members
    // A sub-group without members is stored as the preference and reported as success, yet the
    // port is not pinned to it.
    EXPECT_EQ(qk_set_port_pinned_sub_grp_id(60, &sg), 0u);
    EXPECT_EQ(p->pinned_sgid_table[0], 1u);
    EXPECT_EQ(pinned(60), 32u);
    sg = 2;
    EXPECT_EQ(qk_set_port_pinned_sub_grp_id(60, &sg), 0u);
    EXPECT_EQ(pinned(60), 2u);
    sg = 33;
    EXPECT_EQ(qk_set_port_pinned_sub_grp_id(60, &sg), 2u);
    // The refused 33 changes nothing: the port still counts once in sub-group 2.
    EXPECT_EQ(pce->sg_num_pinned[2], 1u);
}

TEST_F(Channels, AgentCleanupResetsEverySlot)
{
    channel(0, {1, 1});
    qk_port_entry_t *p = veth(60, 1040);
    // Static, so that the address handed to the port stays valid beyond the test body; the port is
    // detached from it at the end.
    static uint32_t device = 0x4000;
    ASSERT_EQ(qk_set_port_platform_device(60, &device), 0u);
    // The slots alternate between 0 and 1, so not one of them holds 32 beforehand and a slot
    // missed by the clean-up shows.
    for (uint32_t i = 0; i < 32; i++)
        p->pinned_sgid_table[i] = i % 2;
    ASSERT_EQ(qk_update_pinned_sub_group_id(p, 1, 1), 0);
    EXPECT_EQ(qk_port_agent_cleanup(0, nullptr), 0u);
    for (uint32_t i = 0; i < 32; i++)
        EXPECT_EQ(p->pinned_sgid_table[i], 32u) << "slot " << i;
    EXPECT_EQ(pinned(60), 1u);  // the pinning itself stays
    qk_set_port_platform_device(60, nullptr);
}

TEST_F(Channels, ControlInterfaceCarriesTheBroadcastSubGroup)
{
    qk_portchannel_entry_t *pce = channel(0, {1, 1, 1});
    // LTL 10 is the control interface here. Pinning it also moves the channel's broadcast
    // sub-group, but only to a usable one: the failed 1 leaves it at 0, and 2 is taken over.
    qk_port_entry_t *p = veth(10, 1040);
    pce->sg_failed[1] = 1;
    ASSERT_EQ(qk_update_pinned_sub_group_id(p, 1, 1), 0);
    EXPECT_EQ(pce->designated_sub_group, 0u);
    ASSERT_EQ(qk_update_pinned_sub_group_id(p, 2, 1), 0);
    EXPECT_EQ(pce->designated_sub_group, 2u);
    uint32_t v = 0;
    EXPECT_EQ(qk_get_designated_sub_group_in_apc(0, &v), 0u);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(qk_get_designated_sub_group_in_apc(8, &v), 4u);
}

TEST_F(Channels, BroadcastSubGroupMovesLazily)
{
    struct {
        const char *name;
        uint32_t pnics[3], failed[3], before, after;
    } cases[] = {
        {"first usable", {1, 1, 0}, {1, 0, 0}, 2, 1},
        {"all failed: first with members", {0, 1, 1}, {0, 1, 1}, 0, 1},
        {"no members: kept", {0, 0, 0}, {0, 0, 0}, 2, 2},
    };
    qk_portchannel_entry_t *pce = channel(0, {});
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t s = 0; s < 3; s++) {
            pce->sg_pnics[s] = c.pnics[s];
            pce->sg_failed[s] = c.failed[s];
        }
        pce->designated_sub_group = c.before;
        // 99 is no sub-group id, so the comparison shows that the call filled in the result, also
        // when the sub-group is kept.
        uint32_t out = 99;
        EXPECT_EQ(qk_set_bcast_sgid(pce, &out), 0u);
        EXPECT_EQ(out, c.after);
        EXPECT_EQ(pce->designated_sub_group, c.after);
    }
    EXPECT_EQ(qk_set_bcast_sgid(nullptr, nullptr), 2u);

    // Op 696 stores a sub-group without members; the next flooded frame on a
    // member moves it to the first usable one.
    channel(1, {1, 1});
    qk_portchannel_entry_t *pc1 = &qk_portchannel_table[1];
    uint32_t sg = 32;
    // 32 is no sub-group to store, and 1039 lies just below the channel LTLs; both give 2. LTL
    // 1047 is in the range but has no channel and gives 4.
    EXPECT_EQ(qk_set_pc_bcast_sgid(1041, &sg), 2u);
    sg = 31;
    EXPECT_EQ(qk_set_pc_bcast_sgid(1039, &sg), 2u);
    EXPECT_EQ(qk_set_pc_bcast_sgid(1047, &sg), 4u);
    // 31 is accepted although it has no members, since only the id is checked here. Putting it
    // right is left to the flood test below.
    EXPECT_EQ(qk_set_pc_bcast_sgid(1041, &sg), 0u);
    EXPECT_EQ(pc1->designated_sub_group, 31u);
    uint32_t uplink = pc1->sg_members[1][0];
    uint64_t moves = qk_sched_stats_get(QK_SS_INVALID_DESIG_SG);
    // The call first replaces the unusable 31 with 0 and then compares: 1 is not the broadcast
    // sub-group and gets 0, while the call with 0 gets 1.
    EXPECT_EQ(qk_is_bcast_flood_allowed_on_sub_group(uplink, 1), 0u);
    EXPECT_EQ(pc1->designated_sub_group, 0u);
    EXPECT_EQ(qk_is_bcast_flood_allowed_on_sub_group(uplink, 0), 1u);
    // The counter is compared with its earlier value, as other tests may have raised it. The
    // second call finds a usable sub-group and adds nothing.
    EXPECT_EQ(qk_sched_stats_get(QK_SS_INVALID_DESIG_SG), moves + 1) << "the one move is counted";
    // An uplink in no channel never floods by this test.
    create(40, QK_PORT_TYPE_PHYS);
    EXPECT_EQ(qk_is_bcast_flood_allowed_on_sub_group(40, 0), 0u);
}

TEST_F(Channels, SubGroupStateIsBounded)
{
    qk_portchannel_entry_t *pce = channel(0, {1, 1});
    // The 9 is not a state, so a 0 or 1 found later must have been written by the call.
    qk_pc_pair_t q{0, 9};
    EXPECT_EQ(qk_get_pc_sgid_state(1039, &q), 2u);
    EXPECT_EQ(qk_get_pc_sgid_state(1040, nullptr), 2u);
    q = {32, 9};
    EXPECT_EQ(qk_get_pc_sgid_state(1040, &q), 2u);
    // Multiplied by the four bytes of a table word, this id wraps to 0 in 32 bits, so it would
    // look harmless to a check made on the offset.
    q = {1u << 30, 9};
    EXPECT_EQ(qk_get_pc_sgid_state(1040, &q), 2u);
    q = {5, 9};
    EXPECT_EQ(qk_get_pc_sgid_state(1040, &q), 0u);
    EXPECT_EQ(q.b, 0u);  // tracking off
    qk_beacon_on = 1;
    pce->sg_failed[1] = 1;
    struct {
        uint32_t sg, state;
    } cases[] = {{0, 0}, {1, 1}, {5, 1}};
    // With tracking on, a sub-group with members and no failure reports 0. A failed one and one
    // without members, here 5, both report 1.
    for (auto &c : cases) {
        q = {c.sg, 9};
        EXPECT_EQ(qk_get_pc_sgid_state(1040, &q), 0u);
        EXPECT_EQ(q.b, c.state) << c.sg;
    }
    // With a single sub-group left the answer is 0 even for 5, which reported 1 a moment ago.
    pce->sg_pnics[1] = 0;  // one sub-group: always 0
    q = {5, 9};
    EXPECT_EQ(qk_get_pc_sgid_state(1040, &q), 0u);
    EXPECT_EQ(q.b, 0u);
}

TEST_F(Channels, TrunkPortAnnouncesEachSharedVlan)
{
    channel(0, {1});
    qk_port_entry_t *p = veth(60, 1040);
    trunk(60);
    // The port forwards 5, 7 and 9 and the channel 7, 9 and 11, so only 7 and 9 are shared.
    for (uint16_t v : {5, 7, 9})
        ASSERT_EQ(cbl(60, v, 1), 0u);
    uint32_t native = 7;
    ASSERT_EQ(qk_set_port_native_vlan(60, &native), 0u);
    trunk(1040);
    for (uint16_t v : {7, 9, 11})
        pt::w().vlan_bd[v] = v;
    for (uint16_t v : {7, 9, 11})
        ASSERT_EQ(cbl(1040, v, 1), 0u);
    // The set-up above may already have recorded moves, and only those of the next call are to be
    // compared.
    r().mac_moves.clear();
    r().moves_started.clear();
    ASSERT_EQ(qk_send_post_sgid_chg_mac_move(p, entry(1040)), 0);
    // The native VLAN 7 is announced as VLAN 0 and the shared VLAN 9 under its own number. There
    // are two announcements but only one start for the port.
    EXPECT_EQ(r().mac_moves, (std::vector<std::pair<uint32_t, uint32_t>>{{60, 0}, {60, 9}}));
    EXPECT_EQ(r().moves_started, std::vector<uint32_t>{60});
    EXPECT_EQ(qk_send_post_sgid_chg_mac_move(nullptr, entry(1040)), -1);
}

TEST_F(Channels, CleanupUnpinsEveryPortOfTheChannel)
{
    channel(0, {1, 1});
    // LTLs 10, 12 and 60 land in sub-group 0 and 61 in sub-group 1, so the clean-up has to cover
    // low and high LTLs and both sub-groups.
    for (uint32_t ltl : {10u, 12u, 60u, 61u})
        ASSERT_EQ(qk_update_pinned_sub_group_id(veth(ltl, 1040), ltl % 2, 1), 0);
    veth(62, 1041);
    uint32_t pc = 1040;
    EXPECT_EQ(qk_cleanup_pinning_for_pc(0, &pc), 0u);
    for (uint32_t ltl : {10u, 12u, 60u, 61u}) {
        EXPECT_EQ(pinned(ltl), 32u);
        // Not only the pinning goes but also the port's link to the channel, while the port of
        // channel 1041 keeps its own.
        EXPECT_EQ(entry(ltl)->pc_ltl_used, 0u);
    }
    EXPECT_EQ(entry(62)->pc_ltl_used, 1041u);
    expect_counters_consistent(0);
    EXPECT_EQ(qk_cleanup_pinning_for_pc(0, nullptr), 2u);
}

// A port needs the channel when the two share a forwarding VLAN, compared
// by primary VLAN, for each pair of access and trunk modes.
TEST_F(Channels, RepinIsRequiredWhenPortAndChannelShareAForwardingVlan)
{
    // VLAN 101 is made a community VLAN of primary 100. The row with port VLAN 101 and channel
    // VLAN 100 matches only because both are compared as 100.
    pt::w().pvlan[101] = {100, 101, QK_PVLAN_TYPE_COMMUNITY};
    // The v_ fields describe the virtual port and the p_ fields the channel side. An access port
    // uses its native VLAN and one state, a trunk its list of forwarding VLANs.
    struct row {
        const char *name;
        bool v_trunk, p_trunk;
        uint16_t v_native, p_native;
        uint8_t p_state;  // the access channel's one state
        std::vector<uint32_t> v_fwd, p_fwd;  // trunk VLANs forwarding
        uint32_t want;
    };
    const row rows[] = {
        {"access, access: same VLAN forwarding", false, false, 10, 10, 1, {}, {}, 1},
        {"access, access: same VLAN blocked", false, false, 10, 10, 0, {}, {}, 0},
        {"access, access: other VLAN", false, false, 10, 11, 1, {}, {}, 0},
        {"access, access: secondary of the channel's VLAN", false, false, 101, 100, 1, {}, {}, 1},
        {"access, trunk: the channel forwards it", false, true, 10, 1, 0, {}, {10}, 1},
        {"access, trunk: the channel does not", false, true, 10, 1, 0, {}, {11}, 0},
        {"trunk, access: the port forwards the channel's", true, false, 1, 20, 1, {20}, {}, 1},
        {"trunk, access: the port does not", true, false, 1, 20, 1, {21}, {}, 0},
        {"trunk, access: the channel blocks", true, false, 1, 20, 0, {20}, {}, 0},
        {"trunk, trunk: one shared", true, true, 1, 1, 0, {5, 30}, {30, 40}, 1},
        {"trunk, trunk: none shared", true, true, 1, 1, 0, {5}, {40}, 0},
    };
    // Both LTLs move on after each row, so each row gets new ports without trunk state from the
    // row before.
    uint32_t v = 60, p = 20;
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        create(v, QK_PORT_TYPE_VIRT);
        create(p, QK_PORT_TYPE_PHYS);
        if (c.v_trunk)
            trunk(v);
        if (c.p_trunk)
            trunk(p);
        for (uint32_t vlan : c.v_fwd)
            qk_set_actual_trunk_cbl_state(v, vlan, 1);
        for (uint32_t vlan : c.p_fwd)
            qk_set_actual_trunk_cbl_state(p, vlan, 1);
        entry(v)->native_vlan = c.v_native;
        entry(p)->native_vlan = c.p_native;
        entry(p)->cbl_state = c.p_state;
        EXPECT_EQ(qk_is_repin_required(entry(v), entry(p)), c.want);
        v++, p++;
    }
    // These are the ports of the first row, which answered 1, so the missing native VLAN alone
    // turns the answer to 0.
    entry(60)->native_vlan = 0;
    EXPECT_EQ(qk_is_repin_required(entry(60), entry(20)), 0u) << "a port without a native VLAN";
    EXPECT_EQ(qk_is_repin_required(nullptr, entry(20)), 0u);
}

// A channel starting to forward takes the eligible ports of its VLAN that
// use no channel yet; the reset of its access ports lets them go again.
TEST_F(Channels, UnpinnedPortsJoinAForwardingChannelAndItsResetReleasesThem)
{
    channel(0, {1, 1});
    channel(1, {1});
    qk_port_entry_t *pc = entry(1040);
    pc->native_vlan = 10;
    pc->cbl_state = QK_CBL_FORWARDING;
    // All four ports start without a channel in the channel's VLAN 10. Each of 61, 62 and 63 then
    // breaks one condition, and only 60 is left to join.
    for (uint32_t ltl : {60u, 61u, 62u, 63u})
        veth(ltl, 0)->native_vlan = 10;
    entry(61)->native_vlan = 11;       // another VLAN
    entry(62)->pc_ltl_used = 1041;     // another channel
    entry(63)->cp_info.veth_pinning = 1;  // pinned statically
    qk_pin_unpinned_virtual_ports(0);
    EXPECT_EQ(entry(60)->pc_ltl_used, 1040u);
    // Which of the two sub-groups is chosen stays open; the port only has to be pinned.
    EXPECT_NE(pinned(60), 32u);
    EXPECT_EQ(entry(61)->pc_ltl_used, 0u);
    EXPECT_EQ(pinned(61), 32u);
    EXPECT_EQ(pinned(62), 32u);
    EXPECT_EQ(entry(63)->pc_ltl_used, 0u);
    expect_counters_consistent(0);

    // The reset works on channel 0 alone. Port 60 loses both its pinning and its channel, and port
    // 62 keeps channel 1041.
    qk_reset_pinning_for_all_access_virtual_ports(0);
    EXPECT_EQ(pinned(60), 32u);
    EXPECT_EQ(entry(60)->pc_ltl_used, 0u);
    EXPECT_EQ(entry(62)->pc_ltl_used, 1041u) << "another channel's port stays";
    expect_counters_consistent(0);
}
