// Kernel platform services: thin calls into the host kernel, with the heap
// sizing rule and the host status as the only decisions.
#include "platform/qk_platform_vmk.h"

#include <cstdio>
#include <cstring>

#include <hsw/qvs_trq.h>
#include <hsw/qvs_trq_link.h>

#include "platform/qk_platform_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "vmk/vmk_system.h"
#include "vmk/vmk_user.h"
#include "platform/qk_platform_log.h"

// Adapts the host's heap, clock, thread, portset and status calls to the data path's own
// signatures. qk_platform_vmk_init must run first: it fixes the zero point of the uptime, records
// the module id and creates the page heap on which the page allocators depend;
// qk_platform_vmk_exit destroys that heap, so pages have to be freed before it. Uptime reads also
// pass through a per-thread hold that can freeze the second. The switch lock and its release are
// tied together by the acquired value the caller carries between them. Host status changes run
// from a reason bit in the shared word, through its text, to the switch.
vmk_HeapID qk_mempool_heap = VMK_INVALID_HEAP_ID;
uint32_t qk_platform_host_status = 0;

// Host uptime in seconds when the platform started.
static uint32_t qk_platform_load_uptime = 0;
// The data path's module id, taken when the platform starts (the load runs as
// the module): code of another module calling in (the host binding module's
// hooks) keeps the data path's heap and id.
static vmk_ModuleID qk_platform_module_id = VMK_INVALID_MODULE_ID;

// ---------------------------------------------------------------------------
// Platform start and stop
// ---------------------------------------------------------------------------

int qk_platform_vmk_init(void)
{
    // qk_platform_uptime subtracts this base, so it has to be zero while the new base is read.
    // With an old base of 100 left in place and the host at 500 seconds, 400 would be stored
    // instead of 500.
    qk_platform_load_uptime = 0;
    qk_platform_load_uptime = qk_platform_uptime();
    qk_platform_module_id = vmk_ModuleCurrentID;

    // The assertion yields nonzero when the condition is false, so a second start without a stop
    // in between fails here and leaves the existing heap alone.
    if (QK_PLATFORM_ASSERT(qk_mempool_heap == NULL))
        return -1;

    vmk_HeapCreateProps props = {};
    props.type = VMK_HEAP_TYPE_SIMPLE;
    props.module = vmk_ModuleCurrentID;
    vmk_NameInitialize(&props.name, QK_MEMPOOL_HEAP_NAME);
    // The heap starts at 128 KiB, the size of 32 pages, and may grow to 200 MiB.
    props.initial = QK_MEMPOOL_HEAP_INITIAL;
    props.max = QK_MEMPOOL_HEAP_MAX;
    props.creationTimeoutMs = 0;
    vmk_HeapID heap = VMK_INVALID_HEAP_ID;
    VMK_ReturnStatus st = vmk_HeapCreate(&props, &heap);
    if (st != VMK_OK) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Cannot create heap %s: %s\n", __func__,
                   QK_MEMPOOL_HEAP_NAME, vmk_StatusToString(st));
        return -1;
    }
    // Stored only after creation succeeded, so the page allocators see either the invalid id or a
    // usable heap.
    qk_mempool_heap = heap;
    return 0;
}

void qk_platform_vmk_exit(void)
{
    if (QK_PLATFORM_ASSERT(qk_mempool_heap != NULL))
        return;
    VMK_ReturnStatus st = vmk_HeapDestroy(qk_mempool_heap);
    if (st != VMK_OK) {
        // Pages still out: the heap stays (the host reports its blocks).
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Cannot destroy heap %s: %s\n", __func__,
                   QK_MEMPOOL_HEAP_NAME, vmk_StatusToString(st));
        // The id is kept too, so pages still out can be given back with qk_platform_free_page; a
        // later qk_platform_vmk_init then fails its assertion.
        return;
    }
    qk_mempool_heap = VMK_INVALID_HEAP_ID;
}

// ---------------------------------------------------------------------------
// Heaps and pages
// ---------------------------------------------------------------------------

