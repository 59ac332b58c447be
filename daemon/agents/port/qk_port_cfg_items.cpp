// The port agent's configuration items of profiles and interface overrides:
// port mode (1), admin state (12), capability (13), pinning (18), MTU (20),
// speed (21), duplex (22), unknown-unicast flood blocking (36), automatic MAC
// learning (37), loop-detection exemptions (38), BPDU guard (54), IP address
// (55), storm control (56-58) and trunk dynamic (68, change check only).
// Each item has a change check, a copy into the stored record and a copy
// into the download record; one rule per item drives the three.
#include <cstring>

#include "portagent_cfg.h"
#include "qk_pa_log.h"
#include "qk_port_cfg_items.h"

namespace {

// Detects, stores and downloads changes of configuration items. Each row of the rule table holds
// the small functions that touch one item's fields, while check, copy_change and copy_for_dp do
// the argument tests, view lookups and messages for all rows. The public functions, most of them
// generated by macros, bind an item id to one of these three. A check marks the item in the new
// record as added or deleted, and the copy acts on that mark, so the check has to come before the
// copy. The download copy reads no marks and takes the record's values as they are.
constexpr uint32_t ERRPATH = QKDEBUG_LOG;

// One item: its fields compared, copied, reset and downloaded.
struct item_rule {
    // Also the index of the item in a record's change and present arrays, so it has to lie within
    // their bounds.
    uint32_t id;
    // Asked only when both records have the item or neither has it; a difference in presence is
    // settled before.
    bool (*differs)(const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b);
    // Runs for an item marked as added, which includes one whose value merely changed.
    void (*copy)(qk_prof_intf_cfg &dst, const qk_prof_intf_cfg &src);
    // Runs for a deleted item and writes its default, which is not always zero: MTU goes back to
    // 1500, speed to 1000, and admin state and duplex to 2.
    void (*reset)(qk_prof_intf_cfg &dst);
    // Writes the item's own fields of the download record and leaves the others to the other rows.
    void (*to_dp)(qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &src);
    // Format with the function's name as its one argument. It is null for the BPDU guard, whose
    // messages check() writes itself.
    const char *no_change;
    bool profile_only_dp;    // the copy for data path refuses interfaces
    const char *kind_refusal;  // the change check's message for another kind
};

const char *const BAD_KIND = "DPA_INVALID_ARG %s: invalid oid_type %d\n";
// Logged with the same arguments as BAD_KIND, the function name and the kind. A format with a
// single %s ignores the second one.
const char *const NO_CHANGE_NULL = "DPA_INVALID_ARG %s: config_change NULL\n";
const char *const CURR_INTF_NULL = "DPA_INVALID_ARG %s: curr intf NULL\n";

// clang-format off
const item_rule RULES[] = {
    {QK_CFG_PORT_MODE,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) { return a.mode != b.mode || a.pvlan_trunk != b.pvlan_trunk; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) { d.mode = s.mode; d.pvlan_trunk = s.pvlan_trunk; },
     [](qk_prof_intf_cfg &d) { d.mode = 0; d.pvlan_trunk = 0; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) { dp.port_mode = s.mode; dp.pvlan_port_mode = s.pvlan_trunk; },
     "%s: no change in port_mode\n", false, BAD_KIND},
    {QK_CFG_ADMIN_STATE,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) { return a.admin_state != b.admin_state; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) { d.admin_state = s.admin_state; },
     [](qk_prof_intf_cfg &d) { d.admin_state = 2; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) { dp.admin_state = s.admin_state; },
     "%s: no change in admin_state\n", false, BAD_KIND},
    {QK_CFG_CAPABILITY,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) { return a.capability != b.capability; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) {
         // The item covers six fields that are copied, reset and downloaded as one unit. A field
         // added to one of these functions belongs in the other two as well.
         d.capability = s.capability; d.l3control = s.l3control; d.iscsi_mp = s.iscsi_mp;
         d.vxlan = s.vxlan; d.multimac = s.multimac; d.l3_vservice = s.l3_vservice; },
     [](qk_prof_intf_cfg &d) {
         d.capability = 0; d.l3control = 0; d.iscsi_mp = 0; d.vxlan = 0; d.multimac = 0; d.l3_vservice = 0; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) {
         // The download record takes the six values as consecutive bytes, so their order in this
         // array is part of its layout and must not be changed on one side alone.
         const uint8_t b[6] = {s.capability, s.l3control, s.iscsi_mp, s.vxlan, s.multimac, s.l3_vservice};
         memcpy(dp.capability, b, sizeof b); },
     "%s: no change in capability \n", true, BAD_KIND},
    // backup_cnt is compared with the ids: a changed count alone is a change.
    {QK_CFG_PINNING,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) {
         // The whole backup array is compared, including slots beyond bkup_cnt, so a leftover id
         // in an unused slot also counts as a change.
         return a.pinning_id != b.pinning_id || memcmp(a.bkup_pinning, b.bkup_pinning, sizeof a.bkup_pinning) != 0 ||
                a.bkup_cnt != b.bkup_cnt; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) {
         d.pinning_id = s.pinning_id; memcpy(d.bkup_pinning, s.bkup_pinning, sizeof d.bkup_pinning); d.bkup_cnt = s.bkup_cnt; },
     [](qk_prof_intf_cfg &d) { d.pinning_id = 0; memset(d.bkup_pinning, 0, sizeof d.bkup_pinning); d.bkup_cnt = 0; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) {
         // The length comes from the destination array, so the source array must be at least that
         // large.
         dp.sub_grp_id = s.pinning_id; memcpy(dp.bkup_sgids, s.bkup_pinning, sizeof dp.bkup_sgids); dp.bkup_cnt = s.bkup_cnt; },
     "%s: no change in sub grp id \n", false, BAD_KIND},
    {QK_CFG_MTU,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) { return a.mtu != b.mtu; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) { d.mtu = s.mtu; },
     [](qk_prof_intf_cfg &d) { d.mtu = 1500; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) { dp.mtu = s.mtu; },
     "%s: no change in mtu\n", false, CURR_INTF_NULL},
    {QK_CFG_SPEED,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) { return a.speed != b.speed; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) { d.speed = s.speed; },
     [](qk_prof_intf_cfg &d) { d.speed = 1000; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) { dp.speed = s.speed; },
     "%s: no change in speed\n", false, NO_CHANGE_NULL},
    {QK_CFG_DUPLEX,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) { return a.duplex != b.duplex; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) { d.duplex = s.duplex; },
     [](qk_prof_intf_cfg &d) { d.duplex = 2; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) { dp.duplex = s.duplex; },
     "%s: no change in duplex\n", false, NO_CHANGE_NULL},
    {QK_CFG_UUFB,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) { return a.uufb_disabled != b.uufb_disabled; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) { d.uufb_disabled = s.uufb_disabled; },
     [](qk_prof_intf_cfg &d) { d.uufb_disabled = 0; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) { dp.uufb = s.uufb_disabled; },
     "%s: no change in uufb \n", false, BAD_KIND},
    {QK_CFG_AUTO_MAC_LEARN,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) { return a.auto_mac_learn_disabled != b.auto_mac_learn_disabled; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) { d.auto_mac_learn_disabled = s.auto_mac_learn_disabled; },
     [](qk_prof_intf_cfg &d) { d.auto_mac_learn_disabled = 0; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) { dp.auto_mac_learn = s.auto_mac_learn_disabled; },
     "%s: no change in mac learn \n", false, BAD_KIND},
    // The custom rule's fields count only while its flag (0x01) is set.
    {QK_CFG_DIS_LOOP_DETECT,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) {
         // Differing flags are a change whatever the other fields hold.
         if (a.dis_loop_detect != b.dis_loop_detect)
             return true;
         // The comparison starts at the flag field and runs over the QK_DIS_LOOP_CFG_SIZE bytes
         // from there, so the custom rule's fields must stay right behind it in the structure.
         // With both flags at 0x02, different rule fields are no change; with both at 0x01 they
         // are.
         return (a.dis_loop_detect & 0x01) && memcmp(&a.dis_loop_detect, &b.dis_loop_detect, QK_DIS_LOOP_CFG_SIZE) != 0; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) { memcpy(&d.dis_loop_detect, &s.dis_loop_detect, QK_DIS_LOOP_CFG_SIZE); },
     [](qk_prof_intf_cfg &d) { memset(&d.dis_loop_detect, 0, QK_DIS_LOOP_CFG_SIZE); },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) { memcpy(dp.dis_loop_cfg, &s.dis_loop_detect, QK_DIS_LOOP_CFG_SIZE); },
     "%s: no change in loop detect \n", false, BAD_KIND},
    {QK_CFG_BPDU_GUARD,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) { return a.bpdu_config != b.bpdu_config; },
     // A configured guard is stored as enabled (1) or disabled (2), never 0.
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) {
         // Replaces the low two bits and keeps the rest of the stored word. Bit 0 of the source
         // decides: with 0x10 stored, a source of 1 gives 0x11 and a source of 2 gives 0x12.
         d.bpdu_config = (d.bpdu_config & ~3u) | ((s.bpdu_config & 1u) ? 1u : 2u); },
     [](qk_prof_intf_cfg &d) { d.bpdu_config &= ~3u; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) { dp.bpdu_config = s.bpdu_config; },
     nullptr, false, BAD_KIND},
    // The flag word is compared with the addresses: a changed flag alone is a change.
    {QK_CFG_IP_ADDR,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) {
         // One differing field is enough, because address, mask, gateway and flag word are stored
         // and downloaded together.
         return a.ip_addr != b.ip_addr || a.ip_netmask != b.ip_netmask || a.gw_ip_addr != b.gw_ip_addr ||
                a.ip_flag != b.ip_flag; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) {
         d.ip_flag = s.ip_flag; d.ip_addr = s.ip_addr; d.ip_netmask = s.ip_netmask; d.gw_ip_addr = s.gw_ip_addr; },
     [](qk_prof_intf_cfg &d) { d.ip_flag = 0; d.ip_addr = 0; d.ip_netmask = 0; d.gw_ip_addr = 0; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) {
         // Four 32-bit words, 16 bytes in all, go out in this order starting at dp.ip_addr: flag
         // word, address, mask, gateway. The download side depends on that order.
         const uint32_t w[4] = {s.ip_flag, s.ip_addr, s.ip_netmask, s.gw_ip_addr};
         memcpy(dp.ip_addr, w, sizeof w); },
     "%s: no change in ip address \n", false, BAD_KIND},
    // Storm control: only the low byte of a rate type is compared.
    {QK_CFG_STORM_MCAST,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) {
         // With equal rates, types 0x0101 and 0x0001 are no change, since both have the low byte
         // 0x01. The copy and the download still take the type field as a whole.
         return (uint8_t)a.mcast_type != (uint8_t)b.mcast_type || a.mcast_rate != b.mcast_rate; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) { d.mcast_type = s.mcast_type; d.mcast_rate = s.mcast_rate; },
     [](qk_prof_intf_cfg &d) { d.mcast_type = 0; d.mcast_rate = 0; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) { dp.mcast_rate_type = s.mcast_type; dp.mcast_rate = s.mcast_rate; },
     "%s: no change in Storm Mcast\n", false, NO_CHANGE_NULL},
    {QK_CFG_STORM_BCAST,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) {
         // Type and rate are judged together, so a new rate under the same type is a change too.
         return (uint8_t)a.bcast_type != (uint8_t)b.bcast_type || a.bcast_rate != b.bcast_rate; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) { d.bcast_type = s.bcast_type; d.bcast_rate = s.bcast_rate; },
     [](qk_prof_intf_cfg &d) { d.bcast_type = 0; d.bcast_rate = 0; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) { dp.bcast_rate_type = s.bcast_type; dp.bcast_rate = s.bcast_rate; },
     "%s: no change in Storm bcast\n", false, NO_CHANGE_NULL},
    {QK_CFG_STORM_UCAST,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) {
         // Each of the three traffic classes has its own row and fields, so a change of the
         // unicast limit does not mark the multicast or broadcast item.
         return (uint8_t)a.ucast_type != (uint8_t)b.ucast_type || a.ucast_rate != b.ucast_rate; },
     [](qk_prof_intf_cfg &d, const qk_prof_intf_cfg &s) { d.ucast_type = s.ucast_type; d.ucast_rate = s.ucast_rate; },
     [](qk_prof_intf_cfg &d) { d.ucast_type = 0; d.ucast_rate = 0; },
     [](qk_cfg_for_dp_t &dp, const qk_prof_intf_cfg &s) { dp.ucast_rate_type = s.ucast_type; dp.ucast_rate = s.ucast_rate; },
     "%s: no change in Storm ucast\n", false, NO_CHANGE_NULL},
    {QK_CFG_TRUNK_DYNAMIC,
     [](const qk_prof_intf_cfg &a, const qk_prof_intf_cfg &b) { return a.trunk_dynamic != b.trunk_dynamic; },
     nullptr, nullptr, nullptr,
     "%s: no change in Trunk Dynamic\n", false, NO_CHANGE_NULL},
};
// clang-format on

