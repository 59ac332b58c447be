// The QoS agent's stand-in (agents/qos/qk_qos_agent.h), for the tests of the
// agents that call it: the QoS agent absent. A test that observes or answers
// a call sets its hook (none by default).
#pragma once
#include <cstdint>

#include "agents/qos/qk_qos_agent.h"

struct hsw_qos_double {
    int (*switch_lookup_tbl)(uint32_t new_tbl, uint32_t old_tbl, uint32_t delete_old) = nullptr;  // 0 without
    int (*cleanup_tbl)(uint32_t table) = nullptr;                                      // 0 without
    void (*cleanup_datapath)() = nullptr;
};
hsw_qos_double &hsw_qos();
