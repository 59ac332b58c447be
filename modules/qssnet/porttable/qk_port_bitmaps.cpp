// The per-VLAN forwarding-state bitmaps of a port, one routine per view:
// the entry's own (virtual ports and LTLs 6, 16) or the uplink table's
// (uplinks and channels) for the resolved view, and one in each settings
// copy. Pointers are changed and bits read under `cbl_lock`; the uplink
// table is read and written without it.
#include "platform/qk_defer.h"
#include "porttable/qk_porttable.h"
#include "qk_heap.h"
#include "qk_binheap.h"

// The deferred free passes its callback nothing but the block, so the heap has to be fixed here.
// It must be the heap qk_cbl_alloc takes from.
static void qk_cbl_heap_free(void *block)
{
    qk_heap_free(qk_datapath_heap, block);
}

enum qk_cbl_view { QK_VIEW_ACTUAL, QK_VIEW_PRIV, QK_VIEW_CP };

// Returns the address of the pointer and not the bitmap itself, so that allocation and release can
// replace the pointer in the entry.
static qk_bmp4096_t **qk_cbl_slot(qk_port_entry_t *e, qk_cbl_view view)
{
    switch (view) {
    case QK_VIEW_PRIV:
        return &e->priv_info.cbl_trunk_state;
    case QK_VIEW_CP:
        return &e->cp_info.cbl_trunk_state;
    default:
        return &e->cbl_trunk_state;
    }
}

// The entry a bitmap routine works on; the resolved view only for the ports
// that have one.
static qk_port_entry_t *qk_cbl_entry(uint32_t ltl, qk_cbl_view view)
{
    // The key may carry view flags in its upper bits; they are stripped before the LTL is
    // classified. A port without a resolved bitmap yields null, which the callers treat like a
    // missing port.
    ltl = qk_port_key_ltl(ltl);
    if (view == QK_VIEW_ACTUAL && !qk_ltl_is_uplink(ltl) && !qk_ltl_is_pc(ltl) && !qk_ltl_has_own_trunk_cbl(ltl))
        return nullptr;
    return qk_get_ltl_port_entry_valid(ltl);
}

// A returned 0 is ambiguous by itself: the VLAN may be blocked, or there may be no bitmap.
// `present` tells the two apart and is 0 for a missing port, an out-of-range VLAN or an
// unallocated view.
static uint32_t qk_cbl_get(uint32_t ltl, uint32_t vlan, uint32_t *present, qk_cbl_view view)
{
    *present = 0;
    qk_port_entry_t *e = qk_cbl_entry(ltl, view);
    if (!e || vlan >= QK_VLAN_COUNT)
        return 0;
    ltl = qk_port_key_ltl(ltl);
    // Uplinks and channels have their bitmap in the uplink table, with no allocation step, so it
    // counts as present at once.
    if (view == QK_VIEW_ACTUAL && (qk_ltl_is_uplink(ltl) || qk_ltl_is_pc(ltl))) {
        *present = 1;
        return qk_bmp_test_checked(qk_uplink_table_bmp(ltl), vlan);
    }
    uint32_t bit = 0;
    // The lock is held across the bit test, not just the pointer load, so qk_cbl_free cannot
    // detach the bitmap between the two.
    qk_read_lock(&e->cbl_lock);
    qk_bmp4096_t *b = __atomic_load_n(qk_cbl_slot(e, view), __ATOMIC_ACQUIRE);
    if (b) {
        *present = 1;
        bit = qk_bmp_test_checked(b, vlan);
    }
    qk_read_unlock(&e->cbl_lock);
    return bit;
}

// Does nothing when the view has no bitmap and cannot report it. Callers that need to know look at
// `present` from the matching getter first.
static void qk_cbl_set(uint32_t ltl, uint32_t vlan, uint32_t state, qk_cbl_view view)
{
    qk_port_entry_t *e = qk_cbl_entry(ltl, view);
    if (!e || vlan >= QK_VLAN_COUNT)
        return;
    ltl = qk_port_key_ltl(ltl);
    if (view == QK_VIEW_ACTUAL && (qk_ltl_is_uplink(ltl) || qk_ltl_is_pc(ltl))) {
        // A bitmap has one bit for each VLAN, so every state other than QK_CBL_FORWARDING is
        // stored as 0.
        qk_bmp_assign(qk_uplink_table_bmp(ltl), vlan, state == QK_CBL_FORWARDING);
        return;
    }
    qk_write_lock(&e->cbl_lock);
    qk_bmp4096_t *b = *qk_cbl_slot(e, view);
    if (b)
        qk_bmp_assign(b, vlan, state == QK_CBL_FORWARDING);
    qk_write_unlock(&e->cbl_lock);
}

