// NetFlow in the data path: monitors, their flow definitions and build
// programs, the flow cache and its ager, the port policy records and the
// stages 14 "Ingress Netflow" and 33 "Egress Netflow". Internal to monitor/.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_nf_serial.h>

#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "porttable/qk_port_nf_policy.h"
#include "qk_fnv.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_NF_LOG(level, ...) QK_LOG(qk_debug_print_qknetflow, (level), __VA_ARGS__)
#define QK_NF_MON_LOG(level, ...) QK_LOG(qk_debug_print_qknetflow_flowmon, (level), __VA_ARGS__)
#define QK_NF_CACHE_LOG(level, ...) QK_LOG(qk_debug_print_qknetflow_cache, (level), __VA_ARGS__)
#define QK_NF_AGER_LOG(level, ...) QK_LOG(qk_debug_print_qknetflow_ager, (level), __VA_ARGS__)
#define QK_NF_CFG_LOG(level, ...) QK_LOG(qk_debug_print_qknetflow_config, (level), __VA_ARGS__)
#define QK_NF_API_LOG(level, ...) QK_LOG(qk_debug_print_qknetflow_flowapi, (level), __VA_ARGS__)

// Statuses of the NetFlow data path.
enum : uint32_t {
    QK_NF_OK = 0,
    QK_NF_FAIL = 1,
    QK_NF_NOMEM = 2,
    QK_NF_BADARG = 3,  // also success of the configuration's calls
    QK_NF_FOUND = 8,
    QK_NF_NOT_FOUND = 9,
    QK_NF_DEFERRED = 13,
    QK_NF_IN_USE = 17,
    QK_NF_STOPPED = 18,
    QK_NF_NO_FREE = 24,
    QK_NF_BEING_DELETED = 25,
};

enum : uint32_t { QK_NF_DIR_IN = 0, QK_NF_DIR_OUT = 1 };
enum : uint32_t { QK_NF_TRAFFIC_IPV4 = 1, QK_NF_TRAFFIC_IPV6 = 2, QK_NF_TRAFFIC_MPLS = 3, QK_NF_TRAFFIC_L2 = 4 };
inline constexpr uint32_t QK_NF_MAX_MONITORS = 64;
inline constexpr uint32_t QK_NF_NAME_LEN = 64;

// ---------------------------------------------------------------------------
// Host spin locks of the data path's lock class (plain and read-write).
// ---------------------------------------------------------------------------
typedef void *qk_nf_lock_t;
enum : uint32_t {
    QK_NF_RANK_POLICY = 4,
    QK_NF_RANK_CACHE = 5,
    QK_NF_RANK_AGING = 6,
    QK_NF_RANK_ENTRY = 7,
    QK_NF_RANK_LIST = 8,
};
int qk_nf_lock_create(qk_nf_lock_t *lock, uint32_t rank, bool rw);
void qk_nf_lock_destroy(qk_nf_lock_t *lock);
// Room for slots locks made later in it: reserved at once, its memory taken
// as locks are made; a lock made in the room needs no memory and fails only
// on a bad or used slot. Its locks are destroyed (qk_nf_lock_destroy) before
// the room.
typedef void *qk_nf_lock_room_t;
int qk_nf_lock_room_create(qk_nf_lock_room_t *room, uint32_t slots);
void qk_nf_lock_room_destroy(qk_nf_lock_room_t *room);
int qk_nf_lock_create_in_room(qk_nf_lock_t *lock, qk_nf_lock_room_t room, uint32_t slot, uint32_t rank, bool rw);
void qk_nf_spin_lock_at(qk_nf_lock_t lock, const char *fn, int line);
void qk_nf_spin_unlock_at(qk_nf_lock_t lock, const char *fn, int line);
void qk_nf_rd_lock_at(qk_nf_lock_t lock, const char *fn, int line);
void qk_nf_rd_unlock_at(qk_nf_lock_t lock, const char *fn, int line);
void qk_nf_wr_lock_at(qk_nf_lock_t lock, const char *fn, int line);
void qk_nf_wr_unlock_at(qk_nf_lock_t lock, const char *fn, int line);
#define qk_nf_spin_lock(l) qk_nf_spin_lock_at((l), __func__, __LINE__)
#define qk_nf_spin_unlock(l) qk_nf_spin_unlock_at((l), __func__, __LINE__)

// The serialisation of the NetFlow operations of the call path (the device
// serves tools and the daemon at once); never taken on the frame path.
void qk_nf_call_lock(void);
void qk_nf_call_unlock(void);

// ---------------------------------------------------------------------------
// A plain intrusive list (monitor lists, applied lists, oldest lists).
// ---------------------------------------------------------------------------
struct qk_nf_list;
struct qk_nf_link {
    qk_nf_link *next;
    qk_nf_link *prev;
    void *data;
    qk_nf_list *list;
};
struct qk_nf_list {
    qk_nf_link *head;
    qk_nf_link *tail;
    uint32_t count;
    uint32_t max;  // 0: unbounded
    uint8_t made;
};
void qk_nf_list_make(qk_nf_list *l, uint32_t max);
// 0, or -1 (full, not made, or the link already queued).
int qk_nf_list_push_head(qk_nf_list *l, qk_nf_link *e, void *data);
int qk_nf_list_append(qk_nf_list *l, qk_nf_link *e, void *data);
int qk_nf_list_remove(qk_nf_list *l, qk_nf_link *e);

