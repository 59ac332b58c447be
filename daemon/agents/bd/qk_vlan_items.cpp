// The port VLAN items: access VLAN (2), native VLAN (4) and allowed VLANs
// (5) of profiles, interface overrides and networks. Their change checks
// move the objects' VLAN references, their copies keep the stored and
// download records, and a port's attach and detach create and release the
// VLANs it uses.
#include <cstring>
#include <ctime>

#include "bd_cfg.h"
#include "agents/port/qk_port_agent.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "dpa_call.h"
#include "agents/l2/qk_l2agent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"

namespace {

constexpr uint32_t CP_SUPERVISOR = 1;

// The item fields of a profile, interface or network record.
struct item_view {
    // The members point into the record itself: a write through the view changes the record, and
    // the view is good only while the record lives.
    uint32_t *id;
    // present and change are indexed by item number, such as QK_CFG_ACCESS_VLAN.
    uint8_t *present;
    uint8_t *change;
    uint16_t *access_vlan;
    uint16_t *native_vlan;  // null for a network
    // Points to the record's own pointer, so that a copy can allocate or free the set in place.
    // The pointer it leads to may be null.
    qk_cfg_vlan_bmp_t **allowed;
};

// Lets the item code below treat the three record kinds alike. On false, for a null record or
// another kind, *v is left unset and must not be read.
bool view_of(uint32_t oid_type, void *record, item_view *v)
{
    if (!record)
        return false;
    if (oid_type == CDM_OID_TYPE_PROFILE) {
        auto *p = static_cast<qk_profile_cfg *>(record);
        *v = {&p->pp_id, p->present, p->config_change, &p->cfg.access_vlan, &p->cfg.native_vlan, &p->cfg.allowed_vlans};
    } else if (oid_type == CDM_OID_TYPE_INTF) {
        auto *i = static_cast<qk_interface_cfg *>(record);
        *v = {&i->if_index, i->present, i->config_change, &i->cfg.access_vlan, &i->cfg.native_vlan,
              &i->cfg.allowed_vlans};
    } else if (oid_type == CDM_OID_TYPE_NETWORK) {
        auto *n = static_cast<qk_network_cfg *>(record);
        *v = {&n->nw_id, n->present, n->config_change, &n->access_vlan, nullptr, &n->allowed_vlans};
    } else {
        return false;
    }
    return true;
}

// Reads the configured set as a bitmap in place, without a copy. It relies on both types having
// the same bit layout.
bmp4096 *as_bmp(qk_cfg_vlan_bmp_t *b) { return reinterpret_cast<bmp4096 *>(b); }

// Adds or drops the object's reference to a single VLAN, as a set with one bit.
void ref(uint32_t oid_type, const uint32_t *id, uint32_t op, uint32_t vlan)
{
    bmp4096 one;
    qk_update_pp_if_id_vlan((uint8_t)oid_type, id, op, qk_vlan_bmp_one(&one, vlan));
}

// Networks have no in-use test: their old VLAN always goes.
bool still_used(uint32_t oid_type, qk_cfg_holder *h, uint32_t vlan)
{
    // The test reads the holder's new record. If the access VLAN moves from 10 to 20 while 10
    // stays in the allowed set, 10 is still used and its reference must stay.
    return oid_type != CDM_OID_TYPE_NETWORK && qk_is_vlan_in_use(oid_type, h, vlan);
}

bool card_is_vxlan_gw(void)
{
    uint32_t type = 0, count = 1;
    // A failed query counts as another card.
    if (qk_dpa_call_indirect1(QK_OP_CARD_GET_TYPE, 0, QK_DPA_FLAG_OUT, &type, sizeof type, &count) != 0)
        return false;
    return type == QK_CARD_TYPE_VXLAN_GW;
}

// Deletes the VLAN from the data path once nothing uses it.
void release_vlan(const char *fn, uint32_t vlan, uint32_t item)
{
    qk_vlan_cfg *v = qk_find_vlan_cfg(vlan);
    if (!v) {
        // An allowed set can name VLANs that have no entry, so a miss there is logged at debug
        // level. For the single-VLAN items it is logged as an error.
        BD_LOG(item == QK_CFG_ALLOWED_VLANS ? QKDEBUG_DEBUG : QKDEBUG_ERROR, "%s: VLAN %d entry not found", fn,
               (int)vlan);
        return;
    }
    if (!(v->flags & QK_VLAN_ON_DP)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d not created on DP", fn, (int)vlan);
        return;
    }
    if (qk_vlan_is_used(v)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d in use, not deleting from DP", fn, (int)vlan);
        return;
    }
    // A VLAN without users of its own is still kept while its private VLAN association is
    // operational.
    if (qk_is_pvlan_assoc_operational(v)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d associated with PVLAN so not deleting", fn, (int)vlan);
        return;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: deleting vlan %d from DP", fn, (int)vlan);
    // The mapping is cleared before the deletion, because qk_delete_vlan_on_dp sets v->hwbd to 0
    // when it succeeds. A failure to clear it is logged and the deletion goes ahead.
    if (item == QK_CFG_ALLOWED_VLANS && card_is_vxlan_gw()) {
        BD_LOG(QKDEBUG_DEBUG, "clearing VLAN %d mapping in gw", (int)vlan);
        uint32_t hwbd = v->hwbd;
        if (qk_dpa_call_indirect1(QK_OP_CLEAR_VLAN_BD_MAP, 0, QK_DPA_FLAG_IN, &hwbd, sizeof hwbd, nullptr) != 0)
            BD_LOG(QKDEBUG_DEBUG, "Could not clear VLAN %d mapping", (int)vlan);
    }
    qk_delete_vlan_on_dp(v);
}

// The access VLAN of a port: the interface's, the network's or the
// profile's, the first that configures it. Attach and detach choose alike,
// so that a detach releases the VLAN its attach took.
bool choose_access(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, uint32_t *vlan)
{
    // With no interface setting, 30 on the network and 10 on the profile, the result is 30. *vlan
    // is written only when true is returned.
    if (i && i->present[QK_CFG_ACCESS_VLAN])
        *vlan = i->cfg.access_vlan;
    else if (n && n->present[QK_CFG_ACCESS_VLAN])
        *vlan = n->access_vlan;
    else if (p && p->present[QK_CFG_ACCESS_VLAN])
        *vlan = p->cfg.access_vlan;
    else
        return false;
    return true;
}

// Networks have no native VLAN, so the interface's setting is followed directly by the profile's.
bool choose_native(qk_profile_cfg *p, qk_interface_cfg *i, uint32_t *vlan)
{
    if (i && i->present[QK_CFG_NATIVE_VLAN])
        *vlan = i->cfg.native_vlan;
    else if (p && p->present[QK_CFG_NATIVE_VLAN])
        *vlan = p->cfg.native_vlan;
    else
        return false;
    return true;
}

// The chosen set is used whole; sets of different records are not merged. The result can be true
// with a null *set, so the callers test the pointer as well.
bool choose_allowed(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, qk_cfg_vlan_bmp_t **set)
{
    if (i && i->present[QK_CFG_ALLOWED_VLANS])
        *set = i->cfg.allowed_vlans;
    else if (n && n->present[QK_CFG_ALLOWED_VLANS])
        *set = n->allowed_vlans;
    else if (p && p->present[QK_CFG_ALLOWED_VLANS])
        *set = p->cfg.allowed_vlans;
    else
        return false;
    return true;
}

// The opening of a port's attach and detach: traces the port; false after
// logging when its records do not give the item (`chosen` false).
bool port_args(const char *fn, uint32_t ltl, bool chosen)
{
    // The callers make their choice within the argument list, so it is complete before this line
    // runs and the VLAN is ready when true is returned.
    BD_LOG(QKDEBUG_DEBUG, "%s: ltl %d\n", fn, (int)ltl);
    if (!chosen) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args.", fn);
        return false;
    }
    return true;
}

// The opening of a copy into the download record; a network's record is
// taken only where `networks` says so.
bool dp_view(const char *fn, uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record, item_view *v, bool networks)
{
    if (!dp || !record) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args", fn);
        return false;
    }
    // A copy that passes networks as false also relies on this for the native VLAN: the record
    // kinds let through then have a native_vlan pointer that is not null.
    if ((!networks && oid_type == CDM_OID_TYPE_NETWORK) || !view_of(oid_type, record, v)) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid oid_type %d", fn, (int)oid_type);
        return false;
    }
    return true;
}

