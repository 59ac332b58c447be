// The syslog agent: one line-card line per event, time-stamped, the module's
// slot put into its message name, to the supervisor's syslog service in
// supervisor mode and to the local log otherwise; the data path's records
// (notification 8), the daemon's own events and the restart announcement.
#include "agents/syslog/qk_syslog_agent.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include <hsw/qk_dp_notify.h>
#include <hsw/qk_dpa_indirect.h>
#include <hsw/qkdebug_level.h>

#include "dpa_call.h"
#include "qk_agent.h"
#include "qk_log.h"
#include "qk_notify.h"
#include "qkdebug_flags.h"

#define SYSLOG_LOG(level, ...) QK_LOG(qk_debug_print_qksyslogagent, (level), __VA_ARGS__)

uint32_t qk_debug_print_qksyslogagent = QKDEBUG_DEFAULT_FLAGS;

const syslog_fac_t syslog_fac_LOG_HSW_MGR = {"hsw_mgr", 4544, 0};
const syslog_fac_t syslog_fac_LOG_IPQOS_MGR = {"ipqosmgr", 2800, 0};
const syslog_fac_t syslog_fac_LOG_DHCP_SNOOP = {"dhcp_snoop", 2608, 0};
const syslog_fac_t syslog_fac_LOG_VIM = {"vim", 3192, 0};

namespace {

constexpr uint16_t OP_GET_CARD_NUMBER = 54;
constexpr uint16_t OP_INCR_DPA_INIT = 687;
constexpr uint32_t TAG_TEXT_BYTES = 850;

// A catalogue entry: the message's name, facility, format, class and
// severity.
struct syslog_msg_t {
    const char *name;
    const syslog_fac_t *fac;
    const char *format;
    const char *msg_class;
    uint32_t severity;
};

#define SYSLOG_MSG(name, sev) \
    const syslog_msg_t syslog_msg_##name = {#name, &syslog_fac_LOG_HSW_MGR, "<<%%%s-%d-" #name ">> %s", "STD_LC", sev}
SYSLOG_MSG(HSW_SYSLOG_EMERG, 0);
SYSLOG_MSG(HSW_SYSLOG_ALERT, 1);
SYSLOG_MSG(NW_STATE_TRACKING_INTERFACE_INACTIVE, 1);
SYSLOG_MSG(NW_STATE_TRACKING_SPLIT_DETECTED, 1);
SYSLOG_MSG(HSW_SYSLOG_CRIT, 2);
SYSLOG_MSG(HSW_SYSLOG_ERR, 3);
SYSLOG_MSG(HSW_SYSLOG_WARNING, 4);
SYSLOG_MSG(HSW_SYSLOG_NOTICE, 5);
SYSLOG_MSG(NW_STATE_TRACKING_INTERFACE_ACTIVE, 5);
SYSLOG_MSG(NW_STATE_TRACKING_RECOVERY_DETECTED, 5);
SYSLOG_MSG(NW_STATE_TRACKING_INTERFACE_CHANGE, 5);
SYSLOG_MSG(NW_STATE_TRACKING_VLAN_CHANGE, 5);
SYSLOG_MSG(HSW_SYSLOG_INFO, 6);
SYSLOG_MSG(HSW_SYSLOG_DEBUG, 7);
SYSLOG_MSG(HSW_AGENT_RESTART, 5);
#undef SYSLOG_MSG

// The message of each severity, and the tags that pick a message of their
// own (sent with the text alone).
const syslog_msg_t *const by_severity[8] = {
    &syslog_msg_HSW_SYSLOG_EMERG,   &syslog_msg_HSW_SYSLOG_ALERT,  &syslog_msg_HSW_SYSLOG_CRIT,
    &syslog_msg_HSW_SYSLOG_ERR,     &syslog_msg_HSW_SYSLOG_WARNING, &syslog_msg_HSW_SYSLOG_NOTICE,
    &syslog_msg_HSW_SYSLOG_INFO,    &syslog_msg_HSW_SYSLOG_DEBUG,
};
const syslog_msg_t *const tagged[] = {
    &syslog_msg_NW_STATE_TRACKING_INTERFACE_INACTIVE, &syslog_msg_NW_STATE_TRACKING_SPLIT_DETECTED,
    &syslog_msg_NW_STATE_TRACKING_INTERFACE_ACTIVE,   &syslog_msg_NW_STATE_TRACKING_RECOVERY_DETECTED,
    &syslog_msg_NW_STATE_TRACKING_INTERFACE_CHANGE,   &syslog_msg_NW_STATE_TRACKING_VLAN_CHANGE,
};

char upper_buf[100];

uint32_t module_number(void)
{
    uint32_t card = 0;
    if (qk_dpa_call_indirect1(OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, &card, sizeof card, nullptr) != 0)
        return 1;
    return card + 1;
}

// Copies at most size - 1 bytes of text into out with its terminator.
void keep(char *out, uint32_t size, const char *text)
{
    size_t len = strnlen(text, size - 1);
    memcpy(out, text, len);
    out[len] = 0;
}

qk_dpa_notify_reg_t syslog_reg(void)
{
    return {QK_DP_NOTIFY_SYSLOG, process_syslog_print, QK_SYSLOG_EVENT_SIZE};
}

}  // namespace