const item_rule *rule_of(uint32_t id)
{
    // A plain scan, so the order of the rows does not matter; ids have to be unique, because the
    // first match wins.
    for (const item_rule &r : RULES)
        if (r.id == id)
            return &r;
    // An id without a row gives null, which the three routines below report as an invalid
    // argument.
    return nullptr;
}

// Debug traces of a handler's entry and completion; the shared VIM bodies
// write their own.
void trace_enter(const char *fn, bool shared)
{
    if (!shared)
        PA_LOG(QKDEBUG_DEBUG, "%s:\n", fn);
}

void trace_done(const char *fn, bool shared)
{
    if (!shared)
        PA_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
}

// Compares the new record in the holder with the stored one and leaves the verdict in the new
// record's change array. The result is 0 whenever the comparison could be made, changed or not, so
// callers have to read the mark. It is -1 for a missing holder or new record, an unknown item, or
// a kind other than profile and interface. On -1 no mark is written.
int check(const char *fn, uint32_t id, uint32_t oid_type, void *stored, qk_cfg_holder *holder, bool shared = false)
{
    trace_enter(fn, shared);
    const item_rule *r = rule_of(id);
    // The row has to be found before the kind is tested, because the refusal text comes from it.
    if (!holder || !r) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return -1;
    }
    qk_cfg_view cur, old;
    if (oid_type != CDM_OID_TYPE_PROFILE && oid_type != CDM_OID_TYPE_INTF) {
        PA_LOG(ERRPATH, r->kind_refusal, fn, (int)oid_type);
        return -1;
    }
    // The view gives one form to profiles and interfaces: the settings block and the change and
    // present arrays. The code below therefore needs no branch per kind, except for its messages.
    if (!qk_cfg_view_of(oid_type, holder->cfg, &cur)) {
        PA_LOG(ERRPATH, oid_type == CDM_OID_TYPE_PROFILE ? "DPA_INVALID_ARG %s: curr prof NULL\n"
                                                         : "DPA_INVALID_ARG %s: curr intf NULL\n",
               fn);
        return -1;
    }
    // No stored record to compare with: the item counts as added, whatever the new record's
    // present array says.
    if (!qk_cfg_view_of(oid_type, stored, &old)) {
        cur.change[id] = QK_CFG_OPER_ADD;
        trace_done(fn, shared);
        return 0;
    }
    if (shared && id == QK_CFG_BPDU_GUARD && oid_type == CDM_OID_TYPE_PROFILE)
        PA_LOG(QKDEBUG_DEBUG, "%s(%d): here\n", fn, __LINE__);
    // Presence is settled before values. If a stored record has an MTU of 9000 and the new one no
    // longer carries the item, this marks a delete, and the later copy puts back 1500.
    if (old.present[id] && !cur.present[id]) {
        cur.change[id] = QK_CFG_OPER_DEL;
    } else if (cur.present[id] && !old.present[id]) {
        // Newly present counts as added even if the value equals the stored default, so an
        // explicit MTU of 1500 is still marked.
        cur.change[id] = QK_CFG_OPER_ADD;
    } else if (r->differs(*old.block, *cur.block)) {
        if (id == QK_CFG_BPDU_GUARD && oid_type == CDM_OID_TYPE_PROFILE)
            PA_LOG(QKDEBUG_DEBUG, "config_add for bpdu config\n");
        // There is no separate mark for a modified value. An MTU going from 1500 to 9000 is marked
        // as added, and the copy overwrites the old value.
        cur.change[id] = QK_CFG_OPER_ADD;
    } else if (id == QK_CFG_BPDU_GUARD) {
        // The guard has to be caught before the general branch, because its row has no message and
        // a null format would reach the log there.
        if (oid_type == CDM_OID_TYPE_PROFILE)
            PA_LOG(QKDEBUG_DEBUG, "%s(%d): no change in bpdu config\n", fn, __LINE__);
        else
            PA_LOG(QKDEBUG_DEBUG, "%s: no change in bpdu config \n", fn);
    } else {
        // The mark is left as it was: an unchanged item is neither added nor deleted.
        PA_LOG(QKDEBUG_DEBUG, r->no_change, fn);
    }
    trace_done(fn, shared);
    return 0;
}

