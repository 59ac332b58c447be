#include "vmk_chardev.h"

// Device serving lands in the next commit; the prototypes are final.

VMK_ReturnStatus vmk_CharDevRegister(vmk_ModuleID, const char *, const vmk_CharDevOps *, void *, vmk_CharDev *)
{
    return VMK_NOT_SUPPORTED;
}

VMK_ReturnStatus vmk_CharDevUnregister(vmk_CharDev)
{
    return VMK_NOT_FOUND;
}

void vmk_CharDevPollContextSet(vmk_PollContext, vmk_PollToken) {}
void vmk_CharDevWakePollers(vmk_PollToken) {}
uint32_t hsw_chardev_count(vmk_ModuleID) { return 0; }
int hsw_chardev_open_count(const char *) { return -1; }
