// VLAN, link and speed services: the VLAN groups of uplinks and software
// VLAN tagging, link state, speed and duplex of uplinks, the link of
// virtual NICs, and a port's name, device type and MAC address. Calls that
// change a host port use the portset handle this CPU holds for the port, or
// take a mutable one for the call.
#include <cstdio>
#include <cstring>

#include "trq_prop.h"

namespace trq {

namespace {

// Registration ORs these bits into the capabilities the port already reports, so no bit that was
// set is dropped.
constexpr uint64_t QVS_HW_VLAN_CAPS = 0x800300;
// Inclusive limit: 4095 is accepted and 4096 refused. The functions that take a VLAN number check
// it before using it as a bitmap index.
constexpr uint32_t QVS_VLAN_MAX = 4095;

// Holds 0 or 1 and starts at 0. It is read and written with relaxed atomics, so a reader gets a
// whole value but must not infer that other memory written before the store is visible.
uint32_t qvs_sw_vlan;

// Outcome of taking the handle a changing call needs.
enum qvs_hdl_outcome {
    QVS_HDL_HELD,        // a mutable handle is held: call directly
    QVS_HDL_TAKEN,       // taken here: release after the call
    QVS_HDL_IMMUTABLE,   // an immutable handle is held
    QVS_HDL_FAILED,      // none held and none could be taken
    // The handle type is none of the three that qvs_take_handle knows; nothing was acquired.
    QVS_HDL_UNKNOWN,
};

// Finds out which handle is held for the port and acquires a mutable one only when there is none.
// Pass the outcome and ps to qvs_drop_handle once the host call is done. Because ps is cleared
// first, it is null for the held, immutable and unknown outcomes.
qvs_hdl_outcome qvs_take_handle(uint32_t port, vmk_Portset **ps)
{
    *ps = nullptr;
    switch (qvs_get_curr_hdl_type(port)) {
    case QVS_PSHDL_MUTABLE:
        return QVS_HDL_HELD;
    case QVS_PSHDL_NONE:
        return qvs_acquire_pslock(port, VMK_PORTSET_HANDLE_MUTABLE, ps) == VMK_OK ? QVS_HDL_TAKEN : QVS_HDL_FAILED;
    case QVS_PSHDL_IMMUTABLE:
        return QVS_HDL_IMMUTABLE;
    default:
        return QVS_HDL_UNKNOWN;
    }
}

// Releases only what qvs_take_handle acquired itself. A handle that was already held belongs to
// code further up the call chain, which still relies on it after this returns, so the other
// outcomes do nothing here.
void qvs_drop_handle(qvs_hdl_outcome o, vmk_Portset *ps)
{
    if (o == QVS_HDL_TAKEN && ps)
        qvs_release_pslock(ps);
}

// Callers see a VLAN group as an opaque pointer. It must point to storage of at least
// qvs_portset_get_vlan_group_size() bytes.
vmk_VLANBitmap *qvs_bitmap(void *group)
{
    return static_cast<vmk_VLANBitmap *>(group);
}

// Reads an uplink's link status with a handle: VMK_OK, the host's status, or
// -1 when no handle could be used (msg logged for a failed acquisition).
VMK_ReturnStatus qvs_read_link(uint32_t port, vmk_LinkStatus *ls, const char *fn, const char *acquire_msg)
{
    vmk_Portset *ps;
    qvs_hdl_outcome o = qvs_take_handle(port, &ps);
    if (o == QVS_HDL_FAILED) {
        TRQ_ERR(qk_debug_print_qvs_intf, acquire_msg, fn);
        return (VMK_ReturnStatus)-1;
    }
    // Immutable and unknown handles end here without a log line. Nothing was acquired for them, so
    // there is nothing to release.
    if (o != QVS_HDL_HELD && o != QVS_HDL_TAKEN)
        return (VMK_ReturnStatus)-1;
    VMK_ReturnStatus st = vmk_PortGetLinkStatus(port, ls);
    qvs_drop_handle(o, ps);
    return st;
}

// Takes a mutable handle for a device-capability query or update (what);
// false, logged under fn, when none can be used.
bool qvs_take_cap_handle(uint32_t port_id, vmk_Portset **ps, qvs_hdl_outcome *o, const char *fn, const char *what)
{
    *o = qvs_take_handle(port_id, ps);
    if (*o == QVS_HDL_FAILED) {
        TRQ_ERR(qk_debug_print_qvs_intf,
                "PLFMESX_VMW_ERR %s: Failed to get ps lock for port %d(0x%x). Can't %s uplink device capabilities.",
                fn, (int)port_id, port_id, what);
        return false;
    }
    // Covers the immutable and unknown outcomes, neither of which leaves a handle to release.
    // After a true result the caller must call qvs_drop_handle on every path.
    if (*o != QVS_HDL_HELD && *o != QVS_HDL_TAKEN) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_ERR %s: Unexpected hdl type portID %d hdl type %d", fn,
                (int)port_id, (int)qvs_get_curr_hdl_type(port_id));
        return false;
    }
    return true;
}

}  // namespace

