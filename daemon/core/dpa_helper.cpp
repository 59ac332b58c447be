// The helper threads of the helper table (dpa_helper): launch, cleanup,
// notify and frame routing.
#include "core/dpa_helper.h"

#include "qk_log.h"
#include "qkdebug_flags.h"
#include "core/dpa_log.h"

namespace {

dpa_helper_t *dpa_helper_find(uint16_t id)
{
    for (unsigned i = 0; i < QK_DPA_MAX_HELPERS && dpa_helper[i].id != 0; i++)
        if (dpa_helper[i].id == id)
            return &dpa_helper[i];
    return nullptr;
}

}  // namespace

int qk_launch_helper(uint16_t id)
{
    dpa_helper_t *h = id ? dpa_helper_find(id) : nullptr;
    if (!h)
        return -1;
    int rc = qkdpa_cond_init(&h->info.cond);
    if (rc != 0) {
        HLP_LOG(QKDEBUG_LOG, "DPAHELPER_INTERNAL_ERR %s: failed to init the condvar\n", "launch_helper");
        return rc;
    }
    rc = qkdpa_mutex_create(&h->info.mutex);
    if (rc != 0) {
        HLP_LOG(QKDEBUG_LOG, "DPAHELPER_INTERNAL_ERR %s: failed to create the thread mutex\n", "launch_helper");
        return rc;
    }
    rc = qkdpa_helper_thread_create(&h->info.thread, h->start, &h->info, h->name);
    if (rc != 0) {
        HLP_LOG(QKDEBUG_LOG, "DPAHELPER_INTERNAL_ERR %s: failed to create the helper thread\n", "launch_helper");
        return rc;
    }
    return 0;
}

int qk_cleanup_helper(uint16_t id)
{
    dpa_helper_t *h = id ? dpa_helper_find(id) : nullptr;
    if (!h)
        return -1;
    int rc = qkdpa_helper_thread_cancel(h->info.thread);
    if (rc != 0) {
        HLP_LOG(QKDEBUG_LOG, "DPAHELPER_INTERNAL_ERR %s: failed to cancle helper thread\n", "cleanup_helper");
        return rc;
    }
    h->info.thread = nullptr;
    rc = qkdpa_mutex_destroy(h->info.mutex);
    if (rc != 0) {
        HLP_LOG(QKDEBUG_LOG, "DPAHELPER_INTERNAL_ERR %s: failed to destroy thread mutex\n", "cleanup_helper");
        return rc;
    }
    h->info.mutex = nullptr;
    rc = qkdpa_cond_destroy(h->info.cond);
    if (rc != 0) {
        HLP_LOG(QKDEBUG_LOG, "DPAHELPER_INTERNAL_ERR %s: failed to destroy condvar\n", "cleanup_helper");
        return rc;
    }
    h->info.cond = nullptr;
    return 0;
}

void qk_launch_helpers(void)
{
    int n = 0;
    for (unsigned i = 0; i < QK_DPA_MAX_HELPERS && dpa_helper[i].id != 0; i++)
        if (qk_launch_helper(dpa_helper[i].id) == 0)
            n++;
    HLP_LOG(QKDEBUG_INFO, "%s: Launched %d threads \n", __func__, n);
}

void qk_cleanup_helpers(void)
{
    int n = 0, total = 0;
    for (unsigned i = 0; i < QK_DPA_MAX_HELPERS && dpa_helper[i].id != 0; i++) {
        total++;
        int rc = qk_cleanup_helper(dpa_helper[i].id);
        if (rc == 0)
            n++;
        else
            HLP_LOG(QKDEBUG_LOG, "DPAHELPER_INTERNAL_ERR %s: Err in thread cancel %d \n", __func__, rc);
    }
    HLP_LOG(QKDEBUG_INFO, "%s: Cleanup success for %d of %d threads \n", __func__, n, total);
}

int qkdpa_thread_notify(uint16_t id, void *message)
{
    HLP_LOG(QKDEBUG_DEBUG, "%s: Helper id %d \n", __func__, id);
    dpa_helper_t *h = id ? dpa_helper_find(id) : nullptr;
    if (!h) {
        HLP_LOG(QKDEBUG_LOG, "DPAHELPER_INTERNAL_ERR %s: Helper Thread Info not found for id %d \n", __func__, id);
        return -1;
    }
    if (h->notify)
        h->notify(message);
    qkdpa_cond_signal(h->info.cond, h->info.mutex);
    return 0;
}

int qk_chk_and_ntfy_helper(uint8_t *frame, uint32_t length)
{
    if (!frame || length < 16) {
        HLP_LOG(QKDEBUG_LOG, "DPAHELPER_INTERNAL_WARN %s: Not a helper ntfy, length %u\n", __func__, length);
        return 0;
    }
    uint16_t magic, id;
    __builtin_memcpy(&magic, frame + 14, 2);
    __builtin_memcpy(&id, frame, 2);
    if (magic == QK_HELPER_NTFY_MAGIC && qkdpa_thread_notify(frame[0], frame) == 0)
        return 1;
    HLP_LOG(QKDEBUG_LOG, "DPAHELPER_INTERNAL_WARN %s: Not a helper ntfy, magic 0x%x, helper id 0x%x\n", __func__,
            magic, id);
    return 0;
}
