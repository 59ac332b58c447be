// Deferred free for structures the frame path reads without locks.
//
// The frame path brackets each scheduler run with qk_dp_read_begin/end (a
// reader section on the calling CPU; sections nest). A writer unpublishes a
// structure (a release store of its replacement or of null) and hands the old
// one to qk_dp_defer_free: free_fn(obj) runs once every reader section that
// was open at that call has ended, on any CPU. Readers take no lock and never
// wait; the frees run on later writer calls, at the end of reader sections and
// in qk_dp_defer_barrier.
#pragma once
#include <cstdint>

#include <hsw/export.h>

uint32_t qk_dp_defer_init(void);                                // 0 or non-zero
void qk_dp_defer_exit(void);                                    // waits, then frees everything still deferred
QK_EXPORT void qk_dp_read_begin(void);                                    // frame-path reader section on this CPU
QK_EXPORT void qk_dp_read_end(void);
void qk_dp_defer_free(void *obj, void (*free_fn)(void *));
void qk_dp_defer_barrier(void);                                 // returns when everything deferred before it is freed

// Objects handed over and not yet freed (for tests and the debug dumps).
uint64_t qk_dp_defer_pending(void);
