// QoS commands: the session and failure counters, the installed policies
// and nodes, the queue rates of the uplinks, the statistics-export
// switches, the dumps into the data path's log; the per-port printing of
// policy-instance counters and the clearing of a port's queue counters.
#include "qk_cmd_qos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_storm_qos.h"

namespace {

enum : uint16_t {
    OP_GET_NEXT_VALID_PORT = 25,
    OP_QOS_GET_POLICY = 201,
    OP_QOS_GET_STATS_PREP = 239,
    OP_QOS_GET_STATS_DATA = 240,
    OP_QOS_GET_PNODE = 249,
    OP_QOS_GET_PNODE_SZ = 259,
    OP_QOS_GET_MATCHANY_DATA = 260,
    OP_QOS_GET_POLICY_SIZE = 288,
    OP_QOS_DUMP_PINST_TBLS = 371,
    OP_QOS_DUMP_QUEUE_INFO = 470,
    OP_QOS_GET_QRATE = 506,
    OP_QOS_DQ_START = 507,
    OP_GET_QOS_SES_DBGSTATS = 712,
    OP_GET_QOS_FAILURE_DBGSTATS = 713,
    OP_CLEAR_QOS_DBGSTATS = 717,
    OP_GET_QOS_CONFIG_FAILURE_DBGSTATS = 718,
    OP_QOS_CLEAR_QSTATS = 721,
    OP_SET_QOS = 1122,
};

constexpr uint32_t QOS_POLICIES = 384;
constexpr uint32_t QOS_NODES = 3072;
constexpr uint32_t CLASS_STATS = 160;
constexpr uint32_t PINST_LEN = 19;
// show qos pinst: every LTL below this; the remote listing's first port.
constexpr uint32_t QOS_LTLS = 1048;
constexpr int64_t QOS_PINST_REMOTE_FIRST = 18;

uint32_t key_only(uint16_t op, uint32_t key)
{
    uint32_t count = 0;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, &count);
}
// A buffer read back with its length in the count.
uint32_t get_len(uint16_t op, uint32_t key, void *buf, uint32_t *len)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, 0, len);
}
// A record (its fixed part) copied in, followed by count bytes copied back.
uint32_t inout_count(uint16_t op, uint32_t key, void *buf, uint32_t fixed, uint32_t *count)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, fixed, count);
}

// The first word of the arguments and the one after it.
bool next_word(const char *&p, std::string &out)
{
    while (p && (*p == ' ' || *p == '\t' || *p == '\n'))
        p++;
    if (!p || !*p)
        return false;
    const char *s = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n')
        p++;
    out.assign(s, p);
    return true;
}

const char *set_kind_name(uint32_t k)
{
    static const char *const names[] = {"dscp", "discard", "cos", "ip_prec", "qos_grp", "bw", "q-len"};
    return k < 7 ? names[k] : "default";
}

const char *match_name(uint8_t t)
{
    static const char *const names[] = {"ANY",     "ACL",       "COS",    "DSCP", "Prec",    "Discard",  "QOS_GRP",
                                        "QOS_Class", "PktLen", "RTP",  "queuing", "protocol", "protocol"};
    return t <= 12 ? names[t] : "unknown";
}

const char *op_name(uint8_t op)
{
    switch (op) {
    case 0:
        return "op_DEFAULT";
    case 1:
        return "op_OR";
    case 2:
        return "op_AND";
    default:
        return "unknown";
    }
}

const char *protocol_name(uint16_t n)
{
    static const char *const names[] = {"tql_cntrl", "tql mgmt", "tql pkt",  "vmw ft",
                                        "vmw iscsi", "vmw mgmt", "vmw_nfs", "vmw vmotion"};
    return n >= 11 && n <= 18 ? names[n - 11] : "unknown";
}

