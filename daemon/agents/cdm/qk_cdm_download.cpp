// Download of profile, interface and network records into the data path
// (operations 819 and 826), the push and drop of a port's interface object
// (801, 791, 802). A download the data path refuses keeps the record's
// pending flag and is reported, so that the update answers it as not taken.
#include "qk_cdm_download.h"

#include <cstring>

#include "agents/port/portagent_cfg.h"
#include "agents/port/qk_port_agent.h"
#include "qk_cdm_dispatch.h"
#include "qk_cdm_log.h"
#include "qk_cdm_ops.h"
#include "qk_cdm_table.h"
#include "codec/qk_agent_heap.h"

qk_cfg_for_dp_t qk_cfg_for_dp;

namespace {

uint32_t send_download(uint32_t key, qk_cfg_for_dp_t *rec)
{
    uint32_t one = 1;
    return qk_dpa_call_indirect1(CDM_OP_DOWNLOAD_CONFIG, key, QK_DPA_FLAG_IN, rec, sizeof *rec, &one);
}

// Copies every item the array marks into the record; the number copied. An
// item whose copy refused leaves its bytes zero, so its change byte stays 0
// in the record (flags_out given) or is cleared in refused (merge path).
uint32_t copy_items(const char *caller, uint32_t oid_type, qk_cfg_for_dp_t *rec, void *record, const uint8_t *items,
                    uint8_t want, uint8_t *flags_out, bool *refused = nullptr)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < QK_CFG_ITEM_COUNT; i++) {
        if (items[i] != want)
            continue;
        qk_cfg_copy_for_dp_fn copy = qk_get_copy_cfg_for_dp_fn(i);
        if (!copy) {
            CDM_LOG(QKDEBUG_ERROR, "%s: copy_fn is NULL for %d\n", caller, (int)i);
            continue;
        }
        if (copy(oid_type, rec, record) != 0) {
            if (refused)
                refused[i] = true;
            continue;
        }
        if (flags_out)
            flags_out[i] = QK_CFG_OPER_ADD;
        n++;
    }
    return n;
}

}  // namespace

int qk_download_config_to_dp(const cdm_od_op_t *op, void *record)
{
    const char *fn = __func__;
    if (!op || !record) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return 0;
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: id(0x%x) \n", fn, op->oid.id.num);
    if (op->oid.type == CDM_OID_TYPE_NETWORK)
        return qk_download_nw_config_to_dp(static_cast<qk_network_cfg *>(record)) < 0 ? -1 : 0;
    memset(&qk_cfg_for_dp, 0, sizeof qk_cfg_for_dp);
    uint32_t key;
    uint32_t *flags;
    uint8_t *change;
    if (op->oid.type == CDM_OID_TYPE_PROFILE) {
        auto *p = static_cast<qk_profile_cfg *>(record);
        if (qk_int32_list_count(&p->port_list) == 0) {
            qk_find_and_add_ports_to_prof(p);
            if (qk_int32_list_count(&p->port_list) != 0)
                return 0;
            CDM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d has no interfaces\n", fn, (int)p->pp_id);
            p->flags |= QK_CFG_FLAG_CHANGED;
            return 0;
        }
        qk_cfg_for_dp.cfg_type = QK_PROFILE_CFG;
        key = p->pp_id;
        flags = &p->flags;
        change = p->config_change;
    } else if (op->oid.type == CDM_OID_TYPE_INTF) {
        auto *i = static_cast<qk_interface_cfg *>(record);
        qk_cfg_for_dp.cfg_type = QK_INTF_CFG;
        key = qk_ifindex_to_lltl(i->if_index);
        if (!key) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: ltl absent for if_ind %x\n", fn, i->if_index);
            return 0;
        }
        flags = &i->flags;
        change = i->config_change;
    } else {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid oid_type %d\n", fn, (int)op->oid.type);
        return 0;
    }
    bool refused[QK_CFG_ITEM_COUNT] = {};
    copy_items(fn, op->oid.type, &qk_cfg_for_dp, record, change, QK_CFG_OPER_ADD, nullptr, refused);
    memcpy(qk_cfg_for_dp.config_change, change, QK_CFG_ITEM_COUNT);
    for (uint32_t i = 0; i < QK_CFG_ITEM_COUNT; i++)
        if (refused[i])
            qk_cfg_for_dp.config_change[i] = QK_CFG_OPER_NONE;
    CDM_LOG(QKDEBUG_DEBUG, "%s qk_cfg_for_dp.mcast_rate %llu\n", fn, (unsigned long long)qk_cfg_for_dp.mcast_rate);
    CDM_LOG(QKDEBUG_DEBUG, "%s:%d sgt = %d\n", fn, __LINE__, (int)qk_cfg_for_dp.sgt);
    if (uint32_t st = send_download(key, &qk_cfg_for_dp); st != QK_DPA_STATUS_OK) {
        CDM_LOG(QKDEBUG_ERROR, "%s: download of key %u refused, status %u\n", fn, key, st);
        *flags |= QK_CFG_FLAG_CHANGED;
        return -1;
    }
    *flags &= ~QK_CFG_FLAG_CHANGED;
    CDM_LOG(QKDEBUG_DEBUG, "%s: done \n", fn);
    return 1;
}

