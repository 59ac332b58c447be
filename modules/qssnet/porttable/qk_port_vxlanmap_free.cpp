// The release of a port's VLAN-to-VXLAN map structures: unpublished under
// qk_vxlan_trunk_cfg_lock, freed once no frame can still be reading them.
#include "platform/qk_defer.h"
#include "porttable/qk_port_addr.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_binheap.h"

namespace {

void free_swbd_map(void *map)
{
    qk_heap_free(qk_datapath_heap, map);
}

void free_map_hash(void *hash)
{
    qk_int32hash_tbl_destroy(static_cast<qk_int32hash_tbl_t *>(hash));
}

}  // namespace

void qk_port_vxlan_map_unpublish(qk_port_entry_t *e)
{
    if (!qk_port_ld(e->vlan_swbd_map) && !qk_port_ld(e->vxlan_map_hash))
        return;
    // Counted under the name of the mappings' setter, whoever releases.
    qk_spin_lock_at(&qk_vxlan_trunk_cfg_lock, "qk_set_port_vlan_vxlan_mappings", __LINE__);
    uint32_t *map = qk_port_ld(e->vlan_swbd_map);
    void *hash = qk_port_ld(e->vxlan_map_hash);
    qk_port_st(e->vlan_swbd_map, (uint32_t *)nullptr);
    qk_port_st(e->vxlan_map_hash, (void *)nullptr);
    qk_spin_unlock_at(&qk_vxlan_trunk_cfg_lock, "qk_set_port_vlan_vxlan_mappings", __LINE__);
    if (map)
        qk_dp_defer_free(map, free_swbd_map);
    if (hash)
        qk_dp_defer_free(hash, free_map_hash);
}

void qk_port_vxlan_map_release(qk_port_entry_t *entry)
{
    if (!entry)
        return;
    qk_port_vxlan_map_unpublish(entry);
    qk_port_st(entry->vxlan_map_count, 0);
}
