// Host status codes of the kernel API stand-in. 0 is success; failures are
// 0xbad0000 + n. The codes the modules test are listed; vmk_StatusToString
// gives each a text.
#pragma once
#include <cstdint>

#include <hsw/export.h>

typedef uint32_t VMK_ReturnStatus;

enum : uint32_t {
    VMK_OK = 0,
    VMK_FAILURE = 0xbad0001,
    VMK_WOULD_BLOCK = 0xbad0002,
    VMK_NOT_FOUND = 0xbad0003,
    VMK_BUSY = 0xbad0004,         // in use
    VMK_EXISTS = 0xbad0005,
    VMK_LIMIT_EXCEEDED = 0xbad0006,
    VMK_BAD_PARAM = 0xbad0007,
    VMK_NO_MEMORY = 0xbad000d,
    VMK_NO_RESOURCES = 0xbad0011,
    VMK_NO_PACKETS = 0xbad0014,
    VMK_NOT_SUPPORTED = 0xbad0017,
    VMK_TIMEOUT = 0xbad0020,
    VMK_INVALID_ADDRESS = 0xbad0021, // a user copy outside the caller's buffers
    VMK_PORT_INACTIVE = 0xbad0025,
    VMK_NOT_READY = 0xbad0030,
    VMK_DEATH_PENDING = 0xbad0039,
};

// Text of a status ("Success", "Failure", ...); never null.
HSW_HOST_API const char *vmk_StatusToString(VMK_ReturnStatus status);
