// The MAC forwarding table: one table `ft` keyed by (bridge domain, MAC) for
// every bridge domain, its entries, learning, ageing and the per-domain
// operations of the agent.
//
// Layout: 4093 slots, each a sorted chain of 64-byte nodes under its own
// read-write lock, with an index of the chain's first nodes (their keys and
// lookup answers beside the lock). Slot index = 12-bit polyhash of (bd, MAC
// bytes 2-5) masked with 0xffc, so only slots that are multiples of 4 hold
// nodes; walks and cursors still visit all 4093 and expose slot indices to
// the agent.
//
// Locks, in order: the domain's MAC-table lock (qk_bd.h), one slot lock,
// rt_total_lock, rt_vnic_lock. At most one slot lock at a time. A node is read
// or changed only under its slot's lock; nothing hands a node pointer out of
// the lock. Destroyed nodes go back to the pool through the deferred-free
// service.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_fte.h>

#include "qk_keyhash.h"
#include <hsw/qk_ltl.h>

#include "bridge/qk_ft_rwlock.h"

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

inline constexpr uint32_t BRIDGE_RT_NSLOTS = 4093;
inline constexpr uint32_t BRIDGE_RT_LAST_SLOT = 4092;
inline constexpr uint32_t BRIDGE_RT_MASK = 0xffc;
inline constexpr uint32_t QK_FT_MAX_TOTAL = 32000;    // entries in the table
inline constexpr uint32_t QK_FT_MAX_DYNAMIC = 31000;  // entries that are not a vNIC's own MAC
inline constexpr uint32_t QK_FT_MAX_PER_BD = 4096;
inline constexpr uint32_t QK_RTNODE_POOL_MAX = 0x40000;
inline constexpr uint32_t QK_RTNODE_POOL_PREALLOC = 1000;
inline constexpr uint32_t QK_FT_WALK_BUDGET = 4096;   // nodes per resumable call
inline constexpr uint32_t QK_FT_SECURE_PENDING_SECS = 5;
inline constexpr uint32_t QK_FT_DEFAULT_AGING = 300;

// An uplink or a port channel: the fabric side of an entry.
inline bool qk_ltl_uplink_side(uint32_t ltl)
{
    return qk_ltl_is_physical(ltl) || qk_ltl_is_pc(ltl);
}

enum : uint32_t {
    QK_FT_LOCK_RANK_SLOT = 4,
    QK_FT_LOCK_RANK_TOTAL = 5,
    QK_FT_LOCK_RANK_VNIC = 6,
};

// brt_flags
enum : uint8_t {
    IFBAF_STATIC = 0x01,
    IFBAF_SWINSTALL = 0x02,
    IFBAF_PVLAN = 0x04,
    IFBAF_SECURE = 0x08,
    IFBAF_NOLOOPCHECK = 0x10,  // request only: move without loop check
    IFBAF_SECURE_PENDING = 0x20,
    IFBAF_DROP = 0x40,
    IFBAF_DIRTY = 0x80,
    IFBAF_STATIC_DROP = 0x41,  // exactly this value: drop frames of the address
};
// brt_macflags
enum : uint8_t {
    BRT_MACF_PORT_ADDR = 0x01,
    BRT_MACF_VNIC = 0x02,
};

struct bridge_rtnode {
    bridge_rtnode *brt_next;
    bridge_rtnode *brt_prev;  // previous node, or the slot's head block
    uint32_t brt_ltl;
    uint32_t brt_svlan;
    uint64_t brt_start_time;
    uint8_t brt_flags;
    uint8_t brt_macflags;
    uint8_t brt_mac[6];
    uint8_t brt_dsn;
    uint8_t pad0;
    uint16_t bd;
    uint32_t brt_ip;
    uint64_t brt_mactbl_handle;
    uint16_t brt_slot;
    uint16_t pad1;
    uint32_t encapid;
};
static_assert(sizeof(bridge_rtnode) == 64);
static_assert(offsetof(bridge_rtnode, brt_next) == 0);

// Chain nodes a slot indexes.
inline constexpr uint32_t BRIDGE_RT_INDEX = 18;
// Indexed keys that share the lock's cache line.
inline constexpr uint32_t BRIDGE_RT_INDEX_LINE0 = 7;
// Indexed keys in the first two lines.
inline constexpr uint32_t BRIDGE_RT_INDEX_LINE1 = 15;

