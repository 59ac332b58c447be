// The port agent: supervisor events and the notifications it sends, the
// port-index map's forwarding state and the vEth slots of the fabric view.
#include <cstdio>

#include "agents/port/qk_port_agent.h"
#include "dpa_doubles.h"

namespace {
std::string mac_text(const uint8_t *m)
{
    char t[20];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}
std::string node_line(const char *what, uint32_t node)
{
    char l[48];
    snprintf(l, sizeof l, "%s 0x%x", what, (unsigned)node);
    return l;
}
}  // namespace

int qk_vmotion_event_notify(uint32_t kind, uint32_t port, uint32_t flags, const char *uuid, uint32_t node)
{
    auto fn = dpadbl::hook().vmotion;
    return fn ? fn(kind, port, flags, uuid, node) : 0;
}
void qk_portagent_cpm_disconnected(const uint8_t *mac)
{
    dpadbl::log().push_back("cpm_disconnected " + mac_text(mac));
}
void qk_update_cpm_att_info_switchover(const uint8_t *old_mac, const uint8_t *new_mac)
{
    dpadbl::log().push_back("switchover " + mac_text(old_mac) + " " + mac_text(new_mac));
}
int qk_send_attach_pending_notify(void *, uint32_t node)
{
    dpadbl::log().push_back(node_line("attach", node));
    return 0;
}
int qk_send_detach_pending_notify(void *, uint32_t node)
{
    dpadbl::log().push_back(node_line("detach", node));
    return 0;
}
int qk_send_vmotion_event_notify(uint32_t kind, uint32_t port, uint8_t, const char *, uint8_t, uint32_t node)
{
    char l[64];
    snprintf(l, sizeof l, "vmotion %u %u 0x%x", (unsigned)kind, (unsigned)port, (unsigned)node);
    dpadbl::log().push_back(l);
    return 0;
}
void qk_portagent_cpm_connected(uint32_t, uint32_t, uint32_t node, uint32_t)
{
    dpadbl::log().push_back(node_line("cpm_connected", node));
}

// VDP on vEths: nothing started or stopped.
int qk_port_start_vdp_if_required(uint32_t) { return 0; }
int qk_portagent_stop_vlan_vdp_on_port(uint32_t, uint32_t) { return 0; }
int qk_portagent_start_vdp_on_ltl(uint32_t) { return 0; }
void qk_port_start_vdp_on_eligible_veths(void) {}
void qk_vdp_restart_on_eligible_vlans(const void *) {}

// The port-index map's per-VLAN forwarding state, as the inband agent sets it.
int qk_pixm_set_cbl_state(uint32_t ltl, uint32_t vlan, uint8_t state, uint16_t)
{
    char l[48];
    snprintf(l, sizeof l, "cbl_state %u %u %u", (unsigned)ltl, (unsigned)vlan, (unsigned)state);
    dpadbl::log().push_back(l);
    return 0;
}

// The vEth slots of the fabric view: none filled.
int qk_vtracker_fabric_view_veth_info_get(void *) { return 0; }