// Carries one marked change from the scratch record into the stored one. The mark alone decides;
// the present array is not looked at. A row without copy and reset functions, as trunk dynamic
// has, must not be passed here with a mark.
int copy_change(const char *fn, uint32_t id, uint32_t oid_type, void *stored, void *scratch, bool shared = false)
{
    trace_enter(fn, shared);
    const char *bad_oper = shared ? "DPA_INVALID_ARG %s: invalid cfg_change oper %d \n"
                                  : "DPA_INVALID_ARG %s: invalid cfg_change oper %d\n";
    const item_rule *r = rule_of(id);
    if (!stored || !scratch || !r) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid arg.\n", fn);
        return -1;
    }
    qk_cfg_view dst, src;
    // Both records are viewed as the same kind, so a profile cannot be copied into an interface
    // override.
    if (!qk_cfg_view_of(oid_type, stored, &dst) || !qk_cfg_view_of(oid_type, scratch, &src)) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: cfg is NULL\n", fn);
        return -1;
    }
    switch (src.change[id]) {
    case QK_CFG_OPER_ADD:
        if (id == QK_CFG_BPDU_GUARD)
            PA_LOG(QKDEBUG_DEBUG, "%s(%d):bpdu_guard\n", fn, __LINE__);
        // Copies this row's fields and no others, so other items of the stored record keep their
        // values.
        r->copy(*dst.block, *src.block);
        if (id == QK_CFG_STORM_MCAST) {
            PA_LOG(QKDEBUG_DEBUG, "%s dst_cfg->mcast_rate %llu\n", fn, (unsigned long long)dst.block->mcast_rate);
            PA_LOG(QKDEBUG_DEBUG, "%s src_cfg->mcast_rate %llu\n", fn, (unsigned long long)src.block->mcast_rate);
        }
        break;
    case QK_CFG_OPER_DEL:
        if (id == QK_CFG_BPDU_GUARD)
            PA_LOG(QKDEBUG_DEBUG, "%s(%d): bpdu_guard deleted\n", fn, __LINE__);
        else if (id == QK_CFG_STORM_MCAST)
            PA_LOG(QKDEBUG_DEBUG, "%s DEL OPERATION\n", fn);
        // The scratch values are not used for a delete; the stored fields go back to the row's
        // defaults.
        r->reset(*dst.block);
        break;
    // Without an add or delete mark the stored record stays untouched. The case is logged, and the
    // function still returns 0.
    default: PA_LOG(ERRPATH, bad_oper, fn, (int)src.change[id]); break;
    }
    trace_done(fn, shared);
    return 0;
}

