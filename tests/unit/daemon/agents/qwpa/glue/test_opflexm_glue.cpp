// The glue's start, stop and event queue, its configuration handlers and
// its peer table, over the real framework and the daemon's agents on the
// recording data path. The controller is never reached here (its address
// is refused or its port closed): the peer callbacks are driven directly.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "agents/qwpa/glue/qk_opflexm.h"
#include "agents/qwpa/qk_opflex_fw.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "agents/qwpa/switch_mode.h"
#include "dpa_doubles.h"
#include "opflex/framework/modb/mutator.h"
#include "opflex/framework/ofcore/of_framework.h"
#include "opflex/sdk/stream_ssl.h"
#include "opflexm_glue_env.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qkdebug_flags.h"
#include "uw/host_root.h"

namespace {

using namespace redizavu;
using ofm::URI;

// A start whose last step (the controller's address) fails: identity
// logged, framework started with its root; the stop takes everything down
// and clears the handle.
TEST_F(OfmGlue, AStartFailingAtTheConnectionLeavesWhatItMadeForTheStop)
{
    EXPECT_EQ(qk_opflexm_init(heap), -1);
    EXPECT_EQ(ofm::logged("qk_opflexm_configure_connection: Failed to get qwpa params; error: 1"), 1u);
    EXPECT_EQ(ofm::logged("OpFlex Identity:"), 1u);
    EXPECT_EQ(ofm::logged("\tname=4c4c4544-0042-3510-8052-b4c04f565331"), 1u);
    EXPECT_EQ(ofm::logged("\tdomain=prod"), 1u);
    ASSERT_NE(qk_opflexm_framework(), nullptr);
    EXPECT_TRUE(ofm::stored(qk_opflexm_framework(), DMTREE_ROOT, URI("/")));
    EXPECT_TRUE(ofm::stored(qk_opflexm_framework(), POLICY_UNIVERSE, URI("/PolicyUniverse/")));
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(qk_opflexm_framework(), nullptr);
    EXPECT_EQ(ofm::logged("qk_opflexm_exit: Failed"), 0u);
}

// Each failing start step logs its message; the stop after it answers 0
// and leaves no framework.
TEST_F(OfmGlue, EachFailingStartStepIsLoggedAndTheStopCleansUp)
{
    struct row {
        const char *what;
        std::function<void()> arrange;
        const char *message;
    } rows[] = {
        {"no card uuid", [] { dp().fail[49] = 1; }, "qk_opflexm_init: Failed to get card uuid"},
        {"empty card uuid", [] { dp().out_any[49] = bytes(48, 0); }, "qk_opflexm_init: Failed to get card uuid"},
        {"no vmm domain", [] { dp().out_any[QK_OP_CARD_QWPA_PARAMS_ACCESS] = ofm::params("dvs1"); },
         "qk_opflexm_init: Failed to get vmm domain name"},
        {"no CA file", [] { unlink(hsw_host_path(opflex::SSL_SOD_CA).c_str()); },
         "qk_opflexm_init: Failed to enable ssl; error: 1"},
    };
    std::string ca = hsw_host_path(opflex::SSL_SOD_CA);
    std::string saved = ca + ".saved";
    ASSERT_EQ(system(("cp " + ca + " " + saved).c_str()), 0);
    for (row &r : rows) {
        SCOPED_TRACE(r.what);
        ofm::log_clear();
        dp().fail.clear();
        dp().out_any[49] = bytes{'u', '1'};
        dp().out_any[QK_OP_CARD_QWPA_PARAMS_ACCESS] = ofm::params("dvs1[prod]");
        r.arrange();
        params_reads = 0;
        ASSERT_EQ(qk_opflex_init(heap), 0);
        EXPECT_EQ(qk_opflexm_init(heap), -1);
        EXPECT_EQ(ofm::logged(r.message), 1u);
        EXPECT_EQ(qk_opflexm_exit(), 0);
        EXPECT_EQ(qk_opflexm_framework(), nullptr);
        ASSERT_EQ(system(("cp " + saved + " " + ca).c_str()), 0);
    }
    ran_exit = true;
    EXPECT_EQ(qk_opflexm_init(nullptr), -1);
    EXPECT_EQ(ofm::logged("qk_opflexm_init: Invalid opflex heap"), 1u);
}

// The controller's configuration reaches the data path: firewall on (1092
// with 1), BPDU filter on (887 with 0, 1024 with 1), the platform's
// intra_epg and vxlan as the domain definition (1036, 1037).
TEST_F(OfmGlue, ConfigurationObjectsInTheStoreBecomeSwitchSettings)
{
    ASSERT_EQ(qk_opflexm_init(heap), -1);
    {
        opflex::modb::Mutator m(framework(), "policyreg");
        URI pc = ofm::policy_uri("PlatformConfig", "prod");
        auto p = m.addChild(POLICY_UNIVERSE, URI("/PolicyUniverse/"), child_rel(POLICY_UNIVERSE, PLATFORM_CONFIG),
                            PLATFORM_CONFIG, pc);
        p->setString(prop(PLATFORM_CONFIG, NAME), "prod");
        p->setUInt64(prop(PLATFORM_CONFIG, PLATFORM_MODE), SW_INTRA_EPG);
        p->setUInt64(prop(PLATFORM_CONFIG, PLATFORM_ENCAP_TYPE), ENCAP_VXLAN);
        p->setString(prop(PLATFORM_CONFIG, PLATFORM_MCAST_IP), "239.9.9.9");
        m.addChild(PLATFORM_CONFIG, pc, child_rel(PLATFORM_CONFIG, DFW_CONFIG), DFW_CONFIG,
                   ofm::child_uri(pc, "DfwConfig"))
            ->setUInt64(prop(DFW_CONFIG, DFW_STATE), ADMIN_ON);
        m.addChild(PLATFORM_CONFIG, pc, child_rel(PLATFORM_CONFIG, STP_CONFIG), STP_CONFIG,
                   ofm::child_uri(pc, "StpConfig"))
            ->setUInt64(prop(STP_CONFIG, STP_BPDU_FILTER), ADMIN_ON);
        m.commit();
    }
    ASSERT_TRUE(drain_until([] { return ops(1092) && ops(887) && ops(1036); }));
    EXPECT_EQ(dpadbl::calls_of(1092)[0].in, (bytes{1}));
    EXPECT_EQ(dpadbl::calls_of(887)[0].in[0], 0);
    EXPECT_EQ(dpadbl::calls_of(1024)[0].in[0], 1);
    EXPECT_EQ(ops(1037), 1u);
    EXPECT_EQ(ofm::logged("config event; error"), 0u);
    EXPECT_EQ(ofm::logged("Failed to apply dfw"), 0u);
    // With no VMM domain a handler says so and changes nothing.
    dp().out_any[QK_OP_CARD_QWPA_PARAMS_ACCESS] = ofm::params("dvs1");
    params_reads = 0;
    ASSERT_EQ(qk_opflex_init(heap), 0);
    size_t before = dp().calls.size();
    EXPECT_EQ(qk_opflexm_handle_dfw_config_event(nullptr), -1);
    EXPECT_EQ(ofm::logged("qk_opflexm_handle_dfw_config_event: Failed to resolve domain name configuration in handle "
                          "dfw config event "),
              1u);
    EXPECT_EQ(dp().calls.size(), before);
}

// 150 notifications in one burst: the first call handles 100 in arrival
// order, the next the other 50, the one after none. Firewall and STP events
// alternate, so the data path's calls show the order.
TEST_F(OfmGlue, ABurstDrainsAHundredPerCallInArrivalOrder)
{
    ASSERT_EQ(qk_opflexm_init(heap), -1);
    {
        opflex::modb::Mutator m(framework(), "policyreg");
        URI pc = ofm::policy_uri("PlatformConfig", "prod");
        m.addChild(POLICY_UNIVERSE, URI("/PolicyUniverse/"), child_rel(POLICY_UNIVERSE, PLATFORM_CONFIG),
                   PLATFORM_CONFIG, pc);
        m.addChild(PLATFORM_CONFIG, pc, child_rel(PLATFORM_CONFIG, STP_CONFIG), STP_CONFIG,
                   ofm::child_uri(pc, "StpConfig"))
            ->setUInt64(prop(STP_CONFIG, STP_BPDU_GUARD), ADMIN_ON);
        m.commit();
    }
    ASSERT_TRUE(drain_until([] { return ops(887) > 0; }));
    dp().calls.clear();
    for (int i = 0; i < 150; ++i) {
        URI uri("/burst/" + std::to_string(i) + "/");
        qk_opflexm_object_listener_cb(nullptr, i % 2 ? STP_CONFIG : DFW_CONFIG, reinterpret_cast<ofuri_p>(&uri));
    }
    auto sequence = [] {
        std::string s;
        for (const auto &c : dp().calls)
            if (c.opcode == 1092 || c.opcode == 887)
                s += c.opcode == 1092 ? 'D' : 'S';
        return s;
    };
    std::string expect_first, expect_rest;
    for (int i = 0; i < 150; ++i)
        (i < 100 ? expect_first : expect_rest) += i % 2 ? 'S' : 'D';
    EXPECT_EQ(qk_opflexm_process_events(), 0);
    EXPECT_EQ(sequence(), expect_first);
    EXPECT_EQ(ofm::logged("Processed max events (100) this cycle; stopping"), 1u);
    dp().calls.clear();
    EXPECT_EQ(qk_opflexm_process_events(), 0);
    EXPECT_EQ(sequence(), expect_rest);
    dp().calls.clear();
    EXPECT_EQ(qk_opflexm_process_events(), 0);
    EXPECT_TRUE(dp().calls.empty());
    // A class the dispatch does not follow is logged and dropped.
    URI ep("/EprL2Universe/EprL2Ep/x/");
    qk_opflexm_object_listener_cb(nullptr, EPR_L2_EP, reinterpret_cast<ofuri_p>(&ep));
    qk_opflexm_object_listener_cb(nullptr, 12, reinterpret_cast<ofuri_p>(&ep));
    qk_opflexm_object_listener_cb(nullptr, 12, nullptr);
    EXPECT_EQ(qk_opflexm_process_events(), 0);
    EXPECT_EQ(ofm::logged("Unsupported event type (5); ignoring"), 1u);
    EXPECT_EQ(ofm::logged("Unsupported event type (0); ignoring"), 1u);
    EXPECT_EQ(ofm::logged("qk_opflexm_object_listener_cb: Invalid arg; uri:"), 1u);
    // Queued events the stop finds are freed with the queue (the heap's
    // leak check at the fixture's end).
    for (int i = 0; i < 3; ++i)
        qk_opflexm_object_listener_cb(nullptr, DFW_CONFIG, reinterpret_cast<ofuri_p>(&ep));
    EXPECT_EQ(stop(), 0);
}

// The peer table: two peers fill the slots, a third is refused without a
// data-path call while both are busy, a slot whose status falls to 0 takes
// the next new peer; a known peer updates its slot only; a 70-character name
// is kept as 64 and matched again; the health goes out on its own.
TEST_F(OfmGlue, PeersFillTwoSlotsAndTheTableGoesToTheDataPathWhole)
{
    auto table = [] {
        auto c = dpadbl::calls_of(1110);
        EXPECT_FALSE(c.empty());
        qk_ofpeer_status t = {};
        if (!c.empty()) {
            EXPECT_EQ(c.back().in.size(), sizeof t);
            EXPECT_EQ(c.back().flags, 2);
            memcpy(&t, c.back().in.data(), sizeof t);
        }
        return t;
    };
    peerconnstatus_cb(nullptr, "10.0.0.1", 8009, 1);
    peerconnstatus_cb(nullptr, "10.0.0.2", 8009, 2);
    qk_ofpeer_status t = table();
    EXPECT_STREQ(t.peer[0].host, "10.0.0.1");
    EXPECT_EQ(t.peer[0].status, 1);
    EXPECT_STREQ(t.peer[1].host, "10.0.0.2");
    EXPECT_EQ(t.peer[1].port, 8009);
    size_t sent = ops(1110);
    peerconnstatus_cb(nullptr, "10.0.0.3", 8009, 1);
    EXPECT_EQ(ops(1110), sent) << "no data-path call";
    EXPECT_EQ(ofm::logged("no free replacement slot found for fresh peer host:10.0.0.3 port:8009 code:1"), 1u);
    peerconnstatus_cb(nullptr, "10.0.0.1", 8010, 3);  // another port: another peer
    EXPECT_EQ(ops(1110), sent);
    peerconnstatus_cb(nullptr, "10.0.0.2", 8009, 0);
    peerconnstatus_cb(nullptr, "10.0.0.3", 8009, 3);
    t = table();
    EXPECT_STREQ(t.peer[0].host, "10.0.0.1");
    EXPECT_EQ(t.peer[0].status, 1);
    EXPECT_STREQ(t.peer[1].host, "10.0.0.3");
    EXPECT_EQ(t.peer[1].status, 3);
    peerconnstatus_cb(nullptr, "10.0.0.1", 8009, -1);
    std::string long_name(70, 'h');
    peerconnstatus_cb(nullptr, long_name.c_str(), 9000, 2);
    t = table();
    EXPECT_EQ(std::string(t.peer[0].host), long_name.substr(0, 64));
    EXPECT_EQ(t.peer[0].port, 9000);
    peerconnstatus_cb(nullptr, long_name.c_str(), 9000, 3);
    t = table();
    EXPECT_EQ(t.peer[0].status, 3) << "matched again";
    EXPECT_EQ(t.peer[1].status, 3);
    // A prefix of a stored name is another peer.
    sent = ops(1110);
    peerconnstatus_cb(nullptr, long_name.substr(0, 10).c_str(), 9000, 1);
    EXPECT_EQ(ops(1110), sent);
    peerconnstatus_cb(nullptr, nullptr, 1, 1);
    EXPECT_EQ(ofm::logged("peerconnstatus_cb: error: hostname is null"), 1u);
    connpoolhealth_cb(nullptr, 2);
    auto h = dpadbl::calls_of(1112);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].in, (bytes{2, 0, 0, 0}));
    EXPECT_EQ(qk_opflexm_peer_status()->health, 2);
}

