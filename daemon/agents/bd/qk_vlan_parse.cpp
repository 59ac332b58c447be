// VLAN configuration from the supervisor's VLAN component (SAP 167): the
// VLAN items of profiles and interfaces go into their records, VLAN objects
// into the VLAN table, where an add or update decides what the data path
// holds; and the delete of a VLAN object.
#include <cstring>

#include "bd_cfg.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "agents/cdm/qk_cdm_dispatch.h"
#include "dpa_call.h"
#include "codec/qk_agent_heap.h"
#include "codec/vlan_msgs.h"
#include "qk_bd_tlv.h"

namespace {

constexpr int QK_CFG_ERR_NO_ARG = 0x419E0001;
constexpr uint32_t QK_CFG_OBJ_VLAN = 3;
// These two items are read straight from the raw message: the key selects the decoder, and the
// allowed set has its size checked before it is decoded.
constexpr uint16_t CMD_KEY_TLV = 1, ALLOWED_TLV = 4;

bool vlan_ok(uint32_t vlan) { return vlan >= QK_VLAN_MIN && vlan <= QK_VLAN_MAX; }

// A profile's or interface's VLAN item.
int parse_prof_intf_vlan_cfg(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_prof_intf_vlan_cfg";
    uint16_t klen;
    const uint8_t *key;
    // The key has to be read first, because each command has its own message layout. It must be
    // exactly one byte long, since only key[0] is used to choose the case.
    if (qk_bd_find_tlv16(data, len, CMD_KEY_TLV, &klen, &key) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: cmd key not found \n", fn);
        return -1;
    }
    if (klen != 1) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid cmd key length %d\n", fn, (int)klen);
        return -1;
    }
    if (!holder->cfg) {
        BD_LOG(QKDEBUG_ERROR, op->oid.type == CDM_OID_TYPE_PROFILE ? "%s: prof_cfg is NULL\n" : "%s: intf_cfg is NULL\n",
               fn);
        return -1;
    }
    // holder->cfg is untyped, so the oid type decides the cast. The caller must have stored a
    // qk_profile_cfg for a profile and a qk_interface_cfg otherwise; both embed the same
    // qk_prof_intf_cfg, which lets the cases below serve either.
    qk_prof_intf_cfg *cfg = op->oid.type == CDM_OID_TYPE_PROFILE ? &static_cast<qk_profile_cfg *>(holder->cfg)->cfg
                                                                 : &static_cast<qk_interface_cfg *>(holder->cfg)->cfg;
    int rc = 0;
    switch (key[0]) {
    case VLAN_CMD_KEY_ACCESS: {
        vlan_xlate_sw_access_vlan_t *m;
        if (qk_bd_decode(fn, vlan_xlate_sw_access_vlan_to_struct, data, len, &m, "access_vlan_to_struct",
                         "access_vlan_to_struct") != 0) {
            rc = -1;
        } else if (!vlan_ok(m->access_vlan)) {
            BD_LOG(QKDEBUG_ERROR, "%s: invalid access_vlan %u\n", fn, m->access_vlan);
            rc = -1;
        } else {
            // Set only once the value has passed, so on a failure both the holder's type and the
            // VLAN in the record stay as they were.
            holder->cfg_type = QK_CFG_ACCESS_VLAN;
            // The range check ran on the value as decoded, before this cut to 16 bits. Cut first,
            // 65546 would read as 10.
            cfg->access_vlan = (uint16_t)m->access_vlan;
            BD_LOG(QKDEBUG_DEBUG, "%s: access_vlan %d\n", fn, (int)cfg->access_vlan);
        }
        // Also reached after a failed decode, so this relies on qk_bd_decode setting m in every
        // case, to null when there is nothing to free.
        if (m)
            tlvu_free(m);
        break;
    }
    case VLAN_CMD_KEY_NATIVE: {
        vlan_xlate_sw_trunk_native_t *m;
        if (qk_bd_decode(fn, vlan_xlate_sw_trunk_native_to_struct, data, len, &m, "native_vlan_to_struct",
                         "native_vlan_to_struct") != 0) {
            rc = -1;
        } else if (!vlan_ok(m->native_vlan)) {
            BD_LOG(QKDEBUG_ERROR, "%s: invalid native_vlan %u\n", fn, m->native_vlan);
            rc = -1;
        } else {
            holder->cfg_type = QK_CFG_NATIVE_VLAN;
            cfg->native_vlan = (uint16_t)m->native_vlan;
            BD_LOG(QKDEBUG_DEBUG, "%s: native_vlan %d\n", fn, (int)cfg->native_vlan);
        }
        if (m)
            tlvu_free(m);
        break;
    }
    case VLAN_CMD_KEY_ALLOWED: {
        // The set travels as the host keeps it: 516 bytes, size word 512.
        uint16_t slen;
        const uint8_t *set;
        uint32_t size = 0;
        // Checked on the raw bytes before decoding, so a set of the wrong size never reaches the
        // copy below. Returning directly is fine because no message has been allocated yet. A
        // message without this item is not refused here and goes on to the decoder.
        if (qk_bd_find_tlv16(data, len, ALLOWED_TLV, &slen, &set) == 0 && set) {
            if (!bmp4096_wire_ok(set, slen, &size)) {
                BD_LOG(QKDEBUG_ERROR, "%s: invalid allowed vlans length %d size %u\n", fn, (int)slen, size);
                return -1;
            }
        }
        vlan_xlate_sw_trunk_allowed_t *m;
        if (qk_bd_decode(fn, vlan_xlate_sw_trunk_allowed_to_struct, data, len, &m, "allowed_to_struct",
                         "allowed_to_struct") != 0) {
            rc = -1;
        } else {
            holder->cfg_type = QK_CFG_ALLOWED_VLANS;
            // The set is allocated on first use and kept in the record, so later updates write
            // into the same memory.
            if (!cfg->allowed_vlans) {
                BD_LOG(QKDEBUG_DEBUG, "%s: alloc allowed\n", fn);
                cfg->allowed_vlans =
                    static_cast<qk_cfg_vlan_bmp_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_vlan_bmp_t)));
                if (cfg->allowed_vlans)
                    memset(cfg->allowed_vlans, 0, sizeof(qk_cfg_vlan_bmp_t));
            }
            if (!cfg->allowed_vlans) {
                BD_LOG(QKDEBUG_ERROR, "%s: alloc failed \n", fn);
                rc = -1;
            } else {
                // The new set replaces the old one and is not merged with it: if the record held
                // 10 and 20 and the message brings 20 and 30, VLAN 10 is gone afterwards.
                memcpy(cfg->allowed_vlans, &m->allowed_vlans, sizeof(qk_cfg_vlan_bmp_t));
                char text[129];
                int done = 0, restart = 1;
                // The set may need more text than the buffer holds, so it is logged in pieces.
                // restart is 1 for the first piece and 0 after it, to continue where the last one
                // stopped. The break on empty text keeps the loop from running forever if a call
                // yields nothing without setting done.
                while (!done) {
                    text[0] = 0;
                    bmp4096_snprintf(&m->allowed_vlans, text, sizeof text, restart, &done);
                    restart = 0;
                    BD_LOG(QKDEBUG_DEBUG, "%s: allowed %s\n", fn, text);
                    if (!text[0])
                        break;
                }
            }
        }
        if (m)
            tlvu_free(m);
        break;
    }
    // rc stays 0 for an unknown key: nothing is stored and cfg_type keeps the caller's value, but
    // the message is not reported as failed.
    default:
        BD_LOG(QKDEBUG_ERROR, "%s: invalid cmd_key_val %d\n", fn, (int)key[0]);
        break;
    }
    if (rc == 0)
        BD_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return rc;
}