// Five cache lines: the count, the lock and the first seven key words in the
// first, eight more in the second; the rest of the keys, the chain and the
// nodes of the key words after them. A frame lookup reads the first line,
// and the second for a key past the seventh. With an odd number of lines a
// slot, the slots' first lines fall in every set of the processor's caches.
struct alignas(64) bridge_rtslot {
    uint32_t count;
    qk_ft_rwlock_t lock;
    // The chain's first min(count, BRIDGE_RT_INDEX) nodes in chain order:
    // key[i] holds node[i]'s key, exactly, and its lookup answer (see
    // qk_mac_hash.h). Linking and unlinking a node keep both in step; every
    // release of the write lock brings the answers up to date with the
    // nodes. Walks and cursors follow the chain.
    uint64_t key[BRIDGE_RT_INDEX];
    bridge_rtnode *head;   // 64-byte head block; its brt_next is the first node
    bridge_rtnode *first;  // the head block's first word
    bridge_rtnode *node[BRIDGE_RT_INDEX];
};
static_assert(sizeof(bridge_rtslot) == 5 * 64);
static_assert(offsetof(bridge_rtslot, key) + 8 * BRIDGE_RT_INDEX_LINE0 == 64);
static_assert(offsetof(bridge_rtslot, key) + 8 * BRIDGE_RT_INDEX_LINE1 == 128);

struct bridge_rtable {
    uint32_t rt_age_cursor;
    uint32_t rt_export_cursor;
    bridge_rtslot *rt_slots;
    uint32_t rt_nslots;
    uint32_t rt_mask;
    uint64_t rt_total_entries;
    qk_ft_rwlock_t rt_total_lock;
    uint32_t rt_vnic_entries;
    qk_ft_rwlock_t rt_vnic_lock;
    void *rt_slots_mem;  // the allocation rt_slots is aligned within
};

struct qk_ft_aging_stats_t {
    uint32_t runs;
    uint32_t aged_entries;
    uint32_t failures;
    uint32_t last_run_sec;
    uint32_t last_run_msec;
    uint32_t rejected_entries;
};
static_assert(sizeof(qk_ft_aging_stats_t) == 24);

extern bridge_rtable ft;
extern qk_ft_aging_stats_t qk_ft_aging_stats;
extern uint32_t qk_global_aging_counter;
// The global ageing time in seconds.
uint32_t qk_get_global_aging(void);
// Matching the next MAC entry of a domain by a filter is not done: 2 without
// either buffer, 4 for a domain that does not exist, else 3.
uint32_t qk_match_next_bd_ft(uint32_t bd, void *buf1, void *buf2);
// The domain of a port's VLAN (kind 1, VLAN below 4095, no segment: the
// VLAN's private-VLAN primary) or of its segment (VLAN 0): the HWBD, else 0.
uint32_t qk_resolve_port_hwbd(uint32_t kind, uint32_t vlan, uint32_t segment);
extern uint8_t *bridge_vxlan_macd_flags;  // 4093 bytes, one mark per slot
// Module slots whose software-installed entries are not stale-aged: a
// bitset (size word, then the bits, module slot k at 0x80 >> (k % 8) of
// byte k / 8).
struct qk_slot_bitmap_t {
    uint32_t size;  // 128
    uint8_t bits[128];
};
static_assert(sizeof(qk_slot_bitmap_t) == 132);
extern qk_slot_bitmap_t offline_slot_bmp;
extern uint8_t ignore_offline_slot_bmp;
extern int32_t qk_pvlan_syslog_mac_error;

// ---------------------------------------------------------------------------
// The agent's entry record and request records (host byte order)
// ---------------------------------------------------------------------------


// qk_fte_batch (qk_fte_batch_req) and qk_mac_count_filter: <hsw/qk_fte.h>.

struct qk_fte_slotwise {
    uint32_t bd;
    uint32_t slot;
    qk_fte fte;
};
static_assert(sizeof(qk_fte_slotwise) == 52);

