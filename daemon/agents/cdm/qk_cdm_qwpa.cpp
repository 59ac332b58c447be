// OpFlex profile handling and the OpFlex uplink profile.
#include "qk_cdm_qwpa.h"

#include <cstring>

#include "agents/bd/bd_cfg.h"
#include "agents/port/portagent_cfg.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "qk_cdm_dispatch.h"
#include "qk_cdm_download.h"
#include "qk_cdm_log.h"
#include "qk_cdm_ops.h"
#include "qk_cdm_table.h"
#include "qk_cdm_update.h"
#include "agents/pcm/qk_pcm.h"
#include "agents/port/qk_ppid.h"
#include "codec/qk_agent_heap.h"

// Applies policy-controller profile changes by comparing a new or scratch profile with the stored
// one, item by item, then merging, downloading and queueing the result. Endpoint-policy and domain
// updates build the candidate in the global prof_config, while uplink changes build a temporary
// heap profile; both depend on the change checks having flagged items before the merge. Removal
// deletes a profile only when nothing uses it, and the garbage collector applies the same test to
// one bucket per call. gc_next carries its position from call to call.
uint32_t gc_next;
// Goes up by one for each profile the collector finds removable and passes to removal; removals
// requested elsewhere are not counted.
uint32_t gc_total;

namespace {

// Builds an add operation that carries only the numeric profile id. Everything else is zero, so it
// has no object data or digest.
cdm_od_op_t profile_op(uint32_t pp_id)
{
    cdm_od_op_t op;
    memset(&op, 0, sizeof op);
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_PROFILE;
    op.oid.id_len = 4;
    op.oid.id.num = pp_id;
    return op;
}

// The values of item 67 (switching, encapsulation and segment) of a stored
// profile; none of them is on the heap.
void copy_epp_values(qk_prof_intf_cfg *to, const qk_prof_intf_cfg &from)
{
    to->epp_sw_mode = from.epp_sw_mode;
    to->epp_encap_type = from.epp_encap_type;
    to->epp_encap_val = from.epp_encap_val;
    to->epp_encap_grp = from.epp_encap_grp;
    to->epp_seg_id = from.epp_seg_id;
    to->epp_unk_ucast = from.epp_unk_ucast;
    to->epp_arp_flood = from.epp_arp_flood;
    to->useg_table_id = from.useg_table_id;
}

// The merge must come first, because the download takes the stored record it returns. If the merge
// fails, nothing is downloaded or queued. Applying comes last, after the profile has been put on
// the modified list.
void run_stored(cdm_od_op_t *op, qk_cfg_holder *holder)
{
    void *rec = qk_update_config_table(op, holder);
    if (!rec)
        return;
    qk_download_config_to_dp(op, rec);
    qk_add_prof_intf_to_modified_list(op);
    qk_cdm_apply_config_change();
}

// A port or an outstanding acknowledgement keeps a profile in every case. An attached
// epp_ip_mac_profile keeps it only while micro-segmentation is enabled and the caller did not ask
// for stale marking.
bool removable(const qk_profile_cfg *p, int mark_stale)
{
    return qk_int32_list_count(&p->port_list) == 0 && p->opflex_pending_acks == 0 &&
           (!qk_opflex_is_useg_enabled() || mark_stale || !p->epp_ip_mac_profile);
}

// A new allowed-VLAN set with VLANs 1-4095; null when the heap refuses it.
qk_cfg_vlan_bmp_t *all_vlans(void)
{
    auto *b = static_cast<qk_cfg_vlan_bmp_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_vlan_bmp_t)));
    if (!b)
        return nullptr;
    // The size is in bytes, not in VLANs.
    b->size = sizeof b->bits;
    memset(b->bits, 0xFF, sizeof b->bits);
    // VLAN 0 is the top bit of the first byte, so 0xFF & 0x7F = 0x7F clears it and keeps VLANs 1
    // to 7.
    b->bits[0] &= 0x7F;  // VLAN 0
    return b;
}

