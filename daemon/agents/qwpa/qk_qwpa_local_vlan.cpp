// The local VLAN table: flood-domain segment id -> host-local VLAN, the
// VLANs handed out lowest first from a 4096-bit allocator whose reserved
// VLANs (0, 1, 3968-4047, 4095) are never given.
#include <cstdio>
#include <cstring>

#include "agents/bd/bd_cfg.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "bitset.h"
#include "codec/qk_agent_heap.h"
#include "hsw_rcli.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_mempool.h"

namespace {

// Gives each flood-domain segment id a VLAN that means something on this host alone, and keeps the
// pairing until it is freed. A hash table maps the segment id to a heap cell holding the VLAN,
// while a bitmap records which VLANs are taken; the two must change together. Lookups go through
// the table first and allocate on a miss, and the VLAN found is written into the caller's profile.
// Init must run before the first lookup, and everything here relies on the main thread, as there
// is no lock.
constexpr uint32_t VLAN_BITS = 4096;

// Static storage passed to the bitset library as one of its own objects, so the size word must
// stay directly before the bits. The size counts bytes: 4096 / 8 = 512.
struct vlan_bmp {
    uint32_t size;
    uint8_t bits[VLAN_BITS / 8];
};

vlan_bmp qk_qwpa_local_vlan_bmp = {VLAN_BITS / 8, {}};
qk_int32hash_tbl_t *qk_qwpa_local_vlan_table;
qk_mempool_t *local_vlan_pool;

bitset *bmp() { return reinterpret_cast<bitset *>(&qk_qwpa_local_vlan_bmp); }

// Clears the whole bitmap before marking the fixed VLANs, so it also forgets every VLAN handed
// out. The range call takes a start and a length: 3968 with 80 bits ends at 4047. With 83 bits
// reserved, 4013 VLANs remain to give.
void reserve(void)
{
    bitset_clear(bmp());
    bitset_set_bit(bmp(), 0);
    bitset_set_bit(bmp(), 1);
    bitset_set_range(bmp(), 3968, 80);
    bitset_set_bit(bmp(), 4095);
}

// Returns the table's own cell, not a copy, so the pointer is good only until the entry is freed.
// A missing table and an unknown segid both give null.
int32_t *cell_of(uint32_t segid)
{
    int32_t *cell = nullptr;
    if (!qk_qwpa_local_vlan_table || qk_int32hash_tbl_read(qk_qwpa_local_vlan_table, segid, &cell) != 0)
        return nullptr;
    return cell;
}

// Every entry in bucket order, ascending segid within a bucket.
template <typename F>
void each_entry(F f)
{
    qk_int32hash_tbl_t *t = qk_qwpa_local_vlan_table;
    for (uint32_t b = 0; t && b < t->count; b++) {
        qk_int32_list_t *l = &t->buckets[b];
        // Key 0 starts the search and also marks its end. The step to the next key uses k and not
        // the cell, so f may free the cell but must leave the entry in the list.
        for (uint32_t k = qk_int32_list_find_next(l, 0); k; k = qk_int32_list_find_next(l, k)) {
            int32_t *cell = nullptr;
            qk_int32_list_get_data(l, k, &cell);
            f(k, cell);
        }
    }
}

}  // namespace

int qk_qwpa_local_vlan_init(void)
{
    reserve();
    if (qk_qwpa_local_vlan_table)
        return 0;
    // The table stores pointers to cells, not the VLANs themselves, hence the pointer size here
    // and in the table's creation.
    local_vlan_pool = qk_int32hash_mempool_create("QWPA_LOCAL_VLAN", sizeof(int32_t *));
    if (!local_vlan_pool) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Allocating mempool for qwpa local vlan failed\n", "qk_qwpa_agent_init");
        return -1;
    }
    qk_mempool_set_max(local_vlan_pool, QK_QWPA_LOCAL_VLAN_MAX);
    qk_qwpa_local_vlan_table = qk_int32hash_tbl_create(qk_agent_heap, QK_QWPA_LOCAL_VLAN_BUCKETS, nullptr,
                                                       sizeof(int32_t *), local_vlan_pool);
    if (!qk_qwpa_local_vlan_table) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: qwpa local vlan hash table create failed\n", "qk_qwpa_agent_init");
        // Without a table the pool has no user, and the next init would overwrite the pointer and
        // lose it.
        qk_mempool_destroy(local_vlan_pool);
        local_vlan_pool = nullptr;
        return -1;
    }
    return 0;
}

// The order matters: the cells are freed while the table can still be walked, then the table goes,
// and last the pool that its entries were taken from. Nulling both pointers lets init build them
// again.
void qk_qwpa_local_vlan_exit(void)
{
    qk_qwpa_free_all_local_vlan_entries();
    if (qk_qwpa_local_vlan_table)
        qk_int32hash_tbl_destroy(qk_qwpa_local_vlan_table);
    qk_qwpa_local_vlan_table = nullptr;
    if (local_vlan_pool)
        qk_mempool_destroy(local_vlan_pool);
    local_vlan_pool = nullptr;
}

