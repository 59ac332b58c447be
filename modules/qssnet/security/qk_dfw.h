// The distributed firewall: per-port TCP flow tables (4096 buckets, the
// established-free and free lists), the flow entries and their key, the
// records between the lookup, the state machine and the entry operations,
// the global limits and state, the ageing, the operations and the port
// property of the established flows.
//
// Writers change a port's table under its firewall lock (rank 7); the packet
// path reads chains without a lock: next links, last-seen stamps and the two
// cookies are atomic (release by writers, acquire and re-check by readers),
// a deleted entry keeps its next link and stays off reuse for more than two
// ticks, and a table torn down is freed through the deferred-free service.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitset.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_timer.h"
#include "platform/qk_rwlock.h"
#include "porttable/qk_port_entry.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "security/qk_dfw_worker.h"
#include "security/qk_security.h"

#define QK_DFW_LOG(level, ...) QK_LOG(qk_debug_print_qkvleafdfw, (level), __VA_ARGS__)
inline constexpr uint32_t QK_DFW_TRACE = 0x40;  // adds, deletes, updates, drops

// ---- Limits and sizes ----
inline constexpr uint32_t QK_DFW_BUCKETS = 4096;
inline constexpr uint32_t QK_DFW_BUCKET_MASK = 0xfff;
inline constexpr uint32_t QK_DFW_EST_FREE_LIST = 4096;
inline constexpr uint32_t QK_DFW_FREE_LIST = 4097;
inline constexpr uint32_t QK_DFW_HEADS = 4098;
inline constexpr int32_t QK_DFW_PORT_MAX_FLOWS = 10000;
inline constexpr int32_t QK_DFW_TAKEOVER_FLOWS = 7500;
inline constexpr uint32_t QK_DFW_DEFAULT_MAX_FLOWS = 250000;
inline constexpr uint32_t QK_DFW_HEAP_BYTES = 100720640;
inline constexpr uint32_t QK_DFW_POOL_PREALLOC = 1000;
inline constexpr uint32_t QK_DFW_GRACE_TICKS = 2;  // reuse only when more than this old
inline constexpr uint32_t QK_DFW_HASH_INIT = 0x0902C0DE;
static_assert(QK_DFW_HEAP_BYTES == 0x600e000);

// ---- Feature state (dfw_global_flag) ----
enum qk_dfw_feature_state : uint8_t {
    QK_DFW_DISABLED = 0,
    QK_DFW_ENABLED = 1,
    QK_DFW_LEARN_ONLY = 2,
};

// ---- Flags of an entry ----
inline constexpr uint16_t QK_DFW_STATE_MASK = 0x000f;
inline constexpr uint16_t QK_DFW_STAGE_MASK = 0x0030;  // stage of the side that last changed the state
inline constexpr uint16_t QK_DFW_STAGE_SHIFT = 4;
inline constexpr uint16_t QK_DFW_FIN1_ACKED = 0x0040;
inline constexpr uint16_t QK_DFW_DELETED = 0x0080;
inline constexpr uint16_t QK_DFW_FTP_CTRL = 0x0100;
inline constexpr uint16_t QK_DFW_FTP_DATA = 0x0200;
inline constexpr uint16_t QK_DFW_STAGE2_MASK = 0x0c00;  // stage of the side that sent the second FIN
inline constexpr uint16_t QK_DFW_STAGE2_SHIFT = 10;
inline constexpr uint16_t QK_DFW_EST_FREE = 0x1000;
inline constexpr uint16_t QK_DFW_LIVE_MASK = 0x008f;  // state and deleted bit

