// The DPA commands that read arguments: each checks them against its limits
// and then calls the part of the daemon that owns the setting or the data.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "agents/l2mcast/qk_l2mcast_agent.h"
#include "agents/lacp/qk_lacp_agent.h"
#include "agents/netflow/qk_monitor_agents.h"
#include "agents/netflow/qk_nf_show.h"
#include "agents/pdl/qk_pdl_agent.h"
#include "agents/pfm/qk_pfm_agent.h"
#include "agents/port/qk_port_agent.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "aipc/aipc_send.h"
#include "aipc/dpa_aipc_platform.h"
#include "codec/nf_cfg_msgs.h"
#include "dpa_call.h"
#include "agents/diag/dpa_ccheck.h"
#include "dpa_cmds.h"
#include "agents/evb/qk_evb.h"
#include "hsw_rcli.h"
#include "framework/qk_agent.h"
#include "if_index.h"
#include "if_name.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "core/dpa_log.h"
#include "agents/lisp/qk_lisp.h"
#include "agents/vxlan/qk_vxlan_agent.h"

namespace {

constexpr uint32_t DPA_RESEND_MIN_SEC = 30;
constexpr uint32_t DPA_RESEND_MAX_SEC = 1800;
constexpr unsigned long DPA_STATS_TIMEOUT_MAX = 60;
constexpr uint32_t DPA_LISP_TIMER_MIN = 30;
constexpr uint32_t DPA_LISP_TIMER_DEFAULT = 600;
constexpr unsigned long DPA_VXLAN_RETRY_MIN = 15;
constexpr unsigned long DPA_VXLAN_RETRY_MAX = 300;
constexpr unsigned long DPA_VIRTUAL_LTL_FIRST = 50;
constexpr unsigned long DPA_VIRTUAL_LTL_LAST = 1039;
// Veth numbers are typed from 1; the index built from them counts from 0.
constexpr unsigned long DPA_VETH_MAX = 1048576;
constexpr uint32_t DPA_NF_NAME_MAX = 63;
constexpr uint32_t DPA_NF_TEXT_SIZE = 1000;
constexpr int DPA_CP_TYPE_POLICY = 2;

// Null and empty both count as no arguments. A string of blanks does count as text, and c_number
// then reads it as 0.
bool has_text(const char *args) { return args && *args; }

// The next blank-separated word of *p, at most size - 1 characters kept;
// false when none is left.
bool next_word(const char **p, char *word, size_t size)
{
    // Works on a copy of the position, so *p does not move when no word is left.
    const char *s = *p;
    while (*s == ' ' || *s == '\t')
        s++;
    if (!*s)
        return false;
    size_t n = 0;
    while (*s && *s != ' ' && *s != '\t') {
        // A word longer than the buffer is cut, not split: with size 4, "abcdef" yields "abc" and
        // the next call starts after the "f".
        if (n + 1 < size)
            word[n++] = *s;
        s++;
    }
    word[n] = '\0';
    *p = s;
    return true;
}

int count_words(const char *args)
{
    // Two bytes are enough because only the number of words matters; next_word still skips each
    // word to its end.
    char word[2];
    int n = 0;
    while (args && next_word(&args, word, sizeof word))
        n++;
    return n;
}

// Base 0 accepts "16", "0x10" and octal "020" alike. Text without a number gives 0 and trailing
// characters are ignored, so callers rely on their range checks.
unsigned long c_number(const char *text) { return strtoul(text, nullptr, 0); }

// The commands that take no parameters.
int dpa_too_many(const char *name)
{
    hsw_rcli_printf("%s: Too many parameters\n", name);
    hsw_rcli_printf("Usage: %s\n", name);
    return -1;
}

// Returns -1 instead of rc, so that a handler can print the error and hand back its own failure
// result in one statement.
int dpa_internal_error(const char *name, int rc)
{
    hsw_rcli_printf("%s: Internal error: %d\n", name, rc);
    hsw_rcli_printf("Usage: %s\n", name);
    return -1;
}

int resend_usage(const char *name)
{
    hsw_rcli_printf("Usage: %s min <sec> max <sec>\n", name);
    return -1;
}

}  // namespace

int qssdpa_cmd_show_assert(char *args)
{
    const char *name = "show assert";
    if (has_text(args))
        return dpa_too_many(name);
    uint32_t count = 0;
    int rc = qk_agent_get_assert_cnt(&count);
    if (rc != 0)
        return dpa_internal_error(name, rc);
    hsw_rcli_printf("Assert Count: %u\n", count);
    return 0;
}

