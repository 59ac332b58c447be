// The multicast agent until it is built: no groups.
#include "agents/qk_l2mcast_agent.h"

void qk_l2mcast_cleanup(void) {}
void qk_l2mcastagent_mod_ins_end(void) {}
