// Peers on a loop of the test's own against policyctl's JSON-RPC face (python's
// json and socket, written from the wire layouts): the identity request, echo
// both ways, errors, frames cut on the wire, keep-alive, and the peer's life
// (a server gone, addresses refused, a destroy during a connect).
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "of_rpc_fixture.h"

using namespace ofrpc;
using namespace zuve::StateChange;
namespace ci = zuve::comms::internal;
using opflex::engine::internal::SendIdentityReq;

namespace {

// An active peer whose last-heard time a test may set.
struct TestPeer : ci::ActivePeer {
    using ci::ActivePeer::ActivePeer;
    void setLastHeard(uint64_t t) { lastHeard_ = t; }
    uv_getaddrinfo_t* resolveReq() { return &resolveReq_; }
};

class OfRpcWire : public ::testing::Test {
protected:
    void start(std::vector<std::string> args = {"--tcp", "127.0.0.1:0"}, const std::string& host = "127.0.0.1") {
        ctl = std::make_unique<Policyctl>(args);
        ASSERT_EQ(1u, ctl->ports.size());
        port = ctl->ports[0];
        conn = std::make_unique<TestConn>(&loop.loop);
        peer = new TestPeer(host, std::to_string(port), &TestConn::onState, conn.get(), &TestConn::select);
        peer->insert(ci::Peer::LoopData::QUEUED_FOR_RESOLUTION);
        conn->peer = peer;
    }
    bool connected() {
        return loop.run_until([this] { return conn->count(CONNECT) > 0; });
    }
    // Waits for n frames recorded by policyctl.
    std::vector<Policyctl::Frame> frames(size_t n) {
        std::vector<Policyctl::Frame> f;
        loop.run_until([&] { return (f = ctl->frames()).size() >= n; });
        return f;
    }
    void TearDown() override {
        if (conn && conn->peer) conn->peer->destroy();
        loop.fini();
    }

