// Module load and unload of the host binding module, and its logging: into
// the data path's log ring once the data path registered, to the host log
// component "trq" before that.
#include <atomic>
#include <cstdio>
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "trq_internal.h"
#include "trq_prop.h"

// Builds the module's shared resources at load, takes them down at unload, and routes its log
// lines. A failed step of init_module calls qvs_module_exit with a code that enters the teardown
// chain past the resources not yet made. A log line passes the flag test in qvs_log_msg, then
// qk_log_print gives it to the data path's print routine or, without one, to the host log.
// Registration and deregistration change that routine while other threads may be logging, which is
// why the calls using it are counted.
uint32_t quokka_module_id;
vmk_LockDomainID qk_dp_lock_class;
void *qk_veth_port_table;

namespace trq {

vmk_HeapID trqHeap;
vmk_LogComponent quokka_log;
uint32_t qk_debug_print_qvs_portset = QKDEBUG_DEFAULT_FLAGS;
uint32_t qk_debug_log_file = 0;

namespace {

// The module's copy of the data path's registration, and the calls inside
// its print routine (or about to write its rate-limit words), which the
// deregistration drains.
struct qvs_logreg : qvs_logreg_copy {
    // Atomic because qk_log_print reads it after leaving the counted section, while registration
    // or teardown may be changing it.
    std::atomic<vmk_LogComponent> log;
    qvs_call_count calls;
};
qvs_logreg logreg;
uint32_t *local_ts_sec;
uint32_t *local_ts_usec;
uint32_t *local_count_in_interval;

void qvs_strip_newlines(char *buf)
{
    size_t n = strlen(buf);
    while (n && buf[n - 1] == '\n')
        buf[--n] = 0;
}

// The copy of a line the data path stored to the host log, under the data
// path's shared rate limit: 25 lines in a window. Inside a counted call.
void qvs_log_copy_to_host(uint32_t level, char *buf)
{
    if (level != 0x80 && level != 0x08 && level != 0x01 && !(level == 0x10 && qk_debug_log_file))
        return;
    vmk_LogComponent log = logreg.log.load(std::memory_order_acquire);
    if (!log || !local_ts_sec || !local_count_in_interval)
        return;
    vmk_TimeVal tv;
    vmk_GetTimeOfDay(&tv);
    uint32_t sec = (uint32_t)tv.sec;
    bool write;
    // A new window opens once the time is at least two seconds past the stored one: with 100
    // stored, a line at 101 still belongs to the old window and a line at 102 starts the next.
    if (sec > __atomic_load_n(local_ts_sec, __ATOMIC_RELAXED) + 1) {
        __atomic_store_n(local_ts_sec, sec, __ATOMIC_RELAXED);
        __atomic_store_n(local_count_in_interval, 0u, __ATOMIC_RELAXED);
        write = true;
    } else {
        // fetch_add returns the count before this line, so 0 to 24 pass. The line that opened the
        // window is not in that count.
        write = __atomic_fetch_add(local_count_in_interval, 1u, __ATOMIC_RELAXED) <= 24;
    }
    if (write) {
        qvs_strip_newlines(buf);
        vmk_LogLevel(log, VMK_LOG_URGENCY_WARNING, 0, "%s", buf);
    }
}

}  // namespace

// Returns 1 only if the data path's print routine stored the line. With no routine registered, or
// with logging switched off, the line goes to the host log and the result is 0. Text beyond 127
// characters is cut.
int qk_log_print(uint32_t module, uint32_t level, const char *fmt, ...)
{
    char buf[128];
    // Entered before print is read. Deregistration clears the pointer and then drains the count,
    // so a caller either sees null or is waited for; reading the pointer first would leave a gap
    // between the two.
    qvs_calls_enter(&logreg.calls);
    qvs_log_print_fn print = logreg.print.load(std::memory_order_seq_cst);
    if (print && logreg.logging_on.load(std::memory_order_relaxed)) {
        int stored = 0;
        // For another module number the line is dropped, without falling back to the host log.
        if (logreg.module == 1 || logreg.module == 2) {
            va_list ap;
            va_start(ap, fmt);
            vsnprintf(buf, sizeof(buf), fmt, ap);
            va_end(ap);
            stored = print(module, (int32_t)level, "%s", buf) != nullptr;
        }
        qvs_calls_leave(&logreg.calls);
        return stored;
    }
    qvs_calls_leave(&logreg.calls);
    vmk_LogComponent log = logreg.log.load(std::memory_order_acquire);
    if (log) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof(buf), fmt, ap);
        va_end(ap);
        qvs_strip_newlines(buf);
        vmk_LogLevel(log, level == 1 ? VMK_LOG_URGENCY_ALERT : VMK_LOG_URGENCY_WARNING,
                     vmk_LogGetCurrentLogLevel(log), "%s: %s:%d: %s", vmk_LogGetName(log), "qk_log_print",
                     __LINE__, buf);
    }
    return 0;
}

