// The port-group update: a port whose port group names a system profile
// takes the profile's settings on its host-given settings copy.
#include <cstring>

#include <hsw/qvs_trq_link.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "card/qk_card.h"
#include "qk_mactext.h"
#include "tunnel/qk_stun_glue.h"
#include "hostprop/qk_switch_data.h"
#include "leaf/qk_leaf.h"
#include "platform/qk_platform_tx.h"
#include "hostport/qk_nic_link.h"
#include "portev/qk_port_events.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "security/qk_security.h"
#include "uplink/qk_inband.h"

namespace {

// The mode, native VLAN, pinning and link setters below are called with this marked key, while the
// native VLAN read and the two role setters take the plain ltl.
uint32_t priv(uint32_t ltl)
{
    return ltl | QK_PORT_KEY_PRIV;
}

bool is_veth(uint32_t ltl)
{
    // The range stops just below 1040, where the PC range tested further down (1040 to 1047)
    // begins.
    return ltl >= 50 && ltl <= 1039;
}

// The port's host device name; false when the record cannot be had.
bool port_dev_name(uint32_t ltl, char *name, size_t size)
{
    const char *fn = "qssnet_port_pg_data_update";
    // The record is only needed to read the name out of it and is freed again on both outcomes.
    uint8_t *info = static_cast<uint8_t *>(qk_heap_alloc_internal(qk_datapath_heap, QK_PORT_INFO_SIZE, fn, __LINE__));
    if (!info) {
        QK_SWD_LOG(0x80, "SWD_NO_MEMORY %s: Error in alloc from heap", fn);
        return false;
    }
    memset(info, 0, QK_PORT_INFO_SIZE);
    bool ok = qk_get_port_info(ltl, info) == QK_PT_OK;
    if (ok) {
        // size must be at least 1, and the name is cut to size - 1 bytes plus a terminator. On
        // failure name is left unwritten, so callers must check the result before using it.
        memcpy(name, info + QK_PORT_INFO_DEV_NAME, size - 1);
        name[size - 1] = 0;
    } else {
        QK_SWD_LOG(0x80, "SWD_NO_PORT_INFO %s", fn);
    }
    qk_heap_free(qk_datapath_heap, info);
    return ok;
}

void restore_static_mac(uint32_t ltl, uint32_t vlan)
{
    // Puts the port's own address back into the bridge table as a static entry. A port without an
    // entry or with an address of all zeros has nothing to restore, and that is not logged as an
    // error.
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    static const uint8_t zero[6] = {};
    if (!e || memcmp(e->mac_addr, zero, 6) == 0)
        return;
    const uint8_t *m = e->mac_addr;
    QK_SWD_LOG(0x10, "restore static mac for ltl %d, vlan %d %s", (int)ltl, (int)vlan, qk_mac_str(m, QK_MAC_COLON4).s);
    uint32_t bd = 0;
    if (vlan >= 1 && vlan <= 4094) {
        // A VLAN that has a primary uses the primary's bridge domain: with 200 under primary 100,
        // the domain of 100 is looked up. A result of 0 means there is no primary and the VLAN
        // stands for itself.
        uint32_t primary = qk_pvlan_primary(vlan);
        bd = qk_vlan_to_hwbd(primary ? primary : vlan);
    }
    // 0 serves as "no domain", both for a VLAN outside 1 to 4094 and for one the lookup does not
    // know.
    if (!bd) {
        QK_SWD_LOG(0x80, "SWD_BD_VLAN Cannot find BD for vlan %d", (int)vlan);
        return;
    }
    if (bridge_rtupdate(&ft, m, 1, 1, ltl, nullptr, 1, (uint16_t)bd) < 0)
        QK_SWD_LOG(0x80, "SWD_STATIC_MAC Cannot add static fte for vlan %d", (int)vlan);
    else
        QK_SWD_LOG(0x10, "mac restored in BD %d", (int)bd);
}

}  // namespace

