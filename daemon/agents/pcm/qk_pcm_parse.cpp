// The parse functions of the port-channel manager (SAP 378) and platform
// (SAP 424) components: a profile's or interface's channel group and
// sub-group id, the channel-number objects, network-state tracking and the
// port-channel load-balancing algorithm. A message the engine cannot decode
// is refused.
#include <cstring>

#include "pcm_cfg.h"
#include "agents/cdm/qk_cdm_ops.h"
#include "agents/cdm/qk_cdm_table.h"
#include "qk_pcm.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "agents/cdm/qk_cdm_log.h"

namespace {

// One bit per module: 1024 / 8 = 128 bytes.
constexpr uint32_t LB_MODULES = 1024, LB_BITMAP_BYTES = 128;

// The length of the first record of the type in a TLV16 array of len
// bytes (0 when none); -1 when a record runs past the array.
int cmd_key_length(const void *tlvs, uint32_t len, const uint8_t **value)
{
    auto *b = static_cast<const uint8_t *>(tlvs);
    if (!b || len < 4)
        return -1;
    // The array opens with a big-endian record count, and records start at byte 4.
    uint32_t count = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    uint32_t at = 4;
    for (uint32_t i = 0; i < count; i++) {
        // The header is checked before it is read and the value before it is handed out. For the 9
        // bytes 00 00 00 01 00 01 00 01 02, the one record starts at 4 with type 1 and length 1,
        // ends exactly at 9, and *value points to the 02.
        if (at + 4 > len)
            return -1;
        uint16_t t = (uint16_t)(b[at] << 8 | b[at + 1]), l = (uint16_t)(b[at + 2] << 8 | b[at + 3]);
        if (at + 4 + l > len)
            return -1;
        if (t == 1) {
            *value = b + at + 4;
            return l;
        }
        at += 4 + l;
    }
    return 0;
}

// Bit n of the module set: byte n/8 under 0x80 >> n%8.
bool module_bit(const pc_cdm_global_eth_portch_lb_cfg_req_t *m, uint32_t n)
{
    // The 4 skips the size field in front of the bits. Module 10 is in byte 4 + 1 = 5 under 0x80
    // >> 2 = 0x20.
    return (m->modules[4 + n / 8] & (0x80u >> (n % 8))) != 0;
}

}  // namespace