const char *syslog_convert_to_upper(const char *s)
{
    size_t i = 0;
    for (; s && s[i] && i + 1 < sizeof upper_buf; i++)
        upper_buf[i] = (char)toupper((unsigned char)s[i]);
    upper_buf[i] = 0;
    return upper_buf;
}

int syslog_format_message(char *out, uint32_t size, uint32_t priority, uint32_t module, const char *format,
                          va_list ap)
{
    const char *fn = "syslog_format_message";
    if (!out || size == 0)
        return -1;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    char head[QK_SYSLOG_LINE_BYTES];
    uint32_t room = size < sizeof head ? size : (uint32_t)sizeof head;
    int n = snprintf(head, room, "<%d><%d><%d> ", (int)priority, (int)tv.tv_sec, (int)tv.tv_usec);
    if (n < 0 || (uint32_t)n + 1 > room) {
        SYSLOG_LOG(QKDEBUG_LOG, "SYSLOG_DPA_ERR %s: ERROR: buffer too small for the syslog message. Message truncated.\n",
                   fn);
        keep(out, size, head);
        return -1;
    }
    int m = snprintf(head + n, room - (uint32_t)n, "lc_msg: %s", format);
    if (m < 0 || (uint32_t)(n + m) + 1 > room) {
        SYSLOG_LOG(QKDEBUG_LOG, "SYSLOG_DPA_ERR %s: ERROR: buffer too small for the syslog message. Message truncated\n",
                   fn);
        keep(out, size, head);
        return -1;
    }
    char expanded[QK_SYSLOG_LINE_BYTES + 16];
    vsnprintf(expanded, room, head, ap);
    const char *dash = strchr(expanded, '-');
    if (!dash) {
        keep(out, size, expanded);
        return 0;
    }
    int k = snprintf(out, size, "%.*s-SLOT%u%s", (int)(dash - expanded), expanded, module, dash);
    if (k < 0 || (uint32_t)k + 1 > size) {
        SYSLOG_LOG(QKDEBUG_LOG, "SYSLOG_DPA_ERR %s: ERROR: buffer too small for the syslog message. Message truncated\n",
                   fn);
        return -1;
    }
    return 0;
}

int syslog_send_lc_message_to_sup(uint32_t, uint32_t, uint32_t dsap, uint32_t priority, const char *format, ...)
{
    const char *fn = "syslog_send_lc_message_to_sup";
    char line[QK_SYSLOG_LINE_BYTES];
    va_list ap;
    va_start(ap, format);
    syslog_format_message(line, sizeof line, priority, module_number(), format, ap);
    va_end(ap);
    if (qk_dpa_get_cp_type() != QK_DPA_CP_TYPE_SUPERVISOR) {
        SYSLOG_LOG(QKDEBUG_WARNING, "%s:: %s\n", fn, line);
        return 0;
    }
    int rc = qk_agent_send_notification(0, dsap, line, (uint32_t)strlen(line), 0);
    if (rc < 0)
        SYSLOG_LOG(QKDEBUG_LOG, "SYSLOG_DPA_INTERNAL_ERR %s: ERROR: qk_agent_send_notification failed\n", fn);
    return rc;
}

