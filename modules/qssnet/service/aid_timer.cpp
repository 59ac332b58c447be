// Free lists, heaps and timer wheels of the service data path.
#include "service/aid_timer.h"

#include <cstdio>
#include <cstring>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define AID_DBG(...) QK_LOG(qk_debug_print_skeinutils, QKDEBUG_DEBUG, __VA_ARGS__)

// ---- Free list ----

aid_fl_t *aid_fl_create(int32_t n, const char *name, uint32_t mode, aid_alloc_fn alloc, void *alloc_cookie,
                        aid_release_fn release, void *release_cookie)
{
    if (n < 2 || !alloc)
        return nullptr;
    const uint32_t bytes = (uint32_t)sizeof(aid_fl_t) + (uint32_t)n * 4u;
    auto *fl = static_cast<aid_fl_t *>(alloc(bytes, alloc_cookie));
    if (!fl)
        return nullptr;
    memset(fl, 0, bytes);
    fl->size = (uint32_t)n;
    fl->mode = mode;
    snprintf(fl->name, sizeof fl->name, "%s", name ? name : "");
    fl->alloc = alloc;
    fl->alloc_cookie = alloc_cookie;
    fl->release = release;
    fl->release_cookie = release_cookie;
    for (uint32_t k = 1; k + 1 < fl->size; k++)
        fl->next[k] = k + 1;
    fl->next[0] = AID_NONE;
    fl->next[fl->size - 1] = AID_NONE;
    fl->head = 1;
    fl->tail = fl->size - 1;
    return fl;
}

uint32_t aid_fl_alloc(aid_fl_t *fl)
{
    const uint32_t id = fl->head;
    if (id == AID_NONE)
        return AID_NONE;
    fl->head = fl->next[id];
    fl->next[id] = AID_NONE;
    if (fl->head == AID_NONE)
        fl->tail = AID_NONE;
    return id;
}

int32_t aid_fl_free(aid_fl_t *fl, int32_t sid)
{
    if (sid < 1 || (uint32_t)sid >= fl->size)
        return -1;
    const uint32_t id = (uint32_t)sid;
    if (fl->next[id] != AID_NONE || fl->tail == id)
        return -2;
    if (fl->head == AID_NONE) {
        fl->head = fl->tail = id;
    } else if (fl->mode == 2) {
        fl->next[id] = fl->head;
        fl->head = id;
    } else {
        fl->next[fl->tail] = id;
        fl->tail = id;
    }
    return 0;
}

// ---- Heap ----

namespace {

inline void set_pos(void *e, uint32_t p)
{
    memcpy(e, &p, 4);
}
inline uint32_t get_pos(const void *e)
{
    uint32_t p;
    memcpy(&p, e, 4);
    return p;
}
inline void swap_at(aid_heap_t *h, uint32_t a, uint32_t b)
{
    void *t = h->element[a];
    h->element[a] = h->element[b];
    h->element[b] = t;
    set_pos(h->element[a], a);
    set_pos(h->element[b], b);
}

void sift_down(aid_heap_t *h, uint32_t p)
{
    while (h->last > 0) {
        const uint32_t last = (uint32_t)h->last;
        uint32_t best = p;
        if (2 * p <= last && h->compare(h->element[2 * p], h->element[p]) > 0)
            best = 2 * p;
        if (2 * p + 1 <= last && h->compare(h->element[2 * p + 1], h->element[best]) > 0)
            best = 2 * p + 1;
        if (best == p)
            return;
        swap_at(h, p, best);
        p = best;
    }
}

}  // namespace

