// qssnet: module load and unload. Start-up runs in a fixed order; every
// failure unwinds what was done before it (steps 1-8 inline, the later ones
// through cbridge_do_exit by failure code), so a failed start leaves nothing
// registered. The character device "qssnet" carries every agent call.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <hsw/ctldev.h>
#include <hsw/export.h>
#include <hsw/hsw_version.h>
#include <hsw/qkdebug_level.h>
#include <hsw/qvs_log_registration.h>
#include <hsw/qvs_trq.h>

#include "agent/qk_dpa_ops.h"
#include "channel/qk_pc_hash.h"
#include "hostprop/qk_hostprop.h"
#include "card/qk_card.h"
#include "ctlframes/qk_notify_frame.h"
#include "qk_datapath.h"
#include "switch/qk_datapath_enabled.h"
#include "platform/qk_infra.h"
#include "platform/qk_kernel_log.h"
#include "qk_platform_module.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_timer.h"
#include "platform/qk_platform_vmk.h"
#include "portev/qk_port_attach.h"
#include "portev/qk_port_events.h"
#include "hostport/qk_hostport.h"
#include "portev/qk_port_bind.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug.h"
#include "qkdebug_flags.h"
#include "qssnet_module.h"
#include "hostdata/qk_host_data.h"
#include "switch/qk_switch_hooks.h"
#include "switchstate/qk_switch_state.h"
#include "workers/qk_seg_worker.h"
#include "security/qk_security.h"

namespace {

constexpr const char *QSSNET_DEFAULT_HEAP_NAME = "qssnet_default_heap";
constexpr uint32_t QSSNET_DEFAULT_HEAP_INITIAL = 0x40000;
constexpr uint32_t QSSNET_DEFAULT_HEAP_MAX = 0x4840000;
constexpr const char *QSSNET_NAME = "qssnet";

// Failure codes of cbridge_do_exit.
enum : uint32_t {
    CBRIDGE_EXIT_OK = 0,
    CBRIDGE_EXIT_REBOOT = 1,
    CBRIDGE_EXIT_HOOKS = 2,
    CBRIDGE_EXIT_PORTS = 5,
    CBRIDGE_EXIT_LINECARD = 9,
    CBRIDGE_EXIT_DATAPATH = 12,
    CBRIDGE_EXIT_AGENT = 13,
    CBRIDGE_EXIT_INIT = 14,
};

// The host switch hooks the module registers with the host binding module:
// switch/'s, switchstate/'s and portev/'s.
qvs_switch_hooks_t qssnet_qvs_switch_hooks = {
    0,                            // 0: the host binding module's registered mark
    qvs_switch_state,             // 1
    qvs_host_state,               // 2
    qvs_netif_port_state_cb,      // 3
    qvs_port_data,                // 4
    qvs_link_change,              // 5
    qvs_portset_notify_up,        // 6
    veth_recv,                    // 7
    qvs_packet_list_receive,      // 8
    qvs_port_status,              // 9
    qssnet_send_syslog,           // 10
    qvs_port_query_cb,            // 11
    qssnet_async_event_hook,      // 12
    qvs_zero_mac_received,        // 13
    qvs_non_zero_mac_received,    // 14
    qvs_set_max_ports,            // 15
};

// Whether platform_module_init succeeded (the unwinding runs its exit only then).
bool platform_module_up;

// --- Character device ----------------------------------------------------------------

VMK_ReturnStatus qssnet_open(vmk_CharDevFdAttr *attr)
{
    (void)attr;
    return vmk_ModuleIncUseCount(qssnetModId);
}

VMK_ReturnStatus qssnet_close(vmk_CharDevFdAttr *attr)
{
    (void)attr;
    return vmk_ModuleDecUseCount(qssnetModId);
}

// Command 0 carries the user address (a 32-bit token) of a call request; the
// call handler's status is the ioctl's. Any other command does nothing and
// answers 0.
VMK_ReturnStatus qssnet_ioctl(vmk_CharDevFdAttr *attr, uint32_t cmd, uint64_t user_data,
                              vmk_IoctlCallerSize caller_size, int32_t *result)
{
    (void)attr;
    (void)caller_size;
    (void)result;
    if (cmd != 0)
        return VMK_OK;
    qk_platform_assert_portmap_lock();
    return (VMK_ReturnStatus)qk_handle_dpa_call((uint32_t)user_data, 2);
}

const vmk_CharDevOps fops = {qssnet_open, qssnet_close, qssnet_ioctl, nullptr, nullptr, nullptr};

// --- The log functions handed to ctldev and trq ------------------------------------------

void *qssnet_log_print(uint32_t module, int32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

void *qssnet_log_print(uint32_t module, int32_t level, const char *format, ...)
{
    char text[QK_LOG_TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    return qk_log_print(module, level, "%s", text);
}

void qssnet_debug_add_entry(qk_debug_entry_t *entry)
{
    if (!entry)
        return;
    qkdebug_control_t row = {entry->name, entry->module_id, entry->flags};
    qkdebug_add_entry(&row);
}

qvs_log_registration_t qssnet_log_reg(uint32_t module)
{
    return {&log_ts_sec, &log_ts_usec, &log_count_in_interval, module, qssnet_log_print, qssnet_debug_add_entry};
}

qvs_log_registration_t ctldev_log_reg;
qvs_log_registration_t trq_log_reg;

// --- Platform module ---------------------------------------------------------------------

void platform_module_do_exit(uint32_t code)
{
    switch (code) {
    case 0:
        qk_platform_vmk_exit();
        break;
    case 1:
        break;
    default:
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_ERROR, "Invalid failure code %d given to platform_module_do_exit()\n",
               (int)code);
        break;
    }
}

int platform_module_init(void)
{
    QK_LOG(qk_debug_print_qssnet, QKDEBUG_NOTICE, "platform_module_init\n");
    if (qk_platform_vmk_init() != 0) {
        platform_module_do_exit(1);
        return -1;
    }
    return 0;
}

void platform_module_exit(void)
{
    QK_LOG(qk_debug_print_qssnet, QKDEBUG_NOTICE, "platform_module_exit\n");
    platform_module_do_exit(0);
}

// --- Internal ports ----------------------------------------------------------------------

// A record never filled has no device to clear.
void qssnet_clear_internal_device(qk_veth_ctldev_t *rec, uint32_t ltl, const char *what)
{
    if (!rec->hdr.in_use)
        return;
    if (qk_set_port_platform_device(ltl, nullptr) != 0)
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_ERROR, "Error destroying %s-ctldev ltl %d, portID %d (0x%x)\n", what,
               (int)ltl, (int)rec->hdr.port_id, rec->hdr.port_id);
    rec->hdr.port_id = 0;
    rec->hdr.in_use = 0;
}

void qssnet_remove_internal_ports(void)
{
    for (uint32_t i = 0; i < QK_NUM_CTLDEVS; i++)
        if (qk_veth_ctldev_table[i].hdr.in_use)
            qk_veth_ctldev_remove(i);
    qssnet_clear_internal_device(&qk_veth_arp_ctldev, QK_LTL_LACP_INDEX, "ARP");
    qssnet_clear_internal_device(&qk_veth_vns_ctldev, QK_LTL_VNS, "VNS");
    for (uint32_t s = 0; s < QK_NUM_VETH_PORTS; s++)
        if (qk_veth_entry(s)->hdr.in_use)
            qk_veth_port_table_remove((int32_t)s);
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++)
        if (qk_phys_port_table[s].in_use)
            qk_phys_port_table_remove(s);
}