// The private-VLAN type of the VLAN's bridge domain follows its type.
void update_dp_pvlan_type(uint32_t vlan, uint8_t type)
{
    // Works by read, change and write back: the VLAN gives its hardware bridge domain, that gives
    // the full record, and the record is sent again with only the type altered. If any call fails,
    // the function stops without telling the caller.
    qk_bd_agent_info bd = {};
    bd.vlan = (uint16_t)vlan;
    bd.vdc = QK_BD_VDC;
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(QK_OP_VLAN_GET_EXACT_HWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &bd, sizeof bd,
                              &count) != 0)
        return;
    // Saved before the next call, which overwrites bd with the full record.
    uint32_t hwbd = bd.hwbd;
    if (qk_dpa_call_indirect1(QK_OP_GET_BD_INFO, hwbd, QK_DPA_FLAG_OUT, &bd, sizeof bd, &count) != 0)
        return;
    // A type that is not a private-VLAN one is written as 0, which clears an earlier private-VLAN
    // type.
    bd.pvlan_type = qk_is_pvlan_type(type) ? type : 0;
    if (qk_dpa_call_indirect1(QK_OP_CREATE_BD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &bd, sizeof bd, &count) != 0)
        return;
    BD_LOG(QKDEBUG_INFO, "Updating vlan type \n");
}

}  // namespace

