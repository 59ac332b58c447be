// The switch-level operations of the portset class: creating the switch
// (port count, operations, management port, the module's own device ports,
// the data path told), destroying it, port reservations, the uplink-policy
// query, and packet scheduling, where every received frame enters.
#include <cstdio>
#include <cstring>

#include "trq_internal.h"

// Nonzero hands received packets on as whole lists, zero one by one. It is read and written with
// relaxed atomics, as it may change while frames arrive and no other data depends on it.
uint32_t qvs_do_packet_list = 1;

namespace trq {

// 1 while a switch exists. The module supports one at a time, and qk_netif_init refuses a second
// on this flag.
uint8_t vswitch_created;

namespace {

// Static rather than on the stack of qk_netif_init, so that the table handed to the host stays
// valid after that call returns.
vmk_PortsetOps ps_ops;
char orvalis_ps_name_buf[VMK_PORTSET_NAME_MAX];
// Points to the buffer above once creation has fully succeeded and is null otherwise;
// qk_netif_fini relies on this to decide whether to report a destroyed switch.
const char *orvalis_ps_name;

constexpr uint32_t QVS_MAX_PORTS = 990;
// Second and last try when the host refuses the computed count.
constexpr uint32_t QVS_MAX_PORTS_RETRY = 216;

// Takes 32 off the portset size and caps the rest at 990: a size of 512 gives 480, while 1024
// gives 992 and so 990.
uint32_t qvs_max_ports_for_size(uint32_t size)
{
    // Smaller sizes are caught first because the unsigned subtraction below would wrap round to a
    // huge number.
    if (size <= 31) {
        TRQ_L1(qk_debug_print_qvs_portset, "%s bad portset size %d\n", "qk_netif_init", size);
        return QVS_MAX_PORTS;
    }
    uint32_t m = size - 32;
    return m > QVS_MAX_PORTS ? QVS_MAX_PORTS : m;
}

void qvs_client_name(vmk_SwitchPortID port, char *buf, uint32_t len)
{
    // A port without a client name gets an empty string, so callers can compare the result without
    // a check; buf needs room for at least one byte.
    if (vmk_PortClientNameGet(port, buf, len) != VMK_OK)
        buf[0] = 0;
}

}  // namespace

// Puts the statics back to the state with no switch. With the name pointer null,
// qvs_get_portset_id returns null and qk_netif_fini would send no destroyed event.
void qvs_portset_state_reset(void)
{
    vswitch_created = 0;
    orvalis_ps_name = nullptr;
    memset(&ps_ops, 0, sizeof(ps_ops));
    qvs_clear_l2_devices();
    qk_vns_l2dev_port = 0;
}

VMK_ReturnStatus qk_netif_init(vmk_Portset *ps)
{
    const char *fn = "qk_netif_init";
    VMK_ReturnStatus st = TRQ_FAILURE;
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Entered\n", fn);
    // Tested before the use count is raised, so this return has nothing to undo.
    if (vswitch_created == 1) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Quokka vSwitch instance already created, returning error\n", fn);
        return TRQ_EXISTS;
    }
    // Holds the module loaded while the switch exists. From here on each failure has to go through
    // the fail label, which gives the count back.
    if (vmk_ModuleIncUseCount(quokka_module_id) != VMK_OK)
        return TRQ_FAILURE;
    const char *name = vmk_PortsetName(ps);
    // Records the portset for this CPU while the calls below run; both exits of the function clear
    // it again.
    qvs_set_pcpu_pshandle(ps, QVS_PSHDL_MUTABLE, fn);

    uint32_t size = vmk_PortsetSize(ps);
    uint32_t max_ports = qvs_max_ports_for_size(size);
    // Declared ahead of the first goto, since C++ forbids a jump past an initialised variable. It
    // tells the fail path whether there may be device ports to remove.
    bool ports_created = false;
    qvs_switchstate_t rec;

