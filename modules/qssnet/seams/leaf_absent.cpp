// Stand-in for the leaf-mode endpoint-group table and the leaf VLAN set of
// the uplinks until they are built: delete this file when they land.
// Answers as the data path does without them: no endpoint group to remove,
// no leaf VLAN set to update.
#include "config/qk_cfg_apply.h"

uint32_t qk_qwpa_epg_node_remove(uint32_t)
{
    return 1;
}

int qk_vovad_set_pnic_vlan(uint32_t, uint32_t)
{
    return 0;
}

void *qk_get_vovad_vlan_bmap(void)
{
    return nullptr;
}