struct qk_ft_flush_cookie {
    uint8_t mac[6];
    uint8_t complete;
    uint8_t pad;
    uint32_t cookie_bd;
    uint32_t unused;
};
static_assert(sizeof(qk_ft_flush_cookie) == 16);

struct qk_global_config {
    uint32_t uufb;
    uint32_t storm_control;
    uint32_t storm_interval;
    uint32_t aging_time;
};
static_assert(sizeof(qk_global_config) == 16);
struct qk_global_config_result {
    uint32_t uufb_failed;
    uint32_t storm_failed;
    uint32_t interval_failed;
    uint32_t aging_failed;
};
static_assert(sizeof(qk_global_config_result) == 16);

struct qk_ft_num_entries {
    uint64_t total;
    uint32_t vnic;
    uint32_t pad;
};
inline constexpr uint32_t QK_FT_NUM_ENTRIES_SIZE = 12;

// ---------------------------------------------------------------------------
// Layout, hash, pool, counters (mac_table.cpp)
// ---------------------------------------------------------------------------

uint32_t bridge_rthash(uint32_t bd, const uint8_t *mac);
// Byte-wise address order: the difference of the first differing bytes.
int bridge_mac_cmp(const uint8_t *a, const uint8_t *b);
uint32_t bridge_rtable_init(bridge_rtable *table, uint32_t unused, uint32_t nslots);
void bridge_rtable_fini(bridge_rtable *table);
void *qk_table_alloc(uint32_t size);
void qk_table_free(void *p);
int qk_rtnode_init(void);
int qk_rtnode_exit(void);
bridge_rtnode *qk_rtnode_alloc(void);
// Returns a node that never was in the table to the pool at once.
void qk_rtnode_free(bridge_rtnode *node);
// Hands a node that has left the table back to the pool after the frame
// path's readers (deferred free).
void qk_rtnode_retire(bridge_rtnode *node);
bool qk_rtnode_pool_exists(void);
// Free objects of the node pool.
uint32_t qk_rtnode_pool_free_count(void);
// The MAC tables' write generation: one more at every take of a slot's write
// lock, before anything under it links, unlinks or changes a node. A look-up
// made after reading a value answers as a fresh one does for as long as the
// value stays the same (qk_mac_memo.h).
extern uint32_t bridge_rtgen;
inline uint32_t bridge_rtgen_read(void)
{
    return __atomic_load_n(&bridge_rtgen, __ATOMIC_ACQUIRE);
}
inline void bridge_rtgen_bump(void)
{
    __atomic_fetch_add(&bridge_rtgen, 1u, __ATOMIC_RELAXED);
}
inline int qk_ft_slot_write_lock(bridge_rtslot *slot)
{
    qk_ft_write_lock_at(&slot->lock, "qk_ft_slot_write_lock", __LINE__);
    bridge_rtgen_bump();
    return 0;
}
// Brings the slot's lookup answers up to date with its indexed nodes; the
// caller holds the write lock.
void bridge_rtslot_sync(bridge_rtslot *slot);
inline int qk_ft_slot_write_unlock(bridge_rtslot *slot)
{
    bridge_rtslot_sync(slot);
    qk_ft_write_unlock_at(&slot->lock, "qk_ft_slot_write_unlock", __LINE__);
    return 0;
}
inline int qk_ft_slot_read_lock(bridge_rtslot *slot)
{
    qk_ft_read_lock_at(&slot->lock, "qk_ft_slot_read_lock", __LINE__);
    return 0;
}
inline int qk_ft_slot_read_unlock(bridge_rtslot *slot)
{
    qk_ft_read_unlock_at(&slot->lock, "qk_ft_slot_read_unlock", __LINE__);
    return 0;
}
void qk_ft_incr_total_l2_entries(bridge_rtable *table);
void qk_ft_decr_total_l2_entries(bridge_rtable *table);
void qk_ft_incr_vnic_l2_entries(bridge_rtable *table);
void qk_ft_decr_vnic_l2_entries(bridge_rtable *table);
uint64_t qk_ft_total_entries(bridge_rtable *table);
uint32_t qk_ft_vnic_entries(bridge_rtable *table);
uint32_t qk_ft_is_space_left_for_l2_entry(bridge_rtable *table, const bridge_rtnode *node);
qk_ft_aging_stats_t *qk_get_emergency_aging_stats(void);
uint32_t qk_check_mac_address(const qk_mac_count_filter *req, const qk_fte *fte);
uint32_t qk_get_mac_count_for_bd(uint32_t key, void *req);  // op 1046

