// LACP channel selection: LAG ids, the port ordering, at most eight Selected
// members, the rest Hot-Standby, misconfigured ports Suspended.
#include <cstdio>
#include <cstring>

#include "agents/lacp/qk_lacp.h"
#include "agents/lacp/qk_lacp_log.h"
#include "qk_mactext.h"

namespace {

constexpr uint32_t MAX_SELECTED = 8;

bool candidate(const qk_lacp_port_entry_t *p)
{
    uint16_t s = p->sel_info.curr_sel;
    return s == LACP_SEL_TYPE_NOT_PROCESSED || s == LACP_SEL_TYPE_HOT_STANDBY || s == LACP_SEL_TYPE_SELECTED;
}

bool sound(const qk_lacp_port_entry_t *p) { return !p->config.compat_chk_failed && !(p->flags & QK_LACP_PF_MISCFG); }

void side_of(qk_lacp_lag_side *s, const qk_lacp_port_info &i)
{
    s->sys_priority = i.sys_priority;
    std::memcpy(s->sys_mac, i.sys_mac, 6);
    s->key = i.key;
    s->port_priority = i.port_priority;
    s->port_number = i.port_number;
}

void compute_lag(qk_lacp_port_entry_t *p)
{
    if (qk_lacp_proto_is_lag_set(&p->lag_id)) {
        SEL_LOG(QKDEBUG_DEBUG, "LTL(%d) lag is already set \n", (int)p->config.ltl);
        return;
    }
    bool actor_low = qk_lacp_proto_cmp_sys_ids(p->actor.sys_priority, p->actor.sys_mac, p->partner.sys_priority,
                                               p->partner.sys_mac) >= 0;
    side_of(&p->lag_id.low, actor_low ? p->actor : p->partner);
    side_of(&p->lag_id.high, actor_low ? p->partner : p->actor);
    SEL_LOG(QKDEBUG_DEBUG, "%s : Computed lag (%s) for LTL(%d)\n", "qk_lacp_proto_compute_lag",
            qk_lacp_get_lag_id_str(&p->lag_id), (int)p->config.ltl);
}

qk_lacp_lag_id without_ports(const qk_lacp_lag_id &l)
{
    qk_lacp_lag_id c = l;
    c.low.port_priority = c.low.port_number = c.high.port_priority = c.high.port_number = 0;
    return c;
}

// One side as "(system id, key, port id)", at most 63 characters.
void side_text(char *out, const qk_lacp_lag_side &s)
{
    char sys[64], port[64], text[160];
    std::snprintf(sys, sizeof sys, "%s, %d", qk_mac_str(s.sys_mac).s, s.sys_priority);
    std::snprintf(port, sizeof port, "0x%x, 0x%x", s.port_priority, s.port_number);
    std::snprintf(text, sizeof text, "(%s, %d, %s)", sys, s.key, port);
    std::memcpy(out, text, 63);
    out[63] = 0;
}

}  // namespace

const char *qk_lacp_sel_name(uint16_t sel)
{
    static const char *const names[] = {"Invalid", "Not processed", "Individual", "Suspended", "Hot-Standby",
                                        "Selected"};
    return sel <= LACP_SEL_TYPE_SELECTED ? names[sel] : "Unknown";
}

const char *qk_lacp_get_lag_id_str(const qk_lacp_lag_id *lag)
{
    static char buf[128];
    char lo[64], hi[64], text[160];
    side_text(lo, lag->low);
    side_text(hi, lag->high);
    std::snprintf(text, sizeof text, "[%s, %s]", lo, hi);
    std::memcpy(buf, text, sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    return buf;
}

bool qk_lacp_proto_is_lag_set(const qk_lacp_lag_id *lag)
{
    static const qk_lacp_lag_id zero{};
    return std::memcmp(lag, &zero, sizeof zero) != 0;
}

int qk_lacp_proto_cmp_sys_ids(uint16_t prio1, const uint8_t *mac1, uint16_t prio2, const uint8_t *mac2)
{
    if (mac1 == mac2) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Memory aliasing problem, Sys ID Ptrs equal(%p)\n",
                       "qk_lacp_proto_cmp_sys_ids", (const void *)mac1);
        return 0;
    }
    if (prio1 != prio2)
        return prio1 < prio2 ? 1 : -1;
    int c = std::memcmp(mac1, mac2, 6);
    return c < 0 ? 1 : c > 0 ? -1 : 0;
}

