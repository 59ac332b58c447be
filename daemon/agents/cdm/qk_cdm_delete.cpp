// The object types this agent owns: profile, interface-override and network
// deletes, the override's mark-modified; and the profile-alias component
// (SAP 444) with the switch's identity strings.
#include <cstring>

#include "agents/bd/bd_cfg.h"
#include "agents/pcm/pcm_cfg.h"
#include "agents/port/portagent_cfg.h"
#include "qk_cdm_dispatch.h"
#include "qk_cdm_log.h"
#include "qk_cdm_od.h"
#include "qk_cdm_table.h"
#include "dpa_call.h"
#include "codec/hsw_agents_msg_api.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"

namespace {

enum : uint16_t {
    QK_OP_SET_CARD_SWITCH_NAME = 172,
    QK_OP_SET_CARD_SWITCH_UUID = 176,
    QK_OP_SET_CARD_SWITCH_ALIAS = 257,
    QK_OP_APPLY_CONFIG_CHANGE = 790,
    QK_OP_DELETE_DP_CONFIG = 791,
    QK_OP_GET_PPID_FROM_LTL = 797,
    QK_OP_REMOVE_INTERFACE_OD = 802,
    QK_OP_DELETE_NW_CFG = 827,
};
constexpr uint8_t QK_DPA_MODE_APPLY = QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2;
constexpr uint32_t ALIAS_TYPE_L3CONTROL = 4;
constexpr uint8_t CAP_L3CONTROL = 0x01;

void delete_dp_config(uint32_t key, uint32_t kind)
{
    qk_dpa_call_indirect1(QK_OP_DELETE_DP_CONFIG, key, QK_DPA_FLAG_IN, &kind, sizeof kind, nullptr);
}

// The ports drop the profile: one apply request per 990 ports.
void apply_profile_removal(qk_profile_cfg *p)
{
    uint32_t n = qk_int32_list_count(&p->port_list);
    if (n == 0)
        return;
    qk_cfg_apply_req_t *req = static_cast<qk_cfg_apply_req_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_apply_req_t)));
    qk_cfg_apply_rsp_t *rsp = static_cast<qk_cfg_apply_rsp_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_apply_rsp_t)));
    if (req && rsp) {
        uint32_t ltl = qk_int32_list_find_next(&p->port_list, 0);
        while (ltl) {
            memset(req, 0, sizeof *req);
            req->cfg_type = QK_PROFILE_CFG;
            req->flags = QK_CFG_APPLY_DEINHERIT;
            for (; ltl && req->port_cnt < QK_CFG_APPLY_MAX_LTLS; ltl = qk_int32_list_find_next(&p->port_list, ltl))
                req->ltl[req->port_cnt++] = ltl;
            memset(rsp, 0, sizeof *rsp);
            qk_dpa_call_indirect2(QK_OP_APPLY_CONFIG_CHANGE, p->pp_id, QK_DPA_MODE_APPLY, req, sizeof *req, nullptr,
                                  rsp, sizeof *rsp, nullptr);
        }
    } else {
        CDM_LOG(QKDEBUG_ERROR, "%s: alloc failed\n", "qk_prof_cfg_delete");
    }
    if (req)
        qk_heap_free(qk_agent_heap, req);
    if (rsp)
        qk_heap_free(qk_agent_heap, rsp);
}

}  // namespace

int qk_prof_cfg_delete(cdm_oid_t *oid)
{
    if (!oid) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid args.\n", __func__);
        return -1;
    }
    uint32_t pp_id = oid->id.num;
    CDM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d\n", __func__, (int)pp_id);
    if (qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id)) {
        if (qk_dpa_get_leaf_mode())
            qk_qwpa_reset_ppid_download_state(p);
        qk_prof_chan_cfg_delete(p);
        apply_profile_removal(p);
        CDM_LOG(QKDEBUG_DEBUG, "%s: removing pp_id %d from table\n", __func__, (int)pp_id);
        qk_int32hash_tbl_remove(qk_profile_cfg_table, pp_id);
        qk_int32_list_remove_entries(&p->port_list);
        qk_int32_list_destroy(&p->port_list);
        qk_free_prof_intf_cfg(CDM_OID_TYPE_PROFILE, p);
    }
    delete_dp_config(pp_id, QK_PROFILE_CFG);
    return 0;
}

