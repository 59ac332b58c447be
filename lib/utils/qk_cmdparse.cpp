// The command-table parser.
#include "qk_cmdparse.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qk_addr.h"
#include "qk_build.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define CMD_LOG(level, ...) QK_LOG_QUIET(qk_debug_print_qkcmd, level, __VA_ARGS__)

static inline bool qkcmd_is_space(char c) { return isspace((unsigned char)c) != 0; }

// Told of every command of a buffer that failed (user world only).
static qkcmd_failure_fn qkcmd_failure_report;

void qkcmd_set_failure_report(qkcmd_failure_fn fn) { qkcmd_failure_report = fn; }

// What the running handler said of its refusal; empty when nothing.
static char qkcmd_refusal_text[QKCMD_MAX_LINE + 1];

void qkcmd_refusal(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(qkcmd_refusal_text, sizeof qkcmd_refusal_text, format, ap);
    va_end(ap);
}

// A keyword slot that names a value typed in its place.
static bool qkcmd_is_placeholder(const char *keyword)
{
    return keyword[0] == '<' || keyword[0] == '[' || strchr(keyword, '/') || strchr(keyword, '|') ||
           stris(keyword, "cookie") == 0;
}

// A row whose first word alone matched while the next typed word differs
// from its next keyword was not asked for (user world: the tools' and the
// daemon's tables; the data path's texts keep the plain rule).
static bool qkcmd_contradicted(const qkcmd_entry_t *row, int depth, char *const *words)
{
    if constexpr (qk_build_datapath)
        return false;
    return depth == 0 && words[1] && *words[1] && row->keywords[1] && !qkcmd_is_placeholder(row->keywords[1]);
}

// Why a command ran nothing.
static const char *const QKCMD_WHY_NO_MATCH = "no such command";
static const char *const QKCMD_WHY_REFUSED = "not permitted";
static const char *const QKCMD_WHY_TOO_LONG = "longer than 255 characters: discarded with the rest of the line";

// One command: the handler's result, -1 when nothing ran (*why says why;
// null when a handler ran).
static int qkcmd_run_line(qkcmd_entry_t *table, char *line, int from_dpa, const char **why)
{
    *why = QKCMD_WHY_NO_MATCH;
    if (!table || !line)
        return -1;
    char *words[QKCMD_KEYWORDS + 1] = {};
    words[0] = line;
    for (int i = 0; i + 1 < QKCMD_KEYWORDS && words[i]; i++)
        words[i + 1] = qk_find_next_arg(words[i]);

    int best = -1, best_depth = -1;
    for (int r = 0; table[r].kind != QKCMD_END; r++) {
        if (!table[r].handler)
            continue;
        int depth = -1;
        for (int i = 0; i < QKCMD_MATCH_WORDS; i++) {
            if (!words[i] || !table[r].keywords[i] || stris(words[i], table[r].keywords[i]) != 0)
                break;
            depth = i;
        }
        if (depth > best_depth && !qkcmd_contradicted(&table[r], depth, words)) {
            best_depth = depth;
            best = r;
        }
    }
    if (best < 0) {
        if constexpr (qk_build_datapath) {
            CMD_LOG(QKDEBUG_DEBUG, "No match found for %s\n", line);
        } else {
            qk_print("No match found for %s\n", line);
            CMD_LOG(QKDEBUG_DEBUG, "No match found for %s\n", line);
        }
        return -1;
    }
    qkcmd_entry_t *row = &table[best];
    char *args = words[best_depth + 1];
    auto kw = [row](int i) { return row->keywords[i] ? row->keywords[i] : ""; };
    CMD_LOG(QKDEBUG_DEBUG, "Match found for %s: index %d depth %d, %s %s %s %s\n", line, best,
            best_depth, kw(0), kw(1), kw(2), kw(3));
    CMD_LOG(QKDEBUG_DEBUG, "Calling %p(%s)\n", (void *)row->handler, args ? args : "NULL");
    if (from_dpa && row->remote_ok == 0) {
        qk_print("Cmd not permitted from DPA %p\n", (void *)row->handler);
        CMD_LOG(QKDEBUG_DEBUG, "Cmd not permitted from DPA %p\n", (void *)row->handler);
        *why = QKCMD_WHY_REFUSED;
        return -1;
    }
    *why = nullptr;
    qkcmd_refusal_text[0] = '\0';
    int rc = row->handler(args);
    if (rc != 0 && qkcmd_refusal_text[0])
        *why = qkcmd_refusal_text;
    return rc;
}

int qkcmd_parse_single(qkcmd_entry_t *table, char *line, int length, int from_dpa)
{
    (void)length;
    const char *why;
    return qkcmd_run_line(table, line, from_dpa, &why);
}

// A command character: printable and not ';'.
static inline bool qkcmd_is_cmd_char(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != ';'; }

int qkcmd_parse_multiple(qkcmd_entry_t *table, const char *data, int count, int from_dpa)
{
    int p = 0;
    while (p < count) {
        while (p < count && qkcmd_is_space(data[p]))
            p++;
        if (p >= count)
            return p;
        char line[QKCMD_MAX_LINE + 1];
        int n = 0;
        while (p < count && qkcmd_is_cmd_char((unsigned char)data[p])) {
            if (n == QKCMD_MAX_LINE) {
                if constexpr (!qk_build_datapath)
                    qk_print("Max command length reached; discarding\n");
                CMD_LOG(QKDEBUG_WARNING, "Max command length reached; discarding\n");
                if (qkcmd_failure_report) {
                    line[n] = '\0';
                    qkcmd_failure_report(line, QKCMD_WHY_TOO_LONG, -1);
                }
                return p;
            }
            line[n++] = data[p++];
        }
        line[n] = '\0';
        int rc = 0;
        if (n > 0) {
            // Kept as typed for the report: a handler may cut its text.
            qkcmd_failure_fn report = qkcmd_failure_report;
            char typed[QKCMD_MAX_LINE + 1];
            if (report)
                memcpy(typed, line, (size_t)n + 1);
            const char *why;
            rc = qkcmd_run_line(table, line, from_dpa, &why);
            if (report && rc != 0 && rc != QKCMD_STOP)
                report(typed, why, rc);
        }
        if (p < count)
            p++;  // the character that ended the command
        if (rc == QKCMD_STOP)
            return p;
    }
    return p;
}

