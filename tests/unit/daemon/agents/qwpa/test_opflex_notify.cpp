// The agent's JSON-RPC session against policyctl's JSON-RPC face: the
// "pol_update" notification of an endpoint group and the endpoint-connect
// replies that wait for a group's tag; what python's json makes of each frame
// is the check. Without a session nothing is sent and replies stay pending.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "agents/qwpa/qk_opflex_cb.h"
#include "of_rpc_fixture.h"
#include "opflex/sdk/opflex_codec.h"
#include "opflex/sdk/opflex_model.h"
#include "opflex/sdk/logging.h"

namespace {

using namespace std::chrono_literals;

// The endpoint-group properties policyctl restates: name, tag, segment.
constexpr uint32_t EPP_NAME = 4991, EPP_TAG = 1808, EPP_SEG = 1810, EPP_DN = 1738;

// A policy element whose configuration set holds the given objects.
struct Element {
    opflex::OpflexPolicyMe *me;
    // Keeps the objects in the order they were added, so tests can reach the first as mos[0] and
    // the destructor can release them all.
    std::vector<void *> mos;
    Element() : me(static_cast<opflex::OpflexPolicyMe *>(opflex::factoryOpflexPolicyMe())) {}
    void *add_group(const char *name, uint32_t tag, uint32_t seg, const char *dn = nullptr)
    {
        void *mo = opflex::factoryMo(opflex::MO_CLASS_FV_EPP);
        // A null name leaves the property unset, which is how a test gets an unnamed group. It is
        // announced with the text "NULL".
        if (name)
            opflex::moSetText(mo, EPP_NAME, name);
        if (dn)
            opflex::moSetText(mo, EPP_DN, dn);
        opflex::moSetU32(mo, EPP_TAG, tag);
        opflex::moSetU32(mo, EPP_SEG, seg);
        opflex::configSetAddMo(&me->config, mo);
        mos.push_back(mo);
        return mo;
    }
    ~Element()
    {
        // The order matters. The set goes first because it refers to the objects, then each object
        // leaves the group cache before it is destroyed, so the cache keeps no dangling pointer.
        // The element goes last because it contains the set.
        opflex::destroyConfigSet(&me->config);
        for (void *mo : mos) {
            opflex::opflex_fvepp_forget(mo);
            opflex::destroyMo(mo);
        }
        opflex::destroyOpflexPolicyMe(me);
    }
};

qk_opflex_rpc_msg *message(const std::string &text)
{
    // Allocated on the heap because the message outlives this function. The tests hand it to
    // pend_ep_connect and do not free it themselves.
    auto *m = new qk_opflex_rpc_msg();
    m->doc.Parse(text.c_str());
    return m;
}

class OpflexNotify : public ::testing::Test {
protected:
    FILE *log = nullptr;
    void SetUp() override
    {
        // Static, so it outlives the fixture object that GoogleTest makes for each test:
        // opflexCbInit runs once per process.
        static bool runtime = false;
        if (!runtime)
            opflex::opflexCbInit();
        runtime = true;
        log = tmpfile();
        opflex::vlog_set_file(log);
        // A peer set in the surrounding environment would otherwise open a session in tests that
        // expect none.
        unsetenv(QK_OPFLEX_RPC_PEER_ENV);
    }
    void TearDown() override
    {
        // The session is closed while the log file is still attached. The logger is then detached
        // before fclose, so it is not left writing to a closed file.
        qk_opflex_cb_exit();
        unsetenv(QK_OPFLEX_RPC_PEER_ENV);
        opflex::vlog_set_file(nullptr);
        fclose(log);
    }
    std::string logged()
    {
        fflush(log);
        // Each call returns the whole log of the test, not just what is new. Reading on to end of
        // file also leaves the position where the next log line belongs.
        rewind(log);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, log)) > 0)
            s.append(buf, n);
        return s;
    }
    // Steps the session (as the main loop does) until pred holds.
    bool until(const std::function<bool()> &pred, int secs = 20)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        // The condition is tested before the first step, so one that already holds returns at once
        // without running the session.
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            qk_opflex_cb_run();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // The frames python parsed, in order (compact JSON).
    static std::vector<std::string> parsed(ofrpc::Policyctl &ctl)
    {
        std::vector<std::string> out;
        for (const auto &f : ctl.frames())
            out.push_back(f.json);
        return out;
    }
    void connect_to(ofrpc::Policyctl &ctl)
    {
        // ASSERT_ macros return from the current function only, so callers wrap connect_to in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_FALSE(ctl.ports.empty()) << "policyctl did not start";
        std::string peer = "127.0.0.1:" + std::to_string(ctl.ports[0]);
        setenv(QK_OPFLEX_RPC_PEER_ENV, peer.c_str(), 1);
        // The peer variable has to be set before this call. A result of 0 does not yet mean
        // connected, hence the wait that follows.
        ASSERT_EQ(qk_opflex_cb_init(), 0);
        ASSERT_TRUE(until([] { return qk_opflex_rpc_connected() == 1; })) << logged();
    }
};

