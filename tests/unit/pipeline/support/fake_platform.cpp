// Test double of the platform layer and utility services (see the header).
#include "fake_platform.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Keeps packets, lists, pools, the log and the clock in plain process memory, so that pipeline
// code can run without a host. The fake namespace sets knobs and reads counters held in file-wide
// state; the platform functions after it consult those knobs and bump those counters as the code
// under test calls them. A packet starts in new_pkt, may move through intrusive lists, and ends in
// qk_platform_free_packet, with the live count following both ends. That state outlasts a test, so
// fake::reset puts most of it back between tests.
struct qk_platform_pkt_s {
    uint8_t *base;
    uint8_t *data;
    uint32_t cap;
    uint32_t len;
    uint32_t mapped;
    uint32_t buflen;
    uint16_t tag;
    qk_platform_pkt_s *next;
};

// Intrusive list: packets are chained through their own next field, so a packet can be on one list
// at a time. All zero bytes is a valid empty list, which new_list relies on.
struct qk_platform_pktlist {
    qk_platform_pkt_s *head;
    qk_platform_pkt_s *tail;
    uint32_t count;
    uint32_t pad;
    uint64_t pad2;
};
// With 64-bit pointers the fields add up to 8 + 8 + 4 + 4 + 8 = 32 bytes;
// qk_platform_pktlist_struct_size reports this size to callers.
static_assert(sizeof(qk_platform_pktlist) == 32);

// Object pool under a spin lock. A free object holds the link to the next free one in its own
// first bytes, so the free list needs no extra memory.
struct qk_mempool_s {
    uint32_t objsize;
    uint32_t max;
    uint32_t total;
    int64_t in_use;
    void *free_head;
    std::atomic_flag lock = ATOMIC_FLAG_INIT;
    // Holds each block the pool obtained, handed out or free, so that destroy can release them
    // without walking the free list.
    std::vector<void *> all;
};

struct qk_heap_s {
    int unused;
};

namespace {

constexpr uint32_t HEADROOM = 128;

// Packets allocated and not yet freed; a test compares it before and after to find a leak or a
// double release.
std::atomic<int64_t> g_live{0};
// Number of clone calls still to fail; each failure takes one off.
std::atomic<int> g_fail_clones{0};
std::atomic<bool> g_short_clones{false};
std::atomic<uint32_t> g_clone_calls{0};
std::atomic<int64_t> g_pool_in_use{0};
std::atomic<uint32_t> g_cpus{4};
std::atomic<uint64_t> g_cycles{1000};
std::atomic<bool> g_real_clock{false};
std::atomic<int64_t> g_asserts{0};
std::atomic<uint32_t> g_pktlog_size{128};
std::atomic<bool> g_pktlog_text{false};
std::atomic<uint32_t> g_pktlog_entries{0};
std::atomic<uint32_t> g_pktlog_caplen{0};
std::atomic<uint32_t> g_drops{0};
std::atomic<uint32_t> g_sched_calls[2];
std::atomic<uint32_t> g_nic_group_size{64};
std::atomic<bool> g_fail_nic_mode{false};
// Per thread, so that several test threads can each pose as a different CPU.
thread_local uint32_t t_cpu = 0;

std::mutex g_log_mutex;
std::vector<std::string> g_log;
std::vector<fake::nic_call> g_nic_calls;
bool g_log_echo = getenv("HSW_TEST_LOG") != nullptr;

// Makes a zeroed, fully mapped packet with its data behind the headroom and no room after it: a
// 60-byte frame gets a 188-byte block with data at offset 128.
qk_platform_pkt_s *new_pkt(uint32_t len)
{
    auto *p = static_cast<qk_platform_pkt_s *>(calloc(1, sizeof(qk_platform_pkt_s)));
    p->cap = len + HEADROOM;
    p->base = static_cast<uint8_t *>(calloc(1, p->cap ? p->cap : 1));
    p->data = p->base + HEADROOM;
    p->len = len;
    p->mapped = len;
    p->buflen = len;
    g_live++;
    return p;
}

void log_line(const char *text)
{
    std::lock_guard<std::mutex> g(g_log_mutex);
    // Bounds the log: once past 20000 lines the oldest 10000 go, so a line index remembered from
    // earlier can shift.
    if (g_log.size() > 20000)
        g_log.erase(g_log.begin(), g_log.begin() + 10000);
    g_log.emplace_back(text);
    if (g_log_echo)
        fprintf(stderr, "log: %s\n", text);
}

}  // namespace