// Puts one item of a record into the download record. Calls for several items can fill the same
// download record one after another, since each writes its own fields.
int copy_for_dp(const char *fn, uint32_t id, uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    trace_enter(fn, false);
    const item_rule *r = rule_of(id);
    if (!dp || !record || !r) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return -1;
    }
    qk_cfg_view v;
    // The kind is tested first, so for an item limited to profiles, such as capability, an
    // interface is refused without looking at its record. Both refusals share one message.
    if ((r->profile_only_dp && oid_type != CDM_OID_TYPE_PROFILE) || !qk_cfg_view_of(oid_type, record, &v)) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid oid_type %d\n", fn, (int)oid_type);
        return -1;
    }
    // The value is sent whether or not it changed, as this path does not consult the marks.
    r->to_dp(*dp, *v.block);
    if (id == QK_CFG_STORM_MCAST && oid_type == CDM_OID_TYPE_INTF) {
        PA_LOG(QKDEBUG_DEBUG, "%s intf->config.mcast_rate %llu\n", fn, (unsigned long long)v.block->mcast_rate);
        PA_LOG(QKDEBUG_DEBUG, "%s  dst->mcast_rate %llu\n", fn, (unsigned long long)dp->mcast_rate);
    }
    trace_done(fn, false);
    return 0;
}

}  // namespace

