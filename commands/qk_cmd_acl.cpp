// ACL commands: the installed ACLs with their hit counters, the ACL
// session and failure counters and their clear, the policy instances of a
// list or of the three lists, the dumps of an ACL's trie and of a port's
// ACL entries into the data path's log, and the clean-up of a port-ACL
// table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_acl.h"

namespace {

enum : uint16_t {
    OP_GET_NUM_ACLS = 306,
    OP_ACL_GET_ID_INFO = 307,
    OP_GET_NUM_ACL_PINSTS = 308,
    OP_ACL_GET_PINST_INFO = 309,
    OP_PRINT_ACL = 310,
    OP_CLEANUP_PACL_TABLE = 367,
    OP_ACL_PRINT_PACL_INFO = 368,
    OP_GET_ACL_SES_DBGSTATS = 710,
    OP_GET_ACL_FAILURE_DBGSTATS = 711,
    OP_GET_ACL_PKT_FAILURE_DBGSTATS = 714,
    OP_CLEAR_ACL_DBGSTATS = 715,
    OP_GET_ACL_CONFIG_FAILURE_DBGSTATS = 716,
};

constexpr uint32_t ID_ROW = 93, PINST_ROW = 13, MAX_ACLS = 1024;

template <typename T> T at(const uint8_t *p, size_t off)
{
    T v;
    memcpy(&v, p + off, sizeof v);
    return v;
}

uint32_t get(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT, buf, len, nullptr);
}

// Records of a counted read: the status, with *bytes the size written.
uint32_t get_rows(uint16_t op, uint32_t key, std::vector<uint8_t> &buf, uint32_t *bytes)
{
    *bytes = (uint32_t)buf.size();
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf.data(), 0, bytes);
}

// The argument text as a number (decimal, octal, hexadecimal): 0, or -1
// without one.
int number(const char *args, uint32_t *out)
{
    if (!args)
        return -1;
    while (*args == ' ' || *args == '\t')
        args++;
    if (!*args || *args == '\n')
        return -1;
    return qk_cmd_number(args, "id", 0, UINT32_MAX, out) ? 0 : -1;
}

int key_call(char *args, uint16_t op)
{
    uint32_t key;
    if (number(args, &key) != 0)
        return -1;
    qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    return 0;
}

void print_pinsts(const uint8_t *rows, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *r = rows + i * PINST_ROW;
        uint8_t dir = r[6];
        hsw_rcli_printf("%3d %7d %8s\n", (int)at<uint32_t>(r, 0), (int)at<uint32_t>(r, 8),
                        dir == 1 ? "ingress" : dir == 2 ? "egress" : "");
    }
}

// The count of a list's policy instances: 0 when the call failed.
uint32_t pinst_count(uint32_t list)
{
    uint32_t n = 0;
    if (get(OP_GET_NUM_ACL_PINSTS, list, &n, sizeof n) != 0)
        return 0;
    return n;
}

// The n policy instances of a list: 0 when they were printed or none was
// counted, -1 when the read failed or disagreed with the count.
int pinsts_of(uint32_t list, uint32_t n)
{
    if (n == 0)
        return 0;
    std::vector<uint8_t> buf((size_t)n * PINST_ROW, 0);
    uint32_t bytes = 0;
    if (get_rows(OP_ACL_GET_PINST_INFO, list, buf, &bytes) != 0 || bytes != n * PINST_ROW)
        return -1;
    print_pinsts(buf.data(), n);
    return 0;
}

}  // namespace

int qk_show_acl(char *)
{
    hsw_rcli_printf("AclId RefCnt Type Rules StatId AclName (Stats: Permit/Deny/NoMatch)\n");
    hsw_rcli_printf("----- ------ ---- ----- ------ ------------------------------------\n");
    uint32_t n = 0;
    if (get(OP_GET_NUM_ACLS, 0, &n, sizeof n) != 0 || n == 0 || n > MAX_ACLS)
        return 0;
    std::vector<uint8_t> buf((size_t)n * ID_ROW, 0);
    uint32_t bytes = 0;
    if (get_rows(OP_ACL_GET_ID_INFO, 0, buf, &bytes) != 0 || bytes != n * ID_ROW)
        return 0;
    static const char *const types[] = {"IPv4", "IPv6", "MAC"};
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *r = buf.data() + i * ID_ROW;
        uint8_t type = r[12], stats = r[13];
        char name[66];
        memcpy(name, r + 28, 65);
        name[65] = 0;
        hsw_rcli_printf("%4d %5d %6s %3d %6d   %s (%s: %u/%u/%u)\n", (int)at<uint32_t>(r, 0), (int)at<uint32_t>(r, 4),
                        type < 3 ? types[type] : "", (int)at<uint32_t>(r, 8), (int)at<uint16_t>(r, 14), name,
                        stats == 1 ? "Enb" : stats == 0 ? "Dis" : "", at<uint32_t>(r, 16), at<uint32_t>(r, 20),
                        at<uint32_t>(r, 24));
    }
    return 0;
}

