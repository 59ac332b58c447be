// The protocol object and the switch unit over the library API double: which
// received messages reach the decoder and on which channel, the controller
// sets the discovery target, the discovered list and a rediscovery give the
// connection manager, and the configuration data's targets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "opflex/sdk/connmgr.h"
#include "opflex/sdk/opflex_codec.h"
#include "opflex/sdk/opflex_model.h"
#include "opflex/sdk/opflex_settings.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/packet_buffer.h"
#include "opflex/sdk/qwproto.h"
#include "opflex/sdk/rconn.h"
#include "opflex_api_double.h"
#include "uw/host_root.h"

using namespace opflex;

namespace {

int policy_calls;
int policy_channel;
uint8_t policy_scope;

class Qwproto : public ::testing::Test {
protected:
    std::string rundir, host_rundir;
    void SetUp() override
    {
        rundir = opflex_rundir();  // under the host root
        host_rundir = rundir.substr(strlen(hsw_host_root()));
        opflex_double::api_reset();
        opflex_settings_init();
        mosInit();
        mesInit();
        installSerDeserCallbacks();
        policy_calls = 0;
        installOpflexPolicyMeCallback([](void *me) {
            policy_calls++;
            policy_channel = opflexGetChannel();
            policy_scope = moGetU8(static_cast<OpflexPolicyMe *>(me)->subject, 918);
        });
    }
    void TearDown() override
    {
        bridge_exit();
        opflex_model_exit();
        ofconn_opflex = ofconn_opflex_other = nullptr;
    }
    static std::vector<std::string> targets()
    {
        std::vector<std::string> v;
        for (ofconn *c : connmgr_connections(bridge_dummy_qwproto()->mgr))
            v.push_back(rconn_get_target(c->rc));
        return v;
    }
    static size_t services() { return connmgr_n_services(bridge_dummy_qwproto()->mgr); }
};

// A policy element of the controller's form (its 54-byte element header)
// holding only a subject of scope type 6.
std::vector<uint8_t> policy_payload()
{
    std::vector<uint8_t> p = {4, 0, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAF, 0x01};
    p.resize(60, 0);
    // Class 1103, length 32, 0, control bits 0, no extension, "epg", two
    // zero triples.
    const uint8_t subj[] = {0xCF, 0x08, 32, 0, 0, 0, 0,   0,   0,   0x96, 0x07, 4, 0, 0, 0, 1,
                            3,    'e',  'p', 'g', 0, 0, 0, 0, 0, 0,    0,    0, 0, 0, 0, 0};
    static_assert(sizeof subj == 32);
    const uint8_t hdr[] = {0xF6, 0x03, sizeof subj, 0, 0, 0, 41};
    p.insert(p.end(), hdr, hdr + sizeof hdr);
    p.insert(p.end(), subj, subj + sizeof subj);
    uint32_t n = (uint32_t)p.size();
    memcpy(&p[12], &n, 4);
    return p;
}

ofpbuf *ifm(const std::vector<uint8_t> &payload, uint32_t length_word)
{
    ofpbuf *b = ofpbuf_new(32 + payload.size());
    auto *h = static_cast<uint8_t *>(ofpbuf_put_zeros(b, 32));
    h[0] = 2;
    h[1] = 1;
    memcpy(h + 4, &length_word, 4);
    ofpbuf_put(b, payload.data(), payload.size());
    return b;
}

TEST_F(Qwproto, OnlyWholeDataMessagesOfThePolicyChannelsReachTheDecoder)
{
    ofconn *chan0 = reinterpret_cast<ofconn *>(0x1000), *chan1 = reinterpret_cast<ofconn *>(0x2000);
    ofconn *other = reinterpret_cast<ofconn *>(0x3000);
    ofconn_opflex = chan0;
    ofconn_opflex_other = chan1;
    std::vector<uint8_t> pl = policy_payload();
    uint32_t n = (uint32_t)pl.size();
    struct {
        ofconn *conn;
        uint32_t length_word;
        int calls, channel;
    } cases[] = {
        {chan0, n, 1, 0},
        {chan1, n, 1, 1},
        {other, n, 0, -1},    // the discovery connection or a management client
        {nullptr, n, 0, -1},
        {chan0, n + 1, 0, -1},  // the length word must give the size
        {chan0, n - 1, 0, -1},
        {chan0, 31, 0, -1},
    };
    for (auto &c : cases) {
        policy_calls = 0;
        policy_channel = -1;
        ofpbuf *m = ifm(pl, c.length_word);
        EXPECT_TRUE(handle_opflex_message(c.conn, m));
        ofpbuf_delete(m);
        EXPECT_EQ(policy_calls, c.calls) << (void *)c.conn << " " << c.length_word;
        EXPECT_EQ(policy_channel, c.channel);
    }
    EXPECT_EQ(policy_scope, 6);
    // A discovery hello's header (its xid at offset 4) is dropped.
    ofpbuf *hello = ofpbuf_new(8);
    const uint8_t h[] = {1, 0, 0, 8, 0, 0, 0, 9};
    ofpbuf_put(hello, h, sizeof h);
    EXPECT_TRUE(handle_opflex_message(chan0, hello));
    ofpbuf_delete(hello);
    EXPECT_EQ(policy_calls, 0);
}

TEST_F(Qwproto, DiscoveryTargetThenDiscoveredControllersThenRediscovery)
{
    bridge_run();
    EXPECT_EQ(bridge_dummy_qwproto(), nullptr) << "nothing runs before a discovery target";
    bridge_init("orvalis_trq");
    bridge_controller_set("dtcp:127.0.0.1:1");
    bridge_run();
    ASSERT_NE(bridge_dummy_qwproto(), nullptr);
    EXPECT_EQ(targets(), std::vector<std::string>{"dtcp:127.0.0.1:1"});
    EXPECT_EQ(services(), 1u);
    struct stat st;
    ASSERT_EQ(stat((rundir + "/_dummy.mgmt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the daemon's user reaches the management socket";
    EXPECT_EQ(connmgr_get_fail_mode(bridge_dummy_qwproto()->mgr), QWPROTO_FAIL_STANDALONE);

    qwp_controller_list l{};
    l.num_controllers = 2;
    l.ctlr[0] = {0x0a000001, 8002, {}};
    l.ctlr[1] = {0x0a000002, 8002, {}};
    opflex_double::api().transport = 1;
    EXPECT_EQ(bridge_add_controller_trigger(&l), 0);
    EXPECT_EQ(opflexGetNumControllers(), 2u);
    bridge_run();
    EXPECT_TRUE(bridge_discovery_complete());
    EXPECT_EQ(targets(), (std::vector<std::string>{"ssl:10.0.0.1:8002", "ssl:10.0.0.2:8002"}));
    EXPECT_EQ(services(), 0u);

    EXPECT_EQ(bridge_retrigger_discovery(), 0);
    bridge_run();
    EXPECT_FALSE(bridge_discovery_complete());
    EXPECT_EQ(services(), 1u);
    std::vector<std::string> t = targets();
    EXPECT_NE(std::find(t.begin(), t.end(), "dtcp:127.0.0.1:1"), t.end());
    // Still discovering: ten refusals, then a rediscovery.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(bridge_retrigger_discovery(), 1) << i;
    EXPECT_EQ(bridge_retrigger_discovery(), 0);

    opflex_double::api().transport = 0;
    l.num_controllers = 1;
    bridge_add_controller_trigger(&l);
    bridge_run();
    EXPECT_EQ(targets(), std::vector<std::string>{"tcp:10.0.0.1:8002"});
}

TEST_F(Qwproto, UnixControllersOnlyByTheSwitchsOwnSocket)
{
    bridge_init("orvalis_trq");
    bridge_controller_set("dtcp:127.0.0.1:1");
    bridge_run();
    std::string mine = "unix:" + host_rundir + "//_dummy.controller";
    std::string data = "ctl#target=" + mine + ",target=unix:/tmp/elsewhere.sock#";
    EXPECT_EQ(bridge_host_state_setup("_dummy", data.c_str()), 0);
    EXPECT_EQ(bridge_host_state_setup("other", data.c_str()), -1);
    bridge_run();
    // The discovery controller stays until a policy channel is added.
    EXPECT_EQ(targets(), (std::vector<std::string>{"dtcp:127.0.0.1:1", mine}));
    EXPECT_EQ(bridge_host_state_setup("_dummy", "ctl#target=none#"), 0);
    bridge_run();
    EXPECT_EQ(targets(), std::vector<std::string>{"dtcp:127.0.0.1:1"});
    EXPECT_EQ(services(), 1u);
}

TEST(QwprotoConfig, TheFirstTargetOfTheRules)
{
    struct {
        const char *data;
        int rc;
        const char *target;
    } cases[] = {
        {"disc#mode=x,target=dtcp:1.2.3.4:8009#", 0, "dtcp:1.2.3.4:8009"},
        {"disc#mode=x#ctl#target=tcp:5.6.7.8:1#", 0, "tcp:5.6.7.8:1"},
        {"disc#mode=x,other#", -1, ""},
        {"disc#", -1, ""},
    };
    for (auto &c : cases) {
        char out[64] = "";
        EXPECT_EQ(bridge_parse_config_target(c.data, out, sizeof out), c.rc) << c.data;
        EXPECT_STREQ(out, c.target);
    }
}

}  // namespace
