// The bridge-domain agent's encapsulation profiles until they are built: no
// profile, so no mapping to push and no profile with ports.
#include "bdagent/qk_bd_log.h"
#include "bdagent/qk_bdagent.h"

int qk_push_encap_prof_mappings_of_vlan(uint32_t, int) { return 0; }
int qk_are_encap_profiles_with_ports(qk_char_list_t *names)
{
    if (!names)
        BD_LOG(QKDEBUG_ERROR, "%s: list is NULL \n", __func__);
    return 0;
}
int qk_push_encap_prof_mappings_of_vxlan(qk_vxlan_cfg *, int) { return 0; }
// Profiles are not kept: an added one is accepted and forgotten.
int qk_add_update_encap_profile_cfg(const seg_bd_encap_profile_t *, const char *) { return 0; }
void qk_delete_encap_profile_cfg(const char *) {}
