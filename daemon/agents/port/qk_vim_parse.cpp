// The VIM component's objects (SAP 403): the global word, and the per-port
// items of profiles and interfaces (pinning, capabilities, loop-detection
// exemptions, IP address, BPDU guard); the delete of any VIM object puts
// the global word's bits back to their defaults.
#include <cstring>

#include "portagent_cfg.h"
#include "dpa_call.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "qk_port_cfg_items.h"
#include "qk_vim_cfg.h"
#include "codec/tlvu.h"
#include "codec/vim_msgs.h"
#include "codec/xlate_items_msgs.h"

namespace {

// Decodes VIM configuration payloads and stores the result either in the shared word vim_glb_cfg
// or in the profile or interface record carried by the holder. qk_parse_vim_config picks the path
// by operation and object type, and holder->cfg_type tells the caller which item was parsed. A
// global change takes effect at once, because the BPDU guard bit is pushed to the data path during
// the parse. A delete is only labelled by the parser; qk_vim_cfg_delete does the actual reset.
constexpr uint32_t ERRPATH = QKDEBUG_LOG;
constexpr uint16_t QK_OP_CARD_SET_BPDU_CONFIG = 887;
constexpr uint32_t QK_CFG_VIM_GLOBAL = 7;

// Operation 887 is an in-and-out call: the data path refuses it in any
// other mode.
void push_bpdu_guard(void)
{
    // The guard state is read from vim_glb_cfg, so callers must update the word before calling.
    // The call's status is not passed back, so a refusal does not fail the parse.
    uint8_t on = (vim_glb_cfg & QK_VIM_GLB_BPDU_GUARD) ? 1 : 0;
    qk_dpa_call_indirect_simple(QK_OP_CARD_SET_BPDU_CONFIG, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &on, sizeof on);
}

// Capability values: 1 uufb, 2-4 and 9 capability bits, 5 MAC learning,
// 6-8 loop-detection exemptions; the item, or 0 for none.
uint32_t set_capability(qk_prof_intf_cfg *c, uint8_t value)
{
    // Flags are only added here, never cleared, so values from successive messages accumulate: 2
    // followed by 4 leaves capability at 0x0a. An unlisted value changes nothing and yields
    // QK_CFG_TYPE_NONE.
    switch (value) {
    case 1: c->uufb_disabled = 1; return QK_CFG_UUFB;
    case 2: c->iscsi_mp = 1; c->capability |= 0x02; return QK_CFG_CAPABILITY;
    case 3: c->vxlan = 1; c->capability |= 0x04; return QK_CFG_CAPABILITY;
    case 4: c->l3_vservice = 1; c->capability |= 0x08; return QK_CFG_CAPABILITY;
    case 5: c->auto_mac_learn_disabled = 1; return QK_CFG_AUTO_MAC_LEARN;
    case 6: c->dis_loop_detect |= 0x02; return QK_CFG_DIS_LOOP_DETECT;
    case 7: c->dis_loop_detect |= 0x04; return QK_CFG_DIS_LOOP_DETECT;
    case 8: c->dis_loop_detect |= 0x08; return QK_CFG_DIS_LOOP_DETECT;
    case 9:
        PA_LOG(QKDEBUG_DEBUG, "%s: Rcvd Multimac config\n", "qk_parse_set_capability_cfg");
        c->multimac = 1;
        c->capability |= 0x10;
        return QK_CFG_CAPABILITY;
    default: return QK_CFG_TYPE_NONE;
    }
}

int parse_prof_intf(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_prof_intf_vim_cfg";
    qk_cfg_view v;
    // The record is checked before decoding, so this early return has no decoded struct to
    // release.
    if (!qk_cfg_view_of(op->oid.type, holder->cfg, &v)) {
        PA_LOG(ERRPATH, op->oid.type == CDM_OID_TYPE_PROFILE ? "DPA_INVALID_ARG %s: prof_cfg is NULL\n"
                                                              : "DPA_INVALID_ARG %s: intf_cfg is NULL\n",
               fn);
        return -1;
    }
    qk_prof_intf_cfg *c = v.block;
    void *s = nullptr;
    // The returned key says which struct s points to, and the casts below depend on it. From here
    // on s must reach tlvu_free, which is why the cases leave with break instead of return.
    uint8_t key = vim_payload_to_struct(data, (int)len, &s);
    if (!s) {
        PA_LOG(ERRPATH, "DPA_INTERNAL_ERR %s: vim payload to struct failed\n", fn);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s cmd_key %u\n", fn, key);
    int rc = 0;
    switch (key) {
    case VIM_XLATE_PINNING: {
        auto *p = static_cast<vim_xlate_pinning_t *>(s);
        // The count comes from the message, so it is checked before any field is written; a
        // refused list leaves the previous pinning and cfg_type as they were.
        PA_LOG(QKDEBUG_DEBUG, "%s key(%d) sgid(%d) backup_cnt(%d) \n", fn, key, p->sgid, p->num_bsg);
        // Room for 31 backup ids: a longer list is refused whole.
        if (p->num_bsg > QK_CFG_MAX_BKUP_PINNING) {
            PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: backup_cnt %d above %d\n", fn, p->num_bsg,
                   (int)QK_CFG_MAX_BKUP_PINNING);
            rc = -1;
            break;
        }
        c->pinning_id = p->sgid;
        // Clearing first keeps old ids from surviving behind a shorter list: going from four
        // backups to two leaves the rest zero.
        memset(c->bkup_pinning, 0, sizeof c->bkup_pinning);
        memcpy(c->bkup_pinning, p->bsg, p->num_bsg);
        c->bkup_cnt = p->num_bsg;
        holder->cfg_type = QK_CFG_PINNING;
        break;
    }
    case VIM_XLATE_CAPABILITY: {
        auto *p = static_cast<vim_xlate_capability_t *>(s);
        PA_LOG(QKDEBUG_DEBUG, "%s key(%d) cap(%d) \n", fn, key, p->capability);
        holder->cfg_type = set_capability(c, p->capability);
        break;
    }
    case VIM_XLATE_CUSTOM_RP: {
        auto *p = static_cast<vim_xlate_custom_rp_t *>(s);
        PA_LOG(QKDEBUG_DEBUG, "%s key(%d) loop_options(%d) \n", fn, key, p->loop_opts);
        // Bit 0x01 marks the custom rule, while capability values 6 to 8 use 0x02 to 0x08 of the
        // same field. OR-ing keeps them: value 6 plus a custom rule gives 0x03.
        c->dis_loop_detect |= 0x01;
        memcpy(c->ld_smac_first, p->smac_first, 6);
        memcpy(c->ld_smac_last, p->smac_last, 6);
        c->ld_dport = p->dport;
        c->ld_ip_proto = p->ip_proto;
        c->ld_dip = p->dip;
        holder->cfg_type = QK_CFG_DIS_LOOP_DETECT;
        break;
    }
    case VIM_XLATE_IP_ADDR: {
        auto *p = static_cast<vim_xlate_ip_addr_t *>(s);
        // The flag only selects which address is logged; all four fields are stored below whatever
        // its value. The bytes are printed in memory order.
        const uint32_t shown = p->addr_flag == 2 ? p->gateway : p->ip;
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&shown);
        PA_LOG(QKDEBUG_DEBUG,
               p->addr_flag == 2 ? "%s key(%d) flag(%u) gw_ip_addr(%u.%u.%u.%u)\n"
                                 : "%s key(%d) flag(%u) ip_addr(%u.%u.%u.%u)\n",
               fn, key, p->addr_flag, b[0], b[1], b[2], b[3]);
        c->ip_flag = p->addr_flag;
        c->ip_addr = p->ip;
        c->ip_netmask = p->netmask;
        c->gw_ip_addr = p->gateway;
        holder->cfg_type = QK_CFG_IP_ADDR;
        break;
    }
    case VIM_XLATE_BPDU_CONFIG: {
        auto *p = static_cast<vim_xlate_bpdu_config_t *>(s);
        PA_LOG(QKDEBUG_DEBUG, "%s key(%d), config_value = 0x%x\n", fn, key, p->config);
        // Bit 1 means enabled and bit 2 means disabled, so an explicit "off" differs from a field
        // that was never set. Clearing both first keeps them exclusive: a stored 1 followed by a
        // disable becomes 2, not 3.
        c->bpdu_config &= ~3u;
        if (p->config & 1) {
            PA_LOG(QKDEBUG_DEBUG, "bpdu config enable rcvd\n");
            c->bpdu_config |= 1;
        } else {
            PA_LOG(QKDEBUG_DEBUG, "bpdu config disable rcvd\n");
            c->bpdu_config |= 2;
        }
        holder->cfg_type = QK_CFG_BPDU_GUARD;
        break;
    }
    // An unknown key is not an error: the function returns 0 and leaves cfg_type untouched.
    default: break;
    }
    // Common release for the cases above, including the refused pinning list; the record keeps
    // copies, not pointers into s.
    tlvu_free(s);
    if (rc == 0)
        PA_LOG(QKDEBUG_DEBUG, "%s: done cmd_key %u \n", fn, key);
    return rc;
}

}  // namespace