// ---- Flow states ----
inline constexpr uint32_t QK_DFW_STATE_CLOSED = 0;
inline constexpr uint32_t STATE_SYN_RECV = 1;
inline constexpr uint32_t STATE_SYN_ACK_RECV = 2;
inline constexpr uint32_t STATE_ESTABLISHED = 3;
inline constexpr uint32_t STATE_FIN_RECV = 4;
inline constexpr uint32_t STATE_ESTABLISHED_ONE_DIR = 5;
inline constexpr uint32_t STATE_2ND_FIN_RECV = 6;
inline constexpr uint32_t STATE_FTP_DATA = 7;
inline constexpr uint32_t STATE_END = 8;
inline constexpr uint32_t QK_DFW_STATES = 9;

// Stages as the state machine sees them.
enum : uint32_t { QK_DFW_STAGE_INGRESS = 1, QK_DFW_STAGE_EGRESS = 2 };

// ---- Port counters (the entry's stats.dfw) ----
enum : uint32_t {
    QK_DFW_CTR_CREATED = 0,
    QK_DFW_CTR_DELETED = 1,
    QK_DFW_CTR_AGED = 2,
    QK_DFW_CTR_DENIED_GBL = 3,
    QK_DFW_CTR_DENIED_PORT = 4,
    QK_DFW_CTR_DENIED_NO_MEM = 5,
    QK_DFW_CTR_REPLACED = 6,
    QK_DFW_CTR_NO_CONN = 7,  // ingress copies 7-12, egress 13-18
    QK_DFW_CTR_SYN = 8,
    QK_DFW_CTR_SYN_ACK = 9,
    QK_DFW_CTR_FTP_DATA = 10,
    QK_DFW_CTR_MAP_FAIL = 11,
    QK_DFW_CTR_PARSE_FAIL = 12,
    QK_DFW_CTR_EGRESS = 6,  // offset of an egress drop counter from its ingress copy
};
static_assert(QK_PORT_DFW_STATS == 19);

// ---- Records ----
struct qk_dfw_flow_key {
    uint32_t local_ip;
    uint32_t remote_ip;
    uint16_t local_port;
    uint16_t remote_port;
    uint8_t proto;
    uint8_t zero[3];
};
static_assert(sizeof(qk_dfw_flow_key) == 16);

struct qk_dfw_flow_entry {
    qk_dfw_flow_entry *next;  // bucket chain; kept as it was on delete
    qk_dfw_flow_entry **bucket_back;
    qk_dfw_flow_entry *free_next;
    qk_dfw_flow_entry **free_back;
    qk_dfw_flow_entry *est_next;
    qk_dfw_flow_entry **est_back;
    uint32_t entry_cookie;
    qk_dfw_flow_key key;
    uint32_t last_seen;
    uint16_t flags;
    uint32_t hit_count;
    uint32_t fin_seq1;
    uint32_t fin_seq2;
    uint32_t est_age_count;
    uint32_t exit_cookie;
    qk_dfw_flow_key ftp_aux_key;
};
static_assert(sizeof(qk_dfw_flow_entry) == 112);

struct qk_dfw_list_head {
    qk_dfw_flow_entry *first;
    qk_dfw_flow_entry *tail;  // free list only
    uint32_t count;
};
static_assert(sizeof(qk_dfw_list_head) == 24);

struct qk_dfw_port_table {
    qk_dfw_list_head head[QK_DFW_HEADS];
};
static_assert(sizeof(qk_dfw_port_table) == 98352);

struct qk_dfw_flow_info {
    uint32_t status;  // 0 found
    uint16_t flags;
    uint32_t fin_seq1;
    uint32_t bucket;
    uint32_t fin_seq2;
    uint8_t bucket_known;
    uint32_t est_age_count;
    qk_dfw_flow_entry *entry;
    qk_dfw_flow_key key;
    qk_dfw_flow_key ftp_aux_key;
};

enum qk_dfw_action_code : uint32_t {
    QK_DFW_ACT_NONE = 0,
    QK_DFW_ACT_ADD = 1,
    QK_DFW_ACT_DELETE = 2,
    QK_DFW_ACT_FTP_DATA_ADD = 3,
    QK_DFW_ACT_UPDATE = 4,
    QK_DFW_ACT_NEEDS_UPDATE = 5,
    QK_DFW_ACT_REFRESH = 6,
    QK_DFW_ACT_FTP_REFRESH = 7,
};