TEST_F(OpflexNotify, WithoutASessionNothingIsSentAndRepliesWait)
{
    ASSERT_EQ(qk_opflex_cb_init(), 0);
    EXPECT_EQ(qk_opflex_rpc_connected(), 0);
    Element el;
    el.add_group("web", 5, 9000, "uni/tn-a/ap-b/epg-web");
    // The group is cached, so the reply below can be waiting only for the session and not for its
    // tag.
    opflex::addToopflexfvEpPMoSet(el.mos[0]);
    // With no session configured the send answers 0. A configured session that is down gives
    // ENOTCONN, as the last test shows.
    EXPECT_EQ(opflex_jsonrpc_pol_update_send(el.me), 0);
    EXPECT_NE(logged().find("opflexCb|INFO|opflex_jsonrpc_pol_update_send: rpc (nil)\n"), std::string::npos)
        << logged();
    EXPECT_EQ(logged().find("EpgName"), std::string::npos) << "no session: the object is not read";
    EXPECT_EQ(pend_ep_connect(message(R"({"id":1,"method":"ep_connect","params":[0,1,2,3,"uni/tn-a/ap-b/epg-web",0]})")),
              1);
    check_pend_ep_connect();
    EXPECT_EQ(qk_opflex_pending_reply_count(), 1);
}

TEST_F(OpflexNotify, SettingsThatAreNotHostAndPortOpenNoSession)
{
    // In turn: no colon, no port, no host, port 0, one above the highest port 65535, a trailing
    // letter, and too many digits.
    for (const char *bad : {"127.0.0.1", "127.0.0.1:", ":80", "h:0", "h:65536", "h:8x", "h:123456"}) {
        setenv(QK_OPFLEX_RPC_PEER_ENV, bad, 1);
        EXPECT_EQ(qk_opflex_cb_init(), -1) << bad;
        EXPECT_EQ(qk_opflex_rpc_connected(), 0) << bad;
    }
    EXPECT_NE(logged().find("is not host:port"), std::string::npos);
}

TEST_F(OpflexNotify, AGroupIsAnnouncedAsPolUpdate)
{
    // Port 0 lets the system pick a free port, and connect_to reads the chosen one from ctl.ports.
    ofrpc::Policyctl ctl({"--tcp", "127.0.0.1:0"});
    ASSERT_NO_FATAL_FAILURE(connect_to(ctl));
    {
        Element empty;  // first: what it sent would be the first frame
        EXPECT_EQ(opflex_jsonrpc_pol_update_send(empty.me), 0);
    }
    {
        Element el;
        el.add_group("web", 16385, 9000);
        el.add_group("second", 1, 1);  // only the first object is read
        EXPECT_EQ(opflex_jsonrpc_pol_update_send(el.me), 0);
    }
    {
        Element unnamed;
        unnamed.add_group(nullptr, 7, 0);
        EXPECT_EQ(opflex_jsonrpc_pol_update_send(unnamed.me), 0);
    }
    std::vector<std::string> want = {
        R"({"id":null,"method":"pol_update","params":[{"EpgName":"web","Tag":16385,"L2FDSeg":9000}]})",
        R"({"id":null,"method":"pol_update","params":[{"EpgName":"NULL","Tag":7,"L2FDSeg":0}]})"};
    // The frames arrive from another process, so the test waits for two and then compares the full
    // list. A frame from the empty element would come first and break the match.
    ASSERT_TRUE(until([&] { return parsed(ctl).size() >= 2; })) << logged();
    EXPECT_EQ(parsed(ctl), want);
    EXPECT_EQ(ctl.frames()[0].bytes, want[0]) << "one frame, as written";
    std::string l = logged();
    EXPECT_NE(l.find("opflexCb|ERR|opflex_jsonrpc_pol_update_send: No EpP Mo found in the pol update\n"),
              std::string::npos)
        << l;
    EXPECT_NE(l.find("\n EpgName web Tag 16385 L2FDSeg 9000\n REpPList (nil) NS/LS : 0 prio 0\n"), std::string::npos)
        << l;
    EXPECT_EQ(qk_opflex_rpc_connected(), 1);
}

