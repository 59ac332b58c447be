// Per-uplink receive buffers of the last discovery (KNP) and LLDP frame, so
// that the agent can read and clear them, and the handling of a received
// KNP frame (a copy goes to the host's management path).
//
// The buffers are written on the frame path and read or cleared from the
// agent's call path without a lock; a read may see a frame being replaced.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <hsw/qk_dpa_indirect.h>

#include "leaf/qk_leaf.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_porttable.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"
#include "leaf/qk_leaf_log.h"

// Keeps one buffer pointer per uplink for each of the two protocols, indexed by the uplink's LTL
// less QK_UPLINK_LTL_FIRST. The setup calls allocate and publish the buffers; until that has
// happened for an uplink, its frames are not saved and the agent's calls are refused. Received
// frames are then copied over the previous one by save_frame, while the get and clear calls work
// on the same memory. The KNP and LLDP functions are thin pairs over shared helpers that differ in
// table and size.
uint8_t *knp_last_pkt[QK_DISC_UPLINKS];
uint8_t *lldp_last_pkt[QK_DISC_UPLINKS];

namespace {

// Guards the slot index: both ends of the range are included, and the helpers test it before
// subtracting QK_UPLINK_LTL_FIRST, as a smaller LTL would wrap to a huge index.
bool uplink(uint32_t ltl)
{
    return ltl >= QK_UPLINK_LTL_FIRST && ltl <= QK_UPLINK_LTL_LAST;
}

void setup(uint8_t **slots, uint32_t ltl, uint32_t size, const char *fn, const char *what)
{
    if (!uplink(ltl))
        return;
    uint8_t **p = &slots[ltl - QK_UPLINK_LTL_FIRST];
    // A second setup of the same uplink leaves the buffer and the frame in it as they are.
    if (__atomic_load_n(p, __ATOMIC_ACQUIRE)) {
        QK_DISC_LOG(0x10, "%s already set up %s rx", fn, what);
        return;
    }
    auto *b = static_cast<uint8_t *>(qk_datapath_heap ? qk_heap_alloc(qk_datapath_heap, size) : nullptr);
    if (!b) {
        QK_DISC_LOG(0x04, "%s failed set up %s rx", fn, what);
        return;
    }
    // Zeroed before it is published, so a read that comes before the first frame returns zeros.
    // The release store below pairs with the acquire loads elsewhere: whoever sees the pointer
    // also sees the cleared memory.
    memset(b, 0, size);
    QK_DISC_LOG(0x10, "%s set up %s rx", fn, what);
    __atomic_store_n(p, b, __ATOMIC_RELEASE);
}

// The receiving uplink of a frame: the member for a channel.
uint32_t rx_uplink(const qk_packet_context *ctx)
{
    // A channel's LTL lies outside the uplink range and would find no slot, so the member that
    // received the frame is used.
    return ctx->src_ltl >= QK_PC_LTL_FIRST && ctx->src_ltl <= QK_PC_LTL_LAST ? ctx->orig_src_ltl : ctx->src_ltl;
}

// Copies the first min(len, size) bytes of the context's frame into buf,
// cloning the packet first when fewer are mapped.
uint32_t save_frame(qk_packet_context *ctx, uint8_t *buf, uint32_t size)
{
    uint32_t n = ctx->len < size ? ctx->len : size;
    uint32_t mapped = qk_platform_packet_mapped_length(ctx->platform_pkt);
    if (mapped < n) {
        qk_platform_pkt_t c = qk_platform_clone_packet(ctx->platform_pkt, n, 0);
        if (c) {
            // The clone takes the old packet's place in the context and the old one is freed, so
            // pointers into the packet taken before save_frame must not be used after it.
            qk_platform_free_packet(ctx->platform_pkt);
            qk_packet_set_platform_pkt(ctx, c);
        } else {
            // Without a clone just the mapped bytes can be read, so the saved copy is shorter.
            n = mapped;
        }
    }
    memcpy(buf, qk_platform_packet_contents(ctx->platform_pkt), n);
    return n;
}

uint32_t get(uint8_t **slots, uint32_t ltl, void *buf, uint32_t *length, uint32_t size)
{
    if (!uplink(ltl) || !buf || !length)
        return QK_DPA_STATUS_INVALID;
    const uint8_t *b = __atomic_load_n(&slots[ltl - QK_UPLINK_LTL_FIRST], __ATOMIC_ACQUIRE);
    if (!b)
        return QK_DPA_STATUS_INVALID;
    // The caller's length is both limit and result: no more than it offers is copied, and it is
    // lowered to the buffer's size if it was larger. It counts buffer bytes, not the length of the
    // received frame, which is not recorded.
    uint32_t n = *length < size ? *length : size;
    memcpy(buf, b, n);
    if (n)
        *length = n;
    return QK_DPA_STATUS_OK;
}

uint32_t clear(uint8_t **slots, uint32_t ltl, uint32_t size, const char *fn, const char *what)
{
    if (!uplink(ltl))
        return QK_DPA_STATUS_INVALID;
    uint8_t *b = __atomic_load_n(&slots[ltl - QK_UPLINK_LTL_FIRST], __ATOMIC_ACQUIRE);
    if (!b) {
        QK_DISC_LOG(0x10, "%s - no %s buffer set up for ltl %d", fn, what, ltl);
        return QK_DPA_STATUS_INVALID;
    }
    // The contents are wiped but the buffer stays published, so later frames are still saved.
    memset(b, 0, size);
    return QK_DPA_STATUS_OK;
}

}  // namespace