// Translates the uplink channel type into channel mode and subgroup type. Types 2 and 3 leave
// sg_type as the caller had it, so the record should already hold its defaults.
void set_channel(qk_profile_cfg *p, uint8_t pc_type)
{
    switch (pc_type) {
    case 0:
        p->cfg.chan_mode = 0;
        // Type 0 marks the item absent and returns before the common line that marks it present.
        p->present[QK_CFG_CHANNEL] = 0;
        return;
    case 1:
        p->cfg.chan_mode = QK_CHAN_MODE_ON;
        p->cfg.sg_type = QK_SG_NONE;
        break;
    case 2:
        p->cfg.chan_mode = QK_CHAN_MODE_ACTIVE;
        break;
    case 3:
        p->cfg.chan_mode = QK_CHAN_MODE_PASSIVE;
        break;
    case 4:
        // Static and MAC pinning share the same channel mode; only sg_type tells them apart.
        p->cfg.chan_mode = QK_CHAN_MODE_ON;
        p->cfg.sg_type = QK_SG_MAC_PINNING;
        break;
    default:
        break;
    }
    p->present[QK_CFG_CHANNEL] = 1;
}

// The fixed items of the uplink profile, the VLAN set included: false when
// the set cannot be allocated (the profile then carries none).
bool uplink_items(qk_profile_cfg *p)
{
    p->present[QK_CFG_ADMIN_STATE] = 1;
    p->cfg.admin_state = 1;
    p->present[QK_CFG_PORT_MODE] = 1;
    p->cfg.mode = QK_PORT_MODE_TRUNK;
    p->present[QK_CFG_EPP_SW_ENCAP] = 1;
    p->cfg.epp_sw_mode = 2;
    p->cfg.epp_encap_type = 1;
    p->cfg.epp_encap_val = 1;
    // Only marks the MTU as present; the value itself is left to the callers, one of which sets it
    // before this call and the other after.
    p->present[QK_CFG_MTU] = 1;
    qk_cfg_vlan_bmp_t *b = all_vlans();
    p->cfg.allowed_vlans = b;
    // The present mark follows the allocation, so a profile never claims a VLAN set it does not
    // have.
    p->present[QK_CFG_ALLOWED_VLANS] = b ? 1 : 0;
    return b != nullptr;
}

// Takes apart a temporary profile and frees the record itself. The port list must have been
// created before, and a null VLAN set is accepted.
void release(qk_profile_cfg *p)
{
    qk_int32_list_remove_entries(&p->port_list);
    qk_int32_list_destroy(&p->port_list);
    if (p->cfg.allowed_vlans)
        qk_heap_free(qk_agent_heap, p->cfg.allowed_vlans);
    qk_heap_free(qk_agent_heap, p);
}

}  // namespace

// Compares new_prof with old_prof, which may be null, and puts the result through the
// configuration path. Returns 1 once the operation has been run, even if the merge gave no record,
// and 0 without a new profile or without memory. The caller keeps ownership of new_prof.
int qk_qwpa_cdm_config_handler(qk_profile_cfg *old_prof, qk_profile_cfg *new_prof)
{
    if (!new_prof)
        return 0;
    auto *op = static_cast<cdm_od_op_t *>(qk_heap_alloc(qk_agent_heap, sizeof(cdm_od_op_t)));
    if (!op) {
        CDM_LOG(QKDEBUG_ERROR, "%s: alloc failed for cdm_op\n", __func__);
        return 0;
    }
    *op = profile_op(new_prof->pp_id);
    qk_cfg_holder holder = {};
    holder.cfg = new_prof;
    // Items present on either side are checked. One that is set in the old profile and missing in
    // the new one would otherwise go unnoticed.
    for (uint32_t i = 0; i < QK_CFG_ITEM_COUNT; i++)
        if (new_prof->present[i] || (old_prof && old_prof->present[i])) {
            holder.cfg_type = i;
            if (qk_cfg_change_check_fn check = qk_get_cfg_change_check_fn(i))
                check(CDM_OID_TYPE_PROFILE, old_prof, &holder);
        }
    run_stored(op, &holder);
    qk_heap_free(qk_agent_heap, op);
    return 1;
}