void qvs_log_msg(uint32_t flags, uint32_t module, uint32_t level, const char *fmt, ...)
{
    // A level is printed if it shares a bit with the unit's flags: with flags 0x87, level 0x80
    // passes and 0x08 does not.
    if (!(flags & level))
        return;
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    // The rate-limit words are the data path's: the count spans them too.
    qvs_calls_enter(&logreg.calls);
    // Only a stored line is copied, because qk_log_print may otherwise have written it to the host
    // log itself and it would appear twice. Its own enter and leave nest inside this count.
    if (qk_log_print(module, level, "%s", buf))
        qvs_log_copy_to_host(level, buf);
    qvs_calls_leave(&logreg.calls);
}

// The codes run 0, 5, 1, 2, 3, 4, 6, 7 down the switch, the reverse of the order in which
// init_module acquires things. Code 2, for example, frees the port table, unregisters the class
// and the log component and destroys the heap. A nonzero code gives -1 even if each step worked,
// so init_module can return the result directly.
int qvs_module_exit(int code)
{
    int result = code ? -1 : 0;
    switch (code) {
    case 0:
        qvs_free_cpuinfo();
        qvs_portmap_clear();
        if (qvs_portmap_lock) {
            vmk_SpinlockDestroy(qvs_portmap_lock);
            qvs_portmap_lock = VMK_LOCK_INVALID;
        }
        [[fallthrough]];
    case 5:
        if (qvs_cpuinfo_lock) {
            vmk_SpinlockDestroy(qvs_cpuinfo_lock);
            qvs_cpuinfo_lock = VMK_LOCK_INVALID;
        }
        // The domain goes after the two locks that were created in it.
        if (qk_dp_lock_class) {
            vmk_LockDomainDestroy(qk_dp_lock_class);
            qk_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
        }
        [[fallthrough]];
    case 1:
        if (qvs_remove_helper_world() != VMK_OK) {
            TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Failed destroying helper world\n",
                    "qvs_module_exit");
            result = -1;
        }
        [[fallthrough]];
    case 2:
        if (qk_veth_port_table) {
            vmk_HeapFree(trqHeap, qk_veth_port_table);
            qk_veth_port_table = nullptr;
        }
        [[fallthrough]];
    case 3:
        vmk_PortsetClassUnregister(TRQ_PS_CLASS_NAME);
        [[fallthrough]];
    case 4:
        if (quokka_log) {
            // Cleared before the unregister, so that later log lines find no component instead of
            // a dead one.
            logreg.log.store(VMK_INVALID_LOG_HANDLE, std::memory_order_release);
            vmk_LogUnregister(quokka_log);
            quokka_log = VMK_INVALID_LOG_HANDLE;
        }
        [[fallthrough]];
    case 6:
        // The heap goes last, since the log component, the locks, their domain and the port table
        // were all created with it.
        if (trqHeap) {
            vmk_HeapDestroy(trqHeap);
            trqHeap = VMK_INVALID_HEAP_ID;
        }
        [[fallthrough]];
    case 7:
        break;
    default:
        TRQ_ERR(qk_debug_print_qvs_portset,
                "PLFMESX_INTERNAL_ERR %s: Invalid failure code %d given to infra_module_do_exit()\n",
                "qvs_module_exit", code);
        return -1;
    }
    return result;
}

// Needs trqHeap and qk_dp_lock_class to exist already. On failure the callers store
// VMK_LOCK_INVALID themselves, which makes the teardown skip that lock.
static VMK_ReturnStatus trq_create_lock(const char *name, vmk_SpinlockType type, vmk_Lock *out)
{
    vmk_SpinlockCreateProps props = {};
    props.moduleID = quokka_module_id;
    props.heapID = trqHeap;
    vmk_NameInitialize(&props.name, name);
    props.type = type;
    props.domain = qk_dp_lock_class;
    props.rank = 2;
    return vmk_SpinlockCreate(&props, out);
}

