// The multicast agent's test environment: the supervisor framework of
// tests/unit/daemon/framework (data-path calls on the recording call
// channel, no helper thread), the agent started, VLAN entries of the VLAN
// table, a manual clock, IGMP packets as notification 36 carries them, and
// the programmed group lists of operation 356.
#pragma once
#include <cstdint>
#include <vector>

#include "../../framework/fw_env.h"
#include "agents/l2mcast/qk_igmp_snoop.h"

namespace mct {

using bytes = std::vector<uint8_t>;

extern uint32_t now_s;

// An IGMP message in an IPv4 packet from src (host order) behind a 14-byte
// Ethernet header, with a correct header checksum; opts bytes of IPv4
// options (the router alert: 4).
bytes packet(uint32_t src, const bytes &igmp, uint32_t opts = 4);
// IGMP messages: a query (group 0: general), a v1/v2 report or leave, a v3
// report of records.
bytes query(uint32_t group, uint8_t code, bool v3 = false);
bytes report(uint8_t type, uint32_t group);
struct v3rec {
    uint8_t type;
    uint32_t group;
    std::vector<uint32_t> sources;
    uint8_t aux = 0;
};
bytes v3report(const std::vector<v3rec> &records, int count = -1);
// The notification-36 payload of a packet, and its delivery.
bytes notify36(uint32_t ltl, uint32_t gltl, uint16_t bd, const bytes &pkt);
void deliver(uint32_t ltl, uint16_t bd, const bytes &pkt);

// The last op-356 record programmed for a group: its LTLs; absent: false.
bool programmed(uint32_t group, std::vector<uint32_t> *ltls, uint16_t bd = 10);
// The op-356 calls since the list was cleared.
size_t set_group_calls();

}  // namespace mct

class McTest : public FwTest {
protected:
    bool started = false;
    void SetUp() override;
    void TearDown() override;
    // A VLAN entry (snooping record with the defaults) pushed to the engine.
    void vlan(uint32_t v);
    qk_igmp_snoop_bd_cfg_t *bd(uint16_t v = 10) { return qk_igmp_snoop_get_bd_cfg(v); }
    // Operation 145 answers ltl for this interface index.
    void ifindex(uint32_t if_index, uint32_t ltl);
};
