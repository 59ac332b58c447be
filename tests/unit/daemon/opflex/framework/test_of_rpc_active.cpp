// The active peer's own steps without a server: a retry that must wait for
// the previous attempt's handles, a peer on the default loop, and a destroy
// while the peer waits on its retry list.
#include <gtest/gtest.h>

#include "of_rpc_fixture.h"

using namespace ofrpc;
namespace ci = zuve::comms::internal;
using LD = ci::Peer::LoopData;

namespace {

bool on(ci::Peer* p, int state) {
    for (ci::Peer& q : p->getLoopData()->list(state))
        if (&q == p) return true;
    return false;
}

TEST(OfRpcActive, ARetryWaitsWhileAnotherReferenceIsHeld) {
    Loop loop;
    TimedLog log(&loop.loop, 0);
    TestConn conn(&loop.loop);
    auto* peer = new ci::ActivePeer("127.0.0.1", "9", &TestConn::onState, &conn, &TestConn::select);
    conn.peer = peer;
    peer->up();  // as a handle still closing holds it
    peer->retry();
    EXPECT_EQ(1u, log.find(9, " has to wait for reference count to fall to 1 before retrying").size());
    EXPECT_TRUE(on(peer, LD::RETRY_TO_CONNECT));
    EXPECT_EQ(2u, peer->refCount());
    EXPECT_TRUE(log.find(7, " up() for a pending getaddrinfo()").empty());
    // Back at 1: the retry resolves, holding the resolution's reference.
    peer->unlink();
    peer->down();
    peer->retry();
    EXPECT_EQ(1u, log.find(7, " up() for a pending getaddrinfo()").size());
    EXPECT_TRUE(on(peer, LD::RESOLVING_OR_CONNECTING));
    EXPECT_EQ(2u, peer->refCount());
    peer->destroy();
    EXPECT_TRUE(loop.run_until([&] { return conn.count(zuve::StateChange::DELETE) == 1; }));
}

TEST(OfRpcActive, APeerWithoutALoopSelectorRunsOnTheDefaultLoop) {
    uv_loop_t* def = uv_default_loop();
    ASSERT_EQ(0, zuve::initLoop(def));
    TestConn conn(def);
    zuve::Peer* p = zuve::Peer::create("127.0.0.1", "9", &TestConn::onState, &conn, nullptr);
    ASSERT_NE(nullptr, p);
    auto* peer = dynamic_cast<ci::ActivePeer*>(p);
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(def, peer->getUvLoop());
    EXPECT_TRUE(on(peer, LD::QUEUED_FOR_RESOLUTION));
    p->destroy();
    for (int i = 0; i < 1000 && conn.count(zuve::StateChange::DELETE) == 0; ++i) uv_run(def, UV_RUN_NOWAIT);
    EXPECT_EQ(1, conn.count(zuve::StateChange::DELETE));
    zuve::finiLoop(def);
    for (int i = 0; i < 1000 && uv_run(def, UV_RUN_NOWAIT); ++i) {
    }
    EXPECT_EQ(nullptr, def->data);
}

TEST(OfRpcActive, ADestroyWhileWaitingToRetryEndsThePeerUnretried) {
    Loop loop;
    TimedLog log(&loop.loop, 0);
    TestConn conn(&loop.loop);
    auto* peer = new ci::ActivePeer("127.0.0.1", "9", &TestConn::onState, &conn, &TestConn::select);
    conn.peer = peer;
    ci::ActivePeer::retry_later(peer);
    EXPECT_TRUE(on(peer, LD::RETRY_TO_CONNECT));
    peer->destroy();
    EXPECT_TRUE(loop.run_until([&] { return conn.count(zuve::StateChange::DELETE) == 1; }));
    loop.run_for(900);  // past a retry step
    EXPECT_TRUE(log.find(7, " up() for a pending getaddrinfo()").empty());
    EXPECT_EQ(0, conn.count(zuve::StateChange::FAILURE));
}

}  // namespace