struct qk_dfw_action {
    uint32_t action;
    uint32_t new_state;
    uint32_t fin_seq1;
    uint32_t fin_seq2;
    uint32_t fin1_acked;
    uint32_t est_age_count;
    uint8_t ftp_ctrl;
    uint8_t ftp_data;
    uint8_t est_free;
    qk_dfw_flow_key ftp_aux_key;
};

// Results of the entry operations.
enum : uint32_t {
    QK_DFW_OK = 0,
    QK_DFW_ERR = 1,       // null argument, no ready table, duplicate, not found
    QK_DFW_NO_ENTRY = 3,  // nothing from the reuse lists or the pool
    QK_DFW_NOT_FOUND = 4,
    QK_DFW_GLOBAL_LIMIT = 7,
    QK_DFW_PORT_LIMIT = 8,
};
// Answers of the state machine and the lookup-and-update.
inline constexpr uint32_t QK_DFW_DROP = 11;

// Operation 1087's request and reply.
struct qk_dfw_entry_rec {
    uint16_t flags;
    uint8_t unused[2];
    uint32_t fin_seq1;     // "SQ"
    uint32_t fin_seq2;     // "SQS"
    uint32_t est_age_count;
    uint32_t bucket;       // bucket (actions 3, 4), list number (action 5)
    uint32_t last_seen;    // "TS"
    uint32_t now;          // action 3
    uint32_t hit_count;    // "HC"
    qk_dfw_flow_key key;
};
static_assert(sizeof(qk_dfw_entry_rec) == 48);

inline constexpr uint32_t QK_DFW_LIST_MAX = 100;
struct qk_dfw_entry_req {
    uint32_t ltl;
    uint8_t action;
    uint8_t unused[3];
    qk_dfw_flow_key resume_key;
    uint8_t resume;
    uint8_t requested;
    uint8_t returned;
    uint8_t unused2;
    uint16_t list;
    uint8_t unused3[2];
    qk_dfw_entry_rec rec[QK_DFW_LIST_MAX];
};
static_assert(sizeof(qk_dfw_entry_req) == 4832);
static_assert(offsetof(qk_dfw_entry_req, resume) == 24);
static_assert(offsetof(qk_dfw_entry_req, list) == 28);
static_assert(offsetof(qk_dfw_entry_req, rec) == 32);

// Operation 1089/1090's record is qk_dfw_globals_req (security/qk_dfw_worker.h).
enum : uint8_t {
    QK_DFW_ACTION_START_THREADS = 6,
    QK_DFW_ACTION_STOP_THREADS = 7,
    QK_DFW_ACTION_THREAD_INFO = 8,
    QK_DFW_ACTION_GET_GLOBALS = 9,
    QK_DFW_ACTION_SET_MAX = 10,
};
static_assert(offsetof(qk_dfw_globals_req, action) == 20);
static_assert(offsetof(qk_dfw_globals_req, tick) == 516);
static_assert(offsetof(qk_dfw_globals_req, requested_pod_size) == 524);

struct qk_dfw_port_stats {
    uint64_t c[QK_PORT_DFW_STATS];
};
static_assert(sizeof(qk_dfw_port_stats) == 152);

struct qk_dfw_tcp_sess_stats {
    uint64_t state[QK_DFW_STATES];
};
static_assert(sizeof(qk_dfw_tcp_sess_stats) == 72);

// ---- Module state ----
extern uint8_t dfw_global_flag;  // qk_dfw_feature_state
extern int32_t total_dfw_entries;
extern uint32_t max_dfw_flows;
extern qk_heap_t *qk_dfwflow_heap;
extern qk_mempool_t *dfwflow_mempool;
extern uint32_t vovad_uptime;
extern qk_rwlock_t dfwflow_global_lock;
extern qk_rwlock_t dfw_heap_lock;
extern uint8_t dfw_global_config_init;