    Loop loop;
    std::unique_ptr<Policyctl> ctl;
    std::unique_ptr<TestConn> conn;
    TestPeer* peer = nullptr;
    int port = 0;
};

const std::string Z(1, '\0');

TEST_F(OfRpcWire, IdentityEchoAndErrorsBothWays) {
    TimedLog log(&loop.loop, 2);
    start();
    ASSERT_TRUE(connected());

    // The identity request as request 1: exactly these bytes, then one NUL.
    conn->sendMessage(new SendIdentityReq("agent1", "dom\"x", 1), true);
    auto f = frames(1);
    ASSERT_EQ(1u, f.size());
    const std::string identity =
        "{\"id\":[\"send_identity\",1],\"method\":\"send_identity\",\"params\":[{\"proto_version\":\"1.0\","
        "\"name\":\"agent1\",\"domain\":\"dom\\\"x\",\"my_role\":[\"policy_element\"]}]}";
    EXPECT_EQ(identity, f[0].bytes);
    EXPECT_EQ(identity, f[0].json);  // python's json read the same
    // Its answer reaches the handler by the name in its id.
    ASSERT_TRUE(loop.run_until([&] { return !conn->rec().calls.empty(); }));
    EXPECT_EQ("identity res {\"name\":\"policyctl\",\"my_role\":[\"policy_repository\",\"endpoint_registry\","
              "\"observer\"],\"peers\":[{\"role\":[],\"connectivity_info\":\"127.0.0.1:" + std::to_string(port) +
                  "\"}]}",
              conn->rec().calls[0]);

    // Our echo requests, numbered from 0, answered by policyctl.
    peer->startKeepAlive(100000, 100000, 8000);
    f = frames(2);
    ASSERT_EQ(2u, f.size());
    EXPECT_EQ(0u, f[1].bytes.find("{\"id\":[\"echo\",0],\"method\":\"echo\",\"params\":["));
    ASSERT_TRUE(loop.run_until([&] { return !log.find(2, "Got echo reply at ").empty(); }));
    peer->sendEchoReq();
    f = frames(3);
    EXPECT_EQ(0u, f[2].bytes.find("{\"id\":[\"echo\",1],"));

    // policyctl's echo requests come back with their id and params unchanged.
    ASSERT_TRUE(ctl->cmd("{\"cmd\":\"send\",\"text\":\"{\\\"id\\\":42,\\\"method\\\":\\\"echo\\\",\\\"params\\\":"
                         "[1,{\\\"a\\\":[true,null]}]}\\u0000\"}"));
    ASSERT_TRUE(ctl->cmd("{\"cmd\":\"send\",\"text\":\"{\\\"id\\\":{\\\"k\\\":[\\\"x\\\"]},\\\"method\\\":\\\"echo\\\"}"
                         "\\u0000\"}"));
    f = frames(5);
    ASSERT_EQ(5u, f.size());
    EXPECT_EQ("{\"id\":42,\"result\":[1,{\"a\":[true,null]}]}", f[3].bytes);
    EXPECT_EQ("{\"id\":{\"k\":[\"x\"]},\"result\":null}", f[4].bytes);

    // A request the handler does not serve: EUNSUPPORTED with the id unchanged.
    ASSERT_TRUE(ctl->cmd("{\"cmd\":\"send\",\"text\":\"{\\\"id\\\":[\\\"x\\\",{\\\"a\\\":1}],\\\"method\\\":"
                         "\\\"state_report\\\",\\\"params\\\":[]}\\u0000\"}"));
    f = frames(6);
    ASSERT_EQ(6u, f.size());
    EXPECT_EQ("{\"id\":[\"x\",{\"a\":1}],\"error\":{\"code\":\"EUNSUPPORTED\",\"message\":\"Unsupported request\"}}",
              f[5].bytes);
    EXPECT_EQ(f[5].bytes, f[5].json);
    EXPECT_EQ(0, conn->count(DISCONNECT));
}

TEST_F(OfRpcWire, FramesCutOnTheWireAndTheSessionStays) {
    TimedLog log(&loop.loop, 4);
    start();
    ASSERT_TRUE(connected());
    auto send = [&](const std::string& json, int pieces = 1) {
        ASSERT_TRUE(ctl->cmd("{\"cmd\":\"send\",\"text\":" + json + ",\"pieces\":" + std::to_string(pieces) + "}"));
    };
    // One message in three writes, its NUL alone in the last.
    send("\"{\\\"id\\\":1,\\\"method\\\":\\\"echo\\\"}\\u0000\"", 3);
    // Two and the start of a third in one write, then the rest.
    send("\"{\\\"id\\\":2,\\\"method\\\":\\\"echo\\\"}\\u0000{\\\"id\\\":3,\\\"method\\\":\\\"echo\\\"}\\u0000"
         "{\\\"id\\\":4,\\\"met\"");
    send("\"hod\\\":\\\"echo\\\"}\\u0000\"");
    // Two NULs, a malformed frame, protocol failures, an answer of an unknown
    // method: all skipped, none answered; a name with policy_update's hash
    // reaches policy_update.
    send("\"\\u0000\\u0000{\\\"id\\\":\\u0000[1]\\u0000\\\"s\\\"\\u0000{\\\"id\\\":[\\\"x\\\"],\\\"result\\\":1}"
         "\\u0000{\\\"id\\\":5,\\\"method\\\":\\\"acfDCAF\\\",\\\"params\\\":[]}\\u0000\"");
    send("\"{\\\"id\\\":6,\\\"method\\\":\\\"echo\\\"}\\u0000\"");
    auto f = frames(5);
    ASSERT_EQ(5u, f.size());
    for (int i = 0; i < 5; ++i) EXPECT_EQ("{\"id\":" + std::to_string(i < 4 ? i + 1 : 6) + ",\"result\":null}", f[i].bytes);
    EXPECT_EQ(3, conn->count(FAILURE, UV_EPROTO));  // the malformed one, [1], "s"
    EXPECT_EQ(1u, log.find(11, "Error: ").size());
    EXPECT_EQ((std::vector<std::string>{"policy_update req 5 []"}), conn->rec().calls);
    EXPECT_EQ(0, conn->count(DISCONNECT));
}

TEST_F(OfRpcWire, AFrameThatNeverEndsDisconnectsAndThePeerComesBack) {
    start();
    ASSERT_TRUE(connected());
    ASSERT_TRUE(ctl->cmd("{\"cmd\":\"flood\",\"bytes\":" + std::to_string((16 << 20) + 70000) + "}"));
    ASSERT_TRUE(loop.run_until([&] { return conn->count(DISCONNECT) == 1; }, 30000));
    EXPECT_EQ(1, conn->count(FAILURE, UV_EMSGSIZE));
    EXPECT_LE(peer->inputBytes(), 0u);
    ASSERT_TRUE(loop.run_until([&] { return conn->count(CONNECT) == 2; }));
}

TEST_F(OfRpcWire, KeepAliveSendsEchoesOnSilenceAndEndsALongOne) {
    start({"--tcp", "127.0.0.1:0", "--no-echo"});
    ASSERT_TRUE(connected());
    // Ticks far away: the test calls timeout() itself.
    peer->startKeepAlive(1000000, 1000000, 8000);
    EXPECT_EQ(1u, peer->echoCounter());
    ASSERT_GT(uv_now(&loop.loop), 64001u);
    const struct {
        uint64_t silence;
        uint64_t echoes;
        int disconnects;
    } steps[] = {{0, 1, 0}, {1000, 1, 0}, {1001, 2, 0}, {64000, 3, 0}, {64001, 3, 1}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.silence);
        // The loop's time stays put from here to the tick.
        uv_update_time(&loop.loop);
        peer->setLastHeard(uv_now(&loop.loop) - s.silence);
        peer->timeout();
        EXPECT_EQ(s.echoes, peer->echoCounter());
        loop.run_until([&] { return peer->pendingBytes_ == 0 && peer->sendQueue().empty(); });
        EXPECT_EQ(s.disconnects, conn->count(DISCONNECT));
    }
    // The echo requests were on the wire, numbered 0, 1, 2.
    auto f = frames(3);
    ASSERT_EQ(3u, f.size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, f[i].bytes.find("{\"id\":[\"echo\"," + std::to_string(i) + "]"));
    // The counter goes on across the reconnection.
    ASSERT_TRUE(loop.run_until([&] { return conn->count(CONNECT) == 2; }));
    peer->sendEchoReq();
    f = frames(4);
    ASSERT_EQ(4u, f.size());
    EXPECT_EQ(0u, f[3].bytes.find("{\"id\":[\"echo\",3]"));
}

