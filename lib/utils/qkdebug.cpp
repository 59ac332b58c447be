// Debug-control commands and the log-module operations.
#include "qkdebug.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "qk_addr.h"
#include "qk_assert.h"
#include "qk_log.h"

// Parses text commands that switch log levels per module, prints the resulting settings, and
// serves the same control table by index, name or key. The table ends at the first row with a null
// name, and a row's ctrl points to the live flag word that logging tests. Reports read that word
// through ctrl and show 0 for a row without one, while the setters store it in one atomic write.
#define DBG_LOG(level, ...) QK_LOG_QUIET(qk_debug_print_qkcmd_debug, level, __VA_ARGS__)

// The zero bit in the last row ends every walk over the levels, and the row order fixes the column
// order of the printed letters.
const qkdebug_level_t qkdebug_levels[] = {
    {QKDEBUG_ERROR, "Error", 'e'}, {QKDEBUG_NOTICE, "Notice", 'n'}, {QKDEBUG_WARNING, "Warning", 'w'},
    {QKDEBUG_INFO, "Info", 'i'},   {QKDEBUG_DEBUG, "Debug", 'd'},   {QKDEBUG_TEMP, "Temp", 't'},
    {0, nullptr, 0},
};

static constexpr uint32_t QKDEBUG_ALL = 0xFF;
static constexpr int QKDEBUG_MAX_COMMAND = 255;

// The flag words are stored atomically: every thread tests them as it logs.
int qkdebug_cmd_set_print(qkdebug_control_t *debugc, const char *text)
{
    if (!text)
        return -1;
    // A null table and an unknown module both give 0; 1 means the flags were stored.
    if (!debugc)
        return 0;
    int i = 0;
    for (; debugc[i].name; i++)
        if (stris(text, debugc[i].name) == 0)
            break;
    if (!debugc[i].name)
        return 0;
    if (QK_ASSERT(debugc[i].ctrl != NULL))
        return -1;
    // Words are applied left to right to a local copy, so loggers never see a half-applied
    // command. For example, "none e w -e" goes through 0, Error, Error plus Warning, and ends with
    // Warning alone.
    uint32_t v = QK_LOG_FLAGS(*debugc[i].ctrl);
    for (const char *w = qk_find_next_arg(text); w; w = qk_find_next_arg(w)) {
        bool neg = *w == '-';
        const char *word = neg ? w + 1 : w;
        // The whole words must be tested before the letters: "none" and "default" would otherwise
        // match Notice and Debug by their first letter.
        if (stris(word, "all") == 0) {
            v = neg ? 0 : QKDEBUG_ALL;
        } else if (stris(word, "none") == 0) {
            v = neg ? QKDEBUG_ALL : 0;
        } else if (stris(word, "default") == 0) {
            v = neg ? 0 : QKDEBUG_DEFAULT_FLAGS;
        } else {
            char letter = (char)tolower((unsigned char)*word);
            for (const qkdebug_level_t *l = qkdebug_levels; l->bit; l++)
                if (letter && l->letter == letter) {
                    v = neg ? v & ~l->bit : v | l->bit;
                    break;
                }
        }
    }
    // The value worked out from the global word replaces that of every row with a flag word, so
    // differences between modules are lost.
    if (debugc[i].ctrl == &qk_debug_print_all) {
        for (int r = 0; debugc[r].name; r++)
            if (debugc[r].ctrl)
                __atomic_store_n(debugc[r].ctrl, v, __ATOMIC_RELAXED);
    } else {
        __atomic_store_n(debugc[i].ctrl, v, __ATOMIC_RELAXED);
    }
    return 1;
}

// Returns the offset where parsing stopped: the end of the text, or the point where a command
// outgrew 255 characters. Commands before that point have already taken effect, and their
// individual results are ignored.
int qkdebug_cmd_set_print_multiple(qkdebug_control_t *table, const char *text)
{
    if (!text)
        return 0;
    int p = 0;
    for (;;) {
        while (text[p] && isspace((unsigned char)text[p]))
            p++;
        if (!text[p])
            return p;
        // Each command is copied, so its level words end at its ';'.
        char line[QKDEBUG_MAX_COMMAND + 1];
        int n = 0;
        while (text[p] >= 0x20 && text[p] <= 0x7E && text[p] != ';') {
            if (n == QKDEBUG_MAX_COMMAND) {
                DBG_LOG(QKDEBUG_WARNING, "Max command length reached; discarding\n");
                return p;
            }
            line[n++] = text[p++];
        }
        line[n] = '\0';
        if (n > 0)
            qkdebug_cmd_set_print(table, line);
        // Steps over whatever ended the command, which may also be a newline or another character
        // outside the printable range. Without this step the loop would stall on the ';'.
        if (text[p])
            p++;
    }
}

