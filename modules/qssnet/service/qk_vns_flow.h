// The service flow manager: connections as pairs of flows (one per
// direction) in a two-choice hash table, their state machines and idle
// timers, and the service nodes' verdicts cached on them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qk_lock.h"
#include "service/aid_timer.h"

struct qk_packet_context;
struct qk_mempool_t;
struct qk_heap_t;
struct vns_flow_note;
struct vns_flow_result_t;

#define FM_LOG(level, ...) QK_LOG(qk_debug_print_skeinfm, (level), __VA_ARGS__)

// Two flows per connection, so this is twice VNS_CONNS. Both must stay powers of two, because
// vns_flow_at and vns_conn_at turn an index into a slot by masking with the size less one.
inline constexpr uint32_t VNS_FLOWS = 0x20000;           // 131,072
inline constexpr uint32_t VNS_CONNS = 0x10000;           // 65,536
inline constexpr uint32_t VNS_BUCKETS = 0x40000;         // 262,144
inline constexpr uint32_t VNS_HALF_BUCKETS = 0x20000;
inline constexpr uint32_t VNS_CHAIN_BLOCKS = 16384;
// The main buckets plus the chain blocks: 262,144 + 16,384 = 278,528. A change to either count has
// to be carried into this one by hand.
inline constexpr uint32_t VNS_BUCKET_POOL = 0x44000;     // 278,528
inline constexpr uint32_t VNS_FRAG_MAX = 262144;
inline constexpr uint32_t VNS_FRAG_PREALLOC = 131072;
inline constexpr uint32_t VNS_HT_LOCKS = 2048;
// Far fewer locks than connections: the lock is picked by index & 511, so connections 5 and 517
// share one. Code that wants two connections at once has to allow for both being behind the same
// lock.
inline constexpr uint32_t VNS_CT_LOCKS = 512;
// Counter numbers run from 0 to 62, and the last one is VNS_FS_FRAG_REPEAT. Another counter means
// raising this, which also changes the asserted size of vns_flowstats_blk_t (63 * 8 = 504).
inline constexpr uint32_t VNS_FM_STATS = 63;
inline constexpr uint32_t VNS_FM_NODES = 256;
inline constexpr uint32_t VNS_HT_LOCK_RANK = 5;
inline constexpr uint32_t VNS_CT_LOCK_RANK = 6;
inline constexpr uint32_t VNS_FL_LOCK_RANK = 7;
// vns_ms_to_ticks has the same rate written out as its factor 8, so the two change together.
inline constexpr uint32_t VNS_FLOW_SPOKES = 8;  // 8 ticks a second

// Local actions.
inline constexpr uint8_t VNS_ACT_NONE = 0;
inline constexpr uint8_t VNS_ACT_DENY = 1;
inline constexpr uint8_t VNS_ACT_ABORT = 2;
inline constexpr uint8_t VNS_ACT_PERMIT = 3;
inline constexpr uint8_t VNS_ACT_PASSTHRU = 4;
inline constexpr uint8_t VNS_ACT_REDIRECT = 5;
extern const char *const vns_localaction_str[7];
inline const char *vns_action_name(uint32_t a)
{
    // Values above 5 share the seventh string, so a corrupt or newer action value still prints
    // without reading past the table. A new action needs its string before that last entry and a
    // higher bound here.
    return vns_localaction_str[a > 5 ? 6 : a];
}

// Flow flags.
enum : uint32_t {
    VNS_FF_EMBRYONIC = 1u << 0,
    VNS_FF_SRC_EVAL = 1u << 1,
    VNS_FF_DST_EVAL = 1u << 2,
    VNS_FF_TIMER = 1u << 3,
    VNS_FF_IPFRAG = 1u << 4,
    VNS_FF_NOTE = 1u << 5,
    VNS_FF_CHECK_FAILED = 1u << 6,
    VNS_FF_FSM_FAILED = 1u << 7,
    VNS_FF_BAD_PROTO = 1u << 8,
    VNS_FF_SRC_RESULT = 1u << 9,
    VNS_FF_DST_RESULT = 1u << 10,
    // Set apart from the run of bits 0 to 10, which leaves bits 11 to 27 free for further flags.
    VNS_FF_DELETE = 1u << 28,
};
// Connection flags.
enum : uint16_t {
    // The flags that exist per direction are in adjacent bits, direction 0 first, so shifting the
    // first by a flow's index (0 or 1) gives the flag of that direction. The BOUND pair below is
    // laid out alike.
    VNS_CF_REL0 = 1u << 0,
    VNS_CF_REL1 = 1u << 1,
    VNS_CF_FASTPATH = 1u << 2,
    VNS_CF_BOUND0 = 1u << 12,
    VNS_CF_BOUND1 = 1u << 13,
};

