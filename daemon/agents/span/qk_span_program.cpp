// The SPAN agent's programming of the data path: the rule of minimum
// configuration, the table update that pushes a session whole, by
// difference or withdraws it, the session delete and the single-port and
// list calls.
#include <cstdio>
#include <cstring>

#include "agents/span/qk_span_agent.h"
#include "agents/span/qk_span_log.h"
#include "agents/span/span_ports.h"
#include "agents/port/qk_port_agent.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "dpa_call.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"

namespace {

// A temporary port set.
struct port_set {
    qk_int32_list_t l;
    port_set() { qk_int32_list_create_data(&l, 0, nullptr); }
    ~port_set() { qk_int32_list_destroy(&l); }
    port_set(const port_set &) = delete;
    port_set &operator=(const port_set &) = delete;
    void clear() { qk_int32_list_remove_entries(&l); }
};

template <typename F> void each(qk_int32_list_t *l, F f)
{
    for (uint32_t k = qk_int32_list_find_next(l, 0); k; k = qk_int32_list_find_next(l, k))
        f(k);
}

// The LTLs of the interfaces that have one on this host.
void add_intf_ltls(qk_int32_list_t *out, qk_int32_list_t *intfs, bool up_only)
{
    each(intfs, [&](uint32_t ifx) {
        uint32_t ltl = qk_ifindex_to_lltl(ifx);
        if (ltl && (!up_only || qk_span_is_port_up(0, ltl)))
            qk_int32_list_add(out, ltl);
    });
}

// The ports of the profiles.
void add_pp_ltls(qk_int32_list_t *out, qk_int32_list_t *pps, bool up_only, bool log_missing)
{
    each(pps, [&](uint32_t pp) {
        qk_int32_list_t *ports = qk_get_prof_portlist(pp);
        if (!ports) {
            if (log_missing)
                SPAN_AGENT_LOG(QKDEBUG_DEBUG, "No ports for port-profile id %d\n", (int)pp);
            return;
        }
        each(ports, [&](uint32_t ltl) {
            if (!up_only || qk_span_is_port_up(0, ltl))
                qk_int32_list_add(out, ltl);
        });
    });
}

void add_active_vlans(qk_int32_list_t *out, qk_int32_list_t *vlans)
{
    each(vlans, [&](uint32_t v) {
        if (qk_vlan_has_active_ports(v))
            qk_int32_list_add(out, v);
    });
}

// Drops the LTLs whose port is not up.
void keep_up(qk_int32_list_t *l)
{
    std::vector<uint32_t> down;
    each(l, [&](uint32_t ltl) {
        if (!qk_span_is_port_up(0, ltl))
            down.push_back(ltl);
    });
    for (uint32_t ltl : down)
        qk_int32_list_remove(l, ltl);
}

void print_list(const char *label, qk_int32_list_t *l)
{
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s", label);
    each(l, [](uint32_t k) { SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%d, ", (int)k); });
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "\n");
}

void print_diff(const char *what, qk_int32_list_t *add, qk_int32_list_t *rem)
{
    char label[64];
    snprintf(label, sizeof label, "PRINTING %s add_list :\n", what);
    print_list(label, add);
    snprintf(label, sizeof label, "PRINTING %s rem_list :\n", what);
    print_list(label, rem);
}

// One list operation (481, 698 or 480) with the items of l: 0, or -1 when
// the heap has no buffer.
int send_list(uint16_t op, uint32_t key, uint32_t ssn_id, uint32_t dir, qk_int32_list_t *l, bool with_dir,
              const char *nomem)
{
    uint32_t n = qk_int32_list_count(l);
    if (n == 0)
        return 0;
    uint32_t hdr = with_dir ? sizeof(qk_span_src_list) : sizeof(qk_span_dest_list);
    uint32_t len = hdr + 4 * n;
    auto *b = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, len));
    if (!b) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s", nomem);
        return -1;
    }
    memset(b, 0, len);
    uint32_t *items;
    if (with_dir) {
        auto *sl = reinterpret_cast<qk_span_src_list *>(b);
        sl->ssn_id = ssn_id;
        sl->dir = dir;
        sl->count = n;
        items = sl->items;
    } else {
        auto *dl = reinterpret_cast<qk_span_dest_list *>(b);
        dl->ssn_id = ssn_id;
        dl->count = n;
        items = dl->items;
    }
    uint32_t i = 0;
    each(l, [&](uint32_t k) { items[i++] = k; });
    uint32_t count = len;
    qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, b, 0, &count);
    qk_heap_free(qk_agent_heap, b);
    return 0;
}

