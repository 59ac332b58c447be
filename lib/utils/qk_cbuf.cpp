// Circular buffers.
//
// The writer fills a slot before it publishes count, index and lap_base with
// atomic stores, and the readers load them atomically, so readers may walk the
// ring while one writer appends and never receive an entry being written.
#include "qk_cbuf.h"

#include <cstring>

#include "qk_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

static inline uint64_t ld64(const uint64_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static inline void st64(uint64_t *p, uint64_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
static inline uint32_t ld32(const uint32_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static inline void st32(uint32_t *p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

int qk_cbuf_init(void) { return 0; }
int qk_cbuf_exit(void) { return 0; }
int qk_cbuf_get_multiple_entries(void) { return 0; }

// Sizes are computed wide and stop at UINT32_MAX: a slot that large fits no
// buffer, so such a ring has no slots.
uint32_t qk_cbuf_slot_size(uint32_t element_size)
{
    uint64_t e = element_size < QK_CBUF_MIN_ELEMENT_SIZE ? QK_CBUF_MIN_ELEMENT_SIZE : element_size;
    uint64_t slot = ((e + 3) & ~3ull) + QK_CBUF_SLOT_HEADER_SIZE;
    if (slot < 12)
        slot = 12;
    return slot > UINT32_MAX ? UINT32_MAX : (uint32_t)slot;
}

uint32_t qk_cbuf_size_needed(uint32_t entries, uint32_t element_size)
{
    uint64_t size = (uint64_t)entries * qk_cbuf_slot_size(element_size);
    return size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
}

int qk_cbuf_create(qk_cbuf_t *cbuf, const char *name, uint32_t entries, uint32_t element_size,
                   void *buffer, uint32_t buffer_size)
{
    if (QK_ASSERT(cbuf != NULL))
        return -1;
    if (QK_ASSERT(name != NULL))
        return -1;
    if (QK_ASSERT(strlen(name) <= (QK_CBUF_NAME_SIZE - 1)))
        return -1;
    if (QK_ASSERT(buffer != NULL))
        return -1;
    if (QK_ASSERT(element_size >= QK_CBUF_MIN_ELEMENT_SIZE))
        return -1;
    if (QK_ASSERT(buffer_size >= QK_CBUF_MIN_BUFFER_SIZE))
        return -1;
    if (QK_ASSERT(buffer_size <= QK_CBUF_MAX_BUFFER_SIZE))
        return -1;
    uint32_t slot = qk_cbuf_slot_size(element_size);
    uint32_t fit = buffer_size / slot;
    memset(cbuf, 0, sizeof *cbuf);
    cbuf->element_size = element_size;
    cbuf->slot_size = slot;
    cbuf->buffer_size = buffer_size;
    cbuf->total = entries != 0 && entries < fit ? entries : fit;
    strncpy(cbuf->name, name, QK_CBUF_NAME_SIZE - 1);
    cbuf->buffer = (uint8_t *)buffer;
    cbuf->stop_at = QK_CBUF_NO_LIMIT;
    return 0;
}

int qk_cbuf_destroy(qk_cbuf_t *cbuf) { return cbuf ? 0 : -1; }

void qk_cbuf_start(qk_cbuf_t *cbuf, uint32_t entries)
{
    if (!cbuf)
        return;
    cbuf->stop_at = entries ? ld64(&cbuf->count) + entries : QK_CBUF_NO_LIMIT;
    st32(&cbuf->running, 1);
}

int qk_cbuf_stop_after(qk_cbuf_t *cbuf, uint32_t entries)
{
    if (!cbuf)
        return -1;
    if (!ld32(&cbuf->running))
        return 0;
    cbuf->stop_at = ld64(&cbuf->count) + entries;
    return 1;
}

int qk_cbuf_suspend(qk_cbuf_t *cbuf)
{
    if (!cbuf)
        return -1;
    int was = ld32(&cbuf->running) != 0;
    st32(&cbuf->running, 0);
    return was;
}

void qk_cbuf_resume(qk_cbuf_t *cbuf)
{
    if (cbuf)
        st32(&cbuf->running, 1);
}

void qk_cbuf_clear(qk_cbuf_t *cbuf)
{
    if (!cbuf)
        return;
    int was = qk_cbuf_suspend(cbuf);
    st32(&cbuf->index, 0);
    st64(&cbuf->count, 0);
    st64(&cbuf->lap_base, 0);
    cbuf->overflows = 0;
    cbuf->dropped = 0;
    if (was)
        qk_cbuf_resume(cbuf);
}

int qk_cbuf_append(qk_cbuf_t *cbuf, const void *entry)
{
    if (!ld32(&cbuf->running)) {
        cbuf->dropped++;
        return -1;
    }
    uint32_t i = cbuf->index;
    uint64_t count = cbuf->count + 1;
    uint32_t next = i + 1;
    bool lap = next >= cbuf->total;
    if (lap)
        next = 0;
    bool stored = i < cbuf->total;
    if (stored) {
        // The entry is complete before the new count makes it readable.
        uint8_t *slot = cbuf->buffer + (size_t)i * cbuf->slot_size;
        memset(slot, 0, QK_CBUF_SLOT_HEADER_SIZE);
        memcpy(slot + QK_CBUF_SLOT_HEADER_SIZE, entry, cbuf->element_size);
    }
    if (lap)
        st64(&cbuf->lap_base, count);
    st32(&cbuf->index, next);
    st64(&cbuf->count, count);
    if (!stored) {
        cbuf->overflows++;
        return -1;
    }
    if (count > cbuf->stop_at)
        st32(&cbuf->running, 0);
    return 0;
}

qk_cbuf_status qk_cbuf_read_next(qk_cbuf_t *cbuf, uint64_t *position, uint8_t **slot)
{
    *slot = nullptr;
    uint64_t w = ld64(&cbuf->count);
    uint64_t lap = ld64(&cbuf->lap_base);
    uint64_t n = cbuf->total;
    uint64_t first = w >= n ? w - n + 1 : 0;
    uint64_t next;
    if (*position == QK_CBUF_POSITION_START) {
        next = first;
    } else {
        if (*position < first)
            return QK_CBUF_END;
        next = *position + 1;
    }
    if (next >= w)
        return QK_CBUF_END;
    uint64_t rpos = next >= lap ? next - lap : next + n - lap;
    if (rpos < n) {
        *position = next;
        *slot = cbuf->buffer + rpos * cbuf->slot_size;
        return QK_CBUF_OK;
    }
    QK_LOG(qk_debug_print_qkcbuf, QKDEBUG_DEBUG, "%s: rpos out of bounds rpos %u total_elements %u ",
           "qk_cbuf_get_next_entry_ptr", (unsigned)rpos, (unsigned)n);
    st64(&cbuf->lap_base, w - (w % n));
    return QK_CBUF_RESYNC;
}

uint8_t *qk_cbuf_get_next_entry_ptr(qk_cbuf_t *cbuf, uint64_t *position)
{
    uint8_t *slot;
    qk_cbuf_read_next(cbuf, position, &slot);
    return slot;
}

int qk_cbuf_get_next_entry(qk_cbuf_t *cbuf, uint64_t *position, void *dst)
{
    if (!cbuf)
        return -1;
    uint8_t *slot = qk_cbuf_get_next_entry_ptr(cbuf, position);
    if (!slot)
        return -1;
    memcpy(dst, slot, cbuf->element_size + QK_CBUF_SLOT_HEADER_SIZE);
    return 0;
}
