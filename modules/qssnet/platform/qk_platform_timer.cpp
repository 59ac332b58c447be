// Timers and helper requests.
#include "platform/qk_platform_timer.h"

#include <cstring>

#include <hsw/qvs_trq.h>

#include "platform/qk_platform_vmk.h"
#include "hostport/qk_hostport.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "platform/qk_platform_log.h"

vmk_TimerQueue qk_timer_queue = VMK_INVALID_TIMER_QUEUE;

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

static qk_platform_timer_t qk_platform_timer_schedule(const char *function, qk_platform_timer_cb_t callback,
                                                      uint64_t data, uint32_t timeout_us, uint32_t attributes)
{
    if (qk_timer_queue == VMK_INVALID_TIMER_QUEUE) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Timer queue is not created\n", function);
        return QK_PLATFORM_TIMER_INVALID;
    }
    vmk_Timer timer = VMK_INVALID_TIMER;
    VMK_ReturnStatus st = vmk_TimerSchedule(qk_timer_queue, callback, data, timeout_us,
                                            VMK_TIMER_DEFAULT_TOLERANCE, attributes, &timer);
    if (st != VMK_OK) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Can't schedule timer (status=%d, %s)\n", function,
                     (int)st, vmk_StatusToString(st));
        return QK_PLATFORM_TIMER_INVALID;
    }
    return timer;
}

qk_platform_timer_t qk_platform_timer_start(qk_platform_timer_cb_t callback, uint64_t data, uint32_t timeout_us,
                                            const char *name)
{
    (void)name;
    return qk_platform_timer_schedule(__func__, callback, data, timeout_us, VMK_TIMER_ATTR_NONE);
}

qk_platform_timer_t qk_platform_timer_start_periodic(qk_platform_timer_cb_t callback, uint64_t data,
                                                     uint32_t period_us, const char *name)
{
    (void)name;
    return qk_platform_timer_schedule(__func__, callback, data, period_us, VMK_TIMER_ATTR_PERIODIC);
}

static qk_platform_timer_t qk_platform_timer_do_cancel(const char *function, qk_platform_timer_t timer,
                                                       bool wait)
{
    // Neither 0 nor the failure value of a start is a timer.
    if (timer == 0 || timer == QK_PLATFORM_TIMER_INVALID) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INV_PARAMS %s: Invalid timer\n", function);
        return QK_PLATFORM_TIMER_INVALID;
    }
    VMK_ReturnStatus st = wait ? vmk_TimerCancel(timer) : vmk_TimerCancelNoWait(timer);
    if (st != VMK_OK) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Error %s\n", function, vmk_StatusToString(st));
        return QK_PLATFORM_TIMER_INVALID;
    }
    return timer;
}

qk_platform_timer_t qk_platform_timer_cancel(qk_platform_timer_t timer)
{
    return qk_platform_timer_do_cancel(__func__, timer, true);
}

qk_platform_timer_t qk_platform_timer_cancel_from_timeout(qk_platform_timer_t timer)
{
    return qk_platform_timer_do_cancel(__func__, timer, false);
}

// ---------------------------------------------------------------------------
// Helper requests
// ---------------------------------------------------------------------------

int qk_platform_submit_helper_request(vmk_HelperRequestFunc function, void *argument, const char *caller)
{
    int rc = qvs_submit_helper_request(function, argument, caller);
    if (rc != 0)
        QK_VMK_LOG(QKDEBUG_DEBUG, "%s: Returning failure code %d.\n", "qk_platform_submit_helper_request",
                     rc);
    return rc;
}

static vmk_HeapID qk_platform_default_heap(void)
{
    return vmk_ModuleGetHeapID(qk_platform_get_module_id());
}

static void qk_netqueue_filter_run(void *argument)
{
    qk_netqueue_filter_helper((qk_netqueue_filter_req_t *)argument);
}

int qk_platform_set_or_clear_netqueue_filter(uint32_t uplink_ltl, uint32_t veth_ltl, const uint8_t *mac,
                                             uint32_t set)
{
    vmk_HeapID heap = qk_platform_default_heap();
    auto *req = (qk_netqueue_filter_req_t *)vmk_HeapAlloc(heap, sizeof(qk_netqueue_filter_req_t));
    if (req == NULL) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Failed to alloc memory. uplink %d veth %d set-flag %d\n",
                     __func__, (int)uplink_ltl, (int)veth_ltl, (int)set);
        return -1;
    }
    memset(req, 0, sizeof(*req));
    req->uplink_ltl = uplink_ltl;
    req->veth_ltl = veth_ltl;
    if (mac != NULL)
        memcpy(req->mac, mac, sizeof(req->mac));
    req->set = set;
    int rc = qk_platform_submit_helper_request(qk_netqueue_filter_run, req, __func__);
    if (rc != 0) {
        vmk_HeapFree(heap, req);
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Returning failure code %d.\n", __func__, rc);
    }
    QK_VMK_LOG(QKDEBUG_DEBUG, "%s: Returning %d.\n", __func__, rc);
    return rc;
}

int qk_netqueue_filter_helper(qk_netqueue_filter_req_t *request)
{
    static const char *fn = "qk_netqueue_filter_helper";
    if (request == NULL) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INV_PARAMS %s: NULL argument.\n", fn);
        return -1;
    }
    int rc = -1;
    uint32_t uplink_port = qk_phys_ltl_to_port_dev(request->uplink_ltl);
    uint32_t veth_port = 0;
    if (uplink_port == 0) {
        if (request->uplink_ltl > 7)
            QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: Cannot find uplink LTL %d\n", fn,
                         (int)request->uplink_ltl);
        goto out;
    }
    veth_port = (request->veth_ltl >= 8 && request->veth_ltl <= 17) ? qvs_get_l2_device_portID(request->veth_ltl)
                                                                     : qk_veth_ltl_to_port_dev(request->veth_ltl);
    if (veth_port == 0) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: Cannot find veth LTL %d\n", fn,
                     (int)request->veth_ltl);
        goto out;
    }
    {
        vmk_Portset *ps = NULL;
        VMK_ReturnStatus st = qvs_acquire_pslock(uplink_port, VMK_PORTSET_HANDLE_MUTABLE, &ps);
        if (st != VMK_OK) {
            QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Failed to get mutable PS handle: %s (0x%x)\n", fn,
                         vmk_StatusToString(st), (unsigned)st);
            goto out;
        }
        st = qk_platform_port_mac_filter(ps, uplink_port, veth_port, request->mac, request->set);
        qvs_release_pslock(ps);
        if (st != VMK_OK) {
            QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Failed to %s filter on uplink ltl %d veth ltl %d ret = %s(%d)\n",
                         fn, request->set ? "set" : "clear", (int)request->uplink_ltl, (int)request->veth_ltl,
                         vmk_StatusToString(st), (int)st);
            goto out;
        }
        rc = 0;
    }
out:
    vmk_HeapFree(qk_platform_default_heap(), request);
    return rc;
}
