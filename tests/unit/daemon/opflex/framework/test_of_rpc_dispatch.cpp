// Received documents on fixed byte vectors: what the classifier makes of an
// answer's identifier, and which handler operation each method and kind
// reaches, with the handler base's defaults and their type words. The peer
// never connects, so every answer sent shows up as one FAILURE -107.
#include <string>
#include <memory>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "of_rpc_fixture.h"
#include "opflex/framework/comms/message_factory.h"
#include "opflex/framework/comms/rpc_message.h"
#include "opflex/framework/comms/rpc_outbound.h"

using namespace ofrpc;
using zuve::StateChange::FAILURE;
namespace ci = zuve::comms::internal;
namespace rpc = zuve::rpc;
namespace method = zuve::rpc::method;

namespace {

// Counts the two calls that handler code makes on its connection. disconnect() still passes on to
// the base, so the connection behaves as usual, while notifyReady() only counts.
class CountingConn : public TestConn {
public:
    using TestConn::TestConn;
    void notifyReady() override { ++readies; }
    void disconnect() override {
        ++disconnects;
        TestConn::disconnect();
    }
    // Neither count is ever set back, so a test that runs several steps compares against a value
    // it saved beforehand.
    int readies = 0, disconnects = 0;
};

class OfRpcDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // The connection is made first because the peer takes it as the data for its state
        // callback. Both are raw pointers: the test deletes the connection, while the peer goes
        // away through destroy().
        conn = new CountingConn(&loop.loop);
        peer = new ci::ActivePeer("127.0.0.1", "9", &TestConn::onState, conn, &TestConn::select);
        conn->peer = peer;
    }
    void TearDown() override {
        // The order matters. destroy() only begins the end of the peer, and the DELETE event
        // arrives later through the connection, so the loop must run until it has come. Deleting
        // the connection sooner would leave the callback with a dangling pointer.
        if (conn->peer) conn->peer->destroy();
        loop.run_until([&] { return conn->count(zuve::StateChange::DELETE) == 1; });
        loop.fini();
        delete conn;
    }
    void feed(const std::string& frame) {
        // The NUL ends a frame on the wire, so each call delivers one whole message. The copy
        // gives readBuffer() writable memory, which lasts only until this function returns; the
        // tests look at the effects right after the call, without running the loop.
        std::string b = frame + std::string(1, '\0');
        peer->readBuffer(&b[0], b.size(), false);
    }
    Loop loop;
    CountingConn* conn = nullptr;
    ci::ActivePeer* peer = nullptr;
};

rapidjson::Document parse(const std::string& t) {
    rapidjson::Document d;
    d.Parse(t.c_str());
    return d;
}

TEST_F(OfRpcDispatch, AnAnswerIsAnyIdArrayThatStartsWithAName) {
    // The second element counts only if it is an unsigned 64-bit number: 18446744073709551615 is
    // kept whole, while -1, "7" and a missing element all give 0. Further elements are ignored,
    // and a name that is not known still makes an answer, with the method unknown.
    const struct {
        std::string doc;
        const rpc::MethodName* method;
        uint64_t number;
        bool error;
    } rows[] = {
        {"{\"id\":[\"echo\",7],\"result\":0}", &method::echo, 7, false},
        {"{\"id\":[\"echo\",18446744073709551615],\"result\":0}", &method::echo, UINT64_MAX, false},
        {"{\"id\":[\"echo\",-1],\"result\":0}", &method::echo, 0, false},
        {"{\"id\":[\"echo\",\"7\"],\"result\":0}", &method::echo, 0, false},
        {"{\"id\":[\"echo\"],\"result\":0}", &method::echo, 0, false},
        {"{\"id\":[\"echo\",3,4],\"result\":0}", &method::echo, 3, false},
        {"{\"id\":[\"x\",3],\"result\":0}", &method::unknown, 3, false},
        {"{\"id\":[\"acfDCAF\",2],\"error\":{}}", &method::policy_update, 2, true},  // policy_update's hash
        {"{\"id\":[\"state_report\"],\"error\":{},\"result\":1}", &method::state_report, 0, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.doc);
        rapidjson::Document d = parse(r.doc);
        std::unique_ptr<rpc::InboundMessage> m(rpc::MessageFactory::getInboundMessage(*peer, d));
        auto* a = dynamic_cast<rpc::InboundResponse*>(m.get());
        ASSERT_NE(nullptr, a);
        // Method names are compared by address, so the classifier must return the shared constant
        // itself and not an equal copy.
        EXPECT_EQ(r.method, a->methodName);
        EXPECT_EQ(r.number, a->id);
        // The last row has both an error and a result, and the error decides.
        EXPECT_EQ(r.error, a->isError());
    }
    EXPECT_EQ(0, conn->count(FAILURE));
    // Not answers: an empty array, a first element that is not a string.
    for (const char* t : {"{\"id\":[],\"result\":0}", "{\"id\":[7,\"echo\"],\"result\":0}"}) {
        rapidjson::Document d = parse(t);
        EXPECT_EQ(nullptr, rpc::MessageFactory::getInboundMessage(*peer, d)) << t;
    }
    // One protocol failure for each of the two rejected documents. The check before the loop found
    // no failure at all, so both come from here.
    EXPECT_EQ(2, conn->count(FAILURE, UV_EPROTO));
}