// One installed policy's rows: false when it is not installed.
bool show_policy(uint32_t id)
{
    uint32_t size = 0;
    if (qk_cmd_get(OP_QOS_GET_POLICY_SIZE, id, &size, 4) != 0 || size == 0)
        return false;
    std::vector<uint8_t> body(size);
    uint32_t len = size;
    if (get_len(OP_QOS_GET_POLICY, id, body.data(), &len) != 0)
        return false;
    uint32_t classes = qk_cmd_rd32(body.data());
    for (uint32_t k = 0; k < classes && 4 + (k + 1) * 82 <= body.size(); k++) {
        const uint8_t *g = body.data() + 4 + k * 82;
        int class_id = (int)qk_cmd_rd32(g);
        uint32_t pol_lo = qk_cmd_rd32(g + 8), pol_hi = qk_cmd_rd32(g + 12);
        bool no_pol = pol_lo == 0xffffffffu && pol_hi == 0;
        uint32_t nsets = qk_cmd_rd32(g + 24);
        char first[16];
        if (k == 0)
            snprintf(first, sizeof first, "%8d", (int)id);
        else
            snprintf(first, sizeof first, "%8s", " ");
        char pol[16];
        if (no_pol)
            snprintf(pol, sizeof pol, "%8s", "N/A");
        else
            snprintf(pol, sizeof pol, "%8d", (int)pol_lo);
        if (nsets == 0) {
            hsw_rcli_printf("%s %8d %s %8s\n", first, class_id, pol, "count");
            continue;
        }
        for (uint32_t s = 0; s < nsets && s < 2; s++) {
            const uint8_t *a = g + 32 + s * 25;
            uint32_t kind = qk_cmd_rd32(a);
            char value[32];
            if (kind == 5)
                snprintf(value, sizeof value, "%8llu", (unsigned long long)qk_cmd_rd64(a + 4 + 5));
            else if (kind == 6)
                snprintf(value, sizeof value, "%8llu", (unsigned long long)qk_cmd_rd64(a + 4 + 8));
            else
                snprintf(value, sizeof value, "%8d", (int)qk_cmd_rd32(a + 4));
            if (s == 0)
                hsw_rcli_printf("%s %8d %s %8s %s\n", first, class_id, pol, set_kind_name(kind), value);
            else
                hsw_rcli_printf("%8s %8s %8s %8s %s\n", " ", " ", " ", set_kind_name(kind), value);
        }
    }
    return true;
}

bool show_node(uint32_t id)
{
    uint32_t size = 0;
    if (qk_cmd_get(OP_QOS_GET_PNODE_SZ, id, &size, 4) != 0 || size == 0)
        return false;
    std::vector<uint8_t> n(size);
    uint32_t len = size;
    if (get_len(OP_QOS_GET_PNODE, id, n.data(), &len) != 0)
        return false;
    if (n[0] == 0 && n.size() >= 7) {
        hsw_rcli_printf("%8d %8s %8s\n", (int)id, "class", op_name(n[4]));
        size_t at = 7;
        for (uint32_t f = 0; f < n[6] && at + 26 <= n.size(); f++) {
            const uint8_t *p = n.data() + at;
            uint8_t type = p[5];
            hsw_rcli_printf("%8s %8s %8s\n", " ", p[4] ? "NOT" : " ", match_name(type));
            if (type == 0 || type > 12)
                break;
            size_t stride = 26;
            if (type == 8 || type == 9) {
                uint32_t r = qk_cmd_rd32(p + 6);
                hsw_rcli_printf("%17s Range size: %d\n", " ", (int)r);
                for (uint32_t i = 0; i < r && at + 10 + 8 * (i + 1) <= n.size(); i++)
                    hsw_rcli_printf("%17s %d-%d\n", " ", (int)qk_cmd_rd32(p + 10 + 8 * i), (int)qk_cmd_rd32(p + 14 + 8 * i));
                stride += 8 * (size_t)r;
            } else if (type == 11 || type == 12) {
                hsw_rcli_printf("%26s\n", protocol_name((uint16_t)(p[6] << 8 | p[7])));
            }
            at += stride;
        }
    } else if (n[0] == 1 && n.size() >= 45) {
        const uint8_t *b = n.data() + 4;
        hsw_rcli_printf("%8d %8s\n", (int)id, "policer");
        hsw_rcli_printf("%17s cir:%lu pir:%lu\n", " ", (unsigned long)qk_cmd_rd32(b), (unsigned long)qk_cmd_rd32(b + 8));
        hsw_rcli_printf("%17s bc:%lu be:%lu\n", " ", (unsigned long)qk_cmd_rd32(b + 16), (unsigned long)qk_cmd_rd32(b + 24));
        hsw_rcli_printf("%17s cir/pir units %d bc/be units %d flags %x\n", " ", (int)qk_cmd_rd32(b + 32), (int)qk_cmd_rd32(b + 36),
                        b[40]);
    }
    return true;
}