// Identifiers: (index << 8) | incarnation.
inline uint32_t vns_id_index(uint32_t id)
{
    // Example: 0x00000503 is index 5, incarnation 3. The index says where the entry is, the
    // incarnation which use of that slot is meant.
    return id >> 8;
}
inline uint32_t vns_id_inc(uint32_t id)
{
    return id & 0xFF;
}
// Index 0 and incarnation 0 are both refused, so a zeroed identifier is never valid. 0x0103
// passes; 0x0100 (incarnation 0) and 0x0140 (incarnation 64) do not. This is a range check alone:
// an identifier of a flow that has since gone still passes, and only a comparison with the entry's
// own fid tells.
inline bool vns_fid_valid(uint32_t id)
{
    const uint32_t i = id >> 8, n = id & 0xFF;
    return i >= 1 && i < VNS_FLOWS && n >= 1 && n <= 63;
}
// Looser than the flow check: the incarnation is not looked at, so 0x0100 is valid here although
// the same value is refused as a flow identifier.
inline bool vns_cid_valid(uint32_t id)
{
    const uint32_t i = id >> 8;
    return i >= 1 && i < VNS_CONNS;
}
// Expands to two int arguments, index then incarnation, so the format string needs two conversions
// for it. The identifier is evaluated twice and must have no side effects.
#define VNS_ID(id) (int)vns_id_index(id), (int)vns_id_inc(id)

// ---- State machines ----
struct vns_flowentry_t;
struct vns_fsm_t {
    // Points back to the flow this machine belongs to. The machine itself is stored in the
    // connection (vns_conn_block_t), not in the flow, so the pointer must not outlive the flow
    // entry.
    vns_flowentry_t *appctx;
    uint8_t state;
    uint8_t event;
    uint8_t type;  // 0 TCP, 1 generic
    uint8_t valid;
    uint8_t pad[4];
};
static_assert(sizeof(vns_fsm_t) == 16);
struct vns_fsm_event_ctx_t {
    uint8_t apply;
    uint8_t next_event;
    vns_fsm_t *fsm;
};
// Declared ahead because the handler type takes a row and a row holds a handler.
struct vns_fsm_transition_t;
typedef uint32_t (*vns_fsm_handler_t)(vns_fsm_event_ctx_t *ec, const vns_fsm_transition_t *row,
                                      vns_flowentry_t *fe, uint64_t arg);
