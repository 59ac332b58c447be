// The VLAN bitmap pool: 4096-bit bitsets for the data path.
#include <cstring>

#include "bitset.h"
#include "qk_assert.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"

namespace {

// Hands out fixed-size bitsets from one file-wide pool, which init must create before the first
// alloc and exit destroys. Alloc stamps the size field, and free refuses a block that does not
// carry that stamp.
qk_mempool_t *qk_vlan_bm_pool;

}  // namespace

int qk_vlan_bm_init(void)
{
    qk_vlan_bm_pool = qk_mempool_create("vlan-bm", sizeof(qk_vlan_bitmap_t));
    if (!qk_vlan_bm_pool) {
        QK_LOG(qk_debug_print_misc, QKDEBUG_ERROR, "Can't create VLAN BM pool\n");
        return -1;
    }
    // The cap is consulted when the pool adds a page, so it is set before the first bitmap is
    // taken.
    qk_mempool_set_max(qk_vlan_bm_pool, QK_VLAN_BM_POOL_MAX);
    return 0;
}

int qk_vlan_bm_exit(void)
{
    if (QK_ASSERT(qk_vlan_bm_pool != NULL))
        return -1;
    qk_mempool_destroy(qk_vlan_bm_pool);
    qk_vlan_bm_pool = nullptr;
    return 0;
}

bitset *qk_vlan_bm_alloc(void)
{
    if (QK_ASSERT(qk_vlan_bm_pool != NULL))
        return nullptr;
    auto *bm = static_cast<qk_vlan_bitmap_t *>(qk_mempool_alloc(qk_vlan_bm_pool));
    if (!bm)
        return nullptr;
    bm->size = QK_VLAN_BM_SIZE;
    memset(bm->bits, 0, sizeof bm->bits);
    return reinterpret_cast<bitset *>(bm);
}

void qk_vlan_bm_free(bitset *b)
{
    if (QK_ASSERT(b != NULL)) {
        QK_LOG(qk_debug_print_misc, QKDEBUG_ERROR, "%s: NULL bitset!\n", "qk_vlan_bm_free");
        return;
    }
    if (QK_ASSERT(b->size == QK_VLAN_BM_SIZE)) {
        QK_LOG(qk_debug_print_misc, QKDEBUG_ERROR, "Bitset 0x%p of size %d is not a VLAN bitset!\n",
               static_cast<void *>(b), static_cast<int>(b->size));
        return;
    }
    if (QK_ASSERT(qk_vlan_bm_pool != NULL))
        return;
    // Only the first four bytes of the bits are cleared here; the rest may stay stale because
    // alloc zeroes the whole array for the next user.
    b->size = 0;
    memset(b->bits, 0, 4);
    qk_mempool_free(qk_vlan_bm_pool, b);
}
