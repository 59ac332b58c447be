// The event-log table of hswlog: the log's state, entries and controls and
// the per-module debug flags, through the data path's log operations or, for
// the daemon's own log, the same-named local functions.
#include "hsw_log_cmd.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qkdebug_level.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"

uint32_t qk_debug_print_hsw_log = QKDEBUG_DEFAULT_FLAGS;

// clang-format off
qkcmd_entry_t hsw_cmd_list[] = {
    {QKCMD_HELP, nullptr, nullptr, "hswlog help:", nullptr, {}, 0},
    {QKCMD_HELP, nullptr, nullptr, "", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_log_cmd_show_empty, nullptr, "", nullptr, {"show"}, 1},
    {QKCMD_COMMAND, hsw_log_cmd_show_info, nullptr, "Show log info", nullptr, {"show", "info"}, 1},
    {QKCMD_COMMAND, hsw_log_cmd_show_all, nullptr, "Show all entries in the log", "<number>",
     {"show", "all", "cookie"}, 1},
    {QKCMD_COMMAND, hsw_log_cmd_show_last, nullptr, "Show last <n> entries in the log", "<number>",
     {"show", "last", "<number>", "cookie"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "(minimum 1, default 25, maximum 10000)", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_log_cmd_show_tail, nullptr, "Show continuous tail (like unix 'tail -f')", nullptr,
     {"show", "tail"}, 0},
    {QKCMD_COMMAND, hsw_log_cmd_start, nullptr, "Start logging", "<entries>", {"start"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "if <entries> is specified, stop after next <n>", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_log_cmd_suspend, nullptr, "Stop logging after next <n> entries", "<entries>", {"stop"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "or immediately if <entries> is unspecified.", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_log_cmd_resume, nullptr, "Resume logging", nullptr, {"resume"}, 1},
    {QKCMD_CONTINUE, nullptr, nullptr, "Any <entries> value from previous start or stop", nullptr, {}, 0},
    {QKCMD_CONTINUE, nullptr, nullptr, "is preserved.", nullptr, {}, 0},
    {QKCMD_COMMAND, hsw_log_cmd_clear, nullptr, "Clear the log", nullptr, {"clear"}, 1},
    {QKCMD_COMMAND, hsw_log_cmd_debug, nullptr, "Enable and disable debug levels",
     "<module|all> [-][all|none|default|e|w|n|i|d|p|t]", {"debug"}, 1},
    {QKCMD_COMMAND, hsw_log_cmd_show_debug, nullptr, "Display debug settings", "<number>",
     {"show", "debug", "cookie"}, 1},
    {QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0},
};
// clang-format on
static_assert(sizeof hsw_cmd_list / sizeof hsw_cmd_list[0] == 19);

namespace {

constexpr uint16_t QK_OP_GET_LOG_INFO = 233;
constexpr uint16_t QK_OP_GET_LOG_ENTRY = 234;
constexpr uint16_t QK_OP_SET_LOG = 236;
constexpr uint16_t QK_OP_GET_LOG_MODULE = 311;
constexpr uint16_t QK_OP_FIND_LOG_MODULE = 312;
constexpr uint16_t QK_OP_SET_LOG_MODULE = 313;

constexpr uint64_t HSW_LOG_NONE = ~0ull;      // cursor before the oldest entry; no stop limit
constexpr uint32_t HSW_LOG_NO_MODULE = ~0u;   // before the first module
constexpr uint64_t HSW_LOG_DEFAULT_LAST = 25;
constexpr uint64_t HSW_LOG_MAX_LAST = 10000;
constexpr int HSW_LOG_PAGE = 7;
constexpr uint64_t HSW_LOG_TAIL_FIRST = 25;
constexpr unsigned HSW_LOG_TAIL_SLEEP = 2;

constexpr uint8_t FLAGS_OUT = QK_DPA_FLAG_OUT;
constexpr uint8_t FLAGS_INOUT = QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT;

struct hsw_log_level_row_t {
    uint32_t bit;
    const char *name;
    char letter;
};
constexpr hsw_log_level_row_t hsw_log_levels[] = {
    {QKDEBUG_ERROR, "Error", 'e'}, {QKDEBUG_NOTICE, "Notice", 'n'}, {QKDEBUG_WARNING, "Warning", 'w'},
    {QKDEBUG_INFO, "Info", 'i'},   {QKDEBUG_DEBUG, "Debug", 'd'},   {QKDEBUG_TEMP, "Temp", 't'},
    {QKDEBUG_PACKET, "Packet", 'p'}, {QKDEBUG_LOG, "Log", 'l'},
};

bool hsw_log_local(const hsw_log_ring_t *ring) { return !ring->portlog && hsw_rcli_dpa_loga_log == 1; }

uint32_t hsw_log_call(uint16_t op, uint32_t key, uint8_t flags, void *buf, uint32_t len)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, flags, buf, len, &count);
}

uint32_t hsw_log_module_next(qk_log_module_t *mod)
{
    if (hsw_rcli_dpa_loga_log == 1)
        return qk_get_log_module(0, mod);
    return hsw_log_call(QK_OP_GET_LOG_MODULE, 0, FLAGS_INOUT, mod, sizeof *mod);
}

uint32_t hsw_log_module_find(qk_log_module_t *mod)
{
    if (hsw_rcli_dpa_loga_log == 1)
        return qk_find_log_module(0, mod);
    return hsw_log_call(QK_OP_FIND_LOG_MODULE, 0, FLAGS_INOUT, mod, sizeof *mod);
}

uint32_t hsw_log_module_set(uint32_t index, uint32_t bits)
{
    if (hsw_rcli_dpa_loga_log == 1)
        return qk_set_log_module(index, &bits);
    return hsw_log_call(QK_OP_SET_LOG_MODULE, index, FLAGS_INOUT, &bits, sizeof bits);
}

// The number of the argument text's first word, otherwise when there is
// none: false when it is not a number within [min, max].
bool hsw_log_number(const char *args, const char *what, uint64_t otherwise, int64_t min, int64_t max, uint64_t *out)
{
    while (args && (*args == ' ' || *args == '\t'))
        args++;
    if (!args || !*args) {
        *out = otherwise;
        return true;
    }
    return qk_cmd_number(args, what, min, max, out);
}

// The count of "show last": 1-10000 as its help says.
bool hsw_log_last_count(const char *args, uint64_t *n)
{
    return hsw_log_number(args, "count", HSW_LOG_DEFAULT_LAST, 1, HSW_LOG_MAX_LAST, n);
}

// Prints the entries after cursor; at most limit of them when limit is not 0.
// The number of entries printed; *last the number of the last one.
int hsw_log_print_from(const hsw_log_ring_t *ring, uint64_t cursor, int limit, uint64_t *last)
{
    qk_log_entry_rec_t rec;
    memset(&rec, 0, sizeof rec);
    rec.cursor = cursor;
    int printed = 0;
    while ((limit == 0 || printed < limit) && hsw_log_ring_entry(ring, &rec) == 0) {
        hsw_log_print_entry(&rec);
        printed++;
        if (last)
            *last = rec.cursor;
    }
    return printed;
}

// Splits the next blank- or newline-separated word off *p: null when none.
char *hsw_log_word(char **p)
{
    char *s = *p;
    while (*s == ' ' || *s == '\t' || *s == '\n')
        s++;
    if (!*s) {
        *p = s;
        return nullptr;
    }
    char *w = s;
    while (*s && *s != ' ' && *s != '\t' && *s != '\n')
        s++;
    if (*s)
        *s++ = '\0';
    *p = s;
    return w;
}

}  // namespace

const hsw_log_ring_t hsw_log_event_ring = {
    QK_OP_GET_LOG_INFO, QK_OP_GET_LOG_ENTRY, QK_OP_SET_LOG, 0, 0,
    "Can't get log info", "Could not suspend log", "Could not resume log",
    "Need to stop hswlog before show all", "Need to stop hswlog before show all/show last n", 0,
};

uint32_t hsw_log_ring_info(const hsw_log_ring_t *ring, qk_log_info_t *info)
{
    memset(info, 0, sizeof *info);
    if (hsw_log_local(ring))
        return qk_get_log_info(0, info);
    return hsw_log_call(ring->op_info, ring->key, FLAGS_OUT, info, sizeof *info);
}

uint32_t hsw_log_ring_entry(const hsw_log_ring_t *ring, qk_log_entry_rec_t *rec)
{
    if (hsw_log_local(ring))
        return qk_get_log_entry(0, rec);
    return hsw_log_call(ring->op_entry, ring->key, FLAGS_INOUT, rec, sizeof *rec);
}

uint32_t hsw_log_ring_set(const hsw_log_ring_t *ring, uint32_t action, uint64_t *value)
{
    if (hsw_log_local(ring))
        return qk_set_log(action, value);
    return hsw_log_call(ring->op_set, action, FLAGS_INOUT, value, sizeof *value);
}

int hsw_log_ring_suspend(const hsw_log_ring_t *ring, int loud)
{
    uint64_t value = 0;
    if (hsw_log_ring_set(ring, loud ? HSW_LOG_STOP : HSW_LOG_STOP_SILENT, &value) != 0) {
        hsw_rcli_printf("%s\n", ring->suspend_failed);
        return 0;
    }
    return (uint32_t)value == 1 ? 1 : 0;
}

void hsw_log_ring_resume(const hsw_log_ring_t *ring, int was, int loud)
{
    if (was == 0)
        return;
    uint64_t value = 0;
    if (hsw_log_ring_set(ring, loud ? HSW_LOG_RESUME : HSW_LOG_RESUME_SILENT, &value) != 0)
        hsw_rcli_printf("%s\n", ring->resume_failed);
}

uint64_t hsw_log_cursor_before(uint64_t first) { return first == 0 ? HSW_LOG_NONE : first - 1; }

uint64_t hsw_log_first_of_last(const qk_log_info_t *info, uint64_t n)
{
    uint64_t written = info->count;
    uint64_t oldest = written >= info->total ? written - info->total + 1 : 0;
    uint64_t first = written > n ? written - n : 0;
    return first > oldest ? first : oldest;
}

int hsw_log_ring_show_info(const hsw_log_ring_t *ring)
{
    qk_log_info_t info;
    if (hsw_log_ring_info(ring, &info) != 0) {
        hsw_rcli_printf("%s\n", ring->info_failed);
        return -1;
    }
    hsw_log_print_info(ring->portlog, &info);
    return 0;
}

int hsw_log_ring_show_all_tool(const hsw_log_ring_t *ring)
{
    hsw_log_print_entry_header();
    int was = hsw_log_ring_suspend(ring, 1);
    hsw_log_print_from(ring, HSW_LOG_NONE, 0, nullptr);
    hsw_log_ring_resume(ring, was, 1);
    return 0;
}

int hsw_log_ring_show_all_remote(const hsw_log_ring_t *ring, const char *args)
{
    qk_log_info_t info;
    if (hsw_log_ring_info(ring, &info) != 0) {
        hsw_rcli_printf("%s\n", ring->info_failed);
        return -1;
    }
    if (info.running) {
        hsw_rcli_printf("%s\n", ring->need_stop_all);
        return 0;
    }
    uint64_t cookie;
    if (!hsw_log_number(args, "cookie", 0, 0, INT64_MAX, &cookie))
        return -1;
    int was = hsw_log_ring_suspend(ring, 0);
    if (hsw_log_ring_info(ring, &info) != 0) {
        hsw_rcli_printf("%s\n", ring->info_failed);
        hsw_log_ring_resume(ring, was, 0);
        return -1;
    }
    if (info.total == 0) {
        hsw_rcli_more_output = 0;
        return 0;
    }
    uint64_t cursor = HSW_LOG_NONE;
    if (cookie == 0)
        hsw_log_print_entry_header();
    else
        cursor = cookie;
    uint64_t last = 0;
    int printed = hsw_log_print_from(ring, cursor, HSW_LOG_PAGE, &last);
    hsw_rcli_more_output = printed == HSW_LOG_PAGE ? (uint32_t)last : 0;
    hsw_log_ring_resume(ring, was, 0);
    return 0;
}

int hsw_log_ring_show_last_tool(const hsw_log_ring_t *ring, const char *args)
{
    uint64_t n;
    if (!hsw_log_last_count(args, &n))
        return -1;
    int was = hsw_log_ring_suspend(ring, 1);
    qk_log_info_t info;
    if (hsw_log_ring_info(ring, &info) != 0) {
        hsw_rcli_printf("%s\n", ring->info_failed);
        hsw_log_ring_resume(ring, was, 1);
        return -1;
    }
    hsw_log_print_entry_header();
    hsw_log_print_from(ring, hsw_log_cursor_before(hsw_log_first_of_last(&info, n)), 0, nullptr);
    hsw_log_ring_resume(ring, was, 1);
    return 0;
}

int hsw_log_ring_show_last_remote(const hsw_log_ring_t *ring, const char *args)
{
    qk_log_info_t info;
    if (hsw_log_ring_info(ring, &info) != 0) {
        hsw_rcli_printf("%s\n", ring->info_failed);
        return -1;
    }
    if (info.running) {
        hsw_rcli_printf("%s\n", ring->need_stop_last);
        return 0;
    }
    uint64_t n = HSW_LOG_DEFAULT_LAST, cookie = 0;
    bool paging = false;
    if (args && *args) {
        char words[QKCMD_MAX_LINE + 1];
        strncpy(words, args, sizeof words - 1);
        words[sizeof words - 1] = '\0';
        char *p = words;
        char *first = hsw_log_word(&p);
        if (!first) {
            hsw_rcli_printf("Error in command string processing\n");
            return -1;
        }
        if (!hsw_log_last_count(first, &n))
            return -1;
        paging = true;
        if (char *second = hsw_log_word(&p)) {
            bool is_cookie = ring->cookie_prefix ? strncmp(second, "cookie", 6) == 0 : strcmp(second, "cookie") == 0;
            if (is_cookie) {
                char *third = hsw_log_word(&p);
                if (!third) {
                    hsw_rcli_printf("Error in command string processing, no <n> in cookie <n>\n");
                    return -1;
                }
                if (!qk_cmd_number(third, "cookie", 0, INT64_MAX, &cookie))
                    return -1;
            } else {
                paging = false;
            }
        }
    }
    int was = hsw_log_ring_suspend(ring, 0);
    if (hsw_log_ring_info(ring, &info) != 0) {
        hsw_rcli_printf("%s\n", ring->info_failed);
        return -1;
    }
    if (n + 1 >= info.total)
        hsw_rcli_printf("Setting entry as invalid \n");
    // The cookie counts the entries already sent from the first of the last n.
    uint64_t cursor = hsw_log_cursor_before(hsw_log_first_of_last(&info, n) + cookie);
    if (cookie == 0)
        hsw_log_print_entry_header();
    int printed = hsw_log_print_from(ring, cursor, paging ? HSW_LOG_PAGE : 0, nullptr);
    if (paging)
        hsw_rcli_more_output = printed == HSW_LOG_PAGE ? (uint32_t)(cookie + HSW_LOG_PAGE) : 0;
    hsw_log_ring_resume(ring, was, 0);
    return 0;
}

int hsw_log_ring_show_tail(const hsw_log_ring_t *ring)
{
    if (hsw_rcli_fromdpa == 1) {
        hsw_rcli_printf("Not supported in CPM\n");
        return -1;
    }
    hsw_log_ring_suspend(ring, 0);
    qk_log_info_t info;
    if (hsw_log_ring_info(ring, &info) != 0) {
        hsw_rcli_printf("%s\n", ring->info_failed);
        hsw_log_ring_resume(ring, 1, 0);
        return -1;
    }
    hsw_log_ring_resume(ring, 1, 0);
    qk_log_entry_rec_t rec;
    memset(&rec, 0, sizeof rec);
    rec.cursor = hsw_log_cursor_before(hsw_log_first_of_last(&info, HSW_LOG_TAIL_FIRST));
    hsw_rcli_printf("Press control-C to interrupt this command.\n");
    hsw_log_print_entry_header();
    // The operator's interrupt waits until the log runs again: it never
    // leaves the log stopped.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    for (;;) {
        sigprocmask(SIG_BLOCK, &stops, &before);
        hsw_log_ring_suspend(ring, 0);
        uint32_t st = hsw_log_ring_entry(ring, &rec);
        hsw_log_ring_resume(ring, 1, 0);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (st != 0)
            sleep(HSW_LOG_TAIL_SLEEP);
        else
            hsw_log_print_entry(&rec);
    }
}

