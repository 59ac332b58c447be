// The SPAN agent follows the host's ports and VLANs: ports brought up and
// down on their profiles, port link states, VLANs created and deleted in
// the data path. A pushed session changes by one source or destination, one
// not pushed yet is pushed whole once it has minimum configuration.
#include <cstring>

#include "agents/port/qk_port_agent.h"
#include "agents/span/qk_span_agent.h"
#include "agents/span/qk_span_log.h"
#include "agents/span/span_cfg.h"
#include "agents/span/span_ports.h"
#include "agents/span/span_ports.h"
#include "dpa_call.h"

namespace {

enum kind_t { RX_INTF, TX_INTF, RX_PP, TX_PP, DST_INTF, DST_PP };
struct case_row {
    kind_t kind;
    bool is_src;
    uint32_t dir;
};
const case_row CASES[] = {
    {RX_INTF, true, 1}, {TX_INTF, true, 2}, {RX_PP, true, 1}, {TX_PP, true, 2}, {DST_INTF, false, 0}, {DST_PP, false, 0},
};

qk_int32_list_t *list_of(qk_span_ssn_cfg *c, kind_t k)
{
    switch (k) {
    case RX_INTF: return &c->rx_intf_srcs;
    case TX_INTF: return &c->tx_intf_srcs;
    case RX_PP: return &c->rx_pp_srcs;
    case TX_PP: return &c->tx_pp_srcs;
    case DST_INTF: return &c->dst_intfs;
    case DST_PP: return &c->dst_pps;
    }
    return nullptr;
}

bool is_intf(kind_t k)
{
    return k == RX_INTF || k == TX_INTF || k == DST_INTF;
}

// Whether the case names the port: its interface (with an LTL here) or its
// profile (with an LTL given).
bool matches(qk_span_ssn_cfg *c, kind_t k, uint32_t if_index, uint32_t if_ltl, uint32_t pp_id, uint32_t ltl)
{
    if (is_intf(k))
        return if_ltl != 0 && qk_int32_list_find(list_of(c, k), if_index);
    return ltl != 0 && qk_int32_list_find(list_of(c, k), pp_id);
}

bool table_ready(bool error)
{
    if (qk_span_ssn_cfg_table)
        return true;
    SPAN_AGENT_LOG(QKDEBUG_ERROR, "span cfg table is NULL\n");
    (void)error;
    return false;
}

qk_span_ssn_cfg *visit(uint32_t id, bool error)
{
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s : Session id : %d\n", "qk_span_agent", (int)id);
    qk_span_ssn_cfg *c = qk_get_span_session_cfg(id);
    if (!c)
        SPAN_AGENT_LOG(error ? QKDEBUG_ERROR : QKDEBUG_DEBUG, "Data is NULL for span session - %d\n", (int)id);
    return c;
}

void push_if_ready(uint32_t id, qk_span_ssn_cfg *c)
{
    if (qk_span_ssn_has_min_cfg(c))
        qk_send_full_span_ssn_to_dp(id, c);
}

}  // namespace

void qk_span_agent_port_bringup(uint32_t if_index, uint32_t ltl, uint32_t pp_id)
{
    const char *fn = __func__;
    if (!table_ready(true))
        return;
    if (pp_id == 0 && !qk_is_port_type_valid_for_span(if_index)) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: No valid input to check in span config\n", fn);
        return;
    }
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s : Port 0x%x(ltl - %d) being brought up with pp_id %d\n", fn, if_index, (int)ltl,
                   (int)pp_id);
    uint32_t if_ltl = if_index ? qk_ifindex_to_lltl(if_index) : 0;
    for (uint32_t id : qk_span_ssn_ids()) {
        qk_span_ssn_cfg *c = visit(id, true);
        if (!c)
            continue;
        for (const case_row &r : CASES) {
            if (!matches(c, r.kind, if_index, if_ltl, pp_id, ltl))
                continue;
            if (c->is_pushed_to_dp)
                qk_add_src_dst_to_dp(id, is_intf(r.kind) ? if_ltl : ltl, r.dir, r.is_src);
            else
                push_if_ready(id, c);
        }
    }
}

