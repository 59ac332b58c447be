// Port timers: the uplink timer, one second after an uplink's link came up,
// replays a link change the host did not report for every uplink whose real
// link differs from the recorded one; the zero-MAC timer, a minute after the
// last zero or non-zero MAC report, tells the supervisor about VMs still
// without a MAC. Also the two MAC-report hooks (slots 13 and 14) and the
// native-VLAN test of host kernel NICs.
#include <cstring>

#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq.h>
#include <hsw/qvs_trq_link.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "platform/qk_platform_timer.h"
#include "platform/qk_platform_tx.h"
#include "portev/qk_port_events.h"
#include "hostport/qk_uplink_table.h"
#include "portev/qk_port_timer_state.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "switch/qk_switch_hooks.h"
#include "vmk/vmk_heap.h"
#include "portev/qk_portev_log.h"

// Two one-shot timers share one pattern: a start function sets running and arms the timer, and the
// callback passes the common gate, does one pass and leaves the gate. Each pass clears running
// first, so the timer can be armed again while the pass is still at work. The uplink pass compares
// the host's link state with the table and feeds differences back through qvs_netif_port_state_cb,
// whose link-up handler starts this timer again. The zero-MAC pass works on the zero_mac marks
// that the two MAC-report hooks set and clear.
qk_port_timer qk_uplink_timer;
qk_port_timer qk_zero_mac_timer;

// One gate serves both timers, so closing it turns away the callbacks of both.
qk_platform_timer_gate qk_port_timer_gate;

namespace {

// Counts the callback in; false (counted out again, the timer marked idle)
// once the timers are closed.
bool qk_port_timer_enter(qk_port_timer *t)
{
    if (qk_platform_timer_gate_enter(&qk_port_timer_gate))
        return true;
    qk_store(&t->running, 0);
    return false;
}

void qk_uplink_timer_cb(uint64_t)
{
    if (!qk_port_timer_enter(&qk_uplink_timer))
        return;
    qk_process_uplink_timer();
    qk_platform_timer_gate_leave(&qk_port_timer_gate);
}

void qk_zero_mac_timer_cb(uint64_t)
{
    if (!qk_port_timer_enter(&qk_zero_mac_timer))
        return;
    qk_process_zero_mac_veth_timer();
    qk_platform_timer_gate_leave(&qk_port_timer_gate);
}

}  // namespace

void qk_uplink_timer_start(void)
{
    const char *fn = "qk_uplink_timer_start";
    if (qk_load(&qk_uplink_timer.running) != 1) {
        // Set before the timer is armed. The callback clears running, and if the store came after
        // the arming, an early callback's 0 could be overwritten by this 1 and later starts would
        // be skipped.
        qk_store(&qk_uplink_timer.running, 1);
        qk_platform_timer_t h = qk_platform_timer_start(qk_uplink_timer_cb, 0, QK_UPLINK_TIMER_US, "uplink_timer");
        if (h == QK_PLATFORM_TIMER_INVALID) {
            // Taking running back lets the next link-up try again; left at 1, it would block every
            // later start.
            qk_store(&qk_uplink_timer.running, 0);
            __atomic_store_n(&qk_uplink_timer.handle, (qk_platform_timer_t)0, __ATOMIC_RELEASE);
            QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Error starting uplink timer", fn);
        } else {
            __atomic_store_n(&qk_uplink_timer.handle, h, __ATOMIC_RELEASE);
        }
    }
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Uplink timer started", fn);
}

void qk_zero_mac_veth_timer_start(void)
{
    const char *fn = "qk_zero_mac_veth_timer_start";
    if (qk_load(&qk_zero_mac_timer.running) == 1)
        return;
    // Same order as for the uplink timer: running is set first and taken back if arming fails, so
    // that a later MAC report can try again.
    qk_store(&qk_zero_mac_timer.running, 1);
    qk_platform_timer_t h =
        qk_platform_timer_start(qk_zero_mac_timer_cb, 0, QK_ZERO_MAC_TIMER_US, "zero_mac_veth_timer");
    if (h == QK_PLATFORM_TIMER_INVALID) {
        qk_store(&qk_zero_mac_timer.running, 0);
        __atomic_store_n(&qk_zero_mac_timer.handle, (qk_platform_timer_t)0, __ATOMIC_RELEASE);
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Error starting zero mac  timer", fn);
        return;
    }
    __atomic_store_n(&qk_zero_mac_timer.handle, h, __ATOMIC_RELEASE);
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Zero Mac Veth timer started", fn);
}