int qk_parse_vlan_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    if (!holder || !op) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return QK_CFG_ERR_NO_ARG;
    }
    // Handled before the data check because a delete needs no payload. Only the holder's type is
    // set; the entry itself is removed by qk_vlan_cfg_delete.
    if (op->cmd == CDM_OID_OP_DEL) {
        holder->cfg_type = QK_CFG_OBJ_VLAN;
        return 0;
    }
    if (!data) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return QK_CFG_ERR_NO_ARG;
    }
    // Must come before the VLAN id check, since here the oid's number identifies a profile or
    // interface and not a VLAN.
    if (op->oid.type == CDM_OID_TYPE_PROFILE || op->oid.type == CDM_OID_TYPE_INTF)
        return parse_prof_intf_vlan_cfg(data, len, op, holder);
    uint32_t vlan = op->oid.id.num;
    BD_LOG(QKDEBUG_DEBUG, "%s: vlan id %d user_type(%d) \n", fn, (int)vlan, (int)op->oid.user_type);
    if ((op->oid.flags & CDM_OID_FLAG_STR) || !vlan_ok(vlan)) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid vlan id %u\n", fn, (op->oid.flags & CDM_OID_FLAG_STR) ? 0u : vlan);
        return -1;
    }
    vlan_cdm_cfg_t *m;
    if (qk_bd_decode(fn, vlan_cdm_cfg_to_struct, data, len, &m, "vlan_cdm_cfg_to_struct", "vlan_cdm_cfg_to_struct") != 0)
        return -1;
    // Only the type and state are copied out of m, so it can be freed straight after, whatever the
    // result.
    int rc = qk_add_update_vlan_cfg(vlan, m);
    tlvu_free(m);
    if (rc != 0)
        return -1;
    holder->cfg_type = QK_CFG_OBJ_VLAN;
    return 0;
}

// Creates or updates the table entry, then brings the data path in line with its state and use.
// Only a failed allocation returns -1; the results of the data path steps are not looked at.
int qk_add_update_vlan_cfg(uint32_t vlan, const vlan_cdm_cfg_t *settings)
{
    const char *fn = __func__;
    qk_vlan_cfg *v = qk_find_vlan_cfg(vlan);
    bool type_changed = false, assoc_up = true;
    if (v) {
        uint8_t old = v->type;
        if (qk_is_pvlan_type(old) && settings->type == QK_VLAN_TYPE_USER) {
            // Has to happen while v still holds the old type, which is overwritten further down.
            // An isolated or community VLAN also has its slot in the association table cleared,
            // with the index checked against the table size first.
            qk_update_pvlan_assoc_info_dp(v, QK_PVLAN_ASSOC_DOWN);
            if ((old == QK_VLAN_TYPE_PVLAN_ISOLATED || old == QK_VLAN_TYPE_PVLAN_COMMUNITY) &&
                vlan < QK_PVLAN_ASSOC_CFG_ENTRIES)
                qk_pvlan_assoc_cfg_tbl[vlan].type = 0;
            // Stops the end of the function from bringing up again the association just taken
            // down.
            assoc_up = false;
        }
        type_changed = old != settings->type;
    } else {
        BD_LOG(QKDEBUG_DEBUG, "%s: allocating entry for vlan %d\n", fn, (int)vlan);
        if (!(v = qk_alloc_add_vlan_cfg_entry(vlan))) {
            BD_LOG(QKDEBUG_ERROR, "%s: qk_alloc_add_vlan_cfg_entry failed\n", fn);
            return -1;
        }
    }
    v->vlan_id = vlan;
    // Undoes the mark that qk_vlan_cfg_delete leaves on an entry it had to keep. The entry's
    // reference lists are untouched, so its users are found again at once.
    v->flags &= ~QK_VLAN_NOT_ON_CPM;
    v->type = settings->type;
    v->state = settings->state;
    BD_LOG(QKDEBUG_DEBUG, "%s: type %d state %d\n", fn, (int)v->type, (int)v->state);
    if (v->state != QK_VLAN_STATE_DOWN) {
        // A VLAN without users stays in the table only and is not put on the data path.
        if (qk_vlan_is_used(v)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: creating vlan %d\n", fn, (int)vlan);
            // The type is rewritten only for a VLAN already on the data path, as the update starts
            // by looking up its existing bridge domain.
            if ((v->flags & QK_VLAN_ON_DP) && type_changed)
                update_dp_pvlan_type(vlan, v->type);
            bmp4096 one;
            // The create call takes a set of VLANs, so a set with just this one is built for it.
            qk_create_vlan_on_dp(qk_vlan_bmp_one(&one, vlan));
        }
    } else if (v->flags & QK_VLAN_ON_DP) {
        qk_update_pvlan_assoc_info_dp(v, QK_PVLAN_ASSOC_DOWN);
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d oper state down\n", fn, (int)vlan);
        qk_delete_vlan_on_dp(v);
        // The second argument is 1 here and in qk_vlan_cfg_delete, where the VLAN leaves the data
        // path, and 0 after an add or update.
        qk_push_encap_prof_mappings_of_vlan(vlan, 1);
        return 0;
    }
    if (assoc_up)
        qk_update_pvlan_assoc_info_dp(v, QK_PVLAN_ASSOC_UP);
    qk_push_encap_prof_mappings_of_vlan(vlan, 0);
    return 0;
}