int qk_download_prof_to_dp(qk_profile_cfg *profile)
{
    const char *fn = __func__;
    if (!profile) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid arg \n", fn);
        return -1;
    }
    auto *rec = static_cast<qk_cfg_for_dp_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_for_dp_t)));
    if (!rec)
        return -1;
    memset(rec, 0, sizeof *rec);
    copy_items(fn, CDM_OID_TYPE_PROFILE, rec, profile, profile->present, 1, rec->config_change);
    rec->cfg_type = QK_PROFILE_CFG;
    uint32_t st = send_download(profile->pp_id, rec);
    qk_heap_free(qk_agent_heap, rec);
    if (st != QK_DPA_STATUS_OK) {
        CDM_LOG(QKDEBUG_ERROR, "%s: download of pp_id %u refused, status %u\n", fn, profile->pp_id, st);
        return -1;
    }
    profile->flags &= ~QK_CFG_FLAG_CHANGED;
    return 0;
}

int qk_download_intf_to_dp(uint32_t ltl, qk_interface_cfg *intf)
{
    const char *fn = __func__;
    if (!intf) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid arg \n", fn);
        return -1;
    }
    auto *rec = static_cast<qk_cfg_for_dp_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_for_dp_t)));
    if (!rec)
        return -1;
    memset(rec, 0, sizeof *rec);
    int rv = 0;
    if (copy_items(fn, CDM_OID_TYPE_INTF, rec, intf, intf->present, 1, rec->config_change) != 0) {
        rec->cfg_type = QK_INTF_CFG;
        if (intf->flags & QK_CFG_FLAG_CREATED) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: setting perform_sync \n", fn);
            rec->resync = 1;
            intf->flags &= ~QK_CFG_FLAG_CREATED;
        }
        if (uint32_t st = send_download(ltl, rec); st != QK_DPA_STATUS_OK) {
            CDM_LOG(QKDEBUG_ERROR, "%s: download of ltl %u refused, status %u\n", fn, ltl, st);
            rv = -1;
        } else {
            intf->flags &= ~QK_CFG_FLAG_CHANGED;
        }
    }
    qk_heap_free(qk_agent_heap, rec);
    return rv;
}

uint32_t qk_cdm_port_if_index(uint32_t ltl)
{
    uint32_t if_index = 0;
    cdm_dp_get_u32(cdm_is_veth(ltl) || ltl == 6 || ltl == 16 ? CDM_OP_GET_PORT_VETH_IF_INDEX : CDM_OP_GET_PORT_IF_INDEX,
                   ltl, &if_index);
    return if_index;
}

void qk_check_n_download_intf(uint32_t ltl)
{
    uint32_t if_index = 0;
    cdm_dp_get_u32(cdm_is_veth(ltl) ? CDM_OP_GET_PORT_VETH_IF_INDEX : CDM_OP_GET_PORT_IF_INDEX, ltl, &if_index);
    CDM_LOG(QKDEBUG_DEBUG, "%s: ltl %d if_ind %x\n", __func__, (int)ltl, if_index);
    if (!if_index)
        return;
    qk_interface_cfg *i = qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, if_index);
    if (i && (i->flags & QK_CFG_FLAG_CHANGED))
        qk_download_intf_to_dp(ltl, i);
}