int qssdpa_cmd_dump_opflex_resend_timeout(char *args)
{
    const char *name = "dump opflex attach-timeout";
    if (has_text(args))
        return dpa_too_many(name);
    uint32_t min = 0, max = 0;
    int rc = qk_qwpa_get_global_resend_timeout(&min, &max);
    if (rc != 0)
        return dpa_internal_error(name, rc);
    hsw_rcli_printf("OpFlex Port Attach Timeout: %us min, %us max\n", min, max);
    return 0;
}

int qssdpa_cmd_dump_opflex_pending_q(char *args)
{
    if (has_text(args))
        return dpa_too_many("dump opflex pending-queue");
    qk_qwpa_dump_pending_q();
    return 0;
}

// Reads the two pairs in fixed order, as in "min 60 max 600", and calls the setter only after
// every check has passed, so a bad command changes nothing.
int qssdpa_cmd_set_opflex_resend_timeout(char *args)
{
    const char *name = "set opflex attach-timeout";
    const char *p = args;
    char word[17];
    uint32_t value[2] = {0, 0};
    const char *keys[2] = {"min", "max"};
    for (int i = 0; i < 2; i++) {
        if (!p || !next_word(&p, word, sizeof word)) {
            hsw_rcli_printf("%s: Too few parameters\n", name);
            return resend_usage(name);
        }
        // Only the first three characters are compared, so "minimum" is taken as "min". The order
        // is part of the syntax: "max 600 min 60" fails on its first word.
        if (strncmp(word, keys[i], 3) != 0) {
            hsw_rcli_printf("%s: Invalid parameter\n", name);
            return resend_usage(name);
        }
        if (!next_word(&p, word, sizeof word)) {
            hsw_rcli_printf("%s: Too few parameters\n", name);
            return resend_usage(name);
        }
        value[i] = (uint32_t)c_number(word);
    }
    // Anything after the second value makes the command fail instead of being ignored.
    if (next_word(&p, word, sizeof word)) {
        hsw_rcli_printf("%s: Too many parameters\n", name);
        return resend_usage(name);
    }
    // Three tests bound both values: min >= 30, max <= 1800 and max >= min leave 30 <= min <= max
    // <= 1800.
    uint32_t min = value[0], max = value[1];
    if (min < DPA_RESEND_MIN_SEC) {
        hsw_rcli_printf("%s: Invalid parameter: min must be >= %d\n", name, (int)DPA_RESEND_MIN_SEC);
        return resend_usage(name);
    }
    if (max > DPA_RESEND_MAX_SEC) {
        hsw_rcli_printf("%s: Invalid parameter: max must be <= %d\n", name, (int)DPA_RESEND_MAX_SEC);
        return resend_usage(name);
    }
    if (max < min) {
        hsw_rcli_printf("%s: Invalid parameter: max must be >= min\n", name);
        return resend_usage(name);
    }
    int rc = qk_qwpa_set_global_resend_timeout(min, max);
    if (rc != 0) {
        hsw_rcli_printf("%s: Internal error: %d\n", name, rc);
        return resend_usage(name);
    }
    hsw_rcli_printf("OpFlex Port Attach Timeout: %us min, %us max\n", min, max);
    return 0;
}

int qssdpa_cmd_change_opflex_stats_timeout(char *args)
{
    if (!has_text(args)) {
        hsw_rcli_printf("\nTimeout is not given.\n");
        return -1;
    }
    unsigned long minutes = c_number(args);
    // Checked at full width, before the cast to 16 bits; otherwise 65537 would turn into a valid
    // 1. Text without a number reads as 0 and is refused here too.
    if (minutes < 1 || minutes > DPA_STATS_TIMEOUT_MAX) {
        hsw_rcli_printf("\nInvalid timeout %d mins specified (valid 1-60 mins).\n", (int)minutes);
        return -1;
    }
    if (qk_opflex_change_stats_timeout((uint16_t)minutes) != 0)
        return -1;
    hsw_rcli_printf("opflex stats timeout is changed to %d mins\n", (int)minutes);
    return 0;
}

