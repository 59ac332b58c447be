// Doubles of the platform services under the dispatcher: user memory is a
// table of regions (token i + offset, bounds-checked like the host's copies),
// heap blocks are malloc'd at exactly their size, messages are formatted and
// dropped, assertions counted.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hsw/uw_token.h>

#include "fuzz_dpa.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "platform/qk_platform_debug.h"
#include "platform/qk_platform_vmk.h"

uint32_t qk_debug_print_qkdp_indirect = 0xFF;  // every message formatted

namespace {
qk_heap_t *fake_heap = reinterpret_cast<qk_heap_t *>(&qk_debug_print_qkdp_indirect);
}
qk_heap_t *qk_datapath_heap = fake_heap;

fuzz_region fuzz_regions[3];
uint32_t fuzz_asserts;

void *qk_heap_alloc_internal(qk_heap_t *, uint32_t size, const char *, uint32_t)
{
    return malloc(size ? size : 1);
}

void qk_heap_free(qk_heap_t *, void *ptr)
{
    free(ptr);
}

int qk_platform_check_user_pointer(uint32_t, uint32_t, uint32_t)
{
    return 0;
}

static fuzz_region *region_of(uint32_t addr, uint32_t len)
{
    int i = hsw_uw_token_index(addr);
    if (i < 0 || i >= 3)
        return nullptr;
    fuzz_region *r = &fuzz_regions[i];
    uint64_t off = hsw_uw_token_offset(addr);
    return r->data && off + len <= r->len ? r : nullptr;
}

VMK_ReturnStatus qk_platform_copy_from_user(void *kernel, uint32_t addr, int32_t length)
{
    if (length < 0)
        return VMK_BAD_PARAM;
    if (length == 0)
        return VMK_OK;
    fuzz_region *r = region_of(addr, (uint32_t)length);
    if (!r)
        return VMK_INVALID_ADDRESS;
    memcpy(kernel, r->data + hsw_uw_token_offset(addr), (size_t)length);
    return VMK_OK;
}

VMK_ReturnStatus qk_platform_copy_to_user(uint32_t addr, const void *kernel, int32_t length)
{
    if (length < 0)
        return VMK_BAD_PARAM;
    if (length == 0)
        return VMK_OK;
    fuzz_region *r = region_of(addr, (uint32_t)length);
    if (!r)
        return VMK_INVALID_ADDRESS;
    memcpy(r->data + hsw_uw_token_offset(addr), kernel, (size_t)length);
    return VMK_OK;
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

void qk_platform_host_log_vprint(const char *format, va_list args)
{
    char text[256];
    vsnprintf(text, sizeof(text), format, args);
}
