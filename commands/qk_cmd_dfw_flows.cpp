// Distributed-firewall shows: a port's flows (all, FTP pairs, the internal
// lists) paged 100 a reply, its globals, every virtual port's firewall state,
// the connection, drop and TCP-session counters and their clear, and the
// worker threads' show and stop.
#include "qk_cmd_dfw_flows.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_port_info.h"

namespace {

enum : uint16_t {
    OP_DFW_ENTRY = 1087,
    OP_DFW_PORT_GLOBALS = 1090,
    OP_DFW_PORT_STATS = 1104,
    OP_DFW_CLEAR_STATS = 1105,
    OP_DFW_SESS_STATS = 1131,
};
constexpr uint32_t LTL_MAX = 1047;
constexpr uint32_t VM_FIRST = 50, VM_LAST = 1039;
constexpr uint32_t MAX_THREADS = 20;
constexpr uint8_t LIST_ALL = 3, LIST_FTP = 4, LIST_INTERNAL = 5;
constexpr uint8_t ACTION_STOP_THREADS = 7, ACTION_THREAD_INFO = 8;

// A flow of a listing (48 bytes).
struct qk_dfw_flow_rec {
    uint16_t flags;
    uint8_t unused[2];
    uint32_t seq, seq2, ec, bucket, ts, now;
    uint8_t unused2[4];
    uint32_t sip, dip;
    uint16_t sp, dp;
    uint8_t proto;
    uint8_t unused3[3];
};
static_assert(sizeof(qk_dfw_flow_rec) == 48);
static_assert(offsetof(qk_dfw_flow_rec, sip) == 32);

// Operation 1087's request and reply: a header, then up to 100 flows.
struct qk_dfw_list_req {
    uint32_t ltl;
    uint8_t op;
    uint8_t unused[3];
    uint8_t resume_key[16];
    uint8_t more;
    uint8_t max;
    uint8_t count;
    uint8_t unused2;
    uint16_t list;
    uint8_t unused3[2];
    qk_dfw_flow_rec rec[100];
};
static_assert(sizeof(qk_dfw_list_req) == 4832);
static_assert(offsetof(qk_dfw_list_req, more) == 24 && offsetof(qk_dfw_list_req, list) == 28);

struct thread_rec {
    uint32_t run;
    int16_t id;
    uint8_t unused[2];
    uint32_t module_id, ltl;
    uint8_t type;
    uint8_t unused2;
    uint16_t status;
    uint8_t unused3[4];
};
static_assert(sizeof(thread_rec) == 24);

// Operation 1090's record: a port's firewall globals and its worker threads.
struct qk_dfw_port_globals {
    uint8_t feature;
    uint8_t unused[3];
    uint32_t total_flows;
    uint32_t unused2;
    uint8_t port_init;
    uint8_t unused3[3];
    uint32_t port_flows;
    uint8_t action;
    uint8_t unused4[15];
    uint8_t threads[476];
    uint32_t num_threads;
    uint32_t now;
    uint32_t free_flows;
    uint32_t pod_size;
};
static_assert(sizeof(qk_dfw_port_globals) == 528);
static_assert(offsetof(qk_dfw_port_globals, threads) == 36 && offsetof(qk_dfw_port_globals, num_threads) == 512);

// Operation 1104's counters of a port.
struct qk_dfw_port_stats {
    uint64_t c[19];
};
static_assert(sizeof(qk_dfw_port_stats) == 152);

// Operation 1131's counts of a port's flows in each tracking state 0-8.
struct qk_dfw_sess_stats {
    uint64_t state[9];
};
static_assert(sizeof(qk_dfw_sess_stats) == 72);

uint32_t call(uint16_t op, uint32_t key, uint8_t flags, void *buf, uint32_t len)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, flags, buf, len, &count);
}

const char *feature_name(uint32_t state)
{
    switch (state) {
    case 0:
        return "DISABLED";
    case 1:
        return "ENABLED";
    case 2:
        return "LEARN_ONLY";
    default:
        return "Unknown";
    }
}

const char *state_name(uint16_t flags)
{
    static const char *const names[] = {"CLOSED",     "SYN-SENT", "SYN-RECEIVED",   "ESTABLISHED", "FIN-WAIT-1",
                                        "FIN-WAIT-2", "LAST-ACK", "STATE_FTP_DATA", "STATE_END"};
    uint32_t s = flags & 0xf;
    return s < 9 ? names[s] : "STATE_ERROR";
}

const char *proto_name(uint8_t p)
{
    return p == 6 ? "TCP" : p == 17 ? "UDP" : "unknown";
}