// Acts as if a plain, active user VLAN had been configured. On an existing entry it overwrites
// type and state, so a private VLAN becomes a user VLAN and loses its association.
int qkbd_add_update_vlan_cfg_wrapper(uint32_t vlan)
{
    vlan_cdm_cfg_t s = {};
    s.type = QK_VLAN_TYPE_USER;
    s.state = QK_VLAN_STATE_ACTIVE;
    return qk_add_update_vlan_cfg(vlan, &s);
}

int qk_vlan_cfg_delete(cdm_oid_t *oid)
{
    const char *fn = __func__;
    if (!oid) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return -1;
    }
    uint32_t vlan = oid->id.num;
    BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d\n", fn, (int)vlan);
    qk_vlan_cfg *v = (oid->flags & CDM_OID_FLAG_STR) ? nullptr : qk_find_vlan_cfg(vlan);
    // A VLAN that is not in the table counts as already deleted, so a repeated delete succeeds.
    if (!v)
        return 0;
    // Done first, while the entry still exists and before the VLAN leaves the data path.
    qk_update_pvlan_assoc_info_dp(v, QK_PVLAN_ASSOC_DOWN);
    if (v->flags & QK_VLAN_ON_DP) {
        qk_push_encap_prof_mappings_of_vlan(vlan, 1);
        qk_delete_vlan_on_dp(v);
    }
    // Kept while anything names the VLAN, users with ports or not: a freed
    // entry would lose the references, and the VLAN sent again would find
    // no user.
    bool named = qk_int32_list_count(&v->pp_list) || qk_int32_list_count(&v->if_list) ||
                 qk_int32_list_count(&v->nw_list) || qk_int32_list_count(&v->sn_list) ||
                 qk_char_list_count(&v->encap_prof_list);
    // If VLAN 30 is deleted while profile 7 is still in pp_list, the entry stays, flagged and off
    // the data path. When VLAN 30 is configured again, qk_add_update_vlan_cfg clears the flag and
    // still finds profile 7.
    if (qk_vlan_is_used(v) || named) {
        BD_LOG(QKDEBUG_DEBUG, "%s: prof/intf has reference to vlan %d \n", fn, (int)vlan);
        v->flags |= QK_VLAN_NOT_ON_CPM;
    } else {
        BD_LOG(QKDEBUG_DEBUG, "%s: removing entry for vlan %d \n", fn, (int)vlan);
        // Taken out of the table before it is freed, so that no later lookup returns freed memory.
        qk_int32hash_tbl_remove(qk_vlan_cfg_table, vlan);
        qk_free_vlan_cfg_entry(v);
    }
    return 0;
}
