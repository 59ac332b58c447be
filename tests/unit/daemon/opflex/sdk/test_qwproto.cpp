// The protocol object and the switch unit over the library API double: which
// received messages reach the decoder and on which channel, the controller
// sets the discovery target, the discovered list and a rediscovery give the
// connection manager, and the configuration data's targets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "opflex/sdk/connmgr.h"
#include "opflex/sdk/opflex_timeval.h"
#include "opflex/sdk/opflex_codec.h"
#include "opflex/sdk/opflex_model.h"
#include "opflex/sdk/opflex_settings.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/packet_buffer.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/qwproto.h"
#include "opflex/sdk/rconn.h"
#include "opflex_api_double.h"
#include "uw/host_root.h"

using namespace opflex;

namespace {

// What the policy callback saw last. These are globals because the callback installed in SetUp is
// a lambda without captures.
int policy_calls;
int policy_channel;
uint8_t policy_scope;

// Fixture for the tests that need the settings, the model and the decoder's callbacks but no
// sockets of their own. SetUp installs a policy callback that records how often it ran, on which
// channel and with which scope. TearDown removes the switch and the model, so each test starts
// without a bridge.
class Qwproto : public ::testing::Test {
protected:
    std::string rundir, host_rundir;
    void SetUp() override
    {
        rundir = opflex_rundir();  // under the host root
        // Configuration strings name paths without the host root, while the test opens files with
        // it, so both forms are kept.
        host_rundir = rundir.substr(strlen(hsw_host_root()));
        opflex_double::api_reset();
        opflex_settings_init();
        mosInit();
        mesInit();
        installSerDeserCallbacks();
        policy_calls = 0;
        installOpflexPolicyMeCallback([](void *me) {
            policy_calls++;
            // The channel is asked for inside the callback, where it belongs to the message being
            // decoded.
            policy_channel = opflexGetChannel();
            policy_scope = moGetU8(static_cast<OpflexPolicyMe *>(me)->subject, 918);
        });
    }
    void TearDown() override
    {
        bridge_exit();
        opflex_model_exit();
        // A test may have pointed these at made-up addresses that no connection manager owns, so
        // they are cleared by hand.
        ofconn_opflex = ofconn_opflex_other = nullptr;
    }
    // Lists the manager's connections in its own order. The switch must exist, as the pointer
    // isn't checked.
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
    // Ties the array to the length 32 written as its third byte, so an edit that changes one
    // without the other doesn't compile.
    static_assert(sizeof subj == 32);
    const uint8_t hdr[] = {0xF6, 0x03, sizeof subj, 0, 0, 0, 41};
    p.insert(p.end(), hdr, hdr + sizeof hdr);
    p.insert(p.end(), subj, subj + sizeof subj);
    // The total goes in last because it covers everything inserted before: 60 + 7 + 32 = 99 bytes,
    // stored at offset 12.
    uint32_t n = (uint32_t)p.size();
    memcpy(&p[12], &n, 4);
    return p;
}

// Puts a 32-byte header with version 2 and type 1 in front of the payload. The length word is
// taken from the caller unchecked, so a test can make it disagree with the payload. The caller
// deletes the buffer.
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
    // Made-up addresses with nothing behind them: the handler may compare these connections but
    // must not read through them.
    ofconn *chan0 = reinterpret_cast<ofconn *>(0x1000), *chan1 = reinterpret_cast<ofconn *>(0x2000);
    ofconn *other = reinterpret_cast<ofconn *>(0x3000);
    ofconn_opflex = chan0;
    ofconn_opflex_other = chan1;
    std::vector<uint8_t> pl = policy_payload();
    uint32_t n = (uint32_t)pl.size();
    // A channel of -1 in a row means that the callback isn't expected to run.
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
        // Reset for every row, so that a channel recorded by an earlier row can't pass for a new
        // one.
        policy_channel = -1;
        ofpbuf *m = ifm(pl, c.length_word);
        // The result is true for dropped messages as well, so delivery has to be judged by the
        // callback's count.
        EXPECT_TRUE(handle_openflex(c.conn, m));
        ofpbuf_delete(m);
        EXPECT_EQ(policy_calls, c.calls) << (void *)c.conn << " " << c.length_word;
        EXPECT_EQ(policy_channel, c.channel);
    }
    // The value remains from the two delivered messages and matches the scope type in the
    // payload's subject.
    EXPECT_EQ(policy_scope, 6);
    // A discovery hello's header (its xid at offset 4) is dropped.
    ofpbuf *hello = ofpbuf_new(8);
    const uint8_t h[] = {1, 0, 0, 8, 0, 0, 0, 9};
    ofpbuf_put(hello, h, sizeof h);
    EXPECT_TRUE(handle_openflex(chan0, hello));
    ofpbuf_delete(hello);
    // The last row of the table expected no call, so the count was already 0 before the hello went
    // in.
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
    // The discovery target is the switch's sole controller at first, and the one service counted
    // next is its management listener.
    EXPECT_EQ(targets(), std::vector<std::string>{"dtcp:127.0.0.1:1"});
    EXPECT_EQ(services(), 1u);
    struct stat st;
    // The socket is looked up with the host root in front, since this is a real file access.
    ASSERT_EQ(stat((rundir + "/_dummy.mgmt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the daemon's user reaches the management socket";
    EXPECT_EQ(connmgr_get_fail_mode(bridge_dummy_qwproto()->mgr), QWPROTO_FAIL_STANDALONE);

    qwp_controller_list l{};
    // Addresses and ports are in host order: 0x0a000001 is 10.0.0.1.
    l.num_controllers = 2;
    l.ctlr[0] = {0x0a000001, 8002, {}};
    l.ctlr[1] = {0x0a000002, 8002, {}};
    // The transport selects the scheme of the targets: 1 gives "ssl:" here and 0 gives "tcp:" at
    // the end of the test.
    opflex_double::api().transport = 1;
    EXPECT_EQ(bridge_add_controller_trigger(&l), 0);
    // The stored list is visible at once, while the connections are checked after the next
    // bridge_run.
    EXPECT_EQ(opflexGetNumControllers(), 2u);
    bridge_run();
    EXPECT_TRUE(bridge_discovery_complete());
    EXPECT_EQ(targets(), (std::vector<std::string>{"ssl:10.0.0.1:8002", "ssl:10.0.0.2:8002"}));
    // Once discovery is complete the management listener is gone. It returns with the rediscovery
    // below.
    EXPECT_EQ(services(), 0u);

    // Zero means that the rediscovery was accepted. The switch goes back to discovering in the
    // bridge_run that follows.
    EXPECT_EQ(bridge_retrigger_discovery(), 0);
    bridge_run();
    EXPECT_FALSE(bridge_discovery_complete());
    EXPECT_EQ(services(), 1u);
    std::vector<std::string> t = targets();
    // Checks that the discovery target is among the connections without fixing what else is
    // listed.
    EXPECT_NE(std::find(t.begin(), t.end(), "dtcp:127.0.0.1:1"), t.end());
    // Still discovering: ten refusals, then a rediscovery.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(bridge_retrigger_discovery(), 1) << i;
    EXPECT_EQ(bridge_retrigger_discovery(), 0);

    opflex_double::api().transport = 0;
    l.num_controllers = 1;
    bridge_add_controller_trigger(&l);
    bridge_run();
    // The new list replaces the old connections: one controller remains and the discovery target
    // is gone again.
    EXPECT_EQ(targets(), std::vector<std::string>{"tcp:10.0.0.1:8002"});
}

TEST_F(Qwproto, UnixControllersOnlyByTheSwitchsOwnSocket)
{
    bridge_init("orvalis_trq");
    bridge_controller_set("dtcp:127.0.0.1:1");
    bridge_run();
    // The accepted name is built from the run directory without the host root, and its double
    // slash is part of the text the switch reports.
    std::string mine = "unix:" + host_rundir + "//_dummy.controller";
    // The format is a type, '#', then key=value pairs separated by commas and a closing '#'. The
    // second target names a socket outside the switch's directory.
    std::string data = "ctl#target=" + mine + ",target=unix:/tmp/elsewhere.sock#";
    // The foreign socket doesn't make the call fail. It is left out, as the list of targets shows
    // after the run.
    EXPECT_EQ(bridge_host_state_setup("_dummy", data.c_str()), 0);
    // A name that isn't the switch's own is refused outright.
    EXPECT_EQ(bridge_host_state_setup("other", data.c_str()), -1);
    bridge_run();
    // The discovery controller stays until a policy channel is added.
    EXPECT_EQ(targets(), (std::vector<std::string>{"dtcp:127.0.0.1:1", mine}));
    // The target "none" takes the unix controller away again and leaves the discovery controller
    // in place.
    EXPECT_EQ(bridge_host_state_setup("_dummy", "ctl#target=none#"), 0);
    bridge_run();
    EXPECT_EQ(targets(), std::vector<std::string>{"dtcp:127.0.0.1:1"});
    EXPECT_EQ(services(), 1u);
}

// A listener on 127.0.0.1 whose port contains "8002" (so that the manager
// makes its connection a policy channel); fd -1 when none was free.
int policy_listener(uint16_t *port)
{
    for (uint16_t p : {18002, 28002, 38002, 48002, 58002}) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        // Lets a repeated run bind a port whose earlier connections are still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(p);
        if (bind(fd, (sockaddr *)&sin, sizeof sin) == 0 && listen(fd, 4) == 0) {
            *port = p;
            return fd;
        }
        // A port in use costs its socket, and the next one is tried with a new socket. On success
        // the caller owns the descriptor.
        close(fd);
    }
    return -1;
}

// Reads what arrived within a short while.
std::vector<uint8_t> drain(int fd)
{
    std::vector<uint8_t> got;
    pollfd p{fd, POLLIN, 0};
    // The wait of 200 ms starts again after each read, so the loop ends after that much silence,
    // at the end of the stream or on an error. A check that nothing arrived therefore takes 200
    // ms.
    while (poll(&p, 1, 200) == 1) {
        uint8_t b[4096];
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0)
            break;
        got.insert(got.end(), b, b + n);
    }
    return got;
}