// ---------------------------------------------------------------------------
// Flow definitions.
// ---------------------------------------------------------------------------
enum flow_def_field_kind : uint32_t { FLOW_DEF_FIELD_KEY = 1, FLOW_DEF_FIELD_NON_KEY = 2, FLOW_DEF_FIELD_INTERNAL = 3 };
struct flow_def_field {
    uint32_t id;
    uint32_t type;  // flow_def_field_kind
    uint32_t size;
    uint32_t offset;
    uint32_t param;
};
struct flow_def_field_list {
    flow_def_field **fields;
    uint32_t count;
    uint32_t list_number;
    uint32_t max_count;
};
struct flow_def {
    uint32_t users;
    uint32_t key_offset;
    uint32_t key_count;
    uint32_t non_key_count;
    uint32_t internal_count;
    uint32_t key_size;
    uint32_t non_key_size;
    uint32_t internal_size;
    uint32_t record_size;
    uint32_t table_width;
    flow_def_field_list *field_list;
};
uint32_t fnv_32_buf(const void *buf, size_t len, uint32_t hval);
uint32_t fnv_32_str(const char *str, uint32_t hval);
inline constexpr uint32_t FNV1_32_INIT = QK_FNV32_BASIS;
uint32_t flow_def_get_record_size(const flow_def *def, uint64_t *size);
uint32_t flow_def_get_key_size(const flow_def *def, uint64_t *size);
uint32_t flow_def_find_field(flow_def_field **out, const flow_def *def, uint32_t id);
uint32_t flow_def_get_field_offset(const flow_def *def, uint32_t id, uint32_t *offset);
flow_def_field *flow_def_field_list_lookup(const flow_def_field_list *list, uint32_t id, uint32_t kind);
uint32_t flow_def_field_delete(flow_def_field **handle);
// The agent's field helpers as the data path carries them: 0 done, 1 no
// memory, 2 no handle or argument; the list add also 8 for another mode
// than 1 (append) or 2 (in id order) or a list at its maximum.
int qk_nf_flow_def_field_create(flow_def_field **field, qk_heap_t *heap);
int qk_nf_flow_def_field_list_create(flow_def_field_list **list, qk_heap_t *heap);
int qk_nf_flow_def_field_list_add(flow_def_field_list *list, flow_def_field *field, int mode);
int qk_nf_flow_def_field_list_clear_destroy(flow_def_field_list **list, qk_heap_t *heap);
// 24, the serialised field; the agent's function of the same name is its own.
static inline uint32_t qk_nf_flow_def_field_serialized_len(void)
{
    return QK_NF_SER_FIELD_LEN;
}
// Frees every field of the list and the list; nothing for no list.
void flow_def_field_list_clear_destroy(flow_def_field_list *list);
uint32_t flow_def_delete(flow_def **handle);

// ---------------------------------------------------------------------------
// Build objects and programs.
// ---------------------------------------------------------------------------
struct fnf_build_cmd_st {
    uint32_t op;
    uint32_t offset;
    uint32_t size;
    uint32_t skip;
};
static_assert(sizeof(fnf_build_cmd_st) == 16);
struct fnf_build_program {
    uint8_t *code;
    uint32_t length;
};
struct qk_fnf_cache;
inline constexpr uint32_t FNF_BUILD_PROGRAMS = 12;
// What the walk of a key program over a frame's headers comes to for each
// kind of frame (fnf_match_kind): the header fields it names and the
// position it ends at; all: every field named for any kind.
struct fnf_match_plan {
    uint32_t made;
    uint32_t all;
    uint32_t bits[8];
    uint32_t end[8];
};
inline uint32_t fnf_match_kind(bool ipv4, bool tcpudp, bool fragment)
{
    return (ipv4 ? 4u : 0u) | (tcpudp ? 2u : 0u) | (fragment ? 1u : 0u);
}
struct fnf_build {
    flow_def *def;  // the monitor's, as the cache
    qk_fnf_cache *cache;
    fnf_build_program programs[FNF_BUILD_PROGRAMS];
    uint32_t lost_records;
    // The programs (bit k: slot k) whose key part writes every byte of the
    // flow key whatever the frame: a run of one builds the key in its own
    // scratch record and takes a free record only for a new flow.
    uint32_t probe_slots;
    // Those of them whose key part writes nothing besides the key (and the
    // record's session flag): a new flow's record takes the scratch key.
    uint32_t copy_slots;
    // The IP-layer programs' plans, by direction and slot (dir * 2 + slot).
    fnf_match_plan match[4];
};
inline constexpr uint32_t fnf_build_slot(uint32_t dir, uint32_t layer, uint32_t slot)
{
    return dir * 6 + layer * 2 + slot;
}

enum : uint32_t {
    FNF_BUILD_CMD_OP_SET_DATALINK_MAC_SRC_ADDR = 5,
    FNF_BUILD_CMD_OP_SET_DATALINK_MAC_DST_ADDR = 6,
    FNF_BUILD_CMD_OP_SET_IP_TOS = 11,
    FNF_BUILD_CMD_OP_SET_IP_PROT = 14,
    FNF_BUILD_CMD_OP_SET_IPV4_SRC_ADDR = 33,
    FNF_BUILD_CMD_OP_SET_IPV4_DST_ADDR = 34,
    FNF_BUILD_CMD_OP_SET_IPV4_SRC_DST_ADDR_PROT_TOS = 36,
    FNF_BUILD_CMD_OP_RETURN = 37,
    FNF_BUILD_CMD_OP_GOTO_TRNS = 38,
    FNF_BUILD_CMD_OP_SET_TRNS_SRC_PORT = 39,
    FNF_BUILD_CMD_OP_SET_TRNS_DST_PORT = 40,
    FNF_BUILD_CMD_OP_SET_TRNS_SRC_DST_PORT = 41,
    FNF_BUILD_CMD_OP_SET_TCP_FLAGS_TRNS_SRC_DST_PORT = 42,
    FNF_BUILD_CMD_OP_SET_TCP_SRC_PORT = 46,
    FNF_BUILD_CMD_OP_SET_TCP_DST_PORT = 47,
    FNF_BUILD_CMD_OP_SET_TCP_FLAGS = 53,
    FNF_BUILD_CMD_OP_SET_INTF_INPUT = 77,
    FNF_BUILD_CMD_OP_SET_INTF_OUTPUT = 78,
    FNF_BUILD_CMD_OP_SET_FLOW_DIRN = 79,
    FNF_BUILD_CMD_OP_SET_CNT_BYTES = 84,
    FNF_BUILD_CMD_OP_SET_CNT_PKTS = 85,
    FNF_BUILD_CMD_OP_SET_CNT_BYTES_LONG = 86,
    FNF_BUILD_CMD_OP_SET_CNT_PKTS_LONG = 87,
    FNF_BUILD_CMD_OP_SET_CNT_PKTS_BYTES = 98,
    FNF_BUILD_CMD_OP_SET_CNT_PKTS_BYTES_LONG = 99,
    FNF_BUILD_CMD_OP_SET_CNT_PKTS_LONG_BYTES_LONG = 100,
    FNF_BUILD_CMD_OP_UPDATE_CNT_BYTES = 102,
    FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS = 103,
    FNF_BUILD_CMD_OP_UPDATE_CNT_BYTES_LONG = 104,
    FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_LONG = 105,
    FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_BYTES = 116,
    FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_BYTES_LONG = 117,
    FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_LONG_BYTES_LONG = 118,
    FNF_BUILD_CMD_OP_TIME_A = 120,
    FNF_BUILD_CMD_OP_TIME_B = 121,
    FNF_BUILD_CMD_OP_TIME_C = 122,
    FNF_BUILD_CMD_OP_UPDATE_TIME_LAST_CNT_PKTS_BYTES = 123,
    FNF_BUILD_CMD_OP_UPDATE_TIME_LAST_CNT_PKTS_BYTES_LONG = 124,
    FNF_BUILD_CMD_OP_UPDATE_TIME_LAST_CNT_PKTS_LONG_BYTES_LONG = 125,
    FNF_BUILD_CMD_OP_UPDATE_FROM_REC_TCP_FLAGS = 132,
    FNF_BUILD_CMD_OP_LOOKUP = 133,
    FNF_BUILD_CMD_OP_CHECK_NEW_REC = 134,
    FNF_BUILD_CMD_OP_STOP = 135,
    FNF_BUILD_CMD_OP_ULOCK_STOP = 136,
    FNF_BUILD_CMD_OP_FREE_ULOCK_STOP = 137,
    FNF_BUILD_CMD_OP_SET_DATALINK_DOT1Q_VLAN = 138,
    FNF_BUILD_CMD_OP_SET_DATALINK_ETHERTYPE = 139,
    FNF_BUILD_CMD_OP_SET_DATALINK_VXLAN_SEG_ID = 140,
};

