// Monitors installed on ports: the port policy records' arrays of installed
// records (one monitor per port, direction and traffic type), the stage
// bits an installation sets, the configuration apply's direct installation
// and removal by name (with a placeholder for a monitor not known yet),
// operation 813's detach and the forced delete of a monitor from every port.
#include <cstring>

#include "monitor/qk_monitor.h"
#include "monitor/qk_netflow.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "qk_assert.h"

int32_t qk_nf_mon_config_count[QK_NF_TRAFFIC_TYPES][QK_NF_DIRECTIONS];

namespace {

void count_down(uint32_t traffic, uint32_t dir)
{
    QK_ASSERT(qk_nf_mon_config_count[traffic][dir] > 0);
    qk_nf_mon_config_count[traffic][dir]--;
}

}  // namespace

uint32_t qk_nf_mon_add_applied_config_entry(qk_nf_mont_t *mon, qk_nf_applied_cfg_t *r)
{
    if (qk_nf_list_push_head(&mon->applied_cfg_list, &r->link, r) != 0)
        return 0;
    QK_NF_MON_LOG(0x10, "Added applied config to Monitor: %u\n", mon->monitor_id);
    return 1;
}

uint32_t qk_nf_mon_remove_applied_config_entry(qk_nf_mont_t *mon, qk_nf_applied_cfg_t *r)
{
    qk_nf_link *l = mon->applied_cfg_list.head;
    for (; l; l = l->next) {
        auto *e = static_cast<qk_nf_applied_cfg_t *>(l->data);
        if (qk_nf_applied_equal(*e, r->monitor, r->traffic, r->direction, r->ltl))
            break;
    }
    if (!l)
        return 1;
    if (qk_nf_list_remove(&mon->applied_cfg_list, l) != 0) {
        QK_NF_MON_LOG(0x01, "%s: could not remove applied cfg list\n", __func__);
        return 0;
    }
    QK_NF_MON_LOG(0x10, "Removed applied config to Monitor: %u\n", mon->monitor_id);
    return 1;
}

uint32_t qk_nf_flow_offload_fmask(const fnf_build *build, uint32_t traffic, uint32_t dir)
{
    uint32_t layer = fnf_build_get_layer_for_feat(traffic);
    uint32_t slot = dir == QK_NF_DIR_IN ? 0 : dir == QK_NF_DIR_OUT ? 1 : 0;
    const fnf_build_program &prog = build->programs[fnf_build_slot(dir == QK_NF_DIR_IN ? 0 : 1, layer, slot)];
    const auto *cmd = reinterpret_cast<const fnf_build_cmd_st *>(prog.code);
    uint32_t n = cmd ? prog.length / (uint32_t)sizeof(fnf_build_cmd_st) : 0;
    uint32_t mask = 0x1;
    for (uint32_t p = 0; p < n; p++) {
        QK_NF_MON_LOG(0x10, "Match Context, cmd: %d, offset: %d, size: %d\n", cmd[p].op, cmd[p].offset, cmd[p].size);
        switch (cmd[p].op) {
        case FNF_BUILD_CMD_OP_SET_IP_TOS:
        case FNF_BUILD_CMD_OP_SET_IP_PROT:
        case FNF_BUILD_CMD_OP_SET_IPV4_SRC_ADDR:
        case FNF_BUILD_CMD_OP_SET_IPV4_DST_ADDR:
            mask |= 0x2;
            break;
        case FNF_BUILD_CMD_OP_SET_IPV4_SRC_DST_ADDR_PROT_TOS:
            mask |= 0x2;
            p += 3;
            break;
        case FNF_BUILD_CMD_OP_GOTO_TRNS:
            mask |= 0x8;
            break;
        case FNF_BUILD_CMD_OP_RETURN:
            return mask;
        default:
            QK_NF_MON_LOG(0x10, "%s: Unknown field: %d\n", __func__, cmd[p].op);
            break;
        }
    }
    return mask;
}