uint32_t aid_heap_init(aid_heap_t *h, uint32_t maxelems, uint32_t, aid_heap_cmp_fn compare, aid_heap_dump_fn dump,
                       const char *name, aid_alloc_fn alloc, void *alloc_cookie, aid_release_fn release,
                       void *release_cookie)
{
    if (!h || !maxelems || !compare || !name || !alloc || !release)
        return AID_NULL;
    const uint32_t bytes = (maxelems + 1) * (uint32_t)sizeof(void *);
    void **array = static_cast<void **>(alloc(bytes, alloc_cookie));
    if (!array)
        return AID_NOMEM;
    memset(array, 0, bytes);
    h->element = array;
    h->maxelems = maxelems;
    h->last = 0;
    h->flags = AID_HEAP_OWNS_ARRAY | AID_HEAP_EQUAL_OK;
    h->compare = compare;
    h->dump = dump;
    h->alloc = alloc;
    h->alloc_cookie = alloc_cookie;
    h->release = release;
    h->release_cookie = release_cookie;
    AID_DBG("h: %p, maxelems %u, last %d, flags 0x%x, iarraysz %d,element %p\n", (void *)h, maxelems, h->last,
            h->flags, (int)bytes, (void *)array);
    return AID_OK;
}

uint32_t aid_heap_insert(aid_heap_t *h, void *e)
{
    if ((uint32_t)h->last >= h->maxelems)
        return AID_FULL;
    if (!e)
        return AID_NULL;
    uint32_t p = (uint32_t)++h->last;
    h->element[p] = e;
    set_pos(e, p);
    while (p / 2 >= 1) {
        const uint32_t q = p / 2;
        const int32_t r = h->compare(h->element[q], h->element[p]);
        if (r > 0)
            break;
        if (r == 0)
            return (h->flags & AID_HEAP_EQUAL_OK) ? AID_OK : AID_EQUAL;
        swap_at(h, q, p);
        p = q;
    }
    return AID_OK;
}

void *aid_heap_extract(aid_heap_t *h)
{
    if (h->last <= 0)
        return nullptr;
    void *top = h->element[1];
    void *tail = h->element[h->last];
    h->element[h->last] = nullptr;
    h->last--;
    if (tail != top) {
        h->element[1] = tail;
        set_pos(tail, 1);
        sift_down(h, 1);
    } else {
        h->element[1] = nullptr;
    }
    set_pos(top, 0);
    return top;
}

void *aid_heap_get(aid_heap_t *h)
{
    return h->last > 0 ? h->element[1] : nullptr;
}

uint32_t aid_heap_delete(aid_heap_t *h, void *e)
{
    if (h->last <= 0)
        return AID_EMPTY;
    const uint32_t p = e ? get_pos(e) : 0;
    if (p < 1 || p > (uint32_t)h->last || h->element[p] != e)
        return AID_NULL;
    void *moved = h->element[h->last];
    h->element[h->last] = nullptr;
    h->last--;
    set_pos(e, 0);
    if (p > (uint32_t)h->last)
        return AID_OK;
    h->element[p] = moved;
    set_pos(moved, p);
    uint32_t q = p;
    while (q > 1 && h->compare(h->element[q / 2], h->element[q]) <= 0) {
        swap_at(h, q / 2, q);
        q /= 2;
    }
    if (q == p)
        sift_down(h, p);
    return AID_OK;
}

int32_t aid_heap_occupancy(const aid_heap_t *h)
{
    return h ? h->last : 0;
}

void aid_heap_destroy(aid_heap_t *h)
{
    if (h->element && (h->flags & AID_HEAP_OWNS_ARRAY))
        h->release(h->element, h->release_cookie);
    h->element = nullptr;
    h->last = 0;
}

void aid_heap_dump(aid_heap_t *h)
{
    for (int32_t i = 1; i <= h->last; i++) {
        AID_DBG("%06d : ", i);
        if (h->dump)
            h->dump(h->element[i], 0);
        AID_DBG("^%06d", i / 2);
        AID_DBG("\n");
    }
}

// ---- Timer wheel ----

int32_t aid_timer_compareticks(void *a, void *b)
{
    if (!a || !b)
        return 0;
    const uint32_t ea = static_cast<aid_timer_entry_t *>(a)->expiry;
    const uint32_t eb = static_cast<aid_timer_entry_t *>(b)->expiry;
    if (ea > eb)
        return -1;
    if (ea < eb)
        return 1;
    return 0;
}