// The shared check and copy of the items the VIM component carries.
int qk_vim_cfg_change(uint32_t oid_type, uint32_t item, void *stored, qk_cfg_holder *holder)
{
    PA_LOG(QKDEBUG_DEBUG, "in qk_vim_cfg_change\n");
    if (oid_type == CDM_OID_TYPE_PROFILE)
        PA_LOG(QKDEBUG_DEBUG, "%s: cfg_type = %d\n", __func__, (int)item);
    // Passing __func__ from here makes the log lines carry this function's name, whichever item
    // function called it. The last argument turns off the entry and completion traces.
    return check(__func__, item, oid_type, stored, holder, true);
}

int qk_copy_vim_cfg_change(uint32_t oid_type, uint32_t item, void *stored, void *scratch)
{
    if (item == QK_CFG_BPDU_GUARD)
        PA_LOG(QKDEBUG_DEBUG, "%s(%d) here\n", __func__, __LINE__);
    // The shared flag silences the traces here too and selects the refusal text for an unexpected
    // mark.
    return copy_change(__func__, item, oid_type, stored, scratch, true);
}

// __func__ is expanded inside the generated function, so log lines name the public function, such
// as qk_is_port_mtu_changed, and not the common routine.
#define QK_ITEM_CHECK(name, id) \
    int name(uint32_t oid_type, void *stored, qk_cfg_holder *holder) { return check(__func__, id, oid_type, stored, holder); }