int32_t qk_nf_set_port_flow_offload_fmask(uint32_t ltl, uint32_t traffic, const fnf_build *build, uint32_t dir)
{
    if (!build)
        return -1;
    uint32_t mask = qk_nf_flow_offload_fmask(build, traffic, dir);
    QK_NF_MON_LOG(0x10, "%s: Setting flow mask 0x%x for offload on ltl %d, dir %d\n", __func__, mask, ltl, dir);
    qk_offload_set_feat_fmask(ltl, QK_NF_OFFLOAD_FEATURE, dir == QK_NF_DIR_IN ? 1u : 2u, mask);
    return 0;
}

void qk_nf_clear_port_flow_mask(uint32_t ltl, uint32_t dir_index)
{
    qk_offload_clear_feat_fmask(ltl, QK_NF_OFFLOAD_FEATURE, dir_index);
}

bool qk_nf_applied_equal(const qk_nf_applied_cfg_t &r, const qk_nf_mont_t *mon, uint32_t traffic, uint32_t dir, uint32_t ltl)
{
    return r.monitor == mon && r.traffic == traffic && r.direction == dir && r.ltl == ltl;
}

// The slot's count and array after the inconsistency repair.
void qk_nf_slot_repair(uint8_t *count, qk_nf_applied_cfg_t **cfg, uint32_t ltl, uint32_t table, uint32_t id, uint32_t dir,
            uint32_t traffic)
{
    if (*count && !*cfg) {
        QK_NF_MON_LOG(0x01,
                      "%s: Null installed monitor list with non-zero installed monitor count of %u indicates an "
                      "inconsistency for LTL %u in table_id %u; monitor_id: %u, direction: %u, traffic_type: %u\n",
                      __func__, *count, ltl, table, id, dir, traffic);
        *count = 0;
    }
}

uint32_t qk_nf_uninstall_record(uint32_t table, uint32_t ltl, uint32_t dir, uint32_t traffic, qk_nf_mont_t *mon, bool clear_stage,
                   bool delete_unused)
{
    qk_nf_port_policy_t *rec = qk_nf_policy(table, ltl);
    uint8_t *count = rec ? qk_nf_get_policy_count(rec, dir, traffic) : nullptr;
    qk_nf_applied_cfg_t **cfg = rec ? qk_nf_get_policy_cfg(rec, dir, traffic) : nullptr;
    if (!count || !cfg) {
        QK_NF_MON_LOG(0x01, "%s: NF policy [%p] counter [%p] invalid\n", __func__, (void *)cfg, (void *)count);
        return 3;
    }
    qk_nf_slot_repair(count, cfg, ltl, table, mon->monitor_id, dir, traffic);
    if (*count == 0) {
        QK_NF_MON_LOG(0x01, "%s: Trying to remove mon[%s] from ltl[%d] but doesnt exist\n", __func__, mon->name, ltl);
        return 9;
    }
    qk_nf_applied_cfg_t *old = *cfg;
    if (!qk_nf_applied_equal(old[0], mon, traffic, dir, ltl)) {
        QK_NF_MON_LOG(0x01, "%s: NF policy for mon[%s] not found on port entry %d\n", __func__, mon->name, ltl);
        return 9;
    }
    if (old[0].link.list != &mon->applied_cfg_list) {
        QK_NF_MON_LOG(0x01, "%s: NF policy for mon[%s] ltl[%d] not found on applied_cfg_list\n", __func__, mon->name,
                      ltl);
        return 9;
    }
    QK_NF_MON_LOG(0x10, "%s: NF policy for mon[%s] ltl[%d] found on port entry\n", __func__, mon->name, ltl);
    count_down(traffic, dir);
    qk_nf_write_lock(rec);
    bool cleared = false;
    if (clear_stage && table == qk_nf_lookup_table && qk_get_ltl_port_entry_valid(ltl)) {
        QK_NF_MON_LOG(0x10, dir == QK_NF_DIR_IN ? "%s: Clearing Ingress Stage\n" : "%s: Clearing Egress Stage\n",
                      __func__);
        qk_nf_set_port_stage(ltl, dir, false, false);
        qk_nf_clear_port_flow_mask(ltl, dir == QK_NF_DIR_IN ? 1u : 2u);
        cleared = true;
    }
    *count = 0;
    QK_NF_MON_LOG(0x10, "Updated counter = %d\n", *count);
    *cfg = nullptr;
    qk_nf_list_remove(&mon->applied_cfg_list, &old[0].link);
    qk_nf_write_unlock(rec);
    if (cleared)
        qk_platform_fastpath_del_ltl(ltl, dir == QK_NF_DIR_IN ? 1u : 2u);
    QK_NF_FREE(old);
    if (fnf_mon_in_use(mon)) {
        QK_NF_MON_LOG(0x10, "Monitor in use. Not deleting it\n");
    } else if (!delete_unused) {
        QK_NF_MON_LOG(0x10,
                      "Cannot cleanup and delete the Monitor as it must be an intf override. Need the Monitor\n");
    } else {
        if ((mon->flags & (QK_NF_MON_CACHE | QK_NF_MON_BUILD)) == (QK_NF_MON_CACHE | QK_NF_MON_BUILD)) {
            QK_NF_MON_LOG(0x10, "Monitor is not cleaned up. Clean it\n");
            qk_nf_monitor_cleanup(mon);
        }
        QK_NF_MON_LOG(0x10, "Nobody is using the Monitor. Delete it\n");
        qk_nf_monitor_delete(table, &mon);
    }
    return 0;
}

