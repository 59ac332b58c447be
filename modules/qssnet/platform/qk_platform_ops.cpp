// The platform layer's rows of the operation table: the event and port
// logs, the debug-flag words of the log modules, the message counters, the
// port information and link-change counters, the host-data settings and the
// segment workers' throttle.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "platform/qk_kernel_log.h"
#include "platform/qk_platform_ops.h"
#include "portev/qk_port_events.h"
#include "qk_log.h"
#include "qkdebug.h"
#include "switch/qk_host_data.h"
#include "workers/qk_seg_worker.h"

namespace {

uint32_t qk_hsw_clear_printk_counts_op(uint32_t key)
{
    return qk_hsw_clear_printk_counts(key, nullptr);
}

uint32_t qk_clear_pd_pktstats_op(uint32_t key)
{
    (void)key;
    return qk_clear_pd_pktstats();
}

uint32_t qk_vxlan_thr_set_throttle_limit_op(uint32_t limit)
{
    return qk_vxlan_thr_set_throttle_limit(limit) == 0 ? 0 : 1;
}

uint32_t qk_set_port_kiva_hnic_op(uint32_t key, void *text, uint32_t *length)
{
    return qk_set_port_kiva_hnic(key, static_cast<const char *>(text), length);
}

uint32_t qk_clear_port_kiva_hnic_op(uint32_t key, void *text, uint32_t *length)
{
    return qk_clear_port_kiva_hnic(key, static_cast<const char *>(text), length);
}

uint32_t qk_set_hostprof_iscsipinning_op(uint32_t key, void *record)
{
    return qk_set_hostprof_iscsipinning(key, static_cast<qk_iscsi_pinn_info_t *>(record));
}

uint32_t qk_get_qssnet_port_info_op(uint32_t key, void *record)
{
    return qk_get_qssnet_port_info(key, static_cast<qk_port_info_t *>(record));
}

uint32_t qk_set_pd_logging_op(uint32_t key, void *on)
{
    return qk_set_pd_logging(key, static_cast<uint32_t *>(on));
}

uint32_t qk_get_pd_logging_op(uint32_t key, void *on)
{
    return qk_get_pd_logging(key, static_cast<uint32_t *>(on));
}

uint32_t qk_get_pd_pktstats_op(uint32_t key, void *stats)
{
    return qk_get_pd_pktstats(key, static_cast<qk_pd_pktstats_t *>(stats));
}

#define OP_BUF(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}
#define OP_COUNT(op, name, fn) {op, name, nullptr, nullptr, fn, nullptr, 0, 0}
#define OP_KEY(op, name, fn) {op, name, fn, nullptr, nullptr, nullptr, 0, 0}

// The segment worker threads' figures: the head and one entry per thread,
// at most the 17 threads the VXLAN start may run.
constexpr uint32_t QK_VXLAN_THREAD_INFO_MAX = QK_VXLAN_THREAD_INFO_HEAD + 17 * sizeof(qk_vxlan_thread_entry_t);

uint32_t qk_vxlan_thread_info_op(uint32_t clear, void *buf)
{
    return qk_vxlan_thread_info(clear, static_cast<qk_vxlan_thread_info_t *>(buf), QK_VXLAN_THREAD_INFO_MAX);
}

// The set operations of the logs read (and answer in) one u64.
const qk_dpa_op_impl qk_platform_ops[] = {
    OP_BUF(233, "qk_get_log_info", qk_get_log_info, sizeof(qk_log_info_t)),
    OP_BUF(234, "qk_get_log_entry", qk_get_log_entry, sizeof(qk_log_entry_read_t)),
    OP_COUNT(235, "qk_get_log_entries", qk_get_log_entries),
    OP_BUF(236, "qk_set_log", qk_set_log, sizeof(uint64_t)),
    OP_BUF(311, "qk_get_log_module", qk_get_log_module, sizeof(qk_log_module_t)),
    OP_BUF(312, "qk_find_log_module", qk_find_log_module, sizeof(qk_log_module_t)),
    OP_BUF(313, "qk_set_log_module", qk_set_log_module, sizeof(uint32_t)),
    OP_BUF(428, "qk_get_qssnet_port_info", qk_get_qssnet_port_info_op, sizeof(qk_port_info_t)),
    OP_BUF(502, "qk_add_log_entry", qk_add_log_entry, sizeof(qk_log_entry_t)),
    OP_COUNT(583, "qk_set_port_kiva_hnic", qk_set_port_kiva_hnic_op),
    OP_COUNT(584, "qk_clear_port_kiva_hnic", qk_clear_port_kiva_hnic_op),
    OP_BUF(585, "qk_set_pd_logging", qk_set_pd_logging_op, sizeof(uint32_t)),
    OP_BUF(587, "qk_get_pd_logging", qk_get_pd_logging_op, sizeof(uint32_t)),
    OP_BUF(607, "qk_set_hostprof_iscsipinning", qk_set_hostprof_iscsipinning_op, sizeof(qk_iscsi_pinn_info_t)),
    OP_BUF(646, "qk_get_pd_pktstats", qk_get_pd_pktstats_op, sizeof(qk_pd_pktstats_t)),
    OP_KEY(647, "qk_clear_pd_pktstats", qk_clear_pd_pktstats_op),
    OP_BUF(679, "qk_vxlan_thread_info", qk_vxlan_thread_info_op, QK_VXLAN_THREAD_INFO_MAX),
    OP_BUF(872, "qk_get_portlog_info", qk_get_portlog_info, sizeof(qk_log_info_t)),
    OP_BUF(873, "qk_get_portlog_entry", qk_get_portlog_entry, sizeof(qk_log_entry_read_t)),
    OP_COUNT(874, "qk_get_portlog_entries", qk_get_portlog_entries),
    OP_BUF(875, "qk_set_portlog", qk_set_portlog, sizeof(uint64_t)),
    OP_BUF(1034, "qk_hsw_get_printk_counts", qk_hsw_get_printk_counts, sizeof(qk_dbg_count_t)),
    OP_KEY(946, "qk_vxlan_thr_set_throttle_limit", qk_vxlan_thr_set_throttle_limit_op),
    OP_KEY(1035, "qk_hsw_clear_printk_counts", qk_hsw_clear_printk_counts_op),
};

}  // namespace

uint32_t qk_platform_ops_init(void)
{
    return qk_dpa_op_register(qk_platform_ops, std::size(qk_platform_ops)) == 0 ? 0 : 1;
}

void qk_platform_ops_exit(void)
{
    qk_dpa_op_unregister(qk_platform_ops, std::size(qk_platform_ops));
}
