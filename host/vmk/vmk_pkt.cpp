// Packets: handles and frame buffers from per-thread free lists.
#include "vmk_pkt.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "vmk_fault.h"
#include "vmk_hostlog.h"
#include "vmk_internal.h"
#include "vmk_pkt_inline.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HSW_PKT_CLANG_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(HSW_PKT_CLANG_ASAN)
#include <sanitizer/asan_interface.h>
#define HSW_PKT_ASAN 1
#else
#define HSW_PKT_ASAN 0
#endif

using hsw_vmk::pkt_buf;

namespace {

// Size classes of buffer capacity; larger buffers are not cached.
constexpr uint32_t class_caps[] = {256, 2048, 4096, 10240};
constexpr uint8_t nclasses = sizeof class_caps / sizeof class_caps[0];
// Under AddressSanitizer nothing is cached, so that a use after release is
// reported.
constexpr uint32_t cache_max = HSW_PKT_ASAN ? 0 : 256;

struct pkt_cache;

// Packets allocated minus released: the handles a thread allocated minus
// those it freed, less the handles its cache holds, so that taking from and
// giving to the cache counts nothing. Counted per thread so that the hot path
// touches no shared cache line; a thread's count is folded into `retired`
// when it ends.
struct pkt_count {
    std::atomic<int64_t> v{0};
    const pkt_cache *cache;
    pkt_count *next = nullptr;
    explicit pkt_count(const pkt_cache *c);
    ~pkt_count();
    void add(int64_t d) { v.store(v.load(std::memory_order_relaxed) + d, std::memory_order_relaxed); }
    int64_t live() const;
};

std::mutex counts_mu;
pkt_count *counts = nullptr;
int64_t retired = 0;

pkt_count::pkt_count(const pkt_cache *c) : cache(c)
{
    std::lock_guard<std::mutex> g(counts_mu);
    next = counts;
    counts = this;
}

pkt_count::~pkt_count()
{
    std::lock_guard<std::mutex> g(counts_mu);
    retired += live();
    for (pkt_count **pp = &counts; *pp; pp = &(*pp)->next)
        if (*pp == this) {
            *pp = next;
            break;
        }
}

// The per-thread records are reached through initial-exec pointers: the
// packet path then pays no TLS look-up call. The owners' destructors run
// at thread exit; after that the thread caches nothing.
#define HSW_TLS_IE __attribute__((tls_model("initial-exec")))

// A buffer is cached with a handle: a packet released whole is kept as it
// is, its buffer's reference count left at 1, and a new packet of the same
// size class takes both. Handles released without their buffer (a clone's)
// are kept apart. The counts are read by other threads (pkt_count::live).
struct pkt_cache {
    vmk_PktHandle *pkts[nclasses][cache_max ? cache_max : 1];
    std::atomic<uint32_t> npkts[nclasses] = {};
    vmk_PktHandle *handles[cache_max ? cache_max : 1];
    std::atomic<uint32_t> nhandles{0};
    ~pkt_cache()
    {
        for (uint8_t c = 0; c < nclasses; c++)
            for (uint32_t i = 0; i < npkts[c].load(std::memory_order_relaxed); i++) {
                free(pkts[c][i]->buf);
                free(pkts[c][i]);
            }
        for (uint32_t i = 0; i < nhandles.load(std::memory_order_relaxed); i++)
            free(handles[i]);
    }
    // The handles held, with their buffers or alone.
    int64_t held() const
    {
        int64_t n = nhandles.load(std::memory_order_relaxed);
        for (uint8_t c = 0; c < nclasses; c++)
            n += npkts[c].load(std::memory_order_relaxed);
        return n;
    }
};

int64_t pkt_count::live() const
{
    return v.load(std::memory_order_relaxed) - cache->held();
}

// Takes the last of a cache's n entries (n > 0) / adds one.
inline uint32_t cache_pop(std::atomic<uint32_t> &n)
{
    uint32_t i = n.load(std::memory_order_relaxed) - 1;
    n.store(i, std::memory_order_relaxed);
    return i;
}

inline uint32_t cache_push(std::atomic<uint32_t> &n)
{
    uint32_t i = n.load(std::memory_order_relaxed);
    n.store(i + 1, std::memory_order_relaxed);
    return i;
}

inline uint32_t cache_size(const std::atomic<uint32_t> &n)
{
    return n.load(std::memory_order_relaxed);
}

struct thread_recs;
// One pointer reaches both records, so a release reads the thread's
// storage once.
thread_local thread_recs *tl_recs HSW_TLS_IE = nullptr;
thread_local bool tl_gone HSW_TLS_IE = false;

struct thread_recs {
    pkt_cache cache;
    pkt_count count{&cache};
    ~thread_recs()
    {
        tl_recs = nullptr;
        tl_gone = true;
    }
};

// Out of line: the packet calls keep only the test for it.
__attribute__((noinline, cold)) void thread_recs_init()
{
    static thread_local thread_recs recs;
    tl_recs = &recs;
}

// The calling thread's records, or null past its exit.
inline thread_recs *recs_of()
{
    if (__builtin_expect(tl_recs == nullptr, 0) && !tl_gone)
        thread_recs_init();
    return tl_recs;
}

inline void count_add_in(thread_recs *r, int64_t d)
{
    if (r)
        r->count.add(d);
    else {
        std::lock_guard<std::mutex> g(counts_mu);
        retired += d;
    }
}

// Copies that may touch bytes outside the mapped part (poisoned under
// AddressSanitizer); the stand-in's own access to the whole frame.
__attribute__((no_sanitize_address)) void raw_copy(uint8_t *dst, const uint8_t *src, size_t n)
{
    if (n == 0)
        return;   // either side may be null
#if HSW_PKT_ASAN
    volatile uint8_t *d = dst;
    const volatile uint8_t *s = src;
    for (size_t i = 0; i < n; i++)
        d[i] = s[i];
#else
    memcpy(dst, src, n);
#endif
}

__attribute__((no_sanitize_address)) void raw_zero(uint8_t *dst, size_t n)
{
#if HSW_PKT_ASAN
    volatile uint8_t *d = dst;
    for (size_t i = 0; i < n; i++)
        d[i] = 0;
#else
    memset(dst, 0, n);
#endif
}

void poison(pkt_buf *b, uint32_t from, uint32_t to)
{
#if HSW_PKT_ASAN
    if (to > from)
        __asan_poison_memory_region(b->data + from, to - from);
#else
    (void)b, (void)from, (void)to;
#endif
}

void unpoison(pkt_buf *b, uint32_t from, uint32_t to)
{
#if HSW_PKT_ASAN
    if (to > from)
        __asan_unpoison_memory_region(b->data + from, to - from);
#else
    (void)b, (void)from, (void)to;
#endif
}

inline uint8_t class_of(uint32_t need)
{
    for (uint8_t c = 0; c < nclasses; c++)
        if (need <= class_caps[c])
            return c;
    return nclasses;
}

// A new buffer for need bytes, its only reference taken.
pkt_buf *buf_new(uint32_t need)
{
    uint8_t cls = class_of(need);
    uint32_t cap = cls < nclasses ? class_caps[cls] : (need + 63) / 64 * 64;
    pkt_buf *b = (pkt_buf *)aligned_alloc(64, (sizeof(pkt_buf) + cap + 63) / 64 * 64);
    if (!b)
        return nullptr;
    new (&b->refs) std::atomic<uint32_t>(1);
    b->cap = cap;
    b->map_end = cap;
    b->cls = cls;
    return b;
}

inline vmk_PktHandle *handle_get_in(thread_recs *r)
{
    if (r && cache_size(r->cache.nhandles))
        return r->cache.handles[cache_pop(r->cache.nhandles)];
    // One cache line a handle (malloc's 16-byte alignment splits most of them).
    vmk_PktHandle *p = (vmk_PktHandle *)aligned_alloc(64, (sizeof(vmk_PktHandle) + 63) / 64 * 64);
    if (p)
        count_add_in(r, 1);
    return p;
}

vmk_PktHandle *handle_get()
{
    return handle_get_in(recs_of());
}

inline void handle_put_in(thread_recs *r, vmk_PktHandle *p)
{
    if (r && cache_size(r->cache.nhandles) < cache_max) {
        r->cache.handles[cache_push(r->cache.nhandles)] = p;
        return;
    }
    count_add_in(r, -1);
    free(p);
}

// Releases p with its buffer, of which p holds the only reference.
void pkt_put_in(thread_recs *r, vmk_PktHandle *p)
{
    pkt_buf *b = p->buf;
    if (b->map_end < b->cap)
        unpoison(b, b->map_end, b->cap);
    if (b->cls < nclasses && r && cache_size(r->cache.npkts[b->cls]) < cache_max) {
        b->refs.store(1, std::memory_order_relaxed);
        r->cache.pkts[b->cls][cache_push(r->cache.npkts[b->cls])] = p;
        return;
    }
    free(b);
    handle_put_in(r, p);
}

uint32_t mapped_of(const vmk_PktHandle *p)
{
    return vmk_PktFrameMappedLenGetInline(p);
}

// A packet never cloned holds its buffer's only reference.
bool writable(const vmk_PktHandle *p)
{
    return !p->shared || p->buf->refs.load(std::memory_order_acquire) == 1;
}

// The class, then the shared mark, the list mark, the metadata and the
// header index, all zero, are the record's bytes from the class to its end,
// cleared as one run before the class is set (the link is set when the
// packet joins a list).
static_assert(offsetof(vmk_PktHandle, cls) < offsetof(vmk_PktHandle, shared) &&
              offsetof(vmk_PktHandle, shared) < offsetof(vmk_PktHandle, in_list) &&
              offsetof(vmk_PktHandle, in_list) < offsetof(vmk_PktHandle, meta) &&
              offsetof(vmk_PktHandle, meta) < offsetof(vmk_PktHandle, hdr));

// The class and the shared mark as one word: below nclasses exactly when the
// packet has a cached size class and holds its buffer's only reference. The
// list mark, which the list calls store alone, is read alone (a wider load
// of a byte just stored waits for the store).
static_assert(offsetof(vmk_PktHandle, shared) == offsetof(vmk_PktHandle, cls) + 1 && sizeof(bool) == 1 &&
              std::endian::native == std::endian::little);
inline uint32_t class_word(const vmk_PktHandle *p)
{
    uint16_t w;   // cls | shared << 8
    memcpy(&w, &p->cls, 2);
    return w;
}

// The frame's place, and the class, the shared and list marks, metadata and
// header index cleared: a packet of the first class is set whole; p->buf is
// set.
inline void pkt_init0(vmk_PktHandle *p, uint32_t len, uint32_t headroom)
{
    p->off = headroom;
    p->len = len;
    memset(reinterpret_cast<uint8_t *>(p) + offsetof(vmk_PktHandle, cls), 0,
           sizeof(vmk_PktHandle) - offsetof(vmk_PktHandle, cls));
}

// The same with the class of p's buffer, cls.
inline void pkt_init(vmk_PktHandle *p, uint32_t len, uint32_t headroom, uint8_t cls)
{
    pkt_init0(p, len, headroom);
    p->cls = cls;
}

// pkt_new past its fast path: the records' set-up, the allocator, failures.
__attribute__((noinline)) vmk_PktHandle *pkt_new_slow(uint32_t len, uint32_t headroom, uint32_t tailroom)
{
    thread_recs *r = recs_of();
    pkt_buf *b = buf_new(headroom + len + tailroom);
    if (!b)
        return nullptr;
    vmk_PktHandle *p = handle_get_in(r);
    if (!p) {
        free(b);
        return nullptr;
    }
    p->buf = b;
    pkt_init(p, len, headroom, b->cls);
    return p;
}

// A new packet of len frame bytes behind headroom, with tailroom spare. A
// cached packet of the size class is taken without a call: its buffer keeps
// its capacity, class and reference, and is mapped whole again.
inline vmk_PktHandle *pkt_new(uint32_t len, uint32_t headroom, uint32_t tailroom)
{
    thread_recs *r = tl_recs;
    uint8_t cls = class_of(headroom + len + tailroom);
    uint32_t n;
    if (__builtin_expect(!r || cls == nclasses || (n = cache_size(r->cache.npkts[cls])) == 0, 0))
        return pkt_new_slow(len, headroom, tailroom);
    r->cache.npkts[cls].store(n - 1, std::memory_order_relaxed);
    vmk_PktHandle *p = r->cache.pkts[cls][n - 1];
    p->buf->map_end = class_caps[cls];
    pkt_init(p, len, headroom, cls);
    return p;
}

// A new packet holding n frame bytes of src behind headroom.
vmk_PktHandle *pkt_copy(const vmk_PktHandle *src, uint32_t n, uint32_t headroom, uint32_t tailroom)
{
    vmk_PktHandle *p = pkt_new(n, headroom, tailroom);
    if (!p)
        return nullptr;
    raw_copy(p->buf->data + p->off, src->buf->data + src->off, n);
    p->meta = src->meta;
    return p;
}

// Both exported allocations, past vmk_PktAlloc's fast path.
__attribute__((noinline)) VMK_ReturnStatus pkt_alloc(uint32_t len, uint16_t headroom, vmk_PktHandle **out)
{
    if (!out || len > VMK_PKT_FRAME_MAX)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktAlloc"))
        return st;
    vmk_PktHandle *p = pkt_new(len, headroom, 0);
    if (!p)
        return VMK_NO_PACKETS;
    *out = p;   // before the zeroing: nothing is kept across that call
    memset(p->buf->data + p->off, 0, len);
    return VMK_OK;
}

}  // namespace

