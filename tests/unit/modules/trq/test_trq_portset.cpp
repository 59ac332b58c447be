// Switch creation and destruction, the internal device ports, and the port
// life cycle as the host drives it.
#include "trq_test_host.h"

namespace {

using trq_portset = trq_host;

// Plays the host's side of a switch's life: creating and destroying it, and connecting, changing
// and removing its ports. Each step makes the module update its own state, such as the port map,
// and call the data path's hooks, which hook_double records by slot and can be told to refuse. The
// tests therefore compare the host's answer, the recorded calls and the module's state. Most start
// from up(), but the creation tests load the module and register the hooks themselves, because
// creation fails without hooks. hook_double::reset marks the point from which calls are counted.
// The last two tests check name handling alone and need no switch.
const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
const uint8_t NIC_MAC[6] = {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc};

TEST_F(trq_portset, creation_needs_the_data_paths_hooks)
{
    load_both();
    // No hooks are registered yet, so creation fails. It must also leave the module's use count at
    // 0, or the module would stay held by a switch that does not exist.
    EXPECT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", 1024, "u"), trq::TRQ_FAILURE);
    EXPECT_EQ(dvs_portset_count(), 0u);
    EXPECT_EQ(hsw_module_use_count(trq_id), 0);
    register_hooks();
    EXPECT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", 1024, "u"), VMK_OK);
    // A living switch holds one reference on the module, which destroying it gives back.
    EXPECT_EQ(hsw_module_use_count(trq_id), 1);
}

TEST_F(trq_portset, creation_makes_the_device_ports_and_tells_the_data_path)
{
    up();
    EXPECT_STREQ(qvs_get_portset_id(), "dvs1");
    auto sw = hook_double::calls_of(1);
    ASSERT_EQ(sw.size(), 1u);
    EXPECT_EQ(sw[0].event, QVS_SWITCH_CREATED);
    EXPECT_EQ(sw[0].name, "dvs1");
    EXPECT_NE(sw[0].portset, nullptr);
    ASSERT_EQ(hook_double::calls_of(15).size(), 1u);
    EXPECT_EQ(hook_double::calls_of(15)[0].count, 990u);

    dvs_portset_info info;
    ASSERT_EQ(dvs_portset_get_info("dvs1", &info), VMK_OK);
    EXPECT_EQ(info.max_ports, 990u);
    EXPECT_NE(info.mgmt_port, 0u);
    // Management, ten control-packet device ports, the service-chaining port.
    EXPECT_EQ(info.ports.size(), 12u);
    for (int i = 0; i < QK_NUM_L2_DEVICES; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(qk_l2_devices[i], 0u);
        // Device i answers to ltl 8 + i, so ten devices take 8 to 17.
        EXPECT_EQ(qvs_get_l2_device_portID(8 + i), qk_l2_devices[i]);
        dvs_port_info p;
        ASSERT_EQ(dvs_port_get_info(qk_l2_devices[i], &p), VMK_OK);
        EXPECT_EQ(p.name, std::string("_$none$l2") + std::to_string(i));
        EXPECT_TRUE(p.enabled);
        EXPECT_FALSE(p.blocked);   // unblocked at link up
        EXPECT_STREQ(trq::ctldev_map[i].pg_name, "control0");
        EXPECT_EQ(trq::ctldev_map[i].port_id, qk_l2_devices[i]);
    }
    EXPECT_NE(trq::qk_vns_l2dev_port, 0u);
    vmk_SwitchPortID vns;
    ASSERT_EQ(dvs_port_find_any("dvs1", "_$none$L2VNS", &vns), VMK_OK);
    EXPECT_EQ(vns, trq::qk_vns_l2dev_port);
    // The device ports were never reported at connect, only at link up,
    // with their identity.
    for (auto &c : hook_double::calls_of(3)) {
        EXPECT_EQ(c.event, QVS_PORT_EVENT_LINKUP);
        if (c.port == qk_l2_devices[3]) {
            EXPECT_STREQ(c.portstate.vm_uuid, "_$none$l2");
            EXPECT_STREQ(c.portstate.pg_name, "control0");
            EXPECT_STREQ(c.portstate.client_name, "_$none$l23");
        }
        if (c.port == vns) {
            EXPECT_STREQ(c.portstate.vm_uuid, "_$none$L2VNS");
        }
    }
    // Ten device ports and the service-chaining port give one link-up event each, 10 + 1 = 11. The
    // management port, the twelfth port of the switch, is not reported.
    EXPECT_EQ(hook_double::count(3), 11u);
    // The switch's own ports stay out of the port map. Later tests rely on this when they expect a
    // count of 0 once their own port is gone.
    EXPECT_EQ(trq::qvs_portmap_count(), 0u);

    // A second switch of the class is refused and changes nothing.
    EXPECT_EQ(dvs_switch_create(TRQ_CLASS, "dvs2", 1024, "u"), trq::TRQ_EXISTS);
    EXPECT_STREQ(qvs_get_portset_id(), "dvs1");
    // The refused creation neither took a second reference nor dropped the one held by dvs1.
    EXPECT_EQ(hsw_module_use_count(trq_id), 1);
}

// The maximum is the portset size less 32, capped at 990: 40 gives 8, 1021 gives 989, 1022 gives
// exactly 990, and 2000 would give 1968 but is capped. A size of 20 leaves nothing after the 32,
// so it is logged as bad and 990 is used.
TEST_F(trq_portset, maximum_ports_follow_the_portset_size)
{
    load_both();
    register_hooks();
    struct {
        uint32_t size, max;
    } cases[] = {{40, 8}, {2000, 990}, {1022, 990}, {1021, 989}, {20, 990}};
    for (auto c : cases) {
        SCOPED_TRACE(c.size);
        hook_double::reset();
        ASSERT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", c.size, "u"), VMK_OK);
        ASSERT_EQ(hook_double::calls_of(15).size(), 1u);
        EXPECT_EQ(hook_double::calls_of(15)[0].count, c.max);
        // The class allows a single switch at a time, so each round has to destroy its own before
        // the next can create one.
        ASSERT_EQ(dvs_switch_destroy("dvs1"), VMK_OK);
    }
    EXPECT_NE(test_hostlog().find("qk_netif_init bad portset size 20"), std::string::npos);
}

// The host refuses 990 and accepts 216: the switch is made with 216 ports.
TEST_F(trq_portset, a_refused_port_count_is_retried_with_216)
{
    load_both();
    register_hooks();
    // 500 lies between the two counts tried, so 990 is refused and 216 accepted. The limit of 100
    // further down refuses both.
    dvs_set_max_ports_limit(500);
    ASSERT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", 1024, "u"), VMK_OK);
    dvs_portset_info info;
    ASSERT_EQ(dvs_portset_get_info("dvs1", &info), VMK_OK);
    EXPECT_EQ(info.max_ports, 216u);
    // The first count the data path hears is already 216, so it is told after the host has
    // accepted a number and not about the failed try.
    EXPECT_EQ(hook_double::calls_of(15)[0].count, 216u);
    EXPECT_NE(test_hostlog().find("Could not set max ports to 990. Trying lower number"), std::string::npos);
    // The switch has to go before the next attempt. Otherwise that creation would fail because a
    // switch exists, not because of the limit.
    dvs_switch_destroy("dvs1");
    // Refused twice: no switch.
    dvs_set_max_ports_limit(100);
    EXPECT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", 1024, "u"), trq::TRQ_FAILURE);
    EXPECT_NE(test_hostlog().find("Could not changed max_ports to 216"), std::string::npos);
    EXPECT_EQ(dvs_portset_count(), 0u);
    EXPECT_EQ(hsw_module_use_count(trq_id), 0);
}

// A creation that fails after the device ports were made leaves nothing:
// the next creation succeeds and gets all ten devices again.
TEST_F(trq_portset, a_failed_creation_leaves_nothing_behind)
{
    load_both();
    register_hooks();
    struct {
        const char *what;
        // Puts the failure in place for one round. It is empty for the last case, where the small
        // portset itself makes the creation fail.
        std::function<void()> arm;
        // A size of 8 holds the management port and seven devices, 1 + 7 = 8, so the eighth device
        // finds no room.
        uint32_t size;
    } cases[] = {
        {"data path refuses the port count", [] { hook_double::set_result(15, -1); }, 1024},
        {"data path refuses the switch", [] { hook_double::set_result(1, -1); }, 1024},
        {"management port", [] { hsw_fault_arm("vmk_PortsetReserveMgmtPort", 1); }, 1024},
        {"portset full at the eighth device", [] {}, 8},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        hook_double::reset();
        hsw_fault_clear();
        // Arming has to follow the two resets, which would otherwise wipe out the failure just set
        // up.
        c.arm();
        EXPECT_NE(dvs_switch_create(TRQ_CLASS, "dvs1", c.size, "u"), VMK_OK);
        EXPECT_EQ(trq::vswitch_created, 0);
        EXPECT_EQ(dvs_portset_count(), 0u);
        EXPECT_EQ(hsw_module_use_count(trq_id), 0);
        // The connected flags belong to the control device module, so they show whether the ports
        // made before the failure were given back there too.
        for (int i = 0; i < CTLDEV_NUM_DEVICES; i++)
            EXPECT_EQ(ctldev::ctldev_devices[i].connected, 0) << i;
        hook_double::reset();
        hsw_fault_clear();
        // The second creation is the real proof of a full cleanup: a leftover switch, reference or
        // device would make it fail or come up short.
        ASSERT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", 1024, "u"), VMK_OK);
        for (int i = 0; i < QK_NUM_L2_DEVICES; i++)
            EXPECT_NE(qk_l2_devices[i], 0u);
        ASSERT_EQ(dvs_switch_destroy("dvs1"), VMK_OK);
    }
}

TEST_F(trq_portset, destroy_removes_the_device_ports_and_tells_the_data_path)
{
    up();
    // The id is kept from before the destroy so that the host can be asked for that port
    // afterwards.
    uint32_t first = qk_l2_devices[0];
    hook_double::reset();
    ASSERT_EQ(dvs_switch_destroy("dvs1"), VMK_OK);
    auto sw = hook_double::calls_of(1);
    ASSERT_EQ(sw.size(), 1u);
    EXPECT_EQ(sw[0].event, QVS_SWITCH_DESTROYED);
    EXPECT_EQ(sw[0].name, "dvs1");
    EXPECT_EQ(qvs_get_portset_id(), nullptr);
    EXPECT_EQ(trq::vswitch_created, 0);
    EXPECT_EQ(hsw_module_use_count(trq_id), 0);
    EXPECT_EQ(trq::qk_vns_l2dev_port, 0u);
    dvs_port_info p;
    EXPECT_EQ(dvs_port_get_info(first, &p), VMK_NOT_FOUND);
    for (int i = 0; i < CTLDEV_NUM_DEVICES; i++)
        EXPECT_EQ(ctldev::ctldev_devices[i].connected, 0);
}

// A service-chaining port the host will not disconnect is traced and
// forgotten.
TEST_F(trq_portset, a_refused_service_port_disconnect_is_traced)
{
    up();
    // The flag word is a global of the module, so it is saved here and put back after the call.
    // The bit added below turns on the trace that this test looks for.
    uint32_t flags = trq::qk_debug_print_qvs_portset;
    trq::qk_debug_print_qvs_portset |= 0x10;
    hsw_fault_arm("vmk_PortsetDisconnectPort", 1);
    {
        hsw_module_scope s(trq_id);
        // The call answers VMK_OK although the host refused the disconnect, so tearing down a
        // switch is not stopped by this port. Its id is cleared all the same.
        EXPECT_EQ(trq::qvs_remove_vns_l2_port(), VMK_OK);
    }
    trq::qk_debug_print_qvs_portset = flags;
    EXPECT_EQ(trq::qk_vns_l2dev_port, 0u);
    std::string want = std::string("qvs_remove_vns_l2_port: Could not dis-connect vns l2dev port status ") +
                       vmk_StatusToString(VMK_FAILURE) + "\n";
    EXPECT_NE(test_hostlog().find(want), std::string::npos) << test_hostlog();
}

TEST_F(trq_portset, a_virtual_nic_goes_through_its_life)
{
    up();
    hook_double::reset();
    vmk_SwitchPortID id = add_vnic("web01.eth0", VM_MAC, "4231-8f2c-aa");
    ASSERT_NE(id, 0u);
    auto calls = hook_double::calls();
    // Connect: the record with the port, kind virtual, no client name.
    auto ps = hook_double::calls_of(3);
    // One add by the host yields two port-state events, connect and then link up. The client name
    // and the VM's UUID arrive with the second.
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0].event, QVS_PORT_EVENT_CONNECT);
    EXPECT_EQ(ps[0].portstate.port_id, id);
    EXPECT_EQ(ps[0].portstate.type, QVS_PORT_TYPE_VIRTUAL);
    EXPECT_STREQ(ps[0].portstate.client_name, "");
    // The hook double notes which handle type is recorded while the hook runs. The connect is
    // reported under a mutable handle.
    EXPECT_EQ(ps[0].qvs_hdl_type, (uint32_t)QVS_PSHDL_MUTABLE);
    // Link up: client name, VM BIOS UUID.
    EXPECT_EQ(ps[1].event, QVS_PORT_EVENT_LINKUP);
    EXPECT_STREQ(ps[1].portstate.client_name, "web01.eth0");
    EXPECT_STREQ(ps[1].portstate.vm_uuid, "4231-8f2c-aa");
    // VM UUID: port data operation 13 with a 48-byte length.
    auto pd = hook_double::calls_of(4);
    ASSERT_EQ(pd.size(), 1u);
    EXPECT_EQ(pd[0].event, 13u);
    EXPECT_EQ(pd[0].name, "5009-inst");
    EXPECT_EQ(pd[0].count, 48u);
    // The frame-routing policy: non-zero MAC, then the MAC update.
    ASSERT_EQ(hook_double::count(14), 1u);
    auto mh = hook_double::calls_of(6);
    ASSERT_EQ(mh.size(), 1u);
    EXPECT_EQ(memcmp(mh[0].mac.mac, VM_MAC, 6), 0);
    // The same dvport number comes back as the text 17 from qvs_get_dvportid further down.
    EXPECT_EQ(mh[0].mac.dvport, 17);
    EXPECT_STREQ(mh[0].mac.client_name, "web01.eth0");
    dvs_port_info info;
    ASSERT_EQ(dvs_port_get_info(id, &info), VMK_OK);
    EXPECT_FALSE(info.blocked);
    EXPECT_EQ(memcmp(info.mac, VM_MAC, 6), 0);   // the accepted filter
    // 9 is neither of the answers expected below, so a query that left it alone would show. A
    // virtual NIC gives 1, and after removal the call fails but still sets 2.
    uint32_t type = 9;
    EXPECT_EQ(qvs_get_port_type(id, &type), VMK_OK);
    EXPECT_EQ(type, 1u);
    EXPECT_STREQ(qvs_get_dvportid(id), "17");

    // A MAC change of the VM; then an all-zero MAC.
    hook_double::reset();
    const uint8_t mac2[6] = {0x00, 0x50, 0x56, 0x09, 0x09, 0x09};
    ASSERT_EQ(dvs_port_set_mac(id, mac2), VMK_OK);
    ASSERT_EQ(hook_double::count(6), 1u);
    EXPECT_EQ(memcmp(hook_double::calls_of(6)[0].mac.mac, mac2, 6), 0);
    hook_double::reset();
    const uint8_t zero[6] = {};
    ASSERT_EQ(dvs_port_set_mac(id, zero), VMK_OK);
    // An all-zero address goes to slot 13 in place of the MAC update in slot 6, so the data path
    // does not take it as the port's new address.
    EXPECT_EQ(hook_double::count(13), 1u);
    EXPECT_EQ(hook_double::count(6), 0u);

    // Removal: link down, then disconnect with the accepted MAC.
    ASSERT_EQ(dvs_port_set_mac(id, mac2), VMK_OK);
    // The valid MAC is set just before this reset, so its update is not counted with the removal,
    // while the disconnect record still has a known address to carry.
    hook_double::reset();
    ASSERT_EQ(dvs_port_remove(id), VMK_OK);
    ps = hook_double::calls_of(3);
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0].event, QVS_PORT_EVENT_LINKDOWN);
    EXPECT_EQ(ps[1].event, QVS_PORT_EVENT_DISCONNECT);
    EXPECT_EQ(memcmp(ps[1].portstate.mac, mac2, 6), 0);
    EXPECT_EQ(qvs_get_port_type(id, &type), trq::TRQ_NOT_FOUND);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(trq::qvs_portmap_count(), 0u);
}

