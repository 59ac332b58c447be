// Operations 570 and 609: the host's character-device directory and the host
// module's resource-group file.
#include "hostport/qk_hostport_info.h"
#include "hostport/qk_nic_link.h"
#include "porttable/qk_port_addr.h"

uint32_t qk_get_device_path(uint32_t, void *path, uint32_t *length)
{
    if (!path || !length)
        return QK_PT_FAIL;
    return qk_platform_get_device_path(static_cast<char *>(path), length) == -1 ? QK_PT_FAIL : QK_PT_OK;
}

uint32_t qk_get_srg_path(uint32_t, void *path, uint32_t *length)
{
    if (!path || !length)
        return QK_PT_FAIL;
    return qk_platform_get_srg_path(static_cast<char *>(path), length) == -1 ? QK_PT_FAIL : QK_PT_OK;
}