struct vns_fsm_transition_t {
    uint8_t oldstate;
    uint8_t event;
    uint8_t newstate;
    uint8_t spare;
    // Fills the four bytes before the 8-byte aligned handler, which keeps the row at 16 bytes and
    // lets the tables initialise each field by position.
    uint32_t spare2;
    vns_fsm_handler_t handler;
};
static_assert(sizeof(vns_fsm_transition_t) == 16);
struct vns_fsm_desc_t {
    uint8_t num_events;
    uint8_t num_states;
    uint8_t invalid_state;
    uint8_t default_event;
    const char *const *state_names;
    const char *const *event_names;
    const vns_fsm_transition_t *transitions;
    // Two subscripts lead to a pointer to a row, so the matrix refers to the rows of transitions
    // instead of copying them; the table has to live as long as the matrix does.
    const vns_fsm_transition_t ***matrix;
    void (*print)(const vns_flowentry_t *fe, const vns_fsm_transition_t *row);
};
// The values are also positions in vns_tcpfsm_state_str, which has 13 entries for 0 to 12. A new
// state has to be added there as well, and to the transition table whose length is declared below.
enum : uint8_t {
    VNS_TCP_CLOSED = 0,
    VNS_TCP_OPEN = 1,
    VNS_TCP_S_SEEN = 2,
    VNS_TCP_OAS_SEEN = 3,
    VNS_TCP_S_AS_SEEN = 4,
    VNS_TCP_S_OAS_SEEN = 5,
    VNS_TCP_ESTABLISHED = 6,
    VNS_TCP_F_SEEN = 7,
    VNS_TCP_OAF_SEEN = 8,
    VNS_TCP_F_AF_SEEN = 9,
    VNS_TCP_F_OAF_SEEN = 10,
    VNS_TCP_TIMEWAIT = 11,
    VNS_TCP_INVALID = 12,
};
// Numbered 0 to 12 to match the 13 strings of vns_tcpfsm_event_str; inserting an event in the
// middle shifts the names of those after it.
enum : uint8_t {
    VNS_TCPEV_INVALID = 0,
    VNS_TCPEV_OPEN = 1,
    VNS_TCPEV_SYN = 2,
    VNS_TCPEV_OACKFORSYN = 3,
    VNS_TCPEV_ACKFORSYN = 4,
    VNS_TCPEV_FIN = 5,
    VNS_TCPEV_OACKFORFIN = 6,
    VNS_TCPEV_ACKFORFIN = 7,
    VNS_TCPEV_RST = 8,
    VNS_TCPEV_TIMEOUT = 9,
    VNS_TCPEV_CLOSE = 10,
    VNS_TCPEV_FLOWNOTIFY = 11,
    VNS_TCPEV_DEFAULT = 12,
};
// The generic machine has its own small numbering: state 1 is OPEN in both machines, but 2 is
// CLOSING here and S_SEEN for TCP. A state number therefore means nothing without the machine's
// type.
enum : uint8_t { VNS_GEN_CLOSED = 0, VNS_GEN_OPEN = 1, VNS_GEN_CLOSING = 2, VNS_GEN_INVALID = 3 };
enum : uint8_t {
    VNS_GENEV_INVALID = 0,
    VNS_GENEV_OPEN = 1,
    VNS_GENEV_CLOSE = 2,
    VNS_GENEV_ABORT = 3,
    VNS_GENEV_TIMEOUT = 4,
    VNS_GENEV_DEFAULT = 5,
};
extern vns_fsm_desc_t vns_fsm_desc[2];
// The row counts are part of the declarations, so adding or removing a transition means changing
// the number here along with the definition.
extern const vns_fsm_transition_t vns_tcpfsm_transitions[52];
extern const vns_fsm_transition_t vns_genfsm_transitions[10];
extern const char *const vns_tcpfsm_state_str[13];
extern const char *const vns_tcpfsm_event_str[13];
extern const char *const vns_genfsm_state_str[4];
extern const char *const vns_genfsm_event_str[6];

uint32_t vns_fsm_module_init(void);
void vns_fsm_module_fini(void);
const vns_fsm_transition_t ***vns_fsm_construct(vns_fsm_desc_t *d);
void vns_fsm_init(vns_fsm_t *m, vns_flowentry_t *fe, uint8_t state, uint8_t type);
void vns_fsm_fini(vns_fsm_event_ctx_t *ec);
void vns_fsm_gen_event(vns_fsm_event_ctx_t *ec, uint8_t event);
struct vns_connentry_t;
uint32_t vns_fsm_crank_with_check(vns_fsm_t *m, uint8_t event, uint64_t arg, vns_connentry_t *ce,
                                  vns_flowentry_t *fe, const char *caller);
void vns_fsm_dump(uint32_t type, char *buf);
// A transition's line in the log of its machine type.
void vns_tcpfsm_print(const vns_flowentry_t *fe, const vns_fsm_transition_t *row);
void vns_genfsm_print(const vns_flowentry_t *fe, const vns_fsm_transition_t *row);
// Milliseconds of a generic machine's state.
uint32_t vns_gen_get_state_timeout(const vns_flowentry_t *fe, uint8_t state, bool abort);
// Rounds down: 1000 ms gives 8 ticks, 125 ms gives 1, and anything below 125 ms gives 0. The
// product is 32 bits wide, so ms must stay below 536,870,912 for the result to hold.
inline uint32_t vns_ms_to_ticks(uint32_t ms)
{
    return (uint32_t)(ms * 8u) / 1000u;
}

// ---- Tables ----
struct __attribute__((packed)) vns_flowkey_t {
    uint8_t layer;  // bits 0-3 layer, bit 4 ingress evaluation
    uint8_t proto;
    uint16_t ethertype;
    uint32_t seg;
    uint32_t dip;
    uint32_t sip;
    uint16_t dport;
    uint16_t sport;
    uint32_t dltl;
    uint32_t sltl;
    uint8_t mac1[6];  // destination MAC
    uint8_t mac2[6];  // source MAC
    uint16_t path;
};
static_assert(sizeof(vns_flowkey_t) == 42);

