// Infrastructure bring-up: heaps, pools, lists, AIPC, frame descriptors,
// packet buffers, state machines, character lists.
#include "core/dpa_infra.h"

#include "aipc/aipc.h"
#include "aipc/qk_upacket.h"
#include "core/dpa_debug.h"
#include "qk_fsm.h"
#include "qk_glist.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "core/dpa_log.h"

namespace {

struct infra_step_t {
    int (*init)(void);
    uint32_t code;
};

const infra_step_t infra_steps[] = {
    {qk_heap_init, INFRA_FAIL_HEAP},
    {qk_mempool_init, INFRA_FAIL_MEMPOOL},
    {qk_int32_list_init, INFRA_FAIL_INT32_LIST},
    {qk_list_init, INFRA_FAIL_LIST},
    {aipc_init, INFRA_FAIL_AIPC},
    {qk_upacket_init, INFRA_FAIL_UPACKET},
    {qk_platform_packet_heap_init, INFRA_FAIL_PKT_HEAP},
    {qk_fsm_init, INFRA_FAIL_FSM},
    {qk_char_list_init, INFRA_FAIL_CHAR_LIST},
};

}  // namespace

int dpa_infra_module_init(void)
{
    for (const infra_step_t &s : infra_steps)
        if (s.init() != 0)
            return dpa_infra_module_do_exit(s.code);
    return 0;
}

int dpa_infra_module_exit(void)
{
    QK_LOG(qk_debug_print_infra_module_init, QKDEBUG_DEBUG, "infra_module_exit\n");
    dpa_infra_module_do_exit(0);
    return 0;
}

int dpa_infra_module_do_exit(uint32_t code)
{
    if (code > INFRA_FAIL_MAX) {
        INFRA_ERR("PLFMESX_INTERNAL_ERR Invalid failure code %d given to infra_module_do_exit()\n", (int)code);
        return 1;
    }
    // Each entry point undoes the steps before the failing one, falling
    // through to the heaps. AIPC's pending messages hold frame descriptors
    // and packet buffers, so with those up it goes before them.
    bool aipc_gone = false;
    switch (code) {
    case 0:
        qk_char_list_exit();
        [[fallthrough]];
    case INFRA_FAIL_CHAR_LIST:
        qk_fsm_exit();
        [[fallthrough]];
    case INFRA_FAIL_FSM:
        aipc_exit();
        aipc_gone = true;
        qk_platform_packet_heap_exit();
        [[fallthrough]];
    case INFRA_FAIL_PKT_HEAP:
        if (!aipc_gone) {
            aipc_exit();
            aipc_gone = true;
        }
        qk_upacket_exit();
        [[fallthrough]];
    case INFRA_FAIL_UPACKET:
        if (!aipc_gone)
            aipc_exit();
        [[fallthrough]];
    case INFRA_FAIL_AIPC:
        qk_list_exit();
        [[fallthrough]];
    case INFRA_FAIL_LIST:
    case 7:
        qk_int32_list_exit();
        [[fallthrough]];
    case INFRA_FAIL_INT32_LIST:
        if (qk_mempool_exit(0) != 0) {
            qk_print("qk_mempool_exit() failed\n");
            qk_mempool_exit(1);
        }
        [[fallthrough]];
    case INFRA_FAIL_MEMPOOL:
        if (qk_heap_exit(0) != 0) {
            qk_print("qk_heap_exit() failed\n");
            qk_heap_exit(1);
        }
        break;
    default:  // 1-4 and 14: nothing was brought up
        break;
    }
    if (code != 0)
        INFRA_ERR("PLFMESX_INTERNAL_ERR infra_module_init failed code %d\n", (int)code);
    return code == 0 ? 0 : 1;
}
