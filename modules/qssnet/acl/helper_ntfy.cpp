// Helper notifications: fixed 272-byte frames from a pool, written to the
// control device to wake one of the daemon's helper threads.
#include <cstring>

#include "acl/qk_aclflow.h"
#include "ctlframes/qk_notify_frame.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"

// Covers the life of a notification frame: it is taken from one shared pool, filled by the caller,
// sent and given back. The pool must exist before the first allocation and must outlast its
// frames, because freeing returns them to it. Sending does not free the frame; that is a separate
// call.
#define HELPER_LOG(level, ...) QK_LOG(qk_debug_print_qkhelper_notify, (level), __VA_ARGS__)

namespace {

qk_mempool_t *qk_helper_ntfymsg_pool;

}  // namespace

int qk_init_helper_ntfy_pool(void)
{
    // A repeated call keeps the existing pool, so frames already handed out stay valid.
    if (qk_helper_ntfymsg_pool)
        return 0;
    qk_helper_ntfymsg_pool = qk_mempool_create("DP Helper NTFY", sizeof(qk_helper_ntfymsg_t));
    if (!qk_helper_ntfymsg_pool) {
        HELPER_LOG(QKDEBUG_LOG, "DPAHELPER_MALLOC_ERR %s: Failed to create mempool\n", __func__);
        return -1;
    }
    return 0;
}

int qk_clean_helper_ntfy_pool(void)
{
    if (qk_helper_ntfymsg_pool)
        qk_mempool_destroy(qk_helper_ntfymsg_pool);
    // With the pointer cleared, later allocations fail with -1 and a new init can build a fresh
    // pool.
    qk_helper_ntfymsg_pool = nullptr;
    return 0;
}

int qk_alloc_helper_ntfymsg(qk_helper_ntfymsg_t **out)
{
    if (!out) {
        HELPER_LOG(QKDEBUG_LOG, "DPAHELPER_INV_PARAM %s: Invalid args \n", __func__);
        return -1;
    }
    auto *m = qk_helper_ntfymsg_pool ? static_cast<qk_helper_ntfymsg_t *>(qk_mempool_alloc(qk_helper_ntfymsg_pool))
                                     : nullptr;
    *out = m;
    if (!m) {
        HELPER_LOG(QKDEBUG_LOG, "DPAHELPER_MALLOC_ERR %s: Failed alloc \n", __func__);
        return -1;
    }
    // Pool memory is cleared so that fields the caller leaves unset go out as zero.
    memset(m, 0, sizeof *m);
    m->magic = QK_HELPER_NTFY_MAGIC;
    return 0;
}

int qk_send_helper_ntfymsg(qk_helper_ntfymsg_t *msg)
{
    if (!msg) {
        HELPER_LOG(QKDEBUG_LOG, "DPAHELPER_INV_PARAM %s: Invalid arg \n", __func__);
        return -1;
    }
    HELPER_LOG(QKDEBUG_DEBUG, "%s: loc_msg %p len %d magic %x helper %d \n", __func__, (void *)msg, (int)msg->len,
               (unsigned)msg->magic, (int)msg->helper_id);
    // The full structure is sent whatever msg->len says.
    qk_platform_send_helper_notify(msg, sizeof *msg);
    return 0;
}

int qk_free_helper_ntfymsg(qk_helper_ntfymsg_t *msg)
{
    if (!msg) {
        HELPER_LOG(QKDEBUG_LOG, "DPAHELPER_INV_PARAM %s: Invalid arg \n", __func__);
        return -1;
    }
    qk_mempool_free(qk_helper_ntfymsg_pool, msg);
    return 0;
}