int hsw_log_suspend_internal(int loud) { return hsw_log_ring_suspend(&hsw_log_event_ring, loud); }

void hsw_log_resume_internal(int was, int loud) { hsw_log_ring_resume(&hsw_log_event_ring, was, loud); }

void hsw_log_print_entry_header(void)
{
    hsw_rcli_printf("Timestamp                  Entry CPU  Mod Lv         Message\n");
}

void hsw_log_print_entry(const qk_log_entry_rec_t *rec)
{
    char when[32] = "";
    time_t t = (time_t)rec->seconds;
    char full[32];
    if (ctime_r(&t, full) && strlen(full) >= 19)
        memcpy(when, full + 4, 15), when[15] = '\0';
    char text[QK_LOG_TEXT_SIZE + 1];
    size_t len = strnlen(rec->text, QK_LOG_TEXT_SIZE - 1);
    memcpy(text, rec->text, len);
    if (len == 0 || text[len - 1] != '\n')
        text[len++] = '\n';
    text[len] = '\0';
    hsw_rcli_printf("%s.%06d %8llu %2d %3d %3d %7s %s", when, (int)rec->microseconds, (unsigned long long)rec->cursor,
                    (int)rec->cpu, (int)rec->module, (int)rec->level, hsw_levelstring(rec->level), text);
}