// The listing of show qos policy and show qos node: every id locally, one
// page per call on the remote command line.
int show_items(char *args, const char *h1, const char *h2, uint32_t limit, bool (*show)(uint32_t),
               uint16_t size_op)
{
    const char *p = args;
    std::string w;
    bool has = next_word(p, w);
    bool cookie = false;
    uint32_t value = 0;
    if (has && w.rfind("cookie", 0) == 0) {
        std::string c;
        if (!next_word(p, c)) {
            hsw_rcli_printf("Error : no cookie param received ");
            return -1;
        }
        cookie = true;
        if (!qk_cmd_number(c.c_str(), "cookie", 0, UINT32_MAX, &value))
            return -1;
    } else if (has) {
        if (!qk_cmd_number(w.c_str(), "id", 0, limit - 1, &value))
            return -1;
    }
    bool remote = hsw_rcli_fromdpa != 0;
    if (!(remote && cookie)) {
        hsw_rcli_printf("%s\n", h1);
        hsw_rcli_printf("%s\n", h2);
    }
    if (has && !cookie) {
        if (value < limit)
            show(value);
        else if (remote)
            hsw_rcli_more_output = 0;
        return 0;
    }
    if (!remote) {
        if (cookie) {
            if (value < limit)
                show(value);
            return 0;
        }
        for (uint32_t id = 0; id < limit; id++)
            show(id);
        return 0;
    }
    if (value >= limit) {
        hsw_rcli_more_output = 0;
        return 0;
    }
    show(value);
    uint32_t next = value + 1;
    for (; next < limit; next++) {
        uint32_t size = 0;
        if (qk_cmd_get(size_op, next, &size, 4) == 0)
            break;
    }
    hsw_rcli_more_output = next;
    return 0;
}

int set_switch(char *args, uint32_t key, const char *fn, const char *on, const char *off)
{
    const char *p = args;
    std::string w;
    if (!next_word(p, w)) {
        hsw_rcli_printf("Enable/disable missing from the command");
        return -1;
    }
    uint32_t value;
    if (w.compare(0, 6, "enable") == 0)
        value = 1;
    else if (w.compare(0, 7, "disable") == 0)
        value = 0;
    else {
        hsw_rcli_printf("%s: Error: Unknown option", fn);
        qk_cmd_refuse_word("option", w.c_str());
        return -1;
    }
    (void)on;
    (void)off;
    qk_cmd_put(OP_SET_QOS, key, &value, 4);
    return 0;
}

}  // namespace

int qk_show_qos_dbgstats(char *)
{
    uint32_t ses[13] = {}, fail[14] = {}, cfg[18] = {};
    qk_cmd_get(OP_GET_QOS_SES_DBGSTATS, 0, ses, sizeof ses);
    qk_cmd_get(OP_GET_QOS_FAILURE_DBGSTATS, 0, fail, sizeof fail);
    qk_cmd_get(OP_GET_QOS_CONFIG_FAILURE_DBGSTATS, 0, cfg, sizeof cfg);
    static const char *const ses_labels[13] = {
        "Session Open",      "Session Add Plcy",          "Session Del Plcy",  "Session Replace Plcy",
        "Session Add Plcy Node", "Session Del Plcy Node", "Session Replace Plcy Node", "Session Add Pinst",
        "Session Del Pinst", "Session Replace Pinst",     "Session Verify",    "Session Commit",
        "Session Abort"};
    static const char *const fail_labels[14] = {
        "DP Init Failure",
        "Session Open Failure",
        "Session Add Plcy Failure",
        "Session Del Plcy Failure",
        "Session Replace Plcy Failure",
        "Session Add Plcy Node Failure",
        "Session Del Plcy Node Failure",
        "Session Replace Plcy Node  Failure",
        "Session Add Pinst Failure",
        "Session Del Pinst Failure",
        "Session Replace Pinst Failure",
        "Session Verify Failure",
        "Session Commit Failure",
        "Session Abort Failure"};
    static const char *const cfg_labels[18] = {"Tbl ID NULL or Ses ID Maxed out",
                                               "Ses ID maxed out or plcy data NULL",
                                               "Invalid Plcy len",
                                               "Malloc Fail",
                                               "Len Mismatch",
                                               "List Add failed",
                                               "Ses ID maxed out or Node data NULL",
                                               "Invalid Node",
                                               "Invalid Node len",
                                               "Node already added",
                                               "Incorrect node type",
                                               "Ses ID maxed out or Pinst data NULL",
                                               "Invalid Use flags",
                                               "Alloc DP pinst Failed",
                                               "QK Assert Failed",
                                               "Could not Add to pending list",
                                               "DP pinst config NULL",
                                               "Maxed out plcy ID"};
    hsw_rcli_printf("\n");
    hsw_rcli_printf("QOS Datapath Session Stats: \n");
    for (int i = 0; i < 13; i++)
        hsw_rcli_printf("    %-29s:  %d\n", ses_labels[i], (int)ses[i]);
    hsw_rcli_printf("\n");
    hsw_rcli_printf("QOS Datapath Failure Stats: \n");
    for (int i = 0; i < 14; i++)
        hsw_rcli_printf("    %-51s:  %d\n", fail_labels[i], (int)fail[i]);
    for (int i = 0; i < 18; i++)
        hsw_rcli_printf("    %-51s:  %d\n", cfg_labels[i], (int)cfg[i]);
    return 0;
}

