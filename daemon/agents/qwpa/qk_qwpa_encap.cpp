// The EPP switching and encapsulation item (67) of a port profile: its
// change check, copy, data-path copy and detach handler for the
// configuration framework, the encapsulation of a port's profile, and the
// policy-mode parse of the access VLAN (item 2: the segment's local VLAN).
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_dispatch.h"
#include "agents/port/qk_port_policy_sm.h"
#include "agents/port/qk_portagent.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qwpa_cfg.h"

namespace {

constexpr uint8_t ENCAP_VLAN = 1, ENCAP_VXLAN = 2;

// Compares under a's type, so the caller must have found both types equal first. A VLAN counts
// only by its low 16 bits: 0x10064 and 0x64 are both VLAN 100. The group matters for VXLAN alone,
// and an unknown type has no value that could differ.
bool same_value(const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b)
{
    if (a.epp_encap_type == ENCAP_VLAN)
        return (uint16_t)a.epp_encap_val == (uint16_t)b.epp_encap_val;
    if (a.epp_encap_type == ENCAP_VXLAN)
        return a.epp_encap_val == b.epp_encap_val && a.epp_encap_grp == b.epp_encap_grp;
    return true;
}

bool same_item(const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b)
{
    // The type test stands before same_value and short-circuits it, which keeps the precondition
    // of that function.
    return a.epp_seg_id == b.epp_seg_id && a.epp_unk_ucast == b.epp_unk_ucast && a.epp_arp_flood == b.epp_arp_flood &&
           a.epp_sw_mode == b.epp_sw_mode && a.useg_table_id == b.useg_table_id &&
           a.epp_encap_type == b.epp_encap_type && same_value(a, b);
}

}  // namespace

// The verdict is left in the current profile's config_change entry for this item, which
// qk_copy_epp_sw_encap_cfg_change later reads; the return value tells only whether the arguments
// were usable. An interface record is logged and answered with 0, its flag untouched.
int qk_is_epp_sw_encap_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder)
{
    const char *fn = "qk_is_epp_sw_encap_changed";
    if (oid_type == CDM_OID_TYPE_INTF) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: oid_type %d not supported in policy mode\n", fn, (int)oid_type);
        return 0;
    }
    if (oid_type != CDM_OID_TYPE_PROFILE) {
        QWPA_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG %s: invalid oid_type %d\n", fn, (int)oid_type);
        return -1;
    }
    if (!holder) {
        QWPA_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return -1;
    }
    auto *cur = static_cast<qk_profile_cfg *>(holder->cfg);
    if (!cur) {
        QWPA_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG %s: curr prof NULL\n", fn);
        return -1;
    }
    uint8_t &flag = cur->config_change[QK_CFG_EPP_SW_ENCAP];
    auto *prev = static_cast<qk_profile_cfg *>(stored);
    // With no stored profile there is nothing to compare, so the item is marked as an addition
    // without looking at its present mark.
    if (!prev) {
        flag = QK_CFG_OPER_ADD;
        return 0;
    }
    // Only a one-sided presence is decided here. When both records have the item, or neither has
    // it, the field comparison below decides.
    bool was = prev->present[QK_CFG_EPP_SW_ENCAP], is = cur->present[QK_CFG_EPP_SW_ENCAP];
    if (was && !is) {
        flag = QK_CFG_OPER_DEL;
        return 0;
    }
    if (!was && is) {
        flag = QK_CFG_OPER_ADD;
        return 0;
    }
    // Equal items leave the flag as it was on entry; it is not reset here.
    if (same_item(prev->cfg, cur->cfg)) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: no change in epp sw mode or encaptype \n", fn);
        return 0;
    }
    // A modification is also reported as ADD, since the copy for ADD overwrites the stored fields
    // with the new ones.
    flag = QK_CFG_OPER_ADD;
    // The segment released is the one of the stored profile, read before the copy step replaces
    // it. Other profiles may use the same segment, hence the in-use check.
    qk_qwpa_free_local_vlan_info(prev->cfg.epp_seg_id, 1);
    return 0;
}

