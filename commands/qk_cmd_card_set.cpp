/*
 * Checks the arguments of the set commands and writes the result to the data path. The qk_..._set
 * functions take the debug-flag word as a pointer, so several callers can share them; the
 * qssnet_cmd_... entry points pass qk_debug_print_hsw_cmds. Parsing comes first, and no request is
 * sent for an argument that fails it. In the card commands a refused call is only printed and the
 * result is still 0, while -1 stands for an argument that could not be used. The port-mode command
 * returns 1 for any error.
 */
#include "qk_cmd_card_set.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmdparse.h"
#include "qk_log.h"
#include "qk_commands_log.h"

namespace {

// Bit of the command word under which the card texts are logged.
constexpr uint32_t QK_CMD_LOG_CARD = 0x08;

// A refused call is said, with its status.
void qk_card_report(const char *what, uint32_t status)
{
    // Prints nothing for status 0, so callers can pass every status on without testing it.
    if (status != 0)
        qk_print("Failed to set card %s - returned error %u\n", what, status);
}

// Sends the argument text in a zero-filled field of the given size; a
// text of the field's size or longer goes without its terminator, which
// the data path refuses.
uint32_t qk_card_send_text(uint16_t op, uint32_t key, const char *text, uint32_t field)
{
    // The buffer has the size of the largest field, so field may not exceed QK_CARD_NAME_FIELD.
    // strnlen stops at the field's size, which keeps the copy inside it.
    char buf[QK_CARD_NAME_FIELD] = {};
    size_t n = strnlen(text, field);
    memcpy(buf, text, n);
    // The whole field is sent, zeros included, not just the text. A uuid of 47 characters still
    // has its terminator in the 48-byte field; one of 48 fills it.
    uint32_t count = field;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, buf, 0, &count);
}

}  // namespace

// Null arguments are accepted as nothing to do. log_word itself must not be null, as it is read
// after a successful call. The text is logged only when the data path took it.
int qk_card_uuid_vmware_set(char *args, const uint32_t *log_word)
{
    if (!args)
        return 0;
    uint32_t st = qk_card_send_text(QK_OP_SET_CARD_UUID, QK_CARD_UUID_KIND_VMWARE, args, QK_CARD_UUID_FIELD);
    if (st == 0 && (*log_word & QK_CMD_LOG_CARD))
        QK_LOG(*log_word, QK_CMD_LOG_CARD, "Set card uuid %s\n", args);
    qk_card_report("uuid", st);
    return 0;
}

int qk_card_name_set(char *args, const uint32_t *log_word)
{
    if (!args)
        return 0;
    uint32_t st = qk_card_send_text(QK_OP_SET_CARD_NAME, 0, args, QK_CARD_NAME_FIELD);
    if (st == 0 && (*log_word & QK_CMD_LOG_CARD))
        QK_LOG(*log_word, QK_CMD_LOG_CARD, "Set card name %s\n", args);
    qk_card_report("name", st);
    return 0;
}

int qk_card_ip_set(char *args, const uint32_t *log_word)
{
    if (!args)
        return 0;
    uint32_t addr = 0;
    // The text is refused before any call, so the stored address stays as it was.
    if (qk_parse_ip_address(&addr, args) != 0) {
        qkcmd_refusal("'%s' is not an IPv4 address", args);
        qk_print("card ip (%s) parsing failed\n", args);
        return -1;
    }
    QK_LOG(*log_word, QKDEBUG_DEBUG, "card ip %u\n", addr);
    uint32_t count = 1;
    uint32_t st = qk_dpa_call_indirect1(QK_OP_SET_CARD_MGMT_IP, 0, QK_DPA_FLAG_IN, &addr, sizeof addr, &count);
    if (st == 0)
        QK_LOG(*log_word, QKDEBUG_DEBUG, "Set card ip %08x\n", addr);
    qk_card_report("ip", st);
    return 0;
}