// Fills the caller's record in ctx->cfg and names the changed item in ctx->cfg_type.
// QK_CFG_TYPE_NONE means the object was dealt with here and leaves no item for the caller to
// process.
int qk_parse_pcm_config(const void *tlvs, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *ctx)
{
    const char *fn = __func__;
    if (!ctx || !op) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    // Handled before the payload is looked at, so a delete needs no TLVs.
    if (op->cmd == CDM_OID_OP_DEL) {
        qk_process_pcm_obj_delete(op);
        ctx->cfg_type = QK_CFG_TYPE_NONE;
        return 0;
    }
    qk_prof_intf_cfg *target = nullptr;
    qk_interface_cfg *intf = nullptr;
    switch (op->oid.type) {
    case CDM_OID_TYPE_HSW:
        // A channel-number object has its own message format and does not go through the command
        // key below.
        ctx->cfg_type = QK_CFG_TYPE_NONE;
        return qk_parse_chan_num_cfg(tlvs, len, op);
    case CDM_OID_TYPE_PROFILE:
        if (!ctx->cfg) {
            PCM_LOG(QKDEBUG_ERROR, "%s: prof_cfg is NULL\n", fn);
            return -1;
        }
        target = &static_cast<qk_profile_cfg *>(ctx->cfg)->cfg;
        break;
    case CDM_OID_TYPE_INTF:
        if (!ctx->cfg) {
            PCM_LOG(QKDEBUG_ERROR, "%s: intf_cfg is NULL\n", fn);
            return -1;
        }
        intf = static_cast<qk_interface_cfg *>(ctx->cfg);
        target = &intf->cfg;
        break;
    case CDM_OID_TYPE_GLOBAL:
        if (op->oid.id.num == 1) {
            ctx->cfg_type = QK_CFG_TYPE_NONE;
            return qk_parse_nst_cfg(tlvs, len, op);
        }
        PCM_LOG(QKDEBUG_ERROR, "%s: unexpected oid_value %d\n", fn, (int)op->oid.id.num);
        return -1;
    default:
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid oid_type %d\n", fn, (int)op->oid.type);
        return -1;
    }
    // The one-byte key tells which message the payload holds, so it is read from the raw bytes
    // before a decoder is chosen.
    const uint8_t *key = nullptr;
    int klen = cmd_key_length(tlvs, len, &key);
    if (klen < 0) {
        PCM_LOG(QKDEBUG_ERROR, "%s: cmd key not found \n", fn);
        return -1;
    }
    // This also refuses a payload without a key record, for which the length is 0.
    if (klen != 1) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid cmd key length %d\n", fn, klen);
        return -1;
    }
    if (*key == 1) {
        eth_pcm_xlate_chan_group_auto_t *m = nullptr;
        if (eth_pcm_xlate_chan_group_auto_to_struct(&m, tlvs, (int)len, 0) != 0) {
            PCM_LOG(QKDEBUG_ERROR, "%s: chan_group_auto_to_struct failed\n", fn);
            if (m)
                tlvu_free(m);
            return -1;
        }
        if (!m) {
            PCM_LOG(QKDEBUG_ERROR, "%s: chan_group_auto_to_struct returned NULL\n", fn);
            return -1;
        }
        ctx->cfg_type = QK_CFG_CHANNEL;
        PCM_LOG(QKDEBUG_DEBUG, "%s: chan_mode %d sg_type %d\n", fn, m->chan_mode, m->sg_type);
        // The two values are copied into the record before the message is freed, so nothing points
        // into it afterwards.
        target->chan_mode = m->chan_mode;
        target->sg_type = m->sg_type;
        tlvu_free(m);
        return 0;
    }
    if (*key == 2) {
        eth_pcm_xlate_sub_group_id_t *m = nullptr;
        if (eth_pcm_xlate_sub_group_id_to_struct(&m, tlvs, (int)len, 0) != 0) {
            PCM_LOG(QKDEBUG_ERROR, "%s: sub_group_id_to_struct failed\n", fn);
            if (m)
                tlvu_free(m);
            return -1;
        }
        if (!m) {
            PCM_LOG(QKDEBUG_ERROR, "%s: sub_group_id_to_struct returned NULL\n", fn);
            return -1;
        }
        // Stays like this for a KNP id; a manual id alone is reported as QK_CFG_SUB_GROUP.
        ctx->cfg_type = QK_CFG_TYPE_NONE;
        PCM_LOG(QKDEBUG_DEBUG, "%s: sgid %d sg_type %d\n", fn, m->sgid, m->sg_type);
        if (m->sg_type == QK_SG_MANUAL) {
            target->manual_sgid = m->sgid;
            ctx->cfg_type = QK_CFG_SUB_GROUP;
        } else if (m->sg_type == QK_SG_KNP) {
            target->knp_sgid = m->sgid;
        } else {
            PCM_LOG(QKDEBUG_ERROR, "%s: invalid sg_type %d\n", fn, m->sg_type);
        }
        // Has to follow the assignments above, because qk_apply_sgid_cfg works from the ids in
        // this record. For a profile intf is null and the ids are just stored.
        if (intf)
            qk_apply_sgid_cfg(intf, m->sg_type, 0);
        tlvu_free(m);
        return 0;
    }
    PCM_LOG(QKDEBUG_ERROR, "%s: invalid cmd_key_val %d\n", fn, *key);
    // An unknown key is logged yet answered with 0, and ctx->cfg_type stays as the caller set it.
    return 0;
}

