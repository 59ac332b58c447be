// The helper world "TRQ Helper": work that may block or must acquire the
// portset itself, queued by the module's own operations and the data path.
#include "trq_internal.h"

namespace trq {

vmk_Helper helper = VMK_INVALID_HELPER;

namespace {

// Arguments the module allocates for its own requests carry this link ahead
// of them: a request cancelled at unload never runs to free its argument, so
// the ones still linked once the helper is gone are freed here.
struct alignas(16) qvs_helper_arg_hdr {
    qvs_helper_arg_hdr *prev;
    qvs_helper_arg_hdr *next;
    uint32_t linked;
};

qvs_helper_arg_hdr owned_args = {&owned_args, &owned_args, 0};
int owned_lock;            // guards owned_args, owned_closed, owned_inflight
uint32_t owned_closed;     // set once the helper is gone: no more linking
uint32_t owned_inflight;   // submissions between linking and their answer

void owned_lock_take(void)
{
    while (__atomic_exchange_n(&owned_lock, 1, __ATOMIC_ACQUIRE))
        while (__atomic_load_n(&owned_lock, __ATOMIC_RELAXED))
            __builtin_ia32_pause();
}

void owned_lock_drop(void)
{
    __atomic_store_n(&owned_lock, 0, __ATOMIC_RELEASE);
}

qvs_helper_arg_hdr *owned_hdr(void *arg)
{
    return static_cast<qvs_helper_arg_hdr *>(arg) - 1;
}

void owned_unlink(qvs_helper_arg_hdr *h)
{
    if (!h->linked)
        return;
    h->prev->next = h->next;
    h->next->prev = h->prev;
    h->prev = h->next = h;
    h->linked = 0;
}

// Frees the arguments still linked: their requests were cancelled or
// dropped and nothing runs them any more (the helper is destroyed).
uint32_t owned_sweep(void)
{
    owned_lock_take();
    owned_closed = 1;
    while (owned_inflight) {
        owned_lock_drop();
        vmk_WorldSleep(1000);
        owned_lock_take();
    }
    qvs_helper_arg_hdr *first = owned_args.next;
    qvs_helper_arg_hdr *end = &owned_args;
    owned_args.prev = owned_args.next = &owned_args;
    owned_lock_drop();
    uint32_t n = 0;
    for (qvs_helper_arg_hdr *h = first; h != end;) {
        qvs_helper_arg_hdr *next = h->next;
        vmk_HeapFree(trqHeap, h);
        h = next;
        n++;
    }
    return n;
}

}  // namespace

void *qvs_helper_arg_alloc(uint32_t size, const void *ra)
{
    auto *h = static_cast<qvs_helper_arg_hdr *>(vmk_HeapAllocWithRA(trqHeap, sizeof(qvs_helper_arg_hdr) + size, ra));
    if (!h)
        return nullptr;
    h->prev = h->next = h;
    h->linked = 0;
    return h + 1;
}

void qvs_helper_arg_free(void *arg)
{
    if (!arg)
        return;
    qvs_helper_arg_hdr *h = owned_hdr(arg);
    owned_lock_take();
    owned_unlink(h);
    owned_lock_drop();
    vmk_HeapFree(trqHeap, h);
}

VMK_ReturnStatus qvs_helper_submit_owned(vmk_HelperRequestFunc fn, void *arg, const vmk_HelperRequestProps *props)
{
    qvs_helper_arg_hdr *h = owned_hdr(arg);
    owned_lock_take();
    if (owned_closed) {
        owned_lock_drop();
        return VMK_BAD_PARAM;
    }
    h->prev = owned_args.prev;
    h->next = &owned_args;
    owned_args.prev->next = h;
    owned_args.prev = h;
    h->linked = 1;
    owned_inflight++;
    owned_lock_drop();
    // Once submitted the request may already have run and freed arg.
    VMK_ReturnStatus st = vmk_HelperSubmitRequest(helper, fn, arg, props);
    owned_lock_take();
    if (st != VMK_OK)
        owned_unlink(h);
    owned_inflight--;
    owned_lock_drop();
    return st;
}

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
    owned_lock_take();
    owned_closed = 0;
    owned_lock_drop();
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
    if (helper == VMK_INVALID_HELPER) {
        owned_sweep();
        return VMK_OK;
    }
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
    owned_sweep();
    return VMK_OK;
}

}  // namespace trq

using namespace trq;

namespace {

int qvs_submit_request(qvs_helper_fn fn, void *arg, const char *caller, bool owned)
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
    if (!helper || (owned ? qvs_helper_submit_owned(fn, arg, &props) : vmk_HelperSubmitRequest(helper, fn, arg, &props)) !=
                       VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset,
                "PLFMESX_VMW_ERR %s: Failed submitting input helper request for caller %s\n",
                "qvs_submit_helper_request", caller ? caller : "");
        return -1;
    }
    return 0;
}

}  // namespace

int trq::qvs_submit_owned_helper_request(qvs_helper_fn fn, void *arg, const char *caller)
{
    return qvs_submit_request(fn, arg, caller, true);
}

int qvs_submit_helper_request(qvs_helper_fn fn, void *arg, const char *caller)
{
    return qvs_submit_request(fn, arg, caller, false);
}

int qvs_set_kiva_hnic_packet_filter(uint32_t)
{
    if (helper && vmk_HelperCurrentRequestCount(helper) >= TRQ_HELPER_MAX_REQUESTS) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: Too may helpers running\n",
                "qvs_set_kiva_hnic_packet_filter");
        return -1;
    }
    return 0;
}
