// Uplink services of the stand-in host: the uplink behind a port, resets,
// hardware capabilities and uplink features kept per uplink, the host's
// VXLAN UDP ports (resource pools: dvs_respool.cpp).
#include <algorithm>
#include <arpa/inet.h>
#include <map>
#include <mutex>
#include <vector>

#include "dvs/dvs_internal.h"
#include "dvs/vmk_uplink.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_hostlog.h"

namespace {

struct dvs_uplink_rec {
    uint64_t hw_caps = 0;
    std::vector<uint32_t> caps_enabled;
    uint32_t features_supported = 0;
    uint32_t features_requested = 0;
    uint32_t resets = 0;
};

std::mutex uplink_lock;
std::map<vmk_SwitchPortID, dvs_uplink_rec> uplink_recs;

constexpr uint16_t DVS_VXLAN_DEFAULT_PORT = 4789;
uint16_t vxlan_primary = htons(DVS_VXLAN_DEFAULT_PORT);
std::vector<uint16_t> vxlan_ports = {htons(DVS_VXLAN_DEFAULT_PORT)};

bool dvs_is_uplink(vmk_SwitchPortID port)
{
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    return p && p->uplink;
}

vmk_SwitchPortID dvs_uplink_port(vmk_Uplink uplink)
{
    return (vmk_SwitchPortID)(uintptr_t)uplink;
}

// The record of a live uplink, under uplink_lock.
dvs_uplink_rec *dvs_uplink_rec_of(vmk_SwitchPortID port)
{
    if (!dvs_is_uplink(port))
        return nullptr;
    return &uplink_recs[port];
}

// Adds cap to the record's enabled capabilities or takes it out (once each).
void dvs_uplink_cap_enable(dvs_uplink_rec *r, uint32_t cap, vmk_Bool on)
{
    auto it = std::find(r->caps_enabled.begin(), r->caps_enabled.end(), cap);
    if (on && it == r->caps_enabled.end())
        r->caps_enabled.push_back(cap);
    else if (!on && it != r->caps_enabled.end())
        r->caps_enabled.erase(it);
}

}  // namespace

VMK_ReturnStatus vmk_PortGetUplink(vmk_SwitchPortID port, vmk_Uplink *uplink)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortGetUplink"))
        return st;
    if (!uplink)
        return VMK_BAD_PARAM;
    if (!dvs_is_uplink(port))
        return VMK_NOT_FOUND;
    *uplink = reinterpret_cast<vmk_Uplink>((uintptr_t)port);
    return VMK_OK;
}

VMK_ReturnStatus vmk_UplinkReset(vmk_Uplink uplink)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_UplinkReset"))
        return st;
    vmk_SwitchPortID port = dvs_uplink_port(uplink);
    std::lock_guard<std::mutex> g(uplink_lock);
    dvs_uplink_rec *r = dvs_uplink_rec_of(port);
    if (!r)
        return VMK_NOT_FOUND;
    r->resets++;
    hsw_hostlog_printf("dvs: uplink port %u reset", port);
    return VMK_OK;
}

VMK_ReturnStatus vmk_UplinkCapIsEnabled(vmk_Uplink uplink, uint32_t cap, vmk_Bool *enabled)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_UplinkCapIsEnabled"))
        return st;
    if (!enabled)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(uplink_lock);
    dvs_uplink_rec *r = dvs_uplink_rec_of(dvs_uplink_port(uplink));
    if (!r)
        return VMK_NOT_FOUND;
    *enabled = std::find(r->caps_enabled.begin(), r->caps_enabled.end(), cap) != r->caps_enabled.end();
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortQueryHwCap(vmk_SwitchPortID port, uint64_t *caps)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortQueryHwCap"))
        return st;
    if (!caps)
        return VMK_BAD_PARAM;
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    std::lock_guard<std::mutex> g(uplink_lock);
    auto it = uplink_recs.find(port);
    *caps = p->uplink && it != uplink_recs.end() ? it->second.hw_caps : 0;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortRequestUplinkFeature(vmk_SwitchPortID port, uint32_t features)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortRequestUplinkFeature"))
        return st;
    std::lock_guard<std::mutex> g(uplink_lock);
    dvs_uplink_rec *r = dvs_uplink_rec_of(port);
    if (!r)
        return VMK_NOT_FOUND;
    r->features_requested = features;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortGetUplinkFeature(vmk_SwitchPortID port, uint32_t *features)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortGetUplinkFeature"))
        return st;
    if (!features)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(uplink_lock);
    dvs_uplink_rec *r = dvs_uplink_rec_of(port);
    if (!r)
        return VMK_NOT_FOUND;
    *features = r->features_requested & r->features_supported;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortClearUplinkFeature(vmk_SwitchPortID port)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortClearUplinkFeature"))
        return st;
    std::lock_guard<std::mutex> g(uplink_lock);
    dvs_uplink_rec *r = dvs_uplink_rec_of(port);
    if (!r)
        return VMK_NOT_FOUND;
    r->features_requested = 0;
    return VMK_OK;
}

