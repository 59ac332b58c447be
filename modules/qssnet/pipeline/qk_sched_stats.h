// The scheduler's statistics: the per-CPU slot and stage rows
// (switch/qk_sched_slots.h), per-port drop records, the scheduler's knobs
// (switch/qk_sched_control.h), and their agent operations (key, buffer) -> 0,
// 1, 2 or 4.
#pragma once
#include <cstdint>

#include <hsw/qk_sched_records.h>

#include "pipeline/qk_stage.h"
#include "switch/qk_sched_control.h"
#include "switch/qk_sched_slots.h"

// Value of one slot as the agent reads it (sum, or maximum for the maxima,
// or the OR of the drop-reason bits).
uint64_t qk_sched_stats_get(uint32_t slot);
uint64_t qk_sched_stage_stat_get(uint32_t kind, uint32_t stage, uint32_t field);

void qk_sched_stats_clear(void);
void qk_sched_port_stats_clear(void);
uint32_t qk_sched_stun_set_drop(void);

// Per-port drop records: 0..1047 by LTL, 1049 the flood pseudo-port.
inline constexpr uint32_t QK_SCHED_PORT_RECORDS = 1050;
inline constexpr uint32_t QK_SCHED_FLOOD_PSEUDO_PORT = 1049;
struct qk_sched_port_stat {
    uint32_t has_data;
    uint32_t drops[QK_MAX_STAGES];
};
extern qk_sched_port_stat qk_sched_port_stats[QK_SCHED_PORT_RECORDS];
void qk_sched_port_count_drop(uint32_t record, uint32_t stage, uint32_t frames);

// A drop counter of a dropping stage's own, in the statistics slots: one for
// the frame that runs the stage, and the scheduler adds the frames that share
// the decision when its context completes.
inline void qk_sched_drop_slot_inc(qk_packet_context *ctx, uint32_t slot)
{
    qk_sched_stats_inc(slot);
    ctx->drop.slot = (uint8_t)slot;
}

inline constexpr uint32_t QK_SCHED_STATS_REC_SIZE = sizeof(qk_sched_stats_rec_t);      // op 274
inline constexpr uint32_t QK_SCHED_STAGE_REC_SIZE = sizeof(qk_sched_stage_rec_t);      // op 275
inline constexpr uint32_t QK_SCHED_PORT_REC_SIZE = sizeof(qk_sched_port_rec_t);        // ops 511-513
uint32_t qk_get_sched_stats(uint32_t key, void *buf);
uint32_t qk_get_sched_stage(uint32_t key, void *buf);
uint32_t qk_get_sched_port_info(uint32_t key, void *buf);
uint32_t qk_get_sched_mcast_port_info(uint32_t key, void *buf);
uint32_t qk_get_sched_flood_port_info(uint32_t key, void *buf);

void qk_sched_control_defaults(void);

inline constexpr uint32_t QK_SCHED_CONTROL_REC_SIZE = sizeof(qk_sched_control_rec_t);  // op 272
uint32_t qk_get_sched_control(uint32_t key, void *buf);
uint32_t qk_set_sched(uint32_t key, void *buf);
uint32_t qk_get_sched_cycles_per_sec(uint32_t key, void *buf);
uint32_t qk_get_sched_ids_state(uint32_t key, void *buf);