// Builds a candidate from the endpoint policy in prof_config and merges it into the stored
// profile. Returns 0 when the comparison was carried out, whether or not it found a change, 1 for
// a missing argument, or the status of the failed build.
int qk_qwpa_epp_profile_diff_update(void *epp, qk_profile_cfg *profile)
{
    const char *fn = __func__;
    if (!epp) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return 1;
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: Entering\n", fn);
    qk_reset_prof_intf_cfg(CDM_OID_TYPE_PROFILE, &prof_config);
    if (!profile) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: profile %s not found in db\n", fn, static_cast<const qk_opflex_epp_spec *>(epp)->alias);
        qk_reset_prof_intf_cfg(CDM_OID_TYPE_PROFILE, &prof_config);
        return 1;
    }
    prof_config.pp_id = profile->pp_id;
    // The alias and eppdn must match the stored ones, because the merge empties the port list when
    // either differs. Each copy is terminated by hand in the byte after it.
    memcpy(prof_config.alias, profile->alias, 80);
    prof_config.alias[80] = 0;
    memcpy(prof_config.eppdn, profile->eppdn, 511);
    prof_config.eppdn[511] = 0;
    cdm_od_op_t op = profile_op(profile->pp_id);
    qk_cfg_holder holder = {};
    holder.cfg = &prof_config;
    if (int st = qk_qwpa_create_vnic_prof_cfg(&prof_config, epp); st != 0) {
        CDM_LOG(QKDEBUG_ERROR, "%s: qk_qwpa_create_vnic_prof_cfg failed with status %d\n", fn, st);
        qk_reset_prof_intf_cfg(CDM_OID_TYPE_PROFILE, &prof_config);
        return st;
    }
    // Drops any change marks set while the candidate was built, so that only the checks below
    // decide what counts as a change.
    memset(prof_config.config_change, 0, sizeof prof_config.config_change);
    // Covers just the items listed in the utility table. Validation runs before the check, so the
    // comparison uses the validated value.
    for (uint32_t r = 0; r < qk_qwpa_get_cfg_util_tbl_count(); r++) {
        uint32_t item = qk_qwpa_cfg_util_tbl[r].item;
        holder.cfg_type = item;
        if (qk_cfg_validation_fn v = qk_get_cfg_validation_fn(item))
            v(&holder);
        if (qk_cfg_change_check_fn check = qk_get_cfg_change_check_fn(item))
            check(CDM_OID_TYPE_PROFILE, profile, &holder);
    }
    // A profile that receives policy again is in use, so it loses its stale mark even if the merge
    // below fails.
    profile->flags &= ~QK_CFG_FLAG_STALE;
    bool changed = false;
    // The merge copies the scratch record's change marks into the stored record, which is why the
    // scan below can read them from there.
    void *rec = qk_update_config_table(&op, &holder);
    if (!rec) {
        CDM_LOG(QKDEBUG_LOG, "DPA_INVALID_ARG %s: invalid args\n", "qk_opflex_is_change_in_epp_config");
    } else {
        CDM_LOG(QKDEBUG_DEBUG, "%s: Entering for type %d \n", "qk_opflex_is_change_in_epp_config", 6);
        auto *st = static_cast<qk_profile_cfg *>(rec);
        // One flagged item is enough, so the scan stops at the first.
        for (uint32_t r = 0; r < qk_qwpa_get_cfg_util_tbl_count() && !changed; r++) {
            uint32_t item = qk_qwpa_cfg_util_tbl[r].item;
            if (st->config_change[item]) {
                CDM_LOG(QKDEBUG_DEBUG, "type %d, cfg change: %d\n", (int)item, st->config_change[item]);
                changed = true;
            }
        }
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: cfg_changed 0x%x\n", fn, changed ? 1 : 0);
    // Without a change the merge has still refreshed the stored record, but the data path is left
    // alone.
    if (changed) {
        qk_download_config_to_dp(&op, rec);
        qk_add_prof_intf_to_modified_list(&op);
        qk_cdm_apply_config_change();
    } else {
        CDM_LOG(QKDEBUG_DEBUG, "%s: skipping, no change in epp config \n", fn);
    }
    qk_reset_prof_intf_cfg(CDM_OID_TYPE_PROFILE, &prof_config);
    return 0;
}

