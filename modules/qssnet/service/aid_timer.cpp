// Timer wheels: spokes of armed timers, a periodic platform timer of one
// second that moves the wheel's tick and fires what expired.
#include "service/aid_timer.h"

#include <cstdio>
#include <cstring>

#include "platform/qk_platform_timer.h"
#include "qk_lock.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define AID_LOG(level, ...) QK_LOG(qk_debug_print_qkvsim, (level), __VA_ARGS__)

namespace {

constexpr uint32_t AID_SPOKE_LOCK_RANK = 8;
constexpr uint32_t AID_TICK_US = 1000000;
// Expired timers handed to the handler per pass over a spoke.
constexpr uint32_t AID_BATCH = 32;

struct aid_spoke {
    qk_spinlock_t lock;
    aid_timer_t *head;
};

}  // namespace

struct aid_timer_wheel_t {
    uint32_t id;
    char name[32];
    uint32_t max;
    uint32_t count;  // armed timers, under the spoke locks (atomic)
    uint32_t nspokes;
    uint32_t next_spoke;
    uint64_t tick;   // atomic
    aid_timer_handler_t handler;
    aid_timer_alloc_t alloc;
    void *alloc_cookie;
    aid_timer_free_t release;
    void *free_cookie;
    qk_platform_timer_t periodic;
    aid_spoke *spokes;
};

namespace {

void unlink_timer(aid_timer_t *t)
{
    if (t->next)
        t->next->pprev = t->pprev;
    *t->pprev = t->next;
    t->next = nullptr;
    t->pprev = nullptr;
    t->armed = 0;
}

void fire_spoke(aid_timer_wheel_t *w, aid_spoke *s, uint64_t now)
{
    for (;;) {
        aid_timer_t *fired[AID_BATCH];
        uint64_t cookies[AID_BATCH];
        uint32_t n = 0;
        qk_spin_lock(&s->lock);
        for (aid_timer_t *t = s->head; t && n < AID_BATCH;) {
            aid_timer_t *next = t->next;
            if (t->expiry <= now) {
                unlink_timer(t);
                __atomic_sub_fetch(&w->count, 1u, __ATOMIC_RELAXED);
                fired[n] = t;
                cookies[n] = t->cookie;
                n++;
            }
            t = next;
        }
        qk_spin_unlock(&s->lock);
        for (uint32_t i = 0; i < n; i++)
            w->handler(fired[i], cookies[i]);
        if (n < AID_BATCH)
            return;
    }
}

void aid_tick(uint64_t data)
{
    aid_timer_wheel_t *w = reinterpret_cast<aid_timer_wheel_t *>(data);
    uint64_t now = __atomic_add_fetch(&w->tick, 1u, __ATOMIC_ACQ_REL);
    for (uint32_t i = 0; i < w->nspokes; i++)
        fire_spoke(w, &w->spokes[i], now);
}

}  // namespace