int prg_lists(uint16_t op, qk_int32_list_t *add_list, qk_int32_list_t *rem_list, uint32_t ssn_id, uint32_t dir,
              bool with_dir)
{
    if (add_list && send_list(op, 0, ssn_id, dir, add_list, with_dir, "Cannot alloc add_list data.\n") != 0)
        return -1;
    if (rem_list && send_list(op, 1, ssn_id, dir, rem_list, with_dir, "Cannot alloc rem_list data.\n") != 0)
        return -1;
    return 0;
}

uint32_t send_session(uint16_t op, const qk_span_ssn_cfg *c)
{
    qk_span_ssn_data d = {};
    d.ssn_id = c->ssn_id;
    d.ssn_type = c->ssn_type;
    if (c->ssn_type == QK_SPAN_TYPE_ERSPAN) {
        d.dest_ip = c->erspan_dest_ip;
        d.erspan_id = c->erspan_id;
        d.ttl = c->erspan_ttl;
        d.ipp = c->erspan_ipp;
        d.dscp = c->erspan_dscp;
        d.mtu = c->erspan_mtu;
        d.hdrver = c->erspan_hdrver;
    }
    return qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_IN, &d, sizeof d, nullptr);
}

void send_filter(uint32_t ssn_id, const qk_span_ssn_cfg *c)
{
    qk_span_filter_req f = {};
    f.ssn_id = ssn_id;
    static_assert(sizeof f.filter == sizeof c->filter);
    memcpy(f.filter, c->filter, sizeof f.filter);
    if (qk_dpa_call_indirect1(QK_SPAN_OP_SET_FILTER, 0, QK_DPA_FLAG_IN, &f, sizeof f, nullptr) != QK_DPA_STATUS_OK)
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "Unable to set span session %d filter on DP\n", (int)ssn_id);
}

bool has_intf_ltl(qk_int32_list_t *intfs)
{
    bool found = false;
    each(intfs, [&](uint32_t ifx) { found = found || qk_ifindex_to_lltl(ifx) != 0; });
    return found;
}

bool profiles_with_ports(qk_int32_list_t *pps)
{
    return qk_int32_list_count(pps) && qk_are_profiles_with_ports(pps);
}

}  // namespace

