// Merging a scratch record into the stored record of its object, the
// scratch records' resets, the dirty mark and the three modified lists.
#include <cstring>

#include "qk_cdm_dispatch.h"
#include "qk_cdm_log.h"
#include "qk_cdm_table.h"
#include "qk_cdm_update.h"
#include "qk_cdm_agent.h"
#include "codec/qk_agent_heap.h"

// Holds the three global scratch records and moves their contents into the stored profiles,
// interfaces and networks. qk_update_config_table finds or creates the stored record, and
// qk_copy_prof_intf_cfg then copies the items whose change marks the checks set beforehand. Later
// steps put the object's id on a modified list or mark the record dirty. The resets free what a
// scratch record holds and clear it for the next object, so a caller has to finish its merge
// before resetting.
qk_profile_cfg prof_config;
qk_interface_cfg intf_config;
qk_network_cfg network_config;

namespace {

// A network GUID of an object id as a terminated string (at most 255 bytes).
void guid_of(const cdm_oid_t *oid, char out[256])
{
    // An id that is not a string gives length 0 and an empty result. With id_len 5, five bytes are
    // copied and out[5] becomes the terminator, as the id carries its own length.
    uint32_t n = (oid->flags & CDM_OID_FLAG_STR) && oid->id.str ? oid->id_len : 0;
    if (n)
        memcpy(out, oid->id.str, n);
    out[n] = 0;
}

// Creates a record with defaults and enters it in the interface table. On success the table refers
// to the record; on any failure the record is freed and null is returned, so the caller has
// nothing to clean up.
qk_interface_cfg *alloc_init_intf(uint32_t if_index)
{
    CDM_LOG(QKDEBUG_DEBUG, "%s: adding intf with if_ind 0x%x \n", "qk_alloc_init_intf", if_index);
    qk_interface_cfg *i = static_cast<qk_interface_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_interface_cfg)));
    if (!i) {
        CDM_LOG(QKDEBUG_ERROR, "%s: alloc failed for intf\n", "qk_alloc_init_intf");
        return nullptr;
    }
    // Defaults are laid over a zeroed record, since heap memory has no defined content.
    memset(i, 0, sizeof *i);
    qk_set_intf_defaults(i);
    i->if_index = if_index;
    // The table entry is the pointer itself, hence the address of i; qk_cdm_read_ptr later gives
    // that pointer back.
    if (!qk_interface_cfg_table || qk_int32hash_tbl_add(qk_interface_cfg_table, if_index, &i) != 0) {
        CDM_LOG(QKDEBUG_ERROR, "%s: failed to add if_ind 0x%x \n", "qk_alloc_init_intf", if_index);
        qk_heap_free(qk_agent_heap, i);
        return nullptr;
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: added if_ind 0x%x intf tbl\n", "qk_alloc_init_intf", if_index);
    return i;
}

}  // namespace

