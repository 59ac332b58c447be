// Notification 33: the data path gives a virtual port's interface override
// object back; it is bound to the port's vEth index, saved, and replayed
// through the component parse functions into the interface table and the
// data path.
#include <cstring>

#include "agents/port/portagent_cfg.h"
#include "qk_cdm_dispatch.h"
#include "qk_cdm_download.h"
#include "qk_cdm_log.h"
#include "qk_cdm_od.h"
#include "qk_cdm_update.h"
#include "dpa_call.h"
#include "if_index.h"
#include "codec/qk_agent_heap.h"

namespace {

// Turns one data path notification into stored and active interface configuration.
// process_intf_override_config_push checks the port, settles its vEth interface index, fetches the
// object into a heap buffer and hands it to qk_parse_interface_od_info. That function splits the
// object into component entries, collects their parsed values in the shared scratch record
// intf_config, then merges them into the stored record and downloads that. Because the scratch
// record is global, two objects cannot be parsed at the same time.
enum : uint16_t {
    QK_OP_GET_CARD_NUMBER = 54,
    QK_OP_GET_PORT_VETH_IF_INDEX = 281,
    QK_OP_SET_PORT_VETH_IF_INDEX = 283,
    QK_OP_GET_INTERFACE_OD = 803,
};
constexpr uint32_t SAP_PORT_CFG = 423;
constexpr uint32_t QK_LTL_VETH_FIRST = 50, QK_LTL_VETH_LAST = 1039;

}  // namespace

// Parses all entries into intf_config first and touches the stored record only once each entry has
// succeeded. The return value is 0 even on failure; a rejected object shows as the dirty flag on
// the stored record and in the log.
int qk_parse_interface_od_info(uint32_t, cdm_od_op_t *op, uint32_t len)
{
    const char *fn = __func__;
    uint32_t status = 0;
    // Clears what an earlier parse may have left. The index is set afterwards, because the reset
    // zeroes the whole record.
    qk_reset_prof_intf_cfg(CDM_OID_TYPE_INTF, &intf_config);
    intf_config.if_index = op->oid.id.num;
    qk_cfg_holder holder = {};
    holder.cfg = &intf_config;
    CDM_LOG(QKDEBUG_DEBUG, "%s: if_ind %x\n", fn, intf_config.if_index);
    CDM_LOG(QKDEBUG_DEBUG, "%s: hsw_intf_struct_sz %d tlv_len %d struct size (%d)\n", fn,
            cdm_hsw_intf_get_struct_sz(op->data, (int)len), (int)len, (int)sizeof(cdm_hsw_intf_t));
    cdm_hsw_intf_t *intf = nullptr;
    int rc = cdm_hsw_intf_to_struct(&intf, op->data, (int)len, 0);
    if (rc != 0 || !intf) {
        CDM_LOG(QKDEBUG_ERROR, "%s: cdm_hsw_intf_to_struct failed \n", fn);
        status = CDM_ERR_NOT_TAKEN;
    } else {
        // Null for an interface seen for the first time; the change checks below then receive no
        // old record to compare with.
        qk_interface_cfg *stored = qk_find_intf_by_if_index(intf_config.if_index);
        if (!stored)
            CDM_LOG(QKDEBUG_DEBUG, "%s: if_ind %x obj received first time\n", fn, intf_config.if_index);
        CDM_LOG(QKDEBUG_DEBUG, "%s: num_app_ods %d\n", fn, (int)intf->app_info.count);
        // The first entry that fails sets status and ends the loop, so later entries are not
        // parsed.
        for (uint32_t b = 0; b < intf->app_info.count && status == 0; b++) {
            const cdm_hsw_app_od_info_entry_t *e = &intf->app_info.entry[b];
            CDM_LOG(QKDEBUG_DEBUG, "%s: SAP %d\n", fn, (int)e->sap);
            // Cleared for each entry, otherwise a parse function that recognises nothing would
            // appear to have returned the previous entry's type.
            holder.cfg_type = QK_CFG_TYPE_NONE;
            qk_cfg_parse_fn parse = qk_get_parse_fn(e->sap);
            if (!parse) {
                CDM_LOG(QKDEBUG_ERROR, "%s: parse function null \n", fn);
                status = CDM_ERR_NOT_TAKEN;
            } else if (parse(e->app_data, e->app_data_len, op, &holder) != 0) {
                CDM_LOG(QKDEBUG_ERROR, "%s: parse function fail \n", fn);
                status = CDM_ERR_NOT_TAKEN;
            } else if (holder.cfg_type != QK_CFG_TYPE_NONE) {
                CDM_LOG(QKDEBUG_DEBUG, "%s: cfg_type %d\n", fn, (int)holder.cfg_type);
                // Runs once per recognised item, in fixed order: mark it present, validate it,
                // then compare it with the stored record. The check comes last so that it sees the
                // validated value.
                qk_set_cfg_present_flag(op->oid.type, &holder);
                if (qk_cfg_validation_fn v = qk_get_cfg_validation_fn(holder.cfg_type))
                    v(&holder);
                if (qk_cfg_change_check_fn check = qk_get_cfg_change_check_fn(holder.cfg_type))
                    check(op->oid.type, stored, &holder);
            } else {
                // Logged only: status stays 0, so an entry without a configuration type does not
                // reject the object.
                CDM_LOG(QKDEBUG_ERROR, "%s: SAP %d parse_fn returned QK_CFG_TYPE_NONE\n", fn, (int)e->sap);
            }
        }
        // A partly parsed object never reaches the table or the data path.
        if (status == 0) {
            void *rec = qk_update_config_table(op, &holder);
            if (rec)
                qk_download_config_to_dp(op, rec);
            else
                status = CDM_ERR_NOT_TAKEN;
        }
    }
    // Freed only after the loop, since the entries and their app_data are read from this
    // structure.
    if (intf)
        tlvu_free(intf);
    // If the interface has no stored record yet, there is nothing to mark and the call only logs.
    if (status != 0)
        qk_set_prof_intf_dirty_flag(op);
    else if (op->cmd == CDM_OID_OP_ADD)
        qk_od_update(op);
    else if (op->cmd == CDM_OID_OP_DEL)
        qk_od_remove(op);
    else
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid OP %d\n", fn, op->cmd);
    // Releases the heap members the parse functions attached to the scratch record.
    qk_reset_prof_intf_cfg(CDM_OID_TYPE_INTF, &intf_config);
    return 0;
}

