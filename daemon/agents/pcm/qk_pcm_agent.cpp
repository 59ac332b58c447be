// Port-channel allocation: the profile's channel entry and logical port in
// the data path, bound to the channel interface index of its
// channel-number object (supervisor mode) or of channel number 0 (OpFlex
// mode), and the mapping of profiles to channel interfaces.
#include <cstdio>
#include <cstring>

#include "agents/port/portagent_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/cdm/qk_cdm_ops.h"
#include "qk_pcm.h"
#include "if_index.h"
#include "if_name.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "agents/cdm/qk_cdm_log.h"

// Maps a profile's pp_id to the interface index of its channel-number object. The object and the
// channel port can come in either order: whichever of qk_parse_chan_num_cfg and
// qk_allocate_channel runs second finds what the other left and binds the two.
qk_int32_list_t qk_ppid_chan_list;
qk_mempool_t *qk_ppid_chan_pool;

namespace {

constexpr uint32_t CP_TYPE_OPFLEX = 2;

// Builds the index from channel number 0 whatever the profile, so in this mode profiles share one
// index and qk_ppid_chan_list is not consulted.
uint32_t opflex_chan_if_index(const char *fn)
{
    if_index_t i = 0;
    if_index_eth_port_channel_init(&i, 0);
    PCM_LOG(QKDEBUG_DEBUG, "%s: Hardcoding chan_if_ind %d for QWPA\n", fn, (int)i);
    return i;
}

// Returns 0 when the profile has no entry yet, which qk_allocate_channel takes as a reason to
// leave the port unbound for now.
uint32_t chan_if_index_of(uint32_t pp_id, const char *fn)
{
    if (qk_dpa_get_cp_type() == CP_TYPE_OPFLEX)
        return opflex_chan_if_index(fn);
    uint32_t idx = 0;
    if (!qk_int32_list_get_data(&qk_ppid_chan_list, pp_id, &idx))
        return 0;
    return idx;
}

// fail_fmt must take a string and then an int, because the warning passes the name and the LTL. A
// failure is logged and not returned, so callers carry on without the name.
void set_ifname(const char *fn, uint32_t pc_ltl, uint32_t idx, const char *fail_fmt)
{
    char name[16] = {};
    snprintf_if_index_short(name, sizeof name, idx);
    PCM_LOG(QKDEBUG_DEBUG, "%s: Setting ifname %s on if_index %x, ltl %d\n", fn, name, idx, (int)pc_ltl);
    // The count covers the whole 16-byte buffer, not the string length, so the zero bytes after
    // the name go along with it.
    uint32_t count = sizeof name;
    if (qk_dpa_call_indirect1(CDM_OP_SET_PORT_IFNAME, pc_ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, name, 0, &count) !=
        QK_DPA_STATUS_OK)
        PCM_LOG(QKDEBUG_WARNING, fail_fmt, name, (int)pc_ltl);
}

}  // namespace

int qk_pcm_agent_init(void)
{
    // An element holds the list's own entry plus 4 bytes for the interface index. That 4 has to
    // match the data size given to qk_int32_list_create_data below.
    qk_ppid_chan_pool = qk_mempool_create("PPID-CHAN", QK_INT32_LIST_ENTRY_SIZE + 4);
    if (!qk_ppid_chan_pool || qk_int32_list_create_data(&qk_ppid_chan_list, 4, qk_ppid_chan_pool) != 0) {
        PCM_LOG(QKDEBUG_ERROR, "%s: mempool_create failed for ppid-chan mapping\n", __func__);
        if (qk_ppid_chan_pool)
            qk_mempool_destroy(qk_ppid_chan_pool);
        qk_ppid_chan_pool = nullptr;
        return -1;
    }
    return 0;
}

// The pool goes last because the list's entries were taken from it. Clearing the list and the pool
// pointer makes a second call do nothing, and the checks let this run after a failed or skipped
// init.
void qk_pcm_agent_exit(void)
{
    if (qk_ppid_chan_list.pool) {
        qk_int32_list_remove_entries(&qk_ppid_chan_list);
        qk_int32_list_destroy(&qk_ppid_chan_list);
    }
    memset(&qk_ppid_chan_list, 0, sizeof qk_ppid_chan_list);
    if (qk_ppid_chan_pool)
        qk_mempool_destroy(qk_ppid_chan_pool);
    qk_ppid_chan_pool = nullptr;
}

