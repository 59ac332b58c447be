// Host data (qk_host_data.h).
#include "hostdata/qk_host_data.h"

#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq_prop.h>

#include "platform/qk_platform_timer.h"
#include "hostport/qk_hostport.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "platform/qk_platform_log.h"

qk_iscsi_pinn_info_t iscsi_pinn_info;
char qk_kiva_hnics[QK_KIVA_HNICS][QK_KIVA_HNIC_NAME_LEN];

namespace {

// Requests handed to the helper world and not yet ended.
uint32_t qk_host_data_queued;

void qk_read_process_helper(void *arg)
{
    (void)arg;
    QK_HD_LOG(QKDEBUG_DEBUG, "Helper for read/process host data invoked\n");
    qk_host_data_ops.read_and_process(0);
    __atomic_sub_fetch(&qk_host_data_queued, 1u, __ATOMIC_ACQ_REL);
}

void qk_update_helper(void *arg)
{
    (void)arg;
    QK_HD_LOG(QKDEBUG_DEBUG, "Helper for update host data invoked\n");
    qk_host_data_ops.update(0);
    __atomic_sub_fetch(&qk_host_data_queued, 1u, __ATOMIC_ACQ_REL);
}

int qk_submit_host_data_helper(vmk_HelperRequestFunc fn, const char *caller, const char *scheduled)
{
    __atomic_add_fetch(&qk_host_data_queued, 1u, __ATOMIC_ACQ_REL);
    int rc = qk_platform_submit_helper_request(fn, nullptr, caller);
    if (rc != 0) {
        __atomic_sub_fetch(&qk_host_data_queued, 1u, __ATOMIC_ACQ_REL);
        QK_HD_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: Returning failure code %d.\n", caller, rc);
        return rc;
    }
    QK_HD_LOG(QKDEBUG_DEBUG, "%s\n", scheduled);
    return 0;
}

// A NIC name argument of the adapter-family operations: 0, or 2.
uint32_t qk_kiva_name_check(const char *nic_name)
{
    if (!nic_name || strnlen(nic_name, QK_KIVA_HNIC_NAME_LEN) >= QK_KIVA_HNIC_NAME_LEN)
        return 2;
    return 0;
}

}  // namespace

int qkplatform_read_and_process_host_data(void)
{
    return qk_submit_host_data_helper(qk_read_process_helper, "qkplatform_read_and_process_host_data",
                                      "Scheduled helper for read/process host data");
}

int qkplatform_update_host_data(void)
{
    return qk_submit_host_data_helper(qk_update_helper, "qkplatform_update_host_data",
                                      "Scheduled helper for update host data");
}

uint32_t qk_host_data_pending(void)
{
    return __atomic_load_n(&qk_host_data_queued, __ATOMIC_ACQUIRE);
}

void qk_host_data_drain(void)
{
    while (qk_host_data_pending() != 0)
        vmk_WorldYield();
}

// --- iSCSI pinning map -----------------------------------------------------------------

uint32_t qk_set_hostprof_iscsipinning(uint32_t key, qk_iscsi_pinn_info_t *record)
{
    (void)key;
    if (!record || record->count < 1 || record->count > QK_ISCSI_PINN_MAX) {
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_ERROR, "%s: Invalid HostProfile Iscsi PinnInfo \n",
               "qk_set_hostprof_iscsipinning");
        return 1;
    }
    for (uint32_t i = 0; i < record->count; i++) {
        iscsi_pinn_info.vmk[i] = record->vmk[i];
        iscsi_pinn_info.vmnic[i] = record->vmnic[i];
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_INFO, "%s vmk%d mapped to vmnic%d\n", "qk_set_hostprof_iscsipinning",
               record->vmk[i], record->vmnic[i]);
    }
    iscsi_pinn_info.count = record->count;
    return 0;
}

// --- Adapter-family list ------------------------------------------------------------------

uint32_t qk_set_port_kiva_hnic(uint32_t key, const char *nic_name, uint32_t *length)
{
    (void)key;
    QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG, "%s: nic %s length %d\n", __func__, nic_name ? nic_name : "",
           length ? (int)*length : 0);
    if (qk_kiva_name_check(nic_name))
        return QK_DPA_STATUS_INVALID;
    if (qk_is_port_kiva_hnic(nic_name))
        return 0;
    for (uint32_t i = 0; i < QK_KIVA_HNICS; i++)
        if (qk_kiva_hnics[i][0] == 0) {
            snprintf(qk_kiva_hnics[i], QK_KIVA_HNIC_NAME_LEN, "%s", nic_name);
            return 0;
        }
    return 1;
}

uint32_t qk_clear_port_kiva_hnic(uint32_t key, const char *nic_name, uint32_t *length)
{
    (void)key;
    QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG, "%s: nic %s length %d\n", __func__, nic_name ? nic_name : "",
           length ? (int)*length : 0);
    if (qk_kiva_name_check(nic_name))
        return QK_DPA_STATUS_INVALID;
    uint32_t i = 0;
    while (i < QK_KIVA_HNICS && strncmp(qk_kiva_hnics[i], nic_name, QK_KIVA_HNIC_NAME_LEN) != 0)
        i++;
    if (i == QK_KIVA_HNICS)
        return 1;
    memset(qk_kiva_hnics[i], 0, QK_KIVA_HNIC_NAME_LEN);
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++) {
        qk_phys_port_entry_t *e = &qk_phys_port_table[s];
        if (e->in_use == 1 && strncmp(e->nic_name, nic_name, QK_KIVA_HNIC_NAME_LEN) == 0) {
            QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG, "%s: Found uplink ltl %d for device %s\n", __func__,
                   (int)e->ltl, nic_name);
            e->kiva_hnic = 0;
        }
    }
    return 0;
}

uint32_t qk_is_port_kiva_hnic(const char *nic_name)
{
    if (!nic_name)
        return 0;
    for (uint32_t i = 0; i < QK_KIVA_HNICS; i++)
        if (qk_kiva_hnics[i][0] && strncmp(qk_kiva_hnics[i], nic_name, QK_KIVA_HNIC_NAME_LEN) == 0)
            return 1;
    return 0;
}

uint32_t qk_phys_port_update_kiva_hnic(uint32_t ltl, const char *nic_name, uint32_t *mark)
{
    QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG, "%s: ltl %d nic %s kiva_hnic %d\n", __func__, (int)ltl,
           nic_name ? nic_name : "", mark ? (int)*mark : -1);
    if (!mark)
        return 2;
    qk_phys_port_entry_t *e = qk_phys_port_by_ltl(ltl);
    if (!e)
        return 1;
    if (*mark) {
        if (!nic_name)
            return 1;
        if (qk_is_port_kiva_hnic(nic_name)) {
            e->kiva_hnic = 1;
            return 0;
        }
    }
    e->kiva_hnic = 0;
    return 0;
}