// Returns the stored record after the merge, or null if the arguments are unusable or a record
// cannot be created. holder->cfg must point to the record type that op->oid.type names, because it
// is cast without a further check. The lookup key comes from the scratch record, not from the
// operation.
void *qk_update_config_table(const cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    if (!op || !holder) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid arg.\n", fn);
        return nullptr;
    }
    switch (op->oid.type) {
    case CDM_OID_TYPE_PROFILE: {
        qk_profile_cfg *scratch = static_cast<qk_profile_cfg *>(holder->cfg);
        if (!scratch) {
            CDM_LOG(QKDEBUG_ERROR, "%s: prof is NULL\n", fn);
            return nullptr;
        }
        qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, scratch->pp_id);
        if (p) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d already exists\n", fn, (int)p->pp_id);
            // Has to run before the copy, which overwrites the stored alias. A different alias
            // under the same id is treated as another profile, so the ports collected for the old
            // one are dropped.
            if (strncmp(scratch->alias, p->alias, QK_CFG_ALIAS_SIZE) != 0) {
                CDM_LOG(QKDEBUG_INFO, "%s: ALIAS mismatch (%s - %s)\n", fn, p->alias, scratch->alias);
                CDM_LOG(QKDEBUG_INFO, "%s: reset port list for pp_id %d\n", fn, (int)p->pp_id);
                qk_int32_list_remove_entries(&p->port_list);
                p->flags |= QK_CFG_FLAG_CHANGED;
            }
            // Tested separately from the alias; if both differ, the second removal simply finds
            // the list already empty.
            if (strncmp(scratch->eppdn, p->eppdn, QK_CFG_EPPDN_SIZE) != 0) {
                CDM_LOG(QKDEBUG_INFO, "%s: EPPDN mismatch (%s - %s)\n", fn, p->eppdn, scratch->eppdn);
                CDM_LOG(QKDEBUG_INFO, "%s: reset port list for pp_id %d\n", fn, (int)p->pp_id);
                qk_int32_list_remove_entries(&p->port_list);
                p->flags |= QK_CFG_FLAG_CHANGED;
            }
        } else {
            CDM_LOG(QKDEBUG_DEBUG, "%s: adding profile with pp_id %d \n", fn, (int)scratch->pp_id);
            p = qk_alloc_add_profile(scratch->pp_id);
            if (!p) {
                CDM_LOG(QKDEBUG_ERROR, "%s: qk_alloc_init_prof failed\n", fn);
                return nullptr;
            }
            // Set on the stored record before the copy, whose flag handling preserves exactly
            // these two marks.
            p->flags |= QK_CFG_FLAG_CHANGED | QK_CFG_FLAG_CREATED;
        }
        qk_copy_prof_intf_cfg(CDM_OID_TYPE_PROFILE, p, scratch);
        return p;
    }
    case CDM_OID_TYPE_INTF: {
        qk_interface_cfg *scratch = static_cast<qk_interface_cfg *>(holder->cfg);
        if (!scratch) {
            CDM_LOG(QKDEBUG_ERROR, "%s: intf is NULL\n", fn);
            return nullptr;
        }
        // Unlike a profile, an existing interface needs no identity comparison: the index is its
        // only key.
        qk_interface_cfg *i = qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, scratch->if_index);
        if (i) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: if_ind 0x%x already exists\n", fn, i->if_index);
        } else {
            i = alloc_init_intf(scratch->if_index);
            if (!i) {
                CDM_LOG(QKDEBUG_ERROR, "%s: qk_alloc_init_intf failed\n", fn);
                return nullptr;
            }
            i->flags |= QK_CFG_FLAG_CHANGED | QK_CFG_FLAG_CREATED;
        }
        qk_copy_prof_intf_cfg(CDM_OID_TYPE_INTF, i, scratch);
        return i;
    }
    case CDM_OID_TYPE_NETWORK: {
        qk_network_cfg *scratch = static_cast<qk_network_cfg *>(holder->cfg);
        // The GUID is the lookup key, so a scratch network without one cannot be merged.
        if (!scratch || !scratch->guid) {
            CDM_LOG(QKDEBUG_ERROR, "%s: network is NULL\n", fn);
            return nullptr;
        }
        qk_network_cfg *nw = qk_find_nw_by_guid(scratch->guid);
        if (nw) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: nw_guid already exists\n", fn);
        } else {
            CDM_LOG(QKDEBUG_DEBUG, "%s: adding nw with nw_guid %s \n", fn, scratch->guid);
            // The GUID and the numeric id are handed over at creation only; the copy below does
            // not update them.
            nw = qk_alloc_add_network(scratch->guid, scratch->nw_id);
            if (!nw) {
                CDM_LOG(QKDEBUG_ERROR, "%s: qk_alloc_add_network failed\n", fn);
                return nullptr;
            }
            nw->flags |= QK_CFG_FLAG_CHANGED | QK_CFG_FLAG_CREATED;
        }
        qk_copy_prof_intf_cfg(CDM_OID_TYPE_NETWORK, nw, scratch);
        return nw;
    }
    default:
        return nullptr;
    }
}

