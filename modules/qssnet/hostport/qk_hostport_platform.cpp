// The platform's host-port calls keyed by LTL (qk_hostport_platform.h).
#include "hostport/qk_hostport_platform.h"

#include <cstring>

#include <hsw/qvs_trq.h>

#include "hostport/qk_hostport.h"
#include "hostport/qk_hostport_log.h"
#include "platform/qk_platform_log.h"
#include "platform/qk_platform_timer.h"
#include "platform/qk_platform_vmk.h"

// ---------------------------------------------------------------------------
// Netqueue filters
// ---------------------------------------------------------------------------

static vmk_HeapID qk_platform_default_heap(void)
{
    // Requests are allocated and freed through this one function, so both sides use the same heap.
    return vmk_ModuleGetHeapID(qk_platform_get_module_id());
}

// Requests handed to the helper world and not yet ended.
static uint32_t qk_netqueue_filter_queued;

static void qk_netqueue_filter_run(void *argument)
{
    qk_netqueue_filter_helper((qk_netqueue_filter_req_t *)argument);
    // Counted down after the helper has returned, so a count of 0 means that the requests have
    // been freed as well as carried out.
    __atomic_sub_fetch(&qk_netqueue_filter_queued, 1u, __ATOMIC_ACQ_REL);
}

uint32_t qk_netqueue_filter_pending(void)
{
    // The acquire load pairs with the release in the decrement: whoever reads 0 also sees the
    // effects of the requests that ended.
    return __atomic_load_n(&qk_netqueue_filter_queued, __ATOMIC_ACQUIRE);
}

void qk_netqueue_filter_drain(void)
{
    // Waits for the count to reach 0 but does not stop new requests, so callers must end
    // submission first or the wait may go on. It yields the world and therefore belongs in a
    // context that may do so.
    while (qk_netqueue_filter_pending() != 0)
        vmk_WorldYield();
}

int qk_platform_set_or_clear_netqueue_filter(uint32_t uplink_ltl, uint32_t veth_ltl, const uint8_t *mac,
                                             uint32_t set)
{
    vmk_HeapID heap = qk_platform_default_heap();
    auto *req = (qk_netqueue_filter_req_t *)vmk_HeapAlloc(heap, sizeof(qk_netqueue_filter_req_t));
    // Nothing has been counted yet, so this return has nothing to undo.
    if (req == NULL) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Failed to alloc memory. uplink %d veth %d set-flag %d\n",
                     __func__, (int)uplink_ltl, (int)veth_ltl, (int)set);
        return -1;
    }
    // Clearing the request means that a null MAC reaches the helper as six zero bytes.
    memset(req, 0, sizeof(*req));
    req->uplink_ltl = uplink_ltl;
    req->veth_ltl = veth_ltl;
    if (mac != NULL)
        memcpy(req->mac, mac, sizeof(req->mac));
    req->set = set;
    // Counted before the submission because the helper may run and finish before the submit call
    // returns. Counting afterwards would let its decrement wrap 0 to 0xFFFFFFFF, and a drain could
    // miss a request under way.
    __atomic_add_fetch(&qk_netqueue_filter_queued, 1u, __ATOMIC_ACQ_REL);
    int rc = qk_platform_submit_helper_request(qk_netqueue_filter_run, req, __func__);
    // On failure the request still belongs to this function, which undoes the count and frees it.
    // After a successful submission the helper owns it, and it must not be touched here again.
    if (rc != 0) {
        __atomic_sub_fetch(&qk_netqueue_filter_queued, 1u, __ATOMIC_ACQ_REL);
        vmk_HeapFree(heap, req);
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Returning failure code %d.\n", __func__, rc);
    }
    QK_VMK_LOG(QKDEBUG_DEBUG, "%s: Returning %d.\n", __func__, rc);
    // 0 means that the request was queued, not that the filter was applied; a later failure shows
    // up just in the log.
    return rc;
}

// Takes ownership of the request: every path past the null check ends at the common exit, which
// frees it. The request must therefore come from the module's default heap.
int qk_netqueue_filter_helper(qk_netqueue_filter_req_t *request)
{
    static const char *fn = "qk_netqueue_filter_helper";
    if (request == NULL) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INV_PARAMS %s: NULL argument.\n", fn);
        return -1;
    }
    // Stays -1 until the filter call has succeeded, so each early jump to the exit reports
    // failure.
    int rc = -1;
    uint32_t uplink_port = qk_phys_ltl_to_port_dev(request->uplink_ltl);
    // Declared before the first goto, because C++ does not allow a jump past an initialised
    // variable into its scope. The inner block further down keeps its variables out of the way for
    // the same reason.
    uint32_t veth_port = 0;
    if (uplink_port == 0) {
        // An uplink LTL of 0 to 7 fails without a message; from 8 up the failed lookup is logged.
        if (request->uplink_ltl > 7)
            QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: Cannot find uplink LTL %d\n", fn,
                         (int)request->uplink_ltl);
        goto out;
    }
    // LTLs 8 to 17 are control devices, whose table the virtual-port lookup does not search, so
    // they need their own call.
    veth_port = (request->veth_ltl >= 8 && request->veth_ltl <= 17) ? qvs_get_l2_device_portID(request->veth_ltl)
                                                                     : qk_veth_ltl_to_port_dev(request->veth_ltl);
    if (veth_port == 0) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: Cannot find veth LTL %d\n", fn,
                     (int)request->veth_ltl);
        goto out;
    }
    {
        vmk_Portset *ps = NULL;
        // Adding or removing a filter needs the portset handle in its mutable form. If it cannot
        // be had, there is nothing to release, and the jump skips the release.
        VMK_ReturnStatus st = qvs_acquire_pslock(uplink_port, VMK_PORTSET_HANDLE_MUTABLE, &ps);
        if (st != VMK_OK) {
            QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Failed to get mutable PS handle: %s (0x%x)\n", fn,
                         vmk_StatusToString(st), (unsigned)st);
            goto out;
        }
        st = qk_platform_port_mac_filter(ps, uplink_port, veth_port, request->mac, request->set);
        // Released before the status is examined, so success and failure both give the handle
        // back.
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

// ---------------------------------------------------------------------------
// VXLAN receive-side scaling statistics
// ---------------------------------------------------------------------------

void qk_platform_vxlan_rss_stats_update(uint32_t ltl, qk_platform_pkt_t pkt)
{
    uint32_t port = qk_veth_ltl_to_port_dev(ltl);
    // 0 is the lookup's "not found", so the statistics call is never made without a port.
    if (port == 0) {
        QK_SKB_LOG(QKDEBUG_ERROR, "%s: portID is 0 for ltl %d\n", __func__, (int)ltl);
        return;
    }
    VMK_ReturnStatus st = qk_platform_port_update_dispatch_stats(port, pkt);
    if (st != VMK_OK)
        QK_SKB_LOG(QKDEBUG_ERROR, "%s: UpdateDispatchStats returned %d (%s)\n", __func__, (int)st,
                   vmk_StatusToString(st));
}