int qk_show_acl_dbgstats(char *)
{
    int32_t ses[13] = {}, fail[14] = {}, cfg[26] = {}, pkt[6] = {};
    get(OP_GET_ACL_SES_DBGSTATS, 0, ses, sizeof ses);
    get(OP_GET_ACL_FAILURE_DBGSTATS, 0, fail, sizeof fail);
    get(OP_GET_ACL_CONFIG_FAILURE_DBGSTATS, 0, cfg, sizeof cfg);
    get(OP_GET_ACL_PKT_FAILURE_DBGSTATS, 0, pkt, sizeof pkt);
    struct row {
        const char *label;
        int index;
    };
    static const row ses_rows[] = {{"Session Open", 0},          {"Session Add Plcy", 1},
                                   {"Session Replace Plcy", 3},  {"Session Add Plcy Node", 4},
                                   {"Session Replace Plcy Node", 6}, {"Session Add Pinst", 7},
                                   {"Session Del Pinst", 8},     {"Session Verify", 10},
                                   {"Session Commit", 11},       {"Session Abort", 12}};
    static const row fail_rows[] = {{"DP Init Failure", 0},
                                    {"Session Open Failure", 1},
                                    {"Session Add Plcy Failure", 2},
                                    {"Session Replace Plcy  Failure", 4},
                                    {"Session Add Plcy Node Failure", 5},
                                    {"Session Replace Plcy Node  Failure", 7},
                                    {"Session Add Pinst Failure", 8},
                                    {"Session Del Pinst Failure", 9},
                                    {"Session Verify Failure", 11},
                                    {"Session Commit Failure", 12},
                                    {"Session Abort Failure", 13}};
    static const char *const cfg_labels[26] = {
        "Invalid Ses Id Failure",     "Policy Data Sz NULL Failure", "ACL info NULL Failure",
        "Add ACL guts  Failure",      "Get Stat ID  Failure",        "QK ACL struct NULL Failure",
        "Add Stat Ent Failure",       "Node Data NULL Failure",      "Get ACL struct Failure",
        "Invalid Algo type Failure",  "ACL Struct NULL Failure",     "Add ACL   Failure",
        "Replace ACL Failure",        "Invalid Tbl Failure",         "Uninstall Port ACL  Failure",
        "Install Port ACL  Failure",  "Invalid Stat ID  Failure",    "RW Lock  Failure",
        "Pinst NULL   Failure",       "Reached MAX Pinst  Failure",  "Heap Alloc   Failure",
        "Invalid Direction Failure",  "PACL tbl entry NULL   Failure", "Mempool Alloc Failure",
        "Get PACL Failure",           "PACL does not exist   Failure"};
    static const char *const pkt_labels[6] = {"ACL struct NULL failure",     "ACL stats inc failure",
                                              "ACL version number failure",  "ACL pacl table NULL failure",
                                              "ACL pacl NULL failure",       "ACL lookup guts failure"};
    hsw_rcli_printf("\nACL Datapath Session Stats: \n");
    for (const row &r : ses_rows)
        hsw_rcli_printf("    %-29s:  %d\n", r.label, (int)ses[r.index]);
    hsw_rcli_printf("\nACL Datapath Failure Stats: \n");
    for (const row &r : fail_rows)
        hsw_rcli_printf("    %-36s:  %d\n", r.label, (int)fail[r.index]);
    for (int i = 0; i < 26; i++)
        hsw_rcli_printf("    %-36s:  %d\n", cfg_labels[i], (int)cfg[i]);
    hsw_rcli_printf("\nACL Packet Path Failure Stats: \n");
    for (int i = 0; i < 6; i++)
        hsw_rcli_printf("    %-28s:  %d\n", pkt_labels[i], (int)pkt[i]);
    return 0;
}

int qk_clear_acl_dbgstats(char *)
{
    qk_dpa_call_indirect1(OP_CLEAR_ACL_DBGSTATS, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    return 0;
}

int qk_show_acl_pinst(char *)
{
    uint32_t n = pinst_count(1);
    hsw_rcli_printf("Number of installed pinsts         : %d\n", (int)n);
    hsw_rcli_printf("LTL   Acl-id\tDir\n");
    pinsts_of(1, n);
    return 0;
}

int qk_acl_show_pinst_tbl(char *)
{
    for (uint32_t list = 1; list <= 3; list++) {
        hsw_rcli_printf("Table %d\n", (int)list);
        hsw_rcli_printf("--------------\n");
        hsw_rcli_printf("LTL   Acl-id\tDir\n");
        if (pinsts_of(list, pinst_count(list)) != 0)
            return 0;
    }
    return 0;
}

int qk_show_acl_policy(char *args)
{
    uint32_t id;
    if (number(args, &id) != 0)
        return -1;
    qk_dpa_call_indirect1(OP_PRINT_ACL, 0, QK_DPA_FLAG_IN, &id, sizeof id, nullptr);
    return 0;
}

int qk_acl_show_pacl_entry(char *args)
{
    return key_call(args, OP_ACL_PRINT_PACL_INFO);
}

int qk_acl_clean_pacl_table(char *args)
{
    return key_call(args, OP_CLEANUP_PACL_TABLE);
}
