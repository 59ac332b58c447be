// The configuration apply's way to a port's NetFlow monitors (table 0):
// the name of the monitor installed, installation by name (a placeholder
// for a monitor not known yet) and removal.
#include <cstring>

#include "monitor/qk_monitor.h"
#include "monitor/qk_netflow.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"

uint32_t qk_nf_find_mon_on_intf(uint32_t ltl, uint32_t dir, uint32_t traffic, char *name)
{
    if (name)
        memset(name, 0, QK_NF_MON_NAME_LEN);
    qk_nf_call_lock();
    uint32_t rc = 0;
    qk_nf_port_policy_t *rec = qk_nf_policy(0, ltl);
    uint8_t *count = rec ? qk_nf_get_policy_count(rec, dir, traffic) : nullptr;
    qk_nf_applied_cfg_t **cfg = rec ? qk_nf_get_policy_cfg(rec, dir, traffic) : nullptr;
    if (!rec) {
        QK_NF_MON_LOG(0x01, "%s: Could not get policy for LTL %d.\n", __func__, ltl);
        rc = 3;
    } else if (!count || !cfg) {
        QK_NF_MON_LOG(0x01, "%s: NF policy [%p] counter [%p] invalid\n", __func__, (void *)cfg, (void *)count);
        rc = 3;
    } else if (*count == 0 || !*cfg) {
        QK_NF_MON_LOG(0x10, "%s: No Monitors on ltl %d. Returning\n", __func__, ltl);
        rc = 9;
    } else if (name && (*cfg)[0].monitor) {
        memcpy(name, (*cfg)[0].monitor->name, QK_NF_NAME_LEN - 1);
    }
    qk_nf_call_unlock();
    return rc;
}

uint32_t qk_nf_monitor_install_on_intf(uint32_t ltl, uint32_t dir, uint32_t traffic, const char *name)
{
    qk_nf_call_lock();
    QK_NF_MON_LOG(0x10, "%s:[E]\n", __func__);
    uint32_t rc = 0;
    bool forward = false;
    qk_nf_mont_t *mon = name ? qk_get_nf_mon_from_name(name) : nullptr;
    do {
        if (!name || dir > 1) {
            rc = 3;
            break;
        }
        if (!mon) {
            QK_NF_MON_LOG(0x10, "Forward reference.Store it in the intf structure but do not enable NF stages on the "
                                "Intf\n");
            qk_nf_flow_mon_t req = {};
            memcpy(req.flow_mon_name, name, strnlen(name, sizeof req.flow_mon_name - 1));
            QK_NF_MON_LOG(0x10, "%s: Monitor doesn't exist; creating it with dummy id %u\n", __func__, 0);
            uint32_t st = qk_nf_monitor_create(0, &mon, &req);
            if (st != 3 || !mon) {
                QK_NF_MON_LOG(0x01, "%s: Error %d creating monitor (%p)\n", __func__, st, (void *)mon);
                rc = 1;
                break;
            }
            __atomic_fetch_or(&mon->flags, QK_NF_MON_PLACEHOLDER, __ATOMIC_RELEASE);
            forward = true;
        } else {
            QK_NF_MON_LOG(0x10, "Found the Monitor %s\n", name);
        }
        qk_nf_port_policy_t *rec = qk_nf_policy(0, ltl);
        if (!rec) {
            QK_NF_MON_LOG(0x01, "'%s' could not get policy for LTL %d.\n", name, ltl);
            rc = 2;
            break;
        }
        uint8_t *count = qk_nf_get_policy_count(rec, dir, traffic);
        qk_nf_applied_cfg_t **cfg = qk_nf_get_policy_cfg(rec, dir, traffic);
        if (!count || !cfg) {
            QK_NF_MON_LOG(0x01, "'%s' could not get config/counter in policy for LTL %d.\n", name, ltl);
            rc = 3;
            break;
        }
        qk_nf_slot_repair(count, cfg, ltl, 0, mon->monitor_id, dir, traffic);
        if (*count && qk_nf_applied_equal((*cfg)[0], mon, traffic, dir, ltl)) {
            QK_NF_MON_LOG(0x10, "%s: Monitor[%s] found on port entry(ltl %d). Returning\n", __func__, name, ltl);
            break;
        }
        if (*count) {
            QK_NF_MON_LOG(0x01, "Counters(%d) exceed per intf limit:%d. Returning\n", *count, 1);
            rc = 17;
            break;
        }
        if (!qk_nf_port_policy_table_active || !qk_get_ltl_port_entry_valid(ltl)) {
            QK_NF_MON_LOG(0x01, "%s '%s' could not get port entry for LTL %d table_id (%d).\n", __func__, name, ltl, 0);
            rc = 9;
            break;
        }
        auto *arr = static_cast<qk_nf_applied_cfg_t *>(QK_NF_ALLOC(sizeof(qk_nf_applied_cfg_t)));
        if (!arr) {
            QK_NF_MON_LOG(0x01, "%s: Config malloc failure for mon[%s] ltl[%d]\n", __func__, name, ltl);
            rc = 2;
            break;
        }
        if (!qk_nf_mon_add_applied_config_entry(mon, &arr[0])) {
            QK_NF_FREE(arr);
            rc = 2;
            break;
        }
        arr[0].traffic = traffic;
        arr[0].direction = dir;
        arr[0].ltl = ltl;
        arr[0].mark = 1;
        arr[0].monitor = mon;
        qk_nf_mon_config_count[traffic][dir]++;
        QK_NF_MON_LOG(0x10, "qk_nf_mon_config_count is now %d\n", qk_nf_mon_config_count[traffic][dir]);
        qk_nf_write_lock(rec);
        *cfg = arr;
        QK_NF_MON_LOG(0x10, "counter = %d. Setting NF stages if counter = 0\n", *count);
        if (!forward && (mon->flags & QK_NF_MON_ACTIVE)) {
            QK_NF_MON_LOG(0x10, "Setting NF stages ");
            QK_NF_MON_LOG(0x10, dir == QK_NF_DIR_IN ? "Setting NF stages for Input" : "Setting NF stages for Output");
            qk_nf_set_port_stage(ltl, dir, true, true);
            qk_platform_fastpath_del_ltl(ltl, dir == QK_NF_DIR_IN ? 1u : 2u);
            qk_nf_set_port_flow_offload_fmask(ltl, traffic, mon->build, dir);
        } else {
            QK_NF_MON_LOG(0x10, "Forward Ref/Monitor isnt valid. Not setting NF stages\n");
        }
        qk_nf_write_unlock(rec);
        __atomic_store_n(count, (uint8_t)1, __ATOMIC_RELEASE);
    } while (false);
    QK_NF_MON_LOG(0x10, "%s:[X]\n", __func__);
    qk_nf_call_unlock();
    return rc;
}

