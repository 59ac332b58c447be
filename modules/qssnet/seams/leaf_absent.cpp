// Stand-in for the leaf VLAN set of the uplinks until it is built: delete
// this file when it lands. Answers as the data path does without it: no leaf
// VLAN set to update.
#include "config/qk_cfg_apply.h"
#include "pipeline/qk_leaf.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("leaf VLAN set of the uplinks");

int qk_vovad_set_pnic_vlan(uint32_t, uint32_t)
{
    return 0;
}

void *qk_get_vovad_vlan_bmap(void)
{
    return nullptr;
}

// No MAC entry is moved between the endpoint groups' domains, no failed
// EPG-node allocation is counted.
void qk_qwpa_remove_vnid_config(qk_port_entry_t *, qk_qwpa_epgnode_t *, const uint8_t *) {}
void qk_qwpa_count_epgnode_alloc_failure(void) {}

// The port-level L3 control setting is not built: nothing is marked.
void qk_set_l3_ctrl(uint32_t) {}
