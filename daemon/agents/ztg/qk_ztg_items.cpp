// The per-port ZTG items of port profiles and interfaces: 50 (SGT and
// trust), 51 (enable), 52 (enforce), 53 (propagate) with their change
// checks, copies, download copies and the ports' attach and detach; and
// the delete functions of the global objects 17 (device tracking), 18
// (device SGT) and 19 (ZTG enable).
#include <cstdio>
#include <cstring>

#include <hsw/qk_cfg_dp.h>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/ztg/qk_ztg.h"
#include "agents/ztg/ztg_cfg.h"
#include "dpa_call.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"

namespace {

// One byte item of the family (51-53): its id, its field in the records and
// in the download record, its operation and the word its traces use.
struct byte_item {
    uint32_t id;
    uint8_t qk_prof_intf_cfg::*field;
    uint8_t qk_cfg_for_dp_t::*dp_field;
    uint16_t op;
    const char *word;
};
const byte_item ITEM_ENABLE = {QK_PORT_ZTG_ENABLE_CFG, &qk_prof_intf_cfg::ztg_enable, &qk_cfg_for_dp_t::ztg_enable,
                               ZTG_OP_PORT_ENABLE, "enable"};
const byte_item ITEM_ENFORCE = {QK_PORT_ZTG_ENFORCE_CFG, &qk_prof_intf_cfg::ztg_enforce,
                                &qk_cfg_for_dp_t::ztg_enforce, ZTG_OP_PORT_ENFORCE, "enforce"};
const byte_item ITEM_PROPAGATE = {QK_PORT_ZTG_PROPAGATE_CFG, &qk_prof_intf_cfg::ztg_propagate,
                                  &qk_cfg_for_dp_t::ztg_propagate, ZTG_OP_PORT_PROPAGATE, "propagate"};

qk_prof_intf_cfg *rec_of(uint32_t kind, void *rec)
{
    if (kind == CDM_OID_TYPE_PROFILE)
        return &static_cast<qk_profile_cfg *>(rec)->cfg;
    return &static_cast<qk_interface_cfg *>(rec)->cfg;
}
uint8_t *present_of(uint32_t kind, void *rec)
{
    if (kind == CDM_OID_TYPE_PROFILE)
        return static_cast<qk_profile_cfg *>(rec)->present;
    return static_cast<qk_interface_cfg *>(rec)->present;
}
uint8_t *change_of(uint32_t kind, void *rec)
{
    if (kind == CDM_OID_TYPE_PROFILE)
        return static_cast<qk_profile_cfg *>(rec)->config_change;
    return static_cast<qk_interface_cfg *>(rec)->config_change;
}
// The first word of a record: the profile's pp_id or the interface's index.
int first_word(void *rec)
{
    uint32_t w;
    memcpy(&w, rec, 4);
    return (int)w;
}

// The change check of an item: compare(stored, new) tells whether the
// values differ. 0, or 1 for refused arguments.
template <typename Cmp>
int change_check(const char *fn, uint32_t item, uint32_t kind, void *stored, qk_cfg_holder *holder, Cmp differ,
                 const char *first_text, const char *del_text, const char *add_text, const char *same_text,
                 const char *over_text)
{
    if (!holder) {
        ZTG_LOG(ZTG_ERR, "%s: invalid args\n", fn);
        return 1;
    }
    if (kind == CDM_OID_TYPE_NETWORK) {
        ZTG_LOG(ZTG_ERR, "%s: DONT EXPECT THIS TYPE for ZTG:invalid oid_type %d\n", fn, (int)kind);
        return 1;
    }
    if (kind != CDM_OID_TYPE_PROFILE && kind != CDM_OID_TYPE_INTF) {
        ZTG_LOG(ZTG_ERR, "%s: invalid oid_type %d\n", fn, (int)kind);
        return 1;
    }
    if (!holder->cfg) {
        ZTG_LOG(ZTG_ERR, kind == CDM_OID_TYPE_PROFILE ? "%s: curr prof NULL\n" : "%s: curr intf NULL\n", fn);
        return 1;
    }
    uint8_t *change = change_of(kind, holder->cfg);
    const int idx = first_word(holder->cfg);
    if (!stored) {
        change[item] = QK_CFG_OPER_ADD;
        ZTG_LOG(ZTG_DBG, first_text, fn, idx);
        return 0;
    }
    const bool was = present_of(kind, stored)[item] != 0, now = present_of(kind, holder->cfg)[item] != 0;
    qk_prof_intf_cfg *o = rec_of(kind, stored), *n = rec_of(kind, holder->cfg);
    if (was && !now) {
        change[item] = QK_CFG_OPER_DEL;
        ZTG_LOG(ZTG_DBG, del_text, fn, idx, differ(o, n, false));
    } else if (!was && now) {
        change[item] = QK_CFG_OPER_ADD;
        ZTG_LOG(ZTG_DBG, add_text, fn, idx, differ(o, n, true));
    } else if (was && now) {
        if (!differ.changed(o, n)) {
            ZTG_LOG(ZTG_DBG, same_text, fn);
        } else {
            change[item] = QK_CFG_OPER_ADD;
            ZTG_LOG(ZTG_DBG, over_text, fn, idx, differ(o, n, false), differ(o, n, true));
        }
    }
    return 0;
}

// The values of a byte item: (stored, new, take the new one).
struct byte_values {
    const byte_item &it;
    int operator()(qk_prof_intf_cfg *o, qk_prof_intf_cfg *n, bool take_new) const
    {
        return take_new ? n->*it.field : o->*it.field;
    }
    bool changed(qk_prof_intf_cfg *o, qk_prof_intf_cfg *n) const { return o->*it.field != n->*it.field; }
};
struct sgt_values {
    int operator()(qk_prof_intf_cfg *o, qk_prof_intf_cfg *n, bool take_new) const
    {
        return (int)((take_new ? n->sgt : o->sgt) & 0xFFFF);
    }
    bool changed(qk_prof_intf_cfg *o, qk_prof_intf_cfg *n) const
    {
        return o->sgt_trust != n->sgt_trust || (o->sgt & 0xFFFF) != (n->sgt & 0xFFFF);
    }
};

int byte_change_check(const char *fn, const byte_item &it, uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    // The first configuration's text is the SGT item's for every item.
    const char *first = "%s: First time sgt configured on ifindex %d\n";
    char del[96], add[96], same[96], over[112];
    snprintf(del, sizeof del, "%%s: ZTG Enable delete for ifindex %%d, old %s %%d\n", it.word);
    snprintf(add, sizeof add, "%%s: ZTG Enable add for ifindex %%d, new %s %%d\n", it.word);
    snprintf(same, sizeof same, "%%s: No change in ztg %s\n", it.word);
    snprintf(over, sizeof over, "%%s: ZTG %s overwrite for ifindex %%d, prev %%d curr %%d\n", it.word);
    return change_check(fn, it.id, kind, stored, holder, byte_values{it}, first, del, add, same, over);
}

int copy_change(const char *fn, uint32_t item, uint32_t kind, void *stored, void *scratch)
{
    if (!stored || !scratch) {
        ZTG_LOG(ZTG_ERR, "%s: Invalid arg.\n", fn);
        return 1;
    }
    if (kind != CDM_OID_TYPE_PROFILE && kind != CDM_OID_TYPE_INTF) {
        ZTG_LOG(ZTG_ERR, "%s: Cfg is NULL\n", fn);
        return 1;
    }
    const uint8_t oper = change_of(kind, scratch)[item];
    if (oper != QK_CFG_OPER_ADD && oper != QK_CFG_OPER_DEL) {
        ZTG_LOG(ZTG_ERR, "%s: Invalid cfg_change oper %d\n", fn, (int)oper);
        return 1;
    }
    qk_prof_intf_cfg *o = rec_of(kind, stored), *n = rec_of(kind, scratch);
    const bool add = oper == QK_CFG_OPER_ADD;
    switch (item) {
    case QK_PORT_ZTG_SGT_CFG:
        o->sgt = add ? n->sgt : 0;
        o->sgt_trust = add ? n->sgt_trust : 0;
        break;
    case QK_PORT_ZTG_ENABLE_CFG:
        o->ztg_enable = add ? n->ztg_enable : 0;
        break;
    case QK_PORT_ZTG_ENFORCE_CFG:
        o->ztg_enforce = add ? n->ztg_enforce : 0;
        break;
    default:
        o->ztg_propagate = add ? n->ztg_propagate : 0;
        break;
    }
    return 0;
}

int copy_for_dp(const char *fn, uint32_t item, uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    if (!dp || !record) {
        ZTG_LOG(ZTG_ERR, "%s: Invalid args\n", fn);
        return 1;
    }
    if (kind != CDM_OID_TYPE_PROFILE && kind != CDM_OID_TYPE_INTF) {
        ZTG_LOG(ZTG_ERR, "%s: Invalid oid_type %d\n", fn, (int)kind);
        return 1;
    }
    const qk_prof_intf_cfg *r = rec_of(kind, record);
    switch (item) {
    case QK_PORT_ZTG_SGT_CFG:
        dp->sgt = r->sgt;
        dp->sgt_trust = r->sgt_trust;
        break;
    case QK_PORT_ZTG_ENABLE_CFG:
        dp->ztg_enable = r->ztg_enable;
        break;
    case QK_PORT_ZTG_ENFORCE_CFG:
        dp->ztg_enforce = r->ztg_enforce;
        break;
    default:
        dp->ztg_propagate = r->ztg_propagate;
        break;
    }
    return 0;
}

// The record whose item applies to a port: the interface override when it
// carries the item, else the profile when it does; null when neither.
qk_prof_intf_cfg *effective(uint32_t item, qk_profile_cfg *prof, qk_interface_cfg *intf)
{
    if (intf && intf->present[item])
        return &intf->cfg;
    if (prof && prof->present[item])
        return &prof->cfg;
    return nullptr;
}

int send_byte(uint16_t op, uint32_t ltl, uint8_t value)
{
    return (int)qk_ztg_dp_call(op, ltl, QK_DPA_FLAG_IN, &value, 1, nullptr);
}

int byte_attach(const char *fn, const byte_item &it, qk_profile_cfg *prof, qk_interface_cfg *intf, uint32_t ltl)
{
    ZTG_LOG(ZTG_DBG, "%s: ltl %d\n", fn, (int)ltl);
    if (!prof && !intf) {
        ZTG_LOG(ZTG_ERR, "%s: invalid args.\n", fn);
        return 1;
    }
    const qk_prof_intf_cfg *c = effective(it.id, prof, intf);
    if (!c) {
        ZTG_LOG(ZTG_ERR, "%s: config is NULL\n", fn);
        return 1;
    }
    return send_byte(it.op, ltl, c->*it.field);
}

}  // namespace