// Merges scratch into stored: the header fields and mark arrays go over as a whole, the
// configuration values item by item. The scratch record is written to as well, so it cannot be
// const. Returns -1 for a null record or an unknown type, and 0 otherwise, even if an item had no
// copy function.
int qk_copy_prof_intf_cfg(uint32_t oid_type, void *stored, void *scratch)
{
    if (!stored || !scratch) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid arg.\n", __func__);
        return -1;
    }
    const uint8_t *change = nullptr;
    uint32_t items = QK_CFG_ITEM_COUNT;
    // These marks survive a merge if either record has them; other flags are taken from the
    // scratch record alone.
    constexpr uint32_t keep = QK_CFG_FLAG_CHANGED | QK_CFG_FLAG_CREATED;
    switch (oid_type) {
    case CDM_OID_TYPE_PROFILE: {
        qk_profile_cfg *d = static_cast<qk_profile_cfg *>(stored), *s = static_cast<qk_profile_cfg *>(scratch);
        // For example, a stored record flagged CHANGED and stale (0x40), merged with a scratch
        // record without flags, ends up with CHANGED only.
        s->flags |= d->flags & keep;
        d->flags = s->flags;
        d->pp_id = s->pp_id;
        memcpy(d->name, s->name, sizeof d->name);
        memcpy(d->alias, s->alias, sizeof d->alias);
        memcpy(d->eppdn, s->eppdn, sizeof d->eppdn);
        memcpy(d->present, s->present, sizeof d->present);
        // Replaces the marks of the previous merge, so the stored array describes just the latest
        // one.
        memcpy(d->config_change, s->config_change, sizeof d->config_change);
        // Instances held but none received: the item's copy removes them
        // (the stored record's change flag, which the data path gets, is
        // left as the check set it).
        if (d->cfg.serv_inst_present && !s->cfg.serv_inst_present)
            s->config_change[QK_CFG_ENCAP_PROFILE] = QK_CFG_OPER_DEL;
        // Points at the scratch marks, so that a deletion mark added just above steers the copy
        // loop without appearing in the stored record.
        change = s->config_change;
        break;
    }
    case CDM_OID_TYPE_INTF: {
        qk_interface_cfg *d = static_cast<qk_interface_cfg *>(stored), *s = static_cast<qk_interface_cfg *>(scratch);
        s->flags |= d->flags & keep;
        d->flags = s->flags;
        d->if_index = s->if_index;
        // Both group ids are copied without a change mark, so whatever the scratch record holds
        // replaces the stored value on each merge.
        d->cfg.manual_sgid = s->cfg.manual_sgid;
        d->cfg.knp_sgid = s->cfg.knp_sgid;
        memcpy(d->present, s->present, sizeof d->present);
        memcpy(d->config_change, s->config_change, sizeof d->config_change);
        change = s->config_change;
        break;
    }
    case CDM_OID_TYPE_NETWORK: {
        qk_network_cfg *d = static_cast<qk_network_cfg *>(stored), *s = static_cast<qk_network_cfg *>(scratch);
        // The network flags are 16 bits wide, while the masked value has a wider type.
        s->flags |= (uint16_t)(d->flags & keep);
        d->flags = s->flags;
        d->pp_override = s->pp_override;
        memcpy(d->present, s->present, sizeof d->present);
        memcpy(d->config_change, s->config_change, sizeof d->config_change);
        change = s->config_change;
        // Networks have their own set of items, so the loop must stop at the length of their
        // shorter or longer mark array.
        items = QK_NW_ITEM_COUNT;
        break;
    }
    default:
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid oid_type %d\n", __func__, (int)oid_type);
        return -1;
    }
    for (uint32_t item = 0; item < items; item++) {
        // An item without a mark keeps its stored value, even if the scratch record holds a
        // different one. This is why the change checks have to run before a merge.
        if (!change[item])
            continue;
        CDM_LOG(QKDEBUG_DEBUG, "%s: cfg %d changed\n", __func__, (int)item);
        qk_cfg_copy_fn copy = qk_get_copy_cfg_fn(item);
        if (!copy) {
            CDM_LOG(QKDEBUG_ERROR, "%s: copy_cfg_fn is NULL for %d\n", __func__, (int)item);
            // One missing copy function does not stop the remaining items.
            continue;
        }
        copy(oid_type, stored, scratch);
    }
    return 0;
}

