/*
 * Copies memory between a module and the buffers of the current call. The buffers hang off a
 * thread-local stack of user spaces, pushed and popped around a call, and both copy directions
 * resolve their address against its top entry. Nothing is copied unless the whole range fits one
 * region.
 */
#include "vmk_user.h"

#include <cstring>

#include "vmk_fault.h"

namespace {

thread_local hsw_user_space *current_space = nullptr;

// The region [addr, addr + len) lies in, with the needed direction, or null.
const hsw_user_region *resolve(vmk_UserAddr addr, uint32_t len, uint32_t dir, unsigned *index, uint32_t *off)
{
    hsw_user_space *s = current_space;
    if (!s)
        return nullptr;
    int i = hsw_uw_token_index(addr);
    if (i < 0 || (unsigned)i >= s->count)
        return nullptr;
    const hsw_user_region *r = &s->regions[i];
    uint64_t o = hsw_uw_token_offset(addr);
    // The sum is 64-bit, so a large len cannot wrap past the check. In a region of 100 bytes,
    // offset 90 with length 10 passes and length 11 fails.
    if (!(r->dir & dir) || !r->base || o + len > r->len)
        return nullptr;
    *index = (unsigned)i;
    *off = (uint32_t)o;
    return r;
}

}  // namespace

VMK_ReturnStatus vmk_CopyFromUser(void *dest, vmk_UserAddr src, uint32_t len)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_CopyFromUser"))
        return st;
    if (len == 0)
        return VMK_OK;
    unsigned i;
    uint32_t off;
    const hsw_user_region *r = resolve(src, len, HSW_UW_IN, &i, &off);
    if (!r || !dest)
        return VMK_INVALID_ADDRESS;
    memmove(dest, (const char *)r->base + off, len);
    return VMK_OK;
}

VMK_ReturnStatus vmk_CopyToUser(vmk_UserAddr dest, const void *src, uint32_t len)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_CopyToUser"))
        return st;
    if (len == 0)
        return VMK_OK;
    unsigned i;
    uint32_t off;
    const hsw_user_region *r = resolve(dest, len, HSW_UW_OUT, &i, &off);
    if (!r || !src)
        return VMK_INVALID_ADDRESS;
    memmove((char *)r->base + off, src, len);
    hsw_user_space *s = current_space;
    if (s->on_write)
        s->on_write(s->ctx, i, off, len);
    return VMK_OK;
}

void hsw_user_enter(hsw_user_space *s)
{
    s->prev = current_space;
    current_space = s;
}

void hsw_user_leave(hsw_user_space *s)
{
    // Leaving a space that is not the innermost one changes nothing, so calls must nest.
    if (current_space == s)
        current_space = s->prev;
}