// One direction of a connection. Its fixed size and the timer offset are asserted below, and the
// pad fields are named after their byte offset (pad61 is at 61, pad100 at 100), which helps to
// check the layout when a field is added.
struct vns_flowentry_t {
    uint8_t valid;
    uint8_t proto;
    uint8_t index;
    uint8_t layer;
    uint32_t flags;
    // The full identifier with its incarnation. Comparing it with the identifier used for a lookup
    // shows whether the slot still holds the same flow.
    uint32_t fid;
    uint32_t cid;
    uint32_t hash;
    uint16_t ethertype;
    uint8_t reply_action;
    uint8_t reply_offload;
    uint32_t seg;
    uint32_t sip, dip;
    uint16_t sport, dport;
    uint8_t smac[6], dmac[6];
    uint32_t traffic;
    uint8_t frags_held;
    uint8_t src_rec, dst_rec;
    uint8_t src_ver;
    uint8_t dst_ver;
    uint8_t pad61;
    uint16_t src_path;
    uint16_t dst_path;
    uint16_t pad66;
    uint32_t sltl, dltl;
    uint8_t src_act[3], dst_act[3];
    uint8_t src_off[3], dst_off[3];
    uint16_t src_eval, dst_eval;
    uint8_t src_nsvc, dst_nsvc;
    uint16_t vsn;
    // Sixteen bits at 8 ticks a second reach 65,535 ticks, about 2 hours 16 minutes.
    uint16_t last_timer_ticks;
    uint16_t refreshes;
    uint32_t pad100;
    // Embedded, not allocated apart: vns_timeout_handler is given a pointer to this member and the
    // flow is found around it at the fixed offset 104. The timer must therefore no longer hold the
    // entry when the flow's memory is released.
    aid_timer_entry_t tmr_entry;
    void *frag_list;
    uint32_t fp_words[4];
    int32_t fp_count;
    uint32_t pad156;
};
static_assert(sizeof(vns_flowentry_t) == 160);
static_assert(offsetof(vns_flowentry_t, tmr_entry) == 104);

// A connection's per-direction machine block: the machine, then for TCP the
// direction's tracking state (its own sequence space and what the other side
// announced for it) whose last u16 is the stateful-check setting.
struct vns_conn_block_t {
    // Sits at offset 0 of the block; the tracking fields after it have meaning only when the
    // connection is TCP.
    vns_fsm_t fsm;
    uint32_t isn, una, nxt, wl1, wl2;
    uint16_t wnd;
    uint16_t mss;
    uint8_t sack;
    uint8_t scale;
    uint16_t rwnd;
    uint32_t rnxt;
    uint16_t flags;  // learned flags
    uint8_t pad50[4];
    uint16_t checks;  // bit 0 SeqPastWin, 1 WinVari, 2 InvalidACK
};
static_assert(offsetof(vns_conn_block_t, rnxt) == 44 && offsetof(vns_conn_block_t, checks) == 54);
static_assert(sizeof(vns_conn_block_t) == 56);
// Joins the two directions: element i of fid and of blk belong to the same direction, so a flow
// reaches its machine through its cid and its index. The size is a 24-byte head plus two blocks of
// 56.
struct vns_connentry_t {
    uint8_t valid;
    uint8_t proto;
    uint16_t flags;
    uint32_t cid;
    uint32_t fid[2];
    uint8_t in_first[2];
    uint8_t eg_first[2];
    uint16_t vsn;
    uint16_t pad22;
    vns_conn_block_t blk[2];
};
static_assert(sizeof(vns_connentry_t) == 136);

// The low bits of the four slot words do not belong to a flow identifier: they carry the used
// count, the two halves of the chain link and the chain count, as the accessors below read them. A
// slot must be masked before it is used as a flow's index, and a write to one has to preserve
// these bits.
struct vns_flowhashbucket_t {
    uint32_t slot[4];
    uint32_t check[4];
};
static_assert(sizeof(vns_flowhashbucket_t) == 32);

struct vns_flowstats_blk_t {
    uint64_t c[VNS_FM_STATS];
};
static_assert(sizeof(vns_flowstats_blk_t) == 504);

// The per-call record of every flow-manager entry point.
struct vns_flow_callrec_t {
    uint16_t vsn;
    uint16_t conn_vsn;
    // Collected without touching the shared 64-bit totals, which vns_add_counts can then raise in
    // one pass. Each counter is one byte, so a single call may count an event at most 255 times
    // before it wraps to 0.
    uint8_t deltas[VNS_FM_STATS];
    uint8_t *dp;
};