int init_module(void)
{
    VMK_ReturnStatus st;

    quokka_module_id = vmk_ModuleCurrentID;
    vmk_HeapCreateProps hp = {};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    hp.module = quokka_module_id;
    vmk_NameInitialize(&hp.name, "trq");
    // Starts at 1 MiB and may grow to 72 MiB.
    hp.initial = 0x100000;
    hp.max = 0x4800000;
    if (vmk_HeapCreate(&hp, &trqHeap) != VMK_OK) {
        trqHeap = VMK_INVALID_HEAP_ID;
        return qvs_module_exit(7);
    }

    vmk_LogProperties lp = {};
    vmk_NameInitialize(&lp.name, "trq");
    lp.module = quokka_module_id;
    lp.heap = trqHeap;
    lp.defaultLevel = 0;
    if (vmk_LogRegister(&lp, &quokka_log) != VMK_OK) {
        quokka_log = VMK_INVALID_LOG_HANDLE;
        return qvs_module_exit(6);
    }
    logreg.log.store(quokka_log, std::memory_order_release);

    st = vmk_PortsetClassRegister(quokka_module_id, TRQ_PS_CLASS_NAME, qk_netif_init);
    if (st != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Failed to register portset ops: %s",
                "init_module", vmk_StatusToString(st));
        return qvs_module_exit(4);
    }

    qk_veth_port_table = vmk_HeapAlloc(trqHeap, QK_VETH_PORT_TABLE_SIZE);
    if (!qk_veth_port_table) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: Failed to create qk_veth_port_table\n\n", "init_module");
        return qvs_module_exit(3);
    }
    memset(qk_veth_port_table, 0, QK_VETH_PORT_TABLE_SIZE);

    st = qvs_create_helper_world();
    if (st != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Failed creating helper world: %s \n",
                "init_module", vmk_StatusToString(st));
        return qvs_module_exit(2);
    }

    vmk_Name dn;
    vmk_NameInitialize(&dn, "TRQ Lock");
    st = vmk_LockDomainCreate(quokka_module_id, trqHeap, &dn, &qk_dp_lock_class);
    if (st != VMK_OK) {
        qk_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Failed to create spinlock class: %s\n",
                "init_module", vmk_StatusToString(st));
        return qvs_module_exit(1);
    }

    st = trq_create_lock("TRQ-CPUINFO-LOCK", VMK_SPINLOCK, &qvs_cpuinfo_lock);
    if (st != VMK_OK) {
        qvs_cpuinfo_lock = VMK_LOCK_INVALID;
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Failed to create spinlock %s: %s\n",
                "init_module", "TRQ-CPUINFO-LOCK", vmk_StatusToString(st));
        return qvs_module_exit(5);
    }

    qvs_cpuid_stack_init();

    if (qvs_alloc_cpuinfo() != VMK_OK)
        return qvs_module_exit(5);

    st = trq_create_lock("TRQ-PORTMAP-LOCK", VMK_SPINLOCK_RW, &qvs_portmap_lock);
    if (st != VMK_OK) {
        qvs_portmap_lock = VMK_LOCK_INVALID;
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Failed to create spinlock %s: %s\n",
                "init_module", "TRQ-PORTMAP-LOCK", vmk_StatusToString(st));
        // Code 0 returns 0 when the full teardown succeeds, so the failed load has to be reported
        // separately.
        qvs_module_exit(0);
        return -1;
    }
    qvs_portmap_init();
    memset(ctldev_map, 0, sizeof(ctldev_map));
    qvs_portset_state_reset();
    return 0;
}

void cleanup_module(void)
{
    TRQ_INFO(qk_debug_print_qvs_portset, "%s: Exiting trq module for version (%s)\n", "cleanup_module",
             TRQ_VERSION);
    qvs_module_exit(0);
}

}  // namespace trq

using namespace trq;

void qvs_trq_log_registration(qvs_log_registration_t *reg)
{
    if (!reg) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INV_PARAMS %s: Registering NULL logging call\n",
                "qvs_trq_log_registration");
        return;
    }
    if (!qvs_log_registration_complete(reg)) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INV_PARAMS %s: NULL values in registration\n",
                "qvs_trq_log_registration");
        return;
    }
    // The rate-limit pointers are set before qvs_logreg_take brings in the print routine, because
    // a line stored through that routine reads them next.
    local_ts_sec = reg->log_ts_sec;
    local_ts_usec = reg->log_ts_usec;
    local_count_in_interval = reg->log_count_in_interval;
    qvs_add_debug_entries(reg->add_entry);
    qvs_logreg_take(&logreg, reg);
    logreg.log.store(quokka_log, std::memory_order_release);
}

void qvs_trq_log_deregistration(void)
{
    // Dropping the routine first stops new calls from picking it up; draining first would let one
    // start in between.
    qvs_logreg_drop(&logreg);
    // Calls that read the print routine before it was cleared return first.
    qvs_calls_drain(&logreg.calls);
}

// Switching off does not silence the module: qk_log_print then writes to the host log.
int qvs_set_trq_logging(int on)
{
    return qvs_logreg_set_on(&logreg, on);
}

int qvs_trq_log_check(void)
{
    return qvs_logreg_is_on(&logreg);
}

// The entries are static because add receives their addresses, which therefore stay valid after
// the call. Each holds a pointer to a unit's live flag word, so a change made through it counts
// from the next flag test on.
void trq::qvs_add_debug_entries(qvs_debug_add_entry_fn add)
{
    // The units in order: portset, property, interface, resource pool.
    static qk_debug_entry_t entries[] = {
        {"qvs_portset", TRQ_DEBUG_MODULE_ID, &qk_debug_print_qvs_portset},
        {"qkdvsprop", TRQ_DEBUG_MODULE_ID, &qk_debug_print_qkdvsprop},
        {"qvs_intf", TRQ_DEBUG_MODULE_ID, &qk_debug_print_qvs_intf},
        {"qkrespool", TRQ_DEBUG_MODULE_ID, &qk_debug_print_qkrespool},
    };
    for (qk_debug_entry_t &e : entries)
        add(&e);
}
