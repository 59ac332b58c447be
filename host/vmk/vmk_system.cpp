// The host's identity (vmk_system.h).
#include "vmk_system.h"

#include <sys/utsname.h>

#include <cstdio>

#include "vmk_fault.h"

VMK_ReturnStatus vmk_SystemVersionGet(vmk_SystemVersion *out)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_SystemVersionGet"))
        return st;
    if (!out)
        return VMK_BAD_PARAM;
    struct utsname u;
    if (uname(&u) != 0)
        return VMK_FAILURE;
    snprintf(out->product, sizeof(out->product), "%s", "hswhost");
    snprintf(out->version, sizeof(out->version), "%s", u.release);
    snprintf(out->build, sizeof(out->build), "%s", u.machine);
    return VMK_OK;
}