// The one-LTL prologue: false (message and usage printed) unless the text
// holds exactly one word.
bool one_ltl(char *args, const char *usage, uint32_t *ltl)
{
    const char *p = args;
    while (p && *p == ' ')
        p++;
    if (!p || *p == '\0') {
        hsw_rcli_printf("No valid parameters specified.\n%s\n", usage);
        return false;
    }
    if (qk_find_next_arg(p)) {
        hsw_rcli_printf("Too many parameters to the command.\n%s\n", usage);
        return false;
    }
    if (!qk_cmd_number(p, "LTL", 0, LTL_MAX, ltl)) {
        hsw_rcli_printf("Invalid ltl\n");
        return false;
    }
    return true;
}

void ip(uint32_t a, char *out)
{
    qk_format_ipv4(a, out);
}

// One walk of a listing: every record of each reply handed to row() with
// its position in the reply, until the data path says no more follows.
// False after a refused call.
template <typename Row> bool walk(qk_dfw_list_req *req, Row row)
{
    for (;;) {
        memset(req->rec, 0, sizeof req->rec);
        if (call(OP_DFW_ENTRY, req->ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, req, sizeof *req) != 0) {
            hsw_rcli_printf("Failed to get DFW Entry\n");
            return false;
        }
        for (uint32_t i = 0; i < req->count && i < 100; i++)
            row(req->rec[i], i);
        if (!req->more)
            return true;
    }
}

void list_init(qk_dfw_list_req *req, uint32_t ltl, uint8_t op, uint16_t list = 0)
{
    memset(req, 0, sizeof *req);
    req->ltl = ltl;
    req->op = op;
    req->max = 100;
    req->list = list;
}

int flows(char *args, bool ftp)
{
    uint32_t ltl;
    if (!one_ltl(args, "Usage: hswcmd show dfwflows ltl <ltl> ", &ltl))
        return 1;
    qk_dfw_list_req *req = static_cast<qk_dfw_list_req *>(calloc(1, sizeof(qk_dfw_list_req)));
    if (!req)
        return 1;
    list_init(req, ltl, ftp ? LIST_FTP : LIST_ALL);
    hsw_rcli_printf("Get DFWFLOW Table for ltl: %d\n", (int)ltl);
    hsw_rcli_printf(ftp ? "\n   SIP                DIP              SP      DP     PRO     State              FTP\n"
                        : "\n   SIP                DIP              SP      DP     PRO     State             Age\n");
    int n = 0;
    bool ok = walk(req, [&](const qk_dfw_flow_rec &r, uint32_t pos) {
        if (r.flags & 0x80)
            return;
        char s[16], d[16];
        if (ftp && (pos & 1) && r.sip == 0) {
            hsw_rcli_printf("%-15s    %-15s    %5s  %5s  %5s  %-20s  %5s\n", "-", "-", "-", "-", "-", "-", "Data");
            return;
        }
        ip(r.sip, s);
        ip(r.dip, d);
        if (ftp) {
            hsw_rcli_printf("%-15s    %-15s    %5d  %5d  %5s  %-20s  %5s\n", s, d, r.sp, r.dp, proto_name(r.proto),
                            state_name(r.flags), (pos & 1) ? "Data" : "Control");
        } else {
            int32_t age = ((int32_t)r.ec * 3000 + (int32_t)r.now - (int32_t)r.ts) / 10;
            hsw_rcli_printf("%-15s    %-15s    %5d  %5d  %5s  %17s  %5d\n", s, d, r.sp, r.dp, proto_name(r.proto),
                            state_name(r.flags), (int)age);
        }
        n++;
    });
    free(req);
    if (!ok)
        return 1;
    hsw_rcli_printf("\n\tNumber of Flows: %d\n", n);
    return 0;
}

// Counter tables.
struct counter_table {
    const char *head[3];
    const char *failed;
    const char *closing;
    uint16_t op;
    uint8_t flags;
    uint32_t size;
    // One row: first is the LTL column ("%3d   ") or the total's ("%5s ").
    void (*row)(const char *first, const uint64_t *c, bool total);
};

