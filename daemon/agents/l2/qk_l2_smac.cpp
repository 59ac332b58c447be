// The data path's batched secure-MAC new-learn notification, split into
// single learns for the supervisor-API layer.
#include <cstring>

#include "qk_l2_log.h"
#include "qk_l2agent.h"
#include "framework/qk_demux_api.h"

namespace {

uint32_t le32_at(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

}  // namespace

int qk_process_batched_smac_new_learn_notif(void *payload)
{
    L2_LOG(QKDEBUG_INFO, "Got Batched Secure NEW Learn notif from DP\n");
    if (!payload)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(payload);
    uint32_t count = le32_at(p);
    // The notification is registered for its full 364 bytes: a count above
    // ten records would read past them.
    if (count > QK_SMAC_BATCH_MAX) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_WRONG_MSG_SIZE %s: count %u above %u\n", __func__, count,
               QK_SMAC_BATCH_MAX);
        count = QK_SMAC_BATCH_MAX;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint8_t rec[QK_SMAC_LEARN_REC];
        memcpy(rec, p + 4 + i * QK_SMAC_LEARN_REC, sizeof rec);
        qk_demux_send_smac_new_learn_notify(rec, 0);
    }
    return 0;
}