// Decodes the settings and hands them on. Since qk_apply_nst_cfg returns nothing, a data path
// failure does not show in the result here.
int qk_parse_nst_cfg(const void *tlvs, uint32_t len, cdm_od_op_t *op)
{
    const char *fn = __func__;
    if (!tlvs || !op) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    eth_pcm_cdm_nst_cfg_t *n = nullptr;
    if (eth_pcm_cdm_nst_cfg_to_struct(&n, tlvs, (int)len, 0) != 0) {
        PCM_LOG(QKDEBUG_ERROR, "%s: eth_pcm_cdm_nst_cfg_to_struct failed\n", fn);
        if (n)
            tlvu_free(n);
        return (int)CDM_ERR_NOT_TAKEN;
    }
    if (!n) {
        PCM_LOG(QKDEBUG_ERROR, "%s: eth_pcm_cdm_nst_cfg_to_struct returned NULL\n", fn);
        return -1;
    }
    qk_apply_nst_cfg(n, 0);
    tlvu_free(n);
    return 0;
}

// With use_defaults set, nst is not read and may be null, which is how a delete restores the
// defaults.
void qk_apply_nst_cfg(const eth_pcm_cdm_nst_cfg_t *nst, int use_defaults)
{
    const char *fn = __func__;
    uint8_t v[4];
    if (use_defaults) {
        // Tracking off, a beacon interval of 5 seconds, a miss threshold of 5, and split action 2,
        // which is repin.
        v[0] = 0, v[1] = 5, v[2] = 5, v[3] = 2;
    } else if (!nst) {
        PCM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: nst_cfg pointer is NULL\n", fn);
        return;
    } else {
        v[0] = nst->enabled, v[1] = nst->beacon_interval, v[2] = nst->miss_threshold, v[3] = nst->split_action;
    }
    PCM_LOG(QKDEBUG_DEBUG, "   Enabled: %s\n", v[0] == 1 ? "Yes" : "No");
    PCM_LOG(QKDEBUG_DEBUG, "   Beaconing interval: %d sec\n", v[1]);
    PCM_LOG(QKDEBUG_DEBUG, "   Max threshold value for beacon miss count: %d\n", v[2]);
    PCM_LOG(QKDEBUG_DEBUG, "   Split network action mode: %s\n", v[3] == 2 ? "repin" : "no repin");
    // The four bytes go down in one call, in the order enabled, interval, threshold, action; that
    // order has to be kept in both branches above.
    if (qk_dpa_call_indirect1(CDM_OP_BEACON_SET_CFG, 0, QK_DPA_FLAG_IN, v, sizeof v, nullptr) != QK_DPA_STATUS_OK)
        PCM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN %s: set beacon config failed\n", fn);
}

// Reverts what the matching parse set up. Profile objects fall to the default case and are left
// unchanged.
void qk_process_pcm_obj_delete(cdm_od_op_t *op)
{
    const char *fn = __func__;
    if (!op) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return;
    }
    uint32_t id = op->oid.id.num;
    switch (op->oid.type) {
    case CDM_OID_TYPE_HSW:
        if (!id) {
            // An id of 0 is turned away here because 0 is no channel interface index.
            PCM_LOG(QKDEBUG_ERROR, "%s: ID is zero\n", fn);
        } else if (uint32_t pp_id = qk_get_ppid_from_channel(id)) {
            PCM_LOG(QKDEBUG_DEBUG, "%s: if_ind %x pp_id %d\n", fn, id, (int)pp_id);
            qk_cleanup_chan_num_object(pp_id, id);
        } else {
            PCM_LOG(QKDEBUG_ERROR, "%s: No ppid for if_ind %x\n", fn, id);
        }
        break;
    case CDM_OID_TYPE_INTF: {
        // Just the KNP id is cleared, and with del 0 the port is touched only if its profile uses
        // KNP; a manual id stays. A missing record is passed on as null, which qk_apply_sgid_cfg
        // logs and ignores.
        qk_interface_cfg *i = qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, id);
        if (i)
            i->cfg.knp_sgid = QK_CFG_SGID_NONE;
        qk_apply_sgid_cfg(i, QK_SG_KNP, 0);
        break;
    }
    case CDM_OID_TYPE_GLOBAL:
        if (id == 1)
            qk_apply_nst_cfg(nullptr, 1);
        else
            PCM_LOG(QKDEBUG_ERROR, "%s: unexpected oid_value %d\n", fn, (int)id);
        break;
    default:
        break;
    }
}

