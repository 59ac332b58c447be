// Records of the scheduler's agent operations (host byte order), as the
// data path writes them and the agent and the command tools read them.
#pragma once
#include <cstddef>
#include <cstdint>

// Operation 272: the scheduler knobs.
struct qk_sched_control_rec_t {
    uint8_t host_lists;       // 1 when the host delivers lists
    uint8_t enabled;          // knob 1
    uint8_t grouping;         // knob 3
    uint8_t vacl_groupable;   // knob 4
    uint8_t lockless_lookup;  // knob 5
    uint8_t aipc_immediate;   // knob 8
    uint8_t aipc_trace;       // knob 9
    uint8_t ids_checks;       // knob 12
    uint32_t search_depth;    // knob 6
    uint32_t value7;          // knob 7
    uint32_t persistent;      // knob 13
    uint32_t quick_match;     // knob 14
    uint32_t ack_suppress;    // knob 15
};
static_assert(sizeof(qk_sched_control_rec_t) == 28);
static_assert(offsetof(qk_sched_control_rec_t, search_depth) == 8);

// Operation 273: the trace flags (low bytes).
struct qk_sched_log_rec_t {
    uint8_t master;
    uint8_t events;
    uint8_t pktlist;
    uint8_t pkt;
    uint8_t pktdata;
    uint8_t parse;
};
static_assert(sizeof(qk_sched_log_rec_t) == 6);

// Operation 274: the statistics. slot[i] is at offset 48 + 8 i; which
// statistic each offset holds is fixed by the data path's layout table.
struct qk_sched_stats_rec_t {
    uint32_t format;  // 1
    uint32_t pad;
    uint64_t lists_in;
    uint64_t pkts_in;
    uint64_t lists_out;
    uint64_t pkts_out;
    uint32_t max_list_in;
    uint32_t max_list_out;
    uint64_t slot[129];
};
static_assert(sizeof(qk_sched_stats_rec_t) == 1080);
static_assert(offsetof(qk_sched_stats_rec_t, max_list_in) == 40);
static_assert(offsetof(qk_sched_stats_rec_t, slot) == 48);

// Operation 275: one stage.
struct qk_sched_stage_rec_t {
    uint8_t stage;
    uint8_t func;      // 1 when a per-packet function is registered
    uint8_t midfunc;
    uint8_t listfunc;
    uint8_t pad[4];
    uint64_t calls;
    uint64_t held;
    uint64_t drops;
    uint64_t list_calls;
    uint64_t list_held;
    uint64_t list_drops;     // 0
    uint64_t reserved;       // 0
    uint64_t list_reserved;  // 0
    char name[32];           // NUL-terminated
};
static_assert(sizeof(qk_sched_stage_rec_t) == 104);
static_assert(offsetof(qk_sched_stage_rec_t, name) == 72);

// Operations 511-513: the drop counters of one port (or the flood pseudo-port).
struct qk_sched_port_rec_t {
    uint32_t ltl;  // all ones for the flood pseudo-port
    struct {
        uint8_t registered;  // stage has a per-packet function
        uint8_t pad[3];
        uint32_t drops;
    } stage[41];
};
static_assert(sizeof(qk_sched_port_rec_t) == 332);
static_assert(offsetof(qk_sched_port_rec_t, stage[3].drops) == 8 + 8 * 3);
