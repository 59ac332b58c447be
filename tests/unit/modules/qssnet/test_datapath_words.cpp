// Single words an operation stores on the agent's thread while frames, a
// timer or another operation read them on another, in the loaded data path
// of the in-process test host. Each case runs the real operation against
// the real reader; ThreadSanitizer reports a word either side touches
// plainly.
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "dhcp/qk_dhcp_bt.h"
#include "dp_ops_fixture.h"
#include "overlay/qk_lisp_mapcache.h"
#include "overlay/qk_lisp_mapcache_ops.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "security/qk_dfw.h"
#include "security/qk_dfw_worker.h"
#include "service/qk_vns_flow.h"
#include "vmk/vmk.h"

namespace {

class DatapathWords : public DatapathOps {
protected:
    // The reader runs on its own thread until the writer's rounds are done
    // (and it has run at least once).
    static void race(const std::function<void()> &write_once, const std::function<void()> &read_once)
    {
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> reads{0};
        std::thread reader([&] {
            hsw_module_scope s(host.qssnet_id());
            while (!stop.load(std::memory_order_relaxed)) {
                read_once();
                reads++;
            }
        });
        for (int i = 0; i < 300 || reads.load() == 0; i++)
            write_once();
        stop = true;
        reader.join();
        EXPECT_GT(reads.load(), 0u);
    }
};

// The map cache's count: frames and operations 441 and 485 add and age out
// entries under the tree's lock while operation 460 reads the count without.
TEST_F(DatapathWords, MapCacheCountWhileEntriesComeAndGo)
{
    lisp_delete_all_mappings(&lisp_mapcache, 1);
    race(
        [] {
            uint32_t add[5] = {QK_LISP_CACHE_OP_ADD, 0x0a050001, 32, QK_LISP_ACTION_ENCAP, 0xc0a80101};
            ASSERT_EQ(call(441, 0, add), 0u);
            for (uint8_t stale : {2, 2}) {  // the first pass marks it unused, the second ages it out
                uint8_t f = stale;
                ASSERT_EQ(call(485, 0, &f), 0u);
            }
        },
        [] {
            qk_lisp_mapcache_query q{};
            q.eid = 0x0a050001;
            call(460, 0, &q);
            EXPECT_EQ(q.valid, 1u);
            EXPECT_LE(q.count, 1u);
        });
    lisp_delete_all_mappings(&lisp_mapcache, 1);
}

// Pre-fragmentation switched by operation 676 while the encapsulation of a
// frame over the path's MTU tests it (a non-IP frame: dropped either way).
TEST_F(DatapathWords, PrefragmentationWhileFramesAreEncapsulated)
{
    race(
        [] {
            call(676, 1, nullptr);
            call(676, 0, nullptr);
        },
        [] {
            qk_packet_context ctx;
            memset(&ctx, 0, sizeof ctx);
            ctx.l3_type = QK_L3_ARP;
            ctx.l3_offset = 14;
            ctx.lisp.mtu = 100;
            vmk_PktHandle *p = nullptr;
            ASSERT_EQ(vmk_PktAllocWithHeadroom(200, QK_VXLAN_HDR_LEN, &p), VMK_OK);
            memset(qk_platform_packet_contents(p), 0x11, 200);
            qk_platform_pkt_t clone = nullptr;
            uint32_t extra = 0;
            EXPECT_EQ(qk_l2lisp_encap_one_pkt(&ctx, p, &clone, &extra), nullptr);
        });
    call(676, 0, nullptr);
}

// DHCP snooping's syslog level set by operation 387 while frames decide
// whether a record is sent.
TEST_F(DatapathWords, SnoopingSyslogLevelWhileFramesReport)
{
    race(
        [] {
            for (uint32_t level : {5u, 2u})
                ASSERT_EQ(call(387, 0, &level), 0u);
        },
        [] {
            qk_dhcps_syslog_rec rec{};
            rec.type = QK_DHCPS_SYSLOG_INVALID_DHCP;
            rec.severity = 7;  // above every level set: nothing is sent
            qk_dhcps_send_syslog(&rec);
        });
    uint32_t level = 2;
    call(387, 0, &level);
}

// The service flows' idle time-outs set by operation 1124 while a flow's
// state change reads its time-out. The reader may run before the writer's
// first call: the time-outs are 30 s before the race starts, so every value
// it reads is one the writer stores.
TEST_F(DatapathWords, FlowTimeoutsWhileFlowsChangeState)
{
    uint32_t saved[8];
    memcpy(saved, vns_flow_timeouts, sizeof saved);
    auto set_all = [](uint16_t s) {
        uint16_t t[5] = {s, s, s, s, s};
        return call(1124, 0, t);
    };
    ASSERT_EQ(set_all(30), 0u);
    race(
        [&] {
            for (uint16_t s : {60, 30})
                ASSERT_EQ(set_all(s), 0u);
        },
        [] {
            vns_flowentry_t fe;
            memset(&fe, 0, sizeof fe);
            fe.layer = 3;
            fe.proto = 1;
            uint32_t ms = vns_gen_get_state_timeout(&fe, VNS_GEN_OPEN, false);
            EXPECT_TRUE(ms == 30000 || ms == 60000) << ms;
        });
    memcpy(vns_flow_timeouts, saved, sizeof saved);
}

// The firewall's feature state switched by operation 1092 while operation
// 1089 reports it.
TEST_F(DatapathWords, FirewallStateWhileItIsReported)
{
    uint8_t want = QK_DFW_ENABLED;
    ASSERT_EQ(call(1092, 0, &want), 0u);
    race(
        [] {
            for (uint8_t s : {QK_DFW_LEARN_ONLY, QK_DFW_ENABLED}) {
                uint8_t w = s;
                ASSERT_EQ(call(1092, 0, &w), 0u);
            }
        },
        [] {
            qk_dfw_globals_req g;
            memset(&g, 0, sizeof g);
            g.action = QK_DFW_ACTION_GET_GLOBALS;
            ASSERT_EQ(call(1089, 0, &g), 0u);
            EXPECT_TRUE(g.feature_state == QK_DFW_ENABLED || g.feature_state == QK_DFW_LEARN_ONLY)
                << (int)g.feature_state;
        });
    want = QK_DFW_DISABLED;
    EXPECT_EQ(call(1092, 0, &want), 0u);
}

// The firewall's global flow limit set by operation 1089 while the same
// operation reports it and a flow's add reserves its place under it (the
// feature off: the new limit restarts nothing).
TEST_F(DatapathWords, FirewallFlowLimitWhileFlowsAreAdded)
{
    uint8_t off = QK_DFW_DISABLED;
    ASSERT_EQ(call(1092, 0, &off), 0u);
    auto set_max = [](uint32_t n) {
        qk_dfw_globals_req g;
        memset(&g, 0, sizeof g);
        g.action = QK_DFW_ACTION_SET_MAX;
        g.max_flows = n;
        return call(1089, 0, &g);
    };
    race(
        [&] {
            for (uint32_t n : {1000u, 2000u})
                ASSERT_EQ(set_max(n), 0u);
        },
        [] {
            qk_dfw_globals_req g;
            memset(&g, 0, sizeof g);
            g.action = QK_DFW_ACTION_GET_GLOBALS;
            ASSERT_EQ(call(1089, 0, &g), 0u);
            EXPECT_TRUE(g.max_flows == 1000 || g.max_flows == 2000 || g.max_flows == QK_DFW_DEFAULT_MAX_FLOWS)
                << g.max_flows;
            ASSERT_EQ(qk_dfw_reserve_total_entry(), QK_DFW_OK);
            qk_dfw_decr_total_entries(1);
        });
    EXPECT_EQ(set_max(QK_DFW_DEFAULT_MAX_FLOWS), 0u);
}

}  // namespace
