// The L2 agent's secure-MAC notifications.
#include <cstdio>

#include "dpa_doubles.h"
#include "agents/l2/qk_l2_agent.h"

void qk_send_smac_new_learn_notify(void *, uint32_t node)
{
    char l[40];
    // The longest line, "smac_learn 0xffffffff", has 21 characters plus the terminator, so the 40
    // bytes hold any node.
    snprintf(l, sizeof l, "smac_learn 0x%x", (unsigned)node);
    dpadbl::log().push_back(l);
}
void qk_send_smac_aged_notify(void *, uint32_t node)
{
    char l[40];
    snprintf(l, sizeof l, "smac_aged 0x%x", (unsigned)node);
    dpadbl::log().push_back(l);
}