namespace {

// Frees the heap members of a configuration but leaves the pointers as they are. The callers zero
// the whole record straight afterwards, and without that a second reset would free the same memory
// again.
void reset_cfg(qk_prof_intf_cfg *c, bool serv_inst)
{
    if (c->allowed_vlans)
        qk_heap_free(qk_agent_heap, c->allowed_vlans);
    if (serv_inst && c->serv_inst_present)
        qk_free_serv_instance_list(&c->serv_inst_list);
    if (c->pvlan_allowed)
        qk_heap_free(qk_agent_heap, c->pvlan_allowed);
    if (c->pvlan_trunk_map)
        qk_heap_free(qk_agent_heap, c->pvlan_trunk_map);
    // A list without a pool was never created, so there is nothing to destroy.
    if (c->ps_vlan_max_list.pool)
        qk_int32_list_destroy(&c->ps_vlan_max_list);
}

}  // namespace

// Empties a record without freeing the record itself, which suits the global scratch records.
// Other object types are ignored; networks are cleared by qk_reset_nw_cfg.
void qk_reset_prof_intf_cfg(uint32_t oid_type, void *record)
{
    if (!record) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid args.\n", __func__);
        return;
    }
    if (oid_type == CDM_OID_TYPE_PROFILE) {
        qk_profile_cfg *p = static_cast<qk_profile_cfg *>(record);
        // Must precede the memset, which wipes the pointers needed for freeing.
        reset_cfg(&p->cfg, true);
        memset(p, 0, sizeof *p);
    } else if (oid_type == CDM_OID_TYPE_INTF) {
        qk_interface_cfg *i = static_cast<qk_interface_cfg *>(record);
        reset_cfg(&i->cfg, true);
        memset(i, 0, sizeof *i);
        // Written after the memset, which would leave 0. As each interface merge copies both ids,
        // an object that sets neither passes on QK_CFG_SGID_NONE.
        i->cfg.manual_sgid = QK_CFG_SGID_NONE;
        i->cfg.knp_sgid = QK_CFG_SGID_NONE;
    }
}

// Frees the heap strings and VLAN set of a network and zeroes the record, which itself stays
// allocated. A repeated call finds null pointers and frees nothing.
void qk_reset_nw_cfg(qk_network_cfg *nw)
{
    if (!nw)
        return;
    if (nw->guid)
        qk_heap_free(qk_agent_heap, nw->guid);
    if (nw->bd_name)
        qk_heap_free(qk_agent_heap, nw->bd_name);
    if (nw->allowed_vlans)
        qk_heap_free(qk_agent_heap, nw->allowed_vlans);
    memset(nw, 0, sizeof *nw);
}

// Marks the stored record of a profile or interface whose new configuration was not taken over.
// Returns -1 only for a null operation; a missing record is logged, and other object types pass
// without effect. A later merge drops the mark unless the scratch record carries it.
int qk_set_prof_intf_dirty_flag(const cdm_od_op_t *op)
{
    if (!op) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", __func__);
        return -1;
    }
    if (op->oid.type == CDM_OID_TYPE_PROFILE) {
        qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, op->oid.id.num);
        if (p)
            p->flags |= QK_CFG_FLAG_DIRTY;
        else
            CDM_LOG(QKDEBUG_ERROR, "%s: failed to read from prof table for pp_id %d\n", __func__, (int)op->oid.id.num);
    } else if (op->oid.type == CDM_OID_TYPE_INTF) {
        qk_interface_cfg *i = qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, op->oid.id.num);
        if (i)
            i->flags |= QK_CFG_FLAG_DIRTY;
        else
            CDM_LOG(QKDEBUG_ERROR, "%s: failed to read from intf table for if_ind 0x%x\n", __func__, op->oid.id.num);
    }
    return 0;
}