// Runs a protocol object against two real listeners on the loopback address and compares the bytes
// that reach each of them for a send to both channels, to channel 1 and to a channel that is
// absent.
TEST(QwprotoSend, EachRequestedChannelGetsItsOwnFrame)
{
    opflex_double::api_reset();
    opflex_settings_init();
    time_exit();
    uint16_t port0 = 0, port1 = 0;
    int l0 = policy_listener(&port0);
    // The first listener keeps its port while the second is searched for, so the two channels get
    // different ports.
    int l1 = l0 < 0 ? -1 : policy_listener(&port1);
    // Ports in use on the machine aren't an error of the code under test, so the test is skipped
    // after closing what was opened.
    if (l1 < 0) {
        if (l0 >= 0)
            close(l0);
        GTEST_SKIP() << "no free port containing 8002 on 127.0.0.1";
    }
    std::string t0 = "tcp:127.0.0.1:" + std::to_string(port0), t1 = "tcp:127.0.0.1:" + std::to_string(port1);
    qwproto *p = nullptr;
    ASSERT_EQ(qwproto_create("_dummy", nullptr, &p), 0);
    EXPECT_STREQ(p->type, "system");
    // The order gives the channels: the first controller becomes channel 0 and the second channel
    // 1. The entries point into t0 and t1, which stay alive for the whole test.
    qwproto_controller cs[] = {{t0.c_str(), 8, 5, 0, true, 0, 0, 48}, {t1.c_str(), 8, 5, 0, true, 0, 0, 48}};
    qwproto_set_controllers(p, cs, 2);
    ASSERT_NE(ofconn_opflex, nullptr);
    ASSERT_NE(ofconn_opflex_other, nullptr);
    int a0 = -1, a1 = -1;
    // Both ends of the connections live in this thread, so the loop must alternate between running
    // the protocol and accepting. The deadline of ten seconds keeps a failed connection from
    // hanging the test.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((a0 < 0 || a1 < 0 || !rconn_is_connected(ofconn_opflex->rc) || !rconn_is_connected(ofconn_opflex_other->rc)) &&
           std::chrono::steady_clock::now() < end) {
        qwproto_run(p);
        pollfd lp[2] = {{l0, POLLIN, 0}, {l1, POLLIN, 0}};
        poll(lp, 2, 20);
        if (a0 < 0 && lp[0].revents)
            a0 = accept(l0, nullptr, nullptr);
        if (a1 < 0 && lp[1].revents)
            a1 = accept(l1, nullptr, nullptr);
    }
    ASSERT_TRUE(a0 >= 0 && a1 >= 0 && rconn_is_connected(ofconn_opflex->rc) &&
                rconn_is_connected(ofconn_opflex_other->rc));
    // The greetings sent on connecting are read away first, or they would be counted with the
    // frames below.
    drain(a0);  // the hellos
    drain(a1);

    // Byte 12 holds the payload's length of 40, at the same offset as in policy_payload.
    uint8_t pl[40] = {4, 0, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAF, 0x01, 40};
    // A mark in the last byte shows that the payload arrives to its very end.
    pl[39] = 0x5A;
    // Channel -1 asks for every channel that is present.
    qwproto_send(pl, sizeof pl, -1);
    for (int fd : {a0, a1}) {
        std::vector<uint8_t> got = drain(fd);
        // Header and payload together are 32 + 40 = 72 bytes, so a second copy on the same
        // connection would be noticed as well.
        ASSERT_EQ(got.size(), 32 + sizeof pl) << "one framed copy per channel";
        EXPECT_EQ(got[1], 1) << "a data message";
        // The length word is little-endian and is put together byte by byte, whatever the host's
        // order.
        uint32_t len = got[4] | got[5] << 8 | got[6] << 16 | (uint32_t)got[7] << 24;
        EXPECT_EQ(len, sizeof pl) << "the length word holds the payload's length";
        EXPECT_EQ(0, memcmp(got.data() + 32, pl, sizeof pl));
    }
    qwproto_send(pl, sizeof pl, 1);
    EXPECT_TRUE(drain(a0).empty());
    EXPECT_EQ(drain(a1).size(), 32 + sizeof pl);
    // Channel 1 asked with only channel 0 present: nothing is sent.
    ofconn *other = ofconn_opflex_other;
    ofconn_opflex_other = nullptr;
    qwproto_send(pl, sizeof pl, 1);
    // Put back before the checks, so that the protocol object is destroyed with its channel
    // pointer as the manager set it.
    ofconn_opflex_other = other;
    EXPECT_TRUE(drain(a0).empty());
    EXPECT_TRUE(drain(a1).empty());

    qwproto_destroy(p);
    // Destroying the protocol object must clear the global pointer, or it would go on naming a
    // freed connection.
    EXPECT_EQ(ofconn_opflex, nullptr);
    close(a0);
    close(a1);
    close(l0);
    close(l1);
    poll_loop_clear();
}

