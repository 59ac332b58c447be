// Circular buffers: fixed-size entries in a caller's buffer, the oldest
// overwritten when full, each numbered by a 64-bit sequence number so readers
// walk the ring by position without locking out the writer. The ring takes no
// lock: the users serialise appends and control operations.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_CBUF_NAME_SIZE = 16;
inline constexpr uint32_t QK_CBUF_MIN_ELEMENT_SIZE = 4;
inline constexpr uint32_t QK_CBUF_MIN_BUFFER_SIZE = 8192;
inline constexpr uint32_t QK_CBUF_MAX_BUFFER_SIZE = 67108864;
inline constexpr uint32_t QK_CBUF_SLOT_HEADER_SIZE = 8;
inline constexpr uint64_t QK_CBUF_NO_LIMIT = ~0ull;
// A reader's position before its first read.
inline constexpr uint64_t QK_CBUF_POSITION_START = ~0ull;

struct qk_cbuf_t {
    uint32_t total;         // slots
    uint32_t element_size;  // bytes of an entry as given
    uint32_t slot_size;     // 8-byte slot header + entry rounded up to 4
    uint32_t buffer_size;
    char name[QK_CBUF_NAME_SIZE];
    uint8_t *buffer;        // the user's buffer
    uint32_t running;
    uint32_t index;         // slot of the next entry
    uint64_t count;         // entries written; the next entry's sequence number
    uint64_t lap_base;      // sequence number of the entry in slot 0 of this lap
    uint64_t overflows;
    uint64_t dropped;       // appends refused while not running
    uint64_t stop_at;       // stop once count exceeds this; all ones: no limit
};
static_assert(sizeof(qk_cbuf_t) == 88);
static_assert(offsetof(qk_cbuf_t, running) == 40);

// Slot bytes for an element size.
uint32_t qk_cbuf_slot_size(uint32_t element_size);

int qk_cbuf_init(void);
int qk_cbuf_exit(void);

int qk_cbuf_create(qk_cbuf_t *cbuf, const char *name, uint32_t entries, uint32_t element_size,
                   void *buffer, uint32_t buffer_size);
uint32_t qk_cbuf_size_needed(uint32_t entries, uint32_t element_size);
int qk_cbuf_destroy(qk_cbuf_t *cbuf);

void qk_cbuf_start(qk_cbuf_t *cbuf, uint32_t entries);
int qk_cbuf_stop_after(qk_cbuf_t *cbuf, uint32_t entries);
int qk_cbuf_suspend(qk_cbuf_t *cbuf);
void qk_cbuf_resume(qk_cbuf_t *cbuf);
void qk_cbuf_clear(qk_cbuf_t *cbuf);

// The writer's step: 0, or -1 when refused (not running, index out of range).
int qk_cbuf_append(qk_cbuf_t *cbuf, const void *entry);

// The slot (8-byte header, then the entry) after the reader's position, which
// is advanced: QK_CBUF_OK with *slot set; QK_CBUF_END when there is none or
// the reader was overtaken; QK_CBUF_RESYNC when the slot the position maps to
// lay outside the ring, which re-bases the ring's lap (the caller may log
// it; the ring itself logs nothing).
enum qk_cbuf_status : int { QK_CBUF_OK = 0, QK_CBUF_END = 1, QK_CBUF_RESYNC = 2 };
qk_cbuf_status qk_cbuf_read_next(qk_cbuf_t *cbuf, uint64_t *position, uint8_t **slot);
// The same, null for anything but QK_CBUF_OK.
uint8_t *qk_cbuf_get_next_entry_ptr(qk_cbuf_t *cbuf, uint64_t *position);
// Copies the slot (element_size + 8 bytes) into dst: 0, or -1.
int qk_cbuf_get_next_entry(qk_cbuf_t *cbuf, uint64_t *position, void *dst);
int qk_cbuf_get_multiple_entries(void);
