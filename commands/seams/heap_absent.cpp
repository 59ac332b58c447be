// Heap, memory-pool and resource-pool commands: not built yet.
#include "qk_cmd_heap.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_mempools)
QK_CMD_ABSENT(qk_show_heaps)
QK_CMD_ABSENT(qk_show_dp_heap_usage)
QK_CMD_ABSENT(show_respool_class)
QK_CMD_ABSENT(show_respool_global)
QK_CMD_ABSENT(qk_test_respool)
