// Interface indexes and the per-port host data, the software-VLAN flag and
// gateway MAC, the in-band physical port table and the control and packet
// ports of the supervisor channels.
#include <cstring>
#include <string>

#include "addr_fixture.h"
#include "agent/qk_dpa_ops.h"
#include "card/qk_card.h"
#include "hostport/qk_hostport.h"
#include "channel/qk_pc_table.h"

using namespace pa;

namespace {

// Uplink link states of the host's NIC table, put back afterwards.
class Uplinks {
  public:
    Uplinks() { memcpy(saved_, qk_phys_port_table, sizeof(saved_)); }
    ~Uplinks() { memcpy(qk_phys_port_table, saved_, sizeof(saved_)); }
    static void link(uint32_t ltl, uint32_t state)
    {
        qk_phys_port_entry_t &p = qk_phys_port_table[ltl - QK_UPLINK_LTL_FIRST];
        p.in_use = 1;
        p.ltl = ltl;
        p.link_state = state;
    }

  private:
    qk_phys_port_entry_t saved_[QK_NUM_PHYS_PORTS];
};

int g_device;

qk_port_entry_t *uplink(uint32_t ltl, uint32_t link_state)
{
    uint32_t type = QK_PORT_TYPE_PHYS;
    EXPECT_EQ(qk_create_port(ltl, &type), 0u);
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    e->platform_device = &g_device;
    Uplinks::link(ltl, link_state);
    return e;
}

uint32_t update_pod(uint32_t ltl, const std::string &text, uint32_t length = 0)
{
    return qk_update_per_port_data(ltl, text.c_str(), length ? length : (uint32_t)text.size() + 1);
}

}  // namespace

TEST_F(PortAddr, PerPortDataRoundTripsTheVethIfIndex)
{
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t index = 42, out = 0;
    ASSERT_EQ(qk_set_port_veth_if_index(60, &index), 0u);
    char buf[100];
    EXPECT_EQ(qk_format_per_port_data(60, buf, 99), 0xffffffffu);
    ASSERT_EQ(qk_format_per_port_data(60, buf, sizeof(buf)), 0u);
    EXPECT_STREQ(buf, "veth_if_index=0x0000002a");
    EXPECT_EQ(strlen(buf), 24u);

    index = 7;
    ASSERT_EQ(qk_set_port_veth_if_index(60, &index), 0u);
    ASSERT_EQ(update_pod(60, buf), 0u);  // the stored text brings 42 back
    ASSERT_EQ(qk_get_port_veth_if_index(60, &out), 0u);
    EXPECT_EQ(out, 42u);

    struct {
        const char *text;
        uint32_t length;  // 0: the text with its terminator
        uint32_t want_result, want_index;
    } cases[] = {
        {"veth_if_index=0x1f", 0, 0, 31},
        {"veth_if_index=31", 0, 0, 31},
        {"veth_if_index=0x0", 0, 0, 5},  // zero is never applied
        {"init=0", 0, 0, 5},             // the host's initial text
        {"init=0x", 0, 0xffffffff, 5},
        {"ifindex=0x10", 0, 0xffffffff, 5},
        {"veth_if", 6, 0xffffffff, 5},   // too short
    };
    for (const auto &c : cases) {
        index = 5;
        ASSERT_EQ(qk_update_port_veth_if_index(60, &index), 0u);
        EXPECT_EQ(update_pod(60, c.text, c.length), c.want_result) << c.text;
        ASSERT_EQ(qk_read_port_veth_if_index(60, &out), 0u);
        EXPECT_EQ(out, c.want_index) << c.text;
    }
    // More than the host's 100 bytes is refused.
    std::string longer = "veth_if_index=0x10" + std::string(100, ' ');
    EXPECT_EQ(qk_update_per_port_data(60, longer.data(), 101), 0xffffffffu);
    ASSERT_EQ(qk_read_port_veth_if_index(60, &out), 0u);
    EXPECT_EQ(out, 5u);
    // Keys with the view bits, LTLs past the table and absent ports.
    EXPECT_EQ(qk_get_port_veth_if_index(60 | QK_PORT_KEY_PRIV, &out), 4u);
    EXPECT_EQ(qk_read_port_veth_if_index(60 | QK_PORT_KEY_ACTUAL, &out), 4u);
    EXPECT_EQ(qk_set_port_if_index(61, &index), 4u);
    EXPECT_EQ(update_pod(61, "veth_if_index=0x10"), 0xffffffffu);
    EXPECT_EQ(qk_set_port_veth_if_index(60, nullptr), 2u);
}

