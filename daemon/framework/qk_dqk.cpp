// Two-supervisor mode: whether the host is attached to a pair, which of the
// two active supervisors is the designated master, and whether the
// configuration owner should pass from the slave to the master.
#include <cstring>

#include "qk_cpminfo_api.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

int32_t max_num_hb_misses = 5;

namespace {

constexpr uint32_t DQK_ACTIVE_CONNS = 2;

struct roles {
    qk_cpm_info_t *master = nullptr;
    qk_cpm_info_t *slave = nullptr;
    bool active_only = true;
};

int note_role(qk_cpm_info_t *rec, void *arg)
{
    auto *r = (roles *)arg;
    CPM_LOG(QKDEBUG_DEBUG, "got hash : %d", (int)qk_get_mac_hash(rec->mac));
    if (r->active_only && !(rec->state >= QK_CPM_CONN_NODEID && rec->state <= QK_CPM_CONN_ONLINE))
        return 0;
    if (rec->role == QK_CPM_ROLE_DQK_MASTER) {
        CPM_LOG(QKDEBUG_DEBUG, "Master found");
        if (!r->master)
            r->master = rec;
    } else if (rec->role == QK_CPM_ROLE_DQK_SLAVE) {
        CPM_LOG(QKDEBUG_DEBUG, "Slave found");
        if (!r->slave)
            r->slave = rec;
    } else {
        CPM_LOG(QKDEBUG_DEBUG, "None found");
    }
    return 0;
}

// Heartbeat budget in seconds: max_num_hb_misses counts 5-second periods.
uint32_t hb_budget_seconds(void)
{
    return max_num_hb_misses > 0 ? (uint32_t)max_num_hb_misses * QK_CPM_HB_PERIOD_S : 0;
}

}  // namespace

int qk_is_hsw_in_dqk_mode(void)
{
    uint32_t n = qk_get_active_cpm_connections();
    CPM_LOG(QKDEBUG_DEBUG, "Check if you are in dQK mode");
    if (qk_hsw_rt_info.mct_state != 1) {
        CPM_LOG(QKDEBUG_DEBUG, "MCT not up");
        return 0;
    }
    if (n != DQK_ACTIVE_CONNS) {
        CPM_LOG(QKDEBUG_DEBUG, "no:of active cpm conns not indicative of DQK conn %d", (int)n);
        return 0;
    }
    roles r;
    qk_cpm_for_each(note_role, &r);
    return r.master && r.slave ? 1 : 0;
}

int qk_designate_dqk_master(qk_cpm_info_t *rec)
{
    uint32_t n = qk_get_active_cpm_connections();
    CPM_LOG(QKDEBUG_INFO, "Designating dQK Master");
    if (n != DQK_ACTIVE_CONNS) {
        CPM_LOG(QKDEBUG_INFO, "no:of active cpm conns not indicative of DQK conn %d", (int)n);
        return 0;
    }
    struct cands {
        qk_cpm_info_t *c[2];
        uint32_t n;
        bool more;
    } c = {{nullptr, nullptr}, 0, false};
    qk_cpm_for_each(
        [](qk_cpm_info_t *r, void *arg) {
            auto *c = (cands *)arg;
            if (!(r->state >= QK_CPM_CONN_NODEID && r->state <= QK_CPM_CONN_ONLINE))
                return 0;
            if (c->n == 2) {
                c->more = true;
                return 1;
            }
            CPM_LOG(QKDEBUG_DEBUG, c->n == 0 ? "Found cpm1 %p" : "Found cpm2 %p", (void *)r);
            c->c[c->n++] = r;
            return 0;
        },
        &c);
    if (c.more) {
        CPM_LOG(QKDEBUG_WARNING, "Found more than 2 active CPMs, asserting now");
        return -1;
    }
    if (c.n < 2) {
        CPM_LOG(QKDEBUG_WARNING, "CPM1 and CPM2 are equal, assert");
        return -1;
    }
    qk_cpm_info_t *a = c.c[0], *b = c.c[1];
    CPM_LOG(QKDEBUG_INFO, "Found 2 active cpms with role1 = %d, role2 = %d", (int)a->role, (int)b->role);
    qk_cpm_info_t *m = nullptr, *o = nullptr;
    if (a->role != b->role && a->role == QK_CPM_ROLE_DQK_MASTER) {
        m = a, o = b;
    } else if (a->role != b->role && b->role == QK_CPM_ROLE_DQK_MASTER) {
        m = b, o = a;
    } else {
        int cmp = memcmp(a->mac, b->mac, 6);
        if (cmp < 0)
            m = a, o = b;
        else if (cmp > 0)
            m = b, o = a;
    }
    if (m) {
        uint32_t now = qk_cpm_now();
        uint32_t dm = now - m->last_hb_rcvd, dO = now - o->last_hb_rcvd;
        CPM_LOG(QKDEBUG_INFO, "HB Diffs : DQK Master (%p) (%d), Other CPM (%p) (%d)", (void *)m, (int)dm, (void *)o,
                (int)dO);
        uint32_t budget = hb_budget_seconds();
        if (dm > budget) {
            qk_declare_cpm_conn_failure(m);
            if (dO > budget) {
                qk_declare_cpm_conn_failure(o);
                m = nullptr;
            } else {
                CPM_LOG(QKDEBUG_INFO, "Re designate dQK Master to %p", (void *)o);
                m = o;
            }
        }
    }
    if (rec && rec == m) {
        CPM_LOG(QKDEBUG_INFO, "This CPM(%s) is the designated DQK Master", qk_print_mac(rec->mac));
        return 0;
    }
    return -1;
}

void qk_exec_dqk_switchover_if_needed(void)
{
    uint32_t n = qk_get_active_cpm_connections();
    CPM_LOG(QKDEBUG_DEBUG, "Checking if dQK switchover is needed");
    if (qk_hsw_rt_info.mct_state != 1) {
        CPM_LOG(QKDEBUG_DEBUG, "MCT not up");
        return;
    }
    if (n != DQK_ACTIVE_CONNS) {
        CPM_LOG(QKDEBUG_DEBUG, "no:of active cpm conns not indicative of DQK conn %d", (int)n);
        return;
    }
    roles r;
    r.active_only = false;
    qk_cpm_for_each(note_role, &r);
    if (r.slave && qk_cpm_config_owner_change_needed(r.slave->mac) == 0 && r.slave->state == QK_CPM_CONN_ONLINE &&
        r.master)
        qk_cpm_config_owner_change_needed(r.master->mac);
}