// --- Clean-up --------------------------------------------------------------------------------

void qssnet_destroy_timer_queue_and_heap(void)
{
    if (qk_timer_queue != VMK_INVALID_TIMER_QUEUE) {
        vmk_TimerQueueDestroy(qk_timer_queue);
        qk_timer_queue = VMK_INVALID_TIMER_QUEUE;
    }
    if (qssnet_default_heap != VMK_INVALID_HEAP_ID) {
        if (vmk_HeapDestroy(qssnet_default_heap) != VMK_OK)
            vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: Failed to destroy qssnet default heap", "cleanup_module");
        qssnet_default_heap = VMK_INVALID_HEAP_ID;
    }
}

int qssnet_init_failed(void)
{
    qssnet_destroy_timer_queue_and_heap();
    return -1;
}

void qssnet_unwind_platform(void)
{
    qk_platform_module_exit();
    if (platform_module_up) {
        platform_module_exit();
        platform_module_up = false;
    }
}

// The agent-call interface with the notifications' way to the agent
// (ctlframes/), and the operation-table rows of the folders that have no
// step of their own in the data path's start: the port information
// (portev/), the host-data settings (hostdata/), the segment workers'
// throttle (workers/), the distributed firewall (security/). 0, or 1 with
// nothing left registered.
uint32_t qssnet_agent_start(void)
{
    if (qk_dpa_module_init() != 0)
        return 1;
    qk_notify_frame_init();
    if (qk_port_info_rows_init() != 0)
        goto no_port_info;
    if (qk_host_data_rows_init() != 0)
        goto no_host_data;
    if (qk_seg_worker_rows_init() != 0)
        goto no_seg_worker;
    if (qk_vovad_dfw_rows_init() != 0)
        goto no_dfw;
    return 0;
no_dfw:
    qk_seg_worker_rows_exit();
no_seg_worker:
    qk_host_data_rows_exit();
no_host_data:
    qk_port_info_rows_exit();
no_port_info:
    qk_dpa_module_exit();
    return 1;
}

