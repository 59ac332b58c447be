// Kernel platform services of the data path: heaps and pages, time and timer
// cycles, 64-bit counters, user copies, CPUs, the host's version, the module
// id, assertions, kernel threads and the host status. They are also the
// utility library's platform interface in the data path (qk_platform.h).
// The host's kernel and switch headers reach the rest of the data path only
// through platform/: this header brings the kernel, the character device,
// the portset and the uplink feature calls.
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "dvs/vmk_portset.h"
#include "dvs/vmk_uplink.h"
#include "qk_platform.h"
#include "vmk/vmk.h"
#include "vmk/vmk_chardev.h"

inline constexpr uint32_t QK_PLATFORM_PAGE_SIZE = 4096;
// The page heap "HSW_mempool".
inline constexpr const char *QK_MEMPOOL_HEAP_NAME = "HSW_mempool";
inline constexpr uint32_t QK_MEMPOOL_HEAP_INITIAL = 0x20000;
inline constexpr uint32_t QK_MEMPOOL_HEAP_MAX = 0xc800000;
// Smallest initial size of a heap made by qk_platform_heap_create.
inline constexpr uint32_t QK_PLATFORM_HEAP_MIN = 4096;

// Reason bits of the host status word.
enum : uint32_t {
    QK_HOST_STATUS_CPM_DOWN = 0x2,         // the supervisor module cannot be reached
    QK_HOST_STATUS_SUPERVISOR_DOWN = 0x4,  // the policy controller cannot be reached
};
// Controller kind of qk_platform_set_host_headless.
inline constexpr uint32_t QK_HOST_HEADLESS_POLICY_CONTROLLER = 2;
inline constexpr uint32_t QK_HOST_STATUS_TEXT_MAX = 80;

// Platform start and stop: load-time uptime and the page heap. 0 or -1.
int qk_platform_vmk_init(void);
void qk_platform_vmk_exit(void);

// The page heap, null outside platform start and stop.
extern vmk_HeapID qk_mempool_heap;
// The host status word (reason bits), 0 at load.
extern uint32_t qk_platform_host_status;

// Heaps and pages: qk_platform.h.

// Time. qk_platform_current_time: qk_platform.h.
// Seconds since platform start.
uint32_t qk_platform_uptime(void);
// Between hold and release (they nest) this thread's uptime reads return the
// second of the first read after the outermost hold.
void qk_platform_uptime_hold(void);
void qk_platform_uptime_release(void);
// The host's uptime itself.
void qk_platform_uptime_detail(uint32_t *seconds, uint32_t *microseconds);
uint64_t qk_platform_cycle_counter(void);
uint64_t qk_platform_cycles_per_second(void);
uint64_t qk_platform_cycles_to_us(uint64_t cycles);

// 64-bit counters.
uint64_t qk_AtomicRead64(const vmk_atomic64 *counter);
// Stores the value zero-extended.
void qk_AtomicWrite64(vmk_atomic64 *counter, uint32_t value);
void qk_AtomicInc64(vmk_atomic64 *counter);
void qk_AtomicDec64(vmk_atomic64 *counter);

// A port's traffic counter block: nine 64-bit counters (packets, unicast
// packets, broadcast packets, jumbo packets, multicast packets, bytes,
// unicast bytes, multicast bytes, broadcast bytes).
inline constexpr uint32_t QK_PLATFORM_TRAFFIC_WORDS = 9;
inline constexpr uint32_t QK_PLATFORM_TRAFFIC_UCAST_PKTS = 1;
inline constexpr uint32_t QK_PLATFORM_TRAFFIC_UCAST_BYTES = 6;
// Adds packets and bytes, each sign-extended, to the block's unicast packet
// and unicast byte counters (unlocked, like every port counter).
void qk_platform_increment_unicast_pkts(uint64_t *counters, int32_t packets, int32_t bytes);

// User copies (32-bit user address tokens): a host status; a negative length
// is refused with VMK_BAD_PARAM, an address outside the caller's buffers with
// VMK_INVALID_ADDRESS.
VMK_ReturnStatus qk_platform_copy_to_user(uint32_t user_address, const void *kernel, int32_t length);
VMK_ReturnStatus qk_platform_copy_from_user(void *kernel, uint32_t user_address, int32_t length);

