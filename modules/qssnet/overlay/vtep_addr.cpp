// The VTEP address settings of a vmknic port (operations 829, 830, 859),
// the native-VLAN news of a VTEP port, and the re-pinning and MAC-move
// announcements that follow a port joining or leaving the VTEP interfaces.
#include <cstdio>
#include <cstring>

#include "channel/qk_pc_table.h"
#include "ctlframes/qk_ctl_frames.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Copies VTEP address, netmask and gateway settings into up to three places: the port entry, which
// also keeps them for a port not yet in the interface list, the interface record, and the
// active-table entry. The setters take qk_l2lisp_xface_lock first and qk_l2lisp_act_xface_lock
// inside it. A new address is not written to the active table here but goes through
// qk_l2lisp_set_xface_ip, which rebuilds the table. The other functions re-pin VTEP ports and
// announce their MACs, driven by qk_set_port_l2lisp when a port is switched on or off.
#define VX_LOG(level, ...) QK_LOG(qk_debug_print_qkvxlan_pod, (level), __VA_ARGS__)

namespace {

constexpr uint32_t NO_SUB_GROUP = 32;

qk_port_entry_t *valid_port(uint32_t ltl)
{
    // The range check comes first, so an LTL taken from a request never reaches the port look-up
    // unchecked.
    return ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// Sends the MAC move on the port's receive VLAN and then starts the port's own move handling. The
// MAC is copied out of the entry first, so the call works on a local copy.
void announce(qk_port_entry_t *e)
{
    uint8_t mac[6];
    memcpy(mac, e->mac_addr, 6);
    qssnet_send_mac_move_ltl(e->ltl, mac, 0, qk_port_ld(e->hw_vlan_rx));
    qk_port_mac_move_start(e->ltl, 0);
}

}  // namespace

// Returns 2 for a null buffer or an invalid port and 0 otherwise, even if the port is not a VTEP
// interface yet.
uint32_t qk_vxlan_set_vtep_ip_mask_gw(uint32_t ltl, void *buf)
{
    const char *fn = "qk_vxlan_set_vtep_ip_mask_gw";
    if (!buf)
        return 2;
    qk_vtep_ip_cfg_t c;
    memcpy(&c, buf, sizeof c);
    qk_port_entry_t *e = valid_port(ltl);
    if (!e) {
        VX_LOG(QKDEBUG_ERROR, "%s: No port entry for ltl %d\n", fn, (int)ltl);
        return 2;
    }
    // Stored before the list is searched: qk_l2lisp_set_interface reads these fields when the port
    // is added later, and the active table takes netmask and gateway from them.
    e->vtep_ip = c.ip;
    e->vtep_netmask = c.netmask;
    e->vtep_gateway = c.gateway;
    bool mask_gw_changed = false, ip_changed = false;
    qk_write_lock(&qk_l2lisp_xface_lock);
    qk_l2lisp_xface_t *r = nullptr;
    if (!qk_l2lisp_lookup_interface_nolock(ltl, &r)) {
        VX_LOG(QKDEBUG_DEBUG, "%s: Entry not found for LTL %d\n", fn, (int)ltl);
        qk_write_unlock(&qk_l2lisp_xface_lock);
    } else {
        qk_write_lock(&qk_l2lisp_act_xface_lock);
        uint32_t i;
        if (!qk_l2lisp_lookup_active_xface_nolock(ltl, &i)) {
            VX_LOG(QKDEBUG_DEBUG, "%s: No active VTEP for LTL %d\n", fn, (int)ltl);
        } else {
            qk_l2lisp_act_xface_t &a = qk_l2lisp_act_xfaces[i];
            if (a.netmask != c.netmask || a.gateway != c.gateway) {
                a.netmask = c.netmask;
                a.gateway = c.gateway;
                mask_gw_changed = true;
            }
            // The new address is only noticed here. The active entry must keep the old one,
            // because the rebuild reads it from there as the address whose multicast groups are to
            // be left.
            if (a.ip != c.ip) {
                VX_LOG(QKDEBUG_DEBUG, "VTEP IP changed \n");
                ip_changed = true;
            }
        }
        qk_write_unlock(&qk_l2lisp_act_xface_lock);
        qk_write_unlock(&qk_l2lisp_xface_lock);
        // Both locks are released by now. The null name makes the callee look up the device name
        // itself.
        qk_vxlan_program_vtep_ip_mask(e, c.ip, c.netmask, nullptr);
    }
    qk_l2lisp_xface_ip_t req = {c.ip, 0, {}};
    // This call reports success as 1 and a missing port as 0, the reverse of the 0 for success
    // used by the setters here. It takes the interface lock itself, so it must come after the
    // unlock above.
    if (qk_l2lisp_set_xface_ip(ltl, &req) == 0)
        VX_LOG(QKDEBUG_ERROR, "%s: Could not set xface ip\n", fn);
    // When the address changed too, the rebuild behind qk_l2lisp_set_xface_ip informs the
    // platform, so this update covers a change of netmask or gateway alone.
    if (mask_gw_changed && !ip_changed)
        qk_platform_vxlan_src_vtep_update(l2lisp_num_act_xfaces);
    return 0;
}

// Changes the gateway alone, in the interface record and, if the port is active, in its active
// entry. An unknown port is logged and still answered with 0.
uint32_t qk_vxlan_set_vtep_gwip(uint32_t ltl, void *buf)
{
    const char *fn = "qk_vxlan_set_vtep_gwip";
    if (!buf)
        return 2;
    uint32_t gw;
    memcpy(&gw, buf, 4);
    qk_write_lock(&qk_l2lisp_xface_lock);
    qk_l2lisp_xface_t *r = nullptr;
    if (!qk_l2lisp_lookup_interface_nolock(ltl, &r)) {
        VX_LOG(QKDEBUG_DEBUG, "%s: Entry not found for LTL %d\n", fn, (int)ltl);
    } else if (r->gateway != gw) {
        r->gateway = gw;
        // The active-table lock nests inside the interface lock, the same order as elsewhere;
        // taking them the other way round could deadlock with the rebuild.
        qk_write_lock(&qk_l2lisp_act_xface_lock);
        uint32_t i;
        if (qk_l2lisp_lookup_active_xface_nolock(ltl, &i))
            qk_l2lisp_act_xfaces[i].gateway = gw;
        qk_write_unlock(&qk_l2lisp_act_xface_lock);
        // The top byte is printed first, so 0x01020304 starts with 1 and ends with 4. The longest
        // text is 15 characters and a terminator, which fits in 20.
        char g[20];
        snprintf(g, sizeof g, "%d.%d.%d.%d", (int)(gw >> 24), (int)((gw >> 16) & 0xff), (int)((gw >> 8) & 0xff),
                 (int)(gw & 0xff));
        VX_LOG(QKDEBUG_DEBUG, "%s: Successfully set GWIP %s for LTL %d\n", fn, g, (int)ltl);
    }
    qk_write_unlock(&qk_l2lisp_xface_lock);
    return 0;
}

uint32_t qk_vxlan_set_vtep_mask_gw(uint32_t ltl, void *buf)
{
    const char *fn = "qk_vxlan_set_vtep_mask_gw";
    if (!buf)
        return 2;
    qk_vtep_ip_cfg_t c;
    memcpy(&c, buf, sizeof c);
    qk_port_entry_t *e = valid_port(ltl);
    if (!e) {
        VX_LOG(QKDEBUG_ERROR, "%s: No port entry for ltl %d\n", fn, (int)ltl);
        return 2;
    }
    // As in the setter with the address, the port entry is updated even if the port is not in the
    // list, so the values are there when it is added.
    e->vtep_netmask = c.netmask;
    e->vtep_gateway = c.gateway;
    qk_write_lock(&qk_l2lisp_xface_lock);
    qk_l2lisp_xface_t *r = nullptr;
    if (!qk_l2lisp_lookup_interface_nolock(ltl, &r)) {
        VX_LOG(QKDEBUG_DEBUG, "%s: Entry not found for LTL %d\n", fn, (int)ltl);
        qk_write_unlock(&qk_l2lisp_xface_lock);
        return 0;
    }
    bool changed = false;
    qk_write_lock(&qk_l2lisp_act_xface_lock);
    uint32_t i;
    if (qk_l2lisp_lookup_active_xface_nolock(ltl, &i)) {
        qk_l2lisp_act_xface_t &a = qk_l2lisp_act_xfaces[i];
        if (a.netmask != c.netmask || a.gateway != c.gateway) {
            a.netmask = c.netmask;
            a.gateway = c.gateway;
            changed = true;
        }
    }
    qk_write_unlock(&qk_l2lisp_act_xface_lock);
    // The interface record is kept in step with the active entry because a record that later
    // replaces a removed VTEP brings its own netmask and gateway into the table.
    if (r->netmask != c.netmask || r->gateway != c.gateway) {
        r->netmask = c.netmask;
        r->gateway = c.gateway;
    }
    VX_LOG(QKDEBUG_DEBUG, "%s: Successfully set Netmask & GW for LTL %d\n", fn, (int)ltl);
    qk_write_unlock(&qk_l2lisp_xface_lock);
    // Only a change to an active entry concerns the platform; for an inactive interface the new
    // values wait in the record.
    if (changed)
        qk_platform_vxlan_src_vtep_update(l2lisp_num_act_xfaces);
    return 0;
}

void qk_vxlan_native_vlan_change(uint32_t ltl)
{
    // Before the stage is up there is nothing to refresh, so the locks are not touched.
    if (!__atomic_load_n(&lisp_stage_is_up, __ATOMIC_ACQUIRE))
        return;
    qk_read_lock(&qk_l2lisp_xface_lock);
    qk_l2lisp_xface_t *r = nullptr;
    bool found = qk_l2lisp_lookup_interface_nolock(ltl, &r);
    // Any configured interface triggers the update, active or not, and the read lock is held
    // across the call so that the list cannot change meanwhile.
    if (found)
        qk_platform_vxlan_src_vtep_update(l2lisp_num_act_xfaces);
    qk_read_unlock(&qk_l2lisp_xface_lock);
}

void qk_vxlan_program_vtep_ip_mask(qk_port_entry_t *entry, uint32_t ip, uint32_t netmask, const char *name)
{
    char own[QK_L2LISP_XFACE_NAME_LEN] = {};
    if (!name) {
        // The size passed is one less than the zeroed buffer, so the name stays terminated. If no
        // name is found, nothing is programmed and the caller is not told.
        if (qk_platform_get_dev_name(qk_port_ld(entry->platform_device), own, (int32_t)sizeof own - 1) != 0) {
            VX_LOG(QKDEBUG_ERROR, "%s: Could not get interface name for ltl %d\n", "qk_vxlan_program_vtep_ip_mask",
                   (int)entry->ltl);
            return;
        }
        name = own;
    }
    qk_platform_set_ip_netmask(entry->ltl, name, ip, netmask);
    VX_LOG(QKDEBUG_DEBUG, "%s: Programmed IP 0x%x Netmask 0x%x on LTL %d (%s)\n", "qk_vxlan_program_vtep_ip_mask",
           ip, netmask, (int)entry->ltl, name);
}

void qk_repin_l2lisp_ports_equally(void)
{
    for (uint32_t ltl = QK_LTL_FIRST_VETH; ltl <= QK_LTL_LAST_VETH; ltl++) {
        qk_port_entry_t *e = valid_port(ltl);
        if (!e || qk_port_ld(e->l2lisp_if) == 0)
            continue;
        // The new pinning is in place before the port's MAC is announced.
        qk_update_pinned_sub_group_id(e, NO_SUB_GROUP, 1);
        announce(e);
    }
}

void qk_send_segment_port_mac_move(void)
{
    for (uint32_t ltl = QK_LTL_FIRST_VETH; ltl <= QK_LTL_LAST_VETH; ltl++) {
        qk_port_entry_t *e = valid_port(ltl);
        if (e && qk_port_ld(e->seg_id) != 0)
            announce(e);
    }
}

// Accepts a null entry, since a caller may pass the result of a port look-up directly. An enable
// value other than 1 switches the port off.
void qk_set_port_l2lisp(qk_port_entry_t *entry, uint32_t enable)
{
    if (!entry)
        return;
    VX_LOG(QKDEBUG_DEBUG, "%s: enable %d \n", "qk_set_port_l2lisp", (int)enable);
    qk_update_pinned_sub_group_id(entry, NO_SUB_GROUP, 1);
    if (enable == 1) {
        qk_port_st(entry->l2lisp_if, 1u);
        announce(entry);
    } else {
        // The flag is cleared before the re-pinning, which goes by that flag; the departing port
        // is thus left out and the remaining VTEP ports are spread again.
        qk_port_st(entry->l2lisp_if, 0u);
        qk_repin_l2lisp_ports_equally();
    }
    // Runs in both directions, because ports with a segment are announced again whether a VTEP
    // port came or went.
    qk_send_segment_port_mac_move();
}