TEST_F(PortAddr, GatewayMacSetsRewriteStageOnUplinksAndChannels)
{
    qk_port_entry_t *up = create(20, QK_PORT_TYPE_PHYS);
    qk_port_entry_t *pc = create(1041, QK_PORT_TYPE_PC);
    qk_port_entry_t *vm = create(60, QK_PORT_TYPE_VIRT);
    uint8_t gw1[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55}, gw2[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x66};
    uint32_t len = 6;
    ASSERT_EQ(qk_set_orlen_gw_mac(0, gw1, &len), 0u);
    EXPECT_TRUE(up->flags & QK_PORT_FLAG_DMAC_RWRT);
    EXPECT_TRUE(pc->flags & QK_PORT_FLAG_DMAC_RWRT);
    EXPECT_FALSE(vm->flags & QK_PORT_FLAG_DMAC_RWRT);

    // A second address only replaces it: a port created since gets no bit.
    qk_port_entry_t *up2 = create(21, QK_PORT_TYPE_PHYS);
    ASSERT_EQ(qk_set_orlen_gw_mac(0, gw2, &len), 0u);
    EXPECT_EQ(memcmp(orlen_gw_mac_global, gw2, 6), 0);
    EXPECT_FALSE(up2->flags & QK_PORT_FLAG_DMAC_RWRT);

    ASSERT_EQ(qk_clear_orlen_gw_mac(0), 0u);
    EXPECT_FALSE(up->flags & QK_PORT_FLAG_DMAC_RWRT);
    EXPECT_EQ(orlen_gw_mac_cfged, 0);
    ASSERT_EQ(qk_set_orlen_gw_mac(0, gw1, &len), 0u);
    EXPECT_TRUE(up2->flags & QK_PORT_FLAG_DMAC_RWRT);
    qk_clear_orlen_gw_mac(0);

    EXPECT_EQ(qk_set_orlen_gw_mac(0, nullptr, &len), 0u);
    EXPECT_EQ(qk_status_sw_vlan(0, nullptr), 1u);
    // The host's software-VLAN flag, forced and cleared.
    uint32_t sw = 2;
    ASSERT_EQ(qk_enable_sw_vlan(0), 0u);
    EXPECT_EQ(qk_status_sw_vlan(0, &sw), 0u);
    EXPECT_EQ(sw, 1u);
    ASSERT_EQ(qk_disable_sw_vlan(0), 0u);
    EXPECT_EQ(qk_status_sw_vlan(0, &sw), 0u);
    EXPECT_EQ(sw, 0u);
    // A virtual port's offload flags are the host's answer for virtual
    // devices; an uplink without a device has neither.
    up->hw_vlan_rx = up->hw_vlan_tx = 1;
    qk_update_port_hw_vlan_offload(20, up);
    EXPECT_EQ(up->hw_vlan_rx + up->hw_vlan_tx, 0);
    qk_update_port_hw_vlan_offload(60, vm);
    EXPECT_EQ(vm->hw_vlan_rx, 1);
    EXPECT_EQ(vm->hw_vlan_tx, 1);
}

