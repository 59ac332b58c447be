// Transmit and input services: frames the data path sends out of host
// ports, discovery frames through the management port, frames it injects as
// input of a port (on the helper world), stripping bytes off a frame, and
// the failure counters.
#include <cstring>

#include "trq_internal.h"

namespace trq {

// Moves frames between the data path and the host switch: out of a port, out of the management
// port as a duplicate, or into the switch as input of a port. Each path puts its frame on a packet
// list, on the stack or from the caller, and must deal with what the host leaves on it. Input has
// two stages: qvs_queue_input_packet copies the bytes into a request, and help_input_packet later
// turns it into a packet on the helper world. The failure counters are shared by all callers and
// updated with relaxed atomics.
uint32_t qk_debug_print_qvs_intf = 0x87;

namespace {

qvs_pkt_stats_t qvs_pkt_stats;

// Stack storage for a packet list, so that the list itself needs no heap allocation. The buffer is
// no valid list until vmk_PktListInit has run on it, and it must outlive the pointer that list()
// returns.
struct qvs_local_list {
    alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
    vmk_PktList list() { return reinterpret_cast<vmk_PktList>(space); }
};

void qvs_stamp(vmk_TimeVal *tv)
{
    vmk_TimeVal now;
    vmk_GetTimeOfDay(&now);
    __atomic_store_n(&tv->sec, now.sec, __ATOMIC_RELAXED);
    __atomic_store_n(&tv->usec, now.usec, __ATOMIC_RELAXED);
}

void qvs_count_input_failure(VMK_ReturnStatus status, uint32_t count)
{
    // One index picks both the counter and its time stamp, so fields[] and last_input_failure must
    // keep the same order. Status 0xbad0003 gives 1: input_not_found grows by count and
    // last_input_failure[1] is stamped.
    int idx = status == 0xbad0030 ? 0 : status == 0xbad0003 ? 1 : 2;
    uint64_t *fields[3] = {&qvs_pkt_stats.input_not_ready, &qvs_pkt_stats.input_not_found,
                           &qvs_pkt_stats.input_other};
    __atomic_fetch_add(fields[idx], (uint64_t)count, __ATOMIC_RELAXED);
    qvs_stamp(&qvs_pkt_stats.last_input_failure[idx]);
}

}  // namespace

void qvs_count_tx_failure(VMK_ReturnStatus status, int32_t count)
{
    // Returning here keeps a failure that left no packets from moving the time of the last
    // failure.
    if (count == 0)
        return;
    // Same pairing as for input, with five slots: 0xbad0025 gives 3, and a status not listed falls
    // to 4, tx_other.
    int idx = status == 0xbad0030 ? 0 : status == 0xbad0003 ? 1 : status == 0xbad0017 ? 2 : status == 0xbad0025 ? 3 : 4;
    uint64_t *fields[5] = {&qvs_pkt_stats.tx_not_ready, &qvs_pkt_stats.tx_not_found,
                           &qvs_pkt_stats.tx_not_supported, &qvs_pkt_stats.tx_port_inactive,
                           &qvs_pkt_stats.tx_other};
    __atomic_fetch_add(fields[idx], (uint64_t)count, __ATOMIC_RELAXED);
    qvs_stamp(&qvs_pkt_stats.last_tx_failure[idx]);
}

// Second stage of an injected frame. It owns req and frees it on each path, since they all end at
// out, so the submitter must not touch it afterwards. Returns 1 if the switch took the frame,
// otherwise 0.
int help_input_packet(qvs_input_packet_t *req)
{
    const char *fn = "help_input_packet";
    int result = 0;
    vmk_Portset *ps = nullptr;
    vmk_PktHandle *pkt = nullptr;
    qvs_local_list local;
    vmk_PktList list = local.list();
    vmk_PktListInit(list);

    if (vmk_PktAlloc(req->length, &pkt) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_NO_MEMORY %s: Failed allocating packet", fn);
        goto out;
    }
    {
        uint8_t *frame = vmk_PktFrameMappedPointerGet(pkt);
        if (!frame) {
            TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_ERR %s: Cannot get mapped pointer", fn);
            // The packet is not on the list yet and has to be released by itself; after the
            // prepend, releasing the list covers it.
            vmk_PktRelease(pkt);
            goto out;
        }
        memcpy(frame, req->data, req->length);
    }
    vmk_PktFrameLenSet(pkt, req->length);
    vmk_PktSrcPortIDSet(pkt, req->port);
    if (req->vlan)
        vmk_PktVlanIDSet(pkt, req->vlan);
    vmk_PktListPrependPkt(list, pkt);

    if (qvs_acquire_pslock(req->port, VMK_PORTSET_HANDLE_IMMUTABLE, &ps) != VMK_OK) {
        // Keeps the shared exit from releasing a handle that was not acquired.
        ps = nullptr;
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_ERR %s: Cannot acquire mutable portset hdl", fn);
        vmk_PktListReleaseAllPkts(list);
        goto out;
    }
    {
        VMK_ReturnStatus st = vmk_PortInput(req->port, list);
        if (st == VMK_OK) {
            result = 1;
        } else {
            // Counted after the failed call, so just the packets still on the list are recorded
            // and released.
            uint32_t left = vmk_PktListGetCount(list);
            TRQ_DBG(qk_debug_print_qvs_intf, "%s: Error[%s] sending %d pkts to port %d (%x)", fn,
                    vmk_StatusToString(st), left, req->port, req->port);
            if (left) {
                qvs_count_input_failure(st, left);
                vmk_PktListReleaseAllPkts(list);
            }
        }
    }
out:
    if (ps)
        qvs_release_pslock(ps);
    qvs_helper_arg_free(req);
    return result;
}

void help_input_packet_fn(void *req)
{
    help_input_packet(static_cast<qvs_input_packet_t *>(req));
}

}  // namespace trq

