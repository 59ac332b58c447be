// The syslog agent: data-path syslog records (notification 8) and the
// daemon's own events become line-card lines for the supervisor's log
// (service 52), or lines of the local log outside supervisor mode; the
// restart announcement. Main thread only.
#pragma once
#include <cstdarg>
#include <cstdint>

inline constexpr uint32_t QK_SYSLOG_LC_SAP = 52;
inline constexpr uint32_t QK_SYSLOG_LC_NODE = 0xfe000001u;
inline constexpr uint32_t QK_SYSLOG_LINE_BYTES = 1024;

// A facility: its lower-case name and its code (the facility number times
// 8, so the severity fits in the low three bits).
struct syslog_fac_t {
    const char *name;
    uint32_t code;
    uint32_t rsvd;
};
extern const syslog_fac_t syslog_fac_LOG_HSW_MGR, syslog_fac_LOG_IPQOS_MGR, syslog_fac_LOG_DHCP_SNOOP,
    syslog_fac_LOG_VIM;

// The agent's debug flags (0x87 at start): bit 0x04 the local lines, 0x80
// the error texts.
extern uint32_t qk_debug_print_qksyslogagent;

// Registers process_syslog_print for notification 8 (856 bytes): 0, or -1.
int qk_syslog_agent_init(void);
void qk_syslog_agent_exit(void);
// The handler of notification 8 and of dpa_syslog_print: the record's line
// to the supervisor (or the local log); 0, or -1 when dropped.
int process_syslog_print(void *event);
// One event of a severity (0-7) and a short tag from an agent of the
// daemon: process_syslog_print's result.
int dpa_syslog_print(int severity, const char *tag, const char *format, ...) __attribute__((format(printf, 3, 4)));
// One line-card line of a catalogue format (its values: the upper-case
// facility name, the severity, then the format's own) to the supervisor's
// syslog service dsap; priority is the facility code ORed with the severity.
// The first two words are not read. The send's result (negative: not sent);
// outside supervisor mode the line is only logged (0).
int syslog_send_lc_message_to_sup(uint32_t msg_class, uint32_t node, uint32_t dsap, uint32_t priority,
                                  const char *format, ...) __attribute__((format(printf, 5, 6)));
// Builds the line into out (size bytes) for the module number: 0, or -1
// when it was cut.
int syslog_format_message(char *out, uint32_t size, uint32_t priority, uint32_t module, const char *format,
                          va_list ap);
// The string upper-cased into one static 100-byte buffer (overwritten by
// every call).
const char *syslog_convert_to_upper(const char *s);
// Asks the data path for its count of earlier agent starts (and counts this
// one); after the first start sends "HSW DPAgent restarted(N)". 0, or the
// call's status.
int qk_syslog_restart(void);
