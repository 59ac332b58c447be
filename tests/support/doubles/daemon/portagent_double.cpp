// The port agent: supervisor events and the notifications it sends, the
// port-index map's forwarding state and the vEth slots of the fabric view.
#include <cstdio>

#include "agents/port/qk_port_agent.h"
#include "dpa_doubles.h"

namespace {
// A MAC given as two words (bytes 1 to 4 in the first, byte 1 lowest; 5 and
// 6 in the second's low half).
std::string mac_text(uint32_t first, uint32_t second)
{
    char t[20];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", first & 0xFF, (first >> 8) & 0xFF, (first >> 16) & 0xFF,
             first >> 24, second & 0xFF, (second >> 8) & 0xFF);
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
void qk_portagent_cpm_disconnected(uint32_t first, uint32_t second)
{
    dpadbl::log().push_back("cpm_disconnected " + mac_text(first, second));
}
void qk_update_cpm_att_info_switchover(uint32_t old_first, uint32_t old_second, uint32_t new_first,
                                       uint32_t new_second)
{
    dpadbl::log().push_back("switchover " + mac_text(old_first, old_second) + " " + mac_text(new_first, new_second));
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