void hsw_log_print_info(int portlog, const qk_log_info_t *info)
{
    if (!portlog)
        hsw_rcli_printf("          Enabled: %s\n", info->running ? "Yes" : "No");
    hsw_rcli_printf("    Total Entries: %llu\n", (unsigned long long)info->count);
    hsw_rcli_printf("  Wrapped Entries: %llu\n", (unsigned long long)info->lap_base);
    hsw_rcli_printf("     Lost Entries: %llu\n", (unsigned long long)info->overflows);
    hsw_rcli_printf("  Skipped Entries: %llu\n", (unsigned long long)info->dropped);
    hsw_rcli_printf("Available Entries: %u\n", info->total);
    if (portlog)
        return;
    if (info->stop_at == HSW_LOG_NONE)
        hsw_rcli_printf(" Stop After Entry: Not Specified\n");
    else
        hsw_rcli_printf(" Stop After Entry: %lu\n", (unsigned long)(uint32_t)info->stop_at);
}

void hsw_log_print_module_header(void)
{
    hsw_rcli_printf("              Module           Available            Printing\n");
}

void hsw_log_print_module(const qk_log_module_t *mod)
{
    char name[sizeof mod->name + 1];
    memcpy(name, mod->name, sizeof mod->name);
    name[sizeof mod->name] = '\0';
    char avail[9], printing[9];
    hsw_log_print_bits(mod->available, avail);
    hsw_log_print_bits(mod->current, printing);
    hsw_rcli_printf("%20s  %12s (%3d)  %12s (%3d)\n", name, avail, (int)mod->available, printing, (int)mod->current);
}

