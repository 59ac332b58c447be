// The VLAN table until the bridge-domain and VLAN agent is built: entries of
// VLANs 1..4095 with their IGMP snooping settings, made and freed as that
// agent will (calling the multicast agent's hooks), without private VLANs.
#include <cstdlib>

#include "agents/qk_bd_agent.h"

namespace {

constexpr uint32_t VLAN_MAX = 4095;
qk_vlan_cfg *vlan_tbl[VLAN_MAX + 1];

}  // namespace

void qk_get_vlan_config(uint32_t vlan, qk_vlan_cfg **out)
{
    if (out)
        *out = vlan >= 1 && vlan <= VLAN_MAX ? vlan_tbl[vlan] : nullptr;
}

uint16_t qk_pvlan_get_primary_if_secondary(uint16_t) { return 0; }

int qk_alloc_add_vlan_cfg_entry(uint32_t vlan)
{
    if (vlan < 1 || vlan > VLAN_MAX)
        return -1;
    if (vlan_tbl[vlan])
        return 0;
    auto *v = static_cast<qk_vlan_cfg *>(calloc(1, sizeof(qk_vlan_cfg)));
    if (!v)
        return -1;
    v->vlan = vlan;
    qk_vlan_igmp_snp_cfg_init(vlan, &v->igmp_snp_cfg);
    vlan_tbl[vlan] = v;
    return 0;
}

int qk_create_vlan_on_dp(uint32_t vlan)
{
    qk_vlan_cfg *v = nullptr;
    qk_get_vlan_config(vlan, &v);
    return v ? qk_vlan_igmp_snp_cfg_push_dp(vlan, &v->igmp_snp_cfg) : -1;
}

int qk_delete_vlan_on_dp(uint32_t vlan) { return qk_vlan_igmp_snp_cfg_clear_dp(vlan); }

void qk_free_vlan_cfg_entry(uint32_t vlan)
{
    qk_vlan_cfg *v = nullptr;
    qk_get_vlan_config(vlan, &v);
    if (!v)
        return;
    qk_free_vlan_igmp_snp_cfg(vlan);
    vlan_tbl[vlan] = nullptr;
    free(v);
}
