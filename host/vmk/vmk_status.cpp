#include "vmk_status.h"

const char *vmk_StatusToString(VMK_ReturnStatus status)
{
    switch (status) {
    case VMK_OK: return "Success";
    case VMK_FAILURE: return "Failure";
    case VMK_WOULD_BLOCK: return "Would block";
    case VMK_NOT_FOUND: return "Not found";
    case VMK_BUSY: return "Busy";
    case VMK_EXISTS: return "Already exists";
    case VMK_LIMIT_EXCEEDED: return "Limit exceeded";
    case VMK_BAD_PARAM: return "Bad parameter";
    case VMK_NO_MEMORY: return "Out of memory";
    case VMK_NO_RESOURCES: return "Out of resources";
    case VMK_NO_PACKETS: return "No packets";
    case VMK_NOT_SUPPORTED: return "Not supported";
    case VMK_TIMEOUT: return "Timeout";
    case VMK_INVALID_ADDRESS: return "Invalid address";
    case VMK_PORT_INACTIVE: return "Port not active";
    case VMK_NOT_READY: return "Not ready";
    case VMK_DEATH_PENDING: return "Death pending";
    default: return "Unknown status";
    }
}