// Expects a segid that is not in the table yet; qk_qwpa_get_local_vlan looks it up first. On a
// fresh bitmap the first segid gets VLAN 2 and the second 3; once 3967 is taken, the next is 4048.
int32_t *qk_qwpa_alloc_add_local_vlan_info(uint32_t segid)
{
    const char *fn = "qk_qwpa_alloc_add_local_vlan_info";
    int vlan = bitset_first_free_bit(bmp());
    if (vlan < 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: no local vlan is free to use, alloc failed\n", fn);
        return nullptr;
    }
    auto *cell = static_cast<int32_t *>(qk_heap_alloc(qk_agent_heap, sizeof(int32_t)));
    if (!cell) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: alloc failed\n", fn);
        return nullptr;
    }
    *cell = vlan;
    // The table copies in the pointer, hence &cell. From here the table's entry is the owner of
    // the cell; if the add fails, it is freed at once.
    if (!qk_qwpa_local_vlan_table || qk_int32hash_tbl_add(qk_qwpa_local_vlan_table, segid, &cell) != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: add qwpa segid %d to table failed\n", fn, (int)segid);
        qk_heap_free(qk_agent_heap, cell);
        return nullptr;
    }
    QWPA_LOG(QKDEBUG_DEBUG, "%s: added qwpa (%d--%d) to table \n", fn, (int)segid, vlan);
    // The bit is set only after the entry is in the table, so the failure paths above have no VLAN
    // to give back.
    bitset_set_bit(bmp(), vlan);
    return cell;
}

// Returns the segid's VLAN, allocated on first use, or -1. The VLAN also goes into the profile
// behind ref, which therefore must not be null.
int qk_qwpa_get_local_vlan(uint32_t segid, qk_cfg_item_ref *ref)
{
    const char *fn = "qk_qwpa_get_local_vlan";
    if (!ref) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: parse result cfg is null\n", fn);
        return -1;
    }
    auto *p = static_cast<qk_profile_cfg *>(ref->cfg);
    if (!p) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: prof cfg is null\n", fn);
        return -1;
    }
    int vlan;
    if (int32_t *cell = cell_of(segid)) {
        vlan = *cell;
        QWPA_LOG(QKDEBUG_DEBUG, "%s: Got local vlan %d for segid %d\n", fn, vlan, (int)segid);
    } else {
        cell = qk_qwpa_alloc_add_local_vlan_info(segid);
        if (!cell) {
            QWPA_LOG(QKDEBUG_ERROR, "%s: Could not allocate new local vlan for segid %d\n", fn, (int)segid);
            return -1;
        }
        vlan = *cell;
        // Only a newly allocated VLAN needs its configuration created; the branch above reuses one
        // from an earlier call.
        if (int rc = qkbd_add_update_vlan_cfg_wrapper((uint32_t)vlan); rc != 0) {
            QWPA_LOG(QKDEBUG_ERROR, "%s: Error creating the vlan cfg for qwpa local vlan: %d\n", fn, vlan);
            return -1;
        }
    }
    // The bitmap ends at 4095, so the VLAN fits 16 bits. It is stored first because the reference
    // passed to the change check points at this same profile.
    p->cfg.access_vlan = (uint16_t)vlan;
    qk_cfg_item_ref avlan = {QK_CFG_ACCESS_VLAN, ref->spare, p};
    qk_is_avlan_changed(CDM_OID_TYPE_PROFILE, nullptr, &avlan);
    return vlan;
}

// With check equal to 1 the entry stays while its VLAN is in use; any other value frees it
// regardless. The result is 0 in all cases, so it does not tell whether anything was freed.
int qk_qwpa_free_local_vlan_info(uint32_t segid, int check)
{
    const char *fn = "qk_qwpa_free_local_vlan_info";
    int32_t *cell = cell_of(segid);
    if (!cell) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: no entry found to free for segid %d\n", fn, (int)segid);
        return 0;
    }
    int vlan = *cell;
    if (check == 1 && qkbd_is_vlan_used((uint32_t)vlan) == 1)
        return 0;
    bitset_clear_bit(bmp(), vlan);
    qk_int32hash_tbl_remove(qk_qwpa_local_vlan_table, segid);
    QWPA_LOG(QKDEBUG_DEBUG, "%s: Freed (%d, %d) from the table\n", fn, (int)segid, vlan);
    qk_heap_free(qk_agent_heap, cell);
    return 0;
}

void qk_qwpa_free_all_local_vlan_entries(void)
{
    if (!qk_qwpa_local_vlan_table)
        return;
    each_entry([](uint32_t, int32_t *cell) {
        if (cell)
            qk_heap_free(qk_agent_heap, cell);
    });
    // The cells are already freed and the entries still point at them, so the entries must go
    // before any lookup.
    qk_int32hash_tbl_remove_entries(qk_qwpa_local_vlan_table);
    reserve();
}

int qk_dump_qwpa_local_vlan_tbl(void)
{
    if (!qk_qwpa_local_vlan_table) {
        hsw_rcli_printf("qwpa local vlan table is NULL\n");
        return 0;
    }
    hsw_rcli_printf("Opflex Local segid to vlan table:\n");
    hsw_rcli_printf("\t Segid: vlanid\n");
    each_entry([](uint32_t segid, int32_t *cell) {
        if (cell)
            hsw_rcli_printf("\t(%d: %d)\n", (int)segid, *cell);
        else
            hsw_rcli_printf("data is NULL for seg id %d \n", (int)segid);
    });
    // The list printed below covers every set bit, so VLANs handed out appear beside the fixed
    // reservations.
    if (bitset_first_bit(bmp()) < 0)
        return 0;
    hsw_rcli_printf("Reserved local vlans are, ");
    char piece[255];
    int done = 0;
    // The text may be longer than one buffer, so it is printed in pieces: restart is 1 for the
    // first piece only, and the loop ends once done is set.
    for (int restart = 1; !done; restart = 0) {
        bitset_snprintf(piece, sizeof piece, bmp(), restart, &done);
        hsw_rcli_printf("%s\n", piece);
    }
    return 0;
}