// Reinitialises the caller's bitmap, then hands that same group to qvs_set_vlan_group, the call
// registration also uses. A null group skips the first step and is passed on as it is. The bitmap
// stays reinitialised even when the host call fails, and the host's status is returned unchanged.
int32_t qvs_portset_deregister_vlan_group_device(uint32_t port_id, void *group)
{
    const char *fn = "qvs_portset_deregister_vlan_group_device";
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: Deregistering vlanGrp for port %d", fn, (int)port_id);
    if (group)
        vmk_VLANBitmapInit(qvs_bitmap(group));
    VMK_ReturnStatus st = qvs_set_vlan_group(port_id, group);
    if (st != VMK_OK)
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_WARN %s: Error setting vlan group for portID %d", fn,
                (int)port_id);
    return (int32_t)st;
}

}  // namespace trq

using namespace trq;

uint32_t qvs_status_sw_vlan(void)
{
    return __atomic_load_n(&qvs_sw_vlan, __ATOMIC_RELAXED);
}

// Only the flag changes: no port or VLAN group is touched, and the new value is seen by whoever
// next calls qvs_status_sw_vlan.
int32_t qvs_force_sw_vlan(void)
{
    __atomic_store_n(&qvs_sw_vlan, 1u, __ATOMIC_RELAXED);
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: Forcing SW vlan offload", "qvs_force_sw_vlan");
    return 0;
}

int32_t qvs_clear_sw_vlan(void)
{
    __atomic_store_n(&qvs_sw_vlan, 0u, __ATOMIC_RELAXED);
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: Clearing SW vlan offload", "qvs_clear_sw_vlan");
    return 0;
}

// Both arguments are ignored, and so is the software VLAN flag: the answer stays 1 while software
// tagging is forced.
int32_t qvs_port_supports_hw_vlan(uint32_t, uint32_t)
{
    return 1;
}

uint32_t qvs_portset_get_vlan_group_size(void)
{
    return sizeof(vmk_VLANBitmap);
}

// Sets the group first, then reads the port's capabilities and writes them back with the VLAN bits
// added. A failure to set the group returns the host's status, while a failure in the capability
// steps returns -1 and leaves the group set.
int32_t qvs_portset_register_vlan_group_device(uint32_t port_id, void *group)
{
    const char *fn = "qvs_portset_register_vlan_group_device";
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: Registering vlanGrp %p with portID %d", fn, group, (int)port_id);
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: LOOKING FOR PID %d (%x)", fn, (int)port_id, port_id);
    VMK_ReturnStatus st = qvs_set_vlan_group(port_id, group);
    if (st != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_ERR %s: Error setting vlan grp for portID %d", fn,
                (int)port_id);
        return (int32_t)st;
    }
    uint64_t caps = 0;
    vmk_Portset *ps;
    qvs_hdl_outcome o;
    if (!qvs_take_cap_handle(port_id, &ps, &o, fn, "query"))
        return -1;
    st = vmk_PortQueryDevCap(port_id, &caps);
    qvs_drop_handle(o, ps);
    if (st != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Cannot get cap for port %d(0x%x). Err: %s", fn,
                (int)port_id, port_id, vmk_StatusToString(st));
        return -1;
    }
    if (!qvs_take_cap_handle(port_id, &ps, &o, fn, "update"))
        return -1;
    // Example: caps 0x3 gives want 0x800303. in_force starts at 0 so that the error log below
    // prints a defined value even if the host never fills it in.
    uint64_t want = caps | QVS_HW_VLAN_CAPS, in_force = 0;
    st = vmk_PortUpdateDevCap(port_id, want, &in_force);
    qvs_drop_handle(o, ps);
    if (st != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Cannot update port %d(0x%x) cap %llx, rslt cap %llx", fn,
                (int)port_id, port_id, (unsigned long long)want, (unsigned long long)in_force);
        return -1;
    }
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: Returning %d", fn, 0);
    return 0;
}

