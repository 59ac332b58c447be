// Life cycle of the control-packet device module: the ten devices and their
// ports on the switch, and the module's logging (into the data path's log
// ring once the data path registered, to the host log component before).
#include <atomic>
#include <cstdio>
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "ctldev_internal.h"

namespace ctldev {

l2_module_t l2;
vmk_HeapID ctldev_heap;
ctldev_device_t ctldev_devices[CTLDEV_NUM_DEVICES];
uint32_t qk_debug_print_ctldev = QKDEBUG_DEFAULT_FLAGS;
uint32_t qk_debug_print_ctldev_socket = QKDEBUG_DEFAULT_FLAGS;
uint32_t qk_debug_print_ctldev_nf = QKDEBUG_DEFAULT_FLAGS;

namespace {

// The module's copy of the data path's registration, and the calls inside
// its print routine, which the deregistration drains.
struct qvs_logreg : qvs_logreg_copy {
    std::atomic<vmk_LogComponent> log;
    qvs_call_count calls;
};
qvs_logreg logreg;

}  // namespace

void qk_log_print(uint32_t module, uint32_t level, const char *fmt, ...)
{
    char buf[128];
    qvs_calls_enter(&logreg.calls);
    qvs_log_print_fn print = logreg.print.load(std::memory_order_seq_cst);
    if (print && logreg.logging_on.load(std::memory_order_relaxed)) {
        if (logreg.module == 1 || logreg.module == 2) {
            va_list ap;
            va_start(ap, fmt);
            vsnprintf(buf, sizeof(buf), fmt, ap);
            va_end(ap);
            print(module, (int32_t)level, "%s", buf);
        }
        qvs_calls_leave(&logreg.calls);
        return;
    }
    qvs_calls_leave(&logreg.calls);
    vmk_LogComponent log = logreg.log.load(std::memory_order_acquire);
    if (!log)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    size_t n = strlen(buf);
    while (n && buf[n - 1] == '\n')
        buf[--n] = 0;
    vmk_LogLevel(log, level == 1 ? VMK_LOG_URGENCY_ALERT : VMK_LOG_URGENCY_WARNING, vmk_LogGetCurrentLogLevel(log),
                 "%s: %s:%d: %s", vmk_LogGetName(log), "qk_log_print", __LINE__, buf);
}

// Unwinds the devices, the lock domain, the log component, the heap and the
// module registration.
static void ctldev_unwind(void)
{
    for (int i = 0; i < CTLDEV_NUM_DEVICES; i++) {
        ctldev_device_t *dev = &ctldev_devices[i];
        if (dev->major)
            vmk_CharDevUnregister(dev->handle);
        if (dev->lock)
            vmk_SpinlockDestroy(dev->lock);
        if (dev->cp_list)
            vmk_PktListFree(dev->cp_list);
        if (dev->notify_list)
            vmk_PktListFree(dev->notify_list);
        memset(dev, 0, sizeof(*dev));
    }
    if (l2.lock_domain)
        vmk_LockDomainDestroy(l2.lock_domain);
    if (l2.log) {
        logreg.log.store(VMK_INVALID_LOG_HANDLE, std::memory_order_release);
        vmk_LogUnregister(l2.log);
    }
    if (ctldev_heap) {
        vmk_ModuleSetHeapID(l2.module_id, VMK_INVALID_HEAP_ID);
        vmk_HeapDestroy(ctldev_heap);
        ctldev_heap = VMK_INVALID_HEAP_ID;
    }
    vmk_ModuleUnregister(l2.module_id);
    memset(&l2, 0, sizeof(l2));
}

VMK_ReturnStatus init_module(void)
{
    const char *fn = "init_module";
    memset(&l2, 0, sizeof(l2));
    if (vmk_ModuleRegister(&l2.module_id, VMK_API_REVISION) != VMK_OK)
        return CTLDEV_FAILURE;

    vmk_HeapCreateProps hp = {};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    hp.module = l2.module_id;
    vmk_NameInitialize(&hp.name, "ctldev");
    hp.initial = 0x100000;
    hp.max = 0x4800000;
    if (vmk_HeapCreate(&hp, &ctldev_heap) != VMK_OK) {
        ctldev_heap = VMK_INVALID_HEAP_ID;
        ctldev_unwind();
        return CTLDEV_FAILURE;
    }
    vmk_ModuleSetHeapID(l2.module_id, ctldev_heap);

    vmk_LogProperties lp = {};
    vmk_NameInitialize(&lp.name, CTLDEV_NAME_PREFIX);
    lp.module = l2.module_id;
    lp.heap = ctldev_heap;
    lp.defaultLevel = 0;
    if (vmk_LogRegister(&lp, &l2.log) != VMK_OK) {
        l2.log = VMK_INVALID_LOG_HANDLE;
        ctldev_unwind();
        return CTLDEV_FAILURE;
    }
    logreg.log.store(l2.log, std::memory_order_release);

    vmk_Name dn;
    vmk_NameInitialize(&dn, "l2_lock");
    if (vmk_LockDomainCreate(l2.module_id, ctldev_heap, &dn, &l2.lock_domain) != VMK_OK) {
        l2.lock_domain = VMK_LOCKDOMAIN_INVALID;
        CTLDEV_ERR(qk_debug_print_ctldev, "PLFMESX_INTERNAL_ERR %s: Failed to create spinlock class", fn);
        ctldev_unwind();
        return CTLDEV_FAILURE;
    }

    // The sockets and the read preference are set before any device can be
    // opened.
    qk_socket_initialize();
    __atomic_store_n(&ctldev_read_pref, 1u, __ATOMIC_RELAXED);
    for (int i = 0; i < CTLDEV_NUM_DEVICES; i++) {
        ctldev_device_t *dev = &ctldev_devices[i];
        memset(dev, 0, sizeof(*dev));
        if (vmk_PktListAlloc(&dev->cp_list) != VMK_OK || vmk_PktListAlloc(&dev->notify_list) != VMK_OK) {
            CTLDEV_ERR(qk_debug_print_ctldev, "%s: Falied to allocate memory for ctldev", fn);
            ctldev_unwind();
            return CTLDEV_FAILURE;
        }
        snprintf(dev->name, sizeof(dev->name), "%s%d", CTLDEV_NAME_PREFIX, i);
        vmk_SpinlockCreateProps sp = {};
        sp.moduleID = l2.module_id;
        sp.heapID = ctldev_heap;
        vmk_NameInitialize(&sp.name, "l2");
        sp.type = VMK_SPINLOCK;
        sp.domain = l2.lock_domain;
        sp.rank = 2;
        if (vmk_SpinlockCreate(&sp, &dev->lock) != VMK_OK) {
            dev->lock = VMK_LOCK_INVALID;
            CTLDEV_ERR(qk_debug_print_ctldev, "PLFMESX_INTERNAL_ERR %s: Failed to create spin lock for device %s", fn,
                       dev->name);
            ctldev_unwind();
            return CTLDEV_FAILURE;
        }
        // Complete before it is registered: an opener may come at once.
        dev->major = CTLDEV_MAJOR;
        dev->minor = (uint16_t)(i + 1);
        if (vmk_CharDevRegister(l2.module_id, dev->name, &ctldev_l2_ops, dev, &dev->handle) != VMK_OK) {
            dev->major = 0;
            dev->minor = 0;
            CTLDEV_ERR(qk_debug_print_ctldev, "%s: Could not register the char device.", fn);
            ctldev_unwind();
            return CTLDEV_FAILURE;
        }
        CTLDEV_DBG(qk_debug_print_ctldev, "Created char device %s.", dev->name);
    }

    if (init_module_nf() != VMK_OK) {
        ctldev_unwind();
        return CTLDEV_FAILURE;
    }
    return VMK_OK;
}

void l2Remove(ctldev_device_t *dev, const char *name, int direct)
{
    const char *fn = "l2Remove";
    (void)direct;
    if (!name) {
        if (dev->major) {
            CTLDEV_DBG(qk_debug_print_ctldev, "%s: Unregistering device (%s)", fn, dev->name);
            vmk_CharDevUnregister(dev->handle);
            dev->major = 0;
            dev->minor = 0;
        }
        if (dev->lock) {
            vmk_SpinlockDestroy(dev->lock);
            dev->lock = VMK_LOCK_INVALID;
        }
        if (__atomic_load_n(&dev->in_use, __ATOMIC_ACQUIRE)) {
            CTLDEV_DBG(qk_debug_print_ctldev, "%s: Warning device (%s) removed while in use", fn, dev->name);
            vmk_ModuleDecUseCount(l2.module_id);
            __atomic_store_n(&dev->in_use, (uint8_t)0, __ATOMIC_RELEASE);
        }
    } else {
        CTLDEV_DBG(qk_debug_print_ctldev, "%s: Switch remove : device (%s)", fn, dev->name);
    }
    uint32_t port = __atomic_load_n(&dev->port_id, __ATOMIC_ACQUIRE);
    if (__atomic_load_n(&dev->connected, __ATOMIC_ACQUIRE) && port) {
        CTLDEV_DBG(qk_debug_print_ctldev, "%s: Disconnecting device (%s) from port (%d)", fn, dev->name, port);
        // The caller of the direct form holds the portset; the acquisition
        // below nests under its hold.
        VMK_ReturnStatus st = ctldev_disconnect_port(port);
        if (st != VMK_OK)
            CTLDEV_DBG(qk_debug_print_ctldev, "%s: Error in disconnecting port %s ", fn, vmk_StatusToString(st));
        else
            CTLDEV_DBG(qk_debug_print_ctldev, "%s: Disconnected device (%s)", fn, dev->name);
    }
    __atomic_store_n(&dev->port_id, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&dev->connected, (uint8_t)0, __ATOMIC_RELEASE);
    if (!name) {
        if (dev->cp_list)
            vmk_PktListFree(dev->cp_list);
        if (dev->notify_list)
            vmk_PktListFree(dev->notify_list);
        memset(dev, 0, sizeof(*dev));
    }
}

void cleanup_module(void)
{
    CTLDEV_DBG(qk_debug_print_ctldev, "%s: Exiting ctldev module for version (%s)", "cleanup_module",
               CTLDEV_VERSION);
    for (int i = 0; i < CTLDEV_NUM_DEVICES; i++)
        l2Remove(&ctldev_devices[i], nullptr, 0);
    cleanup_module_nf();
    if (l2.lock_domain)
        vmk_LockDomainDestroy(l2.lock_domain);
    vmk_LogComponent log = l2.log;
    logreg.log.store(VMK_INVALID_LOG_HANDLE, std::memory_order_release);
    l2.log = VMK_INVALID_LOG_HANDLE;
    if (log)
        vmk_LogUnregister(log);
    if (ctldev_heap) {
        vmk_ModuleSetHeapID(l2.module_id, VMK_INVALID_HEAP_ID);
        vmk_HeapDestroy(ctldev_heap);
        ctldev_heap = VMK_INVALID_HEAP_ID;
    }
    vmk_ModuleUnregister(l2.module_id);
    memset(&l2, 0, sizeof(l2));
    qk_socket_cleanup();
    qk_socket_gre_cleanup();
}

}  // namespace ctldev

