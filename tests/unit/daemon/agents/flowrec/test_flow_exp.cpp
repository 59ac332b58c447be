// The exporter on the recording call channel and the virtual clock, its
// transports' sends captured: v9 packets and templates byte for byte, the
// resend schedule, the packet timer, the NFM header, v5 packets, the
// conversions the exporter registers, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aipc/dpa_timer.h"
#include "child.h"
#include "aipc/qk_upacket.h"
#include "dpa_doubles.h"
#include "flow_exp_option.h"
#include "nfexport.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qk_nf_heap.h"
#include "qkdebug_flags.h"

namespace {

using bytes = std::vector<uint8_t>;

dpa_time_t vnow;
void vclock(dpa_time_t *now) { *now = vnow; }

std::vector<bytes> sent;      // export bytes of every packet a transport sent
uint32_t sent_encap;
int capture_send(qk_upacket_t *pak, flow_exp *, void *)
{
    sent.emplace_back(pak->pkt + sent_encap, pak->pkt + pak->length);
    return 0;
}
int fake_initialise(flow_exp *, void **slot)
{
    static int handle;
    *slot = &handle;
    return 0;
}
int fake_update(flow_exp *, void **) { return 0; }
void fake_cleanup(void *) {}

uint16_t be16(const bytes &b, size_t o) { return (uint16_t)(b[o] << 8 | b[o + 1]); }
uint32_t be32(const bytes &b, size_t o) { return (uint32_t)be16(b, o) << 16 | be16(b, o + 2); }

bytes le(uint64_t v, size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(v >> (8 * i));
    return b;
}

// Template flowsets (id 0) of a v9 packet: their template ids.
std::vector<uint16_t> templates_in(const bytes &p)
{
    std::vector<uint16_t> t;
    for (size_t o = 20; o + 4 <= p.size();) {
        uint16_t id = be16(p, o), len = be16(p, o + 2);
        if (len < 4)
            break;
        if (id == 0)
            t.push_back(be16(p, o + 4));
        o += len;
    }
    return t;
}

class FlowExp : public ::testing::Test {
protected:
    nfx::client cl;
    flow_exp *exp = nullptr;
    fnf_mon_exporter_st *att = nullptr;