// Copies from the group passed in, not from the host; port_id is only logged. buf must have room
// for qvs_portset_get_vlan_group_size() bytes.
int32_t qvs_portset_get_vlans(uint32_t port_id, const void *group, void *buf)
{
    const char *fn = "qvs_portset_get_vlans";
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: portID %d", fn, (int)port_id);
    if (!group || !buf) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INV_PARAMS %s: Invalid args", fn);
        return -1;
    }
    memcpy(buf, group, sizeof(vmk_VLANBitmap));
    return 0;
}

// Here change 0 adds the VLAN and 1 removes it, the opposite sense to the set argument of
// qk_platform_vlan_map_update. Any other value leaves the bitmap alone but still sends it to the
// host.
int32_t qvs_portset_update_vlan(uint32_t port_id, uint32_t vlan, uint32_t change, void *group)
{
    const char *fn = "qvs_portset_update_vlan";
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: Updating VLAN %d on portID %d to state %d", fn, (int)vlan, (int)port_id,
            (int)change);
    if (!group) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INV_PARAMS %s: NULL bitmap", fn);
        return 0;
    }
    if (vlan > QVS_VLAN_MAX) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INV_PARAMS %s: Invalid VLAN %u", fn, vlan);
        return -1;
    }
    vmk_VLANBitmap *bm = qvs_bitmap(group);
    // Must be read before the bitmap changes, because the failure path below uses it to restore
    // the bit.
    vmk_Bool was = vmk_VLANBitmapGet(bm, vlan);
    if (change == 0)
        vmk_VLANBitmapSet(bm, vlan);
    else if (change == 1)
        vmk_VLANBitmapClr(bm, vlan);
    vmk_Portset *ps;
    qvs_hdl_outcome o = qvs_take_handle(port_id, &ps);
    if (o == QVS_HDL_IMMUTABLE) {
        TRQ_ERR(qk_debug_print_qvs_intf,
                "PLFMESX_INTERNAL_WARN %s: Holding IMMUTABLE hdl and VMK API req MUTABLE. Need to fire a helper thread.",
                fn);
    } else if (o == QVS_HDL_FAILED) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_WARN %s: Cannot acqu mutable portset hdl", fn);
        return -1;
    } else if (o == QVS_HDL_UNKNOWN) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_WARN %s Unknown portset hndl", fn);
        return -1;
    }
    // The host is given the whole bitmap, not just the one VLAN that changed.
    VMK_ReturnStatus st = vmk_PortUpdateVlan(port_id, bm);
    qvs_drop_handle(o, ps);
    int32_t result = 0;
    if (st != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Cannot update VLAN bitmap", fn);
        // Puts the bit back as it was when the host refuses. Example: VLAN 100 was absent and
        // change 0 set it; was is false, so it is cleared again. Had it been present already, it
        // would stay set. Values of change above 1 altered nothing, so there is nothing to undo.
        if (change <= 1) {
            if (was)
                vmk_VLANBitmapSet(bm, vlan);
            else
                vmk_VLANBitmapClr(bm, vlan);
        }
        result = -1;
    }
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: Returning %d", fn, (int)result);
    return result;
}

// Edits only the caller's bitmap: no handle is taken and the host is not told. Any nonzero set
// adds the VLAN and 0 removes it.
void qk_platform_vlan_map_update(uint32_t set, uint32_t vlan, void *group)
{
    if (!group) {
        TRQ_L1(qk_debug_print_qvs_intf, "NULL check failure");
        return;
    }
    if (vlan > QVS_VLAN_MAX) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INV_PARAMS %s: Invalid VLAN %u", "qk_platform_vlan_map_update",
                vlan);
        return;
    }
    if (set)
        vmk_VLANBitmapSet(qvs_bitmap(group), vlan);
    else
        vmk_VLANBitmapClr(qvs_bitmap(group), vlan);
}

