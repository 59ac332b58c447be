// Verify (185) and commit (186) of a NetFlow configuration session: verify
// judges the staged set against the ports of the session's table and makes
// the monitors and caches additions need; commit installs and removes the
// monitors on the ports and empties the session. Both stop at the first
// failure; the reply's word at 4 carries the detail of a status 11.
#include <cstring>

#include "monitor/qk_netflow.h"
#include "porttable/qk_porttable.h"

namespace {

void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void set_detail(uint8_t *reply, uint32_t detail)
{
    if (reply)
        put32(reply + 4, detail);
}

// The monitor of a staged addition: an existing one, or one made from the
// staged record with the staged definition and build. 0, or the status.
uint32_t resolve_add(uint32_t table, qk_nf_pol_inst_t *pol, qk_nf_mont_t **out)
{
    if (!pol->mon_rec) {
        qk_nf_mont_t *m = qk_get_nf_mon(table, pol->monitor_id);
        if (!m) {
            QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify Monitor[%d]: Flow monitor missing", __func__,
                          pol->monitor_id);
            qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 9);
            return 15;
        }
        if (!m->def) {
            QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify Monitor[%d]: Flow def missing on monitor", __func__,
                          pol->monitor_id);
            qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 28);
            return 12;
        }
        *out = m;
        return 0;
    }
    if (!pol->def || !pol->build) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify Monitor[%d]: Flow def missing", __func__,
                      pol->monitor_id);
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 3);
        return pol->def ? 13 : 12;
    }
    if (!pol->timers) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify Monitor[%d]: flow_timers missing ", __func__,
                      pol->monitor_id);
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 3);
        return 14;
    }
    // The build runs on the frame path over the definition's record.
    if (qk_nf_build_check(pol->build, pol->def) != 0) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify Monitor[%d]: flow build does not fit the flow def",
                      __func__, pol->monitor_id);
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 3);
        return 13;
    }
    QK_NF_CFG_LOG(0x10, "Creating monitor for monitor: %d", pol->mon_rec->monitor_id);
    qk_nf_mont_t *m = nullptr;
    uint32_t r = qk_nf_monitor_create(table, &m, pol->mon_rec);
    if (r != 3 || !m) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Commit failed. Error %d creating monitor", __func__, r);
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 2);
        return 17;
    }
    m->def = pol->def;
    m->build = pol->build;
    m->supervisor_id = pol->supervisor_id;
    __atomic_fetch_or(&m->flags, QK_NF_MON_FLOW_DEF | QK_NF_MON_BUILD, __ATOMIC_RELEASE);
    pol->def = nullptr;
    pol->build = nullptr;
    pol->created = m;
    *out = m;
    return 0;
}

// The end of a failed commit: the record in hand, the rest of the current
// operation and the operation go; later operations stay staged.
uint32_t commit_failed(qk_nf_dp_ses_t *s, qk_nf_pol_inst_t *pol, qk_nf_pol_intf_t *ifc, uint32_t status)
{
    if (ifc)
        qk_nf_if_cfg_free(ifc);
    if (pol)
        qk_nf_pol_inst_free(pol);
    s->state = 0;
    QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Commit failure", "qk_nf_ses_commit");
    qk_nf_stat_inc(QK_NF_STAT_COMMIT_FAIL);
    return status;
}

}  // namespace

