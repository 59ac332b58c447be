// Stage registry, packet-list scheduler, context grouping, scheduler knobs,
// statistics and trace.
#pragma once
#include <cstdint>

#include <hsw/qk_sched_records.h>

#include "qk_packet.h"

// ---- Stage registry ----
typedef uint32_t qk_stage_id;
inline constexpr uint32_t QK_MAX_STAGES = 41;  // stages 0..40
inline constexpr uint64_t QK_STAGE_MASK_VALID = (1ull << QK_MAX_STAGES) - 1;

typedef uint32_t qk_stage_result;
enum : uint32_t { QK_STAGE_CONTINUE = 0, QK_STAGE_DROP = 1, QK_STAGE_HELD = 2 };

typedef qk_stage_result (*qk_stage_fn)(qk_packet_context *ctx);
typedef qk_stage_result (*qk_list_stage_fn)(qk_packet_context *ctx);
typedef qk_stage_result (*qk_mid_stage_fn)(qk_packet_context *ctx, qk_ctx_list *active);

inline constexpr uint32_t QK_STAGE_NAME_LEN = 16;

struct qk_stage {
    qk_stage_fn func;
    qk_mid_stage_fn midfunc;
    qk_list_stage_fn listfunc;
    char name[QK_STAGE_NAME_LEN];
};
extern qk_stage qk_stages[QK_MAX_STAGES];

// Stage numbers the pipeline itself refers to.
enum : uint32_t {
    QK_STAGE_PRE_INGRESS = 1,
    QK_STAGE_INGRESS = 3,
    QK_STAGE_INGRESS_DFW = 5,
    QK_STAGE_ARP = 6,
    QK_STAGE_LAYER2 = 12,
    QK_STAGE_VXLAN_ENCAP = 20,
    QK_STAGE_FLOOD = 23,
    QK_STAGE_EGRESS_SETUP = 26,
    QK_STAGE_DMAC_REWRITE = 36,
    QK_STAGE_EGRESS_DFW = 38,
    QK_STAGE_EGRESS = 40,
};

// Control-plane types of the card.
enum : uint32_t { QK_CP_HZQ_AIPC = 1, QK_CP_QWPA = 2 };

uint32_t qk_sched_register_stage(uint32_t stage, const char *name, qk_stage_fn func, qk_list_stage_fn listfunc,
                                 qk_mid_stage_fn midfunc);
uint32_t qk_sched_deregister_stage(uint32_t stage, qk_stage_fn func, qk_list_stage_fn listfunc,
                                   qk_mid_stage_fn midfunc);
uint32_t qk_sched_register_card_stages(uint32_t cp_type);
uint32_t qk_sched_card_cp_type(void);
void qk_sched_set_card_cp_type(uint32_t cp_type);
void qk_sched_replace_stage_func(uint32_t stage, qk_stage_fn func);
void qk_sched_registry_reset(void);
void qk_stage_stats_clear(uint32_t stage);
int qk_scheduler_init(void);
int qk_scheduler_exit(void);

// Registry reads on the packet path (entries change only at start, stop and
// the control-plane switch-over).
inline qk_stage_fn qk_stage_func(uint32_t b)
{
    return __atomic_load_n(&qk_stages[b].func, __ATOMIC_ACQUIRE);
}
inline qk_list_stage_fn qk_stage_listfunc(uint32_t b)
{
    return __atomic_load_n(&qk_stages[b].listfunc, __ATOMIC_ACQUIRE);
}
inline qk_mid_stage_fn qk_stage_midfunc(uint32_t b)
{
    return __atomic_load_n(&qk_stages[b].midfunc, __ATOMIC_ACQUIRE);
}

// ---- Knobs ----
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

void qk_sched_control_defaults(void);

// ---- Statistics ----
inline constexpr uint32_t QK_SCHED_STATS_SLOTS = 145;

