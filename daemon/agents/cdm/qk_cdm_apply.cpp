// The apply of collected changes: every profile, interface override and
// network on the modified lists goes to its ports through operation 790,
// profiles in batches of 25 LTLs with their port channel in the last batch;
// each answer goes to the port agent. A request never holds more than its
// 990 slots: an interface or network with more ports is sent in further
// requests.
#include <cstring>

#include "agents/port/portagent_cfg.h"
#include "agents/port/qk_port_agent.h"
#include "qk_cdm_download.h"
#include "qk_cdm_log.h"
#include "qk_cdm_ops.h"
#include "qk_cdm_table.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_demux_api.h"

namespace {

struct apply_run {
    qk_cfg_apply_req_t req;
    qk_cfg_apply_rsp_t rsp;
    uint32_t now;
};

void send_apply(apply_run &r, uint32_t key)
{
    memset(&r.rsp, 0, sizeof r.rsp);
    uint32_t one = 1, one2 = 1;
    qk_dpa_call_indirect2(CDM_OP_APPLY_CONFIG_CHANGE, key, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2,
                          &r.req, sizeof r.req, &one, &r.rsp, sizeof r.rsp, &one2);
    qk_portagent_port_status_update(&r.rsp);
}

// Starts a request of the kind with the change flags.
void start_req(apply_run &r, uint32_t kind, const uint8_t *change, uint32_t nchange)
{
    memset(&r.req, 0, sizeof r.req);
    r.req.cfg_type = kind;
    memcpy(r.req.change, change, nchange);
}

// Adds an LTL; a full request (990) is sent first and continued in a fresh
// one with the same header.
void add_ltl(apply_run &r, uint32_t key, uint32_t ltl)
{
    if (r.req.port_cnt == QK_CFG_APPLY_MAX_LTLS) {
        send_apply(r, key);
        r.req.port_cnt = 0;
        memset(r.req.ltl, 0, sizeof r.req.ltl);
    }
    r.req.ltl[r.req.port_cnt++] = ltl;
}

void apply_profile(apply_run &r, uint32_t pp_id)
{
    const char *fn = "qk_apply_config_change";
    qk_demux_check_n_send_cpm_heartbeat(&r.now);
    qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id);
    if (!p) {
        CDM_LOG(QKDEBUG_ERROR, "%s: profile not present for pp_id %d\n", fn, (int)pp_id);
        return;
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d\n", fn, (int)pp_id);
    uint32_t left = qk_int32_list_count(&p->port_list);
    // Other ports first, then the port channels, in batches of 25.
    uint32_t ltl = 0;
    bool channels = false;
    while (left) {
        qk_demux_check_n_send_cpm_heartbeat(&r.now);
        start_req(r, QK_PROFILE_CFG, p->config_change, QK_CFG_ITEM_COUNT);
        while (r.req.port_cnt < QK_CFG_APPLY_BATCH && left) {
            ltl = qk_int32_list_find_next(&p->port_list, ltl);
            if (!ltl) {
                if (channels)
                    break;  // the list shrank under the walk
                channels = true;
                continue;
            }
            if (cdm_is_pc(ltl) != channels)
                continue;
            if (channels)
                CDM_LOG(QKDEBUG_DEBUG, "%s: pc_ltl %d\n", fn, (int)ltl);
            qk_check_n_download_intf(ltl);
            r.req.ltl[r.req.port_cnt++] = ltl;
            left--;
        }
        if (!r.req.port_cnt)
            break;
        if (p->flags & QK_CFG_FLAG_CREATED) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: setting perform_sync \n", fn);
            r.req.resync = 1;
            p->flags &= ~QK_CFG_FLAG_CREATED;
        }
        if (p->flags & QK_CFG_FLAG_CHANGED)
            qk_download_prof_to_dp(p);
        send_apply(r, pp_id);
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: resetting config_change for profile %s\n", fn, p->name);
    memset(p->config_change, 0, sizeof p->config_change);
}

void apply_intf(apply_run &r, uint32_t if_index)
{
    const char *fn = "qk_apply_config_change";
    qk_demux_check_n_send_cpm_heartbeat(&r.now);
    qk_interface_cfg *i = qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, if_index);
    if (!i) {
        CDM_LOG(QKDEBUG_ERROR, "%s: intf_cfg is NULL for if_ind %x\n", fn, if_index);
        return;
    }
    start_req(r, QK_INTF_CFG, i->config_change, QK_CFG_ITEM_COUNT);
    uint32_t ltl = qk_ifindex_to_lltl(if_index);
    if (!ltl) {
        CDM_LOG(QKDEBUG_ERROR, "%s: ltl not found for if_ind %x\n", fn, if_index);
    } else {
        uint32_t pp_id = 0;
        cdm_dp_get_u32(CDM_OP_GET_PPID_FROM_LTL, ltl, &pp_id);
        CDM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d\n", fn, (int)pp_id);
        qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id);
        if (cdm_is_pc(ltl) && p)
            for (uint32_t l = qk_int32_list_find_next(&p->port_list, 0); l; l = qk_int32_list_find_next(&p->port_list, l))
                if (l != ltl) {
                    qk_check_n_download_intf(l);
                    add_ltl(r, ltl, l);
                }
        qk_check_n_download_intf(ltl);
        add_ltl(r, ltl, ltl);
        if (cdm_is_uplink(ltl) && p)
            for (uint32_t l = qk_int32_list_find_next(&p->port_list, 0); l; l = qk_int32_list_find_next(&p->port_list, l))
                if (cdm_is_pc(l)) {
                    CDM_LOG(QKDEBUG_DEBUG, "%s: pc_ltl %d\n", fn, (int)l);
                    add_ltl(r, ltl, l);
                    break;
                }
        send_apply(r, ltl);
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: resetting config_change for intf 0x%x\n", fn, if_index);
    memset(i->config_change, 0, sizeof i->config_change);
}