// One column per level: the upper-case letter when the bit is set.
static void qkdebug_letters(char *out, uint32_t v)
{
    int n = 0;
    // Error and Info together give "e" and "i" in upper case at columns 0 and 3, blanks elsewhere.
    // The callers' eight-byte buffers have room for seven levels and the terminator.
    for (const qkdebug_level_t *l = qkdebug_levels; l->bit; l++)
        out[n++] = (v & l->bit) ? (char)toupper((unsigned char)l->letter) : ' ';
    out[n] = '\0';
}

void qkdebug_cmd_print_settings(qkdebug_control_t *table)
{
    qk_print("              Module           Available            Printing\n");
    if (!table)
        return;
    for (int r = 0; table[r].name; r++) {
        uint32_t cur = table[r].ctrl ? QK_LOG_FLAGS(*table[r].ctrl) : 0;
        char avail[8], printing[8];
        qkdebug_letters(avail, table[r].available);
        qkdebug_letters(printing, cur);
        qk_print("%20s  %12s (%3d)  %12s (%3d)\n", table[r].name, avail, (int)table[r].available,
                 printing, (int)cur);
    }
}

int qkdebug_cmd_snprintf_help(qkdebug_control_t *table, char *buf, int size)
{
    if (!table || !buf || size <= 0)
        return 0;
    int total = 0;
    buf[0] = '\0';
    for (int r = 0; table[r].name && total < size; r++) {
        int n = snprintf(buf + total, (size_t)(size - total), "%s = %d\n", table[r].name,
                         table[r].ctrl ? (int)QK_LOG_FLAGS(*table[r].ctrl) : 0);
        if (n < 0)
            break;
        // snprintf reports the length it wanted, so a cut row takes total to size or beyond, which
        // ends the loop. With size 10, a row of 10 characters stores 9 and the function returns
        // 10.
        total += n;
    }
    return total < size ? total : size;
}

int qkdebug_add_entry(const qkdebug_control_t *row)
{
    if (!row || !row->name)
        return -1;
    if constexpr (!qk_build_datapath) {
        return -1;
    } else {
        qkdebug_control_t *t = qkdebug_control_table();
        // The last row is never filled, so the table keeps its null-name end. The row is copied,
        // but its name and ctrl pointers must stay valid.
        for (uint32_t i = 0; i + 1 < QKDEBUG_DATAPATH_ROWS; i++)
            if (!t[i].name) {
                t[i] = *row;
                return 0;
            }
        return -1;
    }
}

static uint32_t qkdebug_rows(const qkdebug_control_t *t)
{
    uint32_t n = 0;
    while (t[n].name)
        n++;
    return n;
}

static void qkdebug_fill(qk_log_module_t *rec, uint32_t index, const qkdebug_control_t *row)
{
    rec->index = index;
    rec->available = row->available;
    rec->current = row->ctrl ? QK_LOG_FLAGS(*row->ctrl) : 0;
    rec->default_flags = QKDEBUG_DEFAULT_FLAGS;
    // Zeroing the field and copying one byte less keeps a long name terminated and leaves no old
    // bytes behind it.
    memset(rec->name, 0, sizeof rec->name);
    strncpy(rec->name, row->name, sizeof rec->name - 1);
}

// Steps through the table: the caller passes index 0xFFFFFFFF to get row 0, then hands each record
// back to get the next. With three rows, index 2 gives 4, the end.
uint32_t qk_get_log_module(uint32_t, void *buffer)
{
    if (!buffer)
        return 2;
    const qkdebug_control_t *t = qkdebug_control_table();
    qk_log_module_t rec;
    memcpy(&rec, buffer, sizeof rec);
    uint32_t next = rec.index == 0xFFFFFFFF ? 0 : rec.index + 1;
    if (rec.index != 0xFFFFFFFF && rec.index >= qkdebug_rows(t))
        return 4;
    if (next >= qkdebug_rows(t))
        return 4;
    qkdebug_fill(&rec, next, &t[next]);
    memcpy(buffer, &rec, sizeof rec);
    return 0;
}

uint32_t qk_find_log_module(uint32_t, void *buffer)
{
    if (!buffer)
        return 2;
    const qkdebug_control_t *t = qkdebug_control_table();
    qk_log_module_t rec;
    memcpy(&rec, buffer, sizeof rec);
    for (uint32_t i = 0; t[i].name; i++)
        if (strncmp(t[i].name, rec.name, sizeof rec.name) == 0) {
            qkdebug_fill(&rec, i, &t[i]);
            memcpy(buffer, &rec, sizeof rec);
            return 0;
        }
    return 4;
}

// Here key is the row index, and the buffer holds the new flag word. Setting the global row
// changes its own word alone, unlike the text command.
uint32_t qk_set_log_module(uint32_t key, void *buffer)
{
    if (!buffer)
        return 2;
    qkdebug_control_t *t = qkdebug_control_table();
    if (key >= qkdebug_rows(t))
        return 4;
    uint32_t v;
    memcpy(&v, buffer, sizeof v);
    if (t[key].ctrl)
        __atomic_store_n(t[key].ctrl, v, __ATOMIC_RELAXED);
    return 0;
}