int qk_intf_mark_prof_modified(cdm_oid_t *oid, qk_cfg_holder *)
{
    const char *fn = __func__;
    if (!oid) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return -1;
    }
    uint32_t if_index = oid->id.num;
    qk_interface_cfg *intf = qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, if_index);
    if (!intf) {
        CDM_LOG(QKDEBUG_ERROR, "%s: entry not found for if_ind %x\n", fn, if_index);
        return 0;
    }
    uint32_t ltl = qk_ifindex_to_lltl(if_index);
    uint32_t pp_id = 0;
    if (qk_dpa_call_indirect1(QK_OP_GET_PPID_FROM_LTL, ltl, QK_DPA_FLAG_OUT, &pp_id, sizeof pp_id, nullptr) !=
            QK_DPA_STATUS_OK ||
        pp_id == 0) {
        CDM_LOG(QKDEBUG_ERROR, "%s: pp_id not found for %x\n", fn, if_index);
        return -1;
    }
    qk_profile_cfg *prof = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id);
    if (!prof) {
        CDM_LOG(QKDEBUG_ERROR, "%s: prof not found for pp_id %d\n", fn, (int)pp_id);
        return -1;
    }
    for (uint32_t item = 0; item < QK_CFG_ITEM_COUNT; item++) {
        if (!intf->present[item])
            continue;
        CDM_LOG(QKDEBUG_DEBUG, "%s: cfg_type %d\n", fn, (int)item);
        if (item == QK_CFG_SUB_GROUP) {
            qk_process_sgid_del(intf);
        } else if (prof->present[item]) {
            prof->config_change[item] = QK_CFG_OPER_ADD;
            CDM_LOG(QKDEBUG_DEBUG, "%s: prof->config_change ADD %d\n", fn, (int)item);
        } else {
            prof->config_change[item] = QK_CFG_OPER_DEL;
            CDM_LOG(QKDEBUG_DEBUG, "%s: prof->config_change DEL %d\n", fn, (int)item);
        }
    }
    if (qk_int32_list_add(&qk_modified_ppid_list, pp_id) != 0)
        CDM_LOG(QKDEBUG_ERROR, "%s: pp_id %d add to modified list failed\n", fn, (int)pp_id);
    else
        CDM_LOG(QKDEBUG_DEBUG, "%s: added pp_id %d to modified list\n", fn, (int)pp_id);
    return 0;
}

int qk_intf_cfg_delete(cdm_oid_t *oid)
{
    const char *fn = __func__;
    if (!oid) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid args.\n", fn);
        return -1;
    }
    uint32_t if_index = oid->id.num;
    if (!if_index) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid if_ind\n", fn);
        return -1;
    }
    if (qk_interface_cfg *intf = qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, if_index)) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: removing if_ind %x from table\n", fn, if_index);
        qk_int32hash_tbl_remove(qk_interface_cfg_table, if_index);
        qk_free_prof_intf_cfg(CDM_OID_TYPE_INTF, intf);
    } else {
        CDM_LOG(QKDEBUG_ERROR, "%s: entry not found for if_ind %x\n", fn, if_index);
    }
    uint32_t ltl = qk_ifindex_to_lltl(if_index);
    CDM_LOG(QKDEBUG_DEBUG, "%s: ltl  %d\n", fn, (int)ltl);
    if (ltl == 0)
        return 0;
    delete_dp_config(ltl, QK_INTF_CFG);
    qk_dpa_call_indirect1(QK_OP_REMOVE_INTERFACE_OD, ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    qk_remove_interface_od(if_index);
    return 0;
}