struct qk_fnf_cache_entry;
struct fnf_build_block {
    uint64_t reserved;
    qk_fnf_cache_entry *temp_rec;
    qk_fnf_cache_entry *lkup_rec;
    uint32_t pkt_size;
};

// Runs whose LOOKUP found their temporary record already in the cache
// (status 8); an unlocked count.
extern uint32_t entry_already_exists;
// A run of one program slot: 0, 1, 8 or 24.
uint32_t fnf_build_do_feat(fnf_build *build, uint32_t slot, qk_packet_context *ctx, uint32_t dir,
                           fnf_build_block *block, uint32_t new_run, uint32_t in_ltl, uint32_t out_ltl,
                           uint32_t pkts, uint32_t bytes);
uint32_t qk_nf_build_delete(fnf_build **handle);
// Code length + 8; 0 without a program.
uint32_t qk_nf_fnf_build_program_serialized_len(const fnf_build_program *program);
// 1 when the direction's key program of the traffic type has a TCP-flags
// field (into which, with write, the flags AND 0x3f go), 0 when its first
// RETURN comes first.
uint32_t qk_nf_collect_tcp_flags(fnf_build *build, uint32_t traffic, uint32_t dir, uint32_t write,
                                 qk_fnf_cache_entry *rec, uint8_t flags);

// An offload engine's view of a flow (the 40-byte block of the offload
// request) and the counts it reports.
struct qk_nf_offload_opaque {
    qk_fnf_cache_entry *rec;
    uint32_t src_ltl, dst_ltl;
    uint32_t feat;        // traffic type
    uint32_t feat_point;  // program slot
    uint32_t dirn;
    uint8_t rest[12];
};
struct qk_nf_offload_stats {
    uint16_t tcp_flags;  // 0: none
    uint16_t byte_counters;
    uint32_t bytes;
};
// The offload request a run builds when it releases a cached record: the
// two flags the platform copies into its flags area (4 bytes), then the
// opaque block it keeps for the flow.
struct qk_nf_offload_req {
    uint16_t tcp_flags_offload;  // 1: the key has a TCP-flags field, the frame is TCP
    uint16_t byte_counters;      // 1: the run updated a byte counter
    uint32_t reserved;
    qk_nf_offload_opaque opaque;
};
inline constexpr uint32_t QK_NF_OFFLOAD_FLAGS_SIZE = 4;
inline constexpr uint32_t QK_NF_OFFLOAD_OPAQUE_SIZE = 40;
// The offload actions of the input and output directions.
enum : uint32_t { QK_NF_OFFLOAD_ACTION_IN = 4, QK_NF_OFFLOAD_ACTION_OUT = 5 };
// The set-up callback of both actions: copies the request's flags into the
// flags area and its opaque block into the opaque area; 0, or -1 for no
// request.
int32_t qk_netflow_offload_setup(const qk_nf_offload_req *req, void *unused, void *flags, void *opaque);
// The statistics callback of both actions: this platform has no engine that
// reports through it (logged, asserted): 2.
int32_t qk_netflow_offload_stats_cb(void);
void qk_nf_print_offload_req(const qk_nf_offload_req *req);
struct fnf_build_program;
// The update part of the program over a record the caller holds locked,
// with the engine's packets and bytes: 0. The program's stop op releases it.
uint32_t qknf_update_fields_internal(fnf_build *build, qk_fnf_cache_entry *rec, const fnf_build_program *prog,
                                     uint32_t traffic, uint32_t dir, uint32_t pkts, const qk_nf_offload_stats *st);
void qk_nf_print_offload_stats(const qk_nf_offload_stats *st);
// The engine's entry points: 0, or -1 for no block, no active policy table
// or a port above 1047.
int32_t qk_netflow_update_cache_entry_input(const qk_nf_offload_opaque *o, uint32_t pkts, const qk_nf_offload_stats *st,
                                            uint32_t flow_id, uint8_t remove);
int32_t qk_netflow_update_cache_entry_output(const qk_nf_offload_opaque *o, uint32_t pkts,
                                             const qk_nf_offload_stats *st, uint32_t flow_id, uint8_t remove);
uint32_t qk_nf_uptime_ms(void);

