// The supervisor's VIM statistics requests: read (141338), or clear then
// read (141339), the counters of listed attached interfaces; each answer is
// followed by a push of every vEth's counters.
#include <cstring>

#include "codec/vim_msgs.h"
#include "if_index.h"
#include "qk_pa_log.h"
#include "qk_port_stats.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "codec/tlvu.h"

namespace {

void answer_entry(const vim_hsw_stats_req_info_t *in, vim_hsw_stats_rsp_info_t *out, bool clear)
{
    const char *fn = "qk_port_stats_req_handler";
    // Both indexes are echoed before any check, so an entry that fails can still be matched to its
    // request.
    out->veth_if_index = in->veth_if_index;
    out->if_index = in->if_index;
    uint8_t kind = 0;
    if_index_get_type(in->veth_if_index, &kind);
    // Attach records are keyed by the local index. For a VETH kind that is the request's if_index;
    // for other kinds the index in the veth_if_index field is itself the key.
    uint32_t if_index = kind == IF_INDEX_TYPE_VETH ? in->if_index : in->veth_if_index;
    qk_attach_info *info = qk_port_get_attach(if_index);
    if (!info) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: No attach info for ifindex 0x%x stats req", fn, if_index);
        out->status = QK_VIM_ERR_NO_ATTACH;
        return;
    }
    // The local interface may now carry another vEth; its counters must not be reported, or
    // cleared, under the requested one.
    if (kind == IF_INDEX_TYPE_VETH && info->veth_if_index != in->veth_if_index) {
        PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s: veth mismatch (%x, %x)", fn, info->veth_if_index,
               in->veth_if_index);
        out->status = QK_VIM_ERR_VETH_MISMATCH;
        return;
    }
    bool channel = kind == IF_INDEX_TYPE_ETH_PORT_CHANNEL;
    // A failed clear is only logged and the read still follows, so the entry's status reflects the
    // read alone.
    if (clear && (channel ? qk_clear_pc_stats(if_index) : qk_port_clear_stats(if_index)) != 0)
        PA_LOG(QKDEBUG_LOG, "DPA_PORT_ERR %s: clear failed (%x)", fn, if_index);
    int rc = channel ? qk_port_get_pc_stats(if_index, &out->stats) : qk_port_get_stats(if_index, &out->stats);
    out->status = rc == 0 ? 0u : (uint32_t)QK_VIM_ERR_NOT_READ;
}

}  // namespace

// Returns -1 when the opcode, payload, decoding or response record fails, before any counter is
// touched. Later failures are logged and the result is still 0.
int qk_port_stats_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_port_stats_req_handler";
    PA_LOG(QKDEBUG_DEBUG, "opcode %d, reqlen %d", (int)opcode, (int)length);
    bool clear;
    if (opcode == QK_OPC_VIM_STATS_CLEAR_REQ)
        clear = true;
    else if (opcode == QK_OPC_VIM_STATS_REQ)
        clear = false;
    else
        return -1;
    if (!payload)
        return -1;
    vim_hsw_stats_req_pld_t *r = nullptr;
    int err = vim_hsw_stats_req_pld_to_struct(&r, payload, (int)length, 0);
    if (err != 0 || !r) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Error %x parsing veth stats collect request", (unsigned)err);
        // A failed decode may still have handed back a structure, which has to be released here.
        if (r)
            tlvu_free(r);
        return -1;
    }
    size_t bytes = sizeof(vim_hsw_stats_rsp_pld_t) + (size_t)r->count * sizeof(vim_hsw_stats_rsp_info_t);
    auto *rsp = static_cast<vim_hsw_stats_rsp_pld_t *>(qk_heap_alloc(qk_agent_heap, (uint32_t)bytes));
    if (!rsp) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY No mem to create veth stats collect response");
        tlvu_free(r);
        return -1;
    }
    // Zeroing starts the count at 0 and leaves the counters of failed entries at zero.
    memset(rsp, 0, bytes);
    for (uint32_t i = 0; i < r->count; i++) {
        // One bad entry does not stop the rest: its error goes into its own status, and the
        // response keeps the request's order and count.
        answer_entry(&r->entries[i], &rsp->entries[i], clear);
        rsp->count++;
    }
    uint32_t size = vim_hsw_stats_rsp_pld_get_tlv_sz(rsp);
    // A size of 0, or one that is negative when taken as signed, gets no buffer and ends in the
    // same message as a failed allocation.
    void *out = (int32_t)size > 0 ? qk_heap_alloc(qk_agent_heap, size) : nullptr;
    if (!out) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem");
    } else {
        uint32_t room = size, len = 0;
        // The encoder writes into the buffer allocated above, and len, not size, is the length
        // sent.
        if (vim_hsw_stats_rsp_pld_to_tlv(rsp, &out, &room, 0, &len, TLVU_ENCODE_CALLER_BUFFER) != 0)
            PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR trouble converting stats rsp to TLV");
        else
            qk_agent_send_response(req, out, len);
        qk_heap_free(qk_agent_heap, out);
    }
    qk_heap_free(qk_agent_heap, rsp);
    tlvu_free(r);
    PA_LOG(QKDEBUG_DEBUG, "%s: Starting interface stats collection and push to CPM", fn);
    // Runs after the answer has been handled, even when none could be built or encoded.
    qk_stats_collect();
    return 0;
}
