// Timer wheels of the service data path: a set of one-shot timers counted
// in ticks of one second, whose records live in their owners' objects. The
// wheel ticks through a periodic platform timer and calls its handler with
// (record, cookie) for each expired timer after it has released the spoke's
// lock; a handler finds its object again by the cookie and never through
// the record, which its owner may have freed meanwhile.
#pragma once
#include <cstdint>

// A timer record, embedded in its owner's object; zero-filled means unarmed.
struct aid_timer_t {
    aid_timer_t *next;
    aid_timer_t **pprev;
    uint64_t expiry;  // tick at which it expires
    uint64_t cookie;
    uint32_t spoke;
    uint8_t armed;
};

struct aid_timer_wheel_t;
typedef void (*aid_timer_handler_t)(aid_timer_t *timer, uint64_t cookie);
// Allocation of the wheel's own memory (zero-filled), and its release.
typedef void *(*aid_timer_alloc_t)(uint32_t size, void *cookie);
typedef void (*aid_timer_free_t)(void *block, void *cookie);

enum : uint32_t {
    AID_TIMER_OK = 0,
    AID_TIMER_NULL = 8,
    AID_TIMER_ARMED = 9,      // add: already armed; del: not armed
    AID_TIMER_FULL = 10,
};

// A wheel of at most max timers on `spokes` spokes (1: one); null when its
// memory, a spoke lock or its periodic timer cannot be had. Spoke locks are
// spin locks of rank 8.
aid_timer_wheel_t *aid_timer_create(uint32_t id, const char *name, uint32_t max, uint32_t spokes,
                                    aid_timer_handler_t handler, aid_timer_alloc_t alloc, void *alloc_cookie,
                                    aid_timer_free_t release, void *free_cookie);
// Arms the timer to expire `ticks` ticks from now: 0, 8 null argument,
// 9 already armed, 10 the wheel holds its maximum.
uint32_t aid_timer_add(aid_timer_wheel_t *wheel, aid_timer_t *timer, uint32_t ticks, uint64_t cookie);
// Disarms it: 0, 8 null, 9 not armed.
uint32_t aid_timer_del(aid_timer_wheel_t *wheel, aid_timer_t *timer);
// Cancels the ticks (waiting for one under way), then frees the spokes:
// 0, 8 null. The timers still armed are forgotten, not called.
uint32_t aid_timer_destroy(aid_timer_wheel_t *wheel);
// The wheel's count of armed timers.
uint32_t aid_timer_count(const aid_timer_wheel_t *wheel);
