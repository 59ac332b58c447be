// The control tunnel module's start and stop, its locks and queues, its
// logging, and the command device "stun".
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <hsw/ctldev.h>
#include <hsw/export.h>
#include <hsw/qvs_trq.h>

#include "qk_log.h"
#include "qkdebug.h"
#include "stun_internal.h"
#include "vmk/vmk_user.h"

stun_pltfm_info_t stun_pltfm_info;
uint32_t qk_debug_print_stun = QKDEBUG_DEFAULT_FLAGS;
uint32_t qk_debug_print_qkstun = QKDEBUG_DEFAULT_FLAGS;
stun_port_hook_t stun_port_hooks[QK_STUN_NUM_PORTS];

namespace {

constexpr const char *STUN_RELEASE = "1.0";
constexpr uint32_t STUN_CMD_MAX = 99;

// The text of the last write and the read-once flag of the open.
char stun_cmd_buf[200];
uint32_t stun_read_once;
// The thread's world, reaped at the stop (the thread clears its id when it ends).
vmk_WorldID stun_world;

VMK_ReturnStatus stunOpen(vmk_CharDevFdAttr *)
{
    __atomic_store_n(&stun_read_once, 0u, __ATOMIC_RELAXED);
    return vmk_ModuleIncUseCount(stun_pltfm_info.module_id);
}

VMK_ReturnStatus stunClose(vmk_CharDevFdAttr *)
{
    __atomic_store_n(&stun_read_once, 0u, __ATOMIC_RELAXED);
    return vmk_ModuleDecUseCount(stun_pltfm_info.module_id);
}

VMK_ReturnStatus stunIoctl(vmk_CharDevFdAttr *, uint32_t, uint64_t, vmk_IoctlCallerSize, int32_t *)
{
    return VMK_OK;
}

VMK_ReturnStatus stunRead(vmk_CharDevFdAttr *, vmk_UserAddr buf, uint32_t n, int32_t *count)
{
    *count = 0;
    if (n == 0 || __atomic_load_n(&stun_read_once, __ATOMIC_RELAXED))
        return VMK_OK;
    char c = (char)('0' + (__atomic_load_n(&stun_pltfm_info.thread_running, __ATOMIC_ACQUIRE) ? 1 : 0));
    VMK_ReturnStatus st = vmk_CopyToUser(buf, &c, 1);
    if (st != VMK_OK)
        return st;
    __atomic_store_n(&stun_read_once, 1u, __ATOMIC_RELAXED);
    *count = 1;
    return VMK_OK;
}

VMK_ReturnStatus stunWrite(vmk_CharDevFdAttr *, vmk_UserAddr buf, uint32_t n, int32_t *count)
{
    uint32_t len = n < STUN_CMD_MAX ? n : STUN_CMD_MAX;
    VMK_ReturnStatus st = vmk_CopyFromUser(stun_cmd_buf, buf, len);
    if (st != VMK_OK)
        return st;
    stun_cmd_buf[len] = '\0';
    *count = (int32_t)n;
    stun_run_command(stun_cmd_buf);
    return VMK_OK;
}

const vmk_CharDevOps stun_ops = {stunOpen, stunClose, stunIoctl, nullptr, stunRead, stunWrite};

// Undoes the steps of the start that were taken.
void stun_unwind(bool info, bool ports)
{
    if (ports)
        stun_cleanup_ports();
    if (info) {
        stun_cleanup_info();
        stun_l3sec_cancel_timers();
        stun_l3sec_exit();
    }
    if (stun_pltfm_info.device)
        vmk_CharDevUnregister(stun_pltfm_info.device);
    stun_thread_sync_exit();
    stun_destroy_lock(&stun_info.kpush_lock);
    if (stun_pltfm_info.lock_domain)
        vmk_LockDomainDestroy(stun_pltfm_info.lock_domain);
    if (stun_pltfm_info.heap) {
        vmk_ModuleSetHeapID(stun_pltfm_info.module_id, VMK_INVALID_HEAP_ID);
        vmk_HeapDestroy(stun_pltfm_info.heap);
    }
    vmk_ModuleUnregister(stun_pltfm_info.module_id);
    memset(&stun_pltfm_info, 0, sizeof stun_pltfm_info);
}

}  // namespace

void stun_log(uint32_t word, uint32_t level, const char *fmt, ...)
{
    if (!(word & level & 0xFFu))
        return;
    // Room for the longest trace (a pointer and four names).
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    qk_log_print(QK_LOG_MODULE_NORMAL, (int32_t)level, "%s", text);
}