void aid_timer_entry_dump(void *entry, uint32_t)
{
    AID_DBG(" %06d ", (int)static_cast<aid_timer_entry_t *>(entry)->expiry);
}

namespace {

// The spoke locks report their takes and releases under these texts.
void spoke_lock(aid_timer_spoke_t *s)
{
    qk_spin_lock_at(&s->lock, "vns_spin_lock", __LINE__);
}
void spoke_unlock(aid_timer_spoke_t *s)
{
    qk_spin_unlock_at(&s->lock, "vns_spin_unlock", __LINE__);
}

void wheel_tick(uint64_t data)
{
    aid_timer_handler(reinterpret_cast<aid_timer_t *>(data));
}

void wheel_free(aid_timer_t *w)
{
    for (uint32_t i = 0; i < w->num_spokes; i++) {
        aid_timer_spoke_t *s = &w->spokes[i];
        if (!s->initialised)
            continue;
        spoke_lock(s);
        for (int32_t k = 1; k <= s->heap.last; k++) {
            auto *e = static_cast<aid_timer_entry_t *>(s->heap.element[k]);
            e->position = 0;
            e->flags &= (uint16_t)~3u;
        }
        spoke_unlock(s);
        aid_heap_destroy(&s->heap);
        qk_spin_lock_destroy(&s->lock);
        s->initialised = 0;
    }
    w->release(w, w->release_cookie);
}

}  // namespace

aid_timer_t *aid_timer_create(uint32_t id, const char *name, uint32_t max, uint32_t spokes,
                              aid_timer_handler_t handler, aid_alloc_fn alloc, void *alloc_cookie,
                              aid_release_fn release, void *release_cookie)
{
    if (!name || !alloc || !release)
        return nullptr;
    const uint32_t req = spokes & 15u;
    uint32_t n = 1, shift = 0;
    while (n * 2 <= req) {
        n *= 2;
        shift++;
    }
    const uint32_t bytes = (uint32_t)sizeof(aid_timer_t) + n * (uint32_t)sizeof(aid_timer_spoke_t);
    auto *w = static_cast<aid_timer_t *>(alloc(bytes, alloc_cookie));
    if (!w)
        return nullptr;
    memset(w, 0, bytes);
    w->id = id;
    w->num_spokes = n;
    w->spokemask = n - 1;
    w->max = max >> shift;
    w->handler = handler;
    w->alloc = alloc;
    w->alloc_cookie = alloc_cookie;
    w->release = release;
    w->release_cookie = release_cookie;
    w->periodic = QK_PLATFORM_TIMER_INVALID;
    AID_DBG("tmr: num_spokes %d, spokemask 0x%x, max %d, handler %p\n", (int)n, w->spokemask, (int)w->max,
            reinterpret_cast<void *>(handler));
    for (uint32_t i = 0; i < n; i++) {
        aid_timer_spoke_t *s = &w->spokes[i];
        char sname[80];
        snprintf(sname, sizeof sname, "%s-spoke-%d", name, (int)i);
        uint32_t rc = aid_heap_init(&s->heap, w->max, 0, aid_timer_compareticks, aid_timer_entry_dump, sname, alloc,
                                    alloc_cookie, release, release_cookie);
        if (rc != AID_OK) {
            AID_DBG("%s TW Heap init failed %d\n", sname, (int)rc);
            wheel_free(w);
            return nullptr;
        }
        if (qk_spin_lock_init(&s->lock, AID_TIMER_SPOKE_LOCK_RANK) != 0) {
            aid_heap_destroy(&s->heap);
            wheel_free(w);
            return nullptr;
        }
        s->initialised = 1;
    }
    w->periodic = qk_platform_timer_start_periodic(wheel_tick, reinterpret_cast<uint64_t>(w), 1000000u / n, name);
    if (w->periodic == QK_PLATFORM_TIMER_INVALID) {
        wheel_free(w);
        return nullptr;
    }
    return w;
}