int qk_parse_vim_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    PA_LOG(QKDEBUG_DEBUG, "Entering: %s\n", fn);
    if (!op || !holder) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    // Tested before the payload check because a delete needs no data. This holds for any object
    // type, and vim_glb_cfg is not changed here.
    if (op->cmd == CDM_OID_OP_DEL) {
        holder->cfg_type = QK_CFG_VIM_GLOBAL;
        return 0;
    }
    // A length of 0 would let the decoders read unbounded.
    if (!data || len == 0) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    if (op->oid.type == CDM_OID_TYPE_GLOBAL) {
        vim_xlate_glb_cfg_t *g = nullptr;
        if (vim_xlate_glb_cfg_to_struct(&g, data, (int)len, 0) != 0 || !g) {
            // The decoder may report failure and still leave a struct behind, so it is released
            // before returning.
            PA_LOG(ERRPATH, "DPA_INTERNAL_ERR %s:vim_xlate_glb_cfg_to_struct failed\n", fn);
            if (g)
                tlvu_free(g);
            return -1;
        }
        // The whole word is replaced, not merged, so a bit missing from the new value is switched
        // off. It must be stored before the push, which reads it.
        vim_glb_cfg = g->value;
        push_bpdu_guard();
        PA_LOG(QKDEBUG_DEBUG, (vim_glb_cfg & QK_VIM_GLB_BPDU_GUARD) ? "bpdu guard global enabled\n"
                                                                    : "bpdu guard global disabled\n");
        PA_LOG(QKDEBUG_DEBUG, "%s CDM_CFG_FLAGS (0x%x) \n", fn, vim_glb_cfg);
        tlvu_free(g);
        holder->cfg_type = QK_CFG_VIM_GLOBAL;
        return 0;
    }
    if (op->oid.type == CDM_OID_TYPE_PROFILE || op->oid.type == CDM_OID_TYPE_INTF)
        return parse_prof_intf(data, len, op, holder);
    PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid oid_type %d\n", fn, (int)op->oid.type);
    return -1;
}

int qk_vim_cfg_delete(cdm_oid_t *oid)
{
    if (!oid) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args.\n", __func__);
        return -1;
    }
    // Only the low three bits go back to their defaults; higher bits are kept. For example 0x14
    // becomes 0x10 | 0x3 = 0x13, which turns BPDU guard off.
    vim_glb_cfg = (vim_glb_cfg & ~7u) | QK_VIM_GLB_DEFAULT;
    // The data path keeps its own guard setting, so the default has to be sent to it as well.
    push_bpdu_guard();
    PA_LOG(QKDEBUG_DEBUG, "%s CDM_CFG_FLAGS (0x%x) \n", __func__, vim_glb_cfg);
    return 0;
}

int is_auto_config_purge_enabled(void) { return (vim_glb_cfg & QK_VIM_GLB_AUTO_PURGE) ? 1 : 0; }