// Gives each eligible profile the switching mode in domain[0], the only byte read. Every profile
// is merged and applied separately.
int qk_qwpa_process_domain_def_update(const uint8_t *domain)
{
    const char *fn = __func__;
    if (!domain) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return -1;
    }
    qk_int32hash_tbl_t *t = qk_profile_cfg_table;
    for (uint32_t b = 0; t && b < t->count; b++) {
        qk_int32_list_t *l = &t->buckets[b];
        // Key 0 both starts the walk and signals its end, so a profile with id 0 would not be
        // visited.
        for (uint32_t pp = qk_int32_list_find_next(l, 0); pp; pp = qk_int32_list_find_next(l, pp)) {
            qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(t, pp);
            if (!p)
                continue;
            // Only the first port on the list is tested; it stands for the whole profile.
            if (cdm_is_uplink(qk_int32_list_find_next(&p->port_list, 0))) {
                CDM_LOG(QKDEBUG_DEBUG, "%s: Skipping the domain config update for uplink epg %s\n", fn, p->alias);
                continue;
            }
            if (qk_qwpa_is_ctrl_vmk_pg(p) == 1) {
                CDM_LOG(QKDEBUG_DEBUG, "%s: Skipping the domain config update for opflex sys ctrl port profile %s\n",
                        fn, p->alias);
                continue;
            }
            CDM_LOG(QKDEBUG_DEBUG, "%s: updating for pp_id %d, alias %s \n", fn, (int)pp, p->alias);
            // prof_config still holds the previous profile's values and heap members at this
            // point.
            qk_reset_prof_intf_cfg(CDM_OID_TYPE_PROFILE, &prof_config);
            // The direction is reversed here: the scratch record is the target and the stored
            // profile the source. Flags and change marks come along too, so the later merge keeps
            // a stale mark and also copies back the items that were already flagged.
            qk_copy_prof_intf_cfg(CDM_OID_TYPE_PROFILE, &prof_config, p);
            // The copy above carries only the items the profile's last change
            // flagged: item 67's stored values are taken again, so that its
            // check sees the switching mode as the only change (an empty
            // encapsulation here frees the group's local VLAN and downloads
            // encapsulation type 0, which ends switching in the group).
            copy_epp_values(&prof_config.cfg, p->cfg);
            prof_config.cfg.epp_sw_mode = domain[0];
            qk_cfg_holder holder = {QK_CFG_EPP_SW_ENCAP, 0, &prof_config};
            if (qk_cfg_change_check_fn check = qk_get_cfg_change_check_fn(QK_CFG_EPP_SW_ENCAP))
                check(CDM_OID_TYPE_PROFILE, p, &holder);
            cdm_od_op_t op = profile_op(pp);
            run_stored(&op, &holder);
        }
    }
    // Releases what the last profile in the walk left in the scratch record.
    qk_reset_prof_intf_cfg(CDM_OID_TYPE_PROFILE, &prof_config);
    return 0;
}

// Returns 1 only if the profile was deleted. A profile still in use stays in the table, and
// mark_stale decides whether it is also flagged and has its download state reset.
int qk_qwpa_remove_profile(uint32_t pp_id, int mark_stale)
{
    const char *fn = __func__;
    qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id);
    if (!p) {
        CDM_LOG(QKDEBUG_WARNING, "%s: Couldn't find profile (ppid %u)\n", fn, pp_id);
        return 0;
    }
    if (removable(p, mark_stale)) {
        CDM_LOG(QKDEBUG_LOG, "%s: Deleting profile (ppid %u)\n", fn, pp_id);
        qk_qwpa_remove_profile_from_pending_q(pp_id);
        qk_free_ppid_entry_by_ppid(pp_id);
        // The table entry goes before the record is freed, so that no lookup can return a freed
        // pointer. The VLAN reference is also dropped before the free, as it reads access_vlan
        // from the record.
        qk_int32hash_tbl_remove(qk_profile_cfg_table, pp_id);
        qk_int32_list_destroy(&p->port_list);
        qkbd_remove_pp_ref(pp_id, p->cfg.access_vlan);
        qk_free_prof_intf_cfg(CDM_OID_TYPE_PROFILE, p);
        cdm_dp_set_u32(CDM_OP_DELETE_DP_CONFIG, pp_id, QK_PROFILE_CFG);
        return 1;
    }
    if (mark_stale) {
        CDM_LOG(QKDEBUG_LOG, "%s: Marking as stale (not deleting) in use profile (ppid %u)\n", fn, pp_id);
        p->flags |= QK_CFG_FLAG_STALE;
        qk_qwpa_reset_ppid_download_state(p);
        return 0;
    }
    CDM_LOG(QKDEBUG_LOG, "%s: Not deleting in use profile (ppid %u)\n", fn, pp_id);
    return 0;
}

