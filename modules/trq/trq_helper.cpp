// The helper world "TRQ Helper": work that may block or must acquire the
// portset itself, queued by the module's own operations and the data path.
#include "trq_internal.h"

namespace trq {

vmk_Helper helper = VMK_INVALID_HELPER;

vmk_Bool qvs_helper_key_equal(vmk_AddrCookie a, vmk_AddrCookie b)
{
    return a == b;
}

VMK_ReturnStatus qvs_create_helper_world(void)
{
    vmk_HelperProps props = {};
    vmk_NameInitialize(&props.name, "TRQ Helper");
    props.heap = trqHeap;
    props.preallocRequests = VMK_TRUE;
    props.blockingSubmit = VMK_TRUE;
    props.useCpuReservation = VMK_TRUE;
    props.maxRequests = TRQ_HELPER_MAX_REQUESTS;
    props.minWorlds = 1;
    props.maxWorlds = 16;
    props.reserved[0] = props.reserved[1] = 0;
    props.keyEqual = qvs_helper_key_equal;
    if (vmk_HelperCreate(&props, &helper) != VMK_OK) {
        helper = VMK_INVALID_HELPER;
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Failed creating helper world\n",
                "qvs_create_helper_world");
        return TRQ_FAILURE;
    }
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Helper created ok\n", "qvs_create_helper_world");
    return VMK_OK;
}

VMK_ReturnStatus qvs_remove_helper_world(void)
{
    if (helper == VMK_INVALID_HELPER)
        return VMK_OK;
    uint32_t cancelled = 0;
    uint32_t count = vmk_HelperCurrentRequestCount(helper);
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Cancelling helper requests, current count %d\n",
            "qvs_remove_helper_world", count);
    vmk_HelperCancelRequest(helper, 0, &cancelled);
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Cancelled %d helper requests\n", "qvs_remove_helper_world",
            cancelled);
    count = vmk_HelperCurrentRequestCount(helper);
    for (int round = 1; count != 0; round++) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Pending helper requests, current count %d\n",
                "qvs_remove_helper_world", count);
        vmk_HelperCancelRequest(helper, 0, &cancelled);
        vmk_WorldSleep(100000);
        if (round == 11) {
            TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_ERR %s: Failed to Cancel Heler Request\n",
                    "qvs_remove_helper_world");
            break;
        }
        count = vmk_HelperCurrentRequestCount(helper);
    }
    // The grace for a request still running: up to 3 seconds, ended as soon
    // as none is left.
    if (vmk_HelperCurrentRequestCount(helper) != 0) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Wait for 3 seconds for all helper pending request\n",
                "qvs_remove_helper_world");
        for (uint64_t waited = 0; waited < TRQ_HELPER_GRACE_US && vmk_HelperCurrentRequestCount(helper) != 0;
             waited += TRQ_HELPER_GRACE_STEP_US)
            vmk_WorldSleep(TRQ_HELPER_GRACE_STEP_US);
    }
    if (vmk_HelperDestroy(helper) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Failed destroying helper world\n",
                "qvs_remove_helper_world");
        return TRQ_FAILURE;
    }
    helper = VMK_INVALID_HELPER;
    return VMK_OK;
}

}  // namespace trq

using namespace trq;

int qvs_submit_helper_request(qvs_helper_fn fn, void *arg, const char *caller)
{
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: caller=%s\n", "qvs_submit_helper_request", caller ? caller : "");
    uint32_t count = helper ? vmk_HelperCurrentRequestCount(helper) : 0;
    if (count >= TRQ_HELPER_MAX_REQUESTS) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Too many helpers running (%d). Caller=%s\n",
                "qvs_submit_helper_request", count, caller ? caller : "");
        return -1;
    }
    vmk_HelperRequestProps props;
    vmk_HelperRequestPropsInit(&props);
    props.key = 0;
    if (!helper || vmk_HelperSubmitRequest(helper, fn, arg, &props) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset,
                "PLFMESX_VMW_ERR %s: Failed submitting input helper request for caller %s\n",
                "qvs_submit_helper_request", caller ? caller : "");
        return -1;
    }
    return 0;
}

int qvs_set_kiva_hnic_packet_filter(void)
{
    if (helper && vmk_HelperCurrentRequestCount(helper) >= TRQ_HELPER_MAX_REQUESTS) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Too may helpers running\n",
                "qvs_set_kiva_hnic_packet_filter");
        return -1;
    }
    return 0;
}