int qk_ztg_sxp_sgt_send_port_change(uint32_t ltl, uint16_t sgt, uint8_t trust, uint32_t action)
{
    const char *fn = "qk_ztg_sxp_sgt_send_port_change";
    constexpr uint32_t size = sizeof(qk_ztg_sxp_sgt_config_t) + 4;
    // The call copies the head's length plus the count word's bytes in: the
    // request has that room, zeroed.
    constexpr uint32_t room = size + sizeof(qk_ztg_sxp_sgt_config_t);
    uint8_t *r = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, room));
    if (!r) {
        ZTG_LOG(ZTG_ERR, "%s: error in alloc from agent heap for port change.\n", fn);
        return 1;
    }
    memset(r, 0, room);
    qk_ztg_sxp_sgt_config_t *c = reinterpret_cast<qk_ztg_sxp_sgt_config_t *>(r);
    c->sgt = sgt;
    c->trust = trust;
    c->action = action;
    c->num_entries = 1;
    memcpy(r + sizeof(qk_ztg_sxp_sgt_config_t), &ltl, 4);
    uint32_t whole = size;
    uint32_t rc = qk_ztg_dp_call(ZTG_OP_SXP_SET_SGT, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, r,
                                 sizeof(qk_ztg_sxp_sgt_config_t), &whole);
    if (rc != 0)
        ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: SGT Add on DP Failed\n", fn);
    qk_heap_free(qk_agent_heap, r);
    return (int)rc;
}

