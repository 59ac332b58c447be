// The rows of the operation table for the platform layer's logs: the event
// and port logs, the debug-flag words of the log modules, the message
// counters. The agent-call interface registers them at its start (platform/
// sees nothing of the table).
#include <iterator>

#include "agent/qk_dpa_log_rows.h"
#include "agent/qk_dpa_ops.h"
#include "platform/qk_kernel_log.h"
#include "qk_log.h"
#include "qkdebug.h"

namespace {

uint32_t qk_hsw_clear_printk_counts_op(uint32_t key)
{
    return qk_hsw_clear_printk_counts(key, nullptr);
}

#define OP_BUF(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}
#define OP_COUNT(op, name, fn) {op, name, nullptr, nullptr, fn, nullptr, 0, 0}
#define OP_KEY(op, name, fn) {op, name, fn, nullptr, nullptr, nullptr, 0, 0}

// The set operations of the logs read (and answer in) one u64.
const qk_dpa_op_impl qk_dpa_log_rows[] = {
    OP_BUF(233, "qk_get_log_info", qk_get_log_info, sizeof(qk_log_info_t)),
    OP_BUF(234, "qk_get_log_entry", qk_get_log_entry, sizeof(qk_log_entry_rec_t)),
    OP_COUNT(235, "qk_get_log_entries", qk_get_log_entries),
    OP_BUF(236, "qk_set_log", qk_set_log, sizeof(uint64_t)),
    OP_BUF(311, "qk_get_log_module", qk_get_log_module, sizeof(qk_log_module_t)),
    OP_BUF(312, "qk_find_log_module", qk_find_log_module, sizeof(qk_log_module_t)),
    OP_BUF(313, "qk_set_log_module", qk_set_log_module, sizeof(uint32_t)),
    OP_BUF(502, "qk_add_log_entry", qk_add_log_entry, sizeof(qk_log_entry_t)),
    OP_BUF(872, "qk_get_portlog_info", qk_get_portlog_info, sizeof(qk_log_info_t)),
    OP_BUF(873, "qk_get_portlog_entry", qk_get_portlog_entry, sizeof(qk_log_entry_rec_t)),
    OP_COUNT(874, "qk_get_portlog_entries", qk_get_portlog_entries),
    OP_BUF(875, "qk_set_portlog", qk_set_portlog, sizeof(uint64_t)),
    OP_BUF(1034, "qk_hsw_get_printk_counts", qk_hsw_get_printk_counts, sizeof(qk_dbg_count_t)),
    OP_KEY(1035, "qk_hsw_clear_printk_counts", qk_hsw_clear_printk_counts_op),
};

}  // namespace

uint32_t qk_dpa_log_rows_init(void)
{
    return qk_dpa_op_register(qk_dpa_log_rows, std::size(qk_dpa_log_rows)) == 0 ? 0 : 1;
}

void qk_dpa_log_rows_exit(void)
{
    qk_dpa_op_unregister(qk_dpa_log_rows, std::size(qk_dpa_log_rows));
}