int qk_span_ssn_has_min_cfg(const qk_span_ssn_cfg *cfg)
{
    qk_span_ssn_cfg *c = const_cast<qk_span_ssn_cfg *>(cfg);
    bool dest = false;
    if (c->ssn_type == QK_SPAN_TYPE_LOCAL) {
        each(&c->dst_intfs, [&](uint32_t ifx) {
            if (qk_ifindex_to_lltl(ifx)) {
                SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Session %d has valid dst ltl \n", (int)c->ssn_id);
                dest = true;
            }
        });
        if (!dest)
            dest = profiles_with_ports(&c->dst_pps);
    } else if (c->ssn_type == QK_SPAN_TYPE_ERSPAN) {
        dest = c->erspan_dest_ip != 0;
    } else {
        return 0;
    }
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Session %d  has destinations = %d\n", (int)c->ssn_id, (int)dest);
    if (!dest)
        return 0;
    if (qk_int32_list_count(&c->rx_vlan_srcs) || qk_int32_list_count(&c->tx_vlan_srcs)) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Session %d has vlan sources \n", (int)c->ssn_id);
        bool active = false;
        each(&c->rx_vlan_srcs, [&](uint32_t v) { active = active || qk_vlan_has_active_ports(v); });
        each(&c->tx_vlan_srcs, [&](uint32_t v) { active = active || qk_vlan_has_active_ports(v); });
        if (active)
            return 1;
    }
    if (qk_int32_list_count(&c->rx_intf_srcs) || qk_int32_list_count(&c->tx_intf_srcs)) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Session %d has if sources \n", (int)c->ssn_id);
        if (has_intf_ltl(&c->rx_intf_srcs)) {
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Session %d has valid rx ltl src\n", (int)c->ssn_id);
            return 1;
        }
        if (has_intf_ltl(&c->tx_intf_srcs)) {
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Session %d has valid tx ltl src\n", (int)c->ssn_id);
            return 1;
        }
    }
    if (profiles_with_ports(&c->rx_pp_srcs) || profiles_with_ports(&c->tx_pp_srcs)) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Session %d has profile sources with intfs \n", (int)c->ssn_id);
        return 1;
    }
    return 0;
}

int qk_send_full_span_ssn_to_dp(uint32_t ssn_id, qk_span_ssn_cfg *cfg)
{
    if (cfg->ssn_type == QK_SPAN_TYPE_LOCAL) {
        if (send_session(QK_SPAN_OP_ADD_SESSION, cfg) == QK_DPA_STATUS_OK) {
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Pushed session data to DP\n");
            cfg->is_pushed_to_dp = 1;
        } else {
            SPAN_AGENT_LOG(QKDEBUG_ERROR, "Unable to push session data to DP\n");
        }
    } else if (cfg->ssn_type == QK_SPAN_TYPE_ERSPAN) {
        if (send_session(QK_SPAN_OP_ADD_ERSPAN, cfg) == QK_DPA_STATUS_OK) {
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Pushed erspan session data to DP\n");
            cfg->is_pushed_to_dp = 1;
        } else {
            SPAN_AGENT_LOG(QKDEBUG_ERROR, "Unable to push erspan session data to DP\n");
        }
    }
    send_filter(ssn_id, cfg);
    for (uint32_t dir : {1u, 2u}) {
        port_set s;
        add_intf_ltls(&s.l, dir == 1 ? &cfg->rx_intf_srcs : &cfg->tx_intf_srcs, true);
        add_pp_ltls(&s.l, dir == 1 ? &cfg->rx_pp_srcs : &cfg->tx_pp_srcs, true, false);
        prg_lists(QK_SPAN_OP_SRC_LIST, &s.l, nullptr, ssn_id, dir, true);
    }
    for (uint32_t dir : {1u, 2u}) {
        port_set s;
        add_active_vlans(&s.l, dir == 1 ? &cfg->rx_vlan_srcs : &cfg->tx_vlan_srcs);
        prg_lists(QK_SPAN_OP_SRC_VLAN_LIST, &s.l, nullptr, ssn_id, dir, true);
    }
    port_set d;
    add_intf_ltls(&d.l, &cfg->dst_intfs, true);
    add_pp_ltls(&d.l, &cfg->dst_pps, true, false);
    prg_lists(QK_SPAN_OP_DEST_LIST, &d.l, nullptr, ssn_id, 0, false);
    return 0;
}

void qk_populate_diff_lists(qk_int32_list_t *old_set, qk_int32_list_t *new_set, qk_int32_list_t *add_list,
                            qk_int32_list_t *rem_list)
{
    each(new_set, [&](uint32_t k) { qk_int32_list_add(add_list, k); });
    each(old_set, [&](uint32_t k) {
        qk_int32_list_add(rem_list, k);
        qk_int32_list_remove(add_list, k);
    });
    each(new_set, [&](uint32_t k) { qk_int32_list_remove(rem_list, k); });
}

