// Whether a port or VLAN is a SPAN source of a direction: a port's own slots,
// or, on a trunk, a session of one of its VLANs.
#include "bridge/qk_port_mode.h"
#include "monitor/qk_span.h"
#include "monitor/qk_span_log.h"
#include "porttable/qk_porttable.h"

// Answers from the tables whether a direction is monitored, 1 being receive and 2 transmit. The
// port check tries the port's own marks first and, on a trunk, then asks the VLAN check about the
// port's VLANs until one says yes. The VLAN check goes from the VLAN to its session numbers, and
// from those to the sessions' source lists.
uint32_t qk_is_vlan_has_span_configured(uint32_t vlan, uint32_t dir)
{
    qk_int32_list_t *l = qk_span_get_vlan_ssns(vlan);
    if (!l)
        return 0;
    bool first = true;
    // Session 0 is a valid number, but 0 also ends the walk, so the first pass looks it up by
    // hand: a list of {0, 5} gives 0, then 5, then 0 to stop.
    for (uint32_t id = 0; first || id; id = qk_int32_list_find_next(l, id)) {
        bool zero = first;
        first = false;
        if (zero && !qk_int32_list_find(l, 0))
            continue;
        qk_span_session *s = qk_span_get_session(id);
        if (!s) {
            QK_SPAN_LOG(QKDEBUG_DEBUG, "No such session exists %d", (int)id);
            continue;
        }
        if (qk_is_vlan_span_ssn_src(dir == 1 ? s->src_rx_vlan : s->src_tx_vlan, vlan))
            return 1;
    }
    return 0;
}

uint32_t qk_is_port_has_span_configured(uint32_t ltl, uint32_t excluded_vlan, uint32_t dir)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (ltl >= QK_PORT_TABLE_ENTRIES || !e) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: No port_entry for the ltl %d", __func__, (int)ltl);
        return 0;
    }
    if ((dir == 1 && e->is_spanning_ingress) || (dir == 2 && e->is_spanning_egress))
        return 1;
    if (e->mode != QK_PORT_MODE_TRUNK)
        return 0;
    qk_bmp4096_t vlans{};
    uint32_t length = sizeof vlans;
    if (qk_get_port_vlan_list(ltl, &vlans, &length) != 0)
        return 0;
    for (uint32_t v = 0; v < 4096; v++) {
        if (v == excluded_vlan || !qk_bmp_test(&vlans, v))
            continue;
        if (qk_is_vlan_has_span_configured(v, dir)) {
            QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: Got the vlan %d on ltl %d", __func__, (int)v, (int)ltl);
            return 1;
        }
    }
    return 0;
}
