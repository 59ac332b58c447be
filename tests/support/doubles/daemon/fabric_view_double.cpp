// The port agent's vEth slots of the fabric view: none filled. Apart from
// the agent's other doubles, so a test that links the real agent takes the
// real one.
#include "agents/qk_port_agent.h"

int qk_vtracker_fabric_view_veth_info_get(void *) { return 0; }
