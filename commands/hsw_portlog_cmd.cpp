// The port-log table of hswportlog: the port log's state and entries, the
// bring-up entries of one LTL and those after each heartbeat setting.
#include "hsw_portlog_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "hsw_log_cmd.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_log.h"

uint32_t qk_debug_print_hsw_portlog = QKDEBUG_DEFAULT_FLAGS;

// clang-format off
qkcmd_entry_t hswportlog_cmd_list[] = {
    {QKCMD_HELP, nullptr, nullptr, "hswportlog help:", nullptr, {}, 0},
    {QKCMD_HELP, nullptr, nullptr, "", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_portlog_cmd_show_empty, nullptr, "", nullptr, {"show"}, 1},
    {QKCMD_COMMAND, hsw_portlog_cmd_show_info, nullptr, "Show portlog info", nullptr, {"show", "info"}, 1},
    {QKCMD_COMMAND, hsw_portlog_cmd_show_all, nullptr, "Show all entries in the portlog", "<number>",
     {"show", "all", "cookie"}, 1},
    {QKCMD_COMMAND, hsw_portlog_cmd_show_last, nullptr, "Show last <n> entries in the portlog", "<number>",
     {"show", "last", "<number>", "cookie"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "(minimum 1, default 25, maximum 10000)", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_portlog_cmd_show_tail, nullptr, "Show continuous tail (like unix 'tail -f')", nullptr,
     {"show", "tail"}, 0},
    {QKCMD_COMMAND, hsw_portlog_cmd_ltl, nullptr, "Display port bringup logs for the ltl", "<number>",
     {"show", "ltl"}, 1},
    {QKCMD_COMMAND, hsw_portlog_show_heartbeat_stats, nullptr, "Show the heartbeat stats", nullptr,
     {"show", "heartbeat", "stats"}, 1},
    {QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0},
};
// clang-format on
static_assert(sizeof hswportlog_cmd_list / sizeof hswportlog_cmd_list[0] == 11);

namespace {

constexpr uint16_t QK_OP_GET_PORTLOG_INFO = 872;
constexpr uint16_t QK_OP_GET_PORTLOG_ENTRY = 873;
constexpr uint16_t QK_OP_SET_PORTLOG = 875;
constexpr uint32_t HSW_PORTLOG_KEY = 1;
constexpr uint64_t HSW_PORTLOG_NONE = ~0ull;
constexpr const char *HSW_PORTLOG_HEARTBEAT = "Setting DP heartbeat";

const hsw_log_ring_t hsw_portlog_ring = {
    QK_OP_GET_PORTLOG_INFO, QK_OP_GET_PORTLOG_ENTRY, QK_OP_SET_PORTLOG, HSW_PORTLOG_KEY, 1,
    "Can't get portlog info", "Could not suspend portlog", "Could not resume portlog",
    "Need to stop hswportlog before show all/show last n", "Need to stop hswportlog before show all/show last n", 1,
};

void hsw_portlog_tag(char *tag, size_t size, long ltl) { snprintf(tag, size, "[ltl:%ld]", ltl); }

// The number after the text's last ':' (base 10).
long hsw_portlog_heartbeat_ltl(const char *text)
{
    const char *colon = strrchr(text, ':');
    return colon ? strtol(colon + 1, nullptr, 10) : 0;
}

}  // namespace

int hsw_portlog_suspend_internal(int loud) { return hsw_log_ring_suspend(&hsw_portlog_ring, loud); }

void hsw_portlog_resume_internal(int was, int loud) { hsw_log_ring_resume(&hsw_portlog_ring, was, loud); }

int hsw_portlog_cmd_show_empty(char *args) { return qk_show_empty(args); }

int hsw_portlog_cmd_show_info(char *) { return hsw_log_ring_show_info(&hsw_portlog_ring); }

int hsw_portlog_cmd_show_mn(char *args) { return hsw_log_ring_show_all_remote(&hsw_portlog_ring, args); }

int hsw_portlog_cmd_show_all(char *args)
{
    if (hsw_rcli_fromdpa == 1)
        return hsw_portlog_cmd_show_mn(args);
    return hsw_log_ring_show_all_tool(&hsw_portlog_ring);
}

int hsw_portlog_cmd_show_last(char *args)
{
    if (hsw_rcli_fromdpa == 1)
        return hsw_log_ring_show_last_remote(&hsw_portlog_ring, args);
    return hsw_log_ring_show_last_tool(&hsw_portlog_ring, args);
}

int hsw_portlog_cmd_show_tail(char *) { return hsw_log_ring_show_tail(&hsw_portlog_ring); }

int hsw_portlog_cmd_ltl(char *args)
{
    if (hsw_rcli_fromdpa == 1)
        return hsw_portlog_cmd_show_mn(args);
    long ltl = 0;
    if (args && *args && !qk_cmd_number(args, "LTL", 0, QK_CMD_LTL_MAX, &ltl))
        return -1;
    char tag[32];
    hsw_portlog_tag(tag, sizeof tag, ltl);
    hsw_log_print_entry_header();
    int was = hsw_portlog_suspend_internal(1);
    qk_log_entry_rec_t rec;
    memset(&rec, 0, sizeof rec);
    rec.cursor = HSW_PORTLOG_NONE;
    while (hsw_log_ring_entry(&hsw_portlog_ring, &rec) == 0) {
        rec.text[QK_LOG_TEXT_SIZE - 1] = '\0';
        if (strstr(rec.text, tag))
            hsw_log_print_entry(&rec);
    }
    hsw_portlog_resume_internal(was, 1);
    return 0;
}

int hsw_portlog_show_heartbeat_stats(char *)
{
    long ltl = 0;
    char tag[32];
    hsw_portlog_tag(tag, sizeof tag, ltl);
    hsw_log_print_entry_header();
    int was = hsw_portlog_suspend_internal(1);
    qk_log_entry_rec_t rec;
    memset(&rec, 0, sizeof rec);
    rec.cursor = HSW_PORTLOG_NONE;
    while (hsw_log_ring_entry(&hsw_portlog_ring, &rec) == 0) {
        rec.text[QK_LOG_TEXT_SIZE - 1] = '\0';
        if (strstr(rec.text, HSW_PORTLOG_HEARTBEAT)) {
            ltl = hsw_portlog_heartbeat_ltl(rec.text);
            hsw_portlog_tag(tag, sizeof tag, ltl);
        } else if (ltl != 0 && strstr(rec.text, tag)) {
            hsw_log_print_entry(&rec);
        }
    }
    hsw_portlog_resume_internal(was, 1);
    if (hsw_rcli_fromdpa == 1)
        hsw_rcli_more_output = 0;
    return 0;
}

int hsw_portlog_init(void) { return 0; }

void hsw_portlog_exit(void) {}

int hsw_portlog_help(char *buffer, int size)
{
    QK_LOG(qk_debug_print_hsw_portlog, QKDEBUG_DEBUG, "hsw_portlog_help(buffer %p, length %d)\n", (void *)buffer, size);
    return qkcmd_snprintf_help(hswportlog_cmd_list, buffer, size);
}

int hsw_portlog_run(char *buffer, int length)
{
    if (qk_debug_print_hsw_portlog & QKDEBUG_DEBUG) {
        QK_LOG(qk_debug_print_hsw_portlog, QKDEBUG_DEBUG, "hsw_portlog_run(buffer %p, length %d)\n", (void *)buffer, length);
        QK_LOG(qk_debug_print_hsw_portlog, QKDEBUG_DEBUG, "buff:%s\n", buffer);
    }
    qkcmd_parse_multiple(hswportlog_cmd_list, buffer, length, 0);
    return length;
}