int qk_nw_cfg_delete(cdm_oid_t *oid)
{
    const char *fn = __func__;
    if (!oid) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid args.\n", fn);
        return -1;
    }
    char guid[256];
    uint32_t n = (oid->flags & CDM_OID_FLAG_STR) && oid->id.str ? oid->id_len : 0;
    if (n)
        memcpy(guid, oid->id.str, n);
    guid[n] = 0;
    CDM_LOG(QKDEBUG_DEBUG, "%s: nw_guid %s len %d\n", fn, guid, (int)n);
    if (qk_network_cfg *nw = n ? qk_find_nw_by_guid(guid) : nullptr) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: removing nw_guid %s from table\n", fn, guid);
        qk_hash_tbl_remove(qk_network_cfg_table, guid, n);
        qk_bd_remove_nw_ref(nw);
        qk_int32hash_tbl_remove(qk_nwid_table, nw->nw_id);
        qk_int32_list_remove_entries(&nw->port_list);
        qk_int32_list_destroy(&nw->port_list);
        qk_free_nw_cfg(nw);
    }
    uint32_t count = n;
    if (n)
        qk_dpa_call_indirect1(QK_OP_DELETE_NW_CFG, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, guid, 0, &count);
    return 0;
}

int qk_parse_profile_alias(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    if (!holder || !data || !op) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return -1;
    }
    if (op->oid.type == CDM_OID_TYPE_PROFILE) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: oid.type: %d, cmd_type: %d, tlv_len %d\n", fn, op->oid.type, op->cmd, (int)len);
        msp_alias_cdm_cfg_t *a = nullptr;
        if (msp_alias_cdm_cfg_to_struct(&a, data, (int)len, 0) != 0 || !a) {
            CDM_LOG(QKDEBUG_ERROR, "%s: msp_alias_cdm_cfg_to_struct returned NULL\n", fn);
            if (a)
                tlvu_free(a);
            return -1;
        }
        qk_profile_cfg *p = static_cast<qk_profile_cfg *>(holder->cfg);
        CDM_LOG(QKDEBUG_DEBUG, "%s: pp_id: %d, alias %s capability(0x%x)\n", fn, p ? (int)p->pp_id : 0, a->alias_name,
                p ? p->cfg.capability : 0);
        if (!p) {
            CDM_LOG(QKDEBUG_ERROR, "%s: prof_cfg is NULL\n", fn);
            tlvu_free(a);
            return -1;
        }
        memcpy(p->alias, a->alias_name, QK_CFG_ALIAS_SIZE);
        p->alias[QK_CFG_ALIAS_SIZE - 1] = 0;
        uint32_t old_cap = p->cfg.alias_capability == 1 ? 4 : 0;
        CDM_LOG(QKDEBUG_DEBUG, "%s old_cap(0x%x) new_cap(0x%x) \n", fn, old_cap, (uint32_t)a->alias_type);
        if (a->alias_type == ALIAS_TYPE_L3CONTROL) {
            p->cfg.alias_capability = 1;
            p->cfg.capability |= CAP_L3CONTROL;
            holder->cfg_type = QK_CFG_CAPABILITY;
        } else if (a->alias_type != 0 || old_cap == 4) {
            p->cfg.alias_capability = 0;
            p->cfg.capability &= (uint8_t)~CAP_L3CONTROL;
            holder->cfg_type = QK_CFG_CAPABILITY;
        } else {
            holder->cfg_type = QK_CFG_TYPE_NONE;
        }
        tlvu_free(a);
    } else if (op->oid.type == CDM_OID_TYPE_GLOBAL) {
        int32_t size = 0;
        hsw_agents_switch_info_update_t *s = nullptr;
        int rc = hsw_agents_parse_switch_info_update(data, (int)len, &size, &s);
        if (rc != 0 || !s) {
            CDM_LOG(QKDEBUG_ERROR, "%s: TLV parse error, rc=%d\n", fn, rc);
            if (s)
                hsw_agents_free_msg_data(s, 0);
            return -1;  // an undecodable switch object is not taken
        }
        struct {
            uint16_t op;
            char *text;
            uint32_t room;
        } const sets[] = {{QK_OP_SET_CARD_SWITCH_UUID, s->guid, sizeof s->guid},
                          {QK_OP_SET_CARD_SWITCH_NAME, s->name, sizeof s->name},
                          {QK_OP_SET_CARD_SWITCH_ALIAS, s->alias, sizeof s->alias}};
        for (const auto &w : sets) {
            uint32_t count = (uint32_t)strnlen(w.text, w.room - 1) + 1;
            w.text[count - 1] = 0;
            qk_dpa_call_indirect1(w.op, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, w.text, 0, &count);
        }
        hsw_agents_free_msg_data(s, 0);
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: done, oid type %d\n", fn, op->oid.type);
    return 0;
}
