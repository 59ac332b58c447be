// The utility library's heap, log and assertion under the fuzz targets (see
// the header).
#include "fuzz_utils_double.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
// Any heap: the blocks come from malloc.
uint8_t fake_heap;
}  // namespace
qk_heap_t *qk_datapath_heap = reinterpret_cast<qk_heap_t *>(&fake_heap);

uint32_t fuzz_asserts;

void *qk_heap_alloc_internal(qk_heap_t *, uint32_t size, const char *, uint32_t)
{
    return malloc(size ? size : 1);
}

void qk_heap_free(qk_heap_t *, void *ptr)
{
    free(ptr);
}

int qk_assert_bad_final(const char *, const char *, uint32_t, const char *)
{
    fuzz_asserts++;
    return 1;
}

void qk_log_emit(qk_log_route, uint32_t, uint32_t, const char *format, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
}