// The framework's level codes become the daemon's levels: 10-50 debug, 60
// info, 70 warning, anything else error; each shows only under its own flag
// bit.
TEST_F(OfmGlue, FrameworkLogLevelsMapToTheDaemonsLevels)
{
    struct row {
        int code;
        uint32_t bit;
    } rows[] = {{10, 0x10}, {20, 0x10}, {30, 0x10}, {40, 0x10}, {50, 0x10}, {60, 0x08},
                {70, 0x04}, {80, 0x01}, {90, 0x01}, {5, 0x01}};
    uint32_t saved = qk_debug_print_qkopflexm;
    for (const row &r : rows) {
        SCOPED_TRACE(r.code);
        std::string text = "level " + std::to_string(r.code);
        qk_debug_print_qkopflexm = 0x80 | (0x1f & ~r.bit);
        qk_opflexm_log_handler_cb("f.cpp", 1, "fn", r.code, text.c_str());
        EXPECT_EQ(ofm::logged("rororeroz: fn: " + text), 0u);
        qk_debug_print_qkopflexm = 0x80 | r.bit;
        qk_opflexm_log_handler_cb("f.cpp", 1, "fn", r.code, text.c_str());
        EXPECT_EQ(ofm::logged("rororeroz: fn: " + text), 1u);
        ofm::log_clear();
    }
    qk_debug_print_qkopflexm = saved;
}

