// The L2 agent's secure-MAC notifications until the agent is built: nothing
// is sent.
#include "agents/qk_l2_agent.h"

void qk_send_smac_new_learn_notify(void *, uint32_t) {}
void qk_send_smac_aged_notify(void *, uint32_t) {}