using namespace ctldev;

uint32_t ctldev_add_device(vmk_Portset *ps, char *name, const char *)
{
    const char *fn = "ctldev_add_device";
    CTLDEV_DBG(qk_debug_print_ctldev, "%s: Entered ", fn);
    ctldev_device_t *dev = nullptr;
    for (int i = 0; i < CTLDEV_NUM_DEVICES; i++)
        if (!__atomic_load_n(&ctldev_devices[i].connected, __ATOMIC_ACQUIRE)) {
            dev = &ctldev_devices[i];
            break;
        }
    if (!dev) {
        CTLDEV_ERR(qk_debug_print_ctldev, "PLFMESX_INTERNAL_ERR %s: Could not find free l2 device", fn);
        return 0;
    }
    if (name)
        snprintf(name, 32, "%s", dev->name);
    uint32_t port = 0;
    __atomic_store_n(&dev->port_id, 0u, __ATOMIC_RELEASE);
    VMK_ReturnStatus st = vmk_PortsetConnectPort(ps, dev->name, dev->mac, l2Rx, dev, &port);
    if (st != VMK_OK) {
        CTLDEV_ERR(qk_debug_print_ctldev, "PLFMESX_INTERNAL_ERR %s Failed to conect port clientName %s status: %s", fn,
                   dev->name, vmk_StatusToString(st));
        return 0;
    }
    __atomic_store_n(&dev->port_id, port, __ATOMIC_RELEASE);
    __atomic_store_n(&dev->connected, (uint8_t)1, __ATOMIC_RELEASE);
    CTLDEV_DBG(qk_debug_print_ctldev, "%s: Returning ok", fn);
    return port;
}