int qk_opflex_activate_all_vlans_on_port(uint32_t ltl, const qk_switch_profile *profile)
{
    const char *fn = "qk_opflex_activate_all_vlans_on_port";
    // The bound keeps a larger ltl from reaching the lookup; it is then treated like a port
    // without an entry.
    qk_port_entry_t *e = ltl < 1048 ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        QK_SWD_LOG(0x80, "Could not find port entry for ltl = %d", (int)ltl);
        return -1;
    }
    QK_SWD_LOG(0x10, "%s: Adding all vlans to the nic ltl %d", fn, (int)ltl);
    int rc = 0;
    for (uint32_t v = 0; v < 4096; v++) {
        if (!qk_bmp_test(&profile->vlan_bitmap, v))
            continue;
        qk_cbl_req_t req = {};
        req.vlan = (uint16_t)v;
        req.state = 1;
        // One VLAN failing does not stop the others. The return value is that of the last VLAN
        // set, so earlier failures show only in the log; it is 0 if the bitmap is empty.
        rc = (int)qk_opflex_set_port_cbl_state(ltl, &req);
        if (rc != 0)
            QK_SWD_LOG(0x01, "%s: Set CBL State returned %d", fn, rc);
    }
    if (qk_ltl_is_uplink(ltl)) {
        uint32_t encap = qwpa_discovery.params.infra_vlan;
        void *bmap = qk_get_vovad_vlan_bmap();
        // The infra VLAN and VLAN 1 are put into the shared map first, because the call that
        // follows passes that same map on to the nic.
        qk_platform_vlan_map_update(1, encap, bmap);
        qk_platform_vlan_map_update(1, 1, bmap);
        if (qk_platform_add_vlan_to_nic(qk_get_port_platform_device(ltl), (uint16_t)encap, bmap) != 0)
            QK_SWD_LOG(0x01, "%s: Could not add vlan id %d to the nic ltl %d", fn, (int)encap, (int)ltl);
    } else if (ltl >= 1040 && ltl <= 1047) {
        QK_SWD_LOG(0x10, "Pin unpinned virtual ports on PC %d", (int)ltl);
        qk_pin_unpinned_virtual_ports(e->pc_entry_index);
    }
    return rc;
}

