// The statistics push, the VIM statistics requests, top-N collections,
// pinning information, the fabric view's vEth slots and the OpFlex report,
// through the agent framework's dispatch on the recording call channel: a
// small data path of ports (information and counters by LTL) answers the
// walks and reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "agents/qwpa/qk_qwpa_agent.h"
#include "codec/hsw_agents_switch_msgs.h"
#include "codec/vim_msgs.h"
#include "dpa_call.h"
#include "dpa_timer.h"
#include "if_index.h"
#include "agents/port/qk_port_stats.h"
#include "qk_cpminfo_api.h"
#include "qk_demux_api.h"
#include "tlvu.h"

#include "pa_env.h"

using namespace fwt;

// The OpFlex policy agent: the report is taken unless refused is set.
namespace {
int reports_refused = 0;
std::vector<std::pair<uint32_t, uint32_t>> reports;  // interface index, cleared indicator
}  // namespace
int quill_moss_init(void) { return 1; }
void qk_qwpa_handle_dvs_status(int) {}
int qk_qwpa_agent_init(void) { return 0; }
void qk_qwpa_agent_exit(void) {}
int qk_get_vmm_domain_name(char *buf)
{
    if (buf)
        buf[0] = '\0';
    return 0;
}
int qk_opflex_send_port_stats_report(uint32_t if_index, const qk_attach_data_t *, const void *stats,
                                     const qk_epg_encap_t *)
{
    uint32_t cleared = 0;
    memcpy(&cleared, (const uint8_t *)stats + 256, 4);
    reports.push_back({if_index, cleared});
    return reports_refused;
}

namespace {

dpa_time_t vnow;
void vclock(dpa_time_t *t) { *t = vnow; }

constexpr uint32_t KEY_LTL = 0xFFFF;

struct port {
    std::vector<uint8_t> info = std::vector<uint8_t>(QK_PORT_INFO_SIZE, 0);
    std::vector<uint64_t> stats = std::vector<uint64_t>(50, 0);
    std::vector<uint8_t> encap = std::vector<uint8_t>(9, 0);
};

void put32(std::vector<uint8_t> &b, uint32_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }

class PaReports : public PaTest {
protected:
    std::map<uint32_t, port> ports;  // by LTL
    std::vector<uint32_t> unreadable;
    uint32_t seq = 100;

    void SetUp() override
    {
        PaTest::SetUp();
        vnow = {7000, 0};
        dpa_timer_set_clock(vclock);
        ASSERT_TRUE(start());
        stats_push_last_time = {0, 0};
        reports.clear();
        reports_refused = 0;
        dpadbl::dp().answer = [this](const dpadbl::call &c, void *b1, uint32_t l1, void *, uint32_t,
                                     uint32_t *status) { return answer(c, b1, l1, status); };
        ASSERT_NE(cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE), nullptr);
        cpm_node_addr = SUP_NODE;
        dpadbl::dp().calls.clear();
        sends().clear();
    }
    void TearDown() override
    {
        dpadbl::dp().answer = nullptr;
        qk_cpm_info_delete_all();
        cpm_node_addr = 0;
        PaTest::TearDown();
        dpa_timer_set_clock(nullptr);
    }

    bool answer(const dpadbl::call &c, void *b1, uint32_t l1, uint32_t *status)
    {
        uint32_t ltl = c.key & KEY_LTL;
        auto copy = [&](const void *src, size_t n) {
            memcpy(b1, src, n < l1 ? n : l1);
            *status = QK_DPA_STATUS_OK;
            return true;
        };
        switch (c.opcode) {
        case QK_PA_OP_GET_NEXT_VALID_PORT: {
            auto it = ports.upper_bound(c.key);
            if (it == ports.end()) {
                *status = 1;
                return true;
            }
            uint32_t next = it->first;
            return copy(&next, 4);
        }
        case QK_PA_OP_GET_PORT_INFO:
            if (!ports.count(ltl)) {
                *status = 1;
                return true;
            }
            return copy(ports[ltl].info.data(), QK_PORT_INFO_SIZE);
        case QK_PA_OP_GET_PORT_STATS:
            if (!ports.count(ltl) || std::count(unreadable.begin(), unreadable.end(), ltl)) {
                *status = 1;
                return true;
            }
            return copy(ports[ltl].stats.data(), 400);
        case QK_PA_OP_GET_EPG_ENCAP_INFO:
            return copy(ports[ltl].encap.data(), 9);
        default:
            return false;
        }
    }

