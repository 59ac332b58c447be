// Static learning of a port's own address on the real MAC table: which
// ports learn and announce, the domain chosen, the unlearn variants, op 67,
// automatic-learning control, the software BD of an access port and the
// tunnel ports' card MACs.
#include <cstring>

#include "addr_fixture.h"
#include "card/qk_card.h"
#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bridge_port.h"
#include "leaf/qk_leaf_epg.h"
#include "porttable/qk_port_features.h"
#include "hostport/qk_hostport.h"

using namespace pa;

namespace {

using frame_list = std::vector<std::pair<uint32_t, uint32_t>>;

}  // namespace

TEST_F(PortAddr, LearnAcceptsInternalAndVirtualPortsOnly)
{
    uint32_t bd10 = vlan_bd(10);
    struct {
        uint32_t ltl, type;
        bool learns, repeats;
    } cases[] = {
        {60, QK_PORT_TYPE_VIRT, true, true},
        {12, QK_PORT_TYPE_VIRT, true, false},   // internal: one frame, no repetition
        {20, QK_PORT_TYPE_PHYS, false, false},  // uplink
        {1041, QK_PORT_TYPE_PC, false, false},  // channel
    };
    uint8_t n = 1;
    for (const auto &c : cases) {
        qk_port_entry_t *e = create(c.ltl, c.type, n++);
        sent().clear();
        qk_port_mac_move_and_learn(c.ltl, e->mac_addr, 10, 1, 0);
        EXPECT_EQ(learned(bd10, e->mac_addr), c.learns ? c.ltl : 0u) << c.ltl;
        EXPECT_EQ(frames(c.ltl), (c.learns ? frame_list{{10, 0}} : frame_list{})) << c.ltl;
        EXPECT_EQ(listed(c.ltl), c.repeats) << c.ltl;
    }
}