void drop_row(const char *first, const uint64_t *c, bool)
{
    hsw_rcli_printf("%s%8lld %8lld %7lld %7lld %7lld %7lld %7lld %7lld %7lld %7lld %7lld %7lld\n", first,
                    (long long)c[7], (long long)c[13], (long long)c[8], (long long)c[14], (long long)c[9],
                    (long long)c[15], (long long)c[10], (long long)c[16], (long long)c[11], (long long)c[17],
                    (long long)c[12], (long long)c[18]);
}
void connect_row(const char *first, const uint64_t *c, bool)
{
    hsw_rcli_printf("%s%7lld %7lld %7lld %10lld %11lld %13lld %8lld\n", first, (long long)c[0], (long long)c[1],
                    (long long)c[2], (long long)c[3], (long long)c[4], (long long)c[5], (long long)c[6]);
}
void session_row(const char *first, const uint64_t *c, bool)
{
    hsw_rcli_printf("%s%7llu %7llu %8llu %10llu %8llu %11llu %8llu %8llu %7llu\n", first,
                    (unsigned long long)c[0], (unsigned long long)c[1], (unsigned long long)c[2],
                    (unsigned long long)c[3], (unsigned long long)c[4], (unsigned long long)c[5],
                    (unsigned long long)c[6], (unsigned long long)c[7], (unsigned long long)c[8]);
}

const counter_table DROPS = {
    {"LTL          NO_CONN           SYN           SYN-ACK        FTP_DATA        MAP_FAIL       PARSE_FAIL",
     "       I         E       I       E       I       E       I       E       I       E       I       E",
     "---   ----------------- --------------- --------------- --------------- --------------- ---------------"},
    "Failed to get DFW port drop stats for LTL %d\n",
    "---   ----------------- --------------- --------------- --------------- --------------- ---------------",
    OP_DFW_PORT_STATS,
    QK_DPA_FLAG_OUT,
    sizeof(qk_dfw_port_stats),
    drop_row};
const counter_table CONNECT = {
    {"LTL   CREATED DELETED   AGED   DENIED_GBL DENIED_PORT DENIED_NO_MEM REPLACED",
     "                                                                            ",
     "---   ------- ------- -------- ---------- ----------- ------------- --------"},
    "Failed to get DFW stats for LTL %d\n",
    "---   ------- ------- -------- ---------- ----------- ------------- --------",
    OP_DFW_PORT_STATS,
    QK_DPA_FLAG_OUT,
    sizeof(qk_dfw_port_stats),
    connect_row};
const counter_table SESSION = {
    {"LTL    INIT    SYN    SYN_ACK  ESTABLISH    FIN    EST_ONE_DIR 2ND_FIN  FTP_DATA  END   ",
     "                                                                                        ",
     "---   ------- ------- -------- ---------- -------- ----------- -------- -------- -------"},
    "Failed to get DFW tcp session stats for LTL %d\n",
    "----- ------- ------- -------- ---------- -------- ----------- -------- -------- -------",
    OP_DFW_SESS_STATS,
    QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT,
    sizeof(qk_dfw_sess_stats),
    session_row};

int counters(char *args, const counter_table &t)
{
    for (const char *h : t.head)
        hsw_rcli_printf("%s\n", h);
    uint64_t c[19];
    char first[16];
    const char *p = args;
    while (p && *p == ' ')
        p++;
    if (p && *p) {
        uint32_t ltl;
        if (!qk_cmd_number(p, "LTL", 0, LTL_MAX, &ltl)) {
            hsw_rcli_printf("Invalid ltl\n");
            return -1;
        }
        memset(c, 0, sizeof c);
        if (call(t.op, ltl, t.flags, c, t.size) != 0) {
            hsw_rcli_printf(t.failed, (int)ltl);
            return -1;
        }
        if (ltl >= VM_FIRST && ltl <= VM_LAST) {
            snprintf(first, sizeof first, "%3d   ", (int)ltl);
            t.row(first, c, false);
        }
        return 0;
    }
    uint64_t total[19] = {};
    int32_t prev = -1;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl) && ltl <= LTL_MAX && (int32_t)ltl > prev) {
        prev = (int32_t)ltl;
        memset(c, 0, sizeof c);
        if (call(t.op, ltl, t.flags, c, t.size) != 0) {
            hsw_rcli_printf(t.failed, (int)ltl);
            continue;
        }
        if (ltl < VM_FIRST || ltl > VM_LAST)
            continue;
        snprintf(first, sizeof first, "%3d   ", (int)ltl);
        t.row(first, c, false);
        for (int i = 0; i < 19; i++)
            total[i] += c[i];
    }
    hsw_rcli_printf("%s\n", t.closing);
    snprintf(first, sizeof first, "%5s ", "Total");
    t.row(first, total, true);
    return 0;
}

}  // namespace

int qk_show_dfwflow_port(char *args)
{
    return flows(args, false);
}

int qk_show_dfwflow_ftp_port(char *args)
{
    return flows(args, true);
}

