// Basic types of the kernel API stand-in shared by its areas.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/export.h>

#include "vmk_module.h"
#include "vmk_status.h"

typedef bool vmk_Bool;
#define VMK_TRUE true
#define VMK_FALSE false

typedef uint64_t vmk_AddrCookie;   // an opaque word handed back to a callback
typedef uint32_t vmk_PCPUID;
typedef uint32_t vmk_WorldID;
#define VMK_INVALID_WORLD_ID ((vmk_WorldID)0)
typedef uintptr_t vmk_WorldEventID;

// Fixed-size names of host objects (locks, heaps, worlds, helpers, logs).
#define VMK_MISC_NAME_MAX 32
typedef struct vmk_Name {
    char string[VMK_MISC_NAME_MAX];
} vmk_Name;
static_assert(sizeof(vmk_Name) == 32);

// Time of day or uptime.
typedef struct vmk_TimeVal {
    int64_t sec;
    int64_t usec;
} vmk_TimeVal;

// Copies name into the fixed record; VMK_BAD_PARAM when name is null or does
// not fit (31 characters and the terminator).
HSW_HOST_API VMK_ReturnStatus vmk_NameInitialize(vmk_Name *out, const char *name);
HSW_HOST_API const char *vmk_NameToString(const vmk_Name *name);

// A port of the host switch; 0 is none.
typedef uint32_t vmk_SwitchPortID;
