// VLAN change marking and deletion processing: a changed or deleted VLAN
// object marks the items of the profiles, interfaces and networks that name
// it for download again; a deleted profile or interface leaves every VLAN,
// and a VLAN left without users leaves the data path.
#include <ctime>

#include "bd_cfg.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "agents/cdm/qk_cdm_table.h"
#include "framework/qk_demux_api.h"

namespace {

// Marks each present item of the record that names the VLAN: whether any was.
// An item's value is looked at only when the item is present (the
// promiscuous set of a record without that item was never filled).
bool mark_items(const uint8_t *present, uint8_t *change, const qk_prof_intf_cfg *c, uint32_t v)
{
    bool hit = false;
    auto mark = [&](uint32_t item, auto names) {
        if (present[item] && names()) {
            change[item] = QK_CFG_OPER_ADD;
            hit = true;
        }
    };
    // Each test runs even after an earlier hit, because one record can name the VLAN in several
    // items. With access VLAN 10 and an allowed set that holds 10, a change of VLAN 10 marks both
    // items.
    mark(QK_CFG_ACCESS_VLAN, [&] { return c->access_vlan == v; });
    mark(QK_CFG_NATIVE_VLAN, [&] { return c->native_vlan == v; });
    mark(QK_CFG_ALLOWED_VLANS, [&] { return qk_vlan_bmp_has(c->allowed_vlans, v); });
    mark(QK_CFG_PVLAN_TRUNK_MAPPING, [&] { return qk_pvlan_trunk_map_names(c->pvlan_trunk_map, v); });
    mark(QK_CFG_PVLAN_TRUNK_ALLOWED, [&] { return qk_vlan_bmp_has(c->pvlan_allowed, v); });
    mark(QK_CFG_PVLAN_TRUNK_NATIVE, [&] { return c->pvlan_native == v; });
    // Either end of the pair is enough: for primary 100 with secondary 101, a change of VLAN 101
    // marks the one item that carries both.
    mark(QK_CFG_PVLAN_HOST_ASSOC, [&] { return c->pvlan_primary == v || c->pvlan_secondary == v; });
    mark(QK_CFG_PVLAN_MAPPING,
         [&] { return c->pvlan_prom_primary == v || qk_vlan_bmp_has(&c->pvlan_prom_secondaries, v); });
    return hit;
}

}  // namespace

