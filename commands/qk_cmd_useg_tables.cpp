// Micro-segmentation table commands: the brief listing of every table's
// rule-set names, one table's rule sets with their rules and bound ports,
// and the binding of a port to a table.
#include "qk_cmd_useg_tables.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <hsw/qk_useg_rec.h>

#include "bitset.h"
#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"

namespace {

enum : uint16_t { OP_BRIEF = 1097, OP_INFO = 1100, OP_SET_TBL = 1101 };
const char *const RULE = "=======================================";
const char *const INFO_USAGE = "Usage: show microsegment tables info <tbl-id> \n";
const char *const SET_USAGE = "Usage: hswcmd set useg tbl <integer> ltl <ltl-num>\n";

// Rows printed of the current large table, across its replies.
uint32_t brief_rows_seen;

// The word at text (up to its blank), at most max characters.
std::string word_at(const char *text, size_t max)
{
    // With text "100 ltl 5" this yields "100". The result is a copy, so the argument line itself
    // stays unchanged.
    size_t n = strcspn(text, " \t\n");
    return std::string(text, n < max ? n : max);
}

// A table id: the whole word an unsigned 64-bit number (base 0). False
// for a word that is none.
bool table_id_of(const std::string &w, uint64_t *id)
{
    // strtoull accepts a sign and would turn "-1" into 18446744073709551615, so signed words are
    // refused before it runs.
    if (w.empty() || w[0] == '-' || w[0] == '+')
        return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    unsigned long long v = strtoull(w.c_str(), &end, 0);
    // The whole word must be consumed: "0x10" gives 16 and "010" gives 8, while "12ab" stops at
    // the a and is refused. On refusal *id keeps the caller's value.
    if (end == w.c_str() || *end != '\0' || errno == ERANGE)
        return false;
    *id = v;
    return true;
}

// Copies one byte less than the field and terminates it, so a name that fills the whole field
// still prints and travels in a cursor as a proper string.
void copy_eppdn(char *to, const char *from)
{
    memcpy(to, from, QK_USEG_EPPDN_LEN - 1);
    to[QK_USEG_EPPDN_LEN - 1] = '\0';
}

}  // namespace

// Walks all tables with one call a pass: each reply carries rows and the position that the next
// request must send back. The walk ends at a reply whose step is 0.
int qk_show_useg_cfg_tbl_brief(char *)
{
    hsw_rcli_printf("%-30s  %-50s\n", "TBL-ID", "EPPDN");
    qk_useg_brief_cursor cursor = {};
    auto reply = std::make_unique<qk_useg_brief_reply>();
    for (;;) {
        *reply = {};
        // The reply is cleared before every call, so one left unwritten reads as no rows and step
        // 0, which ends the loop.
        uint32_t count = 1;
        uint32_t count2 = 1;
        qk_dpa_call_indirect2(OP_BRIEF, 0, 11, &cursor, sizeof cursor, &count, reply.get(), sizeof *reply, &count2);
        const qk_useg_brief_reply &r = *reply;
        auto row = [&](uint32_t i) {
            char name[QK_USEG_EPPDN_LEN];
            copy_eppdn(name, r.rows[i].eppdn);
            hsw_rcli_printf("%llu  %s\n", (unsigned long long)r.rows[i].table_id, name);
        };
        // count is the table's total. Up to the maximum, the rows are all in this reply; above it,
        // they are spread over several replies and rows_n tells how many came in this one.
        if (r.count <= QK_USEG_BRIEF_ROWS_MAX) {
            for (uint32_t i = 0; i < r.count; i++)
                row(i);
            if (r.count)
                hsw_rcli_printf("EPCP Count: %u \n", r.count);
        } else {
            uint32_t n = r.rows_n < QK_USEG_BRIEF_ROWS_MAX ? r.rows_n : QK_USEG_BRIEF_ROWS_MAX;
            // The total line waits until all rows have been seen. If the maximum were 20, a table
            // of 50 rows arriving as 20, 20 and 10 would print its total after the third reply,
            // and the counter would return to 0 for the next large table.
            brief_rows_seen += n;
            for (uint32_t i = 0; i < n; i++)
                row(i);
            if (brief_rows_seen >= r.count) {
                brief_rows_seen = 0;
                hsw_rcli_printf("EPCP Count: %u \n", r.count);
            }
        }
        // The position is handed back exactly as the reply gave it; without this the next call
        // would ask for the same place again.
        cursor.table_id = r.table_id;
        copy_eppdn(cursor.eppdn, r.eppdn);
        cursor.slot = r.slot;
        cursor.step = r.step;
        if (r.error)
            hsw_rcli_printf("Error condition hit with this table, please check logs\n\n");
        // The global totals are taken from this last reply only. An error flag alone does not stop
        // the walk.
        if (r.step == 0) {
            hsw_rcli_printf("Global table count %d\n", (int)r.tables);
            hsw_rcli_printf("Global EPCP count %d\n", (int)r.rulesets);
            return 0;
        }
    }
}

