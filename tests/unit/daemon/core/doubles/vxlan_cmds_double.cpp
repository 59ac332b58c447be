// The VXLAN and LISP agents' debug entry points of the command table:
// nothing to show or set.
#include "agents/qk_l2_agent.h"

void qk_restart_lisp_timer(uint32_t) {}
int vxlan_set_retry_timer_interval(uint32_t) { return 0; }
void vxlan_dump_global_var(void) {}
void vxlan_dump_count(void) {}
void vxlan_walk_report_table(vxlan_report_walk_fn, void *) {}
void vxlan_walk_version_table(vxlan_version_walk_fn, void *) {}
