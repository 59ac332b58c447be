// Helper worlds: a queue of requests (a function and its argument) run by
// one world, one at a time, in submission order, in a context that may
// block. The queue holds at most maxRequests outstanding (queued or running)
// requests; a submission beyond that is refused with VMK_LIMIT_EXCEEDED.
#pragma once
#include "vmk_types.h"

typedef struct vmk_HelperInt *vmk_Helper;
#define VMK_INVALID_HELPER ((vmk_Helper)0)

typedef void (*vmk_HelperRequestFunc)(void *arg);
typedef vmk_Bool (*vmk_HelperRequestKeyEqual)(vmk_AddrCookie key1, vmk_AddrCookie key2);

typedef struct vmk_HelperProps {
    vmk_Name name;
    vmk_HeapID heap;
    vmk_Bool preallocRequests;     // recorded only
    vmk_Bool blockingSubmit;       // recorded only: submission never waits
    vmk_Bool useCpuReservation;    // recorded only
    uint32_t maxRequests;          // 0 is refused
    uint32_t minWorlds;            // recorded; one world runs the requests
    uint32_t maxWorlds;
    uint64_t reserved[2];
    vmk_HelperRequestKeyEqual keyEqual;   // null: keys equal when the same word
} vmk_HelperProps;

typedef struct vmk_HelperRequestProps {
    vmk_Bool requestMayBlock;
    vmk_AddrCookie tag;
    vmk_AddrCookie key;
    vmk_WorldID worldToBill;       // VMK_INVALID_WORLD_ID: none
} vmk_HelperRequestProps;

HSW_HOST_API VMK_ReturnStatus vmk_HelperCreate(const vmk_HelperProps *props, vmk_Helper *out);
// Stops the helper after the request that is running; requests still queued
// are dropped (logged). VMK_BUSY when called from one of its own requests.
HSW_HOST_API VMK_ReturnStatus vmk_HelperDestroy(vmk_Helper helper);
// Defaults: may not block, tag 0, key 0, no world billed.
HSW_HOST_API void vmk_HelperRequestPropsInit(vmk_HelperRequestProps *props);
// props may be null (the defaults).
HSW_HOST_API VMK_ReturnStatus vmk_HelperSubmitRequest(vmk_Helper helper, vmk_HelperRequestFunc func,
                                                      void *arg, const vmk_HelperRequestProps *props);
// Outstanding requests: queued plus the running one.
HSW_HOST_API uint32_t vmk_HelperCurrentRequestCount(vmk_Helper helper);
// Removes the queued (not the running) requests whose key equals key; their
// functions are not called. *cancelled receives the number removed.
HSW_HOST_API VMK_ReturnStatus vmk_HelperCancelRequest(vmk_Helper helper, vmk_AddrCookie key,
                                                      uint32_t *cancelled);

HSW_HOST_API uint32_t hsw_helper_count(void);
// Waits until the helper has no outstanding request (tests).
HSW_HOST_API void hsw_helper_drain(vmk_Helper helper);