uint32_t aid_timer_add(aid_timer_t *w, aid_timer_entry_t *e, uint32_t ticks, uint64_t cookie)
{
    if (!w || !e)
        return AID_NULL;
    if (__atomic_load_n(&e->flags, __ATOMIC_ACQUIRE) & AID_TIMER_ARMED_BIT)
        return AID_ARMED;
    e->expiry = __atomic_load_n(&w->tick, __ATOMIC_ACQUIRE) + ticks;
    e->cookie = cookie;
    uint32_t s = e->expiry & w->spokemask;
    for (uint32_t tried = 0; tried < w->num_spokes; tried++) {
        aid_timer_spoke_t *sp = &w->spokes[s];
        spoke_lock(sp);
        if ((uint32_t)sp->heap.last + 1 < w->max) {
            uint32_t rc = aid_heap_insert(&sp->heap, e);
            if (rc == AID_OK)
                __atomic_store_n(&e->flags, (uint16_t)(e->flags | AID_TIMER_ARMED_BIT), __ATOMIC_RELEASE);
            spoke_unlock(sp);
            return rc;
        }
        spoke_unlock(sp);
        e->expiry++;
        s = (s + 1) & w->spokemask;
    }
    return AID_FULL;
}

uint32_t aid_timer_del(aid_timer_t *w, aid_timer_entry_t *e)
{
    if (!w || !e)
        return AID_NULL;
    if (!(__atomic_load_n(&e->flags, __ATOMIC_ACQUIRE) & AID_TIMER_ARMED_BIT))
        return AID_ARMED;
    aid_timer_spoke_t *sp = &w->spokes[e->expiry & w->spokemask];
    spoke_lock(sp);
    uint32_t rc = AID_ARMED;
    // The handler may have taken it off meanwhile (it clears the bit under
    // this lock before calling out).
    if (e->flags & AID_TIMER_ARMED_BIT) {
        rc = aid_heap_delete(&sp->heap, e);
        if (rc == AID_OK)
            __atomic_store_n(&e->flags, (uint16_t)(e->flags & ~AID_TIMER_ARMED_BIT), __ATOMIC_RELEASE);
    }
    spoke_unlock(sp);
    return rc;
}

uint32_t aid_timer_handler(aid_timer_t *w)
{
    const uint32_t tick = __atomic_add_fetch(&w->tick, 1u, __ATOMIC_ACQ_REL);
    aid_timer_spoke_t *sp = &w->spokes[tick & w->spokemask];
    for (;;) {
        spoke_lock(sp);
        auto *top = static_cast<aid_timer_entry_t *>(aid_heap_get(&sp->heap));
        if (!top || top->expiry > tick) {
            spoke_unlock(sp);
            return 0;
        }
        auto *te_extracted = static_cast<aid_timer_entry_t *>(aid_heap_extract(&sp->heap));
        if (te_extracted != top)
            qk_assert_bad_final("te == te_extracted", __FILE__, __LINE__, __func__);
        // Clearing the armed bit is the last touch of the entry: a delete
        // that then finds it unarmed returns without the spoke lock, and
        // its owner may free it at once.
        const uint64_t cookie = top->cookie;
        __atomic_store_n(&top->flags, (uint16_t)(top->flags & ~3u), __ATOMIC_RELEASE);
        spoke_unlock(sp);
        if (w->handler)
            w->handler(top, cookie);
    }
}

uint32_t aid_timer_destroy(aid_timer_t *w)
{
    if (!w)
        return AID_NULL;
    if (w->periodic != QK_PLATFORM_TIMER_INVALID)
        qk_platform_timer_cancel(w->periodic);
    w->periodic = QK_PLATFORM_TIMER_INVALID;
    wheel_free(w);
    return AID_OK;
}

uint32_t aid_timer_count(aid_timer_t *w)
{
    if (!w)
        return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < w->num_spokes; i++) {
        spoke_lock(&w->spokes[i]);
        n += (uint32_t)w->spokes[i].heap.last;
        spoke_unlock(&w->spokes[i]);
    }
    return n;
}
