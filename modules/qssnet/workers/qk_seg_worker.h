// Segment worker threads: software VXLAN encapsulation and decapsulation run
// off the host's switching contexts. The egress list stage hands the lists
// for LTL 7 to qk_platform_queue_packet_list with a thread descriptor; the
// list goes into the chosen thread's ring, and the thread runs the list
// scheduler on it while holding the portset. A periodic check asks the VXLAN
// layer to re-spread its flows when one thread is much busier than another.
#pragma once
#include <cstdint>

#include <hsw/qk_ltl.h>

#include "platform/qk_dp_world.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_timer.h"
#include "platform/qk_platform_vmk.h"

struct qk_packet_context;

inline constexpr uint32_t QK_DP_RING_SLOTS = 64;
inline constexpr uint32_t QK_DP_RING_USABLE = 63;         // full when more than 62 are used
inline constexpr uint32_t QK_DP_THROTTLE_DEFAULT = 1000;  // merge and yield limits at load
inline constexpr uint32_t QK_DP_WAKEUP_PERIOD_US = 100000;
inline constexpr uint32_t QK_DP_LB_PERIOD_US = 2000000;
inline constexpr uint32_t QK_DP_RING_LOCK_RANK = 2;
// Load balance: a thread busy for less than this share of the period needs
// no help; below this spread between the busiest and the least busy thread
// the flows stay where they are.
inline constexpr uint64_t QK_DP_LB_BUSY_PERCENT = 60;
inline constexpr uint64_t QK_DP_LB_SPREAD_PERCENT = 30;
inline constexpr uint64_t QK_DP_LB_MIN_START = 0xFFFFFFFFFFFFFull;  // 2^52 - 1


// One segment thread. Producers write head and the slot they publish (under
// the ring lock); the thread writes tail. Fields shared across threads are
// accessed atomically. Lists need 8-byte alignment (the data-path heap gives
// no more).
struct qk_platform_thread_t {
    uint32_t check;             // QK_THREAD_CHECK_WORD while valid
    uint32_t state;             // QK_THREAD_*
    uint16_t started;           // 1 while the start function runs
    int16_t index;
    uint32_t module_id;
    vmk_WorldID world_id;       // set by the thread; its address is the thread's wait and wake-up
                                // event; 0 once the thread ended
    uint64_t busy_cycles;       // cycles spent holding the portset
    uint64_t last_busy_cycles;  // at the previous load-balance sample, 0 = none yet
    vmk_Lock ring_lock;         // producers, the worker's sleep and the final drain
    uint32_t sched_thread;      // word 3 of the latest descriptor
    uint32_t enqueued;
    uint32_t sched_calls;
    uint32_t tail;              // next slot the thread takes
    uint32_t head;              // next slot a producer fills
    uint32_t src_ltl[QK_DP_RING_SLOTS];
    uint32_t sched_arg[QK_DP_RING_SLOTS];
    alignas(8) uint8_t slots[QK_DP_RING_SLOTS][QK_PLATFORM_MAX_PKTLIST_SIZE];
    alignas(8) uint8_t merge_list[QK_PLATFORM_MAX_PKTLIST_SIZE];
    uint32_t ring_full_drops;
    vmk_WorldID host_world;     // the world as created, kept to reap it
};

// Module state.
extern qk_platform_thread_t *thr_pltfm_info;
extern int32_t qk_dp_num_threads;
extern uint32_t qk_dp_merge_limit;
extern uint32_t qk_dp_yield_limit;
extern uint32_t qk_dp_lb_enabled;
extern qk_platform_timer_t qk_dp_wakeup_timer;
extern qk_platform_timer_t qk_dp_lb_timer;

