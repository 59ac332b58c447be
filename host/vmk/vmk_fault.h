// Fault injection for the stand-in functions.
//
// A test (or $HSW_FAULTS, read when the host starts) arms a named stand-in
// function so that its next n calls fail with a chosen status. Every
// stand-in function that can fail starts with
//
//     if (VMK_ReturnStatus st = hsw_fault_check("vmk_X"))
//         return st;   // or its own failure value built from st
//
// hsw_fault_check costs one relaxed atomic load while nothing is armed.
//
// A fault may be limited to calls made while one module is current
// ("vmk_CharDevRegister@qssnet"), so that it fires inside that module's init.
//
// $HSW_FAULTS: comma-separated "name[@module]:count[:status]" items; status
// is decimal or 0x-hex, default VMK_FAILURE. Example:
//     HSW_FAULTS=vmk_CharDevRegister:1:0xbad0001,vmk_HeapCreate@trq:2
#pragma once
#include <atomic>
#include <cstdint>

#include <hsw/export.h>

#include "vmk_status.h"

// Number of armed faults; read by the inline fast path only.
extern HSW_HOST_API std::atomic<uint32_t> hsw_fault_armed_count;

HSW_HOST_API VMK_ReturnStatus hsw_fault_check_slow(const char *fn);

// VMK_OK, or the armed status of fn (and one of its remaining calls is used up).
inline VMK_ReturnStatus hsw_fault_check(const char *fn)
{
    if (hsw_fault_armed_count.load(std::memory_order_relaxed) == 0)
        return VMK_OK;
    return hsw_fault_check_slow(fn);
}

// Arms fn (optionally "fn@module") for its next count calls; count 0 disarms.
// Re-arming replaces the earlier count and status. VMK_BAD_PARAM for an
// empty name or status VMK_OK.
HSW_HOST_API VMK_ReturnStatus hsw_fault_arm(const char *fn, uint32_t count, VMK_ReturnStatus status = VMK_FAILURE);
// The same after the next `passes` calls of fn have gone through (the
// (passes + 1)-th call is the first to fail).
HSW_HOST_API VMK_ReturnStatus hsw_fault_arm_after(const char *fn, uint32_t passes, uint32_t count,
                                                  VMK_ReturnStatus status = VMK_FAILURE);
// Calls still to fail for fn (as armed, "fn@module" included).
HSW_HOST_API uint32_t hsw_fault_remaining(const char *fn);
// Calls of fn that failed by injection so far (kept after disarming, reset by
// hsw_fault_clear).
HSW_HOST_API uint32_t hsw_fault_fired(const char *fn);
HSW_HOST_API void hsw_fault_clear(void);

// Parses and arms a $HSW_FAULTS text. 0, or -1 when an item is malformed
// (items before it stay armed).
HSW_HOST_API int hsw_fault_parse(const char *spec);
// Arms $HSW_FAULTS when set. 0, or -1 when it is malformed.
HSW_HOST_API int hsw_fault_load_env(void);