uint32_t dpa_qk_get_pce_ind_from_ppid(uint32_t pp_id, uint32_t *pce_ind)
{
    return cdm_dp_get_u32(CDM_OP_GET_PCE_IND_FROM_PPID, pp_id, pce_ind);
}

// Returns the channel's LTL, or -1. It may be called again for a profile that has a channel: the
// LTL is reused and the steps from qk_add_port_to_profile on are repeated. Failing to find,
// allocate or create the port ends the call, while failing to set its attributes is logged and the
// port is kept.
int qk_allocate_channel(qk_profile_cfg *p)
{
    const char *fn = __func__;
    if (!p) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return -1;
    }
    uint32_t pc_ltl = 0;
    // In both modes a successful lookup that yields 0 means there is no channel port yet, which
    // leads to the allocation below.
    if (qk_dpa_get_cp_type() == CP_TYPE_OPFLEX) {
        if (cdm_dp_get_u32(CDM_OP_FIND_PC_AND_UPDATE, p->pp_id, &pc_ltl) != QK_DPA_STATUS_OK) {
            PCM_LOG(QKDEBUG_ERROR, "%s: qk_find_pc_and_update %d failed\n", fn, (int)p->pp_id);
            return -1;
        }
    } else if (cdm_dp_get_u32(CDM_OP_GET_PC_LTL_FROM_PPID, p->pp_id, &pc_ltl) != QK_DPA_STATUS_OK) {
        PCM_LOG(QKDEBUG_ERROR, "%s: get_pc_ltl_from_ppid %d failed\n", fn, (int)p->pp_id);
        return -1;
    }
    uint32_t idx = chan_if_index_of(p->pp_id, fn);
    if (pc_ltl) {
        PCM_LOG(QKDEBUG_DEBUG, "%s: pc_ltl %d already allocated\n", fn, (int)pc_ltl);
    } else {
        PCM_LOG(QKDEBUG_DEBUG, "%s: allocating channel for pp_id %d\n", fn, (int)p->pp_id);
        if (cdm_dp_get_u32(CDM_OP_ALLOC_PC_FOR_PPID, p->pp_id, &pc_ltl) != QK_DPA_STATUS_OK || !pc_ltl) {
            PCM_LOG(QKDEBUG_ERROR, "%s: get_pc_ltl_from_ppid %d failed\n", fn, (int)p->pp_id);
            return -1;
        }
        if (cdm_dp_set_u32(CDM_OP_CREATE_PORT, pc_ltl, 3) != QK_DPA_STATUS_OK) {
            PCM_LOG(QKDEBUG_ERROR, "%s: dpa_qk_create_port failed %d\n", fn, (int)pc_ltl);
            return -1;
        }
        // Stored on the port before the binding at the end, because qk_set_chan_if_index reads the
        // entry index back from the port.
        uint32_t pce = CDM_PCE_NONE;
        if (dpa_qk_get_pce_ind_from_ppid(p->pp_id, &pce) != QK_DPA_STATUS_OK)
            PCM_LOG(QKDEBUG_ERROR, "%s: dpa_qk_get_pce_ind_from_ppid failed %d\n", fn, (int)p->pp_id);
        if (cdm_dp_set_u32(CDM_OP_SET_PORT_PC_ENTRY_INDEX, pc_ltl, pce) != QK_DPA_STATUS_OK)
            PCM_LOG(QKDEBUG_ERROR, "%s: dpa_qk_set_port_pc_entry_index failed pc_ltl %d\n", fn, (int)pc_ltl);
        if (cdm_dp_set_u32(CDM_OP_SET_PORT_PPID, pc_ltl, p->pp_id) != QK_DPA_STATUS_OK)
            PCM_LOG(QKDEBUG_ERROR, "%s: dpa_qk_set_port_ppid failed pc_ltl %d\n", fn, (int)pc_ltl);
    }
    qk_add_port_to_profile(p, pc_ltl);
    // With no index known the port stays unbound; qk_parse_chan_num_cfg finds it by pp_id and
    // binds it when the channel-number object arrives.
    if (idx) {
        qk_set_chan_if_index(pc_ltl, idx);
        set_ifname(fn, pc_ltl, idx, "Setting ifname %s failed for %d \n");
    }
    return (int)pc_ltl;
}

