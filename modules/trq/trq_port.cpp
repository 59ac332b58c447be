// The per-port operations of the portset class: connect, enable (link up),
// update, disable (link down) and disconnect, each turned into a hook call
// of the data path.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qk_mactext.h"
#include "trq_internal.h"

namespace trq {

namespace {

// Both names are matched exactly. Connect leaves out both ports; link-up leaves out just the
// management port, and disconnect has a short path for the service-chaining port.
constexpr const char *QVS_VNS_PORT_NAME = "_$none$L2VNS";
constexpr const char *QVS_MGMT_PORT_NAME = "Management";
constexpr uint64_t QVS_UPLINK_DEVCAPS = 0xbc032b;

// Leaves an empty string on failure, so buf can be printed or compared whatever the result.
bool qvs_read_client_name(vmk_SwitchPortID port, char *buf, uint32_t len)
{
    if (vmk_PortClientNameGet(port, buf, len) != VMK_OK) {
        buf[0] = 0;
        return false;
    }
    return true;
}

int qvs_dvport_number(vmk_SwitchPortID port)
{
    char text[VMK_DVPORT_ID_MAX];
    // The text is examined only after a successful read. Parsing stops at the first character that
    // is no digit, so 12 and 12a both give 12; a text that does not start with a digit gives -1.
    if (vmk_PortGetDVPortID(port, text, sizeof(text)) != VMK_OK || !isdigit((unsigned char)text[0])) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Invalid DV port # for port %d (%x): %s\n",
                "qk_netif_port_update", port, port, text);
        return -1;
    }
    return (int)strtol(text, nullptr, 10);
}

bool qvs_mac_is_zero(const uint8_t mac[6])
{
    static const uint8_t zero[6] = {};
    return memcmp(mac, zero, 6) == 0;
}

}  // namespace

// Fits a name into a field of n bytes and returns the length written. A name that is too long
// keeps its beginning and its last 14 characters. The result is 0, with field untouched, for
// invalid arguments or when the name does not fit and n is 18 or less.
int qvs_trim_port_cname(const char *name, char *field, uint32_t n)
{
    if (!name || !field || n == 0) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Invalid args \n", "qvs_trim_port_cname");
        return 0;
    }
    size_t len = strlen(name);
    // Strictly less, as the terminator needs a byte too: a field of 32 takes 31 characters whole.
    if (len < n) {
        memcpy(field, name, len + 1);
        return (int)len;
    }
    if (n <= 18)
        return 0;
    // The 18 bytes set aside are three dots, 14 trailing characters and the terminator. With n =
    // 32 and a name of 40 characters, head is 14, the dots fill bytes 14 to 16, the tail 17 to 30
    // and the terminator 31, so the result is 31.
    size_t head = n - 18;
    memcpy(field, name, head);
    memcpy(field + head, "...", 3);
    memcpy(field + head + 3, name + len - 14, 14);
    field[n - 1] = 0;
    return (int)(n - 1);
}