// Node -> record and record flags -> node flags.
void qk_copy_rtnode_to_fte(qk_fte *fte, const bridge_rtnode *node);
void qk_fte_flags_to_brt_flags(uint8_t fte_flags, uint8_t *brt_flags);

// ---------------------------------------------------------------------------
// Entries (mac_entry.cpp)
// ---------------------------------------------------------------------------

// Status values of the table.
enum : int32_t {
    QK_FT_OK = 0,
    QK_FT_ENOENT = 2,
    QK_FT_ENOMEM = 12,
    QK_FT_EEXIST = 17,
    QK_FT_ENOSPC = 28,
    QK_FT_ENOBD = -1,
};

// What a lookup saw of the entry, read under the slot lock.
struct bridge_rtview {
    uint32_t ltl;
    uint32_t svlan;
    uint64_t start_time;
    uint8_t flags;
    uint8_t macflags;
    uint32_t ip;
    uint32_t encapid;
};
// 1 with the entry's fields copied (view may be null), 0 when absent.
int bridge_rtnode_lookup(bridge_rtable *table, const uint8_t *mac, uint32_t bd, bridge_rtview *view);
int bridge_rtexist(bridge_rtable *table, const uint8_t *mac, uint32_t bd);
uint32_t bridge_rtlookup(bridge_rtable *table, const uint8_t *mac, uint32_t bd);
// The node of (bd, mac) in a chain; the caller holds the slot lock.
bridge_rtnode *bridge_rtslot_find(bridge_rtslot *slot, const uint8_t *mac, uint32_t bd);
bridge_rtslot *bridge_rt_get_slot(uint32_t bd, const uint8_t *mac);
int32_t bridge_rtnode_insert(bridge_rtable *table, bridge_rtnode *node, uint32_t bd);
// The same with the slot's write lock already held (learning).
int32_t bridge_rtnode_insert_locked(bridge_rtable *table, bridge_rtslot *slot, bridge_rtnode *node, uint32_t bd);
struct qk_bd;
// Links a node in key order and counts it, without the limits; the caller
// holds the slot's write lock. 17 when the key exists.
int32_t bridge_rtnode_link_locked(bridge_rtable *table, bridge_rtslot *slot, bridge_rtnode *node, qk_bd *bdp);
int32_t bridge_rtinsert(bridge_rtable *table, const uint8_t *mac, uint8_t flags, uint32_t ltl, const uint32_t *svlan,
                        uint32_t bd);
int32_t bridge_rtinsert_test(bridge_rtable *table, const uint8_t *mac, uint8_t flags, uint32_t ltl, uint32_t svlan,
                             uint32_t bd);
// Unlinks and frees a node; the caller holds its slot's write lock.
void bridge_rtnode_destroy(bridge_rtable *table, bridge_rtnode *node);
int32_t bridge_rtdaddr(bridge_rtable *table, const uint8_t *mac, uint32_t unlearn, uint32_t bd);
void bridge_rtdelete(bridge_rtable *table, uint32_t ltl, uint32_t bd, uint32_t all);
void bridge_rtflush(bridge_rtable *table, uint8_t mask, uint32_t bd);
uint32_t qk_bridge_change_expiration_time(bridge_rtable *table, uint32_t bd, const uint32_t *ltl);
void bridge_rt_refresh_entry(uint32_t bd, uint32_t ltl, const uint8_t *mac, uint32_t ip);
uint32_t bridge_mac_age_refresh(uint32_t vlan, const uint8_t *mac);
// Runs fn on the entry of (bd, mac) under its slot's write lock: 1 when the
// entry exists (fn ran), 0 when not. fn may destroy the node.
int bridge_rtnode_modify(bridge_rtable *table, const uint8_t *mac, uint32_t bd,
                         void (*fn)(bridge_rtable *, bridge_rtnode *, void *), void *arg);

// ---------------------------------------------------------------------------
// Walks (mac_walk.cpp); each copies what it finds under the slot lock
// ---------------------------------------------------------------------------

