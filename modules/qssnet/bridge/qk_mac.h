// The MAC table and its multi-MAC move cache: when a VM with many MAC
// addresses has moved between hosts, the switching contexts record the move
// in the cache and the walker (bridge/qk_mmac_walker.h) has the MAC table
// cleaned of the entries behind the endpoint the VM left. The only place
// their functions are declared.
#pragma once
#include <cstdint>

#include "platform/qk_platform_vmk.h"

inline constexpr uint32_t QK_MMAC_CACHE_LISTS = 9300;  // one per hardware bridge domain
inline constexpr uint32_t QK_MMAC_MAX_VTEPS = 4;
inline constexpr uint32_t QK_MMAC_DELETE_AFTER_US = 10000000;  // a walked request is forgotten 10 s later

// Node states.
enum : uint32_t {
    QK_MMAC_NODE_UNPROCESSED = 1,
    QK_MMAC_NODE_PROCESSED = 2,
    QK_MMAC_NODE_WALKING = 3,  // a clone lent to the walker
};

// One recorded move.
struct qk_multi_mac_vmotion_cache_node {
    uint32_t hwbd;
    uint32_t state;
    uint32_t module;     // card number of the host that sent the clean frame
    uint32_t num_vteps;  // 0 to QK_MMAC_MAX_VTEPS
    uint32_t vteps[QK_MMAC_MAX_VTEPS];
    uint64_t timer;      // in a clone: its delete timer
    qk_multi_mac_vmotion_cache_node *clone;
    qk_multi_mac_vmotion_cache_node *next;
};
static_assert(sizeof(qk_multi_mac_vmotion_cache_node) == 56);

struct qk_multi_mac_vmotion_cache_t {
    uint64_t enabled;  // run flag (low 32 bits): 1 while the cache exists and the walker shall run
    qk_multi_mac_vmotion_cache_node *heads[QK_MMAC_CACHE_LISTS];
    vmk_atomic64 pending;  // nodes waiting to be processed
    vmk_Lock lock;         // read-write spin lock of the lists
    uint32_t walker_running;
};
static_assert(sizeof(qk_multi_mac_vmotion_cache_t) == 74432);

extern qk_multi_mac_vmotion_cache_t multi_mac_vmotion_cache;
// 1 while the walker's pass or a query holds the cache lock for reading.
extern uint32_t multi_mac_cache_lock_flags;
// Creates the cache: non-zero when it exists.
int qk_multi_mac_vmotion_cache_list_init(void);
void qk_multi_mac_vmotion_cache_list_exit(void);
qk_multi_mac_vmotion_cache_node *qk_multi_mac_vmotion_cache_node_alloc(void);
void qk_multi_mac_vmotion_cache_node_free(qk_multi_mac_vmotion_cache_node *node);
qk_multi_mac_vmotion_cache_node *qk_multi_mac_vmotion_cache_node_clone(qk_multi_mac_vmotion_cache_node *node);
void qk_multi_mac_vmotion_cache_node_insert(qk_multi_mac_vmotion_cache_node *node);
uint32_t qk_get_multi_mac_vmotion_cache_node_state(qk_multi_mac_vmotion_cache_node *node);
// Cleans the MAC table for the copy, marks the request processed and arms
// its deletion timer (which frees the copy).
void qk_multi_mac_clean_macs(qk_multi_mac_vmotion_cache_node *copy);
// Equal: same module and the same four VTEP words.
uint32_t qk_multi_mac_vmotion_cache_node_compare(const qk_multi_mac_vmotion_cache_node *a,
                                                 const qk_multi_mac_vmotion_cache_node *b);
uint32_t qk_set_multi_mac_vmotion_cache_node_state(qk_multi_mac_vmotion_cache_node *node, uint32_t state);
qk_multi_mac_vmotion_cache_node *qk_is_multi_mac_vmotion_cache_node_exists(qk_multi_mac_vmotion_cache_node *node);
// Removes the request equal to the copy and frees both.
void qk_multi_mac_vmotion_cache_node_delete(qk_multi_mac_vmotion_cache_node *copy);
int qk_multi_mac_vmotion_cache_node_del_hdlr(qk_multi_mac_vmotion_cache_node *copy);
void qk_multi_mac_vmotion_cache_list_clean(void);
void qk_multi_mac_vmotion_cache_list_clean_no_lock(uint32_t hwbd);