// ---- item 50 ----

int qk_ztg_sxp_sgt_cfg_change_check(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    return change_check("qk_ztg_sxp_sgt_cfg_change_check", QK_PORT_ZTG_SGT_CFG, kind, stored, holder, sgt_values{},
                        "%s: First time sgt configured on ifindex %d\n", "%s: SGT delete for ifindex %d, old sgt %d\n",
                        "%s: SGT add for ifindex %d, new sgt %d\n", "%s: No change in sgt\n",
                        "%s: SGT overwrite for ifindex %d, prev sgt %d curr sgt %d\n");
}

int qk_ztg_sxp_sgt_copy_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    return copy_change("qk_ztg_sxp_sgt_copy_cfg_change", QK_PORT_ZTG_SGT_CFG, kind, stored, scratch);
}

int qk_ztg_sxp_sgt_copy_cfg_for_dp(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    return copy_for_dp("qk_ztg_sxp_sgt_copy_cfg_for_dp", QK_PORT_ZTG_SGT_CFG, kind, dp, record);
}

int qk_ztg_sxp_sgt_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = "qk_ztg_sxp_sgt_port_attach";
    ZTG_LOG(ZTG_DBG, "%s: ltl %d\n", fn, (int)ltl);
    if (!prof && !intf) {
        ZTG_LOG(ZTG_ERR, "%s: invalid args.\n", fn);
        return 1;
    }
    const qk_prof_intf_cfg *c = effective(QK_PORT_ZTG_SGT_CFG, prof, intf);
    if (!c) {
        ZTG_LOG(ZTG_ERR, "%s: config is NULL\n", fn);
        return 1;
    }
    return qk_ztg_sxp_sgt_send_port_change(ltl, (uint16_t)c->sgt, c->sgt_trust, 0);
}