// Readers of the serialised forms: 0 / -1 and 0 / 1. Both check that
// everything read lies inside the bytes given; the build reader also checks
// each program's shape against the record it runs on (qk_nf_build_check).
extern uint32_t qk_debug_print_qknfdeserialize;
int32_t qk_nf_flow_def_deserialize(flow_def **handle, const uint8_t *buf, uint32_t len);
int32_t qk_nf_flow_def_field_list_deserialize(flow_def_field_list **handle, const uint8_t *buf, uint32_t len);
int32_t qk_nf_flow_def_field_deserialize(flow_def_field **handle, const uint8_t *buf, int64_t remaining);
uint32_t qk_nf_fnf_build_program_deserialize(fnf_build_program *slot, const uint8_t *buf, int64_t remaining);
uint32_t qk_nf_fnf_build_deserialize(fnf_build *build, const uint8_t *buf, uint32_t len);
// 0 when every used program of the build fits the definition's record, its
// ops are known, its skips stay inside it, a RETURN ends its key phase and a
// stop op ends its update phase; 1 otherwise (logged); also 1 for a record
// size outside 28 + key size .. 100. A build that passes gets its
// probe_slots for the definition's key.
uint32_t qk_nf_build_check(fnf_build *build, const flow_def *def);
// The match plans of a build's IP-layer programs.
void fnf_build_plan_matches(fnf_build *build);
// The probe_slots of a build for a key of key_size bytes (its copy_slots
// into *copy when given).
uint32_t fnf_build_probe_slots(const fnf_build *build, uint32_t key_size, uint32_t *copy = nullptr);

// ---------------------------------------------------------------------------
// Flow cache.
// ---------------------------------------------------------------------------
inline constexpr uint32_t QKNF_FLOW_MAX_SIZE = 100;
inline constexpr uint32_t QKNF_ENTRY_HDR = 28;
inline constexpr uint32_t QKNF_HASH_SIZE = 4096;
inline constexpr uint32_t QKNF_BASE_POOL = 65536;
inline constexpr uint32_t QKNF_FLOW_POOL_ALIGN_SIZE = 8;

enum : uint16_t {
    QKNF_IN_HASH = 0x01,
    QKNF_IN_OLDEST = 0x02,
    QKNF_EXPORT_PENDING = 0x08,
    QKNF_SESSION_OVER = 0x10,
    QKNF_AGED = 0x20,
    QKNF_LOCKED = 0x40,
};
enum : uint8_t { QKNF_OVF_HIT = 0x1, QKNF_OVF_RESTARTED = 0x2 };
enum : uint8_t { QKNF_AGE_WATERMARK = 0, QKNF_AGE_INACTIVE = 1, QKNF_AGE_ACTIVE = 2, QKNF_AGE_EMERGENCY = 4,
                 QKNF_AGE_OVERFLOW = 9 };
inline constexpr uint32_t QKNF_AGE_REASONS = 11;

struct qk_fnf_cache_entry_ctl;
// The record: its 28-byte header, then the flow definition's fields.
struct qk_fnf_cache_entry {
    qk_fnf_cache_entry *next;
    qk_fnf_cache_entry *prev;
    qk_fnf_cache_entry_ctl *ctl;
    uint16_t generation;
    uint16_t flags;
    uint8_t rec[QKNF_FLOW_MAX_SIZE - 28];
};
static_assert(offsetof(qk_fnf_cache_entry, rec) == QKNF_ENTRY_HDR);
static_assert(sizeof(qk_fnf_cache_entry) >= QKNF_FLOW_MAX_SIZE);
struct qk_fnf_cache_entry_ctl {
    qk_nf_link oldest;
    qk_nf_lock_t lock;
    uint16_t bucket;
    uint8_t age_reason;
    uint8_t overflow;
};

// Per-CPU statistics, in the order of the statistics record.
struct qk_fnf_cache_cpu_stats {
    uint32_t unused[2];
    int32_t active_flows;
    uint64_t flows_added;
    uint64_t packets_added;
    uint64_t flows_not_added;
    uint64_t free_failures;
    uint64_t aged[QKNF_AGE_REASONS];
    uint64_t hash_collisions;
};

// A section being filled: where the next record goes and its header.
struct qk_fnf_export_slot {
    uint8_t *write;
    uint8_t *section;  // the 12-byte section header
};

struct qk_nf_mont_t;
struct qk_fnf_cache {
    qk_fnf_cache_entry **buckets;
    qk_nf_lock_t *bucket_locks;
    uint32_t hash_size, hash_mask, hash_mask_bits;
    uint32_t key_size;
    qk_nf_lock_t oldest_lock;
    qk_nf_list oldest;
    qk_nf_mont_t *monitor;  // the ager callback's context
    qk_nf_lock_t aging_lock;
    qk_fnf_export_slot *export_slots;
    uint8_t *immediate;  // per CPU, total entry size + 20 bytes each
    uint8_t *emergency;
    uint32_t create_time_offset, update_time_offset;
    uint32_t entries_to_age, emergency_quota;
    uint8_t being_deleted;
    uint8_t age_all;
    flow_def *def;
    uint32_t entry_size;
    uint32_t free_flows_mark;
    uint32_t inactive_timeout, active_timeout, session_age;
    qk_fnf_cache_cpu_stats *stats;
    qk_nf_lock_t cache_lock;
    uint32_t table_id;
    uint16_t *bucket_cookie;
    uint16_t created_locks;
    uint16_t cache_id;
    uint8_t decision_cache;
    uint32_t cpus;
};

// The 19-byte flow timers of operation 699.
struct qk_nf_flow_timers_t {
    uint32_t inactive;
    uint32_t active;
    uint32_t fast_age;
    uint32_t fast_threshold;
    uint8_t session_age;
    uint16_t aggressive;
} __attribute__((packed));
static_assert(sizeof(qk_nf_flow_timers_t) == 19);
extern qk_nf_flow_timers_t glbl_flow_timers;

struct qknf_flow_pool_t {
    qk_nf_lock_t lock;
    qk_fnf_cache_entry *free_head, *free_tail;
    uint8_t *mem_ptr_base, *mem_ptr;
    uint32_t pool_size;
    uint32_t free_count;
    // Elements from fresh on were never handed out: they stand, in address
    // order, ahead of the free list. Below made, an element's links, control
    // block and entry lock (in lock_room) are in place.
    uint32_t fresh, made;
    qk_nf_lock_room_t lock_room;
};
extern qknf_flow_pool_t qknf_flow_pool;

