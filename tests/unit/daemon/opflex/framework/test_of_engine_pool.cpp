// The connection pool through the framework against policyctl: learned
// peers given up on, a peer list without the current peer, health, the
// re-declaration after a restart, and TLS with certificates the openssl
// command line makes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "of_engine_fixture.h"
#include "opflex/framework/engine/processor.h"

using namespace ofeng;
using opflex::modb::Mutator;

namespace {

int count_lines(oftest::CaptureLog& log, int level, const std::string& part) {
    int n = 0;
    for (const oftest::LogLine& l : log.take())
        if (l.level == level && has(l.message, part)) ++n;
    return n;
}

void commit_root_and_ep(Agent& a, const std::string& uuid) {
    Mutator m(a.framework(), "policy");
    m.modify(UNIVERSE, URI::ROOT);
    m.commit();
    Mutator l(a.framework(), "local");
    auto& ep = l.addChild(UNIVERSE, URI::ROOT, UNIVERSE_EP, EP, ep_uri(uuid));
    ep->setString(EP_UUID, uuid);
    ep->setReference(EP_SPACE, SPACE, space_uri("ps1"));
    l.commit();
}

}  // namespace

// Two learned peers on other loopback addresses refuse: health goes DOWN
// while both are not ready; each is given up on at its fourth failure.
TEST(OfEnginePool, LearnedPeersThatRefuseAreDroppedAfterTheirFourthFailure) {
    oftest::CaptureLog log(5);
    ofrpc::Policyctl pc({"--tcp", "127.0.0.1:0"});
    ASSERT_EQ(1u, pc.ports.size());
    int port = pc.ports[0];
    const std::string p2 = "127.0.0.2:" + std::to_string(port), p3 = "127.0.0.3:" + std::to_string(port);
    ASSERT_TRUE(pc.cmd("{\"cmd\":\"peers\",\"list\":[\"self\",\"" + p2 + "\",\"" + p3 + "\"]}"));
    Agent a;
    a.start();
    ASSERT_EQ(OF_ESUCCESS, offramework_add_peer(a.fw, "127.0.0.1", port));
    ASSERT_TRUE(wait_until([&] { return a.ready("127.0.0.1", port); }));
    ASSERT_TRUE(wait_until(
        [&] {
            auto s2 = a.rec.statusesOf("127.0.0.2", port), s3 = a.rec.statusesOf("127.0.0.3", port);
            return !s2.empty() && s2.back() == 4 && !s3.empty() && s3.back() == 4;
        },
        40000));
    // Status 1 per attempt (each failure drops the transport), never 2.
    for (const char* h : {"127.0.0.2", "127.0.0.3"}) {
        std::vector<int> s = a.rec.statusesOf(h, port);
        EXPECT_EQ(1, s.front()) << h;
        EXPECT_EQ(4, s.back()) << h;
        for (int x : s) EXPECT_NE(2, x) << h;
    }
    std::vector<int> h = a.rec.healthList();
    ASSERT_GE(h.size(), 2u);
    EXPECT_EQ(1, h[0]);  // the configured peer connecting
    EXPECT_EQ(0, h[1]);  // ready, beside two learned peers that are not
    std::vector<oftest::LogLine> lines = log.take();
    int giving = 0, errors2 = 0;
    for (const oftest::LogLine& l : lines) {
        if (l.level == 11 && has(l.message, "Giving up on bootstrapped peer after 3 failures")) ++giving;
        if (l.level == 11 && has(l.message, "[" + p2 + "] Connection error: ")) ++errors2;
    }
    EXPECT_EQ(2, giving);
    EXPECT_EQ(4, errors2);
    // Gone from the pool; the configured peer stays ready.
    ASSERT_TRUE(wait_until([&] { return a.framework().getProcessor().getPool().connectionCount() == 1u; }));
    EXPECT_EQ(3, a.rec.statusesOf("127.0.0.1", port).back());
}

