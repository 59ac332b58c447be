// Doubles of the data path's other subsystems for the port-event tests: a
// port table with the settings the port events read and write, bridge
// domains by VLAN, the host-property features, the firewall and the agent
// interface (what is sent is recorded). The card is the card double
// (tests/support/doubles/card_double.h) with the agent up; the port table,
// host-property and firewall doubles there answer from this state through
// their hooks.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hostprop/qk_hostprop.h"
#include "card/qk_card.h"
#include "porttable/qk_porttable.h"


namespace pe {

struct cbl {
    uint32_t size = 512;
    uint8_t bits[512] = {};
    bool test(uint32_t v) const { return bits[v / 8] & (0x80 >> (v % 8)); }
    uint32_t count() const;
};

struct port {
    bool valid = false;
    uint32_t type = 0;
    uint8_t mac[6] = {};
    void *device = nullptr;
    uint32_t mode = QK_PORT_MODE_ACCESS;
    uint32_t native_vlan = 1;
    uint32_t admin = QK_PORT_ADMIN_DOWN;
    bool bd_trunk = false;
    uint64_t stages = 0;
    uint32_t service_binding = 0xFFFFFFFF;  // stale until the port clears it
    uint32_t offload = 0;
    uint32_t pc_ltl = 0;
    uint32_t pc_type = 0;
    uint32_t lacp = 0;
    int32_t vlan_moved = -1;         // last qk_set_port_to_vlan
    std::set<uint32_t> forwarding;   // VLANs whose CBL state reads forwarding
    qk_port_stats_t stats = {};
    std::string ifindex = "ifindex=0";
    bool ifindex_update_fails = false;
    std::string pod_config, pod_state, dfw;
    uint32_t pinned_uplink = 0;      // qk_get_port_veth_to_phys_pinning
    void *uplink_handle = nullptr;
    cbl own_cbl;
    uint32_t creates = 0, destroys = 0, rate_stats_zeroed = 0;
};

struct note {
    uint32_t type;
    std::vector<uint8_t> data;
};

struct state {
    std::recursive_mutex mu;
    port ports[1048];
    cbl uplink_cbl[40];
    // Bridge domains: VLAN -> hardware BD, BD -> members (in order).
    std::map<uint32_t, uint32_t> vlan_bd;
    std::map<uint32_t, std::vector<uint32_t>> bd_members;
    // Agent interface.
    std::vector<note> sent;
    std::vector<std::string> syslogs;
    struct link_update {
        uint32_t ltl, duplex, speed, state;
    };
    std::vector<link_update> links;
    // Calls.
    std::vector<uint32_t> cbl_cleanups, dr_cleanups, dr_adds, cap_changes, detach_notifies, ipdb_cleanups;
    std::vector<std::pair<uint32_t, std::string>> pg_updates;
    uint32_t netq_filter_sets = 0;
    // Switch configuration texts the data path was given (kind, text).
    std::vector<std::pair<uint32_t, std::string>> switch_data;
    // Host-property features.
    uint32_t config_poll = 1;
    bool dfw_enabled = false;
    // Segment worker threads.
    uint32_t seg_threads = 0;
    uint32_t seg_merge = 0;
    struct seg_counts {
        uint32_t enq, sched, drops;
    };
    std::vector<seg_counts> seg;
};

state &st();
void reset();
std::vector<note> sent(uint32_t type);

}  // namespace pe
