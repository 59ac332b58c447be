// Service-node references of VLANs and segments: a VLAN or bridge domain
// that a service node reaches its adjacency through exists in the data path
// while the reference lasts.
#include "qk_bd_log.h"
#include "qk_bdagent.h"

// Records (oper 1) or drops (oper 2) a service node on a bridge domain. An unknown name gets a
// fresh entry first, whichever oper is given. Another nonzero oper changes no list and returns 0.
// Data-path results are not passed back to the caller.
int qk_update_vsn_to_vxlan(const char *bd_name, uint32_t vsn, uint8_t oper)
{
    const char *fn = __func__;
    if (!bd_name || vsn == 0 || oper == 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args.", fn);
        return -1;
    }
    qk_vxlan_cfg *v = qk_find_vxlan_cfg(bd_name);
    if (!v) {
        BD_LOG(QKDEBUG_INFO, "%s: vxlan %s not created on cpm ", fn, bd_name);
        if (!(v = qk_alloc_add_vxlan_cfg_entry(bd_name))) {
            BD_LOG(QKDEBUG_ERROR, "%s:  qk_alloc_add_vxlan_cfg_entry failed for bd_name %s", fn, bd_name);
            return -1;
        }
    }
    if (oper == 1) {
        qk_int32_list_add(&v->sn_list, vsn);
        BD_LOG(QKDEBUG_INFO, "%s: added vsn %d to vxlan %s sn_list ", fn, (int)vsn, v->name);
        if (qk_is_vxlan_with_ports(v))
            qk_create_vxlan_on_dp(v->name);
    } else if (oper == 2) {
        qk_int32_list_remove(&v->sn_list, vsn);
        BD_LOG(QKDEBUG_INFO, "%s: deleted vsn %d from vxlan %s sn_list ", fn, (int)vsn, v->name);
        // Ports or other service nodes may still need the bridge domain, so it leaves the data
        // path only when the whole usage test fails.
        if (!qk_is_vxlan_with_ports(v)) {
            BD_LOG(QKDEBUG_INFO, "%s: deleting vxlan %s from DP", fn, v->name);
            qk_delete_vxlan_on_dp(v);
        }
    }
    return 0;
}

// Unlike a segment, a VLAN has to be in the table already; a missing one is refused with -1.
int qk_update_vsn_to_vlan(uint32_t vlan, uint32_t vsn, uint8_t oper)
{
    const char *fn = __func__;
    qk_vlan_cfg *v = qk_find_vlan_cfg(vlan);
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: vlan %d entry not present in table", fn, (int)vlan);
        return -1;
    }
    if (oper == 1) {
        qk_int32_list_add(&v->sn_list, vsn);
        BD_LOG(QKDEBUG_INFO, "%s: added vsn %d to vlan %d sn_list ", fn, (int)vsn, (int)vlan);
        bmp4096 one;
        // No test is needed before this call: qk_create_vlan_on_dp itself skips a VLAN that is
        // down, unused or already created.
        qk_create_vlan_on_dp(qk_vlan_bmp_one(&one, vlan));
    } else if (oper == 2) {
        qk_int32_list_remove(&v->sn_list, vsn);
        BD_LOG(QKDEBUG_INFO, "%s: deleted vsn %d from vlan %d sn_list ", fn, (int)vsn, (int)vlan);
        if (!qk_vlan_is_used(v)) {
            BD_LOG(QKDEBUG_INFO, "%s: deleting vlan %d from DP", fn, (int)vlan);
            qk_delete_vlan_on_dp(v);
        }
    }
    return 0;
}