int qssdpa_cmd_set_lisp_mapcache_timer(char *args)
{
    uint32_t seconds = DPA_LISP_TIMER_DEFAULT;
    if (has_text(args)) {
        // Read in base 10, so "0x40" stops at the x, gives 0 and fails the minimum. The refusal
        // goes to the log, not to the command's output.
        seconds = (uint32_t)strtoul(args, nullptr, 10);
        if (seconds < DPA_LISP_TIMER_MIN) {
            DBG_LOG(QKDEBUG_LOG, "DPADEBUG_INVALID_ARG Minimum allowed timer value is 30 seconds.\n");
            return -1;
        }
    } else {
        DBG_LOG(QKDEBUG_LOG, "DPADEBUG_INTERNAL_WARN setting LISP mapcache timer to default value of 600\n");
    }
    qk_restart_lisp_timer(seconds);
    return 0;
}

// Without an argument nothing changes and the result is 0. A value out of range returns 1, where
// the other setters in this group return -1.
int hswset_vxlan_retry_interval(char *args)
{
    if (!has_text(args))
        return 0;
    unsigned long seconds = c_number(args);
    if (seconds < DPA_VXLAN_RETRY_MIN || seconds > DPA_VXLAN_RETRY_MAX) {
        hsw_rcli_printf("Timer interval %d is not in the range [%d..%d]\n", (int)seconds, (int)DPA_VXLAN_RETRY_MIN,
                        (int)DPA_VXLAN_RETRY_MAX);
        hsw_rcli_printf("Usage: hswset vxlan retry-interval <integer> ([%d..%d] sec)\n", (int)DPA_VXLAN_RETRY_MIN,
                        (int)DPA_VXLAN_RETRY_MAX);
        return 1;
    }
    DBG_LOG(QKDEBUG_DEBUG, "timer interval %u\n", (unsigned)seconds);
    if (vxlan_set_retry_timer_interval((uint32_t)seconds) == 0)
        DBG_LOG(QKDEBUG_INFO, "Set port link-up timer interval %d\n", (int)seconds);
    return 0;
}

// Looks each word up in three tables, so the order is free and "commit error qos" gives 19, -1 and
// 4. No word is in two tables. Unknown words are skipped, a later word replaces an earlier one of
// its kind, and a kind not named stays 0.
int qssdpa_set_pdl_returncode(char *args)
{
    if (!has_text(args))
        return -1;
    struct word_value {
        const char *word;
        int32_t value;
    };
    static const word_value operations[] = {{"verify", 16}, {"commit", 19}, {"abort", 22}, {"program", 37}};
    static const word_value statuses[] = {{"default", 0}, {"error", -1}, {"retry", -2}};
    static const word_value users[] = {{"acl", 3}, {"qos", 4}, {"netflow", 5}, {"aclqos", 6}, {"dhcp", 7}, {"vsim", 8}};
    int32_t opcode = 0, status = 0, user = 0;
    const char *p = args;
    char word[80];
    while (next_word(&p, word, sizeof word)) {
        for (const word_value &w : operations)
            if (strcmp(word, w.word) == 0)
                opcode = w.value;
        for (const word_value &w : statuses)
            if (strcmp(word, w.word) == 0)
                status = w.value;
        for (const word_value &w : users)
            if (strcmp(word, w.word) == 0)
                user = w.value;
    }
    printf("PDL instrumentation called with opcode: %d, status: %d, user: %d\n", opcode, status, user);
    fflush(stdout);
    qk_pdl_instrument_code((uint32_t)opcode, status, user);
    return 0;
}

// Reads keyword and value pairs in any order. "ltl 60 channel 5 mode active priority 100" passes
// 60, 4, 1 and 100: the channel is typed from 1 and handed on from 0. Keywords left out pass 0.
int qssdpa_cmd_enable_lacp(char *args)
{
    if (!has_text(args))
        return -1;
    uint32_t ltl = 0, channel = 0, mode = 0, priority = 0;
    const char *p = args;
    char word[80], value[80];
    while (next_word(&p, word, sizeof word)) {
        bool keyword = strcmp(word, "ltl") == 0 || strcmp(word, "channel") == 0 || strcmp(word, "priority") == 0 ||
                       strcmp(word, "mode") == 0;
        // An unknown word is skipped alone, without a value, so the word after it is tested as a
        // keyword again.
        if (!keyword)
            continue;
        // A keyword at the end without its value ends the loop; the pairs read before it still
        // take effect.
        if (!next_word(&p, value, sizeof value))
            break;
        // The filter above leaves four keywords, so the last two branches are reached only for
        // "mode" and test its value. Any other mode word leaves mode as it was.
        if (strcmp(word, "ltl") == 0)
            ltl = (uint32_t)c_number(value);
        else if (strcmp(word, "channel") == 0)
            channel = (uint32_t)c_number(value) - 1;
        else if (strcmp(word, "priority") == 0)
            priority = (uint32_t)c_number(value);
        else if (strcmp(value, "active") == 0)
            mode = 1;
        else if (strcmp(value, "passive") == 0)
            mode = 2;
    }
    qk_lacp_debug_enable_lacp(ltl, channel, mode, priority);
    return 0;
}