int process_syslog_print(void *event)
{
    const char *fn = "process_syslog_print";
    if (!event)
        return -1;
    const auto *rec = static_cast<const uint8_t *>(event);
    uint32_t severity;
    memcpy(&severity, rec, 4);
    // The record's fields within their bytes: a tag or text without its
    // terminator is not read past its field.
    char tag[QK_SYSLOG_TAG_LEN + 1], text[QK_SYSLOG_MSG_LEN + 1];
    size_t tl = strnlen(reinterpret_cast<const char *>(rec + QK_SYSLOG_TAG_OFF), QK_SYSLOG_TAG_LEN);
    memcpy(tag, rec + QK_SYSLOG_TAG_OFF, tl);
    tag[tl] = 0;
    size_t xl = strnlen(reinterpret_cast<const char *>(rec + QK_SYSLOG_MSG_OFF), QK_SYSLOG_MSG_LEN);
    memcpy(text, rec + QK_SYSLOG_MSG_OFF, xl);
    text[xl] = 0;
    // "tag : text", cut to the buffer.
    char tag_text[TAG_TEXT_BYTES];
    size_t n = 0;
    auto add = [&](const char *s, size_t len) {
        size_t k = len < sizeof tag_text - 1 - n ? len : sizeof tag_text - 1 - n;
        memcpy(tag_text + n, s, k);
        n += k;
    };
    add(tag, tl);
    add(" : ", 3);
    add(text, xl);
    tag_text[n] = 0;
    if (severity > 7) {
        SYSLOG_LOG(QKDEBUG_LOG, "SYSLOG_DPA_ERR %s: ERROR: Unknown priority level\n", fn);
        return -1;
    }
    const syslog_msg_t *msg = by_severity[severity];
    const char *body = tag_text;
    for (const syslog_msg_t *t : tagged)
        if (t->severity == severity && strcmp(tag, t->name) == 0) {
            msg = t;
            body = text;
            break;
        }
    const syslog_fac_t *fac = msg->fac;
    return syslog_send_lc_message_to_sup(1, QK_SYSLOG_LC_NODE, QK_SYSLOG_LC_SAP, fac->code | severity, msg->format,
                                         syslog_convert_to_upper(fac->name), (int)severity, body);
}

int dpa_syslog_print(int severity, const char *tag, const char *format, ...)
{
    uint8_t rec[QK_SYSLOG_EVENT_SIZE] = {};
    uint32_t sev = (uint32_t)severity;
    memcpy(rec, &sev, 4);
    if (tag)
        strncpy(reinterpret_cast<char *>(rec + QK_SYSLOG_TAG_OFF), tag, QK_SYSLOG_TAG_LEN - 1);
    va_list ap;
    va_start(ap, format);
    vsnprintf(reinterpret_cast<char *>(rec + QK_SYSLOG_MSG_OFF), QK_SYSLOG_MSG_LEN, format, ap);
    va_end(ap);
    return process_syslog_print(rec);
}

int qk_syslog_restart(void)
{
    uint32_t count = 0;
    uint32_t st = qk_dpa_call_indirect1(OP_INCR_DPA_INIT, 0, QK_DPA_FLAG_OUT, &count, sizeof count, nullptr);
    if (st != 0)
        return (int)st;
    if (count == 0)
        return 0;
    char text[80];
    snprintf(text, sizeof text, "HSW DPAgent restarted(%u)", count);
    const syslog_msg_t &m = syslog_msg_HSW_AGENT_RESTART;
    syslog_send_lc_message_to_sup(1, QK_SYSLOG_LC_NODE, QK_SYSLOG_LC_SAP, m.fac->code | m.severity, m.format,
                                  syslog_convert_to_upper(m.fac->name), (int)m.severity, text);
    return 0;
}

int qk_syslog_agent_init(void)
{
    if (qk_dpa_register_notification(syslog_reg()) != 0) {
        SYSLOG_LOG(QKDEBUG_LOG, "SYSLOG_DPA_ERR %s: ERROR: Registering syslog print handler failed\n", __func__);
        return -1;
    }
    return 0;
}

void qk_syslog_agent_exit(void)
{
    if (qk_dpa_unregister_notification(syslog_reg()) != 0)
        SYSLOG_LOG(QKDEBUG_LOG, "SYSLOG_DPA_ERR %s: ERROR: Unregistering syslog print handler failed\n", __func__);
}