qk_platform_heap_t qk_platform_heap_create(const char *name, uint32_t initial, uint32_t maximum)
{
    uint64_t first = initial > QK_PLATFORM_HEAP_MIN ? initial : QK_PLATFORM_HEAP_MIN;
    // The ceiling is twice the larger of the two sizes, computed in 64 bits so that doubling a
    // large maximum cannot wrap. Initial 1000 and maximum 3000 give 4096 and 8192; initial 10000
    // and maximum 50000 give 10000 and 100000.
    uint64_t limit = 2 * (first > maximum ? first : (uint64_t)maximum);

    vmk_HeapCreateProps props = {};
    props.type = VMK_HEAP_TYPE_SIMPLE;
    props.module = vmk_ModuleCurrentID;
    // A missing or unusable name is refused before anything is created, so there is nothing to
    // undo.
    if (name == NULL || vmk_NameInitialize(&props.name, name) != VMK_OK)
        return NULL;
    props.initial = first;
    props.max = limit;
    props.creationTimeoutMs = 0;
    vmk_HeapID heap = VMK_INVALID_HEAP_ID;
    if (vmk_HeapCreate(&props, &heap) != VMK_OK)
        return NULL;
    return (qk_platform_heap_t)heap;
}

// Hands back the host status itself as an int, not the 0 or -1 of the start call.
int qk_platform_heap_destroy(qk_platform_heap_t heap)
{
    return (int)vmk_HeapDestroy((vmk_HeapID)heap);
}

void *qk_platform_heap_alloc(qk_platform_heap_t heap, uint32_t size)
{
    // Passing this wrapper's return address attributes the block to the code that called the
    // wrapper; otherwise every allocation would appear to come from here.
    return vmk_HeapAllocWithRA((vmk_HeapID)heap, size, __builtin_return_address(0));
}

void *qk_platform_heap_alloc_zero(qk_platform_heap_t heap, uint32_t size)
{
    return vmk_HeapAllocZeroWithRA((vmk_HeapID)heap, size, __builtin_return_address(0));
}

// Makes the same host call as qk_platform_heap_alloc, so callers have to handle a null result here
// as well.
void *qk_platform_heap_alloc_wait(qk_platform_heap_t heap, uint32_t size)
{
    return vmk_HeapAllocWithRA((vmk_HeapID)heap, size, __builtin_return_address(0));
}

void qk_platform_heap_free(qk_platform_heap_t heap, void *block)
{
    vmk_HeapFree((vmk_HeapID)heap, block);
}

uint32_t qk_platform_page_size(void)
{
    return QK_PLATFORM_PAGE_SIZE;
}

void *qk_platform_alloc_page(void)
{
    // Without the page heap, before the start or after a completed stop, callers get null as they
    // would for exhausted memory.
    if (qk_mempool_heap == VMK_INVALID_HEAP_ID)
        return NULL;
    return vmk_HeapAllocWithRA(qk_mempool_heap, QK_PLATFORM_PAGE_SIZE, __builtin_return_address(0));
}

void *qk_platform_alloc_page_sleep(void)
{
    if (qk_mempool_heap == VMK_INVALID_HEAP_ID)
        return NULL;
    return vmk_HeapAllocWithRA(qk_mempool_heap, QK_PLATFORM_PAGE_SIZE, __builtin_return_address(0));
}

void qk_platform_free_page(void *page)
{
    // Null is accepted, so cleanup paths need not check whether the allocation succeeded. Any
    // other pointer must come from the page heap.
    if (page != NULL)
        vmk_HeapFree(qk_mempool_heap, page);
}

void *qk_platform_alloc_zero_pages_sleep(uint32_t n)
{
    if (qk_mempool_heap == VMK_INVALID_HEAP_ID || n == 0)
        return NULL;
    // The pages form one contiguous block. The product is taken in 64 bits: 0x100000 pages are 4
    // GiB, which would wrap to 0 in 32 bits.
    return vmk_HeapAllocZeroWithRA(qk_mempool_heap, (uint64_t)n * QK_PLATFORM_PAGE_SIZE, __builtin_return_address(0));
}

// The count is ignored because the block goes back whole; pass the pointer the allocation
// returned, not a page inside the block.
void qk_platform_free_zero_pages(void *pages, uint32_t)
{
    if (pages != NULL)
        vmk_HeapFree(qk_mempool_heap, pages);
}

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