int qssdpa_ccheck_trigger_ltl(char *args)
{
    if (!has_text(args)) {
        hsw_rcli_printf("No LTL specified\n");
        return -1;
    }
    unsigned long ltl = c_number(args);
    // Both ends are valid, 50 and 1039. The test uses the full unsigned long, so a number above 32
    // bits cannot be cut down into the range by the cast below.
    if (ltl < DPA_VIRTUAL_LTL_FIRST || ltl > DPA_VIRTUAL_LTL_LAST) {
        hsw_rcli_printf("Invalid LTL %d specified\n", (int)ltl);
        return -1;
    }
    qk_ccheck_trigger((uint32_t)ltl);
    return 0;
}

int qssdpa_ccheck_trigger_veth(char *args)
{
    if (!has_text(args)) {
        hsw_rcli_printf("No veth no specified\n");
        return -1;
    }
    unsigned long n = c_number(args);
    // Refusing 0 here also keeps n - 1 below from wrapping.
    if (n < 1 || n > DPA_VETH_MAX) {
        hsw_rcli_printf("Invalid Veth num %u specified\n", (unsigned)n);
        return -1;
    }
    if_index_t ifindex = 0;
    if_index_veth_init(&ifindex, (uint32_t)(n - 1), 0);
    // Veth 1 has index 0 in the interface index. An LTL of 0 is the answer for an interface with
    // no port bound, so it must not reach the trigger.
    uint32_t ltl = qk_ifindex_to_lltl(ifindex);
    if (ltl == 0) {
        hsw_rcli_printf("No valid port bound to Veth %d(0x%x)\n", (int)n, (unsigned)ifindex);
        return -1;
    }
    qk_ccheck_trigger(ltl);
    return 0;
}

int qssdpa_ccheck_syslog_control(char *args)
{
    if (!has_text(args)) {
        hsw_rcli_printf("Invalid Argument\n");
        return -1;
    }
    // Compares the start of the text only: "enabled" works, but a leading blank does not, since
    // blanks are not skipped here.
    if (strncmp(args, "enable", 6) == 0) {
        qk_ccheck_syslog_control(1);
        return 0;
    }
    if (strncmp(args, "disable", 7) == 0) {
        qk_ccheck_syslog_control(0);
        return 0;
    }
    hsw_rcli_printf("Invalid arguments(%s), should pass either enable or disable\n", args);
    return -1;
}

int qssdpa_ccheck_show_info(char *)
{
    // The four bytes are read by position, so their order has to match what qk_ccheck_get_info
    // writes.
    uint8_t info[4] = {0, 0, 0, 0};
    qk_ccheck_get_info(info);
    auto yes = [](uint8_t v) { return v ? "Yes" : "No"; };
    hsw_rcli_printf("Enabled              : %s\n", yes(info[0]));
    hsw_rcli_printf("Global CCHECK Needed : %s\n", yes(info[1]));
    hsw_rcli_printf("Ports CCHECK Needed  : %s\n", yes(info[2]));
    hsw_rcli_printf("Syslog Enabled       : %s\n", yes(info[3]));
    return 0;
}

int qssdpa_igmp_snoop_clear_bd(char *args)
{
    if (!has_text(args)) {
        hsw_rcli_printf("\nNo BD# specified.\n");
        return -1;
    }
    uint16_t bd = (uint16_t)c_number(args);
    // BD 0 is refused; text without a number also ends up here, because it converts to 0.
    if (bd == 0) {
        hsw_rcli_printf("\nInvalid BD# specified: %d.\n", 0);
        return -1;
    }
    qk_igmp_snoop_clear_bd_groups_ext(bd);
    hsw_rcli_printf("\nGroups cleared in BD %d\n", bd);
    return 0;
}

