// Pinning of the acknowledged local vEths: the supervisor's paged pinning
// request (141344) and the vEth slots of the tracker's fabric view.
#include <cstring>

#include "codec/hsw_agents_switch_msgs.h"
#include "codec/vim_msgs.h"
#include "agents/diag/dpa_ccheck.h"
#include "if_index.h"
#include "qk_pa_log.h"
#include "qk_port_stats.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "codec/tlvu.h"
#include "qk_byteorder.h"

// Reports which sub-group each acknowledged local vEth is pinned to, by walking attach_list and
// reading port information from the data path. One path decodes a TLV request, gathers one page of
// entries in a heap block, encodes it and sends it as the response. The other fills empty slots in
// an answer block whose channel and sub-group records the caller has already laid out. Both go
// from the vEth's LTL to its port information, then through the port-channel LTL to the channel's
// interface index. No position is kept between calls, so a paged request carries its own.
static_assert(sizeof(vim_hsw_pinning_info_t) == 16);
// The reply's allocation is computed from these two sizes (8 + 16 per entry), so a change to
// either struct must reach that sum too.
static_assert(sizeof(vim_hsw_pinning_info_rsp_pld_t) == 8);

namespace {

// Port information: the fields pinning reads.
enum : uint32_t { PI_IF_INDEX = 4, PI_PINNED_SGID = 604, PI_PC_LTL_USED = 740, PI_DEV_NAME = 787 };
static_assert(PI_DEV_NAME < QK_PORT_INFO_SIZE);
constexpr uint32_t PC_LTL_FIRST = 1040, PC_LTL_LAST = 1047, NAME_MAX = 31;

bool acknowledged_lveth(const qk_attach_info *a)
{
    uint8_t kind = 0;
    if_index_get_type(a->if_index, &kind);
    return (a->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED) && kind == IF_INDEX_TYPE_LVETH;
}

using fv_answer_t = hsw_agents_vtracker_fabv_pcinfo_data_t;
using fv_channel_t = hsw_agents_vtracker_fabv_pc_pinning_info_data_t;
using fv_subgroup_t = hsw_agents_vtracker_fabv_sgidinfo_t;
using fv_slot_t = hsw_agents_vtracker_fabv_intf_info_t;
// The two walkers below step through raw memory by these sizes, with each record starting right
// where the previous one ends.
static_assert(sizeof(fv_answer_t) == 8 && sizeof(fv_channel_t) == 8 && sizeof(fv_subgroup_t) == 8 &&
              sizeof(fv_slot_t) == 36);

// The sub-group record after `sg` in the answer block.
fv_subgroup_t *next_subgroup(fv_subgroup_t *sg)
{
    // With cnt9 = 2 and cnt10 = 3 the next sub-group starts 8 + 5 * 36 = 188 bytes after this one.
    // Both counts must be filled in before the block is walked.
    auto *slots = reinterpret_cast<fv_slot_t *>(sg + 1);
    return reinterpret_cast<fv_subgroup_t *>(slots + sg->cnt9 + sg->cnt10);
}

// The channel record after `pc`.
fv_channel_t *next_channel(fv_channel_t *pc)
{
    // A channel's end is found by stepping over its sub-groups; with num_sgid 0 the next channel
    // starts directly after this 8-byte header.
    auto *sg = reinterpret_cast<fv_subgroup_t *>(pc + 1);
    for (uint32_t i = 0; i < pc->num_sgid; i++)
        sg = next_subgroup(sg);
    return reinterpret_cast<fv_channel_t *>(sg);
}

}  // namespace