// The refusal of a change check whose holder gives no record of a kind it
// takes (`networks`: whether it takes kind 4), or a kind it does not take.
void refuse_record(const char *fn, uint32_t oid_type, const qk_cfg_holder *h, bool networks)
{
    // h itself must not be null. A network asked about its native VLAN is reported as an invalid
    // kind, with or without a record.
    if (!h->cfg && oid_type == CDM_OID_TYPE_PROFILE)
        BD_LOG(QKDEBUG_ERROR, "%s: curr prof NULL", fn);
    else if (!h->cfg && oid_type == CDM_OID_TYPE_INTF)
        BD_LOG(QKDEBUG_ERROR, "%s: curr intf NULL", fn);
    else if (!h->cfg && oid_type == CDM_OID_TYPE_NETWORK && networks)
        BD_LOG(QKDEBUG_ERROR, "%s: curr nw NULL", fn);
    else
        BD_LOG(QKDEBUG_ERROR, "%s: invalid oid_type %d", fn, (int)oid_type);
}

// The change check of a single-VLAN item (access or native).
int single_changed(const char *fn, uint32_t item, uint32_t oid_type, void *stored, qk_cfg_holder *h)
{
    if (!h) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args", fn);
        return -1;
    }
    item_view n, p;
    // The new record must exist and have the item. The null native_vlan of a network is what
    // refuses that kind for the native item.
    if (!view_of(oid_type, h->cfg, &n) || (item == QK_CFG_NATIVE_VLAN && !n.native_vlan)) {
        refuse_record(fn, oid_type, h, item == QK_CFG_ACCESS_VLAN);
        return -1;
    }
    // p is filled only when this is true, so it may be read only after the return for a missing
    // stored record below.
    bool have_prev = view_of(oid_type, stored, &p);
    uint16_t *nv = item == QK_CFG_ACCESS_VLAN ? n.access_vlan : n.native_vlan;
    // Without a stored record there is nothing to release. The item is marked as added and its
    // VLAN referenced, without a look at the present flag.
    if (!have_prev) {
        if (item == QK_CFG_ACCESS_VLAN)
            BD_LOG(QKDEBUG_DEBUG, "%s: first time access vlan configured", fn);
        n.change[item] = QK_CFG_OPER_ADD;
        ref(oid_type, n.id, QK_VLAN_REF_ADD, *nv);
        return 0;
    }
    uint16_t pv = *(item == QK_CFG_ACCESS_VLAN ? p.access_vlan : p.native_vlan);
    // Callers that check every item (the OpFlex diff) may ask about one
    // that neither record configures: nothing changed.
    if (!n.present[item] && !p.present[item])
        return 0;
    if (n.present[item] && !p.present[item]) {
        n.change[item] = QK_CFG_OPER_ADD;
        ref(oid_type, n.id, QK_VLAN_REF_ADD, *nv);
    } else if (p.present[item] && !n.present[item]) {
        // The old VLAN's reference goes only if no other item of the new record names that VLAN.
        n.change[item] = QK_CFG_OPER_DEL;
        if (!still_used(oid_type, h, pv))
            ref(oid_type, n.id, QK_VLAN_REF_DEL, pv);
    } else if (pv == *nv) {
        // The same VLAN as before leaves the change mark and the references untouched.
        BD_LOG(QKDEBUG_DEBUG, item == QK_CFG_ACCESS_VLAN ? "%s: no change in access vlan" : "%s: no change in native vlan",
               fn);
    } else {
        BD_LOG(QKDEBUG_DEBUG, "%s: prev_avlan %d curr_avlan %d", fn, (int)pv, (int)*nv);
        // A changed value is marked as an add, since the copy then simply overwrites the old one.
        // Going from 10 to 20 drops the reference to 10, unless another item uses it, and then
        // adds one to 20.
        n.change[item] = QK_CFG_OPER_ADD;
        if (!still_used(oid_type, h, pv))
            ref(oid_type, n.id, QK_VLAN_REF_DEL, pv);
        ref(oid_type, n.id, QK_VLAN_REF_ADD, *nv);
    }
    return 0;
}