TEST_F(OfRpcDispatch, ARequestKeepsItsIdAndMethodAndMayLackParams) {
    // The presence of a method makes a document a request, whatever else it holds: the last row
    // also has a result and an id shaped like that of an answer. Method names that are empty or
    // not known go to the unknown type.
    const struct {
        std::string doc;
        const std::type_info& type;
        bool nullPayload;
    } rows[] = {
        {"{\"id\":5,\"method\":\"echo\"}", typeid(rpc::InbReq<&method::echo>), true},
        {"{\"id\":\"a\",\"method\":\"\",\"params\":[]}", typeid(rpc::InbReq<&method::unknown>), false},
        {"{\"id\":{},\"method\":\"nope\",\"params\":[]}", typeid(rpc::InbReq<&method::unknown>), false},
        {"{\"id\":[1],\"method\":\"acfDCAF\",\"params\":[]}", typeid(rpc::InbReq<&method::policy_update>), false},
        {"{\"result\":1,\"id\":[\"echo\",1],\"method\":\"state_report\"}", typeid(rpc::InbReq<&method::state_report>),
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.doc);
        // The document is declared before the message, so it is destroyed after it. The message
        // points into the document, as the address check on the id below shows.
        rapidjson::Document d = parse(r.doc);
        std::unique_ptr<rpc::InboundMessage> m(rpc::MessageFactory::getInboundMessage(*peer, d));
        ASSERT_NE(nullptr, m.get());
        EXPECT_EQ(r.type, typeid(*m));
        // Missing params give a null payload, whereas an empty array is a payload of its own and
        // not null.
        EXPECT_EQ(r.nullPayload, m->getPayload().IsNull());
        auto* q = dynamic_cast<rpc::InboundRequest*>(m.get());
        ASSERT_NE(nullptr, q);
        EXPECT_EQ(&d["id"], &q->getRemoteId());
        EXPECT_EQ(nullptr, q->requestMethod());
        EXPECT_EQ(nullptr, q->getMethodName());
    }
}

