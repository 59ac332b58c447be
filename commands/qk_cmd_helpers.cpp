/*
 * Turns argument text into checked numbers, formats values for output and wraps one-record calls
 * to the data path. The number readers end in qk_cmd_number_base, which passes the reason for a
 * refusal to qkcmd_refusal, while the LTL and cookie scanners walk the words of a private copy and
 * report no errors. Results go back by return value or into the caller's buffer.
 */
#include "qk_cmd_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "qk_addr.h"
#include "qk_cmdparse.h"
#include "qk_log.h"
#include "qk_platform.h"

namespace {

// Calls fn on each blank-separated word of the first 239 characters of args.
template <typename Fn>
void qk_cmd_each_word(const char *args, Fn fn)
{
    // strtok_r writes terminators into the text it splits, so the words come from a copy and the
    // caller's args stay whole.
    char text[QK_CMD_ARGS_MAX + 1];
    strncpy(text, args, QK_CMD_ARGS_MAX);
    text[QK_CMD_ARGS_MAX] = '\0';
    char *save = nullptr;
    for (char *w = strtok_r(text, " ", &save); w; w = strtok_r(nullptr, " ", &save))
        fn(w);
}

}  // namespace

bool qk_cmd_number_i64(const char *word, const char *what, int64_t min, int64_t max, int64_t *out)
{
    // Base 0 lets the prefix choose: "010" is eight and "0x10" is sixteen.
    return qk_cmd_number_base(word, 0, what, min, max, out);
}

bool qk_cmd_number_base(const char *word, int base, const char *what, int64_t min, int64_t max, int64_t *out)
{
    int rc = qk_parse_number(word, base, min, max, out);
    if (rc == QK_NUM_OK)
        return true;
    char why[QKCMD_MAX_LINE + 1];
    qk_number_refusal(why, sizeof why, rc, what, word, min, max);
    qkcmd_refusal("%s", why);
    return false;
}

void qk_cmd_refuse_word(const char *what, const char *word)
{
    // word may point into the rest of the argument text, so the quoted part ends at the first
    // blank, tab or semicolon: "foo bar" is reported as 'foo'.
    size_t n = 0;
    while (word && word[n] && word[n] != ' ' && word[n] != '\t' && word[n] != ';')
        n++;
    if (n == 0)
        qkcmd_refusal("%s missing", what);
    else
        qkcmd_refusal("%s '%.*s' is not one of the choices", what, (int)n, word);
}

// "show" alone shows nothing: it is refused as a command without its
// object, and further words that no row matched are said.
int qk_show_empty(char *args)
{
    if (!args || !*args) {
        qkcmd_refusal("what to show missing");
        return -1;
    }
    qk_print("No match found for show %s\n", args);
    return -1;
}

int qk_get_ltl_from_args(char *args)
{
    if (!args)
        return -1;
    int value = -1;
    qk_cmd_each_word(args, [&](const char *w) {
        // For "ltl 5" the first word reads as 0 and is then set to 1, which lets 5 be read next.
        // Any other word without a number leaves 0, and later numbers are ignored until another
        // "ltl" word.
        if (value != 0)
            value = (int)strtoul(w, nullptr, 0);
        if (strncmp(w, "ltl", 3) == 0)
            value = 1;
    });
    return value;
}

int qk_get_ltl_cookie_frm_args(char *args)
{
    if (!args)
        return -1;
    int value = -1;
    bool seen = false;
    // Each word after the first "cookie" overwrites the value, so "cookie 5 6" gives 6.
    qk_cmd_each_word(args, [&](const char *w) {
        if (seen)
            value = (int)strtoul(w, nullptr, 0);
        else if (strncmp(w, "cookie", 6) == 0)
            seen = true;
    });
    return value;
}

uint8_t qk_cmd_hsw_is_leaf_mode(void)
{
    uint8_t leaf = 0;
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(QK_OP_HSW_IS_LEAF_MODE, 0, QK_DPA_FLAG_OUT, &leaf, sizeof leaf, &count) != 0)
        return 0;
    return leaf;
}

const char *qk_get_errdis_event_short_str(uint32_t cause)
{
    // Only the low byte selects the name: 0x102 gives "BpduEr".
    switch (cause & 0xFF) {
    case 0: return "LnkFlpEr";
    case 1: return "UdldEr";
    case 2: return "BpduEr";
    case 3: return "LpbckEr";
    case 4: return "StmCtlEr";
    case 5: return "DhcpEr";
    case 6: return "ArpEr";
    case 7: return "SecEr";
    case 8: return "PsecEr";
    case 9: return "DqkEr";
    case 10: return "StpEr";
    case 12: return "JaqEr";
    case 13: return "DcbxEr";
    case 14: return "RtLmEr";
    case 19: return "IpAdEr";
    case 22: return "QosEr";
    case 23: return "SoftEr";
    case 24: return "InLnPwEr";
    case 253: return "HswCfgEr";
    case 254: return "HswEr";
    case 255: return "none";
    default: return "";
    }
}

const char *qk_storm_status_int_to_string(uint32_t flag) { return flag ? "Dropped" : "Allowed"; }

char *qk_local_ctime(uint32_t seconds, char *buffer)
{
    if (!buffer)
        return nullptr;
    memset(buffer, 0, 32);
    time_t t = seconds;
    if (!ctime_r(&t, buffer))
        return buffer;
    // ctime_r yields "Www Mmm dd hh:mm:ss yyyy" and a newline; ending the text at index 19 drops
    // the year and the newline.
    buffer[19] = '\0';
    return buffer;
}

int bmp4096_first_bit(const bitset *bitmap)
{
    if (bitmap->size != 4096 / 8)
        qk_assert_bad_final("b->size == BITBYTES(BITSIZE)", "switch/include/qkbmp_template", 372,
                            "bmp4096_first_bit");
    return bitset_first_bit(bitmap);
}

int qk_format_ipv4(uint32_t address, char *buffer)
{
    if (!buffer)
        return -1;
    snprintf(buffer, 16, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
    return 0;
}

uint32_t qk_cmd_get(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    // The count is a local passed by pointer, so the caller learns the status but not a changed
    // count.
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT, buf, len, &count);
}

uint32_t qk_cmd_put(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN, buf, len, &count);
}
