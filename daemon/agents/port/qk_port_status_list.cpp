// The list of port states that the data path answers after applying
// configuration: per port the other agents kept in step, the attach record
// updated and, for ports the supervisor holds, the change reported in one
// port status notification.
#include <cstring>

#include <hsw/qk_cfg_dp.h>

#include "agents/lacp/lacp_cfg.h"
#include "agents/lacp/lacp_ports.h"
#include "agents/portsec/portsec_cfg.h"
#include "agents/span/span_ports.h"
#include "agents/port/qk_port_agent.h"
#include "agents/evb/qk_evb.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/pcm/qk_pcm.h"
#include "codec/vim_msgs.h"
#include "dpa_call.h"
#include "agents/diag/dpa_ccheck.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"

namespace {

enum : uint16_t {
    OP_GET_PPID_FROM_LTL = 797,
    OP_GET_PCE_IND_FROM_PPID = 804,
    OP_SET_PORT_LACP_STATE = 822,
};

enum : uint8_t { STATE_UP = 1, STATE_DOWN = 2 };
inline constexpr uint32_t PCE_NONE = 8;
inline constexpr uint32_t STATUS_LIST_MAX = QK_CFG_APPLY_MAX_STATUS;
// Offset of the port's segment id in the information record.
inline constexpr size_t PORT_INFO_SEGMENT = 752;

bool veth_like(uint32_t l) { return (l >= 50 && l <= 1039) || l == 6 || l == 16; }
bool uplink(uint32_t l) { return l >= 18 && l <= 49; }
bool channel(uint32_t l) { return l >= 1040 && l <= 1047; }

void kickstart_lacp(uint32_t ltl)
{
    const char *fn = "port_kickstart_lacp";
    uint32_t pp_id = 0;
    if (qk_dpa_call_indirect1(OP_GET_PPID_FROM_LTL, ltl, QK_DPA_FLAG_OUT, &pp_id, 4, nullptr) != QK_DPA_STATUS_OK ||
        pp_id == 0) {
        PA_LOG(QKDEBUG_LOG, "DPA_LTL_ERR %s: get_ppid_from_ltl failed for ltl %d\n", fn, (int)ltl);
        return;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: ppid %d\n", fn, (int)pp_id);
    qk_profile_cfg *p = qk_find_prof_by_ppid(pp_id);
    if (!p || !p->present[QK_CFG_CHANNEL] ||
        (p->cfg.chan_mode != QK_CHAN_MODE_ACTIVE && p->cfg.chan_mode != QK_CHAN_MODE_PASSIVE) ||
        !qk_lacp_agent_is_port_down(ltl))
        return;
    uint32_t pce = PCE_NONE;
    qk_dpa_call_indirect1(OP_GET_PCE_IND_FROM_PPID, pp_id, QK_DPA_FLAG_OUT, &pce, 4, nullptr);
    PA_LOG(QKDEBUG_DEBUG, "%s: pce_ind %d\n", fn, (int)pce);
    if (pce == PCE_NONE) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: pce_ind is not valid\n", fn);
        return;
    }
    uint32_t zero = 0;
    qk_dpa_call_indirect1(OP_SET_PORT_LACP_STATE, ltl, QK_DPA_FLAG_IN, &zero, 4, nullptr);
    qk_lacp_agent_cfg_change(ltl, pce, p->cfg.chan_mode == QK_CHAN_MODE_ACTIVE ? 1 : 2, 0, 1);
}

// The port's information record, read for its segment (and the debug log).
bool read_port_info(uint32_t ltl, uint8_t *info)
{
    memset(info, 0, QK_PORT_INFO_SIZE);
    PA_LOG(QKDEBUG_DEBUG, "Read port_info for LTL %d\n", (int)ltl);
    if (dpa_qk_get_port_info(ltl, info) != QK_DPA_STATUS_OK)
        return false;
    uint32_t l = 0;
    memcpy(&l, info, 4);
    PA_LOG(QKDEBUG_DEBUG, "Got port_info L: %d, A: %d, F: %d\n", (int)l, (int)info[4], (int)info[5]);
    return true;
}

}  // namespace