enum qk_sched_stat : uint32_t {
    QK_SS_LISTS_IN = 0,
    QK_SS_PKTS_IN = 1,
    QK_SS_MAX_LIST_IN = 2,
    QK_SS_LISTS_OUT = 3,
    QK_SS_PKTS_OUT = 4,
    QK_SS_MAX_LIST_OUT = 5,
    QK_SS_LISTS_CLONED = 6,
    QK_SS_PKTS_CLONED = 7,
    QK_SS_STAGE_CALLS = 9,
    QK_SS_LIST_STAGE_CALLS = 10,
    QK_SS_MIDDLE_STAGE_CALLS = 11,
    QK_SS_NEW_CONTEXTS = 12,
    QK_SS_CONTEXTS_REUSED = 13,
    QK_SS_ADDED_ACTIVE = 14,
    QK_SS_ADDED_COMPLETE = 15,
    QK_SS_TX_LISTS_SPLIT = 16,
    QK_SS_PKTS_REMAPPED = 17,
    QK_SS_TX_PKTS_DROPPED = 18,
    QK_SS_TX_LISTS_DROPPED = 19,
    QK_SS_IDS_TOO_SMALL = 20,
    QK_SS_REMAP_TOO_SMALL = 21,
    QK_SS_REMAP_CLONE_FAIL = 22,
    QK_SS_VLAN_DECAP_FAIL = 23,
    QK_SS_ZTG_DECAP_FAIL = 24,
    QK_SS_NO_MAPPED_HDR = 25,
    QK_SS_IDS_ACCESS_VLAN = 26,
    QK_SS_BD_INJECT_DROPS = 27,
    QK_SS_BD_INJECT_NON_VIRT = 28,
    QK_SS_LISTS_DISABLED = 43,
    QK_SS_OUT_OF_CONTEXTS = 44,
    QK_SS_UNPARSEABLE = 45,
    QK_SS_CTX_LISTS_UNAVAIL = 46,
    QK_SS_NO_SRC_PORT = 47,
    QK_SS_STAGE_LOST = 48,
    QK_SS_INVALID_ACTIVE = 49,
    QK_SS_INVALID_COMPLETED = 50,
    QK_SS_CTX_CLONE_FAIL = 53,
    QK_SS_NULL_LISTS_IN = 54,
    QK_SS_NULL_ACTIVE_LISTS = 55,
    QK_SS_ACTIVE_TAIL_MATCH = 57,
    QK_SS_ACTIVE_OTHER_MATCH = 58,
    QK_SS_COMPL_TAIL_MATCH = 59,
    QK_SS_COMPL_OTHER_MATCH = 60,
    QK_SS_TOTAL_CYCLES = 61,
    QK_SS_MAX_CYCLES = 62,
    QK_SS_IDS_803_LEN = 89,
    QK_SS_IDS_SNAP_ZERO_OUI = 90,
    QK_SS_IDS_IP_VERSION = 91,
    QK_SS_IDS_V4_CONSISTENCY = 92,
    QK_SS_IDS_V4_IHL = 93,
    QK_SS_IDS_V4_PAYLOAD = 94,
    QK_SS_IDS_SA_BCAST = 96,
    QK_SS_IDS_SA_LOCALHOST = 97,
    QK_SS_IDS_DA_LOCALHOST = 98,
    QK_SS_IDS_DA_ZERO = 99,
    QK_SS_IDS_SA_EQ_DA = 100,
    QK_SS_IDS_SA_CLASS_D = 101,
    QK_SS_IDS_SA_CLASS_E = 102,
    QK_SS_IDS_DA_CLASS_E = 103,
    QK_SS_PERSIST_EXPIRED = 139,
    QK_SS_PERSIST_ALLOCATED = 140,
    QK_SS_QUICK_MATCHES = 141,
    QK_SS_ACK_SUPPRESSIONS = 142,
    QK_SS_IPV6_MALFORMED = 143,
    QK_SS_DROP_REASON = 144,
};

// Drop-reason bits of slot 144.
enum : uint64_t {
    QK_DROP_REASON_NO_SRC_PORT = 0x4,
    QK_DROP_REASON_EGRESS_VTEP = 0x400,
    QK_DROP_REASON_STUN = 0x400000,
};

// Per-stage records: calls, reserved, held results, drops.
struct qk_stage_stat {
    uint64_t calls;
    uint64_t reserved;
    uint64_t held;
    uint64_t drops;
};
enum : uint32_t { QK_STAGE_STATS_PKT = 0, QK_STAGE_STATS_LIST = 1, QK_STAGE_STATS_MIDDLE = 2 };

// The statistics are kept per CPU (one writer each: a run never interleaves
// with another run on its CPU) and summed when read. Row QK_SCHED_STAT_CPUS
// collects CPUs numbered 100 and above.
inline constexpr uint32_t QK_SCHED_MAX_CPUS = 100;
inline constexpr uint32_t QK_SCHED_STAT_CPUS = QK_SCHED_MAX_CPUS;

struct alignas(64) qk_sched_cpu_stats {
    uint64_t slot[QK_SCHED_STATS_SLOTS];
    qk_stage_stat stage[3][QK_MAX_STAGES];
};
extern qk_sched_cpu_stats qk_sched_stats_pcpu[QK_SCHED_STAT_CPUS + 1];