aid_timer_wheel_t *aid_timer_create(uint32_t id, const char *name, uint32_t max, uint32_t spokes,
                                    aid_timer_handler_t handler, aid_timer_alloc_t alloc, void *alloc_cookie,
                                    aid_timer_free_t release, void *free_cookie)
{
    if (!name || !handler || !alloc || !release || max == 0) {
        AID_LOG(QKDEBUG_ERROR, "%s: Invalid args\n", __func__);
        return nullptr;
    }
    if (spokes == 0)
        spokes = 1;
    auto *w = static_cast<aid_timer_wheel_t *>(alloc(sizeof(aid_timer_wheel_t), alloc_cookie));
    if (!w)
        return nullptr;
    memset(w, 0, sizeof *w);
    w->spokes = static_cast<aid_spoke *>(alloc(spokes * (uint32_t)sizeof(aid_spoke), alloc_cookie));
    if (!w->spokes) {
        release(w, free_cookie);
        return nullptr;
    }
    memset(w->spokes, 0, spokes * sizeof(aid_spoke));
    w->id = id;
    snprintf(w->name, sizeof w->name, "%s", name);
    w->max = max;
    w->nspokes = spokes;
    w->handler = handler;
    w->alloc = alloc;
    w->alloc_cookie = alloc_cookie;
    w->release = release;
    w->free_cookie = free_cookie;
    for (uint32_t i = 0; i < spokes; i++) {
        if (qk_spin_lock_init(&w->spokes[i].lock, AID_SPOKE_LOCK_RANK) != 0) {
            AID_LOG(QKDEBUG_ERROR, "%s: %s-spoke-%d lock not created\n", __func__, w->name, (int)i);
            for (uint32_t j = 0; j < i; j++)
                qk_spin_lock_destroy(&w->spokes[j].lock);
            release(w->spokes, free_cookie);
            release(w, free_cookie);
            return nullptr;
        }
    }
    w->periodic = qk_platform_timer_start_periodic(aid_tick, reinterpret_cast<uint64_t>(w), AID_TICK_US, w->name);
    if (w->periodic == QK_PLATFORM_TIMER_INVALID) {
        AID_LOG(QKDEBUG_ERROR, "%s: %s: periodic timer not started\n", __func__, w->name);
        for (uint32_t i = 0; i < spokes; i++)
            qk_spin_lock_destroy(&w->spokes[i].lock);
        release(w->spokes, free_cookie);
        release(w, free_cookie);
        return nullptr;
    }
    return w;
}

uint32_t aid_timer_add(aid_timer_wheel_t *w, aid_timer_t *t, uint32_t ticks, uint64_t cookie)
{
    if (!w || !t)
        return AID_TIMER_NULL;
    uint32_t spoke = __atomic_fetch_add(&w->next_spoke, 1u, __ATOMIC_RELAXED) % w->nspokes;
    aid_spoke *s = &w->spokes[spoke];
    qk_spin_lock(&s->lock);
    if (t->armed) {
        qk_spin_unlock(&s->lock);
        return AID_TIMER_ARMED;
    }
    if (__atomic_load_n(&w->count, __ATOMIC_RELAXED) >= w->max) {
        qk_spin_unlock(&s->lock);
        return AID_TIMER_FULL;
    }
    __atomic_add_fetch(&w->count, 1u, __ATOMIC_RELAXED);
    t->expiry = __atomic_load_n(&w->tick, __ATOMIC_ACQUIRE) + ticks;
    t->cookie = cookie;
    t->spoke = spoke;
    t->armed = 1;
    t->next = s->head;
    t->pprev = &s->head;
    if (s->head)
        s->head->pprev = &t->next;
    s->head = t;
    qk_spin_unlock(&s->lock);
    return AID_TIMER_OK;
}

uint32_t aid_timer_del(aid_timer_wheel_t *w, aid_timer_t *t)
{
    if (!w || !t)
        return AID_TIMER_NULL;
    // The record's spoke is stable while it is armed: only add (of an
    // unarmed record, by its owner under the owner's lock) changes it.
    aid_spoke *s = &w->spokes[t->spoke % w->nspokes];
    qk_spin_lock(&s->lock);
    if (!t->armed) {
        qk_spin_unlock(&s->lock);
        return AID_TIMER_ARMED;
    }
    unlink_timer(t);
    __atomic_sub_fetch(&w->count, 1u, __ATOMIC_RELAXED);
    qk_spin_unlock(&s->lock);
    return AID_TIMER_OK;
}

uint32_t aid_timer_destroy(aid_timer_wheel_t *w)
{
    if (!w)
        return AID_TIMER_NULL;
    qk_platform_timer_cancel(w->periodic);
    for (uint32_t i = 0; i < w->nspokes; i++) {
        aid_spoke *s = &w->spokes[i];
        qk_spin_lock(&s->lock);
        while (s->head)
            unlink_timer(s->head);
        qk_spin_unlock(&s->lock);
        qk_spin_lock_destroy(&s->lock);
    }
    aid_timer_free_t release = w->release;
    void *cookie = w->free_cookie;
    release(w->spokes, cookie);
    release(w, cookie);
    return AID_TIMER_OK;
}

uint32_t aid_timer_count(const aid_timer_wheel_t *w)
{
    return w ? __atomic_load_n(&w->count, __ATOMIC_RELAXED) : 0;
}