// Carries out what the change check decided: the operation is read from the scratch profile and
// the stored one is altered. Only the fields of this item are touched, so other items keep their
// stored values.
int qk_copy_epp_sw_encap_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    const char *fn = "qk_copy_epp_sw_encap_cfg_change";
    if (oid_type != CDM_OID_TYPE_PROFILE) {
        if (oid_type == CDM_OID_TYPE_INTF)
            QWPA_LOG(QKDEBUG_ERROR, "%s: oid_type %d not supported in policy mode\n", fn, (int)oid_type);
        return -1;
    }
    auto *dst = static_cast<qk_profile_cfg *>(stored);
    auto *src = static_cast<qk_profile_cfg *>(scratch);
    if (!dst || !src) {
        QWPA_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG %s: invalid arg.\n", fn);
        return -1;
    }
    qk_prof_intf_cfg &d = dst->cfg;
    const qk_prof_intf_cfg &s = src->cfg;
    switch (src->config_change[QK_CFG_EPP_SW_ENCAP]) {
    case QK_CFG_OPER_ADD:
        d.epp_seg_id = s.epp_seg_id;
        d.epp_unk_ucast = s.epp_unk_ucast;
        d.epp_arp_flood = s.epp_arp_flood;
        d.epp_sw_mode = s.epp_sw_mode;
        d.useg_table_id = s.useg_table_id;
        d.epp_encap_type = s.epp_encap_type;
        if (s.epp_encap_type == ENCAP_VLAN) {
            // A VLAN is cut to 16 bits, the same width same_value compares, so a stored item
            // equals its source at the next check.
            d.epp_encap_val = (uint16_t)s.epp_encap_val;
        } else if (s.epp_encap_type == ENCAP_VXLAN) {
            d.epp_encap_val = s.epp_encap_val;
            d.epp_encap_grp = s.epp_encap_grp;
        } else {
            QWPA_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG %s: invalid epp encap type %d\n", fn, s.epp_encap_type);
        }
        break;
    case QK_CFG_OPER_DEL:
        // A deleted item falls back to VLAN 1 on segment 1 and not to zeros. Type 0 would be
        // refused by qk_qwpa_get_encap_info and logged as invalid by the data-path copy.
        d.epp_encap_type = ENCAP_VLAN;
        d.epp_encap_val = 1;
        d.epp_seg_id = 1;
        d.epp_unk_ucast = 0;
        d.epp_arp_flood = 0;
        d.useg_table_id = 0;
        break;
    default:
        QWPA_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG %s: invalid cfg_change oper %d\n", fn,
                 src->config_change[QK_CFG_EPP_SW_ENCAP]);
        break;
    }
    return 0;
}

// Flattens the profile's item into the record for the data path. The value is written according to
// the type: a VLAN without a group, a VXLAN with one.
int qk_copy_epp_sw_encap_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    const char *fn = "qk_copy_epp_sw_encap_for_dp";
    if (oid_type == CDM_OID_TYPE_INTF) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: oid_type %d not supported in policy mode\n", fn, (int)oid_type);
        return 0;
    }
    if (oid_type != CDM_OID_TYPE_PROFILE) {
        QWPA_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG %s: invalid oid_type %d\n", fn, (int)oid_type);
        return -1;
    }
    auto *p = static_cast<const qk_profile_cfg *>(record);
    if (!dp || !p) {
        QWPA_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return -1;
    }
    const qk_prof_intf_cfg &c = p->cfg;
    dp->sw_mode = c.epp_sw_mode;
    dp->epp_encap_type = c.epp_encap_type;
    dp->seg_id = c.epp_seg_id;
    dp->unk_ucast_action = c.epp_unk_ucast;
    dp->arp_flood = c.epp_arp_flood;
    dp->useg_table_id = c.useg_table_id;
    if (c.epp_encap_type == ENCAP_VLAN) {
        uint16_t vlan = (uint16_t)c.epp_encap_val;
        // Only two bytes are written, at the start of the field; any bytes after them keep what dp
        // held on entry.
        memcpy(&dp->encap_val, &vlan, sizeof vlan);
    } else if (c.epp_encap_type == ENCAP_VXLAN) {
        dp->encap_val = c.epp_encap_val;
        dp->encap_grp = c.epp_encap_grp;
    } else {
        QWPA_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG %s: invalid epp encap type %d \n", fn, c.epp_encap_type);
    }
    return 0;
}

