// The policy element's handler on a connection of the tests' own: a started
// framework with no peer, a connection (to a refused loopback port, never
// started) in its pool that records what the handler asks of it, and the
// handler's operations called as the dispatch calls them.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include <rapidjson/stringbuffer.h>

#include "of_capture_log.h"
#include "of_engine_fixture.h"
#include "opflex/framework/engine/opflex_client_connection.h"
#include "opflex/framework/engine/opflex_pe_handler.h"
#include "opflex/framework/engine/processor.h"

using namespace ofeng;
using opflex::engine::Processor;
using opflex::modb::Mutator;
using namespace opflex::engine::internal;
namespace OFC = opflex::ofcore::OFConstants;

namespace {

// What the handler asked of its connection, kept past the connection's end.
struct Seen {
    int disconnects = 0, closes = 0, readies = 0;
    std::vector<std::string> sent;  // method (or code of an error) and payload
};

class RecConn : public OpflexClientConnection {
public:
    RecConn(Processor& p, const std::string& host, int port, Seen& s)
        : OpflexClientConnection(p, &p.getPool(), host, port), seen(s) {}
    // Never started, also when the pool wakes up to start its connections.
    void connect() override {}
    void disconnect() override { ++seen.disconnects; }
    void close() override { ++seen.closes; }
    // The real close, once the handler returned: it ends a never-started
    // connection at once (the pool forgets and deletes it, and its handler).
    void end() { OpflexClientConnection::close(); }
    void notifyReady() override { ++seen.readies; }
    void sendMessage(OpflexMessage* m, bool sync) override {
        EXPECT_TRUE(sync);
        rapidjson::StringBuffer b;
        StringWriter w(b);
        m->serializePayload(w);
        seen.sent.push_back((m->getType() == OpflexMessage::ERROR_RESPONSE ? "error " : m->getMethod() + " ") +
                            b.GetString());
        delete m;
    }
    Seen& seen;
};

// Hears the store's notifications for the classes it is registered on.
struct Heard : opflex::modb::ObjectListener {
    void objectUpdated(uint64_t cls, const URI& uri) override {
        std::lock_guard<std::mutex> g(m);
        uris.insert(std::to_string(cls) + uri.toString());
        cv.notify_all();
    }
    bool has(uint64_t cls, const URI& uri) {
        std::lock_guard<std::mutex> g(m);
        return uris.count(std::to_string(cls) + uri.toString()) != 0;
    }
    std::mutex m;
    std::condition_variable cv;
    std::set<std::string> uris;
};

struct Local {
    opflex::ofcore::OFFramework fw;
    Heard heard;
    // anchored: a local endpoint refers to the spaces the tests write, so
    // that the processor keeps them (policy nothing refers to is an orphan).
    explicit Local(bool anchored = false) {
        fw.setModel(model());
        fw.setOpflexIdentity("agent-7", "dom-x");
        fw.start();
        Mutator m(fw, "policy");
        m.modify(UNIVERSE, URI::ROOT);
        m.commit();
        if (anchored) {
            Mutator l(fw, "local");
            auto& ep = l.addChild(UNIVERSE, URI::ROOT, UNIVERSE_EP, EP, ep_uri("e1"));
            ep->setString(EP_UUID, "e1");
            ep->setReference(EP_SPACE, SPACE, space_uri("u1"));
            const std::vector<std::string> remotes = {"u2", "u3", "p1", "pa", "pb", "pq"};
            for (const std::string& sp : remotes) ep->addReference(EP_REMOTES, SPACE, space_uri(sp));
            l.commit();
            // The processor holds the references before anything arrives.
            EXPECT_TRUE(wait_until([&] {
                if (proc().getRefCount(space_uri("u1")) == 0) return false;
                for (const std::string& sp : remotes)
                    if (proc().getRefCount(space_uri(sp)) == 0) return false;
                return true;
            }));
        }
        for (uint64_t c : {SPACE, RULE}) proc().getStore()->registerListener(c, &heard);
    }
    ~Local() {
        for (uint64_t c : {SPACE, RULE}) proc().getStore()->unregisterListener(c, &heard);
        fw.stop();
    }
    Processor& proc() { return fw.getProcessor(); }
    OpflexPool& pool() { return proc().getPool(); }
    // A recording connection in the pool, and its handler.
    RecConn* conn(const std::string& host, int port, Seen& s) {
        RecConn* c = new RecConn(proc(), host, port, s);
        pool().addPeer(c);
        return c;
    }
    bool stored(uint64_t cls, const URI& uri) {
        try {
            proc().getSystemClient()->get(cls, uri);
            return true;
        } catch (const std::out_of_range&) {
            return false;
        }
    }
};

rapidjson::Document parse(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    EXPECT_FALSE(d.HasParseError()) << text;
    return d;
}

std::string peers(const std::vector<std::string>& infos) {
    std::string s;
    for (const std::string& i : infos) s += (s.empty() ? "" : ",") + std::string("{\"connectivity_info\":") + i + "}";
    return "\"peers\":[" + s + "]";
}

}  // namespace

