// Stand-in for agent/'s port orchestration until it is built: delete this file when it lands.
// Answers as the data path does without it: nothing to start.
#include "agent/qk_dpa_ops.h"

uint32_t qk_port_orch_init(void)
{
    return 0;
}
void qk_port_orch_exit(void) {}