int ctldev_remove_device(const char *ps_name, uint32_t port_id, int direct)
{
    for (int i = 0; i < CTLDEV_NUM_DEVICES; i++)
        if (__atomic_load_n(&ctldev_devices[i].port_id, __ATOMIC_ACQUIRE) == port_id) {
            l2Remove(&ctldev_devices[i], ps_name ? ps_name : "", direct);
            break;
        }
    return 0;
}

void qvs_l2_log_registration(qvs_log_registration_t *reg)
{
    const char *fn = "qvs_l2_log_registration";
    if (!reg) {
        CTLDEV_ERR(qk_debug_print_ctldev, "PLFMESX_INV_PARAMS %s: Registering NULL logging call", fn);
        return;
    }
    if (!qvs_log_registration_complete(reg)) {
        CTLDEV_ERR(qk_debug_print_ctldev, "PLFMESX_INV_PARAMS %s: NULL values in registration", fn);
        return;
    }
    static qk_debug_entry_t entries[3] = {
        {"ctldev", QKDEBUG_AVAILABLE_LEVELS, &qk_debug_print_ctldev},
        {"ctldev_nf", QKDEBUG_AVAILABLE_LEVELS, &qk_debug_print_ctldev_nf},
        {"ctldev_socket", QKDEBUG_AVAILABLE_LEVELS, &qk_debug_print_ctldev_socket},
    };
    for (qk_debug_entry_t &e : entries)
        reg->add_entry(&e);
    qvs_logreg_take(&logreg, reg);
}

void qvs_l2_log_deregistration(void)
{
    qvs_logreg_drop(&logreg);
    // Calls that read the print routine before it was cleared return first.
    qvs_calls_drain(&logreg.calls);
}

int qvs_set_l2_logging(int on)
{
    return qvs_logreg_set_on(&logreg, on);
}

int qvs_l2_log_check(void)
{
    return qvs_logreg_is_on(&logreg);
}