// Ties port and interface together in both directions, index to LTL and LTL to index, then numbers
// the channel entry and creates the attachment. The result is that of the attach call alone;
// earlier failures show up just in the log.
int qk_set_chan_if_index(uint32_t pc_ltl, uint32_t idx)
{
    const char *fn = __func__;
    uint32_t pce = CDM_PCE_NONE;
    if (cdm_dp_get_u32(CDM_OP_GET_PORT_PC_ENTRY_INDEX, pc_ltl, &pce) != QK_DPA_STATUS_OK)
        PCM_LOG(QKDEBUG_ERROR, "%s: dpa_qk_get_port_pc_entry_index failed pc_ltl %d\n", fn, (int)pc_ltl);
    if (cdm_dp_set_u32(CDM_OP_PIXM_GLTL_SET_LLTL, idx, pc_ltl) != QK_DPA_STATUS_OK)
        PCM_LOG(QKDEBUG_ERROR, "%s: gltl-lltl setting failed if_ind %x pc_ltl %d\n", fn, idx, (int)pc_ltl);
    if (cdm_dp_set_u32(CDM_OP_SET_PORT_IF_INDEX, pc_ltl, idx) != QK_DPA_STATUS_OK)
        PCM_LOG(QKDEBUG_ERROR, "%s: failed to set if_ind for pc_ltl %d\n", fn, (int)pc_ltl);
    // The number is logged one higher than it is stored, so 0 appears as 1. An index that yields
    // no channel number falls back to 0.
    uint16_t chan = 0;
    if (if_index_port_channel_get_channel_num(idx, &chan) != 0)
        chan = 0;
    PCM_LOG(QKDEBUG_DEBUG, "%s: chan_num %d\n", fn, chan + 1);
    cdm_dp_set_u32(CDM_OP_SET_CHANNEL_NUMBER, pce, chan);
    return qk_portagent_pc_attach_create(idx);
}

// Undoes the allocation and the binding. Failed steps do not stop the rest, so a non-null profile
// gives 0 whatever the data path answered.
int qk_deallocate_channel(qk_profile_cfg *p, uint32_t pc_ltl)
{
    const char *fn = __func__;
    if (!p) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return -1;
    }
    uint32_t idx = chan_if_index_of(p->pp_id, fn);
    qk_portagent_pc_attach_delete(idx);
    qk_remove_port_from_profile(p, pc_ltl);
    char name[16] = {};
    uint32_t count = sizeof name;
    if (qk_dpa_call_indirect1(CDM_OP_SET_PORT_IFNAME, pc_ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, name, 0, &count) !=
        QK_DPA_STATUS_OK)
        PCM_LOG(QKDEBUG_WARNING, "Setting ifname %s failed for %d \n", name, (int)pc_ltl);
    // Read back from the port instead of reusing idx, so the mapping cleared below is the one the
    // data path holds for this LTL.
    uint32_t gltl = 0;
    if (cdm_dp_get_u32(CDM_OP_PIXM_LLTL_GET_GLTL, pc_ltl, &gltl) != QK_DPA_STATUS_OK)
        PCM_LOG(QKDEBUG_ERROR, "%s: Get gltl failed for %d\n", fn, (int)pc_ltl);
    uint8_t one = 1;
    qk_dpa_call_indirect1(CDM_OP_DEL_PORT_L2_ENTRIES_FROM_ALL_BDS, pc_ltl, QK_DPA_FLAG_IN, &one, 1, nullptr);
    if (cdm_dp_set_u32(CDM_OP_PIXM_GLTL_SET_LLTL, gltl, 0) != QK_DPA_STATUS_OK)
        PCM_LOG(QKDEBUG_ERROR, "%s: Clear gltl %x failed\n", fn, gltl);
    // Destroyed last, because the steps above address the port by its LTL.
    cdm_dp_set_u32(CDM_OP_DESTROY_PORT, pc_ltl, 0);
    return 0;
}