int stun_create_lock(vmk_Lock *lock)
{
    vmk_SpinlockCreateProps sp = {};
    sp.moduleID = stun_pltfm_info.module_id;
    sp.heapID = stun_pltfm_info.heap;
    vmk_NameInitialize(&sp.name, "stun");
    sp.type = VMK_SPINLOCK;
    sp.domain = stun_pltfm_info.lock_domain;
    sp.rank = 2;
    if (vmk_SpinlockCreate(&sp, lock) != VMK_OK) {
        *lock = VMK_LOCK_INVALID;
        STUN_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR Failed to create spin lock");
        return -1;
    }
    return 0;
}

void stun_destroy_lock(vmk_Lock *lock)
{
    if (*lock) {
        vmk_SpinlockDestroy(*lock);
        *lock = VMK_LOCK_INVALID;
    }
}

void stun_lock(vmk_Lock lock)
{
    if (!lock)
        return;
    qvs_platform_incr_tql_lock_count(1, "qk_platform_splock_lock", __LINE__);
    vmk_SpinlockLock(lock);
}

void stun_unlock(vmk_Lock lock)
{
    if (!lock)
        return;
    vmk_SpinlockUnlock(lock);
    qvs_platform_incr_tql_lock_count(-1, "qk_platform_splock_unlock", __LINE__);
}

int stun_pktlist_init(vmk_PktList *list)
{
    return vmk_PktListAlloc(list) == VMK_OK ? 0 : -1;
}

void stun_pktlist_free(vmk_PktList list)
{
    if (list)
        vmk_PktListFree(list);
}

int stun_parse_ip_addr(const char *text, uint32_t *addr)
{
    uint8_t b[4];
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        uint32_t v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (uint32_t)(*p - '0');
            if (++digits > 3 || v > 255) {
                QKSTUN_LOG(QKDEBUG_ERROR, "%s: invalid address text (%s)", "stun_parse_ip_addr", text);
                return -1;
            }
            p++;
        }
        if (digits == 0 || (i < 3 && *p == '\0')) {
            QKSTUN_LOG(QKDEBUG_ERROR, "%s: invalid address text (%s)", "stun_parse_ip_addr", text);
            return -1;
        }
        b[i] = (uint8_t)v;
        if (*p)
            p++;
    }
    memcpy(addr, b, 4);
    return 0;
}

void stun_run_command(const char *text)
{
    if (strncmp(text, "quit", 4) == 0) {
        __atomic_store_n(&stun_pltfm_info.run, 0u, __ATOMIC_RELEASE);
    } else if (strncmp(text, "L3IP", 4) == 0) {
        const char *a = strlen(text) > 5 ? text + 5 : "";
        uint32_t addr = 0;
        if (stun_parse_ip_addr(a, &addr) == 0) {
            __atomic_store_n(&qk_stun_l3_ip, addr, __ATOMIC_RELAXED);
            stun_set_self_ip_addr(addr);
            STUN_LOG(QKDEBUG_DEBUG, "%s: Set STUN IP to %s (%d)", "stunWrite", a, (int)addr);
        }
    } else if (strncmp(text, "HOTSWAPTQL", 10) == 0) {
        STUN_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Wiping out all ctldev ports prior to hotswap", "stunWrite");
        for (int i = 0; i < CTLDEV_NUM_DEVICES; i++)
            ctldev_remove_device(qvs_get_portset_id(), qk_l2_devices[i], 0);
    } else {
        return;
    }
    if (__atomic_load_n(&stun_pltfm_info.thread_id, __ATOMIC_ACQUIRE))
        stun_wake_thread();
}

