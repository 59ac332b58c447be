// The infrastructure start and stop.
#include "platform/qk_infra.h"

#include "bitset.h"
#include "platform/qk_pktlog.h"
#include "qk_cbuf.h"
#include "qk_fsm.h"
#include "qk_glist.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "platform/qk_platform_log.h"

namespace {

// The steps' inits and exits as the table takes them.
uint32_t infra_cbuf_init(void)
{
    return qk_cbuf_init() == 0 ? 0 : 1;
}

void infra_cbuf_exit(void)
{
    // A failed exit is only printed, so the unwinding goes on to the remaining steps.
    if (qk_cbuf_exit() != 0)
        qk_print("qk_cbuf_exit() failed\n\n");
}

void infra_log_exit(void)
{
    // Suspending writes a last message, which the log accepts only while it is still initialised,
    // so it comes before the exit that clears that flag.
    qk_log_suspend();
    if (qk_log_exit() != 0)
        qk_print("qk_log_exit() failed\n\n");
}

// The port log, then both logs started.
uint32_t infra_portlog_init(void)
{
    if (qk_portlog_init() != 0)
        return 1;
    // Both logs already have their rings by now; 0 starts them without an entry limit.
    qk_log_start(0);
    qk_portlog_start(0);
    return 0;
}

uint32_t infra_pktlog_init(void)
{
    if (qk_pktlog_init(QK_PKTLOG_DEFAULT_CAPTURE, QK_PKTLOG_DEFAULT_SIZE) != 0)
        return 1;
    qk_pktlog_start(0);
    return 0;
}

void infra_pktlog_exit(void)
{
    qk_pktlog_suspend();
    if (qk_pktlog_exit() != 0)
        qk_print("qk_pktlog_exit() failed\n\n");
}

uint32_t infra_heap_init(void)
{
    return qk_heap_init() == 0 ? 0 : 1;
}

void infra_heap_exit(void)
{
    // The call with 1 is made only after the call with 0 has failed and the failure was printed.
    if (qk_heap_exit(0) != 0) {
        qk_print("qk_heap_exit() failed\n\n");
        qk_heap_exit(1);
    }
}

uint32_t infra_mempool_init(void)
{
    return qk_mempool_init() == 0 ? 0 : 1;
}

void infra_mempool_exit(void)
{
    if (qk_mempool_exit(0) != 0) {
        qk_print("qk_mempool_exit() failed\n\n");
        qk_mempool_exit(1);
    }
}

template <int (*F)(void)> uint32_t infra_init(void)
{
    // Each F gives a separate function with the signature the table needs, and any non-zero result
    // of F becomes 1.
    return F() == 0 ? 0 : 1;
}

template <int (*F)(void)> void infra_exit(void)
{
    F();
}

}  // namespace

// The array order is the start order, and the stop walks it backwards. The codes do not follow it:
// the port log is at index 2 but has code 14, so the unwinding looks a code up instead of using it
// as an index. Every code must be unique and non-zero, as 0 means no failure.
const qk_infra_step qk_infra_steps[] = {
    {"qk_cbuf_init", infra_cbuf_init, infra_cbuf_exit, QK_INFRA_FAIL_CBUF},
    {"qk_log_init", qk_log_init, infra_log_exit, QK_INFRA_FAIL_LOG},
    {"qk_portlog_init", infra_portlog_init, nullptr, QK_INFRA_FAIL_PORTLOG},
    {"qk_pktlog_init", infra_pktlog_init, infra_pktlog_exit, QK_INFRA_FAIL_PKTLOG},
    {"qk_heap_init", infra_heap_init, infra_heap_exit, QK_INFRA_FAIL_HEAP},
    {"qk_mempool_init", infra_mempool_init, infra_mempool_exit, QK_INFRA_FAIL_MEMPOOL},
    {"qk_int32_list_init", infra_init<qk_int32_list_init>, infra_exit<qk_int32_list_exit>, QK_INFRA_FAIL_INT32_LIST},
    {"qk_vlan_bm_init", infra_init<qk_vlan_bm_init>, infra_exit<qk_vlan_bm_exit>, QK_INFRA_FAIL_VLAN_BM},
    {"qk_list_init", infra_init<qk_list_init>, infra_exit<qk_list_exit>, QK_INFRA_FAIL_LIST},
    {"qk_fsm_init", infra_init<qk_fsm_init>, infra_exit<qk_fsm_exit>, QK_INFRA_FAIL_FSM},
    {"qk_char_list_init", infra_init<qk_char_list_init>, infra_exit<qk_char_list_exit>, QK_INFRA_FAIL_CHAR_LIST},
};
const size_t qk_infra_num_steps = sizeof qk_infra_steps / sizeof qk_infra_steps[0];

// The exit of the failing step itself is not run, so an init that fails must leave nothing behind.
// The later steps never ran and are not touched either.
uint32_t qk_infra_run_init(const qk_infra_step *steps, size_t num_steps)
{
    for (size_t i = 0; i < num_steps; i++)
        if (steps[i].init() != 0)
            return qk_infra_run_exit(steps, num_steps, steps[i].code);
    return 0;
}

uint32_t qk_infra_run_exit(const qk_infra_step *steps, size_t num_steps, uint32_t code)
{
    if (code > QK_INFRA_MAX_CODE) {
        QK_INFRA_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR Invalid failure code %d given to infra_module_do_exit()\n",
                     (int)code);
        return 1;
    }
    // Each code enters the chain at the step before the one that failed and
    // runs to its end; codes 9 to 11 (no step's) enter where the state
    // machines' does.
    uint32_t entry = code >= 9 && code <= 11 ? QK_INFRA_FAIL_FSM : code;
    // Code 0 skips the search and leaves every step to be unwound. Heap failure, code 4, is found
    // at index 4, so the exits at 3, 1 and 0 run; index 2 has none.
    size_t from = num_steps;
    for (size_t i = 0; entry != QK_INFRA_OK && i < num_steps; i++)
        if (steps[i].code == entry)
            from = i;
    // Testing before decrementing keeps the unsigned index from wrapping; if the first step
    // failed, from is 0 and no exit runs.
    for (size_t i = from; i-- > 0;)
        if (steps[i].exit)
            steps[i].exit();
    if (code == QK_INFRA_OK)
        return 0;
    QK_INFRA_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR infra_module_init failed code %d\n", (int)code);
    return 1;
}

uint32_t infra_module_init(void)
{
    return qk_infra_run_init(qk_infra_steps, qk_infra_num_steps);
}

uint32_t infra_module_do_exit(uint32_t code)
{
    return qk_infra_run_exit(qk_infra_steps, qk_infra_num_steps, code);
}

void infra_module_exit(void)
{
    qk_print("infra_module_exit\n\n");
    infra_module_do_exit(QK_INFRA_OK);
}
