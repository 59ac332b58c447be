// IGMP snooping's per-VLAN state until it is built: snooping off in every
// VLAN, nothing to push, clear or free.
#include <cstring>

#include "agents/qk_l2mcast_agent.h"
#include "hsw_rcli.h"

int qk_vlan_igmp_snp_cfg_init(uint32_t, qk_vlan_igmp_snp_cfg *cfg)
{
    if (cfg)
        memset(cfg, 0, sizeof *cfg);
    return 0;
}
int qk_vlan_igmp_snp_cfg_push_dp(uint32_t, const qk_vlan_igmp_snp_cfg *) { return 0; }
int qk_vlan_igmp_snp_cfg_clear_dp(uint32_t) { return 0; }
int qk_free_vlan_igmp_snp_cfg(uint32_t) { return 0; }
void qk_print_vlan_igmp_snp_cfg(const qk_vlan_igmp_snp_cfg *cfg)
{
    if (!cfg)
        return;
    hsw_rcli_printf("IGMP SNOOP Config:\n");
    hsw_rcli_printf("\t\tEnabled %d, link local grps supp %d, Fast leave %d, Exp Tracking %d, Last mem query int %d\n",
                    cfg->enabled, cfg->ll_grp_supp, cfg->fast_leave, cfg->expl_tracking, cfg->last_mbr_query_int);
}
