// 64-bit and 32-bit atomics. Plain reads and writes are single aligned
// accesses; increments and decrements are locked operations.
#pragma once
#include "vmk_types.h"

typedef volatile uint64_t vmk_atomic64;
typedef volatile uint32_t vmk_atomic32;

HSW_HOST_API uint64_t vmk_AtomicRead64(const vmk_atomic64 *a);
HSW_HOST_API void vmk_AtomicWrite64(vmk_atomic64 *a, uint64_t v);
HSW_HOST_API void vmk_AtomicInc64(vmk_atomic64 *a);
HSW_HOST_API void vmk_AtomicDec64(vmk_atomic64 *a);
HSW_HOST_API void vmk_AtomicAdd64(vmk_atomic64 *a, uint64_t v);
HSW_HOST_API uint64_t vmk_AtomicReadInc64(vmk_atomic64 *a);   // returns the old value
HSW_HOST_API uint64_t vmk_AtomicReadDec64(vmk_atomic64 *a);
HSW_HOST_API vmk_Bool vmk_AtomicCmpXchg64(vmk_atomic64 *a, uint64_t expected, uint64_t desired);
HSW_HOST_API uint32_t vmk_AtomicRead32(const vmk_atomic32 *a);
HSW_HOST_API void vmk_AtomicWrite32(vmk_atomic32 *a, uint32_t v);
HSW_HOST_API void vmk_AtomicInc32(vmk_atomic32 *a);
HSW_HOST_API void vmk_AtomicDec32(vmk_atomic32 *a);
// True when the host's processors need a load fence after a locked
// read-modify-write before later loads (never on this host).
HSW_HOST_API vmk_Bool vmk_CPUNeedsLoadFence(void);
HSW_HOST_API void vmk_CPULoadFence(void);