namespace {

// The profile update's name in the log lines of its steps.
const char PG_FN[] = "qssnet_port_pg_data_update";

// A profile with L3 control goes only on a VMkernel port: false (logged)
// for another kind of port.
bool l3control_port_ok(uint32_t ltl, const char *pg_name)
{
    // Runs before the update has written anything to the port, so a refused profile leaves the
    // port exactly as it was. The refusal also goes to the syslog with the platform's port number,
    // since the ltl is internal.
    const char *fn = PG_FN;
    QK_SWD_LOG(0x10, "%s: Attempt to set Capability L3 control on ltl (%d)", fn, (int)ltl);
    void *dev = qk_get_port_platform_device(ltl);
    if (!dev) {
        QK_SWD_LOG(0x80, "SWD_PORTID %s: Failure in getting port id from ltl: %d", fn, (int)ltl);
        return false;
    }
    uint32_t port_id = qk_platform_get_port_id(dev);
    QK_SWD_LOG(0x10, "%s:Port id is %d.", fn, (int)port_id);
    uint32_t type = 0;
    qk_platform_get_port_type(dev, &type);
    QK_SWD_LOG(0x10, "%s: Port type of ltl %d is  %d", fn, (int)ltl, (int)type);
    if (type != QK_PLATFORM_PORT_VMK) {
        QK_SWD_LOG(0x80,
                   "SWD_L3CTRL %s: L3 ctrl portgroup %s cannot be applied on a non VMKernel port with ltl %d", fn,
                   pg_name, (int)ltl);
        qk_datapath_syslog_print(1, "qkswitchdata",
                                 "L3 Control and System VLAN configurations not applied on vethernet port. VMware "
                                 "Port[%d] DVPortGroup[%s]. L3 Control can be applied only on VMKernel port. ",
                                 (int)port_id, pg_name);
        return false;
    }
    return true;
}

// The port's access VLAN, or its native and allowed VLANs on a trunk.
void apply_vlans(uint32_t ltl, const qk_switch_profile &p)
{
    // Mode 0 is access and mode 1 is trunk; any other mode changes no VLANs. In both modes a VLAN
    // is created before the port is put on it.
    const char *fn = PG_FN;
    if (p.mode == 0) {
        QK_SWD_LOG(0x10, "%s: Setting ltl %d to access VLAN %d", fn, (int)ltl, (int)p.vlan);
        if (qk_card_get_cp_type() == 2) {
            QK_SWD_LOG(0x10, "%s:Nothing to do for vmknic %d", fn, (int)ltl);
        } else {
            uint32_t native = 0;
            // The native VLAN has to be read before the move, as the test below needs the one the
            // port had until now.
            qk_get_port_native_vlan(ltl, &native);
            switch_create_vlan(p.vlan);
            switch_move_port_to_vlan(ltl, p.vlan);
            // Only a veth port put on the VLAN it already had gets its address restored; a port
            // that changes VLAN does not.
            if (p.vlan != 0 && p.vlan == native && is_veth(ltl))
                restore_static_mac(ltl, p.vlan);
        }
    } else if (p.mode == 1) {
        // A trunk without a native VLAN has the old one cleared, so it does not keep the one from
        // an earlier profile.
        if (p.vlan == QK_PROFILE_NO_VLAN) {
            uint32_t native = 0;
            qk_get_port_native_vlan(ltl, &native);
            QK_SWD_LOG(0x10, "%s: Setting ltl %d to TRUNK: no native VLAN in OD!", fn, (int)ltl);
            QK_SWD_LOG(0x10, "%s: Prev native vlan for ltl %d is %d in cp config.", fn, (int)ltl, (int)native);
            qk_clear_system_native_vlan(ltl);
        } else {
            QK_SWD_LOG(0x10, "%s: Setting ltl %d to TRUNK with native VLAN %d", fn, (int)ltl, (int)p.vlan);
            switch_create_vlan(p.vlan);
            qssnet_activate_vlan_on_port(ltl, p.vlan);
            uint32_t v = p.vlan;
            qk_set_port_native_vlan(priv(ltl), &v);
        }
        // With all_vlans set on a port that is not a veth, the loop below is skipped: the VLANs
        // are activated here for control type 2 on uplinks and ltl 1040 to 1047, and otherwise
        // nothing is done. A veth port goes through its bitmap in either case.
        if (p.all_vlans && !is_veth(ltl)) {
            if (qk_card_get_cp_type() == 2 && (qk_ltl_is_uplink(ltl) || (ltl >= 1040 && ltl <= 1047)))
                qk_opflex_activate_all_vlans_on_port(ltl, &p);
        } else {
            for (uint32_t v = 0; v < 4096; v++) {
                if (!qk_bmp_test(&p.vlan_bitmap, v))
                    continue;
                QK_SWD_LOG(0x10, "%s: Adding VLAN %d to ltl %d", fn, (int)v, (int)ltl);
                switch_create_vlan(v);
                qssnet_activate_vlan_on_port(ltl, v);
            }
            qk_update_system_vlans(ltl, &p.vlan_bitmap);
        }
    }
}

// The L3 control role, taken or given up: false when the port has no
// device name to give the tunnel yet.
bool apply_l3control(uint32_t ltl, const qk_switch_profile &p)
{
    // One port at a time holds the role, recorded in qk_ltl_l3_ctrl with 0 for none. Applying the
    // profile again to the port that holds it does nothing.
    const char *fn = PG_FN;
    if (p.l3control == 1) {
        QK_SWD_LOG(0x10, "%s: Capability L3 control set on ltl (%d) old l3ctrl ltl (%d)", fn, (int)ltl,
                   (int)qk_ltl_l3_ctrl);
        if (qk_ltl_l3_ctrl != ltl) {
            QK_SWD_LOG(0x10, "%s: Setting l3 control interface on ltl (%d) old l3ctrl ltl (%d)", fn, (int)ltl,
                       (int)qk_ltl_l3_ctrl);
            char name[64];
            // The role is recorded only once the tunnel can be told: taken
            // first, a failed read would leave it held and never retried.
            if (!port_dev_name(ltl, name, sizeof(name)))
                return false;
            // The role is recorded before the notifications, which read it from this variable.
            qk_ltl_l3_ctrl = ltl;
            qssnet_stun_set_l3control_if(name);
            uint32_t one = 1;
            qk_set_l3_control_if(ltl, &one);
            qk_l3_control_up_notify_lacp(qk_get_l2_or_l3_packet_vlan(), qk_ltl_l3_ctrl);
            qk_l3_control_up_notify_ztg(qk_ltl_l3_ctrl);
        }
    } else {
        QK_SWD_LOG(0x10, "%s: Capability L3 control not set on ltl (%d) l3ctrl ltl (%d)", fn, (int)ltl,
                   (int)qk_ltl_l3_ctrl);
        // Only the holder gives the role up. A profile without L3 control applied to some other
        // port must not take the tunnel's interface away.
        if (qk_ltl_l3_ctrl == ltl) {
            QK_SWD_LOG(0x10, "%s: UnSetting ltl %d as l3 control interface", fn, (int)ltl);
            qk_ltl_l3_ctrl = 0;
            qssnet_stun_set_l3control_if(nullptr);
            uint32_t zero = 0;
            qk_set_l3_control_if(ltl, &zero);
        }
    }
    return true;
}

// The iSCSI multipath pinning and the feature veth role.
void apply_iscsi_and_veth(uint32_t ltl, const qk_switch_profile &p)
{
    const char *fn = PG_FN;
    // Pinning is only ever switched on here; a profile without it leaves an earlier pinning in
    // place.
    if (p.iscsi_multipath == 1) {
        QK_SWD_LOG(0x10, "%s: Capability iSCSI set on ltl (%d)", fn, (int)ltl);
        uint32_t one = 1;
        qk_set_port_veth_to_phys_pinning(priv(ltl), &one);
    } else {
        QK_SWD_LOG(0x10, "%s: Ignoring Capability iSCSI clear on ltl (%d)", fn, (int)ltl);
    }
    // The veth role follows the same pattern as the L3 control role: a single holder in
    // qk_ltl_veth, 0 for none, taken once and released only by the port that has it.
    if (p.feature_veth == 1) {
        QK_SWD_LOG(0x10, "%s: Capability Feature veth set on ltl (%d) old feature_veth ltl (%d)", fn, (int)ltl,
                   (int)qk_ltl_veth);
        if (qk_ltl_veth != ltl) {
            QK_SWD_LOG(0x10, "%s: Setting veth interface on ltl (%d) old veth ltl (%d)", fn, (int)ltl,
                       (int)qk_ltl_veth);
            qk_ltl_veth = ltl;
            uint32_t one = 1;
            qk_set_feature_veth_if(ltl, &one);
        }
    } else {
        QK_SWD_LOG(0x10, "%s: Capability feature veth not set on ltl (%d) veth ltl (%d)", fn, (int)ltl,
                   (int)qk_ltl_veth);
        if (qk_ltl_veth == ltl) {
            QK_SWD_LOG(0x10, "%s: UnSetting ltl %d as veth interface", fn, (int)ltl);
            qk_ltl_veth = 0;
            uint32_t zero = 0;
            qk_set_feature_veth_if(ltl, &zero);
        }
    }
}

// An OpFlex control VMkernel port gives the tunnel its address unless an
// L3 control port does: 0 done, 1 no device (the update ends with 0), 2 no
// port information (the update ends with 1).
int apply_opflex_ctrl(uint32_t ltl, const char *pg_name)
{
    const char *fn = PG_FN;
    void *dev = qk_get_port_platform_device(ltl);
    if (!dev) {
        QK_SWD_LOG(0x80, "SWD_PORTID %s: Failure in getting port id from ltl: %d", fn, (int)ltl);
        return 1;
    }
    QK_SWD_LOG(0x10, "%s:Port id is %d.", fn, (int)qk_platform_get_port_id(dev));
    uint32_t type = 0;
    qk_platform_get_port_type(dev, &type);
    QK_SWD_LOG(0x10, "%s: Port type of ltl %d is  %d", fn, (int)ltl, (int)type);
    if (type == QK_PLATFORM_PORT_VMK) {
        // This comes after apply_l3control in the update, so a role taken by the same profile
        // already counts. qk_ltl_l3_ctrl is not set here, which leaves an L3 control port free to
        // take over later.
        if (qk_ltl_l3_ctrl == 0) {
            QK_SWD_LOG(0x10, "%s:opflex ctrl ltl. Set stun ip address", fn);
            char name[64];
            if (!port_dev_name(ltl, name, sizeof(name)))
                return 2;
            QK_SWD_LOG(0x10, "%s:Setting stun ip address", fn);
            qssnet_stun_set_l3control_if(name);
            uint32_t one = 1;
            qk_set_l3_control_if(ltl, &one);
        } else {
            QK_SWD_LOG(0x04, "Not setting l3 ctrl for %d, %s", (int)ltl, pg_name);
        }
    } else {
        QK_SWD_LOG(0x10, "%s: ltl %d is not a vmknic", fn, (int)ltl);
    }
    return 0;
}

// Duplex, speed, auto-negotiation, MTU, and the port up.
void apply_link_settings(uint32_t ltl, const qk_switch_profile &p)
{
    // The setters take a pointer to the value, so one variable is refilled for each call. Duplex,
    // speed and MTU come from the profile; auto-negotiation, admin state and link state are
    // written as 1 whatever it says.
    uint32_t v = p.duplex;
    qk_set_port_duplex(priv(ltl), &v);
    v = p.speed;
    qk_set_port_speed(priv(ltl), &v);
    v = 1;
    qk_set_port_auto_neg(priv(ltl), &v);
    v = p.mtu;
    qk_set_port_mtu(priv(ltl), &v);
    v = 1;
    qk_set_port_admin_state(priv(ltl), &v);
    v = 1;
    qk_set_port_link_state(priv(ltl), &v);
}

}  // namespace