int qk_prg_src_list_dp(qk_int32_list_t *add_list, qk_int32_list_t *rem_list, uint32_t dir, uint32_t ssn_id,
                       int is_vlan)
{
    return prg_lists(is_vlan ? QK_SPAN_OP_SRC_VLAN_LIST : QK_SPAN_OP_SRC_LIST, add_list, rem_list, ssn_id, dir, true);
}

int qk_prg_dst_list_dp(qk_int32_list_t *add_list, qk_int32_list_t *rem_list, uint32_t ssn_id)
{
    return prg_lists(QK_SPAN_OP_DEST_LIST, add_list, rem_list, ssn_id, 0, false);
}

int qk_send_diff_span_ssn_to_dp(uint32_t ssn_id, qk_span_ssn_cfg *n, qk_span_ssn_cfg *o)
{
    if (n->ssn_type == QK_SPAN_TYPE_ERSPAN &&
        (n->erspan_dest_ip != o->erspan_dest_ip || n->erspan_id != o->erspan_id || n->erspan_ttl != o->erspan_ttl ||
         n->erspan_ipp != o->erspan_ipp || n->erspan_dscp != o->erspan_dscp || n->erspan_mtu != o->erspan_mtu ||
         n->erspan_hdrver != o->erspan_hdrver)) {
        if (send_session(QK_SPAN_OP_ADD_ERSPAN, n) == QK_DPA_STATUS_OK)
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Pushed updated erspan session data to DP\n");
        else
            SPAN_AGENT_LOG(QKDEBUG_ERROR, "Unable to push updated erspan session data to DP\n");
    }
    if (memcmp(n->filter, o->filter, sizeof n->filter) != 0)
        send_filter(ssn_id, n);
    port_set olds, news, add, rem;
    auto step = [&](const char *what, auto fill, bool up_filter, uint16_t op, uint32_t dir, bool with_dir) {
        olds.clear();
        news.clear();
        add.clear();
        rem.clear();
        fill(o, &olds.l);
        fill(n, &news.l);
        qk_populate_diff_lists(&olds.l, &news.l, &add.l, &rem.l);
        if (up_filter)
            keep_up(&add.l);
        print_diff(what, &add.l, &rem.l);
        prg_lists(op, &add.l, &rem.l, ssn_id, dir, with_dir);
    };
    step("rx_src", [](qk_span_ssn_cfg *c, qk_int32_list_t *s) {
        add_intf_ltls(s, &c->rx_intf_srcs, false);
        add_pp_ltls(s, &c->rx_pp_srcs, false, true);
    }, true, QK_SPAN_OP_SRC_LIST, 1, true);
    step("tx_src", [](qk_span_ssn_cfg *c, qk_int32_list_t *s) {
        add_intf_ltls(s, &c->tx_intf_srcs, false);
        add_pp_ltls(s, &c->tx_pp_srcs, false, true);
    }, true, QK_SPAN_OP_SRC_LIST, 2, true);
    step("rx_src_vlan", [](qk_span_ssn_cfg *c, qk_int32_list_t *s) { add_active_vlans(s, &c->rx_vlan_srcs); }, false,
         QK_SPAN_OP_SRC_VLAN_LIST, 1, true);
    step("tx_src_vlan", [](qk_span_ssn_cfg *c, qk_int32_list_t *s) { add_active_vlans(s, &c->tx_vlan_srcs); }, false,
         QK_SPAN_OP_SRC_VLAN_LIST, 2, true);
    step("dst", [](qk_span_ssn_cfg *c, qk_int32_list_t *s) {
        add_intf_ltls(s, &c->dst_intfs, false);
        add_pp_ltls(s, &c->dst_pps, false, true);
    }, true, QK_SPAN_OP_DEST_LIST, 0, false);
    return 0;
}

