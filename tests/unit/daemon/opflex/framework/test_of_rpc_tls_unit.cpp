// OpenSSL's process-wide set-up (done once, undone, and done again) and the
// TLS entries of a peer that never connected, driven by hand.
#include <gtest/gtest.h>

#include "of_capture_log.h"
#include "of_rpc_fixture.h"
#include "opflex/framework/comms/zero_copy_openssl.h"

using zuve::transport::ZeroCopyOpenSSL;
namespace ci = zuve::comms::internal;

namespace {

TEST(OfRpcTlsInit, TheLocksAreMadeOnlyForThreadsAndOnlyOnce) {
    oftest::CaptureLog log(0);
    ZeroCopyOpenSSL::finiOpenSSL();
    EXPECT_EQ(nullptr, ZeroCopyOpenSSL::rwlock);
    EXPECT_EQ(0, ZeroCopyOpenSSL::initOpenSSL(false));
    EXPECT_EQ(nullptr, ZeroCopyOpenSSL::rwlock);
    EXPECT_EQ(0, ZeroCopyOpenSSL::initOpenSSL(false));  // nothing to find set up
    EXPECT_EQ(0, ZeroCopyOpenSSL::initOpenSSL(true));
    EXPECT_NE(nullptr, ZeroCopyOpenSSL::rwlock);
    EXPECT_EQ(UV_EEXIST, ZeroCopyOpenSSL::initOpenSSL(true));
    EXPECT_EQ(UV_EEXIST, ZeroCopyOpenSSL::initOpenSSL(false));
    EXPECT_EQ(2, log.count(11, "OpenSSL was already initialized"));
    ZeroCopyOpenSSL::finiOpenSSL();
    EXPECT_EQ(nullptr, ZeroCopyOpenSSL::rwlock);
    // Set up again, contexts can be made.
    EXPECT_EQ(0, ZeroCopyOpenSSL::initOpenSSL(true));
    ZeroCopyOpenSSL::Ctx* c = ZeroCopyOpenSSL::Ctx::createCtx(nullptr);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(SSL_VERIFY_NONE, SSL_CTX_get_verify_mode(c->getSslCtx()));
    delete c;
}

// With a write in flight, sending encrypts nothing and writes nothing; a
// read of 0 bytes changes nothing, a read error disconnects.
TEST(OfRpcTlsUnit, ASendWhileAWriteIsInFlightLeavesTheQueue) {
    ZeroCopyOpenSSL::initOpenSSL(true);
    ofrpc::Loop loop;
    ofrpc::TimedLog log(&loop.loop, 0);
    ZeroCopyOpenSSL::Ctx* ctx = ZeroCopyOpenSSL::Ctx::createCtx(nullptr);
    ASSERT_NE(nullptr, ctx);
    ofrpc::TestConn conn(&loop.loop);
    auto* peer = new ci::ActivePeer("127.0.0.1", "9", &ofrpc::TestConn::onState, &conn, &ofrpc::TestConn::select);
    conn.peer = peer;
    ASSERT_TRUE(ZeroCopyOpenSSL::attachTransport(peer, ctx));
    auto* e = peer->transport().as<ZeroCopyOpenSSL>();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(&zuve::transport::Cb<ZeroCopyOpenSSL>::kCb, &peer->transport().cb());
    size_t hello = BIO_ctrl_pending(e->bioExternal_);
    EXPECT_GT(hello, 0u);  // the handshake started
    for (char c : std::string(1200, 'x')) peer->sendQueue().Put(c);
    peer->pendingBytes_ = 5;
    log.clear();
    EXPECT_EQ(0, peer->transport().cb().send_cb(peer));
    EXPECT_EQ(1200u, peer->sendQueue().size());
    EXPECT_EQ(hello, BIO_ctrl_pending(e->bioExternal_));
    EXPECT_EQ(1u, log.find(5, " has already got pending bytes. Should have not tried!").size());
    EXPECT_EQ(5u, peer->pendingBytes_);
    peer->pendingBytes_ = 0;
    // A read of nothing changes nothing; a read error ends the connection.
    uv_tcp_t stream;
    stream.data = static_cast<ci::Peer*>(peer);
    uv_buf_t buf = uv_buf_init(nullptr, 0);
    log.clear();
    peer->transport().cb().on_read(reinterpret_cast<uv_stream_t*>(&stream), 0, &buf);
    EXPECT_TRUE(log.find(3, " read ").empty());
    EXPECT_TRUE(log.find(5, " => closing").empty());
    EXPECT_EQ(hello, BIO_ctrl_pending(e->bioExternal_));
    peer->transport().cb().on_read(reinterpret_cast<uv_stream_t*>(&stream), UV_ECONNRESET, &buf);
    EXPECT_EQ(1u, log.find(5, "nread = -104 [ECONNRESET] connection reset by peer => closing").size());
    peer->destroy();
    EXPECT_TRUE(loop.run_until([&] { return conn.count(zuve::StateChange::DELETE) == 1; }));
    loop.fini();
    delete ctx;
}

}  // namespace
