// The switch hooks: the data path's table of sixteen functions, and one
// call wrapper per slot that answers the slot's unset value while nothing is
// registered. The unregister returns once no call is left inside the hooks.
#include <atomic>
#include <cstring>

#include "trq_internal.h"

namespace trq {

namespace {

// The module's copy. Word 0 is the registered flag. Written only at the data
// path's start and unload; read by the wrappers without a lock.
qvs_switch_hooks_t qvs_switch_hooks;

// Calls inside the data path through a slot; the unregister drains them.
qvs_call_count qvs_hook_calls;

template <typename F>
F qvs_slot(F qvs_switch_hooks_t::*slot)
{
    return __atomic_load_n(&(qvs_switch_hooks.*slot), __ATOMIC_SEQ_CST);
}

// A counted call through a slot; unset is the answer while it is not set.
template <typename F, typename R, typename... A>
R qvs_call(F qvs_switch_hooks_t::*slot, R unset, A... args)
{
    qvs_calls_enter(&qvs_hook_calls);
    F fn = qvs_slot(slot);
    R r = fn ? fn(args...) : unset;
    qvs_calls_leave(&qvs_hook_calls);
    return r;
}

// The same inside the event bracket, which the slot's absence skips.
template <typename F, typename... A>
int32_t qvs_call_bracketed(F qvs_switch_hooks_t::*slot, A... args)
{
    qvs_calls_enter(&qvs_hook_calls);
    F fn = qvs_slot(slot);
    int32_t r = -1;
    if (fn) {
        qvs_call_event_hook(1);
        r = fn(args...);
        qvs_call_event_hook(0);
    }
    qvs_calls_leave(&qvs_hook_calls);
    return r;
}

// Copies slots 1 to 15.
void qvs_store_slots(const qvs_switch_hooks_t &src)
{
#define QVS_STORE_SLOT(s) __atomic_store_n(&qvs_switch_hooks.s, src.s, __ATOMIC_SEQ_CST)
    QVS_STORE_SLOT(switch_state);
    QVS_STORE_SLOT(host_state);
    QVS_STORE_SLOT(port_state);
    QVS_STORE_SLOT(port_data);
    QVS_STORE_SLOT(link_change);
    QVS_STORE_SLOT(mac_update);
    QVS_STORE_SLOT(packet_receive);
    QVS_STORE_SLOT(packetlist_receive);
    QVS_STORE_SLOT(port_status);
    QVS_STORE_SLOT(send_syslog);
    QVS_STORE_SLOT(port_query);
    QVS_STORE_SLOT(event);
    QVS_STORE_SLOT(zero_mac_received);
    QVS_STORE_SLOT(non_zero_mac_received);
    QVS_STORE_SLOT(set_max_ports);
#undef QVS_STORE_SLOT
}

}  // namespace

int32_t qvs_call_switch_state_hook(uint32_t event, qvs_switchstate_t *rec)
{
    return qvs_call_bracketed(&qvs_switch_hooks_t::switch_state, event, rec);
}

int32_t qvs_call_host_state_hook(uint32_t event, qvs_hoststate_t *rec)
{
    return qvs_call(&qvs_switch_hooks_t::host_state, (int32_t)-1, event, rec);
}

int32_t qvs_call_port_state_hook(uint32_t event, qvs_portstate_t *rec)
{
    return qvs_call_bracketed(&qvs_switch_hooks_t::port_state, event, rec);
}

int32_t qvs_call_port_data_hook(uint32_t code, uint32_t port_id, void *data, uint32_t *len)
{
    return qvs_call(&qvs_switch_hooks_t::port_data, (int32_t)-1, code, port_id, data, len);
}

void qvs_call_link_change_hook(qvs_linkchange_t *rec)
{
    qvs_calls_enter(&qvs_hook_calls);
    if (qvs_link_change_hook_t fn = qvs_slot(&qvs_switch_hooks_t::link_change)) {
        qvs_call_event_hook(1);
        fn(rec);
        qvs_call_event_hook(0);
    }
    qvs_calls_leave(&qvs_hook_calls);
}

int32_t qvs_call_mac_update_hook(qvs_machook_t *rec)
{
    return qvs_call(&qvs_switch_hooks_t::mac_update, (int32_t)0, rec);
}

int32_t qvs_call_packet_receive_hook(uint32_t port_id, vmk_PktHandle *pkt, uint32_t hdl_type)
{
    return qvs_call(&qvs_switch_hooks_t::packet_receive, (int32_t)-1, port_id, pkt, hdl_type);
}

int32_t qvs_call_packetlist_receive_hook(uint32_t port_id, vmk_PktList list, uint32_t hdl_type)
{
    return qvs_call(&qvs_switch_hooks_t::packetlist_receive, (int32_t)-1, port_id, list, hdl_type);
}

int32_t qvs_call_send_syslog_hook(uint32_t severity, const char *tag, const char *msg)
{
    return qvs_call(&qvs_switch_hooks_t::send_syslog, (int32_t)0, severity, tag, msg);
}

int32_t qvs_call_port_query_hook(uint32_t port_id, qk_port_query_t *query, uint32_t len)
{
    if (!qvs_slot(&qvs_switch_hooks_t::port_query))
        return -1;
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Passing PortID       %d\n", "qvs_call_port_query_hook", port_id);
    return qvs_call(&qvs_switch_hooks_t::port_query, (int32_t)-1, port_id, query, len);
}

void qvs_call_event_hook(uint32_t state)
{
    qvs_call(&qvs_switch_hooks_t::event, (int32_t)0, state);
}

int32_t qvs_call_zero_mac_received_hook(uint32_t port_id)
{
    return qvs_call(&qvs_switch_hooks_t::zero_mac_received, (int32_t)0, port_id);
}

int32_t qvs_call_non_zero_mac_received_hook(uint32_t port_id)
{
    return qvs_call(&qvs_switch_hooks_t::non_zero_mac_received, (int32_t)0, port_id);
}

int32_t qvs_call_set_max_ports_hook(uint32_t max_ports)
{
    if (!qvs_slot(&qvs_switch_hooks_t::set_max_ports))
        return -1;
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Passing max_ports %d\n", "qvs_call_set_max_ports_hook", max_ports);
    return qvs_call(&qvs_switch_hooks_t::set_max_ports, (int32_t)-1, max_ports);
}

int qvs_packet_receive_hook_registered(void)
{
    return qvs_slot(&qvs_switch_hooks_t::packet_receive) ? 1 : 0;
}

bool qvs_call_port_status_hook(uint32_t port_id, uint32_t *admin_state, uint32_t *link_state)
{
    qvs_calls_enter(&qvs_hook_calls);
    qvs_port_status_hook_t fn = qvs_slot(&qvs_switch_hooks_t::port_status);
    if (fn)
        fn(port_id, admin_state, link_state);
    qvs_calls_leave(&qvs_hook_calls);
    return fn != nullptr;
}

}  // namespace trq