// Enters a new port in the port map and asks the data path about it: a nonzero hook result refuses
// the port with TRQ_REFUSED. The switch's own ports return early with VMK_OK and reach neither the
// map nor the hook.
VMK_ReturnStatus qk_netif_port_connect(vmk_Portset *ps, vmk_SwitchPortID port)
{
    const char *fn = "qk_netif_port_connect";
    char name[VMK_PORT_CLIENT_NAME_MAX];
    bool have_name = qvs_read_client_name(port, name, sizeof(name));
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: port %d\n", fn, port);
    if (have_name && (strcmp(name, QVS_VNS_PORT_NAME) == 0 || qvs_is_ctldev(name) ||
                      strcmp(name, QVS_MGMT_PORT_NAME) == 0))
        return VMK_OK;

    qvs_portstate_t rec;
    memset(&rec, 0, sizeof(rec));
    // The handle is recorded for the span of the hook call and cleared before the function
    // returns. The early return stands above this line, so no path leaves the handle set.
    qvs_set_pcpu_pshandle(ps, QVS_PSHDL_MUTABLE, fn);
    uint8_t uplink = (uint8_t)qvs_is_uplink(port);
    if (uplink) {
        rec.type = QVS_PORT_TYPE_PHYSICAL;
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: QVS_PORT_TYPE_PHYSICAL found for port %d\n", fn, port);
        // An uplink's name goes into the connect record here. A virtual port's stays empty unless
        // the device lookup below fills it; link-up delivers the name later.
        if (have_name)
            qvs_trim_port_cname(name, rec.client_name, sizeof(rec.client_name));
    } else {
        rec.type = QVS_PORT_TYPE_VIRTUAL;
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: QVS_PORT_TYPE_VIRTUAL found for port %d\n", fn, port);
    }
    rec.port_id = port;

    char dvport[VMK_DVPORT_ID_MAX];
    bool have_dvport = vmk_PortGetDVPortID(port, dvport, sizeof(dvport)) == VMK_OK;
    // The entry is added first because the lock is looked up by port ID, and a port without an
    // entry cannot be locked.
    if (qvs_portmap_add(port, uplink, have_name ? name : nullptr, have_dvport ? dvport : nullptr) == VMK_OK)
        qvs_lock_port(port, QVS_PSHDL_MUTABLE);

    // Names of control devices have already returned above, so a match here comes from the port ID
    // alone.
    if (const qvs_ctldev_map *m = qvs_find_ctldev(port, have_name ? name : nullptr)) {
        snprintf(rec.client_name, sizeof(rec.client_name), "%s", m->client_name);
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Found ctldev %s at portID %d\n", fn, m->client_name, port);
    } else {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: No ctldev entry found\n", fn);
    }
    qvs_get_port_pgname(rec.pg_name, port);

    int32_t r = qvs_call_port_state_hook(QVS_PORT_EVENT_CONNECT, &rec);
    VMK_ReturnStatus result = r == 0 ? VMK_OK : TRQ_REFUSED;
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Returning %d for port id 0x%x\n", fn, result, port);

    qvs_unlock_port(port);
    // A port with an old-style device name is connected and then removed again. The removal is
    // left to the helper world, as help_vmw_disconnect_port acquires the portset itself while this
    // call already works with a handle on it.
    if (have_name && qvs_is_old_ctldev(name)) {
        uint32_t *req = static_cast<uint32_t *>(qvs_helper_arg_alloc(sizeof(uint32_t), __builtin_return_address(0)));
        if (!req) {
            TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Heap Alloc failed /n", fn);
        } else {
            *req = port;
            // Once submitted, the request is freed by help_vmw_disconnect_port; after a failed
            // submit it must be freed here.
            if (qvs_submit_owned_helper_request(help_vmw_disconnect_port, req, fn) != 0) {
                TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: helper request could not be submitted \n",
                        fn);
                qvs_helper_arg_free(req);
            }
        }
    }
    qvs_set_pcpu_pshandle(nullptr, QVS_PSHDL_NONE, fn);
    return result;
}

// Helper-world half of removing an old-style device port. It owns arg, a heap copy of the port ID,
// and takes a mutable handle because a disconnect changes the portset.
void help_vmw_disconnect_port(void *arg)
{
    const char *fn = "help_vmw_disconnect_port";
    uint32_t *req = static_cast<uint32_t *>(arg);
    if (!req) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INV_PARAMS %s: Disconnect called but portID is NULL\n", fn);
        return;
    }
    vmk_Portset *ps;
    VMK_ReturnStatus st = qvs_acquire_pslock(*req, VMK_PORTSET_HANDLE_MUTABLE, &ps);
    if (st == VMK_OK) {
        st = vmk_PortsetDisconnectPort(ps, *req);
        qvs_release_pslock(ps);
    }
    if (st == VMK_OK)
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Disconnected device %u\n", fn, *req);
    else
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Error in disconnecting port %s ", fn,
                vmk_StatusToString(st));
    // Freed last, since the messages above still read the port ID from it.
    qvs_helper_arg_free(req);
}