void qssnet_agent_stop(void)
{
    qk_vovad_dfw_rows_exit();
    qk_seg_worker_rows_exit();
    qk_host_data_rows_exit();
    qk_port_info_rows_exit();
    qk_dpa_module_exit();
}

}  // namespace

uint32_t cbridge_do_exit(uint32_t code)
{
    switch (code) {
    case CBRIDGE_EXIT_OK:
    case CBRIDGE_EXIT_REBOOT:
        vmk_ModuleUnregisterRebootHandler(qssnetModId);
        [[fallthrough]];
    case CBRIDGE_EXIT_HOOKS:
        qvs_unregister_switch_hooks();
        [[fallthrough]];
    case CBRIDGE_EXIT_PORTS:
    case CBRIDGE_EXIT_LINECARD:
    case 10:
    case 11:
        qssnet_remove_internal_ports();
        qk_datapath_exit();
        [[fallthrough]];
    case CBRIDGE_EXIT_DATAPATH:
        qssnet_agent_stop();
        [[fallthrough]];
    case CBRIDGE_EXIT_AGENT:
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG, "cbridge exit sanity\n");
        if (code == CBRIDGE_EXIT_OK)
            return 0;
        [[fallthrough]];
    case CBRIDGE_EXIT_INIT:
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_ERROR, "qssnet_init failed code %d\n", (int)code);
        return 1;
    default:
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_ERROR, "cbridge_do_exit: Invalid failure code %d\n", (int)code);
        return 1;
    }
}

QK_MODULE_ENTRY int init_module(void)
{
    const char *fn = "init_module";
    vmk_ModuleID id = vmk_ModuleCurrentID;
    qssnetModId = id;
    iscsi_pinn_info.count = 0;
    platform_module_up = false;

    qssnet_default_heap =
        (vmk_HeapID)qk_platform_heap_create(QSSNET_DEFAULT_HEAP_NAME, QSSNET_DEFAULT_HEAP_INITIAL, QSSNET_DEFAULT_HEAP_MAX);
    if (qssnet_default_heap == VMK_INVALID_HEAP_ID) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: Failed to create qssnet default heap", fn);
        return qssnet_init_failed();
    }
    vmk_ModuleSetHeapID(id, qssnet_default_heap);

    vmk_TimerQueueCreateProps tq = {};
    tq.moduleID = id;
    tq.heapID = qssnet_default_heap;
    vmk_NameInitialize(&tq.name, QK_PLATFORM_TIMER_QUEUE_NAME);
    if (vmk_TimerQueueCreate(&tq, &qk_timer_queue) != VMK_OK) {
        qk_timer_queue = VMK_INVALID_TIMER_QUEUE;
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: Failed to create qssnet timer queue", fn);
        return qssnet_init_failed();
    }

    if (platform_module_init() == 0)
        platform_module_up = true;
    else
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: platform_module_init() failed", fn);

    if (qk_platform_module_init() != 0) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: qk_platform_module_init() failed", fn);
        if (platform_module_up) {
            platform_module_exit();
            platform_module_up = false;
        }
        return qssnet_init_failed();
    }
    if (infra_module_init() != 0) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: infra_module_init() failed", fn);
        qssnet_unwind_platform();
        return qssnet_init_failed();
    }

    qssnetModId = id;
    QK_LOG(qk_debug_print_qssnet, QKDEBUG_NOTICE, "Tarrow 480Q HSW Version %s\n", HSW_RELEASE_VERSION);

    vmk_LogProperties lp = {};
    vmk_NameInitialize(&lp.name, QSSNET_NAME);
    lp.module = id;
    lp.heap = qssnet_default_heap;
    lp.defaultLevel = 0;
    if (vmk_LogRegister(&lp, &qssnetLog) != VMK_OK) {
        qssnetLog = VMK_INVALID_LOG_HANDLE;
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "failed to register qssnet log");
        vmk_ModuleUnregister(id);
        cbridge_do_exit(CBRIDGE_EXIT_INIT);
        goto failed;
    }
    if (vmk_CharDevRegister(id, QSSNET_NAME, &fops, nullptr, &qssnetDevHandle) != VMK_OK) {
        qssnetDevHandle = VMK_INVALID_CHARDEV;
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: %s:%d: failed to register dvsdev char dev", QSSNET_NAME,
                       "qssnet_init_module", __LINE__);
        vmk_LogUnregister(qssnetLog);
        qssnetLog = VMK_INVALID_LOG_HANDLE;
        vmk_ModuleUnregister(id);
        cbridge_do_exit(CBRIDGE_EXIT_INIT);
        goto failed;
    }
    QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG, "cbridge init sanity\n");

    if (qssnet_agent_start() != 0) {
        cbridge_do_exit(CBRIDGE_EXIT_AGENT);
        goto failed;
    }
    if (qk_datapath_init() != 0) {
        cbridge_do_exit(CBRIDGE_EXIT_DATAPATH);
        goto failed;
    }
    qk_port_tables_reset();
    qk_port_events_reset();
    qk_init_bem_tbl();
    qk_set_bndl_hash_sel();
    if (qk_virtual_linecard_init() != 0) {
        cbridge_do_exit(CBRIDGE_EXIT_LINECARD);
        goto failed;
    }
    if (qvs_register_switch_hooks(&qssnet_qvs_switch_hooks) != 0) {
        cbridge_do_exit(CBRIDGE_EXIT_PORTS);
        goto failed;
    }
    if (vmk_ModuleRegisterRebootHandler(id, cbridge_reboot_handler, nullptr) != VMK_OK) {
        cbridge_do_exit(CBRIDGE_EXIT_HOOKS);
        goto failed;
    }

    {
        qk_datapath_enable();
        uint32_t phys = QK_NUM_PHYS_PORTS;
        qk_set_card_max_ports(QK_CARD_MAX_PORTS_PHYS, &phys);
        if ((QK_LOG_FLAGS(qk_debug_print_qssnet) & 0xFF) & QKDEBUG_DEBUG)
            qk_port_table_dump(nullptr);
        memset(qssnet_switch_uuid, 0, sizeof(qssnet_switch_uuid));
        qkpod_register_features();
        qk_host_od_register_features();
        uint8_t state = 1;
        qk_set_dp_init_state(0, &state);

        uint32_t len = 128;
        qk_set_card_version(0, HSW_RELEASE_VERSION, &len);
        ctldev_log_reg = qssnet_log_reg(1);
        qvs_l2_log_registration(&ctldev_log_reg);
        trq_log_reg = qssnet_log_reg(2);
        qvs_trq_log_registration(&trq_log_reg);
    }
    return 0;

