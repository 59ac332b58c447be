// The packet log: a ring in which the packet printer records captured frames
// with the forwarding facts of their packet context.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qk_cbuf.h"
#include "qk_platform.h"

inline constexpr uint64_t QK_PKTLOG_BEGIN_MAGIC = 0xC73F39A5C51DD4CDull;
inline constexpr uint64_t QK_PKTLOG_END_MAGIC = 0x2175273695649A70ull;
inline constexpr uint64_t QK_PKTLOG_GUARD_BEGIN = 0xF00DBA77F3375510ull;
inline constexpr uint64_t QK_PKTLOG_GUARD_END = 0x1976D00DCA457791ull;
// A ring element is the capture size plus this.
inline constexpr uint32_t QK_PKTLOG_RECORD_OVERHEAD = 208;
inline constexpr uint32_t QK_PKTLOG_DEFAULT_CAPTURE = 88;
inline constexpr uint32_t QK_PKTLOG_DEFAULT_SIZE = 0x400000;
// Buffers larger than the current one are only tried from this size on.
inline constexpr uint32_t QK_PKTLOG_MIN_GROW_SIZE = 0x400000;

struct qk_pktlog_store_t {
    uint64_t begin_magic;
    uint32_t initialised;
    uint32_t capture_on;    // the stages capture only while 1
    uint32_t capture_size;  // frame bytes kept per entry
    uint16_t version_major; // 1
    uint16_t version_minor; // 1
    qk_cbuf_t ring;         // "packet log"
    uint64_t end_magic;
    uint8_t *buffer;        // start of the ring area
};
static_assert(offsetof(qk_pktlog_store_t, ring) == 24);
static_assert(sizeof(qk_pktlog_store_t) == 128);

extern qk_pktlog_store_t qk_pktlog;

// One record, behind the 8-byte slot header (little-endian, this host's
// order); the captured frame bytes follow at offset 204.
struct qk_pktlog_record_t {
    uint32_t seconds;
    uint32_t microseconds;
    uint8_t zero[8];
    uint16_t cpu;
    uint16_t level;
    uint32_t module;
    uint32_t pkt_len;       // the packet's buffer length
    uint32_t captured;      // bytes at offset 204
    uint32_t buf_len;
    uint32_t mapped_len;
    uint8_t caller[32];
    uint32_t src_ltl2;      // the context's second source-LTL word
    uint32_t src_ltl;
    uint32_t dst_port_word; // a word of the destination LTL's port entry
    uint32_t dst_ltl;
    uint16_t ctx_field88;
    uint16_t hwbd;
    uint32_t vlan;          // internal VLAN
    uint16_t ctx_field96;
    uint8_t cos;
    uint8_t pad99;
    uint8_t smac[6];
    uint8_t dmac[6];
    uint16_t ctx_field112;
    uint16_t stage;         // capture stage 1..14
    uint16_t pkt_flags;     // bit 0: copied rather than original
    uint16_t flags;         // the caller's flags byte
    uint32_t ip_src;
    uint32_t ip_dst;
    uint32_t encap;         // type in the high 8 bits, VLAN or segment in the low 24
    uint8_t ip_proto;
    uint8_t ipv4_valid;
    uint8_t jmd_tagged;
    uint8_t vxlan_jmd_tagged;
    uint16_t in_sgt;
    uint16_t derived_sgt;
    char message[64];
    uint8_t data[];
};
static_assert(offsetof(qk_pktlog_record_t, cpu) == 16);
static_assert(offsetof(qk_pktlog_record_t, caller) == 40);
static_assert(offsetof(qk_pktlog_record_t, src_ltl2) == 72);
static_assert(offsetof(qk_pktlog_record_t, ctx_field88) == 88);
static_assert(offsetof(qk_pktlog_record_t, smac) == 100);
static_assert(offsetof(qk_pktlog_record_t, ctx_field112) == 112);
static_assert(offsetof(qk_pktlog_record_t, ip_src) == 120);
static_assert(offsetof(qk_pktlog_record_t, ip_proto) == 132);
static_assert(offsetof(qk_pktlog_record_t, in_sgt) == 136);
static_assert(offsetof(qk_pktlog_record_t, message) == 140);
static_assert(sizeof(qk_pktlog_record_t) == 204);