// Collects the port's identity, calls the link-up hook and unblocks the port where that is due:
// device ports after a successful hook, uplinks after the MAC hook. Other virtual ports are not
// unblocked here; qvs_update_frp does that when their filter is updated.
VMK_ReturnStatus qk_netif_port_linkup(vmk_Portset *ps, vmk_SwitchPortID port)
{
    const char *fn = "qk_netif_port_linkup";
    char name[VMK_PORT_CLIENT_NAME_MAX];
    bool have_name = qvs_read_client_name(port, name, sizeof(name));
    if (have_name && strcmp(name, QVS_MGMT_PORT_NAME) == 0) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Skipping linkup of mgmt port\n", fn);
        return VMK_OK;
    }
    qvs_portstate_t rec;
    qvs_machook_t mac_rec;
    memset(&rec, 0, sizeof(rec));
    memset(&mac_rec, 0, sizeof(mac_rec));
    qvs_set_pcpu_pshandle(ps, QVS_PSHDL_MUTABLE, fn);

    bool uplink = qvs_is_uplink(port) != 0;
    if (uplink) {
        // mac_rec is filled for uplinks only, and only they reach the MAC hook further down.
        if (vmk_PortGetVirtualMAC(port, mac_rec.mac) != VMK_OK)
            TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Failed getting mac for port %s\n", fn, name);
        mac_rec.port_id = port;
        rec.type = QVS_PORT_TYPE_PHYSICAL;
        uint64_t in_force = 0;
        // A failure here is logged together with the capabilities in force, and the link-up goes
        // on.
        VMK_ReturnStatus cs = vmk_PortUpdateDevCap(port, QVS_UPLINK_DEVCAPS, &in_force);
        if (cs != VMK_OK)
            TRQ_ERR(qk_debug_print_qvs_portset,
                    "PLFMESX_VMW_ERR %s: Cannot set uplink tree capabilities %llx for port %d, result cap %llx, "
                    "error returned was %s\n",
                    fn, (unsigned long long)QVS_UPLINK_DEVCAPS, port, (unsigned long long)in_force,
                    vmk_StatusToString(cs));
    } else {
        rec.type = QVS_PORT_TYPE_VIRTUAL;
    }
    rec.port_id = port;
    if (have_name) {
        qvs_trim_port_cname(name, rec.client_name, 32);
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Setting clientName to %s for port %d (%x)\n", fn, rec.client_name,
                port, port);
    } else {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_WARN %s: Clientname not found for port %d (%x)\n", fn,
                port, port);
    }
    qvs_get_port_pgname(rec.pg_name, port);
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Setting pgName to %s\n", fn, rec.pg_name);
    bool is_ctldev = have_name && qvs_is_ctldev(name);
    bool is_vns = have_name && strcmp(name, QVS_VNS_PORT_NAME) == 0;
    // Ports without a virtual machine get a fixed text as identity: control devices share one, the
    // service-chaining port uses its own name. An uplink's identity stays empty.
    if (is_ctldev) {
        snprintf(rec.vm_uuid, sizeof(rec.vm_uuid), "%s", "_$none$l2");
    } else if (is_vns) {
        snprintf(rec.vm_uuid, sizeof(rec.vm_uuid), "%s", QVS_VNS_PORT_NAME);
    } else if (!uplink) {
        // A port whose VM has no BIOS UUID (VMK_NOT_FOUND) keeps an empty
        // identity; only a failed read is an error.
        VMK_ReturnStatus us = vmk_PortGetVMBiosUUID(port, rec.vm_uuid, sizeof(rec.vm_uuid));
        if (us != VMK_OK && us != VMK_NOT_FOUND)
            TRQ_ERR(qk_debug_print_qvs_portset,
                    "PLFMESX_VMW_ERR %s: Failed to get BIOS uuid of the vm the port %d (%x) is connected to.\n", fn,
                    port, port);
        // Emptied after a failed read too, so that no partial text reaches the hook.
        if (us != VMK_OK)
            rec.vm_uuid[0] = 0;
    }

    // A port missing from the map is just logged, and the hook is called all the same.
    if (!qvs_lock_port(port, QVS_PSHDL_MUTABLE))
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: portID %d not found !\n", fn, port);
    VMK_ReturnStatus result;
    if (qvs_call_port_state_hook(QVS_PORT_EVENT_LINKUP, &rec) == 0) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Port linkup success %d\n", fn, port);
        if (is_ctldev && vmk_PortUnblock(port) != VMK_OK)
            TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Failed unblock ctldev port %d (%x)\n", fn, port,
                    port);
        if (is_vns && vmk_PortUnblock(port) != VMK_OK)
            TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Failed unblock vnsctldev port %d (%x)\n", fn,
                    port, port);
        result = VMK_OK;
    } else {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Port linkup failure %d\n", fn, port);
        result = TRQ_FAILURE;
    }
    qvs_unlock_port(port);
    if (uplink) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: About to call notify hook for port %d (%x)\n", fn, port, port);
        qvs_call_mac_update_hook(&mac_rec);
        VMK_ReturnStatus us = vmk_PortUnblock(port);
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: returned %s from port unblock uplink port %d (%x)\n", fn,
                vmk_StatusToString(us), port, port);
        // For an uplink the status of the unblock replaces the result of the hook above.
        result = us;
    } else {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Skipping notification for non-physical port %d (%x)\n", fn, port,
                port);
    }
    qvs_set_pcpu_pshandle(nullptr, QVS_PSHDL_NONE, fn);
    return result;
}