int qk_ztg_sxp_sgt_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = "qk_ztg_sxp_sgt_port_detach";
    ZTG_LOG(ZTG_DBG, "%s: ltl %d\n", fn, (int)ltl);
    const qk_prof_intf_cfg *c = intf ? &intf->cfg : prof ? &prof->cfg : nullptr;
    if (!c) {
        ZTG_LOG(ZTG_ERR, "%s: invalid args.\n", fn);
        return 1;
    }
    return qk_ztg_sxp_sgt_send_port_change(ltl, (uint16_t)c->sgt, c->sgt_trust, 1);
}

// ---- items 51-53 ----

int qk_ztg_enable_cfg_change_check(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    return byte_change_check("qk_ztg_enable_cfg_change_check", ITEM_ENABLE, kind, stored, holder);
}
int qk_ztg_enforce_cfg_change_check(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    return byte_change_check("qk_ztg_enforce_cfg_change_check", ITEM_ENFORCE, kind, stored, holder);
}
int qk_ztg_propagate_cfg_change_check(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    return byte_change_check("qk_ztg_propagate_cfg_change_check", ITEM_PROPAGATE, kind, stored, holder);
}

int qk_ztg_enable_copy_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    return copy_change("qk_ztg_enable_copy_cfg_change", QK_PORT_ZTG_ENABLE_CFG, kind, stored, scratch);
}
int qk_ztg_enforce_copy_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    return copy_change("qk_ztg_enforce_copy_cfg_change", QK_PORT_ZTG_ENFORCE_CFG, kind, stored, scratch);
}
int qk_ztg_propagate_copy_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    return copy_change("qk_ztg_propagate_copy_cfg_change", QK_PORT_ZTG_PROPAGATE_CFG, kind, stored, scratch);
}

int qk_ztg_enable_copy_cfg_for_dp(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    return copy_for_dp("qk_ztg_enable_copy_cfg_for_dp", QK_PORT_ZTG_ENABLE_CFG, kind, dp, record);
}
int qk_ztg_enforce_copy_cfg_for_dp(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    return copy_for_dp("qk_ztg_enforce_copy_cfg_for_dp", QK_PORT_ZTG_ENFORCE_CFG, kind, dp, record);
}
int qk_ztg_propagate_copy_cfg_for_dp(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    return copy_for_dp("qk_ztg_propagate_copy_cfg_for_dp", QK_PORT_ZTG_PROPAGATE_CFG, kind, dp, record);
}

int qk_ztg_enable_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t ltl)
{
    return byte_attach("qk_ztg_enable_port_attach", ITEM_ENABLE, prof, intf, ltl);
}
int qk_ztg_enforce_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t ltl)
{
    return byte_attach("qk_ztg_enforce_port_attach", ITEM_ENFORCE, prof, intf, ltl);
}
int qk_ztg_propagate_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t ltl)
{
    return byte_attach("qk_ztg_propagate_port_attach", ITEM_PROPAGATE, prof, intf, ltl);
}

int qk_ztg_enable_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    return send_byte(ZTG_OP_PORT_ENABLE, ltl, 0);
}
int qk_ztg_enforce_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    return send_byte(ZTG_OP_PORT_ENFORCE, ltl, 0);
}
int qk_ztg_propagate_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    return send_byte(ZTG_OP_PORT_PROPAGATE, ltl, 0);
}

// ---- the global objects' deletes ----

int qk_ztg_devtrack_cfg_delete(cdm_oid_t *)
{
    ztg_sxp_conf.device_tracking = 0;
    send_byte(ZTG_OP_SXP_DEVICE_TRACK, 0, 0);
    return 0;
}

int qk_ztg_devsgt_cfg_delete(cdm_oid_t *)
{
    ztg_sxp_conf.device_sgt = 0;
    ZTG_LOG(ZTG_DBG, "Reset Device SGT: %d\n", 0);
    return 0;
}

int qk_ztg_enable_cfg_delete(cdm_oid_t *)
{
    ztg_sxp_conf.sxp_state = 1;
    send_byte(ZTG_OP_SXP_ENABLE, 0, ztg_sxp_conf.sxp_state);
    if (ztg_sxp_conf.sxp_state)
        qk_ztg_dp_call(ZTG_OP_SXP_RESET_SGT, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    return 0;
}
