// The connection pool's own tables without a peer to talk to: connections to
// refused loopback ports whose handlers the test makes ready by hand, so that
// roles, masters, sends to a role and health can be read directly.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "of_capture_log.h"
#include "of_engine_fixture.h"
#include "opflex/framework/engine/opflex_client_connection.h"
#include "opflex/framework/engine/opflex_handler.h"
#include "opflex/framework/engine/opflex_pool.h"

using namespace opflex::engine::internal;
using opflex::ofcore::OFConstants::OpflexRole;
namespace OFC = opflex::ofcore::OFConstants;

namespace {

struct PlainFactory : HandlerFactory {
    OpflexHandler* newHandler(OpflexConnection* c) override { return new OpflexHandler(c); }
};

// Counts its copies and its deletions.
std::atomic<int> g_clones{0}, g_deleted{0};
class Counted : public OpflexMessage {
public:
    Counted() : OpflexMessage("policy_resolve", REQUEST) {}
    ~Counted() override { ++g_deleted; }
    OpflexMessage* clone() override {
        ++g_clones;
        return new Counted();
    }
    void serializePayload(StringWriter& w) override {
        w.StartArray();
        w.EndArray();
    }
    void serializePayload(zuve::rpc::Writer& w) override {
        w.StartArray();
        w.EndArray();
    }
};

class OfPoolTables : public ::testing::Test {
protected:
    void SetUp() override {
        pool.start();
        // Ports 1 to 4 of the loopback refuse: the connections keep retrying
        // and never reach their handlers.
        for (int p = 1; p <= 4; ++p) pool.addPeer("127.0.0.1", p, true);
        for (int p = 1; p <= 4; ++p) conns.push_back(pool.getPeer("127.0.0.1", p));
        std::sort(conns.begin(), conns.end());
    }
    void TearDown() override { pool.stop(); }
    void ready(OpflexClientConnection* c, bool r) {
        c->getHandler()->setState(r ? OpflexHandler::READY : OpflexHandler::CONNECTED);
    }
    oftest::CaptureLog log{5};
    PlainFactory factory;
    OpflexPool pool{factory};
    std::vector<OpflexClientConnection*> conns;  // by address
};

}  // namespace

TEST_F(OfPoolTables, SendsToEveryReadyConnectionOfTheRoleAndDropsTheRest) {
    for (auto* c : conns) pool.setRoles(c, OFC::POLICY_REPOSITORY);
    for (int i = 0; i < 3; ++i) ready(conns[i], true);
    g_clones = 0;
    g_deleted = 0;
    pool.sendToRole(new Counted(), OFC::POLICY_REPOSITORY);
    EXPECT_EQ(2, g_clones.load());  // two copies and the message itself
    ASSERT_TRUE(ofeng::wait_until([] { return g_deleted == 3; }));
    // No one plays the observer; nobody ready plays the registry.
    pool.setRoles(conns[3], OFC::POLICY_REPOSITORY | OFC::ENDPOINT_REGISTRY);
    log.take();
    pool.sendToRole(new Counted(), OFC::OBSERVER);
    pool.sendToRole(new Counted(), OFC::ENDPOINT_REGISTRY);
    EXPECT_EQ(5, g_deleted.load());
    EXPECT_EQ(2, g_clones.load());
    // The dropped sends say nothing; the refused peers' retries log from the
    // I/O thread at any time: "[peer] Connection error ...", the connect's own
    // refusal, and every step of a retry in the peers' own code (comms/).
    std::string said;
    for (const oftest::LogLine& l : log.take())
        if (l.message.rfind("[", 0) != 0 && l.function != "on_active_connection" &&
            l.file.find("/comms/") == std::string::npos)
            said += l.function + ": " + l.message + "\n";
    EXPECT_EQ("", said);
}