uint32_t qknf_cache_init_module(void);
void qknf_cache_exit_module(void);
void qk_nf_cache_update_flow_pool_size(uint32_t size);
uint32_t qk_nf_cache_create(qk_nf_mont_t *mon, const qk_nf_flow_timers_t *timers);
uint32_t fnf_cache_delete(qk_nf_mont_t *mon);
int fnf_cache_read_lock(qk_fnf_cache *cache);
void fnf_cache_read_unlock(qk_fnf_cache *cache);
uint32_t fnf_cache_is_being_deleted(const qk_fnf_cache *cache);
void fnf_cache_write_lock(qk_fnf_cache *cache);
void fnf_cache_write_unlock(qk_fnf_cache *cache);
void qk_nf_cache_free_resources(qk_fnf_cache *cache);
// Hands the entry to the cache's ager callback when one is installed.
void fnf_cache_call_ager_callback(qk_fnf_cache *cache, qk_fnf_cache_entry *e);
// A free record for the cache from the pool (its create time stamped),
// else null; fnf_cache_take_free_entry is its part past the checks that
// the cache and a free record are there.
inline qk_fnf_cache_entry *fnf_cache_get_free_entry(qk_fnf_cache *cache);
qk_fnf_cache_entry *fnf_cache_take_free_entry(qk_fnf_cache *cache);
uint32_t fnf_cache_lookup_entry(qk_fnf_cache *cache, qk_fnf_cache_entry *probe, qk_fnf_cache_entry **out);
uint32_t fnf_cache_lookup_add_entry(qk_fnf_cache *cache, qk_fnf_cache_entry *e, qk_fnf_cache_entry **out);
// The look-up alone of probe's key: 0 with the entry found locked, 9 when
// the flow is not cached (miss, when given, keeps its bucket and the
// bucket's cookie at the search), 1 after a failed restart of an aged entry.
struct fnf_cache_miss {
    uint32_t bucket;
    uint16_t cookie;
};
uint32_t fnf_cache_probe_entry(qk_fnf_cache *cache, qk_fnf_cache_entry *probe, qk_fnf_cache_entry **out,
                               fnf_cache_miss *miss);
// fnf_cache_lookup_add_entry for e of the key a probe missed, its read
// search being the probe's.
uint32_t fnf_cache_add_entry_after_miss(qk_fnf_cache *cache, qk_fnf_cache_entry *e, const fnf_cache_miss *miss,
                                        qk_fnf_cache_entry **out);
// False where fnf_cache_get_free_entry would fail at once: no cache, no
// pool or no free entry in it.
bool fnf_cache_has_free_entry(const qk_fnf_cache *cache);
uint32_t fnf_cache_return_free_entry(qk_fnf_cache *cache, qk_fnf_cache_entry *e, uint32_t age, uint32_t reason);
void fnf_cache_lock_entry(qk_fnf_cache_entry *e);
void fnf_cache_unlock_entry(qk_fnf_cache_entry *e);
void fnf_cache_add_to_free_list(qk_fnf_cache_entry *e);
// Walker answers: 0 keep, 2 age, other stop.
typedef uint32_t (*fnf_cache_walker)(void *context, qk_fnf_cache_entry *e);
uint32_t fnf_cache_walk(qk_fnf_cache *cache, void *context, fnf_cache_walker walker);
uint32_t fnf_cache_resume_walk(qk_fnf_cache *cache, void *context, qk_fnf_cache_entry *start, fnf_cache_walker walker);
qk_fnf_cache_cpu_stats *fnf_cache_cpu_stats(qk_fnf_cache *cache);
// An offload engine's flows of an entry: the cache keeps none, so each of
// these answers 0.
uint32_t qk_nf_cache_add_flow_to_entry(qk_fnf_cache *cache, qk_fnf_cache_entry *e, uint32_t flow_id);
uint32_t qk_nf_cache_remove_flow_from_entry(qk_fnf_cache *cache, qk_fnf_cache_entry *e, uint32_t flow_id);
uint32_t qk_nf_cache_delete_flows_in_entry(qk_fnf_cache *cache, qk_fnf_cache_entry *e);
uint32_t qk_nf_cache_delete_flows(qk_fnf_cache *cache);

// Ager.
inline constexpr uint32_t QK_NF_AGED_CACHE_SIZE = 16384;
// The aged-flow export buffer of operation 195: the table and the count of
// monitor blocks, then the blocks, each {monitor id, flow count n, entry
// size s} and n entries of s bytes, the next block right behind.
struct qk_nf_export_block {
    uint32_t monitor_id;
    uint32_t count;
    uint32_t entry_size;
    uint8_t entries[];
} __attribute__((packed));
struct qk_nf_export_buffer {
    uint32_t table_id;
    uint32_t count;
    uint8_t blocks[];
} __attribute__((packed));
static_assert(sizeof(qk_nf_export_block) == 12);
static_assert(sizeof(qk_nf_export_buffer) == 8);
void fnf_cache_set_ager(qk_fnf_cache *cache, qk_nf_mont_t *mon, const qk_nf_flow_timers_t *timers);
void fnf_cache_set_ager_timers(qk_fnf_cache *cache, const qk_nf_flow_timers_t *timers);
void fnf_cache_ager_config(uint32_t key, const qk_nf_flow_timers_t *timers);
void qk_nf_cache_run_ager_all(uint32_t table, uint8_t *buf, uint32_t size);
void fnf_cache_immediate_age_entry(qk_fnf_cache *cache, qk_fnf_cache_entry *e);
uint32_t fnf_cache_export_record(qk_nf_mont_t *mon, qk_fnf_cache_entry *e);
uint32_t fnf_cache_emergency_age(uint32_t table);

// Statistics and display.
inline constexpr uint32_t QK_FNF_CACHE_STATS_SIZE = sizeof(qk_fnf_cache_stats);
inline constexpr uint32_t QK_FNF_SHOW_HDR = sizeof(qk_fnf_show_cache_buf);
uint32_t qk_nf_show_cache_stats(qk_fnf_cache *cache, uint8_t *rec);
uint32_t qk_nf_show_cache(qk_fnf_cache *cache, uint8_t *buf, uint32_t count);