int qk_card_ipv6_set(char *args, const uint32_t *log_word)
{
    if (!args)
        return 0;
    uint8_t addr[16];
    if (qk_parse_ipv6_address(addr, args) != 0) {
        qkcmd_refusal("'%s' is not an IPv6 address", args);
        qk_print("card ipv6 (%s) parsing failed\n", args);
        return -1;
    }
    // The longest text form of an IPv6 address is 45 characters, so this fits with its terminator.
    // It is made before the call because the log lines on both sides of it use it.
    char text[50];
    snprintf_ipv6_address(text, sizeof text, addr);
    QK_LOG(*log_word, QKDEBUG_DEBUG, "card ip v6 %s\n", text);
    uint32_t count = 1;
    uint32_t st = qk_dpa_call_indirect1(QK_OP_SET_CARD_MGMT_IPV6, 0, QK_DPA_FLAG_IN, addr, sizeof addr, &count);
    if (st == 0)
        QK_LOG(*log_word, QKDEBUG_DEBUG, "card ip v6 %s\n", text);
    qk_card_report("ipv6", st);
    return 0;
}

int qssnet_cmd_card_uuid_vmware(char *args) { return qk_card_uuid_vmware_set(args, &qk_debug_print_hsw_cmds); }

int qssnet_cmd_card_name(char *args) { return qk_card_name_set(args, &qk_debug_print_hsw_cmds); }

int qssnet_cmd_card_ip(char *args) { return qk_card_ip_set(args, &qk_debug_print_hsw_cmds); }

int qssnet_cmd_card_ipv6(char *args) { return qk_card_ipv6_set(args, &qk_debug_print_hsw_cmds); }

// Unlike the other card commands, missing arguments are an error here and give -1.
int qssnet_cmd_upd_level(char *args)
{
    if (!args) {
        qk_print("Card ESX Update Level (%s) parsing failed\n", "NULL");
        return -1;
    }
    // The level is one byte: a value the byte cannot hold is refused, not
    // cut to its low byte.
    uint8_t level;
    if (!qk_cmd_number(args, "update level", 0, 255, &level)) {
        qk_print("Card ESX Update Level (%s) parsing failed\n", args);
        return -1;
    }
    uint32_t count = 1;
    uint32_t st = qk_dpa_call_indirect1(QK_OP_SET_CARD_UPD_LVL, 0, QK_DPA_FLAG_IN, &level, sizeof level, &count);
    if (st == 0)
        CMD_LOG(QKDEBUG_DEBUG, "Set ESX update level :%d \n", level);
    qk_card_report("update level", st);
    return 0;
}