TEST(OfPeHandler, AConnectionUpSendsItsIdentityAndDownDropsItsRoles) {
    oftest::CaptureLog log(0);
    Local l;
    Seen s;
    RecConn* c = l.conn("127.0.0.1", 1, s);
    c->getHandler()->connected();
    EXPECT_EQ(OpflexHandler::CONNECTED, c->getHandler()->getState());
    ASSERT_EQ(1u, s.sent.size());
    EXPECT_EQ("send_identity [{\"proto_version\":\"1.0\",\"name\":\"agent-7\",\"domain\":\"dom-x\",\"my_role\":"
              "[\"policy_element\"]}]",
              s.sent[0]);
    EXPECT_EQ(0, s.readies);  // CONNECTED tells nobody
    rapidjson::Document d = parse("{" + peers({"\"127.0.0.1:1\""}) + ",\"my_role\":[\"observer\"]}");
    c->getHandler()->handleSendIdentityRes(d);
    EXPECT_EQ(1, s.readies);
    EXPECT_EQ(1u, l.pool().getRoleCount(OFC::OBSERVER));
    // The transport gone: the pool forgets the peer's roles.
    c->getHandler()->disconnected();
    EXPECT_EQ(OpflexHandler::DISCONNECTED, c->getHandler()->getState());
    EXPECT_EQ(0u, l.pool().getRoleCount(OFC::OBSERVER));
    EXPECT_EQ(c, l.pool().getPeer("127.0.0.1", 1));
    c->end();
}

// The handler runs on the pool's thread, so the tests, which call it on
// their own, list no peer the pool would make and then close: a learned
// connection is closed only by the pool's stop.

