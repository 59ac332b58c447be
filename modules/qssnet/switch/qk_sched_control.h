// The scheduler's knob words (module state): the scheduler sets and reads
// them (pipeline/qk_sched_stats.h holds their agent operations); the port
// table reads the MAC-move knob.
#pragma once
#include <cstdint>

struct qk_sched_control_t {
    uint32_t enabled;          // key 1
    uint32_t grouping;         // key 3
    uint32_t vacl_groupable;   // key 4
    uint32_t lockless_lookup;  // key 5
    uint32_t search_depth;     // key 6
    uint32_t value7;           // key 7
    uint32_t aipc_immediate;   // key 8
    uint32_t aipc_trace;       // key 9
    uint32_t ids_checks;       // key 12
    uint32_t persistent;       // key 13
    uint32_t quick_match;      // key 14
    uint32_t ack_suppress;     // key 15
    uint32_t mac_move;         // no key
};
extern qk_sched_control_t qk_sched_control;

#define QK_KNOB(name) __atomic_load_n(&qk_sched_control.name, __ATOMIC_RELAXED)
#define QK_KNOB_SET(name, v) __atomic_store_n(&qk_sched_control.name, (uint32_t)(v), __ATOMIC_RELAXED)
