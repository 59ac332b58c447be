// MAC distribution around the MAC table: the missing-MAC table
// (mac_missing.cpp), remote entries installed by the agent with their
// dirty and stale reconciliation (mac_remote.cpp), and the export of local
// addresses and missing MACs to the agent in pages (mac_export.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "bridge/qk_ft_rwlock.h"
#include "qk_lock.h"

struct bridge_rtable;
struct bridge_rtnode;

// ---- Missing-MAC table

inline constexpr uint32_t QK_MISSING_SLOTS = 1024;
inline constexpr uint32_t QK_MISSING_LOCK_RANK = 6;
inline constexpr uint32_t QK_MISSING_REARM_SECS = 60;
inline constexpr uint32_t QK_MISSING_AGER_PERIOD_US = 120000000;
inline constexpr uint32_t QK_MISSING_DUMP_ENTRY = 16;
inline constexpr uint32_t QK_MISSING_DUMP_MAX = 50;

// One slot. The lock is the platform's 12-byte read-write spin lock, so a
// slot takes 36 bytes.
struct missing_node {
    uint32_t last_seen;    // time of day, seconds
    uint32_t report_time;  // time of day when op 933 handed it out; 0 before
    uint8_t reported;
    uint8_t mac[6];
    uint8_t in_use;
    uint16_t bd;
    uint32_t segment;  // the domain's software BD id
    qk_ft_rwlock_t lock;
    uint32_t pad;
};
static_assert(offsetof(missing_node, lock) == 24 && sizeof(missing_node) == 32);

struct missing_table_t {
    uint64_t unused;
    uint64_t last_age_out;  // uptime, seconds
    missing_node slots[QK_MISSING_SLOTS];
    uint8_t hash_order;  // 0 plain, 1 reversed
    uint16_t slot_count;
    uint16_t slot_mask;
};

extern missing_table_t missing_table;
extern uint8_t *vxlan_get_missing_macd_flags;  // one new-note mark per slot
extern qk_spinlock_t qk_mac_missing_lock;
extern uint32_t qk_mac_missing_timer_running;
extern uint32_t qk_mac_missing_timer_stopping;

uint32_t missing_table_init(missing_table_t *t, uint32_t unused, uint32_t nslots);  // 0, 1 no memory
void missing_table_fini(missing_table_t *t);
uint32_t missing_table_hash(uint32_t bd, const uint8_t *mac, uint32_t reverse);
// Frees a slot: clears both times, the reported mark, the domain, the
// segment and the in-use mark; the MAC bytes and the lock stay. The caller
// holds the slot's lock.
void missing_node_clear(missing_node *n);
// Missing MACs compare in the MAC table's byte-wise address order.
int mtable_addr_cmp(const uint8_t *a, const uint8_t *b);
// Notes a destination MAC that missed in a domain in clear-stale state.
void qk_l2_get_missing_mac(uint32_t bd, const uint8_t *mac);
uint32_t missing_timers_init(void);
void qk_stop_missing_timer(void);
uint32_t mtable_timer_handler(void);
// The age-out at the end of a complete ageing sweep: empties the table and
// switches the hash order when the uptime is more than `aging` past the last.
void qk_missing_table_age_out(uint64_t uptime, uint64_t aging);
uint32_t qk_learn_get_mac_entries(uint32_t key, void *buf, uint32_t *count);  // 933
uint32_t qk_get_mac_dump(uint32_t hwbd, void *buf, uint32_t *count);         // 931

// ---- Address pages of ops 738 and 933: u32 capacity/count, then 16-byte
// entries {u32 interface index, u32 software BD, 6-byte MAC, 2 unwritten}.

inline constexpr uint32_t QK_MAC_PAGE_ENTRY = 16;
// 0 with the capacity; 2 for a missing buffer, a page below 4 bytes or a
// capacity that does not fit the page. Sets the page's count to 0.
uint32_t qk_mac_page_check(uint8_t *page, const uint32_t *count, const char *caller, uint32_t *capacity);
void qk_mac_page_put(uint8_t *page, uint32_t k, uint32_t if_index, uint32_t swbd, const uint8_t *mac);
void qk_mac_page_done(uint8_t *page, uint32_t filled, const char *caller);

// ---- Remote entries (mac_remote.cpp)

inline constexpr uint32_t QK_SWMAC_ENTRY = 72;
inline constexpr uint32_t QK_CLEAR_STALE_FIXED = 412;
inline constexpr uint32_t QK_CLEAR_STALE_MAX_BDS = 100;

// Removes or demotes one software-installed entry; the caller holds its
// slot's write lock.
void qk_remove_swinstall_mac(bridge_rtable *table, bridge_rtnode *node);
uint32_t qk_update_bulk_swinstall_macs(uint32_t key, void *buf, uint32_t *count);  // 739
uint32_t qk_swinstall_macs_set_dirty(uint32_t key, void *cursor);                 // 744
uint32_t qk_remove_dirty_macs(uint32_t key, void *cursor);                        // 745
uint32_t qk_mark_and_delete(uint32_t swbd, void *cursor);                         // 756
uint32_t qk_remove_bd_ft_entries(uint32_t hwbd, void *cursor);                    // 917
uint32_t qk_set_clear_stale(uint32_t key, void *buf, uint32_t *count);            // 932
uint32_t qk_unset_clear_stale(uint32_t key);                                      // 858
uint32_t qk_unset_clear_stale_bd(uint32_t swbd);                                  // 934
uint32_t qk_delete_vxlan_mac(uint32_t hwbd, void *buf);                           // 1048

// ---- Export (mac_export.cpp)

uint32_t qk_mac_learn_bulk_export_entries(uint32_t key, void *buf, uint32_t *count);  // 738
uint32_t qk_inform_dpa_vxlan_macs(uint32_t hwbd, void *cursor);                      // 746
void qk_l2flags_update_upon_vxlan_macd_set(uint32_t hwbd, uint32_t *cursor);
void qk_clean_l2swmac_upon_vxlan_macd_reset(uint32_t hwbd);
// 1 when the entry is a local address that MAC distribution reports.
int qk_mac_is_reportable(const bridge_rtnode *node);
// Removes the entries on ltl that are neither static nor software-installed
// from the domains the port's VLAN-to-segment map (4096 software BD ids by
// VLAN) names.
void qk_multimac_l2bridge_delete(const uint32_t *mapping, uint32_t ltl);
