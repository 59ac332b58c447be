// CDM_CONFIG_UPDATE: each object operation of a request is parsed blob by
// blob into the scratch record of its type, merged into the stored record,
// downloaded and its digest kept (or the object deleted); one status per
// operation is answered; then the collected changes are applied to the ports.
#include <cstring>

#include "agents/port/portagent_cfg.h"
#include "agents/portsec/portsec_cfg.h"
#include "qk_cdm_dispatch.h"
#include "qk_cdm_download.h"
#include "qk_cdm_log.h"
#include "qk_cdm_od.h"
#include "qk_cdm_table.h"
#include "qk_cdm_update.h"
#include "dpa_call.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_demux_api.h"
#include "codec/tlv_array.h"

namespace {

constexpr uint16_t QK_OP_REMOVE_INTERFACE_OD = 802;

bool is_virtual_ltl(uint32_t ltl) { return ltl >= 50 && ltl <= 1039; }

// Bytes of the object's own TLV32 array within the data received for it.
uint32_t object_size(const uint8_t *data, uint32_t avail)
{
    if (!data || avail < 4)
        return avail;
    uint32_t n = (uint32_t)data[0] << 24 | (uint32_t)data[1] << 16 | (uint32_t)data[2] << 8 | data[3];
    uint64_t at = 4;
    for (uint32_t i = 0; i < n; i++) {
        if (at + 8 > avail)
            return avail;
        const uint8_t *h = data + at + 4;
        uint32_t len = (uint32_t)h[0] << 24 | (uint32_t)h[1] << 16 | (uint32_t)h[2] << 8 | h[3];
        at += 8ull + len;
        if (at > avail)
            return avail;
    }
    return (uint32_t)at;
}

void update_obj_resp(cdm_od_op_rsp_t *r, const cdm_od_op_t *op, uint32_t status)
{
    r->cmd = op->cmd;
    r->oid = op->oid;
    r->status = status;
    if ((op->oid.flags & CDM_OID_FLAG_STR) && op->oid.id.str && op->oid.id_len) {
        uint8_t *copy = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, op->oid.id_len));
        if (!copy) {
            char id[256];  // an id length is one byte
            uint32_t n = op->oid.id_len < sizeof id - 1 ? op->oid.id_len : (uint32_t)sizeof id - 1;
            memcpy(id, op->oid.id.str, n);
            id[n] = 0;
            CDM_LOG(QKDEBUG_ERROR, "%s: alloc failed for id %s\n", "qk_update_obj_resp", id);
            r->oid.id.str = nullptr;
            r->oid.id_len = 0;
            return;
        }
        memcpy(copy, op->oid.id.str, op->oid.id_len);
        r->oid.id.str = copy;
    }
}

uint32_t process_cfg_delete(cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_process_cfg_delete";
    CDM_LOG(QKDEBUG_DEBUG, "%s: oid_type %d sap %d id %d\n", fn, op->oid.type, (int)op->oid.sap, (int)op->oid.id.num);
    if (op->oid.type == CDM_OID_TYPE_INTF && !qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, op->oid.id.num)) {
        CDM_LOG(QKDEBUG_ERROR, "%s: intf not found for %x\n", fn, op->oid.id.num);
        return 0;
    }
    qk_cfg_parse_fn parse = qk_get_parse_fn(op->oid.sap);
    if (!parse)
        return CDM_ERR_NOT_TAKEN;
    if (parse(nullptr, 0, op, holder) != 0) {
        CDM_LOG(QKDEBUG_ERROR, "%s: parse failed\n", fn);
        return CDM_ERR_NOT_TAKEN;
    }
    if (qk_cfg_mark_modify_fn mark = qk_get_mark_modify_fn(holder->cfg_type))
        mark(&op->oid, holder);
    if (qk_cfg_delete_fn del = qk_get_cfg_delete_fn(holder->cfg_type))
        del(&op->oid);
    if (op->oid.type == CDM_OID_TYPE_PROFILE || op->oid.type == CDM_OID_TYPE_INTF)
        for (uint32_t type = 3; type <= 25; type++)
            if (qk_cfg_prof_intf_del_fn pidel = qk_get_prof_intf_del_fn(type))
                pidel(&op->oid);
    if (op->oid.type == CDM_OID_TYPE_INTF) {
        uint32_t ltl = qk_ifindex_to_lltl(op->oid.id.num);
        if (is_virtual_ltl(ltl))
            qk_port_sec_handle_int_cfg_change(ltl);
        else
            CDM_LOG(QKDEBUG_DEBUG, "%s ltl %d is not a virtual port\n", fn, (int)ltl);
    }
    return 0;
}