#define QK_ITEM_COPY(name, id) \
    int name(uint32_t oid_type, void *stored, void *scratch) { return copy_change(__func__, id, oid_type, stored, scratch); }
// The download record comes before the source record here, while the copy functions take the
// target as their first pointer under the name stored. In all of them the kind comes first.
#define QK_ITEM_FOR_DP(name, id)                                   \
    int name(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record) \
    {                                                              \
        return copy_for_dp(__func__, id, oid_type, dp, record);    \
    }
// Goes through the shared entry point instead of calling check directly, so the item logs under
// that function's name.
#define QK_VIM_CHECK(name, id)                                         \
    int name(uint32_t oid_type, void *stored, qk_cfg_holder *holder)   \
    {                                                                  \
        return qk_vim_cfg_change(oid_type, id, stored, holder);        \
    }
// The copy partner of the macro above. An item whose check uses the shared path has its copy there
// as well.
#define QK_VIM_COPY(name, id)                                          \
    int name(uint32_t oid_type, void *stored, void *scratch)           \
    {                                                                  \
        return qk_copy_vim_cfg_change(oid_type, id, stored, scratch);  \
    }

// Each group that follows binds one item id to its check, its change copy and its download copy.
// The same id has to be used in all three, or a mark set by one is not seen by the next.
QK_ITEM_CHECK(qk_is_port_mode_changed, QK_CFG_PORT_MODE)
QK_ITEM_COPY(qk_copy_port_mode_cfg_change, QK_CFG_PORT_MODE)
int qk_copy_port_mode(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    // Written out rather than generated, because it also logs the two mode values it has copied.
    int rc = copy_for_dp(__func__, QK_CFG_PORT_MODE, oid_type, dp, record);
    // The download record is read only after success, since a null one is among the reasons for a
    // failure.
    if (rc == 0)
        PA_LOG(QKDEBUG_DEBUG, "%s: mode: %u/%u \n", __func__, dp->port_mode, dp->pvlan_port_mode);
    return rc;
}

QK_ITEM_CHECK(qk_is_admin_state_changed, QK_CFG_ADMIN_STATE)
QK_ITEM_COPY(qk_copy_admin_state_cfg_change, QK_CFG_ADMIN_STATE)
QK_ITEM_FOR_DP(qk_copy_admin_state, QK_CFG_ADMIN_STATE)

QK_VIM_CHECK(qk_capability_cfg_change, QK_CFG_CAPABILITY)
QK_VIM_COPY(qk_copy_capability_cfg_change, QK_CFG_CAPABILITY)
QK_ITEM_FOR_DP(qk_copy_capability_cfg, QK_CFG_CAPABILITY)

QK_VIM_CHECK(qk_pinning_cfg_change, QK_CFG_PINNING)
QK_VIM_COPY(qk_copy_pinning_cfg_change, QK_CFG_PINNING)
QK_ITEM_FOR_DP(qk_copy_pinning_cfg, QK_CFG_PINNING)

QK_ITEM_CHECK(qk_is_port_mtu_changed, QK_CFG_MTU)
QK_ITEM_COPY(qk_copy_port_mtu_cfg_change, QK_CFG_MTU)
QK_ITEM_FOR_DP(qk_copy_port_mtu, QK_CFG_MTU)