uint32_t stun_init_module(void)
{
    memset(&stun_pltfm_info, 0, sizeof stun_pltfm_info);
    qkdebug_control_t row = {"stun", QKDEBUG_AVAILABLE_LEVELS, &qk_debug_print_stun};
    qkdebug_add_entry(&row);
    if (vmk_ModuleRegister(&stun_pltfm_info.module_id, VMK_API_REVISION) != VMK_OK)
        return STUN_FAILURE;

    vmk_HeapCreateProps hp = {};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    hp.module = stun_pltfm_info.module_id;
    vmk_NameInitialize(&hp.name, "Stun Heap");
    hp.initial = 4096;
    hp.max = 8192;
    if (vmk_HeapCreate(&hp, &stun_pltfm_info.heap) != VMK_OK) {
        stun_pltfm_info.heap = VMK_INVALID_HEAP_ID;
        STUN_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR Could not create Heap");
        stun_unwind(false, false);
        return STUN_FAILURE;
    }
    STUN_LOG(QKDEBUG_NOTICE, "Successfully created Heap");
    vmk_ModuleSetHeapID(stun_pltfm_info.module_id, stun_pltfm_info.heap);

    vmk_Name dn;
    vmk_NameInitialize(&dn, "stun_lock");
    if (vmk_LockDomainCreate(stun_pltfm_info.module_id, stun_pltfm_info.heap, &dn, &stun_pltfm_info.lock_domain) !=
        VMK_OK) {
        stun_pltfm_info.lock_domain = VMK_LOCKDOMAIN_INVALID;
        STUN_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR Failed to create spinlock class");
        stun_unwind(false, false);
        return STUN_FAILURE;
    }
    if (stun_create_lock(&stun_info.kpush_lock) != 0) {
        STUN_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR Failed to create spinlock");
        stun_unwind(false, false);
        return STUN_FAILURE;
    }
    if (stun_thread_sync_init() != 0) {
        stun_unwind(false, false);
        return STUN_FAILURE;
    }
    if (vmk_CharDevRegister(stun_pltfm_info.module_id, "stun", &stun_ops, nullptr, &stun_pltfm_info.device) !=
        VMK_OK) {
        stun_pltfm_info.device = VMK_INVALID_CHARDEV;
        STUN_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR Could not register the char device.");
        stun_unwind(false, false);
        return STUN_FAILURE;
    }
    for (uint32_t i = 0; i < QK_STUN_NUM_PORTS; i++)
        stun_port_hooks[i] = {1, i};
    if (stun_init_info() != 0) {
        stun_unwind(true, false);
        return STUN_FAILURE;
    }
    if (stun_init_ports() != 0) {
        stun_unwind(true, false);
        return STUN_FAILURE;
    }
    __atomic_store_n(&stun_pltfm_info.run, 1u, __ATOMIC_RELEASE);

    vmk_WorldProps wp = {};
    wp.moduleID = stun_pltfm_info.module_id;
    wp.name = "stun_thread";
    wp.startFunction = stun_thread;
    wp.data = nullptr;
    wp.schedClass = VMK_WORLD_SCHED_CLASS_QUIESCE;
    wp.heapID = stun_pltfm_info.heap;
    vmk_WorldID id = VMK_INVALID_WORLD_ID;
    // The thread publishes its own id when it starts.
    if (vmk_WorldCreate(&wp, &id) != VMK_OK) {
        STUN_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR STUN : Could not create World");
        __atomic_store_n(&stun_pltfm_info.run, 0u, __ATOMIC_RELEASE);
        stun_unwind(true, true);
        return STUN_FAILURE;
    }
    stun_world = id;
    STUN_LOG(QKDEBUG_NOTICE, "STUN : World created, ID = (%d)", (int)id);
    return VMK_OK;
}

void stun_cleanup_module(void)
{
    STUN_LOG(QKDEBUG_DEBUG, "Exiting stun module for verison (%s)", STUN_RELEASE);
    if (stun_pltfm_info.device)
        vmk_CharDevUnregister(stun_pltfm_info.device);
    stun_pltfm_info.device = VMK_INVALID_CHARDEV;
    if (stun_world) {
        vmk_WorldWaitForDeath(stun_world, 1000000);
        stun_world = VMK_INVALID_WORLD_ID;
    }
    stun_cleanup_ports();
    stun_cleanup_info();
    STUN_LOG(QKDEBUG_DEBUG, "%s: cancel running k timer", "cleanup_module");
    stun_l3sec_cancel_timers();
    stun_lock(stun_info.kpush_lock);
    stun_info.kpush_timer_pending = 0;
    stun_info.hb_timer_running = 0;
    stun_unlock(stun_info.kpush_lock);
    stun_l3sec_exit();
    if (stun_info.kpush_lock) {
        STUN_LOG(QKDEBUG_DEBUG, "Destroy STUN k push lock");
        stun_destroy_lock(&stun_info.kpush_lock);
    }
    stun_thread_sync_exit();
    if (stun_pltfm_info.lock_domain) {
        STUN_LOG(QKDEBUG_DEBUG, "Destroy STUN lock class");
        vmk_LockDomainDestroy(stun_pltfm_info.lock_domain);
    }
    if (stun_pltfm_info.heap) {
        vmk_ModuleSetHeapID(stun_pltfm_info.module_id, VMK_INVALID_HEAP_ID);
        vmk_HeapDestroy(stun_pltfm_info.heap);
    }
    vmk_ModuleUnregister(stun_pltfm_info.module_id);
    memset(&stun_pltfm_info, 0, sizeof stun_pltfm_info);
}