// The object's id is the channel interface index and the message carries the pp_id. The decoded
// struct belongs to this function, which frees it after use and also when a failed decode leaves
// one behind.
int qk_parse_chan_num_cfg(const void *tlv, uint32_t len, cdm_od_op_t *op)
{
    const char *fn = __func__;
    if (!op || !tlv) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    eth_pcm_cdm_chan_cfg_t *c = nullptr;
    if (eth_pcm_cdm_chan_cfg_to_struct(&c, tlv, (int)len, 0) != 0) {
        PCM_LOG(QKDEBUG_ERROR, "%s: eth_pcm_cdm_chan_cfg_to_struct failed\n", fn);
        if (c)
            tlvu_free(c);
        return (int)CDM_ERR_NOT_TAKEN;
    }
    if (!c) {
        PCM_LOG(QKDEBUG_ERROR, "%s: eth_pcm_cdm_chan_cfg_to_struct returned NULL\n", fn);
        return -1;
    }
    uint32_t idx = op->oid.id.num, pp_id = c->pp_id;
    PCM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d chan_if_ind %x\n", fn, (int)pp_id, idx);
    uint32_t old = 0;
    // An index stored earlier is detached and its interface object deleted before the new one is
    // recorded. This also runs when the same index arrives again; an existing port is then bound
    // anew further down.
    if (qk_int32_list_get_data(&qk_ppid_chan_list, pp_id, &old) && old) {
        PCM_LOG(QKDEBUG_DEBUG, "%s: old_chan_if_ind %x\n", fn, old);
        qk_portagent_pc_attach_delete(old);
        qk_del_intf_obj_from_dp(old);
    }
    if (qk_int32_list_add_data(&qk_ppid_chan_list, pp_id, &idx) == 0)
        PCM_LOG(QKDEBUG_DEBUG, "%s: Added ppid %d chan_if_ind %x to qk_ppid_chan_list\n", fn, (int)pp_id, idx);
    else
        PCM_LOG(QKDEBUG_ERROR, "%s: Failed to add ppid %d chan_if_ind %x to qk_ppid_chan_list\n", fn, (int)pp_id, idx);
    uint32_t pc_ltl = 0;
    cdm_dp_get_u32(CDM_OP_GET_PC_LTL_FROM_PPID, pp_id, &pc_ltl);
    if (pc_ltl && idx) {
        qk_set_chan_if_index(pc_ltl, idx);
        set_ifname(fn, pc_ltl, idx, "Setting ifname %s failed for %d\n");
    }
    tlvu_free(c);
    return 0;
}

// Unlike qk_deallocate_channel this does not destroy the port or take it out of the profile. The
// port loses its interface index, so a later channel-number object can bind it again.
void qk_cleanup_chan_num_object(uint32_t pp_id, uint32_t idx)
{
    const char *fn = __func__;
    qk_int32_list_remove(&qk_ppid_chan_list, pp_id);
    if (qk_int32_list_add(&qk_modified_ppid_list, pp_id) == 0)
        PCM_LOG(QKDEBUG_DEBUG, "%s: added pp_id %d to modified list\n", fn, (int)pp_id);
    else
        PCM_LOG(QKDEBUG_ERROR, "%s: pp_id %d add to modified list failed\n", fn, (int)pp_id);
    uint32_t pc_ltl = 0;
    cdm_dp_get_u32(CDM_OP_GET_PC_LTL_FROM_PPID, pp_id, &pc_ltl);
    PCM_LOG(QKDEBUG_DEBUG, "%s: pc_ltl %d\n", fn, (int)pc_ltl);
    if (pc_ltl) {
        cdm_dp_set_u32(CDM_OP_SET_PORT_IF_INDEX, pc_ltl, 0);
        uint32_t pce = CDM_PCE_NONE;
        cdm_dp_get_u32(CDM_OP_GET_PORT_PC_ENTRY_INDEX, pc_ltl, &pce);
        if (pce != CDM_PCE_NONE)
            cdm_dp_set_u32(CDM_OP_SET_CHANNEL_NUMBER, pce, 4096);
    } else {
        PCM_LOG(QKDEBUG_INFO, "%s: pc_ltl is zero for pp_id %d\n", fn, (int)pp_id);
    }
    if (idx) {
        qk_del_intf_obj_from_dp(idx);
        cdm_dp_set_u32(CDM_OP_PIXM_GLTL_SET_LLTL, idx, 0);
        qk_portagent_pc_attach_delete(idx);
    } else {
        PCM_LOG(QKDEBUG_ERROR, "%s: pc if_ind zero for pp_id %d\n", fn, (int)pp_id);
    }
}

// Reverse lookup by walking the list. Key 0 starts the walk and ends it, so 0 can also serve as
// the not-found result. With index A under pp_id 5 and B under 9, asking for B passes over 5 and
// returns 9. If two profiles hold the same index, the first one reached wins.
uint32_t qk_get_ppid_from_channel(uint32_t idx)
{
    for (uint32_t pp = qk_int32_list_find_next(&qk_ppid_chan_list, 0); pp;
         pp = qk_int32_list_find_next(&qk_ppid_chan_list, pp)) {
        uint32_t d = 0;
        if (qk_int32_list_get_data(&qk_ppid_chan_list, pp, &d) && d == idx)
            return pp;
    }
    return 0;
}
