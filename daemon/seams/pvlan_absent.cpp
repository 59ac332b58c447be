// The bridge-domain agent's private-VLAN associations until they are built:
// no association, so none is operational and none moves.
#include "bdagent/qk_bdagent.h"

int qk_is_pvlan_assoc_operational(uint32_t) { return 0; }
int qk_update_pvlan_assoc_info_dp(uint32_t, uint32_t) { return 0; }
uint16_t qk_pvlan_get_primary_if_secondary(uint16_t) { return 0; }
