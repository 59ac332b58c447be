// User memory of the kernel API stand-in: copies between a module and the
// user world.
//
// User addresses are 32-bit tokens (include/hsw/uw_token.h). During a device
// call the thread that runs it has a user space: the buffers the caller
// shipped, region i at HSW_UW_TOKEN(i). The copies resolve a token to its
// region and check [addr, addr + len) against the region's bounds and
// direction; a copy outside a region, into an in-only region or out of an
// out-only one fails with VMK_INVALID_ADDRESS and touches nothing. Outside a
// device call there is no user space and every copy of a non-zero length
// fails. A copy of length 0 succeeds.
#pragma once
#include <cstdint>

#include <hsw/export.h>
#include <hsw/uw_token.h>

#include "vmk_status.h"

typedef uint32_t vmk_UserAddr;

HSW_HOST_API VMK_ReturnStatus vmk_CopyFromUser(void *dest, vmk_UserAddr src, uint32_t len);
HSW_HOST_API VMK_ReturnStatus vmk_CopyToUser(vmk_UserAddr dest, const void *src, uint32_t len);

// --- Host side --------------------------------------------------------------

struct hsw_user_region {
    void *base;     // the shipped copy (or, in process, the caller's memory)
    uint32_t len;
    uint32_t dir;   // hsw_uw_dir
};

// The user space of one call. on_write, when set, is told of every
// successful vmk_CopyToUser (region index, offset, length), so the device
// server can send back exactly the bytes written.
struct hsw_user_space {
    const hsw_user_region *regions;
    unsigned count;
    void (*on_write)(void *ctx, unsigned region, uint32_t off, uint32_t len);
    void *ctx;
    hsw_user_space *prev;   // set by hsw_user_enter
};

// Makes s the user space of this thread (nesting allowed), until leave.
HSW_HOST_API void hsw_user_enter(hsw_user_space *s);
HSW_HOST_API void hsw_user_leave(hsw_user_space *s);
