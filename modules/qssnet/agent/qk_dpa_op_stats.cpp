// The three operations that read and clear the per-opcode call counters
// (which the operation table keeps: qk_dpa_op_stats_get).
#include <atomic>
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"

namespace {

uint32_t qk_get_dpaop_stats_op(uint32_t key, void *request, void *answer)
{
    return qk_get_dpaop_stats(key, request, answer);
}

const qk_dpa_op_impl qk_dpa_op_stats_ops[] = {
    {844, "qk_get_dpaop_stats", nullptr, nullptr, nullptr, qk_get_dpaop_stats_op, 4, 4},
    {845, "qk_get_tot_dpaop_stats", nullptr, nullptr, qk_get_tot_dpaop_stats, nullptr, 0, 0},
    {846, "qk_clear_dpaop_stats", qk_clear_dpaop_stats, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

// 844: buffer 1 holds the u32 opcode, buffer 2 receives its u32 counter (0
// for an opcode above 1132).
uint32_t qk_get_dpaop_stats(uint32_t key, void *request, void *answer)
{
    (void)key;
    if (!request || !answer)
        return QK_DPA_STATUS_INVALID;
    uint32_t opcode;
    memcpy(&opcode, request, sizeof(opcode));
    uint32_t value = qk_dpa_op_stats_get(opcode);
    memcpy(answer, &value, sizeof(value));
    return QK_DPA_STATUS_OK;
}

// 845: the first min(count / 4, 1133) counters, as u32 in opcode order; the
// count (in bytes) stays as given.
uint32_t qk_get_tot_dpaop_stats(uint32_t key, void *buffer, uint32_t *count)
{
    (void)key;
    if (!buffer || !count)
        return QK_DPA_STATUS_OK;
    uint32_t n = *count / sizeof(uint32_t);
    if (n > QK_DPA_NUM_OPCODES)
        n = QK_DPA_NUM_OPCODES;
    auto *out = static_cast<uint8_t *>(buffer);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t value = qk_dpa_op_stats_get(i);
        memcpy(out + i * sizeof(uint32_t), &value, sizeof(value));
    }
    return QK_DPA_STATUS_OK;
}

// 846: zero every counter.
uint32_t qk_clear_dpaop_stats(uint32_t key)
{
    (void)key;
    qk_dpa_op_stats_clear();
    return QK_DPA_STATUS_OK;
}

uint32_t qk_dpa_op_stats_init(void)
{
    return qk_dpa_op_register(qk_dpa_op_stats_ops, std::size(qk_dpa_op_stats_ops)) == 0 ? 0 : 1;
}

void qk_dpa_op_stats_exit(void)
{
    qk_dpa_op_unregister(qk_dpa_op_stats_ops, std::size(qk_dpa_op_stats_ops));
}
