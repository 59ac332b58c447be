// CPUs and per-CPU storage.
//
// The host has a fixed number of CPUs (the machine's by default; the
// environment variable HSW_CPUS or hsw_cpu_set_count before first use set
// it). Every thread has a stable home CPU, given round-robin on first use.
// A run on a CPU (hsw_cpu_run_begin .. hsw_cpu_run_end) holds that CPU: two
// runs on one CPU never interleave. Switching contexts, timer callbacks,
// helper requests and worlds run inside a run on their home CPU; blocking
// calls of the stand-in give the CPU up while they block and take it back.
// Outside a run, vmk_PCPUGet and the storage look-up answer the home CPU
// without holding it.
#pragma once
#include "vmk_types.h"

typedef struct vmk_PCPUStorageInt *vmk_PCPUStorageHandle;
#define VMK_PCPU_STORAGE_INVALID ((vmk_PCPUStorageHandle)(intptr_t)-1)

typedef void (*vmk_PCPUStorageConstructor)(vmk_PCPUID pcpu, void *object);
typedef void (*vmk_PCPUStorageDestructor)(vmk_PCPUID pcpu, void *object);

typedef struct vmk_PCPUStorageProps {
    vmk_ModuleID moduleID;
    vmk_HeapID heapID;             // recorded; objects are the host's own memory
    vmk_Name name;
    uint32_t size;                 // bytes per CPU, not 0
    uint32_t align;                // power of two, 0 meaning 8
    vmk_PCPUStorageConstructor constructor;   // may be null: zero-filled
    vmk_PCPUStorageDestructor destructor;     // may be null
} vmk_PCPUStorageProps;

HSW_HOST_API uint32_t vmk_NumPCPUs(void);
// The current CPU; pair with vmk_PCPURelease.
HSW_HOST_API vmk_PCPUID vmk_PCPUGet(void);
HSW_HOST_API void vmk_PCPURelease(void);

// Calls the constructor for every CPU, in CPU order.
HSW_HOST_API VMK_ReturnStatus vmk_PCPUStorageCreate(const vmk_PCPUStorageProps *props,
                                                    vmk_PCPUStorageHandle *out);
// Calls the destructor for every CPU and frees the objects.
HSW_HOST_API VMK_ReturnStatus vmk_PCPUStorageDestroy(vmk_PCPUStorageHandle handle);
// The current CPU's object; pair with vmk_PCPUStorageRelease.
HSW_HOST_API VMK_ReturnStatus vmk_PCPUStorageLookup(vmk_PCPUStorageHandle handle, void **object);
HSW_HOST_API VMK_ReturnStatus vmk_PCPUStorageRelease(vmk_PCPUStorageHandle handle);
// A given CPU's object (not guarded).
HSW_HOST_API VMK_ReturnStatus vmk_PCPUStorageLookupCPU(vmk_PCPUStorageHandle handle, vmk_PCPUID pcpu,
                                                       void **object);

// CPU control (host and tests).
// VMK_BUSY once the CPUs are in use; VMK_BAD_PARAM for 0 or above 1024.
HSW_HOST_API VMK_ReturnStatus hsw_cpu_set_count(uint32_t n);
HSW_HOST_API uint32_t hsw_cpu_home(void);
// Sets the calling thread's home CPU (before its first run).
HSW_HOST_API VMK_ReturnStatus hsw_cpu_set_home(uint32_t cpu);
// Enters a run on the home CPU; runs nest (an inner begin only counts).
HSW_HOST_API void hsw_cpu_run_begin(void);
HSW_HOST_API void hsw_cpu_run_end(void);
// The CPU of the calling thread's run, or -1 outside a run.
HSW_HOST_API int32_t hsw_cpu_current(void);
// Gives the CPU up around a blocking operation (no-op outside a run);
// returns what hsw_cpu_block_end needs to take it back.
HSW_HOST_API uint32_t hsw_cpu_block_begin(void);
HSW_HOST_API void hsw_cpu_block_end(uint32_t token);