// The record carries the type and port ID, and its other fields stay zero. A failed hook is logged
// but the result is still VMK_OK, so the data path cannot refuse a link-down.
VMK_ReturnStatus qk_netif_port_linkdown(vmk_Portset *ps, vmk_SwitchPortID port)
{
    const char *fn = "qk_netif_port_linkdown";
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: port %d\n", fn, port);
    qvs_portstate_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.type = qvs_is_uplink(port) ? QVS_PORT_TYPE_PHYSICAL : QVS_PORT_TYPE_VIRTUAL;
    qvs_set_pcpu_pshandle(ps, QVS_PSHDL_MUTABLE, fn);
    qvs_lock_port(port, QVS_PSHDL_MUTABLE);
    rec.port_id = port;
    if (qvs_call_port_state_hook(QVS_PORT_EVENT_LINKDOWN, &rec) == 0)
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Port linkdown success %d\n", fn, port);
    else
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Port linkdown failure %d\n", fn, port);
    qvs_unlock_port(port);
    qvs_set_pcpu_pshandle(nullptr, QVS_PSHDL_NONE, fn);
    return VMK_OK;
}

// Reports the port to the data path and then drops it from the port map, in that order so that the
// entry still exists while the hook runs. Failures are logged without stopping the disconnect, and
// both returns give VMK_OK.
VMK_ReturnStatus qk_netif_port_disconnect(vmk_Portset *ps, vmk_SwitchPortID port)
{
    const char *fn = "qk_netif_port_disconnect";
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: port %d\n", fn, port);
    qvs_portstate_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.port_id = port;
    char name[VMK_PORT_CLIENT_NAME_MAX];
    // Connect returns early for this name without adding a map entry, so the hook call is enough
    // here: there is nothing to lock or remove.
    if (qvs_read_client_name(port, name, sizeof(name)) && strcmp(name, QVS_VNS_PORT_NAME) == 0) {
        rec.type = QVS_PORT_TYPE_VIRTUAL;
        qvs_call_port_state_hook(QVS_PORT_EVENT_DISCONNECT, &rec);
        return VMK_OK;
    }
    qvs_set_pcpu_pshandle(ps, QVS_PSHDL_MUTABLE, fn);
    qvs_lock_port(port, QVS_PSHDL_MUTABLE);
    if (qvs_is_uplink(port)) {
        uint64_t caps = 0;
        // Gives back the capabilities that link-up requested, and skips the update if none are in
        // force.
        if (vmk_PortQueryDevCap(port, &caps) == VMK_OK && caps) {
            uint64_t in_force;
            if (vmk_PortUpdateDevCap(port, 0, &in_force) != VMK_OK)
                TRQ_ERR(qk_debug_print_qvs_portset,
                        "PLFMESX_VMW_ERR %s: Failed releasing device capabilities for device %d (%x)\n", fn, port,
                        port);
        }
        rec.type = QVS_PORT_TYPE_PHYSICAL;
    } else {
        rec.type = QVS_PORT_TYPE_VIRTUAL;
    }
    vmk_PortFRP frp;
    // The address comes from outputFilter, the accepted filter. If the read fails, rec.mac stays
    // zero and the hook still runs.
    if (vmk_PortGetFRP(port, &frp) == VMK_OK)
        memcpy(rec.mac, frp.outputFilter.unicastAddr, 6);
    else
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Cannot get FRP for port %d (%x)\n", fn, port, port);
    if (qvs_call_port_state_hook(QVS_PORT_EVENT_DISCONNECT, &rec) != 0)
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_WARN %s: Disconnect failed for port id %d\n", fn, port);
    qvs_portmap_remove(port);
    qvs_set_pcpu_pshandle(nullptr, QVS_PSHDL_NONE, fn);
    return VMK_OK;
}