// Only the profile is used. Its segment's VLAN is given up with the in-use check, because profiles
// that remain attached may still need it.
int qk_epp_sw_encap_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *, qk_network_cfg *, uint32_t)
{
    if (!prof) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: not supported .\n", "qk_epp_sw_encap_detach_hdlr");
        return -1;
    }
    qk_qwpa_free_local_vlan_info(prof->cfg.epp_seg_id, 1);
    return 0;
}

// Finds the profile by DN or by alias, as use_eppdn selects, and reports its encapsulation. The
// outputs are written only on success, so after -1 the caller's variables hold their earlier
// values.
int qk_qwpa_get_encap_info(const qk_attach_data_t *data, uint32_t *type, uint32_t *value)
{
    const char *fn = "qk_qwpa_get_encap_info";
    if (!data || !type || !value) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid args; att_data: %p, encapType: %p, encapVal: %p\n", fn,
                 (const void *)data, (void *)type, (void *)value);
        return -1;
    }
    qk_profile_cfg *p = data->use_eppdn ? qk_find_prof_by_eppdn(data->eppdn) : qk_find_prof_by_alias(data->profile_alias);
    if (!p) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: Couldn't get profile\n", fn);
        return -1;
    }
    // The value is gathered in a local first, so that an unknown type can still be refused before
    // either output is touched.
    uint32_t v;
    if (p->cfg.epp_encap_type == ENCAP_VLAN) {
        v = (uint16_t)p->cfg.epp_encap_val;
    } else if (p->cfg.epp_encap_type == ENCAP_VXLAN) {
        v = p->cfg.epp_encap_val;
    } else {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid encap_type: %u\n", fn, p->cfg.epp_encap_type);
        return -1;
    }
    *type = p->cfg.epp_encap_type;
    *value = v;
    QWPA_LOG(QKDEBUG_DEBUG, "%s: encapType: %u, encapVal: %u\n", fn, *type, *value);
    return 0;
}

// The access VLAN of a policy-mode profile is not sent as a VLAN: it is derived from the
// flood-domain segment of the EPP spec, which the local VLAN table maps to a VLAN of this host.
// The length and operation arguments are not used.
int qk_qwpa_config_parse_vlan(const void *data, uint32_t, cdm_od_op_t *, qk_cfg_holder *ref)
{
    const char *fn = "qk_qwpa_config_parse_vlan";
    auto *spec = static_cast<const qk_opflex_epp_spec *>(data);
    if (!spec || !ref) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null args\n", fn);
        return -1;
    }
    auto *p = static_cast<qk_profile_cfg *>(ref->cfg);
    if (!p) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: profile cfg is null in result\n", fn);
        return -1;
    }
    // The segment id is kept in the profile because the change check and the detach handler later
    // release the VLAN by this id.
    p->cfg.epp_seg_id = spec->l2fd_seg_id;
    int vlan = qk_qwpa_get_local_vlan(spec->l2fd_seg_id, ref);
    if (vlan < 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Error reserving the local vlan for segid %d\n", fn, (int)spec->l2fd_seg_id);
        return -1;
    }
    // The negative case is gone by now and local VLANs end at 4095, so the value fits into 16
    // bits.
    p->cfg.access_vlan = (uint16_t)vlan;
    return 0;
}
