// The link of the host's real interfaces seen by the switch: a watcher of
// the Linux interfaces behind afpacket uplinks (rtnetlink link messages)
// that turns a carrier change into the uplink's link change (port update),
// as a NIC driver tells the host.
#pragma once
#include <hsw/export.h>

#include "dvs/vmk_portset.h"

// Starts and stops the watcher thread (idempotent). VMK_OK, or the status
// of the netlink socket that could not be opened.
HSW_HOST_API VMK_ReturnStatus dvs_linkwatch_start(void);
HSW_HOST_API void dvs_linkwatch_stop(void);
// Carrier changes the watcher turned into link changes so far.
HSW_HOST_API uint32_t dvs_linkwatch_events(void);

// Sets an uplink's link state on the host without telling the switch: an
// event the switch missed (tests). The fault "dvs_linkwatch_notify" makes
// the watcher lose its next events the same way.
HSW_HOST_API VMK_ReturnStatus dvs_port_set_link_quiet(vmk_SwitchPortID port, vmk_Bool up);