int qk_clear_qos_dbgstats(char *)
{
    key_only(OP_CLEAR_QOS_DBGSTATS, 0);
    return 0;
}

int qk_dump_qos_pinst_tbls_cmd(char *)
{
    key_only(OP_QOS_DUMP_PINST_TBLS, 0);
    return 0;
}

int show_show_queue_nodes(char *)
{
    key_only(OP_QOS_DUMP_QUEUE_INFO, 0);
    return 0;
}

int qk_show_qos_policy(char *args)
{
    return show_items(args, "policyid classid policerid set_type value",
                      "-------- -------- -------- -------- --------", QOS_POLICIES, show_policy,
                      OP_QOS_GET_POLICY_SIZE);
}

int qk_show_qos_node(char *args)
{
    return show_items(args, "nodeid   type     details", "-------- -------- --------", QOS_NODES, show_node,
                      OP_QOS_GET_PNODE_SZ);
}

int qk_show_qos_queue_rate(char *args)
{
    const char *p = args;
    std::string w;
    uint32_t first = 18, last = 48;
    if (next_word(p, w)) {
        uint32_t v;
        if (!qk_cmd_number(w.c_str(), "uplink LTL", 18, 49, &v))
            return -1;
        if (v != 49)
            first = last = v;
    }
    const char *rule = "=====================================================================================";
    hsw_rcli_printf("%s\n", rule);
    hsw_rcli_printf("classid   pktsIn        KbitsIn        pktsOut     KbitsOut     pktsDrop     KbitsDrop\n");
    hsw_rcli_printf("           /sec         Kbits/sec       /sec       Kbits/sec      /sec       Kbits/sec\n");
    hsw_rcli_printf("%s\n", rule);
    for (uint32_t ltl = first; ltl <= last; ltl++) {
        bool prev = false;
        for (uint32_t c = 0; c < QOS_NODES; c++) {
            uint8_t q[33] = {};
            memcpy(q, &c, 4);
            uint32_t count = sizeof q;
            if (qk_dpa_call_indirect1(OP_QOS_GET_QRATE, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, q, sizeof q, &count) !=
                0) {
                prev = false;
                continue;
            }
            if (!prev)
                hsw_rcli_printf("LTL:%d\n", (int)ltl);
            prev = true;
            uint32_t r[6];
            memcpy(r, q + 8, sizeof r);
            hsw_rcli_printf("%4d %12d    %12d %12d %12d %12d %12d\n", (int)c, (int)r[0], (int)(r[2] / 1000 * 8),
                            (int)r[1], (int)(r[3] / 1000 * 8), (int)r[4], (int)((uint64_t)r[5] * 8 / 1000));
        }
    }
    hsw_rcli_printf("queueing stats display done");
    return 0;
}

int qk_set_qos_stat_state(char *args)
{
    return set_switch(args, 1, "qk_set_qos_stat_state", "QoS Statistics export ENABLED",
                      "QoS Statistics export DISABLED");
}

