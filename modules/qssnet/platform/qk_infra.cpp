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

#define QK_INFRA_LOG(level, format, ...) \
    QK_LOG(qk_debug_print_qkbase, level, format __VA_OPT__(, ) __VA_ARGS__)

uint32_t infra_module_init(void)
{
    if (qk_cbuf_init() != 0)
        return infra_module_do_exit(QK_INFRA_FAIL_CBUF);
    if (qk_log_init() != 0)
        return infra_module_do_exit(QK_INFRA_FAIL_LOG);
    if (qk_portlog_init() != 0)
        return infra_module_do_exit(QK_INFRA_FAIL_PORTLOG);
    qk_log_start(0);
    qk_portlog_start(0);
    if (qk_pktlog_init(QK_PKTLOG_DEFAULT_CAPTURE, QK_PKTLOG_DEFAULT_SIZE) != 0)
        return infra_module_do_exit(QK_INFRA_FAIL_PKTLOG);
    qk_pktlog_start(0);
    if (qk_heap_init() != 0)
        return infra_module_do_exit(QK_INFRA_FAIL_HEAP);
    if (qk_mempool_init() != 0)
        return infra_module_do_exit(QK_INFRA_FAIL_MEMPOOL);
    if (qk_int32_list_init() != 0)
        return infra_module_do_exit(QK_INFRA_FAIL_INT32_LIST);
    if (qk_vlan_bm_init() != 0)
        return infra_module_do_exit(QK_INFRA_FAIL_VLAN_BM);
    if (qk_list_init() != 0)
        return infra_module_do_exit(QK_INFRA_FAIL_LIST);
    if (qk_fsm_init() != 0)
        return infra_module_do_exit(QK_INFRA_FAIL_FSM);
    if (qk_char_list_init() != 0)
        return infra_module_do_exit(QK_INFRA_FAIL_CHAR_LIST);
    return 0;
}

uint32_t infra_module_do_exit(uint32_t code)
{
    if (code > QK_INFRA_MAX_CODE) {
        QK_INFRA_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR Invalid failure code %d given to infra_module_do_exit()\n",
                     (int)code);
        return 1;
    }
    // Each code enters the chain at the step before the one that failed and
    // runs to its end.
    switch (code) {
    case QK_INFRA_OK:
        qk_char_list_exit();
        [[fallthrough]];
    case QK_INFRA_FAIL_CHAR_LIST:
        qk_fsm_exit();
        [[fallthrough]];
    case 9:
    case 10:
    case 11:
    case QK_INFRA_FAIL_FSM:
        qk_list_exit();
        [[fallthrough]];
    case QK_INFRA_FAIL_LIST:
        qk_vlan_bm_exit();
        [[fallthrough]];
    case QK_INFRA_FAIL_VLAN_BM:
        qk_int32_list_exit();
        [[fallthrough]];
    case QK_INFRA_FAIL_INT32_LIST:
        if (qk_mempool_exit(0) != 0) {
            qk_print("qk_mempool_exit() failed\n\n");
            qk_mempool_exit(1);
        }
        [[fallthrough]];
    case QK_INFRA_FAIL_MEMPOOL:
        if (qk_heap_exit(0) != 0) {
            qk_print("qk_heap_exit() failed\n\n");
            qk_heap_exit(1);
        }
        [[fallthrough]];
    case QK_INFRA_FAIL_HEAP:
        qk_pktlog_suspend();
        if (qk_pktlog_exit() != 0)
            qk_print("qk_pktlog_exit() failed\n\n");
        [[fallthrough]];
    case QK_INFRA_FAIL_PKTLOG:
    case QK_INFRA_FAIL_PORTLOG:
        qk_log_suspend();
        if (qk_log_exit() != 0)
            qk_print("qk_log_exit() failed\n\n");
        [[fallthrough]];
    case QK_INFRA_FAIL_LOG:
        if (qk_cbuf_exit() != 0)
            qk_print("qk_cbuf_exit() failed\n\n");
        [[fallthrough]];
    case QK_INFRA_FAIL_CBUF:
        break;
    }
    if (code == QK_INFRA_OK)
        return 0;
    QK_INFRA_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR infra_module_init failed code %d\n", (int)code);
    return 1;
}

void infra_module_exit(void)
{
    qk_print("infra_module_exit\n\n");
    infra_module_do_exit(QK_INFRA_OK);
}