static void qvs_update_link(vmk_SwitchPortID port)
{
    const char *fn = "qk_netif_port_uplink_policy";
    vmk_LinkStatus ls;
    if (vmk_PortGetLinkStatus(port, &ls) != VMK_OK) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Cannot retrieve link state, speed, or duplex for port %d (%x)\n", fn,
                port, port);
        return;
    }
    qvs_linkchange_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.port_id = port;
    // Speed and duplex are filled in for a definite half or full duplex. In the other cases both
    // stay 0, and the hook still gets the link state.
    if (ls.duplex == VMK_LINK_DUPLEX_HALF) {
        rec.duplex = 0;
        rec.speed = ls.speed;
    } else if (ls.duplex == VMK_LINK_DUPLEX_FULL) {
        rec.duplex = 1;
        rec.speed = ls.speed;
    } else if (ls.duplex == VMK_LINK_DUPLEX_AUTO) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Received invalid case of VMK_UPLINK_AUTO_NEGOTIATION\n", fn);
    } else {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Received invalid duplex %d\n", fn, ls.duplex);
    }
    // State 1 is passed on as 1 and each other state as 2, so the hook does not see 0.
    rec.link = ls.state == 1 ? 1 : 2;
    qvs_call_link_change_hook(&rec);
}

static void qvs_update_vm_uuid(vmk_SwitchPortID port)
{
    const char *fn = "qk_netif_port_update";
    char uuid[48];
    uint32_t max = vmk_PortVMInstanceUUIDMaxLen();
    // Too large a maximum is just logged; the read below is given the size of the buffer, 48
    // bytes, as its limit.
    if (max > sizeof(uuid))
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: UUID length[%d] is bigger than expected\n", fn, max);
    memset(uuid, 0, sizeof(uuid));
    VMK_ReturnStatus st = vmk_PortGetVMInstanceUUID(port, uuid, sizeof(uuid));
    if (st != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Failed to get UUID, PortID 0x%x status 0x%x\n", fn,
                port, st);
        return;
    }
    // The size of the whole buffer, not the length of the text; the buffer was zeroed before the
    // read.
    uint32_t len = sizeof(uuid);
    qvs_call_port_data_hook(13, port, uuid, &len);
}

