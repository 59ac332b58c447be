// Doubles of what the agent-call interface calls of the port table, the host
// card and the platform notification sender: ports exist once created, the card's
// texts and the agent's status are set by a test, and notification frames
// written to the device are kept.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct agent_doubles {
    std::mutex mu;
    bool valid[1048] = {};
    void *device[1048] = {};
    uint32_t created_type[1048] = {};
    uint32_t creates = 0;
    uint8_t port_mac[1048][6] = {};
    uint8_t dpa_status = 1;
    uint8_t dpa_mac[6] = {};
    uint32_t domain = 0, card = 0;
    uint32_t max_phys = 0, max_veth = 0;
    std::string switch_uuid, card_uuid, card_name;
    // Set-up step that fails: "create", "device", "admin" or "mac".
    std::string fail_step;
    std::vector<std::vector<uint8_t>> frames;   // notification frames the platform sender built
    std::vector<uint32_t> ipdb_ops;             // attach_op of each record the IP database got
    std::vector<std::pair<uint8_t, uint32_t>> lveth_set;  // (first MAC byte, vEth)
    uint32_t lveth_unset = 0;
    std::vector<std::pair<uint32_t, std::string>> pg_updates;
};
agent_doubles &ad();
void agent_doubles_reset();