// Trunk ports without an allowed-VLAN item allow every VLAN.
void check_n_set_defaults(uint8_t *present, qk_prof_intf_cfg *c)
{
    if (!present[QK_CFG_PORT_MODE] || c->mode != QK_PORT_MODE_TRUNK || c->pvlan_trunk || present[QK_CFG_ALLOWED_VLANS])
        return;
    CDM_LOG(QKDEBUG_DEBUG, "%s: setting allowed vlans to all \n", "qk_check_n_set_defaults");
    if (!c->allowed_vlans) {
        c->allowed_vlans = static_cast<qk_cfg_vlan_bmp_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_vlan_bmp_t)));
        if (!c->allowed_vlans) {
            CDM_LOG(QKDEBUG_ERROR, "%s: alloc failed\n", "qk_check_n_set_defaults");
            return;
        }
    }
    c->allowed_vlans->size = 512;
    memset(c->allowed_vlans->bits, 0xFF, sizeof c->allowed_vlans->bits);
    present[QK_CFG_ALLOWED_VLANS] = 1;
}

// What an added object's decoding gives its parse: the application blobs,
// the record stored so far with its present items and the new record's.
struct add_view {
    const cdm_hsw_app_od_info_entry_t *blobs = nullptr;
    uint32_t nblobs = 0;
    const uint8_t *old_present = nullptr;
    uint8_t *new_present = nullptr;
    void *stored = nullptr;
    uint32_t items = 0;
};

// A profile: its name and application blobs (0, or the refusal).
int64_t decode_profile(cdm_od_op_t *op, qk_cfg_holder *holder, void **decoded, add_view *v, const char *fn)
{
    int len = (int)op->data_len;
    qk_reset_prof_intf_cfg(CDM_OID_TYPE_PROFILE, &prof_config);
    prof_config.pp_id = op->oid.id.num;
    holder->cfg = &prof_config;
    CDM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d cmd %d\n", fn, (int)prof_config.pp_id, op->cmd);
    cdm_hsw_profile_t *p = nullptr;
    int rc = cdm_hsw_profile_to_struct(&p, op->data, len, 0);
    *decoded = p;
    if (rc != 0) {
        CDM_LOG(QKDEBUG_ERROR, "%s: cdm_hsw_profile_to_struct failed\n", fn);
        return CDM_ERR_NOT_TAKEN;
    }
    if (!p) {
        CDM_LOG(QKDEBUG_ERROR, "%s: hsw_profile is NULL\n", fn);
        return CDM_ERR_NOT_TAKEN;
    }
    qk_profile_cfg *old = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, prof_config.pp_id);
    if (!old)
        CDM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d obj received first time\n", fn, (int)prof_config.pp_id);
    if (p->name) {
        uint32_t n = (uint32_t)strnlen(p->name, p->name_len < QK_CFG_NAME_SIZE ? p->name_len : QK_CFG_NAME_SIZE);
        memcpy(prof_config.name, p->name, n);
        if (n < QK_CFG_NAME_SIZE)
            prof_config.name[n] = 0;
    }
    v->stored = old;
    v->old_present = old ? old->present : nullptr;
    v->new_present = prof_config.present;
    v->items = QK_CFG_ITEM_COUNT;
    v->blobs = p->app_info.entry;
    v->nblobs = p->app_info.count;
    return 0;
}

