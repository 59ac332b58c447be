// Channels and pinning on the port-table fixture: recording stand-ins of the
// channel code, destruction and MAC moves, and helpers that build a channel
// with its sub-groups and virtual ports ready to pin.
#pragma once
#include <vector>

#include "pt_fixture.h"
#include "channel/qk_pc_table.h"

namespace pc {

struct record {
    std::vector<uint32_t> destroyed;
    std::vector<std::pair<uint32_t, uint32_t>> mac_moves;  // LTL, VLAN
    std::vector<std::pair<uint32_t, uint32_t>> filters;    // uplink LTL, set
    std::vector<uint32_t> moves_started;
    uint32_t add_result = 0;  // 0: the built-in member addition
};
record &r();

class Channels : public pt::PortTable {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Channel port 1040 + index with its entry; pnics[s] members per sub-group
    // (uplinks from 18 on, created as physical ports).
    static qk_portchannel_entry_t *channel(uint32_t index, std::vector<uint32_t> pnics);
    // A virtual port ready to pin (admin up), using channel LTL pc_ltl.
    static qk_port_entry_t *veth(uint32_t ltl, uint32_t pc_ltl);
    static uint32_t pinned(uint32_t ltl) { return entry(ltl)->pinned_sub_grp_id; }
    // Every counter of the channel equals the ports pinned there.
    static void expect_counters_consistent(uint32_t index);
};

}  // namespace pc
