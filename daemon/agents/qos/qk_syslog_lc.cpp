// Line-card syslog lines to the supervisor: one catalogue format with its
// values, time-stamped, its facility tagged with this module's slot, sent
// to the supervisor's syslog service (or, outside supervisor mode, only
// logged).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include "agents/qos/qk_qos_agent.h"
#include "core/dpa_call.h"
#include "qk_agent.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

// Turns a printf-style message into one syslog line of at most 1023 characters and hands it to the
// supervisor. The sender looks up the module number, has the formatter build the line in a stack
// buffer, then picks a route by control-point type: a notification to the given dsap, or just a
// debug log entry. No state is kept between calls.
constexpr uint16_t OP_GET_CARD_NUMBER = 54;
constexpr uint32_t LINE_BYTES = 1024;

uint32_t module_number(void)
{
    uint32_t card = 0;
    // Card numbers count from 0 and modules from 1, so card 3 gives module 4. A failed query also
    // answers 1, so the line still gets a slot tag.
    if (qk_dpa_call_indirect1(OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, &card, sizeof card, nullptr) != 0)
        return 1;
    return card + 1;
}

// Builds the line into out (size bytes): 0, or -1 when it was cut.
int syslog_format_message(char *out, uint32_t size, uint32_t priority, uint32_t module, const char *format,
                          va_list ap)
{
    const char *fn = "syslog_format_message";
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    char head[LINE_BYTES];
    int n = snprintf(head, size < sizeof head ? size : sizeof head, "<%d><%d><%d> ", (int)priority, (int)tv.tv_sec,
                     (int)tv.tv_usec);
    if (n < 0 || (uint32_t)n + 1 > size) {
        QK_LOG(qk_debug_print_qkqosagent, QKDEBUG_LOG,
               "SYSLOG_DPA_ERR %s: ERROR: buffer too small for the syslog message. Message truncated.\n", fn);
        size_t len = strnlen(head, size - 1);
        memcpy(out, head, len);
        out[len] = 0;
        return -1;
    }
    // The caller's format is joined on unexpanded, making head the format string for the vsnprintf
    // below. The prefix holds only digits and angle brackets, so the caller's conversions alone
    // consume ap.
    int m = snprintf(head + n, sizeof head - (size_t)n, "lc_msg: %s", format);
    if (m < 0 || (uint32_t)(n + m) + 1 > size) {
        QK_LOG(qk_debug_print_qkqosagent, QKDEBUG_LOG,
               "SYSLOG_DPA_ERR %s: ERROR: buffer too small for the syslog message. Message truncated\n", fn);
        size_t len = strnlen(head, size - 1);
        memcpy(out, head, len);
        out[len] = 0;
        return -1;
    }
    char expanded[LINE_BYTES + 16];
    vsnprintf(expanded, size < LINE_BYTES ? size : LINE_BYTES, head, ap);
    // The first dash in the expanded text marks the end of the facility. With module 3,
    // "%QOS-4-DROP" becomes "%QOS-SLOT3-4-DROP"; a line with no dash goes out untagged.
    const char *dash = strchr(expanded, '-');
    if (!dash) {
        size_t len = strnlen(expanded, size - 1);
        memcpy(out, expanded, len);
        out[len] = 0;
        return 0;
    }
    int k = snprintf(out, size, "%.*s-SLOT%u%s", (int)(dash - expanded), expanded, module, dash);
    if (k < 0 || (uint32_t)k + 1 > size) {
        QK_LOG(qk_debug_print_qkqosagent, QKDEBUG_LOG,
               "SYSLOG_DPA_ERR %s: ERROR: buffer too small for the syslog message. Message truncated\n", fn);
        return -1;
    }
    return 0;
}

}  // namespace

int syslog_send_lc_message_to_sup(uint32_t, uint32_t, uint32_t dsap, uint32_t priority, const char *format, ...)
{
    const char *fn = "syslog_send_lc_message_to_sup";
    char line[LINE_BYTES];
    va_list ap;
    va_start(ap, format);
    // The result is not checked: a line that was cut is still terminated, and is sent or logged
    // like a whole one.
    syslog_format_message(line, sizeof line, priority, module_number(), format, ap);
    va_end(ap);
    if (qk_dpa_get_cp_type() != QK_DPA_CP_TYPE_SUPERVISOR) {
        QK_LOG(qk_debug_print_qkqosagent, QKDEBUG_WARNING, "%s:: %s\n", fn, line);
        return 0;
    }
    // The length leaves out the terminating null.
    int rc = qk_agent_send_notification(0, dsap, line, (uint32_t)strlen(line), 0);
    if (rc < 0)
        QK_LOG(qk_debug_print_qkqosagent, QKDEBUG_LOG,
               "SYSLOG_DPA_INTERNAL_ERR %s: ERROR: qk_agent_send_notification failed\n", fn);
    return rc;
}
