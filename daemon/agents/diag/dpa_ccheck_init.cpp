// The consistency checker's start and stop: its heap and its port table.
#include <cstring>

#include "dpa_ccheck.h"
#include "qk_assert.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "core/dpa_log.h"

namespace {
constexpr uint32_t CC_HEAP_INITIAL = 102400, CC_HEAP_MAX = 1024000;
}  // namespace

int qk_ccheck_do_exit(int level)
{
    switch (level) {
    case 0:
        if (qk_ccheck_port_table) {
            for (uint32_t i = 0; i < QK_CCHECK_PORTS; i++)
                if (qk_ccheck_port_table[i])
                    qk_heap_free(qk_ccheck_heap, qk_ccheck_port_table[i]);
            qk_heap_free(qk_ccheck_heap, qk_ccheck_port_table);
            qk_ccheck_port_table = nullptr;
        }
        [[fallthrough]];
    case 1:
        qk_ccheck_port_table = nullptr;
        if (QK_ASSERT(qk_ccheck_heap != QK_HEAP_NULL))
            break;
        qk_heap_destroy(qk_ccheck_heap, 1);
        qk_ccheck_heap = QK_HEAP_NULL;
        break;
    case 2:
        break;
    default:
        CC_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Invalid failure code %d given to qk_ccheck_do_exit()\n", level);
        break;
    }
    return level == 0 ? 0 : 1;
}

int qk_ccheck_init(void)
{
    need_ccheck_global = need_ccheck_ports = skip_syslog = hsw_in_headless_mode = 0;
    qk_ccheck_heap = qk_heap_create("CCHECK Agent", CC_HEAP_INITIAL, CC_HEAP_MAX);
    if (qk_ccheck_heap == QK_HEAP_NULL) {
        CC_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY %s:Failed to create heap\n", __func__);
        return qk_ccheck_do_exit(2);
    }
    uint32_t bytes = QK_CCHECK_PORTS * sizeof(qk_ccheck_record *);
    qk_ccheck_port_table = (qk_ccheck_record **)qk_heap_alloc(qk_ccheck_heap, bytes);
    if (!qk_ccheck_port_table) {
        CC_LOG(QKDEBUG_LOG, "DPA_INVALID_ARG %s: Failed to allocate ccheck port table\n", __func__);
        CC_LOG(QKDEBUG_LOG, "DPA_INVALID_ARG Failed to allocate C-check Port Table\n");
        return qk_ccheck_do_exit(1);
    }
    memset(qk_ccheck_port_table, 0, bytes);
    return 0;
}

void qk_ccheck_exit(void) { qk_ccheck_do_exit(0); }