void qk_platform_current_time(uint32_t *seconds, uint32_t *microseconds)
{
    vmk_TimeVal tv;
    vmk_GetTimeOfDay(&tv);
    // Either pointer may be null when the caller wants just one of the two parts.
    if (seconds != NULL)
        *seconds = (uint32_t)tv.sec;
    if (microseconds != NULL)
        *microseconds = (uint32_t)tv.usec;
}

namespace {
// The held second of this thread: depth of the holds, and whether the clock
// has been read since the outermost one (only while one is held: the last
// release clears it).
struct uptime_hold {
    uint32_t depth;
    bool read;
    // Meaningful only while read is true.
    uint32_t sec;
};
// Each thread has its own zero-initialised copy, so holds need no lock and one thread's hold never
// freezes another's clock.
thread_local uptime_hold qk_uptime_hold;
}  // namespace

uint32_t qk_platform_uptime(void)
{
    uptime_hold &h = qk_uptime_hold;
    // Inside a hold, work that crosses a second boundary keeps one time: a first read of 12 is
    // repeated even when the clock has reached 13, and the first read after the last release gives
    // 13.
    if (h.read)
        return h.sec;
    vmk_TimeVal tv;
    vmk_GetUptime(&tv);
    uint32_t sec = (uint32_t)tv.sec - qk_platform_load_uptime;
    // The value is kept only under a hold. Setting read without one would freeze this thread's
    // uptime, since no release would follow to clear it.
    if (h.depth) {
        h.sec = sec;
        h.read = true;
    }
    return sec;
}

void qk_platform_uptime_hold(void)
{
    // Does not read the clock; the first qk_platform_uptime call does, so a hold during which
    // nobody asks for the time costs no clock read.
    qk_uptime_hold.depth++;
}

void qk_platform_uptime_release(void)
{
    uptime_hold &h = qk_uptime_hold;
    // Testing depth first makes an unmatched release harmless instead of wrapping the count from 0
    // to 0xFFFFFFFF. An inner release leaves the held second in place.
    if (h.depth && --h.depth == 0)
        h.read = false;
}

// Ignores both the start-time base and any hold, so its seconds must not be compared with those of
// qk_platform_uptime.
void qk_platform_uptime_detail(uint32_t *seconds, uint32_t *microseconds)
{
    vmk_TimeVal tv;
    vmk_GetUptime(&tv);
    if (seconds != NULL)
        *seconds = (uint32_t)tv.sec;
    if (microseconds != NULL)
        *microseconds = (uint32_t)tv.usec;
}

uint64_t qk_platform_cycle_counter(void)
{
    return vmk_GetTimerCycles();
}

uint64_t qk_platform_cycles_per_second(void)
{
    return vmk_TimerCyclesPerSecond();
}

uint64_t qk_platform_cycles_to_us(uint64_t cycles)
{
    return vmk_TimerTCToUS(cycles);
}

// ---------------------------------------------------------------------------
// 64-bit counters
// ---------------------------------------------------------------------------

uint64_t qk_AtomicRead64(const vmk_atomic64 *counter)
{
    return vmk_AtomicRead64(counter);
}

void qk_AtomicWrite64(vmk_atomic64 *counter, uint32_t value)
{
    vmk_AtomicWrite64(counter, (uint64_t)value);
}

void qk_AtomicInc64(vmk_atomic64 *counter)
{
    vmk_AtomicInc64(counter);
    // Where the host says the CPU needs it, the fence keeps later loads from running ahead of the
    // atomic update.
    if (vmk_CPUNeedsLoadFence())
        vmk_CPULoadFence();
}

void qk_AtomicDec64(vmk_atomic64 *counter)
{
    vmk_AtomicDec64(counter);
    if (vmk_CPUNeedsLoadFence())
        vmk_CPULoadFence();
}