qk_nf_port_policy_t *qk_nf_policy(uint32_t table, uint32_t ltl)
{
    if (table >= QK_NF_CFG_TABLES || ltl >= QK_NF_POLICY_LTLS || !qk_nf_port_policy_table)
        return nullptr;
    return &qk_nf_port_policy_table[table * QK_NF_POLICY_LTLS + ltl];
}

uint8_t *qk_nf_get_policy_count(qk_nf_port_policy_t *rec, uint32_t dir, uint32_t traffic)
{
    if (!rec || dir > 1 || traffic >= QK_NF_TRAFFIC_TYPES)
        return nullptr;
    return &rec->policy_count[dir][traffic];
}

qk_nf_applied_cfg_t **qk_nf_get_policy_cfg(qk_nf_port_policy_t *rec, uint32_t dir, uint32_t traffic)
{
    if (!rec || dir > 1 || traffic >= QK_NF_TRAFFIC_TYPES)
        return nullptr;
    return &rec->policy_cfg[dir][traffic];
}

void qk_nf_set_port_stage(uint32_t ltl, uint32_t dir, bool on, bool check_flags)
{
    qk_port_entry_t *p = qk_get_ltl_port_entry_valid(ltl);
    if (!p)
        return;
    if (dir == QK_NF_DIR_IN) {
        if (on)
            __atomic_fetch_or(&p->stage_mask, 1ull << 14, __ATOMIC_RELEASE);
        else
            __atomic_fetch_and(&p->stage_mask, ~(1ull << 14), __ATOMIC_RELEASE);
        if (check_flags)
            __atomic_fetch_or(&p->parse_flags, 0x7u, __ATOMIC_RELEASE);
    } else if (dir == QK_NF_DIR_OUT) {
        if (on)
            __atomic_fetch_or(&p->flags, 1ull << 33, __ATOMIC_RELEASE);
        else
            __atomic_fetch_and(&p->flags, ~(1ull << 33), __ATOMIC_RELEASE);
        if (check_flags)
            __atomic_fetch_or(&p->egress_flags, 0x7u, __ATOMIC_RELEASE);
    } else {
        QK_NF_MON_LOG(0x01, "Invalid traffic direction %d\n", dir);
    }
}