// One send_identity result per row, on a connection of its own.
TEST(OfPeHandler, IdentityResultsMakeTheConnectionReadyOrDropOrCloseIt) {
    oftest::CaptureLog log(0);
    Local l;
    using R = OFC::OpflexRole;
    const struct {
        const char* what;
        std::string host;
        int port;
        std::string result;
        bool ready;
        int disconnects, closes;
        std::vector<int> roles;  // counts of POLICY_REPOSITORY, ENDPOINT_REGISTRY, OBSERVER after
        int level;
        std::string logged;  // "" for none
    } rows[] = {
        {"own peer listed, two roles", "127.0.0.1", 3,
         "{" + peers({"\"127.0.0.1:3\""}) + ",\"my_role\":[\"policy_repository\",\"endpoint_registry\"]}", true, 0, 0,
         {1, 1, 0}, 9, "[] Handshake succeeded"},
        {"split at the last colon", "::1", 5, "{" + peers({"\"::1:5\""}) + ",\"my_role\":[\"policy_repository\"]}",
         true, 0, 0, {1, 0, 0}, 9, "[] Handshake succeeded"},
        {"a plus sign", "127.0.0.1", 6, "{" + peers({"\"127.0.0.1:+6\""}) + "}", true, 0, 0, {0, 0, 0}, 9,
         "[] Handshake succeeded"},
        {"unknown and non-string roles", "127.0.0.1", 7,
         "{" + peers({"\"127.0.0.1:7\""}) + ",\"my_role\":[\"observer\",\"bogus\",7]}", true, 0, 0, {0, 0, 1}, 9,
         "[] Handshake succeeded"},
        {"my_role not an array", "127.0.0.1", 7,
         "{" + peers({"\"127.0.0.1:7\""}) + ",\"my_role\":\"policy_repository\"}", true, 0, 0, {0, 0, 0}, 9,
         "[] Handshake succeeded"},
        {"entries without a string info are skipped", "127.0.0.1", 8,
         "{\"peers\":[{},{\"connectivity_info\":8},{\"connectivity_info\":\"127.0.0.1:8\"}]}", true, 0, 0, {0, 0, 0},
         9, "[] Handshake succeeded"},
        {"no peers: this one is stale and closed", "127.0.0.1", 9, "{\"my_role\":[\"observer\"]}", false, 0, 2,
         {0, 0, 0}, 9, "[] Current peer not found in peer list; closing"},
        {"a result that is not an object", "127.0.0.1", 9, "[1]", false, 0, 2, {0, 0, 0}, 9,
         "[] Current peer not found in peer list; closing"},
        {"peers not an array", "127.0.0.1", 10, "{\"peers\":{}}", false, 1, 0, {0, 0, 0}, 11,
         "[] Malformed peers: must be array"},
        {"peers holding a non-object", "127.0.0.1", 10, "{\"peers\":[5]}", false, 1, 0, {0, 0, 0}, 11,
         "[] Malformed peers: must contain objects"},
        {"no colon", "127.0.0.1", 10, "{" + peers({"\"localhost\""}) + "}", false, 1, 0, {0, 0, 0}, 11,
         "[] Connectivity info could not be parsed: localhost"},
        {"empty port", "127.0.0.1", 10, "{" + peers({"\"127.0.0.1:\""}) + "}", false, 1, 0, {0, 0, 0}, 11,
         "[] Invalid port in connectivity_info: "},
        {"port with a letter", "127.0.0.1", 10, "{" + peers({"\"127.0.0.1:80x\""}) + "}", false, 1, 0, {0, 0, 0}, 11,
         "[] Invalid port in connectivity_info: 80x"},
        {"port past 32 bits", "127.0.0.1", 10, "{" + peers({"\"127.0.0.1:2147483648\""}) + "}", false, 1, 0,
         {0, 0, 0}, 11, "[] Invalid port in connectivity_info: 2147483648"},
        {"port with a blank", "127.0.0.1", 10, "{" + peers({"\"127.0.0.1: 10\""}) + "}", false, 1, 0, {0, 0, 0}, 11,
         "[] Invalid port in connectivity_info:  10"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        log.take();
        Seen s;
        RecConn* c = l.conn(r.host, r.port, s);
        rapidjson::Document d = parse(r.result);
        c->getHandler()->handleSendIdentityRes(d);
        EXPECT_EQ(r.ready ? 1 : 0, s.readies);
        EXPECT_EQ(r.disconnects, s.disconnects);
        EXPECT_EQ(r.closes, s.closes);
        EXPECT_EQ(r.roles[0], static_cast<int>(l.pool().getRoleCount(R::POLICY_REPOSITORY)));
        EXPECT_EQ(r.roles[1], static_cast<int>(l.pool().getRoleCount(R::ENDPOINT_REGISTRY)));
        EXPECT_EQ(r.roles[2], static_cast<int>(l.pool().getRoleCount(R::OBSERVER)));
        EXPECT_EQ(1, log.count(r.level, r.logged));
        EXPECT_EQ(c, l.pool().getPeer(r.host, r.port));
        EXPECT_EQ(r.ready ? OpflexHandler::READY : OpflexHandler::DISCONNECTED, c->getHandler()->getState());
        c->end();  // its roles go with it
        EXPECT_EQ(nullptr, l.pool().getPeer(r.host, r.port));
        EXPECT_EQ(0u, l.pool().getRoleCount(R::POLICY_REPOSITORY));
    }
}

TEST(OfPeHandler, APeerListedOnAnotherPeersConnectionIsLearnedAndThisOneClosed) {
    oftest::CaptureLog log(0);
    Local l;
    Seen s;
    RecConn* c = l.conn("127.0.0.1", 4, s);
    rapidjson::Document d = parse("{" + peers({"\"127.0.0.1:3\""}) + ",\"my_role\":[\"policy_repository\"]}");
    c->getHandler()->handleSendIdentityRes(d);
    EXPECT_NE(nullptr, l.pool().getPeer("127.0.0.1", 3));
    EXPECT_EQ(1, log.count(9, "Removing stale peer connection: 127.0.0.1:4"));
    EXPECT_EQ(1, log.count(9, "[] Current peer not found in peer list; closing"));
    EXPECT_EQ(2, s.closes);  // as stale, then as not listed
    EXPECT_EQ(0, s.readies);
    EXPECT_EQ(0u, l.pool().getRoleCount(OFC::POLICY_REPOSITORY));
    c->end();
}

// A malformed result leaves the pool's peers alone: no stale connection is
// closed and the peers listed before the fault stay learned.
TEST(OfPeHandler, AMalformedPeerListChecksNoPeerSet) {
    oftest::CaptureLog log(0);
    Local l;
    Seen other, s;
    RecConn* learned = l.conn("127.0.0.1", 11, other);
    learned->getHandler()->setState(OpflexHandler::CONNECTED);
    RecConn* c = l.conn("127.0.0.1", 12, s);
    rapidjson::Document d = parse("{" + peers({"\"127.0.0.1:13\"", "\"127.0.0.1\""}) + "}");
    c->getHandler()->handleSendIdentityRes(d);
    EXPECT_EQ(1, s.disconnects);
    EXPECT_EQ(0, s.closes);
    EXPECT_EQ(0, other.closes);
    EXPECT_NE(nullptr, l.pool().getPeer("127.0.0.1", 13));
    // A well-formed one closes what it does not list.
    rapidjson::Document ok = parse("{" + peers({"\"127.0.0.1:12\"", "\"127.0.0.1:13\""}) + "}");
    c->getHandler()->handleSendIdentityRes(ok);
    EXPECT_EQ(1, other.closes);
    EXPECT_EQ(0, s.closes);
    EXPECT_NE(nullptr, l.pool().getPeer("127.0.0.1", 13));
    EXPECT_EQ(1, s.readies);
    c->end();
    learned->end();
}

TEST(OfPeHandler, AnIdentityErrorIsLoggedTwiceAndDropsTheTransport) {
    oftest::CaptureLog log(0);
    Local l;
    Seen s;
    RecConn* c = l.conn("127.0.0.1", 1, s);
    c->getHandler()->setState(OpflexHandler::CONNECTED);
    rapidjson::Document d = parse("{\"code\":\"EPERM\",\"message\":\"who are you\"}");
    c->getHandler()->handleSendIdentityErr(d);
    EXPECT_EQ(1, log.count(11, "[] Remote peer returned error with message (Send Identity): EPERM: who are you"));
    EXPECT_EQ(1, log.count(11, "Handshake failed; terminating connection"));
    EXPECT_EQ(1, s.disconnects);
    EXPECT_EQ(OpflexHandler::CONNECTED, c->getHandler()->getState());
    c->end();
}

TEST(OfPeHandler, ResolveResultsAreStoredOrDropTheTransport) {
    oftest::CaptureLog log(0);
    Local l(true);
    Seen s;
    RecConn* c = l.conn("127.0.0.1", 1, s);
    OpflexHandler* h = c->getHandler();
    {
        rapidjson::Document d = parse("{\"policy\":{}}");
        h->handlePolicyResolveRes(d);
        EXPECT_EQ(1, log.count(11, "[] Malformed policy resolve response: policy must be array"));
        rapidjson::Document e = parse("{\"endpoint\":" + space_mo("pq", {}) + "}");
        h->handleEPResolveRes(e);
        EXPECT_EQ(1, log.count(11, "[] Malformed endpoint resolve response: endpoint must be array"));
        EXPECT_EQ(2, s.disconnects);
        EXPECT_FALSE(l.stored(SPACE, space_uri("pq")));
    }
    {
        // Each reads only its own member.
        rapidjson::Document d = parse("{\"endpoint\":[" + space_mo("pa", {}) + "]}");
        h->handlePolicyResolveRes(d);
        rapidjson::Document e = parse("{\"policy\":[" + space_mo("pb", {}) + "]}");
        h->handleEPResolveRes(e);
        EXPECT_FALSE(l.stored(SPACE, space_uri("pa")));
        EXPECT_FALSE(l.stored(SPACE, space_uri("pb")));
    }
    rapidjson::Document d =
        parse("{\"policy\":[" + space_mo("p1", {"r1"}) + "," + rule_mo("p1", "r1", "allow") + "]}");
    h->handlePolicyResolveRes(d);
    EXPECT_TRUE(l.stored(SPACE, space_uri("p1")));
    EXPECT_TRUE(l.stored(RULE, rule_uri("p1", "r1")));
    EXPECT_TRUE(wait_until([&] { return l.heard.has(RULE, rule_uri("p1", "r1")); }));
    // The replace-children flag is set: a space listed again without its
    // rule loses it.
    rapidjson::Document e = parse("{\"endpoint\":[" + space_mo("p1", {}) + "]}");
    h->handleEPResolveRes(e);
    EXPECT_FALSE(l.stored(RULE, rule_uri("p1", "r1")));
    EXPECT_EQ(2, s.disconnects);
    EXPECT_TRUE(s.sent.empty());
    c->end();
}

// Malformed update requests: each row is one request, answered with ERROR
// and the text; the checks run in their order.
TEST(OfPeHandler, MalformedUpdatesAreAnsweredWithTheFirstFault) {
    oftest::CaptureLog log(0);
    Local l;
    Seen s;
    RecConn* c = l.conn("127.0.0.1", 1, s);
    OpflexHandler* h = c->getHandler();
    const struct {
        bool policy;  // policy_update, else endpoint_update
        std::string params;
        std::string error;  // "" when none is sent
    } rows[] = {
        {true, "[5]", "Malformed message: payload array contains a nonobject"},
        {true, "[{\"replace\":{}}]", "Malformed message: replace is not an array"},
        {true, "[{\"merge_children\":1}]", "Malformed message: merge_children is not an array"},
        {false, "[{\"merge_children\":1}]", ""},
        {true, "[{\"delete\":\"x\"}]", "Malformed message: delete is not an array"},
        {false, "[{\"delete\":[1]}]", "Malformed message: delete contains a non-object"},
        {true, "[{\"delete\":[{}]}]", "Malformed message: subject missing from delete"},
        {true, "[{\"delete\":[{\"subject\":5}]}]", "Malformed message: uri missing from delete"},
        {true, "[{\"delete\":[{\"subject\":5,\"uri\":5}]}]", "Malformed message: subject is not a string"},
        {true, "[{\"delete\":[{\"subject\":\"Rule\",\"uri\":5}]}]", "Malformed message: uri is not a string"},
        {true, "[{\"delete\":[{\"subject\":\"Nope\",\"uri\":\"/x/\"}]}]", "Unknown subject: Nope"},
        {true, "[{\"delete\":1,\"merge_children\":1,\"replace\":1}]", "Malformed message: replace is not an array"},
        {true, "[{\"delete\":1,\"merge_children\":1}]", "Malformed message: merge_children is not an array"},
        {true, "[{},{\"delete\":[{\"subject\":\"Rule\",\"uri\":\"/x/\"},2]}]",
         "Malformed message: delete contains a non-object"},
        {true, "[]", ""},
        {true, "{}", ""},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.params);
        s.sent.clear();
        rapidjson::Document id = parse("[\"" + std::string(r.policy ? "policy" : "endpoint") + "_update\"," +
                                       std::to_string(++n) + "]");
        rapidjson::Document p = parse(r.params);
        if (r.policy)
            h->handlePolicyUpdateReq(id, p);
        else
            h->handleEPUpdateReq(id, p);
        if (r.error.empty()) {
            EXPECT_TRUE(s.sent.empty());
        } else {
            ASSERT_EQ(1u, s.sent.size());
            EXPECT_EQ("error {\"code\":\"ERROR\",\"message\":\"" + r.error + "\"}", s.sent[0]);
            EXPECT_EQ(1, log.count(11, "[] Error processing message " + ofrpc::compact(id) + ": ERROR: " + r.error));
        }
    }
    EXPECT_EQ(0, s.disconnects);
    c->end();
}

