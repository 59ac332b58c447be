// Doubles of the data path's other subsystems for the platform layer's main
// road: a port table, the card record, the agent interface (notifications,
// recorded), the pipeline's contexts and a recording list scheduler, and the
// call handler of the character device. The port table, card, forwarding and
// host-property doubles of tests/support/doubles answer from this state
// through their hooks. Used by the data-path module's unit test.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <hsw/qk_attach_notify.h>

namespace mr {

struct port_entry {
    bool valid = false;
    uint32_t type = 0;
    uint8_t mac[6] = {};
    void *device = nullptr;
    uint8_t stats[400] = {};
    uint32_t offload = 0;
    uint32_t segment = 0;
    uint32_t pc_ltl = 0;
    bool pc_known = false;
    char pinned[64] = {};
    uint8_t pin_source = 0;
    uint32_t create_count = 0;
    uint32_t destroy_count = 0;
};

struct notification {
    uint32_t type;
    std::vector<uint8_t> data;
};

struct received_list {
    uint32_t src_ltl;
    uint32_t thread;
    uint32_t count;
    std::vector<uint8_t> first;  // the first frame
};

struct state {
    std::mutex mu;
    port_entry ports[1048];
    // Card.
    uint8_t dpa_status = 0;
    bool dpa_status_fails = false;
    std::string host_uuid = "4c4c4544-0031-3010-8050-b7c04f4b4d31";
    bool host_uuid_fails = false;
    uint32_t card_number = 0;
    uint16_t domain = 0;
    uint32_t max_phys = 0, max_veth = 0;
    uint32_t max_ports_result = 0;  // qk_set_card_max_ports result
    uint32_t dvs_status = 0;
    uint32_t async_state = 0;
    uint32_t async_calls = 0;
    std::string alias, switch_name, switch_uuid;
    std::vector<std::string> pnics;
    uint8_t dp_init_state = 0;
    std::string version;
    // Agent interface.
    std::vector<notification> sent;      // qk_dp_send_notify and qk_datapath_attach
    int attach_result = 0;
    // Pipeline.
    uint32_t datapath_init_result = 0;
    uint32_t datapath_init_calls = 0, datapath_exit_calls = 0;
    uint32_t enabled = 0;
    std::vector<received_list> received;
    std::vector<uint32_t> sched_single;  // source LTLs of qk_datapath_sched
    bool contexts_exhausted = false;
    uint32_t contexts_live = 0;
    // Switch configuration.
    uint32_t switch_data_result = 0;
    std::vector<std::pair<uint32_t, std::string>> pg_updates;
    // Call handler.
    std::atomic<uint32_t> calls{0};
    // Port timers.
    bool uplink_timer_stuck = false, zero_mac_timer_stuck = false;
    // CBL bitmaps: the uplink table (40) and one per port entry.
    struct cbl {
        uint32_t size;
        uint8_t bits[512];
    };
    cbl uplink_cbl[40];
    cbl port_cbl[1048];
    uint32_t port_locks = 0;
};

state &st();
void reset();

// Snapshots taken under the lock.
std::vector<notification> sent();
std::vector<received_list> received();
// The records of notification type among those sent.
std::vector<qk_attach_notify_t> attaches(uint32_t type = 2);

}  // namespace mr
