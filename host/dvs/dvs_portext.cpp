// Who made a port (vmk_portext.h).
#include "dvs/dvs_internal.h"
#include "dvs/vmk_portext.h"
#include "vmk/vmk_fault.h"

// Answers whether a port was made internal and sets an uplink's link state, looking the port up by
// its ID on each call; an unknown ID gives VMK_NOT_FOUND and changes nothing.
VMK_ReturnStatus vmk_PortIsInternal(vmk_SwitchPortID port, vmk_Bool *internal)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortIsInternal"))
        return st;
    if (!internal)
        return VMK_BAD_PARAM;
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    *internal = p->internal;
    return VMK_OK;
}

VMK_ReturnStatus dvs_port_set_link_quiet(vmk_SwitchPortID port, vmk_Bool up)
{
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    if (!p->uplink)
        return VMK_BAD_PARAM;
    // The new state and its announcement share one attr_lock hold.
    std::lock_guard<std::mutex> g(p->attr_lock);
    p->link.state = up ? 1 : 0;
    dvs_port_attrs_changed(*p);
    return VMK_OK;
}
