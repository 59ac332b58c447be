// The platform module start: heaps and buffers of the three logs.
#include "qk_platform_module.h"

#include <cstring>

#include "bridge/qk_bd.h"
#include "bridge/qk_l2mcast.h"
#include "hostprop/qk_pod.h"
#include "platform/qk_kernel_log.h"
#include "platform/qk_pktlog.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_uplink_lacp.h"
#include "platform/qk_platform_log.h"

static_assert(QK_MCAST_TABLE_BYTES == QK_MAX_HWBDS * sizeof(qk_bd_mcast));

static qk_platform_modules_t qk_platform_modules;
static bool qk_platform_modules_made = false;

qk_platform_modules_t *qk_get_platform_modules(void)
{
    return qk_platform_modules_made ? &qk_platform_modules : NULL;
}

void qk_platform_module_exit(void)
{
    qk_platform_modules_t *m = &qk_platform_modules;
    // The rings stop using their buffers before the buffers go.
    qk_pktlog_set_heap(NULL, NULL);
    if (m->lacp_table != NULL) {
        qk_lacp_set_db_ptr(NULL);
        qk_platform_heap_free(m->table_heap, m->lacp_table);
    }
    if (m->mcast_table != NULL) {
        qk_l2mcasttable_set_group_ptr(NULL);
        qk_platform_heap_free(m->table_heap, m->mcast_table);
    }
    if (m->table_heap != NULL)
        qk_platform_heap_destroy(m->table_heap);
    if (m->config_prop_buffer || m->state_prop_buffer || m->third_prop_buffer)
        qkpod_set_prop_buf_ptrs(NULL, NULL, NULL);
    if (m->state_prop_buffer != NULL)
        qk_platform_heap_free(m->pod_heap, m->state_prop_buffer);
    if (m->third_prop_buffer != NULL)
        qk_platform_heap_free(m->pod_heap, m->third_prop_buffer);
    if (m->config_prop_buffer != NULL)
        qk_platform_heap_free(m->pod_heap, m->config_prop_buffer);
    if (m->host_prop_buffer != NULL) {
        qk_host_od_set_prop_buf_ptrs(NULL);
        qk_platform_heap_free(m->hod_heap, m->host_prop_buffer);
    }
    if (m->hod_lock_created) {
        qk_host_od_lock_exit();
        m->hod_lock_created = 0;
    }
    if (m->pod_heap != NULL)
        qk_platform_heap_destroy(m->pod_heap);
    if (m->pktlog_buffer != NULL) {
        qk_pktlog_set_buffer_ptr(NULL, 0);
        qk_platform_heap_free(m->pktlog_heap, m->pktlog_buffer);
    }
    if (m->log_buffer != NULL) {
        qk_log_set_buffer_ptr(NULL, 0);
        qk_platform_heap_free(m->log_heap, m->log_buffer);
    }
    if (m->portlog_buffer != NULL) {
        qk_portlog_set_buffer_ptr(NULL, 0);
        qk_platform_heap_free(m->portlog_heap, m->portlog_buffer);
    }
    if (m->pktlog_heap != NULL)
        qk_platform_heap_destroy(m->pktlog_heap);
    if (m->portlog_heap != NULL)
        qk_platform_heap_destroy(m->portlog_heap);
    if (m->log_heap != NULL)
        qk_platform_heap_destroy(m->log_heap);
    if (m->hod_heap != NULL)
        qk_platform_heap_destroy(m->hod_heap);
    memset(m, 0, sizeof(*m));
    qk_platform_modules_made = false;
}

