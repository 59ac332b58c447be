// The frame reader and the message classifier on fixed byte vectors, the
// envelopes and payloads the engine writes, the hashes, and the loop data's
// own life, all without a socket: a peer that never connected answers an
// echo request with FAILURE -107, so each request processed shows up as one.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "of_rpc_fixture.h"
#include "opflex/framework/comms/rpc_identifier.h"

using namespace ofrpc;
using zuve::StateChange::FAILURE;
namespace ci = zuve::comms::internal;

namespace {

class OfRpcFrames : public ::testing::Test {
protected:
    void SetUp() override {
        conn = new TestConn(&loop.loop);
        // Port 9 on loopback: nothing answers, the peer never connects.
        peer = new ci::ActivePeer("127.0.0.1", "9", &TestConn::onState, conn, &TestConn::select);
        conn->peer = peer;
    }
    void TearDown() override {
        peer->destroy();
        EXPECT_EQ(1, conn->count(zuve::StateChange::DELETE));
        loop.fini();
        delete conn;
    }
    // Feeds blocks as reads would, the byte after each one writable or not.
    void feed(const std::vector<std::string>& blocks, bool writablePastEnd = true) {
        for (const std::string& b : blocks) {
            std::vector<char> buf(b.begin(), b.end());
            buf.push_back('#');
            peer->readBuffer(buf.data(), b.size(), writablePastEnd);
        }
    }
    int processed() const { return conn->count(FAILURE, UV_ENOTCONN); }
    int protocolFailures() const { return conn->count(FAILURE, UV_EPROTO); }

