// Segment change marking: the profiles and networks whose access segment is
// a bridge domain the supervisor added, changed or deleted are queued for a
// new download (learning its swbd when they named it first); a deleted
// profile leaves every segment's references.
#include <cstring>
#include <ctime>

#include "bd_cfg.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "framework/qk_demux_api.h"

// Looks the object's string id up in the segment table, then walks the entry's pp_list and nw_list
// and queues the ids whose access segment still names it. A null object, an id that is not a
// string or an unknown segment gives -1. Trouble with a single id is only logged, so the rest are
// still handled and the result is 0.
int qk_vxlan_mark_prof_intf_modified(cdm_oid_t *oid, qk_cfg_holder *)
{
    const char *fn = __func__;
    if (!oid) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg", fn);
        return -1;
    }
    if (!(oid->flags & CDM_OID_FLAG_STR) || !oid->id.str || oid->id_len == 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: Got null BD name", fn);
        return -1;
    }
    char name[QK_VXLAN_NAME_SIZE] = {};
    memcpy(name, oid->id.str,
           strnlen(reinterpret_cast<const char *>(oid->id.str), oid->id_len < QK_VXLAN_NAME_MAX ? oid->id_len : QK_VXLAN_NAME_MAX));
    BD_LOG(QKDEBUG_DEBUG, "%s: vxlan %s", fn, name);
    qk_vxlan_cfg *v = qk_find_vxlan_cfg(name);
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: vxlan %s doesn't exist in table", fn, name);
        return -1;
    }
    // Zero both starts and ends the walk, so an id of 0 is never visited.
    for (uint32_t id = qk_int32_list_find_next(&v->pp_list, 0); id; id = qk_int32_list_find_next(&v->pp_list, id)) {
        qk_profile_cfg *p = qk_find_prof_by_ppid(id);
        if (!p) {
            BD_LOG(QKDEBUG_ERROR, "%s: prof not exist for pp_id %d", fn, (int)id);
            continue;
        }
        // Being on pp_list is not enough: the profile must still have an access segment and name
        // this one, otherwise it is left alone.
        if (!p->present[QK_CFG_ACCESS_VXLAN] || strncmp(p->cfg.access_bd_name, v->name, QK_VXLAN_NAME_MAX) != 0)
            continue;
        p->config_change[QK_CFG_ACCESS_VXLAN] = QK_CFG_OPER_ADD;
        // Only an unset swbd is filled in: with 0 in the profile and 5001 in the segment, the
        // profile takes 5001 and is flagged as changed. A nonzero value stays.
        if (p->cfg.swbd == 0 && v->swbd != 0) {
            p->cfg.swbd = v->swbd;
            p->flags |= QK_CFG_FLAG_CHANGED;
        }
        if (qk_int32_list_add(&qk_modified_ppid_list, id) != 0)
            BD_LOG(QKDEBUG_ERROR, "%s: pp_id %d add to modified list failed", fn, (int)id);
        else
            BD_LOG(QKDEBUG_DEBUG, "%s: added pp_id %d to modified list", fn, (int)id);
    }
    for (uint32_t id = qk_int32_list_find_next(&v->nw_list, 0); id; id = qk_int32_list_find_next(&v->nw_list, id)) {
        qk_network_cfg *n = qk_find_nw_by_id(id);
        if (!n) {
            BD_LOG(QKDEBUG_ERROR, "%s: NW not exist for nwid %u", fn, id);
            continue;
        }
        if (!n->present[QK_CFG_ACCESS_VXLAN] || !n->bd_name || strcmp(n->bd_name, v->name) != 0)
            continue;
        n->config_change[QK_CFG_ACCESS_VXLAN] = QK_CFG_OPER_ADD;
        if (n->swbd == 0 && v->swbd != 0) {
            n->swbd = v->swbd;
            n->flags |= QK_CFG_FLAG_CHANGED;
        }
        const char *guid = n->guid ? n->guid : "";
        if (qk_int32_list_add(&qk_modified_nw_id_list, id) != 0)
            BD_LOG(QKDEBUG_ERROR, "%s: nw_guid %s add to modified list failed", fn, guid);
        else
            BD_LOG(QKDEBUG_DEBUG, "%s: added nw_guid %s to modified list", fn, guid);
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: done", fn);
    return 0;
}

// Takes the profile's id off the pp_list of each segment in the table, not just its current access
// segment. Objects of other types are accepted with 0 and change nothing.
int qk_vxlan_process_prof_intf_delete(cdm_oid_t *oid)
{
    if (!oid) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg", __func__);
        return -1;
    }
    if (oid->type != CDM_OID_TYPE_PROFILE)
        return 0;
    uint32_t now = (uint32_t)time(nullptr);
    uint32_t id = oid->id.num;
    qk_vxlan_for_each([](qk_vxlan_cfg *v, void *a) { qk_int32_list_remove(&v->pp_list, *static_cast<uint32_t *>(a)); },
                      &id, &now);
    return 0;
}