TEST(QwprotoConfig, TheTargetsOfTheRules)
{
    // One table serves both parsers. The discovery parser takes the first target of whichever type
    // has one, while the host parser collects the targets of all types: the third row gives "a" to
    // the first and a, b and c to the second. That row also shows that the closing '#' may be
    // missing.
    struct {
        const char *data;
        int rc;
        const char *target;
        int n_hosts;
    } cases[] = {
        {"disc#mode=x,target=dtcp:1.2.3.4:8009#", 0, "dtcp:1.2.3.4:8009", 1},
        {"disc#mode=x#ctl#target=tcp:5.6.7.8:1#", 0, "tcp:5.6.7.8:1", 1},
        {"disc#target=a,target=b#ctl#target=c", 0, "a", 3},
        {"disc#mode=x,other#", -1, "", 0},
        {"disc#target#", -1, "", 0},  // a key without a value
        {"disc#", -1, "", 0},
        {"disc##ctl#target=a#", -1, "", 0},  // a type without a body ends the parse
    };
    for (auto &c : cases) {
        std::string out;
        EXPECT_EQ(bridge_configdata_get_discovery_target(c.data, &out), c.rc) << c.data;
        EXPECT_EQ(out, c.target) << c.data;
        char slots[BRIDGE_MAX_HOST_TARGETS][BRIDGE_TARGET_SLOT];
        // Starting from -1 shows that the count is set to 0 even when the call fails.
        int n = -1;
        EXPECT_EQ(bridge_host_configdata_get_controller_target(c.data, slots, &n), c.n_hosts ? 0 : -1) << c.data;
        EXPECT_EQ(n, c.n_hosts) << c.data;
        if (n > 0) {
            EXPECT_STREQ(slots[0], c.target);
        }
    }
    // At most 16 targets, each fitting a 512-byte slot.
    std::string data = "ctl#target=" + std::string(512, 'x');
    for (int i = 0; i < 20; i++)
        data += ",target=t" + std::to_string(i);
    char slots[BRIDGE_MAX_HOST_TARGETS][BRIDGE_TARGET_SLOT];
    int n = 0;
    EXPECT_EQ(bridge_host_configdata_get_controller_target(data.c_str(), slots, &n), 0);
    // Of the 20 short targets t0 to t15 are kept. The rest are dropped without an error.
    EXPECT_EQ(n, 16);
    EXPECT_STREQ(slots[0], "t0");
    EXPECT_STREQ(slots[15], "t15");
}