// A plain addition to a traffic counter (readers on other CPUs see whole
// 64-bit values): on x86-64 one add to memory, which the compiler does not
// make of a relaxed load and store.
static inline void qk_platform_counter_add(uint64_t *p, uint64_t n)
{
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    // There is no lock prefix, so the add is not atomic between CPUs: a counter must have one
    // writer at a time or additions can be lost. The "er" constraint allows a constant that fits a
    // signed 32-bit immediate, or else a register.
    asm volatile("addq %1, %0" : "+m"(*p) : "er"(n));
#else
    // Thread sanitizer cannot see memory accesses inside assembly, so its builds, like other
    // architectures, use relaxed atomics.
    __atomic_store_n(p, __atomic_load_n(p, __ATOMIC_RELAXED) + n, __ATOMIC_RELAXED);
#endif
}

void qk_platform_increment_unicast_pkts(uint64_t *counters, int32_t packets, int32_t bytes)
{
    // Sign extension lets a negative amount subtract: -1 becomes 0xFFFFFFFFFFFFFFFF, and adding it
    // takes a counter from 10 to 9.
    qk_platform_counter_add(&counters[QK_PLATFORM_TRAFFIC_UCAST_PKTS], (uint64_t)(int64_t)packets);
    qk_platform_counter_add(&counters[QK_PLATFORM_TRAFFIC_UCAST_BYTES], (uint64_t)(int64_t)bytes);
}

// ---------------------------------------------------------------------------
// User copies
// ---------------------------------------------------------------------------

VMK_ReturnStatus qk_platform_copy_to_user(uint32_t user_address, const void *kernel, int32_t length)
{
    // Checked before the cast, which would turn -1 into a length of 4294967295.
    if (length < 0)
        return VMK_BAD_PARAM;
    return vmk_CopyToUser(user_address, kernel, (uint32_t)length);
}

VMK_ReturnStatus qk_platform_copy_from_user(void *kernel, uint32_t user_address, int32_t length)
{
    if (length < 0)
        return VMK_BAD_PARAM;
    return vmk_CopyFromUser(kernel, user_address, (uint32_t)length);
}

// ---------------------------------------------------------------------------
// CPUs, version, module
// ---------------------------------------------------------------------------

uint32_t qk_platform_cpus(void)
{
    return qvs_get_cpucnt();
}

// Gives the same number as qk_platform_cpus; no distinction is made between cores and logical
// CPUs.
uint32_t qk_platform_cpu_cores(void)
{
    return qvs_get_cpucnt();
}

uint32_t qk_platform_current_cpu(void)
{
    uint32_t cpu = 0;
    // A failed query also reads as CPU 0, so callers cannot tell the two apart.
    if (qvs_get_cpuid(&cpu) != VMK_OK)
        return 0;
    return cpu;
}

int qk_platform_get_version(char *buffer, int32_t length)
{
    if (buffer == NULL || length < 1)
        return -1;
    vmk_SystemVersion v;
    if (vmk_SystemVersionGet(&v) != VMK_OK) {
        buffer[0] = '\0';
        return -1;
    }
    // Truncation still counts as success: with length 8, at most seven characters and the
    // terminator are stored and 0 is returned.
    snprintf(buffer, (size_t)length, "%s %s %s", v.product, v.version, v.build);
    return 0;
}

vmk_ModuleID qk_platform_get_module_id(void)
{
    // Until qk_platform_vmk_init has stored an id, the currently running module's id is the
    // answer.
    return qk_platform_module_id != VMK_INVALID_MODULE_ID ? qk_platform_module_id : vmk_ModuleCurrentID;
}

// ---------------------------------------------------------------------------
// Assertions
// ---------------------------------------------------------------------------

int qk_assert_bad_final(const char *expression, const char *file, uint32_t line, const char *function)
{
    (void)file;
    (void)line;
    QK_VMK_LOG(QKDEBUG_ERROR, "ASSERT  %s:  %s\n", function, expression);
    qk_datapath_inc_assert_cnt(0, nullptr);
    // Execution goes on after a failed assertion; the 1 makes QK_PLATFORM_ASSERT true in the
    // caller's if, which then takes its failure path.
    return 1;
}

int qk_assert_bad_gdb(const char *expression, const char *file, uint32_t line)
{
    // Identifies the place by file and line, where qk_assert_bad_final logs the function name.
    QK_VMK_LOG(QKDEBUG_ERROR, "ASSERT  %s  line %d:  %s\n", file, (int)line, expression);
    qk_datapath_inc_assert_cnt(0, nullptr);
    return 1;
}