TEST_F(PortAddr, LearnSkipsDisabledAndServiceVmPortsAndStillAnnouncesWithoutDomain)
{
    vlan_bd(10);
    qk_port_entry_t *off = create(60, QK_PORT_TYPE_VIRT, 1);
    off->automac_learning_disable = 1;
    qk_port_entry_t *svm = create(61, QK_PORT_TYPE_VIRT, 2);
    svm->vzone_port_type = 1;
    qk_port_mac_move_and_learn(60, off->mac_addr, 10, 1, 0);
    qk_port_mac_move_and_learn(61, svm->mac_addr, 10, 1, 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(listed(60) || listed(61));

    // VLAN 30 has no domain: nothing learned, yet announced (untagged when
    // not tagged) and repeated.
    qk_port_entry_t *e = create(62, QK_PORT_TYPE_VIRT, 3);
    qk_port_mac_move_and_learn(62, e->mac_addr, 30, 0, 1);
    EXPECT_EQ(frames(62), (frame_list{{0, 1}}));
    EXPECT_TRUE(listed(62));

    // An all-zero address is never learned or announced.
    sent().clear();
    uint8_t zero[6] = {};
    qk_port_mac_move_and_learn(62, zero, 30, 1, 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PortAddr, SegmentPortLearnsInSegmentDomainAndUnlearnOnLtlSparesOtherPorts)
{
    uint32_t bd10 = vlan_bd(10);
    uint32_t seg = segment_bd(5000, 7000);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT, 1);
    e->seg_id = 5000;
    qk_port_mac_move_and_learn(60, e->mac_addr, 10, 0, 0);
    EXPECT_EQ(learned(seg, e->mac_addr), 60u);
    EXPECT_EQ(learned(bd10, e->mac_addr), 0u);
    qk_port_mac_unlearn(60, e->mac_addr, 10);
    EXPECT_EQ(learned(seg, e->mac_addr), 0u);
    EXPECT_FALSE(listed(60));  // unlearn cancels the announcements

    // The address moved to port 61 meanwhile: unlearning it for 60 on LTL
    // match leaves it, the plain unlearn removes it.
    qk_port_entry_t *b = create(61, QK_PORT_TYPE_VIRT);
    memcpy(b->mac_addr, e->mac_addr, 6);
    e->seg_id = 0;
    qk_port_mac_move_and_learn(61, b->mac_addr, 10, 0, 0);
    qk_port_mac_unlearn_on_ltl(60, e->mac_addr, 10);
    EXPECT_EQ(learned(bd10, e->mac_addr), 61u);
    qk_port_mac_unlearn(60, e->mac_addr, 10);
    EXPECT_EQ(learned(bd10, e->mac_addr), 0u);
}

TEST_F(PortAddr, SetMacMovesTheAddressOnAccessAndTrunkPorts)
{
    uint32_t bd1 = vlan_bd(1);
    uint32_t bd10 = vlan_bd(10), bd20 = vlan_bd(20);
    uint8_t old_mac[6], new_mac[6];
    mac_of(1, old_mac);
    mac_of(2, new_mac);
    uint32_t len = 6;

    create(60, QK_PORT_TYPE_VIRT);
    ASSERT_EQ(qk_set_port_mac_addr(60, old_mac, &len), 0u);
    EXPECT_EQ(learned(bd1, old_mac), 60u);
    ASSERT_EQ(qk_set_port_mac_addr(60, new_mac, &len), 0u);
    EXPECT_EQ(learned(bd1, old_mac), 0u);
    EXPECT_EQ(learned(bd1, new_mac), 60u);

    // A trunk forwarding VLAN 10 but not 20: the address moves on 10 only,
    // announced tagged.
    create(70, QK_PORT_TYPE_VIRT);
    uint32_t mode = QK_PORT_MODE_TRUNK;
    ASSERT_EQ(qk_set_port_mode(70, &mode), 0u);
    qk_cbl_req_t fwd{10, 1, 0, 0};
    ASSERT_EQ(qk_set_port_cbl_state(70 | QK_PORT_KEY_PRIV, &fwd), 0u);
    mac_of(3, old_mac);
    mac_of(4, new_mac);
    ASSERT_EQ(qk_set_port_mac_addr(70, old_mac, &len), 0u);
    sent().clear();
    ASSERT_EQ(qk_set_port_mac_addr(70, new_mac, &len), 0u);
    EXPECT_EQ(learned(bd10, old_mac), 0u);
    EXPECT_EQ(learned(bd10, new_mac), 70u);
    EXPECT_EQ(learned(bd20, new_mac), 0u);
    bool tagged10 = false;
    for (auto &[vlan, tag] : frames(70))
        tagged10 |= vlan == 10;
    EXPECT_TRUE(tagged10);
}

namespace {

std::vector<std::vector<uint8_t>> &smac_removed()
{
    static std::vector<std::vector<uint8_t>> n;
    return n;
}

// The way to the agent, recording notification 6.
int on_notify(uint32_t type, const void *payload, uint32_t length)
{
    auto *p = static_cast<const uint8_t *>(payload);
    if (type == 6)
        smac_removed().emplace_back(p, p + length);
    return 0;
}

}  // namespace

// Clearing a trunk port's address: unlearned in the domains of the VLANs it
// forwards only, and with port security on, notification 6 sent for every
// existing domain, forwarding or not.
TEST_F(PortAddr, ClearAllOfATrunkUnlearnsWhereItForwardsAndNotifiesEveryDomain)
{
    uint32_t bd10 = vlan_bd(10), bd20 = vlan_bd(20);
    qk_port_entry_t *e = create(70, QK_PORT_TYPE_VIRT, 7);
    uint32_t mode = QK_PORT_MODE_TRUNK;
    ASSERT_EQ(qk_set_port_mode(70, &mode), 0u);
    qk_cbl_req_t fwd{10, 1, 0, 0};
    ASSERT_EQ(qk_set_port_cbl_state(70 | QK_PORT_KEY_PRIV, &fwd), 0u);
    qk_port_mac_move_and_learn(70, e->mac_addr, 10, 1, 0);
    qk_port_mac_move_and_learn(70, e->mac_addr, 20, 1, 0);
    ASSERT_EQ(learned(bd10, e->mac_addr), 70u);
    ASSERT_EQ(learned(bd20, e->mac_addr), 70u);
    e->if_index = 0x01020304;
    e->psec_flags = 1;
    smac_removed().clear();
    qk_notify_transport_t saved = qk_notify_transport;
    qk_notify_transport.send = on_notify;
    EXPECT_EQ(qk_port_mac_clear_all(70), 0u);
    qk_notify_transport = saved;
    EXPECT_EQ(learned(bd10, e->mac_addr), 0u);
    EXPECT_EQ(learned(bd20, e->mac_addr), 70u);
    // {LTL, if_index, VLAN, MAC}, one per domain in HWBD order.
    const std::vector<std::vector<uint8_t>> expect = {
        {70, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 10, 0, 0x02, 0x00, 0x00, 0x00, 0x10, 7},
        {70, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 20, 0, 0x02, 0x00, 0x00, 0x00, 0x10, 7},
    };
    EXPECT_EQ(smac_removed(), expect);
    EXPECT_EQ(qk_port_mac_clear_all(1048), 4u);
}

TEST_F(PortAddr, AutomaticLearningAndFloodOverrideFlags)
{
    uint32_t bd10 = vlan_bd(10);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT, 1);
    qk_port_st(e->native_vlan, 10);
    qk_port_mac_move_and_learn(60, e->mac_addr, 10, 0, 0);
    ASSERT_EQ(learned(bd10, e->mac_addr), 60u);

    uint32_t flag = 0x100, got = 9;  // only the low byte counts: stays on
    ASSERT_EQ(qk_set_port_automac_learning_disable(60, &flag), 0u);
    EXPECT_EQ(learned(bd10, e->mac_addr), 60u);
    flag = 1;
    ASSERT_EQ(qk_set_port_automac_learning_disable(60, &flag), 0u);
    EXPECT_EQ(learned(bd10, e->mac_addr), 0u);  // switching off clears the address
    ASSERT_EQ(qk_get_port_automac_learning_disable(60, &got), 0u);
    EXPECT_EQ(got, 1u);
    got = 0;
    ASSERT_EQ(qk_br_port_automac_disabled(60, &got), 0u);  // what the MAC table reads
    EXPECT_EQ(got, 1u);

    // Uplinks refuse the setters but answer the getters; LTL 6 and 16 accept.
    create(20, QK_PORT_TYPE_PHYS);
    create(6, QK_PORT_TYPE_VIRT);
    create(16, QK_PORT_TYPE_VIRT);
    EXPECT_EQ(qk_set_port_automac_learning_disable(20, &flag), 2u);
    EXPECT_EQ(qk_set_port_uufb_override(20, &flag), 2u);
    EXPECT_EQ(qk_get_port_automac_learning_disable(20, &got), 0u);
    EXPECT_EQ(got, 0u);
    for (uint32_t ltl : {6u, 16u}) {
        EXPECT_EQ(qk_set_port_automac_learning_disable(ltl, &flag), 0u);
        EXPECT_EQ(qk_set_port_uufb_override(ltl, &flag), 0u);
        EXPECT_EQ(qk_get_port_uufb_override(ltl, &got), 0u);
        EXPECT_EQ(got, 1u);
    }
    EXPECT_EQ(qk_set_port_uufb_override(60, nullptr), 2u);
    EXPECT_EQ(qk_get_port_uufb_override(300, &got), 4u);
}