TEST_F(OfRpcWire, AServerGoneGivesDisconnectThenRetriesAtLeast750msApart) {
    TimedLog log(&loop.loop, 9);
    start();
    ASSERT_TRUE(connected());
    ctl->kill();
    ASSERT_TRUE(loop.run_until([&] { return conn->count(DISCONNECT) == 1; }));
    ASSERT_TRUE(loop.run_until([&] { return conn->count(FAILURE, UV_EAI_FAIL) >= 3; }, 20000));
    auto steps = log.find(9, "retrying the RETRY_TO_CONNECT peers");
    ASSERT_GE(steps.size(), 3u);
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i].at - steps[i - 1].at, 750u);
    EXPECT_EQ(1, conn->count(DISCONNECT));
    EXPECT_EQ(0, conn->count(DELETE));
}

// One resolved entry, laid out as the resolver's own (freed by freeaddrinfo).
addrinfo* entry(const char* ip, int port, addrinfo* next) {
    addrinfo* ai = static_cast<addrinfo*>(calloc(1, sizeof(addrinfo) + sizeof(sockaddr_storage)));
    sockaddr_storage* ss = reinterpret_cast<sockaddr_storage*>(ai + 1);
    if (strchr(ip, ':')) {
        sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, ip, &a->sin6_addr);
        ai->ai_addrlen = sizeof *a;
    } else {
        sockaddr_in* a = reinterpret_cast<sockaddr_in*>(ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        inet_pton(AF_INET, ip, &a->sin_addr);
        ai->ai_addrlen = sizeof *a;
    }
    ai->ai_family = ss->ss_family;
    ai->ai_socktype = SOCK_STREAM;
    ai->ai_protocol = IPPROTO_TCP;
    ai->ai_addr = reinterpret_cast<sockaddr*>(ss);
    ai->ai_next = next;
    return ai;
}

// "localhost" resolving to ::1 and then 127.0.0.1, with policyctl on the
// second only (this machine's resolver gives 127.0.0.1 alone, so the two
// entries are handed to the peer as its resolution).
TEST_F(OfRpcWire, ARefusedAddressFallsOverToTheNextOnASocketMadeAgain) {
    TimedLog log(&loop.loop, 4);
    ctl = std::make_unique<Policyctl>(std::vector<std::string>{"--tcp", "127.0.0.1:0"});
    ASSERT_EQ(1u, ctl->ports.size());
    conn = std::make_unique<TestConn>(&loop.loop);
    peer = new TestPeer("localhost", std::to_string(ctl->ports[0]), &TestConn::onState, conn.get(),
                        &TestConn::select);
    conn->peer = peer;
    peer->up();  // the resolution's reference, as retry() takes it
    peer->insert(ci::Peer::LoopData::RESOLVING_OR_CONNECTING);
    ci::ActivePeer::on_resolved(peer->resolveReq(), 0,
                                entry("::1", ctl->ports[0], entry("127.0.0.1", ctl->ports[0], nullptr)));
    ASSERT_TRUE(connected());
    sockaddr_storage ss;
    int len = sizeof ss;
    ASSERT_EQ(0, peer->getPeerName(reinterpret_cast<sockaddr*>(&ss), &len));
    ASSERT_EQ(AF_INET, ss.ss_family);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), reinterpret_cast<sockaddr_in*>(&ss)->sin_addr.s_addr);
    EXPECT_EQ(1u, log.find(10, "connect: [ECONNREFUSED]").size());
    // The IPv4 entry could not start on the IPv6 socket: made again.
    EXPECT_EQ(1u, log.find(9, "destroying socket and retrying").size());
    EXPECT_EQ(0, conn->count(FAILURE));
}