// One element of a flow's list of held service fragments.
inline constexpr uint32_t VNS_FRAGS_PERLIST = 4;
// Three full list elements of VNS_FRAGS_PERLIST entries (3 * 4 = 12).
inline constexpr uint32_t VNS_FRAGS_PERFLOW = 12;
// The flow counter of a fragment refused as a repeat of a held one (same
// sequence number and offset).
inline constexpr uint32_t VNS_FS_FRAG_REPEAT = 62;
// The flow counter of a held fragment freed unpaired to make room for a
// newer one (its partner never came back).
inline constexpr uint32_t VNS_FS_FRAG_EVICTED = 57;
struct vns_fragent_t {
    uint32_t seqno;
    uint16_t offset;
    uint16_t len;
    void *pkt;
};
static_assert(sizeof(vns_fragent_t) == 16);
// Elements are chained through next, so a flow holding few fragments needs one element of 80
// bytes: a 16-byte head and four entries of 16.
struct vns_fraglist_t {
    vns_fraglist_t *next;
    uint32_t fid;
    uint8_t count;
    uint8_t pad13[3];
    vns_fragent_t ent[VNS_FRAGS_PERLIST];
};
static_assert(sizeof(vns_fraglist_t) == 80);

// Flow-manager state.
struct vns_fm_t {
    qk_heap_t *ht_heap, *ft_heap, *ct_heap, *tmr_heap, *htlock_heap, *ctlock_heap;
    // A table of pointers to buckets, not of buckets, so reaching one costs an extra load. The
    // chain, flow and connection tables have the same form.
    vns_flowhashbucket_t **hashtable;
    vns_flowhashbucket_t **chaintable;
    aid_fl_t *chain_fl;
    vns_flowentry_t **flowtable;
    // One incarnation byte per index, held outside the flow entries so that the count survives an
    // entry being freed and the next flow in that slot gets a different identifier.
    uint8_t *fid_inc;
    aid_fl_t *fid_fl;
    vns_connentry_t **conntable;
    aid_fl_t *cid_fl;
    uint8_t *cid_inc;
    qk_mempool_t *bucket_pool, *flow_pool, *conn_pool, *frag_pool, *stats_pool;
    vns_flowstats_blk_t *stats[VNS_FM_NODES];
    qk_spinlock_t *ht_locks;
    qk_spinlock_t *ct_locks;
    // One lock for each of the three free lists, so taking a chain block, a flow index and a
    // connection index do not contend with one another.
    qk_spinlock_t chain_fl_lock, fid_fl_lock, cid_fl_lock;
    aid_timer_t *timer;
    uint32_t started;
};
extern vns_fm_t vns_fm;
extern uint32_t vns_flow_timeouts[8];
// A time-out in milliseconds: operation 1124 stores them while the flows'
// state changes read them, both atomically.
inline uint32_t vns_flow_timeout(uint32_t i)
{
    // Relaxed order makes the single value whole but promises nothing between two of them: a
    // reader may see one time-out from before an update and another from after it. The index is
    // not checked and must be below 8.
    return __atomic_load_n(&vns_flow_timeouts[i], __ATOMIC_RELAXED);
}
extern uint64_t vns_flow_cbinfo[4];
extern uint32_t vns_emb_flow_count;

