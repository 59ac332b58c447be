// Weak defaults of the services that qk_portev_deps.h lists: each answers
// as the data path would with that subsystem absent (no port entry, no
// VLAN, no bridge domain, nothing stored or sent, no worker threads). The
// owners' definitions replace them.
#include "qk_portev_deps.h"

// A strong definition of the same name in another linked object wins over a weak one without a
// duplicate-symbol error. The choice is made for each symbol, so one image can mix defaults from
// here with owners' routines. A weak definition also satisfies the reference, so the linker does
// not pull an archive member in just to find the strong one.
#define QK_WEAK __attribute__((weak))

namespace {
// Answered for a missing buffer, whereas QK_NO_PORT means the request was well formed but no port
// stands behind it.
constexpr uint32_t QK_INVALID = 2;
constexpr uint32_t QK_NO_PORT = 4;
}  // namespace

// Absence is told by the value, not by the result: the call succeeds, so a caller has to compare
// the VLAN with QK_CARD_NO_CONTROL_VLAN.
QK_WEAK uint32_t qk_get_card_control_vlan(uint32_t, uint32_t *vlan)
{
    if (!vlan)
        return QK_INVALID;
    *vlan = QK_CARD_NO_CONTROL_VLAN;
    return 0;
}

QK_WEAK uint32_t qk_get_dpa_heartbeat(uint32_t, uint32_t *heartbeat)
{
    if (heartbeat)
        *heartbeat = 0;
    return 0;
}

QK_WEAK void qk_cleanup_cbl_for_uplink(uint32_t) {}

// The state is written even though the call fails, so a caller that ignores the result still sees
// a port that is down.
QK_WEAK uint32_t qk_get_port_admin_state_internal(uint32_t, uint32_t *state)
{
    if (!state)
        return QK_INVALID;
    *state = QK_PORT_ADMIN_DOWN;
    return QK_NO_PORT;
}

// Reports success but keeps nothing; a read through the default getter afterwards still gives down
// and QK_NO_PORT.
QK_WEAK uint32_t qk_set_port_admin_state(uint32_t, uint32_t *state)
{
    return state ? 0 : QK_INVALID;
}

// The record stays unwritten on QK_NO_PORT, so a caller may read it only after 0.
QK_WEAK uint32_t qk_get_port_cbl_state(uint32_t, qk_cbl_state_rec_t *rec)
{
    return rec ? QK_NO_PORT : QK_INVALID;
}

QK_WEAK uint32_t qk_get_port_channel_type(uint32_t, uint32_t *type)
{
    if (type)
        *type = 0;
    return QK_NO_PORT;
}

// The count is cleared before the channel is judged. Channel 7 gives 0 with a count of 0; channel
// 8 gives QK_NO_PORT, also with a count of 0.
QK_WEAK uint32_t qk_get_num_ports_in_pc(uint32_t channel, uint32_t *count)
{
    if (count)
        *count = 0;
    return channel > 7 ? QK_NO_PORT : 0;
}

QK_WEAK uint32_t qk_get_port_is_lacp(uint32_t, uint32_t *lacp)
{
    if (lacp)
        *lacp = 0;
    return 0;
}

QK_WEAK uint32_t qk_get_port_mode(uint32_t, uint32_t *mode)
{
    return mode ? QK_NO_PORT : QK_INVALID;
}

QK_WEAK uint32_t qk_set_port_mode(uint32_t, uint32_t *mode)
{
    return mode ? 0 : QK_INVALID;
}

QK_WEAK uint32_t qk_get_port_native_vlan(uint32_t, uint32_t *vlan)
{
    return vlan ? QK_NO_PORT : QK_INVALID;
}

// Answers 1 rather than QK_NO_PORT and leaves the uplink unwritten, so a caller must not use it as
// a pinning.
QK_WEAK uint32_t qk_get_port_veth_to_phys_pinning(uint32_t, uint32_t *uplink_ltl)
{
    return uplink_ltl ? 1 : QK_INVALID;
}

QK_WEAK uint32_t qk_set_bd_trunk_port(uint32_t, uint32_t)
{
    return 0;
}

QK_WEAK uint32_t qk_set_port_rate_stats(uint32_t, const void *)
{
    return 0;
}