const char *hsw_levelstring(uint32_t level)
{
    for (const auto &l : hsw_log_levels)
        if (l.bit == level)
            return l.name;
    return "";
}

uint32_t hsw_log_level_from_char(char c)
{
    char lc = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    for (const auto &l : hsw_log_levels)
        if (l.letter == lc)
            return l.bit;
    return 0;
}

void hsw_log_print_bits(uint32_t bits, char *buf)
{
    int i = 0;
    for (const auto &l : hsw_log_levels)
        buf[i++] = (bits & l.bit) ? (char)(l.letter - 'a' + 'A') : ' ';
    buf[i] = '\0';
}

int hsw_log_cmd_show_empty(char *args) { return qk_show_empty(args); }

int hsw_log_cmd_show_info(char *) { return hsw_log_ring_show_info(&hsw_log_event_ring); }

int hsw_log_cmd_show_all(char *args)
{
    if (hsw_rcli_fromdpa == 1)
        return hsw_log_ring_show_all_remote(&hsw_log_event_ring, args);
    return hsw_log_ring_show_all_tool(&hsw_log_event_ring);
}

int hsw_log_cmd_show_last(char *args)
{
    if (hsw_rcli_fromdpa == 1)
        return hsw_log_ring_show_last_remote(&hsw_log_event_ring, args);
    return hsw_log_ring_show_last_tool(&hsw_log_event_ring, args);
}

