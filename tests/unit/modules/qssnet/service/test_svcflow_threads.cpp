// The service flow manager on 15 threads at once in the loaded data path:
// each thread opens its own UDP and TCP connections and a shared set, the
// node's answers come back on other threads, the flow timer turns and the
// table is cleared meanwhile; every flow keeps its pair and the lock ranks
// hold (ThreadSanitizer run of the concurrency label).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "service/qk_sdp.h"
#include "service/qk_vns_flow.h"
#include "test_host.h"
#include "vmk/vmk_lock.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_time.h"

namespace {

constexpr uint16_t NODE = 5, PATH = 9;
constexpr int THREADS = 15, ROUNDS = 300;

uint32_t call(uint32_t op, void *buf)
{
    const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
    return o && o->fn_buf ? o->fn_buf(0, buf) : 0xdead;
}

// One thread's context: a parsed IPv4 frame whose addresses and ports the
// thread rewrites per connection.
struct worker {
    qk_packet_context *ctx = nullptr;
    vns_svc_state state{};
    uint8_t counters[QK_VNS_SVC_COUNTERS] = {};
    explicit worker(uint8_t proto)
    {
        std::vector<uint8_t> f(64, 0);
        const uint8_t da[6] = {2, 0, 0, 0xb, 0, 2}, sa[6] = {2, 0, 0, 0xb, 0, 1};
        memcpy(f.data(), da, 6);
        memcpy(f.data() + 6, sa, 6);
        f[12] = 0x08;
        f[14] = 0x45;
        f[17] = 50;
        f[22] = 64;
        f[23] = proto;
        const uint32_t s = htonl(0x0a0b0001), d = htonl(0x0a0b0002);
        memcpy(&f[26], &s, 4);
        memcpy(&f[30], &d, 4);
        if (proto == 6)
            f[46] = 0x50;
        vmk_PktHandle *pkt = nullptr;
        if (vmk_PktAllocWithHeadroom((uint32_t)f.size(), 128, &pkt) != VMK_OK)
            return;
        vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size());
        ctx = qk_alloc_packet();
        qk_packet_set_platform_pkt(ctx, pkt);
        qk_packet_parse_header(ctx, (qk_hdr_field_mask)(QK_HF_L2 | QK_HF_IPV4 | QK_HF_L4_DPORT | QK_HF_L4_SPORT));
        ctx->src_ltl = 80;
        ctx->dest_ltl = 81;
        ctx->vlan = 10;
    }
    ~worker()
    {
        if (!ctx)
            return;
        if (ctx->platform_pkt)
            vmk_PktRelease(ctx->platform_pkt);
        qk_free_packet(ctx);
    }
    void prepare(uint32_t src, uint16_t sport, bool back)
    {
        memset(&state, 0, sizeof state);
        memset(counters, 0, sizeof counters);
        ctx->vns.state = &state;
        ctx->vns.counters = counters;
        ctx->vns.vsn_index = NODE;
        ctx->vns.path_index = PATH;
        ctx->vns.no_of_svc = 1;
        ctx->vns.position = 0;
        ctx->vns.update_ver = 1;
        ctx->service_flags = QK_SVC_F_INGRESS | (back ? QK_SVC_F_DECAP | QK_SVC_F_LOCAL : 0);
        ctx->ip_sa = src;
        ctx->l4_sport = sport;
    }
};

class SvcFlowThreads : public ::testing::Test {
protected:
    static hsw_test_host host;
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        hsw_clock_set_virtual(0);
    }
    static void TearDownTestSuite()
    {
        hsw_clock_set_real();
        host.stop();
    }
};
hsw_test_host SvcFlowThreads::host;

TEST_F(SvcFlowThreads, FifteenThreadsOpenAnswerExpireAndClearFlows)
{
    ASSERT_TRUE(host.up());
    hsw_module_scope scope(host.qssnet_id());
    qk_vns_sdp_vsn_rec r{};
    r.index = NODE;
    r.valid = 1;
    r.mtu = 1500;
    r.type = 1;
    r.tcp_state_check = 7;
    r.bd = 1;
    ASSERT_EQ(call(702, &r), 0u);
    vns_agent_dpa_sdp_svcpath_cfg_req_t p{};
    p.index = PATH;
    p.valid = 1;
    p.update_ver = 1;
    p.no_of_svc = 1;
    p.is_vsn = 1;
    p.svc[0].node = NODE;
    ASSERT_EQ(call(703, &p), 0u);
    const uint64_t violations = hsw_lock_rank_violations();
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; t++) {
        ts.emplace_back([&, t] {
            hsw_module_scope s(host.qssnet_id());
            worker w(t & 1 ? 6 : 17);
            if (!w.ctx) {
                wrong++;
                return;
            }
            for (int i = 0; i < ROUNDS; i++) {
                // Own connections and ones every thread shares.
                const uint32_t src = 0x0b000000u | (uint32_t)(i % 2 ? t : 99) << 8 | (uint32_t)(i & 0x3f);
                const uint16_t sport = (uint16_t)(2000 + (i & 0x7));
                vns_flow_result_t fr{};
                w.prepare(src, sport, false);
                const uint32_t a = vns_flow_process_packet(w.ctx, &fr);
                if (a != VNS_ACT_REDIRECT && a != VNS_ACT_PERMIT && a != VNS_ACT_DENY)
                    wrong++;
                w.prepare(src, sport, true);
                w.state.resp_action = VNS_ACT_PERMIT;
                fr = {};
                vns_flow_process_vsn_packet(w.ctx, &fr);
            }
        });
    }
    std::thread turner([&] {
        hsw_module_scope s(host.qssnet_id());
        for (int i = 0; !stop.load(); i++) {
            hsw_clock_advance(125000);
            if (i % 40 == 39)
                vns_clear_flowtable();
            std::this_thread::yield();
        }
    });
    for (std::thread &t : ts)
        t.join();
    stop = true;
    turner.join();
    EXPECT_EQ(wrong.load(), 0);
    // Every flow still in the table has its pair in its connection.
    for (uint32_t i = 2; i < VNS_FLOWS; i++) {
        vns_flowentry_t *f = vns_fm.flowtable[i];
        if (!f || !f->valid || f->layer < 3)
            continue;
        vns_connentry_t *c = vns_conn_at(f->cid);
        ASSERT_TRUE(c && c->valid && c->cid == f->cid) << i;
        EXPECT_EQ(c->fid[f->index & 1], f->fid) << i;
    }
    vns_clear_flowtable();
    EXPECT_EQ(hsw_lock_rank_violations(), violations);
    qk_vns_sdp_vsn_rec gone{};
    gone.index = NODE;
    call(702, &gone);
    memset(&qk_vns_sdp_svcpath_table[PATH], 0, sizeof(qk_vns_sdp_svcpath));
}

}  // namespace
