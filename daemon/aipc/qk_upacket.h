// Packet descriptors and packet buffers of the daemon: every frame to or from
// the supervisor and every message in the receive queue is a descriptor that
// points into a buffer of the "Platform PKT" heap. Descriptors come from the
// pool "uspace packet" (at most 2000, 200 made at start). Main thread only.
#pragma once
#include <cstdint>

#include "qk_heap.h"

struct aipc_dev_t;

// Flag bit 0: mac points to a block of the agent heap that goes with the
// descriptor.
inline constexpr uint32_t QK_UPACKET_MAC_ON_AGENT_HEAP = 0x01;

struct qk_upacket_t {
    qk_upacket_t *nxt;   // next in a queue; null in none
    uint32_t xport;      // the transport's own word
    int32_t length;      // bytes from the current header on (see the transport)
    uint8_t copy;        // 1 in a replica
    int32_t refcnt;      // 1 when made
    uint32_t flags;      // QK_UPACKET_MAC_ON_AGENT_HEAP
    uint8_t *start;      // start of the buffer's used area
    uint8_t *cur;        // header being processed
    uint8_t *mac;        // link-layer header, or the agent-heap block
    aipc_dev_t *dev;     // device the frame belongs to
    uint8_t *pkt;        // packet buffer, or null
    int32_t bufsize;     // bytes allocated for pkt
};

struct qk_upacket_queue_t {
    qk_upacket_t *head;
    qk_upacket_t *tail;
    int32_t length;
};

inline constexpr uint32_t QK_UPACKET_POOL_MAX = 2000;
inline constexpr uint32_t QK_UPACKET_POOL_PREALLOC = 200;
inline constexpr uint32_t QK_PLATFORM_PACKET_HEAP_INITIAL = 409600;
inline constexpr uint32_t QK_PLATFORM_PACKET_HEAP_MAX = 4096000;

extern qk_heap_t *qk_platform_packet_heap;
// The agent heap owned by the agent framework; flag bit 0 blocks are freed to
// it (null while the framework is absent: such blocks are then not freed).
extern qk_heap_t *qk_agent_heap;

int qk_upacket_init(void);
void qk_upacket_exit(void);
qk_upacket_t *qk_alloc_upacket(void);
void qk_free_upacket(qk_upacket_t *pak);
// The descriptor and its frame buffer.
void qk_free_upacket_frame(qk_upacket_t *pak);
qk_upacket_t *qk_replicate_upacket(qk_upacket_t *pak);
// Descriptors of the pool in use (tests and diagnostics).
uint32_t qk_upacket_in_use(void);

void qk_upacket_queue_init(qk_upacket_queue_t *q);
void qk_upacket_enqueue(qk_upacket_queue_t *q, qk_upacket_t *pak);
qk_upacket_t *qk_upacket_dequeue(qk_upacket_queue_t *q);
void qk_upacket_requeue(qk_upacket_t *pak, qk_upacket_queue_t *q);
void qk_upacket_insqueue(qk_upacket_t *before, qk_upacket_t *pak, qk_upacket_queue_t *q);
qk_upacket_t *qk_upacket_queue_head(qk_upacket_queue_t *q);
qk_upacket_t *qk_upacket_queue_tail(qk_upacket_queue_t *q);
int32_t qk_upacket_queue_len(qk_upacket_queue_t *q);
int qk_upacket_queue_empty(qk_upacket_queue_t *q);
// Frees every descriptor with its buffer; the queue ends empty.
void qk_upacket_queue_purge(qk_upacket_queue_t *q);

int qk_platform_packet_heap_init(void);
void qk_platform_packet_heap_exit(void);
// A cleared buffer of size bytes, or null.
uint8_t *qk_platform_alloc_packet_internal(uint32_t size, const char *caller, uint32_t line);
#define qk_platform_alloc_packet(size) qk_platform_alloc_packet_internal((size), __func__, __LINE__)
int dpa_platform_free_packet(uint8_t *buf);
// A new buffer of length + 16 bytes holding the first length bytes of buf.
uint8_t *dpa_platform_copy_packet(const uint8_t *buf, uint32_t length);
uint8_t *dpa_platform_clone_packet(const uint8_t *buf, uint32_t length);