    void SetUp() override
    {
        dpadbl::reset();
        sent.clear();
        vnow = {1700000000, 0};
        dpa_timer_set_clock(vclock);
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(nfx::start_packets(), 0);
        o_init(&dpa_timer_q);
        ASSERT_EQ(nfx::start(true), 0);
        auto &dp = dpadbl::dp();
        dp.out_any[381] = le(0x00ABCDEF, 8);              // uptime in milliseconds
        dp.out_any[1011] = le(1700000000, 8);             // seconds, then milliseconds
        dp.out_any[1011].resize(16);
        dp.out_any[54] = le(5, 4);                        // card number
        flow_exp_set_source_id(7);
        for (const char *name : {"UDP", "HZQ"}) {
            flow_exp_transport_layer_st *l = flow_exp_transport_get_layer(name);
            ASSERT_NE(l, nullptr);
            l->ft.initialise = fake_initialise;
            l->ft.update = fake_update;
            l->ft.cleanup = fake_cleanup;
            l->ft.send = capture_send;
        }
    }
    void TearDown() override
    {
        if (att)
            fnf_mon_remove_exporter(att);
        if (exp) {
            EXPECT_EQ(flow_exp_delete(&exp, 0), 0);
        }
        cl.release();
        nfx::stop();
        EXPECT_EQ(qk_upacket_in_use(), 0u) << "descriptors leaked";
        nfx::stop_packets();
        qk_mempool_exit(0);
        qk_heap_exit(1);
        dpa_timer_set_clock(nullptr);
    }
    void tick(int seconds)
    {
        for (int i = 0; i < seconds; i++) {
            vnow.sec++;
            check_dpa_timers();
        }
    }
    // A v9 exporter over the captured UDP layer (encapsulation 28 bytes).
    void attach(const std::vector<uint32_t> &keys, const std::vector<uint32_t> &non_keys, uint32_t mode = 3,
                uint16_t template_id = 260, int expect = 0)
    {
        ASSERT_TRUE(cl.make("mon", keys, non_keys, template_id, 41));
        exp = nfx::exporter("exp", mode, 0x0A000002, 0x0A000001, 2055);
        ASSERT_NE(exp, nullptr);
        sent_encap = mode == 3 ? 28 : 0;
        ASSERT_EQ(fnf_mon_add_exporter(&cl.mon, exp, &att), expect);
    }
    void feed(const nfx::flow &f, int n = 1)
    {
        bytes r = cl.record(f);
        for (int i = 0; i < n; i++)
            ASSERT_EQ(att->send(att->layout, r.data()), 0);
    }
};

// Two 12-byte records behind a 3-field template: count 3, template
// flowset 20 bytes, data flowset 28, no padding; flushed by the 1 s timer.
TEST_F(FlowExp, V9PacketByteForByte)
{
    attach({74, 77}, {157});
    nfx::flow f{0x0A000001, 0x0A000002};
    f.bytes = 0x01020304;
    feed(f);
    f.src = 0x0A000003;
    feed(f);
    EXPECT_TRUE(sent.empty());
    tick(1);
    ASSERT_EQ(sent.size(), 1u);
    const bytes want = {
        0x00, 0x09, 0x00, 0x03, 0x00, 0xAB, 0xCD, 0xEF, 0x65, 0x53, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x00,  // header
        0x00, 0x00, 0x00, 0x07,                                                                            // source
        0x00, 0x00, 0x00, 0x14, 0x01, 0x04, 0x00, 0x03, 0x00, 0x08, 0x00, 0x04, 0x00, 0x0C, 0x00, 0x04,  // template
        0x00, 0x01, 0x00, 0x04,                                                                            //
        0x01, 0x04, 0x00, 0x1C, 0x0A, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x02, 0x01, 0x02, 0x03, 0x04,  // data
        0x0A, 0x00, 0x00, 0x03, 0x0A, 0x00, 0x00, 0x02, 0x01, 0x02, 0x03, 0x04,
    };
    EXPECT_EQ(sent[0], want);
    flow_exp_stats_st st = exp->stats;
    EXPECT_EQ(st.counter[FLOW_EXP_STAT_PACKETS], 1u);
    EXPECT_EQ(st.counter[FLOW_EXP_STAT_RECORDS], 2u);
    EXPECT_EQ(st.counter[FLOW_EXP_STAT_TEMPLATES], 1u);
    EXPECT_EQ(st.counter[FLOW_EXP_STAT_BYTES], 24u);
}

// 113 records of 12 bytes fill the 1380 data bytes behind the template (20)
// and the flowset header (4) exactly; the 114th sends the packet first. An
// unchanged destination runs no transport set-up (which would flush).
TEST_F(FlowExp, ARecordOfTheLastFreeBytesFitsAndAnUnchangedAddressFlushesNothing)
{
    attach({74, 77}, {157});
    feed({0x0A000001, 0x0A000002}, 113);
    EXPECT_TRUE(sent.empty());
    feed({0x0A000001, 0x0A000002});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 1400u);
    EXPECT_EQ(be16(sent[0], 2), 114);
    sent.clear();
    flow_exp_addr_st same = nfx::ipv4(0x0A000002);
    ASSERT_EQ(flow_exp_set_dest_addr(exp, &same), 0);
    EXPECT_TRUE(sent.empty());
    flow_exp_addr_st other = nfx::ipv4(0x0A000009);
    ASSERT_EQ(flow_exp_set_dest_addr(exp, &other), 0);
    EXPECT_EQ(sent.size(), 1u) << "a changed address flushes the pending packet";
}