TEST(QwprotoConfig, ControllerDescriptions)
{
    bridge_controller_rec rec;
    rec.target = "tcp:10.0.0.1:8002";
    qwproto_controller d = bridge_qwproto_controller_from_opflexrec(rec);
    // This compares pointers, not text: the description refers to the record's string, so the
    // record must outlive it and stay unchanged.
    EXPECT_EQ(d.target, rec.target.c_str());
    // The values up to the next change of the record are the defaults for fields left unset.
    EXPECT_EQ(d.max_backoff, 8);
    EXPECT_EQ(d.probe_interval, 5);
    EXPECT_EQ(d.band, 0);
    EXPECT_TRUE(d.enable_async_msgs);
    EXPECT_EQ(d.rate_limit, 0);
    EXPECT_EQ(d.burst_limit, 0);
    EXPECT_EQ(d.dscp, 48);
    rec.connection_mode = "out-of-band";
    // The record holds milliseconds and the description whole seconds, rounded down: 3999 becomes
    // 3 and 60000 becomes 60.
    rec.max_backoff = 3999;
    rec.inactivity_probe = 60000;
    rec.rate_limit = 7;
    rec.burst_limit = 9;
    rec.enable_async_msgs = false;
    d = bridge_qwproto_controller_from_opflexrec(rec);
    EXPECT_EQ(d.max_backoff, 3);
    EXPECT_EQ(d.probe_interval, 60);
    EXPECT_EQ(d.band, 1);
    EXPECT_FALSE(d.enable_async_msgs);
    EXPECT_EQ(d.rate_limit, 7);
    EXPECT_EQ(d.burst_limit, 9);
    rec.connection_mode = "in-band";
    EXPECT_EQ(bridge_qwproto_controller_from_opflexrec(rec).band, 0);

    std::string t;
    // The caller supplies the string that holds the name, and the description points into it, so
    // it has to live as long as the description.
    d = bridge_qwproto_controller_for_mgmt("_dummy", &t);
    EXPECT_EQ(t, "punix:" + std::string(opflex_rundir()).substr(strlen(hsw_host_root())) + "/_dummy.mgmt");
    EXPECT_EQ(d.target, t.c_str());
    EXPECT_EQ(d.max_backoff, 0);
    EXPECT_EQ(d.probe_interval, 60);
    EXPECT_EQ(d.band, 1);
    EXPECT_TRUE(d.enable_async_msgs);
    EXPECT_EQ(d.dscp, 48);

    // Null and the empty string both stand for the system type, and another name passes through
    // unchanged.
    EXPECT_STREQ(qwproto_normalize_type(nullptr), "system");
    EXPECT_STREQ(qwproto_normalize_type(""), "system");
    EXPECT_STREQ(qwproto_normalize_type("netdev"), "netdev");
}