// Start, configuration, stop.
// The data path's start-up step of the workers: as many as the VXLAN layer
// uses for the host's CPUs (none below two); 0, or -1 when they cannot be
// started. The exit stops them.
uint32_t qk_vxlan_thread_init(void);
void qk_vxlan_thread_exit(void);
int qk_platform_dp_thread_init(int32_t n);
int qk_platform_dp_thread_config(uint32_t mode);
int qk_vxlan_thr_set_throttle_limit(uint32_t limit);
void qk_platform_dp_thread_stop(void);
int qk_platform_dp_thread_cleanup(void);
int qk_platform_dp_thread_exit(void);

// The list-transmit function of LTL 7 (descriptor: a qk_segment_handoff).
// 0 when queued, else the number of packets released.
uint32_t qk_platform_queue_packet_list(uint32_t ltl, void *descriptor, qk_platform_pktlist_t list, qk_packet_context *ctx);

int qk_platform_dp_thread_wakeup(uint8_t index);
void qk_platform_dp_thread_wakeup_all(void);
// The load-balance check (the "lbt" timer's work).
void qk_platform_dp_thread_lb_timer(void);

// The start function of every segment world (data: its record).
VMK_ReturnStatus dp_thread_entry(void *data);

// The threads' figures for the tools: their number (0 while they do not
// run) and merge limit, and each thread's lists accepted, scheduler calls
// and ring-full drops.
uint32_t qk_seg_thread_count(void);
uint32_t qk_seg_thread_merge_limit(void);
void qk_seg_thread_counters(uint32_t thread, uint32_t *enqueued, uint32_t *sched, uint32_t *drops);
void qk_seg_thread_clear_counters(uint32_t thread);

// The dispatch to the segment threads: enabled (frames are diverted only
// while set), initialised (the threads exist), the thread count and the
// weights of the thread hash (p: the four nibbles of the L4 source port, a:
// the four bytes of the IPv4 source address), rotated by every rehash.
struct qk_vxlan_thr_state_t {
    uint32_t enabled;
    uint32_t initialised;
    uint32_t threads;
    uint32_t p[4];
    uint32_t a[4];
    uint32_t rehashes;
    uint32_t vteps;  // active VTEP interfaces (nothing is diverted without one)
};
extern qk_vxlan_thr_state_t qk_vxlan_thr_state;
// The weights for n threads from the clock (seconds, microseconds).
void qk_vxlan_thr_seed(uint32_t n, uint32_t seconds, uint32_t microseconds);
// The thread (0 .. n-1) of a frame queued to LTL 7.
uint32_t qk_vxlan_get_thread(qk_packet_context *ctx);
// The first pass of a frame from a port that is not a virtual port: 1 when
// a UDP frame to the VXLAN port was handed to LTL 7 (the segment threads;
// requeue mark 8, only the Egress list stage left), else 0.
inline constexpr uint32_t QK_LTL_VNRESCHED = 7;
inline constexpr uint32_t QK_VXLAN_PASS_QUEUED = 8;
uint32_t qk_vxlan_first_pass(qk_packet_context *ctx);
// Leaf mode, before the decapsulation of a VXLAN frame: 1 when it was handed
// to LTL 7 with the thread picked from the outer UDP source port (udp_sport,
// its first byte on the wire the high-order one) kept as the context's
// thread hint; 0 on a worker's own pass or while nothing is diverted. The
// port's receive-queue setting plays no part in the pick.
uint32_t vovad_sw_rss(qk_packet_context *ctx, uint16_t udp_sport, uint32_t rxq_setting);
// The VTEP interfaces' news: the number of active ones.
void qk_vxlan_thr_vteps(uint32_t count);
// Spreads the flows over the threads again.
void vxlan_thread_rehash(void);
// Operation 680: 0 load balancing off, 1 on (while enabled), 2 rehash, 3
// stop diverting, 4 divert again (once initialised); always 0.
uint32_t qk_vxlan_thr_set(uint32_t mode);

// workers/'s row of the operation table, registered at the module's start
// beside the agent-call interface's: 0 or 1 (nothing registered).
uint32_t qk_seg_worker_rows_init(void);
void qk_seg_worker_rows_exit(void);