int qk_set_qos_stat_dispatch_state(char *args)
{
    return set_switch(args, 2, "qk_set_qos_stat_dispatch_state", "QoS FULL Statistics export ENABLED",
                      "QoS FULL Statistics export DISABLED");
}

int qk_activate_dfq(char *)
{
    uint32_t st = key_only(OP_QOS_DQ_START, 0);
    if (st == 1)
        hsw_rcli_printf("Dynamic-fairness alogrithm activated");
    else if (st == 0)
        hsw_rcli_printf("Dynamic-fairness algorithm de-activated ");
    return 0;
}

void display_stats(const uint8_t *records, uint32_t count, int show_config)
{
    hsw_rcli_printf("%8s %8s %20s %20s\n", " ", "class", "bytes matched", "pkts matched");
    hsw_rcli_printf("%8s %8s %20s %20s\n", " ", "--------", "--------------------", "--------------------");
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *r = records + i * CLASS_STATS;
        hsw_rcli_printf("%8s %8d %20llu %20llu\n", " ", (int)qk_cmd_rd32(r), (unsigned long long)qk_cmd_rd64(r + 8),
                        (unsigned long long)qk_cmd_rd64(r + 16));
        int32_t pol = (int32_t)qk_cmd_rd32(r + 56);
        if (pol != -1) {
            const uint8_t *b = r + 64;
            hsw_rcli_printf("%8s %8d\n", " ", (int)pol);
            hsw_rcli_printf("%17s policer stats: conforming (%llu, %llu)\n", " ", (unsigned long long)qk_cmd_rd64(b + 48),
                            (unsigned long long)qk_cmd_rd64(b + 56));
            hsw_rcli_printf("%17s policer stats: exceeding (%llu, %llu)\n", " ", (unsigned long long)qk_cmd_rd64(b + 64),
                            (unsigned long long)qk_cmd_rd64(b + 72));
            hsw_rcli_printf("%17s policer stats: violating (%llu, %llu)\n", " ", (unsigned long long)qk_cmd_rd64(b + 80),
                            (unsigned long long)qk_cmd_rd64(b + 88));
            if (show_config) {
                hsw_rcli_printf("%17s policer config: per period (%lu,%lu)\n", " ", (unsigned long)qk_cmd_rd32(b),
                                (unsigned long)qk_cmd_rd32(b + 8));
                hsw_rcli_printf("%17s policer config: token max (%lu,%lu)\n", " ", (unsigned long)qk_cmd_rd32(b + 16),
                                (unsigned long)qk_cmd_rd32(b + 24));
                hsw_rcli_printf("%17s policer config: tokens avail (%lu,%lu)\n", " ", (unsigned long)qk_cmd_rd32(b + 32),
                                (unsigned long)qk_cmd_rd32(b + 40));
            }
        }
        hsw_rcli_printf("\n");
    }
}

int qk_qos_process_pinst_ltl_specific_direction(uint8_t *rec, uint32_t ltl, const char *dir, int show_config)
{
    uint8_t prep[8] = {};
    uint32_t one = 1;
    uint32_t st = qk_dpa_call_indirect2(OP_QOS_GET_STATS_PREP, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2,
                                        rec, PINST_LEN, &one, prep, 4, &one);
    if (st != 0)
        return (int)st;
    uint16_t classes, filters;
    memcpy(&classes, prep, 2);
    memcpy(&filters, prep + 2, 2);
    if (classes == 0)
        return 0;
    std::vector<uint8_t> buf(PINST_LEN + CLASS_STATS * classes, 0);
    memcpy(buf.data(), rec, PINST_LEN);
    uint32_t count = CLASS_STATS * classes;
    st = inout_count(OP_QOS_GET_STATS_DATA, 3, buf.data(), PINST_LEN, &count);
    if (st == 1)
        return 0;
    if (st == 4) {
        hsw_rcli_printf("%8d %8s (stats disabled)\n", (int)ltl, dir);
        return 0;
    }
    hsw_rcli_printf("%8d %8s\n", (int)ltl, dir);
    display_stats(buf.data() + PINST_LEN, classes, show_config);
    if (filters) {
        std::vector<uint8_t> fb(PINST_LEN + 40 * (size_t)filters, 0);
        memcpy(fb.data(), rec, PINST_LEN);
        uint32_t fc = 40u * filters;
        if (inout_count(OP_QOS_GET_MATCHANY_DATA, 5, fb.data(), PINST_LEN, &fc) == 0)
            for (uint32_t i = 0; i < filters; i++) {
                const uint8_t *f = fb.data() + PINST_LEN + 20 * i;
                hsw_rcli_printf("%8s filter id %8d\n", " ", (int)qk_cmd_rd32(f));
                hsw_rcli_printf("%8s %20llu %20llu\n", " ", (unsigned long long)qk_cmd_rd64(f + 4),
                                (unsigned long long)qk_cmd_rd64(f + 12));
            }
    }
    return 0;
}

