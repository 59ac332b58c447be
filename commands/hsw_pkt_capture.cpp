// Capture settings: which stages capture, for which port, VLAN or
// segment, and with which filter.
#include "hsw_pkt_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_pktlog_cmd.h"
#include "hsw_rcli.h"
#include "if_name.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmdparse.h"
#include "qk_log.h"
#include "qk_byteorder.h"

namespace {

// Turns the words of the capture, cancel and display commands into one qk_hswpkt_args record and
// sends capture settings to the data path. The command handlers zero the record and set its mode;
// qk_hswpkt_parse_cmd then picks a row of stage_rows and passes the remaining words to the local
// parser, whose steps fill the same record. A filter is compiled during the parse but handed over
// only once the parse has succeeded. Zero in the LTL, VLAN and VNID fields means not given, and
// the handlers derive the call's selector from that.
constexpr uint16_t QK_OP_GET_NEXT_VALID_PORT = 25;
constexpr uint16_t QK_OP_GET_PORT_INFO = 44;
constexpr uint32_t QK_PORT_KEY_RESOLVED = 1u << 25;
// Port records are read as raw bytes at fixed offsets, so this size and the name offset must match
// the data path's layout.
constexpr uint32_t QK_PORT_INFO_BYTES = 1148;
constexpr uint32_t QK_PORT_INFO_NAME = 787;
// Uplink N has LTL 18 + N for N from 0 to 31: vmnic0 is 18 and vmnic31 is 49.
constexpr uint32_t QK_UPLINK_FIRST_LTL = 18, QK_UPLINKS = 32;

// One stage keyword and the qualifiers its stage takes. Where ltl or vlan is false, the number
// typed after that word is stepped over unread: after "cpu vlan 5" the VLAN field is still 0.
struct stage_row {
    const char *keyword;
    uint16_t stage;
    bool ltl, vlan, vnid, filter;
};

// The position of one row matters: qk_hswpkt_parse_cmd reaches all-stages as stage_rows[11], so a
// row inserted before it must move that index too.
const stage_row stage_rows[] = {
    {"ingress", 1, true, true, false, true},
    {"egress", 2, true, true, true, true},
    {"flood", 3, false, false, false, false},
    {"span", 4, false, false, false, false},
    {"dbus", 5, false, false, false, false},
    {"cpu", 6, false, false, false, false},
    {"inband", 7, false, false, false, false},
    {"drop", 8, true, true, false, true},
    {"bad", 9, true, false, false, false},
    {"aipc", 10, false, false, false, false},
    {"pre-ingress", 11, true, true, true, true},
    // The filter parser itself refuses all stages.
    {"all-stages", 12, true, true, false, true},
    {"debug", 13, false, false, false, false},
    {"error", 14, false, false, false, false},
};

// Indexed by stage number. The empty strings at 0 and 12 hold places; 12 is the parser's
// all-stages value.
const char *const stage_names[] = {"",     "Ingress", "Egress", "Flood",  "Span", "Dbus", "Cpu",        "Inband",
                                   "Drop", "Bad",     "Aipc",   "Pre-Ingress", "",  "Debug", "Error"};

// Lets null pass through, so calls can be chained: next(next(w1)) gives null when the first word
// is already missing.
const char *next(const char *w)
{
    return w ? qk_find_next_arg(w) : nullptr;
}

// False for a missing word, so an optional word can be tested without a null check first.
bool is(const char *w, const char *keyword)
{
    return w && stris(w, keyword) == 0;
}

// The count after "all" or "last": more than the log shows counts as all.
bool count_word(const char *w, uint16_t *count)
{
    int64_t n;
    // Read into a wide type and clamped before the cast: 70000 becomes 10000, where a bare cast to
    // 16 bits would give 4464.
    if (!qk_cmd_number(w, "count", 0, INT32_MAX, &n))
        return false;
    *count = (uint16_t)(n > 10000 ? 10000 : n);
    return true;
}

// Words are pointers into one argument line, so a single word has to be copied out before it is
// printed or looked up. The result is buf itself and lives as long as the caller's array.
const char *word(const char *w, char *buf, size_t size)
{
    strncpy_until_space(buf, size, w ? w : "");
    return buf;
}

// The idle-port rule: a port never configured.
bool port_is_idle(const uint8_t *r)
{
    uint32_t ltl = qk_get_host32(r);
    // The port is idle when all of these tests hold; LTLs 1040 to 1047 are exempt and never count
    // as idle. The tests read as far as the name offset, so r must be a full port record.
    return !(ltl >= 1040 && ltl <= 1047) && qk_get_host16(r + 32) == 1 && r[24] == 0 && r[25] == 2 && r[27] != 1 &&
           r[26] != 1 && qk_get_host32(r + 16) == 0 && r[592] == 0 && r[QK_PORT_INFO_NAME] == 0;
}

// The parse, its state between the steps.
struct parser {
    // The caller's record, filled in place. A refusal can leave it partly filled, so its contents
    // count only after a result of 0.
    qk_hswpkt_args *a;
    // Must be set before any step runs, since the steps read it without a null check.
    const stage_row *row;

