// ACL-flow and ACL-logging commands: the flow counts, the flow table's and
// the logging helper's debug counters and their clear, the flush, the
// logging configuration, and the listing of the flows in pieces of 3,000.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "if_name.h"
#include "qk_addr.h"
#include "qk_cmd_acl.h"
#include "qk_cmd_helpers.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

enum : uint16_t {
    OP_GET_ACLFLOW_STATS = 650,
    OP_FLUSH_ACLFLOWS = 651,
    OP_GET_ACLFLOWS_DETAIL = 652,
    OP_GET_ACLLOG_CONFIG = 667,
    OP_GET_ACLFLOW_DBGSTATS = 668,
    OP_CLEAR_ACLFLOW_DBGSTATS = 669,
    OP_CLEAR_ACLLOG_DBGSTATS = 684,
    OP_GET_ACLLOG_DBGSTATS = 685,
};

constexpr uint32_t FLOW_BYTES = 80, COOKIE_BYTES = 52, FLOWS_MAX = 3000;
constexpr uint32_t DETAIL_REQ_BYTES = 12 + COOKIE_BYTES;
constexpr uint32_t UPDMSG_BYTES = 4 + COOKIE_BYTES + FLOWS_MAX * FLOW_BYTES;
static_assert(DETAIL_REQ_BYTES == 64);
static_assert(UPDMSG_BYTES == 240056);

template <typename T> T at(const uint8_t *p, size_t off)
{
    T v;
    memcpy(&v, p + off, sizeof v);
    return v;
}

uint32_t get(uint16_t op, void *buf, uint32_t len)
{
    return qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_OUT, buf, len, nullptr);
}

void key_only(uint16_t op)
{
    qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
}

void print_flow(const uint8_t *f)
{
    char intf[16] = "";
    uint32_t if_index = at<uint32_t>(f, 72);
    if (if_index)
        snprintf_if_index_short(intf, sizeof intf, (if_index_t)if_index);
    const char *dir = f[42] == 0 ? "Ingress" : "Egress";
    const char *action = f[43] == 0 ? "permit" : "deny";
    unsigned long long packets = at<uint64_t>(f, 48);
    switch (f[44]) {
    case 1:
    case 3: {
        char sa[16], da[16];
        qk_format_ipv4(at<uint32_t>(f, 0), sa);
        qk_format_ipv4(at<uint32_t>(f, 4), da);
        if (f[44] == 1)
            hsw_rcli_printf("%-8s %-39s %-39s %7d %7d %5d %5s %5s %11s %6s %llu\n", intf, sa, da,
                            (int)at<uint16_t>(f, 8), (int)at<uint16_t>(f, 10), (int)at<uint16_t>(f, 12), "  -  ",
                            "  -  ", dir, action, packets);
        else
            hsw_rcli_printf("%-8s %-39s %-39s %7d %7d %5d %05u %05u %11s %6s %llu\n", intf, sa, da,
                            (int)at<uint16_t>(f, 8), (int)at<uint16_t>(f, 10), (int)at<uint16_t>(f, 12),
                            (unsigned)at<uint16_t>(f, 14), (unsigned)at<uint16_t>(f, 16), dir, action, packets);
        break;
    }
    case 2: {
        char a[2][40];
        for (int k = 0; k < 2; k++) {
            const uint8_t *b = f + 16 * k;
            snprintf(a[k], sizeof a[k], "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
        }
        hsw_rcli_printf("%-8s", intf);
        hsw_rcli_printf("%s %s", a[0], a[1]);
        hsw_rcli_printf(" %7d %7d %5d ", (int)at<uint16_t>(f, 32), (int)at<uint16_t>(f, 34), (int)at<uint16_t>(f, 36));
        hsw_rcli_printf("%5s %5s", "  -  ", "  -  ");
        hsw_rcli_printf("%11s  %6s %llu\n", dir, action, packets);
        break;
    }
    case 0:
        hsw_rcli_printf("%-8s proto %5d srcmac %08x%04x dstmac %08x%04x%s %s pktstats %llu\n", intf,
                        (int)at<uint16_t>(f, 12), (unsigned)ntohl(at<uint32_t>(f, 0)),
                        (unsigned)ntohs(at<uint16_t>(f, 4)), (unsigned)ntohl(at<uint32_t>(f, 6)),
                        (unsigned)ntohs(at<uint16_t>(f, 10)), dir, action, packets);
        break;
    default: break;
    }
}

}  // namespace