int qk_qwpa_remove_profile_stale(uint32_t pp_id) { return qk_qwpa_remove_profile(pp_id, 1); }
int qk_qwpa_remove_profile_unused(uint32_t pp_id) { return qk_qwpa_remove_profile(pp_id, 0); }

// Handles one non-empty bucket per call and removes at most one profile, which keeps each call
// short.
void vovad_prof_garbage_collector(void)
{
    qk_int32hash_tbl_t *t = qk_profile_cfg_table;
    uint32_t n = t ? t->count : 0;
    if (!n)
        return;
    // The table may have fewer buckets than at the last call.
    if (gc_next >= n)
        gc_next = 0;
    uint32_t visited = 0;
    // Looks for the next bucket with entries, at most once round. With n = 4, gc_next = 3 and only
    // bucket 1 filled, it goes 3, 0, 1 and stops with visited = 2.
    while (visited < n && qk_int32_list_count(&t->buckets[gc_next]) == 0) {
        gc_next = (gc_next + 1) % n;
        visited++;
    }
    if (visited == n)
        return;
    qk_int32_list_t *l = &t->buckets[gc_next];
    for (uint32_t pp = qk_int32_list_find_next(l, 0); pp; pp = qk_int32_list_find_next(l, pp)) {
        qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(t, pp);
        if (!p)
            continue;
        if (removable(p, 0)) {
            qk_qwpa_remove_profile_unused(pp);
            gc_total++;
            // Leaves at once, since the removal changed the list being walked. gc_next is not
            // advanced, so the next call looks at this bucket again.
            return;
        }
        // Rule sets of the profiles that stay are verified only while the channel is up and no
        // transmit slot is counted.
        if (quill_moss_is_channel_active() && qk_qwpa_get_xmit_slot_count() == 0 && qk_opflex_is_useg_enabled())
            qk_qwpa_ruleset_verify(pp);
    }
    gc_next = (gc_next + 1) % n;
}