void qk_setup_knp_rx(uint32_t ltl)
{
    setup(knp_last_pkt, ltl, QK_KNP_RX_LEN, __func__, "knp");
}

void qk_setup_lldp_rx(uint32_t ltl)
{
    setup(lldp_last_pkt, ltl, QK_LLDP_RX_LEN, __func__, "lldp");
}

void qk_free_discovery_rx(void)
{
    for (uint32_t i = 0; i < QK_DISC_UPLINKS; i++) {
        for (uint8_t **slots : {knp_last_pkt, lldp_last_pkt}) {
            // The exchange empties the slot in the same step that takes the pointer, so a repeated
            // call finds null and no buffer is freed twice.
            uint8_t *b = __atomic_exchange_n(&slots[i], (uint8_t *)nullptr, __ATOMIC_ACQ_REL);
            if (b && qk_datapath_heap)
                qk_heap_free(qk_datapath_heap, b);
        }
    }
}

void qk_process_knp_packet(qk_packet_context *ctx)
{
    QK_DISC_LOG(0x10, "%s: Transmitting KNP packet to platform code", __func__);
    // The host's copy does not depend on the receive buffer: it is sent before the uplink and
    // buffer checks, and a failed send is logged without stopping the save.
    uint32_t from = ctx->orig_src_ltl ? ctx->orig_src_ltl : ctx->src_ltl;
    void *dev = qk_get_port_platform_device(from);
    if (dev && qk_platform_transmit_platform_packet(dev, ctx->platform_pkt, 0) != 0)
        QK_DISC_LOG(0x80, "L2INFRA_PASS_KNP_TO_PLFT_ERR %s: Cannot send KNP pkt to platform code", __func__);
    uint32_t up = rx_uplink(ctx);
    if (!uplink(up))
        return;
    uint8_t *b = __atomic_load_n(&knp_last_pkt[up - QK_UPLINK_LTL_FIRST], __ATOMIC_ACQUIRE);
    if (!b) {
        QK_DISC_LOG(0x10, "%s: knp_last_pkt not setup yet!", __func__);
        return;
    }
    save_frame(ctx, b, QK_KNP_RX_LEN);
    QK_DISC_LOG(0x10, "%s saved KNP pkt", __func__);
}

void qk_save_lldp_packet(qk_packet_context *ctx)
{
    uint32_t up = rx_uplink(ctx);
    if (!uplink(up))
        return;
    uint8_t *b = __atomic_load_n(&lldp_last_pkt[up - QK_UPLINK_LTL_FIRST], __ATOMIC_ACQUIRE);
    if (!b) {
        QK_DISC_LOG(0x10, "%s: lldp_last_pkt not setup yet!", __func__);
        return;
    }
    save_frame(ctx, b, QK_LLDP_RX_LEN);
    QK_DISC_LOG(0x10, "%s saved LLDP pkt", __func__);
}

uint32_t qk_get_knp(uint32_t ltl, void *buf, uint32_t *length)
{
    // The length is tested here because the log line reads it before get() has refused a null one.
    QK_DISC_LOG(0x10, "%s : %d Received KNP packet of size %d", __func__, __LINE__, length ? *length : 0);
    return get(knp_last_pkt, ltl, buf, length, QK_KNP_RX_LEN);
}

uint32_t qk_get_lldp(uint32_t ltl, void *buf, uint32_t *length)
{
    uint32_t r = get(lldp_last_pkt, ltl, buf, length, QK_LLDP_RX_LEN);
    if (r == QK_DPA_STATUS_OK && (QK_LOG_FLAGS(qk_debug_print_qkknp) & 0x10)) {
        // Three characters per byte plus one terminator: the bytes 01 and 80 give " 01 80", six
        // characters, with the terminator at index 6. The size 4 passed to snprintf includes a
        // terminator that the next byte's text overwrites.
        char line[3 * QK_LLDP_RX_LEN + 1];
        uint32_t n = *length < QK_LLDP_RX_LEN ? *length : QK_LLDP_RX_LEN;
        for (uint32_t i = 0; i < n; i++)
            snprintf(line + 3 * i, 4, " %02X", static_cast<const uint8_t *>(buf)[i]);
        line[3 * n] = '\0';
        QK_DISC_LOG(0x10, "%s", line);
        QK_DISC_LOG(0x10, "%s: %d Received lldp packet", __func__, __LINE__);
    }
    return r;
}

uint32_t qk_clear_knp(uint32_t ltl)
{
    return clear(knp_last_pkt, ltl, QK_KNP_RX_LEN, __func__, "knp");
}

uint32_t qk_clear_lldp(uint32_t ltl)
{
    return clear(lldp_last_pkt, ltl, QK_LLDP_RX_LEN, __func__, "lldp");
}
