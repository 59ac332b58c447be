// Port destruction (operation 95) and the uplink detach: what the port
// leaves and in which order, what it keeps for reuse or re-creation, and the
// heap it gives back.
#include "cfg_fixture.h"

#include <algorithm>
#include <string>

#include "card/qk_card.h"
#include "dhcp/qk_dhcp.h"
#include "platform/qk_defer.h"
#include "channel/qk_pc_table.h"

#include "qk_heap.h"
#include "qk_binheap.h"

using namespace pc22;

namespace {

uint32_t destroy(uint32_t key)
{
    uint32_t ignored = 0xdeadbeef;
    return qk_destroy_port(key, &ignored);
}

}  // namespace

TEST_F(PortCfg, DestroyRefusesMissingPortsAndFlaggedKeys)
{
    EXPECT_EQ(destroy(70), QK_PT_NOPORT);  // never created
    create(64, QK_PORT_TYPE_VIRT);
    EXPECT_EQ(destroy(64 | QK_PORT_KEY_PRIV), QK_PT_NOPORT);
    EXPECT_EQ(destroy(64 | QK_PORT_KEY_ACTUAL), QK_PT_NOPORT);
    EXPECT_EQ(destroy(1048), QK_PT_NOPORT);
    EXPECT_EQ(qk_port_entry_valid(64), 1);
    EXPECT_TRUE(rs().calls.empty());
}

// A virtual trunk in three VLANs (4095 among them, which leaves domain 0),
// with a network GUID, a VLAN-to-VXLAN map and private-VLAN tables: every
// domain is left after the features are reset, the entry is free and the heap
// is back where it was before the port was made.
TEST_F(PortCfg, DestroyTrunkLeavesEveryDomainInOrderAndFreesWhatItOwns)
{
    uint32_t bd10 = vlan_bd(10), bd20 = vlan_bd(20);
    // A domain keeps the storage of its member list once it had a member
    // (an emptied one is taken by the next domain that needs one: both are
    // filled before both are emptied).
    for (uint32_t bd : {bd10, bd20})
        ASSERT_EQ(qk_port_bd_add(bd, 90), 0u);
    for (uint32_t bd : {bd10, bd20})
        ASSERT_EQ(qk_port_bd_remove(bd, 90), 0u);
    qk_dp_defer_barrier();
    uint32_t base = heap_used();

    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT, 1);
    qk_port_st(e->platform_device, (void *)e);
    trunk_port(60);
    ASSERT_EQ(add_trunk_vlan(60, 10), 0u);
    ASSERT_EQ(add_trunk_vlan(60, 20), 0u);
    qk_set_actual_trunk_cbl_state(60, 4095, 1);
    ASSERT_TRUE(in_bd(bd10, 60) && in_bd(bd20, 60));
    e->network_guid = static_cast<char *>(qk_heap_alloc(qk_datapath_heap, 16));
    e->multi_mac_data = static_cast<qk_mmac_move_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_mmac_move_t)));
    e->pvlan_promis_trunk_table = static_cast<uint16_t *>(qk_heap_alloc(qk_datapath_heap, 8192));
    e->pvlan_secondary_bmp = static_cast<qk_bmp4096_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_bmp4096_t)));
    ASSERT_GT(heap_used(), base);
    rs().calls.clear();

    EXPECT_EQ(destroy(60), QK_PT_OK);
    std::vector<std::string> want = {"storm", "dfw", "pinst", "bd-" + std::to_string(bd10),
                                     "bd-" + std::to_string(bd20), "bd-0"};
    EXPECT_EQ(rs().calls, want);
    EXPECT_FALSE(in_bd(bd10, 60));
    EXPECT_FALSE(in_bd(bd20, 60));
    EXPECT_EQ(qk_port_entry_valid(60), 0);
    EXPECT_EQ(e->platform_device, nullptr);
    EXPECT_EQ(e->mode, QK_PORT_MODE_ACCESS);
    EXPECT_EQ(e->admin_state, QK_PORT_STATE_DOWN);
    EXPECT_EQ(e->native_vlan, 1);
    EXPECT_EQ(e->err_disable_event, 255);
    EXPECT_EQ(e->cbl_trunk_state, nullptr);
    EXPECT_EQ(e->priv_info.cbl_trunk_state, nullptr);
    EXPECT_EQ(e->network_guid, nullptr);
    EXPECT_EQ(e->multi_mac_data, nullptr);
    EXPECT_EQ(e->pvlan_promis_trunk_table, nullptr);
    EXPECT_EQ(e->entry_lock_created, 0);
    qk_dp_defer_barrier();
    EXPECT_EQ(heap_used(), base);
}

