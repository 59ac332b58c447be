#include "opflex/framework/engine/opflex_client_connection.h"

#include <openssl/err.h>

#include "opflex/framework/comms/communication_peer.h"
#include "opflex/framework/comms/zero_copy_openssl.h"
#include "opflex/framework/engine/opflex_handler.h"
#include "opflex/framework/engine/opflex_pool.h"
#include "opflex/framework/logging/logger.h"

namespace opflex {
namespace engine {
namespace internal {

using ofcore::PeerStatusListener;

namespace {

// The connection's echo keep-alive: a tick every 5 s, an echo request on
// each tick once the controller has been silent for more than 625 ms, and
// the connection dropped (and made again) after 40 s without a frame. TCP's
// own keep-alive is answered by the controller's kernel, so only this finds
// a controller that is up and no longer answers.
constexpr uint64_t kKeepAliveBeginMs = 5000;
constexpr uint64_t kKeepAliveRepeatMs = 5000;
constexpr uint64_t kKeepAliveIntervalMs = 5000;

// A connection that the agent or the peer ends (an unparsable frame ends
// it) is made again after the back-off: 1 s (the loop's next retry step)
// when the connection lived at least the back-off after it came up; each
// connection that ended sooner makes the next wait longer: 2, 3, 4, then
// 8 s. A peer cannot make the agent reconnect, resolve and declare again at
// will.
constexpr uint64_t kMaxBackoffSec = 8;

}  // namespace

OpflexClientConnection::OpflexClientConnection(HandlerFactory& handlerFactory, OpflexPool* pool_,
                                               const std::string& hostname_, int port_)
    : OpflexConnection(handlerFactory), pool(pool_), hostname(hostname_), port(port_) {}

OpflexClientConnection::~OpflexClientConnection() {}

const std::string& OpflexClientConnection::getName() { return pool->getName(); }
const std::string& OpflexClientConnection::getDomain() { return pool->getDomain(); }

void OpflexClientConnection::messagesReady() { pool->messagesReady(); }

void OpflexClientConnection::notifyReady() { pool->updatePeerStatus(hostname, port, PeerStatusListener::READY); }

void OpflexClientConnection::connect() {
    if (started) return;
    started = true;
    active = true;
    pool->updatePeerStatus(hostname, port, PeerStatusListener::CONNECTING);
    remote_peer = hostname + ":" + std::to_string(port);
    peer = zuve::Peer::create(hostname, std::to_string(port), on_state_change, this, loop_selector);
}

void OpflexClientConnection::disconnect() {
    if (!active) return;
    OF_LOG(8) << "[" << remote_peer << "] " << "Disconnecting";
    if (peer) peer->disconnect(false);
}

void OpflexClientConnection::close() {
    if (closing) return;
    OF_LOG(8) << "[" << remote_peer << "] " << "Closing";
    closing = true;
    pool->updatePeerStatus(hostname, port, PeerStatusListener::CLOSING);
    active = false;
    handler->disconnected();
    OpflexConnection::disconnect();
    if (peer) {
        peer->destroy(false);
    } else {
        // Never started: no transport will report its end.
        pool->connectionClosed(this);
    }
}

void OpflexClientConnection::backOff() {
    uint64_t now = uv_now(pool->getLoop());
    if (now >= backoffDeadline) {
        backoff = 1;
    } else if (backoff < kMaxBackoffSec / 2) {
        backoff++;
        OF_LOG(10) << "[" << remote_peer << "] " << "waiting " << backoff << " seconds before reconnect";
    } else {
        backoff = kMaxBackoffSec;
        OF_LOG(10) << "[" << remote_peer << "] " << "waiting " << backoff << " seconds before reconnect";
    }
    // The loop's retry step makes up the first second.
    using zuve::comms::internal::CommunicationPeer;
    if (CommunicationPeer* cp = dynamic_cast<CommunicationPeer*>(peer)) cp->holdRetryUntil(now + (backoff - 1) * 1000);
}

void OpflexClientConnection::connectionFailure() {
    if (!closing) {
        disconnect();
        if (!closing && failures > 2 && !pool->isConfiguredPeer(hostname, port)) {
            OF_LOG(11) << "[" << remote_peer << "] " << "Giving up on bootstrapped peer after " << failures
                       << " failures";
            OpflexPool* p = pool;
            close();
            p->addConfiguredPeers();
            return;
        }
    }
    ++failures;
}

uv_loop_t* OpflexClientConnection::loop_selector(void* data) {
    return static_cast<OpflexClientConnection*>(data)->pool->getLoop();
}

void OpflexClientConnection::on_state_change(zuve::Peer* p, void* data, zuve::StateChange::To stateChange,
                                             int error) {
    (void)p;
    OpflexClientConnection* conn = static_cast<OpflexClientConnection*>(data);
    switch (stateChange) {
    case zuve::StateChange::CONNECT:
        OF_LOG(9) << "[" << conn->remote_peer << "] " << "New client connection";
        conn->active = true;
        conn->backoffDeadline = uv_now(conn->pool->getLoop()) + conn->backoff * 1000;
        if (conn->pool->getClientCtx())
            zuve::transport::ZeroCopyOpenSSL::attachTransport(conn->peer, conn->pool->getClientCtx(), false);
        conn->pool->updatePeerStatus(conn->hostname, conn->port, PeerStatusListener::CONNECTED);
        conn->handler->connected();
        if (conn->peer) conn->peer->startKeepAlive(kKeepAliveBeginMs, kKeepAliveRepeatMs, kKeepAliveIntervalMs);
        conn->failures = 0;
        break;
    case zuve::StateChange::DISCONNECT:
        OF_LOG(9) << "[" << conn->remote_peer << "] " << "Disconnected";
        conn->active = false;
        conn->backOff();
        conn->handler->disconnected();
        conn->cleanup();
        if (!conn->closing) conn->pool->updatePeerStatus(conn->hostname, conn->port, PeerStatusListener::CONNECTING);
        break;
    case zuve::StateChange::FAILURE:
        OF_LOG(11) << "[" << conn->remote_peer << "] " << "Connection error: " << uv_strerror(error);
        conn->connectionFailure();
        break;
    case zuve::StateChange::TRANSPORT_FAILURE: {
        char buf[120];
        ERR_error_string_n(static_cast<unsigned long>(static_cast<unsigned int>(error)), buf, sizeof buf);
        OF_LOG(11) << "[" << conn->remote_peer << "] " << "SSL Connection error: " << buf;
        conn->connectionFailure();
        break;
    }
    case zuve::StateChange::DELETE:
        OF_LOG(9) << "[" << conn->remote_peer << "] " << "Connection closed";
        conn->peer = nullptr;
        conn->pool->connectionClosed(conn);
        break;
    default:
        break;
    }
}

}  // namespace internal
}  // namespace engine
}  // namespace opflex