TEST_F(OfPoolTables, MastersStayWhileReadyAndRolesFollowTheLastSet) {
    for (auto* c : conns) pool.setRoles(c, OFC::POLICY_REPOSITORY | OFC::ENDPOINT_REGISTRY);
    EXPECT_EQ(nullptr, pool.getMasterForRole(OFC::POLICY_REPOSITORY));
    ready(conns[2], true);
    EXPECT_EQ(conns[2], pool.getMasterForRole(OFC::POLICY_REPOSITORY));
    ready(conns[0], true);  // a lower address ready later: the master stays
    EXPECT_EQ(conns[2], pool.getMasterForRole(OFC::POLICY_REPOSITORY));
    ready(conns[2], false);
    EXPECT_EQ(conns[0], pool.getMasterForRole(OFC::POLICY_REPOSITORY));
    // 6 then 4: out of the repository role, still in the registry.
    EXPECT_EQ(4u, pool.getRoleCount(OFC::POLICY_REPOSITORY));
    for (auto* c : conns) pool.setRoles(c, OFC::ENDPOINT_REGISTRY);
    EXPECT_EQ(0u, pool.getRoleCount(OFC::POLICY_REPOSITORY));
    EXPECT_EQ(4u, pool.getRoleCount(OFC::ENDPOINT_REGISTRY));
    EXPECT_EQ(nullptr, pool.getMasterForRole(OFC::POLICY_REPOSITORY));
    EXPECT_EQ(conns[0], pool.getMasterForRole(OFC::ENDPOINT_REGISTRY));
    // A configured peer added again keeps its one connection.
    log.take();
    pool.addPeer("127.0.0.1", 1, true);
    EXPECT_EQ(1, log.count(8, "Connection for 127.0.0.1:1 already exists; not adding peer."));
    EXPECT_EQ(4u, pool.connectionCount());
    // An empty peer set closes no configured peer.
    pool.validatePeerSet({});
    EXPECT_EQ(4u, pool.connectionCount());
}

TEST_F(OfPoolTables, HealthCountsTheConnectionsThatAreNotReady) {
    using P = opflex::ofcore::PeerStatusListener;
    for (auto* c : conns) ready(c, true);
    EXPECT_EQ(P::HEALTHY, pool.getHealth());
    ready(conns[1], false);
    pool.updatePeerStatus("127.0.0.1", 2, P::CONNECTING);
    EXPECT_EQ(P::DEGRADED, pool.getHealth());
    ready(conns[3], false);
    pool.updatePeerStatus("127.0.0.1", 4, P::CONNECTING);
    EXPECT_EQ(P::DOWN, pool.getHealth());
}

TEST(OfPool, StartStopAndPeersBeforeStart) {
    oftest::CaptureLog log(0);
    PlainFactory factory;
    OpflexPool pool(factory);
    pool.stop();  // before start: nothing
    pool.addPeer("127.0.0.1", 1, true);
    EXPECT_EQ(0u, pool.connectionCount());
    EXPECT_TRUE(pool.isConfiguredPeer("127.0.0.1", 1));
    pool.start();
    pool.start();
    pool.stop();
    pool.stop();
    // One thread started, one cleanup pass that closed the three handles.
    int closes = 0;
    for (const oftest::LogLine& l : log.take())
        if (l.level == 6 && l.message.find("uv_close((uv_handle_t*)&pool->writeq_async=") == 0) ++closes;
    EXPECT_EQ(1, closes);
}

namespace {

// A connection of the tests' own beside a running pool (the pool's tables do
// not hold it, so its queue is left alone), told of a disconnection.
TEST(OfClientConnection, ADisconnectionDropsWhatWasQueued) {
    oftest::CaptureLog log(0);
    PlainFactory factory;
    OpflexPool pool(factory);
    pool.start();
    {
        OpflexClientConnection conn(factory, &pool, "127.0.0.1", 1);
        int deleted = g_deleted;
        conn.sendMessage(new Counted(), false);
        conn.sendMessage(new Counted(), false);
        EXPECT_EQ(2u, conn.queued());
        OpflexClientConnection::on_state_change(nullptr, &conn, zuve::StateChange::DISCONNECT, 0);
        EXPECT_EQ(0u, conn.queued());
        EXPECT_EQ(deleted + 2, g_deleted.load());
        EXPECT_EQ(1, log.count(9, "[] Disconnected"));
    }
    pool.stop();
}

}  // namespace

