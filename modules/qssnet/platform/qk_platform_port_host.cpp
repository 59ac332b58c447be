// Two host port calls the stand-in host's switch framework does not offer:
// the MAC-address port filter and the dispatch statistics update.
#include "platform/qk_platform_vmk.h"

VMK_ReturnStatus qk_platform_port_mac_filter(vmk_Portset *, uint32_t, uint32_t, const uint8_t *, uint32_t)
{
    return VMK_NOT_SUPPORTED;
}

VMK_ReturnStatus qk_platform_port_update_dispatch_stats(uint32_t, vmk_PktHandle *)
{
    return VMK_OK;
}