// A class serving "system" (and "netdev" for the second one), listing
// "_dummy" and "stale", and recording its deletions.
std::vector<std::string> deleted;
// What delete_recorded returns. A test sets it to see whether the class's own result reaches the
// caller.
int class_delete_result;
void types_system(std::set<std::string> *t) { t->insert("system"); }
void types_netdev(std::set<std::string> *t) { t->insert("netdev"); }
// Gives the same two names whatever type is asked for, so "_dummy" and "stale" exist under both
// classes.
int names_two(const char *, std::set<std::string> *n)
{
    n->insert("_dummy");
    n->insert("stale");
    return 0;
}
int delete_recorded(const char *type, const char *name)
{
    deleted.push_back(std::string(type) + "/" + name);
    return class_delete_result;
}

TEST_F(Qwproto, ClassesAndTheirInstances)
{
    // Classes are registered by address, so both objects must stay alive until they are
    // unregistered at the end of the test.
    const qwproto_class sys = {types_system, names_two, delete_recorded};
    const qwproto_class net = {types_netdev, names_two, qwproto_class_no_delete};
    std::set<std::string> s;
    // With no class registered, enumeration gives 0 and operations on a type fail with
    // EAFNOSUPPORT.
    EXPECT_EQ(qwproto_enumerate_types(&s), 0);
    EXPECT_EQ(qwproto_delete("x", "system"), EAFNOSUPPORT);
    EXPECT_EQ(qwproto_enumerate_names("system", &s), EAFNOSUPPORT);
    EXPECT_EQ(qwproto_class_unregister(&sys), EAFNOSUPPORT);

    EXPECT_EQ(qwproto_class_register(&sys), 0);
    EXPECT_EQ(qwproto_class_register(&net), 0);
    // Registering a class for a type that is already served is refused, and the two existing
    // entries stay.
    EXPECT_EQ(qwproto_class_register(&sys), EEXIST);
    EXPECT_EQ(qwproto_enumerate_types(&s), 2);
    EXPECT_EQ(s, (std::set<std::string>{"netdev", "system"}));
    // Emptied so that the size below counts instance names and not the types found before.
    s.clear();
    EXPECT_EQ(qwproto_enumerate_names("netdev", &s), 0);
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(qwproto_delete("x", "netdev"), EACCES);
    deleted.clear();
    // An arbitrary nonzero result, which must come back from qwproto_delete unchanged.
    class_delete_result = 5;
    EXPECT_EQ(qwproto_delete("x", ""), 5) << "an empty type is the system type";
    EXPECT_EQ(deleted, std::vector<std::string>{"system/x"});

    // A reconfiguration deletes the instances no switch of that name and
    // type has: "stale" of both types and the netdev "_dummy".
    deleted.clear();
    bridge_init("orvalis_trq");
    bridge_controller_set("dtcp:127.0.0.1:1");
    bridge_run();
    // The two netdev deletions go to a function that refuses with EACCES and records nothing, so
    // one entry is left.
    EXPECT_EQ(deleted, std::vector<std::string>{"system/stale"});

    // Later classes move up one place when one goes.
    EXPECT_EQ(qwproto_class_unregister(&sys), 0);
    EXPECT_EQ(qwproto_delete("x", "system"), EAFNOSUPPORT);
    // The netdev class must still be found after the one registered before it is gone.
    EXPECT_EQ(qwproto_delete("x", "netdev"), EACCES);
    EXPECT_EQ(qwproto_class_unregister(&net), 0);
    s.clear();
    EXPECT_EQ(qwproto_enumerate_types(&s), 0);
}