// A peer list that does not name the peer answering closes it for good.
TEST(OfEnginePool, APeerListWithoutTheCurrentPeerClosesIt) {
    oftest::CaptureLog log(5);
    ofrpc::Policyctl pc({"--tcp", "127.0.0.1:0"});
    ASSERT_EQ(1u, pc.ports.size());
    int port = pc.ports[0];
    ASSERT_TRUE(pc.cmd("{\"cmd\":\"peers\",\"list\":[]}"));
    Agent a;
    a.start();
    ASSERT_EQ(OF_ESUCCESS, offramework_add_peer(a.fw, "127.0.0.1", port));
    ASSERT_TRUE(wait_until([&] { return a.framework().getProcessor().getPool().connectionCount() == 0u; }));
    EXPECT_EQ((std::vector<int>{1, 2, 4}), a.rec.statusesOf("127.0.0.1", port));
    EXPECT_EQ(1, count_lines(log, 9, "[127.0.0.1:" + std::to_string(port) + "] Current peer not found in peer list; closing"));
    EXPECT_EQ(1, pc.events("accept"));
}

// policyctl killed and started again on its port: the connection comes
// back, numbering on, and what was declared and resolved goes out again
// at once.
TEST(OfEnginePool, AfterARestartSyncedItemsAreDeclaredAndResolvedAgain) {
    oftest::CaptureLog log(5);
    std::unique_ptr<ofrpc::Policyctl> pc(new ofrpc::Policyctl({"--tcp", "127.0.0.1:0"}));
    ASSERT_EQ(1u, pc->ports.size());
    int port = pc->ports[0];
    Agent a;
    a.start();
    ASSERT_EQ(OF_ESUCCESS, offramework_add_peer(a.fw, "127.0.0.1", port));
    ASSERT_TRUE(wait_until([&] { return a.ready("127.0.0.1", port); }));
    commit_root_and_ep(a, "e3");
    ASSERT_TRUE(wait_until([&] {
        return frames_of(*pc, "endpoint_declare").size() == 1u && frames_of(*pc, "policy_resolve").size() == 1u;
    }));
    ASSERT_TRUE(wait_until([&] {
        return a.framework().getProcessor().getItemState(ep_uri("e3")) == opflex::engine::Processor::SYNCED;
    }));
    pc->kill();
    ASSERT_TRUE(wait_until([&] { return a.rec.statusesOf("127.0.0.1", port).back() == 1; }));
    pc.reset(new ofrpc::Policyctl({"--tcp", "127.0.0.1:" + std::to_string(port)}));
    ASSERT_EQ(1u, pc->ports.size());
    ASSERT_TRUE(wait_until([&] { return a.ready("127.0.0.1", port); }, 30000));
    ASSERT_TRUE(wait_until([&] {
        return frames_of(*pc, "endpoint_declare").size() == 1u && frames_of(*pc, "policy_resolve").size() == 1u;
    }));
    EXPECT_TRUE(has(frames_of(*pc, "endpoint_declare")[0], "\"uri\":\"/Ep/e3/\""));
    // The identity of the new session numbers on from the first session's.
    std::vector<std::string> ids = frames_of(*pc, "send_identity");
    ASSERT_EQ(1u, ids.size());
    EXPECT_FALSE(has(ids[0], "[\"send_identity\",1]")) << ids[0];
    // Connecting again (1 per attempt), connected, ready.
    std::vector<int> s = a.rec.statusesOf("127.0.0.1", port);
    ASSERT_GE(s.size(), 6u);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 1}), std::vector<int>(s.begin(), s.begin() + 4));
    EXPECT_EQ((std::vector<int>{2, 3}), std::vector<int>(s.end() - 2, s.end()));
}

