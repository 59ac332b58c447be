// Port-state events, control-device ports, link changes and the uplink
// timer on a host in the test process.
#include <gtest/gtest.h>

#include <hsw/qk_attach_notify.h>
#include <hsw/qk_dp_notify.h>
#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq_prop.h>

#include "card_double.h"
#include "dvs/dvs_prop.h"
#include "dvs/vmk_portext.h"
#include "dvs/vmk_uplink.h"
#include "hostport/qk_uplink_table.h"
#include "portev/qk_port_bind.h"
#include "qkdebug_flags.h"
#include "pe_host.h"
#include "trq_internal.h"

namespace {

const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x11, 0x22, 0x33};
const uint8_t NIC_MAC[6] = {0x00, 0x1b, 0x21, 0x44, 0x55, 0x66};

class dp_port_state : public pe_host {};

TEST_F(dp_port_state, control_devices_get_their_internal_vlans)
{
    const int32_t want[10] = {3969, 3969, 3969, 3968, 3968, 0, 3971, 3971, -1, 0};
    for (uint32_t s = 0; s < 10; s++) {
        const qk_veth_ctldev_t &c = qk_veth_ctldev_table[s];
        EXPECT_EQ(c.hdr.in_use, 1u) << s;
        EXPECT_EQ(c.hdr.ltl, 8 + s) << s;
        const pe::port &p = pe::st().ports[8 + s];
        EXPECT_TRUE(p.valid) << s;
        EXPECT_EQ(p.admin, (uint32_t)QK_PORT_ADMIN_UP) << s;
        EXPECT_EQ(p.device, &c) << s;
        if (s != 8) {
            EXPECT_EQ(p.vlan_moved, want[s]) << s;
            EXPECT_EQ(c.vlan, (uint32_t)want[s]) << s;
        }
    }
    // Slot 8: a trunk forwarding on every VLAN.
    const pe::port &trunk = pe::st().ports[16];
    EXPECT_EQ(trunk.mode, (uint32_t)QK_PORT_MODE_TRUNK);
    EXPECT_EQ(trunk.own_cbl.count(), 4096u);
    EXPECT_EQ(pe::st().ports[8].own_cbl.count(), 0u);
    // The service-path device on LTL 6 with its egress stage.
    EXPECT_EQ(qk_veth_vns_ctldev.hdr.in_use, 1u);
    const pe::port &vns = pe::st().ports[QK_LTL_VNS];
    EXPECT_EQ(vns.mode, (uint32_t)QK_PORT_MODE_TRUNK);
    EXPECT_TRUE(vns.bd_trunk);
    EXPECT_EQ(vns.stages, 1ull << 27);
    EXPECT_EQ(vns.service_binding, 0u);
    EXPECT_EQ(vns.own_cbl.count(), 4096u);
    EXPECT_EQ(qk_veth_arp_ctldev.hdr.in_use, 0u);
    // A device whose port ID a slot holds, in use or not, is not added again,
    // and its VM data is still stored.
    qk_veth_ctldev_table[1].hdr.in_use = 0;
    for (uint32_t s : {0u, 1u}) {
        qvs_portstate_t r = {};
        r.port_id = qk_veth_ctldev_table[s].hdr.port_id;
        r.type = QVS_PORT_TYPE_VIRTUAL;
        snprintf(r.client_name, sizeof(r.client_name), "_$none$l2%u", s);
        snprintf(r.pg_name, sizeof(r.pg_name), "pg-ctl%u", s);
        vmk_Portset *ps;
        ASSERT_EQ(vmk_PortsetAcquireByPortID(r.port_id, VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_OK);
        EXPECT_EQ(qvs_netif_port_state_cb(QK_PORT_LINKUP, &r), 0);
        vmk_PortsetRelease(ps);
        EXPECT_STREQ(qk_veth_ctldev_table[s].hdr.pg_name, r.pg_name) << s;
        EXPECT_EQ(qk_veth_ctldev_table[s].hdr.in_use, s == 0 ? 1u : 0u) << s;
        EXPECT_EQ(pe::st().ports[8 + s].creates, 1u) << s;
    }
}

// A VM's adapter named like a control-packet device or the service-path
// device is taken for the device: with every slot in use (the device there)
// it gets no port and no attach, and never the control identity the host
// binding module gives such a name. Other near names are ordinary ports.
TEST_F(dp_port_state, vm_ports_named_like_internal_devices)
{
    const char *ordinary[] = {"_$none$L2VN", "_$none$L2ARP", "_$none$L2ARPfoo", "_$none$l210"};
    uint8_t mac[6] = {0x00, 0x50, 0x56, 0, 0, 0};
    for (const char *n : ordinary) {
        mac[5]++;
        vmk_SwitchPortID p = add_vnic(n, mac, nullptr);
        uint32_t ltl = ltl_of(p);
        EXPECT_GE(ltl, (uint32_t)QK_LTL_FIRST_VETH) << n;
        EXPECT_EQ(pe::st().ports[ltl].own_cbl.count(), 0u) << n;
        EXPECT_EQ(pe::st().ports[ltl].mode, (uint32_t)QK_PORT_MODE_ACCESS) << n;
    }
    size_t attaches = pe::sent(2).size();
    EXPECT_EQ(attaches, 4u);
    for (const char *n : {"_$none$l23", "_$none$l2", "_$none$L2VNS"}) {
        mac[5]++;
        vmk_SwitchPortID p = add_vnic(n, mac, nullptr);
        EXPECT_EQ(ltl_of(p), 0u) << n;
        EXPECT_EQ(qk_get_port_location(p, 2), QK_NO_LOCATION) << n;
    }
    // A name that begins with the service-path device's is the device at
    // link-up: the host binding module gave it a port at connect, but the
    // device is there already, so it gets no attach.
    mac[5]++;
    vmk_SwitchPortID vns_like = add_vnic("_$none$L2VNSx", mac, nullptr);
    EXPECT_NE(qk_veth_vns_ctldev.hdr.port_id, vns_like);
    EXPECT_EQ(pe::sent(2).size(), attaches);
    for (const pe::note &n : pe::sent(2)) {
        qk_attach_notify_t a;
        ASSERT_EQ(n.data.size(), sizeof(a));
        memcpy(&a, n.data.data(), sizeof(a));
        EXPECT_STRNE(a.profile_alias, "control0");
        EXPECT_STRNE(a.vm_uuid, "_$none$l2");
    }
    EXPECT_NE(hostlog().find("qk_veth_ctldev_add: Failed to add ctldev. portID="), std::string::npos);
    for (uint32_t s = 0; s < QK_NUM_CTLDEVS; s++)
        EXPECT_EQ(qk_veth_ctldev_table[s].hdr.port_id, qk_l2_devices[s]) << s;
    EXPECT_EQ(qk_veth_arp_ctldev.hdr.in_use, 0u);
    EXPECT_EQ(qk_veth_vns_ctldev.hdr.port_id, trq::qk_vns_l2dev_port);
    // A module-made port of the ARP device's name is the device, a VM's is not.
    qvs_portstate_t r = {};
    r.port_id = trq::qk_vns_l2dev_port;
    r.type = QVS_PORT_TYPE_VIRTUAL;
    snprintf(r.client_name, sizeof(r.client_name), "%s", "_$none$L2ARP");
    EXPECT_EQ(qk_internal_device_of(&r), QK_DEV_ARP);
    snprintf(r.client_name, sizeof(r.client_name), "%s", "_$none$L2ARPx");
    EXPECT_EQ(qk_internal_device_of(&r), QK_DEV_ARP);
    snprintf(r.client_name, sizeof(r.client_name), "%s", "_$none$L2VNSx");
    EXPECT_EQ(qk_internal_device_of(&r), QK_DEV_VNS);
}

TEST_F(dp_port_state, virtual_port_life)
{
    vmk_SwitchPortID p = add_vnic("vm1.eth0", VM_MAC, "1234");
    uint32_t ltl = ltl_of(p);
    ASSERT_EQ(ltl, (uint32_t)QK_LTL_FIRST_VETH);
    const qk_veth_port_entry_t *e = qk_veth_entry(0);
    EXPECT_EQ(e->hdr.port_id, p);
    EXPECT_EQ(e->hdr.dv_port, 1234);
    EXPECT_EQ(e->enabled, QK_VETH_ENABLED);
    EXPECT_STREQ(e->hdr.pg_name, "pg-web");
    EXPECT_EQ(memcmp(pe::st().ports[ltl].mac, VM_MAC, 6), 0);
    // The four port keys start as "init=0".
    for (const char *k : {QVS_PROP_PORT_IFINDEX, QVS_PROP_PORT_CONFIG, QVS_PROP_PORT_STATE, QVS_PROP_PORT_DFW}) {
        std::string v;
        ASSERT_EQ(dvs_prop_port_get(p, k, &v), VMK_OK) << k;
        EXPECT_EQ(v, std::string("init=0", 7)) << k;
    }
    ASSERT_EQ(pe::sent(2).size(), 1u);   // the attach
    EXPECT_EQ(pe::st().ports[ltl].rate_stats_zeroed, 1u);
    // Link down keeps the slot and marks the entry not enabled.
    qvs_portstate_t r = {};
    r.port_id = p;
    r.type = QVS_PORT_TYPE_VIRTUAL;
    vmk_Portset *ps;
    ASSERT_EQ(vmk_PortsetAcquireByPortID(p, VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_OK);
    EXPECT_EQ(qvs_netif_port_state_cb(QK_PORT_LINKDOWN, &r), 0);
    vmk_PortsetRelease(ps);
    EXPECT_EQ(e->hdr.port_id, p);
    EXPECT_EQ(e->enabled, QK_VETH_NOT_ENABLED);
    ASSERT_EQ(dvs_port_remove(p), VMK_OK);
    EXPECT_EQ(pe::sent(2).size(), 2u);   // and the detach
    EXPECT_EQ(qk_veth_entry(0)->hdr.port_id, 0u);
    EXPECT_EQ(pe::st().detach_notifies.back(), ltl);
    // A DV port id that is no number leaves the DV port number as it was.
    vmk_SwitchPortID q = add_vnic("vm1.eth1", VM_MAC, "abc");
    EXPECT_EQ(qk_veth_entry(qk_get_port_location(q, 2))->hdr.dv_port, QK_DV_PORT_NONE);
}

// A connect beyond the virtual port limit is refused, and the supervisor is
// told with the limit in force and the table's size.
TEST_F(dp_port_state, a_virtual_port_beyond_the_limit_is_refused)
{
    qvs_set_max_ports(1);
    add_vnic("vm3.eth0", VM_MAC, "30");
    qvs_portstate_t r = {};
    r.port_id = 0x5151;
    r.type = QVS_PORT_TYPE_VIRTUAL;
    snprintf(r.client_name, sizeof(r.client_name), "%s", "vm3.eth1");
    EXPECT_EQ(qvs_netif_port_state_cb(QK_PORT_CONNECTED, &r), -1);
    qvs_set_max_ports(QK_NUM_VETH_PORTS);
    EXPECT_EQ(qk_get_port_location(0x5151, 2), QK_NO_LOCATION);
    ASSERT_FALSE(pe::st().syslogs.empty());
    EXPECT_NE(pe::st().syslogs.back().find("Cannot add virtual port 20817. Max number of veths(1-990) exceeded"),
              std::string::npos)
        << pe::st().syslogs.back();
    EXPECT_NE(eventlog().find("Max number of host veths(1-990) exceeded"), std::string::npos);
}

TEST_F(dp_port_state, uplink_life)
{
    vmk_SwitchPortID u = add_uplink("vmnic3", NIC_MAC);
    uint32_t ltl = ltl_of(u);
    ASSERT_EQ(ltl, 21u);   // slot 3
    const qk_phys_port_entry_t &e = qk_phys_port_table[3];
    EXPECT_EQ(e.link_state, 1u);
    ASSERT_NE(qk_uplk_port_find(u), nullptr);
    // Once at connect, once more when the uplink is announced.
    auto speed = pe::sent(QK_DP_NOTIFY_PORT_SPEED);
    ASSERT_EQ(speed.size(), 2u);
    uint32_t sltl;
    memcpy(&sltl, speed[0].data.data(), 4);
    EXPECT_EQ(sltl, ltl);
    std::string v;
    ASSERT_EQ(dvs_prop_port_get(u, QVS_PROP_UPLINK_CONFIG, &v), VMK_OK);
    EXPECT_EQ(v, std::string("init=0", 7));
    EXPECT_EQ(qk_uplink_timer_running(), 1u);
    // No encapsulation offload on this NIC.
    EXPECT_EQ(pe::st().ports[ltl].offload, 0u);
    EXPECT_NE(eventlog().find("HW does not support VXLAN Offload"), std::string::npos);

    ASSERT_EQ(dvs_port_remove(u), VMK_OK);
    EXPECT_EQ(qk_uplk_port_find(u), nullptr);
    EXPECT_EQ(qk_phys_port_table[3].in_use, 0u);
}

TEST_F(dp_port_state, link_up_sets_the_offload_flags_the_nic_offers)
{
    vmk_SwitchPortID u = add_uplink("vmnic2", NIC_MAC);
    uint32_t ltl = ltl_of(u);
    ASSERT_EQ(dvs_uplink_set_hw_caps(u, VMK_PORT_CAP_ENCAP_OFFLOAD), VMK_OK);
    ASSERT_EQ(dvs_uplink_set_cap_enabled(u, VMK_UPLINK_CAP_ENCAP_OFFLOAD, VMK_TRUE), VMK_OK);
    ASSERT_EQ(dvs_uplink_set_features_supported(u, VMK_UPLINK_FEATURE_RSS), VMK_OK);
    qvs_portstate_t r = {};
    r.port_id = u;
    r.type = QVS_PORT_TYPE_PHYSICAL;
    snprintf(r.client_name, sizeof(r.client_name), "%s", "vmnic2");
    memcpy(r.mac, NIC_MAC, 6);
    vmk_Portset *ps;
    ASSERT_EQ(vmk_PortsetAcquireByPortID(u, VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_OK);
    EXPECT_EQ(qvs_netif_port_state_cb(QK_PORT_LINKUP, &r), 0);
    vmk_PortsetRelease(ps);
    EXPECT_EQ(pe::st().ports[ltl].offload, 3u);
    qk_qssnet_port_info_t pinfo;
    ASSERT_EQ(qk_get_qssnet_port_info(ltl, &pinfo), 0u);
    EXPECT_EQ(uint32_t(pinfo.offload_flags), 3u);
    dvs_port_info info;
    ASSERT_EQ(dvs_port_get_info(u, &info), VMK_OK);
    EXPECT_TRUE(info.devcaps & VMK_PORT_CAP_ENCAP_OFFLOAD);
    EXPECT_EQ(pe::st().cap_changes.back(), ltl);
}

// An uplink that comes back after a link-down event is announced to the
// QoS agent, unless the link-change hook saw the link go meanwhile.
TEST_F(dp_port_state, a_returning_uplink_is_announced_to_the_qos_agent)
{
    vmk_SwitchPortID u = add_uplink("vmnic6", NIC_MAC);
    uint32_t ltl = ltl_of(u);
    qk_phys_port_entry_t &e = qk_phys_port_table[ltl - 18];
    qvs_portstate_t r = {};
    r.port_id = u;
    r.type = QVS_PORT_TYPE_PHYSICAL;
    snprintf(r.client_name, sizeof(r.client_name), "%s", "vmnic6");
    memcpy(r.mac, NIC_MAC, 6);
    const struct {
        uint32_t link_lost;
        size_t notes;
    } cases[] = {{0, 1}, {1, 0}};
    for (const auto &c : cases) {
        size_t before = pe::sent(QK_DP_NOTIFY_QOS_PORT_EVENT).size();
        vmk_Portset *ps;
        ASSERT_EQ(vmk_PortsetAcquireByPortID(u, VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_OK);
        EXPECT_EQ(qvs_netif_port_state_cb(QK_PORT_LINKDOWN, &r), 0);
        EXPECT_EQ(e.netq_filter_pending, 1u);
        e.link_event_pending = c.link_lost;
        EXPECT_EQ(qvs_netif_port_state_cb(QK_PORT_LINKUP, &r), 0);
        vmk_PortsetRelease(ps);
        auto notes = pe::sent(QK_DP_NOTIFY_QOS_PORT_EVENT);
        ASSERT_EQ(notes.size(), before + c.notes) << c.link_lost;
        if (c.notes) {
            const uint32_t want[2] = {ltl, 0};
            ASSERT_EQ(notes.back().data.size(), sizeof(want));
            EXPECT_EQ(memcmp(notes.back().data.data(), want, sizeof(want)), 0);
        }
        EXPECT_EQ(e.link_event_pending, 0u) << c.link_lost;
        EXPECT_EQ(e.netq_filter_pending, 0u) << c.link_lost;
    }
}

TEST_F(dp_port_state, link_changes_of_an_uplink)
{
    vmk_SwitchPortID u = add_uplink("vmnic1", NIC_MAC);
    uint32_t ltl = ltl_of(u);
    const qk_phys_port_entry_t &e = qk_phys_port_table[ltl - 18];
    pe::st().links.clear();
    ASSERT_EQ(dvs_port_set_link(u, VMK_FALSE, 0, 0), VMK_OK);
    EXPECT_EQ(e.link_state, 2u);
    EXPECT_EQ(e.link_event_pending, 1u);
    EXPECT_EQ(pe::st().cbl_cleanups.back(), ltl);
    ASSERT_EQ(pe::st().links.size(), 1u);
    EXPECT_EQ(pe::st().links[0].state, 2u);

    ASSERT_EQ(dvs_port_set_link(u, VMK_TRUE, 0, 0), VMK_OK);
    EXPECT_EQ(e.link_event_pending, 0u);
    ASSERT_EQ(pe::st().links.size(), 2u);
    EXPECT_EQ(pe::st().links[1].state, 1u);
    EXPECT_EQ(pe::st().links[1].speed, 10000u);
    // The same link again: no notification, the designated ports chosen again.
    size_t adds = pe::st().dr_adds.size();
    qvs_linkchange_t again = {u, 0, 1, 10000, 1};
    qvs_link_change(&again);
    EXPECT_EQ(pe::st().links.size(), 2u);
    EXPECT_EQ(pe::st().dr_adds.size(), adds + 1);
    // An uplink of the adapter family has its packet filter asked for when
    // its link comes up, not when it goes down.
    uint32_t saved = qk_debug_print_qssnet;
    qk_debug_print_qssnet |= QKDEBUG_DEBUG;
    qk_phys_port_table[ltl - 18].kiva_hnic = 1;
    qvs_linkchange_t down = {u, 0, 1, 10000, 2};
    qvs_link_change(&down);
    EXPECT_EQ(eventlog().find("Set packet filter for kiva nic vmnic1"), std::string::npos);
    qvs_link_change(&again);
    EXPECT_NE(eventlog().find("Set packet filter for kiva nic vmnic1 portid " + std::to_string(u)), std::string::npos);
    qk_phys_port_table[ltl - 18].kiva_hnic = 0;
    qk_debug_print_qssnet = saved;

    // A port that is no uplink only logs.
    qvs_linkchange_t none = {0x7777, 0, 1, 1000, 2};
    qvs_link_change(&none);
    EXPECT_NE(eventlog().find("Cannot find physical port"), std::string::npos);
}

TEST_F(dp_port_state, a_missed_link_loss_is_replayed_by_the_uplink_timer)
{
    vmk_SwitchPortID u = add_uplink("vmnic4", NIC_MAC);
    uint32_t ltl = ltl_of(u);
    const qk_phys_port_entry_t &e = qk_phys_port_table[ltl - 18];
    ASSERT_EQ(qk_uplink_timer_running(), 1u);
    // A check that finds the link as recorded elects the designated ports again.
    size_t adds = pe::st().dr_adds.size();
    hsw_clock_advance(1000000);
    EXPECT_EQ(e.link_state, 1u);
    ASSERT_EQ(pe::st().dr_adds.size(), adds + 1);
    EXPECT_EQ(pe::st().dr_adds.back(), ltl);
    qk_uplink_timer_start();
    // The host loses the link; the switch hears nothing.
    ASSERT_EQ(dvs_port_set_link_quiet(u, VMK_FALSE), VMK_OK);
    hsw_clock_advance(999999);
    EXPECT_EQ(e.link_state, 1u);
    size_t cleanups = pe::st().dr_cleanups.size();
    hsw_clock_advance(1);
    EXPECT_EQ(e.link_state, 2u);
    EXPECT_EQ(e.netq_filter_pending, 1u);
    EXPECT_EQ(pe::st().dr_cleanups.size(), cleanups + 1);
    EXPECT_EQ(qk_uplink_timer_running(), 0u);
    // And back: replayed as a link-up at the next check.
    ASSERT_EQ(dvs_port_set_link_quiet(u, VMK_TRUE), VMK_OK);
    qk_uplink_timer_start();
    hsw_clock_advance(1000000);
    EXPECT_EQ(e.link_state, 1u);
}

TEST_F(dp_port_state, a_port_group_change_bounces_the_port)
{
    vmk_SwitchPortID p = add_vnic("vm2.eth0", VM_MAC, "40");
    ASSERT_EQ(pe::sent(2).size(), 1u);
    ASSERT_EQ(dvs_prop_port_set(p, QVS_PROP_PORT_PGID, "pg-db", 6), VMK_OK);
    auto att = pe::sent(2);
    ASSERT_EQ(att.size(), 3u);   // attach, detach, attach
    uint32_t ltl = ltl_of(p);
    EXPECT_STREQ(qk_veth_entry(ltl - 50)->hdr.pg_name, "pg-db");
    EXPECT_EQ(pe::st().pg_updates.back(), std::make_pair(ltl, std::string("pg-db")));
    // The same name again: no bounce, the profile applied again.
    size_t applied = pe::st().pg_updates.size();
    ASSERT_EQ(dvs_prop_port_set(p, QVS_PROP_PORT_PGID, "pg-db", 6), VMK_OK);
    EXPECT_EQ(pe::sent(2).size(), 3u);
    EXPECT_EQ(pe::st().pg_updates.size(), applied + 1);

    vmk_SwitchPortID u = add_uplink("vmnic5", NIC_MAC, "pg-up");
    pe::st().links.clear();
    ASSERT_EQ(dvs_prop_port_set(u, QVS_PROP_PORT_PGID, "pg-up2", 7), VMK_OK);
    uint32_t ultl = ltl_of(u);
    EXPECT_STREQ(qk_phys_port_table[ultl - 18].pg_name, "pg-up2");
    ASSERT_GE(pe::st().links.size(), 2u);
    EXPECT_EQ(pe::st().links[pe::st().links.size() - 2].state, 2u);
    EXPECT_EQ(pe::st().links.back().state, 1u);
    EXPECT_EQ(qk_phys_port_table[ultl - 18].link_state, 1u);
    // The uplink's connect in the bounce zeroed its rate statistics.
    EXPECT_GE(pe::st().ports[ultl].rate_stats_zeroed, 1u);
    // An empty name takes the uplink away and does not bring it back.
    size_t detaches = pe::sent(2).size();
    ASSERT_EQ(dvs_prop_port_set(u, QVS_PROP_PORT_PGID, "", 1), VMK_OK);
    EXPECT_EQ(qk_phys_port_dev_to_ltl(u), 0u);
    EXPECT_EQ(pe::sent(2).size(), detaches + 1);
}

// An uplink in the access VLAN of the supervisor's control VLAN, forwarding
// there, is connected once more before it is bounced: one more port-speed
// notification, and it comes before the detach.
TEST_F(dp_port_state, an_uplink_on_the_control_vlan_is_connected_before_its_bounce)
{
    vmk_SwitchPortID u = add_uplink("vmnic5", NIC_MAC, "pg-up");
    uint32_t ultl = ltl_of(u);
    pe::st().ports[ultl].mode = QK_PORT_MODE_ACCESS;
    pe::st().ports[ultl].native_vlan = 10;
    pe::st().ports[ultl].forwarding.insert(10);
    auto bounce = [&](const char *pg) {
        pe::st().sent.clear();
        EXPECT_EQ(dvs_prop_port_set(u, QVS_PROP_PORT_PGID, pg, (uint32_t)strlen(pg) + 1), VMK_OK);
        return pe::st().sent;
    };
    size_t plain = bounce("pg-up2").size();
    hsw_card().control_vlan = 10;
    auto sent = bounce("pg-up3");
    hsw_card().control_vlan = QK_CARD_NO_CONTROL_VLAN;
    ASSERT_EQ(sent.size(), plain + 1);
    EXPECT_EQ(sent[0].type, (uint32_t)QK_DP_NOTIFY_PORT_SPEED);
}

TEST_F(dp_port_state, invalid_events_and_unknown_ports)
{
    qvs_portstate_t r = {};
    r.port_id = 0x4242;
    r.type = QVS_PORT_TYPE_VIRTUAL;
    EXPECT_EQ(qvs_netif_port_state_cb(6, &r), 0);
    EXPECT_EQ(qvs_netif_port_state_cb(99, &r), 0);
    EXPECT_STREQ(qk_port_state_name(6), "ERROR");
    EXPECT_STREQ(qk_port_state_name(99), "OUT OF RANGE");
    EXPECT_EQ(qvs_netif_port_state_cb(QK_PORT_DISCONNECTED, &r), -1);
    r.type = QVS_PORT_TYPE_PHYSICAL;
    EXPECT_EQ(qvs_netif_port_state_cb(QK_PORT_DISCONNECTED, &r), -1);
    // An uplink connect without a client name takes no slot but an uplink
    // table entry.
    EXPECT_EQ(qvs_netif_port_state_cb(QK_PORT_CONNECTED, &r), 0);
    EXPECT_EQ(qk_get_port_location(r.port_id, 1), QK_NO_LOCATION);
    EXPECT_NE(qk_uplk_port_find(r.port_id), nullptr);
    qk_uplk_port_table_remove(r.port_id);
    std::string log = eventlog();
    EXPECT_NE(log.find("Can't find ltl for portID 16962"), std::string::npos);
    EXPECT_NE(log.find("Invalid port state 6 given to qvs"), std::string::npos);
    EXPECT_NE(log.find("Cannot find local port to remove for PID 16962"), std::string::npos);
}

}  // namespace
