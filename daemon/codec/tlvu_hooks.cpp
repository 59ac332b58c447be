// The codec engine's five hooks: allocation and free on the agent heap, the
// assertion report, and the two print hooks, which stay silent.
#include <cstdarg>

#include "qk_agent_heap.h"
#include "qk_platform.h"
#include "tlvu.h"

void *tlvu_malloc(uint32_t size) { return qk_heap_alloc_internal(qk_agent_heap, size, "tlvu_malloc", 49); }

void tlvu_free(void *ptr, uint32_t) { qk_heap_free(qk_agent_heap, ptr); }

void tlvu_assert(int condition)
{
    if (!condition)
        qk_assert_bad_final("test", "dpa/base/qktlvutils", 61, "tlvu_assert");
}

int tlvu_error_print(const char *, ...) { return 0; }

int tlvu_debug_print(const char *, ...) { return 0; }