// Brings the stored record up to date with the scratch one. What to do is read from scratch's own
// change array, the place where the change check leaves its mark, so the check has to come first.
// The present flags are not touched here.
int single_copy_change(const char *fn, uint32_t item, uint32_t oid_type, void *stored, void *scratch)
{
    if (!stored || !scratch) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg.", fn);
        return -1;
    }
    item_view s, n;
    if (!view_of(oid_type, stored, &s) || !view_of(oid_type, scratch, &n) ||
        (item == QK_CFG_NATIVE_VLAN && !n.native_vlan)) {
        BD_LOG(QKDEBUG_ERROR, "%s: cfg is NULL", fn);
        return -1;
    }
    uint16_t *dst = item == QK_CFG_ACCESS_VLAN ? s.access_vlan : s.native_vlan;
    uint16_t *src = item == QK_CFG_ACCESS_VLAN ? n.access_vlan : n.native_vlan;
    uint8_t op = n.change[item];
    // A network takes the new VLAN on an add and falls back to 1 on every other operation, without
    // an error.
    if (oid_type == CDM_OID_TYPE_NETWORK) {
        *dst = op == QK_CFG_OPER_ADD ? *src : 1;
        return 0;
    }
    // For profiles and interfaces a delete stores 1. An operation that is neither add nor delete
    // is logged and leaves the stored VLAN as it was, yet the result is still 0.
    if (op == QK_CFG_OPER_ADD)
        *dst = *src;
    else if (op == QK_CFG_OPER_DEL)
        *dst = 1;
    else
        BD_LOG(QKDEBUG_ERROR, "%s: invalid cfg_change oper %d", fn, (int)op);
    return 0;
}

}  // namespace

