// The bridge tables' unit tests: the platform layer on the stand-in host, the
// MAC table and the bridge-domain table started as the data path starts
// them, a port table double and the virtual clock.
#pragma once
#include <array>
#include <map>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "bridge/qk_mac_table.h"

namespace bt {

struct port {
    bool valid = false;
    uint8_t mode = QK_PORT_MODE_ACCESS;
    uint32_t automac_off = 0;
    bool automac_fails = false;
    uint8_t mac[6] = {};
    uint8_t psec = 0;           // port-security flags
    uint32_t secure_timeout = 0;
    bool lisp = false;
    uint32_t encap = 0;
    // Designated receivers and VDP.
    uint8_t fwd[4096] = {};      // resolved forwarding state per VLAN (1 forwarding)
    uint32_t link = 1;           // uplink link state
    bool device = true;
    uint32_t pc_ltl = 0;         // channel of a member uplink
    std::vector<uint32_t> pc_members;  // of a port channel
    bool span_dest = false;
    uint32_t segment = 0;
    uint32_t native_vlan = 1;
    uint32_t pinned = 0;         // the uplink or channel the port is pinned to
    std::vector<uint32_t> trunk;  // trunk VLANs (forwarding)
    uint32_t vdp_vlan = 0;
    uint32_t fail_trunk = 0;     // status of trunk VLAN changes
    uint32_t if_index = 0;       // 0: the port has none
    uint32_t gltl = 0;           // global LTL, 0: not bound
    std::vector<std::pair<uint32_t, uint32_t>> vxlan_map;  // (VLAN, software BD)
    uint32_t hwbd = 0;
    uint32_t swbd = 0;           // access segment's software BD
    uint32_t headroom = 0;
    uint32_t pvlan_secondary = 0;
    std::vector<uint32_t> system_vlans;  // forwarded whatever the supervisor says
    uint32_t flood_group_releases = 0;   // leaf mode: references dropped on its group
};

// Trunk VLAN and forwarding-state changes made through the double, as
// "add ltl vlan", "del ltl vlan", "cbl ltl vlan state".
std::vector<std::string> &port_calls();
// Pinning checks and static learns asked of the double: "pin ltl vlan",
// "unpin ltl vlan", "learn ltl hwbd vlan".
std::vector<std::string> &pin_calls();
void set_packet_vlan(uint32_t vlan, uint32_t inband_port);
// A global LTL of this host's port.
void bind_gltl(uint32_t gltl, uint32_t ltl);
// The VXLAN UDP port last given to the platform.
extern uint16_t g_vxlan_dport;

// The double's port of an LTL (0-1047); valid once set.
port &ports(uint32_t ltl);
void reset_ports();
void set_control_vlan(uint32_t vlan);

// Up: platform, pools, heap, MAC table, flood lists, BD table, private-VLAN
// reset (every VLAN its own primary). Down: the reverse.
void up();
void down();

// The data path's uptime is moved to the given second (never backwards).
void set_uptime(uint32_t seconds);
uint32_t uptime();

// Creates a VLAN domain for the software BD (creator 0 unless given): the HWBD.
uint32_t vlan_bd(uint16_t vlan, uint32_t swbd, uint32_t creator = 0);
uint32_t segment_bd(uint32_t seg, uint32_t swbd, uint8_t features = 0);

// A MAC from a number: 02:00 followed by n in network order.
void mac_of(uint32_t n, uint8_t *mac);
std::string mac_text(const uint8_t *mac);

// Entries of the table (all domains), counted slot by slot.
uint32_t entries_in(uint32_t bd);

// Syslog records sent to the agent since the last clear: "tag|message".
std::vector<std::string> syslogs();
void clear_syslogs();

// Frames handed to the platform's port input queue.
extern uint32_t g_queued_frames;

bool log_contains(const std::string &text);
void clear_log();

// The VXLAN layer's answers to the bridge tables: a segment group's join
// or leave goes to the agent as notification 28 {operation, group,
// interface}; the domains on the periodic join list; the multicast VTEP
// interface's VLAN (0: none).
bool join_listed(uint32_t hwbd);
extern uint32_t g_vxlan_mcast_vlan;
// The VXLAN gateway's map entries of the VLAN domains (16 bytes each, the
// peer segment domain first); a domain without one is not a VLAN domain to
// the gateway.
std::map<uint32_t, std::array<uint8_t, 16>> &gw_map();
// The remote VTEPs whose pre-ARP was asked for, in order.
std::vector<uint32_t> &pre_arps();

}  // namespace bt