inline qk_sched_cpu_stats *qk_sched_stats_row(uint32_t cpu)
{
    return &qk_sched_stats_pcpu[cpu < QK_SCHED_STAT_CPUS ? cpu : QK_SCHED_STAT_CPUS];
}
inline void qk_stat_add(uint64_t *p, uint64_t n)
{
    __atomic_store_n(p, __atomic_load_n(p, __ATOMIC_RELAXED) + n, __ATOMIC_RELAXED);
}
inline void qk_stat_max(uint64_t *p, uint64_t v)
{
    if (v > __atomic_load_n(p, __ATOMIC_RELAXED))
        __atomic_store_n(p, v, __ATOMIC_RELAXED);
}
inline void qk_ss_add(qk_sched_cpu_stats *st, uint32_t slot, uint64_t n)
{
    qk_stat_add(&st->slot[slot], n);
}

// For callers outside a scheduler run (decoders, features): the row of the
// current CPU.
void qk_sched_stats_add(uint32_t slot, uint64_t n);
inline void qk_sched_stats_inc(uint32_t slot)
{
    qk_sched_stats_add(slot, 1);
}
void qk_sched_stats_set_drop_reason(uint64_t bits);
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
void qk_sched_port_count_drop(uint32_t record, uint32_t stage);

// ---- Agent operations (key, buffer) -> 0, 1, 2 or 4 ----
inline constexpr uint32_t QK_SCHED_CONTROL_REC_SIZE = sizeof(qk_sched_control_rec_t);  // op 272
inline constexpr uint32_t QK_SCHED_LOG_REC_SIZE = sizeof(qk_sched_log_rec_t);          // op 273
inline constexpr uint32_t QK_SCHED_STATS_REC_SIZE = sizeof(qk_sched_stats_rec_t);      // op 274
inline constexpr uint32_t QK_SCHED_STAGE_REC_SIZE = sizeof(qk_sched_stage_rec_t);      // op 275
inline constexpr uint32_t QK_SCHED_PORT_REC_SIZE = sizeof(qk_sched_port_rec_t);        // ops 511-513
uint32_t qk_get_sched_control(uint32_t key, void *buf);
uint32_t qk_get_sched_log(uint32_t key, void *buf);
uint32_t qk_get_sched_stats(uint32_t key, void *buf);
uint32_t qk_get_sched_stage(uint32_t key, void *buf);
uint32_t qk_set_sched(uint32_t key, void *buf);
uint32_t qk_set_sched_log(uint32_t key, void *buf);
uint32_t qk_get_sched_port_info(uint32_t key, void *buf);
uint32_t qk_get_sched_mcast_port_info(uint32_t key, void *buf);
uint32_t qk_get_sched_flood_port_info(uint32_t key, void *buf);
uint32_t qk_get_sched_cycles_per_sec(uint32_t key, void *buf);
uint32_t qk_get_sched_ids_state(uint32_t key, void *buf);

// ---- Scheduler trace ----
enum qk_sched_event : uint32_t {
    QK_EV_ZERO = 0,
    QK_EV_NONE = 1,
    QK_EV_ENTER = 2,
    QK_EV_PACKET = 3,
    QK_EV_MATCH_ACTIVE = 4,
    QK_EV_STAGE = 5,
    QK_EV_ADD_COMPLETE = 6,
    QK_EV_ADD_ACTIVE = 7,
    QK_EV_ACTIVE_LIST = 8,
    QK_EV_FLOOD_LIST = 9,
    QK_EV_ACTIVE_PACKET = 10,
    QK_EV_ACTIVE_MATCH = 11,
    QK_EV_COMPLETE_LIST = 12,
    QK_EV_LIST_STAGE = 13,
    QK_EV_DROP_LIST = 14,
    QK_EV_DROP_PACKET = 15,
    QK_EV_SEND_LIST = 16,
    QK_EV_SEND_PACKET = 17,
    QK_EV_EXIT = 18,
    QK_EV_Q_COMPLETE = 19,
    QK_EV_Q_ACTIVE = 20,
    QK_EV_MATCH_COMPL = 21,
    QK_EV_MIDDLE_STAGE = 22,
};
inline constexpr uint32_t QK_SCHED_EVENTS = 23;