// Puts the object's numeric id, not its record, on the list for its type. Profiles and networks
// are listed only when they have ports, as there is otherwise no interface to which the change
// applies.
void qk_add_prof_intf_to_modified_list(const cdm_od_op_t *op)
{
    const char *fn = __func__;
    if (!op) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid args.\n", fn);
        return;
    }
    switch (op->oid.type) {
    case CDM_OID_TYPE_PROFILE: {
        uint32_t pp_id = op->oid.id.num;
        // The record is needed here only for its port count.
        qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id);
        if (!p) {
            CDM_LOG(QKDEBUG_ERROR, "%s: prof not exist for pp_id %d\n", fn, (int)pp_id);
        } else if (qk_int32_list_count(&p->port_list) == 0) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d has no interfaces\n", fn, (int)pp_id);
        } else if (qk_int32_list_add(&qk_modified_ppid_list, pp_id) != 0) {
            CDM_LOG(QKDEBUG_ERROR, "%s: pp_id %d add to modified list failed\n", fn, (int)pp_id);
        } else {
            CDM_LOG(QKDEBUG_DEBUG, "%s: added pp_id %d to modified list\n", fn, (int)pp_id);
        }
        break;
    }
    case CDM_OID_TYPE_INTF:
        // Interfaces go on the list by index alone, without a look at the interface table.
        if (qk_int32_list_add(&qk_modified_intf_list, op->oid.id.num) != 0)
            CDM_LOG(QKDEBUG_ERROR, "%s: intf %x add to modified list failed\n", fn, op->oid.id.num);
        else
            CDM_LOG(QKDEBUG_DEBUG, "%s: added if_ind %x to modified list\n", fn, op->oid.id.num);
        break;
    case CDM_OID_TYPE_NETWORK: {
        char guid[256];
        guid_of(&op->oid, guid);
        // The operation names a network by GUID, but the list holds integers, so the record is
        // looked up to obtain nw_id.
        qk_network_cfg *nw = qk_find_nw_by_guid(guid);
        if (!nw)
            CDM_LOG(QKDEBUG_ERROR, "%s: NW not exist for nw_guid %s\n", fn, guid);
        else if (qk_int32_list_count(&nw->port_list) == 0)
            CDM_LOG(QKDEBUG_DEBUG, "%s: nw_guid %s has no interfaces\n", fn, guid);
        else if (qk_int32_list_add(&qk_modified_nw_id_list, nw->nw_id) != 0)
            CDM_LOG(QKDEBUG_ERROR, "%s: nw_guid %s add to modified list failed\n", fn, guid);
        else
            CDM_LOG(QKDEBUG_DEBUG, "%s: added nw_guid %s to modified list\n", fn, guid);
        break;
    }
    default:
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid oid type %d\n", fn, op->oid.type);
    }
}

// Queues every interface in the table, changed or not. It only sets the flag and fills the list;
// sending the records is left to whoever processes the list.
void qk_mark_intf_for_dp(void)
{
    qk_int32hash_tbl_t *t = qk_interface_cfg_table;
    if (!t)
        return;
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k;
             k = qk_int32_list_find_next(&t->buckets[b], k)) {
            qk_interface_cfg *i = qk_cdm_read_ptr<qk_interface_cfg>(t, k);
            if (!i)
                continue;
            // Only the record's flag is set; the marks of the single items stay as the last merge
            // left them.
            i->flags |= QK_CFG_FLAG_CHANGED;
            if (qk_int32_list_add(&qk_modified_intf_list, k) != 0)
                CDM_LOG(QKDEBUG_ERROR, "%s: failed to add %x to modified list\n", __func__, k);
            else
                CDM_LOG(QKDEBUG_DEBUG, "%s: added if_ind %x to modified list\n", __func__, k);
        }
}