// Finds the affected records through the lists kept in the VLAN's own entry, so no other table is
// scanned. It returns -1 for a null oid or a VLAN that is not in the table. A listed id without a
// record, or a failed add to a modified list, is only logged; the walk goes on and the result is
// still 0.
int qk_vlan_mark_prof_intf_modified(cdm_oid_t *oid, qk_cfg_holder *)
{
    const char *fn = __func__;
    if (!oid) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg", fn);
        return -1;
    }
    uint32_t vlan = oid->id.num;
    // An id flagged as a string is not looked up as a number and ends up as a VLAN that was not
    // found.
    qk_vlan_cfg *v = (oid->flags & CDM_OID_FLAG_STR) ? nullptr : qk_find_vlan_cfg(vlan);
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: vlan %d does not exist in table", fn, (int)vlan);
        return -1;
    }
    // 0 both starts the walk and ends it, so the body never sees an id of 0.
    for (uint32_t id = qk_int32_list_find_next(&v->pp_list, 0); id; id = qk_int32_list_find_next(&v->pp_list, id)) {
        qk_profile_cfg *p = qk_find_prof_by_ppid(id);
        if (!p) {
            BD_LOG(QKDEBUG_ERROR, "%s: prof not exist for pp_id %d", fn, (int)id);
            continue;
        }
        // Being on the list is not enough. A profile with no present item naming the VLAN is
        // neither flagged nor queued.
        if (!mark_items(p->present, p->config_change, &p->cfg, vlan))
            continue;
        p->flags |= QK_CFG_FLAG_CHANGED;  // downloaded again with the apply
        if (qk_int32_list_add(&qk_modified_ppid_list, id) != 0)
            BD_LOG(QKDEBUG_ERROR, "%s: pp_id %d add to modified list failed", fn, (int)id);
        else
            BD_LOG(QKDEBUG_DEBUG, "%s: added pp_id %d to modified list", fn, (int)id);
    }
    for (uint32_t id = qk_int32_list_find_next(&v->if_list, 0); id; id = qk_int32_list_find_next(&v->if_list, id)) {
        qk_interface_cfg *i = qk_find_intf_by_if_index(id);
        if (!i) {
            BD_LOG(QKDEBUG_ERROR, "%s: intf not exist for if_ind %x", fn, id);
            continue;
        }
        if (!mark_items(i->present, i->config_change, &i->cfg, vlan))
            continue;
        i->flags |= QK_CFG_FLAG_CHANGED;
        if (qk_int32_list_add(&qk_modified_intf_list, id) != 0)
            BD_LOG(QKDEBUG_ERROR, "%s: if_ind %x add to modified list failed", fn, id);
        else
            BD_LOG(QKDEBUG_DEBUG, "%s: added if_ind %x to modified list", fn, id);
    }
    for (uint32_t id = qk_int32_list_find_next(&v->nw_list, 0); id; id = qk_int32_list_find_next(&v->nw_list, id)) {
        qk_network_cfg *n = qk_find_nw_by_id(id);
        if (!n) {
            BD_LOG(QKDEBUG_ERROR, "%s: NW not exist for nwid %u", fn, id);
            continue;
        }
        bool hit = false;
        // A network keeps its VLAN fields directly in its record, not in a qk_prof_intf_cfg, so
        // mark_items cannot serve here and the two items are tested by hand.
        if (n->present[QK_CFG_ACCESS_VLAN] && n->access_vlan == vlan) {
            BD_LOG(QKDEBUG_DEBUG, "%s: access vlan cfg present", fn);
            n->config_change[QK_CFG_ACCESS_VLAN] = QK_CFG_OPER_ADD;
            hit = true;
        }
        if (n->present[QK_CFG_ALLOWED_VLANS] && qk_vlan_bmp_has(n->allowed_vlans, vlan)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: allowed vlan cfg present", fn);
            n->config_change[QK_CFG_ALLOWED_VLANS] = QK_CFG_OPER_ADD;
            hit = true;
        }
        if (!hit)
            continue;
        // The port mode goes out again with either VLAN item, whether or not it is marked present.
        // If only access VLAN 20 is present and VLAN 20 changes, the access item and the port mode
        // are marked and the allowed set is not.
        n->config_change[QK_CFG_PORT_MODE] = QK_CFG_OPER_ADD;
        n->flags |= QK_CFG_FLAG_CHANGED;
        // The guid may be null and serves only the log text; the modified list is keyed by nw_id.
        const char *guid = n->guid ? n->guid : "";
        if (qk_int32_list_add(&qk_modified_nw_id_list, n->nw_id) != 0)
            BD_LOG(QKDEBUG_ERROR, "%s: nw_guid %s add to modified list failed", fn, guid);
        else
            BD_LOG(QKDEBUG_DEBUG, "%s: added nw_guid %s to modified list", fn, guid);
    }
    return 0;
}

// Visits each VLAN in the table, since the oid does not say which VLANs the deleted object used.
// Without a table there is nothing to leave, and that counts as success.
int qk_vlan_process_prof_intf_delete(cdm_oid_t *oid)
{
    const char *fn = __func__;
    if (!oid) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg", fn);
        return -1;
    }
    uint32_t id = oid->id.num;
    BD_LOG(QKDEBUG_DEBUG, "%s: id %d", fn, (int)id);
    qk_int32hash_tbl_t *t = qk_vlan_cfg_table;
    if (!t)
        return 0;
    uint32_t now = (uint32_t)time(nullptr);
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k; k = qk_int32_list_find_next(&t->buckets[b], k)) {
            // Called for each key because a single delete walks the whole table, and the heartbeat
            // must not wait for the end of it.
            qk_demux_check_n_send_cpm_heartbeat(&now);
            qk_vlan_cfg *v = qk_find_vlan_cfg(k);
            if (!v)
                continue;
            // The type picks the list, as profile ids and interface indexes are kept apart. For
            // another type nothing is removed, but the use check below still runs.
            if (oid->type == CDM_OID_TYPE_PROFILE)
                qk_int32_list_remove(&v->pp_list, id);
            else if (oid->type == CDM_OID_TYPE_INTF)
                qk_int32_list_remove(&v->if_list, id);
            if (qk_vlan_is_used(v))
                continue;
            // An unused VLAN stays on the data path while its private-VLAN association is
            // operational. In both cases the table entry remains; only qk_vlan_cfg_delete removes
            // it.
            if (!qk_is_pvlan_assoc_operational(v)) {
                BD_LOG(QKDEBUG_DEBUG, "%s: deleting vlan %d from DP", fn, (int)k);
                qk_delete_vlan_on_dp(v);
            } else {
                BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d associated with PVLAN so not deleting", fn, (int)k);
            }
        }
    return 0;
}