// ---- access VLAN

int qk_avlan_attach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, uint32_t ltl)
{
    const char *fn = __func__;
    uint32_t vlan = 0;
    // A profile or an interface is required here; a network alone does not give a port its access
    // VLAN, though its setting comes before the profile's.
    if (!port_args(fn, ltl, (p || i) && choose_access(p, i, n, &vlan)))
        return -1;
    bmp4096 one;
    // The VLAN may already exist or be down, and qk_create_vlan_on_dp sorts that out. Its result
    // is not used, so the attach goes on either way.
    qk_create_vlan_on_dp(qk_vlan_bmp_one(&one, vlan));
    if (qk_vdp_is_enabled_on_vlan(vlan)) {
        // A failed start is only logged; the attach still succeeds.
        if (qk_port_start_vdp_if_required(ltl) == 0)
            BD_LOG(QKDEBUG_DEBUG, "%s Starting VDP on the LTL %d for Vlan %d", fn, (int)ltl, (int)vlan);
        else
            BD_LOG(QKDEBUG_DEBUG, "%s Error starting VDP on the LTL %d for Vlan %d", fn, (int)ltl, (int)vlan);
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

// Undoes the attach in reverse order: VDP is stopped on the port first, then the VLAN is released.
// The records passed in must still hold the settings used at the attach, or another VLAN is
// chosen.
int qk_avlan_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, uint32_t ltl)
{
    const char *fn = __func__;
    uint32_t vlan = 0;
    if (!port_args(fn, ltl, (p || i) && choose_access(p, i, n, &vlan)))
        return -1;
    if (qk_vdp_is_enabled_on_vlan(vlan)) {
        if (qk_portagent_stop_vlan_vdp_on_port(ltl, vlan) == 0)
            BD_LOG(QKDEBUG_DEBUG, "%s Stopping VDP on the LTL %d for Vlan %d", fn, (int)ltl, (int)vlan);
        else
            BD_LOG(QKDEBUG_DEBUG, "%s Error stopping VDP on the LTL %d for Vlan %d", fn, (int)ltl, (int)vlan);
    }
    // The VLAN leaves the data path only if nothing else needs it; release_vlan makes that
    // decision.
    release_vlan(fn, vlan, QK_CFG_ACCESS_VLAN);
    return 0;
}

// Accepts each holder without looking at it; 0 is the result throughout.
int qk_is_avlan_valid(qk_cfg_holder *) { return 0; }

int qk_is_avlan_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder)
{
    return single_changed(__func__, QK_CFG_ACCESS_VLAN, oid_type, stored, holder);
}