// Fills a caller-owned profile from the uplink settings. Returns 0 on success and 1 for a null
// argument or when the VLAN set cannot be allocated; in that last case the other items are already
// written.
int qk_qwpa_create_pnic_prof_cfg(qk_profile_cfg *p, const qk_qwpa_uplink_cfg *cfg)
{
    const char *fn = __func__;
    if (!p || !cfg) {
        CDM_LOG(QKDEBUG_ERROR, "%s: Prof NULL\n", fn);
        return 1;
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: pc_type = %d, uplink_mtu = %d\n", fn, cfg->pc_type, (int)cfg->uplink_mtu);
    set_channel(p, cfg->pc_type);
    p->cfg.mtu = cfg->uplink_mtu;
    if (!uplink_items(p)) {
        CDM_LOG(QKDEBUG_ERROR, "%s: alloc failed for allowed vlans\n", fn);
        return 1;
    }
    return 0;
}

// Builds a full temporary profile in which just the named setting differs from the current uplink
// profile, and applies it if the value changed. Returns 0 when memory or the current profile is
// missing and 1 otherwise, so 1 also covers rejected arguments and unchanged values.
int qk_qwpa_handle_uplink_config_change(int mtu, uint8_t pc_type, int type)
{
    const char *fn = __func__;
    if (type == QK_QWPA_UPLINK_MTU) {
        CDM_LOG(QKDEBUG_DEBUG, "New config: mtu = %d\n", mtu);
    } else if (type == QK_QWPA_UPLINK_PC_TYPE) {
        CDM_LOG(QKDEBUG_DEBUG, "New config: pc_type = %d\n", pc_type);
        // Type 0 would remove the channel item in set_channel, so it is refused here before
        // anything is allocated.
        if (pc_type == 0) {
            CDM_LOG(QKDEBUG_ERROR, "%s: Invalid pc_type (0). Returning\n", fn);
            return 1;
        }
    } else {
        CDM_LOG(QKDEBUG_ERROR, "%s:Unknown config type = %d.\n", fn, type);
        return 1;
    }
    qk_profile_cfg *cur = qk_get_uplink_profile();
    if (cur)
        CDM_LOG(QKDEBUG_DEBUG, "Old config: mtu = %d, pc_type = %d, sg_type = %d\n", (int)cur->cfg.mtu,
                cur->cfg.chan_mode, cur->cfg.sg_type);
    else
        CDM_LOG(QKDEBUG_ERROR, "Cannot find prev_prof\n");
    auto *np = static_cast<qk_profile_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_profile_cfg)));
    if (!np) {
        CDM_LOG(QKDEBUG_ERROR, "%s: alloc failed for prof\n", fn);
        return 0;
    }
    memset(np, 0, sizeof *np);
    qk_set_prof_defaults(np);
    // Needed on every path, because release destroys this list.
    qk_int32_list_create_data(&np->port_list, 0, nullptr);
    np->cfg.mode = QK_PORT_MODE_TRUNK;
    if (!cur) {
        CDM_LOG(QKDEBUG_ERROR, "No prev_prof. Something is wrong\n");
        release(np);
        return 0;
    }
    // The id makes the merge find the existing record, and the alias has to match or the merge
    // empties its port list.
    np->pp_id = cur->pp_id;
    memcpy(np->name, cur->name, sizeof np->name);
    memcpy(np->alias, cur->alias, sizeof np->alias);
    if (!uplink_items(np)) {
        CDM_LOG(QKDEBUG_ERROR, "%s: alloc failed for allowed vlans\n", fn);
        release(np);
        return 0;
    }
    bool changed;
    if (type == QK_QWPA_UPLINK_MTU) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: MTU config update\n", fn);
        np->cfg.mtu = (uint32_t)mtu;
        changed = np->cfg.mtu != cur->cfg.mtu;
        if (changed)
            CDM_LOG(QKDEBUG_DEBUG, "MTU changed from %d to %d\n", (int)cur->cfg.mtu, mtu);
        else
            CDM_LOG(QKDEBUG_DEBUG, "No change in MTU = %d\n", mtu);
        // Carries the channel settings over, so that the comparison sees the MTU as the change.
        np->cfg.chan_mode = cur->cfg.chan_mode;
        np->cfg.sg_type = cur->cfg.sg_type;
        np->present[QK_CFG_CHANNEL] = cur->present[QK_CFG_CHANNEL];
    } else {
        CDM_LOG(QKDEBUG_DEBUG, "%s: PC config update\n", fn);
        // Must come before set_channel, which would mark the channel present for an unknown type
        // too.
        if (pc_type < 1 || pc_type > 4) {
            CDM_LOG(QKDEBUG_ERROR, "Unknown Channel type %d\n", pc_type);
            release(np);
            return 1;
        }
        set_channel(np, pc_type);
        // Sent before the comparison, so the data path receives the mode even when the profile
        // turns out unchanged.
        cdm_dp_set_u32(CDM_OP_QWPA_SET_PC_MODE, 0, pc_type);
        // Both fields are needed: going from static (1) to MAC pinning (4) keeps QK_CHAN_MODE_ON
        // and changes only sg_type.
        changed = np->cfg.chan_mode != cur->cfg.chan_mode || np->cfg.sg_type != cur->cfg.sg_type;
        if (changed)
            CDM_LOG(QKDEBUG_DEBUG, "pc changed from %d to %d\n", cur->cfg.chan_mode, np->cfg.chan_mode);
        np->cfg.mtu = cur->cfg.mtu;
    }
    if (changed) {
        // An MTU of 0 means none is configured. If the current profile has the item, the handler
        // still checks it and can see that it has gone.
        if (np->cfg.mtu == 0)
            np->present[QK_CFG_MTU] = 0;
        qk_qwpa_cdm_config_handler(cur, np);
        CDM_LOG(QKDEBUG_DEBUG, "Updated config: mtu = %d, pc_type = %d\n", (int)cur->cfg.mtu, cur->cfg.chan_mode);
    } else {
        CDM_LOG(QKDEBUG_DEBUG, "No config changed. No need to apply on the DP. Returning.\n");
    }
    release(np);
    return 1;
}