int qk_lacp_proto_cmp_port_ids(uint16_t prio1, uint16_t num1, uint16_t prio2, uint16_t num2)
{
    if (prio1 != prio2)
        return prio1 < prio2 ? 1 : -1;
    if (num1 != num2)
        return num1 < num2 ? 1 : -1;
    return 0;
}

int qk_lacp_proto_cmp_ports(const qk_lacp_port_entry_t *p1, const qk_lacp_port_entry_t *p2)
{
    const char *fn = "qk_lacp_proto_cmp_ports";
    if (p1 == p2) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Memory aliasing problem, LACP Port Ptrs (%p)\n", fn,
                       (const void *)p1);
        return 0;
    }
    if (p1->channel_entry != p2->channel_entry) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Channel Entries for port1(%p) != port2(%p)\n", fn,
                       (const void *)p1->channel_entry, (const void *)p2->channel_entry);
        return 0;
    }
    bool by_actor = qk_lacp_proto_cmp_sys_ids(p1->actor.sys_priority, p1->actor.sys_mac, p1->partner.sys_priority,
                                              p1->partner.sys_mac) > 0;
    const qk_lacp_port_info &a = by_actor ? p1->actor : p1->partner;
    const qk_lacp_port_info &b = by_actor ? p2->actor : p2->partner;
    int c = qk_lacp_proto_cmp_sys_ids(a.sys_priority, a.sys_mac, b.sys_priority, b.sys_mac);
    if (c != 0)
        return c;
    return qk_lacp_proto_cmp_port_ids(a.port_priority, a.port_number, b.port_priority, b.port_number);
}

void qk_lacp_proto_set_sel_and_get_event(qk_lacp_port_entry_t *p, uint16_t sel, uint16_t *event)
{
    SEL_LOG(QKDEBUG_DEBUG, "LTL(%d): Sel type changing from %s to %s, Chan %p\n", (int)p->config.ltl,
            qk_lacp_sel_name(p->sel_info.curr_sel), qk_lacp_sel_name(sel), (void *)p->channel_entry);
    p->sel_info.curr_sel = sel;
    uint16_t ev = 0;
    switch (sel) {
    case LACP_SEL_TYPE_HOT_STANDBY: ev = QK_LACP_EV_PORT_SELECTED_AS_HOT_STANDBY_FOR_AGGREGATION; break;
    case LACP_SEL_TYPE_SELECTED: ev = QK_LACP_EV_PORT_SELECTED_MEMBER_FOR_AGGREGATION; break;
    case LACP_SEL_TYPE_SUSPENDED:
        p->flags |= QK_LACP_PF_MISCFG;
        ev = QK_LACP_EV_LOCAL_OR_PARTNER_MISCONFIGURATION;
        break;
    default:
        if ((p->sel_info.prev_sel == LACP_SEL_TYPE_HOT_STANDBY || p->sel_info.prev_sel == LACP_SEL_TYPE_SELECTED) &&
            p->channel_entry)
            qk_lacp_timer_start(&p->channel_entry->sel_timer);
        p->flags &= (uint8_t)~QK_LACP_PF_MISCFG;
        std::memset(&p->lag_id, 0, sizeof p->lag_id);
        break;
    }
    if (sel != p->sel_info.prev_sel && event)
        *event = ev;
    p->sel_info.prev_sel = sel;
}

void qk_lacp_proto_set_sel(qk_lacp_port_entry_t *p, uint16_t sel)
{
    uint16_t ev = 0;
    qk_lacp_proto_set_sel_and_get_event(p, sel, &ev);
    if (ev)
        qk_lacp_raise_event(p->config.ltl, ev, 0);
}

int qk_lacp_proto_init_pc_selection(qk_lacp_port_entry_t *p)
{
    const char *fn = "qk_lacp_proto_init_pc_selection";
    qk_lacp_channel_entry_t *c = p->channel_entry;
    if (!c) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: LTL (%d) not bound to PC(%d) \n", fn,
                       (int)p->config.ltl, (int)p->config.channel_no);
        return -1;
    }
    if (c->channel_no != p->config.channel_no) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: LTL(%d): Config Channel(%d) != Channel Entry No(%d)\n",
                       fn, (int)p->config.ltl, (int)p->config.channel_no, (int)c->channel_no);
        return -1;
    }
    qk_lacp_proto_set_sel_and_get_event(p, LACP_SEL_TYPE_NOT_PROCESSED, nullptr);
    return qk_lacp_timer_start(&c->sel_timer) == 0 ? 0 : -1;
}

