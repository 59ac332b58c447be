// The QoS and syslog agents until they are built: no queues or tables,
// nothing sent; a syslog event goes to the daemon's log (standard error,
// which stays on the log file while standard output is redirected).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agents/qos/qk_qos_agent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("QoS and syslog agents");

void qk_qos_cleanup_queues(void) {}
void qk_qos_send_global_info_reqest(void) {}
void qk_syslog_restart(void) {}

void dpa_syslog_print(int severity, const char *module, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    size_t n = strlen(text);
    fprintf(stderr, "SYSLOG %d %s: %s%s", severity, module ? module : "", text,
            n && text[n - 1] == '\n' ? "" : "\n");
}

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
int qk_syslog_agent_init(void) { return 0; }
void qk_syslog_agent_exit(void) {}
