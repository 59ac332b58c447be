// Stand-in for bridge/ until the MAC table is built: delete this file when it lands.
// Answers as the data path does without a MAC table: the multi-MAC move
// cache cannot be created, so the walker does not start and nothing is
// recorded.
#include "bridge/qk_mac.h"

qk_multi_mac_vmotion_cache_t multi_mac_vmotion_cache;

int qk_multi_mac_vmotion_cache_list_init(void)
{
    return 0;
}
void qk_multi_mac_vmotion_cache_list_exit(void) {}

qk_multi_mac_vmotion_cache_node *qk_multi_mac_vmotion_cache_node_alloc(void)
{
    return nullptr;
}
void qk_multi_mac_vmotion_cache_node_free(qk_multi_mac_vmotion_cache_node *) {}

qk_multi_mac_vmotion_cache_node *qk_multi_mac_vmotion_cache_node_clone(qk_multi_mac_vmotion_cache_node *)
{
    return nullptr;
}
void qk_multi_mac_vmotion_cache_node_insert(qk_multi_mac_vmotion_cache_node *) {}

uint32_t qk_get_multi_mac_vmotion_cache_node_state(qk_multi_mac_vmotion_cache_node *)
{
    return 0;
}
void qk_multi_mac_clean_macs(qk_multi_mac_vmotion_cache_node *) {}