// Lock helpers (tagged for the lock-count hook).
void vns_bucket_lock(uint32_t hash);
void vns_bucket_unlock(uint32_t hash);
void vns_conn_lock(uint32_t cid);
void vns_conn_unlock(uint32_t cid);
// Null before the table exists. The mask keeps any identifier inside the table but does not
// validate it: index 0x20005 lands on slot 5. The incarnation is ignored too, so the caller must
// test for null and compare the entry's fid before relying on it.
inline vns_flowentry_t *vns_flow_at(uint32_t fid)
{
    return vns_fm.flowtable ? vns_fm.flowtable[vns_id_index(fid) & (VNS_FLOWS - 1)] : nullptr;
}
// As for flows: the slot is found by masking and the incarnation is not compared, so the entry may
// be null or belong to a later connection than the identifier named.
inline vns_connentry_t *vns_conn_at(uint32_t cid)
{
    return vns_fm.conntable ? vns_fm.conntable[vns_id_index(cid) & (VNS_CONNS - 1)] : nullptr;
}
// Starts fetching a connection's entry and lock, ahead of its pair lookup.
inline void vns_conn_prefetch(uint32_t cid)
{
    // A prefetch itself does not fault on a bad address, but the next line really loads the
    // pointer from the table, and that needs the table to be there.
    if (!vns_fm.conntable || !vns_fm.ct_locks)
        return;
    __builtin_prefetch(vns_fm.conntable[vns_id_index(cid) & (VNS_CONNS - 1)]);
    // The same masking as the lock count requires: connection index 517 prefetches lock 5.
    __builtin_prefetch(&vns_fm.ct_locks[vns_id_index(cid) & (VNS_CT_LOCKS - 1)]);
}
inline vns_conn_block_t *vns_conn_block(vns_connentry_t *ce, uint32_t index)
{
    // The mask keeps the index to the two blocks, so 2 would give block 0 instead of reading past
    // the array.
    return &ce->blk[index & 1];
}
inline void vns_delta(uint8_t *d, uint32_t n)
{
    // A null record means the caller keeps no counts, and a number outside the table is dropped;
    // neither is an error.
    if (d && n < VNS_FM_STATS)
        d[n]++;
}
// Adds n byte counters to their 64-bit totals; a call moves few of them,
// so runs of eight that are all zero are passed over whole.
inline void vns_add_counts(uint64_t *total, const uint8_t *d, uint32_t n)
{
    // Shared by both loops, so the second goes on where the first stopped. With n = 63 the first
    // covers 0 to 55 in seven runs of eight and the second adds 56 to 62 one by one.
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        // Copied and not read through a cast pointer, because the counters need not be 8-byte
        // aligned: in vns_flow_callrec_t they start at offset 4.
        memcpy(&w, d + i, 8);
        if (w == 0)
            continue;
        for (uint32_t j = i; j < i + 8; j++)
            total[j] += d[j];
    }
    for (; i < n; i++)
        total[i] += d[i];
}
// The bucket block's used count, chain link and head chain count.
inline uint32_t vns_bucket_used(const vns_flowhashbucket_t *b)
{
    return b->slot[0] & 0xF;
}
inline uint32_t vns_bucket_link(const vns_flowhashbucket_t *b)
{
    // The 16-bit link is split over two slots, low byte first: low bytes 0x34 in slot 1 and 0x12
    // in slot 2 give 0x1234. That is wide enough for all 16,384 chain blocks.
    return (b->slot[1] & 0xFF) | (b->slot[2] & 0xFF) << 8;
}
inline uint32_t vns_bucket_chaincount(const vns_flowhashbucket_t *b)
{
    return b->slot[3] & 0xFF;
}

// 34.111
uint32_t vns_classify_packet(qk_packet_context *ctx);
void vns_build_flow_key(qk_packet_context *ctx, vns_flowkey_t *k);
uint32_t vns_flow_key_match(const vns_flowkey_t *k, const vns_flowentry_t *f, uint32_t dir);
vns_flowentry_t *vns_flow_bucket_lookup(const vns_flowkey_t *k, vns_flowhashbucket_t *b, uint32_t dir);
void vns_init_connentry(uint8_t proto, uint32_t cid, uint16_t vsn);
void vns_initialize_flowfsm(vns_flowentry_t *f, uint32_t index);
uint32_t vns_bind_flow_to_conn(vns_flowentry_t *f, uint32_t cid);
uint32_t vns_free_connentry(uint32_t cid, uint32_t word, uint8_t *deltas);
void vns_free_connid(uint32_t cid, uint32_t word, uint8_t *deltas);
void vns_free_flowid(uint32_t index, uint32_t word, uint8_t *deltas);
void vns_free_chainhashbucket(uint32_t index);
void vns_update_flowdestroy_stats(const vns_flowentry_t *f, uint32_t word, uint8_t *deltas);
void vns_flowstats_update_locked(uint16_t vsn, uint32_t word, const uint8_t *deltas, uint16_t count);
void vns_refresh_timer(vns_flowentry_t *f);
uint32_t vns_get_app_flow_timeout(const vns_flowentry_t *f, uint32_t *ms);
void vns_fm_init_tcpchecks(const vns_flowentry_t *f, vns_conn_block_t *blk);
bool vns_flowchecks_allowed(uint16_t vsn);
uint32_t vns_flow_quick_value(const vns_flowentry_t *f);