using namespace trq;

// Takes over pkt: it is released with the list whether or not the output succeeded, so the caller
// must not use it after either result.
int qvs_transmit_packet(uint32_t port_id, vmk_PktHandle *pkt)
{
    qvs_local_list local;
    vmk_PktList list = local.list();
    vmk_PktListInit(list);
    vmk_PktListAppendPkt(list, pkt);
    VMK_ReturnStatus st = vmk_PortOutput(port_id, list, VMK_FALSE);
    vmk_PktListReleaseAllPkts(list);
    if (st != VMK_OK) {
        TRQ_DBG(qk_debug_print_qvs_intf, "%s Unable to transmit packet port 0x%x %s", "qvs_transmit_packet", port_id,
                vmk_StatusToString(st));
        qvs_count_tx_failure(st, 1);
        return -1;
    }
    return 0;
}

// Returns how many packets a failed or skipped output left on the list, and 0 after a successful
// one or for a null list. If an output of 8 packets fails with 3 left, the result is 3. The
// remaining packets are released here, while the list stays with the caller. An inactive port
// yields its count without adding to the failure counters.
uint32_t qvs_transmit_packet_list(uint32_t port_id, vmk_PktList list)
{
    const char *fn = "qvs_transmit_packet_list";
    if (!list) {
        TRQ_DBG(qk_debug_print_qvs_intf, "%s: pktList is NULL portID %d", fn, port_id);
        return 0;
    }
    vmk_Bool sampling = vmk_PortsetSchedSamplingActive();
    int uplink = qvs_is_physical_port(port_id);
    uint32_t result = 0;
    vmk_Bool active = VMK_FALSE;
    if (vmk_PortIsOutputActive(port_id, &active) == VMK_OK && active) {
        VMK_ReturnStatus st = vmk_PortOutput(port_id, list, uplink ? VMK_TRUE : VMK_FALSE);
        if (st != VMK_OK) {
            TRQ_DBG(qk_debug_print_qvs_intf, "%s: Dropping transmit on port 0x%x Error Status %s", fn, port_id,
                    vmk_StatusToString(st));
            result = vmk_PktListGetCount(list);
            qvs_count_tx_failure(st, (int32_t)result);
        }
    } else {
        // Not sent either: the caller counts them as dropped.
        result = vmk_PktListGetCount(list);
    }
    uint32_t left = vmk_PktListGetCount(list);
    if (!left)
        return result;  // all sent: nothing to bill or release
    if (sampling) {
        VMK_ReturnStatus bs = vmk_PortsetSchedBillToPort(port_id, left);
        if (bs != VMK_OK)
            TRQ_DBG(qk_debug_print_qvs_intf, "%s: Failed to bill ports for port %d (%x) status %d ", fn, port_id,
                    port_id, bs);
    }
    vmk_PktListReleaseAllPkts(list);
    return result;
}