// Templates go before packets 2, 3, 5, 9 (after 1, 2, 4, 8 packets sent),
// after the resend time, and in the packet that the timer sends alone.
TEST_F(FlowExp, TemplateResends)
{
    attach(nfx::KEYS5, nfx::NON_KEYS4);
    nfx::flow f{0x0A000001, 0x0A000002, 6, 1000, 2000, 500, 5};
    for (int i = 0; i < 1000 && sent.size() < 10; i++)
        feed(f);
    ASSERT_EQ(sent.size(), 10u);
    for (size_t i = 0; i < sent.size(); i++) {
        bool want = i == 0 || i == 1 || i == 2 || i == 4 || i == 8;
        EXPECT_EQ(!templates_in(sent[i]).empty(), want) << "packet " << i + 1;
        EXPECT_EQ(be32(sent[i], 12), i) << "sequence of packet " << i + 1;
        EXPECT_LE(sent[i].size() + 28, 1428u);
        // count = templates + records; data flowset length = 4 + records x 37
        size_t o = 20, records = 0, tmpl = 0;
        while (o + 4 <= sent[i].size()) {
            uint16_t id = be16(sent[i], o), len = be16(sent[i], o + 2);
            if (id == 0) {
                tmpl++;
                EXPECT_EQ(len, 8 + 4 * 9);
            } else {
                EXPECT_EQ((len - 4) % 37, 0u);
                records += (len - 4) / 37;
            }
            o += len;
        }
        EXPECT_EQ(o, sent[i].size());
        EXPECT_EQ(be16(sent[i], 2), tmpl + records);
    }
    // Field types in packed-offset order, lengths as laid out.
    const bytes &p = sent[0];
    const uint16_t types[9] = {8, 12, 7, 11, 4, 22, 21, 1, 2}, lens[9] = {4, 4, 2, 2, 1, 4, 4, 8, 8};
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(be16(p, 28 + 4 * i), types[i]);
        EXPECT_EQ(be16(p, 30 + 4 * i), lens[i]);
    }
    tick(1);  // the half-full tenth packet... already sent; nothing pending
    sent.clear();
    ASSERT_EQ(flow_exp_set_template_resend_time(exp, 5), 0);
    tick(5);
    tick(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(templates_in(sent[0]), std::vector<uint16_t>{260});
    EXPECT_EQ(be16(sent[0], 2), 1);
    sent.clear();
    ASSERT_EQ(flow_common_resend_template(att), 0);  // forced: the back-off starts again at 1
    EXPECT_EQ(att->layout->ws->resend_interval, 1u);
    tick(1);
    // At 1024 the spacing stays: a template every 1024 packets.
    flow_common_workspace_st *ws = att->layout->ws;
    ws->resend_interval = 1024;
    ws->packets_sent = 2048;
    sent.clear();
    feed(f);
    tick(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(templates_in(sent[0]), std::vector<uint16_t>{260});
    EXPECT_EQ(ws->resend_interval, 1024u);
}

TEST_F(FlowExp, SourceIdZeroSendsNothing)
{
    flow_exp_set_source_id(0);
    attach({74, 77}, {157});
    feed({1, 2});
    tick(1);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(exp->stats.counter[FLOW_EXP_STAT_DROP_OTHER], 1u);
    EXPECT_EQ(exp->stats.counter[FLOW_EXP_STAT_PACKETS], 0u);
}

TEST_F(FlowExp, Refusals)
{
    flow_exp *e = nullptr;
    EXPECT_EQ(flow_exp_create(&e, 0, "m1", 1, 0), 2);
    EXPECT_EQ(flow_exp_create(&e, 0, "m4", 4, 0), 2);
    EXPECT_EQ(flow_exp_create(&e, 0, std::string(64, 'x').c_str(), 3, 0), 2);
    EXPECT_EQ(flow_exp_create(&e, 0, "t4", 3, 4), 2);
    ASSERT_EQ(flow_exp_create(&e, 0, "dup", 3, 0), 0);
    flow_exp *again = nullptr;
    EXPECT_EQ(flow_exp_create(&again, 0, "dup", 3, 0), 6);
    ASSERT_EQ(flow_exp_create(&again, 0, "dup", 3, 1), 0);  // another table
    EXPECT_NE(flow_exp_get_id(e), 0u);
    flow_exp_delete(&again, 1);
    flow_exp_delete(&e, 0);

    // A 1369-byte record is too big; field 6 has no v9 type.
    struct {
        std::vector<uint32_t> keys;
        uint32_t param;
        int status;
    } cases[] = {{{40}, 1369, 7}, {{40}, 1368, 0}, {{74, 6}, 0, 11}};
    for (auto &c : cases) {
        nfx::client big;
        ASSERT_TRUE(big.make("big", {}, {}, 300, 1));
        flow_def_delete(&big.def);  // made again with the keys and their parameter
        for (uint32_t k : c.keys)
            ASSERT_EQ(flow_def_master_add_key(big.master, k, c.param), 0);
        ASSERT_EQ(flow_def_create(&big.def, big.master, big.tmpl), 0);
        big.mon.flow_def = big.def;
        flow_exp *x = nfx::exporter("x", 3, 0x0A000002, 0x0A000001, 2055);
        fnf_mon_exporter_st *a = nullptr;
        EXPECT_EQ(fnf_mon_add_exporter(&big.mon, x, &a), c.status ? 15 : 0) << c.keys.size();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->status, c.status);
        EXPECT_EQ(flow_exp_delete(&x, 0), 3);  // a monitor is attached
        fnf_mon_remove_exporter(a);
        EXPECT_EQ(flow_exp_delete(&x, 0), 0);
        big.release();
    }
    // A monitor without a flow record: attached, not active.
    nfx::client none;
    ASSERT_TRUE(none.make("none", {74}, {}, 301, 2));
    none.mon.flow_def = nullptr;
    flow_exp *x = nfx::exporter("y", 3, 0x0A000002, 0x0A000001, 2055);
    fnf_mon_exporter_st *a = nullptr;
    EXPECT_EQ(fnf_mon_add_exporter(&none.mon, x, &a), 15);
    EXPECT_EQ(a->status, 4);
    fnf_mon_remove_exporter(a);
    flow_exp_delete(&x, 0);
    none.release();
}