TEST_F(OfRpcWire, EveryAddressRefusedIsAFailureAndARetry) {
    // A port nothing listens on.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    close(s);
    conn = std::make_unique<TestConn>(&loop.loop);
    conn->peer = zuve::Peer::create("127.0.0.1", std::to_string(ntohs(a.sin_port)), &TestConn::onState, conn.get(),
                                    &TestConn::select);
    ASSERT_NE(nullptr, conn->peer);
    ASSERT_TRUE(loop.run_until([&] { return conn->count(FAILURE, UV_EAI_FAIL) >= 2; }));
    EXPECT_EQ(0, conn->count(CONNECT));
    EXPECT_EQ(0, conn->count(DISCONNECT));
}

TEST_F(OfRpcWire, ADestroyDuringAConnectIsACancelThenOneDelete) {
    TimedLog log(&loop.loop, 7);
    start();
    ASSERT_TRUE(loop.run_until([&] { return !log.find(7, " waiting for connection completion").empty(); }));
    ASSERT_EQ(0, conn->count(CONNECT));
    conn->peer->destroy();
    conn->peer->destroy();  // a second one drops no reference
    ASSERT_TRUE(loop.run_until([&] { return conn->count(DELETE) == 1; }));
    EXPECT_EQ(1, conn->count(FAILURE, UV_ECANCELED));
    EXPECT_EQ(0, conn->count(DISCONNECT));
    EXPECT_EQ(1u, log.find(7, " multiple destroy()s detected").size());
    ASSERT_EQ(2u, conn->events.size());
    EXPECT_EQ(FAILURE, conn->events[0].to);
    EXPECT_EQ(DELETE, conn->events[1].to);
    loop.run_for(50);
    EXPECT_EQ(1, conn->count(DELETE));
}

}  // namespace

namespace {

TEST_F(OfRpcWire, AConnectionNumbersItsRequestsAndDropsWhatACleanupFinds) {
    start();
    ASSERT_TRUE(connected());
    using opflex::engine::internal::GenericOpflexMessage;
    using opflex::engine::internal::OpflexMessage;
    rapidjson::Document id;
    id.Parse("[\"x\",9]");
    conn->sendMessage(new SendIdentityReq("agent1", "dom", 1), true);                        // id 1, at once
    conn->sendMessage(new GenericOpflexMessage("m", OpflexMessage::RESPONSE, &id), true);    // takes no id
    conn->sendMessage(new GenericOpflexMessage("policy_resolve", OpflexMessage::REQUEST));   // queued
    conn->sendMessage(new GenericOpflexMessage("policy_unresolve", OpflexMessage::REQUEST)); // queued
    EXPECT_EQ(2u, conn->queued());
    EXPECT_EQ(4, conn->wakeUps);
    conn->processWriteQueue();
    // Queued, then dropped by a cleanup: never written.
    conn->sendMessage(new GenericOpflexMessage("endpoint_declare", OpflexMessage::REQUEST));
    conn->cleanup();
    conn->processWriteQueue();
    EXPECT_EQ(0u, conn->queued());
    auto f = frames(4);
    ASSERT_EQ(4u, f.size());
    EXPECT_EQ(0u, f[0].bytes.find("{\"id\":[\"send_identity\",1],"));
    EXPECT_EQ("{\"id\":[\"x\",9],\"result\":{}}", f[1].bytes);
    EXPECT_EQ("{\"id\":[\"policy_resolve\",2],\"method\":\"policy_resolve\",\"params\":[]}", f[2].bytes);
    EXPECT_EQ("{\"id\":[\"policy_unresolve\",3],\"method\":\"policy_unresolve\",\"params\":[]}", f[3].bytes);
    // The numbers go on across a reconnection.
    conn->disconnect();
    ASSERT_TRUE(loop.run_until([&] { return conn->count(CONNECT) == 2; }));
    conn->sendMessage(new GenericOpflexMessage("state_report", OpflexMessage::REQUEST), true);
    f = frames(5);
    ASSERT_EQ(5u, f.size());
    EXPECT_EQ(0u, f[4].bytes.find("{\"id\":[\"state_report\",4],"));
    EXPECT_EQ(5u, conn->nextRequestId());
    // Without a transport peer nothing is written.
    zuve::Peer* p = conn->peer;
    conn->peer = nullptr;
    conn->sendMessage(new GenericOpflexMessage("state_report", OpflexMessage::REQUEST), true);
    conn->peer = p;
    EXPECT_EQ(5u, conn->nextRequestId());
    loop.run_for(100);
    EXPECT_EQ(5u, ctl->frames().size());
}

}  // namespace