namespace {
struct StatusLog : opflex::ofcore::PeerStatusListener {
    void peerStatusUpdated(const std::string& h, int p, PeerStatus s) override {
        seen.push_back(h + ":" + std::to_string(p) + "=" + std::to_string(s));
    }
    void healthUpdated(Health h) override { health.push_back(h); }
    std::vector<std::string> seen;
    std::vector<int> health;
};
}  // namespace

// A connection handed over for a peer that has one takes its place; the one
// it replaces is closed, so it neither runs on nor stays behind.
TEST(OfPool, AConnectionHandedOverReplacesAndClosesTheFormerOne) {
    oftest::CaptureLog log(0);
    PlainFactory factory;
    OpflexPool pool(factory);
    StatusLog st;
    pool.registerPeerStatusListener(&st);
    pool.start();  // neither connection is started: only a connection wake-up would
    auto* first = new OpflexClientConnection(factory, &pool, "127.0.0.1", 7);
    auto* second = new OpflexClientConnection(factory, &pool, "127.0.0.1", 7);
    pool.addPeer(first);
    EXPECT_EQ(first, pool.getPeer("127.0.0.1", 7));
    EXPECT_EQ(0, log.count(11, "Connection for 127.0.0.1:7 already exists"));
    pool.addPeer(second);
    EXPECT_EQ(1, log.count(11, "Connection for 127.0.0.1:7 already exists"));
    EXPECT_EQ(second, pool.getPeer("127.0.0.1", 7));
    EXPECT_EQ(1u, pool.connectionCount());
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1:7=4"}), st.seen);  // the former one closing
    pool.stop();  // the cleanup pass closes the one in the table
    EXPECT_EQ(0u, pool.connectionCount());
}

// Health goes to the listeners after the status, and only when it changed:
// one connection not ready is DEGRADED, all ready HEALTHY, two not ready DOWN.
TEST(OfPool, HealthIsReportedWhenItChanges) {
    oftest::CaptureLog log(0);
    PlainFactory factory;
    OpflexPool pool(factory);
    StatusLog st;
    pool.registerPeerStatusListener(&st);
    pool.start();  // connections handed over are not started
    using P = opflex::ofcore::PeerStatusListener;
    auto* c1 = new OpflexClientConnection(factory, &pool, "127.0.0.1", 1);
    pool.addPeer(c1);
    pool.updatePeerStatus("127.0.0.1", 1, P::CONNECTING);
    pool.updatePeerStatus("127.0.0.1", 1, P::CONNECTED);
    c1->getHandler()->setState(OpflexHandler::READY);  // reports READY
    pool.addPeer(new OpflexClientConnection(factory, &pool, "127.0.0.1", 2));
    pool.addPeer(new OpflexClientConnection(factory, &pool, "127.0.0.1", 3));
    pool.updatePeerStatus("127.0.0.1", 3, P::CONNECTING);
    EXPECT_EQ((std::vector<int>{P::DEGRADED, P::HEALTHY, P::DOWN}), st.health);
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1:1=1", "127.0.0.1:1=2", "127.0.0.1:1=3", "127.0.0.1:3=1"}), st.seen);
    pool.stop();
    EXPECT_EQ(0u, pool.connectionCount());
}

// A peer set closes the learned peers it does not name; the configured ones
// and the ones it names stay.
TEST(OfPool, APeerSetClosesTheLearnedPeersItDoesNotName) {
    oftest::CaptureLog log(0);
    PlainFactory factory;
    OpflexPool pool(factory);
    pool.addPeer("127.0.0.1", 1, true);  // before start: only remembered
    pool.start();
    for (int p : {1, 5, 6}) pool.addPeer(new OpflexClientConnection(factory, &pool, "127.0.0.1", p));
    pool.validatePeerSet({{"127.0.0.1", 6}});
    EXPECT_EQ(1, log.count(9, "Removing stale peer connection: 127.0.0.1:5"));
    EXPECT_EQ(nullptr, pool.getPeer("127.0.0.1", 5));
    EXPECT_NE(nullptr, pool.getPeer("127.0.0.1", 1));
    EXPECT_NE(nullptr, pool.getPeer("127.0.0.1", 6));
    EXPECT_EQ(2u, pool.connectionCount());
    pool.stop();
}