    // A vEth at LTL 50 + n: local index n, vEth index 0x1c000000 + 16 * (100 + n),
    // counters rx_pkts = n + 1 and tx_pkts = 2n + 1.
    uint32_t add_veth(uint32_t n, bool bound = true)
    {
        uint32_t ltl = 50 + n;
        port &p = ports[ltl];
        put32(p.info, 0, ltl);
        put32(p.info, 4, bound ? pat::veth(100 + n) : 0);
        p.info[27] = 1;
        p.stats[0] = n + 1;
        p.stats[15] = 2 * n + 1;
        if (bound) {
            EXPECT_EQ(qk_attach_veth(pat::lveth((uint16_t)n), pat::veth(100 + n)), 0);
        }
        return pat::veth(100 + n);
    }
    // An attach record of local vEth n, acknowledged unless told otherwise.
    qk_attach_info *attach(uint32_t n, uint32_t flags = QK_ATT_INFO_FLAG_DESIRED_ACTIVE | QK_ATT_INFO_FLAG_CPM_ATTACHED)
    {
        qk_attach_notify_t note = pat::vnic();
        qk_attach_info *a = qk_create_attach_info(pat::lveth((uint16_t)n), &note, nullptr);
        EXPECT_NE(a, nullptr);
        a->veth_if_index = pat::veth(100 + n);
        qk_port_queue_attach(a);
        a->flags |= flags;
        return a;
    }

    std::vector<sent> deliver(uint32_t opcode, const bytes &payload)
    {
        sends().clear();
        bytes msg = hzq(opcode, 0x30 + seq, payload, 0, seq);
        seq++;
        qk_upacket_t *p = rx_frame(msg);
        qk_hzq_req_t req = req_of(p);
        qk_agent_process_msg(&req);
        if (req.pak)
            qk_dpa_hzq_drop(0, &req);
        return sends();
    }
    static bytes payload_of(const sent &s) { return bytes(s.msg.begin() + 44, s.msg.end()); }
    static uint32_t opcode_of(const sent &s) { return be32(s.msg, 20); }
    static std::vector<sent> of_opcode(const std::vector<sent> &all, uint32_t opcode)
    {
        std::vector<sent> out;
        for (const sent &s : all)
            if (opcode_of(s) == opcode)
                out.push_back(s);
        return out;
    }

    void advance_s(int64_t seconds)
    {
        for (int64_t i = 0; i < seconds; i++) {
            vnow.sec++;
            check_dpa_timers();
        }
    }
};

template <typename T, typename F>
T *decode(const bytes &b, F to_struct)
{
    T *s = nullptr;
    EXPECT_EQ(to_struct(&s, b.data(), (int)b.size(), 0), 0);
    return s;
}

bytes stats_request(const std::vector<std::pair<uint32_t, uint32_t>> &entries)
{
    size_t n = entries.size();
    std::vector<uint8_t> mem(sizeof(vim_hsw_stats_req_pld_t) + n * sizeof(vim_hsw_stats_req_info_t), 0);
    auto *r = (vim_hsw_stats_req_pld_t *)mem.data();
    r->count = (uint32_t)n;
    for (size_t i = 0; i < n; i++) {
        r->entries[i].veth_if_index = entries[i].first;
        r->entries[i].if_index = entries[i].second;
    }
    void *out = nullptr;
    uint32_t room = 0, len = 0;
    EXPECT_EQ(vim_hsw_stats_req_pld_to_tlv(r, &out, &room, 0, &len, 0), 0);
    bytes b((uint8_t *)out, (uint8_t *)out + len);
    tlvu_free(out);
    return b;
}