// One interface record of an addition.
uint32_t qk_nf_verify_add_pol_inst(uint32_t n, uint32_t table, qk_nf_pol_inst_t *pol, qk_nf_pol_intf_t *ifc,
                                   qk_nf_mont_t **mon, uint8_t *reply)
{
    qk_nf_ses_intf_t *s = nullptr;
    uint32_t r = qk_nf_interface_lookup(n, &s, ifc->ltl);
    if (!s) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify session: Cant find LTL[%d] in interface list", __func__,
                      ifc->ltl);
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, r);
        return 9;
    }
    if (uint32_t c = fnf_mon_check_interface_config(table, pol, ifc, s)) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify session: check interface config failed %d", __func__, c);
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, c);
        set_detail(reply, c);
        return 11;
    }
    if (ifc->installed) {
        QK_NF_CFG_LOG(0x10, "Verify session: LTL[%d] already has the monitor %d", ifc->ltl, pol->monitor_id);
        return 0;
    }
    if (!*mon)
        if (uint32_t st = resolve_add(table, pol, mon))
            return st;
    qk_nf_mont_t *m = *mon;
    bool made_cache = false;
    if (!m->cache) {
        qk_nf_flow_timers_t timers = pol->timers ? *pol->timers : glbl_flow_timers;
        r = qk_nf_cache_create(m, &timers);
        if (r != 3) {
            QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify failed. Error %d creating cache data", __func__, r);
            qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 2);
            set_detail(reply, r);
            return 11;
        }
        m->cache->table_id = table;
        made_cache = true;
        __atomic_fetch_or(&m->flags, QK_NF_MON_CACHE | QK_NF_MON_ACTIVE, __ATOMIC_RELEASE);
        __atomic_fetch_and(&m->flags, ~QK_NF_MON_PLACEHOLDER, __ATOMIC_RELEASE);
    }
    if (m->build)
        m->build->cache = m->cache;
    if (fnf_cache_is_being_deleted(m->cache)) {
        // Only a monitor this session made goes with the failure.
        if (m == pol->created) {
            if (made_cache)
                qk_nf_monitor_cleanup(m);
            qk_nf_monitor_delete(table, &m);
            pol->created = nullptr;
        }
        *mon = nullptr;
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, QK_NF_BEING_DELETED);
        set_detail(reply, QK_NF_BEING_DELETED);
        return 11;
    }
    if (uint32_t c = qk_nf_monitor_install_check(table, ifc, m, s)) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Pre-install Failed. Error %d installing monitor %d", __func__, c,
                      m->monitor_id);
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, c);
        set_detail(reply, QK_NF_BEING_DELETED);
        return 11;
    }
    return 0;
}

// One interface record of a removal.
uint32_t qk_nf_verify_del_pol_inst(uint32_t n, uint32_t table, qk_nf_pol_inst_t *pol, qk_nf_pol_intf_t *ifc,
                                   uint8_t *reply)
{
    qk_nf_ses_intf_t *s = nullptr;
    uint32_t r = qk_nf_interface_lookup(n, &s, ifc->ltl);
    if (!s) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify session: Cant find LTL[%d] in interface list", __func__,
                      ifc->ltl);
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, r);
        return 9;
    }
    qk_nf_mont_t *m = qk_get_nf_mon(table, pol->monitor_id);
    if (!m) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify failed. Monitor for id[%u] does not exist", __func__,
                      pol->monitor_id);
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 9);
        return 8;
    }
    if (uint32_t c = qk_nf_monitor_uninstall_check(table, ifc, m, s)) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify failed. Error %d uninstalling monitor", __func__, c);
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, c);
        set_detail(reply, c);
        return 11;
    }
    return 0;
}

uint32_t qk_nf_ses_verify(uint32_t n, uint8_t *reply)
{
    QK_NF_CFG_LOG(0x10, "NETFLOW: Verify session [%d]", n);
    qk_nf_stat_inc(QK_NF_STAT_VERIFIES);
    qk_nf_dp_ses_t *s = qk_nf_session(n);
    if (!s) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid session id %d", __func__, n);
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 3);
        return 10;
    }
    for (qk_nf_link *l = s->pol_instances.head; l; l = l->next) {
        auto *pol = static_cast<qk_nf_pol_inst_t *>(l->data);
        qk_nf_mont_t *mon = nullptr;
        for (qk_nf_link *i = pol->interfaces.head; i; i = i->next) {
            auto *ifc = static_cast<qk_nf_pol_intf_t *>(i->data);
            QK_NF_CFG_LOG(0x10, "Verify Monitor[%d] LTL[%d] OPC[%d]", pol->monitor_id, ifc->ltl, pol->opcode);
            uint32_t st = 0;
            if (!fnf_traffic_type_is_valid(ifc->traffic)) {
                QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify session: invalid traffic_type %u", __func__,
                              ifc->traffic);
                qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 3);
                st = 18;
            } else if (!fnf_direction_is_valid(ifc->direction)) {
                QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify session: invalid direction %u", __func__,
                              ifc->direction);
                qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 3);
                st = 19;
            } else if (!fnf_interface_is_valid(ifc->ltl, ifc->intf_type)) {
                QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Verify session: Invalid Interface Type %d OR invalid LTL %d",
                              __func__, ifc->intf_type, ifc->ltl);
                qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 3);
                st = 9;
            } else if (pol->opcode == QK_NF_DP_SES_OPC_ADD_MON_INST) {
                st = qk_nf_verify_add_pol_inst(n, s->table_id, pol, ifc, &mon, reply);
            } else if (pol->opcode == QK_NF_DP_SES_OPC_DEL_MON_INST) {
                st = qk_nf_verify_del_pol_inst(n, s->table_id, pol, ifc, reply);
            } else {
                QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Unknown opcode in verify pol inst: %d", __func__,
                              pol->opcode);
                st = 1;
            }
            if (st) {
                QK_NF_CFG_LOG(0x80,
                              "NFCONFIG_INTERNAL_ERR %s: Verify failed for Monitor %d session opcode %u\n. Status %d",
                              __func__, pol->monitor_id, pol->opcode, st);
                return st;
            }
        }
    }
    QK_NF_CFG_LOG(0x10, "NETFLOW Returing DPA status OK in qk_nf_ses_verify [%d]", n);
    return 0;
}