// ---------------------------------------------------------------------------
// Monitors and their installation on ports.
// ---------------------------------------------------------------------------
enum : uint32_t {
    QK_NF_MON_ACTIVE = 0x01,
    QK_NF_MON_CACHE = 0x02,
    QK_NF_MON_BUILD = 0x04,
    QK_NF_MON_FLOW_DEF = 0x08,
    QK_NF_MON_PLACEHOLDER = 0x10,
};
struct qk_nf_mont_t {
    qk_nf_link link;
    char name[QK_NF_NAME_LEN];
    char description[QK_NF_NAME_LEN];
    uint32_t monitor_id;
    uint32_t supervisor_id;
    qk_fnf_cache *cache;
    uint32_t delayed_delete;
    uint32_t flags;
    flow_def *def;
    fnf_build *build;
    qk_nf_list applied_cfg_list;
    uint64_t malformed_packets;
};
struct qk_nf_applied_cfg_t {
    uint32_t mark;
    uint32_t ltl;
    qk_nf_link link;
    uint32_t traffic;
    uint32_t direction;
    qk_nf_mont_t *monitor;
};

// The monitor request's first fields (the 475-byte record of operation 814).
inline constexpr uint32_t QK_NF_FLOW_MON_SIZE = 475;
struct qk_nf_flow_mon_t {
    char flow_mon_name[64];
    char flow_mon_desc[64];
    uint32_t monitor_id;
    uint32_t cache_size;
    uint8_t rest[QK_NF_FLOW_MON_SIZE - 136];
} __attribute__((packed));
static_assert(sizeof(qk_nf_flow_mon_t) == QK_NF_FLOW_MON_SIZE);

extern qk_heap_t *qk_netflow_heap;
extern qk_nf_list qk_nf_monitor_list[QK_NF_CFG_TABLES];
extern qk_nf_port_policy_t *qk_nf_port_policy_table_active;
extern uint32_t qk_nf_lookup_table;
extern int32_t qk_nf_mon_config_count[QK_NF_TRAFFIC_TYPES][QK_NF_DIRECTIONS];

void *qk_nf_cache_alloc(size_t size, const char *caller, int line);
void qk_nf_cache_free(void *block, const char *caller, int line);
#define QK_NF_ALLOC(size) qk_nf_cache_alloc((size), __func__, __LINE__)
#define QK_NF_FREE(p) qk_nf_cache_free((p), __func__, __LINE__)

qk_nf_port_policy_t *qk_nf_policy(uint32_t table, uint32_t ltl);
uint8_t *qk_nf_get_policy_count(qk_nf_port_policy_t *rec, uint32_t dir, uint32_t traffic);
struct qk_nf_ses_intf_t;
// The session interface record's copy of the count, null for a direction
// other than 0 and 1.
uint8_t *qk_nf_get_policy_count_verify(qk_nf_ses_intf_t *s, uint32_t dir, uint32_t traffic);
qk_nf_applied_cfg_t **qk_nf_get_policy_cfg(qk_nf_port_policy_t *rec, uint32_t dir, uint32_t traffic);
uint32_t qk_nf_read_lock(qk_nf_port_policy_t *rec);
uint32_t qk_nf_read_unlock(qk_nf_port_policy_t *rec);
uint32_t qk_nf_write_lock(qk_nf_port_policy_t *rec);
uint32_t qk_nf_write_unlock(qk_nf_port_policy_t *rec);

uint32_t qk_nf_cache_init(void);
uint32_t qk_nf_cache_exit(void);
int32_t qk_nf_cache_init_table(uint32_t table);
int32_t qk_nf_cache_exit_table(uint32_t table);
qk_nf_mont_t *qk_get_nf_mon(uint32_t table, uint32_t id);
qk_nf_mont_t *qk_get_nf_mon_by_name(const char *name);
void qk_nf_mon_set_decision_cache(uint32_t table, uint32_t id, uint32_t value);
uint32_t qk_nf_monitor_create(uint32_t table, qk_nf_mont_t **out, const qk_nf_flow_mon_t *req);
uint32_t qk_nf_monitor_cleanup(qk_nf_mont_t *mon);
uint32_t qk_nf_monitor_delete(uint32_t table, qk_nf_mont_t **ref);
uint32_t qk_nf_monitor_immediate_delete(uint32_t id);
uint32_t fnf_mon_in_use(const qk_nf_mont_t *mon);
// The session's checks: 1 valid, 0 not. An interface is a port's LTL with
// its kind (1: the interface index was converted to an LTL).
uint32_t fnf_traffic_type_is_valid(uint32_t type);
uint32_t fnf_direction_is_valid(uint32_t dir);
uint32_t fnf_interface_is_valid(uint32_t ltl, uint8_t kind);
// The name look-up of table 0 that traces every monitor it passes.
qk_nf_mont_t *qk_get_nf_mon_from_name(const char *name);
const char *fnf_traffic_type_to_string(uint32_t type);

uint32_t qk_nf_port_detach(uint32_t key, void *req);
uint32_t qk_nf_monitor_delete_forced(uint32_t table, qk_nf_mont_t *mon);
uint32_t qk_nf_delete_monitor(qk_nf_mont_t *mon, uint32_t user_delete);
void qk_nf_set_port_stage(uint32_t ltl, uint32_t dir, bool on, bool check_flags);
// Links the installed record into its monitor's applied list: 1, or 0 when
// the list refuses it. The removal unlinks the record equal to the given
// one: 1 (also when there is none), 0 when the unlink fails.
uint32_t qk_nf_mon_add_applied_config_entry(qk_nf_mont_t *mon, qk_nf_applied_cfg_t *r);
uint32_t qk_nf_mon_remove_applied_config_entry(qk_nf_mont_t *mon, qk_nf_applied_cfg_t *r);
// 8 when the monitor is among the first count records (its mark set
// again), 9 when not, 3 for a count without records.
uint32_t qk_nf_mon_sb_search_configs(qk_nf_applied_cfg_t *arr, const qk_nf_mont_t *mon, uint32_t count);
// The build layer of a traffic type: 0 data link, 1 MPLS, 2 IP.
uint32_t fnf_build_get_layer_for_feat(uint32_t traffic);
// The flow-offload field mask of NetFlow (the platform's feature 3) for a
// port and direction: 0x1, with 0x2 when the key program writes an IP field
// and 0x8 when it enters the transport section. The set hands the mask of
// the monitor's build to the platform (direction index 1 input, 2 output):
// 0, or -1 without a build; the clear withdraws it.
inline constexpr uint32_t QK_NF_OFFLOAD_FEATURE = 3;
uint32_t qk_nf_flow_offload_fmask(const fnf_build *build, uint32_t traffic, uint32_t dir);
int32_t qk_nf_set_port_flow_offload_fmask(uint32_t ltl, uint32_t traffic, const fnf_build *build, uint32_t dir);
void qk_nf_clear_port_flow_mask(uint32_t ltl, uint32_t dir_index);
bool qk_nf_applied_equal(const qk_nf_applied_cfg_t &r, const qk_nf_mont_t *mon, uint32_t traffic, uint32_t dir,
                         uint32_t ltl);