bytes topn_request(uint32_t cookie, uint16_t interval, uint8_t kind, uint8_t cancel)
{
    vim_hsw_topn_collect_pld_t r{};
    r.cookie = cookie;
    r.interval = interval;
    r.kind_filter = kind;
    r.cancel = cancel;
    void *out = nullptr;
    uint32_t room = 0, len = 0;
    EXPECT_EQ(vim_hsw_topn_collect_pld_to_tlv(&r, &out, &room, 0, &len, 0), 0);
    bytes b((uint8_t *)out, (uint8_t *)out + len);
    tlvu_free(out);
    return b;
}

bytes pinning_request(uint32_t max, uint32_t after)
{
    vim_hsw_pinning_info_req_pld_t r{};
    r.max_entries = max;
    r.if_index = after;
    void *out = nullptr;
    uint32_t room = 0, len = 0;
    EXPECT_EQ(vim_hsw_pinning_info_req_pld_to_tlv(&r, &out, &room, 0, &len, 0), 0);
    bytes b((uint8_t *)out, (uint8_t *)out + len);
    tlvu_free(out);
    return b;
}

}  // namespace

// ---- push ---------------------------------------------------------------------

// 450 vEths go out as 200, 200 and 50 in LTL order, each with its own
// counters; an unreadable vEth is left out of its notification; uplinks,
// channels and unbound vEths are never pushed; a second run within 3 s
// pushes nothing.
TEST_F(PaReports, The450VethsArePushedIn200200And50InLtlOrder)
{
    for (uint32_t n = 0; n < 450; n++)
        add_veth(n);
    add_veth(450, false);  // no vEth index
    for (uint32_t ltl : {18u, 19u, 1040u}) {
        put32(ports[ltl].info, 0, ltl);
        put32(ports[ltl].info, 4, pat::eth((uint8_t)ltl));
    }
    unreadable = {50 + 7};
    ASSERT_EQ(qk_stats_collect(), 0);
    std::vector<sent> pushes = of_opcode(sends(), QK_OPC_VIM_STATS_PUSH);
    ASSERT_EQ(pushes.size(), 3u);
    std::vector<uint32_t> sizes, order;
    for (const sent &s : pushes) {
        EXPECT_EQ(s.daddr, SUP_NODE);
        EXPECT_EQ(be32(s.msg, 12), QK_VIM_SAP);
        vim_hsw_stats_rsp_pld_t *r =
            decode<vim_hsw_stats_rsp_pld_t>(payload_of(s), vim_hsw_stats_rsp_pld_to_struct);
        ASSERT_NE(r, nullptr);
        sizes.push_back(r->count);
        for (uint32_t i = 0; i < r->count; i++) {
            const vim_hsw_stats_rsp_info_t &e = r->entries[i];
            uint32_t n = (e.veth_if_index - pat::veth(100)) / (pat::veth(101) - pat::veth(100));
            order.push_back(n);
            EXPECT_EQ(e.if_index, e.veth_if_index);
            EXPECT_EQ(e.status, 0u);
            EXPECT_EQ(e.stats.rx_pkts, n + 1);
            EXPECT_EQ(e.stats.tx_pkts, 2 * n + 1);
        }
        tlvu_free(r);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{199, 200, 50}));
    ASSERT_EQ(order.size(), 449u);
    for (size_t i = 0; i < order.size(); i++)
        EXPECT_EQ(order[i], i < 7 ? i : i + 1);

    sends().clear();
    vnow.sec += 1;
    EXPECT_EQ(qk_stats_collect(), 0);
    EXPECT_TRUE(of_opcode(sends(), QK_OPC_VIM_STATS_PUSH).empty()) << "pushed again within 3 s";
}

// The 3-second suppression counts from the end of the last completed run; a
// host without (bound) vEths sends nothing and still completes a run.
TEST_F(PaReports, ARunWithin3SecondsOfTheLastIsSuppressed)
{
    add_veth(9, false);  // a vEth without a vEth index is not pushed
    ASSERT_EQ(qk_stats_collect(), 0);
    EXPECT_TRUE(sends().empty());
    dpa_time_t done = stats_push_last_time;
    EXPECT_NE(done.sec, 0);
    add_veth(0);
    stats_push_last_time.sec -= 2;
    EXPECT_EQ(qk_stats_collect(), 0);
    EXPECT_TRUE(sends().empty());
    stats_push_last_time.sec -= 1;
    EXPECT_EQ(qk_stats_collect(), 0);
    EXPECT_EQ(of_opcode(sends(), QK_OPC_VIM_STATS_PUSH).size(), 1u);
}