TEST_F(OpflexNotify, RepliesGoOnceTheirGroupIsKnownAndTheTableHolds128)
{
    ofrpc::Policyctl ctl({"--tcp", "127.0.0.1:0"});
    ASSERT_NO_FATAL_FAILURE(connect_to(ctl));
    Element el;
    el.add_group("web", 4242, 9000, "uni/tn-a/ap-b/epg-web");
    // This names epg-db, which is never cached, so the reply keeps its slot to the end.
    EXPECT_EQ(pend_ep_connect(message(R"({"id":["c",1],"method":"ep_connect","params":[0,1,2,3,"uni/tn-a/ap-b/epg-db/x",0]})")),
              1);
    // Counting from 0, params[4] holds text in which the group's DN is searched, and params[5] is
    // the place for the tag. "epg-web" is found inside the longer text, and the 0 becomes 4242.
    EXPECT_EQ(pend_ep_connect(message(R"({"id":["c",2],"method":"ep_connect","params":["a","b","c","d","at uni/tn-a/ap-b/epg-web/vm1",0,"k"]})")),
              2);
    EXPECT_EQ(pend_ep_connect(message(R"({"id":["c",3],"params":[1]})")), 3);  // malformed: stays
    EXPECT_EQ(pend_ep_connect(message(R"([1,2])")), 4);
    check_pend_ep_connect();
    EXPECT_EQ(qk_opflex_pending_reply_count(), 4) << "no group cached yet";
    opflex::addToopflexfvEpPMoSet(el.mos[0]);
    check_pend_ep_connect();
    // One of the four replies matched and left. The one for the unknown group and the two
    // malformed ones remain.
    EXPECT_EQ(qk_opflex_pending_reply_count(), 3);
    ASSERT_TRUE(until([&] { return !parsed(ctl).empty(); })) << logged();
    EXPECT_EQ(parsed(ctl)[0],
              R"({"id":["c",2],"method":"ep_connect","params":["a","b","c","d","at uni/tn-a/ap-b/epg-web/vm1",4242,"k"]})");
    EXPECT_NE(logged().find("check_pend_ep_connect: Tag set to 4242\n"), std::string::npos);
    check_pend_ep_connect();
    EXPECT_EQ(qk_opflex_pending_reply_count(), 3) << "a sent reply is not sent again";
    // The slots are used once: 128 in all, the emptied one included.
    int used = 4;
    for (; used < QK_OPFLEX_PENDING_REPLIES; ++used)
        EXPECT_EQ(pend_ep_connect(message(R"({"id":0,"params":[0,0,0,0,"none",0]})")), used + 1);
    // The table is full, so the answer stays at 128 and nothing is added. The count below is 127
    // because the slot of the sent reply is not used again.
    EXPECT_EQ(pend_ep_connect(message(R"({"id":0,"params":[0,0,0,0,"none",0]})")), QK_OPFLEX_PENDING_REPLIES);
    EXPECT_EQ(qk_opflex_pending_reply_count(), QK_OPFLEX_PENDING_REPLIES - 1);
    EXPECT_NE(logged().find("pend_ep_connect: Pending ep connect reply "), std::string::npos);
    // Slots are numbered from 0, so 127 is the last one, and an entry at 128 would lie outside the
    // table.
    EXPECT_NE(logged().find(" at 127\n"), std::string::npos);
    EXPECT_EQ(logged().find(" at 128\n"), std::string::npos);
}

TEST_F(OpflexNotify, APeerGoneMakesSendsFailUntilItIsBack)
{
    // Held by pointer so that the peer can be ended in the middle of the test. Its port is saved
    // first, since the replacement must listen on the same one.
    auto ctl = std::make_unique<ofrpc::Policyctl>(std::vector<std::string>{"--tcp", "127.0.0.1:0"});
    ASSERT_NO_FATAL_FAILURE(connect_to(*ctl));
    int port = ctl->ports[0];
    ctl.reset();
    ASSERT_TRUE(until([] { return qk_opflex_rpc_connected() == 0; })) << logged();
    Element el;
    el.add_group("web", 1, 2, "uni/epg-web");
    EXPECT_EQ(opflex_jsonrpc_pol_update_send(el.me), ENOTCONN);
    opflex::addToopflexfvEpPMoSet(el.mos[0]);
    pend_ep_connect(message(R"({"id":9,"params":[0,0,0,0,"uni/epg-web",0]})"));
    check_pend_ep_connect();
    EXPECT_EQ(qk_opflex_pending_reply_count(), 1) << "not sent: stays";
    // The session connects again on its own to a peer on the same port.
    ofrpc::Policyctl again({"--tcp", "127.0.0.1:" + std::to_string(port)});
    ASSERT_FALSE(again.ports.empty());
    // Allows 30 seconds instead of the usual 20, because the session has to notice the new peer
    // and connect again by itself.
    ASSERT_TRUE(until([] { return qk_opflex_rpc_connected() == 1; }, 30)) << logged();
    // The reply survived the failed attempt, so a further check can send it now, with tag 1 in
    // place of the 0.
    check_pend_ep_connect();
    EXPECT_EQ(qk_opflex_pending_reply_count(), 0);
    ASSERT_TRUE(until([&] { return !parsed(again).empty(); })) << logged();
    EXPECT_EQ(parsed(again)[0], R"({"id":9,"params":[0,0,0,0,"uni/epg-web",1]})");
}

}  // namespace
