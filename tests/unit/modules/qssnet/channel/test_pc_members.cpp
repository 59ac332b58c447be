// Channel membership on the port-table fixture: the slot pattern of a
// sub-group as members join and leave, the refusals, the forwarding query
// of the agent, and the sub-group pinning check.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pt_fixture.h"
#include "channel/qk_pc_table.h"
#include "channel/qk_pc_hash.h"
#include "uplink/qk_uplink.h"

namespace {

constexpr uint32_t PC = 1040;

// One channel port whose table entry must be index 0, and ten physical uplinks, 18 to 27, that
// already name it as their channel. The tests then only add and remove members.
class PcMembers : public pt::PortTable {
protected:
    void SetUp() override
    {
        pt::PortTable::SetUp();
        qk_init_bem_tbl();
        create(PC, QK_PORT_TYPE_PC);
        uint32_t index = 0;
        ASSERT_EQ(qk_set_port_pc_entry_index(PC, &index), 0u);
        uint32_t pc = PC;
        for (uint32_t u = 18; u <= 27; u++) {
            create(u, QK_PORT_TYPE_PHYS);
            qk_set_port_pc_ltl(u, &pc);
        }
    }
    // Reads the slots back through the agent's query instead of the table itself. The checks are
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    static std::vector<uint32_t> slots(uint32_t sg)
    {
        qk_channel_members_t m;
        EXPECT_EQ(qk_get_channel_members(0, &m), 0u);
        return std::vector<uint32_t>(m.member[sg], m.member[sg] + 8);
    }
    static uint32_t count(uint32_t sg)
    {
        qk_channel_members_t m;
        EXPECT_EQ(qk_get_channel_members(0, &m), 0u);
        return m.count[sg];
    }
};

using V = std::vector<uint32_t>;

TEST_F(PcMembers, MembersShareTheEightSlotsEvenlyAsTheyJoinAndLeave)
{
    EXPECT_EQ(qk_add_port_to_channel(0, 18, 3), 0u);
    // A single member fills all eight slots, so whichever slot a hash picks leads to it.
    EXPECT_EQ(slots(3), V({18, 18, 18, 18, 18, 18, 18, 18}));
    EXPECT_EQ(qk_add_port_to_channel(0, 19, 3), 0u);
    EXPECT_EQ(slots(3), V({18, 19, 18, 19, 18, 19, 18, 19}));
    EXPECT_EQ(qk_add_port_to_channel(0, 20, 3), 0u);
    // Slot k holds member k % 3, in the order of joining: 18 and 19 get three slots and 20 gets
    // two.
    EXPECT_EQ(slots(3), V({18, 19, 20, 18, 19, 20, 18, 19}));
    EXPECT_EQ(count(3), 3u);
    // The member names its channel entry and sub-group.
    EXPECT_EQ(entry(20)->pc_entry_index, 0u);
    EXPECT_EQ(entry(20)->sub_grp_id, 3u);

    uint32_t out = 0;
    EXPECT_EQ(qk_remove_port_from_channel(19, &out), 0u);
    // The remaining members close up and keep their order, and the pattern is laid out again for
    // two.
    EXPECT_EQ(slots(3), V({18, 20, 18, 20, 18, 20, 18, 20}));
    EXPECT_EQ(count(3), 2u);
    EXPECT_EQ(entry(19)->pc_ltl, 0u);
    // The index goes to 8 and not to 0, because 0 is a real entry, the very one this channel uses.
    EXPECT_EQ(entry(19)->pc_entry_index, 8u);
    EXPECT_EQ(entry(19)->sub_grp_id, 3u) << "the agent's sub-group id, kept for the member's return";
    // Not in a channel any more: nothing to do.
    EXPECT_EQ(qk_remove_port_from_channel(19, &out), 0u);
    EXPECT_EQ(qk_remove_port_from_channel(18, &out), 0u);
    EXPECT_EQ(qk_remove_port_from_channel(20, &out), 0u);
    EXPECT_EQ(slots(3), V(8, 0));
    EXPECT_EQ(count(3), 0u);
}

TEST_F(PcMembers, AFullSubGroupAndASubGroupIdBeyondTheTableAreRefusedUnchanged)
{
    for (uint32_t u = 18; u <= 25; u++)
        ASSERT_EQ(qk_add_port_to_channel(0, u, 0), 0u) << u;
    V full = slots(0);
    EXPECT_EQ(full, V({18, 19, 20, 21, 22, 23, 24, 25}));
    // The ninth member finds no free slot: with eight members each one holds exactly one.
    EXPECT_EQ(qk_add_port_to_channel(0, 26, 0), (uint32_t)-1);
    EXPECT_EQ(slots(0), full);
    // Sub-group ids run from 0 to 31, so 32 is the first one refused.
    EXPECT_EQ(qk_add_port_to_channel(0, 26, 32), (uint32_t)-1);
    EXPECT_EQ(qk_add_port_to_channel(0, 26, 1000), (uint32_t)-1);
    EXPECT_EQ(count(0), 8u);
}

TEST_F(PcMembers, NormalisationCorrectsACountThatDisagreesWithTheSlots)
{
    qk_channel_members_t m{};
    m.count[2] = 5;
    // Reading the slots in order and dropping zeros and repeats leaves 30, 31, 32. The count of 5
    // is then replaced by 3, and the eight slots are refilled from those three.
    const uint32_t raw[8] = {30, 31, 30, 0, 31, 32, 0, 30};
    memcpy(m.member[2], raw, sizeof raw);
    qk_create_unique_mbr_list(&m);
    EXPECT_EQ(m.count[2], 3u);
    EXPECT_EQ(V(m.member[2], m.member[2] + 8), V({30, 31, 32, 30, 31, 32, 30, 31}));
    // A sub-group counted empty is left as it is.
    EXPECT_EQ(m.count[0], 0u);
}

// The forwarding query record: input fields, sub-group, channel LTL.
std::vector<uint8_t> query(uint32_t sg, uint32_t pc_ltl, uint32_t flags, uint32_t sip, uint32_t dip)
{
    // Bytes that are not written below stay 0. The fields are copied with memcpy since the record
    // is a plain byte buffer addressed by offset.
    std::vector<uint8_t> r(QK_PC_LDBAL_FWD_REQ_SIZE, 0);
    memcpy(r.data() + 4, &sip, 4);
    memcpy(r.data() + 8, &dip, 4);
    memcpy(r.data() + 16, &flags, 4);
    const uint8_t smac[6] = {2, 0, 0, 0, 0, 1}, dmac[6] = {2, 0, 0, 0, 0, 2};
    memcpy(r.data() + 20, smac, 6);
    memcpy(r.data() + 26, dmac, 6);
    memcpy(r.data() + QK_LDBAL_OFF_SGID, &sg, 4);
    memcpy(r.data() + QK_LDBAL_OFF_PC_LTL, &pc_ltl, 4);
    return r;
}
uint32_t word(const std::vector<uint8_t> &r, uint32_t at)
{
    uint32_t v;
    memcpy(&v, r.data() + at, 4);
    return v;
}

TEST_F(PcMembers, TheForwardingQueryAnswersTheMemberOfTheFlowsRbh)
{
    // The base fixture of this file does not look after the algorithm, so the test saves it here
    // and restores it at its end.
    uint32_t saved = qk_pc_load_balance_algo;
    qk_pc_load_balance_algo = QK_LOAD_BAL_SRC_DST_IP;
    qk_set_bndl_hash_sel();
    for (uint32_t u : {18u, 19u, 20u})
        ASSERT_EQ(qk_add_port_to_channel(0, u, 1), 0u);
    // Only member 19 gets an interface index, so the answer shows whether the index really comes
    // from the chosen member.
    entry(19)->if_index = 0x1a000019;
    for (uint32_t dip = 1; dip < 40; dip++) {
        auto r = query(1, PC, QK_LDBAL_IPV4 | QK_LDBAL_ADDRS, 0x0a000001, 0x0a000100 + dip);
        ASSERT_EQ(qk_pc_get_rbh_fwd(0, r.data()), 0u);
        // The expected keys come from the same decode and convert functions the module offers. The
        // test therefore checks how the query reduces the hash and looks up the member, not how
        // the keys are laid out.
        uint64_t sk = 0, dk = 0;
        qk_pc_ldbal_input in;
        qk_pc_ldbal_input_decode(r.data(), &in);
        qk_pc_convert_ldbal_input_hash(&sk, &dk, in);
        uint32_t h = qk_compute_hash_value(&sk) ^ qk_compute_hash_value(&dk);
        // Three members use 8 / 3 * 3 = 6 RBH values. An RBH of 4, for example, means slot 4,
        // which holds 18 + 4 % 3 = 19.
        uint32_t rbh = (h & 0xFF) % 6;
        EXPECT_EQ(word(r, QK_LDBAL_OFF_RBH), rbh);
        EXPECT_EQ(word(r, QK_LDBAL_OFF_MEMBER), 18 + rbh % 3);
        EXPECT_EQ(word(r, QK_LDBAL_OFF_IFINDEX), 18 + rbh % 3 == 19 ? 0x1a000019u : 0u);
    }
    // A sub-group without members answers member 0; an id of 32 or more, a
    // missing buffer or a channel LTL without a port are refused.
    auto empty = query(2, PC, 0, 0, 0);
    EXPECT_EQ(qk_pc_get_rbh_fwd(0, empty.data()), 0u);
    EXPECT_EQ(word(empty, QK_LDBAL_OFF_MEMBER), 0u);
    auto beyond = query(32, PC, 0, 0, 0);
    EXPECT_EQ(qk_pc_get_rbh_fwd(0, beyond.data()), 2u);
    // LTL 1041 was never created as a port, while the sub-group in the query is a good one, so the
    // refusal is due to the LTL.
    auto no_pc = query(1, 1041, 0, 0, 0);
    EXPECT_EQ(qk_pc_get_rbh_fwd(0, no_pc.data()), 2u);
    EXPECT_EQ(qk_pc_get_rbh_fwd(0, nullptr), 2u);
    qk_pc_load_balance_algo = saved;
    qk_set_bndl_hash_sel();
}

// The check takes the uplink a frame came in on and the destination port. It answers 0 to deliver
// and 1 to hold the frame back.
TEST_F(PcMembers, APinnedPortTakesFramesOnlyFromItsSubGroup)
{
    ASSERT_EQ(qk_add_port_to_channel(0, 18, 0), 0u);
    ASSERT_EQ(qk_add_port_to_channel(0, 19, 1), 0u);
    create(60, QK_PORT_TYPE_VIRT);
    // Not pinned: every sub-group delivers.
    entry(60)->pinned_sub_grp_id = QK_SUB_GRP_NONE;
    EXPECT_EQ(qk_check_iscsi_dqk_hm_pinning(18, 60), 0u);
    EXPECT_EQ(qk_check_iscsi_dqk_hm_pinning(19, 60), 0u);
    entry(60)->pinned_sub_grp_id = 1;
    EXPECT_EQ(qk_check_iscsi_dqk_hm_pinning(19, 60), 0u);
    EXPECT_EQ(qk_check_iscsi_dqk_hm_pinning(18, 60), 1u);
    // An iSCSI vmknic pinned to uplink 19 takes frames on 19's sub-group.
    entry(60)->cp_info.veth_pinning = 1;
    entry(60)->pinned_uplink = 19;
    EXPECT_EQ(qk_check_iscsi_dqk_hm_pinning(19, 60), 0u);
    EXPECT_EQ(qk_check_iscsi_dqk_hm_pinning(18, 60), 1u);
    // No destination port.
    EXPECT_EQ(qk_check_iscsi_dqk_hm_pinning(18, 61), 1u);
}

}  // namespace