int qk_lacp_proto_does_pc_match_port_lag(const qk_lacp_channel_entry_t *c, const qk_lacp_port_entry_t *p)
{
    qk_lacp_lag_id a = without_ports(c->lag_id), b = without_ports(p->lag_id);
    return std::memcmp(&a, &b, sizeof a) == 0 ? 1 : 0;
}

uint32_t qk_lacp_proto_set_flags(const qk_lacp_port_entry_t *p, uint32_t *flag)
{
    uint32_t f = 0;
    switch (p->sel_info.curr_sel) {
    case LACP_SEL_TYPE_INDIVIDUAL: f = 1; break;
    case LACP_SEL_TYPE_HOT_STANDBY: f = 2; break;
    case LACP_SEL_TYPE_SELECTED: f = 4; break;
    case LACP_SEL_TYPE_SUSPENDED: f = 8; break;
    default: break;
    }
    if (flag)
        *flag = f;
    return f;
}

void qk_lacp_proto_set_pc_lag(qk_lacp_channel_entry_t *c)
{
    SEL_LOG(QKDEBUG_DEBUG, "Setting LAG for Channel %d \n", (int)c->channel_no);
    for (qk_lacp_port_entry_t *p = c->port_list; p; p = p->next)
        if (candidate(p))
            compute_lag(p);
    const qk_lacp_port_entry_t *member = nullptr;
    for (qk_lacp_port_entry_t *p = c->port_list; p && !member; p = p->next)
        if (candidate(p) && sound(p) &&
            (p->sel_info.curr_sel == LACP_SEL_TYPE_HOT_STANDBY || p->sel_info.curr_sel == LACP_SEL_TYPE_SELECTED))
            member = p;
    if (member && qk_lacp_proto_is_lag_set(&c->lag_id)) {
        SEL_LOG(QKDEBUG_DEBUG, "Channel(%d) LAG already set\n", (int)c->channel_no);
        return;
    }
    SEL_LOG(QKDEBUG_DEBUG, "Going to set LAG for Channel %d\n", (int)c->channel_no);
    qk_lacp_port_entry_t *winner = nullptr;
    for (qk_lacp_port_entry_t *p = c->port_list; p; p = p->next)
        if (candidate(p) && sound(p) && (!winner || qk_lacp_proto_cmp_ports(p, winner) > 0))
            winner = p;
    if (!winner)
        return;
    SEL_LOG(QKDEBUG_DEBUG, "Winner port LTL(%d), channel_no(%d), sel_type(%d), lag(%s)\n", (int)winner->config.ltl,
            (int)winner->config.channel_no, winner->sel_info.curr_sel, qk_lacp_get_lag_id_str(&winner->lag_id));
    SEL_LOG(QKDEBUG_DEBUG, "Channel(%d): inheriting params from LTL(%d)\n", (int)c->channel_no,
            (int)winner->config.ltl);
    c->lag_id = without_ports(winner->lag_id);
}

