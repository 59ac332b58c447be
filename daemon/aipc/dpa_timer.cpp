#include "dpa_timer.h"

#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include "aipc.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

dpa_timer_t dpa_timer_q = {&dpa_timer_q, &dpa_timer_q, 0, nullptr, nullptr, {0, 0}, {}, 0, 0};
dpa_time_t dpa_current_time;

namespace {

bool later(const dpa_time_t &a, const dpa_time_t &b)
{
    return a.sec > b.sec || (a.sec == b.sec && a.nsec > b.nsec);
}

void self_link(dpa_timer_t *t)
{
    t->next = t->prev = t;
}

dpa_time_t due_after(dpa_time_t now, uint32_t interval_us, int shifted)
{
    dpa_time_t d;
    if (shifted) {
        d.sec = now.sec + (int32_t)(interval_us >> 20);
        d.nsec = now.nsec + (int32_t)((interval_us & 0xFFFFF) << 10);
    } else {
        d.sec = now.sec + (int32_t)(interval_us / 1000000);
        d.nsec = now.nsec + (int32_t)(interval_us % 1000000) * 1000;
    }
    return dpa_time_norm(d);
}

}  // namespace

dpa_time_t dpa_time_norm(dpa_time_t t)
{
    while (t.nsec >= DPA_NSEC_PER_SEC) {
        t.nsec -= DPA_NSEC_PER_SEC;
        t.sec++;
    }
    return t;
}

namespace {
void (*dpa_clock)(dpa_time_t *now);
}

void dpa_timer_set_clock(void (*read)(dpa_time_t *now))
{
    dpa_clock = read;
}

void dpa_read_clock(void)
{
    if (dpa_clock) {
        dpa_clock(&dpa_current_time);
        return;
    }
    timeval tv;
    gettimeofday(&tv, nullptr);
    dpa_current_time.sec = (int32_t)tv.tv_sec;
    dpa_current_time.nsec = (int32_t)tv.tv_usec * 1000;
}

void o_init(dpa_timer_t *head)
{
    self_link(head);
}

void o_enqueue(dpa_timer_t *head, dpa_timer_t *t)
{
    dpa_timer_t *p = head->next;
    while (p != head && !later(p->due, t->due))
        p = p->next;
    // Insert before p (the head when none is later: the tail).
    t->next = p;
    t->prev = p->prev;
    p->prev->next = t;
    p->prev = t;
}

dpa_timer_t *o_dequeue(dpa_timer_t *head)
{
    dpa_timer_t *t = head->next;
    if (t == head || later(t->due, dpa_current_time))
        return nullptr;
    head->next = t->next;
    t->next->prev = head;
    self_link(t);
    t->due = {0, 0};
    return t;
}

int o_findelem(dpa_timer_t *head, dpa_timer_t *t)
{
    for (dpa_timer_t *p = head->next; p != head; p = p->next)
        if (p == t)
            return 1;
    return 0;
}

dpa_timer_t *dpa_timer_first(void)
{
    return dpa_timer_q.next == &dpa_timer_q ? nullptr : dpa_timer_q.next;
}

void dpa_timer_release_all(void)
{
    while (dpa_timer_t *t = dpa_timer_first()) {
        qk_print("dpa_timer: timer %s still queued at the stop: released\n", t->name);
        dpa_timer_del(t, 1);
    }
}

dpa_timer_t *dpa_timer_add(dpa_timer_fn callback, void *arg, uint32_t interval_us, const char *name, int periodic)
{
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "dpa_timer_add(interval %u)\n", interval_us);
    dpa_read_clock();
    auto *t = static_cast<dpa_timer_t *>(aipc_kmalloc(sizeof(dpa_timer_t)));
    if (!t)
        return nullptr;
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "%s: Allocated timer %p with size %lu\n", "dpa_timer_add",
           (void *)t, (unsigned long)sizeof(dpa_timer_t));
    memset(t, 0, sizeof(*t));
    t->callback = callback;
    t->arg = arg;
    t->due = due_after(dpa_current_time, interval_us, 0);
    t->interval_us = interval_us;
    t->periodic = periodic;
    if (name)
        memcpy(t->name, name, strnlen(name, sizeof(t->name) - 1));  // zeroed above: terminated
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "o_enqueue(&dpa_timer_q, 0x%08x %s recurring %d)\n",
           (unsigned)(uintptr_t)t, t->name, periodic);
    o_enqueue(&dpa_timer_q, t);
    return t;
}