// CPUs, version, module.
uint32_t qk_platform_cpus(void);
uint32_t qk_platform_cpu_cores(void);
uint32_t qk_platform_current_cpu(void);
// "%s %s %s" of the host's product name, version and build, truncated and
// terminated: 0, or -1 for a null buffer, a length below 1 or a failed query
// (the buffer then holds "").
int qk_platform_get_version(char *buffer, int32_t length);
vmk_ModuleID qk_platform_get_module_id(void);

// Assertions: qk_assert_bad_final in qk_platform.h; both log, count and return 1.
// The platform layer's assert: nonzero when expr is false (reported with the
// expression as written); the caller then takes its failure path.
#define QK_PLATFORM_ASSERT(expr) \
    (__builtin_expect(!!(expr), 1) ? 0 : qk_assert_bad_final(#expr, __FILE__, __LINE__, __func__))
QK_EXPORT int qk_assert_bad_gdb(const char *expression, const char *file, uint32_t line);

// Kernel threads.
// Asks the host to destroy the world and, when that succeeded, waits for its end.
VMK_ReturnStatus qk_platform_wait_for_world_death(vmk_WorldID world);
// Wakes the thread sleeping on the event: 0, or -1.
int qk_platform_thread_wakeup(vmk_WorldEventID event);
// Sleeps on the event for at most timeout_ms milliseconds, releasing *lock
// (held by the caller; null for none) as it goes to sleep; the lock is not
// held on return. 0 when woken, -1 on time-out or failure.
int qk_platform_thread_wait(vmk_WorldEventID event, uint64_t timeout_ms, vmk_Lock *lock);

// Switch-wide port lock: the switch's portset handle. mutable_ 1 takes it
// mutable, 0 immutable. *acquired is 2 on entry, 0 when nothing had to be
// taken (the CPU holds the mutable handle already), 1 when this call took it.
// 0, or -1 (also when the CPU holds only an immutable handle).
int qk_platform_lock_switch_n_ports(vmk_Portset **handle, uint32_t mutable_, uint32_t *acquired);
// Releases only what the lock call took (acquired 1).
void qk_platform_release_switch_n_ports(vmk_Portset *handle, void *unused, uint32_t acquired);

// A host port's link state, speed and duplex (the caller holds the port's
// portset handle).
VMK_ReturnStatus qk_platform_port_link_status(uint32_t port_id, vmk_LinkStatus *status);

// Host status.
// Sets (on) or clears the reason bit of the controller kind (2: 0x4, other
// kinds 0x2) and publishes the status.
int qk_platform_set_host_headless(uint32_t on, uint32_t controller_kind);
// Publishes the current status word: 0 or -1.
int qk_platform_set_host_status(void);
// The text published for a status word.
const char *qk_platform_host_status_text(uint32_t status, uint32_t *state);

// Hooks that do nothing on this host.
int qk_platform_update_vnic_mac_addr(...);
int qk_free_heap_trace_buffer(...);
void qk_platform_fastpath_del_all_flows(...);
void qk_platform_fastpath_delmacs_bd_vtep(...);
void qk_platform_fastpath_delmac(...);
void qk_platform_fastpath_delsmac(...);
void qk_platform_fastpath_delmacs_bd(...);
int qk_platform_mactbl_update(...);
int qk_platform_mactbl_delete(...);
int qk_platform_poll_mac_entry(...);
void qk_platform_set_management_ip(...);
void qk_platform_cleanup_vtep(...);
void qssnet_send_garp(...);
void qk_platform_skein_packet(...);
void qk_platform_skein_packet_redir(...);

// The host's port filter on an uplink port, under a mutable handle of it:
// MAC-address class, one address, delivering to dest_port; applied when set
// is non-zero, else removed. A host status (this host has none: not
// supported).
VMK_ReturnStatus qk_platform_port_mac_filter(vmk_Portset *handle, uint32_t uplink_port, uint32_t dest_port,
                                             const uint8_t *mac, uint32_t set);
// The host's update of a port's dispatch statistics with a received packet
// (its receive-side scaling): a host status.
VMK_ReturnStatus qk_platform_port_update_dispatch_stats(uint32_t port_id, vmk_PktHandle *pkt);