// The global object carries a set of modules and applies to this card if its bit is set, while the
// HSW object has no such set and applies directly. A failure to set the algorithm does not change
// the result.
int qk_parse_pltfm_config(const void *tlvs, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *ctx)
{
    const char *fn = __func__;
    if (!ctx || !op) {
        PCM_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    if (op->cmd == CDM_OID_OP_DEL) {
        PCM_LOG(QKDEBUG_DEBUG, "%s: ignoring cmd type %d\n", fn, op->cmd);
        return 0;
    }
    if (op->oid.type == CDM_OID_TYPE_GLOBAL) {
        pc_cdm_global_eth_portch_lb_cfg_req_t *m = nullptr;
        if (pc_cdm_global_eth_portch_lb_cfg_req_to_struct(&m, tlvs, (int)len, 0) != 0) {
            if (m)
                tlvu_free(m);
            return -1;
        }
        if (!m) {
            PCM_LOG(QKDEBUG_ERROR, "%s: global_eth_portch_lb_cfg_req_to_struct returned NULL\n", fn);
            return -1;
        }
        uint32_t slot = 0, size = 0;
        // The first 4 bytes of the module set give its size in host byte order; memcpy reads them
        // without needing alignment.
        memcpy(&size, m->modules, 4);
        if (cdm_dp_get_u32(CDM_OP_GET_CARD_NUMBER, 0, &slot) != QK_DPA_STATUS_OK) {
            PCM_LOG(QKDEBUG_WARNING, "ERROR: Cannot get local card number\n");
        } else if (size != LB_BITMAP_BYTES || slot >= LB_MODULES) {
            // Both checks come before module_bit, which tests neither. The highest slot let
            // through is 1023, whose bit is in byte 4 + 127 = 131, the last of the 128 after the
            // size.
            PCM_LOG(QKDEBUG_ERROR, "%s: module set of size %u or module %u: algo not applied\n", fn, size, slot);
        } else {
            PCM_LOG(QKDEBUG_DEBUG, "Slot Num: %d\n", (int)slot);
            if (module_bit(m, slot)) {
                PCM_LOG(QKDEBUG_DEBUG, "%s: Setting algo for this module %d\n", fn, (int)slot);
                cdm_dp_set_u32(CDM_OP_SET_PC_LOAD_BALANCE_ALGO, 0, m->algo);
            } else {
                PCM_LOG(QKDEBUG_DEBUG, "%s: Not setting algo change for this module %d\n", fn, (int)slot);
            }
        }
        // Reached after a failed card lookup or a rejected set too, so the message is freed and 0
        // returned although no algorithm was set.
        tlvu_free(m);
    } else if (op->oid.type == CDM_OID_TYPE_HSW) {
        pc_cdm_hsw_eth_portch_lb_cfg_req_t *m = nullptr;
        if (pc_cdm_hsw_eth_portch_lb_cfg_req_to_struct(&m, tlvs, (int)len, 0) != 0) {
            if (m)
                tlvu_free(m);
            return -1;
        }
        if (!m) {
            PCM_LOG(QKDEBUG_ERROR, "%s: hsw_eth_portch_lb_cfg_req_to_struct returned NULL\n", fn);
            return -1;
        }
        if (cdm_dp_set_u32(CDM_OP_SET_PC_LOAD_BALANCE_ALGO, 0, m->algo) != QK_DPA_STATUS_OK)
            PCM_LOG(QKDEBUG_ERROR, "%s: dpa_qk_set_port_pc_load_balance_algo failed\n", fn);
        tlvu_free(m);
    } else {
        PCM_LOG(QKDEBUG_ERROR, "%s:ERROR: invalid oid type \n", fn);
        return -1;
    }
    PCM_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}