    VMK_ReturnStatus hs = vmk_PortsetSetMaxPorts(ps, max_ports);
    if (hs != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Could not set max ports to %d. Trying lower number\n",
                fn, max_ports);
        max_ports = QVS_MAX_PORTS_RETRY;
        hs = vmk_PortsetSetMaxPorts(ps, max_ports);
        if (hs != VMK_OK) {
            TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Could not changed max_ports to %d\n", fn,
                    max_ports);
            goto fail;
        }
    }
    // The data path is told the count the host really accepted, either the computed one or 216.
    if (qvs_call_set_max_ports_hook(max_ports) != 0) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_ERR: %s: Could not update portset: %d\n", fn,
                max_ports);
        goto fail;
    }

    // Old device records are dropped before the ports are added further down, so that nothing is
    // left over from an earlier switch.
    qvs_clear_l2_devices();
    qk_vns_l2dev_port = 0;
    memset(&ps_ops, 0, sizeof(ps_ops));
    ps_ops.reserved = 0;
    ps_ops.destroy = qk_netif_fini;
    ps_ops.dispatch = qk_netif_pkt_sched;
    ps_ops.portConnect = qk_netif_port_connect;
    ps_ops.portDisconnect = qk_netif_port_disconnect;
    ps_ops.portEnable = qk_netif_port_linkup;
    ps_ops.portDisable = qk_netif_port_linkdown;
    ps_ops.portUpdate = qk_netif_port_update;
    ps_ops.query = qk_netif_query;
    ps_ops.portReserve = qk_netif_port_reserve;
    ps_ops.portUnreserve = qk_netif_port_unreserve;
    hs = vmk_PortsetSetOps(ps, &ps_ops);
    if (hs != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Could not set portset ops: %s\n", fn,
                vmk_StatusToString(hs));
        goto fail;
    }
    TRQ_INFO(qk_debug_print_qvs_portset, "%s: DVS switch %s activated with portset size %d, max_ports %d\n", fn,
             name, size, max_ports);
    // Set before the ports are created, so the fail label has to clear it again.
    vswitch_created = 1;

    if (vmk_PortsetReserveMgmtPort(ps) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: can't reserve management port\n", fn);
        goto fail;
    }
    // Set before the first device port is added, so the fail path calls both removals even when
    // only one port, or neither, was added; they have to cope with that.
    ports_created = true;
    if (qvs_add_l2_port(ps) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_WARN %s: Cannot create l2 port, exiting\n", fn);
        goto fail;
    }
    if (qvs_add_vns_l2dev_port(ps) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_WARN %s: vns l2 port create failed\n", fn);
        goto fail;
    }

    memset(&rec, 0, sizeof(rec));
    rec.name = name;
    rec.portset = ps;
    if (qvs_call_switch_state_hook(QVS_SWITCH_CREATED, &rec) != 0) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_WARN %s: Failed to create switch!\n", fn);
        goto fail;
    }

    // The name is copied because it is needed again at destruction. A null name becomes an empty
    // text, yet the pointer below is still set, so the destroyed event is sent in that case too.
    snprintf(orvalis_ps_name_buf, sizeof(orvalis_ps_name_buf), "%s", name ? name : "");
    orvalis_ps_name = orvalis_ps_name_buf;
    TRQ_DBG(qk_debug_print_qvs_portset, "%s:%d Returning %s\n", fn, __LINE__, vmk_StatusToString(VMK_OK));
    qvs_set_pcpu_pshandle(nullptr, QVS_PSHDL_NONE, fn);
    return VMK_OK;

fail:
    // A failed creation leaves nothing behind: the device ports go and the
    // next creation is not refused as a second switch.
    if (ports_created) {
        qvs_remove_vns_l2_port();
        qvs_remove_l2_port(ps);
        qvs_clear_l2_devices();
    }
    vswitch_created = 0;
    TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_WARN %s:%d Returning %s\n", fn, __LINE__,
            vmk_StatusToString(st));
    vmk_ModuleDecUseCount(quokka_module_id);
    qvs_set_pcpu_pshandle(nullptr, QVS_PSHDL_NONE, fn);
    return TRQ_FAILURE;
}