void qk_span_agent_port_bringdown(uint32_t if_index, uint32_t ltl, uint32_t pp_id)
{
    const char *fn = __func__;
    if (!table_ready(false))
        return;
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s : Port 0x%x (ltl - %d) being brought down with pp_id %d\n", fn, if_index,
                   (int)ltl, (int)pp_id);
    uint32_t if_ltl = if_index ? qk_ifindex_to_lltl(if_index) : 0;
    bool pc = qk_span_pc_mode();
    for (uint32_t id : qk_span_ssn_ids()) {
        qk_span_ssn_cfg *c = visit(id, false);
        if (!c)
            continue;
        for (const case_row &r : CASES) {
            if (!matches(c, r.kind, if_index, if_ltl, pp_id, ltl))
                continue;
            if (c->is_pushed_to_dp) {
                qk_rem_src_dst_from_dp(id, is_intf(r.kind) ? if_ltl : ltl, r.dir, r.is_src);
                if (!qk_span_ssn_has_min_cfg(c)) {
                    qk_span_delete_ssn_from_dp(c);
                    c->is_pushed_to_dp = 0;
                }
            }
            if (pc && is_intf(r.kind))
                qk_int32_list_remove(list_of(c, r.kind), if_index);
        }
    }
}

void qk_span_agent_port_status_update(uint32_t if_index, uint32_t state, uint32_t pp_id)
{
    const char *fn = __func__;
    if (!table_ready(false))
        return;
    if (state != 1 && state != 2) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s : Port 0x%x state is now %d (not handled by span) \n", fn, if_index,
                       (int)state);
        return;
    }
    uint32_t ltl = qk_ifindex_to_lltl(if_index);
    if (state == 2) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s : Port 0x%x state is now down (pp_id %d)\n", fn, if_index, (int)pp_id);
        if (ltl)
            qk_span_agent_explicit_src_dest_remove(ltl);
    } else {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s : Port 0x%x state is now up (pp_id %d)\n", fn, if_index, (int)pp_id);
    }
    if (ltl == 0)
        return;
    for (uint32_t id : qk_span_ssn_ids()) {
        qk_span_ssn_cfg *c = visit(id, false);
        if (!c)
            continue;
        for (const case_row &r : CASES) {
            if (!matches(c, r.kind, if_index, ltl, pp_id, ltl))
                continue;
            if (!c->is_pushed_to_dp)
                push_if_ready(id, c);
            else if (state == 1)
                qk_add_src_dst_to_dp(id, ltl, r.dir, r.is_src);
            else
                qk_rem_src_dst_from_dp(id, ltl, r.dir, r.is_src);
        }
    }
}

namespace {

void vlan_change(uint32_t vlan, bool create)
{
    const char *fn = create ? "qk_span_agent_vlan_create" : "qk_span_agent_vlan_delete";
    if (!table_ready(false))
        return;
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, create ? "%s : Vlan (%d) being created on DP \n" : "%s : Vlan (%d) being deleted from DP\n",
                   fn, (int)vlan);
    for (uint32_t id : qk_span_ssn_ids()) {
        qk_span_ssn_cfg *c = visit(id, false);
        if (!c)
            continue;
        for (uint32_t dir : {1u, 2u}) {
            if (!qk_int32_list_find(dir == 1 ? &c->rx_vlan_srcs : &c->tx_vlan_srcs, vlan))
                continue;
            if (c->is_pushed_to_dp) {
                qk_span_src_req b = {0, vlan, dir};
                uint32_t rc = qk_dpa_call_indirect1(create ? QK_SPAN_OP_ADD_VLAN_SOURCE : QK_SPAN_OP_REMOVE_VLAN_SOURCE,
                                                    id, QK_DPA_FLAG_IN, &b, sizeof b, nullptr);
                if (create)
                    SPAN_AGENT_LOG(QKDEBUG_DEBUG, rc == 0 ? "%s: Added src vlan %d to ssn %d.\n " : "%s: Cannot add vlan src %d for ssn %d.\n",
                                   fn, (int)vlan, (int)id);
                else
                    SPAN_AGENT_LOG(QKDEBUG_DEBUG, rc == 0 ? "%s: Removed src vlan %d from ssn %d.\n " : "%s: Cannot remove vlan src %d from ssn %d.\n",
                                   fn, (int)vlan, (int)id);
            } else if (create) {
                // A session not pushed has nothing in the data path to take
                // away when its VLAN goes.
                push_if_ready(id, c);
            }
        }
    }
}

}  // namespace

void qk_span_agent_vlan_create(uint32_t vlan)
{
    vlan_change(vlan, true);
}

void qk_span_agent_vlan_delete(uint32_t vlan)
{
    vlan_change(vlan, false);
}