// A slot whose count is set without an array is logged and emptied.
void qk_nf_slot_repair(uint8_t *count, qk_nf_applied_cfg_t **cfg, uint32_t ltl, uint32_t table, uint32_t id,
                       uint32_t dir, uint32_t traffic);
// Removes the installed record of (monitor, traffic, dir) from the port in
// the table; the port's stage bit goes with it when clear_stage and the
// table is the lookup table. A monitor left unused is cleaned up and
// deleted when delete_unused.
uint32_t qk_nf_uninstall_record(uint32_t table, uint32_t ltl, uint32_t dir, uint32_t traffic, qk_nf_mont_t *mon,
                                bool clear_stage, bool delete_unused);

// The session statistics (780 bytes: a u32, then u64 counters from byte 4
// on), its counters named by their offsets.
inline constexpr uint32_t QK_NF_SESSION_STATS_SIZE = 780;
struct qk_nf_session_stats {
    uint32_t reserved;  // always 0
    uint64_t counters[(QK_NF_SESSION_STATS_SIZE - 4) / 8];
} __attribute__((packed));
static_assert(sizeof(qk_nf_session_stats) == QK_NF_SESSION_STATS_SIZE);
void qk_nf_session_stats_copy(uint8_t *out);
enum : uint32_t {
    QK_NF_STAT_OPENS = 4,
    QK_NF_STAT_VERIFIES = 12,
    QK_NF_STAT_COMMITS = 20,
    QK_NF_STAT_ABORTS = 28,
    QK_NF_STAT_ADD_MON = 36,
    QK_NF_STAT_DEL_MON = 44,
    QK_NF_STAT_GET_CACHE_STATS = 52,
    QK_NF_STAT_SHOW_CACHE = 68,
    QK_NF_STAT_AGER_POLLS = 76,
    QK_NF_STAT_CLEANUPS = 84,
    QK_NF_STAT_OPEN_FAIL = 92,
    QK_NF_STAT_VERIFY_FAIL = 100,
    QK_NF_STAT_COMMIT_FAIL = 108,
    QK_NF_STAT_ABORT_FAIL = 116,
    QK_NF_STAT_ADD_MON_FAIL = 124,
    QK_NF_STAT_DEL_MON_FAIL = 132,
    QK_NF_STAT_GET_CACHE_STATS_FAIL = 140,
    QK_NF_STAT_SHOW_CACHE_FAIL = 156,
    QK_NF_STAT_AGER_POLLS_FAIL = 164,
    QK_NF_STAT_FAIL_CODE = 172,
    QK_NF_STAT_NO_FREE_FLOWS = 500,
    QK_NF_STAT_LOST_FLOWS = 508,
    QK_NF_STAT_INGRESS_POLICY_NF = 572,
    QK_NF_STAT_POST_INGRESS_PERM_FULL = 596,
    QK_NF_STAT_EGRESS_PERM_FULL = 636,
    QK_NF_STAT_EGRESS_MEM_FAIL = 644,
    QK_NF_STAT_EGRESS_POLICY_NF = 676,
    QK_NF_STAT_EMERGENCY_AGE_FAIL = 756,
};
void qk_nf_stat_inc(uint32_t offset);

inline qk_fnf_cache_entry *fnf_cache_get_free_entry(qk_fnf_cache *cache)
{
    if (!cache || qknf_flow_pool.pool_size == 0) {
        QK_NF_CACHE_LOG(0x01, "%s: invalid arg; cache: %p, pool_size: %u\n", "fnf_cache_get_free_entry",
                        (void *)cache, qknf_flow_pool.pool_size);
        return nullptr;
    }
    if (__atomic_load_n(&qknf_flow_pool.free_count, __ATOMIC_RELAXED) == 0) {
        QK_NF_CACHE_LOG(0x10, "%s: no free cache entries\n", "fnf_cache_get_free_entry");
        qk_nf_stat_inc(QK_NF_STAT_EMERGENCY_AGE_FAIL);
        return nullptr;
    }
    return fnf_cache_take_free_entry(cache);
}
uint64_t qk_nf_stat_get(uint32_t offset);
// The failure counter and the counter of NetFlow status code (0 to 40).
void qk_nf_stat_fail(uint32_t offset, uint32_t code);

// Stages.
// The header fields into the context's match mask: the parse's result when
// some were not parsed yet, else 1.
uint32_t qk_nf_match_hdr_fields(qk_packet_context *ctx, uint32_t bits);
// The transport part of the match context from position p (the command
// after GOTO_TRNS) of a program of n commands: the position of its RETURN.
uint32_t qk_nf_set_l4_match_fields(const fnf_build_cmd_st *cmd, uint32_t n, uint32_t p, qk_packet_context *ctx);
// The fields the IP-layer key program of the slot and direction reads, into
// the match mask: the position after its key section.
uint32_t qk_nf_set_pkt_match_context(const fnf_build *b, qk_packet_context *ctx, uint32_t slot, uint32_t dir);
// A direction's work for the port's IPV4 monitors; list 0 for the
// per-packet functions, 1 for the list functions.
void qk_nf_input_feature(qk_packet_context *ctx, uint32_t list);
void qk_nf_output_feature(qk_packet_context *ctx, uint32_t list);
qk_stage_result qk_port_ingress_netflow_list(qk_packet_context *ctx);
qk_stage_result qk_port_egress_netflow_list(qk_packet_context *ctx);
int32_t qk_netflow_init_table(uint32_t table);
int32_t qk_netflow_exit_table(uint32_t table);

