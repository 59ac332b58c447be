// Network-state tracking's switch, split action and the reset of a
// channel's tracking state (channel/qk_pc_beacon_state.cpp): what the
// channel and pinning code reads and calls of the tracking, whose state lives
// in the port-channel entries.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_BEACON_ACTION_LOG = 1;
inline constexpr uint32_t QK_BEACON_ACTION_REPIN = 2;

// Network-state tracking: on/off, the split action (2
// "repin"), and the reset of a channel's state (index 8: every channel).
extern uint8_t qk_beacon_on;
extern uint32_t qk_split_action;
uint32_t qk_beacon_reset_state(uint32_t unused, uint32_t *index);