int qk_lacp_proto_proc_sel(qk_lacp_channel_entry_t *c)
{
    if (!c) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: NULL Arg !! \n", "qk_lacp_proto_proc_sel");
        return -1;
    }
    uint32_t chan = c->channel_no;
    c->sel_list = nullptr;
    for (qk_lacp_port_entry_t *p = c->port_list; p; p = p->next)
        p->sel_prev = p->sel_next = nullptr;

    // An event raised below runs its action at once and may delete ports or
    // the channel: each step works from the LTLs and looks them up again.
    auto still_here = [&](uint32_t ltl) -> qk_lacp_port_entry_t * {
        qk_lacp_port_entry_t *p = qk_lacp_db_get_port(ltl);
        return p && lacp_channel_table[chan] == c && p->channel_entry == c ? p : nullptr;
    };
    uint32_t members[QK_LACP_MAX_PORTS];
    uint32_t n = 0;
    for (qk_lacp_port_entry_t *p = c->port_list; p && n < QK_LACP_MAX_PORTS; p = p->next)
        members[n++] = p->config.ltl;

    for (uint32_t i = 0; i < n; i++) {
        qk_lacp_port_entry_t *p = still_here(members[i]);
        if (!p)
            continue;
        SEL_LOG(QKDEBUG_DEBUG, "%s:Checking LTL(%d), curr_sel(%d)\n", "qk_lacp_proto_suspend_miscfg_members",
                (int)p->config.ltl, p->sel_info.curr_sel);
        if (candidate(p) && !sound(p)) {
            SEL_LOG(QKDEBUG_DEBUG, "LTL(%d) misconfigured : cmp check(%d), port_miscfg(%d)\n", (int)p->config.ltl,
                    p->config.compat_chk_failed, (p->flags & QK_LACP_PF_MISCFG) ? 1 : 0);
            qk_lacp_proto_set_sel(p, LACP_SEL_TYPE_SUSPENDED);
        }
    }
    if (lacp_channel_table[chan] != c)
        return 0;
    qk_lacp_proto_set_pc_lag(c);
    for (uint32_t i = 0; i < n; i++) {
        qk_lacp_port_entry_t *p = still_here(members[i]);
        if (!p || !candidate(p) || !sound(p) || qk_lacp_proto_does_pc_match_port_lag(c, p))
            continue;
        SEL_LOG(QKDEBUG_INFO, "LTL(%d): LAG(%s) doesn't match channel lag\n", (int)p->config.ltl,
                qk_lacp_get_lag_id_str(&p->lag_id));
        SEL_LOG(QKDEBUG_INFO, "Channel(%d) Lag = (%s)\n", (int)chan, qk_lacp_get_lag_id_str(&c->lag_id));
        qk_lacp_proto_set_sel(p, LACP_SEL_TYPE_SUSPENDED);
    }
    if (lacp_channel_table[chan] != c)
        return 0;

    // The selection order, best first; equal ports keep their list order.
    for (qk_lacp_port_entry_t *p = c->port_list; p; p = p->next) {
        if (!candidate(p))
            continue;
        qk_lacp_port_entry_t *at = c->sel_list, *last = nullptr;
        while (at) {
            int cmp = qk_lacp_proto_cmp_ports(p, at);
            SEL_LOG(QKDEBUG_DEBUG, "cmp=%d list LTL=%d inserting LTL %d \n", cmp, (int)at->config.ltl,
                    (int)p->config.ltl);
            if (cmp == 0)
                LACP_AGENT_LOG(QKDEBUG_ERROR,
                               "LACP_AGENT_INTERNAL_ERR %s: LTL(%d) already found in member list of channel(%d)\n",
                               "qk_lacp_proto_insert_port", (int)p->config.ltl, (int)chan);
            if (cmp > 0)
                break;
            last = at;
            at = at->sel_next;
        }
        p->sel_prev = last;
        p->sel_next = at;
        if (last)
            last->sel_next = p;
        else
            c->sel_list = p;
        if (at)
            at->sel_prev = p;
    }

    SEL_LOG(QKDEBUG_DEBUG, "Selecting member ports for Channel No(%d)\n", (int)chan);
    uint32_t order[QK_LACP_MAX_PORTS];
    uint32_t k = 0;
    for (qk_lacp_port_entry_t *p = c->sel_list; p && k < QK_LACP_MAX_PORTS; p = p->sel_next)
        order[k++] = p->config.ltl;
    uint32_t selected = 0;
    for (uint32_t i = 0; i < k; i++) {
        qk_lacp_port_entry_t *p = still_here(order[i]);
        if (!p)
            continue;
        if (selected < MAX_SELECTED) {
            selected++;
            qk_lacp_proto_set_sel(p, LACP_SEL_TYPE_SELECTED);
        } else {
            qk_lacp_proto_set_sel(p, LACP_SEL_TYPE_HOT_STANDBY);
        }
    }
    if (selected == 0 && lacp_channel_table[chan] == c) {
        SEL_LOG(QKDEBUG_DEBUG, "Clearing LAG For Channel(%d)\n", (int)chan);
        std::memset(&c->lag_id, 0, sizeof c->lag_id);
    }
    return 0;
}
