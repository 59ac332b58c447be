// The VLAN references of profiles, interfaces and networks: the ids in a
// VLAN entry's lists. The first reference to a VLAN the supervisor has not
// sent makes a placeholder; a removal deletes the VLAN from the data path
// when it has no user left and frees a placeholder nobody names.
#include <ctime>

#include "bd_cfg.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "framework/qk_demux_api.h"

namespace {

qk_int32_list_t *ref_list(qk_vlan_cfg *v, uint8_t oid_type)
{
    switch (oid_type) {
    case CDM_OID_TYPE_PROFILE:
        return &v->pp_list;
    case CDM_OID_TYPE_INTF:
        return &v->if_list;
    case CDM_OID_TYPE_NETWORK:
        return &v->nw_list;
    default:
        return nullptr;
    }
}

}  // namespace

int qk_update_pp_if_id_vlan(uint8_t oid_type, const uint32_t *id, uint32_t op, const bmp4096 *vlans)
{
    const char *fn = __func__;
    if (!vlans || !id) {
        BD_LOG(QKDEBUG_ERROR, "%s: Invalid args.", fn);
        return -1;
    }
    uint32_t now = (uint32_t)time(nullptr);
    for (uint32_t n = bmp4096_first_bit(vlans); n != ~0u; n = bmp4096_next_bit(vlans, (int)n)) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        qk_vlan_cfg *v = qk_find_vlan_cfg(n);
        if (!v) {
            BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d not created on CPM", fn, (int)n);
            if (!(v = qk_alloc_add_vlan_cfg_entry(n))) {
                BD_LOG(QKDEBUG_ERROR, "%s: qk_alloc_add_vlan_cfg_entry failed", fn);
                continue;
            }
            v->flags |= QK_VLAN_NOT_ON_CPM;
        }
        qk_int32_list_t *list = ref_list(v, oid_type);
        if (!list) {
            BD_LOG(QKDEBUG_ERROR, "%s: invalid type %d", fn, (int)oid_type);
            continue;
        }
        if (op == QK_VLAN_REF_ADD) {
            qk_int32_list_add(list, *id);
        } else if (op == QK_VLAN_REF_DEL) {
            qk_int32_list_remove(list, *id);
            if (qk_vlan_is_used(v))
                continue;
            if (!qk_is_pvlan_assoc_operational(v)) {
                BD_LOG(QKDEBUG_DEBUG, "%s: deleting vlan %d from DP", fn, (int)n);
                qk_delete_vlan_on_dp(v);
            } else {
                BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d associated with PVLAN so not deleting", fn, (int)n);
            }
            if ((v->flags & QK_VLAN_NOT_ON_CPM) && !qk_int32_list_count(&v->pp_list) &&
                !qk_int32_list_count(&v->nw_list) && !qk_char_list_count(&v->encap_prof_list)) {
                BD_LOG(QKDEBUG_DEBUG, "%s: Deleting VLAN %d", fn, (int)n);
                qk_int32hash_tbl_remove(qk_vlan_cfg_table, n);
                qk_free_vlan_cfg_entry(v);
            }
        }
    }
    if (op == QK_VLAN_REF_ADD)
        qk_create_vlan_on_dp(vlans);
    return 0;
}

int qkbd_remove_pp_ref(uint32_t pp_id, uint16_t vlan)
{
    bmp4096 one;
    return qk_update_pp_if_id_vlan(CDM_OID_TYPE_PROFILE, &pp_id, QK_VLAN_REF_DEL, qk_vlan_bmp_one(&one, vlan));
}