// Returns 0 after a full pass. It returns -1 without memory for the record, or when a portset
// handle is already held or cannot be acquired, and in the last two cases the remaining slots are
// not looked at.
int qk_process_uplink_timer(void)
{
    const char *fn = "qk_process_uplink_timer";
    // Cleared before the work because a replayed link-up calls qk_uplink_timer_start. With running
    // still at 1 that call would arm nothing.
    qk_store(&qk_uplink_timer.running, 0);
    qvs_portstate_t *rec = static_cast<qvs_portstate_t *>(vmk_HeapAlloc(qssnet_default_heap, sizeof(qvs_portstate_t)));
    if (!rec)
        return -1;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Process uplink timer callback", fn);
    memset(rec, 0, sizeof(*rec));
    int result = 0;
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++) {
        qk_phys_port_entry_t &e = qk_phys_port_table[s];
        // The port events change the table under the port's mutable portset
        // handle: only the in-use word and the host port ID are read before
        // the check holds one too, and the slot is looked at again under it.
        if (__atomic_load_n(&e.in_use, __ATOMIC_ACQUIRE) == 0)
            continue;
        uint32_t ltl = QK_LTL_FIRST_PHYSICAL + s;
        uint32_t port = __atomic_load_n(&e.port_id, __ATOMIC_RELAXED);
        uint32_t state = qvs_get_port_link_state(port);
        // State 0 is neither up (1) nor down (2), so there is nothing to compare or replay.
        if (state == 0)
            continue;
        qvs_pshdl_type held = qvs_get_curr_hdl_type(port);
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Handle Type %d", fn, (int)held);
        // The pass is about to acquire the handle itself, so it expects to hold none for this
        // port. If one is held, it stops instead of acquiring a second.
        if (held != QVS_PSHDL_NONE) {
            QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Unexpected hdl type portID %d hdl type %d", fn, (int)port, (int)held);
            result = -1;
            break;
        }
        vmk_Portset *ps = nullptr;
        VMK_ReturnStatus st = qvs_acquire_pslock(port, VMK_PORTSET_HANDLE_MUTABLE, &ps);
        if (st != VMK_OK) {
            QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Cannot acquire mutable portset handle. Error %s", fn,
                      vmk_StatusToString(st));
            result = -1;
            break;
        }
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Acquired mutable portset handle lock", fn);
        if (e.in_use == 0 || e.port_id != port) {
            // Removed or taken by another port meanwhile.
            qvs_release_pslock(ps);
            continue;
        }
        if (state == e.link_state) {
            // qk_linkup_uplink has no such call itself, so an uplink whose link-up was reported
            // normally gets it here, on the timer run that follows.
            if (state == 1)
                qk_add_bd_dr_port(ltl);
            qvs_release_pslock(ps);
            continue;
        }
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: PortID[%d] (ltl = %u)  is actually link %s", fn, (int)port, ltl,
                  state == 2 ? "DOWN" : "UP");
        // The record is reused from slot to slot, so it is cleared to keep one uplink's data out
        // of the next one's event. Fields not set below, such as the VM UUID, stay zero.
        memset(rec, 0, sizeof(*rec));
        rec->port_id = port;
        rec->type = QVS_PORT_TYPE_PHYSICAL;
        memcpy(rec->client_name, e.nic_name, sizeof(rec->client_name));
        memcpy(rec->pg_name, e.pg_name, sizeof(rec->pg_name));
        uint32_t mac_len = 6;
        // On failure link_state has not been changed yet, so a later run sees the same difference
        // and can try again.
        if (qk_get_port_mac_addr(ltl, rec->mac, &mac_len) != 0) {
            QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Failed getting MAC addr for PortID[%d], ltl = %u", fn, (int)port, ltl);
            qvs_release_pslock(ps);
            continue;
        }
        // Recorded before the replay. A replayed link-up starts the timer again, and that run then
        // finds equal states and replays nothing, which ends the cycle.
        e.link_state = state;
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Set link_state of LTL %u (phys_port_table[%d]) to %d", fn, ltl, (int)s,
                  (int)state);
        if (state == 1)
            qk_add_bd_dr_port(ltl);
        // 2 becomes a link-down and any other state left at this point a link-up. With 1 recorded
        // and 2 real, qk_linkdown runs and sets netq_filter_pending for the next link-up. The
        // mutable handle is held until the handler returns.
        qvs_netif_port_state_cb(state == 2 ? QK_PORT_LINKDOWN : QK_PORT_LINKUP, rec);
        qvs_release_pslock(ps);
    }
    vmk_HeapFree(qssnet_default_heap, rec);
    return result;
}

int32_t qvs_zero_mac_received(uint32_t port_id)
{
    uint32_t slot = qk_get_port_location(port_id, 2);
    if (slot >= QK_NUM_VETH_PORTS)
        return 0;
    // Stopping and starting again restarts the full delay, so the check waits until the reports
    // have been quiet for that long. The mark is changed in between.
    qk_zero_mac_veth_timer_stop();
    qk_veth_entry(slot)->zero_mac = 1;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s:for port %d", "qvs_zero_mac_received", (int)slot);
    qk_zero_mac_veth_timer_start();
    return 0;
}

