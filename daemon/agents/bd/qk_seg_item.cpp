// The port access-segment item (3) of profiles and networks: the change
// check moves the objects' segment references, the copies keep the stored
// and download records, and a port's attach and detach create and release
// the segment bridge domain it uses.
#include <cstring>

#include "bd_cfg.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "codec/qk_agent_heap.h"

namespace {

// The item's fields of a profile or network record.
struct seg_view {
    uint32_t *id;
    uint8_t *present;
    uint8_t *change;
    const char *name;  // null: a network without a stored name
};

bool view_of(uint32_t oid_type, void *record, seg_view *v)
{
    if (!record)
        return false;
    if (oid_type == CDM_OID_TYPE_PROFILE) {
        auto *p = static_cast<qk_profile_cfg *>(record);
        *v = {&p->pp_id, p->present, p->config_change, p->cfg.access_bd_name};
    } else if (oid_type == CDM_OID_TYPE_NETWORK) {
        auto *n = static_cast<qk_network_cfg *>(record);
        *v = {&n->nw_id, n->present, n->config_change, n->bd_name};
    } else {
        return false;
    }
    return true;
}

void remove_name(const char *fn, uint32_t oid_type, const uint32_t *id, const char *name)
{
    BD_LOG(QKDEBUG_DEBUG, "%s: Delete vxlan swbd: %s", fn, name ? name : "");
    qk_update_pp_if_id_vxlan((uint8_t)oid_type, id, QK_VXLAN_REF_DEL, name);
}

void add_name(const char *fn, uint32_t oid_type, const uint32_t *id, const char *name)
{
    BD_LOG(QKDEBUG_DEBUG, "%s: Add vxlan swbd: %s", fn, name ? name : "");
    qk_update_pp_if_id_vxlan((uint8_t)oid_type, id, QK_VXLAN_REF_ADD, name);
    BD_LOG(QKDEBUG_DEBUG, "%s: Check if MAC distribute required", fn);
    if (qk_vxlan_cfg *v = qk_find_vxlan_cfg(name))
        vxlan_macdistr_handle(v, 0, 0);
}

// The name of the item as attach and detach choose it: the network's when
// it configures the item, else the profile's when it does. Null when
// neither record configures it; *name null for a network without a name.
bool chosen_name(qk_profile_cfg *prof, qk_network_cfg *nw, const char **name)
{
    if (nw && nw->present[QK_CFG_ACCESS_VXLAN]) {
        *name = nw->bd_name;
        return true;
    }
    if (prof && prof->present[QK_CFG_ACCESS_VXLAN]) {
        *name = prof->cfg.access_bd_name;
        return true;
    }
    return false;
}

}  // namespace

int qk_update_pp_if_id_vxlan(uint8_t oid_type, const uint32_t *id, uint8_t oper, const char *name)
{
    const char *fn = __func__;
    if (!name || !id) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args.", fn);
        return -1;
    }
    qk_vxlan_cfg *v = qk_find_vxlan_cfg(name);
    if (!v) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vxlan %s not created on CPM", fn, name);
        if (!(v = qk_alloc_add_vxlan_cfg_entry(name))) {
            BD_LOG(QKDEBUG_ERROR, "%s: qk_alloc_add_vxlan_cfg_entry failed", fn);
            return -1;
        }
        v->flags |= QK_VXLAN_NOT_ON_CPM;
    }
    qk_int32_list_t *list;
    if (oid_type == CDM_OID_TYPE_PROFILE)
        list = &v->pp_list;
    else if (oid_type == CDM_OID_TYPE_NETWORK)
        list = &v->nw_list;
    else
        return 0;
    if (oper == QK_VXLAN_REF_ADD) {
        qk_int32_list_add(list, *id);
        if (qk_is_vxlan_with_ports(v))
            qk_create_vxlan_on_dp(v->name);
    } else if (oper == QK_VXLAN_REF_DEL) {
        qk_int32_list_remove(list, *id);
        if (!qk_is_vxlan_with_ports(v) && qk_delete_vxlan_on_dp(v) != 0)
            BD_LOG(QKDEBUG_ERROR, "%s: Error in deleting VXLAN from DP", fn);
    }
    return 0;
}

int qk_avxlan_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *, qk_network_cfg *nw, uint32_t ltl)
{
    const char *fn = __func__;
    const char *name = nullptr;
    if (!chosen_name(prof, nw, &name)) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args. ltl %d", fn, (int)ltl);
        return -1;
    }
    if (!name) {
        BD_LOG(QKDEBUG_ERROR, "%s: bd_name NULL. ltl %d", fn, (int)ltl);
        return -1;
    }
    BD_LOG(QKDEBUG_DEBUG, "Creating BD with bd_name: %s", name);
    qk_create_vxlan_on_dp(name);
    qk_vxlan_cfg *v = qk_find_vxlan_cfg(name);
    if (!v) {
        BD_LOG(QKDEBUG_LOG, "BDAGENT_INTERNAL_ERR%s:Get vxlan_cfg failed", fn);
        return -1;
    }
    if (v->encap_mode != QK_ENCAP_MODE_VDP)
        vxlan_macdistr_handle(v, 0, 0);
    BD_LOG(QKDEBUG_DEBUG, "%s:done", fn);
    return 0;
}

