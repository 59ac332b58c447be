// Doubles of the platform services under the dispatcher: user memory is a
// table of regions (token i + offset, bounds-checked like the host's copies),
// host log lines formatted and dropped (the heap, log and assertions are the
// utility double's, fuzz_utils_double.h).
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

fuzz_region fuzz_regions[3];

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

void qk_platform_host_log_vprint(const char *format, va_list args)
{
    char text[256];
    vsnprintf(text, sizeof(text), format, args);
}
