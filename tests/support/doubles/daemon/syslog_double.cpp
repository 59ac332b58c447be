// The syslog agent as absent (see the header), with the test's hook.
#include "syslog_double.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

const syslog_fac_t syslog_fac_LOG_HSW_MGR = {"hsw_mgr", 4544, 0};
const syslog_fac_t syslog_fac_LOG_IPQOS_MGR = {"ipqosmgr", 2800, 0};
const syslog_fac_t syslog_fac_LOG_DHCP_SNOOP = {"dhcp_snoop", 2608, 0};
const syslog_fac_t syslog_fac_LOG_VIM = {"vim", 3192, 0};

hsw_syslog_double &hsw_syslog()
{
    static hsw_syslog_double hooks;
    return hooks;
}

int qk_syslog_agent_init(void) { return 0; }
void qk_syslog_agent_exit(void) {}
int process_syslog_print(void *) { return 0; }
int qk_syslog_restart(void) { return 0; }

// Formats the event once, then gives it to the hook or to standard error, never to both.
int dpa_syslog_print(int severity, const char *tag, const char *format, ...)
{
    char text[800];
    va_list ap;
    va_start(ap, format);
    // Text beyond 799 characters is cut off, and the terminator is still written.
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (auto fn = hsw_syslog().print)
        fn(severity, tag, text);
    else
        fprintf(stderr, "SYSLOG %d %s: %s\n", severity, tag ? tag : "", text);
    return 0;
}

int syslog_send_lc_message_to_sup(uint32_t, uint32_t, uint32_t, uint32_t, const char *, ...) { return 0; }

int syslog_format_message(char *out, uint32_t size, uint32_t, uint32_t, const char *, va_list)
{
    // Leaves an empty string for callers that print the buffer regardless of the result; a null or
    // zero-sized buffer is not touched.
    if (out && size)
        out[0] = 0;
    return 0;
}

// Returns the caller's own pointer with the case unchanged, so the result lives only as long as s.
const char *syslog_convert_to_upper(const char *s) { return s; }