namespace fake {

// Builds a packet from the frame bytes. The mapped length is capped at the frame length, so a
// large value means fully mapped, while 40 for a 100-byte frame leaves 60 bytes unmapped though
// still present in memory.
qk_platform_pkt_t packet(const std::vector<uint8_t> &frame, uint32_t mapped, uint16_t tag)
{
    qk_platform_pkt_s *p = new_pkt((uint32_t)frame.size());
    // The data pointer of an empty vector may be null, which memcpy must not be given.
    if (!frame.empty())
        memcpy(p->data, frame.data(), frame.size());
    p->mapped = mapped < p->len ? mapped : p->len;
    p->buflen = p->mapped;
    p->tag = tag;
    return p;
}

std::vector<uint8_t> bytes(qk_platform_pkt_t p)
{
    return std::vector<uint8_t>(p->data, p->data + p->len);
}

uint16_t tag(qk_platform_pkt_t p)
{
    return p->tag;
}

void set_tag(qk_platform_pkt_t p, uint16_t t)
{
    p->tag = t;
}

int64_t live_packets()
{
    return g_live.load();
}

void fail_next_clones(int n)
{
    g_fail_clones = n;
}

void short_clones(bool on)
{
    g_short_clones = on;
}

uint32_t clone_calls()
{
    return g_clone_calls.load();
}

qk_platform_pktlist *new_list()
{
    return static_cast<qk_platform_pktlist *>(calloc(1, sizeof(qk_platform_pktlist)));
}

// Frees the packets still queued as well, so a packet a test wants to keep must be dequeued first.
void delete_list(qk_platform_pktlist *list)
{
    qk_platform_pktlist_free(list);
    free(list);
}

void push(qk_platform_pktlist *list, qk_platform_pkt_t pkt)
{
    qk_platform_pktlist_enqueue(list, pkt, nullptr);
}

int64_t pool_in_use()
{
    return g_pool_in_use.load();
}

void set_cpu(uint32_t cpu)
{
    // Changes the CPU of the calling thread alone.
    t_cpu = cpu;
}

void set_cpus(uint32_t n)
{
    g_cpus = n;
}

void set_cycles(uint64_t c)
{
    g_cycles = c;
}

void advance_cycles(uint64_t c)
{
    // Has no visible effect while the real clock is on, since the counter then comes from the
    // processor.
    g_cycles += c;
}

void use_real_clock(bool on)
{
    g_real_clock = on;
}

std::vector<std::string> log_lines()
{
    std::lock_guard<std::mutex> g(g_log_mutex);
    return g_log;
}

bool log_contains(const std::string &text)
{
    std::lock_guard<std::mutex> g(g_log_mutex);
    for (const auto &l : g_log)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

void clear_log()
{
    std::lock_guard<std::mutex> g(g_log_mutex);
    g_log.clear();
}

int64_t asserts()
{
    return g_asserts.load();
}

void set_pktlog(uint32_t capture_size, bool text)
{
    g_pktlog_size = capture_size;
    g_pktlog_text = text;
}

uint32_t pktlog_entries()
{
    return g_pktlog_entries.load();
}

uint32_t last_pktlog_caplen()
{
    return g_pktlog_caplen.load();
}

uint32_t drops_reported()
{
    return g_drops.load();
}

uint32_t sched_mode_calls(int which)
{
    return g_sched_calls[which & 1].load();
}

std::vector<nic_call> &nic_calls()
{
    // Hands out the live vector: later NIC calls append to it and reset empties it, so don't hold
    // iterators across either.
    return g_nic_calls;
}

void set_nic_group_size(uint32_t n)
{
    g_nic_group_size = n;
}

void fail_nic_mode(bool on)
{
    g_fail_nic_mode = on;
}

// Restores knobs, call counters, log and the calling thread's CPU. The CPU count and the live
// packet, pool and assert counts carry over, so tests should compare those with an earlier
// reading.
void reset()
{
    g_fail_clones = 0;
    g_short_clones = false;
    g_clone_calls = 0;
    g_cycles = 1000;
    g_real_clock = false;
    g_pktlog_size = 128;
    g_pktlog_text = false;
    g_pktlog_entries = 0;
    g_pktlog_caplen = 0;
    g_drops = 0;
    g_sched_calls[0] = 0;
    g_sched_calls[1] = 0;
    g_nic_calls.clear();
    g_nic_group_size = 64;
    g_fail_nic_mode = false;
    t_cpu = 0;
    clear_log();
}

}  // namespace fake

// ---- Packets ----

uint32_t qk_platform_packet_length(qk_platform_pkt_t p)
{
    return p ? p->len : 0;
}
uint32_t qk_platform_packet_mapped_length(qk_platform_pkt_t p)
{
    return p->mapped;
}
uint32_t qk_platform_packet_buffer_length(qk_platform_pkt_t p)
{
    return p ? p->buflen : 0;
}
uint8_t *qk_platform_packet_mac_header(qk_platform_pkt_t p)
{
    return p ? p->data : nullptr;
}
int qk_platform_set_pkt_len(qk_platform_pkt_t p, uint32_t len)
{
    // The end of the frame must stay inside the block. As new packets have no tail room, a 60-byte
    // packet stripped by 14 can be set to at most 46 bytes.
    if (!p || p->data + len > p->base + p->cap)
        return -1;
    p->len = len;
    // Shrinking pulls the mapped and buffer lengths down so neither exceeds the frame; growing
    // leaves them as they were.
    if (p->mapped > len)
        p->mapped = len;
    if (p->buflen > len)
        p->buflen = len;
    return 0;
}

// The copy gets its own block with fresh headroom, is fully mapped whatever the source was, and is
// on no list.
static qk_platform_pkt_s *copy_of(qk_platform_pkt_s *src)
{
    qk_platform_pkt_s *c = new_pkt(src->len);
    memcpy(c->data, src->data, src->len);
    c->tag = src->tag;
    return c;
}

qk_platform_pkt_t qk_platform_clone_packet(qk_platform_pkt_t pkt, uint32_t len, uint16_t)
{
    // Counted before the checks below, so null and deliberately failed calls are included.
    g_clone_calls++;
    if (!pkt)
        return nullptr;
    if (g_fail_clones.load() > 0) {
        g_fail_clones--;
        return nullptr;
    }
    uint32_t want = len ? len : 96;
    qk_platform_pkt_s *c = copy_of(pkt);
    uint32_t mapped = pkt->mapped;
    // Example: a 200-byte packet with 40 bytes mapped, cloned with len 0, wants 96 and gets 96
    // mapped; with short clones on it stays at 40. The next line caps the result at the frame
    // length, so a 64-byte packet gets 64.
    if (!g_short_clones && want > mapped)
        mapped = want;
    c->mapped = mapped < c->len ? mapped : c->len;
    c->buflen = c->mapped;
    return c;
}

qk_platform_pkt_t qk_platform_copy_packet(qk_platform_pkt_t pkt, uint32_t)
{
    // Neither counted as a clone nor affected by the clone failure knobs.
    return pkt ? copy_of(pkt) : nullptr;
}

void qk_platform_free_packet(qk_platform_pkt_t p)
{
    if (!p)
        return;
    // Free from base, not data: stripping moves data forward, so it need not be at a fixed
    // distance from the block's start.
    free(p->base);
    free(p);
    g_live--;
}

// The tag lives beside the frame, so no bytes move and the same packet comes back. Status is 0
// when the low 12 bits, the VLAN ID, are nonzero: tag 0x2064 gives 0, while the priority-only tag
// 0x2000 gives 1. For a null packet the outputs are left unwritten.
qk_platform_pkt_t qk_platform_vlan_decap(qk_platform_pkt_t p, uint32_t, uint16_t *tag, uint32_t *status)
{
    if (!p)
        return nullptr;
    *tag = p->tag;
    *status = (p->tag & 0xfff) ? 0 : 1;
    p->tag = 0;
    return p;
}

qk_platform_pkt_t qk_platform_vlan_encap(qk_platform_pkt_t p, uint32_t, uint32_t tag)
{
    if (!p)
        return nullptr;
    p->tag = (uint16_t)tag;
    return p;
}

int qk_platform_pkt_info(qk_platform_pkt_t p, char *text, uint32_t size)
{
    return snprintf(text, size, "pkt (%p), len (%d), buflen (%d), mapped (%d) frameVA (%p), headroom (%d)", (void *)p,
                    p ? p->len : 0, p ? p->buflen : 0, p ? p->mapped : 0, p ? (void *)p->data : nullptr,
                    p ? (int)(p->data - p->base) : 0);
}

// Strips by advancing data, so the removed bytes become headroom. Asking for more than the frame
// holds changes nothing and returns -1. Mapped lengths stop at zero: stripping 50 from a 100-byte
// packet with 20 mapped leaves 50 bytes, none mapped.
int qk_strip_packet(qk_platform_pkt_t p, uint32_t n)
{
    if (!p || n > p->len)
        return -1;
    p->data += n;
    p->len -= n;
    p->mapped = p->mapped > n ? p->mapped - n : 0;
    p->buflen = p->buflen > n ? p->buflen - n : 0;
    return 0;
}

// ---- Lists ----

uint32_t qk_platform_pktlist_struct_size(void)
{
    return sizeof(qk_platform_pktlist);
}
uint32_t qk_platform_pktlist_size(qk_platform_pktlist *l)
{
    return l->count;
}
int qk_platform_pktlist_is_empty(qk_platform_pktlist *l)
{
    return l->count == 0;
}
qk_platform_pkt_t qk_platform_pktlist_head(qk_platform_pktlist *l)
{
    return l->head;
}
qk_platform_pkt_t qk_platform_pktlist_next(qk_platform_pktlist *, qk_platform_pkt_t p)
{
    return p ? p->next : nullptr;
}
// Forgets the packets without freeing them; the caller must already have them elsewhere, as append
// does.
void qk_platform_pktlist_clear(qk_platform_pktlist *l)
{
    l->head = l->tail = nullptr;
    l->count = 0;
}
void qk_platform_pktlist_free(qk_platform_pktlist *l)
{
    qk_platform_pkt_s *p = l->head;
    while (p) {
        // Read the link before the packet holding it is freed.
        qk_platform_pkt_s *n = p->next;
        qk_platform_free_packet(p);
        p = n;
    }
    qk_platform_pktlist_clear(l);
}
int qk_platform_pktlist_enqueue(qk_platform_pktlist *l, qk_platform_pkt_t p, void *)
{
    // Becomes the new tail, so a stale link must not survive. For the same reason a packet still
    // on another list must not be enqueued, as this would cut that list short.
    p->next = nullptr;
    if (l->tail)
        l->tail->next = p;
    else
        l->head = p;
    l->tail = p;
    l->count++;
    return 0;
}
qk_platform_pkt_t qk_platform_pktlist_dequeue(qk_platform_pktlist *l, void *)
{
    qk_platform_pkt_s *p = l->head;
    if (!p)
        return nullptr;
    l->head = p->next;
    // Taking the last packet must clear the tail too, or the next enqueue would link onto a packet
    // that has left the list.
    if (!l->head)
        l->tail = nullptr;
    l->count--;
    p->next = nullptr;
    return p;
}
// Splices the whole source chain on in constant time and leaves the source empty, so each packet
// keeps a single owner.
void qk_platform_pktlist_append(qk_platform_pktlist *dst, qk_platform_pktlist *src)
{
    if (!src->head)
        return;
    if (dst->tail)
        dst->tail->next = src->head;
    else
        dst->head = src->head;
    dst->tail = src->tail;
    dst->count += src->count;
    qk_platform_pktlist_clear(src);
}
// Walks the chain and returns nonzero when its length agrees with the stored count.
int qk_platform_pktlist_check(qk_platform_pktlist *l)
{
    uint32_t n = 0;
    for (qk_platform_pkt_s *p = l->head; p; p = p->next)
        n++;
    return n == l->count;
}
int qk_platform_pktlist_info(qk_platform_pktlist *l, char *text, uint32_t size)
{
    return snprintf(text, size, "pktlist %p  packets %d  empty %d", (void *)l, l->count, l->count == 0);
}

// ---- Small hooks ----

void qk_platform_init_offload_ctx(qk_packet_context *) {}
void qk_platform_copy_offload_ctx(qk_packet_context *, qk_packet_context *) {}
void qk_platform_free_offload_ctx(qk_packet_context *) {}
uint32_t qk_platform_incr_drop(uint32_t, uint32_t)
{
    g_drops++;
    return 0;
}
uint32_t qk_platform_tag_required(void)
{
    return 0;
}
void qk_platform_sched_old(void)
{
    g_sched_calls[0]++;
}
void qk_platform_sched_new(void)
{
    g_sched_calls[1]++;
}
uint32_t qvs_do_packet_list = 1;

uint32_t qk_platform_nic_vlan_group_size(void *)
{
    return g_nic_group_size.load();
}
int qk_platform_set_nic_mode(void *, uint32_t mode, void *)
{
    // Recorded before the result is chosen, so a call made to fail still shows up in nic_calls.
    g_nic_calls.push_back({"mode", mode});
    return g_fail_nic_mode ? 5 : 0;
}
int qk_platform_remove_vlan_from_nic(void *, uint32_t vlan, void *)
{
    g_nic_calls.push_back({"remove", vlan});
    return 0;
}
int qk_platform_vlan_group_alloc(void *, void *)
{
    return 0;
}
int qk_platform_vlan_group_dealloc(void)
{
    return 0;
}

// ---- CPU and time ----

uint32_t qk_platform_current_cpu(void)
{
    return t_cpu;
}
uint32_t qk_platform_cpus(void)
{
    return g_cpus.load();
}
uint64_t qk_platform_cycle_counter(void)
{
    // With the real clock off, time stands still until a test sets or advances it, so code that
    // spins until cycles pass needs the real clock or another thread advancing it.
    if (g_real_clock.load(std::memory_order_relaxed))
        return __builtin_ia32_rdtsc();
    return g_cycles.load(std::memory_order_relaxed);
}
uint64_t qk_platform_cycles_per_second(void)
{
    return fake::CYCLES_PER_SECOND;
}

// ---- Log, asserts, packet log ----

void *qk_log_print(uint32_t, uint32_t, const char *fmt, ...)
{
    // Longer messages are cut to 511 characters, so tests should search for text near the start.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    log_line(buf);
    return nullptr;
}

// Counts and logs the failed assertion and returns instead of aborting, so a test can provoke one
// and check asserts afterwards.
int qk_assert_bad_final(const char *expr, const char *, int, const char *func)
{
    g_asserts++;
    qk_log_print(1, 1, "ASSERT  %s:  %s", func, expr);
    return 1;
}

void qk_pktlog_print(uint32_t, uint32_t, uint32_t cap_len, uint32_t, uint32_t, uint16_t, uint8_t, const void *,
                     qk_packet_context *, const uint8_t *, const void *)
{
    g_pktlog_entries++;
    g_pktlog_caplen = cap_len;
}
uint32_t qk_pktlog_capture_size(void)
{
    return g_pktlog_size.load();
}
uint32_t qk_pktlog_text_enabled(void)
{
    return g_pktlog_text.load();
}

// ---- Pool and heap ----

qk_mempool_t *qk_mempool_create(const char *, uint32_t size)
{
    auto *mp = new qk_mempool_s();
    // Rounds up to a multiple of 16: 100 becomes 112.
    mp->objsize = (size + 15) & ~15u;
    mp->max = 3072;
    return mp;
}
void qk_mempool_set_max(qk_mempool_t *mp, uint32_t count)
{
    mp->max = count;
}
void qk_mempool_prealloc(qk_mempool_t *, uint32_t) {}
void *qk_mempool_alloc(qk_mempool_t *mp)
{
    // Spins until the flag is free; acquire here pairs with the release below, so the free list
    // and counts written by the last holder are seen.
    while (mp->lock.test_and_set(std::memory_order_acquire)) {
    }
    void *o = mp->free_head;
    // Reuses the most recently freed object first, with its old contents apart from the
    // overwritten link. New memory is taken only when none is free and total is below max;
    // otherwise the result is null.
    if (o) {
        mp->free_head = *static_cast<void **>(o);
    } else if (mp->total < mp->max) {
        // aligned_alloc wants a size that is a multiple of the alignment, so 112 is rounded up to
        // 128.
        o = aligned_alloc(64, (mp->objsize + 63) & ~63u);
        memset(o, 0xA5, mp->objsize);  // not zeroed, as pool pages are not
        mp->all.push_back(o);
        mp->total++;
    }
    if (o) {
        mp->in_use++;
        g_pool_in_use++;
    }
    mp->lock.clear(std::memory_order_release);
    return o;
}
void qk_mempool_free(qk_mempool_t *mp, void *o)
{
    while (mp->lock.test_and_set(std::memory_order_acquire)) {
    }
    *static_cast<void **>(o) = mp->free_head;
    mp->free_head = o;
    mp->in_use--;
    g_pool_in_use--;
    mp->lock.clear(std::memory_order_release);
}
int qk_mempool_destroy(qk_mempool_t *mp, int)
{
    if (!mp)
        return -1;
    // Returns -1 if objects are still out, but releases the memory all the same, so pointers to
    // them are dead afterwards.
    int rc = mp->in_use == 0 ? 0 : -1;
    for (void *o : mp->all)
        free(o);
    // Takes the objects never returned off the shared count, so one pool's leak doesn't show in
    // later readings.
    g_pool_in_use -= mp->in_use;
    delete mp;
    return rc;
}

void *qk_heap_alloc_internal(qk_heap_t *, size_t size, const char *, int)
{
    // Asks for at least one byte, so a null result means that memory ran out and not that the size
    // was zero.
    return malloc(size ? size : 1);
}
void qk_heap_free(qk_heap_t *, void *block)
{
    free(block);
}

// ---- Printing helpers ----

void snprintf_ip_address(char *buf, size_t size, uint32_t addr_net)
{
    // Reads the bytes in memory order, which for a network-order address is the printed order on
    // any host: bytes 10, 0, 0, 1 give 10.0.0.1.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&addr_net);
    snprintf(buf, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}
void snprintf_mac_address(char *buf, size_t size, const uint8_t *m)
{
    snprintf(buf, size, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}
// Logs just the length, so tests can check that a header dump was asked for but not its contents.
void qkprint_ethernet_header(const uint8_t *, uint32_t len, uint32_t)
{
    qk_log_print(1, 0x10, "ethernet header (%u bytes)", len);
}
void qkprint_hex(const uint8_t *, uint32_t len, uint32_t, uint32_t)
{
    qk_log_print(1, 0x10, "hex dump (%u bytes)", len);
}