int hsw_log_cmd_show_tail(char *) { return hsw_log_ring_show_tail(&hsw_log_event_ring); }

int hsw_log_cmd_start(char *args)
{
    uint64_t value;
    if (!hsw_log_number(args, "value", 0, 0, INT64_MAX, &value))
        return -1;
    int rc = hsw_log_ring_set(&hsw_log_event_ring, HSW_LOG_START, &value) != 0 ? -1 : 0;
    if (rc != 0)
        hsw_rcli_printf("Could not start log\n");
    else
        hsw_rcli_printf("Started log\n");
    return rc;
}

int hsw_log_cmd_suspend(char *args)
{
    uint64_t n;
    if (!hsw_log_number(args, "count", 0, 0, UINT32_MAX, &n))
        return -1;
    uint64_t value = n;
    int rc = hsw_log_ring_set(&hsw_log_event_ring, HSW_LOG_STOP, &value) != 0 ? -1 : 0;
    if (rc != 0)
        hsw_rcli_printf("Could not suspend log\n");
    else if (value != 0)
        hsw_rcli_printf("Will suspend log after next %u entries\n", (unsigned)(uint32_t)n);
    else
        hsw_rcli_printf("Suspended log\n");
    return rc;
}

int hsw_log_cmd_resume(char *)
{
    uint64_t value = 0;
    int rc = hsw_log_ring_set(&hsw_log_event_ring, HSW_LOG_RESUME, &value) != 0 ? -1 : 0;
    if (rc != 0)
        hsw_rcli_printf("Could not resume log\n");
    else
        hsw_rcli_printf("Resumed log\n");
    return rc;
}