// Passes a port's address on to the data path and accepts the requested filter. frp_rec may be
// null: the filter in force is then used and nothing is accepted. An uplink is unblocked without a
// hook call. The other ports are unblocked at the end, even if no filter could be read.
static void qvs_update_frp(vmk_SwitchPortID port, vmk_PortFRP *frp_rec)
{
    const char *fn = "qk_netif_port_update";
    if (qvs_is_uplink(port)) {
        vmk_PortUnblock(port);
        return;
    }
    if (qvs_lock_port(port, QVS_PSHDL_MUTABLE))
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Locked port %d (%x)\n", fn, port, port);
    else
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Could not lock port %d (%x)\n", fn, port, port);
    // Declared outside the branch because filter may still point into it afterwards.
    vmk_PortFRP current;
    const vmk_EthFilter *filter = nullptr;
    if (frp_rec) {
        filter = &frp_rec->requestedFilter;
    } else {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: port %d ethFRP data is not passed \n", fn, port);
        if (vmk_PortGetFRP(port, &current) == VMK_OK)
            filter = &current.outputFilter;
        else
            TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: ethfilter is NULL!!!\n", fn);
    }
    if (filter) {
        // A zero address has a hook of its own. A nonzero one counts only with the unicast flag
        // set; without the flag no hook is called. With it, the non-zero hook runs first, then the
        // MAC update hook, which carries the address, DV port number and name.
        if (qvs_mac_is_zero(filter->unicastAddr)) {
            qvs_call_zero_mac_received_hook(port);
        } else if (filter->flags & VMK_ETH_FILTER_UNICAST_ADDR) {
            TRQ_DBG(qk_debug_print_qvs_portset, "%s: Updating MAC for valid port %d (%x)\n", fn, port, port);
            qvs_call_non_zero_mac_received_hook(port);
            qvs_machook_t rec;
            memset(&rec, 0, sizeof(rec));
            rec.port_id = port;
            memcpy(rec.mac, filter->unicastAddr, 6);
            rec.dvport = qvs_dvport_number(port);
            char name[VMK_PORT_CLIENT_NAME_MAX];
            if (qvs_read_client_name(port, name, sizeof(name)))
                qvs_trim_port_cname(name, rec.client_name, sizeof(rec.client_name));
            else
                TRQ_DBG(qk_debug_print_qvs_portset, "%s: Not setting clientName for port %d (%x), not set\n", fn,
                        port, port);
            qvs_call_mac_update_hook(&rec);
        }
        qvs_unlock_port(port);
        if (frp_rec) {
            // The switch accepts every requested filter.
            frp_rec->outputFilter = frp_rec->requestedFilter;
            const vmk_EthFilter &a = frp_rec->outputFilter;
            TRQ_DBG(qk_debug_print_qvs_portset, "%s: accepted %s, %u multicast\n", fn,
                    qk_mac_str(a.unicastAddr).s, a.numMulticastAddresses);
            // The number of addresses comes from the request, so the array size limits the loop as
            // well.
            for (uint32_t i = 0; i < a.numMulticastAddresses && i < VMK_ETH_FILTER_MAX_MCAST; i++)
                TRQ_DBG(qk_debug_print_qvs_portset, "%s: multicast %s\n", fn,
                        qk_mac_str(a.multicastAddresses[i]).s);
        }
    } else {
        qvs_unlock_port(port);
    }
    vmk_PortUnblock(port);
}

// Dispatches one change by its code. data is used for VMK_PORT_UPDATE_ETH_FRP alone and may be
// null there. A VLAN change or an unknown code is logged, calls no hook and still returns VMK_OK.
VMK_ReturnStatus qk_netif_port_update(vmk_Portset *ps, vmk_SwitchPortID port, uint32_t code, void *data)
{
    const char *fn = "qk_netif_port_update";
    // The first test matters while the service-chaining port does not exist: its ID is then 0,
    // which a port ID of 0 would match.
    if (qk_vns_l2dev_port && port == qk_vns_l2dev_port)
        return VMK_OK;
    qvs_set_pcpu_pshandle(ps, QVS_PSHDL_MUTABLE, fn);
    switch (code) {
    case VMK_PORT_UPDATE_LINK_CHANGE:
        qvs_update_link(port);
        break;
    case VMK_PORT_UPDATE_VLAN:
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Got VMK_PORT_UPDATE_VLAN\n", fn);
        break;
    case VMK_PORT_UPDATE_VM_UUID:
        qvs_update_vm_uuid(port);
        break;
    case VMK_PORT_UPDATE_ETH_FRP:
        qvs_update_frp(port, static_cast<vmk_PortFRP *>(data));
        break;
    default:
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_ERR %s: WARNING: Unknown op: %d\n", fn, code);
        break;
    }
    qvs_set_pcpu_pshandle(nullptr, QVS_PSHDL_NONE, fn);
    return VMK_OK;
}

}  // namespace trq
