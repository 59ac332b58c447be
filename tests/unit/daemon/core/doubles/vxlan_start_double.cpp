// The VXLAN and LISP agents' start and stop: nothing runs.
#include "core/dpa_agents.h"

int qk_vxlan_init(void) { return 0; }
void qk_vxlan_exit(void) {}
int qk_lisp_agent_init(void) { return 0; }
void qk_lisp_agent_exit(void) {}
