// Scheduler commands: handlers of the main command table.
#pragma once
#include <cstdint>

int qk_show_sched_stats(char *args);
int qk_show_sched_errors(char *args);
int qk_show_sched_debug(char *args);
int qk_show_sched_ids_state(char *args);
int qk_clear_sched_stats(char *args);
int qk_set_sched_ids_state(char *args);

// The scheduler statistics record (operation 274), read whole; its counters
// are read by byte offset.
inline constexpr uint32_t QK_SCHED_STATS_SIZE = 1080;
struct qk_sched_stats_rec {
    alignas(8) uint8_t bytes[QK_SCHED_STATS_SIZE];
};
static_assert(sizeof(qk_sched_stats_rec) == QK_SCHED_STATS_SIZE);
// Clears rec and reads it: false when the call fails.
bool qk_sched_stats_read(qk_sched_stats_rec *rec);
// The 64-bit and 32-bit counters at a byte offset.
unsigned long long qk_sched_stat(const qk_sched_stats_rec &rec, uint32_t offset);
unsigned long long qk_sched_stat32(const qk_sched_stats_rec &rec, uint32_t offset);