int qssdpa_show_vdp_vsi(char *args)
{
    if (!has_text(args))
        return -1;
    unsigned long ltl = c_number(args);
    // The same inclusive range as for the consistency check of a single LTL.
    if (ltl < DPA_VIRTUAL_LTL_FIRST || ltl > DPA_VIRTUAL_LTL_LAST) {
        hsw_rcli_printf("LTL %d is not a virtual LTL\n", (int)ltl);
        return -1;
    }
    qkvdp_show_vsi_info((uint32_t)ltl);
    return 0;
}

int qk_send_ruleset_verify(char *args)
{
    // Null arguments count as 0 words and return below, so args is not null from there on.
    int words = count_words(args);
    if (words != 1) {
        hsw_rcli_printf(words == 0 ? "No valid parameters specified.\n" : "Too many parameters to the command.\n");
        hsw_rcli_printf("Usage: send ruleset request ppid <ppid>\n");
        return 1;
    }
    const char *p = args;
    char id[10];
    // The result needs no test: the count above has proved that there is exactly one word.
    next_word(&p, id, sizeof id);
    uint32_t ppid = (uint32_t)c_number(id);
    hsw_rcli_printf("Send Ruleset verify request for PPID: %d \n", (int)ppid);
    qk_qwpa_ruleset_verify(ppid);
    return 0;
}

int qk_nf_show_monitor_all_command(char *)
{
    qk_nf_show_monitor_all(0);
    return 0;
}

// Takes "<name> stats" or "<name> cache". Statistics come from one call, the cache page by page;
// the kind ignores case, and anything else returns -1 before the agent is called.
int qk_nf_show_monitor_command(char *args)
{
    if (!has_text(args))
        return -1;
    const char *p = args;
    char name[DPA_NF_NAME_MAX + 1], kind[16];
    if (!next_word(&p, name, sizeof name) || !next_word(&p, kind, sizeof kind))
        return -1;
    qk_nf_show_msg_t msg;
    memset(&msg, 0, sizeof msg);
    if (strcasecmp(kind, "stats") == 0)
        msg.kind = 1;
    else if (strcasecmp(kind, "cache") == 0)
        msg.kind = 2;
    else
        return -1;
    // At most 63 characters are copied, without a terminator; the zeros after the name come from
    // the memset above.
    memcpy(msg.monitor_name, name, strlen(name));
    // One byte more than the size passed on, and cleared, so the text stays terminated even when
    // all 1000 bytes are filled.
    char text[DPA_NF_TEXT_SIZE + 1];
    memset(text, 0, sizeof text);
    if (msg.kind == 1) {
        qk_nf_show_monitor_display(&msg, text, DPA_NF_TEXT_SIZE, 0);
        printf("%s \n", text);
    } else {
        // Page after page until the agent has no more; a failed page ends it.
        do {
            // The same msg goes into every call and must not be cleared between pages, because its
            // cookie is what the calls share. Only the text is wiped, so that a short page does
            // not show the rest of the one before.
            int rc = qk_nf_show_monitor_display(&msg, text, DPA_NF_TEXT_SIZE, 0);
            printf("%s \n", text);
            memset(text, 0, sizeof text);
            printf("more data is %u\n", msg.cookie.more);
            // Tested apart from the loop condition: a failed call may leave cookie.more set, and
            // the loop would then go on asking.
            if (rc < 0)
                break;
        } while (msg.cookie.more);
    }
    fflush(stdout);
    return 0;
}

