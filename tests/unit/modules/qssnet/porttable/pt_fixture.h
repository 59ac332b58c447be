// A port table on the data-path heap with recording stand-ins of the
// subsystems it calls.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "platform/qk_defer.h"

#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"

namespace pt {

struct world {
    std::map<uint32_t, uint32_t> vlan_bd;             // VLAN -> hardware BD
    std::map<uint32_t, qk_pvlan_lookup_t> pvlan;      // secondary VLAN -> primary, type
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> filters;  // key, VLAN, set
    std::vector<std::pair<uint32_t, uint32_t>> bd_adds, bd_removes;  // BD, LTL
    std::vector<std::pair<uint32_t, uint32_t>> learns, unlearns;     // key, VLAN
    std::vector<std::pair<uint32_t, uint32_t>> mapped_learns;        // key, retry
    std::vector<uint32_t> mapped_unlearns;                           // key
    std::vector<std::pair<const uint32_t *, uint32_t>> multimac_deletes;  // map, LTL
    std::vector<std::pair<uint32_t, uint32_t>> state_changes;        // LTL, state
    std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> vlan_joins; // LTL, VLAN, mode
    qk_channel_members_t members{};
    uint32_t card_mode = 1;
};
world &w();

class PortTable : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Creates a port of the given type with the supervisor key.
    static void create(uint32_t ltl, uint32_t type);
    static void trunk(uint32_t ltl);
    // Never null: an LTL outside the table stops the test here.
    static qk_port_entry_t *entry(uint32_t ltl)
    {
        qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
        if (!e)
            std::abort();
        return e;
    }
    static uint32_t cbl(uint32_t key, uint16_t vlan, uint8_t state, uint16_t flags = 0)
    {
        qk_cbl_req_t r{vlan, state, 0, flags};
        return qk_set_port_cbl_state(key, &r);
    }
    static int view(uint32_t key, uint16_t vlan)
    {
        qk_cbl_req_t r{vlan, 0xee, 0, 0};
        return qk_get_port_cbl_state(key, &r) == 0 ? r.state : -1;
    }
};

}  // namespace pt