void apply_network(apply_run &r, uint32_t nw_id)
{
    const char *fn = "qk_apply_config_change";
    qk_demux_check_n_send_cpm_heartbeat(&r.now);
    qk_network_cfg *nw = qk_find_nw_by_id(nw_id);
    if (!nw) {
        CDM_LOG(QKDEBUG_ERROR, "%s: NW not present for nwid %u\n", fn, nw_id);
        return;
    }
    const char *guid = nw->guid ? nw->guid : "";
    CDM_LOG(QKDEBUG_DEBUG, "%s: nw_guid %s\n", fn, guid);
    memset(&r.req, 0, sizeof r.req);
    if (qk_int32_list_count(&nw->port_list) == 0) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: No ports usig NW %s\n", fn, guid);
    } else {
        start_req(r, QK_NETWORK_CFG, nw->config_change, QK_NW_ITEM_COUNT);
        strncpy(r.req.nw_guid, guid, QK_CFG_NW_GUID_SIZE);
        if (nw->flags & QK_CFG_FLAG_CREATED) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: setting perform_sync \n", fn);
            r.req.resync = 1;
            nw->flags &= (uint16_t)~QK_CFG_FLAG_CREATED;
        }
        if (nw->flags & QK_CFG_FLAG_CHANGED)
            qk_download_nw_config_to_dp(nw);
        for (uint32_t l = qk_int32_list_find_next(&nw->port_list, 0); l; l = qk_int32_list_find_next(&nw->port_list, l))
            add_ltl(r, 0, l);
        send_apply(r, 0);
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: resetting config_change for profile %s\n", fn, guid);
    memset(nw->config_change, 0, sizeof nw->config_change);
}

}  // namespace

int qk_cdm_apply_config_change(void)
{
    apply_run r;
    r.now = qk_cpm_now();
    for (uint32_t k = qk_int32_list_find_next(&qk_modified_ppid_list, 0); k;
         k = qk_int32_list_find_next(&qk_modified_ppid_list, k))
        apply_profile(r, k);
    for (uint32_t k = qk_int32_list_find_next(&qk_modified_intf_list, 0); k;
         k = qk_int32_list_find_next(&qk_modified_intf_list, k))
        apply_intf(r, k);
    for (uint32_t k = qk_int32_list_find_next(&qk_modified_nw_id_list, 0); k;
         k = qk_int32_list_find_next(&qk_modified_nw_id_list, k))
        apply_network(r, k);
    qk_int32_list_remove_entries(&qk_modified_ppid_list);
    qk_int32_list_remove_entries(&qk_modified_intf_list);
    qk_int32_list_remove_entries(&qk_modified_nw_id_list);
    return 0;
}
