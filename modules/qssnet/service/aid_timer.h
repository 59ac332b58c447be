// Utilities of the service data path that allocate only when made: an index
// free list, a binary min-heap of self-positioning elements, and a hashed
// timer wheel whose spokes are such heaps under their own spin locks, turned
// by one periodic platform timer (a turn always takes one second; a tick is
// 1/spokes s). The expiry handler is called with (entry, cookie) after the
// spoke's lock has been released and the entry disarmed, which its owner
// may then free: a handler finds its object again by the cookie.
#pragma once
#include <cstdint>

#include "platform/qk_platform_timer.h"
#include "qk_lock.h"

// Memory functions given at creation: alloc(size, cookie) and its release.
typedef void *(*aid_alloc_fn)(uint32_t size, void *cookie);
typedef void (*aid_release_fn)(void *block, void *cookie);

inline constexpr uint32_t AID_NONE = 0xFFFFFFFFu;

// ---- Free list of identifiers 1 .. size-1 ----
struct aid_fl_t {
    uint32_t head;
    uint32_t tail;
    uint32_t size;
    uint32_t mode;  // 2: a freed identifier is handed out next; else last
    char name[64];
    aid_alloc_fn alloc;
    void *alloc_cookie;
    aid_release_fn release;
    void *release_cookie;
    uint32_t next[];
};
// The list (one zero-filled block from alloc), or null.
aid_fl_t *aid_fl_create(int32_t n, const char *name, uint32_t mode, aid_alloc_fn alloc, void *alloc_cookie,
                        aid_release_fn release, void *release_cookie);
// The head identifier, or AID_NONE when none is left.
uint32_t aid_fl_alloc(aid_fl_t *fl);
// 0; -1 outside 1 .. size-1; -2 when the identifier is not allocated.
int32_t aid_fl_free(aid_fl_t *fl, int32_t id);

// ---- Binary heap ----
// Every element begins with a u32 holding its position (0: in no heap).
typedef int32_t (*aid_heap_cmp_fn)(void *a, void *b);  // > 0: a stays above b
typedef void (*aid_heap_dump_fn)(void *element, uint32_t arg);
struct aid_heap_t {
    int32_t last;
    uint32_t maxelems;
    uint32_t flags;  // bit 0 array owned; bit 1 equal keys end an insert normally
    aid_alloc_fn alloc;
    void *alloc_cookie;
    aid_release_fn release;
    void *release_cookie;
    aid_heap_cmp_fn compare;
    aid_heap_dump_fn dump;
    void **element;  // maxelems + 1 slots, 0 unused
};
enum : uint32_t {
    AID_HEAP_OWNS_ARRAY = 0x1,
    AID_HEAP_EQUAL_OK = 0x2,
};
enum : uint32_t {
    AID_OK = 0,
    AID_EMPTY = 3,
    AID_EQUAL = 4,
    AID_NOMEM = 7,
    AID_NULL = 8,
    AID_ARMED = 9,  // add: already armed; del: not armed
    AID_FULL = 10,
};
uint32_t aid_heap_init(aid_heap_t *h, uint32_t maxelems, uint32_t unused, aid_heap_cmp_fn compare,
                       aid_heap_dump_fn dump, const char *name, aid_alloc_fn alloc, void *alloc_cookie,
                       aid_release_fn release, void *release_cookie);
uint32_t aid_heap_insert(aid_heap_t *h, void *element);
void *aid_heap_extract(aid_heap_t *h);
void *aid_heap_get(aid_heap_t *h);
uint32_t aid_heap_delete(aid_heap_t *h, void *element);
int32_t aid_heap_occupancy(const aid_heap_t *h);
void aid_heap_destroy(aid_heap_t *h);
void aid_heap_dump(aid_heap_t *h);

// ---- Timer wheel ----
// A timer entry, embedded in its owner's object; zero-filled is unarmed.
struct aid_timer_entry_t {
    uint32_t position;
    uint16_t flags;  // bit 0 armed
    uint16_t remaining_ticks;
    uint32_t expiry;
    uint64_t cookie;
};
static_assert(sizeof(aid_timer_entry_t) == 24);
inline constexpr uint16_t AID_TIMER_ARMED_BIT = 0x1;

typedef void (*aid_timer_handler_t)(aid_timer_entry_t *entry, uint64_t cookie);
struct aid_timer_spoke_t {
    uint32_t initialised;
    qk_spinlock_t lock;
    aid_heap_t heap;
};
struct aid_timer_t {
    uint32_t id;
    uint32_t tick;
    uint32_t num_spokes;
    uint32_t spokemask;
    uint32_t max;  // per spoke
    qk_platform_timer_t periodic;
    aid_alloc_fn alloc;
    void *alloc_cookie;
    aid_release_fn release;
    void *release_cookie;
    aid_timer_handler_t handler;
    aid_timer_spoke_t spokes[];
};
inline constexpr uint32_t AID_TIMER_SPOKE_LOCK_RANK = 8;

// A wheel of `max` entries over the largest power of two of spokes not above
// (spokes & 15) (at least 1); null when the name is missing, memory, a
// spoke's heap or lock, or the periodic timer cannot be had.
aid_timer_t *aid_timer_create(uint32_t id, const char *name, uint32_t max, uint32_t spokes,
                              aid_timer_handler_t handler, aid_alloc_fn alloc, void *alloc_cookie,
                              aid_release_fn release, void *release_cookie);
// 0; 8 null; 9 already armed; 10 every spoke full; else the heap's code.
uint32_t aid_timer_add(aid_timer_t *w, aid_timer_entry_t *e, uint32_t ticks, uint64_t cookie);
// 0; 8 null; 9 not armed; else the heap's code.
uint32_t aid_timer_del(aid_timer_t *w, aid_timer_entry_t *e);
// Cancels the periodic timer (waiting for a run under way) and frees the
// wheel: 0, 8 null. Armed entries are not called back.
uint32_t aid_timer_destroy(aid_timer_t *w);
// The periodic callback: one tick, firing what is due on that tick's spoke.
uint32_t aid_timer_handler(aid_timer_t *w);
int32_t aid_timer_compareticks(void *a, void *b);
void aid_timer_entry_dump(void *entry, uint32_t arg);
// Armed entries over all spokes (under each spoke's lock).
uint32_t aid_timer_count(aid_timer_t *w);