uint32_t qk_nf_monitor_uninstall_from_intf(uint32_t ltl, uint32_t dir, uint32_t traffic, const char *name)
{
    qk_nf_call_lock();
    QK_NF_MON_LOG(0x10, "%s:[E]\n", __func__);
    uint32_t rc;
    qk_nf_mont_t *mon = name ? qk_get_nf_mon_from_name(name) : nullptr;
    if (mon)
        QK_NF_MON_LOG(0x10, "Found the Monitor %s\n", name);
    if (!mon) {
        QK_NF_MON_LOG(0x01, "Forward reference. Monitor does not exist. Should not happen\n");
        rc = 3;
    } else if (ltl >= QK_NF_POLICY_LTLS) {
        QK_NF_MON_LOG(0x01, "%s: '%s' could not get policy for LTL %d.\n", __func__, name, ltl);
        rc = 3;
    } else if (traffic < 1 || traffic > 4) {
        QK_NF_MON_LOG(0x01, "%s: Invalid traffic type [%d] for mon [%s]\n", __func__, traffic, name);
        rc = 3;
    } else if (!__atomic_load_n(&qk_nf_port_policy_table_active, __ATOMIC_ACQUIRE)) {
        QK_NF_MON_LOG(0x01, "%s: Cannot fetch active policy table \n", __func__);
        rc = 9;
    } else {
        // Only a placeholder goes with its last port: a configured monitor
        // stays for the ports that name it later.
        rc = qk_nf_uninstall_record(0, ltl, dir, traffic, mon, true, (mon->flags & QK_NF_MON_PLACEHOLDER) != 0);
    }
    QK_NF_MON_LOG(0x10, "%s:[X]\n", __func__);
    qk_nf_call_unlock();
    return rc;
}
