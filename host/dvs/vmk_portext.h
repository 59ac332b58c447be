// Who made a port: the host (an uplink, a VM's or the host's virtual NIC,
// the management port) or a kernel module (vmk_PortsetConnectPort); and a
// link change the switch is not told about (tests).
#pragma once
#include <hsw/export.h>

#include "vmk/vmk_types.h"

// *internal: VMK_TRUE for a port a module connected. VMK_NOT_FOUND for no
// such port.
HSW_HOST_API VMK_ReturnStatus vmk_PortIsInternal(vmk_SwitchPortID port, vmk_Bool *internal);

// Sets an uplink's link state on the host without telling the switch: a
// link change the switch missed (tests).
HSW_HOST_API VMK_ReturnStatus dvs_port_set_link_quiet(vmk_SwitchPortID port, vmk_Bool up);