int dpa_timer_del(dpa_timer_t *t, int free_it)
{
    if (!t)
        return 0;
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "dpa_timer_del(0x%p) %s/%d \n", (void *)t, t->name, free_it);
    t->periodic = 0;
    if (t->next == t)
        return 0;  // running or taken out: the running loop frees it
    if (o_findelem(&dpa_timer_q, t)) {
        t->prev->next = t->next;
        t->next->prev = t->prev;
        self_link(t);
        t->due = {0, 0};
        QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "o_unqueue(0x%08x)\n", (unsigned)(uintptr_t)t);
        if (free_it) {
            QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "%s: Freeing timer %p\n", "dpa_timer_del", (void *)t);
            aipc_kfree(t);
        }
    } else {
        QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_ERROR, "%s: timer handle %p not found\n", "dpa_timer_del",
               (void *)t);
    }
    return 0;
}

int dpa_timer_find_safe(dpa_timer_t *t)
{
    if (o_findelem(&dpa_timer_q, t)) {
        QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "%s: Found timer %p, %s\n", "dpa_timer_find_safe",
               (void *)t, t->name);
        return 1;
    }
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "%s: Didn't find timer %p\n", "dpa_timer_find_safe", (void *)t);
    return 0;
}

int find_timer_by_name(const char *name)
{
    for (dpa_timer_t *p = dpa_timer_q.next; p != &dpa_timer_q; p = p->next)
        if (strncmp(p->name, name, 20) == 0)
            return 1;
    return 0;
}

int timer_pending(dpa_timer_t *t)
{
    return t ? 1 : 0;
}

void dpa_timer_rearm(dpa_timer_t *t, int shifted)
{
    t->due = due_after(dpa_current_time, t->interval_us, shifted);
    o_enqueue(&dpa_timer_q, t);
}

int check_dpa_timers(void)
{
    dpa_read_clock();
    dpa_timer_t *first = dpa_timer_first();
    if (!first)
        return 0;
    if (dpa_time_diff_ns(first->due, dpa_current_time) > 1000000)
        return 0;
    while (dpa_timer_t *t = o_dequeue(&dpa_timer_q)) {
        QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "Timer expired 0x%08x %s\n", (unsigned)(uintptr_t)t, t->name);
        t->callback(t->arg);
        if (!t->periodic) {
            aipc_kfree(t);
            continue;
        }
        dpa_read_clock();
        dpa_timer_rearm(t, 0);
    }
    return 1;
}

dpa_time_t dpa_time_add_ns(dpa_time_t t, int32_t ns)
{
    t.nsec += ns;
    if (t.nsec > DPA_NSEC_PER_SEC) {
        t.nsec -= DPA_NSEC_PER_SEC;
        t.sec++;
    }
    return t;
}

int32_t dpa_time_diff_ns(dpa_time_t a, dpa_time_t b)
{
    if (a.sec == b.sec)
        return a.nsec - b.nsec;
    if (a.sec > b.sec)
        return a.nsec < b.nsec ? a.nsec - b.nsec + DPA_NSEC_PER_SEC : DPA_NSEC_PER_SEC;
    return b.nsec < a.nsec ? a.nsec - b.nsec - DPA_NSEC_PER_SEC : -DPA_NSEC_PER_SEC;
}

dpa_time_t dpa_time_diff(dpa_time_t a, dpa_time_t b)
{
    static dpa_time_t r;
    if (a.sec == b.sec)
        r = {0, a.nsec - b.nsec};
    else if (a.sec > b.sec) {
        r = {a.sec - b.sec, a.nsec - b.nsec};
        if (a.nsec < b.nsec) {
            r.sec--;
            r.nsec += DPA_NSEC_PER_SEC;
        }
    } else
        r = {0, 0};
    return r;
}

// ---- the receive loop's timers

uint32_t dpa_max_aipc_message_processed;

void aipc_recv_timeout(timeval *tv)
{
    dpa_read_clock();
    dpa_timer_t *t = dpa_timer_first();
    tv->tv_sec = 1;
    tv->tv_usec = 0;
    if (!t)
        return;
    int32_t d = dpa_time_diff_ns(t->due, dpa_current_time);
    if (d <= 1000000) {
        tv->tv_sec = 0;
    } else if (d < DPA_NSEC_PER_SEC) {
        tv->tv_sec = 0;
        tv->tv_usec = d >> 10;
    }
}

void aipc_recv_run_timers(void)
{
    while (dpa_timer_t *t = o_dequeue(&dpa_timer_q)) {
        QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "Timer expired 0x%08x %s (recurring %d)",
               (unsigned)(uintptr_t)t, t->name, t->periodic);
        dpa_read_clock();
        dpa_time_t before = dpa_current_time;
        t->callback(t->arg);
        dpa_read_clock();
        dpa_time_t after = dpa_current_time;
        if (after.sec - before.sec > 0 && after.nsec - before.nsec > 4999999)
            QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_LOG, "%s: Timer_handler %s used too much time: %ld.%ld seconds",
                   "aipc_process_recv_queue", t->name, (long)(after.sec - before.sec),
                   (long)(after.nsec - before.nsec));
        if (!t->periodic)
            aipc_kfree(t);
        else
            dpa_timer_rearm(t, 1);
    }
}
