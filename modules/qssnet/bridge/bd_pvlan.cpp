// The private-VLAN table: per VLAN its primary VLAN and the kind the agent
// gave it. Every VLAN-to-domain resolution goes through it. Entries are
// written with single stores and read without a lock.
#include "bridge/qk_bd.h"
#include "qk_log.h"
#include "bridge/qk_mac_table.h"
#include "platform/qk_platform_nop.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

// Maps a VLAN to the primary whose domain it shares. qk_pvlan_table_init makes each VLAN its own
// primary with type 0; the agent's requests then set primary and type through separate calls.
// Readers go through qk_pvlan_primary or the lookup and walk functions, where a primary of 0 means
// no mapping. Until the init has run, the whole table reads that way.
qk_pvlan_entry qk_pvlan_table[QK_VLAN_TABLE_SIZE];

// The table covers VLANs 0-4094; a request naming another touches nothing.
static bool in_table(uint32_t v)
{
    return v < QK_VLAN_TABLE_SIZE;
}

uint32_t qk_pvlan_primary(uint32_t vlan)
{
    if (vlan >= QK_VLAN_TABLE_SIZE)
        return 0;
    return __atomic_load_n(&qk_pvlan_table[vlan].primary, __ATOMIC_RELAXED);
}

// Flushes only the entries flagged IFBAF_PVLAN in this domain, under its lock. A null from the
// lock call means nothing is held, so there is nothing to unlock.
void qk_clear_pvlan_macs(uint32_t hwbd)
{
    uint32_t locked = 0;
    qk_bd *bdp = qk_bd_ft_lock_ptr(hwbd, &locked);
    if (bdp == nullptr)
        return;
    bridge_rtflush(&ft, IFBAF_PVLAN, hwbd);
    qk_bd_ft_unlock_ptr(bdp, &locked);
}

// Drops the private-VLAN MACs of every domain before the mappings they were learned under are
// reset. If the registration fails, 1 is returned with the table already reset.
uint32_t qk_pvlan_table_init(uint32_t, void *)
{
    BD_LOG(QKDEBUG_INFO, "qk_pvlan_table_init()\n");
    uint32_t h = 0;
    while (qk_get_next_hwbd(h, &h) == 0)
        qk_clear_pvlan_macs(h);
    for (uint32_t v = 0; v < QK_VLAN_TABLE_SIZE; v++) {
        __atomic_store_n(&qk_pvlan_table[v].primary, (uint16_t)v, __ATOMIC_RELAXED);
        __atomic_store_n(&qk_pvlan_table[v].type, 0u, __ATOMIC_RELAXED);
    }
    if (qk_register_offload_action(11, qk_pvlan_offload_cb, 1, 0, 0) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: Registration of offload action for PVLAN feat failed\n", __func__);
        return 1;
    }
    return 0;
}

// Sets the primary and leaves the type alone. With primary 10 and vlan 20, VLAN 20 resolves to 10
// from then on.
uint32_t qk_insert_pvlan_table(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    auto *req = static_cast<qk_pvlan_req *>(buf);
    BD_LOG(QKDEBUG_DEBUG, "qk_insert_pvlan_table(%d, %d)\n", req->primary, req->vlan);
    if (!in_table(req->vlan) || !in_table(req->primary))
        return 2;
    __atomic_store_n(&qk_pvlan_table[req->vlan].primary, req->primary, __ATOMIC_RELAXED);
    return 0;
}

uint32_t qk_set_pvlan_type(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    auto *req = static_cast<qk_pvlan_req *>(buf);
    BD_LOG(QKDEBUG_DEBUG, "qk_set_pvlan_type(%d, %d)\n", req->vlan, (int)req->type);
    if (!in_table(req->vlan))
        return 2;
    __atomic_store_n(&qk_pvlan_table[req->vlan].type, req->type, __ATOMIC_RELAXED);
    return 0;
}

// An ordinary VLAN is found too, with itself as primary. Code 3 is for a primary of 0, and the
// output fields are then cleared.
uint32_t qk_lookup_pvlan_table(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    auto *req = static_cast<qk_pvlan_req *>(buf);
    if (req->vlan >= QK_VLAN_TABLE_SIZE)
        return 2;
    uint16_t primary = qk_pvlan_primary(req->vlan);
    if (primary == 0) {
        req->primary = 0;
        req->type = 0;
        return 3;
    }
    if (primary != req->vlan)
        BD_LOG(QKDEBUG_DEBUG, "qk_lookup_pvlan_table(): primary_pvlan %d secondary_pvlan %d\n", primary, req->vlan);
    req->primary = primary;
    req->type = __atomic_load_n(&qk_pvlan_table[req->vlan].type, __ATOMIC_RELAXED);
    return 0;
}

// Returns the next VLAN after key whose type is nonzero; a VLAN with only a primary set is passed
// over.
uint32_t qk_get_next_pvlan(uint32_t key, void *buf)
{
    BD_LOG(QKDEBUG_DEBUG, "qk_get_next_pvlan(%d)\n", (int)key);
    if (buf == nullptr)
        return 2;
    auto *req = static_cast<qk_pvlan_req *>(buf);
    // The test on key guards the addition: a key of all ones would wrap to 0 and start the walk
    // again, but fails here and ends with 3.
    for (uint32_t v = key + 1; key < QK_BD_MAX_VLAN && v <= QK_BD_MAX_VLAN; v++) {
        uint32_t type = __atomic_load_n(&qk_pvlan_table[v].type, __ATOMIC_RELAXED);
        if (type != 0) {
            req->primary = qk_pvlan_primary(v);
            req->vlan = (uint16_t)v;
            req->type = type;
            BD_LOG(QKDEBUG_DEBUG, "found pvlan %d\n", (int)v);
            return 0;
        }
    }
    BD_LOG(QKDEBUG_DEBUG, "no pvlan found\n");
    return 3;
}