int qk_avlan_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    return single_copy_change(__func__, QK_CFG_ACCESS_VLAN, oid_type, stored, scratch);
}

// Copies the access VLAN into the download record whether or not the item is marked present.
// Networks are refused.
int qk_copy_access_vlan(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    item_view v;
    if (!dp_view(__func__, oid_type, dp, record, &v, false))
        return -1;
    dp->access_vlan = *v.access_vlan;
    return 0;
}

// ---- native VLAN

int qk_nvlan_attach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = __func__;
    uint32_t vlan = 0;
    // No separate test of p and i is needed: choose_native fails when both are null.
    if (!port_args(fn, ltl, choose_native(p, i, &vlan)))
        return -1;
    bmp4096 one;
    qk_create_vlan_on_dp(qk_vlan_bmp_one(&one, vlan));
    return 0;
}

// Releases the native VLAN chosen by the same precedence as at the attach. VDP plays no part here,
// unlike in the access VLAN's detach.
int qk_nvlan_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = __func__;
    uint32_t vlan = 0;
    if (!port_args(fn, ltl, choose_native(p, i, &vlan)))
        return -1;
    release_vlan(fn, vlan, QK_CFG_NATIVE_VLAN);
    return 0;
}

int qk_is_nvlan_valid(qk_cfg_holder *) { return 0; }

int qk_is_nvlan_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder)
{
    return single_changed(__func__, QK_CFG_NATIVE_VLAN, oid_type, stored, holder);
}

int qk_nvlan_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    return single_copy_change(__func__, QK_CFG_NATIVE_VLAN, oid_type, stored, scratch);
}

int qk_copy_native_vlan(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    item_view v;
    if (!dp_view(__func__, oid_type, dp, record, &v, false))
        return -1;
    // Networks were refused above, so the native_vlan pointer is not null here.
    dp->native_vlan = *v.native_vlan;
    return 0;
}

// ---- allowed VLANs

int qk_allowed_vlan_attach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, uint32_t ltl)
{
    const char *fn = __func__;
    qk_cfg_vlan_bmp_t *set = nullptr;
    // Unlike the access VLAN, a network alone is enough to give the allowed set.
    if (!port_args(fn, ltl, choose_allowed(p, i, n, &set)))
        return -1;
    // Away from the supervisor the set is created just for ltl 50 to 1039. There, ltl 1040 returns
    // 0 without creating anything, while on the supervisor it goes on.
    if (qk_dpa_get_cp_type() != CP_SUPERVISOR && !(ltl >= 50 && ltl <= 1039))
        return 0;
    // The item can be marked present without a set. That is logged but does not fail the attach.
    if (!set) {
        BD_LOG(QKDEBUG_ERROR, "%s: allowed_vlans is NULL", fn);
        return 0;
    }
    qk_create_vlan_on_dp(as_bmp(set));
    return 0;
}