// Returns 1 for up, 2 for down and 0 when an uplink's state could not be determined.
uint32_t qvs_get_port_link_state(uint32_t port_id)
{
    const char *fn = "qvs_get_port_link_state";
    if (!qvs_is_physical_port(port_id)) {
        // A virtual NIC: down only while the host reports its cable
        // unplugged; up when the host has no answer.
        vmk_LinkStatus ls;
        // The comparison with 0 is reached only after a successful query, so ls is never read
        // uninitialised. A failed query falls through to 1.
        return vmk_PortGetLinkStatus(port_id, &ls) == VMK_OK && ls.state == 0 ? 2 : 1;
    }
    uint32_t result;
    vmk_Portset *ps;
    qvs_hdl_outcome o = qvs_take_handle(port_id, &ps);
    // Without a usable handle an uplink is reported down (2), which differs from the 0 given when
    // the host itself fails the query.
    if (o == QVS_HDL_FAILED) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Cannot acquire mutable portset handle", fn);
        result = 2;
    } else if (o == QVS_HDL_IMMUTABLE) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_ERR %s: Holding IMMUTABLE hdl and VMK API req MUTABLE. ",
                fn);
        result = 2;
    } else if (o == QVS_HDL_UNKNOWN) {
        result = 2;
    } else {
        vmk_LinkStatus ls;
        VMK_ReturnStatus st = vmk_PortGetLinkStatus(port_id, &ls);
        qvs_drop_handle(o, ps);
        // Maps the host's numbering to this function's: state 0 becomes 2, 1 stays 1, and any
        // other value or a failed query becomes 0.
        if (st != VMK_OK)
            result = 0;
        else
            result = ls.state == 0 ? 2 : ls.state == 1 ? 1 : 0;
    }
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: Returning link state %d", fn, (int)result);
    return result;
}

// A virtual NIC gets a fixed 1000 without the host being asked. For an uplink, -1 covers both a
// missing handle and a failed query.
int32_t qvs_get_port_speed(uint32_t port_id)
{
    if (!qvs_is_physical_port(port_id))
        return 1000;
    vmk_LinkStatus ls;
    if (qvs_read_link(port_id, &ls, "qvs_get_port_speed",
                      "PLFMESX_INTERNAL_ERR %s: Cannot acquire mutable portset hndl") != VMK_OK)
        return -1;
    return (int32_t)ls.speed;
}

int32_t qvs_get_port_duplex(uint32_t port_id)
{
    if (!qvs_is_physical_port(port_id))
        return 1;
    vmk_LinkStatus ls;
    if (qvs_read_link(port_id, &ls, "qvs_get_port_duplex",
                      "PLFMESX_INTERNAL_WARN %s: Cannot acquire mutable portset hndl") != VMK_OK)
        return -1;
    // The 0 and 1 returned here are not the codes qvs_set_port_speed_duplex_autoneg takes, where 1
    // is half, 2 is full and 3 is auto.
    switch (ls.duplex) {
    case -1: return 1;
    case 2: return 1;
    default: return 0;
    }
}

// Translates the request into a vmk_LinkStatus and sends that to the host. The result is the
// host's status, or -1 when the duplex code is invalid or no handle could be used.
int32_t qvs_set_port_speed_duplex_autoneg(uint32_t port_id, uint32_t speed, uint32_t duplex)
{
    const char *fn = "qvs_set_port_speed_duplex_autoneg";
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: portID[%d] speed[%d] duplex[%d]", fn, (int)port_id, (int)speed,
            (int)duplex);
    VMK_ReturnStatus st = VMK_OK;
    vmk_LinkStatus ls = {};
    // State travels in the same structure as speed and duplex, so each speed change also asks for
    // the link to be up.
    ls.state = 1;
    ls.speed = speed;
    // Speed 0 selects autonegotiation and the duplex argument is not looked at: speed 0 with
    // duplex 9 is accepted, while speed 1000 with duplex 9 is refused before any handle is taken.
    if (speed == 0) {
        ls.duplex = VMK_LINK_DUPLEX_AUTO;
    } else if (duplex == 1) {
        ls.duplex = VMK_LINK_DUPLEX_HALF;
    } else if (duplex == 2) {
        ls.duplex = VMK_LINK_DUPLEX_FULL;
    } else if (duplex == 3) {
        ls.duplex = VMK_LINK_DUPLEX_AUTO;
    } else {
        TRQ_DBG(qk_debug_print_qvs_intf, "%s: invalid duplex type %d", fn, (int)duplex);
        st = (VMK_ReturnStatus)-1;
    }
    if (st == VMK_OK) {
        TRQ_DBG(qk_debug_print_qvs_intf, "%s: linkstatus state[%d] speed[%d] duplex[%d]", fn, (int)ls.state,
                (int)ls.speed, (int)ls.duplex);
        vmk_Portset *ps;
        qvs_hdl_outcome o = qvs_take_handle(port_id, &ps);
        if (o == QVS_HDL_FAILED) {
            TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_WARN %s: Cannot acqu mutable portset hdl", fn);
            st = (VMK_ReturnStatus)-1;
        } else if (o == QVS_HDL_UNKNOWN) {
            TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_WARN %s Unknown portset handle", fn);
            st = (VMK_ReturnStatus)-1;
        } else {
            if (o == QVS_HDL_IMMUTABLE)
                TRQ_ERR(qk_debug_print_qvs_intf,
                        "PLFMESX_INTERNAL_WARN %s: Holding IMMUTABLE hdl and VMK API req MUTABLE. Need to fire a "
                        "helper thread.",
                        fn);
            // The host's status replaces st, so with an immutable handle, which is only logged
            // above, the host's answer decides the result.
            st = vmk_PortSetLinkStatus(port_id, &ls);
            qvs_drop_handle(o, ps);
        }
    }
    if (st != VMK_OK)
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_ERR %s: Error ret: %s(%d) setting link state", fn,
                vmk_StatusToString(st), (int)st);
    return (int32_t)st;
}

