// The multi-MAC move walker ("MulMac_L2Walker_Thread"): when a VM with many
// MAC addresses has moved between hosts, the switching contexts only record
// the move in the multi-MAC move cache; this world walks the cache and has
// the MAC table cleaned of the entries behind the endpoint the VM left.
//
// The cache and its operations belong to the MAC and bridge-domain tables;
// the layout below is the one both sides use.
#pragma once
#include <cstdint>

#include "vmk/vmk.h"

inline constexpr uint32_t QK_MMAC_CACHE_LISTS = 9300;  // one per hardware bridge domain
inline constexpr uint32_t QK_MMAC_MAX_VTEPS = 4;
inline constexpr uint32_t QK_MMAC_YIELD_EVERY = 3;      // cleanings between yields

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

// The cache and its operations (MAC and bridge-domain tables). Until they are
// linked in, the walker cannot start.
extern qk_multi_mac_vmotion_cache_t multi_mac_vmotion_cache __attribute__((weak));
int qk_multi_mac_vmotion_cache_list_init(void) __attribute__((weak));
void qk_multi_mac_vmotion_cache_list_exit(void) __attribute__((weak));
qk_multi_mac_vmotion_cache_node *qk_multi_mac_vmotion_cache_node_alloc(void) __attribute__((weak));
void qk_multi_mac_vmotion_cache_node_free(qk_multi_mac_vmotion_cache_node *node) __attribute__((weak));
qk_multi_mac_vmotion_cache_node *qk_multi_mac_vmotion_cache_node_clone(qk_multi_mac_vmotion_cache_node *node)
    __attribute__((weak));
void qk_multi_mac_vmotion_cache_node_insert(qk_multi_mac_vmotion_cache_node *node) __attribute__((weak));
uint32_t qk_get_multi_mac_vmotion_cache_node_state(qk_multi_mac_vmotion_cache_node *node) __attribute__((weak));
// Cleans the MAC table for the copy and takes it.
void qk_multi_mac_clean_macs(qk_multi_mac_vmotion_cache_node *copy) __attribute__((weak));

// Module state: the walker's world (its address is the walker's wait and
// wake-up event) and 1 while the walker holds the cache lock for reading.
extern vmk_WorldID mm_l2walker_thread_worldId;
extern uint32_t multi_mac_cache_lock_flags;

// Creates the cache and the walker: 0, or 1.
int qk_multi_mac_vmotion_l2walker_thread_init(void);
// Stops the walker, waits for it and tears the cache down; the result of the
// wait for the world's death.
VMK_ReturnStatus qk_multi_mac_vmotion_l2walker_thread_exit(void);
VMK_ReturnStatus qk_multi_mac_vmotion_l2walker_run(void *data);
void qk_process_multi_mac_vmotion_cache(void);
// Records a move (takes the node): 0 when inserted or for a null node, else
// the state of the equal node already cached (the given one is freed).
uint32_t qk_multi_mac_vmotion_cache_node_process(qk_multi_mac_vmotion_cache_node *node);