// A port kept for reuse answers 0 and only loses its storm-control state: its
// firewall state, VLANs and validity stay.
TEST_F(PortCfg, DestroyOfAReusedPortKeepsItWholeButItsFirewallState)
{
    uint32_t bd10 = vlan_bd(10);
    create(60, QK_PORT_TYPE_VIRT, 1);
    trunk_port(60);
    ASSERT_EQ(add_trunk_vlan(60, 10), 0u);
    uint32_t one = 1;
    ASSERT_EQ(qk_set_port_connect_reuse(60, &one), 0u);
    rs().calls.clear();

    EXPECT_EQ(destroy(60), QK_PT_OK);
    EXPECT_EQ(rs().calls, (std::vector<std::string>{"storm", "dfw"}));
    EXPECT_EQ(entry(60)->connect_reuse, 0);
    EXPECT_EQ(qk_port_entry_valid(60), 1);
    EXPECT_TRUE(in_bd(bd10, 60));
    EXPECT_EQ(actual(60, 10), 1);
    // The next destroy is a real one.
    EXPECT_EQ(destroy(60), QK_PT_OK);
    EXPECT_EQ(qk_port_entry_valid(60), 0);
}

// Operation 1120 announced a creation: the entry stays valid with its device
// and entry lock, and the announcement is spent.
TEST_F(PortCfg, DestroyBeforeAnnouncedCreationKeepsDeviceAndLock)
{
    qk_port_entry_t *e = create(61, QK_PORT_TYPE_VIRT, 2);
    qk_port_st(e->platform_device, (void *)e);
    ASSERT_EQ(e->entry_lock_created, 1);
    uint32_t one = 1;
    ASSERT_EQ(qk_set_port_connect_request(61, &one), 0u);

    EXPECT_EQ(destroy(61), QK_PT_OK);
    EXPECT_EQ(qk_port_entry_valid(61), 1);
    EXPECT_EQ(e->platform_device, (void *)e);
    EXPECT_EQ(e->entry_lock_created, 1);
    EXPECT_EQ(e->connect_request, 0);
    EXPECT_EQ(destroy(61), QK_PT_OK);
    EXPECT_EQ(qk_port_entry_valid(61), 0);
    EXPECT_EQ(e->platform_device, nullptr);
    EXPECT_EQ(e->entry_lock_created, 0);
}

TEST_F(PortCfg, DestroyClearsTheL3InterfacesOfThePort)
{
    struct {
        bool is_control_port;
        uint32_t want_l3_ctrl;
    } cases[] = {{true, 0}, {false, 70}};
    for (auto &c : cases) {
        create(60, QK_PORT_TYPE_VIRT);
        entry(60)->l3_control_if = 1;
        qk_ltl_l3_ctrl = c.is_control_port ? 60 : 70;
        EXPECT_EQ(destroy(60), QK_PT_OK);
        EXPECT_EQ(entry(60)->l3_control_if, 0u);
        EXPECT_EQ(qk_ltl_l3_ctrl, c.want_l3_ctrl);
    }
    create(62, QK_PORT_TYPE_VIRT);
    entry(62)->feature_veth_if = 1;
    qk_ltl_veth = 62;
    EXPECT_EQ(destroy(62), QK_PT_OK);
    EXPECT_EQ(entry(62)->feature_veth_if, 0u);
    EXPECT_EQ(qk_ltl_veth, 0u);
}

// An access port leaves the domain of its software BD; a channel port gives
// up its designated-receiver role and channel entry.
TEST_F(PortCfg, DestroyAccessAndChannelPorts)
{
    uint32_t bd10 = vlan_bd(10);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT);
    qk_port_st(e->access_seg_id, 10);
    ASSERT_EQ(qk_port_bd_add(bd10, 60), 0u);
    EXPECT_EQ(destroy(60), QK_PT_OK);
    EXPECT_FALSE(in_bd(bd10, 60));

    create(1040, QK_PORT_TYPE_PC);
    entry(1040)->pc_entry_index = 0;
    qk_portchannel_table[0].ltl = 1040;
    rs().calls.clear();
    EXPECT_EQ(destroy(1040), QK_PT_OK);
    EXPECT_NE(at("dr"), -1);
    EXPECT_EQ(entry(1040)->pc_entry_index, QK_PC_ENTRY_NONE);
    EXPECT_EQ(qk_portchannel_table[0].ltl, 0u);
}