// Lock ranks.
enum : uint32_t {
    QK_LOCK_RANK_DFW_HEAP = 6,
    QK_LOCK_RANK_DFW_PORT = 7,
    QK_LOCK_RANK_DFW_GLOBAL = 8,
};

// ---- Atomic access of the fields lock-free readers see ----
inline uint16_t qk_dfw_flags(const qk_dfw_flow_entry *e)
{
    return __atomic_load_n(&e->flags, __ATOMIC_ACQUIRE);
}
inline void qk_dfw_set_flags(qk_dfw_flow_entry *e, uint16_t f)
{
    __atomic_store_n(&e->flags, f, __ATOMIC_RELEASE);
}
inline qk_dfw_flow_entry *qk_dfw_next(const qk_dfw_flow_entry *e)
{
    return __atomic_load_n(&e->next, __ATOMIC_ACQUIRE);
}
inline qk_dfw_flow_entry *qk_dfw_first(const qk_dfw_list_head *h)
{
    return __atomic_load_n(&h->first, __ATOMIC_ACQUIRE);
}
inline void qk_dfw_touch(qk_dfw_flow_entry *e)
{
    __atomic_store_n(&e->last_seen, __atomic_load_n(&vovad_uptime, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
}
inline uint32_t qk_dfw_now(void)
{
    return __atomic_load_n(&vovad_uptime, __ATOMIC_RELAXED);
}
// The global flow limit: operation 1089 sets it while flows are added.
inline uint32_t qk_dfw_max_flows(void)
{
    return __atomic_load_n(&max_dfw_flows, __ATOMIC_RELAXED);
}
// Fields that lock-free readers copy and writers change under the port
// lock: relaxed atomics, ordered by the cookies.
template <typename T> inline T qk_dfw_ld(const T &field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
template <typename T, typename V> inline void qk_dfw_st(T &field, V value)
{
    __atomic_store_n(&field, (T)value, __ATOMIC_RELAXED);
}
typedef uint32_t qk_dfw_word_t __attribute__((may_alias));
inline void qk_dfw_key_ld(const qk_dfw_flow_key *src, qk_dfw_flow_key *dst)
{
    const qk_dfw_word_t *s = reinterpret_cast<const qk_dfw_word_t *>(src);
    qk_dfw_word_t *d = reinterpret_cast<qk_dfw_word_t *>(dst);
    d[0] = __atomic_load_n(&s[0], __ATOMIC_RELAXED);
    d[1] = __atomic_load_n(&s[1], __ATOMIC_RELAXED);
    d[2] = __atomic_load_n(&s[2], __ATOMIC_RELAXED);
    d[3] = __atomic_load_n(&s[3], __ATOMIC_RELAXED);
}
// qk_dfwflow_compare on the key's words: the two addresses, the port word
// and the protocol byte (the three bytes after it are zero).
inline bool qk_dfw_key_matches(const qk_dfw_flow_entry *e, uint32_t w0, uint32_t w1, uint32_t w2, uint8_t proto)
{
    const qk_dfw_word_t *s = reinterpret_cast<const qk_dfw_word_t *>(&e->key);
    if (__atomic_load_n(&s[0], __ATOMIC_RELAXED) != w0 || __atomic_load_n(&s[1], __ATOMIC_RELAXED) != w1 ||
        __atomic_load_n(&s[2], __ATOMIC_RELAXED) != w2)
        return false;
    qk_dfw_word_t w3 = __atomic_load_n(&s[3], __ATOMIC_RELAXED);
    uint8_t p;
    memcpy(&p, &w3, 1);
    return p == proto;
}
inline void qk_dfw_key_st(qk_dfw_flow_key *dst, const qk_dfw_flow_key *src)
{
    const qk_dfw_word_t *s = reinterpret_cast<const qk_dfw_word_t *>(src);
    qk_dfw_word_t *d = reinterpret_cast<qk_dfw_word_t *>(dst);
    for (int i = 0; i < 4; i++)
        __atomic_store_n(&d[i], s[i], __ATOMIC_RELAXED);
}
// The writer's brackets around a change of an entry.
inline void qk_dfw_write_begin(qk_dfw_flow_entry *e)
{
    __atomic_store_n(&e->entry_cookie, e->entry_cookie + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
}
inline void qk_dfw_write_end(qk_dfw_flow_entry *e)
{
    __atomic_store_n(&e->exit_cookie, e->exit_cookie + 1, __ATOMIC_RELEASE);
}
// The port's table when it is ready, else null (acquire: a table seen
// ready is whole).
inline qk_dfw_port_table *qk_dfw_table(const qk_port_entry_t *e)
{
    if (!__atomic_load_n(&e->dfw_ready, __ATOMIC_ACQUIRE))
        return nullptr;
    return __atomic_load_n(&e->dfw_table, __ATOMIC_ACQUIRE);
}
inline uint32_t qk_dfw_state_of(uint16_t flags)
{
    return flags & QK_DFW_STATE_MASK;
}
inline void qk_dfw_count(qk_port_entry_t *e, uint32_t counter)
{
    qk_port_count(&e->stats.dfw[counter], 1);
}
// A drop counter's copy for the stage (1 ingress, else egress).
inline void qk_dfw_count_drop(qk_port_entry_t *e, uint32_t counter, uint32_t stage)
{
    qk_dfw_count(e, stage == QK_DFW_STAGE_INGRESS ? counter : counter + QK_DFW_CTR_EGRESS);
}
// True for the LTLs that may have a table (virtual ports).
inline bool qk_dfw_vm_ltl(uint32_t ltl)
{
    return ltl >= QK_VETH_LTL_FIRST && ltl <= QK_VETH_LTL_LAST;
}

// ---- Flow table and entries ----
// The bucket hash of a key (a Jenkins mix of its four words): inline for the
// packet path, the same function as qk_dfw_flow_hash.
inline uint32_t qk_dfw_rot(uint32_t x, int k)
{
    return (x << k) | (x >> (32 - k));
}

// One step of the mix: x -= y; x ^= rot(y, k); y += z. The sum is taken
// before the rotate, which the empty asm keeps in y's own register: the sum
// is then one lea, where the rotate of a copy would cost a move more.
inline void qk_dfw_mix_step(uint32_t &x, uint32_t &y, uint32_t z, int k)
{
    const uint32_t sum = y + z;
    x -= y;
    uint32_t r = y;
    asm("" : "+r"(r));
    x ^= qk_dfw_rot(r, k);
    y = sum;
}

inline void qk_dfw_mix(uint32_t &a, uint32_t &b, uint32_t &c)
{
    qk_dfw_mix_step(a, c, b, 4);
    qk_dfw_mix_step(b, a, c, 6);
    qk_dfw_mix_step(c, b, a, 8);
    qk_dfw_mix_step(a, c, b, 16);
    qk_dfw_mix_step(b, a, c, 19);
    qk_dfw_mix_step(c, b, a, 4);
}

// A step of the final mix whose y is not needed after it: x ^= y;
// x -= rot(y, k), the rotate kept in y's own register as in
// qk_dfw_mix_step (the steps before it need their y again, so theirs is a
// copy's).
inline void qk_dfw_final_step(uint32_t &x, uint32_t y, int k)
{
    x ^= y;
    asm("" : "+r"(y));
    x -= qk_dfw_rot(y, k);
}

inline void qk_dfw_final_mix(uint32_t &a, uint32_t &b, uint32_t &c)
{
    c ^= b; c -= qk_dfw_rot(b, 14);
    a ^= c; a -= qk_dfw_rot(c, 11);
    b ^= a; b -= qk_dfw_rot(a, 25);
    c ^= b; c -= qk_dfw_rot(b, 16);
    a ^= c; a -= qk_dfw_rot(c, 4);
    qk_dfw_final_step(b, a, 14);
    qk_dfw_final_step(c, b, 24);
}

inline uint32_t qk_dfw_flow_hash_words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    uint32_t a, b, c;
    a = b = c = 0xdeadbeefu + (4u << 2) + QK_DFW_HASH_INIT;
    a += w0;
    b += w1;
    c += w2;
    qk_dfw_mix(a, b, c);
    a += w3;
    qk_dfw_final_mix(a, b, c);
    return c;
}
inline uint32_t qk_dfw_flow_hash_inline(const qk_dfw_flow_key *key)
{
    uint32_t k[4];
    memcpy(k, key, sizeof k);
    return qk_dfw_flow_hash_words(k[0], k[1], k[2], k[3]);
}
// The key's third and fourth words from its fields (the layout of the
// key in memory on this little-endian machine).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
inline uint32_t qk_dfw_port_word(uint16_t local_port, uint16_t remote_port)
{
    return (uint32_t)local_port | ((uint32_t)remote_port << 16);
}
inline uint32_t qk_dfw_proto_word(uint8_t proto)
{
    return proto;
}
uint32_t qk_dfw_flow_hash(const qk_dfw_flow_key *key);
uint32_t qk_dfwflow_compare(const qk_dfw_flow_entry *entry, uint64_t first_half, uint64_t second_half);
// The key's two halves as qk_dfwflow_compare takes them.
void qk_dfw_key_halves(const qk_dfw_flow_key *key, uint64_t *first_half, uint64_t *second_half);
const char *qk_dfw_state_name(uint32_t state);
const char *qk_dfw_feature_name(uint32_t state);
void qk_dfw_incr_port_entries(qk_port_entry_t *entry);
void qk_dfw_decr_port_entries(qk_port_entry_t *entry, int32_t n);
void qk_dfw_incr_total_entries(void);
void qk_dfw_decr_total_entries(int32_t n);
// Reserves one flow of the global limit: 0, or 7 when the total has reached
// the maximum (nothing reserved).
uint32_t qk_dfw_reserve_total_entry(void);
uint32_t qk_vovad_dfw_add_entry_to_freelist(qk_dfw_port_table *table, qk_dfw_flow_entry *entry);
uint32_t qk_vovad_dfw_add_entry_to_est_freelist(qk_dfw_port_table *table, qk_dfw_flow_entry *entry);
uint32_t qk_vovad_dfw_delete_entry_from_est_freelist(qk_dfw_port_table *table, qk_dfw_flow_entry *entry);
qk_dfw_flow_entry *qk_vovad_get_est_free_list_entry(qk_dfw_port_table *table, qk_port_entry_t *entry);
qk_dfw_flow_entry *qk_vovad_get_free_list_entry(qk_dfw_port_table *table, qk_port_entry_t *entry, uint32_t *recycled);
uint32_t qk_dfw_cleanup_entry(qk_dfw_flow_entry *entry);
// Unlinks the entry from its bucket chain (its next link stays as it was).
void qk_dfw_unlink_from_bucket(qk_dfw_port_table *table, qk_dfw_flow_entry *entry);
void qk_dfw_link_to_bucket(qk_dfw_port_table *table, uint32_t bucket, qk_dfw_flow_entry *entry);
uint32_t qk_vovad_dfw_free_flowentry_ltl(qk_port_entry_t *entry);
void qk_vovad_dfw_free_flowentry(void);
uint32_t qk_memcpy_until_terminator(char *dst, const char *src, char terminator, uint32_t limit);
uint32_t qk_vovad_get_dfw_flow_bucket(uint32_t ltl, void *buf);

// ---- Lookup and stages ----
uint32_t qk_dfw_parse_lookup_and_update(qk_port_entry_t *entry, qk_packet_context *ctx, uint32_t stage);
uint32_t qk_refresh_if_data(qk_port_entry_t *entry, qk_packet_context *ctx, uint32_t stage);
void qk_dfw_key_of_packet(const qk_packet_context *ctx, uint32_t stage, qk_dfw_flow_key *key);

// ---- TCP state machine ----
uint32_t qk_dfw_add_or_refresh_fsm(qk_packet_context *ctx, qk_dfw_flow_info *info, qk_port_entry_t *entry,
                                   qk_dfw_action *action, uint32_t stage);
uint32_t qk_dfw_update_fsm(qk_packet_context *ctx, qk_dfw_flow_info *info, qk_port_entry_t *entry,
                           qk_dfw_action *action, uint32_t stage);
uint32_t qk_get_tcp_seq_num(const qk_packet_context *ctx);
uint32_t qk_get_tcp_ack_num(const qk_packet_context *ctx);
// a is after b in sequence space.
inline bool qk_dfw_seq_after(uint32_t a, uint32_t b)
{
    return (int32_t)(a - b) > 0;
}

// ---- FTP tracking ----
uint32_t qk_dfw_find_ftp_port(qk_packet_context *ctx, qk_dfw_action *action, uint32_t stage);
uint32_t qk_dfw_parse_ftp(const qk_packet_context *ctx, const char *arg, uint32_t len, qk_dfw_flow_key *key,
                          uint32_t stage);

// ---- Ageing ----
inline constexpr uint32_t QK_DFW_AGING_PERIOD_US = 100000;
inline constexpr uint32_t QK_DFW_IDLE_TICKS = 3000;
inline constexpr uint32_t QK_DFW_EST_ROUNDS = 24;
inline constexpr uint32_t QK_DFW_AGE_BUDGET = 1023;
inline constexpr uint32_t QK_DFW_GROUPS = 128;
inline constexpr uint32_t QK_DFW_GROUP_BUCKETS = 32;
inline constexpr uint32_t QK_DFW_POLL_SEARCH = 1024;
inline constexpr uint32_t QK_DFW_POLL_END = QK_PORT_TABLE_ENTRIES * QK_DFW_GROUPS;
static_assert(QK_DFW_POLL_END == 0x20c00);
inline constexpr uint32_t QK_DFW_FREE_RUNS = 10;
struct qk_dfw_bitset128 {
    uint32_t size;  // 16
    uint8_t bits[16];
};
extern qk_dfw_bitset128 used_buckets[QK_PORT_TABLE_ENTRIES];
extern qk_bheap_t *l1_bheap;
extern qk_bheap_t *l2_bheap[QK_PORT_TABLE_ENTRIES];
extern uint32_t last_polled_value;
extern qk_platform_timer_t qk_vovad_dfw_aging_timer;
extern uint32_t qk_vovad_dfw_aging_timer_running;
void qk_start_vovad_dfw_aging_timer_if_needed(void);
void qk_stop_vovad_dfw_aging_timer_if_needed(void);
void qk_vovad_dfw_aging_timer_func(uint64_t data);
void qk_vovad_dfw_flowtimer_helper(void *arg);
void qk_vovad_dfw_flowage(void);
int32_t qk_dfw_age_flow(qk_port_entry_t *port, qk_dfw_flow_entry *flow);
inline bitset *qk_dfw_used(uint32_t ltl)
{
    return reinterpret_cast<bitset *>(&used_buckets[ltl]);
}
// Waits until no ageing pass is queued or running (the helper world runs
// them one at a time).
void qk_vovad_dfw_aging_drain(void);

// ---- Enablement, limits and counters ----
uint32_t qk_vovad_enable_dfw(void);
uint32_t qk_vovad_disable_dfw(void);
uint32_t qk_dfw_port_table_create(qk_port_entry_t *entry);
uint32_t qk_vovad_get_dfw_globals(uint32_t key, void *buf);
uint32_t qk_vovad_get_dfw_port_globals(uint32_t key, void *buf);
uint32_t qk_vovad_set_dfw_port_enable(uint32_t key, void *buf);
uint32_t qk_vovad_set_dfw_feature_enable(uint32_t key, void *buf);
uint32_t qk_vovad_get_dfw_port_stats(uint32_t key, void *buf);
uint32_t qk_vovad_clear_dfw_port_stats(uint32_t key, void *buf);
uint32_t qk_get_dfw_tcp_sess_stats(uint32_t key, void *buf);
int dfw_thread_entry_delete(uint32_t ltl, uint32_t index);
// The port entry of an LTL of the operations: valid and below 1048, else null.
qk_port_entry_t *qk_dfw_op_port(uint32_t ltl);

// ---- Entry operations ----
uint32_t qk_vovad_dfw_add_entry(qk_port_entry_t *entry, qk_dfw_flow_info *info);
uint32_t qk_vovad_dfw_delete_entry(qk_port_entry_t *entry, qk_dfw_flow_info *info);
uint32_t qk_vovad_dfw_replace_entry(qk_port_entry_t *entry, qk_dfw_flow_info *info);
uint32_t qk_vovad_dfw_update_entry(qk_port_entry_t *entry, qk_dfw_flow_info *info);
uint32_t qk_vovad_dfw_refresh_entry(qk_port_entry_t *entry, qk_dfw_flow_info *info);
uint32_t qk_vovad_dfw_get_entry(qk_port_entry_t *entry, qk_dfw_flow_info *info);
// The matching live entry of the bucket's chain, for a writer holding the
// port lock; null when none.
qk_dfw_flow_entry *qk_dfw_find_locked(qk_dfw_port_table *table, uint32_t bucket, const qk_dfw_flow_key *key);
uint32_t qk_vovad_get_dfw_entry(uint32_t key, void *buf);

// ---- Port properties ----
inline constexpr uint32_t QK_DFW_POD_STEP = 8000;
inline constexpr uint32_t QK_DFW_POD_STEP_RECORDS = 664;
inline constexpr uint32_t QK_DFW_POD_MAX_RECORDS = 10000;
inline constexpr uint32_t QK_DFW_POD_HEADER = 32;
inline constexpr uint32_t QK_DFW_TLV_ENTRIES = 0;
inline constexpr uint32_t QK_DFW_FTP_TLV_ENTRIES = 1;
inline constexpr uint32_t QKPOD_TYPE_END_MARKER = 0xffffffff;
struct qk_dfw_pod_flow {
    uint32_t local_ip;
    uint32_t remote_ip;
    uint32_t ports;  // local << 16 | remote
};
static_assert(sizeof(qk_dfw_pod_flow) == 12);
static_assert(QK_DFW_POD_STEP_RECORDS * sizeof(qk_dfw_pod_flow) + QK_DFW_POD_HEADER == QK_DFW_POD_STEP);
// The image's head: the flow section's records follow it, then the FTP
// section's type, count and records, then the end marker.
struct qk_dfw_pod_blob {
    uint32_t type;     // 1
    uint32_t length;   // 32 + 12 x (flow and FTP records)
    uint32_t one;      // 1, not checked on restore
    uint32_t section;  // QK_DFW_TLV_ENTRIES
    uint32_t count;    // flow records
};
static_assert(sizeof(qk_dfw_pod_blob) == 20);
static_assert(offsetof(qk_dfw_pod_blob, count) == 16);
uint32_t qk_dfw_update_to_buffer(qk_port_entry_t *entry, uint8_t *pos, uint32_t limit);
uint32_t qk_dfw_update_ftp_to_buffer(qk_port_entry_t *entry, uint8_t *pos, uint32_t written, uint32_t limit);
uint32_t qk_dfw_update_from_buffer(const uint8_t *records, qk_port_entry_t *entry, uint32_t count);
uint32_t qk_dfw_update_ftp_from_buffer(const uint8_t *records, qk_port_entry_t *entry, uint32_t count);