using namespace trq;

int qvs_register_switch_hooks(const qvs_switch_hooks_t *hooks)
{
    if (!hooks) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INV_PARAMS %s: ERROR: Attempt to register NULL switch hooks\n",
                "qvs_register_switch_hooks");
        return -1;
    }
    if (__atomic_load_n(&qvs_switch_hooks.registered, __ATOMIC_ACQUIRE)) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_WARN %s: ERROR: Switch hooks already registered\n",
                "qvs_register_switch_hooks");
        return -1;
    }
    qvs_switch_hooks_t copy = *hooks;
    qvs_store_slots(copy);
    __atomic_store_n(&qvs_switch_hooks.registered, (uintptr_t)1, __ATOMIC_RELEASE);
    return 0;
}

int qvs_unregister_switch_hooks(void)
{
    if (!__atomic_load_n(&qvs_switch_hooks.registered, __ATOMIC_ACQUIRE)) {
        TRQ_ERR(qk_debug_print_qvs_portset,
                "PLFMESX_INTERNAL_WARN %s: ERROR: No switch hooks currently registered\n",
                "qvs_unregister_switch_hooks");
        return -1;
    }
    qvs_switch_hooks_t zero = {};
    qvs_store_slots(zero);
    __atomic_store_n(&qvs_switch_hooks.registered, (uintptr_t)0, __ATOMIC_RELEASE);
    // Calls that read a slot before it was cleared return first.
    qvs_calls_drain(&qvs_hook_calls);
    return 0;
}
