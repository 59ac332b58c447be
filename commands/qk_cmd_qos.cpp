// QoS commands: the session and failure counters, the installed policies
// and nodes, the queue rates of the uplinks, the statistics-export
// switches, the dumps into the data path's log; the per-port printing of
// policy-instance counters and the clearing of a port's queue counters.
#include "qk_cmd_qos.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_qos_rec.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_pc_print.h"
#include "qk_cmd_storm_qos.h"
#include "qk_commands_log.h"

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
constexpr uint32_t CLASS_STATS = sizeof(qk_qos_class_stats_t);
constexpr uint32_t PINST_LEN = sizeof(qk_qos_pinst_t);
constexpr uint32_t NO_POLICER = 0xFFFFFFFFu;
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
    constexpr size_t GROUP = sizeof(qk_qos_action_group_t);
    uint32_t classes = qk_cmd_rd32(body.data());
    for (uint32_t k = 0; k < classes && 4 + (k + 1) * GROUP <= body.size(); k++) {
        qk_qos_action_group_t g;
        memcpy(&g, body.data() + 4 + k * GROUP, sizeof g);
        int class_id = (int)(uint32_t)g.class_id;
        uint32_t pol_lo = (uint32_t)g.policer_id;
        bool no_pol = g.policer_id == 0xffffffffull;
        uint32_t nsets = g.set_count;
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
            const qk_qos_set_action_t &a = g.set_actions[s];
            const uint32_t kind = a.kind;
            char value[32];
            // bw: {u8, u32, u64 shown, u64}; q-len: {u32, u32, u64 shown};
            // the others a u32.
            if (kind == 5)
                snprintf(value, sizeof value, "%8llu", (unsigned long long)qk_cmd_rd64(a.value + 5));
            else if (kind == 6)
                snprintf(value, sizeof value, "%8llu", (unsigned long long)qk_cmd_rd64(a.value + 8));
            else
                snprintf(value, sizeof value, "%8d", (int)qk_cmd_rd32(a.value));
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
        constexpr size_t FILTER = sizeof(qk_qos_filter_t);
        size_t at = 7;
        for (uint32_t f = 0; f < n[6] && at + FILTER <= n.size(); f++) {
            qk_qos_filter_t flt;
            memcpy(&flt, n.data() + at, sizeof flt);
            const uint8_t type = flt.type;
            hsw_rcli_printf("%8s %8s %8s\n", " ", flt.negate ? "NOT" : " ", match_name(type));
            if (type == 0 || type > 12)
                break;
            size_t stride = FILTER;
            if (type == 8 || type == 9) {
                // A range count, then its ranges {low, high}, which run on
                // past the parameters.
                const uint8_t *p = n.data() + at + offsetof(qk_qos_filter_t, param);
                uint32_t r = qk_cmd_rd32(p);
                hsw_rcli_printf("%17s Range size: %d\n", " ", (int)r);
                for (uint32_t i = 0; i < r && at + 10 + 8 * (i + 1) <= n.size(); i++)
                    hsw_rcli_printf("%17s %d-%d\n", " ", (int)qk_cmd_rd32(p + 4 + 8 * i), (int)qk_cmd_rd32(p + 8 + 8 * i));
                stride += 8 * (size_t)r;
            } else if (type == 11 || type == 12) {
                hsw_rcli_printf("%26s\n", protocol_name((uint16_t)(flt.param[0] << 8 | flt.param[1])));
            }
            at += stride;
        }
    } else if (n[0] == 1 && n.size() >= 4 + offsetof(qk_qos_policer_t, flags) + 1) {
        qk_qos_policer_t b = {};
        memcpy(&b, n.data() + 4, n.size() - 4 < sizeof b ? n.size() - 4 : sizeof b);
        hsw_rcli_printf("%8d %8s\n", (int)id, "policer");
        hsw_rcli_printf("%17s cir:%lu pir:%lu\n", " ", (unsigned long)(uint32_t)b.cir, (unsigned long)(uint32_t)b.pir);
        hsw_rcli_printf("%17s bc:%lu be:%lu\n", " ", (unsigned long)(uint32_t)b.bc, (unsigned long)(uint32_t)b.be);
        hsw_rcli_printf("%17s cir/pir units %d bc/be units %d flags %x\n", " ", (int)b.rate_unit, (int)b.burst_unit,
                        b.flags);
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
    CMD_DEBUG("%s\n", fn);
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
    CMD_DEBUG("%s\n", value ? on : off);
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
            qk_qos_dpa_qrate q = {};
            q.class_id = c;
            uint32_t count = sizeof q;
            if (qk_dpa_call_indirect1(OP_QOS_GET_QRATE, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &q, sizeof q, &count) !=
                0) {
                prev = false;
                continue;
            }
            if (!prev)
                hsw_rcli_printf("LTL:%d\n", (int)ltl);
            prev = true;
            hsw_rcli_printf("%4d %12d    %12d %12d %12d %12d %12d\n", (int)c, (int)q.pkts_in, (int)(q.bytes_in / 1000 * 8),
                            (int)q.pkts_out, (int)(q.bytes_out / 1000 * 8), (int)q.pkts_drop,
                            (int)((uint64_t)q.bytes_drop * 8 / 1000));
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
        qk_qos_class_stats_t r;
        memcpy(&r, records + i * CLASS_STATS, sizeof r);
        hsw_rcli_printf("%8s %8d %20llu %20llu\n", " ", (int)r.class_id, (unsigned long long)r.bytes,
                        (unsigned long long)r.packets);
        if (r.policer_id != NO_POLICER) {
            // {committed, peak} per period, max, avail; {bytes, packets}
            // conforming, exceeding, violating.
            uint64_t b[12];
            memcpy(b, r.bucket, sizeof b);
            hsw_rcli_printf("%8s %8d\n", " ", (int)r.policer_id);
            hsw_rcli_printf("%17s policer stats: conforming (%llu, %llu)\n", " ", (unsigned long long)b[6],
                            (unsigned long long)b[7]);
            hsw_rcli_printf("%17s policer stats: exceeding (%llu, %llu)\n", " ", (unsigned long long)b[8],
                            (unsigned long long)b[9]);
            hsw_rcli_printf("%17s policer stats: violating (%llu, %llu)\n", " ", (unsigned long long)b[10],
                            (unsigned long long)b[11]);
            if (show_config) {
                hsw_rcli_printf("%17s policer config: per period (%lu,%lu)\n", " ", (unsigned long)(uint32_t)b[0],
                                (unsigned long)(uint32_t)b[1]);
                hsw_rcli_printf("%17s policer config: token max (%lu,%lu)\n", " ", (unsigned long)(uint32_t)b[2],
                                (unsigned long)(uint32_t)b[3]);
                hsw_rcli_printf("%17s policer config: tokens avail (%lu,%lu)\n", " ", (unsigned long)(uint32_t)b[4],
                                (unsigned long)(uint32_t)b[5]);
            }
        }
        hsw_rcli_printf("\n");
    }
}