int qk_show_dfwflow_internal_port(char *args)
{
    uint32_t ltl;
    if (!one_ltl(args, "Usage: hswcmd show dfwflows internal ltl <ltl> ", &ltl))
        return 1;
    qk_dfw_list_req *req = static_cast<qk_dfw_list_req *>(calloc(1, sizeof(qk_dfw_list_req)));
    if (!req)
        return 1;
    const char *head =
        "\nV/D BUCK    SIP              DIP               SP     DP  PRO    TS       EC     SQ     SQ-2     FG\n";
    auto print = [](const char *mark, const qk_dfw_flow_rec &r) {
        char s[16], d[16];
        ip(r.sip, s);
        ip(r.dip, d);
        hsw_rcli_printf(" %s  %4d  %-15s  %-15s  %5d  %5d  %2d  %6d  %6d  %6d  %6d    %2x\n", mark, (int)r.bucket, s, d,
                        r.sp, r.dp, r.proto, (int)r.ts, (int)r.ec, (int)r.seq, (int)r.seq2, r.flags);
    };
    struct section {
        uint8_t op;
        uint16_t list;
        const char *title, *mark, *closing;
    };
    const section sections[] = {
        {LIST_ALL, 0, "ACTIVE LIST:", nullptr, "\n\tNumber of Active Flows: %d\n"},
        {LIST_INTERNAL, 4096, "ESTABLISHED-FREE LIST:", "DV", "\n\tNumber of Established-Free Flows: %d\n"},
        {LIST_INTERNAL, 4097, "FREE LIST:", "D", "\n\tNumber of Deleted Flows: %d\n"},
    };
    int rc = 0;
    for (const section &sec : sections) {
        if (sec.op == LIST_INTERNAL) {
            hsw_rcli_printf("\n");
            hsw_rcli_printf("%s\n", std::string(99, '-').c_str());
        }
        hsw_rcli_printf("%s\n", sec.title);
        list_init(req, ltl, sec.op, sec.list);
        int n = 0;
        // Each reply that holds records comes under its own header.
        bool ok = walk(req, [&](const qk_dfw_flow_rec &r, uint32_t pos) {
            if (pos == 0)
                hsw_rcli_printf("%s", head);
            bool deleted = r.flags & 0x80;
            print(sec.mark ? sec.mark : deleted ? "D" : "V", r);
            if (sec.mark || !deleted)
                n++;
        });
        if (!ok) {
            rc = 1;
            break;
        }
        hsw_rcli_printf(sec.closing, n);
    }
    free(req);
    return rc;
}

int qk_show_dfwflow_port_globals(char *args)
{
    uint32_t ltl;
    if (!one_ltl(args, "Usage: show dfw globals ltl <ltl> ", &ltl))
        return 1;
    qk_dfw_port_globals g = {};
    if (call(OP_DFW_PORT_GLOBALS, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &g, sizeof g) != 0) {
        hsw_rcli_printf("Failed to get DFW Globals\n");
        return 1;
    }
    hsw_rcli_printf("Show DFW Port: %d GLobals\n", (int)ltl);
    hsw_rcli_printf("\tDFW Feature Enable: %s\n", feature_name(g.feature));
    hsw_rcli_printf("\tDFW Total Flows   : %d\n", (int)g.total_flows);
    hsw_rcli_printf("\tDFW Current Time  : %d\n", (int)g.now);
    hsw_rcli_printf("\tDFW Port Init     : %d\n", (int)g.port_init);
    hsw_rcli_printf("\tDFW Port Flows    : %d\n", (int)g.port_flows);
    hsw_rcli_printf("\tDFW Free Flows    : %d\n", (int)g.free_flows);
    return 0;
}

int qk_show_dfwflow_interfaces(char *)
{
    hsw_rcli_printf("DFW Port Configuration:\n");
    hsw_rcli_printf("  LTL     INIT   NUM-FLOWS   POD-SIZE\n");
    int32_t prev = -1;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl) && ltl <= LTL_MAX && (int32_t)ltl > prev) {
        prev = (int32_t)ltl;
        qk_dfw_port_globals g = {};
        if (call(OP_DFW_PORT_GLOBALS, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &g, sizeof g) != 0) {
            hsw_rcli_printf("Failed to get DFW configuration for LTL %d\n", (int)ltl);
            continue;
        }
        qk_cmd_port_info_t info;
        if (!qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &info)) {
            hsw_rcli_printf("Failed to get Port Info for LTL %d\n", (int)ltl);
            continue;
        }
        if (info.type == QK_PORT_TYPE_VIRT)
            hsw_rcli_printf("%5d     %4d   %9d   %8d\n", (int)ltl, (int)g.port_init, (int)g.port_flows,
                            (int)g.pod_size);
    }
    return 0;
}

