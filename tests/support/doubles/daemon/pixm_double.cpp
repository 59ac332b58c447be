// The port-index map's per-VLAN forwarding state, as the inband agent sets it.
#include <cstdio>

#include "agents/qk_port_agent.h"
#include "dpa_doubles.h"

int qk_pixm_set_cbl_state(uint32_t ltl, uint32_t vlan, uint8_t state, uint16_t)
{
    char l[48];
    snprintf(l, sizeof l, "cbl_state %u %u %u", (unsigned)ltl, (unsigned)vlan, (unsigned)state);
    dpadbl::log().push_back(l);
    return 0;
}