QK_ITEM_CHECK(qk_is_port_speed_changed, QK_CFG_SPEED)
QK_ITEM_COPY(qk_copy_port_speed_cfg_change, QK_CFG_SPEED)
QK_ITEM_FOR_DP(qk_copy_port_speed_for_dp, QK_CFG_SPEED)

QK_ITEM_CHECK(qk_is_port_duplex_changed, QK_CFG_DUPLEX)
QK_ITEM_COPY(qk_copy_port_duplex_cfg_change, QK_CFG_DUPLEX)
QK_ITEM_FOR_DP(qk_copy_port_duplex_for_dp, QK_CFG_DUPLEX)

QK_VIM_CHECK(qk_uufb_cfg_change, QK_CFG_UUFB)
QK_VIM_COPY(qk_copy_uufb_cfg_change, QK_CFG_UUFB)
QK_ITEM_FOR_DP(qk_copy_uufb_cfg, QK_CFG_UUFB)

QK_VIM_CHECK(qk_auto_mac_learn_cfg_change, QK_CFG_AUTO_MAC_LEARN)
QK_VIM_COPY(qk_copy_auto_mac_learn_cfg_change, QK_CFG_AUTO_MAC_LEARN)
QK_ITEM_FOR_DP(qk_copy_auto_mac_learn_cfg, QK_CFG_AUTO_MAC_LEARN)

QK_VIM_CHECK(qk_disable_loop_detect_cfg_change, QK_CFG_DIS_LOOP_DETECT)
QK_VIM_COPY(qk_copy_disable_loop_detect_cfg_change, QK_CFG_DIS_LOOP_DETECT)
QK_ITEM_FOR_DP(qk_copy_disable_loop_detect_cfg, QK_CFG_DIS_LOOP_DETECT)

int qk_bpdu_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder)
{
    PA_LOG(QKDEBUG_ERROR, "%s here\n", __func__);
    // Takes the same shared path as QK_VIM_CHECK; the extra log line is the only difference.
    return qk_vim_cfg_change(oid_type, QK_CFG_BPDU_GUARD, stored, holder);
}
QK_VIM_COPY(qk_copy_bpdu_cfg_change, QK_CFG_BPDU_GUARD)
int qk_copy_bpdu_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    int rc = copy_for_dp(__func__, QK_CFG_BPDU_GUARD, oid_type, dp, record);
    // As with the port mode, dp may be null unless the copy succeeded. For interfaces the value is
    // copied without this trace.
    if (rc == 0 && oid_type == CDM_OID_TYPE_PROFILE)
        PA_LOG(QKDEBUG_DEBUG, "%s, bpdu_guard = 0x%x\n", __func__, dp->bpdu_config);
    return rc;
}

QK_VIM_CHECK(qk_ip_addr_cfg_change, QK_CFG_IP_ADDR)
QK_VIM_COPY(qk_copy_ip_addr_cfg_change, QK_CFG_IP_ADDR)
QK_ITEM_FOR_DP(qk_copy_ip_addr_cfg, QK_CFG_IP_ADDR)

QK_ITEM_CHECK(qk_is_port_storm_mcast_changed, QK_CFG_STORM_MCAST)
QK_ITEM_COPY(qk_copy_port_storm_mcast_cfg_change, QK_CFG_STORM_MCAST)
QK_ITEM_FOR_DP(qk_copy_port_storm_mcast_for_dp, QK_CFG_STORM_MCAST)

QK_ITEM_CHECK(qk_is_port_storm_bcast_changed, QK_CFG_STORM_BCAST)
QK_ITEM_COPY(qk_copy_port_storm_bcast_cfg_change, QK_CFG_STORM_BCAST)
QK_ITEM_FOR_DP(qk_copy_port_storm_bcast_for_dp, QK_CFG_STORM_BCAST)

QK_ITEM_CHECK(qk_is_port_storm_ucast_changed, QK_CFG_STORM_UCAST)
QK_ITEM_COPY(qk_copy_port_storm_ucast_cfg_change, QK_CFG_STORM_UCAST)
QK_ITEM_FOR_DP(qk_copy_port_storm_ucast_for_dp, QK_CFG_STORM_UCAST)

QK_ITEM_CHECK(qk_is_port_trunk_dynamic_changed, QK_CFG_TRUNK_DYNAMIC)