int qk_download_nw_config_to_dp(qk_network_cfg *nw)
{
    const char *fn = __func__;
    if (!nw)
        return 0;
    CDM_LOG(QKDEBUG_DEBUG, "%s: nw_guid %s\n", fn, nw->guid ? nw->guid : "");
    if (qk_int32_list_count(&nw->port_list) == 0) {
        qk_find_and_add_ports_to_nw(nw);
        if (qk_int32_list_count(&nw->port_list) == 0)
            CDM_LOG(QKDEBUG_DEBUG, "%s: NW %s has no interfaces\n", fn, nw->guid ? nw->guid : "");
        return 0;
    }
    qk_nw_cfg_for_dp_t rec;
    memset(&rec, 0, sizeof rec);
    uint32_t counted = 0;
    for (uint32_t i = 0; i < QK_NW_ITEM_COUNT; i++) {
        if (nw->config_change[i] == QK_CFG_OPER_ADD) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: ADD cfg_type %d present\n", fn, (int)i);
            counted++;
            rec.pp_override = nw->pp_override;
            if (i == QK_CFG_ACCESS_VLAN) {
                rec.access_vlan = nw->access_vlan;
            } else if (i == QK_CFG_ACCESS_VXLAN) {
                rec.vxlan_swbd = nw->swbd;
            } else if (i == QK_CFG_ALLOWED_VLANS && nw->allowed_vlans) {
                memcpy(rec.allowed_vlans, nw->allowed_vlans, QK_CFG_VLAN_BMP_BYTES);
                rec.port_mode = 1;  // the allowed-VLAN set is carried
            }
        } else if (nw->config_change[i] == QK_CFG_OPER_DEL) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: DEL cfg_type %d present\n", fn, (int)i);
            counted++;
        }
    }
    uint32_t was = nw->flags;
    nw->flags &= (uint16_t)~QK_CFG_FLAG_CHANGED;
    if (!counted) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: nothing changed\n", fn);
        return 0;
    }
    uint32_t glen = 0;
    if (nw->guid) {
        glen = (uint32_t)strnlen(nw->guid, QK_CFG_NW_GUID_SIZE - 1);
        memcpy(rec.nw_guid, nw->guid, glen);
    }
    memcpy(rec.config_change, nw->config_change, QK_NW_ITEM_COUNT);
    rec.config_change[1] = 1;
    uint32_t one = 1;
    uint32_t st = qk_dpa_call_indirect1(CDM_OP_DOWNLOAD_NW_CONFIG, glen, QK_DPA_FLAG_IN, &rec, sizeof rec, &one);
    if (st != QK_DPA_STATUS_OK) {
        CDM_LOG(QKDEBUG_ERROR, "%s: download of NW %s refused, status %u\n", fn, rec.nw_guid, st);
        nw->flags = (uint16_t)(was | QK_CFG_FLAG_CHANGED);
        return -1;
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: done \n", fn);
    return 0;
}

int qk_cdm_push_interface_od_to_dp(uint32_t ltl, const cdm_od_op_t *op, uint32_t len)
{
    const char *fn = "qk_push_interface_od_to_dp";
    CDM_LOG(QKDEBUG_DEBUG, "%s Datalen (%d) ltl(%d) \n", fn, (int)len, (int)ltl);
    if (!op || (len && !op->data))
        return 0;
    auto *buf = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, len + 16u));
    if (!buf) {
        CDM_LOG(QKDEBUG_ERROR, "%s Failed to allocate intf_data for ltl(%d) \n", fn, (int)ltl);
        return 0;
    }
    memcpy(buf, op->md5, 16);
    if (len)
        memcpy(buf + 16, op->data, len);
    CDM_LOG(QKDEBUG_LOG, "%s: Push OD for LTL %d, size %d\n", fn, (int)ltl, (int)(len + 16));
    // The count alone sizes the copy: a buffer length beside it would be
    // added to it and read past the block.
    uint32_t count = len + 16;
    qk_dpa_call_indirect1(CDM_OP_PUSH_INTERFACE_OD, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, buf, 0, &count);
    qk_heap_free(qk_agent_heap, buf);
    return 0;
}

int qk_del_intf_obj_from_dp(uint32_t if_index)
{
    const char *fn = __func__;
    if (!if_index) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid if_ind\n", fn);
        return -1;
    }
    if (qk_interface_cfg *i = qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, if_index)) {
        CDM_LOG(QKDEBUG_LOG, "%s: marking if_ind %x as del from dp\n", fn, if_index);
        i->flags |= QK_CFG_FLAG_CHANGED;
    } else {
        CDM_LOG(QKDEBUG_ERROR, "%s: entry not found for if_ind %x\n", fn, if_index);
    }
    uint32_t ltl = qk_ifindex_to_lltl(if_index);
    CDM_LOG(QKDEBUG_DEBUG, "%s: ltl  %d\n", fn, (int)ltl);
    if (ltl) {
        cdm_dp_set_u32(CDM_OP_DELETE_DP_CONFIG, ltl, QK_INTF_CFG);
        qk_dpa_call_indirect1(CDM_OP_REMOVE_INTERFACE_OD, ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    }
    return 0;
}