// Returns -1 only when the heap is exhausted. A missing port, a port that needs no bitmap of its
// own and a bitmap that already exists all give 0, so repeated calls are harmless.
static int qk_cbl_alloc(uint32_t ltl, qk_cbl_view view)
{
    qk_port_entry_t *e = qk_cbl_entry(ltl, view);
    if (!e)
        return 0;
    if (view == QK_VIEW_ACTUAL && !qk_ltl_has_own_trunk_cbl(qk_port_key_ltl(ltl)))
        return 0;
    // An early look without the lock spares an allocation in the common repeated call. It does not
    // decide the matter; the slot is tested again under the lock.
    if (__atomic_load_n(qk_cbl_slot(e, view), __ATOMIC_ACQUIRE))
        return 0;
    // Allocating and clearing happen before the lock is taken, which keeps the time that readers
    // are shut out short.
    auto *b = static_cast<qk_bmp4096_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_bmp4096_t)));
    if (!b)
        return -1;
    qk_bmp_init(b);
    qk_write_lock(&e->cbl_lock);
    qk_bmp4096_t **slot = qk_cbl_slot(e, view);
    // Another caller filled the slot in the meantime. This copy was never published, so it can be
    // freed at once instead of through the deferred path.
    if (*slot) {
        qk_write_unlock(&e->cbl_lock);
        qk_heap_free(qk_datapath_heap, b);
        return 0;
    }
    // The release store pairs with the acquire load in qk_cbl_get: whoever sees the pointer also
    // sees the cleared bitmap.
    __atomic_store_n(slot, b, __ATOMIC_RELEASE);
    qk_write_unlock(&e->cbl_lock);
    return 0;
}

static void qk_cbl_free(uint32_t ltl, qk_cbl_view view)
{
    qk_port_entry_t *e = qk_cbl_entry(ltl, view);
    if (!e)
        return;
    ltl = qk_port_key_ltl(ltl);
    if (view == QK_VIEW_ACTUAL && (qk_ltl_is_uplink(ltl) || qk_ltl_is_pc(ltl))) {
        // The uplink table's bitmap is not a heap block, so freeing it means clearing its bits.
        qk_bmp_init(qk_uplink_table_bmp(ltl));
        return;
    }
    qk_write_lock(&e->cbl_lock);
    // The pointer is detached under the write lock, but the block is handed to the deferred free,
    // so that code which fetched the pointer earlier can finish with it.
    qk_bmp4096_t *b = __atomic_exchange_n(qk_cbl_slot(e, view), (qk_bmp4096_t *)nullptr, __ATOMIC_ACQ_REL);
    qk_write_unlock(&e->cbl_lock);
    if (b)
        qk_dp_defer_free(b, qk_cbl_heap_free);
}

// Clears all VLANs of a settings copy but keeps the bitmap allocated. A view that was never
// allocated stays absent.
static void qk_cbl_init_copy(uint32_t ltl, qk_cbl_view view)
{
    qk_port_entry_t *e = qk_cbl_entry(ltl, view);
    if (!e)
        return;
    qk_write_lock(&e->cbl_lock);
    qk_bmp4096_t *b = *qk_cbl_slot(e, view);
    if (b)
        qk_bmp_init(b);
    qk_write_unlock(&e->cbl_lock);
}

uint32_t qk_get_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t *present)
{
    return qk_cbl_get(ltl, vlan, present, QK_VIEW_ACTUAL);
}
uint32_t qk_get_priv_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t *present)
{
    return qk_cbl_get(ltl, vlan, present, QK_VIEW_PRIV);
}
uint32_t qk_get_cp_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t *present)
{
    return qk_cbl_get(ltl, vlan, present, QK_VIEW_CP);
}
void qk_set_actual_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t state)
{
    qk_cbl_set(ltl, vlan, state, QK_VIEW_ACTUAL);
}
void qk_set_priv_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t state)
{
    qk_cbl_set(ltl, vlan, state, QK_VIEW_PRIV);
}
void qk_set_cp_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t state)
{
    qk_cbl_set(ltl, vlan, state, QK_VIEW_CP);
}
int qk_alloc_trunk_cbl_state(uint32_t ltl)
{
    return qk_cbl_alloc(ltl, QK_VIEW_ACTUAL);
}
int qk_alloc_priv_trunk_cbl_state(uint32_t ltl)
{
    return qk_cbl_alloc(ltl, QK_VIEW_PRIV);
}
int qk_alloc_cp_trunk_cbl_state(uint32_t ltl)
{
    return qk_cbl_alloc(ltl, QK_VIEW_CP);
}
void qk_free_trunk_cbl_state(uint32_t ltl)
{
    qk_cbl_free(ltl, QK_VIEW_ACTUAL);
}
void qk_free_priv_trunk_cbl_state(uint32_t ltl)
{
    qk_cbl_free(ltl, QK_VIEW_PRIV);
}
void qk_free_cp_trunk_cbl_state(uint32_t ltl)
{
    qk_cbl_free(ltl, QK_VIEW_CP);
}
void qk_init_priv_trunk_cbl_state(uint32_t ltl)
{
    qk_cbl_init_copy(ltl, QK_VIEW_PRIV);
}
void qk_init_cp_trunk_cbl_state(uint32_t ltl)
{
    qk_cbl_init_copy(ltl, QK_VIEW_CP);
}