int bridge_rtnode_first(bridge_rtable *table, uint32_t bd, qk_fte *out);
int bridge_rtnode_next(bridge_rtable *table, const uint8_t *mac, uint32_t bd, qk_fte *out);
int bridge_rtnode_first_slotwise(bridge_rtable *table, uint32_t *slot, uint32_t *bd, qk_fte *out);
int bridge_rtnode_next_slotwise(bridge_rtable *table, const uint8_t *mac, uint32_t bd, uint32_t *slot,
                                uint32_t *out_bd, qk_fte *out);
int32_t bridge_rtnode_delete_list(bridge_rtable *table, uint32_t bd, uint8_t mask, uint32_t *cookie_bd,
                                  uint8_t *cookie_mac, uint8_t *done);
int32_t bridge_rtnode_list(bridge_rtable *table, uint32_t bd, uint32_t *cookie_bd, uint8_t *cookie_mac,
                           uint32_t *count, qk_fte *entries, uint8_t *done);
int32_t bridge_rtnode_get_count_entry(bridge_rtable *table, qk_mac_count_filter *req, uint32_t *cursor_bd);

// ---------------------------------------------------------------------------
// Ageing (mac_age.cpp)
// ---------------------------------------------------------------------------

void bridge_rtage(bridge_rtable *table, uint16_t full);
uint32_t qk_emergency_aging(bridge_rtable *table);

// ---------------------------------------------------------------------------
// Learning (mac_learn.cpp, mac_leaf.cpp)
// ---------------------------------------------------------------------------

int32_t bridge_rtupdate_with_ip(bridge_rtable *table, const uint8_t *mac, uint32_t set_flags, uint8_t flags,
                                uint32_t ltl, uint32_t *svlan, uint32_t own, uint16_t bd, uint32_t remote_ip);
// bridge_rtupdate_with_ip past its refresh test: the key's slot, the uptime
// and the source port's mode (mode_rc the status of its look-up) as read for
// the test (bridge_rtupdate_src, qk_mac_hash.h).
int32_t bridge_rtupdate_learn(bridge_rtable *table, const uint8_t *mac, uint32_t set_flags, uint8_t flags,
                              uint32_t ltl, uint32_t *svlan, uint32_t own, uint16_t bd, uint32_t remote_ip,
                              uint32_t slot_index, uint64_t now, uint8_t src_mode, uint32_t mode_rc);
inline int32_t bridge_rtupdate(bridge_rtable *table, const uint8_t *mac, uint32_t set_flags, uint32_t flags,
                               uint32_t ltl, uint32_t *svlan, uint32_t own, uint16_t bd)
{
    return bridge_rtupdate_with_ip(table, mac, set_flags, (uint8_t)flags, ltl, svlan, own, bd, 0);
}
int32_t qk_secure_mac_update(bridge_rtable *table, const uint8_t *mac, uint32_t ltl, uint32_t *svlan, uint16_t bd);
uint32_t qk_is_psec_nailed_veth_mac(const bridge_rtnode *node);
// Makes a non-static private-VLAN entry static: 1 when it did (the caller
// sends qk_pvlan_repair_syslog once it has released the slot lock).
uint32_t qk_pvlan_brt_sanity_check(bridge_rtnode *node, uint8_t flags, const char *tag);
void qk_pvlan_repair_syslog(const char *tag, const uint8_t *mac);
uint32_t bridge_insert_update(uint32_t bd, const uint8_t *mac, uint32_t encapid, uint32_t ltl);
uint32_t bridge_fetch_and_clear_encapid(uint32_t bd, const uint8_t *mac);

int32_t bridge_qwpa_rtupdate_with_ip(bridge_rtable *table, const uint8_t *mac, uint32_t set_flags, uint8_t flags,
                                     uint32_t ltl, uint32_t *svlan, uint32_t own, uint16_t bd, uint32_t encapid,
                                     uint32_t remote_ip);
int32_t bridge_qwpa_rtupdate(bridge_rtable *table, const uint8_t *mac, uint32_t set_flags, uint32_t flags,
                             uint32_t ltl, uint32_t *svlan, uint32_t own, uint16_t bd, uint32_t encapid);