    int trailing(const char *x);
    int filter_at(const char *f);
    int after_ltl_in_vlan(const char *w3);
    int qualifiers(const char *w);
    // Resolves an interface word into the LTL field: 0, or -1 after the
    // message.
    int resolve(const char *n);
};

// Reads the closing "all" or "last" with its optional count and cookie. Other words are passed
// over with 0, and "last" without a number leaves the count at 0, which the display command turns
// into one entry.
int parser::trailing(const char *x)
{
    if (!x)
        return 0;
    if (is(x, "all") || is(x, "last")) {
        if (is(x, "all"))
            a->count = 10000;
        const char *y = next(x);
        if (y && !is(y, "cookie") && !is(y, "vlan") && !count_word(y, &a->count))
            return -1;
        // The cookie search starts behind the last word used: at "10" for "last 10 cookie 20", at
        // "last" for "last cookie 20".
        return qk_hswpkt_set_cookie(y && !is(y, "cookie") && !is(y, "vlan") ? y : x, a);
    }
    return 0;
}

// A stage without filters gets a notice, not a refusal, and the command goes on without one.
// filter_given is set only after the filter compiled, so the handler can rely on a->filter when it
// is 1.
int parser::filter_at(const char *f)
{
    if (!row->filter) {
        hsw_rcli_print("Filter not supported on this stage \n");
        return trailing(next(f));
    }
    if (filter(row->stage, f, &a->filter) != 0)
        return -1;
    a->filter_given = 1;
    return trailing(next(f));
}

// After a VLAN and a port only a filter may follow. Another word is reported and stepped over, and
// the rest is still read for paging words.
int parser::after_ltl_in_vlan(const char *w3)
{
    if (!w3)
        return 0;
    if (is(w3, "filter"))
        return filter_at(w3);
    char b[64];
    hsw_rcli_print("Incorrect Syntax. Filter expected in place of %s \n", word(w3, b, sizeof b));
    return trailing(next(w3));
}

// Callers test row->ltl first, so a port is not looked up for a stage that has none. The -1 must
// be caught before the cast, which would make it LTL 65535.
int parser::resolve(const char *n)
{
    char name[10];
    word(n, name, sizeof name);
    int ltl = hsw_get_ltl_from_ifname(name);
    if (ltl == -1) {
        printf("Wrong interface name \n");
        fflush(stdout);
        return -1;
    }
    a->ltl = (uint16_t)ltl;
    return 0;
}

// Handles the first word after the stage and whatever may follow it. Keywords are tested before
// the device-name lookup at the end, so a device named like a keyword cannot be reached by its
// name.
int parser::qualifiers(const char *w)
{
    if (!w)
        return 0;
    if (is(w, "vlan") || is(w, "vnid")) {
        const char *v = next(w);
        if (!v)
            return -1;
        if (is(w, "vnid") && row->vnid) {
            if (!qk_cmd_number(v, "VNID", 1, 0xffffff, &a->vnid))
                return -1;
        } else if (row->vlan) {
            if (!qk_cmd_number(v, "VLAN", QK_CMD_VLAN_MIN, QK_CMD_VLAN_MAX, &a->vlan))
                return -1;
        }
        const char *w2 = next(v);
        if (!w2)
            return 0;
        if (is(w2, "ltl")) {
            const char *l = next(w2);
            if (!l)
                return -1;
            if (row->ltl && !qk_cmd_number(l, "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &a->ltl))
                return -1;
            return after_ltl_in_vlan(next(l));
        }
        if (is(w2, "interface")) {
            const char *n = next(w2);
            if (!n)
                return -1;
            if (row->ltl && resolve(n) != 0)
                return -1;
            return after_ltl_in_vlan(next(n));
        }
        if (is(w2, "filter"))
            return filter_at(w2);
        char b[64];
        hsw_rcli_print("Incorrect Syntax. Could not recognize the argument %s \n", word(w2, b, sizeof b));
        return trailing(next(w2));
    }
    if (is(w, "ltl")) {
        const char *l = next(w);
        if (!l)
            return -1;
        if (row->ltl && !qk_cmd_number(l, "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &a->ltl))
            return -1;
        const char *w2 = next(l);
        if (!w2)
            return 0;
        if (is(w2, "filter"))
            return filter_at(w2);
        // The order is fixed: "vlan 10 ltl 50" is accepted, "ltl 50 vlan 10" is refused here.
        if (is(w2, "vlan")) {
            hsw_rcli_print("vlan argument unexpected after ltl.\n");
            return -1;
        }
        return trailing(w2);
    }
    if (is(w, "interface")) {
        // A port typed as an interface is refused on a stage without ports, while the "ltl" form
        // above only steps over its number.
        if (!row->ltl) {
            hsw_rcli_print("Interface cannot be mentioned on this stage \n");
            return -1;
        }
        const char *n = next(w);
        if (!n)
            return 0;
        if (resolve(n) != 0)
            return -1;
        const char *w2 = next(n);
        if (!w2)
            return 0;
        if (is(w2, "filter"))
            return filter_at(w2);
        return trailing(w2);
    }
    if (is(w, "all")) {
        a->count = 10000;
        return qk_hswpkt_set_cookie(w, a);
    }
    if (is(w, "last"))
        return trailing(w);
    if (is(w, "filter")) {
        hsw_rcli_print("Filter cannot be set only on a stage. Mention either of ltl or vlan arguments. \n");
        return -1;
    }
    // A host device name: its port by the data path's lookup.
    uint8_t info[QK_PORT_INFO_BYTES] = {};
    // The record is both question and answer: the name goes in at its own offset, and the LTL
    // comes back in the first four bytes. A failed lookup leaves ltl at 0, so the command goes on
    // for the whole stage, as the message says.
    word(w, reinterpret_cast<char *>(info + QK_PORT_INFO_NAME), 64);
    uint32_t count = 1;
    uint32_t ltl = 0;
    if (qk_dpa_call_indirect1(QK_OP_GET_PORT_INFO_FROM_IFNAME, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, info, sizeof info,
                              &count) == 0) {
        ltl = qk_get_host32(info);
    } else {
        hsw_rcli_print("Interface Name could not be resolved.\n");
        hsw_rcli_print("Please type hswcmd show port to find the LTL");
        hsw_rcli_print("value and use that instead of interface name\n");
        hsw_rcli_print("For now,only the stage is used as the argument \n");
    }
    if (!row->ltl)
        return trailing(next(w));
    a->ltl = (uint16_t)ltl;
    const char *nx = next(w);
    if (is(nx, "vlan")) {
        const char *v = next(nx);
        if (v && !qk_cmd_number(v, "VLAN", QK_CMD_VLAN_MIN, QK_CMD_VLAN_MAX, &a->vlan))
            return -1;
        return trailing(next(v));
    }
    return trailing(nx);
}

// Sends one record; the flags make spec both input and output, so the call may write to it.
uint32_t capture_call(uint32_t selector, qk_pkt_capture_spec *spec)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(QK_OP_SET_PACKET_CAPTURE_FIELDS, selector, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, spec,
                                 sizeof *spec, &count);
}

}  // namespace

const char *hsw_pkt_stage_str(uint32_t stage)
{
    return stage < std::size(stage_names) ? stage_names[stage] : "";
}

bool hsw_pkt_stage_has_filter_slot(uint32_t stage)
{
    return stage == 1 || stage == 2 || stage == 8 || stage == 11;
}

// Looks at the words after w for "cookie N" or "vlan X cookie N". The caller passes the last word
// it has used, not the cookie word itself.
int qk_hswpkt_set_cookie(const char *w, qk_hswpkt_args *a)
{
    const char *w1 = next(w);
    if (!w1) {
        // With nothing more on the line, a command from the daemon starts paging at 0 and the tool
        // gets -1, no cookie. When other words follow without a cookie, the -1 set by
        // qk_hswpkt_parse_cmd stays.
        a->cookie = hsw_rcli_fromdpa ? 0 : -1;
        return 0;
    }
    const char *v = nullptr;
    if (is(w1, "cookie")) {
        v = next(w1);
    } else if (is(w1, "vlan")) {
        const char *x = next(next(w1));
        if (is(x, "cookie"))
            v = next(x);
    }
    if (v && !qk_cmd_number(v, "cookie", QK_CMD_COOKIE_MIN, QK_CMD_COOKIE_MAX, &a->cookie))
        return -1;
    return 0;
}

// Uplinks are computed from their number without a call. Other names are found by walking the
// valid ports and comparing each port's short name, so the cost grows with the number of ports.
int hsw_get_ltl_from_ifname(const char *name)
{
    if (!name)
        return -1;
    if (strncmp(name, "vmnic", 5) == 0) {
        // Past the last uplink there is no port: not "every port" (LTL 0).
        uint32_t n;
        if (!qk_cmd_number(name + 5, "uplink number", 0, QK_UPLINKS - 1, &n))
            return -1;
        return (int)(QK_UPLINK_FIRST_LTL + n);
    }
    // All ones asks for the first valid port; after that each call gets the last LTL seen.
    uint32_t ltl = 0xffffffffu;
    for (;;) {
        // The walk ends when the call fails or the LTL does not rise. Without the second test, a
        // repeated LTL would keep the loop running for ever.
        uint32_t next_ltl = 0, count = 1;
        if (qk_dpa_call_indirect1(QK_OP_GET_NEXT_VALID_PORT, ltl, QK_DPA_FLAG_OUT, &next_ltl, sizeof next_ltl,
                                  &count) != 0 ||
            (ltl != 0xffffffffu && next_ltl <= ltl))
            return -1;
        ltl = next_ltl;
        uint8_t r[QK_PORT_INFO_BYTES] = {};
        if (qk_dpa_call_indirect1(QK_OP_GET_PORT_INFO, ltl | QK_PORT_KEY_RESOLVED, QK_DPA_FLAG_OUT, r, sizeof r,
                                  &count) != 0 ||
            port_is_idle(r))
            continue;
        // Stays in place for ports with interface index 0, so the name "Internal" finds the first
        // such port that is not idle.
        char short_name[16] = "Internal";
        uint32_t if_index = qk_get_host32(r + 4);
        if (if_index != 0)
            snprintf_if_index_short(short_name, 10, (if_index_t)if_index);
        if (qk_strncasecmp(short_name, name, 10) == 0)
            return (int)ltl;
    }
}

// Resets only the entry marks and the cookie; the other fields rely on the caller having zeroed
// the record. Display commands start with a format word and may select by entry, all or last; what
// remains is a stage and its qualifiers, as in the other modes.
int qk_hswpkt_parse_cmd(char *args, qk_hswpkt_args *a)
{
    if (!args || !a)
        return -1;
    a->entry_given = 0;
    a->entry_zero = 0;
    a->cookie = -1;
    const char *w = args;
    while (*w == ' ' || *w == '\t')
        w++;
    if (!*w)
        return -1;
    if (a->mode == QK_HSWPKT_MODE_DISPLAY) {
        // The first display word is consumed as the format whatever it is. An unknown one gives 0,
        // which the packet printer reports.
        a->format = is(w, "brief") ? 1 : is(w, "detail") ? 2 : 0;
        w = next(w);
        if (!w)
            return -1;
        if (is(w, "entry")) {
            const char *n = next(w);
            if (!n)
                return -1;
            int64_t e;
            // The lower bound is open so that a negative number gets through to the message of its
            // own below.
            if (!qk_cmd_number(n, "entry", INT64_MIN, 65536, &e))
                return -1;
            if (e < 0) {
                qkcmd_refusal("entry %lld is below 0", (long long)e);
                hsw_rcli_print("Invalid Entry specified\n");
                return -1;
            }
            // A fetch returns the entry after its cursor, so entry 5 is stored as 4. Entry 0 has
            // no number before it and is marked by entry_zero instead; the top value 65536 is
            // stored as 65535 and still fits 16 bits.
            a->entry_index = (uint16_t)(e > 0 ? e - 1 : 0);
            a->entry_zero = e == 0;
            a->entry_given = 1;
            return 0;
        }
        if (is(w, "all")) {
            a->all = 1;
            return qk_hswpkt_set_cookie(w, a);
        }
        if (is(w, "last")) {
            const char *n = next(w);
            if (is(n, "cookie"))
                n = nullptr;
            // The default when "last" has no number, as in "brief last" or "brief last cookie 5".
            a->count = 25;
            if (n && !count_word(n, &a->count))
                return -1;
            a->stage = QK_HSWPKT_ALL_STAGES;
            return qk_hswpkt_set_cookie(n ? n : w, a);
        }
    }
    parser p{a, nullptr};
    for (const stage_row &r : stage_rows)
        if (is(w, r.keyword))
            p.row = &r;
    if (p.row && p.row->stage == 13 && a->mode != QK_HSWPKT_MODE_DISPLAY) {
        hsw_rcli_print("Packet Capture cannot be enabled for Debug Packets.Debug packets can only be displayed\n");
        return -1;
    }
    if (p.row && p.row->stage == 14 && a->mode != QK_HSWPKT_MODE_DISPLAY) {
        hsw_rcli_print("Packet Capture cannot be enabled for Errored Packets.Errored Packets can only be displayed.\n");
        return -1;
    }
    if (!p.row) {
        if (a->mode == QK_HSWPKT_MODE_CANCEL) {
            hsw_rcli_print("Cancelling all the filters. \n");
            p.row = &stage_rows[11];
            a->stage = QK_HSWPKT_ALL_STAGES;
            // Without a stage word, w is already the first qualifier, as in "ltl 50", so it is
            // passed on itself and not the word after it.
            return p.qualifiers(w);
        }
        char b[64];
        qk_cmd_refuse_word("stage", w);
        hsw_rcli_print("Stage \"%s\" could not be identified \n", word(w, b, sizeof b));
        return -1;
    }
    a->stage = p.row->stage;
    return p.qualifiers(next(w));
}

int hsw_pkt_cmd_capture(char *args)
{
    if (!args || !*args) {
        hsw_rcli_print("Invalid Syntax. Please type hswpkt help to view syntax\n");
        return -1;
    }
    qk_hswpkt_args a = {};
    a.mode = QK_HSWPKT_MODE_CAPTURE;
    if (qk_hswpkt_parse_cmd(args, &a) != 0) {
        hsw_rcli_print("Please type hswpkt help to view syntax\n");
        return -1;
    }
    // The selector names the fields that count: 1 neither port nor VLAN, 2 port, 3 VLAN, 4 both, 5
    // port and VNID. With VLAN 10 and LTL 50 it is 4.
    uint32_t selector = a.ltl == 0 ? (a.vlan == 0 ? 1 : 3) : a.vlan != 0 ? 4 : a.vnid != 0 ? 5 : 2;
    // Tested before the filter or the capture setting is touched, so this early return changes
    // nothing.
    if (a.stage == 10) {
        qk_pktlog_info info;
        if (hsw_pktlog_get_info(&info) != 0) {
            hsw_rcli_print("Could not get packet log info\n");
            return -1;
        }
        if (info.capture_size < QK_PKTLOG_CAPTURE_DEFAULT) {
            hsw_rcli_print("Warning : Packet Capture Size is less than %d bytes\n", (int)QK_PKTLOG_CAPTURE_DEFAULT);
            hsw_rcli_print("AIPC Capture Not Started. Please set capture size to a \n");
            hsw_rcli_print("value greater than or equal to %d bytes so as ", (int)QK_PKTLOG_CAPTURE_DEFAULT);
            hsw_rcli_print("to capture AIPC packets .\n");
            return 0;
        }
    }
    // The stage's filter changes only with an accepted command: the new one,
    // or none.
    if (hsw_pkt_stage_has_filter_slot(a.stage))
        qk_hswpkt_filter_handover(a.stage, nullptr);
    if (a.filter_given && qk_hswpkt_filter_handover(a.stage, &a.filter) != 0)
        qk_print("Failed to set the filter string in the data-path \n");
    qk_pkt_capture_spec spec = {a.stage, a.ltl, a.vlan, QK_CAPTURE_ACTION_ON, a.vnid};
    if (capture_call(selector, &spec) == 0)
        hsw_rcli_print("Successfully set packet capture specification \n");
    else {
        hsw_rcli_print(" Could not set packet capture specifications \n");
        return -1;
    }
    return 0;
}

int hsw_pkt_cmd_cancel_capture(char *args)
{
    qk_hswpkt_args a = {};
    a.mode = QK_HSWPKT_MODE_CANCEL;
    if (!args || !*args || qk_hswpkt_parse_cmd(args, &a) != 0) {
        hsw_rcli_print("Invalid Syntax. Please type hswpkt help to view syntax\n");
        return -1;
    }
    uint32_t selector = a.ltl == 0 ? (a.vlan == 0 ? 1 : 3) : (a.vlan == 0 ? 2 : 4);
    qk_pkt_capture_spec spec = {a.stage, a.ltl, a.vlan, QK_CAPTURE_ACTION_OFF, 0};
    if (capture_call(selector, &spec) != 0) {
        hsw_rcli_print(" Could not disable packet capture specifications \n");
        return -1;
    }
    hsw_rcli_print("Successfully disabled packet Capture Specification \n");
    // The filter slot is cleared only after the capture was turned off, so a failed cancel keeps
    // the stage's filter.
    if (hsw_pkt_stage_has_filter_slot(a.stage) && qk_hswpkt_filter_handover(a.stage, nullptr) != 0) {
        hsw_rcli_print("Failed to set the filter string in the data-path \n");
        return -1;
    }
    return 0;
}

int hsw_pkt_cmd_show_capture_info(char *)
{
    // Ends at 11 because 12 only means all stages to the parser, and 13 and 14 are refused for
    // capture.
    for (uint16_t stage = 1; stage <= 11; stage++) {
        qk_pkt_capture_spec spec = {};
        spec.stage = stage;
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(QK_OP_GET_PACKET_CAPTURE_FIELDS, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &spec,
                                  sizeof spec, &count) != 0) {
            hsw_rcli_print("Unable to get capture info \n");
            return -1;
        }
        if (spec.action != QK_CAPTURE_ACTION_ON)
            continue;
        hsw_rcli_print(" Stage : %s\n", hsw_pkt_stage_str(stage));
        if (spec.ltl == 0)
            hsw_rcli_print("     LTL : Unspecified \n");
        else
            hsw_rcli_print("     LTL : %d\n", spec.ltl);
        if (spec.vlan == 0)
            hsw_rcli_print("    VLAN : Unspecified \n");
        else
            hsw_rcli_print("    VLAN : %d\n", spec.vlan);
        if (spec.vnid != 0)
            hsw_rcli_print("    VNID : %d\n", (int)spec.vnid);
        char text[QK_FILTER_TEXT_SIZE] = {};
        uint32_t len = sizeof text;
        // The element size is 0 and len counts the text bytes, so the buffer size goes in through
        // len. The last byte is then forced to zero, which keeps the print inside the buffer.
        uint32_t st = qk_dpa_call_indirect1(QK_OP_GET_FILTER_STRING, stage, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, text,
                                            0, &len);
        text[sizeof text - 1] = '\0';
        if (st == 0)
            hsw_rcli_print("    Filter : %s \n", text);
        else if (st == 2)
            hsw_rcli_print("Failed to get the filter string from datapath \n");
    }
    return 0;
}