namespace {

constexpr const char *QK_PORT_MODE_USAGE =
    "Usage: hswcmd set port-mode {trunk|access} [native-vlan <vlan>] ltl <ltl-num>\n";

// The message, then the command's usage line: 1.
int qk_port_mode_fail(const char *usage, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Always returns 1, so a caller can print and leave in one return statement. The usage text goes
// through "%s", so a percent sign in it is not taken for a conversion.
int qk_port_mode_fail(const char *usage, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    qk_vprint(format, ap);
    va_end(ap);
    qk_print("%s", usage);
    return 1;
}

// The first n characters of the word at text.
void qk_port_mode_word(char *out, size_t n, const char *text)
{
    // The size passed on counts the terminator, so out must hold n + 1 bytes: the callers give 9
    // for a buffer of 10 and 11 for one of 12.
    strncpy_until_space(out, n + 1, text);
}

}  // namespace

int qssnet_cmd_set_port_mode_and_native_vlan(char *args)
{
    return qk_port_mode_and_native_vlan_set(args, "qssnet_cmd_set_port_mode_and_native_vlan", QK_PORT_MODE_USAGE,
                                            &qk_debug_print_hsw_cmds);
}

// The position of a word decides its role: the first is the mode, the second and fourth are
// keywords, the third and fifth their values. "access native-vlan 100 ltl 60" sends {0, 100} under
// key 60, and "trunk ltl 60" sends {1, 4096} under the same key. Nothing is sent until all words
// have been checked.
int qk_port_mode_and_native_vlan_set(char *args, const char *fn, const char *usage, const uint32_t *log_word)
{
// Uses the parameter log_word, so it works only inside this function, and it is undefined again
// after the last log line.
#define PM_LOG(...) QK_LOG(*log_word, QKDEBUG_DEBUG, __VA_ARGS__)
    PM_LOG("%s: Args=(%s)\n", fn, args ? args : "NULL");
    if (!args)
        return qk_port_mode_fail(usage, "No valid parameters specified.\n");

    uint32_t mode = QK_PORT_MODE_ACCESS;
    // -1 means "not given" and lies outside both accepted ranges. want_ltl remembers which keyword
    // came last, and so what the next number is.
    int ltl = -1, vlan = -1;
    bool saw_ltl = false, saw_nv = false, want_ltl = false;
    int argc = 0;
    for (char *w = args; w && *w; w = qk_find_next_arg(w)) {
        argc++;
        PM_LOG("%s: argc=%d args=(%s)\n", fn, argc, w);
        if (argc == 1) {
            char word[10];
            qk_port_mode_word(word, 9, w);
            // Compares only the start of the word, so "trunking" counts as trunk too. The same
            // holds for the keywords below.
            if (strncmp(word, "trunk", 5) == 0)
                mode = QK_PORT_MODE_TRUNK;
            else if (strncmp(word, "access", 6) == 0)
                mode = QK_PORT_MODE_ACCESS;
            else
                return qk_port_mode_fail(usage, "Invalid port mode %s\n", word);
        } else if (argc == 2 || argc == 4) {
            char word[12];
            qk_port_mode_word(word, 11, w);
            if (strncmp(word, "native-vlan", 11) == 0) {
                // Fixes the order of the two options: "access ltl 20 native-vlan 5" stops at its
                // fourth word.
                if (saw_ltl)
                    return qk_port_mode_fail(usage, "Specify the native-vlan before the LTL.\n");
                want_ltl = false;
            } else if (strncmp(word, "ltl", 3) == 0) {
                saw_ltl = true;
                want_ltl = true;
            } else {
                return qk_port_mode_fail(usage, "Unknown argument %s\n", word);
            }
        } else if (argc == 3 || argc == 5) {
            // The whole word: a longer one is not read as its first digits.
            int value;
            if (want_ltl) {
                // The limits 18 to 1047 span the physical NICs, virtual NICs and port channels of
                // the LTL ranges, leaving out the internal and the flooding LTLs.
                if (!qk_cmd_number(w, "LTL", QK_PORT_MODE_LTL_MIN, QK_PORT_MODE_LTL_MAX, &value))
                    return qk_port_mode_fail(usage, "LTL number must be between %d and %d inclusive.\n",
                                             QK_PORT_MODE_LTL_MIN, QK_PORT_MODE_LTL_MAX);
                ltl = value;
                PM_LOG("%s: ltl=%d\n", fn, ltl);
            } else {
                if (!qk_cmd_number(w, "VLAN", 1, QK_PORT_MODE_VLAN_MAX, &value)) {
                    // w points into the argument text and runs on to its end, so the single word
                    // is copied out for the message.
                    char word[16];
                    strncpy_until_space(word, sizeof word, w);
                    return qk_port_mode_fail(usage, "VLAN %s is out of range 1-%d.\n", word, QK_PORT_MODE_VLAN_MAX);
                }
                vlan = value;
                saw_nv = true;
                PM_LOG("%s: vlan=%d\n", fn, vlan);
            }
        } else {
            return qk_port_mode_fail(usage, "Too many parameters to the command.\n");
        }
    }
    PM_LOG("saw_nv=%d saw_ltl=%d\n", saw_nv, saw_ltl);
#undef PM_LOG
    // Also catches an empty argument text, for which the loop never runs, and a final "ltl"
    // without its number.
    if (ltl < 0)
        return qk_port_mode_fail(usage, "You need to specify an LTL.\n");
    // An access port must be given its VLAN, but a trunk may leave it out. The 4096 sent then is
    // one above the largest VLAN accepted from the user, so it cannot be mistaken for a typed one.
    if (!saw_nv) {
        if (mode == QK_PORT_MODE_ACCESS)
            return qk_port_mode_fail(usage, "Need to specify native (access) VLAN\n");
        vlan = (int)QK_NATIVE_VLAN_KEEP;
    }
    // The LTL is not in the record but goes as the key. The cast is sound because a negative ltl
    // has already been refused.
    qk_port_mode_vlan_t rec = {mode, (uint32_t)vlan};
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(QK_OP_SET_PORT_MODE_AND_NATIVE_VLAN, (uint32_t)ltl, QK_DPA_FLAG_IN, &rec, sizeof rec,
                              &count) != 0) {
        qk_print("Failed to set port mode and/or native VLAN.\n");
        return 1;
    }
    return 0;
}