TEST_F(trq_portset, an_uplink_goes_through_its_life)
{
    up();
    hook_double::reset();
    vmk_SwitchPortID id = add_uplink("vmnic0", NIC_MAC);
    ASSERT_NE(id, 0u);
    auto ps = hook_double::calls_of(3);
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0].portstate.type, QVS_PORT_TYPE_PHYSICAL);
    // An uplink's name is already in the connect record, whereas a virtual NIC's client name is
    // still missing there and comes at link up.
    EXPECT_STREQ(ps[0].portstate.client_name, "vmnic0");
    EXPECT_STREQ(ps[1].portstate.vm_uuid, "");
    auto mh = hook_double::calls_of(6);
    ASSERT_EQ(mh.size(), 1u);
    EXPECT_EQ(memcmp(mh[0].mac.mac, NIC_MAC, 6), 0);
    auto lc = hook_double::calls_of(5);
    ASSERT_EQ(lc.size(), 1u);
    EXPECT_EQ(lc[0].link.link, 1u);
    EXPECT_EQ(lc[0].link.duplex, 1u);
    EXPECT_EQ(lc[0].link.speed, 10000u);
    dvs_port_info info;
    ASSERT_EQ(dvs_port_get_info(id, &info), VMK_OK);
    EXPECT_EQ(info.devcaps, 0xbc032bu);
    EXPECT_FALSE(info.blocked);
    EXPECT_EQ(qvs_is_physical_port(id), 1);

    hook_double::reset();
    ASSERT_EQ(dvs_port_set_link(id, VMK_FALSE, 0, 0), VMK_OK);
    lc = hook_double::calls_of(5);
    ASSERT_EQ(lc.size(), 1u);
    // Down is reported as 2, the same value that qvs_get_port_link_state gives.
    EXPECT_EQ(lc[0].link.link, 2u);
    // The link-change call is bracketed.
    auto calls = hook_double::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, 12u);
    EXPECT_EQ(calls[2].slot, 12u);
    // Automatic negotiation reads as duplex and speed 0.
    hook_double::reset();
    ASSERT_EQ(dvs_port_set_link(id, VMK_TRUE, 1000, VMK_LINK_DUPLEX_AUTO), VMK_OK);
    lc = hook_double::calls_of(5);
    EXPECT_EQ(lc[0].link.link, 1u);
    EXPECT_EQ(lc[0].link.duplex, 0u);
    // The host was given 1000, but with automatic duplex that speed is not passed on. Only the
    // link value, 1, tells the data path that the port is up.
    EXPECT_EQ(lc[0].link.speed, 0u);

    ASSERT_EQ(dvs_port_remove(id), VMK_OK);
    EXPECT_EQ(trq::qvs_portmap_count(), 0u);
}

