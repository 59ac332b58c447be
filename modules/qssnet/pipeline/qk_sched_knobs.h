// The scheduler's knobs and their agent operations (key, buffer) -> 0, 1, 2
// or 4.
#pragma once
#include <cstdint>

#include <hsw/qk_sched_records.h>

#include "switch/qk_sched_control.h"

void qk_sched_control_defaults(void);

inline constexpr uint32_t QK_SCHED_CONTROL_REC_SIZE = sizeof(qk_sched_control_rec_t);  // op 272
uint32_t qk_get_sched_control(uint32_t key, void *buf);
uint32_t qk_set_sched(uint32_t key, void *buf);
uint32_t qk_get_sched_cycles_per_sec(uint32_t key, void *buf);
uint32_t qk_get_sched_ids_state(uint32_t key, void *buf);
