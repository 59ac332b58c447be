// Micro-segmentation table commands: the brief listing of every table's
// rule-set names, one table's rule sets with their rules and bound ports,
// and the binding of a port to a table.
#include "qk_cmd_useg_tables.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitset.h"
#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"

namespace {

enum : uint16_t { OP_BRIEF = 1097, OP_INFO = 1100, OP_SET_TBL = 1101 };
constexpr uint32_t BRIEF_REQ = 528, BRIEF_RSP = 52548, INFO_REQ = 524, INFO_RSP = 13984, EPPDN = 512;
constexpr uint32_t BR_BUCKET = 520, BR_COUNT = 524, BR_ROWS_N = 528, BR_ERR = 532, BR_STATE = 536,
                   BR_TABLES = 537, BR_RULESETS = 541, BR_ROWS = 548, BR_ROW = 520;
constexpr uint32_t IN_MACS = 520, IN_NMAC = 8712, IN_NIP = 8716, IN_IPDUP = 8720, IN_MACDUP = 8724,
                   IN_IPS = 8728, IN_PLENS = 12824, IN_BITMAP = 13848, IN_MORE = 13980;
static_assert(BR_ROWS + 100 * BR_ROW == BRIEF_RSP && IN_MORE + 4 == INFO_RSP);
const char *const RULE = "=======================================";
const char *const INFO_USAGE = "Usage: show microsegment tables info <tbl-id> \n";
const char *const SET_USAGE = "Usage: hswcmd set useg tbl <integer> ltl <ltl-num>\n";

// Rows printed of the current large table, across its replies.
uint32_t brief_rows_seen;

// The word at text (up to its blank), at most max characters.
std::string word_at(const char *text, size_t max)
{
    size_t n = strcspn(text, " \t\n");
    return std::string(text, n < max ? n : max);
}

}  // namespace

int qk_show_useg_cfg_tbl_brief(char *)
{
    hsw_rcli_printf("%-30s  %-50s\n", "TBL-ID", "EPPDN");
    std::vector<uint8_t> cursor(BRIEF_REQ, 0), reply(BRIEF_RSP);
    for (;;) {
        std::fill(reply.begin(), reply.end(), 0);
        uint32_t count = 1;
        uint32_t count2 = 1;
        qk_dpa_call_indirect2(OP_BRIEF, 0, 11, cursor.data(), BRIEF_REQ, &count, reply.data(), BRIEF_RSP, &count2);
        uint32_t entries = qk_cmd_rd32(&reply[BR_COUNT]);
        auto row = [&](uint32_t i) {
            const uint8_t *r = &reply[BR_ROWS + i * BR_ROW];
            char name[EPPDN];
            memcpy(name, r + 8, EPPDN);
            name[EPPDN - 1] = 0;
            hsw_rcli_printf("%llu  %s\n", (unsigned long long)qk_cmd_rd64(r), name);
        };
        if (entries <= 100) {
            for (uint32_t i = 0; i < entries; i++)
                row(i);
            if (entries)
                hsw_rcli_printf("EPCP Count: %u \n", entries);
        } else {
            uint32_t n = qk_cmd_rd32(&reply[BR_ROWS_N]);
            if (n > 100)
                n = 100;
            brief_rows_seen += n;
            for (uint32_t i = 0; i < n; i++)
                row(i);
            if (brief_rows_seen >= entries) {
                brief_rows_seen = 0;
                hsw_rcli_printf("EPCP Count: %u \n", entries);
            }
        }
        memcpy(cursor.data(), reply.data(), 8);
        memcpy(&cursor[8], &reply[8], EPPDN - 1);
        cursor[8 + EPPDN - 1] = 0;
        memcpy(&cursor[BR_BUCKET], &reply[BR_BUCKET], 4);
        uint8_t step = reply[BR_STATE];
        uint32_t step32 = step;
        memcpy(&cursor[524], &step32, 4);
        if (qk_cmd_rd32(&reply[BR_ERR]))
            hsw_rcli_printf("Error condition hit with this table, please check logs\n\n");
        if (step == 0) {
            hsw_rcli_printf("Global table count %d\n", (int)qk_cmd_rd32(&reply[BR_TABLES]));
            hsw_rcli_printf("Global EPCP count %d\n", (int)qk_cmd_rd32(&reply[BR_RULESETS]));
            return 0;
        }
    }
}