int qkcmd_validate_data(const char *text, int length)
{
    if (!text)
        return -1;
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\0')
            return i;
        if (c != '\n' && c != '\r' && !isprint(c) && !isspace(c))
            CMD_LOG(QKDEBUG_WARNING, "qkcmd invalid character %02x\n", c);
    }
    CMD_LOG(QKDEBUG_WARNING, "Data length > %d\n", length);
    return -1;
}

// Byte-wise over the length of the longer word.
static int qkcmd_word_compare(const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    return strncmp(a, b, la > lb ? la : lb);
}

// The order of two rows by their keywords: a row whose list ends first
// comes first.
static int qkcmd_row_order(const qkcmd_entry_t *a, const qkcmd_entry_t *b)
{
    for (int i = 0; i < QKCMD_MATCH_WORDS; i++) {
        if (!a->keywords[i])
            return b->keywords[i] ? -1 : 0;
        if (!b->keywords[i])
            return 1;
        int c = qkcmd_word_compare(a->keywords[i], b->keywords[i]);
        if (c != 0)
            return c > 0 ? 1 : -1;
    }
    return 0;
}

void qkcmd_compare_and_swap(qkcmd_entry_t *a, qkcmd_entry_t *b)
{
    if (qkcmd_row_order(a, b) > 0) {
        qkcmd_entry_t t = *a;
        *a = *b;
        *b = t;
    }
}

// Appends a word and a blank to the synopsis, keeping at most 78 characters.
static size_t qkcmd_synopsis_add(char *synopsis, size_t s, const char *word)
{
    for (const char *c = word; *c && s < 78; c++)
        synopsis[s++] = *c;
    if (s < 78)
        synopsis[s++] = ' ';
    return s;
}

// A command row and the continuation rows after it: its length.
static int qkcmd_block_length(const qkcmd_entry_t *table, int at, int to)
{
    int n = 1;
    while (at + n < to && table[at + n].kind == QKCMD_CONTINUE)
        n++;
    return n;
}

// Sorts the command rows of [from, to) by their keywords, each with its
// continuation rows and rows of equal keywords in their order. Other rows
// keep their places and bound the runs that are sorted.
static void qkcmd_sort_part(qkcmd_entry_t *table, int from, int to)
{
    int r = from;
    while (r < to) {
        if (table[r].kind != QKCMD_COMMAND) {
            r++;
            continue;
        }
        int run = r;
        while (r < to && (table[r].kind == QKCMD_COMMAND || table[r].kind == QKCMD_CONTINUE))
            r++;
        // Insertion of each block before the first earlier one that sorts after it.
        for (int i = run; i < r;) {
            int len = qkcmd_block_length(table, i, r);
            int at = run;
            while (at < i && qkcmd_row_order(&table[at], &table[i]) <= 0)
                at += qkcmd_block_length(table, at, r);
            if (at < i)
                std::rotate(table + at, table + i, table + i + len);
            i += len;
        }
    }
}

int qkcmd_snprintf_help(qkcmd_entry_t *table, char *buf, int size)
{
    if (!table || !buf || size <= 0)
        return 0;
    int rows = 0;
    while (table[rows].kind != QKCMD_END)
        rows++;
    int divider = rows;
    for (int r = 0; r < rows; r++)
        if (table[r].kind == QKCMD_HELP && table[r].help &&
            strcmp(table[r].help, QKCMD_SET_COMMANDS_LINE) == 0) {
            divider = r;
            break;
        }
    qkcmd_sort_part(table, 0, divider);
    qkcmd_sort_part(table, divider + 1, rows);

    int total = 0;
    buf[0] = '\0';
    for (int r = 0; r < rows && total < size; r++) {
        qkcmd_entry_t *e = &table[r];
        int n = 0;
        size_t room = (size_t)(size - total);
        switch (e->kind) {
        case QKCMD_COMMAND:
        case QKCMD_CONTINUE: {
            char synopsis[80];
            size_t s = 0;
            for (int i = 0; i < QKCMD_MATCH_WORDS && e->keywords[i]; i++)
                s = qkcmd_synopsis_add(synopsis, s, e->keywords[i]);
            if (e->args)
                s = qkcmd_synopsis_add(synopsis, s, e->args);
            synopsis[s] = '\0';
            const char *help = e->help ? e->help : "";
            if (s < 32)
                n = snprintf(buf + total, room, "%-32s %s\n", synopsis, help);
            else
                n = snprintf(buf + total, room, "%s\n%-32s %s\n", synopsis, "", help);
            break;
        }
        case QKCMD_HELP:
            n = snprintf(buf + total, room, "%s\n", e->help ? e->help : "");
            break;
        case QKCMD_HELP_FN:
            n = e->help_fn ? e->help_fn(buf + total, (int)room) : 0;
            break;
        default:
            break;
        }
        if (n < 0)
            n = 0;
        total += n;
    }
    if (total >= size) {
        CMD_LOG(QKDEBUG_WARNING, "Help text length exceeds maxlen. Need to redefine the maxlen\n");
        buf[size - 1] = '\0';
        return size;
    }
    return total;
}