TEST_F(trq_portset, a_refused_connect_is_refused_to_the_host)
{
    up();
    // Slot 3 is the port-state hook, and its refusal of the connect has to reach the host as
    // TRQ_REFUSED. The lookup below shows that the host then keeps no such port.
    hook_double::set_result(3, -1);
    dvs_port_config c;
    c.name = "web02.eth0";
    vmk_SwitchPortID id = 0;
    EXPECT_EQ(dvs_port_add("dvs1", &c, &id, nullptr), trq::TRQ_REFUSED);
    vmk_SwitchPortID found;
    EXPECT_EQ(dvs_port_find("dvs1", "web02.eth0", &found), VMK_NOT_FOUND);
}

// The data path refuses the link up of a connected port: the host is told.
TEST_F(trq_portset, a_refused_link_up_is_a_failure_to_the_host)
{
    up();
    vmk_SwitchPortID id = add_vnic("web03.eth0", VM_MAC);
    ASSERT_NE(id, 0u);
    // The refusal is set after add_vnic because adding a port already runs a connect and a link up
    // through this same slot, and both have to succeed first.
    hook_double::set_result(3, -1);
    vmk_Portset *ps;
    ASSERT_EQ(vmk_PortsetAcquireByName("dvs1", VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_OK);
    {
        hsw_module_scope s(trq_id);
        // Called directly, the way the host would, on a port that is already connected. This
        // singles out the link-up failure from the connect refusal of the test before.
        EXPECT_EQ(trq::qk_netif_port_linkup(ps, id), trq::TRQ_FAILURE);
    }
    vmk_PortsetRelease(ps);
    hook_double::set_result(3, 0);
    EXPECT_NE(test_hostlog().find("PLFMESX_VMW_ERR qk_netif_port_linkup: Port linkup failure " + std::to_string(id)),
              std::string::npos);
}

// A host port named like a device port is not the switch's business; an
// old-style device port is reported and then disconnected by the helper.
TEST_F(trq_portset, special_port_names)
{
    up();
    hook_double::reset();
    dvs_port_config c;
    c.name = "_$none$l23";
    vmk_SwitchPortID id = 0;
    ASSERT_EQ(dvs_port_add("dvs1", &c, &id, nullptr), VMK_OK);
    // The host may still report other events for this port, so the loop rules out only the
    // connect. The empty port map confirms that no record was made.
    for (auto &call : hook_double::calls_of(3))
        EXPECT_NE(call.event, QVS_PORT_EVENT_CONNECT);
    EXPECT_EQ(trq::qvs_portmap_count(), 0u);
    hook_double::reset();
    c.name = "l23";
    ASSERT_EQ(dvs_port_add("dvs1", &c, &id, nullptr), VMK_OK);
    ASSERT_FALSE(hook_double::calls_of(3).empty());
    EXPECT_EQ(hook_double::calls_of(3)[0].event, QVS_PORT_EVENT_CONNECT);
    // The disconnect is queued rather than done during the connect, so the port exists until the
    // helper has run. The lookup has to wait for the drain.
    hsw_helper_drain(trq::helper);
    vmk_SwitchPortID found;
    EXPECT_EQ(dvs_port_find("dvs1", "l23", &found), VMK_NOT_FOUND);
    auto ps = hook_double::calls_of(3);
    EXPECT_EQ(ps.back().event, QVS_PORT_EVENT_DISCONNECT);
    EXPECT_EQ(trq::qvs_portmap_count(), 0u);
}

TEST_F(trq_portset, update_codes)
{
    up();
    vmk_SwitchPortID up_id = add_uplink("vmnic1", NIC_MAC);
    hook_double::reset();
    vmk_Portset *ps;
    ASSERT_EQ(vmk_PortsetAcquireByName("dvs1", VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_OK);
    hsw_module_scope s(trq_id);
    // Unknown code 4: logged, answered 0.
    EXPECT_EQ(trq::qk_netif_port_update(ps, up_id, 4, nullptr), VMK_OK);
    EXPECT_NE(test_hostlog().find("WARNING: Unknown op: 4"), std::string::npos);
    // The frame-routing policy of an uplink only unblocks it.
    vmk_PortBlock(up_id);
    // The port was blocked just above, so finding it unblocked afterwards is the work of this
    // call.
    EXPECT_EQ(trq::qk_netif_port_update(ps, up_id, VMK_PORT_UPDATE_ETH_FRP, nullptr), VMK_OK);
    dvs_port_info info;
    dvs_port_get_info(up_id, &info);
    EXPECT_FALSE(info.blocked);
    // For a virtual NIC the same policy update reports the MAC to the data path. For an uplink no
    // hook runs at all.
    EXPECT_EQ(hook_double::calls().size(), 0u);
    // VLAN: logged only.
    EXPECT_EQ(trq::qk_netif_port_update(ps, up_id, VMK_PORT_UPDATE_VLAN, nullptr), VMK_OK);
    EXPECT_EQ(hook_double::calls().size(), 0u);
    vmk_PortsetRelease(ps);
}

TEST_F(trq_portset, disconnect_removes_the_record_even_when_refused)
{
    up();
    vmk_SwitchPortID id = add_vnic("db.eth0", VM_MAC);
    // The refusal applies to both the link down and the disconnect of the removal. The host goes
    // through with it anyway, so a record that was kept would describe a port that no longer
    // exists.
    hook_double::set_result(3, -1);
    ASSERT_EQ(dvs_port_remove(id), VMK_OK);
    EXPECT_EQ(trq::qvs_portmap_count(), 0u);
    EXPECT_NE(test_hostlog().find("Disconnect failed for port id"), std::string::npos);
}

TEST_F(trq_portset, uplink_policy_query)
{
    up();
    vmk_SwitchPortID id = add_vnic("web01.eth0", VM_MAC);
    std::vector<std::string> uplinks;
    EXPECT_EQ(dvs_port_query_uplinks(id, &uplinks), VMK_OK);
    ASSERT_EQ(hook_double::calls_of(11).size(), 1u);
    EXPECT_EQ(hook_double::calls_of(11)[0].count, 1064u);
    // No uplink was added to this switch, so the name is the hook double's own answer, carried
    // back to the host through the query.
    EXPECT_EQ(uplinks, std::vector<std::string>{"vmnic0"});
    dvs_portset_info info;
    dvs_portset_get_info("dvs1", &info);
    hook_double::reset();
    // The management port is refused before the data path is asked, as the count of 0 for slot 11
    // shows.
    EXPECT_EQ(dvs_port_query_uplinks(info.mgmt_port, &uplinks), trq::TRQ_FAILURE);
    EXPECT_EQ(hook_double::count(11), 0u);
    // Room for fewer than 32 names: answered 0 without asking the data path.
    vmk_Portset *ps;
    ASSERT_EQ(vmk_PortsetAcquireByName("dvs1", VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_OK);
    // 31 is the largest room still too small, since the data path's answer may hold 32 names. The
    // call succeeds without asking so that a short buffer cannot be overrun.
    for (uint32_t room : {16u, 31u}) {
        qk_port_query_t q = {};
        q.portID = id;
        q.uplinkRoom = room;
        hsw_module_scope s(trq_id);
        EXPECT_EQ(trq::qk_netif_query(ps, 0, &q), VMK_OK);
        // An operation code other than 0 fails even with this short room, so the code is checked
        // before the room is.
        EXPECT_EQ(trq::qk_netif_query(ps, 7, &q), trq::TRQ_FAILURE);
    }
    vmk_PortsetRelease(ps);
    EXPECT_EQ(hook_double::count(11), 0u);
    // The early returns must not leave a handle type recorded. A leftover would make later calls
    // from here answer as if a port were still held.
    EXPECT_EQ(qvs_get_curr_cpu_hdl_type(), QVS_PSHDL_NONE);
}

TEST(trq_names, device_port_names)
{
    struct {
        const char *name;
        // A control device name is the prefix ending in l2, alone or followed by digits worth at
        // most 9: 07 counts as 7 and passes, 10 does not, nor does a letter. An old name is l2
        // with one digit, or exactly L2VNS. Internal covers every name with the device prefix,
        // valid number or not, and Management.
        int ctldev, old, internal;
    } cases[] = {
        {"_$none$l2", 1, 0, 1},   {"_$none$l29", 1, 0, 1},  {"_$none$l207", 1, 0, 1},
        {"_$none$l210", 0, 0, 1}, {"_$none$l2a", 0, 0, 1},  {"_$none$L2VNS", 0, 0, 1},
        {"Management", 0, 0, 1},  {"l23", 0, 1, 0},         {"l2", 0, 0, 0},
        {"l234", 0, 0, 0},        {"L2VNS", 0, 1, 0},       {"L2VNSx", 0, 0, 0},
        {"web01.eth0", 0, 0, 0},
        // The whole name ends within 30 characters.
        {"_$none$l2000000000000000000009", 1, 0, 1}, {"_$none$l20000000000000000000009", 0, 0, 1},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qvs_is_ctldev(c.name), c.ctldev);
        EXPECT_EQ(trq::qvs_is_old_ctldev(c.name), c.old);
        EXPECT_EQ(trq::qvs_is_internal_port(c.name), c.internal);
    }
    EXPECT_EQ(trq::qvs_is_old_ctldev(nullptr), 0);
}

TEST(trq_names, client_name_trimming)
{
    std::string seventy;
    for (int i = 0; i < 70; i++)
        seventy += (char)('a' + i % 26);
    char field[64];
    memset(field, 'X', sizeof(field));
    EXPECT_EQ(trq::qvs_trim_port_cname(seventy.c_str(), field, 64), 63);
    // A name too long keeps its head and its last 14 characters around three dots: 46 + 3 + 14 =
    // 63, which with the terminator fills the 64 bytes. The tail stays because substr(56) of 70
    // characters is 14 long.
    EXPECT_EQ(std::string(field), seventy.substr(0, 46) + "..." + seventy.substr(56));
    char small[18];
    memset(small, 'X', sizeof(small));
    // Three dots, 14 tail characters and the terminator already take all 18 bytes, leaving none
    // for the head. The call answers 0 and does not write to the buffer, which still holds its X.
    EXPECT_EQ(trq::qvs_trim_port_cname(seventy.c_str(), small, 18), 0);
    EXPECT_EQ(small[0], 'X');
    EXPECT_EQ(trq::qvs_trim_port_cname("short", field, 64), 5);
    EXPECT_STREQ(field, "short");
    // With no room at all even the terminator cannot be written, so the answer is 0 although the
    // name is short.
    EXPECT_EQ(trq::qvs_trim_port_cname("x", field, 0), 0);
}

}  // namespace