// Sends a duplicate, so pkt stays with the caller on each path, unlike in qvs_transmit_packet.
// Once the duplicate reaches vmk_PortOutput the result is 0, and the output status is just logged.
int qvs_transmit_platform_knp_packet(uint32_t src_port_id, vmk_PktHandle *pkt)
{
    const char *fn = "qvs_transmit_platform_knp_packet";
    if (!pkt) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INV_PARAMS %s: Error trying to transmit NULL packet", fn);
        return -1;
    }
    uint32_t mgmt = qvs_get_mgmt_port_id();
    if (mgmt == 0) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_WARN %s: Cannot send KNP packet, mgmt port ID is NULL", fn);
        return -1;
    }
    vmk_PktHandle *dup = nullptr;
    VMK_ReturnStatus st = vmk_PktDup(pkt, &dup);
    if (st != VMK_OK || !dup) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Failed copying KNP packet. Error: %s", fn,
                vmk_StatusToString(st));
        if (dup)
            vmk_PktRelease(dup);
        return -1;
    }
    vmk_PktSrcPortIDSet(dup, src_port_id);
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: Calling Port_Output on port %d/%x()", fn, mgmt, mgmt);
    qvs_local_list local;
    vmk_PktList list = local.list();
    vmk_PktListInit(list);
    vmk_PktListAppendPkt(list, dup);
    st = vmk_PortOutput(mgmt, list, VMK_FALSE);
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: PortOutput for KNP/LLDP ret'd 0x%x", fn, st);
    vmk_PktListReleaseAllPkts(list);
    return 0;
}

// Copies the frame, so the caller may reuse its buffer at once. A result of 1 means that the
// request was queued, not that the switch has taken the frame.
int qvs_queue_input_packet(uint32_t port_id, const void *frame, uint32_t length, uint16_t vlan)
{
    const char *fn = "qvs_queue_input_packet";
    if (!frame || length > QVS_INPUT_PACKET_MAX) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INV_PARAMS %s: frame of %u bytes refused", fn, length);
        return 0;
    }
    qvs_input_packet_t *req = static_cast<qvs_input_packet_t *>(
        qvs_helper_arg_alloc(sizeof(qvs_input_packet_t), __builtin_return_address(0)));
    if (!req) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_NO_MEMORY %s: Cannot allocate input packet", fn);
        return 0;
    }
    memcpy(req->data, frame, length);
    req->length = length;
    req->port = port_id;
    req->vlan = vlan;
    vmk_HelperRequestProps props;
    vmk_HelperRequestPropsInit(&props);
    props.requestMayBlock = VMK_FALSE;
    props.tag = 0;
    props.worldToBill = VMK_INVALID_WORLD_ID;
    if (vmk_HelperCurrentRequestCount(helper) >= TRQ_HELPER_MAX_REQUESTS) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Too many helpers registered", fn);
        qvs_helper_arg_free(req);
        return 0;
    }
    // A successful submit passes req to the helper; until then each failure path has to free it
    // here.
    if (qvs_helper_submit_owned(help_input_packet_fn, req, &props) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Failed submitting input helper request", fn);
        qvs_helper_arg_free(req);
        return 0;
    }
    return 1;
}

int qk_strip_packet(vmk_PktHandle *pkt, uint32_t n)
{
    const char *fn = "qk_strip_packet";
    uint32_t mapped = vmk_PktFrameMappedLenGet(pkt);
    // With 64 bytes mapped and n = 80 the shortfall is 16, and the pull then asks for all 80 bytes
    // to be mapped. A shortfall of 0 skips the pull.
    uint32_t shortfall = mapped < n ? n - mapped : 0;
    if (vmk_PktFrameLenGet(pkt) < n) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INTERNAL_ERR %s: Trying to strip more of the packet than available",
                fn);
        return -1;
    }
    if (shortfall && vmk_PktPullHdrIntoMappedSpace(pkt, n) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Unable to map packet %p %d bytes", fn, (void *)pkt,
                shortfall);
        return -1;
    }
    if (vmk_PktPushHeadroom(pkt, (uint16_t)n) != VMK_OK)
        return -1;
    vmk_PktHeaderInvalidateIndex(pkt);
    return 0;
}

int qvs_get_pkt_stats(qvs_pkt_stats_t *stats)
{
    if (!stats)
        return -1;
    memcpy(stats, &qvs_pkt_stats, sizeof(*stats));
    return 0;
}

int qvs_clear_pkt_stats(void)
{
    memset(&qvs_pkt_stats, 0, sizeof(qvs_pkt_stats));
    qvs_stamp(&qvs_pkt_stats.last_clear);
    return 0;
}

int qvs_is_physical_port(uint32_t port_id)
{
    // A port whose type cannot be read counts as not physical.
    uint32_t type;
    return qvs_get_port_type(port_id, &type) == VMK_OK && type == 0;
}