// Every method and kind reaches its own operation; the test handler serves
// three, the base answers the rest with the method's type words.
TEST_F(OfRpcDispatch, EachMethodAndKindReachesItsOperation) {
    TimedLog log(&loop.loop, 0);
    // A nullptr marks the operation that the test handler serves itself; the words are what the
    // base must log for the others. Ten methods with three kinds each make 30 operations, of which
    // the base answers 27.
    const struct {
        const char* method;
        const char* req;
        const char* res;
        const char* err;
    } rows[] = {
        {"send_identity", "Send Identity Request", nullptr, "Send Identity"},
        {"policy_resolve", "Policy Resolve Request", "Policy Resolve Response", nullptr},
        {"policy_unresolve", "Policy Unresolve Request", "Policy Unresolve Response", "Policy Unresolve"},
        {"policy_update", nullptr, "Policy Update Response", "Policy Update"},
        {"endpoint_declare", "Endpoint Declare Request", "Endpoint Declare Response", "Endpoint Declare"},
        {"endpoint_undeclare", "Endpoint Undeclare Request", "Endpoint Undeclare Response", "Endpoint Undeclare"},
        {"endpoint_resolve", "Endpoint Resolve Request", "Endpoint Resolve Response", "Endpoint Resolve"},
        {"endpoint_unresolve", "Endpoint Unresolve Request", "Endpoint Unresolve Response", "Endpoint Unresolve"},
        {"endpoint_update", "Endpoint Update Request", "Endpoint Update Response", "Endpoint Update"},
        {"state_report", "State Report Request", "State Report Response", "State Report"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.method);
        const std::string m = r.method;
        log.clear();
        conn->events.clear();
        conn->rec().calls.clear();
        // Log, events and calls are cleared for each row, but the disconnect count runs on, so its
        // value is saved here.
        int disconnects = conn->disconnects;
        // The id has the shape of an answer's, but the method member makes this a request. The id
        // must come back unchanged in the logged error or in the recorded call.
        feed("{\"id\":[\"q\",1],\"method\":\"" + m + "\",\"params\":[{\"a\":1}]}");
        if (r.req) {
            EXPECT_EQ(1u, log.find(10, std::string("[policyctl] Ignoring unsupported request of type ") + r.req).size());
            auto l = log.find(11, "[policyctl] Error processing message ");
            ASSERT_EQ(1u, l.size());
            EXPECT_EQ("[policyctl] Error processing message [\"q\",1]: EUNSUPPORTED: Unsupported request", l[0].message);
            EXPECT_EQ(1, conn->count(FAILURE, UV_ENOTCONN));  // the error answer, sent at once
        } else {
            EXPECT_EQ((std::vector<std::string>{m + " req [\"q\",1] [{\"a\":1}]"}), conn->rec().calls);
        }
        // An answer has no method member; the name inside its id selects the operation.
        feed("{\"id\":[\"" + m + "\",2],\"result\":{\"b\":2}}");
        if (r.res) {
            EXPECT_EQ(1u, log.find(11, std::string("[policyctl] Unexpected message of type ") + r.res).size());
            // An answer that the handler does not expect ends the connection, unlike an
            // unsupported request, which only gets an error back.
            EXPECT_EQ(disconnects + 1, conn->disconnects);
        } else {
            EXPECT_EQ("identity res {\"b\":2}", conn->rec().calls.back());
        }
        feed("{\"id\":[\"" + m + "\",3],\"error\":{\"code\":5,\"message\":\"m\"}}");
        if (r.err) {
            // The code 5 is a number and not a string, so its place between the two colons stays
            // empty and only the message m is shown.
            EXPECT_EQ(1u, log.find(11, std::string("[policyctl] Remote peer returned error with message (") + r.err +
                                           "): : m")
                              .size());
        } else {
            EXPECT_EQ("resolve err {\"code\":5,\"message\":\"m\"}", conn->rec().calls.back());
        }
        // Checked after all three frames, this shows that the error answer added no disconnect:
        // the total grew by one if the result was unexpected, and otherwise not at all.
        EXPECT_EQ(disconnects + (r.res ? 1 : 0), conn->disconnects);
        EXPECT_EQ(0, conn->count(FAILURE, UV_EPROTO));
    }
    // A code and a message that are strings are both logged.
    log.clear();
    // The reverse of the rows above: the code is now the string and the message the number, so E
    // stands where the 5 left a blank.
    feed("{\"id\":[\"state_report\",4],\"error\":{\"code\":\"E\",\"message\":7}}");
    EXPECT_EQ(1u, log.find(11, "Remote peer returned error with message (State Report): E: ").size());
}

TEST_F(OfRpcDispatch, OnlyTheReadyStateIsReported) {
    OpflexHandler* h = conn->getHandler();
    EXPECT_EQ(OpflexHandler::DISCONNECTED, h->getState());
    h->setState(OpflexHandler::CONNECTED);
    h->setState(OpflexHandler::DISCONNECTED);
    EXPECT_EQ(0, conn->readies);
    // Each setState(READY) is reported, even when the state is READY already, so the count goes
    // from 0 to 1 and then to 2. Leaving READY is not reported but takes effect at once in
    // isReady().
    h->setState(OpflexHandler::READY);
    EXPECT_EQ(1, conn->readies);
    EXPECT_TRUE(conn->isReady());
    h->setState(OpflexHandler::READY);
    EXPECT_EQ(2, conn->readies);
    h->setState(OpflexHandler::CONNECTED);
    EXPECT_FALSE(conn->isReady());
    EXPECT_EQ(2, conn->readies);
}

