// The syslog agent until it is built: a syslog event goes to the daemon's
// log (standard error, which stays on the log file while standard output is
// redirected).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agents/qos/qk_qos_agent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("syslog agent");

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

// Its start and stop: nothing to do.
int qk_syslog_agent_init(void) { return 0; }
void qk_syslog_agent_exit(void) {}