VMK_ReturnStatus vmk_PktAllocWithHeadroom(uint32_t len, uint16_t headroom, vmk_PktHandle **out)
{
    return pkt_alloc(len, headroom, out);
}

// A frame of at most this many bytes is allocated without a call when the
// thread has a packet of the first class (256 bytes) cached.
constexpr uint32_t small_frame = 64;
static_assert(small_frame <= class_caps[0]);

// The fast path takes nothing the general one would not: no fault is armed,
// so the fault check has nothing to use up. Its frame is zeroed with fixed
// stores of small_frame bytes; the bytes they clear past the frame's end
// belong to no view of it (the calls that lengthen a frame write or zero
// what they add). The rest takes the general body as a tail call.
VMK_ReturnStatus vmk_PktAlloc(uint32_t len, vmk_PktHandle **out)
{
    thread_recs *r = tl_recs;
    uint32_t n;
    if (__builtin_expect(cache_max == 0 || !out || len > small_frame ||
                             hsw_vmk::faults_armed.load(std::memory_order_relaxed) != 0 || !r ||
                             (n = cache_size(r->cache.npkts[0])) == 0,
                         0))
        return pkt_alloc(len, 0, out);
    r->cache.npkts[0].store(n - 1, std::memory_order_relaxed);
    vmk_PktHandle *p = r->cache.pkts[0][n - 1];
    pkt_buf *b = p->buf;
    b->map_end = class_caps[0];
    pkt_init0(p, len, 0);
    *out = p;
    memset(b->data, 0, small_frame);
    return VMK_OK;
}