uint32_t qk_nf_ses_commit(uint32_t n, uint8_t *reply)
{
    QK_NF_CFG_LOG(0x10, "\nNetFlow: Commit session [%d]", n);
    qk_nf_stat_inc(QK_NF_STAT_COMMITS);
    qk_nf_dp_ses_t *s = qk_nf_session(n);
    if (!s) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid session id %d", __func__, n);
        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 3);
        return 10;
    }
    uint32_t table = s->table_id;
    while (qk_nf_link *l = s->ses_interfaces.head) {
        qk_nf_list_remove(&s->ses_interfaces, l);
        QK_NF_FREE(l->data);
    }
    while (qk_nf_link *l = s->pol_instances.head) {
        qk_nf_list_remove(&s->pol_instances, l);
        auto *pol = static_cast<qk_nf_pol_inst_t *>(l->data);
        // The monitor is looked up for each record: a removal may delete it.
        auto find = [&]() -> qk_nf_mont_t * {
            qk_nf_mont_t *m = qk_get_nf_mon(table, pol->monitor_id);
            if (!m) {
                QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Commit Failed. Monitor [%d] not found, session opc %u",
                              "qk_nf_ses_commit", pol->monitor_id, pol->opcode);
                qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 9);
            }
            return m;
        };
        if (!find())
            return commit_failed(s, pol, nullptr, 8);
        while (qk_nf_link *i = pol->interfaces.head) {
            qk_nf_list_remove(&pol->interfaces, i);
            auto *ifc = static_cast<qk_nf_pol_intf_t *>(i->data);
            qk_nf_mont_t *mon = find();
            if (!mon)
                return commit_failed(s, pol, ifc, 8);
            QK_NF_CFG_LOG(0x10, "Commit Monitor[%d] LTL[%d] OPC[%d]", pol->monitor_id, ifc->ltl, pol->opcode);
            if (pol->opcode == QK_NF_DP_SES_OPC_ADD_MON_INST) {
                if (ifc->installed) {
                    QK_NF_CFG_LOG(0x10, "Commit Success. LTL[%d] already has Monitor[%d]", ifc->ltl, pol->monitor_id);
                } else {
                    uint32_t r = qk_nf_monitor_install(table, ifc, mon);
                    if (r != 0 && r != QK_NF_FOUND) {
                        QK_NF_CFG_LOG(0x80,
                                      "NFCONFIG_INTERNAL_ERR %s: Commit Failed. Error %d installing monitor %d on LTL %d",
                                      __func__, r, pol->monitor_id, ifc->ltl);
                        qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, r);
                        set_detail(reply, r);
                        return commit_failed(s, pol, ifc, 11);
                    }
                }
            } else if (pol->opcode == QK_NF_DP_SES_OPC_DEL_MON_INST) {
                uint32_t r = qk_nf_monitor_uninstall(table, ifc, mon);
                if (reply)
                    reply[8] = (uint8_t)ifc->delayed_delete;
                if (r != 0 && r != QK_NF_NOT_FOUND) {
                    QK_NF_CFG_LOG(0x01, "Commit Failed. Error %d uninstalling monitor %don LTL %d", r, pol->monitor_id,
                                  ifc->ltl);
                    qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, r);
                    set_detail(reply, r);
                    return commit_failed(s, pol, ifc, 11);
                }
            } else {
                QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Commit Failed. Invalid session opc %u", __func__,
                              pol->opcode);
                qk_nf_stat_fail(QK_NF_STAT_VERIFY_FAIL, 3);
                return commit_failed(s, pol, ifc, 0);
            }
            if (reply)
                put32(reply + 9, get32(reply + 9) + 1);
            qk_nf_if_cfg_free(ifc);
        }
        qk_nf_pol_inst_free(pol);
    }
    s->state = 0;
    QK_NF_CFG_LOG(0x10, "Returing DPA status OK in qk_nf_session_commit");
    return 0;
}
