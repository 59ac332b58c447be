// The supervisor's detach acknowledgement: per port the record checked,
// its last counters answered, the vEth unbound, and the record freed (a
// record waiting behind it takes over and announces itself) or, when the
// port came back meanwhile, queued to announce its attach anew.
#include <cstring>

#include "codec/vim_msgs.h"
#include "if_index.h"
#include "qk_pa_batch.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "codec/tlvu.h"

namespace {

// Checks one acknowledged port in a fixed order, record, vEth, then cookie, and the first mismatch
// sets the status and ends with the record untouched. The interface index and cookie are echoed
// first, so failed entries carry them too. The batch helper has already zeroed the answer, so
// counters stay zero on those early exits.
void entry(const vim_hsw_det_ack2_req_info_t &e, vim_hsw_det_ack2_rsp_info_t &a)
{
    const char *fn = "qk_port_detach_ack_handler";
    a.if_index = e.if_index;
    a.cookie = e.cookie;
    qk_attach_info *r = e.if_index ? qk_port_get_attach(e.if_index) : nullptr;
    if (!r) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: No attach info for ifindex %x\n", fn, e.if_index);
        a.status = VIM_STATUS_NO_RECORD;
        return;
    }
    uint8_t kind = 0;
    if_index_get_type(e.if_index, &kind);
    PA_LOG(QKDEBUG_DEBUG, "Rcvd detach ack for %s\n", r->short_name);
    if (kind == IF_INDEX_TYPE_LVETH && e.veth_if_index != 0 && e.veth_if_index != r->veth_if_index) {
        PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR Wrong veth rcvd in detach ack (veth %x,%x)\n", r->veth_if_index,
               e.veth_if_index);
        a.status = VIM_STATUS_UNEXPECTED;
        return;
    }
    if (r->cookie != e.cookie) {
        PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s: Wrong cookie rcvd in detach ack (ifdx %x, cookie %u,%u)\n", fn,
               e.if_index, r->cookie, e.cookie);
        a.status = VIM_STATUS_WRONG_COOKIE;
        return;
    }
    // A record no longer wanted active answers from the counters stored in it; one wanted active
    // again is read live, by port channel or by port.
    if (!(r->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE))
        qk_set_stats_cp_from_dp(&a.stats, r->port_stats);
    else if (kind == IF_INDEX_TYPE_ETH_PORT_CHANNEL)
        qk_port_get_pc_stats(e.if_index, &a.stats);
    else
        qk_port_get_stats(e.if_index, &a.stats);
    // The first acknowledgement clears this flag, so a repeat still gets counters and status 0 but
    // cannot unbind the vEth or free the record a second time.
    if (!(r->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED)) {
        PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR Rcvd duplicate detach ack for ifidx %x\n", e.if_index);
        a.status = 0;
        return;
    }
    r->flags &= ~(QK_ATT_INFO_FLAG_UPDATE_PENDING | QK_ATT_INFO_FLAG_STATUS_PENDING | QK_ATT_INFO_FLAG_CPM_ATTACHED |
                  QK_ATT_INFO_FLAG_NOTIFY_SENT);
    // The vEth index is read from the record, so this has to come before the branch below that may
    // free it.
    if (kind == IF_INDEX_TYPE_LVETH)
        qk_detach_veth(r->veth_if_index);
    if (r->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE) {
        // After the free, r must not be used; the closing log therefore takes its values from the
        // request entry.
        qk_port_queue_attach_retry(r);
    } else if (qk_attach_info *partner = qk_free_attach_info(r, 0)) {
        qk_port_check_attach(partner);
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: ifidx=0x%08x cookie=%u\n", fn, e.if_index, e.cookie);
    a.status = 0;
}

}  // namespace

// The empty last callback means that a wrong cookie is only reported here, with no new
// announcement of the port.
int qk_port_det_ack_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    static const qk_pa_batch_codec<vim_hsw_det_ack2_req_pld_t, vim_hsw_det_ack2_rsp_pld_t> codec = {
        vim_hsw_det_ack2_req_pld_to_struct, vim_hsw_det_ack2_rsp_pld_get_tlv_sz, vim_hsw_det_ack2_rsp_pld_to_tlv,
        "DPA_INVALID_ARG trouble converting det ack rsp to TLV\n"};
    return qk_pa_answer_batch(req, opcode, QK_OPC_VIM_DET_ACK, payload, length, "qk_port_det_ack_handler", codec, entry,
                              [](const vim_hsw_det_ack2_rsp_pld_t &) {});
}