int qk_show_aclflow_stats(char *)
{
    uint8_t s[8] = {};
    get(OP_GET_ACLFLOW_STATS, s, sizeof s);
    hsw_rcli_printf("Current Flow stats: \n    Permit Flows:       %5d \n    Deny Flows:         %5d \n    Current New "
                    "Flows:  %5d \n",
                    (int)at<uint16_t>(s, 0), (int)at<uint16_t>(s, 2), (int)at<uint32_t>(s, 4));
    QK_LOG(qk_debug_print_qkcmd, QKDEBUG_DEBUG,
           "%s: size of qk_aclflow_data_t %lu qk_aclflow_cookie_t %lu qk_aclflow_updmsg_t %lu qk_aclflow_stats_t %lu "
           "qk_aclflow_resp_new_t %lu \n",
           "qk_show_aclflow_stats", 80ul, 52ul, 240056ul, 8ul, 240008ul);
    return 0;
}

int qk_show_aclflow_dbgstats(char *)
{
    uint64_t c[26] = {};  // 24 counters, then the 16-byte histogram
    uint64_t l[16] = {};
    get(OP_GET_ACLFLOW_DBGSTATS, c, 208);
    get(OP_GET_ACLLOG_DBGSTATS, l, sizeof l);
    uint16_t h[8];
    memcpy(h, reinterpret_cast<const uint8_t *>(c) + 192, sizeof h);
    const struct {
        const char *label;
        int index;  // -1, -2: the two averages
    } rows[] = {{"TotalAllowFlows", 0},     {"TotalDenyFlows", 1},      {"CurrNewFlow", 15},
                {"NewFlowReqIn", 6},        {"NewFlowReqOut", 7},       {"NewFlowNtfy", 5},
                {"NewFlowsReported", 8},    {"PerFlowReqIn", 9},        {"PerFlowReqOut", 10},
                {"PerFlowReqStart", 11},    {"PerFlowCookiehit", 12},   {"PerFlowCookiemiss", 13},
                {"PerFlowReported", 14},    {"FlowCreateCmps", 17},     {"FlowCreateCmpMatch", 18},
                {"FlowLookupAvgCycles", -1}, {"FlowLookupMaxCycles", 21}, {"FlowProcessAvgCycles", -2},
                {"FlowProcessMaxCycles", 23}};
    hsw_rcli_printf("ACLFlow Dbg stats: \n");
    for (const auto &r : rows) {
        uint64_t v = r.index >= 0 ? c[r.index] : c[19] ? c[r.index == -1 ? 20 : 22] / c[19] : 0;
        hsw_rcli_printf("    %-20s:  %llu \n", r.label, (unsigned long long)v);
    }
    hsw_rcli_printf("ACLFlow HashTable Load \n  0-Entry %d \n  1-Entry %d \n  2-Entry %d \n  3-Entry %d \n  4-Entry %d "
                    "\n  Above4  %d \n",
                    h[0], h[1], h[2], h[3], h[4], h[5] + h[6] + h[7]);
    hsw_rcli_printf("\nACLLog Helper Stats: \n    NewFlows             :  %llu\n    FlowUpdates          :  %llu\n    "
                    "NotifyMsgs           :  %llu\n    NotifyMsgsProcessed  :  %llu\n",
                    (unsigned long long)l[0], (unsigned long long)l[1], (unsigned long long)l[2],
                    (unsigned long long)l[3]);
    auto u = [&](int i) { return (unsigned long long)l[i]; };
    hsw_rcli_printf("Syslog msg stats (per Server): \n    NewFlows         :  %8llu   %8llu   %8llu\n    "
                    "PeriodicUpdates  :  %8llu   %8llu   %8llu\n    FlowFull         :  %8llu   %8llu   %8llu\n    "
                    "Failures         :  %8llu   %8llu   %8llu\n",
                    u(4), u(5), u(6), u(10), u(11), u(12), u(7), u(8), u(9), u(13), u(14), u(15));
    return 0;
}

int qk_clear_aclflow_dbgstats(char *)
{
    key_only(OP_CLEAR_ACLFLOW_DBGSTATS);
    key_only(OP_CLEAR_ACLLOG_DBGSTATS);
    return 0;
}

int qk_flush_aclflows(char *)
{
    key_only(OP_FLUSH_ACLFLOWS);
    return 0;
}