uint32_t qk_nf_port_detach(uint32_t, void *req)
{
    if (!req)
        return 1;
    const uint8_t *b = static_cast<const uint8_t *>(req);
    uint32_t dir = b[0], traffic = b[1], ltl;
    memcpy(&ltl, b + 2, 4);
    QK_NF_MON_LOG(0x10, "%s:[E]\n", __func__);
    QK_NF_MON_LOG(0x10, "Detach ltl: %d\n", ltl);
    QK_NF_MON_LOG(0x10, "Direction: %d\n", dir);
    QK_NF_MON_LOG(0x10, "Traffic Type: %d\n", traffic);
    if (ltl >= QK_NF_POLICY_LTLS) {
        QK_NF_MON_LOG(0x01, "%s: could not get policy for LTL %d.\n", __func__, ltl);
        return 1;
    }
    if (traffic < 1 || traffic > 4) {
        QK_NF_MON_LOG(0x01, "%s: Invalid traffic type [%d]\n", __func__, traffic);
        return 1;
    }
    qk_nf_port_policy_t *rec = qk_nf_policy(0, ltl);
    uint8_t *count = qk_nf_get_policy_count(rec, dir, traffic);
    qk_nf_applied_cfg_t **cfg = qk_nf_get_policy_cfg(rec, dir, traffic);
    if (!count || !cfg) {
        QK_NF_MON_LOG(0x01, "%s: NF policy [%p] counter [%p] invalid\n", __func__, (void *)cfg, (void *)count);
        return 1;
    }
    if (*count == 0 || !*cfg) {
        QK_NF_MON_LOG(0x01, "%s: No config on the port %d\n", __func__, ltl);
        *count = 0;
        return 0;
    }
    QK_NF_MON_LOG(0x01, "counter = %d\n", *count);
    qk_nf_write_lock(rec);
    qk_nf_applied_cfg_t *old = *cfg;
    uint32_t n = *count;
    QK_NF_MON_LOG(0x10, "Freeing Port Policy table conf for ltl %d\n", ltl);
    *count = 0;
    QK_NF_MON_LOG(0x10, "Updated counter = %d\n", *count);
    *cfg = nullptr;
    qk_nf_write_unlock(rec);
    // Out of the port's array no stage reaches the monitors any more.
    for (uint32_t i = 0; i < n; i++) {
        qk_nf_mont_t *mon = old[i].monitor;
        if (!mon)
            continue;
        QK_NF_MON_LOG(0x10, "Deleting cfg from Monitor %s\n", mon->name);
        qk_nf_list_remove(&mon->applied_cfg_list, &old[i].link);
        if (!fnf_mon_in_use(mon)) {
            if ((mon->flags & (QK_NF_MON_CACHE | QK_NF_MON_BUILD)) == (QK_NF_MON_CACHE | QK_NF_MON_BUILD)) {
                QK_NF_MON_LOG(0x10, "Monitor is not cleaned up. Clean it\n");
                qk_nf_monitor_cleanup(mon);
            }
            QK_NF_MON_LOG(0x10, "Nobody is using the Monitor. Delete it\n");
            qk_nf_monitor_delete(0, &mon);
        } else {
            QK_NF_MON_LOG(0x10, "Monitor in use. Not deleting it\n");
        }
    }
    QK_NF_FREE(old);
    QK_NF_MON_LOG(0x10, "%s:[X]\n", __func__);
    return 0;
}

uint32_t qk_nf_monitor_delete_forced(uint32_t table, qk_nf_mont_t *mon)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_MON_LOG(0x01, "%s: invalid table id %d\n", __func__, table);
        return 3;
    }
    if (!mon) {
        QK_NF_MON_LOG(0x01, "%s: invalid arg; nf_mon: %p\n", __func__, (void *)mon);
        return 3;
    }
    QK_NF_MON_LOG(0x10, "Deleting monitor %s\n", mon->name);
    while (mon->applied_cfg_list.head) {
        auto *r = static_cast<qk_nf_applied_cfg_t *>(mon->applied_cfg_list.head->data);
        bool last = mon->applied_cfg_list.count == 1;
        QK_NF_MON_LOG(0x10, "Deleting from LTL[%d] Dir[%d] Traffic[%d]\n", r->ltl, r->direction, r->traffic);
        mon->delayed_delete = 0;
        if (qk_nf_uninstall_record(table, r->ltl, r->direction, r->traffic, mon, true, true) != 0) {
            QK_NF_MON_LOG(0x01, "Error deleting monitor %s from ltl %d table_id[%d]\n", mon->name, r->ltl, table);
            // A record that cannot be taken out of its port leaves the list
            // so the walk ends.
            qk_nf_list_remove(&mon->applied_cfg_list, &r->link);
        }
        if (last)
            break;
    }
    return 0;
}