TEST_F(PortCfg, UplinkDetachAnswersForValidUplinksOnly)
{
    EXPECT_EQ(qk_port_eth_detach_notify_features(60), QK_PT_NOPORT);
    EXPECT_EQ(qk_port_eth_detach_notify_features(20), QK_PT_NOPORT);  // not created
    create(20, QK_PORT_TYPE_PHYS);
    // No LACP record for the uplink here: the clearing fails and is only logged.
    EXPECT_EQ(qk_port_eth_detach_notify_features(20), QK_PT_OK);
    EXPECT_EQ(rs().calls, std::vector<std::string>{"queue"});
}

// In policy-controller mode an uplink trunk's VLANs are turned off through
// the policy controller's forwarding state and no domain is left.
TEST_F(PortCfg, DestroyUplinkTrunkInPolicyControllerMode)
{
    uint32_t bd10 = vlan_bd(10);
    create(20, QK_PORT_TYPE_PHYS);
    trunk_port(20);
    qk_cbl_req_t r{10, QK_CBL_FORWARDING, 0, 0};
    ASSERT_EQ(qk_opflex_set_port_cbl_state(20, &r), 0u);
    ASSERT_EQ(actual(20, 10), 1);
    qk_porttable_ops.card_mode = [] { return 2u; };
    rs().calls.clear();
    EXPECT_EQ(destroy(20), QK_PT_OK);
    EXPECT_EQ(qk_bmp_test(qk_uplink_table_bmp(20), 10), 0u);
    EXPECT_EQ(at("bd-" + std::to_string(bd10)), -1);
    EXPECT_EQ(qk_port_entry_valid(20), 0);
}

// A virtual port loses its DHCP bindings only while DHCP snooping runs; an
// uplink never has any.
TEST_F(PortCfg, DestroyDeletesTheDhcpBindingsOfAVirtualPortWhileSnoopingRuns)
{
    struct snooping {
        explicit snooping(uint32_t on) { dhcps_running = on; }
        ~snooping() { dhcps_running = 0; }
    };
    const auto bindings_deleted = [this] {
        return std::count(rs().calls.begin(), rs().calls.end(), std::string("dhcp-bindings"));
    };
    create(64, QK_PORT_TYPE_VIRT);
    ASSERT_EQ(destroy(64), 0u);
    EXPECT_EQ(bindings_deleted(), 0);

    snooping on(1);
    create(65, QK_PORT_TYPE_VIRT);
    ASSERT_EQ(destroy(65), 0u);
    EXPECT_EQ(bindings_deleted(), 1);
    create(20, QK_PORT_TYPE_PHYS);
    ASSERT_EQ(destroy(20), 0u);
    EXPECT_EQ(bindings_deleted(), 1);
}

// The default configuration of a LISP port: LISP off first, so that the
// native VLAN it sets is not ignored; then access on VLAN 1, not forwarding.
TEST_F(PortCfg, DefaultConfigClearsLispAndSetsAccessOnVlanOne)
{
    EXPECT_EQ(qk_set_port_default_config(1048), QK_PT_NOPORT);
    EXPECT_EQ(qk_set_port_default_config(61), QK_PT_NOPORT);
    vlan_bd(1);
    vlan_bd(10);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT, 1);
    uint32_t ten = 10;
    ASSERT_EQ(qk_set_port_native_vlan(60, &ten), 0u);
    trunk_port(60);
    e->lisp_enabled = 1;
    e->lisp_gateway = 0x0a000001;
    e->lisp_subnet_mask = 0xffffff00;
    qk_cbl_req_t fwd{1, QK_CBL_FORWARDING, 0, 0};
    ASSERT_EQ(qk_set_port_cbl_state(60, &fwd), 0u);

    EXPECT_EQ(qk_set_port_default_config(60), QK_PT_OK);
    EXPECT_EQ(e->lisp_enabled, 0);
    EXPECT_EQ(e->lisp_gateway, 0u);
    EXPECT_EQ(e->lisp_subnet_mask, 0u);
    EXPECT_EQ(qk_port_ld(e->mode), QK_PORT_MODE_ACCESS);
    EXPECT_EQ(qk_port_ld(e->native_vlan), 1u);
    EXPECT_EQ(qk_port_ld(e->access_hw_bd), qk_vlan_to_hwbd(1));
    EXPECT_EQ(qk_port_ld(e->cbl_state), QK_CBL_DISABLED);
}