// TLS with the test CA through the facade; a CA path that cannot be read.
TEST(OfEnginePool, TlsWithTheTestCaAndACaPathThatCannotBeRead) {
    oftest::CaptureLog log(5);
    char tmpl[] = "/tmp/ofengtlsXXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string k = "-newkey rsa:2048 -sha256 -nodes";
    ASSERT_EQ(0, netns::shell("cd " + dir + " && openssl req -x509 " + k +
                              " -keyout ca.key -out ca.crt -days 2 -subj /CN=of-eng-ca 2>/dev/null && openssl req " +
                              k + " -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 2>/dev/null && printf "
                              "'subjectAltName=IP:127.0.0.1\\n' > ext && openssl x509 -req -in srv.csr -CA ca.crt "
                              "-CAkey ca.key -CAcreateserial -days 2 -extfile ext -out srv.crt 2>/dev/null"));
    {
        ofrpc::Policyctl pc({"--tls", "127.0.0.1:0", "--cert", dir + "/srv.crt", "--key", dir + "/srv.key"});
        ASSERT_EQ(1u, pc.ports.size());
        int port = pc.ports[0];
        Agent a;
        a.framework().enableSSL(dir + "/ca.crt", true);
        a.start();
        ASSERT_EQ(OF_ESUCCESS, offramework_add_peer(a.fw, "127.0.0.1", port));
        ASSERT_TRUE(wait_until([&] { return a.ready("127.0.0.1", port); }));
        EXPECT_EQ(1, pc.events("tls"));
        ASSERT_EQ(1u, frames_of(pc, "send_identity").size());
        commit_root_and_ep(a, "e4");
        ASSERT_TRUE(wait_until([&] { return frames_of(pc, "endpoint_declare").size() == 1u; }));
    }
    {
        Agent a;
        try {
            a.framework().enableSSL(dir + "/missing/ca.crt", true);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("Could not enable SSL", e.what());
        }
        EXPECT_EQ(1, count_lines(log, 11, "Encountered 1 failure(s)"));
    }
    netns::shell("rm -rf " + dir);
}

// policyctl killed while the client thread still writes declarations: the
// writes fail, the session ends, the process goes on and connects again
// (the client thread, where the status reports come from, has SIGPIPE
// blocked; the kill does not always land in the middle of a write).
TEST(OfEnginePool, APeerGoneInTheMiddleOfWritesEndsOnlyTheSession) {
    oftest::CaptureLog log(5);
    std::unique_ptr<ofrpc::Policyctl> pc(new ofrpc::Policyctl({"--tcp", "127.0.0.1:0"}));
    ASSERT_EQ(1u, pc->ports.size());
    int port = pc->ports[0];
    Agent a;
    a.start();
    ASSERT_EQ(OF_ESUCCESS, offramework_add_peer(a.fw, "127.0.0.1", port));
    ASSERT_TRUE(wait_until([&] { return a.ready("127.0.0.1", port); }));
    {
        Mutator m(a.framework(), "policy");
        m.modify(UNIVERSE, URI::ROOT);
        m.commit();
        Mutator l(a.framework(), "local");
        for (int i = 0; i < 3000; ++i) {
            std::string u = "w" + std::to_string(i);
            l.addChild(UNIVERSE, URI::ROOT, UNIVERSE_EP, EP, ep_uri(u))->setString(EP_UUID, u + std::string(4000, 'x'));
        }
        l.commit();
    }
    // Killed at the first declaration that arrives.
    ASSERT_TRUE(wait_until([&] { return pc->events("frame") > 1; }));
    pc->kill();
    ASSERT_TRUE(wait_until([&] { return a.rec.statusesOf("127.0.0.1", port).back() == 1; }));
    // Refused while down: counted, but nothing to disconnect.
    std::string tag = "[127.0.0.1:" + std::to_string(port) + "] ";
    // (The transport reports the refusal once no address is left.)
    ASSERT_TRUE(wait_until([&] { return log.count(11, tag + "Connection error: permanent failure") > 0; }));
    EXPECT_EQ(0, log.count(8, tag + "Disconnecting"));
    pc.reset(new ofrpc::Policyctl({"--tcp", "127.0.0.1:" + std::to_string(port)}));
    ASSERT_TRUE(wait_until([&] { return a.ready("127.0.0.1", port); }, 30000));
    std::lock_guard<std::mutex> g(a.rec.m);
    EXPECT_EQ(0, a.rec.pipeOpen);
    EXPECT_LT(0, a.rec.pipeBlocked);
}