// What the record takes from a packet context (the packet pipeline fills it,
// parsing the context's header groups 0 to 7 first when needed).
struct qk_pktlog_ctx_fields_t {
    uint32_t src_ltl2;
    uint32_t src_ltl;
    uint32_t dst_ltl;
    uint16_t ctx_field88;
    uint16_t hwbd;
    uint32_t vlan;
    uint16_t ctx_field96;
    uint8_t cos;
    uint8_t smac[6];
    uint8_t dmac[6];
    uint16_t ctx_field112;
    uint16_t pkt_flags;
    uint32_t ip_src;
    uint32_t ip_dst;
    uint32_t encap;
    uint8_t ip_proto;
    uint8_t ipv4_valid;
    uint8_t jmd_tagged;
    uint8_t vxlan_jmd_tagged;
    uint16_t in_sgt;
    uint16_t derived_sgt;
    uint32_t dst_port_word;  // the port-table word of the destination LTL (0: none)
};
// Fills the fields from the caller's context; called only for a record that
// is written.
typedef void (*qk_pktlog_fields_fn)(void *ctx, qk_pktlog_ctx_fields_t *out);

// The heap a resize takes the new buffer from, and the slot where the
// current buffer is recorded (the platform module's record); null for both
// before the platform module start and after its stop, when a resize fails.
void qk_pktlog_set_heap(qk_platform_heap_t heap, void **buffer_slot);
// Records the ring area of a buffer (guard, area of size bytes, guard).
void qk_pktlog_set_buffer_ptr(void *buffer, uint32_t size);
void qk_pktlog_clear_magic_nos(void *buffer, uint32_t size);
// Creates the ring over the recorded area and starts it: 0 or 0xFFFFFFFF.
uint32_t qk_pktlog_init(uint32_t capture_size, uint32_t buffer_size);
uint32_t qk_pktlog_exit(void);
void qk_pktlog_dump(void);
void qk_pktlog_start(uint32_t entries);
int qk_pktlog_stop_after(uint32_t entries);
int qk_pktlog_suspend(void);
void qk_pktlog_resume(void);
void qk_pktlog_clear(void);
uint32_t qk_pktlog_set_capture_size(uint32_t capture_size);
// The size obtained, or 0xFFFFFFFF (the log then stays suspended).
uint32_t qk_pktlog_set_buf_size(uint32_t size);
// Current ring area size.
uint32_t qk_pktlog_buffer_size(void);
// The capture size, and the capture-on word (for the packet printer).
uint32_t qk_pktlog_capture_size(void);
uint32_t qk_pktlog_text_enabled(void);

// The log's state for its readers.
struct qk_pktlog_info_t {
    uint32_t entries;       // slots of the ring
    uint32_t capture_size;
    uint32_t running;
    uint64_t written;       // entries written since start or clear
    uint64_t wrapped_at;    // entries written when the ring last wrapped
    uint64_t overflows;     // entries lost for want of a slot
    uint64_t dropped;       // frames offered while stopped
    uint64_t stop_at;       // stop position, all ones: never
};
void qk_pktlog_get_info(qk_pktlog_info_t *out);
uint32_t qk_pktlog_running(void);
// The text-log switch: captures also go to the text log while 1.
void qk_pktlog_set_text_enabled(uint32_t on);
// Copies the record after *position (all ones, or a position older than
// the oldest entry, starts at the oldest) and at most data_max of its frame
// bytes, and advances *position: 0, or -1 when nothing newer was written.
// Only while the log is stopped: a running writer may be filling the slot.
int qk_pktlog_read_next(uint64_t *position, qk_pktlog_record_t *rec, uint8_t *data, uint32_t data_max);

// Writes one record: captured_len bytes of data (at most the capture size),
// the context's fields as fields_fn gives them.
void qk_pktlog_print(uint32_t module, uint32_t level, uint32_t captured_len, uint32_t pkt_len,
                     uint32_t mapped_len, uint16_t stage, uint8_t flags, const void *caller32, void *ctx,
                     qk_pktlog_fields_fn fields_fn, const uint8_t *data, const void *message64);