// The interface a "dump attach" text names: true with its index (0 for
// none), false when the text names none.
namespace {

// Tries two forms in turn: an interface type name with up to two numbers, then "vmnic" or "eth"
// with a port number. *ifindex is written only on success.
bool dpa_attach_ifindex(const char *text, if_index_t *ifindex)
{
    while (*text == ' ' || *text == '\t')
        text++;
    int best = -1, best_len = 0;
    for (int t = 0; t < IF_TYPE_NUM; t++) {
        const char *name = interface_type_names[t];
        if (!name)
            continue;
        int n = 0;
        // Counts how many leading characters the text shares with the type name, ignoring case, so
        // abbreviations match too.
        while (name[n] && text[n] && tolower((unsigned char)name[n]) == tolower((unsigned char)text[n]))
            n++;
        char after = text[n];
        // The shared part must end at a blank or a digit: in "eth1/2" it may end after "eth", but
        // "ethx1" does not match there. The longest match wins, and the first type keeps a tie.
        if (n > 0 && (after == ' ' || after == '\t' || isdigit((unsigned char)after)) && n > best_len) {
            best = t;
            best_len = n;
        }
    }
    // Skips type 0 as well as the -1 for no match.
    if (best > 0) {
        int32_t numbers[IF_INDEX_MAX_COORDINATES] = {0, 0, 0, 0};
        int count = 0;
        const char *s = text + best_len;
        bool third = false;
        while (*s) {
            // Whatever is not a digit separates numbers, so "1/2" and "1 2" both give 1 and 2.
            while (*s && !isdigit((unsigned char)*s))
                s++;
            if (!*s)
                break;
            // At most two numbers are accepted; a third one drops this form, and the text is tried
            // as the second one.
            if (count == 2) {
                third = true;
                break;
            }
            numbers[count++] = (int32_t)strtol(s, nullptr, 10);
            while (isdigit((unsigned char)*s))
                s++;
        }
        if (!third) {
            // Both port-channel types end up as IF_TYPE_ETHERNET_PORT_CHANNEL. A match of at most
            // 8 characters with that type's own name means IF_TYPE_HSW_ETHERNET instead, so short
            // forms name a plain port.
            int type = best;
            if (type == IF_TYPE_PORT_CHANNEL)
                type = IF_TYPE_ETHERNET_PORT_CHANNEL;
            else if (type == IF_TYPE_ETHERNET_PORT_CHANNEL && best_len <= 8)
                type = IF_TYPE_HSW_ETHERNET;
            if_index_t index = 0;
            // If the coordinates give no index, control falls through to the second form instead
            // of failing.
            if (vsh_interface_coordinates_to_ifindex(type, numbers, count, &index) == 1 && index != 0) {
                *ifindex = index;
                return true;
            }
        }
    }
    const char *digits = nullptr;
    // This form is case-sensitive and needs a digit right after the prefix, as in "vmnic3".
    if (strncmp(text, "vmnic", 5) == 0 && isdigit((unsigned char)text[5]))
        digits = text + 5;
    else if (strncmp(text, "eth", 3) == 0 && isdigit((unsigned char)text[3]))
        digits = text + 3;
    if (!digits)
        return false;
    // The text names only the port; the card number, the other half of the index, is asked for
    // with QK_OP_GET_CARD_NUMBER.
    uint32_t card = 0, count = 1;
    qk_dpa_call_indirect1(QK_OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, &card, sizeof card, &count);
    if_index_t index = 0;
    if (if_index_hsw_eth_init(&index, (uint16_t)card, (uint8_t)strtoul(digits, nullptr, 10), 0) != IF_INDEX_OK)
        return false;
    *ifindex = index;
    return true;
}

}  // namespace

int qssdpa_cmd_dump_attach(char *args)
{
    if_index_t ifindex = 0;
    // Without arguments ifindex stays 0 and the dump is not tied to one interface. A name that
    // cannot be read prints a message, but the command still returns 0.
    if (has_text(args) && !dpa_attach_ifindex(args, &ifindex)) {
        hsw_rcli_printf("dump attach: bad interface specified\n");
        return 0;
    }
    // The control-plane type decides which of the port agent's two attach dumps runs; both get the
    // same index, and their result is the command's.
    if (qk_dpa_get_cp_type() == DPA_CP_TYPE_POLICY)
        return qk_port_openflex_dump_attach(ifindex);
    return qk_port_debug_attach_dump(ifindex);
}

int qssdpa_aipc_set_error(char *args)
{
    if (!has_text(args))
        return 0;
    // Read in base 10 with its sign, so negative codes can be set. Text without a number stores 0,
    // while an empty argument keeps the current value.
    aipc_error_inject = (int32_t)strtol(args, nullptr, 10);
    printf("Set AIPC error to %d\n", aipc_error_inject);
    fflush(stdout);
    return 0;
}

int qssdpa_set_slot(char *args)
{
    if (!has_text(args))
        return 0;
    // Base 10, unlike c_number: "010" is slot 10 here, not 8.
    int32_t slot = (int32_t)strtol(args, nullptr, 10);
    // Printed and flushed before the update, so the line is already out whatever the update does.
    printf("Set slot to %d\n", slot);
    fflush(stdout);
    qk_hsw_update_slot_id(slot);
    return 0;
}