int qk_qos_process_pinst_ltl_specific_direction(uint8_t *rec, uint32_t ltl, const char *dir, int show_config)
{
    // The 4-byte answer lands in an 8-byte buffer.
    uint8_t prep[8] = {};
    uint32_t one = 1;
    uint32_t st = qk_dpa_call_indirect2(OP_QOS_GET_STATS_PREP, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2,
                                        rec, PINST_LEN, &one, prep, sizeof(qk_qos_stats_prep_t), &one);
    if (st != 0)
        return (int)st;
    qk_qos_stats_prep_t answer;
    memcpy(&answer, prep, sizeof answer);
    const uint32_t classes = answer.classes, filters = answer.filters;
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
                qk_qos_filter_stats_t f;
                memcpy(&f, fb.data() + PINST_LEN + sizeof f * i, sizeof f);
                hsw_rcli_printf("%8s filter id %8d\n", " ", (int)f.filter_id);
                hsw_rcli_printf("%8s %20llu %20llu\n", " ", (unsigned long long)f.bytes, (unsigned long long)f.packets);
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
    if (ltl < QK_PC_LTL_FIRST || ltl > QK_PC_LTL_LAST) {
        for (uint32_t c = 0; c < QOS_NODES; c++)
            st = qk_cmd_put(OP_QOS_CLEAR_QSTATS, ltl, &c, 4);
        return (int)st;
    }
    // A channel's queues are its members': each class of every member of
    // every sub-group, class by class.
    uint32_t index = QK_PC_CHANNELS;  // no channel until the data path says
    if (dpa_qk_get_port_pc_entry_index(ltl, &index) != 0)
        return 0;
    std::unique_ptr<qk_pc_members> m(new (std::nothrow) qk_pc_members);
    if (!m)
        return 0;
    memset(m.get(), 0, sizeof *m);
    if (dpa_qk_get_channel_members(index, m.get()) != 0)
        return 0;
    for (uint32_t c = 0; c < QOS_NODES; c++)
        for (uint32_t sg = 0; sg < QK_PC_SUB_GROUPS; sg++) {
            uint32_t n = m->count[sg] < QK_PC_SG_MEMBERS ? m->count[sg] : QK_PC_SG_MEMBERS;
            for (uint32_t i = 0; i < n; i++)
                qk_cmd_put(OP_QOS_CLEAR_QSTATS, m->ltl[sg][i], &c, 4);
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
