// Deferred free: two reader counters per CPU and a current counter index.
//
// A reader section counts itself in counter `idx` of its CPU's slot, then
// reads `idx` again; when the index moved meanwhile it takes the count back
// and retries, so a counted reader was counted before the index left its
// counter. A grace period moves the objects deferred so far to the waiting
// batch, flips `idx` and waits until the old counter of every CPU reads 0:
// every section open at a deferral is then over (sections counted in the
// other counter were drained before the previous batch was freed, which is
// before this batch could start waiting). Sections are counted per thread
// in the slot they started in, so a section that moves CPU, nests or shares
// a CPU with a section of another thread outside a run stays exact.
#include "platform/qk_defer.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <time.h>

#include "platform/qk_platform_vmk.h"
#include "qk_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "platform/qk_platform_log.h"

namespace {

constexpr uint32_t QK_DEFER_MAX_CPUS = 1024;

struct alignas(64) qk_defer_slot {
    std::atomic<uint64_t> readers[2];
};

struct qk_defer_item {
    qk_defer_item *next;
    void *obj;
    void (*free_fn)(void *);
    uint64_t seq;
};

struct qk_defer_list {
    qk_defer_item *head;
    qk_defer_item **tail;
};

// The thread's open section (nesting depth, the slot and counter it is
// counted in) and whether the thread is running deferred frees.
struct qk_defer_reader {
    uint32_t depth;
    uint32_t idx;
    qk_defer_slot *slot;
    uint32_t freeing;
    qk_defer_slot *home;   // the slot of the thread's CPU, found once
};

struct qk_defer_state {
    qk_defer_slot slots[QK_DEFER_MAX_CPUS];
    std::atomic<uint32_t> idx;
    std::atomic<uint32_t> slots_used;  // slots below this one have had readers
    std::atomic<uint64_t> pending;     // deferred and not yet freed
    std::atomic<uint64_t> freed_seq;   // every object up to this number is freed
    std::mutex run_lock;               // one thread takes and frees a batch at a time
    std::mutex lock;                   // the two lists, the numbering and the flip
    uint64_t next_seq;
    qk_defer_list queued;              // deferred since the last flip
    qk_defer_list waiting;             // waiting for the old counter to drain
    uint32_t waiting_idx;              // the counter `waiting` waits on
};

qk_defer_state qk_defer;
thread_local qk_defer_reader qk_defer_self;

void qk_defer_list_reset(qk_defer_list *l)
{
    l->head = nullptr;
    l->tail = &l->head;
}

void qk_defer_lists_ready(void)
{
    if (qk_defer.queued.tail == nullptr)
        qk_defer_list_reset(&qk_defer.queued);
    if (qk_defer.waiting.tail == nullptr)
        qk_defer_list_reset(&qk_defer.waiting);
}

uint32_t qk_defer_slot_index(void)
{
    return qk_platform_current_cpu() % QK_DEFER_MAX_CPUS;
}

bool qk_defer_drained(uint32_t idx)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint32_t used = qk_defer.slots_used.load(std::memory_order_seq_cst);
    for (uint32_t i = 0; i < used; i++)
        if (qk_defer.slots[i].readers[idx].load(std::memory_order_seq_cst) != 0)
            return false;
    return true;
}

// With `lock` held: takes the waiting batch when its counter has drained and
// starts the grace period of what was queued meanwhile.
qk_defer_item *qk_defer_step_locked(void)
{
    qk_defer_lists_ready();
    qk_defer_item *done = nullptr;
    if (qk_defer.waiting.head) {
        if (!qk_defer_drained(qk_defer.waiting_idx))
            return nullptr;
        done = qk_defer.waiting.head;
        qk_defer_list_reset(&qk_defer.waiting);
    }
    if (qk_defer.queued.head) {
        qk_defer.waiting.head = qk_defer.queued.head;
        qk_defer.waiting.tail = qk_defer.queued.tail;
        qk_defer_list_reset(&qk_defer.queued);
        uint32_t old = qk_defer.idx.load(std::memory_order_relaxed);
        qk_defer.waiting_idx = old;
        qk_defer.idx.store(old ^ 1u, std::memory_order_seq_cst);
    }
    return done;
}