// The L2 handler applies after every resolution (MTU 0 when the store has
// none); the LACP handler only when the store has a mode, which reaches the
// uplink as its channel type (active: 2).
TEST_F(OfmGlue, UplinkSettingsGoToTheUplinkPath)
{
    ASSERT_EQ(qk_opflexm_init(heap), -1);
    URI pc = ofm::policy_uri("PlatformConfig", "prod");
    {
        opflex::modb::Mutator m(framework(), "policyreg");
        m.addChild(POLICY_UNIVERSE, URI("/PolicyUniverse/"), child_rel(POLICY_UNIVERSE, PLATFORM_CONFIG),
                   PLATFORM_CONFIG, pc);
        m.addChild(PLATFORM_CONFIG, pc, child_rel(PLATFORM_CONFIG, L2_CONFIG), L2_CONFIG,
                   ofm::child_uri(pc, "L2Config"));
        m.addChild(PLATFORM_CONFIG, pc, child_rel(PLATFORM_CONFIG, LACP_CONFIG), LACP_CONFIG,
                   ofm::child_uri(pc, "LacpConfig"));
        m.commit();
    }
    uint32_t saved = qk_debug_print_qkcdmagent;
    qk_debug_print_qkcdmagent |= 0x1f;
    qk_opflexm_event_q_elem e = {};
    EXPECT_EQ(qk_opflexm_handle_l2_config_event(&e), 0);
    EXPECT_EQ(ofm::logged("New config: mtu = 0"), 1u);
    EXPECT_EQ(qk_opflexm_handle_lacp_config_event(&e), 0);
    EXPECT_EQ(ofm::logged("New config: pc_type"), 0u);
    {
        opflex::modb::Mutator m(framework(), "policyreg");
        m.modify(L2_CONFIG, ofm::child_uri(pc, "L2Config"))->setUInt64(prop(L2_CONFIG, L2_STATE), 9000);
        m.modify(LACP_CONFIG, ofm::child_uri(pc, "LacpConfig"))->setUInt64(prop(LACP_CONFIG, LACP_MODE), LACP_ACTIVE);
        m.commit();
    }
    EXPECT_EQ(qk_opflexm_handle_l2_config_event(&e), 0);
    EXPECT_EQ(ofm::logged("New config: mtu = 9000"), 1u);
    EXPECT_EQ(qk_opflexm_handle_lacp_config_event(&e), 0);
    EXPECT_EQ(ofm::logged("New config: pc_type = 2"), 1u);
    EXPECT_EQ(qk_opflexm_handle_lacp_config_event(nullptr), -1);
    EXPECT_EQ(ofm::logged("qk_opflexm_handle_lacp_config_event: Invalid arg; lacp_event:"), 1u);
    qk_debug_print_qkcdmagent = saved;
}

