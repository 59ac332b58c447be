// The daemon's one timer queue: records sorted by due time, run on the main
// thread between events (the AIPC receive loop, or check_dpa_timers). No
// threads, no locks: a callback runs to its end before anything else.
#pragma once
#include <cstdint>

struct dpa_time_t {
    int32_t sec;
    int32_t nsec;
};

typedef int (*dpa_timer_fn)(void *arg);

struct dpa_timer_t {
    dpa_timer_t *next;
    dpa_timer_t *prev;
    uint32_t reserved;
    dpa_timer_fn callback;
    void *arg;
    dpa_time_t due;
    char name[64];
    uint32_t interval_us;
    int32_t periodic;
};

// The queue head (a sentinel); the HZQ set-up links it to itself with o_init.
extern dpa_timer_t dpa_timer_q;
// The last clock reading of the timer code.
extern dpa_time_t dpa_current_time;

inline constexpr int32_t DPA_NSEC_PER_SEC = 1000000000;

void o_init(dpa_timer_t *head);
void o_enqueue(dpa_timer_t *head, dpa_timer_t *t);
// The first record when it is due at dpa_current_time, unlinked; else null.
dpa_timer_t *o_dequeue(dpa_timer_t *head);
int o_findelem(dpa_timer_t *head, dpa_timer_t *t);

// Reads the daemon's clock (the time of day, microsecond resolution) into
// dpa_current_time.
void dpa_read_clock(void);
// Replaces the clock (tests drive a virtual one); null restores the time of
// day.
void dpa_timer_set_clock(void (*read)(dpa_time_t *now));

dpa_timer_t *dpa_timer_add(dpa_timer_fn callback, void *arg, uint32_t interval_us, const char *name, int periodic);
int dpa_timer_del(dpa_timer_t *t, int free_it);
int dpa_timer_find_safe(dpa_timer_t *t);
int find_timer_by_name(const char *name);
int check_dpa_timers(void);
int timer_pending(dpa_timer_t *t);
// Queues a taken periodic record again, due at dpa_current_time plus its
// interval: the microsecond split (check_dpa_timers) or the receive loop's
// (interval >> 20) s + (interval & 0xFFFFF) << 10 ns; both carry whole
// seconds out of the nanoseconds.
void dpa_timer_rearm(dpa_timer_t *t, int shifted);
// The first queued record, or null.
dpa_timer_t *dpa_timer_first(void);
// The stop's release of the records still queued (their owners left them:
// each is logged by name), before the heap they come from goes.
void dpa_timer_release_all(void);

dpa_time_t dpa_time_add_ns(dpa_time_t t, int32_t ns);
int32_t dpa_time_diff_ns(dpa_time_t a, dpa_time_t b);
dpa_time_t dpa_time_diff(dpa_time_t a, dpa_time_t b);
// Normalises nanoseconds of 1e9 or more into the seconds.
dpa_time_t dpa_time_norm(dpa_time_t t);