// Frees what is due without waiting for readers. `try_only`: give up when
// another thread is at it. A free function that defers or frees more does
// not come back in here.
void qk_defer_step(bool try_only)
{
    qk_defer_reader *self = &qk_defer_self;
    if (self->freeing)
        return;
    std::unique_lock<std::mutex> run(qk_defer.run_lock, std::defer_lock);
    if (try_only) {
        if (!run.try_lock())
            return;
    } else {
        run.lock();
    }
    qk_defer_item *done;
    {
        std::lock_guard<std::mutex> guard(qk_defer.lock);
        done = qk_defer_step_locked();
    }
    uint64_t last = 0;
    self->freeing = 1;
    while (done) {
        qk_defer_item *next = done->next;
        last = done->seq;
        done->free_fn(done->obj);
        free(done);
        qk_defer.pending.fetch_sub(1, std::memory_order_relaxed);
        done = next;
    }
    self->freeing = 0;
    if (last)
        qk_defer.freed_seq.store(last, std::memory_order_release);
}

void qk_defer_pause(uint32_t round)
{
    if (round < 64) {
        sched_yield();
        return;
    }
    struct timespec ts = {0, 50 * 1000};
    nanosleep(&ts, nullptr);
}

}  // namespace

uint32_t qk_dp_defer_init(void)
{
    std::lock_guard<std::mutex> guard(qk_defer.lock);
    qk_defer_lists_ready();
    return 0;
}

void qk_dp_defer_exit(void)
{
    // Free functions may hand over more objects: free until none is left.
    while (qk_defer.pending.load(std::memory_order_relaxed) != 0)
        qk_dp_defer_barrier();
}

void qk_dp_read_begin(void)
{
    qk_defer_reader *self = &qk_defer_self;
    if (self->depth++ != 0)
        return;
    // A thread keeps its home CPU, so its slot is looked up once.
    qk_defer_slot *slot = self->home;
    if (!slot) {
        // The drain scans the slots in use only: a new slot is announced
        // before its first count (and the index re-read after it).
        uint32_t i = qk_defer_slot_index();
        uint32_t used = qk_defer.slots_used.load(std::memory_order_seq_cst);
        while (used <= i && !qk_defer.slots_used.compare_exchange_weak(used, i + 1, std::memory_order_seq_cst))
            ;
        slot = self->home = &qk_defer.slots[i];
    }
    for (;;) {
        uint32_t idx = qk_defer.idx.load(std::memory_order_seq_cst);
        slot->readers[idx].fetch_add(1, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (qk_defer.idx.load(std::memory_order_seq_cst) == idx) {
            self->idx = idx;
            self->slot = slot;
            return;
        }
        slot->readers[idx].fetch_sub(1, std::memory_order_release);
    }
}

void qk_dp_read_end(void)
{
    qk_defer_reader *self = &qk_defer_self;
    if (QK_ASSERT(self->depth != 0))
        return;
    if (--self->depth != 0)
        return;
    self->slot->readers[self->idx].fetch_sub(1, std::memory_order_release);
    self->slot = nullptr;
    // The end of a run is a quiescent point: move the frees on when some are
    // due and nobody else is at it.
    if (qk_defer.pending.load(std::memory_order_relaxed) != 0)
        qk_defer_step(true);
}

void qk_dp_defer_free(void *obj, void (*free_fn)(void *))
{
    if (!obj || !free_fn)
        return;
    qk_defer_item *item = static_cast<qk_defer_item *>(malloc(sizeof(qk_defer_item)));
    if (!item) {
        // Without a record it cannot be freed safely later: keep it.
        QK_DEFER_ERR("PLFMESX_NO_MEMORY %s: cannot defer the free of %p; kept\n", __func__, obj);
        return;
    }
    item->next = nullptr;
    item->obj = obj;
    item->free_fn = free_fn;
    {
        std::lock_guard<std::mutex> guard(qk_defer.lock);
        qk_defer_lists_ready();
        item->seq = ++qk_defer.next_seq;
        *qk_defer.queued.tail = item;
        qk_defer.queued.tail = &item->next;
        qk_defer.pending.fetch_add(1, std::memory_order_relaxed);
    }
    qk_defer_step(true);
}

void qk_dp_defer_barrier(void)
{
    qk_defer_reader *self = &qk_defer_self;
    if (QK_ASSERT(self->depth == 0 && self->freeing == 0)) {
        QK_DEFER_ERR("PLFMESX_INTERNAL_ERR %s: called in a reader section or a deferred free\n", __func__);
        return;
    }
    uint64_t target;
    {
        std::lock_guard<std::mutex> guard(qk_defer.lock);
        target = qk_defer.next_seq;
    }
    for (uint32_t round = 0; qk_defer.freed_seq.load(std::memory_order_acquire) < target; round++) {
        qk_defer_step(false);
        if (qk_defer.freed_seq.load(std::memory_order_acquire) < target)
            qk_defer_pause(round);
    }
}

uint64_t qk_dp_defer_pending(void)
{
    return qk_defer.pending.load(std::memory_order_relaxed);
}