// Takes exactly one word, the table id, and prints one rule set a reply until the reply says there
// are no more. Returns 1 on a bad argument or a failed call, 0 otherwise.
int qk_show_useg_cfg_tbl_info(char *args)
{
    if (!args || !*args) {
        hsw_rcli_printf("No valid parameters specified.\n");
        hsw_rcli_printf("%s", INFO_USAGE);
        return 1;
    }
    // The limit of 40 is above the 20 digits of the largest 64-bit number, so a somewhat longer
    // number arrives whole and is refused as overflowing.
    std::string w = word_at(args, 40);
    if (qk_find_next_arg(args)) {
        hsw_rcli_printf("Too many parameters to the command.\n");
        hsw_rcli_printf("%s", INFO_USAGE);
        return 1;
    }
    uint64_t id;
    if (!table_id_of(w, &id)) {
        qkcmd_refusal("table id '%s' is not a number", w.c_str());
        hsw_rcli_printf("%s", INFO_USAGE);
        return 1;
    }
    hsw_rcli_printf("Table: %llu\n", (unsigned long long)id);
    qk_useg_info_cursor cursor = {};
    cursor.table_id = id;
    // Allocated before the loop because the port bitmap is read from the last reply after the loop
    // ends.
    auto reply = std::make_unique<qk_useg_info_reply>();
    for (;;) {
        *reply = {};
        uint32_t count = 1;
        uint32_t count2 = 1;
        if (qk_dpa_call_indirect2(OP_INFO, 0, 11, &cursor, sizeof cursor, &count, reply.get(), sizeof *reply,
                                  &count2) != 0) {
            hsw_rcli_printf("Table entry %llu does not exist\n", (unsigned long long)id);
            return 1;
        }
        const qk_useg_info_reply &r = *reply;
        char name[QK_USEG_EPPDN_LEN];
        copy_eppdn(name, r.eppdn);
        hsw_rcli_printf("%s\nEPPDN\n%s\n%s\n", RULE, RULE, name);
        hsw_rcli_printf("Mac rulesets in this EPPDN\n%s\n", RULE);
        // The second bound keeps the index inside the reply's arrays whatever count the reply
        // carries; the IP loop below does the same.
        for (uint32_t i = 0; i < r.nmac && i < QK_USEG_MAX_RULES; i++) {
            char mac[24];
            snprintf_mac_address(mac, sizeof mac, r.mac[i]);
            hsw_rcli_printf("%18s\n", mac);
        }
        hsw_rcli_printf("IP rulesets in this EPPDN\n%s\n", RULE);
        for (uint32_t i = 0; i < r.nip && i < QK_USEG_MAX_RULES; i++) {
            char ip[20];
            // The reply holds addresses in host order, and the formatter takes network order.
            snprintf_ip_address(ip, sizeof ip, htonl(r.ip[i]));
            hsw_rcli_printf("%s/%d\n", ip, r.plen[i]);
        }
        hsw_rcli_printf("Num of dup ip  ruleset downloads:%d\n", (int)r.ip_dups);
        hsw_rcli_printf("Num of dup mac ruleset downloads:%d\n", (int)r.mac_dups);
        // Table, name and more flag go back as the next request's position. Only a more value of
        // exactly 1 continues.
        cursor.table_id = r.table_id;
        copy_eppdn(cursor.eppdn, r.eppdn);
        cursor.more = r.more;
        if (r.more != 1)
            break;
    }
    static char text[4096];
    text[0] = 0;
    int done = 0;
    bitset_snprintf(text, sizeof text, reinterpret_cast<const bitset *>(&reply->bitmap_size), 1, &done);
    hsw_rcli_printf("Table LTLs- %s\n", text);
    return 0;
}

// Expects "<table id> ltl <ltl>", as in "100 ltl 20", and checks every word before the one call
// that changes anything. A refused line returns 1 with the usage.
int qk_useg_set_tbl(char *args)
{
    if (!args || !*args) {
        hsw_rcli_printf("No valid parameters specified.\n");
        hsw_rcli_printf("%s", SET_USAGE);
        return 1;
    }
    hsw_rcli_printf("%s: Args=(%s)\n", "qk_useg_set_tbl", args);
    // 20 characters are just enough for the largest 64-bit number in decimal,
    // 18446744073709551615.
    std::string w1 = word_at(args, 20);
    hsw_rcli_printf("Buffer is %s\n", w1.c_str());
    // Table 0 binds nothing: a word that is no number reads as 0 too.
    uint64_t id = 0;
    if (!table_id_of(w1, &id) || id == 0) {
        hsw_rcli_printf("tbl %lu is invalid\n", 0ul);
        hsw_rcli_printf("%s", SET_USAGE);
        return 1;
    }
    char *w2 = qk_find_next_arg(args);
    char *w3 = w2 ? qk_find_next_arg(w2) : nullptr;
    // A wrong keyword gets only the usage. A missing keyword passes this test and is caught below,
    // since w3 is then null too.
    if (w2 && strncmp(w2, "ltl", 3) != 0) {
        hsw_rcli_printf("%s", SET_USAGE);
        return 1;
    }
    if (!w3) {
        hsw_rcli_printf("Too few parameters to therule command.\n");
        hsw_rcli_printf("%s", SET_USAGE);
        return 1;
    }
    if (qk_find_next_arg(w3)) {
        hsw_rcli_printf("Too many parameters to the command.\n");
        hsw_rcli_printf("%s", SET_USAGE);
        return 1;
    }
    uint32_t ltl;
    if (!qk_cmd_number(w3, "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ltl)) {
        hsw_rcli_printf("%s", SET_USAGE);
        return 1;
    }
    hsw_rcli_printf("Set tbl to %llu for ltl %d\n", (unsigned long long)id, (int)ltl);
    uint32_t count = 1;
    // The port travels as the call's key, and the 8 bytes of the table id are the data.
    qk_dpa_call_indirect1(OP_SET_TBL, ltl, 2, &id, 8, &count);
    return 0;
}
