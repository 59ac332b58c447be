// The multi-MAC move walker ("MulMac_L2Walker_Thread"): when a VM with many
// MAC addresses has moved between hosts, the switching contexts only record
// the move in the multi-MAC move cache; this world walks the cache and has
// the MAC table cleaned of the entries behind the endpoint the VM left.
//
// The cache and its operations belong to the MAC table (bridge/qk_mac.h).
#pragma once
#include <cstdint>

#include "bridge/qk_mac.h"
#include "platform/qk_dp_world.h"

inline constexpr uint32_t QK_MMAC_YIELD_EVERY = 3;  // cleanings between yields

// Module state: the walker's world (its address is the walker's wait and
// wake-up event).
extern vmk_WorldID mm_l2walker_thread_worldId;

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