namespace {
// A clock that moves on at every read, so that every heartbeat check is due.
uint32_t ticks;
uint32_t ticking_clock(void) { return ++ticks; }
size_t heartbeats;
void count_heartbeat(uint32_t) { heartbeats++; }
const qk_demux_api_info_t counting_api = {0,       nullptr, count_heartbeat, nullptr, nullptr,
                                         nullptr, nullptr, nullptr,         nullptr};
}  // namespace

// A long run checks the supervisor heartbeat at every 10th port of the walk,
// at its end, and before the 1st, 11th, 21st ... counter read of a batch.
TEST_F(PaReports, ALongRunKeepsTheHeartbeatGoing)
{
    for (uint32_t n = 0; n < 21; n++)  // 2 checks in the walk, 1 at its end, 3 before reads
        add_veth(n);
    bytes reg(8, 0);
    memcpy(reg.data(), SUP_MAC, 6);
    dpadbl::dp().out_any[399] = reg;  // the supervisor is the primary
    qk_demux_api_clear();
    ASSERT_EQ(qk_demux_api_register(&counting_api), 0);
    ticks = 200000;
    qk_cpm_set_clock(ticking_clock);
    heartbeats = 0;
    ASSERT_EQ(qk_stats_collect(), 0);
    qk_cpm_set_clock(nullptr);
    qk_demux_api_clear();
    EXPECT_EQ(heartbeats, 6u);
}

// ---- VIM statistics requests ---------------------------------------------------

// Entries answer in request order: read, no record (base + 0x0c), a wrong
// vEth index (base + 0x12, nothing cleared); 141339 clears before it reads;
// the answer goes first, then the push.
TEST_F(PaReports, EntriesAnswerPerEntryAndThePushFollows)
{
    uint32_t v0 = add_veth(0), v1 = add_veth(1), v2 = add_veth(2);
    attach(0);
    attach(2);
    std::vector<sent> out = deliver(QK_OPC_VIM_STATS_CLEAR_REQ,
                                    stats_request({{v0, pat::lveth(0)}, {v1, pat::lveth(1)}, {v0, pat::lveth(2)}}));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(opcode_of(out[0]), QK_OPC_VIM_STATS_CLEAR_REQ);
    EXPECT_NE(be32(out[0].msg, 28) & 0x80000000u, 0u) << "a response";
    vim_hsw_stats_rsp_pld_t *r = decode<vim_hsw_stats_rsp_pld_t>(
        payload_of(out[0]), vim_hsw_stats_rsp_pld_to_struct);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->count, 3u);
    EXPECT_EQ(r->entries[0].status, 0u);
    EXPECT_EQ(r->entries[0].stats.rx_pkts, 1u);
    EXPECT_EQ(r->entries[1].status, 0x418f000cu);
    EXPECT_EQ(r->entries[1].stats.rx_pkts, 0u);
    EXPECT_EQ(r->entries[1].if_index, pat::lveth(1));
    EXPECT_EQ(r->entries[2].status, 0x418f0012u);
    EXPECT_EQ(r->entries[2].veth_if_index, v0);
    tlvu_free(r);
    std::vector<uint32_t> cleared;
    for (const dpadbl::call &c : dpadbl::calls_of(QK_PA_OP_CLEAR_PORT_STATS))
        cleared.push_back(c.key);
    EXPECT_EQ(cleared, std::vector<uint32_t>{50});
    std::vector<sent> pushes = of_opcode(out, QK_OPC_VIM_STATS_PUSH);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(opcode_of(out.back()), QK_OPC_VIM_STATS_PUSH);
    (void)v2;

    // 141338 reads only; within 3 s of the push, no second push.
    dpadbl::dp().calls.clear();
    out = deliver(QK_OPC_VIM_STATS_REQ, stats_request({{v0, pat::lveth(0)}}));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(dpadbl::calls_of(QK_PA_OP_CLEAR_PORT_STATS).empty());
}