// Undoes qk_netif_init: device ports first, then the destroyed event, then the use count and the
// flag. Failed removals are only logged, so the call always returns VMK_OK.
VMK_ReturnStatus qk_netif_fini(vmk_Portset *ps)
{
    const char *fn = "qk_netif_fini";
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Entered\n", fn);
    qvs_set_pcpu_pshandle(ps, QVS_PSHDL_MUTABLE, fn);
    // All ports stay locked only while the device ports are removed; the data path is told after
    // they are unlocked.
    qvs_lock_all_ports(QVS_PSHDL_MUTABLE);
    if (qvs_remove_l2_port(ps) != VMK_OK)
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Failed removing l2 port\n", fn);
    if (qvs_remove_vns_l2_port() != VMK_OK)
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Failed removing vns l2 port\n", fn);
    qvs_unlock_all_ports();
    qvs_set_pcpu_pshandle(nullptr, QVS_PSHDL_NONE, fn);
    if (orvalis_ps_name) {
        qvs_switchstate_t rec;
        memset(&rec, 0, sizeof(rec));
        // The destroyed event identifies the switch by name alone; its portset field stays null
        // from the memset.
        rec.name = orvalis_ps_name;
        qvs_call_switch_state_hook(QVS_SWITCH_DESTROYED, &rec);
        orvalis_ps_name = nullptr;
    }
    vmk_ModuleDecUseCount(quokka_module_id);
    vswitch_created = 0;
    return VMK_OK;
}

// Shared by reserve and unreserve, which do no more than log the port and its client name; un only
// selects the wording of the log line.
static VMK_ReturnStatus qvs_reserve_common(vmk_Portset *ps, vmk_SwitchPortID port, const char *fn, bool un)
{
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Entered\n", fn);
    char name[VMK_PORT_CLIENT_NAME_MAX];
    if (vmk_PortClientNameGet(port, name, sizeof(name)) == VMK_OK) {
        if (un)
            TRQ_DBG(qk_debug_print_qvs_portset, "%s: DEBUG port %d-%x clientName is %s\n", fn, port, port, name);
        else
            TRQ_DBG(qk_debug_print_qvs_portset, "%s: DEBUG port %d (%x) clientName is %s\n", fn, port, port, name);
    } else {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: DEBUG port %d (%x) clientName is NULL\n", fn, port, port);
    }
    qvs_set_pcpu_pshandle(ps, QVS_PSHDL_MUTABLE, fn);
    qvs_set_pcpu_pshandle(nullptr, QVS_PSHDL_NONE, fn);
    return VMK_OK;
}

VMK_ReturnStatus qk_netif_port_reserve(vmk_Portset *ps, vmk_SwitchPortID port)
{
    return qvs_reserve_common(ps, port, "qk_netif_port_reserve", false);
}

VMK_ReturnStatus qk_netif_port_unreserve(vmk_Portset *ps, vmk_SwitchPortID port)
{
    return qvs_reserve_common(ps, port, "qk_netif_port_unreserve", true);
}

// Only an unknown query or the management port yields TRQ_FAILURE. In the other cases the host
// gets VMK_OK, and the hook's own answer shows only in the log.
VMK_ReturnStatus qk_netif_query(vmk_Portset *ps, uint32_t query_id, void *query_data)
{
    const char *fn = "qk_netif_query";
    VMK_ReturnStatus result = VMK_OK;
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Query_ID %d\n", fn, query_id);
    qvs_set_pcpu_pshandle(ps, QVS_PSHDL_MUTABLE, fn);
    qvs_lock_all_ports(QVS_PSHDL_MUTABLE);
    if (query_id != VMK_PORTSET_QUERY_UPLINK_POLICY) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Unknown Query\n", fn);
        result = TRQ_FAILURE;
    } else if (!query_data) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INV_PARAMS %s: NULL query_data for query_id %d\n", fn,
                query_id);
    } else {
        qk_port_query_t *q = static_cast<qk_port_query_t *>(query_data);
        char name[VMK_PORT_CLIENT_NAME_MAX];
        qvs_client_name(q->portID, name, sizeof(name));
        // The management port has no uplink policy to report, so it is turned away before the hook
        // is asked.
        if (strcmp(name, "Management") == 0) {
            TRQ_DBG(qk_debug_print_qvs_portset, "%s: Skipping UplinkPolicy query for mgmt port.\n", fn);
            // The hook is called only when the host's array has room for
            // VMK_UPLINK_POLICY_MAX_UPLINKS entries, so a full answer fits.
            result = TRQ_FAILURE;
        } else if (q->uplinkRoom < VMK_UPLINK_POLICY_MAX_UPLINKS) {
            TRQ_ERR(qk_debug_print_qvs_portset,
                    "PLFMESX_INTERNAL_WARN %s: VMware provided space for %d uplinks whereas Tql supports %d uplinks.\n",
                    fn, q->uplinkRoom, VMK_UPLINK_POLICY_MAX_UPLINKS);
        } else {
            int32_t r = qvs_call_port_query_hook(q->portID, q, QVS_PORT_QUERY_LEN);
            TRQ_DBG(qk_debug_print_qvs_portset, "%s: After: @query=%p len=%u portID=0x%x @upName=%p\n", fn,
                    (void *)q, QVS_PORT_QUERY_LEN, q->portID, (void *)q->uplinkNames);
            if (r == 0)
                TRQ_DBG(qk_debug_print_qvs_portset, "%s: Bind Port:%d Suceeded, #Uplinks:%d\n", fn, q->portID,
                        q->numUplinks);
            else
                TRQ_DBG(qk_debug_print_qvs_portset, "%s: Unable to find uplink backing for portID %d\n", fn,
                        q->portID);
        }
    }
    qvs_unlock_all_ports();
    qvs_set_pcpu_pshandle(nullptr, QVS_PSHDL_NONE, fn);
    return result;
}