// Applies a profile in order: the L3 control check, id and mode, VLANs, the roles, link settings,
// and finally the port's PC. An unknown profile is not an error and returns 0; 1 means the port's
// device name could not be read, and the steps after that point have not run.
uint32_t qssnet_port_pg_data_update(uint32_t ltl, const char *pg_name)
{
    const char *fn = "qssnet_port_pg_data_update";
    QK_SWD_LOG(0x10, "%s: Apply profile %s on ltl %d", fn, pg_name ? pg_name : "NULL", (int)ltl);
    // The steps work on this local copy, so they all see the same settings.
    qk_switch_profile p;
    if (!pg_name || !qk_profile_copy(pg_name, &p)) {
        QK_SWD_LOG(0x10, "%s: Profile [%s] does not exist", fn, pg_name ? pg_name : "NULL");
        return 0;
    }
    if (p.l3control == 1 && !l3control_port_ok(ltl, pg_name))
        return 0;
    qk_set_profile_id_in_port_entry(ltl, p.id);
    qk_dump_profile(&p);
    // An unknown mode is logged and the update goes on: apply_vlans then does nothing, but roles
    // and link settings are still applied.
    if (p.mode == 0 || p.mode == 1) {
        uint32_t mode = p.mode;
        if (qk_set_port_mode(priv(ltl), &mode) != 0)
            QK_SWD_LOG(0x80, "SWD_LTL_TRUNK %s: Failed setting ltl %d to TRUNK mode", fn, (int)ltl);
    } else {
        QK_SWD_LOG(0x80, "SWD_INVAL_MODE %s: Invalid port mode [%d] on profile[%s]", fn, (int)p.mode, p.name);
    }
    // The port with ltl 1 also sets the inband VLAN, from the same profile field that serves as
    // its access or native VLAN.
    if (ltl == 1) {
        uint32_t vlan = p.vlan;
        if (qk_set_inband_vlan(0, &vlan) != 0)
            QK_SWD_LOG(0x80, "SWD_INBAND_FAIL %s: Setting Inband Vlan[%d] for profile[%s] failed", fn, (int)p.vlan,
                       p.name);
    }
    apply_vlans(ltl, p);
    if (!apply_l3control(ltl, p))
        return 1;
    apply_iscsi_and_veth(ltl, p);
    // Without the OpFlex role the value is 0, which matches neither case, and the update carries
    // on. Cases 1 and 2 both leave before the link settings, so the port is not brought up here.
    switch (p.opflex_ctrl == 1 ? apply_opflex_ctrl(ltl, pg_name) : 0) {
    case 1:
        return 0;
    case 2:
        return 1;
    }
    apply_link_settings(ltl, p);
    // The PC the port belongs to gets the same profile through qk_apply_profile_to_port, which
    // calls this function again with the PC's ltl. That inner call goes no further once the lookup
    // for its own ltl fails or gives 0.
    uint32_t pc = 0;
    if (qk_get_port_pc_ltl(ltl, &pc) == 0 && pc != 0)
        qk_apply_profile_to_port(pc, p.id);
    return 0;
}

// Turns the id into a name and runs the normal update with it. Returns 1 only for an unknown id;
// the update's own result is not passed on.
uint32_t qk_apply_profile_to_port(uint32_t ltl, uint32_t profile_id)
{
    qk_switch_profile p;
    if (!qk_profile_copy_by_id(profile_id, &p)) {
        QK_SWD_LOG(0x80, "SWD_PROF_LOOKUP %s: Error finding profile for id %d", "qk_apply_profile_to_port",
                   (int)profile_id);
        return 1;
    }
    qssnet_port_pg_data_update(ltl, p.name);
    return 0;
}