// Requests that cannot be taken get no answer and start no push.
TEST_F(PaReports, UndecodableStatsRequestsGetNoAnswer)
{
    add_veth(0);
    EXPECT_TRUE(deliver(QK_OPC_VIM_STATS_REQ, {0, 0, 0, 1, 0, 18, 0, 2, 0}).empty());
    // A count above the entries that arrived.
    bytes two = stats_request({{pat::veth(100), pat::lveth(0)}});
    two[11] = 2;
    EXPECT_TRUE(deliver(QK_OPC_VIM_STATS_REQ, two).empty());
    // An empty request is answered with count 0 and pushes.
    std::vector<sent> out = deliver(QK_OPC_VIM_STATS_REQ, stats_request({}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(payload_of(out[0]), (bytes{0, 0, 0, 1, 0, 18, 0, 4, 0, 0, 0, 0}));
}

// ---- top-N ---------------------------------------------------------------------

struct topn_snapshot {
    uint32_t cookie, flags;
    std::map<uint32_t, std::vector<uint64_t>> totals;
};

topn_snapshot snapshot(const sent &s)
{
    topn_snapshot t{};
    bytes p(s.msg.begin() + 44, s.msg.end());
    auto *d = decode<vim_hsw_topn_collect_data_pld_t>(
        p, vim_hsw_topn_collect_data_pld_to_struct);
    if (!d)
        return t;
    t.cookie = d->cookie;
    t.flags = d->flags;
    for (uint32_t i = 0; i < d->count; i++) {
        const auto &e = d->entries[i];
        t.totals[e.if_index] = {e.bytes, e.packets, e.bcast, e.mcast, e.drops};
    }
    tlvu_free(d);
    return t;
}

// Interval 0: one final snapshot and no record; interval 10: one at once and
// the final one 10 s later; a duplicate cookie changes nothing; a cancel
// stops a collection; the kind filter and the totals.
TEST_F(PaReports, TopNSnapshotsAtOnceAndAfterTheInterval)
{
    add_veth(0);
    add_veth(1);
    attach(0);
    attach(1, QK_ATT_INFO_FLAG_DESIRED_ACTIVE);  // not acknowledged
    port &p = ports[50];
    p.stats[6] = 100;   // received bytes
    p.stats[20] = 50;   // sent bytes
    p.stats[3] = 4;     // received broadcasts
    p.stats[17] = 3;    // sent broadcasts
    p.stats[11] = 1;    // received drops
    p.stats[24] = 2;    // sent drops

    std::vector<sent> out = deliver(QK_OPC_VIM_TOPN_COLLECT, topn_request(0x11, 0, 28, 0));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(opcode_of(out[0]), QK_OPC_VIM_TOPN_COLLECT_DATA);
    topn_snapshot s = snapshot(out[0]);
    EXPECT_EQ(s.cookie, 0x11u);
    EXPECT_EQ(s.flags, 1u);
    ASSERT_EQ(s.totals.size(), 1u) << "only acknowledged records";
    EXPECT_EQ(s.totals[pat::veth(100)], (std::vector<uint64_t>{150, 2, 7, 0, 3}));
    EXPECT_EQ(topn_list.first, nullptr);

    // Another kind: none reported, the snapshot still goes.
    out = deliver(QK_OPC_VIM_TOPN_COLLECT, topn_request(0x12, 0, 27, 0));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(snapshot(out[0]).totals.empty());

    out = deliver(QK_OPC_VIM_TOPN_COLLECT, topn_request(0x13, 10, 255, 0));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(snapshot(out[0]).flags, 0u);
    EXPECT_TRUE(deliver(QK_OPC_VIM_TOPN_COLLECT, topn_request(0x13, 1, 255, 0)).empty()) << "duplicate";
    EXPECT_TRUE(deliver(QK_OPC_VIM_TOPN_COLLECT, topn_request(0x99, 0, 255, 1)).empty()) << "unknown cancel";
    EXPECT_TRUE(deliver(QK_OPC_VIM_TOPN_COLLECT, topn_request(0x14, 5, 255, 0)).size() == 1u);
    EXPECT_TRUE(deliver(QK_OPC_VIM_TOPN_COLLECT, topn_request(0x14, 0, 255, 1)).empty()) << "cancel";
    sends().clear();
    advance_s(9);
    EXPECT_TRUE(sends().empty());
    advance_s(1);
    ASSERT_EQ(sends().size(), 1u) << "the cancelled collection sends nothing";
    s = snapshot(sends()[0]);
    EXPECT_EQ(s.cookie, 0x13u);
    EXPECT_EQ(s.flags, 1u);
    EXPECT_EQ(topn_list.first, nullptr);
    sends().clear();
    advance_s(20);
    EXPECT_TRUE(sends().empty());
}

// Every interval the request can carry fires once, when it has passed: also
// those whose microseconds do not fit one 32-bit timer delay.
TEST_F(PaReports, LongTopNIntervalsFireOnceWhenTheyHavePassed)
{
    for (uint16_t interval : {uint16_t(2147), uint16_t(3600), uint16_t(4295), uint16_t(65535)}) {
        SCOPED_TRACE(interval);
        ASSERT_EQ(deliver(QK_OPC_VIM_TOPN_COLLECT, topn_request(interval, interval, 255, 0)).size(), 1u);
        sends().clear();
        advance_s(interval - 1);
        EXPECT_TRUE(sends().empty()) << "fired early";
        advance_s(1);
        ASSERT_EQ(sends().size(), 1u);
        EXPECT_EQ(snapshot(sends()[0]).flags, 1u);
        EXPECT_EQ(topn_list.first, nullptr);
    }
}

// The agent's stop deletes running collections and their timers.
TEST_F(PaReports, TheStopDeletesRunningCollections)
{
    ASSERT_EQ(deliver(QK_OPC_VIM_TOPN_COLLECT, topn_request(1, 60, 255, 0)).size(), 1u);
    ASSERT_NE(topn_list.first, nullptr);
    ASSERT_NE(find_timer_by_name("qk_port_topn_timer"), 0);
    qk_port_agent_exit();
    qk_pixm_agent_exit();
    started = false;
    EXPECT_EQ(topn_list.first, nullptr);
    EXPECT_EQ(find_timer_by_name("qk_port_topn_timer"), 0);
}

// ---- pinning -------------------------------------------------------------------

struct pin_answer {
    uint32_t count = 0;
    std::vector<std::vector<uint32_t>> entries;
};

pin_answer pinning(const std::vector<sent> &out)
{
    pin_answer a;
    EXPECT_EQ(out.size(), 1u);
    if (out.empty())
        return a;
    bytes p(out[0].msg.begin() + 44, out[0].msg.end());
    auto *r = decode<vim_hsw_pinning_info_rsp_pld_t>(
        p, vim_hsw_pinning_info_rsp_pld_to_struct);
    if (!r)
        return a;
    a.count = r->count;
    for (uint32_t i = 0; i < r->count; i++)
        a.entries.push_back({r->entries[i].if_index, r->entries[i].veth_if_index, r->entries[i].f41,
                             r->entries[i].f1004});
    tlvu_free(r);
    return a;
}

// Five acknowledged vEths paged by 2 with the resumption index; uplinks and
// unacknowledged records are not listed; a vEth without an LTL is left out;
// an undecodable request answers count 0.
TEST_F(PaReports, PinningPagesTheAcknowledgedVeths)
{
    put32(ports[1041].info, 4, 0x16000001);  // the channel's interface index
    for (uint32_t n = 0; n < 6; n++) {
        add_veth(n, n != 5);
        put32(ports[50 + n].info, 604, n % 2);
        put32(ports[50 + n].info, 740, 1041);
        attach(n);
    }
    add_veth(6);
    put32(ports[56].info, 740, 1041);
    attach(6, QK_ATT_INFO_FLAG_DESIRED_ACTIVE);
    qk_attach_info *up = qk_create_attach_info(pat::eth(1), nullptr, nullptr);
    qk_port_queue_attach(up);
    up->flags |= QK_ATT_INFO_FLAG_CPM_ATTACHED;

    pin_answer a = pinning(deliver(QK_OPC_VIM_PINNING_INFO_REQ, pinning_request(2, 0)));
    ASSERT_EQ(a.count, 2u);
    EXPECT_EQ(a.entries[0], (std::vector<uint32_t>{pat::lveth(0), pat::veth(100), 0, 0x16000001}));
    EXPECT_EQ(a.entries[1], (std::vector<uint32_t>{pat::lveth(1), pat::veth(101), 1, 0x16000001}));
    a = pinning(deliver(QK_OPC_VIM_PINNING_INFO_REQ, pinning_request(2, pat::lveth(1))));
    ASSERT_EQ(a.count, 2u);
    EXPECT_EQ(a.entries[0][0], pat::lveth(2));
    EXPECT_EQ(a.entries[1][0], pat::lveth(3));
    a = pinning(deliver(QK_OPC_VIM_PINNING_INFO_REQ, pinning_request(2, pat::lveth(3))));
    ASSERT_EQ(a.count, 1u) << "vEth 5 has no LTL";
    EXPECT_EQ(a.entries[0][0], pat::lveth(4));
    a = pinning(deliver(QK_OPC_VIM_PINNING_INFO_REQ, pinning_request(0, 0)));
    EXPECT_EQ(a.count, 5u);

    // An undecodable request: count 0, nothing walked.
    dpadbl::dp().calls.clear();
    a = pinning(deliver(QK_OPC_VIM_PINNING_INFO_REQ, {0, 0, 0, 1, 0, 30, 0, 9}));
    EXPECT_EQ(a.count, 0u);
    EXPECT_TRUE(dpadbl::calls_of(QK_PA_OP_GET_PORT_INFO).empty());
    EXPECT_TRUE(deliver(QK_OPC_VIM_PINNING_INFO_REQ, {}).empty());
}

// ---- fabric view ---------------------------------------------------------------

// A tracker answer: channel 0x16000001 with sub-groups 0 (one uplink, two
// vEth slots) and 1 (one uplink, one vEth slot).
struct fabric {
    std::vector<uint8_t> mem = std::vector<uint8_t>(8 + 8 + 2 * 8 + 5 * 36, 0);
    fabric()
    {
        auto *ans = (hsw_agents_vtracker_fabv_pcinfo_data_t *)mem.data();
        ans->num_pc = 1;
        auto *pc = (hsw_agents_vtracker_fabv_pc_pinning_info_data_t *)(ans + 1);
        pc->f4 = 0x16000001;
        pc->num_sgid = 2;
        auto *sg = (hsw_agents_vtracker_fabv_sgidinfo_t *)(pc + 1);
        sg->f8 = 0;
        sg->cnt9 = 1;
        sg->cnt10 = 2;
        slot(0)->if_index = 0x1a000001;
        sg = (hsw_agents_vtracker_fabv_sgidinfo_t *)(mem.data() + 24 + 3 * 36);
        sg->f8 = 1;
        sg->cnt9 = 1;
        sg->cnt10 = 1;
        slot(3)->if_index = 0x1a000002;
    }
    // Slots in block order: 0 uplink, 1-2 vEths of sub-group 0; 3 uplink, 4 vEth of 1.
    hsw_agents_vtracker_fabv_intf_info_t *slot(int i)
    {
        size_t off = i < 3 ? 24 + i * 36 : 24 + 3 * 36 + 8 + (i - 3) * 36;
        return (hsw_agents_vtracker_fabv_intf_info_t *)(mem.data() + off);
    }
};

// vEths fill the first free slots of the sub-group they are pinned to, in
// attach-list order; a third finds no room; a vEth pinned to a lone uplink
// and an unacknowledged one are not added; names are copied as text, cut
// to 31 characters.
TEST_F(PaReports, TheFabricViewListsEachVethInItsSubGroup)
{
    put32(ports[1041].info, 4, 0x16000001);
    const char *names[5] = {"vm-a.eth0", "vm-%s%n.eth1", "vm-c.eth0", "vm-d-with-a-name-longer-than-31.eth0",
                           "vm-e.eth0"};
    for (uint32_t n = 0; n < 5; n++) {
        add_veth(n);
        port &p = ports[50 + n];
        put32(p.info, 604, n == 3 ? 1 : 0);
        put32(p.info, 740, n == 4 ? 18 : 1041);
        strcpy((char *)p.info.data() + 787, names[n]);
    }
    attach(0);
    attach(1);
    attach(2);
    attach(3);
    attach(4);
    attach(5, QK_ATT_INFO_FLAG_DESIRED_ACTIVE);
    fabric f;
    EXPECT_EQ(qk_vtracker_fabric_view_veth_info_get(f.mem.data()), 0);
    EXPECT_EQ(f.slot(0)->if_index, 0x1a000001u);
    EXPECT_EQ(f.slot(1)->if_index, pat::veth(100));
    EXPECT_STREQ(f.slot(1)->name, "vm-a.eth0");
    EXPECT_EQ(f.slot(2)->if_index, pat::veth(101));
    EXPECT_STREQ(f.slot(2)->name, "vm-%s%n.eth1");
    EXPECT_EQ(f.slot(3)->if_index, 0x1a000002u);
    EXPECT_EQ(f.slot(4)->if_index, pat::veth(103));
    EXPECT_EQ(std::string(f.slot(4)->name, sizeof f.slot(4)->name),
              std::string("vm-d-with-a-name-longer-than-31.eth0").substr(0, 31) + '\0')
        << "31 characters and a NUL";
}

// ---- OpFlex report -------------------------------------------------------------

// Only attached endpoints with an encapsulation are reported; the cleared
// indicator goes out in exactly one accepted report, also when the report
// before it was refused.
TEST_F(PaReports, TheClearedIndicatorSurvivesARefusedReport)
{
    for (uint32_t n = 0; n < 4; n++) {
        add_veth(n);
        put32(ports[50 + n].encap, 4, n == 1 ? 0 : 5000 + n);
        qk_attach_info *a = attach(n);
        a->qwpa_state = n == 2 ? 3 : 5;
    }
    // A system vmknic, a VTEP vmknic, a named physical port and a vmnic:
    // attached, with an encapsulation, and never reported.
    const uint32_t never[4][2] = {{QK_ATT_INFO_FLAG_SYSTEM_PORT, QK_ATT_PORT_VMKNIC},
                                  {QK_ATT_INFO_FLAG_VTEP_VM, QK_ATT_PORT_VMKNIC},
                                  {0, QK_ATT_PORT_NAMED_PHY},
                                  {0, QK_ATT_PORT_VMNIC}};
    for (uint32_t n = 4; n < 8; n++) {
        add_veth(n);
        put32(ports[50 + n].encap, 4, 6000 + n);
        qk_attach_info *a = attach(n, QK_ATT_INFO_FLAG_DESIRED_ACTIVE | QK_ATT_INFO_FLAG_CPM_ATTACHED | never[n - 4][0]);
        a->att_data->port_type = (uint8_t)never[n - 4][1];
        a->qwpa_state = 5;
    }
    ports[50].stats[32] = 1;  // the cleared indicator (offset 256)
    dpadbl::dp().calls.clear();
    reports_refused = 7;
    qk_qwpa_port_stats_report();
    ASSERT_EQ(reports.size(), 2u) << "encapsulation 0 and a state other than ATTACHED are not reported";
    EXPECT_EQ(reports[0], (std::pair<uint32_t, uint32_t>{pat::lveth(0), 1}));
    EXPECT_EQ(reports[1].first, pat::lveth(3));
    EXPECT_TRUE(dpadbl::calls_of(QK_PA_OP_RESET_STATS_CLEAR_IND).empty()) << "reset although refused";
    EXPECT_EQ(qk_port_get_attach(pat::lveth(0))->encap_value, 0u);

    reports.clear();
    reports_refused = 0;
    qk_qwpa_port_stats_report();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].second, 1u);
    std::vector<dpadbl::call> resets = dpadbl::calls_of(QK_PA_OP_RESET_STATS_CLEAR_IND);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].key, 50u);
    EXPECT_EQ(qk_port_get_attach(pat::lveth(0))->encap_value, 5000u);
    EXPECT_EQ(qk_port_get_attach(pat::lveth(3))->encap_value, 5003u);
}
