// The pipeline's rows of the operation table: the scheduler's knobs,
// statistics, stage records, per-port drop records and trace switches, and
// the data path's assertion counter.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/qk_sched_trace.h"
#include "platform/qk_platform_assert.h"
#include "pipeline/qk_sched_ops.h"

namespace {

uint32_t qk_datapath_inc_assert_cnt_op(uint32_t key, void *count)
{
    return qk_datapath_inc_assert_cnt(key, static_cast<uint32_t *>(count));
}

uint32_t qk_datapath_get_assert_cnt_op(uint32_t key, void *count)
{
    return qk_datapath_get_assert_cnt(key, static_cast<uint32_t *>(count));
}

#define OP_BUF(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}

// The set operations read one u64; the cycle rate is one u64, the IDS state
// one byte.
const qk_dpa_op_impl qk_sched_ops[] = {
    OP_BUF(272, "qk_get_sched_control", qk_get_sched_control, QK_SCHED_CONTROL_REC_SIZE),
    OP_BUF(273, "qk_get_sched_log", qk_get_sched_log, QK_SCHED_LOG_REC_SIZE),
    OP_BUF(274, "qk_get_sched_stats", qk_get_sched_stats, QK_SCHED_STATS_REC_SIZE),
    OP_BUF(275, "qk_get_sched_stage", qk_get_sched_stage, QK_SCHED_STAGE_REC_SIZE),
    OP_BUF(276, "qk_set_sched", qk_set_sched, sizeof(uint64_t)),
    OP_BUF(277, "qk_set_sched_log", qk_set_sched_log, sizeof(uint64_t)),
    OP_BUF(511, "qk_get_sched_port_info", qk_get_sched_port_info, QK_SCHED_PORT_REC_SIZE),
    OP_BUF(512, "qk_get_sched_mcast_port_info", qk_get_sched_mcast_port_info, QK_SCHED_PORT_REC_SIZE),
    OP_BUF(513, "qk_get_sched_flood_port_info", qk_get_sched_flood_port_info, QK_SCHED_PORT_REC_SIZE),
    OP_BUF(588, "qk_get_sched_cycles_per_sec", qk_get_sched_cycles_per_sec, sizeof(uint64_t)),
    OP_BUF(608, "qk_get_sched_ids_state", qk_get_sched_ids_state, 1),
    OP_BUF(1125, "qk_datapath_inc_assert_cnt", qk_datapath_inc_assert_cnt_op, sizeof(uint32_t)),
    OP_BUF(1126, "qk_datapath_get_assert_cnt", qk_datapath_get_assert_cnt_op, sizeof(uint32_t)),
};

}  // namespace

uint32_t qk_sched_ops_init(void)
{
    return qk_dpa_op_register(qk_sched_ops, std::size(qk_sched_ops)) == 0 ? 0 : 1;
}

void qk_sched_ops_exit(void)
{
    qk_dpa_op_unregister(qk_sched_ops, std::size(qk_sched_ops));
}
