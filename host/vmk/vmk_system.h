// The host's identity: its product name, version and build.
#pragma once
#include <cstddef>

#include <hsw/export.h>

#include "vmk_status.h"

inline constexpr size_t VMK_SYSTEM_VERSION_TEXT = 65;

struct vmk_SystemVersion {
    char product[VMK_SYSTEM_VERSION_TEXT];
    char version[VMK_SYSTEM_VERSION_TEXT];
    char build[VMK_SYSTEM_VERSION_TEXT];
};

// This host is "hswhost" with the release and machine of the Linux kernel it
// runs on. VMK_BAD_PARAM for a null record.
HSW_HOST_API VMK_ReturnStatus vmk_SystemVersionGet(vmk_SystemVersion *out);