// A whole start: the controller's address and decimal port from the
// parameters become the framework's peer, whose status reaches the data
// path's peer table.
TEST_F(OfmGlue, AWholeStartAddsTheControllerFromTheParameters)
{
    refuse_connection = false;
    dp().out_any[QK_OP_CARD_QWPA_PARAMS_ACCESS] = ofm::params("dvs1[prod]", "127.0.0.1", "47");
    params_reads = 0;
    // The peer table as the framework's thread pushes it to the data path
    // (operation 1110), taken from the call.
    std::mutex mu;
    qk_ofpeer_status pushed{};
    std::atomic<bool> seen{false};
    auto before = dp().answer;
    dp().answer = [&](const dpadbl::call &c, void *b1, uint32_t l1, void *b2, uint32_t l2, uint32_t *status) {
        if (c.opcode == 1110 && c.in.size() == sizeof pushed) {
            std::lock_guard<std::mutex> g(mu);
            memcpy(&pushed, c.in.data(), sizeof pushed);
            seen = pushed.peer[0].port != 0;
        }
        return before && before(c, b1, l1, b2, l2, status);
    };
    ASSERT_EQ(qk_opflex_init(heap), 0);
    ASSERT_EQ(qk_opflexm_init(heap), 0);
    for (int i = 0; i < 2000 && !seen; ++i)
        usleep(5000);
    EXPECT_EQ(stop(), 0);
    std::lock_guard<std::mutex> g(mu);
    EXPECT_STREQ(pushed.peer[0].host, "127.0.0.1");
    EXPECT_EQ(pushed.peer[0].port, 47);
    EXPECT_EQ(qk_opflexm_peer_status()->peer[0].port, 47);
    dp().answer = before;
}

}  // namespace