int qk_show_dfwflow_port_drop_stats(char *args)
{
    return counters(args, DROPS);
}

int qk_show_dfwflow_connect_stats(char *args)
{
    return counters(args, CONNECT);
}

int qk_show_dfwflow_session_stats(char *args)
{
    return counters(args, SESSION);
}

int qk_clear_dfwflow_intf_stats(char *args)
{
    uint32_t zero = 0;
    const char *p = args;
    while (p && *p == ' ')
        p++;
    if (p && *p) {
        uint32_t ltl;
        if (!qk_cmd_number(p, "LTL", 0, LTL_MAX, &ltl)) {
            hsw_rcli_printf("Invalid ltl\n");
            return -1;
        }
        // A refused clear is reported, not taken for done.
        if (call(OP_DFW_CLEAR_STATS, ltl, QK_DPA_FLAG_IN, &zero, sizeof zero) != 0) {
            hsw_rcli_printf("Failed to clear DFW stats for LTL %d\n", (int)ltl);
            return 1;
        }
        return 0;
    }
    int32_t prev = -1;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl) && ltl <= LTL_MAX && (int32_t)ltl > prev) {
        prev = (int32_t)ltl;
        if (ltl < VM_FIRST || ltl > VM_LAST)
            continue;
        zero = 0;
        if (call(OP_DFW_CLEAR_STATS, ltl, QK_DPA_FLAG_IN, &zero, sizeof zero) != 0)
            hsw_rcli_printf("Failed to clear DFW stats for LTL %d\n", (int)ltl);
    }
    return 0;
}

int qk_show_dfw_threads(char *args)
{
    uint32_t ltl;
    if (!one_ltl(args, "Usage: show dfw threads ltl <ltl> ", &ltl))
        return 1;
    hsw_rcli_printf("Show DFW Thread Info for LTL: %d\n", (int)ltl);
    qk_dfw_port_globals g = {};
    g.action = ACTION_THREAD_INFO;
    if (call(OP_DFW_PORT_GLOBALS, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &g, sizeof g) != 0) {
        hsw_rcli_printf("Failed to get DFW Thread Info\n");
        return 1;
    }
    hsw_rcli_printf("\tDFW Feature Enable: %d\n", (int)g.feature);
    hsw_rcli_printf("\tDFW Total Flows   : %d\n", (int)g.total_flows);
    hsw_rcli_printf("\tDFW Port Init     : %d\n", (int)g.port_init);
    hsw_rcli_printf("\tDFW Port Flows    : %d\n", (int)g.port_flows);
    hsw_rcli_printf("\tDFW Total Threads : %d\n", (int)g.num_threads);
    if (g.num_threads > MAX_THREADS) {
        hsw_rcli_printf("Num of threads (%u) is greater than max\n", (unsigned)g.num_threads);
        return 1;
    }
    for (uint32_t i = 0; i < g.num_threads; i++) {
        thread_rec t = {};
        // The last record's final bytes lie under the thread count.
        memcpy(&t, g.threads + 24 * i, 20);
        hsw_rcli_printf("\n\t\t\tModule-ID : %d\n", (int)t.module_id);
        hsw_rcli_printf("\t\t\tThread-ID   : %d\n", (int)t.id);
        hsw_rcli_printf("\t\t\tRun         : %d\n", (int)t.run);
        hsw_rcli_printf("\t\t\tType        : %s\n", t.type == 1 ? "WRITE" : "READ");
        hsw_rcli_printf("\t\t\tStatus      : %d\n", (int)t.status);
        hsw_rcli_printf("\t\t\tLTL         : %d\n", (int)t.ltl);
    }
    return 0;
}

int qk_stop_dfw_threads(char *args)
{
    uint32_t ltl;
    if (!one_ltl(args, "Usage: hswcmd stop dfw threads ltl <ltl> ", &ltl))
        return 1;
    hsw_rcli_printf("Stop DFW Threads for LTL: %d\n", (int)ltl);
    qk_dfw_port_globals g = {};
    g.action = ACTION_STOP_THREADS;
    if (call(OP_DFW_PORT_GLOBALS, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &g, sizeof g) != 0) {
        hsw_rcli_printf("Failed to Stop DFW Threads\n");
        return 1;
    }
    hsw_rcli_printf("Stopped DFW Threads\n");
    return 0;
}