TEST(OfPeHandler, UpdatesReplaceMergeAndDelete) {
    oftest::CaptureLog log(0);
    Local l(true);
    Seen s;
    RecConn* c = l.conn("127.0.0.1", 1, s);
    OpflexHandler* h = c->getHandler();
    rapidjson::Document id = parse("[\"policy_update\",1]");
    auto update = [&](bool policy, const std::string& params) {
        rapidjson::Document p = parse(params);
        if (policy)
            h->handlePolicyUpdateReq(id, p);
        else
            h->handleEPUpdateReq(id, p);
    };
    update(true, "[{\"replace\":[" + space_mo("u1", {"r1"}) + "," + rule_mo("u1", "r1", "a") + "]}]");
    EXPECT_TRUE(l.stored(RULE, rule_uri("u1", "r1")));
    // merge_children in a policy update keeps the rule the space no longer lists.
    update(true, "[{\"merge_children\":[" + space_mo("u1", {"r2"}) + "," + rule_mo("u1", "r2", "b") + "]}]");
    EXPECT_TRUE(l.stored(RULE, rule_uri("u1", "r1")));
    EXPECT_TRUE(l.stored(RULE, rule_uri("u1", "r2")));
    // An endpoint update does not read it.
    update(false, "[{\"merge_children\":[" + space_mo("u2", {}) + "]}]");
    EXPECT_FALSE(l.stored(SPACE, space_uri("u2")));
    // Sections run replace, merge_children, delete: the delete wins.
    update(true, "[{\"delete\":[{\"subject\":\"PolicySpace\",\"uri\":\"/PolicySpace/u3/\"}],\"replace\":[" +
                     space_mo("u3", {}) + "]}]");
    EXPECT_FALSE(l.stored(SPACE, space_uri("u3")));
    EXPECT_TRUE(wait_until([&] { return l.heard.has(SPACE, space_uri("u3")); }));
    // A delete of an object the store lacks is still heard.
    update(false, "[{\"delete\":[{\"subject\":\"PolicySpace\",\"uri\":\"/PolicySpace/u1/\"},{\"subject\":\"Rule\","
                  "\"uri\":\"/PolicySpace/none/Rule/zz/\"}]}]");
    EXPECT_FALSE(l.stored(SPACE, space_uri("u1")));
    EXPECT_TRUE(wait_until([&] { return l.heard.has(RULE, rule_uri("none", "zz")); }));
    EXPECT_TRUE(s.sent.empty());  // successful updates are not answered
    c->end();
}