// Returns -1 only for bad arguments. Later failures return 0, and when memory or encoding fails no
// response is sent.
int qk_port_veth_pinning_info_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    PA_LOG(QKDEBUG_DEBUG, "Entered qk_port_veth_pinning_info_req_handler\n");
    if (!payload || length == 0 || opcode != QK_OPC_VIM_PINNING_INFO_REQ) {
        PA_LOG(QKDEBUG_LOG, "DPA_INVALID_ARG reqlen = %d\n", (int)length);
        return -1;
    }
    vim_hsw_pinning_info_req_pld_t *r = nullptr;
    // These stay 0 if decoding fails, so the walk adds nothing and the requester still gets an
    // empty reply.
    uint32_t max = 0, after = 0;
    if (vim_hsw_pinning_info_req_pld_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR payload to struct returned error\n");
    } else {
        // A request for 0 entries means no limit of its own, so the length of the whole attach
        // list is used.
        max = r->max_entries ? r->max_entries : attach_list_num;
        // The interface index the previous page ended on; entries up to and including it are
        // skipped.
        after = r->if_index;
    }
    if (r)
        tlvu_free(r);
    uint32_t eligible = 0;
    for (qk_attach_info *a = attach_list.first; a; a = a->list.next)
        if (acknowledged_lveth(a))
            eligible++;
    // An upper bound: it also counts vEths at or below `after` and those without an LTL, which the
    // walk skips. With 10 eligible and a maximum of 4, room is 4 and the block takes 8 + 16 * 4 =
    // 72 bytes.
    uint32_t room = eligible;
    if (max < room) {
        PA_LOG(QKDEBUG_DEBUG, "Count has exceeded the max limit that can fit in a single message\n");
        room = max;
    }
    uint32_t bytes = 8 + 16 * room;
    auto *rsp = static_cast<vim_hsw_pinning_info_rsp_pld_t *>(qk_heap_alloc(qk_agent_heap, bytes));
    if (!rsp) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem\n");
        return 0;
    }
    // The walk relies on count starting at 0, and `more` stays 0 unless it is set below.
    memset(rsp, 0, bytes);
    // The limit is checked before each entry: a maximum of 0 walks nothing.
    for (qk_attach_info *a = attach_list.first; a && rsp->count < max; a = a->list.next) {
        if (!acknowledged_lveth(a) || a->if_index <= after)
            continue;
        uint32_t ltl = qk_ifindex_to_lltl(a->veth_if_index);
        if (ltl == 0) {
            PA_LOG(QKDEBUG_DEBUG, "%s: veth_ltl not found for veth if_index 0x%x\n",
                   "qk_port_veth_pinning_info_req_handler", a->veth_if_index);
            continue;
        }
        uint8_t info[QK_PORT_INFO_SIZE], pc[QK_PORT_INFO_SIZE];
        // The results of the reads are not checked; the zeroed buffers keep stack contents out of
        // the reply if a read fills in nothing.
        memset(info, 0, sizeof info);
        memset(pc, 0, sizeof pc);
        dpa_qk_get_port_info(ltl, info);
        dpa_qk_get_port_info(qk_get_host32(info + PI_PC_LTL_USED), pc);
        vim_hsw_pinning_info_t *e = &rsp->entries[rsp->count++];
        e->if_index = a->if_index;
        e->veth_if_index = a->veth_if_index;
        e->f41 = qk_get_host32(info + PI_PINNED_SGID);
        e->f1004 = qk_get_host32(pc + PI_IF_INDEX);
    }
    // Set whenever the page is full, without looking for a further vEth, so the page after it can
    // turn out empty.
    if (max && rsp->count >= max)
        rsp->more = 1;
    uint32_t size = vim_hsw_pinning_info_rsp_pld_get_tlv_sz(rsp);
    void *out = (int32_t)size > 0 ? qk_heap_alloc(qk_agent_heap, size) : nullptr;
    if (!out) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem\n");
    } else {
        uint32_t cap = size, len = 0;
        if (vim_hsw_pinning_info_rsp_pld_to_tlv(rsp, &out, &cap, 0, &len, TLVU_ENCODE_CALLER_BUFFER) != 0)
            PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ARG trouble converting pinning info rsp to TLV\n");
        else
            qk_agent_send_response(req, out, len);
        qk_heap_free(qk_agent_heap, out);
    }
    qk_heap_free(qk_agent_heap, rsp);
    return 0;
}

// Expects the fabric-view block with its counts filled in, and changes only the vEth slots. A vEth
// that can't be placed is skipped and the result is still 0.
int qk_vtracker_fabric_view_veth_info_get(void *block)
{
    const char *fn = "qk_vtracker_fabric_view_veth_info_get";
    auto *ans = static_cast<fv_answer_t *>(block);
    for (qk_attach_info *a = attach_list.first; a; a = a->list.next) {
        if (!acknowledged_lveth(a))
            continue;
        uint32_t ltl = qk_ifindex_to_lltl(a->veth_if_index);
        if (ltl == 0) {
            PA_LOG(QKDEBUG_DEBUG, "%s: veth_ltl not found for veth if_index 0x%x", fn, a->veth_if_index);
            continue;
        }
        uint8_t info[QK_PORT_INFO_SIZE], pinned[QK_PORT_INFO_SIZE];
        memset(info, 0, sizeof info);
        memset(pinned, 0, sizeof pinned);
        dpa_qk_get_port_info(ltl, info);
        uint32_t pinned_ltl = qk_get_host32(info + PI_PC_LTL_USED);
        dpa_qk_get_port_info(pinned_ltl, pinned);
        // Only a vEth whose traffic uses one of the port-channel LTLs 1040 to 1047 has a channel
        // record to look for.
        if (pinned_ltl < PC_LTL_FIRST || pinned_ltl > PC_LTL_LAST)
            continue;
        uint32_t channel = qk_get_host32(pinned + PI_IF_INDEX);
        fv_channel_t *pc = reinterpret_cast<fv_channel_t *>(ans + 1);
        uint32_t i = 0;
        for (; i < ans->num_pc && pc->f4 != channel; i++)
            pc = next_channel(pc);
        if (i == ans->num_pc) {
            PA_LOG(QKDEBUG_DEBUG, "%s: rsp_pc_idx > %d for veth if_index 0x%x", fn, (int)PC_LTL_LAST,
                   a->veth_if_index);
            continue;
        }
        uint32_t sgid = qk_get_host32(info + PI_PINNED_SGID);
        fv_subgroup_t *sg = reinterpret_cast<fv_subgroup_t *>(pc + 1);
        uint32_t k = 0;
        for (; k < pc->num_sgid && sg->f8 != sgid; k++)
            sg = next_subgroup(sg);
        if (k == pc->num_sgid)
            continue;
        // The first cnt9 slots of a sub-group are passed over; vEths go only into the cnt10 slots
        // behind them.
        fv_slot_t *slot = reinterpret_cast<fv_slot_t *>(sg + 1) + sg->cnt9;
        for (uint32_t s = 0; s < sg->cnt10; s++, slot++) {
            // An interface index of 0 marks a free slot, so unused slots must arrive zeroed. If
            // none is free, the vEth is left out without a log line.
            if (slot->if_index != 0)
                continue;
            slot->if_index = a->veth_if_index;
            const char *name = reinterpret_cast<const char *>(info + PI_DEV_NAME);
            size_t n = strnlen(name, NAME_MAX);
            // The copy takes at most 31 bytes and adds no terminator; clearing the field first
            // supplies the zeros behind the name.
            memset(slot->name, 0, sizeof slot->name);
            memcpy(slot->name, name, n);
            break;
        }
    }
    return 0;
}