// An interface: its application blobs (0, or the refusal).
int64_t decode_intf(cdm_od_op_t *op, qk_cfg_holder *holder, void **decoded, add_view *v, const char *fn)
{
    int len = (int)op->data_len;
    qk_reset_prof_intf_cfg(CDM_OID_TYPE_INTF, &intf_config);
    intf_config.if_index = op->oid.id.num;
    holder->cfg = &intf_config;
    cdm_hsw_intf_t *i = nullptr;
    int rc = cdm_hsw_intf_to_struct(&i, op->data, len, 0);
    *decoded = i;
    if (rc != 0) {
        CDM_LOG(QKDEBUG_ERROR, "%s: cdm_hsw_intf_to_struct failed \n", fn);
        return CDM_ERR_NOT_TAKEN;
    }
    if (!i) {
        CDM_LOG(QKDEBUG_ERROR, "%s: cdm_hsw_intf_to_struct1 failed \n", fn);
        return CDM_ERR_NOT_TAKEN;
    }
    qk_interface_cfg *old = qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, intf_config.if_index);
    if (!old)
        CDM_LOG(QKDEBUG_DEBUG, "%s: if_ind %x obj received first time\n", fn, intf_config.if_index);
    v->stored = old;
    v->old_present = old ? old->present : nullptr;
    v->new_present = intf_config.present;
    v->items = QK_CFG_ITEM_COUNT;
    v->blobs = i->app_info.entry;
    v->nblobs = i->app_info.count;
    return 0;
}

// Another object: its one application blob, and a network's record found
// or numbered by its GUID (0, or the refusal).
int64_t decode_other(cdm_od_op_t *op, qk_cfg_holder *holder, void **decoded, add_view *v, const char *fn)
{
    int len = (int)op->data_len;
    bool network = op->oid.type == CDM_OID_TYPE_NETWORK;
    if (network) {
        qk_reset_nw_cfg(&network_config);
        holder->cfg = &network_config;
    }
    cdm_hsw_app_od_info_entry_t *e = nullptr;
    int rc = cdm_hsw_app_od_info_entry_to_struct(&e, op->data, len, 0);
    *decoded = e;
    if (rc != 0 || !e) {
        CDM_LOG(QKDEBUG_ERROR, "%s: cdm_hsw_app_od_info_entry_to_struct failed \n", fn);
        return CDM_ERR_NOT_TAKEN;
    }
    if (network) {
        // A network is named by its GUID; a numeric id names none.
        if (!(op->oid.flags & CDM_OID_FLAG_STR) || !op->oid.id.str || !op->oid.id_len)
            return CDM_ERR_NOT_TAKEN;
        network_config.guid = static_cast<char *>(qk_heap_alloc(qk_agent_heap, op->oid.id_len + 1u));
        if (!network_config.guid)
            return CDM_ERR_NOT_TAKEN;
        memcpy(network_config.guid, op->oid.id.str, op->oid.id_len);
        network_config.guid[op->oid.id_len] = 0;
        qk_network_cfg *old = qk_find_nw_by_guid(network_config.guid);
        if (old) {
            network_config.nw_id = old->nw_id;
        } else {
            network_config.nw_id = ++qk_nwid_maker;
            CDM_LOG(QKDEBUG_DEBUG, "%s: nw_guid %s received first time: nwid=%u\n", fn, network_config.guid,
                    network_config.nw_id);
        }
        v->stored = old;
        v->old_present = old ? old->present : nullptr;
        v->new_present = network_config.present;
        v->items = QK_NW_ITEM_COUNT;
    }
    v->blobs = e;
    v->nblobs = 1;
    return 0;
}

// Each blob through its SAP's parse, a record's present items marked and
// validated: 0, or the refusal.
int64_t parse_blobs(cdm_od_op_t *op, qk_cfg_holder *holder, const add_view &v, bool record, const char *fn)
{
    const cdm_hsw_app_od_info_entry_t *blobs = v.blobs;
    const uint32_t nblobs = v.nblobs;
    for (uint32_t b = 0; b < nblobs; b++) {
        const cdm_hsw_app_od_info_entry_t *e = &blobs[b];
        CDM_LOG(QKDEBUG_DEBUG, "%s: SAP %d\n", fn, (int)e->sap);
        holder->cfg_type = QK_CFG_TYPE_NONE;
        qk_cfg_parse_fn parse = qk_get_parse_fn(e->sap);
        if (!parse)
            return CDM_ERR_NOT_TAKEN;
        CDM_LOG(QKDEBUG_DEBUG, "%s: SAP %d - About to call parse function\n", fn, (int)e->sap);
        int rv = parse(e->app_data, e->app_data_len, op, holder);
        CDM_LOG(QKDEBUG_DEBUG, "%s: ret_val %d - Returned from parse function\n", fn, rv);
        if (rv != 0)
            return CDM_ERR_NOT_TAKEN;
        if (holder->cfg_type == QK_CFG_TYPE_NONE) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: SAP %d parse_fn returned QK_CFG_TYPE_NONE\n", fn, (int)e->sap);
        } else if (record) {
            qk_set_cfg_present_flag(op->oid.type, holder);
            if (qk_cfg_validation_fn v = qk_get_cfg_validation_fn(holder->cfg_type))
                v(holder);
        }
    }
    return 0;
}