int qk_platform_module_init(void)
{
    static const char *fn = "qk_platform_module_init";
    qk_platform_modules_t *m = &qk_platform_modules;
    memset(m, 0, sizeof(*m));
    qk_platform_modules_made = true;
    qk_platform_current_time(&log_ts_sec, &log_ts_usec);

    m->log_heap = qk_platform_heap_create(QK_LOG_HEAP_NAME, QK_LOG_HEAP_SIZE, QK_LOG_HEAP_SIZE);
    if (m->log_heap == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_NO_MEM %s: Failed to create qssnet log heap\n", fn);
        goto fail;
    }
    m->pktlog_heap = qk_platform_heap_create(QK_PKTLOG_HEAP_NAME, QK_PKTLOG_HEAP_SIZE, QK_PKTLOG_HEAP_SIZE);
    if (m->pktlog_heap == NULL)
        goto fail;
    m->log_buffer = qk_platform_heap_alloc(m->log_heap, QK_LOG_BUFFER_ALLOC);
    if (m->log_buffer == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_NO_MEM %s: Failed to allocate log buffer\n", fn);
        goto fail;
    }
    memset(m->log_buffer, 0, QK_LOG_BUFFER_ALLOC);
    qk_log_set_buffer_ptr(m->log_buffer, QK_LOG_BUFFER_AREA);
    m->pktlog_buffer = qk_platform_heap_alloc(m->pktlog_heap, QK_LOG_BUFFER_ALLOC);
    if (m->pktlog_buffer == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_NO_MEM %s: Failed to allocate pktlog buffer\n", fn);
        goto fail;
    }
    memset(m->pktlog_buffer, 0, QK_LOG_BUFFER_ALLOC);
    qk_pktlog_set_buffer_ptr(m->pktlog_buffer, QK_LOG_BUFFER_AREA);
    qk_pktlog_set_heap(m->pktlog_heap, &m->pktlog_buffer);
    m->portlog_heap = qk_platform_heap_create(QK_PORTLOG_HEAP_NAME, QK_PORTLOG_HEAP_SIZE, QK_PORTLOG_HEAP_SIZE);
    if (m->portlog_heap == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_NO_MEM %s: Failed to create qssnet portlog heap\n", fn);
        goto fail;
    }
    m->portlog_buffer = qk_platform_heap_alloc(m->portlog_heap, QK_LOG_BUFFER_ALLOC);
    if (m->portlog_buffer == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_NO_MEM %s: Failed to allocate portlog buffer\n", fn);
        goto fail;
    }
    memset(m->portlog_buffer, 0, QK_LOG_BUFFER_ALLOC);
    qk_portlog_set_buffer_ptr(m->portlog_buffer, QK_LOG_BUFFER_AREA);
    m->pod_heap = qk_platform_heap_create(QK_POD_HEAP_NAME, QK_POD_HEAP_SIZE, QK_POD_HEAP_SIZE);
    if (m->pod_heap == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_NO_MEM %s: Failed to create qssnet pod heap\n", fn);
        goto fail;
    }
    m->config_prop_buffer = qk_platform_heap_alloc(m->pod_heap, QK_CONFIG_PROP_BUF);
    m->third_prop_buffer = m->config_prop_buffer ? qk_platform_heap_alloc(m->pod_heap, QK_THIRD_PROP_BUF) : NULL;
    if (m->config_prop_buffer == NULL || m->third_prop_buffer == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_NO_MEM %s: Failed to allocate config prop buf\n", fn);
        goto fail;
    }
    m->state_prop_buffer = qk_platform_heap_alloc(m->pod_heap, QK_STATE_PROP_BUF);
    if (m->state_prop_buffer == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_NO_MEM %s: Failed to allocate state prop buf\n", fn);
        goto fail;
    }
    qkpod_set_prop_buf_ptrs(m->config_prop_buffer, m->state_prop_buffer, m->third_prop_buffer);
    m->hod_heap = qk_platform_heap_create(QK_HOD_HEAP_NAME, QK_HOD_HEAP_SIZE, QK_HOD_HEAP_SIZE);
    if (m->hod_heap == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_NO_MEM %s: Failed to create qssnet host od heap\n", fn);
        goto fail;
    }
    if (qk_host_od_lock_init() != 0) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_INTERNAL_ERR %s: Failed to create Host Data buffer Lock\n", fn);
        goto fail;
    }
    m->hod_lock_created = 1;
    m->host_prop_buffer = qk_platform_heap_alloc(m->hod_heap, QK_HOST_OD_BUF);
    if (m->host_prop_buffer == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_NO_MEM %s: Failed to allocate host prop buf\n", fn);
        goto fail;
    }
    qk_host_od_set_prop_buf_ptrs(m->host_prop_buffer);
    m->table_heap = qk_platform_heap_create(QK_TABLE_HEAP_NAME, QK_TABLE_HEAP_INITIAL, QK_TABLE_HEAP_MAX);
    if (m->table_heap == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_INTERNAL_ERR %s: Failed to create qssnet table heap\n", fn);
        goto fail;
    }
    m->mcast_table = qk_platform_heap_alloc(m->table_heap, QK_MCAST_TABLE_BYTES);
    if (m->mcast_table == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_NO_MEM %s: Failed to allocate multicast table\n", fn);
        goto fail;
    }
    memset(m->mcast_table, 0, QK_MCAST_TABLE_BYTES);
    qk_l2mcasttable_set_group_ptr(static_cast<qk_bd_mcast *>(m->mcast_table));
    m->lacp_table = qk_platform_heap_alloc(m->table_heap, QK_LACP_TABLE_BYTES);
    if (m->lacp_table == NULL) {
        QK_INFRA_LOG(QKDEBUG_ERROR, "BASE_NO_MEM %s: Failed to allocate LACP table\n", fn);
        goto fail;
    }
    memset(m->lacp_table, 0, QK_LACP_TABLE_BYTES);
    qk_lacp_set_db_ptr(static_cast<qk_lacp_port_t *>(m->lacp_table));
    return 0;

fail:
    qk_platform_module_exit();
    return -1;
}