TEST_F(PortAddr, SoftwareBdBindsAccessPortToSegment)
{
    uint32_t bd10 = vlan_bd(10);
    uint32_t seg = segment_bd(5000, 7000);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT, 1);
    e->access_seg_id = 10;
    qk_port_mac_move_and_learn(60, e->mac_addr, 10, 0, 0);
    ASSERT_EQ(learned(bd10, e->mac_addr), 60u);

    uint32_t swbd = 7000, out = 0;
    ASSERT_EQ(qk_set_port_sw_bd(60, &swbd), 0u);
    EXPECT_EQ(learned(bd10, e->mac_addr), 0u);  // left the old domain
    EXPECT_EQ(e->access_hw_bd, seg);
    EXPECT_EQ(e->seg_id, 5000u);
    ASSERT_EQ(qk_get_port_sw_bd(60, &out), 0u);
    EXPECT_EQ(out, 7000u);
    ASSERT_EQ(qk_get_port_segment_id(60, &out), 0u);
    EXPECT_EQ(out, 5000u);

    swbd = 7001;  // no such software BD
    EXPECT_EQ(qk_set_port_sw_bd(60, &swbd), 4u);
    EXPECT_EQ(e->access_seg_id, 7000u);
    EXPECT_EQ(qk_set_port_sw_bd(60, nullptr), 2u);
    EXPECT_EQ(qk_set_port_sw_bd(300, &swbd), 4u);
    // A known software BD whose domain is not valid: 1, nothing changes.
    swbd = 10;
    __atomic_store_n(&qk_bd_table[bd10].valid, 0, __ATOMIC_RELAXED);
    EXPECT_EQ(qk_set_port_sw_bd(60, &swbd), 1u);
    __atomic_store_n(&qk_bd_table[bd10].valid, 1, __ATOMIC_RELAXED);
    EXPECT_EQ(e->access_seg_id, 7000u);

    // An uplink on a plain VLAN answers segment 0.
    create(20, QK_PORT_TYPE_PHYS);
    ASSERT_EQ(qk_get_port_segment_id(20, &out), 0u);
    EXPECT_EQ(out, 0u);
}