VMK_ReturnStatus vmk_VXLANConfiguredPortGetPrimary(uint16_t *port)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VXLANConfiguredPortGetPrimary"))
        return st;
    if (!port)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(uplink_lock);
    *port = vxlan_primary;
    return VMK_OK;
}

VMK_ReturnStatus vmk_VXLANConfiguredPortSetPrimary(uint16_t port)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VXLANConfiguredPortSetPrimary"))
        return st;
    if (port == 0)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(uplink_lock);
    vxlan_primary = port;
    return VMK_OK;
}

VMK_ReturnStatus vmk_VXLANConfiguredPortGetAll(uint16_t *ports, uint32_t *count)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VXLANConfiguredPortGetAll"))
        return st;
    if (!count || (!ports && *count))
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(uplink_lock);
    if (vxlan_ports.size() > *count)
        return VMK_LIMIT_EXCEEDED;
    std::copy(vxlan_ports.begin(), vxlan_ports.end(), ports);
    *count = (uint32_t)vxlan_ports.size();
    return VMK_OK;
}

VMK_ReturnStatus vmk_VXLANConfiguredPortAdd(uint16_t port)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VXLANConfiguredPortAdd"))
        return st;
    if (port == 0)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(uplink_lock);
    if (std::find(vxlan_ports.begin(), vxlan_ports.end(), port) != vxlan_ports.end())
        return VMK_EXISTS;
    if (vxlan_ports.size() >= VMK_VXLAN_CONFIGURED_PORTS_MAX)
        return VMK_LIMIT_EXCEEDED;
    vxlan_ports.push_back(port);
    return VMK_OK;
}

VMK_ReturnStatus vmk_VXLANConfiguredPortRemove(uint16_t port)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VXLANConfiguredPortRemove"))
        return st;
    std::lock_guard<std::mutex> g(uplink_lock);
    auto it = std::find(vxlan_ports.begin(), vxlan_ports.end(), port);
    if (it == vxlan_ports.end())
        return VMK_NOT_FOUND;
    vxlan_ports.erase(it);
    return VMK_OK;
}

VMK_ReturnStatus dvs_uplink_set_hw_caps(vmk_SwitchPortID port, uint64_t caps)
{
    std::lock_guard<std::mutex> g(uplink_lock);
    dvs_uplink_rec *r = dvs_uplink_rec_of(port);
    if (!r)
        return VMK_NOT_FOUND;
    r->hw_caps = caps;
    return VMK_OK;
}

VMK_ReturnStatus dvs_uplink_set_cap_enabled(vmk_SwitchPortID port, uint32_t cap, vmk_Bool on)
{
    std::lock_guard<std::mutex> g(uplink_lock);
    dvs_uplink_rec *r = dvs_uplink_rec_of(port);
    if (!r)
        return VMK_NOT_FOUND;
    dvs_uplink_cap_enable(r, cap, on);
    return VMK_OK;
}

VMK_ReturnStatus dvs_uplink_set_vxlan_offload(vmk_SwitchPortID port, vmk_Bool on)
{
    std::lock_guard<std::mutex> g(uplink_lock);
    dvs_uplink_rec *r = dvs_uplink_rec_of(port);
    if (!r)
        return VMK_NOT_FOUND;
    r->hw_caps = on ? r->hw_caps | VMK_PORT_CAP_ENCAP_OFFLOAD : r->hw_caps & ~VMK_PORT_CAP_ENCAP_OFFLOAD;
    dvs_uplink_cap_enable(r, VMK_UPLINK_CAP_ENCAP_OFFLOAD, on);
    return VMK_OK;
}

VMK_ReturnStatus dvs_uplink_set_features_supported(vmk_SwitchPortID port, uint32_t features)
{
    std::lock_guard<std::mutex> g(uplink_lock);
    dvs_uplink_rec *r = dvs_uplink_rec_of(port);
    if (!r)
        return VMK_NOT_FOUND;
    r->features_supported = features;
    return VMK_OK;
}

uint32_t dvs_uplink_requested_features(vmk_SwitchPortID port)
{
    std::lock_guard<std::mutex> g(uplink_lock);
    auto it = uplink_recs.find(port);
    return it == uplink_recs.end() ? 0 : it->second.features_requested;
}

uint32_t dvs_uplink_reset_count(vmk_SwitchPortID port)
{
    std::lock_guard<std::mutex> g(uplink_lock);
    auto it = uplink_recs.find(port);
    return it == uplink_recs.end() ? 0 : it->second.resets;
}

void dvs_vxlan_ports_reset(void)
{
    std::lock_guard<std::mutex> g(uplink_lock);
    vxlan_primary = htons(DVS_VXLAN_DEFAULT_PORT);
    vxlan_ports.assign(1, htons(DVS_VXLAN_DEFAULT_PORT));
}
