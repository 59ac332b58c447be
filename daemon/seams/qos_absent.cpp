// The QoS agent until it is built: no queues or tables, nothing sent.
#include <cstdio>

#include "agents/qos/qk_qos_agent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("QoS agent");

void qk_qos_cleanup_queues(void) {}
void qk_qos_send_global_info_reqest(void) {}
// No class node waits for an ACL; the daemon's log says it was asked.
void qk_qosagent_check_aclname(const char *acl_name)
{
    fprintf(stderr, "QoS: no class waits for ACL %.65s\n", acl_name ? acl_name : "");
}

int qk_qosagent_switch_lookup_tbl(uint32_t, uint32_t, uint32_t) { return 0; }
int qk_qosagent_cleanup_tbl(uint32_t) { return 0; }
void qk_qosagent_cleanup_datapath(void) {}

// Its start and stop: nothing to do.
int qk_qos_agent_init(void) { return 0; }
void qk_qos_agent_exit(void) {}
