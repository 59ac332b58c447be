// The data path's assertion counter (qk_platform_assert.h).
#include <atomic>

#include <hsw/qk_dpa_indirect.h>

#include "platform/qk_platform_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Counts assertions in one atomic that both functions share, ignoring their key argument; relaxed
// order suffices because the number guards no other data.
static std::atomic<uint32_t> qk_datapath_assert_cnt{0};

uint32_t qk_datapath_inc_assert_cnt(uint32_t, uint32_t *out)
{
    // fetch_add returns the value before the addition, so the first call reports 1.
    uint32_t n = qk_datapath_assert_cnt.fetch_add(1, std::memory_order_relaxed) + 1;
    if (out)
        *out = n;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_datapath_get_assert_cnt(uint32_t, uint32_t *out)
{
    if (!out) {
        QK_LOG(qk_debug_print_qkbase, QKDEBUG_ERROR, "%s: Invalid arg; cnt: %p\n", "qk_datapath_get_assert_cnt",
               (void *)out);
        return QK_DPA_STATUS_INVALID;
    }
    *out = qk_datapath_assert_cnt.load(std::memory_order_relaxed);
    return QK_DPA_STATUS_OK;
}