// Add or replace: the status, or -1 when the operation has no data (the
// request stops there).
int64_t process_cfg_add(cdm_od_op_t *op, qk_cfg_holder *holder, void **decoded)
{
    const char *fn = "qk_cdm_config_update_handler";
    if (!op->data) {
        CDM_LOG(QKDEBUG_ERROR, "%s: app data NULL \n", fn);
        return -1;
    }
    // Profiles and interfaces are keyed by a non-zero id: a record under 0
    // could be neither found nor freed.
    if ((op->oid.type == CDM_OID_TYPE_PROFILE || op->oid.type == CDM_OID_TYPE_INTF) && op->oid.id.num == 0)
        return CDM_ERR_NOT_TAKEN;
    add_view v;
    int64_t rc;
    switch (op->oid.type) {
    case CDM_OID_TYPE_PROFILE:
        rc = decode_profile(op, holder, decoded, &v, fn);
        break;
    case CDM_OID_TYPE_INTF:
        rc = decode_intf(op, holder, decoded, &v, fn);
        break;
    default:
        rc = decode_other(op, holder, decoded, &v, fn);
        break;
    }
    if (rc != 0)
        return rc;
    bool record = op->oid.type == CDM_OID_TYPE_PROFILE || op->oid.type == CDM_OID_TYPE_INTF ||
                  op->oid.type == CDM_OID_TYPE_NETWORK;
    rc = parse_blobs(op, holder, v, record, fn);
    if (rc != 0)
        return rc;
    if (!record) {
        if (qk_cfg_mark_modify_fn mark = qk_get_mark_modify_fn(holder->cfg_type))
            mark(&op->oid, holder);
        return 0;
    }
    if (op->oid.type == CDM_OID_TYPE_PROFILE)
        check_n_set_defaults(prof_config.present, &prof_config.cfg);
    else if (op->oid.type == CDM_OID_TYPE_INTF)
        check_n_set_defaults(intf_config.present, &intf_config.cfg);
    for (uint32_t item = 0; item < v.items; item++)
        if (v.new_present[item] || (v.old_present && v.old_present[item]))
            if (qk_cfg_change_check_fn check = qk_get_cfg_change_check_fn(item))
                check(op->oid.type, v.stored, holder);
    void *rec = qk_update_config_table(op, holder);
    if (!rec)
        return CDM_ERR_NOT_TAKEN;  // no memory for the record: not taken
    int sent = qk_download_config_to_dp(op, rec);
    if (sent < 0)
        return CDM_ERR_NOT_TAKEN;  // refused by the data path: the old digest stays
    if (sent >= 1)
        qk_add_prof_intf_to_modified_list(op);
    return 0;
}

// The answer, encoded into a zeroed buffer of its own encoded size, which
// is freed whatever happens to it.
void send_cfg_update_resp(qk_hzq_req_t *req, const cdm_config_update_rsp_payload_t *rsp)
{
    const char *fn = "qk_send_cfg_update_resp";
    if (!req || !rsp) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid args. \n", fn);
        return;
    }
    uint32_t size = cdm_config_update_rsp_payload_get_tlv_sz(rsp);
    void *buf = size ? qk_heap_alloc(qk_agent_heap, size) : nullptr;
    if (!buf) {
        CDM_LOG(QKDEBUG_ERROR, "%s: Alloc failed \n", fn);
        return;
    }
    memset(buf, 0, size);
    uint32_t buf_len = size, enc = 0;
    if (cdm_config_update_rsp_payload_to_tlv(rsp, &buf, &buf_len, 0, &enc, TLVU_ENCODE_CALLER_BUFFER) != 0)
        CDM_LOG(QKDEBUG_ERROR, "cdm_config_update_rsp_payload_to_tlv failed \n");
    else if (qk_agent_send_response(req, buf, enc) < 0)
        CDM_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: send failed\n", fn);
    qk_heap_free(qk_agent_heap, buf);
}

void free_decoded(void *decoded)
{
    if (decoded)
        tlvu_free(decoded);
}

}  // namespace