int bridge_rtnode_qwpa_lookup(bridge_rtable *table, const uint8_t *mac, uint32_t bd, uint32_t encapid,
                              bridge_rtview *view);
uint32_t bridge_qwpa_rtlookup(bridge_rtable *table, const uint8_t *mac, uint32_t bd, uint32_t encapid);

// ---------------------------------------------------------------------------
// The per-domain layer and the agent's operations (mac_ops.cpp)
// ---------------------------------------------------------------------------

int qk_l2_table_init(void);
int qk_l2_table_exit(void);
int32_t qk_l2_table_create(uint32_t bd);
void qk_l2_table_destroy(uint32_t bd);
void qk_l2_remove_all(uint32_t bd);
void qk_l2_remove_dynamic(uint32_t bd);
void qk_l2_age(uint32_t bd);
void qk_l2_remove_ltl_all(uint32_t bd, uint32_t ltl);
void qk_l2_remove_ltl_dynamic(uint32_t bd, uint32_t ltl);
uint32_t qk_l2_unlearn_port_addr(uint32_t bd, const uint8_t *mac);
uint32_t qk_l2_remove_addr(uint32_t bd, const uint8_t *mac);
uint32_t qk_l2_get_ltl(uint32_t bd, const uint8_t *mac);
void qk_clear_secure_macs(uint32_t bd);
void qk_clear_drop_macs(uint32_t bd);

uint32_t qk_get_bd_ft_entry_max(uint32_t bd, void *buf);            // 11
uint32_t qk_set_bd_ft_entry_max(uint32_t bd, void *buf);            // 12
uint32_t qk_get_bd_ft_timeout(uint32_t bd, void *buf);              // 13
uint32_t qk_set_bd_ft_timeout(uint32_t bd, void *buf);              // 14
uint32_t qk_get_next_bd_ft_entry(uint32_t bd, void *mac, void *fte);  // 15
uint32_t qk_lookup_bd_ft_entry(uint32_t bd, void *mac, void *fte);    // 16
uint32_t qk_add_bd_ft_entry(uint32_t bd, void *buf);                // 17
uint32_t qk_remove_bd_ft_entry(uint32_t bd, void *buf);             // 18
uint32_t qk_flush_bd_ft(uint32_t bd, void *buf);                    // 19
uint32_t qk_remove_bd_ft_port(uint32_t bd, void *buf);              // 20
uint32_t qk_age_bd(uint32_t key, void *buf);                        // 21
uint32_t qk_convert_dynamic_to_static(uint32_t bd, void *buf);      // 213
uint32_t qk_convert_static_to_dynamic(uint32_t bd, void *buf);      // 214
uint32_t qk_change_expiration_time(uint32_t bd, void *buf);         // 379
uint32_t qk_get_next_bd_ft_entry_slotwise(uint32_t bd, void *mac, void *rec);  // 573
uint32_t qk_get_ft_emergency_aging_stats(uint32_t key, void *buf);  // 574
uint32_t qk_bd_ft_entry_exists(uint32_t bd, void *mac, uint32_t *count);  // 582
uint32_t qk_add_bd_ft_entry_test(uint32_t bd, void *buf);           // 597
uint32_t qk_get_num_ft_entries(uint32_t key, void *buf);            // 598
uint32_t qk_drop_init(uint32_t key, void *buf);                     // 677
uint32_t qk_ft_flush_list(uint32_t bd, void *mask, void *cookie);   // 871
uint32_t qk_get_next_bd_ft_entries(uint32_t bd, void *buf, uint32_t *count);  // 877
uint32_t qk_del_port_l2_entries_from_all_bds(uint32_t ltl, void *buf);  // 881
uint32_t qk_add_swbd_ft_entry(uint32_t swbd, void *buf);            // 967
uint32_t qk_remove_swbd_ft_entry(uint32_t swbd, void *buf);         // 968
uint32_t qk_set_global_config(uint32_t key, void *cfg, void *result);  // 971
uint32_t qk_get_mac_count(uint32_t key, void *buf);                 // 1047
uint32_t qk_count_l2_md_entries(uint32_t key, void *buf);           // 848
uint32_t qk_get_bd_ft_entry_count(uint32_t bd, void *buf);          // 10