int qk_span_delete_ssn_from_dp(qk_span_ssn_cfg *cfg)
{
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d About to delete session %d from DP\n", __func__, __LINE__, (int)cfg->ssn_id);
    {
        port_set d;
        add_intf_ltls(&d.l, &cfg->dst_intfs, false);
        add_pp_ltls(&d.l, &cfg->dst_pps, false, false);
        prg_lists(QK_SPAN_OP_DEST_LIST, nullptr, &d.l, cfg->ssn_id, 0, false);
    }
    for (uint32_t dir : {1u, 2u}) {
        port_set s;
        add_intf_ltls(&s.l, dir == 1 ? &cfg->rx_intf_srcs : &cfg->tx_intf_srcs, false);
        add_pp_ltls(&s.l, dir == 1 ? &cfg->rx_pp_srcs : &cfg->tx_pp_srcs, false, false);
        prg_lists(QK_SPAN_OP_SRC_LIST, nullptr, &s.l, cfg->ssn_id, dir, true);
    }
    for (uint32_t dir : {1u, 2u}) {
        port_set s;
        add_active_vlans(&s.l, dir == 1 ? &cfg->rx_vlan_srcs : &cfg->tx_vlan_srcs);
        prg_lists(QK_SPAN_OP_SRC_VLAN_LIST, nullptr, &s.l, cfg->ssn_id, dir, true);
    }
    if (cfg->ssn_type != QK_SPAN_TYPE_LOCAL && cfg->ssn_type != QK_SPAN_TYPE_ERSPAN) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Invalid session type\n", __func__, __LINE__);
        return 0;
    }
    if (qk_dpa_call_indirect1(QK_SPAN_OP_REMOVE_SESSION, cfg->ssn_id, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr) !=
        QK_DPA_STATUS_OK)
        return -1;
    return 0;
}

int qk_update_span_hashtable(uint32_t ssn_id, qk_span_ssn_cfg *cfg)
{
    if (!qk_span_ssn_cfg_table) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "span cfg table is NULL\n");
        qk_free_span_session_cfg(cfg);
        return -1;
    }
    const char *fn = __func__;
    qk_span_ssn_cfg *old = qk_get_span_session_cfg(ssn_id);
    bool pushed = false;
    if (old) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Session %d exists in DPA, update with new config \n", fn, __LINE__,
                       (int)ssn_id);
        pushed = old->is_pushed_to_dp != 0;
    } else {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Session %d does not exist in DPA. Add now if appropriate.\n", fn,
                       __LINE__, (int)ssn_id);
    }
    // A record the table cannot take is not pushed (the data path holds no
    // session the agent does not track) and its object fails.
    if (qk_int32hash_tbl_add(qk_span_ssn_cfg_table, ssn_id, &cfg) != 0) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Addition to hash-table failed. Session: %d\n", fn, __LINE__, (int)ssn_id);
        qk_free_span_session_cfg(cfg);
        return -1;
    }
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Added Session %d to hashtable\n", fn, __LINE__, (int)ssn_id);
    int min = qk_span_ssn_has_min_cfg(cfg);
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Session %d has minimum config - %d.\n", (int)ssn_id, min);
    if (min && !pushed) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Pushing to DP for the first time - %d\n", fn, __LINE__, (int)ssn_id);
        qk_send_full_span_ssn_to_dp(ssn_id, cfg);
    } else if (min && pushed) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Already pushed to DP.Sending diff now - %d\n", fn, __LINE__, (int)ssn_id);
        cfg->is_pushed_to_dp = 1;
        qk_send_diff_span_ssn_to_dp(ssn_id, cfg, old);
    } else if (!min && pushed) {
        if (qk_span_pc_mode()) {
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:SPAN exists on the DP and something has been deleted\n", fn);
            cfg->is_pushed_to_dp = 1;
            qk_send_diff_span_ssn_to_dp(ssn_id, cfg, old);
        } else {
            qk_span_delete_ssn_from_dp(old);
            cfg->is_pushed_to_dp = 0;
        }
    }
    qk_free_span_session_cfg(old);
    return 0;
}

