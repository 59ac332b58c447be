// Heaps over malloc, accounted in requested bytes, with a block list for
// leak reports.
#include "vmk_heap.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "vmk_fault.h"
#include "vmk_hostlog.h"
#include "vmk_internal.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define HSW_HEAP_LSAN 1
#endif
#endif
#if !defined(HSW_HEAP_LSAN) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__))
#define HSW_HEAP_LSAN 1
#endif
#ifdef HSW_HEAP_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr uint32_t heap_magic = 0x48454150;   // "HEAP"
constexpr uint32_t block_magic = 0x424c4b21;  // "BLK!"
constexpr uint32_t freed_magic = 0x46524545;  // "FREE"

struct block_hdr {
    uint32_t magic;
    uint32_t mapped;  // 1: the block has a mapping of its own (behind one header page)
    uint64_t size;
    vmk_HeapInternal *heap;
    const void *ra;
    block_hdr *prev;
    block_hdr *next;
};
static_assert(sizeof(block_hdr) == 48);

constexpr uint64_t map_page = 4096;

// Gives a block's memory back, the way it was taken.
void release_block(block_hdr *b)
{
    b->magic = freed_magic;
    if (b->mapped) {
        uint64_t len = map_page + ((b->size + map_page - 1) & ~(map_page - 1));
        void *m = (char *)(b + 1) - map_page;
#ifdef HSW_HEAP_LSAN
        __lsan_unregister_root_region(m, len);
#endif
        munmap(m, len);
    } else {
        free(b);
    }
}

}  // namespace

struct vmk_HeapInternal {
    uint32_t magic;
    vmk_ModuleID module;
    vmk_Name name;
    std::mutex mu;
    vmk_HeapStats stats;
    block_hdr *blocks;
    vmk_HeapInternal *next;
};

namespace {

std::mutex heaps_mu;
vmk_HeapInternal *heaps = nullptr;
uint32_t heap_total = 0;

bool valid(vmk_HeapID h)
{
    return h && h->magic == heap_magic;
}

uint64_t report_locked(vmk_HeapInternal *h)
{
    uint64_t n = 0;
    if (h->stats.blocks)
        hsw_hostlog_printf("Heap %s: %llu bytes in %llu blocks not freed", h->name.string,
                           (unsigned long long)h->stats.used, (unsigned long long)h->stats.blocks);
    for (block_hdr *b = h->blocks; b; b = b->next, n++)
        if (n < 64)
            hsw_hostlog_printf("Heap %s: block %p size %llu allocated at %p", h->name.string, (void *)(b + 1),
                               (unsigned long long)b->size, b->ra);
    if (n > 64)
        hsw_hostlog_printf("Heap %s: %llu more blocks not listed", h->name.string, (unsigned long long)(n - 64));
    return n;
}

void unlink_heap(vmk_HeapInternal *h)
{
    std::lock_guard<std::mutex> g(heaps_mu);
    vmk_HeapInternal **pp = &heaps;
    while (*pp && *pp != h)
        pp = &(*pp)->next;
    if (*pp) {
        *pp = h->next;
        heap_total--;
    }
}

}  // namespace

VMK_ReturnStatus vmk_HeapCreate(const vmk_HeapCreateProps *props, vmk_HeapID *out)
{
    if (!props || !out || props->type != VMK_HEAP_TYPE_SIMPLE || props->max == 0 || props->initial > props->max)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_HeapCreate"))
        return st;
    auto *h = new vmk_HeapInternal;
    h->magic = heap_magic;
    h->module = props->module;
    h->name = props->name;
    h->name.string[VMK_MISC_NAME_MAX - 1] = 0;
    h->stats = {};
    h->stats.initial = props->initial;
    h->stats.max = props->max;
    h->blocks = nullptr;
    {
        std::lock_guard<std::mutex> g(heaps_mu);
        h->next = heaps;
        heaps = h;
        heap_total++;
    }
    *out = h;
    return VMK_OK;
}

VMK_ReturnStatus vmk_HeapDestroy(vmk_HeapID heap)
{
    if (!valid(heap))
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_HeapDestroy"))
        return st;
    {
        std::lock_guard<std::mutex> g(heap->mu);
        if (heap->blocks) {
            hsw_hostlog_printf("vmk_HeapDestroy: heap %s still holds blocks; not destroyed", heap->name.string);
            report_locked(heap);
            return VMK_BUSY;
        }
    }
    unlink_heap(heap);
    heap->magic = 0;
    delete heap;
    return VMK_OK;
}

