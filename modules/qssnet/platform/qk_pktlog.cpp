// The packet log.
#include "platform/qk_pktlog.h"

#include <cstring>

#include "platform/qk_kernel_log.h"
#include "platform/qk_platform_vmk.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "platform/qk_platform_log.h"

qk_pktlog_store_t qk_pktlog = {QK_PKTLOG_BEGIN_MAGIC, 0, 0, QK_PKTLOG_DEFAULT_CAPTURE, 1, 1, {},
                               QK_PKTLOG_END_MAGIC, NULL};

// The claim lock of the ring, the recorded buffer (with its guards) and the
// size of its ring area.
static qk_log_claim_t qk_pktlog_claim;
static uint8_t *qk_pktlog_raw_buffer = NULL;
static uint32_t qk_pktlog_area_size = 0;
// Where a resize takes its new buffer from and records it (the platform
// module's record).
static qk_platform_heap_t qk_pktlog_heap = NULL;
static void **qk_pktlog_buffer_slot = NULL;

static uint32_t qk_pktlog_initialised(void)
{
    return std::atomic_ref<uint32_t>(qk_pktlog.initialised).load(std::memory_order_acquire);
}

static void qk_pktlog_set_initialised(uint32_t on)
{
    std::atomic_ref<uint32_t>(qk_pktlog.initialised).store(on, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Buffer
// ---------------------------------------------------------------------------

static void qk_pktlog_write_guard(uint8_t *at, uint64_t value)
{
    for (int i = 0; i < 8; i++)
        at[i] = (uint8_t)(value >> (8 * i));
}

void qk_pktlog_set_buffer_ptr(void *buffer, uint32_t size)
{
    uint8_t *b = (uint8_t *)buffer;
    if (b != NULL) {
        qk_pktlog_write_guard(b, QK_PKTLOG_GUARD_BEGIN);
        qk_pktlog_write_guard(b + 8 + size, QK_PKTLOG_GUARD_END);
    }
    qk_log_claim_scope guard(&qk_pktlog_claim);
    uint32_t area_size = b != NULL ? size : 0;
    // A ring made over the previous area needs a new init over another one.
    if (b != qk_pktlog_raw_buffer || area_size != qk_pktlog_area_size)
        qk_pktlog_set_initialised(0);
    qk_pktlog_raw_buffer = b;
    qk_pktlog.buffer = b != NULL ? b + 8 : NULL;
    qk_pktlog_area_size = area_size;
}

void qk_pktlog_clear_magic_nos(void *buffer, uint32_t size)
{
    uint8_t *b = (uint8_t *)buffer;
    if (b == NULL)
        return;
    qk_pktlog_write_guard(b, 0);
    qk_pktlog_write_guard(b + 8 + size, 0);
}

void qk_pktlog_set_heap(qk_platform_heap_t heap, void **buffer_slot)
{
    qk_log_claim_scope guard(&qk_pktlog_claim);
    qk_pktlog_heap = heap;
    qk_pktlog_buffer_slot = buffer_slot;
}

uint32_t qk_pktlog_buffer_size(void)
{
    return qk_pktlog_area_size;
}

uint32_t qk_pktlog_capture_size(void)
{
    return qk_pktlog.capture_size;
}

uint32_t qk_pktlog_text_enabled(void)
{
    return std::atomic_ref<uint32_t>(qk_pktlog.capture_on).load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------

uint32_t qk_pktlog_init(uint32_t capture_size, uint32_t buffer_size)
{
    if (qk_pktlog_initialised())
        return 0;
    {
        qk_log_claim_scope guard(&qk_pktlog_claim);
        // The ring never reaches past the recorded area.
        if (buffer_size > qk_pktlog_area_size || capture_size > UINT32_MAX - QK_PKTLOG_RECORD_OVERHEAD ||
            qk_cbuf_create(&qk_pktlog.ring, "packet log", 0, capture_size + QK_PKTLOG_RECORD_OVERHEAD,
                           qk_pktlog.buffer, buffer_size) != 0)
            return 0xFFFFFFFF;
        qk_pktlog.capture_size = capture_size;
        qk_cbuf_start(&qk_pktlog.ring, 0);
    }
    qk_pktlog_set_initialised(1);
    QK_PKTLOG_LOG(QKDEBUG_DEBUG, "Initialized packet log\n");
    return 0;
}

uint32_t qk_pktlog_exit(void)
{
    qk_pktlog_set_initialised(0);
    return 0;
}

void qk_pktlog_dump(void) {}

void qk_pktlog_start(uint32_t entries)
{
    bool unlimited = entries == 0 || entries == 0xFFFFFFFF;
    {
        qk_log_claim_scope guard(&qk_pktlog_claim);
        qk_cbuf_start(&qk_pktlog.ring, unlimited ? 0 : entries + 1);
    }
    if (unlimited)
        QK_PKTLOG_LOG(QKDEBUG_DEBUG, "Started packet log\n");
    else
        QK_PKTLOG_LOG(QKDEBUG_DEBUG, "Started log - will stop after next %d entries\n", (int)(entries + 1));
}

int qk_pktlog_stop_after(uint32_t entries)
{
    QK_PKTLOG_LOG(QKDEBUG_DEBUG, "Marker - Packet log will stop after next %d packets\n", (int)entries);
    qk_log_claim_scope guard(&qk_pktlog_claim);
    return qk_cbuf_stop_after(&qk_pktlog.ring, entries);
}

int qk_pktlog_suspend(void)
{
    QK_PKTLOG_LOG(QKDEBUG_DEBUG, "Suspending packet log\n");
    qk_log_claim_scope guard(&qk_pktlog_claim);
    return qk_cbuf_suspend(&qk_pktlog.ring);
}

void qk_pktlog_resume(void)
{
    {
        qk_log_claim_scope guard(&qk_pktlog_claim);
        qk_cbuf_resume(&qk_pktlog.ring);
    }
    QK_PKTLOG_LOG(QKDEBUG_DEBUG, "Resumed packet log\n");
}

void qk_pktlog_clear(void)
{
    qk_log_claim_scope guard(&qk_pktlog_claim);
    qk_cbuf_clear(&qk_pktlog.ring);
}

uint32_t qk_pktlog_set_capture_size(uint32_t capture_size)
{
    qk_pktlog_suspend();
    qk_pktlog_clear();
    qk_pktlog_set_initialised(0);
    return qk_pktlog_init(capture_size, qk_pktlog_area_size);
}

static uint32_t qk_pktlog_round_pow2(uint32_t n)
{
    uint32_t p = 1;
    while (p < n && p < (1u << 31))
        p <<= 1;
    return p;
}

uint32_t qk_pktlog_set_buf_size(uint32_t size)
{
    // Sizes outside what a ring takes are brought into its range, so that the
    // re-initialisation below cannot fail on the size.
    uint32_t n = qk_pktlog_round_pow2(size);
    if (n < QK_CBUF_MIN_BUFFER_SIZE)
        n = QK_CBUF_MIN_BUFFER_SIZE;
    if (n > QK_CBUF_MAX_BUFFER_SIZE)
        n = QK_CBUF_MAX_BUFFER_SIZE;
    uint32_t current = qk_pktlog_area_size;
    if (n == current)
        return n;

    qk_platform_heap_t heap = qk_pktlog_heap;
    if (heap == NULL || qk_pktlog_buffer_slot == NULL) {
        QK_PKTLOG_LOG(QKDEBUG_ERROR, "Module globals NULL\n");
        return 0xFFFFFFFF;
    }
    std::atomic_ref<uint32_t>(qk_pktlog.capture_on).store(0, std::memory_order_relaxed);
    qk_pktlog_suspend();
    uint8_t *old = qk_pktlog_raw_buffer;
    qk_pktlog_clear_magic_nos(old, current);

    if (n <= current) {
        qk_pktlog_set_buffer_ptr(old, n);
        qk_pktlog_set_initialised(0);
        return qk_pktlog_init(qk_pktlog.capture_size, n) == 0 ? n : 0xFFFFFFFF;
    }

    void *fresh = NULL;
    while (n >= QK_PKTLOG_MIN_GROW_SIZE) {
        fresh = qk_platform_heap_alloc(heap, n + 16);
        if (fresh != NULL)
            break;
        n /= 2;
    }
    if (fresh == NULL) {
        QK_PKTLOG_LOG(QKDEBUG_ERROR, "Memory was not allocated, system running low !\n");
        qk_pktlog_set_buffer_ptr(old, current);
        return 0xFFFFFFFF;
    }
    QK_PKTLOG_LOG(QKDEBUG_DEBUG, "Memory allocated : %ld\n", (long)n + 16);
    qk_pktlog_set_buffer_ptr(fresh, n);
    *qk_pktlog_buffer_slot = fresh;
    if (old != NULL)
        qk_platform_heap_free(heap, old);
    qk_pktlog_set_initialised(0);
    return qk_pktlog_init(qk_pktlog.capture_size, n) == 0 ? n : 0xFFFFFFFF;
}

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

void qk_pktlog_get_info(qk_pktlog_info_t *out)
{
    qk_log_claim_scope guard(&qk_pktlog_claim);
    const qk_cbuf_t &r = qk_pktlog.ring;
    out->entries = r.total;
    out->capture_size = qk_pktlog.capture_size;
    out->running = r.running;
    out->written = r.count;
    out->wrapped_at = r.lap_base;
    out->overflows = r.overflows;
    out->dropped = r.dropped;
    out->stop_at = r.stop_at;
}

uint32_t qk_pktlog_running(void)
{
    qk_log_claim_scope guard(&qk_pktlog_claim);
    return qk_pktlog_initialised() && qk_pktlog.ring.running;
}

void qk_pktlog_set_text_enabled(uint32_t on)
{
    std::atomic_ref<uint32_t>(qk_pktlog.capture_on).store(on, std::memory_order_relaxed);
}

int qk_pktlog_read_next(uint64_t *position, qk_pktlog_record_t *rec, uint8_t *data, uint32_t data_max)
{
    qk_log_claim_scope guard(&qk_pktlog_claim);
    qk_cbuf_t *r = &qk_pktlog.ring;
    if (!qk_pktlog_initialised() || r->total == 0)
        return -1;
    uint64_t first = r->count >= r->total ? r->count - r->total + 1 : 0;
    if (*position != QK_CBUF_POSITION_START && *position < first)
        *position = QK_CBUF_POSITION_START;
    uint8_t *slot = nullptr;
    qk_cbuf_status st = qk_cbuf_read_next(r, position, &slot);
    if (st == QK_CBUF_RESYNC)
        st = qk_cbuf_read_next(r, position, &slot);
    if (st != QK_CBUF_OK || !slot)
        return -1;
    memcpy(rec, slot + QK_CBUF_SLOT_HEADER_SIZE, sizeof(*rec));
    uint32_t held = r->element_size - (uint32_t)sizeof(*rec);
    if (rec->captured > held)
        rec->captured = held;
    uint32_t n = rec->captured < data_max ? rec->captured : data_max;
    if (n)
        memcpy(data, slot + QK_CBUF_SLOT_HEADER_SIZE + sizeof(*rec), n);
    return 0;
}

// ---------------------------------------------------------------------------
// Recording a frame
// ---------------------------------------------------------------------------

void qk_pktlog_print(uint32_t module, uint32_t level, uint32_t captured_len, uint32_t pkt_len, uint32_t mapped_len,
                     uint16_t stage, uint8_t flags, const void *caller32, void *ctx,
                     qk_pktlog_fields_fn fields_fn, const uint8_t *data, const void *message64)
{
    if (!qk_pktlog_initialised())
        return;
    if (ctx == NULL || fields_fn == NULL) {
        QK_PKTLOG_LOG(QKDEBUG_ERROR, "QK Packet Pointer NULL\n");
        return;
    }
    uint8_t *slot;
    uint32_t capture;
    {
        qk_log_claim_scope guard(&qk_pktlog_claim);
        slot = qk_log_ring_claim_slot(&qk_pktlog.ring);
        capture = qk_pktlog.capture_size;
    }
    if (slot == NULL)
        return;
    auto *rec = (qk_pktlog_record_t *)slot;
    memset(rec, 0, sizeof(*rec));
    qk_platform_current_time(&rec->seconds, &rec->microseconds);

    qk_pktlog_ctx_fields_t f;
    fields_fn(ctx, &f);
    uint32_t n = data != NULL ? (captured_len < capture ? captured_len : capture) : 0;
    rec->cpu = (uint16_t)qk_platform_current_cpu();
    rec->level = (uint16_t)level;
    rec->module = module;
    rec->pkt_len = pkt_len;
    rec->captured = n;
    rec->buf_len = pkt_len;
    rec->mapped_len = mapped_len;
    rec->src_ltl2 = f.src_ltl2;
    rec->src_ltl = f.src_ltl;
    rec->dst_port_word = f.dst_port_word;
    rec->dst_ltl = f.dst_ltl;
    rec->ctx_field88 = f.ctx_field88;
    rec->hwbd = f.hwbd;
    rec->vlan = f.vlan;
    rec->ctx_field96 = f.ctx_field96;
    rec->cos = f.cos;
    memcpy(rec->smac, f.smac, sizeof(rec->smac));
    memcpy(rec->dmac, f.dmac, sizeof(rec->dmac));
    rec->ctx_field112 = f.ctx_field112;
    rec->stage = stage;
    rec->pkt_flags = f.pkt_flags;
    rec->flags = flags;
    rec->ip_src = f.ip_src;
    rec->ip_dst = f.ip_dst;
    rec->encap = f.encap;
    rec->ip_proto = f.ip_proto;
    rec->ipv4_valid = f.ipv4_valid;
    rec->jmd_tagged = f.jmd_tagged;
    rec->vxlan_jmd_tagged = f.vxlan_jmd_tagged;
    rec->in_sgt = f.in_sgt;
    rec->derived_sgt = f.derived_sgt;
    if (caller32 != NULL)
        memcpy(rec->caller, caller32, sizeof(rec->caller));
    if (message64 != NULL)
        memcpy(rec->message, message64, sizeof(rec->message));
    if (n > 0)
        memcpy(rec->data, data, n);
}