namespace {

// vmk_PktRelease past its fast path.
__attribute__((noinline)) void pkt_release_slow(vmk_PktHandle *pkt)
{
    if (pkt->in_list) {
        hsw_hostlog_printf("vmk_PktRelease: packet %p released while in a list", (void *)pkt);
        hsw_vmk::lock_error_note();
    }
    pkt_buf *b = pkt->buf;
    thread_recs *r = recs_of();
    // The only reference (no other holder can take one) is kept with the
    // buffer; the last of shared ones likewise.
    if (b->refs.load(std::memory_order_acquire) == 1 || b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        pkt_put_in(r, pkt);
    else
        handle_put_in(r, pkt);
}

}  // namespace

// The common release (out of any list, never cloned, room in the cache of
// its class) keeps the packet whole without a call, reading nothing of its
// buffer.
void vmk_PktRelease(vmk_PktHandle *pkt)
{
    if (!pkt)
        return;
    thread_recs *r = tl_recs;
    uint32_t cls = class_word(pkt);
    uint32_t n;
    if (__builtin_expect(!r || cls >= nclasses || pkt->in_list || (n = cache_size(r->cache.npkts[cls])) >= cache_max,
                         0)) {
        pkt_release_slow(pkt);
        return;
    }
    r->cache.npkts[cls].store(n + 1, std::memory_order_relaxed);
    r->cache.pkts[cls][n] = pkt;
}

VMK_ReturnStatus vmk_PktDup(vmk_PktHandle *pkt, vmk_PktHandle **out)
{
    if (!pkt || !out)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktDup"))
        return st;
    vmk_PktHandle *p = pkt_copy(pkt, pkt->len, pkt->off, 0);
    if (!p)
        return VMK_NO_PACKETS;
    p->hdr = pkt->hdr;
    *out = p;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktClone(vmk_PktHandle *pkt, vmk_PktHandle **out)
{
    if (!pkt || !out)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktClone"))
        return st;
    vmk_PktHandle *p = handle_get();
    if (!p)
        return VMK_NO_PACKETS;
    if (!pkt->shared)
        pkt->shared = true;
    *p = *pkt;
    p->next = nullptr;
    p->in_list = false;
    pkt->buf->refs.fetch_add(1, std::memory_order_acq_rel);
    *out = p;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktPartialCopyWithHeadroom(vmk_PktHandle *pkt, uint32_t numBytes, uint16_t headroom,
                                                uint16_t tailroom, vmk_PktHandle **out)
{
    if (!pkt || !out)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktPartialCopyWithHeadroom"))
        return st;
    vmk_PktHandle *p = pkt_copy(pkt, numBytes < pkt->len ? numBytes : pkt->len, headroom, tailroom);
    if (!p)
        return VMK_NO_PACKETS;
    *out = p;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktCopyWithHeadroom(vmk_PktHandle *pkt, uint16_t headroom, vmk_PktHandle **out)
{
    if (!pkt || !out)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktCopyWithHeadroom"))
        return st;
    vmk_PktHandle *p = pkt_copy(pkt, pkt->len, headroom, 0);
    if (!p)
        return VMK_NO_PACKETS;
    *out = p;
    return VMK_OK;
}

uint32_t vmk_PktFrameLenGet(const vmk_PktHandle *pkt)
{
    return vmk_PktFrameLenGetInline(pkt);
}

VMK_ReturnStatus vmk_PktFrameLenSet(vmk_PktHandle *pkt, uint32_t len)
{
    if (!pkt)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktFrameLenSet"))
        return st;
    if (!writable(pkt))
        return VMK_BUSY;
    if (len > pkt->buf->cap - pkt->off)
        return VMK_LIMIT_EXCEEDED;
    if (len > pkt->len)
        raw_zero(pkt->buf->data + pkt->off + pkt->len, len - pkt->len);
    pkt->len = len;
    return VMK_OK;
}

uint8_t *vmk_PktFrameMappedPointerGet(const vmk_PktHandle *pkt)
{
    return vmk_PktFrameMappedPointerGetInline(pkt);
}

uint32_t vmk_PktFrameMappedLenGet(const vmk_PktHandle *pkt)
{
    return pkt ? mapped_of(pkt) : 0;
}

VMK_ReturnStatus vmk_PktPullHdrIntoMappedSpace(vmk_PktHandle *pkt, uint32_t numBytes)
{
    if (!pkt)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktPullHdrIntoMappedSpace"))
        return st;
    if (numBytes > pkt->len)
        return VMK_LIMIT_EXCEEDED;
    pkt_buf *b = pkt->buf;
    uint32_t target = pkt->off + numBytes;
    if (b->map_end < target) {
        unpoison(b, b->map_end, target);
        b->map_end = target;
    }
    return VMK_OK;
}

uint16_t vmk_PktHeadroomLenGet(const vmk_PktHandle *pkt)
{
    return pkt ? (uint16_t)pkt->off : 0;
}

VMK_ReturnStatus vmk_PktPushHeadroom(vmk_PktHandle *pkt, uint16_t n)
{
    if (!pkt)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktPushHeadroom"))
        return st;
    if (!writable(pkt))
        return VMK_BUSY;
    if (n > pkt->len || pkt->off + n > VMK_PKT_HEADROOM_MAX)
        return VMK_LIMIT_EXCEEDED;
    pkt->off += n;
    pkt->len -= n;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktPullHeadroom(vmk_PktHandle *pkt, uint16_t n)
{
    if (!pkt)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktPullHeadroom"))
        return st;
    if (!writable(pkt))
        return VMK_BUSY;
    if (n > pkt->off)
        return VMK_LIMIT_EXCEEDED;
    pkt->off -= n;
    pkt->len += n;
    return VMK_OK;
}

uint32_t vmk_PktFrameBufferLenGet(const vmk_PktHandle *pkt)
{
    return pkt ? pkt->buf->cap - pkt->off : 0;
}

VMK_ReturnStatus vmk_PktFragGet(const vmk_PktHandle *pkt, uint32_t index, vmk_PktFrag *out)
{
    if (!pkt || !out)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktFragGet"))
        return st;
    uint32_t m = mapped_of(pkt);
    if (index == 0) {
        out->addr = pkt->buf->data + pkt->off;
        out->length = m;
        return VMK_OK;
    }
    if (index == 1 && m < pkt->len) {
        out->addr = nullptr;
        out->length = pkt->len - m;
        return VMK_OK;
    }
    return VMK_NOT_FOUND;
}

uint32_t vmk_PktFragCount(const vmk_PktHandle *pkt)
{
    if (!pkt)
        return 0;
    return mapped_of(pkt) < pkt->len ? 2 : 1;
}

vmk_Bool vmk_PktIsBufDescWritable(const vmk_PktHandle *pkt)
{
    return pkt && writable(pkt);
}

VMK_ReturnStatus vmk_PktCopyBytesOut(void *dst, uint32_t len, uint32_t offset, const vmk_PktHandle *pkt)
{
    if (!pkt || (!dst && len))
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktCopyBytesOut"))
        return st;
    if (offset > pkt->len || len > pkt->len - offset)
        return VMK_BAD_PARAM;
    raw_copy((uint8_t *)dst, pkt->buf->data + pkt->off + offset, len);
    return VMK_OK;
}

namespace {

// raw_copy of 16 to 64 bytes without a call: overlapping 16-byte moves,
// every load before the first store.
inline void copy_16_to_64(uint8_t *dst, const uint8_t *src, uint32_t n)
{
    uint8_t a[16], b[16], c[16], d[16];
    if (n <= 32) {
        memcpy(a, src, 16);
        memcpy(b, src + n - 16, 16);
        memcpy(dst, a, 16);
        memcpy(dst + n - 16, b, 16);
        return;
    }
    memcpy(a, src, 16);
    memcpy(b, src + 16, 16);
    memcpy(c, src + n - 32, 16);
    memcpy(d, src + n - 16, 16);
    memcpy(dst, a, 16);
    memcpy(dst + 16, b, 16);
    memcpy(dst + n - 32, c, 16);
    memcpy(dst + n - 16, d, 16);
}

inline VMK_ReturnStatus copy_bytes_in(vmk_PktHandle *pkt, uint32_t offset, const void *src, uint32_t len, bool faults)
{
    if (!pkt || (!src && len))
        return VMK_BAD_PARAM;
    if (faults)
        if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktCopyBytesIn"))
            return st;
    if (offset > pkt->len || len > pkt->len - offset)
        return VMK_BAD_PARAM;
    if (!writable(pkt))
        return VMK_BUSY;
    raw_copy(pkt->buf->data + pkt->off + offset, (const uint8_t *)src, len);
    return VMK_OK;
}

__attribute__((noinline)) VMK_ReturnStatus copy_bytes_in_faults(vmk_PktHandle *pkt, uint32_t offset, const void *src,
                                                                uint32_t len)
{
    return copy_bytes_in(pkt, offset, src, len, true);
}

__attribute__((noinline)) VMK_ReturnStatus copy_bytes_in_general(vmk_PktHandle *pkt, uint32_t offset,
                                                                 const void *src, uint32_t len)
{
    if (__builtin_expect(hsw_vmk::faults_armed.load(std::memory_order_relaxed) != 0, 0))
        return copy_bytes_in_faults(pkt, offset, src, len);
    return copy_bytes_in(pkt, offset, src, len, false);
}

}  // namespace

// A copy of 16 to 64 bytes that passes every check, with no fault armed,
// into a packet never cloned, makes no call; anything else takes the general
// body as a tail call (the same checks in their order).
VMK_ReturnStatus vmk_PktCopyBytesIn(vmk_PktHandle *pkt, uint32_t offset, const void *src, uint32_t len)
{
    if (__builtin_expect(HSW_PKT_ASAN || hsw_vmk::faults_armed.load(std::memory_order_relaxed) != 0 || !pkt ||
                             !src || len < 16 || len > 64 || offset > pkt->len || len > pkt->len - offset ||
                             pkt->shared,
                         0))
        return copy_bytes_in_general(pkt, offset, src, len);
    copy_16_to_64(pkt->buf->data + pkt->off + offset, (const uint8_t *)src, len);
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktAppendBytes(vmk_PktHandle *pkt, const void *src, uint32_t len)
{
    if (!pkt || (!src && len))
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktAppendBytes"))
        return st;
    if (!writable(pkt))
        return VMK_BUSY;
    if (len > pkt->buf->cap - pkt->off - pkt->len)
        return VMK_LIMIT_EXCEEDED;
    raw_copy(pkt->buf->data + pkt->off + pkt->len, (const uint8_t *)src, len);
    pkt->len += len;
    return VMK_OK;
}

void vmk_PktSrcPortIDSet(vmk_PktHandle *pkt, vmk_SwitchPortID port)
{
    if (pkt)
        pkt->meta.src_port = port;
}

vmk_SwitchPortID vmk_PktSrcPortIDGet(const vmk_PktHandle *pkt)
{
    return pkt ? pkt->meta.src_port : 0;
}

VMK_ReturnStatus vmk_PktVlanIDSet(vmk_PktHandle *pkt, uint16_t vlan)
{
    if (!pkt || vlan > 4095)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktVlanIDSet"))
        return st;
    pkt->meta.vlan = vlan;
    return VMK_OK;
}

uint16_t vmk_PktVlanIDGet(const vmk_PktHandle *pkt)
{
    return vmk_PktVlanIDGetInline(pkt);
}

VMK_ReturnStatus vmk_PktPrioritySet(vmk_PktHandle *pkt, uint8_t priority)
{
    if (!pkt || priority > 7)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktPrioritySet"))
        return st;
    pkt->meta.prio = priority;
    return VMK_OK;
}

uint8_t vmk_PktPriorityGet(const vmk_PktHandle *pkt)
{
    return vmk_PktPriorityGetInline(pkt);
}

vmk_Bool vmk_PktIsLargeTcp(const vmk_PktHandle *pkt)
{
    return pkt && (pkt->meta.flags & hsw_vmk::PKT_F_LARGE_TCP);
}

uint32_t vmk_PktGetLargeTcpMss(const vmk_PktHandle *pkt)
{
    return vmk_PktIsLargeTcp(pkt) ? pkt->meta.mss : 0;
}

VMK_ReturnStatus vmk_PktSetLargeTcp(vmk_PktHandle *pkt, uint32_t mss)
{
    if (!pkt || mss == 0)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktSetLargeTcp"))
        return st;
    pkt->meta.flags |= hsw_vmk::PKT_F_LARGE_TCP;
    pkt->meta.mss = mss;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktClearLargeTcp(vmk_PktHandle *pkt)
{
    if (!pkt)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktClearLargeTcp"))
        return st;
    pkt->meta.flags &= (uint8_t)~hsw_vmk::PKT_F_LARGE_TCP;
    pkt->meta.mss = 0;
    return VMK_OK;
}

vmk_Bool vmk_PktIsMustCsum(const vmk_PktHandle *pkt)
{
    return pkt && (pkt->meta.flags & hsw_vmk::PKT_F_MUST_CSUM);
}

VMK_ReturnStatus vmk_PktSetMustCsum(vmk_PktHandle *pkt)
{
    if (!pkt)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktSetMustCsum"))
        return st;
    pkt->meta.flags |= hsw_vmk::PKT_F_MUST_CSUM;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktClearMustCsum(vmk_PktHandle *pkt)
{
    if (!pkt)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktClearMustCsum"))
        return st;
    pkt->meta.flags &= (uint8_t)~hsw_vmk::PKT_F_MUST_CSUM;
    return VMK_OK;
}

void vmk_PktSetEncapsulated(vmk_PktHandle *pkt)
{
    if (pkt)
        pkt->meta.flags |= hsw_vmk::PKT_F_ENCAP;
}

void vmk_PktClearEncapsulated(vmk_PktHandle *pkt)
{
    if (pkt)
        pkt->meta.flags &= (uint8_t)~hsw_vmk::PKT_F_ENCAP;
}

vmk_Bool vmk_PktIsEncapsulated(const vmk_PktHandle *pkt)
{
    return pkt && (pkt->meta.flags & hsw_vmk::PKT_F_ENCAP);
}

void vmk_PktResPoolTagSet(vmk_PktHandle *pkt, uint32_t tag)
{
    if (pkt)
        pkt->meta.res_pool_tag = tag;
}

uint32_t vmk_PktResPoolTagGet(const vmk_PktHandle *pkt)
{
    return pkt ? pkt->meta.res_pool_tag : 0;
}

VMK_ReturnStatus vmk_PktCopyMetaData(const vmk_PktHandle *src, vmk_PktHandle *dst)
{
    if (!src || !dst)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktCopyMetaData"))
        return st;
    dst->meta = src->meta;
    return VMK_OK;
}

void vmk_PktHeaderInvalidateIndex(vmk_PktHandle *pkt)
{
    if (pkt)
        pkt->hdr = {};
}

vmk_Bool vmk_PktHeaderIndexIsValid(const vmk_PktHandle *pkt)
{
    return pkt && pkt->hdr.valid;
}

VMK_ReturnStatus vmk_PktHeaderLengthsRecompute(vmk_PktHandle *pkt)
{
    if (!pkt)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktHeaderLengthsRecompute"))
        return st;
    pkt->hdr = {};
    const uint8_t *f = pkt->buf->data + pkt->off;
    uint32_t m = mapped_of(pkt);
    uint32_t l2 = 14;
    if (m < l2)
        return VMK_NOT_FOUND;
    uint16_t type = (uint16_t)(f[12] << 8 | f[13]);
    if (type == 0x8100 || type == 0x88a8) {
        l2 = 18;
        if (m < l2)
            return VMK_NOT_FOUND;
        type = (uint16_t)(f[16] << 8 | f[17]);
    }
    pkt->hdr.valid = true;
    pkt->hdr.l2_len = (uint16_t)l2;
    if (type == 0x0800 && m >= l2 + 20 && (f[l2] >> 4) == 4)
        pkt->hdr.l3_len = (uint16_t)((f[l2] & 0x0f) * 4);
    else if (type == 0x86dd && m >= l2 + 40)
        pkt->hdr.l3_len = 40;
    return VMK_OK;
}

uint32_t vmk_PktHeaderL2Len(const vmk_PktHandle *pkt)
{
    return pkt && pkt->hdr.valid ? pkt->hdr.l2_len : 0;
}

uint32_t vmk_PktHeaderL3Len(const vmk_PktHandle *pkt)
{
    return pkt && pkt->hdr.valid ? pkt->hdr.l3_len : 0;
}

VMK_ReturnStatus hsw_pkt_set_mapped_len(vmk_PktHandle *pkt, uint32_t len)
{
    if (!pkt || len > pkt->len)
        return VMK_BAD_PARAM;
    pkt_buf *b = pkt->buf;
    uint32_t end = pkt->off + len;
    if (end > b->map_end)
        unpoison(b, b->map_end, end);
    else
        poison(b, end, b->map_end);
    b->map_end = end;
    return VMK_OK;
}

int64_t hsw_pkt_outstanding(void)
{
    std::lock_guard<std::mutex> g(counts_mu);
    int64_t n = retired;
    for (pkt_count *c = counts; c; c = c->next)
        n += c->live();
    return n;
}