int qk_qos_process_individual_pinst_ltl(uint8_t *rec, uint32_t ltl, int show_config)
{
    memcpy(rec + 15, &ltl, 4);
    static const struct {
        uint8_t use;
        const char *name;
    } dirs[] = {{1, "Ingress"}, {2, "Egress"}, {4, "Ingress_q"}, {5, "Egress_q"}};
    int rc = 0;
    for (const auto &d : dirs) {
        rec[12] = d.use;
        rc = qk_qos_process_pinst_ltl_specific_direction(rec, ltl, d.name, show_config);
    }
    return rc;
}

int qk_clear_qos_queue_stats_ltl(uint32_t ltl)
{
    uint32_t st = 0;
    if (ltl < 1040 || ltl > 1047) {
        for (uint32_t c = 0; c < QOS_NODES; c++)
            st = qk_cmd_put(OP_QOS_CLEAR_QSTATS, ltl, &c, 4);
        return (int)st;
    }
    return 0;
}

int qk_show_qos_pinst_processing(char *args, int detail)
{
    const char *p = args;
    std::string w;
    int64_t value = hsw_rcli_fromdpa ? QOS_PINST_REMOTE_FIRST : -1;
    bool pages = hsw_rcli_fromdpa != 0;
    bool cookie = false;
    if (next_word(p, w)) {
        if (w.compare(0, 6, "cookie") == 0) {
            std::string c;
            if (!next_word(p, c)) {
                hsw_rcli_printf("Error : no cookie param received \n");
                return -1;
            }
            if (!qk_cmd_number(c.c_str(), "cookie", -1, INT32_MAX, &value))
                return -1;
            cookie = true;
        } else {
            if (!qk_cmd_number(w.c_str(), "LTL", 0, QK_CMD_LTL_MAX, &value))
                return -1;
            pages = false;
        }
    }
    if (!(hsw_rcli_fromdpa && cookie)) {
        hsw_rcli_printf("QoS policy instances of the ports\n");
        hsw_rcli_printf("id: the LTL, type: the instance's direction (Ingress, Egress, Ingress_q, Egress_q)\n");
        hsw_rcli_printf("each followed by its classes' counters\n");
        hsw_rcli_printf("\n");
        hsw_rcli_printf("id       type\n");
        hsw_rcli_printf("-------- --------\n");
    }
    std::unique_ptr<uint8_t[]> rec(new (std::nothrow) uint8_t[PINST_LEN]);
    if (!rec)
        return 0;
    memset(rec.get(), 0, PINST_LEN);
    if (value == -1) {
        if (hsw_rcli_fromdpa) {
            hsw_rcli_more_output = 0;
        } else {
            for (uint32_t ltl = 0; ltl < QOS_LTLS; ltl++) {
                memset(rec.get(), 0, PINST_LEN);
                qk_qos_process_individual_pinst_ltl(rec.get(), ltl, detail);
            }
        }
    } else if (value < (int64_t)QOS_LTLS) {
        uint32_t ltl = (uint32_t)value;
        qk_qos_process_individual_pinst_ltl(rec.get(), ltl, detail);
        if (pages && hsw_rcli_fromdpa) {
            uint32_t next = 0;
            uint32_t count = 1;
            hsw_rcli_more_output = qk_dpa_call_indirect1(OP_GET_NEXT_VALID_PORT, ltl, QK_DPA_FLAG_OUT, &next,
                                                         sizeof next, &count) == 0
                                       ? next
                                       : 0;
        }
    } else if (hsw_rcli_fromdpa) {
        hsw_rcli_more_output = 0;
    }
    return 0;
}

int qk_show_qos_pinst(char *args)
{
    return qk_show_qos_pinst_processing(args, 0);
}