int qk_avxlan_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *, qk_network_cfg *nw, uint32_t ltl)
{
    const char *fn = __func__;
    // Chosen as attach chose it, so the segment attach created is the one
    // released.
    const char *name = nullptr;
    if (!chosen_name(prof, nw, &name)) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args.", fn);
        return -1;
    }
    if (!name) {
        BD_LOG(QKDEBUG_ERROR, "%s: bd_name NULL ltl %d", fn, (int)ltl);
        return -1;
    }
    qk_vxlan_cfg *v = qk_find_vxlan_cfg(name);
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: VXLAN %s entry not found", fn, name);
        return 0;
    }
    if (!(v->flags & QK_VXLAN_CREATED_ON_DP)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vxlan %s not created on DP", fn, v->name);
        return 0;
    }
    if (qk_is_vxlan_with_ports(v)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vxlan %s in use, not deleting from DP", fn, v->name);
        return 0;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: deleting vxlan %s from DP", fn, v->name);
    qk_delete_vxlan_on_dp(v);
    return 0;
}

int qk_is_avxlan_valid(qk_cfg_holder *) { return 0; }

int qk_is_avxlan_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    if (!holder) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args", fn);
        return -1;
    }
    if (oid_type != CDM_OID_TYPE_PROFILE && oid_type != CDM_OID_TYPE_NETWORK) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid oid_type %d", fn, (int)oid_type);
        return -1;
    }
    seg_view n, p;
    if (!view_of(oid_type, holder->cfg, &n)) {
        BD_LOG(QKDEBUG_ERROR, oid_type == CDM_OID_TYPE_PROFILE ? "%s: curr prof NULL" : "%s: curr nw NULL", fn);
        return -1;
    }
    // A network whose name was not stored counts as not naming a segment.
    bool n_has = n.present[QK_CFG_ACCESS_VXLAN] && n.name;
    if (!view_of(oid_type, stored, &p)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: first time access bd configured", fn);
        if (n_has) {
            n.change[QK_CFG_ACCESS_VXLAN] = QK_CFG_OPER_ADD;
            add_name(fn, oid_type, n.id, n.name);
        }
        BD_LOG(QKDEBUG_DEBUG, "%s:done", fn);
        return 0;
    }
    bool p_has = p.present[QK_CFG_ACCESS_VXLAN] && p.name;
    if (p_has && !n_has) {
        n.change[QK_CFG_ACCESS_VXLAN] = QK_CFG_OPER_DEL;
        remove_name(fn, oid_type, n.id, p.name);
    } else if (n_has && !p_has) {
        n.change[QK_CFG_ACCESS_VXLAN] = QK_CFG_OPER_ADD;
        add_name(fn, oid_type, n.id, n.name);
    } else if (n_has && p_has) {
        if (strcmp(n.name, p.name) == 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s: no change in access bd_name", fn);
            return 0;
        }
        BD_LOG(QKDEBUG_DEBUG, "%s: bd_name changed", fn);
        n.change[QK_CFG_ACCESS_VXLAN] = QK_CFG_OPER_ADD;
        remove_name(fn, oid_type, n.id, p.name);
        add_name(fn, oid_type, n.id, n.name);
    }
    BD_LOG(QKDEBUG_DEBUG, "%s:done", fn);
    return 0;
}

int qk_avxlan_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    const char *fn = __func__;
    if (!stored || !scratch) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg.", fn);
        return -1;
    }
    if (oid_type == CDM_OID_TYPE_PROFILE) {
        auto *s = static_cast<qk_profile_cfg *>(stored);
        auto *n = static_cast<qk_profile_cfg *>(scratch);
        uint8_t op = n->config_change[QK_CFG_ACCESS_VXLAN];
        if (op == QK_CFG_OPER_ADD) {
            s->cfg.swbd = n->cfg.swbd;
            memset(s->cfg.access_bd_name, 0, sizeof s->cfg.access_bd_name);
            memcpy(s->cfg.access_bd_name, n->cfg.access_bd_name, strnlen(n->cfg.access_bd_name, QK_VXLAN_NAME_MAX));
        } else if (op == QK_CFG_OPER_DEL) {
            memset(s->cfg.access_bd_name, 0, sizeof s->cfg.access_bd_name);
        } else {
            BD_LOG(QKDEBUG_ERROR, "%s: invalid cfg_change oper %d", fn, (int)op);
        }
        return 0;
    }
    if (oid_type == CDM_OID_TYPE_NETWORK) {
        auto *s = static_cast<qk_network_cfg *>(stored);
        auto *n = static_cast<qk_network_cfg *>(scratch);
        if (n->config_change[QK_CFG_ACCESS_VXLAN] != QK_CFG_OPER_ADD) {
            s->swbd = 0;
            return 0;
        }
        s->swbd = n->swbd;
        if (s->bd_name)
            qk_heap_free(qk_agent_heap, s->bd_name);
        s->bd_name = nullptr;
        if (n->bd_name) {
            BD_LOG(QKDEBUG_DEBUG, "%s: bd_name %s", fn, n->bd_name);
            size_t len = strlen(n->bd_name) + 1;
            auto *copy = static_cast<char *>(qk_heap_alloc(qk_agent_heap, (uint32_t)len));
            if (!copy) {
                BD_LOG(QKDEBUG_ERROR, "%s: alloc failed for bd_name %s", fn, n->bd_name);
                return 0;
            }
            memcpy(copy, n->bd_name, len);
            s->bd_name = copy;
        }
        return 0;
    }
    BD_LOG(QKDEBUG_ERROR, "%s: invalid OID TYPE.", fn);
    return -1;
}

int qk_copy_access_vxlan(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    const char *fn = __func__;
    if (!dp || !record) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args", fn);
        return -1;
    }
    if (oid_type != CDM_OID_TYPE_PROFILE) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid oid_type %d", fn, (int)oid_type);
        return -1;
    }
    dp->vxlan_swbd = static_cast<qk_profile_cfg *>(record)->cfg.swbd;
    return 0;
}
