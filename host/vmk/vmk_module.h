// Module registry of the kernel API stand-in.
//
// The loader (hswhost) creates a module record before it dlopen()s a module
// and calls its init_module; the id of that record keys the module's heap,
// logs, locks, devices and use count. vmk_ModuleCurrentID is the id of the
// module whose code runs on this thread: the loader sets it around
// init_module/cleanup_module, and every part of the host that calls into a
// module (device callbacks, timers, worlds) sets it around the call with
// hsw_module_scope. 0 (VMK_INVALID_MODULE_ID) means host code.
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "vmk_status.h"

typedef uint32_t vmk_ModuleID;
#define VMK_INVALID_MODULE_ID ((vmk_ModuleID)0)

typedef struct vmk_HeapInternal *vmk_HeapID;
#define VMK_INVALID_HEAP_ID ((vmk_HeapID) nullptr)

// Kernel API revision a module registers for.
typedef uint32_t vmk_revnum;
#define VMK_REVISION_FROM_NUMBERS(major, minor, update, patch) \
    ((vmk_revnum)((((major) & 0xFFu) << 24) | (((minor) & 0xFFu) << 16) | (((update) & 0xFFu) << 8) | ((patch) & 0xFFu)))
#define VMK_API_REVISION VMK_REVISION_FROM_NUMBERS(2, 2, 0, 0)

// --- Calls of the modules ---------------------------------------------------

// The id of the module whose code runs on this thread.
HSW_HOST_API vmk_ModuleID hsw_module_current_id(void);
#define vmk_ModuleCurrentID (hsw_module_current_id())

// Registers the current module for an API revision (major 2 is served) and
// gives its id. VMK_NOT_SUPPORTED for another major, VMK_BAD_PARAM without a
// module (host code) or a null out-pointer, VMK_EXISTS when registered twice.
HSW_HOST_API VMK_ReturnStatus vmk_ModuleRegister(vmk_ModuleID *id, vmk_revnum revision);
// VMK_NOT_FOUND for an unknown id; unregistering a module that never
// registered only clears its flag.
HSW_HOST_API VMK_ReturnStatus vmk_ModuleUnregister(vmk_ModuleID id);

// Use count: the host refuses to unload a module while it is above 0.
// Inc fails with VMK_BUSY while the module is being unloaded, Dec with
// VMK_FAILURE at 0; both VMK_NOT_FOUND for an unknown id.
HSW_HOST_API VMK_ReturnStatus vmk_ModuleIncUseCount(vmk_ModuleID id);
HSW_HOST_API VMK_ReturnStatus vmk_ModuleDecUseCount(vmk_ModuleID id);

// The module's default heap: host allocations of the module that name no
// heap come from it.
HSW_HOST_API VMK_ReturnStatus vmk_ModuleSetHeapID(vmk_ModuleID id, vmk_HeapID heap);
HSW_HOST_API vmk_HeapID vmk_ModuleGetHeapID(vmk_ModuleID id);

// Reboot handlers, called (current id set) when the host shuts down. One
// handler per module: registering again replaces it.
typedef void (*vmk_ModuleRebootHandler)(void *data);
HSW_HOST_API VMK_ReturnStatus vmk_ModuleRegisterRebootHandler(vmk_ModuleID id, vmk_ModuleRebootHandler handler, void *data);
HSW_HOST_API VMK_ReturnStatus vmk_ModuleUnregisterRebootHandler(vmk_ModuleID id);

// --- Host side --------------------------------------------------------------

// Makes id the current module of this thread; returns the previous one.
HSW_HOST_API vmk_ModuleID hsw_module_set_current(vmk_ModuleID id);

// Runs a block as module id: hsw_module_scope s(id); ...
struct hsw_module_scope {
    explicit hsw_module_scope(vmk_ModuleID id) : prev(hsw_module_set_current(id)) {}
    ~hsw_module_scope() { hsw_module_set_current(prev); }
    hsw_module_scope(const hsw_module_scope &) = delete;
    hsw_module_scope &operator=(const hsw_module_scope &) = delete;
    vmk_ModuleID prev;
};

// A new module record (use count 0, not registered). VMK_INVALID_MODULE_ID
// when a module of that name exists or the name is empty or longer than 31.
HSW_HOST_API vmk_ModuleID hsw_module_create(const char *name);
// Starts the unload: VMK_BUSY (nothing changed) while the use count is above
// 0, else the module refuses new use counts from now on.
HSW_HOST_API VMK_ReturnStatus hsw_module_begin_unload(vmk_ModuleID id);
// Ends an unload that will not happen (use counts are taken again).
HSW_HOST_API void hsw_module_cancel_unload(vmk_ModuleID id);
// Removes the record. VMK_BUSY while the use count is above 0.
HSW_HOST_API VMK_ReturnStatus hsw_module_destroy(vmk_ModuleID id);

HSW_HOST_API vmk_ModuleID hsw_module_find(const char *name);
// The name of a module ("" for an unknown id, "host" for 0). The text stays
// valid while the record exists.
HSW_HOST_API const char *hsw_module_name(vmk_ModuleID id);
HSW_HOST_API int hsw_module_use_count(vmk_ModuleID id);  // -1 for an unknown id
HSW_HOST_API int hsw_module_is_registered(vmk_ModuleID id);
HSW_HOST_API int hsw_module_count(void);

// Calls every module's reboot handler, in reverse order of module creation.
HSW_HOST_API void hsw_module_reboot(void);

// Release hooks: every part of the host that keeps objects for a module
// (devices, heaps, logs, timers, ...) adds one at start-up. After a module's
// init failed or its cleanup ran, the loader calls every hook with release 1:
// a hook releases what the module still holds and returns how many it
// released, which the loader logs as a leak. With release 0 it only counts.
typedef uint32_t (*hsw_module_release_fn)(vmk_ModuleID id, int release);
HSW_HOST_API void hsw_module_add_release_hook(const char *kind, hsw_module_release_fn fn);
// Calls every hook (and counts the registration and reboot handler); for
// each kind with a non-zero count calls report(kind, count, ctx). Returns
// the total.
HSW_HOST_API uint32_t hsw_module_release_all(vmk_ModuleID id, int release,
                                             void (*report)(const char *kind, uint32_t count, void *ctx),
                                             void *ctx);