// Returns -1 for a missing payload, an unusable port or an unknown interface index, and 0 in the
// other cases, including a failed allocation or fetch.
int process_intf_override_config_push(void *payload)
{
    const char *fn = __func__;
    if (!payload)
        return -1;
    // Works on a local copy, so the payload needs no particular alignment, but it must hold a
    // complete notification.
    qk_override_push_notify n;
    memcpy(&n, payload, sizeof n);
    CDM_LOG(QKDEBUG_DEBUG, "%s ifindex(%x) pp_id(%d) datalen(%d) ltl(%d) \n", fn, n.veth_if_index, (int)n.pp_id,
            (int)n.len, (int)n.ltl);
    if (n.ltl == 0) {
        CDM_LOG(QKDEBUG_ERROR, "%s Invalid ltl value \n", fn);
        return -1;
    }
    // Only virtual ports have a local vEth number to bind.
    if (n.ltl < QK_LTL_VETH_FIRST || n.ltl > QK_LTL_VETH_LAST) {
        CDM_LOG(QKDEBUG_ERROR, "%s ltl %d is not a virtual port \n", fn, (int)n.ltl);
        return -1;
    }
    uint32_t veth = n.veth_if_index;
    // A nonzero index is a new binding, which is attached and written to the data path. With zero,
    // the index already bound to the port is read back instead.
    if (veth) {
        uint32_t card = 0;
        qk_dpa_call_indirect1(QK_OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, &card, sizeof card, nullptr);
        uint32_t lveth = 0;
        // The local vEth number counts from the first virtual port: ltl 60 gives 60 - 50 = 10, and
        // the permitted range 50 to 1039 gives 0 to 989. A failure here is logged and the object
        // is still processed.
        if (if_index_lveth_init(&lveth, card & 0xFFFF, n.ltl - QK_LTL_VETH_FIRST, 0) != 0 ||
            qk_attach_veth(lveth, veth) != 0)
            CDM_LOG(QKDEBUG_LOG, "DPA_PORT_ERR qk_attach_veth(%x,%x) failed!\n", lveth, veth);
        if (qk_dpa_call_indirect1(QK_OP_SET_PORT_VETH_IF_INDEX, n.ltl, QK_DPA_FLAG_IN, &veth, sizeof veth, nullptr) !=
            QK_DPA_STATUS_OK)
            CDM_LOG(QKDEBUG_LOG, "DPA_PORT_ERR qk_set_port_veth_if_index(%d,%x) failed!\n", (int)n.ltl, veth);
    } else if (qk_dpa_call_indirect1(QK_OP_GET_PORT_VETH_IF_INDEX, n.ltl, QK_DPA_FLAG_OUT, &veth, sizeof veth,
                                     nullptr) != QK_DPA_STATUS_OK) {
        CDM_LOG(QKDEBUG_ERROR, "%s:Failed to get Interface override info for ltl(%d) \n", fn, (int)n.ltl);
        return -1;
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s ifindex %x \n", fn, veth);
    // The data path may answer successfully with index 0, which cannot identify an interface.
    if (veth == 0) {
        CDM_LOG(QKDEBUG_ERROR, "%s:Failed to get Interface override info for ltl(%d) \n", fn, (int)n.ltl);
        return -1;
    }
    cdm_od_op_t op = {};
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_INTF;
    op.oid.id_len = 4;
    op.oid.sap = SAP_PORT_CFG;
    op.oid.id.num = veth;
    memcpy(op.md5, n.md5, 16);
    // A notification without data ends here, after the binding has been done.
    if (n.len == 0)
        return 0;
    uint8_t *buf = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, n.len));
    if (!buf)
        return 0;
    CDM_LOG(QKDEBUG_DEBUG, "%s: Asking POD for ltl %d, size %d\n", fn, (int)n.ltl, (int)n.len);
    uint32_t count = n.len;
    if (qk_dpa_call_indirect1(QK_OP_GET_INTERFACE_OD, n.ltl, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, 0, &count) ==
        QK_DPA_STATUS_OK) {
        // op only borrows buf, which is released below. Saving comes before parsing, so it does
        // not depend on whether the entries are accepted.
        op.data = buf;
        op.data_len = n.len;
        qk_alloc_save_interface_od(veth, &op, n.len);
        qk_parse_interface_od_info(n.ltl, &op, n.len);
    }
    qk_heap_free(qk_agent_heap, buf);
    return 0;
}