extern uint32_t qk_sched_log_enabled;
extern uint32_t qk_sched_log_events_enabled;
extern uint32_t qk_sched_log_pktlist_enabled;
extern uint32_t qk_sched_log_pkt_enabled;
extern uint32_t qk_sched_log_pktdata_enabled;
extern uint32_t qk_sched_log_pktparse_enabled;
extern uint32_t qk_sched_log_stage_enabled[QK_MAX_STAGES];
extern uint32_t qk_sched_log_event_enabled[QK_SCHED_EVENTS];
extern uint32_t qk_sched_log_all_events;
extern uint32_t qk_sched_log_all_stages;

inline bool qk_sched_log_on(void)
{
    return __atomic_load_n(&qk_sched_log_enabled, __ATOMIC_RELAXED) != 0;
}
const char *qk_sched_event_name(uint32_t event);
void qk_sched_log_pktlist(uint32_t event, uint32_t ltl, qk_platform_pktlist_t list);
void qk_sched_log_packet(uint32_t event, qk_platform_pktlist_t list, qk_packet_context *ctx);
void qk_sched_log_add_list(uint32_t event, qk_ctx_list *list, qk_packet_context *ctx);
void qk_sched_log_stage(uint32_t event, qk_packet_context *ctx, uint32_t stage, uint32_t result);
void qk_sched_log_list_stage(uint32_t event, qk_packet_context *ctx, uint32_t stage, uint32_t result);
void qk_sched_log_middle_stage(uint32_t event, qk_packet_context *ctx, uint32_t stage, uint32_t result);
void qk_sched_log_copy_list(uint32_t event, qk_packet_context *src, qk_packet_context *dst);
void qk_sched_log_egress_list(uint32_t event, qk_packet_context *ctx);
void qk_sched_log_packet_copy(uint32_t event, void *unused1, void *unused2, qk_platform_pkt_t pkt);
void qk_sched_log_pktlist_dump(qk_platform_pktlist_t list);
void qk_sched_log_packet_dump(qk_platform_pkt_t pkt);
void qk_sched_pkt_data_print(qk_platform_pkt_t pkt);

// ---- Packet-list scheduler ----
void qk_sched_packet_list(uint32_t src_ltl, qk_platform_pktlist_t list, uint32_t thread, uint32_t vlan_hint);
void qk_enqueue_packet_context_list(qk_packet_context *ctx);
void qk_packet_setup_context(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t src_ltl);
void qk_sched_run_stages(qk_packet_context *ctx);
void qk_sched_run_list_stages(qk_packet_context *ctx, uint32_t limit);
// The Flood stage's list work; the scheduler calls it for flood-list contexts.
int qk_flood_list_stage(qk_packet_context *ctx, qk_ctx_list *active) __attribute__((weak));

// ---- Matching, grouping, persistent contexts ----
int qk_sched_match_context(qk_packet_context *n, qk_packet_context *c);
int qk_sched_find_and_add(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion);
int qk_tcp_ack_suppressed(qk_packet_context *n, qk_packet_context *c);
int qk_packet_ensure_parsed(qk_packet_context *ctx, uint32_t mask);
void qk_sched_release_context(uint32_t cpu, qk_packet_context *ctx, uint64_t time);
void qk_sched_cache_put(uint32_t cpu, qk_packet_context *ctx);
qk_packet_context *qk_sched_cache_get(uint32_t cpu);
void qk_cache_cleanup(void);

struct alignas(64) qk_cpu_ctx_slot {
    qk_packet_context *ctx;
};
inline constexpr uint32_t QK_CTX_CACHE_SIZE = 10;
struct alignas(64) qk_ctx_cache_t {
    qk_packet_context *ctx[QK_CTX_CACHE_SIZE];
    uint32_t count;
};
extern qk_cpu_ctx_slot qk_static_contexts[QK_SCHED_MAX_CPUS];
extern qk_cpu_ctx_slot qk_static_active_contexts[QK_SCHED_MAX_CPUS];
extern qk_ctx_cache_t qk_ctx_cache[QK_SCHED_MAX_CPUS];
extern uint64_t static_ctx_max_age;

struct qk_sched_port;
// Quick match of frame `pkt` against candidate `q`; 1 when the frame joined q.
// *vlan_hint receives the frame's tag when one was taken from the metadata.
int qk_quick_match(qk_platform_pkt_t pkt, qk_packet_context *q, const qk_sched_port *port, uint32_t *vlan_hint,
                   qk_sched_cpu_stats *st);
// Persistent context pick-up at the start of a run (null when none usable).
qk_packet_context *qk_sched_take_persistent(uint32_t cpu, const qk_sched_port *port, uint32_t src_ltl,
                                            uint64_t now, qk_sched_cpu_stats *st);
void qk_sched_make_persistent_active(uint32_t cpu, qk_packet_context *a, uint64_t now);
