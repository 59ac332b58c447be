// Whole-bridge-domain services: the gateway clean-up after mapping removal,
// the global encapsulation-mode change and VDP on the ports of a bridge
// domain's profiles.
#include "agents/port/qk_port_agent.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "agents/evb/qk_evb.h"

namespace {

bool is_virtual(uint32_t ltl) { return ltl >= 50 && ltl <= 1039; }

// Calls fn on every port of every profile of the bridge domain's pp_list.
template <class F>
void each_profile_port(const char *fn, qk_vxlan_cfg *v, F f)
{
    for (uint32_t id = qk_int32_list_find_next(&v->pp_list, 0); id; id = qk_int32_list_find_next(&v->pp_list, id)) {
        qk_profile_cfg *p = qk_find_prof_by_ppid(id);
        if (!p) {
            BD_LOG(QKDEBUG_DEBUG, "%s : Profile ID Table %d is empty ", fn, (int)id);
            continue;
        }
        for (uint32_t ltl = qk_int32_list_find_next(&p->port_list, 0); ltl;
             ltl = qk_int32_list_find_next(&p->port_list, ltl))
            f(ltl);
    }
}

}  // namespace

void qk_clean_vxlan_gw_bd_upon_mapping_del(qk_vxlan_cfg **entries, uint32_t count)
{
    const char *fn = __func__;
    if (!entries)
        return;
    for (uint32_t i = 0; i < count; i++) {
        qk_vxlan_cfg *v = entries[i];
        if (!v || qk_is_vxlan_with_ports(v))
            continue;
        BD_LOG(QKDEBUG_DEBUG, "%s Deleting vxlan:%s on mapping del in Gw!!\r\n", fn, v->name);
        if (qk_delete_vxlan_on_dp(v) != 0)
            BD_LOG(QKDEBUG_ERROR, "%s: Error in deleting VXLAN from DP", fn);
    }
}

void qk_clean_vxlan_gw_bd_per_encap(qk_encap_profile_cfg *profile, const bmp4096 *vlans)
{
    const char *fn = __func__;
    if (!vlans || !profile || !profile->mappings || profile->num_mappings == 0)
        return;
    for (uint32_t vlan = bmp4096_first_bit(vlans); vlan != ~0u; vlan = bmp4096_next_bit(vlans, (int)vlan)) {
        qk_encap_profile_mapping *m = qk_find_encap_profile_mapping(profile, vlan);
        if (!m || !m->vxlan_cfg || qk_is_vxlan_with_ports(m->vxlan_cfg))
            continue;
        if (qk_delete_vxlan_on_dp(m->vxlan_cfg) != 0)
            BD_LOG(QKDEBUG_ERROR, "%s: Error in deleting VXLAN from DP", fn);
    }
}

void qk_bd_handle_global_encap_mode_change(qk_vxlan_cfg *v)
{
    const char *fn = __func__;
    if (!v)
        return;
    if (v->encap_mode_override) {
        BD_LOG(QKDEBUG_DEBUG, "%s: BD %s has override for encap mode nothing to do", fn, v->name);
        return;
    }
    // A placeholder (the supervisor deleted the segment or never sent it)
    // takes the mode but stays one: it is not brought into the data path.
    if (v->flags & QK_VXLAN_NOT_ON_CPM) {
        v->encap_mode = global_config.encap_mode;
        return;
    }
    v->flags &= ~QK_VXLAN_CREATED_ON_DP;
    v->encap_mode = global_config.encap_mode;
    if (qk_is_vxlan_with_ports(v)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: creating vxlan %s", fn, v->name);
        qk_create_vxlan_on_dp(v->name);
    }
    if (v->encap_mode == QK_ENCAP_MODE_VDP)
        qk_enable_vdp_on_all_bd_ports(v);
    else
        qk_clear_vdp_on_all_bd_ports(v);
}

void qk_enable_vdp_on_all_bd_ports(qk_vxlan_cfg *v)
{
    const char *fn = __func__;
    if (!v)
        return;
    BD_LOG(QKDEBUG_DEBUG, "%s Enabling VDP on all ports of BD %s", fn, v->name);
    each_profile_port(fn, v, [](uint32_t ltl) {
        if (qk_portagent_start_vdp_on_ltl(ltl) != 0)
            BD_LOG(QKDEBUG_ERROR, "There was an eror starting VDP for LTL %d", (int)ltl);
    });
}

void qk_clear_vdp_on_all_bd_ports(qk_vxlan_cfg *v)
{
    const char *fn = __func__;
    if (!v)
        return;
    BD_LOG(QKDEBUG_DEBUG, "%s Terminating VDP on all ports of BD %s", fn, v->name);
    uint32_t seg = v->segment_id;
    each_profile_port(fn, v, [fn, seg](uint32_t ltl) {
        if (!is_virtual(ltl)) {
            BD_LOG(QKDEBUG_DEBUG, "%s LTL %d not a Virtual LTL", fn, (int)ltl);
            return;
        }
        BD_LOG(QKDEBUG_DEBUG, "%s Terminating VDP on LTL %d", fn, (int)ltl);
        if (qk_vdp_veth_terminate(ltl, seg, nullptr) != 0)
            BD_LOG(QKDEBUG_DEBUG, "Failure Terminating VDP on LTL %d", (int)ltl);
    });
}