// 34.112
uint32_t vns_flowtimer_start(vns_flowentry_t *fe, uint32_t ticks);
void vns_flowtimer_stop(vns_flowentry_t *fe);
uint32_t vns_gen_destroy_flow(vns_flowentry_t *fe, uint32_t cid);
uint32_t vns_any_tout_destroy(vns_flowentry_t *fe);
void vns_timeout_handler(aid_timer_entry_t *e, uint64_t cookie);
void vns_process_flow_timeout(vns_flowentry_t *fe, vns_flow_callrec_t *cr, vns_flow_note *notes);
void vns_free_flowentry(uint32_t index, uint16_t vsn, uint8_t *deltas);
uint32_t vns_flow_hash_delete(vns_flowentry_t *fe, uint32_t free_it, vns_flow_callrec_t *cr);
uint32_t vns_destroy_marked_flow(vns_flowentry_t *fe, vns_flow_callrec_t *cr);
void vns_release_conn(uint32_t cid, vns_flow_callrec_t *cr);
void vns_flowstats_credit_cid(uint16_t vsn, uint8_t *deltas, uint32_t count);
void vns_callrec_init(vns_flow_callrec_t *cr, uint16_t vsn);
void vns_callrec_settle(vns_flow_callrec_t *cr);

// 34.125
void vns_flow_candidates(const vns_flowkey_t *k, uint32_t dir, uint32_t *h1, uint32_t *h2);
vns_flowentry_t *vns_flow_lookup(const vns_flowkey_t *k, vns_flow_callrec_t *cr, uint32_t *bucket, uint32_t dir);
uint32_t vns_flow_hash_insert(vns_flowentry_t *f, vns_flowhashbucket_t *h, uint32_t emb, vns_flow_callrec_t *cr);
vns_flowentry_t *vns_lookup_embryonic_flow(uint32_t ip, uint16_t port, uint8_t proto, uint32_t *bucket);
uint32_t vns_alloc_flowid(vns_flow_callrec_t *cr);
uint32_t vns_alloc_connid(uint32_t word, uint8_t *deltas);
uint8_t vns_alloc_flowincid(uint32_t index);
uint8_t vns_alloc_connincid(uint32_t index);
vns_flowentry_t *vns_init_flowentry(qk_packet_context *ctx, vns_flow_callrec_t *cr, uint32_t bucket, uint32_t dir,
                                    uint32_t index, uint32_t fid);
uint32_t vns_create_flows(qk_packet_context *ctx, const vns_flowkey_t *k, vns_flow_callrec_t *cr, uint32_t *fb,
                          uint32_t emb_fid, uint32_t cid);
// An embryonic flow is described by one address, port and protocol, the same three that
// vns_lookup_embryonic_flow takes, so it can be set up before the rest of the connection's
// addressing is known.
struct vns_emb_flow_req_t {
    uint32_t ip;
    uint16_t port;
    uint16_t vsn;
    uint8_t proto;
    uint8_t action;
    uint8_t offload;
    uint32_t parent;
};
uint32_t vns_flow_create_embryonic(uint32_t word, const vns_emb_flow_req_t *q);
void vns_map_skein_id(uint32_t index, uint32_t eef, uint32_t eif);

// 34.122
bool vns_svc_use_reply_action(uint16_t path, uint8_t svc);
void vns_get_flow_cached_actions(qk_packet_context *ctx, const vns_flowentry_t *f);
void vns_get_default_flow_cached_actions(qk_packet_context *ctx);
void vns_icmp_error_source_check(qk_packet_context *ctx);
uint8_t vns_get_flow_action(qk_packet_context *ctx, vns_flowentry_t *f);
uint8_t vns_update_flow_policy_action(qk_packet_context *ctx, vns_flowentry_t *f, uint32_t dir, uint32_t record);
uint32_t vns_flow_reset_eval(qk_packet_context *ctx, vns_flowentry_t *f, uint32_t dir);
uint32_t vns_flow_bind_side(qk_packet_context *ctx, vns_flowentry_t *f, uint32_t dir);
uint32_t vns_flow_update_eval_id(qk_packet_context *ctx, vns_flowentry_t *f, uint32_t dir);
void vns_flow_mark_peer_reply(qk_packet_context *ctx, uint32_t fid, uint32_t cid, uint32_t index, uint8_t offload,
                              uint32_t peer);