// The data path captures no call traces.
int qk_get_function_trace(void **frames, int max)
{
    (void)frames;
    (void)max;
    return 0;
}

char **qk_get_function_trace_symbols(void *const *frames, int count)
{
    (void)frames;
    (void)count;
    // Matches the zero frames reported by qk_get_function_trace: there are no names to print or
    // free.
    return NULL;
}

// ---------------------------------------------------------------------------
// Kernel threads
// ---------------------------------------------------------------------------

VMK_ReturnStatus qk_platform_wait_for_world_death(vmk_WorldID world)
{
    VMK_ReturnStatus st = vmk_WorldDestroy(world);
    // If the destroy request was refused, the world may never end, and the unlimited wait below
    // could block forever.
    if (st != VMK_OK)
        return st;
    return vmk_WorldWaitForDeath(world, VMK_TIMEOUT_UNLIMITED_US);
}

int qk_platform_thread_wakeup(vmk_WorldEventID event)
{
    VMK_ReturnStatus st = vmk_WorldWakeup(event);
    if (st != VMK_OK) {
        QK_VMK_LOG(QKDEBUG_DEBUG, "Status value is %s\n", vmk_StatusToString(st));
        return -1;
    }
    return 0;
}

int qk_platform_thread_wait(vmk_WorldEventID event, uint64_t timeout_ms, vmk_Lock *lock)
{
    // The limit is compared before multiplying, so a huge millisecond value becomes unlimited
    // instead of wrapping to a short sleep. Below the limit, 250 ms becomes 250000 microseconds.
    uint64_t timeout_us =
        timeout_ms >= VMK_TIMEOUT_UNLIMITED_US / 1000 ? VMK_TIMEOUT_UNLIMITED_US : timeout_ms * 1000;
    vmk_Lock held = lock != NULL ? *lock : VMK_LOCK_INVALID;
    // The wait gives the lock up and does not retake it, so the held-lock count drops here with no
    // matching increase afterwards. The caller must not unlock again.
    if (held != VMK_LOCK_INVALID)
        qvs_platform_incr_tql_lock_count(-1, __func__, __LINE__);
    VMK_ReturnStatus st = vmk_WorldWait(event, held, timeout_us, "WaitMisc");
    if (st != VMK_OK) {
        QK_VMK_LOG(QKDEBUG_DEBUG, "Status value is %s\n", vmk_StatusToString(st));
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Switch-wide port lock
// ---------------------------------------------------------------------------

int qk_platform_lock_switch_n_ports(vmk_Portset **handle, uint32_t mutable_, uint32_t *acquired)
{
    *acquired = 2;
    // What the CPU already holds decides the outcome. On every failure *acquired stays 2, which
    // the release call ignores, so callers can release unconditionally.
    switch (qvs_get_curr_cpu_hdl_type()) {
    // Refused even when an immutable handle was asked for.
    case QVS_PSHDL_IMMUTABLE:
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Holding IMMUTABLE hdl and VMK API req MUTABLE\n",
                   __func__);
        return -1;
    case QVS_PSHDL_MUTABLE:
        // A mutable handle serves both kinds of request. *handle is not written in this case, so
        // the caller must carry on with the handle it already has.
        QK_VMK_LOG(QKDEBUG_DEBUG, "%s: CPU holds MUTABLE handle\n", __func__);
        *acquired = 0;
        return 0;
    case QVS_PSHDL_NONE: {
        const char *name = qvs_get_portset_id();
        if (name == NULL) {
            QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR Can't acquire ps lock\n");
            return -1;
        }
        if (mutable_ != 0 && mutable_ != 1) {
            QK_VMK_LOG(QKDEBUG_LOG, "%s: PLFMESX_INTERNAL_ERR Invalid handle type %d\n", __func__, (int)mutable_);
            return -1;
        }
        uint32_t kind = mutable_ ? VMK_PORTSET_HANDLE_MUTABLE : VMK_PORTSET_HANDLE_IMMUTABLE;
        if (vmk_PortsetAcquireByName(name, kind, handle) != VMK_OK) {
            QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Unable to get the Portset handle\n", __func__);
            return -1;
        }
        // The ports are locked after the portset handle is taken and unlocked before it is
        // released.
        qvs_lock_all_ports(mutable_ ? QVS_PSHDL_MUTABLE : QVS_PSHDL_IMMUTABLE);
        *acquired = 1;
        return 0;
    }
    default:
        return -1;
    }
}

void qk_platform_release_switch_n_ports(vmk_Portset *handle, void *unused, uint32_t acquired)
{
    (void)unused;
    // Both 0 (the handle belongs to an outer holder) and 2 (the lock call failed) leave everything
    // as it is.
    if (acquired != 1)
        return;
    qvs_unlock_all_ports();
    vmk_PortsetRelease(handle);
}

VMK_ReturnStatus qk_platform_port_link_status(uint32_t port_id, vmk_LinkStatus *status)
{
    return vmk_PortGetLinkStatus(port_id, status);
}

// ---------------------------------------------------------------------------
// Host status
// ---------------------------------------------------------------------------

const char *qk_platform_host_status_text(uint32_t status, uint32_t *state)
{
    // This bit wins when both are set: 0x6 gives the CPM text, and once it is cleared the
    // remaining 0x4 gives the Supervisor text. Bits other than these two do not affect the result.
    if (status & QK_HOST_STATUS_CPM_DOWN) {
        *state = 1;
        return "Unable to communicate with CPM";
    }
    if (status & QK_HOST_STATUS_SUPERVISOR_DOWN) {
        *state = 1;
        return "Unable to communicate with Supervisor";
    }
    *state = 0;
    return "Up";
}

int qk_platform_set_host_status(void)
{
    // Copied once, so the logged word and the published text come from the same value.
    uint32_t status = qk_platform_host_status;
    QK_VMK_LOG(QKDEBUG_DEBUG, "%s: host_status: %x\n", __func__, status);
    uint32_t state = 0;
    char text[QK_HOST_STATUS_TEXT_MAX + 1];
    snprintf(text, sizeof(text), "%s", qk_platform_host_status_text(status, &state));
    if (qvs_set_dvs_host_status(state, text) != VMK_OK) {
        QK_VMK_LOG(QKDEBUG_ERROR, "%s: Couldn't set platform dvs status[%d-%s]\n", __func__, (int)state,
                   text);
        return -1;
    }
    return 0;
}

int qk_platform_set_host_headless(uint32_t on, uint32_t controller_kind)
{
    uint32_t bit = controller_kind == QK_HOST_HEADLESS_POLICY_CONTROLLER ? QK_HOST_STATUS_SUPERVISOR_DOWN
                                                                         : QK_HOST_STATUS_CPM_DOWN;
    // Each kind owns one bit, so restoring one connection does not hide the loss of the other:
    // from 0x6, clearing kind 2 leaves 0x2 and the state stays 1.
    if (on)
        qk_platform_host_status |= bit;
    else
        qk_platform_host_status &= ~bit;
    // Publishes even when the bit did not change. If that fails, the word keeps the new bit, and a
    // later qk_platform_set_host_status call can publish it.
    return qk_platform_set_host_status();
}

// ---------------------------------------------------------------------------
// Hooks that do nothing on this host
// ---------------------------------------------------------------------------

int qk_platform_update_vnic_mac_addr(...) { return 0; }
// The (...) parameter lists accept whatever arguments callers pass. A 0 from these hooks means no
// work was done, not that an entry was found or changed.
int qk_free_heap_trace_buffer(...) { return 0; }
void qk_platform_fastpath_del_all_flows(...) {}
void qk_platform_fastpath_delmacs_bd_vtep(...) {}
void qk_platform_fastpath_delmac(...) {}
void qk_platform_fastpath_delsmac(...) {}
void qk_platform_fastpath_delmacs_bd(...) {}
int qk_platform_mactbl_update(...) { return 0; }
int qk_platform_mactbl_delete(...) { return 0; }
int qk_platform_poll_mac_entry(...) { return 0; }
void qk_platform_set_management_ip(...) {}
void qk_platform_cleanup_vtep(...) {}
void qssnet_send_garp(...) {}
void qk_platform_skein_packet(...) {}
void qk_platform_skein_packet_redir(...) {}