// Identifiers skip 0 when the counter wraps and skip those the table holds;
// another table may hold the same one.
TEST_F(FlowExp, IdentifiersSkipZeroAndTheTablesOwn)
{
    flow_exp *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    flow_exp_current_id = 0xFFFFFFFFu;
    ASSERT_EQ(flow_exp_create(&a, 0, "a", 3, 0), 0);
    EXPECT_EQ(flow_exp_get_id(a), 1u);
    flow_exp_current_id = 0;
    ASSERT_EQ(flow_exp_create(&b, 0, "b", 3, 0), 0);
    EXPECT_EQ(flow_exp_get_id(b), 2u) << "1 is a's";
    flow_exp_current_id = 0;
    ASSERT_EQ(flow_exp_create(&c, 0, "a", 3, 1), 0);
    EXPECT_EQ(flow_exp_get_id(c), 1u) << "table 1 holds no 1";
    flow_exp_current_id = 0;
    ASSERT_EQ(flow_exp_delete(&a, 0), 0);
    ASSERT_EQ(flow_exp_create(&d, 0, "d", 3, 0), 0);
    EXPECT_EQ(flow_exp_get_id(d), 1u) << "a's 1 is free again";
    for (flow_exp **e : {&b, &d})
        flow_exp_delete(e, 0);
    flow_exp_delete(&c, 1);
}

uint32_t encap_151(void) { return 151; }
uint32_t encap_150(void) { return 150; }
int timer_runs;
flow_exp_timer_st *counted_timer;
int count_run(void *)
{
    timer_runs++;
    // A one-shot timer's owner lets it go as it fires, as the exporter's
    // packet timer does: the timer queue frees a one-shot once it has run.
    flow_exp_timer_stop_from_timeout(counted_timer);
    return 0;
}

// A layer's encapsulation is at most 150 bytes; a timer started twice runs
// once, the first start cancelled with one warning.
TEST_F(FlowExp, LayerEncapsulationBoundAndARestartedTimer)
{
    flow_exp_transport_ft ft = flow_exp_transport_get_layer("UDP")->ft;
    ft.name = "BIG";
    ft.get_encap_size = encap_151;
    flow_exp_transport_layer_st *l = nullptr;
    EXPECT_EQ(flow_exp_transport_layer_create(&l, &ft), 14);
    EXPECT_EQ(l, nullptr);
    ft.get_encap_size = encap_150;
    ASSERT_EQ(flow_exp_transport_layer_create(&l, &ft), 0);
    EXPECT_EQ(flow_exp_transport_get_layer("BIG"), l);
    EXPECT_EQ(flow_exp_transport_layer_destroy(&l), 0);
    EXPECT_EQ(flow_exp_transport_get_layer("BIG"), nullptr);

    static std::vector<std::string> lines;
    lines.clear();
    uint32_t word = qk_debug_print_qknfexport;
    qk_debug_print_qknfexport = 0xFF;
    qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
        if (strstr(e->text, "Attempt to start timer before stopping."))
            lines.push_back(e->text);
        return 0;
    });
    flow_exp_timer_st *t = nullptr;
    timer_runs = 0;
    ASSERT_EQ(flow_exp_timer_create(&t, count_run, nullptr, 1), 0);
    counted_timer = t;
    ASSERT_EQ(flow_exp_timer_start(t), 0);
    ASSERT_EQ(flow_exp_timer_start(t), 0);
    qk_log_set_forward(nullptr);
    qk_debug_print_qknfexport = word;
    tick(3);
    EXPECT_EQ(timer_runs, 1);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(flow_exp_timer_delete(&t), 0);
}

