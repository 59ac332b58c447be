// The agent-call interface and the notification senders (agent/qk_dpa_ops.h)
// as the data path answers without an agent, for the fixtures of their
// callers. A fixture that observes or answers a call sets its hook (none by
// default); hsw_agent_reset clears them.
#pragma once
#include <atomic>
#include <cstdint>

#include "agent/qk_dpa_ops.h"

struct hsw_agent_double {
    // A notification that passed the checks (the attach record as type 2):
    // its status (0 without a hook).
    std::atomic<int (*)(uint32_t type, const void *data, uint32_t length)> notify{nullptr};
    // The attach notice's status once its record is sent (0 without a hook).
    std::atomic<int (*)()> attach_result{nullptr};
    std::atomic<void (*)(uint32_t ltl, uint32_t duplex, uint32_t speed, uint32_t state)> link_state{nullptr};
    // A syslog record, formatted.
    std::atomic<void (*)(const char *line)> syslog{nullptr};
    // An agent call (QK_DPA_STATUS_INVALID without a hook).
    std::atomic<uint32_t (*)(uint32_t address, uint32_t kind)> dpa_call{nullptr};
};
hsw_agent_double &hsw_agent();
void hsw_agent_reset();