// A payload generator that fails: the text written so far still ends with
// its NUL and goes out, and the send counts as done; a send on a peer that
// is not connected writes nothing.
TEST(OfRpcSend, AFailingGeneratorStillEndsItsFrameAndNoConnectionSendsNothing) {
    Loop loop;
    TimedLog log(&loop.loop, 0);
    // Port 0 lets the system pick a free port, and the real number is read from ports[0] below;
    // the check on the size must stop the test first if there is none.
    Policyctl ctl({"--tcp", "127.0.0.1:0"});
    ASSERT_EQ(1u, ctl.ports.size());
    TestConn conn(&loop.loop);
    conn.peer = zuve::Peer::create("127.0.0.1", std::to_string(ctl.ports[0]), &TestConn::onState, &conn,
                                   &TestConn::select);
    ASSERT_TRUE(loop.run_until([&] { return conn.count(zuve::StateChange::CONNECT) > 0; }));
    // Stops after the opening bracket and one number, returning false with the array still open,
    // so the writer can close neither the array nor the object around it.
    rpc::PayloadGenerator half = [](rpc::Writer& w) {
        w.StartArray();
        w.Uint(1);
        return false;
    };
    {
        // The request is destroyed at the end of this block, before the loop runs again, so send()
        // must have written everything it needs from the request by then.
        rpc::OutReq<&method::echo> req(*conn.peer, half, 9);
        EXPECT_TRUE(req.send());
    }
    EXPECT_EQ(1u, log.find(11, " problem Accept()ing a message").size());
    std::vector<Policyctl::Frame> f;
    ASSERT_TRUE(loop.run_until([&] { return (f = ctl.frames()).size() >= 1; }));
    // The text breaks off after [1, with no closing brackets. That it arrives as a frame of its
    // own shows that the NUL was sent; without it, the next message would run on from this one.
    EXPECT_EQ("{\"id\":[\"echo\",9],\"method\":\"echo\",\"params\":[1", f[0].bytes);
    EXPECT_EQ("", f[0].json);  // not JSON: the peer's own business
    // The session goes on: a whole one follows.
    rapidjson::Document v = parse("[2]");
    {
        rpc::OutReq<&method::echo> req(*conn.peer, rpc::GeneratorFromValue(v), 10);
        EXPECT_TRUE(req.send());
    }
    ASSERT_TRUE(loop.run_until([&] { return (f = ctl.frames()).size() >= 2; }));
    EXPECT_EQ("{\"id\":[\"echo\",10],\"method\":\"echo\",\"params\":[2]}", f[1].bytes);
    conn.peer->destroy();
    // The connection lives on the stack and receives the peer's events, so the DELETE must have
    // arrived before the test returns. The same holds for the idle connection at the end.
    ASSERT_TRUE(loop.run_until([&] { return conn.count(zuve::StateChange::DELETE) == 1; }));
    // No connection: FAILURE -107 and nothing queued.
    TestConn idle(&loop.loop);
    auto* peer = new ci::ActivePeer("127.0.0.1", "9", &TestConn::onState, &idle, &TestConn::select);
    idle.peer = peer;
    {
        rpc::OutReq<&method::echo> req(*peer, rpc::GeneratorFromValue(v), 11);
        EXPECT_FALSE(req.send());
    }
    EXPECT_EQ(1, idle.count(FAILURE, UV_ENOTCONN));
    // The refused message must not stay queued, or it could go out on a later connection although
    // send() had returned false.
    EXPECT_EQ(0u, peer->sendQueue().size());
    peer->destroy();
    ASSERT_TRUE(loop.run_until([&] { return idle.count(zuve::StateChange::DELETE) == 1; }));
}

}  // namespace