// 34.113
uint32_t vns_process_l3packet(qk_packet_context *ctx, vns_flow_callrec_t *cr);
uint32_t vns_process_l4flow(qk_packet_context *ctx, vns_flow_callrec_t *cr, vns_flowentry_t *f, uint32_t *bind);
void vns_process_pairflow(qk_packet_context *ctx, vns_flow_callrec_t *cr, vns_flowentry_t *pair, uint32_t event);
void vns_fsm_pe_update(vns_flowentry_t *f, uint8_t action);
uint32_t vns_get_pair_fid(uint32_t cid, uint32_t fid);
void vns_set_flow_egress_result(qk_packet_context *ctx);
bool vns_ctx_is_ipfrag(const qk_packet_context *ctx, bool *first);

// 34.126
uint32_t vns_process_invalidfid_vsn_packet(qk_packet_context *ctx, vns_flowkey_t *k, vns_flow_callrec_t *cr,
                                           uint32_t *ids, uint8_t *action);
void vns_flow_update_events(qk_packet_context *ctx, const vns_flow_note *n);

// What the TCP tracking and the service fragment pairing give the flow
// manager.
uint32_t vns_process_tcpflow(qk_packet_context *ctx, vns_flowentry_t *f);
void vns_process_tcppairflow(qk_packet_context *ctx, vns_flowentry_t *pair, uint32_t event);
void vns_update_tcpflow_fsm_and_wndscale(vns_flowentry_t *f, uint8_t ws0, uint8_t ws1);
void vns_retrieve_tcp_notedata(const vns_flowentry_t *f, vns_flow_note *notes, uint32_t k);
void vns_update_tcp_flow(vns_flowentry_t *f, const vns_flow_note *n);
// The application's connection callback (the last function of
// vns_flow_cbinfo, given the context word and this record) around the
// tracking of a segment: phase 0 before, 1 after.
struct vns_tcpflow_cbrec {
    uint32_t cid;
    uint8_t phase;
};
void vns_tcpflow_cb(vns_connentry_t *c, uint8_t phase);
// Service fragment pairing, under f's bucket lock: 0 when the piece completed
// a pair (the joined packet in the context), -1 when it was held (context's
// packet taken, service flag 0x1000), refused, or the join failed.
uint32_t vns_flow_process_fragment(qk_packet_context *ctx, vns_flowentry_t *f);

// Fast-path hooks: the offload actions' prepare and statistics functions
// and the fast-path copy of a TCP connection.
struct vns_fp_key_t {
    // The full identifier goes into the key, so a reused slot with another incarnation gives a
    // different key.
    uint32_t fid;
    uint16_t vsn;
    uint16_t spare;
};
static_assert(sizeof(vns_fp_key_t) == 8);
struct vns_fp_conn_key_t {
    uint32_t cid;
    uint8_t index;
    uint8_t pad[3];
};
static_assert(sizeof(vns_fp_conn_key_t) == 8);
// Passed as the untyped first argument of the prepare functions. The compiler cannot check that,
// so callers have to hand over exactly this type.
struct vns_fp_pair_t {
    vns_flowentry_t *fe;
    qk_packet_context *ctx;
};
struct vns_fp_stats_t {
    uint64_t w[2];
    const uint32_t *counts;
};
inline constexpr uint32_t VNS_FP_CONN_REC = 68;
// The same bit as VNS_CF_FASTPATH in the connection's flags; the two definitions must stay equal.
inline constexpr uint16_t VNS_CONN_F_FASTPATH = 1u << 2;
struct vns_fp_tcpnotify_t {
    uint32_t cid;
    uint32_t op;
};
int32_t vns_fp_prepare(void *pair, void *, void *, void *out);
int32_t vns_fp_prepare_conn(void *pair, void *, void *conn_out, void *out);
int32_t vns_fp_stats_13(void *key, void *rec);
int32_t vns_fp_stats_14(void *key, void *rec);
int32_t vns_fp_stats_conn(void *key, void *rec);
// No length is passed, so the buffer must have room for the whole record.
void vns_fp_conn_record(const vns_connentry_t *ce, uint8_t *rec);
void qk_skein_conn_add_fp(uint32_t cid);
int32_t qk_skein_conn_delete_notify(void *, void *cid);
int32_t qk_skein_conn_tcpflow_notify(void *, void *req);
// Hands the fast path the mapping words of removed flows (four words a
// flow, and their count); a host without a fast path has nothing to drop.
int32_t vns_del_fastpath_flows(void *words, void *count);