// Releases the VLANs of the chosen set one at a time. There is no ltl test as in the attach, but
// release_vlan passes over VLANs that are not in the data path.
int qk_allowed_vlan_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *i, qk_network_cfg *n, uint32_t ltl)
{
    const char *fn = __func__;
    qk_cfg_vlan_bmp_t *set = nullptr;
    if (!port_args(fn, ltl, choose_allowed(p, i, n, &set)))
        return -1;
    if (!set) {
        BD_LOG(QKDEBUG_DEBUG, "%s: allowed vlans NULL", fn);
        return 0;
    }
    uint32_t now = (uint32_t)time(nullptr);
    const bmp4096 *b = as_bmp(set);
    // Each release may call into the data path, so the heartbeat is checked for every VLAN of the
    // set. Bits outside QK_VLAN_MIN to QK_VLAN_MAX are ignored.
    for (uint32_t vlan = bmp4096_first_bit(b); vlan != ~0u; vlan = bmp4096_next_bit(b, (int)vlan)) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        if (vlan >= QK_VLAN_MIN && vlan <= QK_VLAN_MAX)
            release_vlan(fn, vlan, QK_CFG_ALLOWED_VLANS);
    }
    return 0;
}

// Marks the item and moves references only for the VLANs that differ. Going from {10, 20} to {20,
// 30} drops 10 and adds 30, while the reference to 20 stays untouched.
int qk_is_allowed_vlan_changed(uint32_t oid_type, void *stored, qk_cfg_holder *h)
{
    const char *fn = __func__;
    if (!h) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args", fn);
        return -1;
    }
    item_view n, p;
    if (!view_of(oid_type, h->cfg, &n)) {
        refuse_record(fn, oid_type, h, true);
        return -1;
    }
    uint8_t item = QK_CFG_ALLOWED_VLANS;
    bool have_prev = view_of(oid_type, stored, &p);
    qk_cfg_vlan_bmp_t *ns = *n.allowed;
    // First configuration: the whole set is referenced. A null set is still marked as an add, but
    // no reference moves.
    if (!have_prev || (n.present[item] && !p.present[item])) {
        n.change[item] = QK_CFG_OPER_ADD;
        if (ns)
            qk_update_pp_if_id_vlan((uint8_t)oid_type, n.id, QK_VLAN_REF_ADD, as_bmp(ns));
        return 0;
    }
    if (!n.present[item] && !p.present[item])
        return 0;
    qk_cfg_vlan_bmp_t *ps = *p.allowed;
    bmp4096 drop, add;
    bmp4096_init(&drop);
    bmp4096_init(&add);
    if (p.present[item] && !n.present[item]) {
        // On a delete, drop takes the whole old set and add stays empty.
        n.change[item] = QK_CFG_OPER_DEL;
        if (ps)
            bmp4096_copy(&drop, as_bmp(ps));
    } else {
        // Equal sets return before the item is marked, so an unchanged set causes no copy and no
        // reference update.
        if (ps && ns && memcmp(ps, ns, sizeof *ps) == 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s: no change in allowed vlan", fn);
            return 0;
        }
        n.change[item] = QK_CFG_OPER_ADD;
        if (ps)
            bmp4096_copy(&drop, as_bmp(ps));
        if (ns) {
            bmp4096_copy(&add, as_bmp(ns));
            // Both differences are taken against the original sets rather than against drop and
            // add, so the order of the two subtractions does not matter.
            bmp4096_subtract(&drop, as_bmp(ns));
        }
        if (ps)
            bmp4096_subtract(&add, as_bmp(ps));
    }
    // Takes out of drop the VLANs that another item of the new record still names. Clearing the
    // current bit does not disturb the walk, which goes on from v. For a network nothing is taken
    // out.
    for (uint32_t v = bmp4096_first_bit(&drop); v != ~0u; v = bmp4096_next_bit(&drop, (int)v))
        if (still_used(oid_type, h, v))
            bmp4096_clear_bit(&drop, (int)v);
    // Empty sets are not sent. Old references go before new ones come.
    if (bmp4096_first_bit(&drop) != ~0u)
        qk_update_pp_if_id_vlan((uint8_t)oid_type, n.id, QK_VLAN_REF_DEL, &drop);
    if (bmp4096_first_bit(&add) != ~0u)
        qk_update_pp_if_id_vlan((uint8_t)oid_type, n.id, QK_VLAN_REF_ADD, &add);
    return 0;
}

