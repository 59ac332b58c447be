// The data path's main heap "datapath" (qk_datapath_heap, declared with the
// binary heap that allocates on it) and its start and stop (qk_datapath.h).
#include "qk_assert.h"
#include "qk_binheap.h"
#include "qk_datapath.h"
#include "qk_heap.h"

qk_heap_t *qk_datapath_heap;

namespace {

constexpr const char *QK_DATAPATH_HEAP_NAME = "datapath";
constexpr uint32_t QK_DATAPATH_HEAP_INITIAL = 20480000;
constexpr uint32_t QK_DATAPATH_HEAP_MAX = 73728000;

}  // namespace

int qk_datapath_heap_init(void)
{
    qk_datapath_heap = qk_heap_create(QK_DATAPATH_HEAP_NAME, QK_DATAPATH_HEAP_INITIAL, QK_DATAPATH_HEAP_MAX);
    return qk_datapath_heap ? 0 : -1;
}

int qk_datapath_heap_exit(void)
{
    if (QK_ASSERT(qk_datapath_heap != QK_HEAP_NULL))
        return -1;
    int rc = qk_heap_destroy(qk_datapath_heap, 0);
    qk_datapath_heap = QK_HEAP_NULL;
    return rc;
}
