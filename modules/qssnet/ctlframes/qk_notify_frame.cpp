// Notification frames to the agent: one data-path notification as a control
// frame on the first control-packet device (hsw/qk_dp_notify.h); helper
// notifications; frames injected as input of a host port.
#include "ctlframes/qk_notify_frame.h"

#include <atomic>
#include <cstring>

#include <hsw/ctldev.h>
#include <hsw/qk_dp_notify.h>
#include <hsw/qk_ltl.h>
#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq.h>

#include "platform/qk_platform_tx.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "switch/qk_switch_hooks.h"
#include "ctlframes/qk_ctlframes_log.h"

namespace {

// Counter A (frame sequence, never 0) and counter B (message sequence).
std::atomic<uint32_t> qk_notify_frame_seq{0};
std::atomic<uint32_t> qk_notify_msg_seq{0};

uint32_t qk_next_frame_seq(void)
{
    uint32_t cur = qk_notify_frame_seq.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = cur + 1;
        if (next == 0)
            next = 1;
    } while (!qk_notify_frame_seq.compare_exchange_weak(cur, next, std::memory_order_relaxed));
    return next;
}

}  // namespace

uint32_t qk_notify_frame_seq_get(void)
{
    return qk_notify_frame_seq.load(std::memory_order_relaxed);
}

uint32_t qk_notify_msg_seq_get(void)
{
    return qk_notify_msg_seq.load(std::memory_order_relaxed);
}

void qk_notify_seq_set(uint32_t frame_seq, uint32_t msg_seq)
{
    qk_notify_frame_seq.store(frame_seq, std::memory_order_relaxed);
    qk_notify_msg_seq.store(msg_seq, std::memory_order_relaxed);
}

int qk_platform_send_notification(uint32_t id, const void *payload, uint32_t length, const uint8_t *src_mac,
                                  const uint8_t *dst_mac, uint32_t card, void *agent_port, uint16_t domain)
{
    (void)agent_port;
    QK_NF_LOG(QKDEBUG_DEBUG, "%s(%d, 0x%p, %d)\n", __func__, (int)id, payload, (int)length);
    if ((!payload && length) || !src_mac || !dst_mac) {
        QK_NF_LOG(QKDEBUG_LOG, "PLFMESX_INV_PARAMS %s: missing argument(%d, 0x%p, %d)\n", __func__, (int)id, payload,
                  (int)length);
        return -1;
    }
    uint32_t total = length + QK_DP_NOTIFY_HDR_LEN;
    auto *frame = static_cast<uint8_t *>(vmk_HeapAlloc(qssnet_default_heap, total));
    if (!frame) {
        QK_NF_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Failed to alloc memory(%d, 0x%p, %d)\n", __func__, (int)id,
                  payload, (int)length);
        return -1;
    }
    qk_dp_notify_frame_t f;
    memcpy(f.dst_mac, dst_mac, 6);
    memcpy(f.src_mac, src_mac, 6);
    f.card = card;
    f.domain = domain;
    f.frame_seq = qk_next_frame_seq();
    f.msg_seq = qk_notify_msg_seq.fetch_add(1, std::memory_order_relaxed) + 1;
    f.notify_id = id;
    f.payload_len = length;
    qk_dp_notify_frame_encode(frame, &f);
    if (length)
        memcpy(frame + QK_DP_NOTIFY_HDR_LEN, payload, length);
    VMK_ReturnStatus st = ctldev_notify_write_packet(frame, total);
    vmk_HeapFree(qssnet_default_heap, frame);
    if (st != VMK_OK) {
        QK_NF_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: Failed sending notification packet!!\n", __func__);
        return -1;
    }
    return 0;
}

int qk_platform_send_helper_notify(const void *frame, uint32_t length)
{
    if (ctldev_notify_write_packet(frame, length) != VMK_OK) {
        QK_NF_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: Failed sending helper notification packet!!!!\n",
                  __func__);
        return -1;
    }
    return 0;
}

int qk_platform_init_queue_packet(uint32_t ltl, const void *frame, uint32_t length, uint32_t vlan)
{
    if (ltl >= QK_LTL_NUM_PORTS || !qk_port_entry_valid(ltl)) {
        QK_NF_LOG(QKDEBUG_DEBUG, "%s: Can't get port_entry for LTL %d\n", __func__, (int)ltl);
        return -1;
    }
    const uint32_t *device = static_cast<const uint32_t *>(qk_get_port_platform_device(ltl));
    if (!device) {
        QK_NF_LOG(QKDEBUG_DEBUG, "%s: Platform_device is NULL for LTL %d\n", __func__, (int)ltl);
        return -1;
    }
    QK_NF_LOG(QKDEBUG_DEBUG, "%s: Found port_entry for LTL %d, setting port_ID to %d\n", __func__, (int)ltl,
              (int)*device);
    return qvs_queue_input_packet(*device, frame, length, (uint16_t)vlan);
}