failed:
    vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: qssnet_init_module() failed", fn);
    if (qssnetDevHandle != VMK_INVALID_CHARDEV) {
        vmk_CharDevUnregister(qssnetDevHandle);
        qssnetDevHandle = VMK_INVALID_CHARDEV;
    }
    if (qssnetLog != VMK_INVALID_LOG_HANDLE) {
        vmk_LogUnregister(qssnetLog);
        qssnetLog = VMK_INVALID_LOG_HANDLE;
    }
    infra_module_exit();
    qssnet_unwind_platform();
    return qssnet_init_failed();
}

QK_MODULE_ENTRY void cleanup_module(void)
{
    qvs_trq_log_deregistration();
    qvs_l2_log_deregistration();
    if (qssnetLog != VMK_INVALID_LOG_HANDLE)
        vmk_LogLevel(qssnetLog, VMK_LOG_URGENCY_ALERT, 1, "%s: %s:%d: Exiting qssnet module for version (%s)",
                     "cleanup_module", "cleanup_module", __LINE__, HSW_RELEASE_VERSION);
    qk_datapath_disable();
    qk_port_timers_close();
    cbridge_do_exit(CBRIDGE_EXIT_OK);
    if (qssnetDevHandle != VMK_INVALID_CHARDEV && vmk_CharDevUnregister(qssnetDevHandle) != VMK_OK)
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: %s:%d: failed to unregister dvsdev char dev", QSSNET_NAME,
                       "qssnet_exit_module", __LINE__);
    qssnetDevHandle = VMK_INVALID_CHARDEV;
    if (qssnetLog != VMK_INVALID_LOG_HANDLE) {
        vmk_LogUnregister(qssnetLog);
        qssnetLog = VMK_INVALID_LOG_HANDLE;
    }
    qk_uplink_timer_stop();
    qk_zero_mac_veth_timer_stop();
    uint32_t uplink = qk_uplink_timer_running();
    uint32_t zero_mac = qk_zero_mac_veth_timer_running();
    if (uplink || zero_mac)
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Could not stop timer:%s%s\n",
               "qssnet_exit_module", uplink ? " uplink_timer" : "", zero_mac ? " zero_mac_veth_timer" : "");
    QK_LOG(qk_debug_print_qssnet, QKDEBUG_NOTICE, "qssnet Exit\n");
    infra_module_exit();
    qk_platform_module_exit();
    platform_module_exit();
    platform_module_up = false;
    qssnet_destroy_timer_queue_and_heap();
}