void qk_portagent_port_status_update(void *answer)
{
    const char *fn = "qk_portagent_port_status_update";
    auto *list = static_cast<const qk_cfg_apply_rsp_t *>(answer);
    if (!list || list->count == 0) {
        PA_LOG(QKDEBUG_LOG, "DPA_INVALID_ARG %s: invalid arg\n", fn);
        return;
    }
    // The data path's count is bounded by the answer's room.
    uint32_t n = list->count < STATUS_LIST_MAX ? list->count : STATUS_LIST_MAX;
    uint32_t size = sizeof(vim_hsw_port_status_update_pld_t) + n * sizeof(vim_hsw_port_status_update_info_t);
    auto *pld = static_cast<vim_hsw_port_status_update_pld_t *>(qk_heap_alloc(qk_agent_heap, size));
    if (!pld) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY No mem to create port state update\n");
        return;
    }
    memset(pld, 0, size);
    for (uint32_t i = 0; i < n; i++) {
        const qk_cfg_apply_port_status_t &ps = list->status[i];
        uint32_t l = ps.ltl, x = ps.if_index;
        uint16_t s = ps.state, r = ps.reason;
        uint8_t e = ps.errdis_event;
        PA_LOG(QKDEBUG_DEBUG, "%s: ltl %d idx 0x%08x state %d reason %d\n", fn, (int)l, x, (int)s, (int)r);
        bool member = s & QK_CFG_APPLY_STATE_PC_MEMBER;
        s &= ~QK_CFG_APPLY_STATE_PC_MEMBER;
        qk_attach_info *info = x ? qk_port_get_attach(x) : nullptr;
        if (!info) {
            PA_LOG(QKDEBUG_DEBUG, "%s:Attach Info Table for Port %d IFINDEX 0x%x is empty\n", fn, (int)l, x);
            continue;
        }
        if (info->pending || !(info->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE)) {
            PA_LOG(QKDEBUG_DEBUG, "%s: Ignoring port state update for 0x%08x: detach in progress\n", fn, x);
            continue;
        }
        if (s == STATE_DOWN && uplink(l)) {
            if (r == 15)
                kickstart_lacp(l);
            else if (r == 5 || r == 7 || r == 12 || r == 13)
                qk_lacp_db_port_delete(l, 0);
        }
        if ((l >= 18 && l <= 1039) || l == 6 || l == 16) {
            if (s == STATE_UP)
                qk_remove_from_errdis_recover_list(l, 255, r == 12 || r == 13);
            else if (s == STATE_DOWN && (r == 12 || r == 13))
                qk_remove_from_errdis_recover_list(l, 255, 1);
        }
        if (info->port_state == s && info->state_reason == r && info->errdis_event == e &&
            ((info->flags & QK_ATT_INFO_FLAG_PC_MEMBER) != 0) == member) {
            PA_LOG(QKDEBUG_DEBUG, "%s: Ignoring port state update for idx 0x%08x: no change\n", fn, x);
            continue;
        }
        uint8_t pinfo[QK_PORT_INFO_SIZE];
        if (veth_like(l)) {
            if (s == STATE_DOWN) {
                if (read_port_info(l, pinfo)) {
                    uint32_t seg = 0;
                    memcpy(&seg, pinfo + PORT_INFO_SEGMENT, 4);
                    if (qk_vdp_veth_detaching(l, seg, info->att_data ? info->att_data->mac : nullptr) != 0)
                        PA_LOG(QKDEBUG_DEBUG, "%s Error Detaching VDP VSI for  VETH LTL %d", fn, (int)l);
                }
                qk_port_sec_handle_port_down(l);
            } else if (s == STATE_UP) {
                qk_port_start_vdp_if_required(l);
                qk_port_sec_handle_port_up(l, info->veth_if_index);
            }
        } else if (uplink(l) || channel(l)) {
            read_port_info(l, pinfo);
            if (qk_vdp_URP_state_update(l) != 0)
                PA_LOG(QKDEBUG_ERROR, "%s: Error Updating VDP URP state LTL(%d) to %d\n", fn, (int)l, (int)s);
        }
        qk_span_agent_port_status_update(veth_like(l) ? info->veth_if_index : x, s, info->pp_id);
        if ((qkpa_flags & QK_PA_FLAG_CPM_IS_CONNECTED) && (info->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED)) {
            info->port_state = (uint8_t)s;
            info->state_reason = r;
            info->errdis_event = e;
            info->flags |= QK_ATT_INFO_FLAG_STATUS_PENDING | QK_ATT_INFO_FLAG_NOTIFY_SENT;
            if (member)
                info->flags |= QK_ATT_INFO_FLAG_PC_MEMBER;
            else
                info->flags &= ~QK_ATT_INFO_FLAG_PC_MEMBER;
            qk_port_queue_attach_retry(info);
            qk_set_vim_port_status_info(pld, info);
        } else {
            PA_LOG(QKDEBUG_DEBUG, "%s: Ignoring port state update for 0x%08x: not attached yet on cpm\n", fn, x);
        }
    }
    if (pld->count)
        qk_send_port_status_update_notify(pld, cpm_node_addr);
    qk_heap_free(qk_agent_heap, pld);
}