QK_WEAK uint32_t qk_set_port_stats(uint32_t, const qk_port_stats_t *stats)
{
    return stats ? QK_NO_PORT : QK_INVALID;
}

QK_WEAK void qk_set_or_clear_ctrl_pkt_netqueue_filters(uint32_t) {}
QK_WEAK void qk_notify_uplink_capability_change(uint32_t) {}
QK_WEAK void qk_clean_iscsi_info(uint32_t) {}
QK_WEAK void qk_iscsi_add_pinning(uint32_t) {}

QK_WEAK uint32_t qk_format_per_port_data(uint32_t, char *buf, uint32_t size)
{
    // A size of 0 counts as a missing buffer. The text is not touched in either case, not even
    // with a terminator.
    return buf && size ? QK_NO_PORT : QK_INVALID;
}

QK_WEAK uint32_t qk_update_per_port_data(uint32_t, const char *text, uint32_t)
{
    return text ? QK_NO_PORT : QK_INVALID;
}

QK_WEAK void qk_port_entry_set_offload_flags(uint32_t, uint32_t) {}

QK_WEAK void *qk_port_entry_uplink_handle(uint32_t)
{
    return nullptr;
}

QK_WEAK void qk_port_entry_add_stage(uint32_t, uint32_t) {}
QK_WEAK void qk_port_entry_clear_service_binding(uint32_t) {}
QK_WEAK void qk_cleanup_bd_dr_port(uint32_t) {}
QK_WEAK void qk_add_bd_dr_port(uint32_t) {}

QK_WEAK uint32_t qk_get_next_vlan(uint32_t, uint32_t *)
{
    // 3 is the end of an iteration, so a walk over the VLANs stops before its first step.
    return 3;
}

QK_WEAK uint32_t qk_get_vlan_hwbd(uint32_t)
{
    return 0;
}

QK_WEAK uint32_t qk_get_next_bd_port(uint32_t, uint32_t, uint32_t *)
{
    return 3;
}

QK_WEAK uint32_t qk_set_port_to_vlan(uint32_t, uint32_t)
{
    return 0;
}


QK_WEAK uint32_t qkpod_config_poll(uint32_t)
{
    return 1;
}

// As with the other pod reads here, the buffer keeps what the caller had in it.
QK_WEAK uint32_t qkpod_config_get(uint32_t, void *, uint32_t)
{
    return QK_NO_PORT;
}

QK_WEAK uint32_t qkpod_config_set(uint32_t, const void *, uint32_t)
{
    return QK_NO_PORT;
}

QK_WEAK uint32_t qkpod_state_get(uint32_t, void *, uint32_t)
{
    return QK_NO_PORT;
}

QK_WEAK uint32_t qkpod_state_set(uint32_t, const void *, uint32_t)
{
    return QK_NO_PORT;
}

QK_WEAK uint32_t qk_is_dfw_enabled(void)
{
    return 0;
}

QK_WEAK uint32_t qk_dfw_requested_pod_size(uint32_t)
{
    return 0;
}

QK_WEAK uint32_t qkpod_dfw_state_get(uint32_t, void *, uint32_t)
{
    return QK_NO_PORT;
}

QK_WEAK uint32_t qkpod_dfw_state_set(uint32_t, const void *, uint32_t)
{
    return QK_NO_PORT;
}

QK_WEAK void qk_span_detach_notify(uint32_t) {}
QK_WEAK void qk_ipdb_port_pod_table_cleanup(uint32_t) {}
QK_WEAK void qk_l2lisp_detach_notify(uint32_t) {}
QK_WEAK void qk_l3vnservice_detach_notify(uint32_t) {}

QK_WEAK uint32_t qk_seg_thread_count(void)
{
    // With a count of 0, a loop over the threads never reaches the counters below.
    return 0;
}

QK_WEAK uint32_t qk_seg_thread_merge_limit(void)
{
    return 0;
}

// Each output is optional and cleared by itself, so a caller can ask for one counter and pass null
// for the others.
QK_WEAK void qk_seg_thread_counters(uint32_t, uint32_t *enqueued, uint32_t *sched, uint32_t *drops)
{
    if (enqueued)
        *enqueued = 0;
    if (sched)
        *sched = 0;
    if (drops)
        *drops = 0;
}

QK_WEAK void qk_seg_thread_clear_counters(uint32_t) {}