namespace {

block_hdr *take_block(uint64_t size, bool zero)
{
    if (zero && size >= map_page) {
        // The header at the end of a page of its own, the block page-aligned
        // behind it; fresh anonymous memory is zero.
        uint64_t len = map_page + ((size + map_page - 1) & ~(map_page - 1));
        void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED)
            return nullptr;
#ifdef HSW_HEAP_LSAN
        // LeakSanitizer looks for pointers in malloc's blocks, not in a
        // mapping of our own: what the block holds (a pool's objects and the
        // packets they keep, the next blocks of the list) must count as
        // reachable as it did in a malloc'd block.
        __lsan_register_root_region(m, len);
#endif
        auto *b = (block_hdr *)((char *)m + map_page) - 1;
        b->mapped = 1;
        return b;
    }
    auto *b = (block_hdr *)(zero ? calloc(1, sizeof(block_hdr) + size) : malloc(sizeof(block_hdr) + size));
    if (b)
        b->mapped = 0;
    return b;
}

void *heap_alloc(vmk_HeapID heap, uint64_t size, const void *ra, bool zero)
{
    if (heap == VMK_INVALID_HEAP_ID)
        heap = vmk_ModuleGetHeapID(hsw_module_current_id());
    if (!valid(heap))
        return nullptr;
    if (hsw_fault_check("vmk_HeapAlloc") != VMK_OK) {
        std::lock_guard<std::mutex> g(heap->mu);
        heap->stats.failures++;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(heap->mu);
    if (size > heap->stats.max - heap->stats.used) {
        heap->stats.failures++;
        return nullptr;
    }
    block_hdr *b = take_block(size, zero);
    if (!b) {
        heap->stats.failures++;
        return nullptr;
    }
    b->magic = block_magic;
    b->size = size;
    b->heap = heap;
    b->ra = ra;
    b->prev = nullptr;
    b->next = heap->blocks;
    if (heap->blocks)
        heap->blocks->prev = b;
    heap->blocks = b;
    heap->stats.used += size;
    heap->stats.blocks++;
    heap->stats.allocs++;
    if (heap->stats.used > heap->stats.peak)
        heap->stats.peak = heap->stats.used;
    return b + 1;
}

}  // namespace

void *vmk_HeapAllocWithRA(vmk_HeapID heap, uint64_t size, const void *ra)
{
    return heap_alloc(heap, size, ra, false);
}

void *vmk_HeapAllocZeroWithRA(vmk_HeapID heap, uint64_t size, const void *ra)
{
    return heap_alloc(heap, size, ra, true);
}

void vmk_HeapFree(vmk_HeapID heap, void *block)
{
    if (!block)
        return;
    block_hdr *b = (block_hdr *)block - 1;
    if (b->magic != block_magic) {
        hsw_hostlog_printf("vmk_HeapFree: %p is not a live heap block (%s)", block,
                           b->magic == freed_magic ? "freed twice" : "bad address");
        hsw_vmk::lock_error_note();
        return;
    }
    vmk_HeapInternal *h = b->heap;
    if (h != heap && heap != VMK_INVALID_HEAP_ID)
        hsw_hostlog_printf("vmk_HeapFree: block %p of heap %s freed to heap %s", block, h->name.string,
                           valid(heap) ? heap->name.string : "(invalid)");
    {
        std::lock_guard<std::mutex> g(h->mu);
        if (b->prev)
            b->prev->next = b->next;
        else
            h->blocks = b->next;
        if (b->next)
            b->next->prev = b->prev;
        h->stats.used -= b->size;
        h->stats.blocks--;
    }
    release_block(b);
}

VMK_ReturnStatus vmk_HeapGetStats(vmk_HeapID heap, vmk_HeapStats *out)
{
    if (!valid(heap) || !out)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(heap->mu);
    *out = heap->stats;
    return VMK_OK;
}

const char *vmk_HeapGetName(vmk_HeapID heap)
{
    return valid(heap) ? heap->name.string : "";
}

uint64_t vmk_HeapReportLeaks(vmk_HeapID heap)
{
    if (!valid(heap))
        return 0;
    std::lock_guard<std::mutex> g(heap->mu);
    return report_locked(heap);
}

uint32_t hsw_heap_count(void)
{
    std::lock_guard<std::mutex> g(heaps_mu);
    return heap_total;
}

uint32_t hsw_vmk::heap_release(vmk_ModuleID id, int release)
{
    if (id == VMK_INVALID_MODULE_ID)
        return 0;
    std::vector<vmk_HeapInternal *> victims;
    {
        std::lock_guard<std::mutex> g(heaps_mu);
        for (vmk_HeapInternal *h = heaps; h; h = h->next)
            if (h->module == id)
                victims.push_back(h);
    }
    if (release)
        for (vmk_HeapInternal *h : victims) {
            {
                std::lock_guard<std::mutex> g(h->mu);
                report_locked(h);
                while (block_hdr *b = h->blocks) {
                    h->blocks = b->next;
                    release_block(b);
                }
                h->stats.used = h->stats.blocks = 0;
            }
            unlink_heap(h);
            h->magic = 0;
            delete h;
        }
    return (uint32_t)victims.size();
}
