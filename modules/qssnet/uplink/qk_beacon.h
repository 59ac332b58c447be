// Network-state tracking (uplink beacon probing) of MAC-pinning channels:
// its settings, the timer's tick, the beacon frame and its operations. The
// tracking state lives in the port-channel entries (channel/qk_pc_table.h:
// bp_cfg_vlan the configured beacon VLAN, bp_vlan the tracking VLAN,
// bp_sg_state the tracking uplink of each sub-group, bp_word the split
// mode, sg_failed the inactive marks, bp_reach[sending][receiving] the miss
// counts, bp_sg_seq the next sample slot, bp_counters the ingress samples).
#pragma once
#include <cstdint>

#include "channel/qk_pc_beacon.h"

inline constexpr uint32_t QK_BEACON_FRAME_LEN = 92;
inline constexpr uint32_t QK_BEACON_UUID_LEN = 48;
inline constexpr uint32_t QK_BEACON_VERSION = 1;
inline constexpr uint32_t QK_BEACON_SEQ_WRAP = 1501;      // the sequence runs 0-1500
inline constexpr uint32_t QK_BEACON_SAMPLES = 7;
inline constexpr uint32_t QK_BEACON_DEFAULT_INTERVAL_S = 5;
inline constexpr uint32_t QK_BEACON_DEFAULT_THRESHOLD = 5;
inline constexpr uint32_t QK_BEACON_CFG_LEN = 4;          // enabled, interval, threshold, action
inline constexpr uint32_t QK_BEACON_STATE_LEN = 6025;

extern uint32_t qk_beacon_interval;        // microseconds
extern uint32_t qk_beacon_miss_threshold;
extern uint32_t qk_beacon_history;         // samples kept per sub-group
extern uint32_t qk_beacon_seq;

// One tick of the periodic timer.
void qk_beacon_timer_handler(void);
uint32_t qk_beacon_timer_init(void);
uint32_t qk_beacon_timer_exit(void);
void qk_beacon_timer_reset(void);
uint32_t qk_beacon_enable(void);
void qk_beacon_disable(void);

// The 92-byte beacon of uplink ltl on the VLAN with the current sequence:
// 0, or -1 (logged) when the uplink cannot send one.
int qk_beacon_build_frame(uint8_t *frame, uint32_t ltl, uint32_t vlan);
// Builds the beacon and queues it as input of LTL 16.
void qk_send_beacon_packet(uint32_t ltl, uint32_t vlan);
// Marks the sub-groups of channel entry index whose ingress samples did not
// move; *repin = 1 when the set changed.
uint32_t qk_beacon_determine_inactive_sgids(uint32_t index, uint32_t *repin);

uint32_t qk_beacon_get_config(uint32_t key, void *buf);        // 519
uint32_t qk_beacon_get_state(uint32_t index, void *buf);       // 520
uint32_t qk_beacon_set_cfg(uint32_t key, void *buf);           // 521
uint32_t qk_beacon_set_cfg_defaults(uint32_t key);             // 522
uint32_t qk_beacon_set_beacon_vlan(uint32_t pc_ltl, void *buf); // 524
uint32_t qk_get_beacon_vlan(uint32_t ltl, void *buf);          // 525
uint32_t qk_beacon_set_default_vlan(uint32_t key, void *buf);  // 957