// Any nonzero state connects the NIC. The codes of qvs_get_port_link_state do not fit here: its 2
// means down, but passing 2 would bring the link up. Host failures are folded into -1.
int32_t qvs_set_vnic_link_state(uint32_t port_id, uint32_t state)
{
    const char *fn = "qvs_set_vnic_link_state";
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: Setting link state for portId %d (0x%x) to (%d)", fn, (int)port_id,
            port_id, (int)state);
    vmk_Portset *ps;
    qvs_hdl_outcome o = qvs_take_handle(port_id, &ps);
    if (o == QVS_HDL_FAILED) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_WARN %s: Cannot acqu mutable portset hndl", fn);
        return -1;
    }
    if (o == QVS_HDL_UNKNOWN) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_WARN %s Unknown portset hndl", fn);
        return -1;
    }
    if (o == QVS_HDL_IMMUTABLE)
        TRQ_ERR(qk_debug_print_qvs_intf,
                "PLFMESX_INTERNAL_ERR %s: Holding IMMUTABLE hdl and VMK API requ MUTABLE. Need to fire a helper "
                "thread.",
                fn);
    VMK_ReturnStatus st = vmk_PortLinkStatusSet(port_id, state != 0);
    qvs_drop_handle(o, ps);
    if (st != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_WARN %s: Failed setting link state for port %d(0x%x)", fn,
                (int)port_id, port_id);
        return -1;
    }
    return 0;
}

int32_t qvs_get_port_name(uint32_t port_id, char *buf, int32_t len)
{
    // Rejecting a negative length matters because of the cast below: -1 would become 4294967295
    // and the buffer would look almost unlimited.
    if (!buf || len <= 0)
        return -1;
    return qvs_get_port_client_name(port_id, buf, (uint32_t)len) == VMK_OK ? 0 : -1;
}

// Returns 0 in every case, so the caller learns of a failed lookup only from an empty string. With
// a null buffer or a length of 0 or less, nothing is written.
int32_t qvs_get_port_device_type(uint32_t port_id, char *buf, int32_t len)
{
    if (!buf || len <= 0)
        return 0;
    uint32_t type = 2;
    const char *text = "";
    if (qvs_get_port_type(port_id, &type) == VMK_OK)
        text = type == 0 ? "Physical NIC" : "Virtual NIC";
    // Cuts the text to fit and always ends it with a null byte: a length of 9 turns "Physical NIC"
    // into "Physical".
    snprintf(buf, (size_t)len, "%s", text);
    return 0;
}

// mac must have room for 6 bytes. It is written only on success, so after a failure it still holds
// what the caller put there.
VMK_ReturnStatus qk_netif_get_mac(uint32_t port_id, uint8_t *mac)
{
    if (!mac)
        return TRQ_FAILURE;
    vmk_PortFRP frp;
    memset(&frp, 0, sizeof(frp));
    if (vmk_PortGetFRP(port_id, &frp) != VMK_OK)
        return TRQ_FAILURE;
    // The port's address is taken from the unicast address of its output filter.
    memcpy(mac, frp.outputFilter.unicastAddr, 6);
    return VMK_OK;
}
