// The control tunnel module stood in for the AIPC system test: a "stun"
// device whose writes are traced to the host log as "stun double: TEXT".
#include <cstring>

#include <hsw/export.h>

#include "vmk/vmk.h"
#include "vmk/vmk_chardev.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_user.h"

namespace {

vmk_CharDev stun_dev = VMK_INVALID_CHARDEV;

VMK_ReturnStatus stun_write(vmk_CharDevFdAttr *, vmk_UserAddr buf, uint32_t n, int32_t *count)
{
    char text[100] = {};
    uint32_t len = n < sizeof(text) - 1 ? n : (uint32_t)sizeof(text) - 1;
    VMK_ReturnStatus st = vmk_CopyFromUser(text, buf, len);
    if (st != VMK_OK)
        return st;
    hsw_hostlog_printf("stun double: %s len=%u", text, n);
    *count = (int32_t)n;
    return VMK_OK;
}

const vmk_CharDevOps stun_ops = {nullptr, nullptr, nullptr, nullptr, nullptr, stun_write};

}  // namespace

QK_MODULE_ENTRY int init_module(void)
{
    return vmk_CharDevRegister(vmk_ModuleCurrentID, "stun", &stun_ops, nullptr, &stun_dev) == VMK_OK ? 0 : -1;
}

QK_MODULE_ENTRY void cleanup_module(void)
{
    vmk_CharDevUnregister(stun_dev);
}
