// The heap and memory-pool statistics until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_cmd_show_mempool, "The heap and memory-pool statistics")
QSSDPA_CMD_ABSENT(qssdpa_cmd_show_heap, "The heap and memory-pool statistics")
QSSDPA_CMD_ABSENT(qssdpa_cmd_show_heap_usage, "The heap and memory-pool statistics")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_heap_trace, "The heap and memory-pool statistics")