int32_t qvs_non_zero_mac_received(uint32_t port_id)
{
    uint32_t slot = qk_get_port_location(port_id, 2);
    // Acts only on a port marked zero_mac, so ordinary MAC reports do not keep pushing the timer
    // back for other ports.
    if (slot >= QK_NUM_VETH_PORTS || qk_veth_entry(slot)->zero_mac != 1)
        return 0;
    qk_zero_mac_veth_timer_stop();
    qk_veth_entry(slot)->zero_mac = 0;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: port %d", "qvs_non_zero_mac_received", (int)slot);
    qk_zero_mac_veth_timer_start();
    return 0;
}

int qk_process_zero_mac_veth_timer(void)
{
    const char *fn = "qk_process_zero_mac_veth_timer";
    qk_store(&qk_zero_mac_timer.running, 0);
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Zero mac timer expires. Checking for zero mac", fn);
    uint32_t hb = 0;
    // The supervisor counts as alive only if the query succeeds and the heartbeat is not zero.
    bool alive = qk_get_dpa_heartbeat(0, &hb) == 0 && hb != 0;
    bool flagged = false;
    int32_t n = qk_veth_limit();
    for (int32_t s = 0; s < n; s++) {
        qk_veth_port_entry_t *e = qk_veth_entry((uint32_t)s);
        if (e->zero_mac != 1)
            continue;
        flagged = true;
        QK_PORTEV_LOG(QKDEBUG_INFO, "%s: VM on veth %d with clientName - %s has zero mac", fn, (int)s,
                  e->hdr.client_name);
        if (alive) {
            // The mark is cleared only when the message is sent, so one report gives one message.
            // With no heartbeat it stays set, and a later pass can still report the VM.
            e->zero_mac = 0;
            qk_datapath_syslog_print(1, "qssnet", "%s: 0 Mac provided by VM on Veth%d with clientName %s", fn, (int)s,
                                     e->hdr.client_name);
        }
    }
    if (flagged && !alive)
        QK_PORTEV_LOG(QKDEBUG_LOG, "PLFMESX_ZEROMAC_MSG %s: Not sending Zero mac syslog", fn);
    return 0;
}

// Returns 0 if an uplink in the VLAN's bridge domain has the same native VLAN as this kernel NIC,
// and -1 otherwise. Ports of another type, ports with an uplink pinning and failed lookups also
// give -1.
int32_t qvs_check_if_vmk_vlan_is_uplink_native_vlan(uint32_t port_id)
{
    const char *fn = "qvs_check_if_vmk_vlan_is_uplink_native_vlan";
    uint32_t ltl = qk_veth_port_dev_to_ltl(port_id);
    uint32_t type = 0;
    if (ltl == 0 || qk_platform_get_port_type(&port_id, &type) != 0 || type != QK_PLATFORM_PORT_VMK)
        return -1;
    uint32_t pinned = 0;
    if (qk_get_port_veth_to_phys_pinning(ltl, &pinned) == 0)
        return -1;
    uint32_t vlan = 0;
    if (qk_get_port_native_vlan(ltl | QK_PORT_KEY_RESOLVED, &vlan) != 0) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Failed getting vlan for ltl %d", fn, (int)ltl);
        return -1;
    }
    // VLANs 1 to 4094 are mapped to their bridge domain; other values, such as 0 or 4095, use 0.
    uint32_t hwbd = vlan >= 1 && vlan <= 4094 ? qk_get_vlan_hwbd(vlan) : 0;
    // 0xFFFFFFFF asks for the first port, and each call then moves next on to the following one
    // until a nonzero result ends the walk. Virtual ports in the domain are skipped.
    for (uint32_t next = 0xFFFFFFFF; qk_get_next_bd_port(hwbd, &next) == 0;) {
        if (!qk_ltl_is_physical(next))
            continue;
        uint32_t uv = 0;
        if (qk_get_port_native_vlan(next | QK_PORT_KEY_RESOLVED, &uv) == 0 && uv == vlan) {
            QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: portID %d veth_ltl %d phy_ltl %d native vlan %d", fn, (int)port_id,
                      (int)ltl, (int)next, (int)vlan);
            return 0;
        }
    }
    return -1;
}

// Puts timers, gate and tables into their starting state. It does not stop a timer, and clearing
// the structures drops their handles, so neither timer may be armed when this runs.
void qk_port_events_reset(void)
{
    memset(&qk_uplink_timer, 0, sizeof(qk_uplink_timer));
    memset(&qk_zero_mac_timer, 0, sizeof(qk_zero_mac_timer));
    qk_platform_timer_gate_open(&qk_port_timer_gate);
    memset(qk_uplk_port_table, 0, sizeof(qk_uplk_port_table));
    memset(qk_port_prop_flags, 0, sizeof(qk_port_prop_flags));
}