int qk_show_acllog_config(char *)
{
    uint8_t c[875] = {};
    if (get(OP_GET_ACLLOG_CONFIG, c, sizeof c) != 0)
        memset(c, 0, sizeof c);
    char srv[3][50];
    for (int i = 0; i < 3; i++) {
        const uint8_t *s = c + 32 + 24 * i;
        if (at<uint32_t>(s, 0) == 2)
            snprintf_ipv6_address(srv[i], sizeof srv[i], s + 4);
        else
            snprintf_ip_address(srv[i], sizeof srv[i], at<uint32_t>(s, 4));
    }
    char cpm[50];
    snprintf_ip_address(cpm, sizeof cpm, htonl(at<uint32_t>(c, 16)));
    hsw_rcli_printf("ACL-Log Config: \n    Status:             %s \n    Reporting Interval: %d \n    Max Permit Flows:  "
                    " %d \n    Max Deny   Flows:   %d \n    Syslog Facility :   %d \n    Syslog Severity:    %d \n    "
                    "Syslog Srvr 1:      %s -- Level %d \n    Syslog Srvr 2:      %s -- Level %d\n    Syslog Srvr 3:  "
                    "    %s -- Level %d\n    CPM:                %s \n",
                    c[0] ? "disabled" : "enabled", (int)at<uint32_t>(c, 6), (int)at<uint16_t>(c, 4),
                    (int)at<uint16_t>(c, 2), (int)c[10], (int)c[11], srv[0], (int)at<uint16_t>(c, 32 + 22), srv[1],
                    (int)at<uint16_t>(c, 56 + 22), srv[2], (int)at<uint16_t>(c, 80 + 22), cpm);
    return 0;
}

int qk_show_aclflow_detail(char *args)
{
    uint32_t action = 2, type = 4;
    if (args && *args) {
        action = 0;
        type = 0;
        char w[32];
        const char *p = args;
        while (*p == ' ' || *p == '\t')
            p++;
        strncpy_until_space(w, sizeof w, p);
        if (!strncmp(w, "ztg", 3))
            type = 3;
        else if (!strncmp(w, "ipv6", 4))
            type = 2;
        else if (!strncmp(w, "mac", 3))
            type = 0;
        else if (!strncmp(w, "ip", 2))
            type = 1;
        else if (!strncmp(w, "permit", 6))
            type = 4, action = 0;
        else if (!strncmp(w, "deny", 4))
            type = 4, action = 1;
        else
            type = 4;
        if (const char *q = qk_find_next_arg(p)) {
            strncpy_until_space(w, sizeof w, q);
            if (!strncmp(w, "permit", 6))
                action = 0;
            else if (!strncmp(w, "deny", 4))
                action = 1;
            if (qk_find_next_arg(q)) {
                hsw_rcli_printf("Too many parameters to the command.\n");
                hsw_rcli_printf("Usage: hswcmd show aclflows [ztg|ip|ipv6|mac] [permit|deny]");
                return 1;
            }
        }
    }
    hsw_rcli_printf("%-8s %-39s %-39s %-7s %-7s %-5s   %-5s %-5s %-8s %-6s %-5s\n", "If", "SrcIP", "DstIP", "SrcPort",
                    "DstPort", "Proto", "SGT", "DGT", "Direction", "Action", "Stats");
    uint8_t req[DETAIL_REQ_BYTES] = {};
    memcpy(req, &action, 4);
    memcpy(req + 4, &type, 4);
    uint32_t max = FLOWS_MAX;
    memcpy(req + 8, &max, 4);
    std::vector<uint8_t> reply(UPDMSG_BYTES);
    do {
        std::fill(reply.begin(), reply.end(), 0);
        qk_dpa_call_indirect2(OP_GET_ACLFLOWS_DETAIL, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2, req,
                              sizeof req, nullptr, reply.data(), UPDMSG_BYTES, nullptr);
        uint32_t n = at<uint32_t>(reply.data(), 0);
        QK_LOG(qk_debug_print_qkcmd, QKDEBUG_DEBUG, "Received flow-info for %d flows: cookie: %d\n", (int)n,
               (int)at<uint32_t>(reply.data(), 4 + 48));
        if (n > FLOWS_MAX)
            n = FLOWS_MAX;
        for (uint32_t i = 0; i < n; i++)
            print_flow(reply.data() + 4 + COOKIE_BYTES + i * FLOW_BYTES);
        memcpy(req + 12, reply.data() + 4, COOKIE_BYTES);
    } while (at<uint32_t>(req, 12 + 48) != 0);
    return 0;
}