    Loop loop;
    TestConn* conn = nullptr;
    ci::ActivePeer* peer = nullptr;
};

const std::string E = "{\"id\":1,\"method\":\"echo\"}";
const std::string Z(1, '\0');

TEST_F(OfRpcFrames, BlocksAreCutAtEachNul) {
    const struct {
        const char* what;
        std::vector<std::string> blocks;
        bool writablePastEnd;
        int processed;
        size_t leftOver;
    } cases[] = {
        {"two and the start of a third", {E + Z + E + Z + E.substr(0, 5)}, true, 2, 5},
        {"... the third completes", {E + Z + E + Z + E.substr(0, 5), E.substr(5) + Z}, true, 3, 0},
        {"split over three blocks, the NUL alone", {E.substr(0, 4), E.substr(4)}, true, 0, E.size()},
        {"... processed once the NUL comes", {E.substr(0, 4), E.substr(4), Z}, true, 1, 0},
        {"a block not writable past its end, ending in NUL", {E + Z}, false, 1, 0},
        {"not writable, two frames", {E + Z + E + Z}, false, 2, 0},
        {"not writable, one byte that is a NUL", {E, Z}, false, 1, 0},
        {"several in one block, then more", {E + Z + E + Z + E + Z, E + Z}, true, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        conn->events.clear();
        feed(c.blocks, c.writablePastEnd);
        EXPECT_EQ(c.processed, processed());
        EXPECT_EQ(c.leftOver, peer->inputBytes());
        feed({Z});  // ends whatever is left
        conn->events.clear();
    }
}

TEST_F(OfRpcFrames, EmptyAndMalformedFramesAreSkippedAndTheReaderGoesOn) {
    TimedLog log(&loop.loop, 0);
    uint64_t before = peer->lastHeard();
    loop.run_for(20);
    feed({Z + Z});
    EXPECT_EQ(2u, log.find(11, "skipping inbound message").size());
    EXPECT_GT(peer->lastHeard(), before);  // empty frames count as hearing from the peer

    const struct {
        std::string text;
        const char* logged;  // level-11 text, "" for none
    } cases[] = {
        {"[1][2]", "Error: The document root must not be followed by other values. at offset 3"},
        {"   ", "Error: The document is empty. at offset 3"},
        {"{\"id\":1,", "Error: "},
        {std::string(600, '['), "Error: Terminate parsing due to Handler error."},
        {"[1]", "Received frame that is not an object"},
        {"\"str\"", "Received frame that is not an object"},
        {"{\"method\":\"echo\"}", " Received frame without id. Dropping."},
        {"{\"id\":null,\"method\":\"echo\"}", " Received frame with null id. Dropping."},
        {"{\"id\":1,\"method\":7}", " Received request with non-string method. Dropping"},
        {"{\"id\":[1,1],\"result\":1}", ""},
        {"{\"id\":[],\"result\":1}", ""},
        {"{\"id\":\"s\",\"result\":1}", ""},
        {"{\"id\":[\"echo\",1],\"error\":\"no\"}", ""},
        {"{\"id\":[\"echo\",1]}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        log.clear();
        conn->events.clear();
        feed({c.text + Z});
        EXPECT_EQ(1, protocolFailures());
        if (*c.logged) {
            EXPECT_EQ(1u, log.find(11, c.logged).size());
        }
        EXPECT_EQ(1u, log.find(11, "skipping inbound message").size());
        // The reader goes on with the next frame.
        feed({E + Z});
        EXPECT_EQ(1, processed());
    }
    // A long malformed frame logs a bounded part of its text.
    log.clear();
    feed({"{" + std::string(100000, 'y') + Z});
    auto err = log.find(11, "Error: ");
    ASSERT_EQ(1u, err.size());
    EXPECT_LT(err[0].message.size(), 400u);
}

TEST_F(OfRpcFrames, MethodsAreFoundByNameAndAnswersByTheNameInTheirId) {
    TimedLog log(&loop.loop, 0);
    feed({"{\"id\":[\"p\",1],\"method\":\"policy_update\",\"params\":[{\"a\":1}]}" + Z,
          "{\"id\":5,\"method\":\"acfDCAF\",\"params\":[]}" + Z,  // policy_update's hash: taken as it
          "{\"id\":6,\"method\":\"\",\"params\":[]}" + Z,
          "{\"id\":[\"policy_resolve\",3],\"error\":{\"code\":\"E\"}}" + Z,
          "{\"id\":[\"policy_resolve\",4],\"result\":{},\"error\":{\"code\":\"F\"}}" + Z,
          "{\"id\":[\"echo\",7],\"result\":0}" + Z,
          "{\"id\":8,\"method\":\"echo\",\"result\":0}" + Z});
    ASSERT_EQ(3u, conn->rec().calls.size());
    EXPECT_EQ("policy_update req [\"p\",1] [{\"a\":1}]", conn->rec().calls[0]);
    EXPECT_EQ("policy_update req 5 []", conn->rec().calls[1]);
    EXPECT_EQ("resolve err {\"code\":\"E\"}", conn->rec().calls[2]);
    // The result of policy_resolve (result wins over error) nobody expects:
    // logged and the transport dropped.
    EXPECT_EQ(1u, log.find(11, "[policyctl] Unexpected message of type Policy Resolve Response").size());
    EXPECT_EQ(1u, log.find(2, "Got echo reply at ").size());
    EXPECT_EQ(1, processed());  // "method" makes a request whatever else is there
    EXPECT_EQ(0, protocolFailures());
}

TEST_F(OfRpcFrames, AFrameWithoutNulPast16MiBDisconnects) {
    std::string mib(1u << 20, 'x');
    for (int i = 0; i < 16; ++i) feed({mib});
    EXPECT_EQ(16u << 20, peer->inputBytes());
    EXPECT_EQ(0, conn->count(FAILURE, UV_EMSGSIZE));
    feed({"x"});
    EXPECT_EQ(1, conn->count(FAILURE, UV_EMSGSIZE));
    EXPECT_EQ(0u, peer->inputBytes());
    feed({E + Z});
    EXPECT_EQ(1, processed());
}

// A write completion releases what the write carried, whatever its error,
// except for a reset or cancelled write, which completes nothing.
TEST_F(OfRpcFrames, AWriteCompletesUnlessItWasResetOrCancelled) {
    const struct {
        int status;
        bool completes;
    } cases[] = {{0, true}, {UV_EPIPE, true}, {UV_ECONNRESET, false}, {UV_ECANCELED, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        peer->sendQueue().clear();
        for (char ch : std::string("abc")) peer->sendQueue().Put(ch);
        peer->pendingBytes_ = 3;
        uv_write_t req = {};
        req.data = static_cast<ci::Peer*>(peer);
        ci::on_write(&req, c.status);
        EXPECT_EQ(c.completes ? 0u : 3u, peer->pendingBytes_);
        EXPECT_EQ(c.completes ? 0u : 3u, peer->sendQueue().size());
    }
    peer->sendQueue().clear();
    peer->pendingBytes_ = 0;
}

// A peer starts choked, so choking it again only says so; a write while
// one is in flight starts nothing; the send queue leaves as one piece per
// contiguous run of its 512-byte blocks.
TEST_F(OfRpcFrames, ChokesWritesInFlightAndTheQueuesPieces) {
    TimedLog log(&loop.loop, 0);
    EXPECT_TRUE(peer->choked());
    EXPECT_EQ(0, peer->choke());
    EXPECT_EQ(1u, log.find(10, " already choked").size());
    EXPECT_TRUE(peer->choked());

    for (int i = 0; i < 1100; ++i) peer->sendQueue().Put('q');
    peer->pendingBytes_ = 7;
    EXPECT_EQ(0, peer->write());
    EXPECT_EQ(1u, log.find(4, "Waiting for 7 bytes to flush").size());
    EXPECT_TRUE(conn->events.empty());  // no write was tried
    EXPECT_EQ(1100u, peer->sendQueue().size());

    std::vector<iovec> iov;
    peer->sendQueue().pieces(iov);
    ASSERT_EQ(3u, iov.size());
    EXPECT_EQ(512u, iov[0].iov_len);
    EXPECT_EQ(512u, iov[1].iov_len);
    EXPECT_EQ(76u, iov[2].iov_len);
    peer->sendQueue().consume(10);
    peer->sendQueue().pieces(iov);
    ASSERT_EQ(3u, iov.size());
    EXPECT_EQ(502u, iov[0].iov_len);
    peer->sendQueue().consume(502);
    peer->sendQueue().pieces(iov);
    ASSERT_EQ(2u, iov.size());
    EXPECT_EQ(512u, iov[0].iov_len);
    peer->sendQueue().clear();
    peer->pendingBytes_ = 0;
}

TEST(OfRpcEnvelope, PayloadsAndWholeMessages) {
    using namespace opflex::engine::internal;
    auto text = [](OpflexMessage& m) {
        rapidjson::StringBuffer* b = m.serialize();
        std::string s(b->GetString(), b->GetSize());
        delete b;
        return s;
    };
    SendIdentityReq none("n", "d", 0), two("n\"1", "d", 5), all("n", "d", 0xff);
    EXPECT_EQ(std::string("{\"method\":\"send_identity\",\"params\":[{\"proto_version\":\"1.0\",\"name\":\"n\","
                          "\"domain\":\"d\",\"my_role\":[]}],\"id\":\"send_identity\"}") + Z,
              text(none));
    EXPECT_EQ(std::string("{\"method\":\"send_identity\",\"params\":[{\"proto_version\":\"1.0\",\"name\":\"n\\\"1\","
                          "\"domain\":\"d\",\"my_role\":[\"policy_element\",\"endpoint_registry\"]}],"
                          "\"id\":\"send_identity\"}") + Z,
              text(two));
    EXPECT_NE(std::string::npos,
              text(all).find("[\"policy_element\",\"policy_repository\",\"endpoint_registry\",\"observer\"]"));
    rapidjson::Document id;
    id.Parse("[\"x\",{\"a\":1}]");
    ErrorRes err(&id, "EUNSUPPORTED", "Unsupported request");
    EXPECT_EQ(std::string("{\"result\":null,\"error\":{\"code\":\"EUNSUPPORTED\",\"message\":\"Unsupported request\"},"
                          "\"id\":[\"x\",{\"a\":1}]}") + Z,
              text(err));
    GenericOpflexMessage req("m", OpflexMessage::REQUEST), res("m", OpflexMessage::RESPONSE, &id);
    EXPECT_EQ(std::string("{\"method\":\"m\",\"params\":[],\"id\":\"m\"}") + Z, text(req));
    EXPECT_EQ(std::string("{\"result\":{},\"error\":null,\"id\":[\"x\",{\"a\":1}]}") + Z, text(res));
    // A clone is a copy that shares the id.
    OpflexMessage* c = err.clone();
    EXPECT_EQ(text(err), text(*c));
    EXPECT_EQ(err.getId(), c->getId());
    delete c;
}

TEST(OfRpcHash, ValuesAndOrder) {
    rapidjson::Document d;
    d.Parse("[0.0,-0.0,false,null,[],{},true,[true,true],[true],\"\",\"echo\",1,-1,1.5]");
    const auto& a = d.GetArray();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(0u, zuve::rpc::hash_value(a[i])) << i;
    EXPECT_EQ(1u, zuve::rpc::hash_value(a[6]));
    EXPECT_EQ(0u, zuve::rpc::hash_value(a[7]));  // XOR of two trues
    EXPECT_EQ(1u, zuve::rpc::hash_value(a[8]));
    EXPECT_EQ(zuve::rpc::hashMethodName("echo"), zuve::rpc::hash_value(a[10]));
    EXPECT_EQ(1u, zuve::rpc::hash_value(a[11]));  // H64(1) = 0 ^ (1 + 0 + 0)
    // -1: high half negative, so its complement (0) enters: 0 ^ (0xffffffff + 0 + 0).
    EXPECT_EQ(0xffffffffu, zuve::rpc::hash_value(a[12]));
    // The type code orders first: null < false < true < object < array < string < number.
    EXPECT_TRUE(zuve::rpc::operator<(a[3], a[2]));
    EXPECT_TRUE(zuve::rpc::operator<(a[5], a[4]));
    EXPECT_TRUE(zuve::rpc::operator<(a[9], a[11]));
    EXPECT_FALSE(zuve::rpc::operator<(a[11], a[9]));
}

TEST(OfRpcLoop, HandleNamesAndAFiniWithoutPeers) {
    uv_handle_t h = {};
    const struct {
        int type;
        const char* name;
    } names[] = {{0, "<unknown>"}, {1, "async"}, {12, "tcp"}, {13, "timer"}, {16, "signal"}, {17, "<unknown>"}};
    for (const auto& n : names) {
        h.type = static_cast<uv_handle_type>(n.type);
        EXPECT_STREQ(n.name, ci::getUvHandleType(&h));
    }
    EXPECT_STREQ("", ci::Peer::LoopData::getPSStr(ci::Peer::LoopData::RETRY_TO_CONNECT));

    Loop loop;
    TimedLog log(&loop.loop, 0);
    zuve::finiLoop(&loop.loop);
    zuve::finiLoop(&loop.loop);
    EXPECT_EQ(1u, log.find(10, " Double destroy() detected").size());
    // Every handle but the loop data's prepare handle is closing at once.
    EXPECT_TRUE(uv_is_closing(reinterpret_cast<uv_handle_t*>(&loop.tick)));
    loop.done = true;
    for (int i = 0; i < 1000 && uv_run(&loop.loop, UV_RUN_ONCE); ++i) {
    }
    EXPECT_EQ(nullptr, loop.loop.data);
    EXPECT_FALSE(log.find(9, "Stopping and closing loop watcher").empty());
    EXPECT_EQ(0, uv_loop_close(&loop.loop));
}


// A bare peer on the test's loop: its deletion is seen through onDelete.
class BarePeer : public ci::Peer {
public:
    BarePeer(uv_loop_t* loop, int* deleted) : ci::Peer(false, nullptr), deleted_(deleted) {
        handle_.loop = loop;
        getLoopData()->up();
    }
    void retry() override {}
    void destroy(bool) override {}
    void onDelete() override { ++*deleted_; }

private:
    int* deleted_;
};

// A peer's TCP handle counts as closed until it is initialised, so no path
// closes it; the last reference deletes the peer after onDelete, and its end
// names the handle's flags bit by bit.
TEST(OfRpcLoop, APeerBeforeItsTcpHandleAndItsLastReference) {
    Loop loop;
    TimedLog log(&loop.loop, 0);
    int deleted = 0;
    BarePeer* p = new BarePeer(&loop.loop, &deleted);
    EXPECT_TRUE(p->tcpClosing());
    p->up();
    EXPECT_FALSE(p->down());  // from 2
    EXPECT_EQ(0, deleted);
    EXPECT_TRUE(p->down());  // from 1
    EXPECT_EQ(1, deleted);
    auto end = log.find(3, " flags=");
    ASSERT_EQ(1u, end.size());
    EXPECT_NE(std::string::npos,
              end[0].message.find(
                  " flags=2 UV_CLOSING 0 UV_CLOSED 2 UV_STREAM_READING 0 UV_STREAM_SHUTTING 0 UV_STREAM_SHUT 0"
                  " UV_STREAM_READABLE 0 UV_STREAM_WRITABLE 0 UV_STREAM_BLOCKING 0 UV_STREAM_READ_PARTIAL 0"
                  " UV_STREAM_READ_EOF 0 UV_TCP_NODELAY 0 UV_TCP_KEEPALIVE 0 UV_TCP_SINGLE_ACCEPT 0"
                  " UV_HANDLE_IPV6 0"))
        << end[0].message;
}


// A peer its owner never destroyed is taken down with its loop: destroyed
// there, and its owner hears DELETE.
TEST(OfRpcLoop, AFiniDestroysThePeersStillOnTheLoop) {
    Loop loop;
    TimedLog log(&loop.loop, 0);
    TestConn conn(&loop.loop);
    conn.peer = zuve::Peer::create("127.0.0.1", "9", &TestConn::onState, &conn, &TestConn::select);
    ASSERT_NE(nullptr, conn.peer);
    loop.run_for(50);  // refused: waiting for a retry
    loop.fini();
    EXPECT_EQ(1u, log.find(9, " destroy() because this communication thread is shutting down").size());
    EXPECT_EQ(1, conn.count(zuve::StateChange::DELETE));
}

}  // namespace
