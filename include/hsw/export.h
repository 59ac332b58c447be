// Symbol visibility of the kernel modules and the stand-in host.
//
// Everything is compiled with hidden visibility. A function that another
// module (or the host loading a module) calls carries QK_EXPORT; a function of
// the stand-in host that modules call carries HSW_HOST_API. Nothing else
// crosses a shared-object boundary, so the linker enforces which module may
// call which.
#pragma once

#define QK_EXPORT __attribute__((visibility("default")))
#define HSW_HOST_API __attribute__((visibility("default")))

// Module entry points looked up by the host loader with dlsym().
#define QK_MODULE_ENTRY extern "C" QK_EXPORT