TEST_F(Qwproto, SetupHooksStatusAndWakeUps)
{
    EXPECT_EQ(bridge_init("orvalis_trq"), 0);
    // After bridge_init the hooks hold the bridge's own setup functions.
    EXPECT_EQ(qwproto_dp_cfg_setup_hook(), &bridge_cfg_setup);
    EXPECT_EQ(qwproto_host_state_setup_hook(), &bridge_host_state_setup);
    // A lambda without captures converts to a plain function pointer, so the hooks can be compared
    // with it by address.
    qwproto_dp_iface_fn f = [](const char *, const char *) { return 0; };
    EXPECT_EQ(qwproto_register_dp_iface_create(f), 0);
    EXPECT_EQ(qwproto_register_dp_iface_destroy(f), 0);
    EXPECT_EQ(qwproto_dp_iface_create_hook(), f);
    EXPECT_EQ(qwproto_dp_iface_destroy_hook(), f);

    // No switch: no wake-up.
    poll_loop_clear();
    // Without a switch there is nothing to wait for, so the loop that was just cleared must stay
    // without a wake-up.
    bridge_wait();
    EXPECT_FALSE(poll_has_immediate_wake());
    bridge_controller_set("dtcp:127.0.0.1:1");
    bridge_run();
    // A switch: its connections' waits, and the two timers wake at once.
    poll_loop_clear();
    bridge_wait();
    int nfds = 0;
    poll_fds(&nfds);
    EXPECT_GE(nfds, 1) << "the management listener";
    EXPECT_TRUE(poll_has_immediate_wake());
    poll_loop_clear();

    std::map<std::string, qwproto_controller_info> info;
    qwproto_get_qwproto_controller_info(bridge_dummy_qwproto(), &info);
    // The controllers are keyed by target, and the management listener isn't among them.
    ASSERT_EQ(info.size(), 1u);
    ASSERT_TRUE(info.count("dtcp:127.0.0.1:1"));
    // A controller is listed even while it has no connection.
    EXPECT_FALSE(info["dtcp:127.0.0.1:1"].is_connected);
    auto &pairs = info["dtcp:127.0.0.1:1"].pairs;
    // The pair is searched for by its key, so the test doesn't depend on the order of the pairs.
    EXPECT_NE(std::find_if(pairs.begin(), pairs.end(), [](auto &p) { return p.first == "state"; }), pairs.end());
    // Releases the collected details and empties the map as well.
    qwproto_free_qwproto_controller_info(&info);
    EXPECT_TRUE(info.empty());
}

}  // namespace