// The v9 export ids listed without the scope fields; which fields each
// protocol exports.
TEST_F(FlowExp, ExportIdsAndSupportedFields)
{
    ::testing::internal::CaptureStdout();
    flow_exp_v9_show_export_ids();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Export IDs used by fields in NetFlow-v9 export format:\n", 0), 0u) << out;
    EXPECT_NE(out.find("\n" + std::string(28, ' ') + "ipv4 source address: 8    \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("v9-scope"), std::string::npos);
    EXPECT_EQ(out.find("datalink frame-type"), std::string::npos) << "field 6 has no export type";
    struct {
        uint32_t field;
        int v9, v5;
    } cases[] = {{0, 2, 2}, {178, 2, 2}, {6, 11, 11}, {74, 0, 0}, {133, 11, 0}, {141, 0, 0},
                 {166, 0, 10}, {167, 0, 10}, {158, 0, 11}, {73, 11, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(flow_common_is_field_supported(c.field), c.v9) << c.field;
        EXPECT_EQ(flow_exp_v5_is_field_supported(c.field), c.v5) << c.field;
    }
}

// Why an exporter could not be activated on a monitor: the unsupported
// fields by name, the protocol's mandatory fields, the size.
TEST_F(FlowExp, TheReasonsAnExporterIsNotActive)
{
    static std::vector<std::string> lines;
    struct {
        std::vector<uint32_t> keys, non_keys;
        bool v5;
        uint32_t param;
        int status;
        std::vector<std::string> want;
    } cases[] = {
        {{74, 6}, {157}, false, 0, 11,
         {"Exporter x could not be activated because", "of the following unsupported fields:",
          "DPANF_INTERNAL_WARN     datalink frame-type"}},
        {{74, 77, 111, 112}, {157}, true, 0, 13,
         {"the following fields are mandatory:", "DPANF_INTERNAL_ERR ipv4 source address",
          "DPANF_INTERNAL_ERR ipv4 destination address", "DPANF_INTERNAL_ERR transport source-port",
          "DPANF_INTERNAL_ERR transport destination-port", "DPANF_INTERNAL_ERR ipv4 protocol"}},
        {{40}, {}, false, 1369, 7, {"the flow record is too big."}},
    };
    for (auto &c : cases) {
        nfx::client m;
        ASSERT_TRUE(m.make("why", {}, {}, 300, 1));
        flow_def_delete(&m.def);
        for (uint32_t k : c.keys)
            ASSERT_EQ(flow_def_master_add_key(m.master, k, c.param), 0);
        for (uint32_t n : c.non_keys)
            ASSERT_EQ(flow_def_master_add_non_key(m.master, n, 0), 0);
        ASSERT_EQ(flow_def_create(&m.def, m.master, m.tmpl), 0);
        m.mon.flow_def = m.def;
        m.mon.show_flow_def = m.def;
        flow_exp *x = nfx::exporter("x", 3, 0x0A000002, 0x0A000001, 2055);
        if (c.v5) {
            flow_exp_protocol_st *v5 = nullptr;
            ASSERT_EQ(flow_exp_protocol_lookup("netflow-v5", &v5), 0);
            ASSERT_EQ(flow_exp_protocol_select(x, v5), 0);
        }
        fnf_mon_exporter_st *a = nullptr;
        ASSERT_EQ(fnf_mon_add_exporter(&m.mon, x, &a), 15);
        ASSERT_EQ(a->status, c.status);
        lines.clear();
        uint32_t word = qk_debug_print_qknfagent;
        qk_debug_print_qknfagent = 0xFF;
        qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
            lines.push_back(e->text);
            return 0;
        });
        fnf_mon_show_exporter_errors(&m.mon, a);
        qk_log_set_forward(nullptr);
        qk_debug_print_qknfagent = word;
        std::string all;
        for (auto &l : lines)
            all += l + "|";
        for (auto &w : c.want)
            EXPECT_NE(all.find(w), std::string::npos) << c.status << ": " << w << " in " << all;
        fnf_mon_remove_exporter(a);
        flow_exp_delete(&x, 0);
        m.release();
    }
}

// Export mode 2: the 23-byte NFM header in front of the same flowsets.
TEST_F(FlowExp, NfmHeaderByteForByte)
{
    attach({74, 77}, {157}, 2, 260);
    feed({0x0A000001, 0x0A000002});
    tick(1);
    ASSERT_EQ(sent.size(), 1u);
    const bytes want_header = {0x00, 0x00, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x24, 0x00,
                               0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    ASSERT_EQ(sent[0].size(), 23u + 20 + 16);
    EXPECT_EQ(bytes(sent[0].begin(), sent[0].begin() + 23), want_header);
    EXPECT_EQ(be16(sent[0], 23), 0);   // template flowset
    EXPECT_EQ(be16(sent[0], 43), 260); // data flowset
    EXPECT_EQ(be16(sent[0], 45), 16);
}

// The NFM header's flowsets are v9 flowsets: behind a v9 header in a UDP
// datagram, tshark's cflow decoder reads the template and the record.
TEST_F(FlowExp, NfmFlowsetsDecodeBehindAV9Header)
{
    if (netns::shell("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs tshark";
    attach({74, 77}, {157}, 2, 260);
    nfx::flow f{0x0A000001, 0x0A000002};
    f.bytes = 4242;
    feed(f);
    tick(1);
    ASSERT_EQ(sent.size(), 1u);
    bytes flowsets(sent[0].begin() + 23, sent[0].end());
    bytes v9 = {0x00, 0x09, sent[0][11], sent[0][12], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    v9.insert(v9.end(), flowsets.begin(), flowsets.end());
    // Ethernet, IPv4 and UDP (to port 2055) around it, in a pcap file.
    bytes frame = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 6, 0x08, 0x00};
    size_t ip_len = 20 + 8 + v9.size();
    bytes ip = {0x45, 0, (uint8_t)(ip_len >> 8), (uint8_t)ip_len, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
                0x26, 0xE8, 0x08, 0x07, (uint8_t)((ip_len - 20) >> 8), (uint8_t)(ip_len - 20), 0, 0};
    frame.insert(frame.end(), ip.begin(), ip.end());
    frame.insert(frame.end(), v9.begin(), v9.end());
    std::string path = ::testing::TempDir() + "nfm_v9.pcap";
    FILE *out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const uint32_t global[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
    fwrite(global, 4, 6, out);
    const uint32_t rec[4] = {1, 0, (uint32_t)frame.size(), (uint32_t)frame.size()};
    fwrite(rec, 4, 4, out);
    fwrite(frame.data(), 1, frame.size(), out);
    fclose(out);
    std::string cmd = "tshark -r " + path + " -d udp.port==2055,cflow -T fields -E separator=';' -e cflow.count " +
                      "-e cflow.flowset_id -e cflow.template_field_type -e cflow.srcaddr -e cflow.dstaddr -e cflow.octets 2>/dev/null";
    std::string decoded;
    int rc = netns::shell(cmd, &decoded);
    std::remove(path.c_str());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(decoded, "2;0,260;8,12,1;10.0.0.1;10.0.0.2;4242\n");
}

// The statistics option on a v9 exporter: at once, then every 10 s, a
// packet of its own opening with the options template 1026 and holding one
// 32-byte record (scope: the source address; source id; bytes, packets and
// records the exporter sent before, in network order). A second enable
// changes the period; the option in use cannot be unregistered.
TEST_F(FlowExp, StatisticsOptionEveryTimeoutWithItsTemplate)
{
    ASSERT_EQ(flow_exp_stats_option_feature_init(), 0);
    attach({74, 77}, {157});
    feed({0x0A000001, 0x0A000002}, 2);
    tick(1);
    ASSERT_EQ(sent.size(), 1u);  // the monitor's template and 2 records of 12 bytes
    sent.clear();
    ASSERT_EQ(flow_exp_stats_option_enable(exp, 10), 0);
    EXPECT_TRUE(sent.empty());
    tick(1);
    ASSERT_EQ(sent.size(), 1u);
    const bytes opt_template = {
        0x00, 0x01, 0x00, 0x1E, 0x04, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x03, 0x00, 0x04, 0x00, 0x90,
        0x00, 0x04, 0x00, 0x28, 0x00, 0x08, 0x00, 0x29, 0x00, 0x08, 0x00, 0x2A, 0x00, 0x08,
    };
    auto option_packet = [&](uint32_t sequence, uint8_t octets, uint8_t packets, uint8_t flows) {
        bytes p = {0x00, 0x09, 0x00, 0x02, 0x00, 0xAB, 0xCD, 0xEF, 0x65, 0x53, 0xF1, 0x00, 0x00, 0x00, 0x00,
                   (uint8_t)sequence, 0x00, 0x00, 0x00, 0x07};
        p.insert(p.end(), opt_template.begin(), opt_template.end());
        const bytes data = {0x04, 0x02, 0x00, 0x24, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07,
                            0, 0, 0, 0, 0, 0, 0, octets, 0, 0, 0, 0, 0, 0, 0, packets, 0, 0, 0, 0, 0, 0, 0, flows};
        p.insert(p.end(), data.begin(), data.end());
        return p;
    };
    EXPECT_EQ(sent[0], option_packet(1, 24, 1, 2));
    sent.clear();
    tick(8);
    EXPECT_TRUE(sent.empty());
    tick(2);  // 10 s after the enable, and the packet timer's second
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], option_packet(2, 24 + 32, 2, 3)) << "the template again, counts grown by the first";
    sent.clear();
    tick(10);
    ASSERT_EQ(sent.size(), 1u) << "every 10 s";
    EXPECT_EQ(sent[0], option_packet(3, 24 + 64, 3, 4));
    sent.clear();

    ASSERT_EQ(flow_exp_stats_option_enable(exp, 20), 0);
    EXPECT_EQ(flow_exp_option_get_timeout(stats_option, exp), 20u);
    EXPECT_EQ(exp->active_options.count, 1u) << "one instance";
    tick(19);
    EXPECT_TRUE(sent.empty());
    tick(2);
    tick(20);
    ASSERT_EQ(sent.size(), 2u) << "every 20 s";
    for (const bytes &p : sent) {  // the options template opens every packet
        EXPECT_EQ(templates_in(p).size(), 0u);
        EXPECT_EQ(be16(p, 20), 1);
        EXPECT_EQ(be16(p, 50), 1026);
    }

    EXPECT_EQ(flow_exp_option_unregister(&stats_option), 3);
    EXPECT_EQ(flow_exp_stats_option_disable(exp), 0);
    EXPECT_EQ(flow_exp_stats_option_disable(exp), 4);
    sent.clear();
    tick(25);
    EXPECT_TRUE(sent.empty());
    flow_exp_stats_option_feature_exit();
    EXPECT_EQ(stats_option, nullptr);
}

// A v5 exporter has no options: the statistics option waits on the inactive
// list (9) and starts, sending at once, when the exporter is v9 again.
TEST_F(FlowExp, AnOptionWaitsWhereThereAreNoOptions)
{
    ASSERT_EQ(flow_exp_stats_option_feature_init(), 0);
    exp = nfx::exporter("v5", 3, 0x0A000002, 0x0A000001, 2055);
    sent_encap = 28;
    flow_exp_protocol_st *v5 = nullptr;
    ASSERT_EQ(flow_exp_protocol_lookup("netflow-v5", &v5), 0);
    ASSERT_EQ(flow_exp_protocol_select(exp, v5), 0);
    EXPECT_EQ(flow_exp_stats_option_enable(exp, 10), 9);
    EXPECT_EQ(exp->inactive_options.count, 1u);
    EXPECT_EQ(exp->active_options.count, 0u);
    EXPECT_EQ(exp->client_count, 0u);
    EXPECT_EQ(flow_exp_option_get_timeout(stats_option, exp), 10u);
    ASSERT_EQ(flow_exp_protocol_select(exp, flow_exp_get_default_protocol()), 0);
    EXPECT_EQ(flow_exp_option_activate_all(exp), 0);
    EXPECT_EQ(exp->inactive_options.count, 0u);
    EXPECT_EQ(exp->active_options.count, 1u);
    ::testing::internal::CaptureStdout();
    flow_exp_options_show(exp);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  Options Configuration:\n    stats-opt (timeout 10 seconds)\n");
    tick(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(be16(sent[0], 20), 1) << "the options template";
    EXPECT_EQ(flow_exp_delete(&exp, 0), 0) << "only the option uses it";
    sent.clear();
    tick(20);
    EXPECT_TRUE(sent.empty()) << "no option timer left";
    flow_exp_stats_option_feature_exit();
}

// Records hold network order: ipv4 id 0x1234 exports as ip fragmentation id
// 00 00 12 34; interface input 0x1B000123 exports SNMP index 0x1B000123.
TEST_F(FlowExp, V9ConversionsKeepNetworkOrder)
{
    attach({74, 67, 133}, {});
    bytes r(cl.def->record_size, 0);
    cl.put(r, 74, 0x0A000001);
    cl.put(r, 67, 0x1234);
    cl.put(r, 133, 0x01000123);
    ASSERT_EQ(att->send(att->layout, r.data()), 0);
    tick(1);
    ASSERT_EQ(sent.size(), 1u);
    // template: 74 (8), 135 (10), 39 (54) in packed order: all 4 bytes, list order 74, 39?, 135
    const bytes &p = sent[0];
    size_t data = 20 + be16(p, 22);
    std::vector<uint16_t> types;
    for (int i = 0; i < 3; i++)
        types.push_back(be16(p, 28 + 4 * i));
    for (int i = 0; i < 3; i++) {
        uint32_t v = be32(p, data + 4 + 4 * i);
        if (types[i] == 54) {
            EXPECT_EQ(v, 0x1234u);
        }
        if (types[i] == 10) {
            EXPECT_EQ(v, 0x01000123u);
        }
    }
    EXPECT_NE(std::find(types.begin(), types.end(), 54), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), 10), types.end());
}

// v5: at most 28 records a packet, the second packet's flow sequence 28,
// the 2-byte input interface from field 133's low half.
TEST_F(FlowExp, V5Packets)
{
    ASSERT_TRUE(cl.make("mon", {74, 77, 28, 111, 112, 133}, {157, 159}, 0, 9));
    exp = nfx::exporter("v5", 3, 0x0A000002, 0x0A000001, 2055);
    flow_exp_protocol_st *v5 = nullptr;
    ASSERT_EQ(flow_exp_protocol_lookup("netflow-v5", &v5), 0);
    ASSERT_EQ(flow_exp_protocol_select(exp, v5), 0);
    sent_encap = 28;
    ASSERT_EQ(fnf_mon_add_exporter(&cl.mon, exp, &att), 0);
    nfx::flow f{0x0A000001, 0x0A000002, 17, 53, 5353, 300, 3};
    f.in_if = 0x1B000123;
    feed(f, 29);
    ASSERT_EQ(sent.size(), 1u);
    tick(1000);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 24u + 28 * 48);
    EXPECT_EQ(be16(sent[0], 0), 5);
    EXPECT_EQ(be16(sent[0], 2), 28);
    EXPECT_EQ(be32(sent[0], 16), 0u);
    EXPECT_EQ(be16(sent[1], 2), 1);
    EXPECT_EQ(be32(sent[1], 16), 28u);
    EXPECT_EQ(sent[0][20], 7);  // engine type: low byte of the source id
    const bytes &r = sent[1];
    EXPECT_EQ(be32(r, 24 + 0), 0x0A000001u);
    EXPECT_EQ(be16(r, 24 + 12), 0x0123);  // input interface
    EXPECT_EQ(be32(r, 24 + 16), 3u);      // packets
    EXPECT_EQ(be32(r, 24 + 20), 300u);    // bytes
    EXPECT_EQ(be16(r, 24 + 32), 53);
    EXPECT_EQ(r[24 + 38], 17);            // protocol 73 from 28
}

TEST_F(FlowExp, V5PrecheckWantsOneProtocol)
{
    struct {
        std::vector<uint32_t> keys;
        int status;
    } cases[] = {{{74, 77, 111, 112, 28, 73}, 12}, {{74, 77, 111, 112}, 13}, {{74, 77, 111, 112, 73, 6}, 11}};
    int n = 0;
    for (auto &c : cases) {
        nfx::client v;
        ASSERT_TRUE(v.make("v5c" + std::to_string(n++), c.keys, {}, 0, 1));
        EXPECT_EQ(flow_exp_v5_precheck_layout(v.def), c.status);
        v.release();
    }
    EXPECT_EQ(flow_exp_v5_walk_mandatory_field_list(0), 74u);
    EXPECT_EQ(flow_exp_v5_walk_mandatory_field_list(112), 73u);
    EXPECT_EQ(flow_exp_v5_walk_mandatory_field_list(73), 0u);

    // The v5 module's messages follow its own word, not the exporter's.
    static std::vector<std::string> lines;
    lines.clear();
    uint32_t v5 = qk_debug_print_qkflowexpv5, nfexp = qk_debug_print_qknfexport;
    qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
        lines.push_back(e->text);
        return 0;
    });
    qk_debug_print_qknfexport = 0;
    EXPECT_EQ(flow_exp_v5_walk_mandatory_field_list(28), 0u);
    qk_debug_print_qkflowexpv5 = 0;
    qk_debug_print_qknfexport = 0xFF;
    EXPECT_EQ(flow_exp_v5_walk_mandatory_field_list(29), 0u);
    qk_log_set_forward(nullptr);
    qk_debug_print_qkflowexpv5 = v5;
    qk_debug_print_qknfexport = nfexp;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("NetFlow Version 5 Mandatory field list walker called with invalid field (ip protocol)"),
              std::string::npos)
        << lines[0];
}

}  // namespace