int qk_cdm_config_update_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = __func__;
    if (!payload || opcode != HZQ_OPC_CDM_CONFIG_UPDATE) {
        CDM_LOG(QKDEBUG_ERROR, "%s: opc %d reqdata %p\n", fn, (int)opcode, payload);
        return -1;
    }
    uint32_t now = qk_cpm_now();
    cdm_config_update_req_payload_t *rq = nullptr;
    cdm_config_update_rsp_payload_t *rsp = nullptr;
    uint32_t rsp_size = 0;
    bool apply = false;
    // A length of 0 would read without a bound: shorter than a count is no array.
    int rc = length < 4 ? TLVU_ERR_TRUNCATED : cdm_config_update_req_payload_to_struct(&rq, payload, (int)length, 0);
    if (rc != 0 || !rq) {
        CDM_LOG(QKDEBUG_ERROR, "%s: payload to struct failed\n", fn);
    } else {
        rsp_size = (uint32_t)sizeof(cdm_config_update_rsp_payload_t) + rq->count * (uint32_t)sizeof(cdm_od_op_rsp_t);
        rsp = static_cast<cdm_config_update_rsp_payload_t *>(qk_heap_alloc(qk_agent_heap, rsp_size));
        if (!rsp) {
            CDM_LOG(QKDEBUG_ERROR, "%s: Alloc failed for resp size %d\n", fn, (int)rsp_size);
        } else {
            memset(rsp, 0, rsp_size);
            rsp->count = rq->count;
            apply = true;
            for (uint32_t i = 0; i < rq->count; i++) {
                qk_demux_check_n_send_cpm_heartbeat(&now);
                cdm_od_op_t *op = &rq->op[i];
                qk_cfg_holder holder = {};
                void *decoded = nullptr;
                int64_t status;
                if (op->cmd == CDM_OID_OP_DEL)
                    status = process_cfg_delete(op, &holder);
                else
                    status = process_cfg_add(op, &holder, &decoded);
                free_decoded(decoded);
                if (status < 0) {
                    apply = false;
                    break;
                }
                update_obj_resp(&rsp->rsp[i], op, (uint32_t)status);
                if (status != 0) {
                    qk_set_prof_intf_dirty_flag(op);
                    continue;
                }
                if (op->cmd == CDM_OID_OP_ADD) {
                    qk_od_update(op);
                    if (op->oid.type == CDM_OID_TYPE_INTF) {
                        uint32_t size = object_size(op->data, op->data_len);
                        uint32_t ltl = qk_ifindex_to_lltl(op->oid.id.num);
                        if (is_virtual_ltl(ltl))
                            qk_cdm_push_interface_od_to_dp(ltl, op, size);
                        qk_alloc_save_interface_od(op->oid.id.num, op, size);
                    }
                } else if (op->cmd == CDM_OID_OP_DEL) {
                    qk_od_remove(op);
                    if (op->oid.type == CDM_OID_TYPE_INTF) {
                        uint32_t ltl = qk_ifindex_to_lltl(op->oid.id.num);
                        if (is_virtual_ltl(ltl))
                            qk_dpa_call_indirect1(QK_OP_REMOVE_INTERFACE_OD, ltl, 0, nullptr, 0, nullptr);
                        qk_remove_interface_od(op->oid.id.num);
                    }
                } else {
                    CDM_LOG(QKDEBUG_ERROR, "%s: invalid OP %d\n", fn, op->cmd);
                }
            }
            if (apply) {
                qk_reset_prof_intf_cfg(CDM_OID_TYPE_PROFILE, &prof_config);
                qk_reset_prof_intf_cfg(CDM_OID_TYPE_INTF, &intf_config);
                qk_reset_nw_cfg(&network_config);
            }
        }
    }
    send_cfg_update_resp(req, rsp);
    if (rq)
        tlvu_free(rq);
    if (rsp) {
        for (uint32_t i = 0; i < rsp->count; i++)
            if ((rsp->rsp[i].oid.flags & CDM_OID_FLAG_STR) && rsp->rsp[i].oid.id.str)
                qk_heap_free(qk_agent_heap, const_cast<uint8_t *>(rsp->rsp[i].oid.id.str));
        qk_heap_free(qk_agent_heap, rsp);
    }
    if (apply)
        qk_cdm_apply_config_change();
    qk_port_sec_cfg_update_done();
    CDM_LOG(QKDEBUG_DEBUG, "%s: done \n", fn);
    return 0;
}
