// The agent-call interface's start and stop in the data path's start-up
// order: the attach table, the notification registry (with the counters'
// operations), the port and attach handler slots, then the platform layer's
// operations; the stop runs the reverse.
//
// The large call buffers, attach records and the attach key index live on
// the data-path heap ("datapath"). When the data path's start has not made
// it, the interface makes it and destroys it again at its stop.
#include "qk_binheap.h"
#include "qk_dpa_ops.h"
#include "qk_heap.h"
#include "qk_platform_ops.h"

namespace {

constexpr uint32_t QK_DATAPATH_HEAP_INITIAL = 20480000;
constexpr uint32_t QK_DATAPATH_HEAP_MAX = 73728000;

bool qk_dpa_heap_made;

void qk_dpa_heap_put(void)
{
    if (!qk_dpa_heap_made)
        return;
    qk_heap_destroy(qk_datapath_heap, 1);
    qk_datapath_heap = nullptr;
    qk_dpa_heap_made = false;
}

}  // namespace

uint32_t qk_dpa_module_init(void)
{
    if (!qk_datapath_heap) {
        qk_datapath_heap = qk_heap_create("datapath", QK_DATAPATH_HEAP_INITIAL, QK_DATAPATH_HEAP_MAX);
        if (!qk_datapath_heap)
            return 1;
        qk_dpa_heap_made = true;
    }
    if (qk_attach_init() != 0) {
        qk_dpa_heap_put();
        return 1;
    }
    if (qk_notify_init() != 0) {
        qk_attach_exit();
        qk_dpa_heap_put();
        return 1;
    }
    qk_port_notify_init();
    qk_attach_notify_init();
    qk_card_notify_init();
    if (qk_platform_ops_init() != 0) {
        qk_attach_notify_exit();
        qk_port_notify_exit();
        qk_notify_exit();
        qk_attach_exit();
        qk_dpa_heap_put();
        return 1;
    }
    return 0;
}

void qk_dpa_module_exit(void)
{
    qk_platform_ops_exit();
    qk_attach_notify_exit();
    qk_port_notify_exit();
    qk_notify_exit();
    qk_attach_exit();
    qk_dpa_heap_put();
}