TEST_F(PortAddr, TunnelPortMacsFollowSlotChanges)
{
    uint32_t bd30 = vlan_bd(30), bd40 = vlan_bd(40);
    hsw_card().control_vlan = 30;
    hsw_card().packet_vlan = 40;
    create(10, QK_PORT_TYPE_VIRT);
    create(12, QK_PORT_TYPE_VIRT);
    // Slot 0 is a slot: leaving it unlearns the addresses ending in 00.
    hsw_card().slot = 0;
    qk_update_stun_ltl_mac_addr(-1);
    uint8_t ctrl0[6], pkt0[6];
    qk_get_card_mac_address(4, ctrl0);
    qk_get_card_mac_address(2, pkt0);
    ASSERT_EQ(learned(bd30, ctrl0), 10u);
    ASSERT_EQ(learned(bd40, pkt0), 12u);
    hsw_card().slot = 3;
    qk_update_stun_ltl_mac_addr(0);
    EXPECT_EQ(learned(bd30, ctrl0), 0u);
    EXPECT_EQ(learned(bd40, pkt0), 0u);
    uint8_t ctrl3[6], pkt3[6];
    qk_get_card_mac_address(4, ctrl3);
    qk_get_card_mac_address(2, pkt3);
    EXPECT_EQ(learned(bd30, ctrl3), 10u);
    EXPECT_EQ(learned(bd40, pkt3), 12u);
    EXPECT_EQ(frames(10), (frame_list{{30, 0}, {30, 0}}));
    EXPECT_FALSE(listed(10) || listed(12));

    // The card's slot operation, once it stored slot 4, calls the hook with
    // the old slot.
    hsw_card().slot = 4;
    qk_card_port_ops.slot_changed(3);
    uint8_t ctrl4[6];
    qk_get_card_mac_address(4, ctrl4);
    EXPECT_EQ(ctrl4[5], 4);
    EXPECT_EQ(learned(bd30, ctrl4), 10u);
    EXPECT_EQ(learned(bd30, ctrl3), 0u);
    EXPECT_EQ(learned(bd40, pkt3), 0u);

    // What the card's domain operation calls before it stores a new domain.
    qk_card_port_ops.domain_leaving();
    EXPECT_EQ(learned(bd30, ctrl4), 0u);

    // A burst of the packet port announces the card's address, not the entry's.
    sent().clear();
    mac_of(9, entry(12)->mac_addr);
    qk_port_mac_move_send_all_vlans(entry(12));
    ASSERT_EQ(sent().size(), 1u);
    uint8_t pkt4[6];
    qk_get_card_mac_address(2, pkt4);
    EXPECT_EQ(memcmp(sent()[0].mac, pkt4, 6), 0);
}

TEST_F(PortAddr, InfoRecordCarriesTheEndpointGroupEncapsulation)
{
    // The host binding allocates the virtual-port table the record's lookups walk.
    std::vector<qk_veth_port_entry_t> veth(QK_NUM_VETH_PORTS);
    struct restore {
        void *saved = qk_veth_port_table;
        ~restore() { qk_veth_port_table = saved; }
    } keep;
    qk_veth_port_table = veth.data();
    ASSERT_EQ(qk_qwpa_epg_table_init(), 0u);
    create(60, QK_PORT_TYPE_VIRT);
    create(61, QK_PORT_TYPE_VIRT);
    qk_qwpa_epgnode_t t{};
    t.seg_vlan = 300;
    t.sw_mode = 1;
    t.encap_type = QK_EPG_ENCAP_VLAN;
    t.encap_value = 5000;
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(60), t), 1u);
    auto word = [](const uint8_t *b, uint32_t at) {
        return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
    };
    uint8_t info[QK_PORT_INFO_SIZE];
    ASSERT_EQ(qk_get_port_info(60, info), 0u);
    EXPECT_EQ(word(info, 1128), 1u);
    EXPECT_EQ(word(info, 1132), 5000u);
    ASSERT_EQ(qk_get_port_info(61, info), 0u);  // no group: both 0
    EXPECT_EQ(word(info, 1128) | word(info, 1132), 0u);
    qk_qwpa_epg_table_exit();
}