// Brings the stored set up to date by the operation marked in scratch. An unknown record kind or
// another operation leaves the stored set alone and returns 0.
int qk_allowed_vlan_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    const char *fn = __func__;
    if (!stored || !scratch) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg.", fn);
        return -1;
    }
    item_view s, n;
    if (!view_of(oid_type, stored, &s) || !view_of(oid_type, scratch, &n))
        return 0;
    uint8_t op = n.change[QK_CFG_ALLOWED_VLANS];
    if (op == QK_CFG_OPER_ADD) {
        if (!*n.allowed) {
            BD_LOG(QKDEBUG_ERROR, "%s: allowed_vlans is NULL", fn);
            return -1;
        }
        // The stored record keeps a set of its own, allocated at the first add and reused by later
        // ones. The contents are copied, so scratch's set can be freed independently.
        if (!*s.allowed) {
            BD_LOG(QKDEBUG_DEBUG, "%s: allocating dst allowed", fn);
            *s.allowed = static_cast<qk_cfg_vlan_bmp_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_vlan_bmp_t)));
            if (!*s.allowed) {
                BD_LOG(QKDEBUG_ERROR, "%s: allowed_vlans alloc failed", fn);
                return -1;
            }
            memset(*s.allowed, 0, sizeof(qk_cfg_vlan_bmp_t));
        }
        memcpy(*s.allowed, *n.allowed, sizeof(qk_cfg_vlan_bmp_t));
    } else if (op == QK_CFG_OPER_DEL) {
        // The pointer has to be cleared along with the free, because a later add allocates only
        // when it finds null.
        if (*s.allowed)
            qk_heap_free(qk_agent_heap, *s.allowed);
        *s.allowed = nullptr;
    }
    return 0;
}

int qk_copy_allowed_vlans(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    const char *fn = __func__;
    item_view v;
    // Networks are accepted here, in contrast to the access and native copies.
    if (!dp_view(fn, oid_type, dp, record, &v, true))
        return -1;
    // A missing set returns 0 and leaves the download record's bitmap as it was, so the caller
    // must have initialised it.
    if (!*v.allowed) {
        if (oid_type == CDM_OID_TYPE_PROFILE)
            BD_LOG(QKDEBUG_DEBUG, "%s: allowed vlans null 1", fn);
        else if (oid_type == CDM_OID_TYPE_INTF)
            BD_LOG(QKDEBUG_DEBUG, "%s: allowed vlans null 2", fn);
        else
            BD_LOG(QKDEBUG_DEBUG, "%s: allowed vlans null 3", fn);
        return 0;
    }
    // The length is that of the download record's field, so the configured set must be at least as
    // long.
    memcpy(dp->allowed_vlans, *v.allowed, sizeof dp->allowed_vlans);
    return 0;
}

// The allowed VLANs' references move in the change check; nothing calls this.
int qk_update_ppif_id_allowed_vlan(void)
{
    BD_LOG(QKDEBUG_DEBUG, "%s:\n", __func__);
    return 0;
}