// ---------------------------------------------------------------------------
// Configuration sessions: a client opens a session of a configuration table
// (199), stages additions and removals of monitors on ports (188, 189),
// verifies (185) and commits (186) or aborts (187) them; 224 cleans a table.
// ---------------------------------------------------------------------------
inline constexpr uint32_t QK_NF_SESSIONS = 512;
enum : uint32_t { QK_NF_DP_SES_OPC_ADD_MON_INST = 1, QK_NF_DP_SES_OPC_DEL_MON_INST = 2 };
// The interface record of an addition (80 bytes) and of a removal (88).
inline constexpr uint32_t QK_NF_IF_CFG_ADD = 80, QK_NF_IF_CFG_DEL = 88;
inline constexpr uint32_t QK_NF_SES_HDR = 12;
// The flow monitor attributes of record type 13: the timeouts at 64-75.
inline constexpr uint32_t QK_NF_MON_ATTR_SIZE = 76;
// The reply record of verify and commit.
inline constexpr uint32_t QK_NF_SES_REPLY_SIZE = 13;

// A staged interface record: the request's bytes, their fields, and what
// verify leaves for the commit.
struct qk_nf_pol_intf_t {
    qk_nf_link link;
    uint8_t raw[QK_NF_IF_CFG_DEL];
    uint32_t ltl;
    uint8_t intf_type;
    uint32_t direction;
    uint32_t traffic;
    uint32_t user_delete;  // a removal's word at offset 84
    qk_nf_applied_cfg_t *prepared_array;
    qk_nf_applied_cfg_t *prepared_rec;
    uint32_t installed;
    uint32_t delayed_delete;  // the monitor's flag once uninstalled
};
// A port the session touches, with its counts as the verify moves them on.
struct qk_nf_ses_intf_t {
    qk_nf_link link;
    uint32_t ltl;
    uint8_t policy_count_verify[QK_NF_DIRECTIONS][QK_NF_TRAFFIC_TYPES];
};
// One staged operation per monitor id of a session.
struct qk_nf_pol_inst_t {
    qk_nf_link link;
    uint32_t monitor_id;
    uint32_t supervisor_id;
    uint32_t opcode;
    qk_nf_flow_mon_t *mon_rec;
    qk_nf_flow_timers_t *timers;
    flow_def *def;
    fnf_build *build;
    qk_nf_list interfaces;
    qk_nf_mont_t *created;  // the monitor this session's verify made
};
struct qk_nf_dp_ses_t {
    uint32_t state;  // 0 free, 1 open
    uint32_t table_id;
    qk_nf_list pol_instances;
    qk_nf_list ses_interfaces;
};

// The NetFlow configuration sessions: 3 on success.
uint32_t qk_nf_config_init(void);
uint32_t qk_nf_config_exit(void);
uint32_t qk_nf_config_init_table(uint32_t table);
uint32_t qk_nf_config_exit_table(uint32_t table);
// Session n, or null for n of 512 or more or no session table.
qk_nf_dp_ses_t *qk_nf_session(uint32_t ses);
// 0 found, 9 none (out null), 3 bad session or no out.
uint32_t qk_nf_policy_lookup(uint32_t ses, qk_nf_pol_inst_t **out, uint32_t monitor_id);
uint32_t qk_nf_interface_lookup(uint32_t ses, qk_nf_ses_intf_t **out, uint32_t ltl);
// 0 present or added, 1 append failed, 2 no memory, 3 bad session.
uint32_t qk_nf_interface_update(uint32_t ses, uint32_t ltl);
// Frees an interface record with a prepared installation still on it.
void qk_nf_if_cfg_free(qk_nf_pol_intf_t *ifc);
// Frees a staged operation's interface records, attachments and itself.
void qk_nf_pol_inst_free(qk_nf_pol_inst_t *pol);
// Verify (185) and commit (186), and verify's checks of one interface record
// of an addition and of a removal (0, or the operation's status; the reply
// takes a detail code with status 11).
uint32_t qk_nf_ses_verify(uint32_t ses, uint8_t *reply);
uint32_t qk_nf_verify_add_pol_inst(uint32_t ses, uint32_t table, qk_nf_pol_inst_t *pol, qk_nf_pol_intf_t *ifc,
                                   qk_nf_mont_t **mon, uint8_t *reply);
uint32_t qk_nf_verify_del_pol_inst(uint32_t ses, uint32_t table, qk_nf_pol_inst_t *pol, qk_nf_pol_intf_t *ifc,
                                   uint8_t *reply);
uint32_t qk_nf_ses_commit(uint32_t ses, uint8_t *reply);
uint32_t qk_nf_ses_rows_init(void);
void qk_nf_ses_rows_exit(void);
// The show commands' queries (291, 292, 293, 376).
uint32_t qk_nf_query_rows_init(void);
void qk_nf_query_rows_exit(void);
// The dumps into the log ring (294, 295, 296).
uint32_t qk_nf_dump_rows_init(void);
void qk_nf_dump_rows_exit(void);

// The session steps on the ports of a table: the checks of verify, the
// installation and removal of commit. NetFlow statuses.
uint32_t qk_nf_set_intf_policy_count(uint32_t table, qk_nf_ses_intf_t *s);
uint32_t fnf_mon_check_interface_config(uint32_t table, const qk_nf_pol_inst_t *pol, qk_nf_pol_intf_t *ifc,
                                        qk_nf_ses_intf_t *s);
uint32_t qk_nf_monitor_install_check(uint32_t table, qk_nf_pol_intf_t *ifc, qk_nf_mont_t *mon, qk_nf_ses_intf_t *s);
uint32_t qk_nf_monitor_uninstall_check(uint32_t table, qk_nf_pol_intf_t *ifc, qk_nf_mont_t *mon,
                                       qk_nf_ses_intf_t *s);
uint32_t qk_nf_monitor_install(uint32_t table, qk_nf_pol_intf_t *ifc, qk_nf_mont_t *mon);
// May delete the monitor (its last port): the caller looks it up again.
uint32_t qk_nf_monitor_uninstall(uint32_t table, qk_nf_pol_intf_t *ifc, qk_nf_mont_t *mon);

// Operation rows.
uint32_t qk_nf_rows_init(void);
void qk_nf_rows_exit(void);