int hsw_log_cmd_clear(char *)
{
    uint64_t value = 0;
    int rc = hsw_log_ring_set(&hsw_log_event_ring, HSW_LOG_CLEAR, &value) != 0 ? -1 : 0;
    if (rc != 0)
        hsw_rcli_printf("Could not clear log\n");
    else
        hsw_rcli_printf("Cleared log\n");
    return rc;
}

int hsw_log_cmd_debug(char *args)
{
    if (!args || !*args)
        return 0;
    char words[QKCMD_MAX_LINE + 1];
    strncpy(words, args, sizeof words - 1);
    words[sizeof words - 1] = '\0';
    char *p = words;
    char *name = hsw_log_word(&p);
    if (!name)
        return 0;
    qk_log_module_t mod;
    memset(&mod, 0, sizeof mod);
    size_t len = strlen(name);
    if (len < sizeof mod.name)  // a longer name is no module's (never looked up cut short)
        memcpy(mod.name, name, len);
    if (len >= sizeof mod.name || hsw_log_module_find(&mod) != 0) {
        hsw_rcli_printf("Module %s does not exist.\n", name);
        return -1;
    }
    uint32_t bits = mod.current;
    while (char *w = hsw_log_word(&p)) {
        bool off = *w == '-';
        if (off)
            w++;
        if (strcmp(w, "all") == 0)
            bits = off ? 0 : 0xff;
        else if (strcmp(w, "none") == 0)
            bits = off ? 0xff : 0;
        else if (strcmp(w, "default") == 0)
            bits = off ? 0 : mod.default_flags;
        else if (uint32_t bit = hsw_log_level_from_char(*w))
            bits = off ? bits & ~bit : bits | bit;
        else {
            // Nothing is set when a word is no level.
            qk_cmd_refuse_word("debug level", w);
            return -1;
        }
    }
    if (strncmp(mod.name, "all", sizeof mod.name) != 0) {
        hsw_log_module_set(mod.index, bits);
        return 0;
    }
    qk_log_module_t walk;
    memset(&walk, 0, sizeof walk);
    walk.index = HSW_LOG_NO_MODULE;
    while (hsw_log_module_next(&walk) == 0)
        hsw_log_module_set(walk.index, bits);
    return 0;
}

int hsw_log_cmd_show_debug(char *args)
{
    qk_log_module_t mod;
    memset(&mod, 0, sizeof mod);
    mod.index = HSW_LOG_NO_MODULE;
    if (hsw_rcli_fromdpa != 1) {
        hsw_log_print_module_header();
        while (hsw_log_module_next(&mod) == 0)
            hsw_log_print_module(&mod);
        return 0;
    }
    uint64_t cookie;
    if (!hsw_log_number(args, "cookie", 0, 0, UINT32_MAX, &cookie))
        return -1;
    if (cookie == 0)
        hsw_log_print_module_header();
    else
        mod.index = (uint32_t)cookie;
    int printed = 0;
    while (printed < HSW_LOG_PAGE && hsw_log_module_next(&mod) == 0) {
        hsw_log_print_module(&mod);
        printed++;
    }
    hsw_rcli_more_output = printed == HSW_LOG_PAGE ? mod.index : 0;
    return 0;
}

int hsw_log_init(void) { return 0; }

void hsw_log_exit(void) {}

int hsw_log_help(char *buffer, int size)
{
    QK_LOG(qk_debug_print_hsw_log, QKDEBUG_DEBUG, "hsw_log_help(buffer %p, length %d)\n", (void *)buffer, size);
    return qkcmd_snprintf_help(hsw_cmd_list, buffer, size);
}

int hsw_log_run(char *buffer, int length)
{
    if (qk_debug_print_hsw_log & QKDEBUG_DEBUG) {
        QK_LOG(qk_debug_print_hsw_log, QKDEBUG_DEBUG, "hsw_log_run(buffer %p, length %d)\n", (void *)buffer, length);
        QK_LOG(qk_debug_print_hsw_log, QKDEBUG_DEBUG, "buff:%s\n", buffer);
    }
    qkcmd_parse_multiple(hsw_cmd_list, buffer, length, 0);
    return length;
}