int qk_span_cfg_delete(uint32_t ssn_id)
{
    const char *fn = __func__;
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Entering span cfg delete\n", fn, __LINE__);
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Session to delete - %d\n", fn, __LINE__, (int)ssn_id);
    qk_span_ssn_cfg *c = qk_get_span_session_cfg(ssn_id);
    if (!c) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Session does not exist in DPA. Cannot delete.\n", fn, __LINE__);
        return -1;
    }
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Session exists in DPA\n", fn, __LINE__);
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Deleting session %d\n", fn, __LINE__, (int)ssn_id);
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Session is_pushed_to_dp %d\n", fn, __LINE__, (int)c->is_pushed_to_dp);
    if (c->is_pushed_to_dp)
        qk_span_delete_ssn_from_dp(c);
    qk_int32hash_tbl_remove(qk_span_ssn_cfg_table, ssn_id);
    qk_free_span_session_cfg(c);
    if (qk_span_pc_mode())
        qk_clear_span_session_id(ssn_id);
    return 0;
}

namespace {

uint32_t single(uint16_t op, uint32_t ssn_id, uint32_t ltl, uint32_t dir, bool is_src)
{
    if (is_src) {
        qk_span_src_req r = {0, ltl, dir};
        return qk_dpa_call_indirect1(op, ssn_id, QK_DPA_FLAG_IN, &r, sizeof r, nullptr);
    }
    qk_span_dest_req r = {};
    r.dest_ltl = ltl;
    return qk_dpa_call_indirect1(op, ssn_id, QK_DPA_FLAG_IN, &r, sizeof r, nullptr);
}

}  // namespace

uint32_t qk_add_src_dst_to_dp(uint32_t ssn_id, uint32_t ltl, uint32_t dir, int is_src)
{
    const char *fn = __func__;
    uint32_t rc = single(is_src ? QK_SPAN_OP_ADD_SOURCE : QK_SPAN_OP_ADD_DEST, ssn_id, ltl, dir, is_src);
    if (is_src) {
        if (rc == QK_DPA_STATUS_OK)
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: Added src %d for ssn %d. \n ", fn, (int)ltl, (int)ssn_id);
        else
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: Cannot add src %d for ssn %d. Src has already 4 sessions configured.\n",
                           fn, (int)ltl, (int)ssn_id);
    } else if (rc == QK_DPA_STATUS_OK) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: Added dest %d to ssn %d.\n", fn, (int)ltl, (int)ssn_id);
    } else {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: Cannot add dest %d to ssn %d.\n", fn, (int)ltl, (int)ssn_id);
    }
    return rc;
}

uint32_t qk_rem_src_dst_from_dp(uint32_t ssn_id, uint32_t ltl, uint32_t dir, int is_src)
{
    const char *fn = __func__;
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s\n", fn);
    uint32_t rc = single(is_src ? QK_SPAN_OP_REMOVE_SOURCE : QK_SPAN_OP_REMOVE_DEST, ssn_id, ltl, dir, is_src);
    if (is_src) {
        if (rc == QK_DPA_STATUS_OK)
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: Removed src %d for ssn %d. \n ", fn, (int)ltl, (int)ssn_id);
        else
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: Cannot remove src %d for ssn %d. \n", fn, (int)ltl, (int)ssn_id);
    } else if (rc == QK_DPA_STATUS_OK) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: Removed dest %d from ssn %d.\n", fn, (int)ltl, (int)ssn_id);
    } else {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: Cannot remove dest %d from ssn %d.\n", fn, (int)ltl, (int)ssn_id);
    }
    return rc;
}

void qk_span_agent_explicit_src_dest_remove(uint32_t ltl)
{
    uint32_t rc = qk_dpa_call_indirect1(QK_SPAN_OP_DEST_REMOVE_ALL, ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    if (rc != QK_DPA_STATUS_OK)
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "(%s) LTL - %d not a span destination\n", __func__, (int)ltl);
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "(%s) Cleared src/dest - %d from span cache\n", __func__, (int)ltl);
}