int qk_show_useg_cfg_tbl_info(char *args)
{
    if (!args || !*args) {
        hsw_rcli_printf("No valid parameters specified.\n");
        hsw_rcli_printf("%s", INFO_USAGE);
        return 1;
    }
    std::string w = word_at(args, 40);
    if (qk_find_next_arg(args)) {
        hsw_rcli_printf("Too many parameters to the command.\n");
        hsw_rcli_printf("%s", INFO_USAGE);
        return 1;
    }
    uint64_t id;
    if (!qk_cmd_number(w.c_str(), "table", 0, INT64_MAX, &id)) {
        hsw_rcli_printf("%s", INFO_USAGE);
        return 1;
    }
    hsw_rcli_printf("Table: %llu\n", (unsigned long long)id);
    std::vector<uint8_t> cursor(INFO_REQ, 0), reply(INFO_RSP);
    memcpy(cursor.data(), &id, 8);
    for (;;) {
        std::fill(reply.begin(), reply.end(), 0);
        uint32_t count = 1;
        uint32_t count2 = 1;
        if (qk_dpa_call_indirect2(OP_INFO, 0, 11, cursor.data(), INFO_REQ, &count, reply.data(), INFO_RSP, &count2) !=
            0) {
            hsw_rcli_printf("Table entry %llu does not exist\n", (unsigned long long)id);
            return 1;
        }
        char name[EPPDN];
        memcpy(name, &reply[8], EPPDN);
        name[EPPDN - 1] = 0;
        hsw_rcli_printf("%s\nEPPDN\n%s\n%s\n", RULE, RULE, name);
        hsw_rcli_printf("Mac rulesets in this EPPDN\n%s\n", RULE);
        uint32_t nmac = qk_cmd_rd32(&reply[IN_NMAC]), nip = qk_cmd_rd32(&reply[IN_NIP]);
        for (uint32_t i = 0; i < nmac && i < 1024; i++) {
            char mac[24];
            snprintf_mac_address(mac, sizeof mac, &reply[IN_MACS + 6 * i]);
            hsw_rcli_printf("%18s\n", mac);
        }
        hsw_rcli_printf("IP rulesets in this EPPDN\n%s\n", RULE);
        for (uint32_t i = 0; i < nip && i < 1024; i++) {
            char ip[20];
            snprintf_ip_address(ip, sizeof ip, htonl(qk_cmd_rd32(&reply[IN_IPS + 4 * i])));
            hsw_rcli_printf("%s/%d\n", ip, reply[IN_PLENS + i]);
        }
        hsw_rcli_printf("Num of dup ip  ruleset downloads:%d\n", (int)qk_cmd_rd32(&reply[IN_IPDUP]));
        hsw_rcli_printf("Num of dup mac ruleset downloads:%d\n", (int)qk_cmd_rd32(&reply[IN_MACDUP]));
        memcpy(cursor.data(), reply.data(), 8 + EPPDN);
        cursor[8 + EPPDN - 1] = 0;
        cursor[520] = reply[IN_MORE];
        if (reply[IN_MORE] != 1)
            break;
    }
    static char text[4096];
    text[0] = 0;
    int done = 0;
    bitset_snprintf(text, sizeof text, reinterpret_cast<const bitset *>(&reply[IN_BITMAP]), 1, &done);
    hsw_rcli_printf("Table LTLs- %s\n", text);
    return 0;
}

int qk_useg_set_tbl(char *args)
{
    if (!args || !*args) {
        hsw_rcli_printf("No valid parameters specified.\n");
        hsw_rcli_printf("%s", SET_USAGE);
        return 1;
    }
    hsw_rcli_printf("%s: Args=(%s)\n", "qk_useg_set_tbl", args);
    std::string w1 = word_at(args, 20);
    hsw_rcli_printf("Buffer is %s\n", w1.c_str());
    uint64_t id = 0;
    if (!qk_cmd_number(w1.c_str(), "table", 1, INT64_MAX, &id)) {
        hsw_rcli_printf("tbl %s is invalid\n", w1.c_str());
        hsw_rcli_printf("%s", SET_USAGE);
        return 1;
    }
    char *w2 = qk_find_next_arg(args);
    char *w3 = w2 ? qk_find_next_arg(w2) : nullptr;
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
    qk_dpa_call_indirect1(OP_SET_TBL, ltl, 2, &id, 8, &count);
    return 0;
}