TEST_F(PortAddr, InbandPhysTableSlotsAndFirstUsablePort)
{
    Uplinks keep;
    for (uint32_t ltl = 18; ltl < 27; ltl++)
        uplink(ltl, 1);
    EXPECT_EQ(qk_inb_phys_add_port(20), 0u);
    EXPECT_EQ(qk_inb_phys_add_port(20), 0u);
    EXPECT_EQ(qk_inb_phys_add_port(21), 0u);
    EXPECT_EQ(qk_inb_phys_remove_port(20), 0u);
    EXPECT_EQ(qk_inb_phys_remove_port(20), 0xffffffffu);
    qk_inb_phys_info_t info{};
    ASSERT_EQ(qk_inb_phys_get_info(0, &info), 0u);
    EXPECT_EQ(info.ports[0], 0u);
    EXPECT_EQ(info.ports[1], 21u);
    EXPECT_EQ(qk_inb_phys_add_port(22), 0u);  // refills slot 0
    ASSERT_EQ(qk_inb_phys_get_info(0, &info), 0u);
    EXPECT_EQ(info.ports[0], 22u);
    for (uint32_t ltl = 18; ltl <= 24; ltl++) {
        if (ltl != 21 && ltl != 22) {
            EXPECT_EQ(qk_inb_phys_add_port(ltl), 0u);
        }
    }
    EXPECT_EQ(qk_inb_phys_add_port(25), 0u);
    EXPECT_EQ(qk_inb_phys_add_port(26), 0xffffffffu);  // a ninth

    // First usable: slot 0 down, slot 1 up with a device.
    qk_inb_phys_table_clear();
    qk_inb_phys_add_port(24);
    qk_inb_phys_add_port(25);
    Uplinks::link(24, 2);
    uint32_t first = 9;
    ASSERT_EQ(qk_inb_phys_get_first_port(0, &first), 0u);
    EXPECT_EQ(first, 25u);
    Uplinks::link(25, 2);
    ASSERT_EQ(qk_inb_phys_get_first_port(0, &first), 0u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(qk_inb_phys_get_first_port(0, nullptr), 1u);

    // Membership: VLAN 4097 fails first, other LTLs and VLANs change nothing.
    hsw_card().packet_vlan = 40;
    EXPECT_EQ(qk_update_lacp_vlan_membership(20, 4097, 1), 0xffffffffu);
    EXPECT_EQ(qk_update_lacp_vlan_membership(60, 40, 1), 0u);
    EXPECT_EQ(qk_update_lacp_vlan_membership(20, 41, 1), 0u);
    ASSERT_EQ(qk_inb_phys_get_info(0, &info), 0u);
    EXPECT_EQ(info.ports[2], 0u) << "an uplink joins in the packet VLAN only";
    EXPECT_EQ(qk_update_lacp_vlan_membership(20, 40, 1), 0u);
    ASSERT_EQ(qk_inb_phys_get_info(0, &info), 0u);
    EXPECT_EQ(info.ports[2], 20u);
    EXPECT_EQ(qk_update_lacp_vlan_membership(1042, 40, 1), 0u);
    EXPECT_EQ(qk_inb_phys_get_pc_ltl(), 1042u);
    EXPECT_EQ(qk_update_lacp_vlan_membership(1042, 40, 0), 0u);
    EXPECT_EQ(qk_inb_phys_get_pc_ltl(), 0u);
}

TEST_F(PortAddr, InbandPortIsAnnouncedAgainWhileALacpUplinkIsUp)
{
    Uplinks keep;
    create(12, QK_PORT_TYPE_VIRT);
    qk_port_entry_t *up = uplink(20, 1);
    up->is_lacp = 1;
    qk_inb_phys_add_port(20);
    static int token;
    qk_port_mac_move_timer_helper(&token);
    EXPECT_TRUE(listed(12));
    // Once an in-band channel exists the port is left alone.
    qk_port_mac_move_cancel(12);
    __atomic_store_n(&qk_inb_phys_port_table.pc_ltl, 1040u, __ATOMIC_RELAXED);
    qk_port_mac_move_timer_helper(&token);
    EXPECT_FALSE(listed(12));
}

TEST_F(PortAddr, TunnelModeChoosesTheChannelVlans)
{
    hsw_card().control_vlan = 30;
    hsw_card().packet_vlan = 40;
    vlan_bd(50);
    qk_port_entry_t *l3 = create(70, QK_PORT_TYPE_VIRT);
    qk_port_st(l3->native_vlan, 50);
    hsw_card().l3_ctrl_ltl = 70;
    struct {
        uint32_t mode, control, packet;
    } cases[] = {
        {QK_CARD_TUNNEL_MODE_NONE, 30, 40},
        {QK_CARD_TUNNEL_MODE_L2, 30, 40},
        {5, 30, 40},  // unexpected: logged, layer 2
        {QK_CARD_TUNNEL_MODE_L3, 50, 50},
    };
    for (const auto &c : cases) {
        hsw_card().tunnel_mode = c.mode;
        EXPECT_EQ(qk_get_l2_or_l3_control_vlan(), c.control) << c.mode;
        EXPECT_EQ(qk_get_l2_or_l3_packet_vlan(), c.packet) << c.mode;
    }
    hsw_card().l3_ctrl_ltl = 0;
    EXPECT_EQ(qk_get_l2_or_l3_packet_vlan(), 4097u);

    // Marking: a 0 on another port clears the global whichever port it named.
    uint32_t one = 1, zero = 0;
    create(80, QK_PORT_TYPE_VIRT);
    ASSERT_EQ(qk_set_l3_control_if(80, &one), 0u);
    EXPECT_EQ(qk_ltl_l3_ctrl, 80u);
    EXPECT_EQ(qk_get_l2_or_l3_inb_ltl(), 80u);
    ASSERT_EQ(qk_set_l3_control_if(70, &zero), 0u);
    EXPECT_EQ(qk_ltl_l3_ctrl, 0u);
    EXPECT_EQ(qk_set_feature_veth_if(300, &one), 4u);
    hsw_card().tunnel_mode = QK_CARD_TUNNEL_MODE_L2;
    EXPECT_EQ(qk_get_l2_or_l3_inb_ltl(), 12u);

    // The L3 notification: L2 mode answers 0 at once, L3 refuses VLAN 4097.
    EXPECT_EQ(qk_l3_control_up_notify_lacp(4097, 1), 0u);
    hsw_card().tunnel_mode = QK_CARD_TUNNEL_MODE_L3;
    EXPECT_EQ(qk_l3_control_up_notify_lacp(4097, 1), 0xffffffffu);
}

// A port carries the control or packet channel when the channel's VLAN is
// one of its system VLANs.
TEST_F(PortAddr, ControlAndPacketPortsByTheirSystemVlans)
{
    hsw_card().tunnel_mode = QK_CARD_TUNNEL_MODE_L2;
    hsw_card().control_vlan = 30;
    hsw_card().packet_vlan = 40;
    vlan_bd(30);
    create(80, QK_PORT_TYPE_VIRT);
    uint32_t out = 7;
    EXPECT_EQ(qk_is_control_port(80, &out), 0u);
    EXPECT_EQ(out, 0u);
    // The system copy a trunk forwarding VLAN 30 (a non-trunk answers its
    // one state for every VLAN).
    uint32_t trunk = QK_PORT_MODE_TRUNK;
    ASSERT_EQ(qk_set_port_mode(80 | QK_PORT_KEY_PRIV, &trunk), 0u);
    qk_cbl_req_t r{30, QK_CBL_FORWARDING, 0, 0};
    ASSERT_EQ(qk_set_port_cbl_state(80 | QK_PORT_KEY_PRIV, &r), 0u);
    EXPECT_EQ(qk_is_control_port(80, &out), 0u);
    EXPECT_EQ(out, 1u);
    out = 7;
    EXPECT_EQ(qk_is_packet_port(80, &out), 0u);
    EXPECT_EQ(out, 0u);
    hsw_card().control_vlan = QK_CARD_NO_CONTROL_VLAN;
    EXPECT_EQ(qk_is_control_port(80, &out), 0u);
    EXPECT_EQ(out, 0u) << "no control VLAN";
    EXPECT_EQ(qk_is_control_port(80, nullptr), 2u);
    EXPECT_EQ(qk_is_packet_port(80, nullptr), 2u);
}

TEST_F(PortAddr, LastControlPortLooksAtChannelsAndOtherUplinks)
{
    Uplinks keep;
    hsw_card().control_vlan = 30;
    uint32_t bd = vlan_bd(30);
    // Trunks forwarding the VLAN (devices given afterwards: the mode change
    // asks the host about a real device); 21 has its link down.
    uplink(20, 1)->platform_device = nullptr;
    uplink(21, 2)->platform_device = nullptr;
    for (uint32_t ltl : {20u, 21u}) {
        uint32_t l = ltl, mode = QK_PORT_MODE_TRUNK;
        ASSERT_EQ(qk_set_port_mode(ltl | QK_PORT_KEY_PRIV, &mode), 0u);
        ASSERT_EQ(qk_add_bd_port(bd, &l), 0u);
        qk_cbl_req_t r{30, 1, 0, 0};
        ASSERT_EQ(qk_set_port_cbl_state(ltl | QK_PORT_KEY_PRIV, &r), 0u);
    }
    entry(20)->platform_device = entry(21)->platform_device = &g_device;
    uint32_t out = 9;
    ASSERT_EQ(qk_is_last_control_port(20, &out), 0u);
    EXPECT_EQ(out, 1u);
    Uplinks::link(21, 1);
    ASSERT_EQ(qk_is_last_control_port(20, &out), 0u);
    EXPECT_EQ(out, 0u);

    // A member of a channel with two members is never the last; with one
    // member the VLAN walk decides (21 is up and forwards: not last).
    qk_port_entry_t *pc = create(1041, QK_PORT_TYPE_PC);
    pc->pc_entry_index = 1;
    entry(20)->pc_ltl = 1041;
    hsw_card().control_vlan = 4097;  // not even looked at
    qk_portchannel_table[1].sg_pnics[0] = 2;
    out = 9;
    ASSERT_EQ(qk_is_last_control_port(20, &out), 0u);
    EXPECT_EQ(out, 0u);
    qk_portchannel_table[1].sg_pnics[0] = 1;
    EXPECT_EQ(qk_is_last_control_port(20, &out), 1u);  // now the VLAN is needed
    hsw_card().control_vlan = 30;
    ASSERT_EQ(qk_is_last_control_port(20, &out), 0u);
    EXPECT_EQ(out, 0u);
    qk_portchannel_table[1].sg_pnics[0] = 0;

    // Not an uplink: 0 with output 0. No entry: 1.
    out = 9;
    EXPECT_EQ(qk_is_last_control_port(60, &out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(qk_is_last_control_port(30, &out), 1u);
    EXPECT_EQ(qk_is_last_packet_port(20, nullptr), 2u);
}

TEST_F(PortAddr, OperationRowsAreRegisteredWithTheirHandlers)
{
    // Every row took its handler (a refused registration leaves all empty).
    for (uint32_t op : {28u, 238u, 570u, 609u, 278u, 279u, 280u, 281u, 282u, 283u, 493u, 546u, 550u, 624u, 625u, 634u, 635u,
                        644u, 645u, 670u, 747u, 753u, 754u, 870u, 956u, 983u, 984u, 1062u, 1063u, 1064u, 1065u})
        EXPECT_NE(qk_dpa_op_table_lookup(op), nullptr) << op;
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t v = 0x2a;
    const qk_dpa_op_impl *set = qk_dpa_op_table_lookup(283), *get = qk_dpa_op_table_lookup(281);
    ASSERT_TRUE(set && set->fn_buf && get && get->fn_buf);
    ASSERT_EQ(set->fn_buf(60, &v), 0u);
    v = 0;
    ASSERT_EQ(get->fn_buf(60, &v), 0u);
    EXPECT_EQ(v, 0x2au);

    // The host paths, with the length the platform sets.
    char path[128] = {};
    uint32_t len = sizeof(path);
    const qk_dpa_op_impl *dev = qk_dpa_op_table_lookup(570), *srg = qk_dpa_op_table_lookup(609);
    ASSERT_TRUE(dev && dev->fn_count && srg && srg->fn_count);
    ASSERT_EQ(dev->fn_count(0, path, &len), 0u);
    EXPECT_STREQ(path, "/vmfs/devices/char/vmkdriver");
    EXPECT_EQ(len, 29u);
    ASSERT_EQ(srg->fn_count(0, path, &len), 0u);
    EXPECT_EQ(len, strlen(path) + 1);
    EXPECT_NE(std::string(path).find("srg"), std::string::npos);
    EXPECT_EQ(dev->fn_count(0, path, nullptr), 1u);
}

TEST_F(PortAddr, RemovedSystemVlanTakesTheUplinkOutOfTheInbandTable)
{
    Uplinks keep;
    hsw_card().packet_vlan = 40;
    vlan_bd(40);
    uplink(20, 1)->platform_device = nullptr;  // no host device behind the mode change
    uint32_t mode = QK_PORT_MODE_TRUNK;
    ASSERT_EQ(qk_set_port_mode(20 | QK_PORT_KEY_PRIV, &mode), 0u);
    qk_cbl_req_t fwd{40, 1, 0, 0};
    ASSERT_EQ(qk_set_port_cbl_state(20 | QK_PORT_KEY_PRIV, &fwd), 0u);
    ASSERT_EQ(qk_update_lacp_vlan_membership(20, 40, 1), 0u);
    qk_inb_phys_info_t info{};
    ASSERT_EQ(qk_inb_phys_get_info(0, &info), 0u);
    ASSERT_EQ(info.ports[0], 20u);
    qk_bmp4096_t none;
    qk_bmp_init(&none);
    qk_update_system_vlans(20, &none);
    ASSERT_EQ(qk_inb_phys_get_info(0, &info), 0u);
    EXPECT_EQ(info.ports[0], 0u);
}