VMK_ReturnStatus qk_netif_pkt_sched(vmk_Portset *ps, vmk_PktList list, vmk_SwitchPortID port)
{
    const char *fn = "qk_netif_pkt_sched";
    // The local list of refused packets lives in this operation's stack.
    alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
    vmk_PktList refused = reinterpret_cast<vmk_PktList>(space);
    // The raw stack space must be initialised as a list before use, even though only the
    // per-packet branch fills it.
    vmk_PktListInit(refused);
    qvs_set_pcpu_pshandle(ps, QVS_PSHDL_IMMUTABLE, fn);
    int marked = qvs_lock_port(port, QVS_PSHDL_IMMUTABLE);

    // The mode is read once per call, so a list is handled in one mode from start to end even if
    // the setting changes meanwhile.
    if (__atomic_load_n(&qvs_do_packet_list, __ATOMIC_RELAXED)) {
        if (vmk_PktListIsEmpty(list)) {
            TRQ_DBG(qk_debug_print_qvs_portset, "%s: NULL pkt for receive hook\n", fn);
        } else if (qvs_call_packetlist_receive_hook(port, list, QVS_PSHDL_IMMUTABLE) == -1) {
            TRQ_DBG(qk_debug_print_qvs_portset, "%s: No packetlist receive hook\n", fn);
            vmk_PktListReleaseAllPkts(list);
        }
    } else {
        // Each packet leaves the list before its hook call. Those answered with -1 are gathered
        // and released together after the loop, the rest being the hook's.
        while (vmk_PktHandle *pkt = vmk_PktListPopFirstPkt(list))
            if (qvs_call_packet_receive_hook(port, pkt, QVS_PSHDL_IMMUTABLE) == -1)
                vmk_PktListAppendPkt(refused, pkt);
        vmk_PktListReleaseAllPkts(refused);
    }

    // Only a lock call that returned nonzero is matched with an unlock.
    if (marked)
        qvs_unlock_port(port);
    qvs_set_pcpu_pshandle(nullptr, QVS_PSHDL_NONE, fn);
    return VMK_OK;
}

}  // namespace trq

using namespace trq;

// Takes effect with the next call of qk_netif_pkt_sched; one already running keeps the mode it
// read.
void qvs_scheduler_per_packet(void)
{
    __atomic_store_n(&qvs_do_packet_list, 0u, __ATOMIC_RELAXED);
}

void qvs_scheduler_per_packetlist(void)
{
    __atomic_store_n(&qvs_do_packet_list, 1u, __ATOMIC_RELAXED);
}

// Null before creation has succeeded and after destruction. The text lives in a static buffer that
// the next creation overwrites, so a caller that needs it longer should copy it.
const char *qvs_get_portset_id(void)
{
    return orvalis_ps_name;
}
