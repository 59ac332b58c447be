/*
 * Keeps the client connections of an OpFlex peer, one current connection per host and port, and
 * the roles each one plays. start runs a libuv loop on its own thread, and other threads wake it
 * through three async handles: one to connect, one to flush write queues and one to shut down. The
 * connection map, the role sets and the health value are guarded by conn_mutex, and the do...
 * methods and updateRole expect the caller to hold it. Public methods call each other with the
 * mutex held, so the guard has to allow nested locking through the thread key.
 */
#include "opflex/framework/engine/opflex_pool.h"

#include <pthread.h>
#include <signal.h>

#include <stdexcept>
#include <vector>

#include "opflex/framework/engine/opflex_client_connection.h"
#include "opflex/framework/logging/logger.h"
#include "opflex/framework/logging/recursive_lock_guard.h"

namespace opflex {
namespace engine {
namespace internal {

using ofcore::PeerStatusListener;
using ofcore::OFConstants::OpflexRole;
using util::RecursiveLockGuard;

OpflexPool::OpflexPool(HandlerFactory& factory_) : factory(factory_) {
    uv_mutex_init(&conn_mutex);
    uv_key_create(&conn_mutex_key);
}

// Does not stop the client thread, so stop must come first if start was called.
OpflexPool::~OpflexPool() {
    uv_key_delete(&conn_mutex_key);
    uv_mutex_destroy(&conn_mutex);
    delete clientCtx;
}

void OpflexPool::setOpflexIdentity(const std::string& name_, const std::string& domain_) {
    name = name_;
    domain = domain_;
}

void OpflexPool::enableSSL(const std::string& caStorePath, bool verifyPeers) {
    (void)verifyPeers;
    OpflexConnection::initSSL();
    // A second call replaces the earlier context. If creation fails, clientCtx is left null, which
    // the destructor can delete without harm.
    delete clientCtx;
    clientCtx = zuve::transport::ZeroCopyOpenSSL::Ctx::createCtx(caStorePath.c_str(), nullptr);
    if (!clientCtx) throw std::runtime_error("Could not enable SSL");
}

void OpflexPool::client_thread_func(void* p) {
    OpflexPool* pool = static_cast<OpflexPool*>(p);
    // A write to a peer that went away fails with EPIPE here instead of
    // raising SIGPIPE, which would end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Returns once the loop has no active handles left, which on_cleanup_async brings about by
    // closing the async handles.
    uv_run(&pool->client_loop, UV_RUN_DEFAULT);
}

void OpflexPool::start() {
    // A second start without a stop in between does nothing, so the loop and its handles are not
    // initialized twice.
    if (active) return;
    active = true;
    uv_loop_init(&client_loop);
    zuve::initLoop(&client_loop);
    // The data pointers and handles are set before the thread exists, so no callback can run
    // without its pool.
    conn_async.data = this;
    cleanup_async.data = this;
    writeq_async.data = this;
    uv_async_init(&client_loop, &conn_async, on_conn_async);
    uv_async_init(&client_loop, &cleanup_async, on_cleanup_async);
    uv_async_init(&client_loop, &writeq_async, on_writeq_async);
    int rc = uv_thread_create(&client_thread, client_thread_func, this);
    // Recorded before the throw, because the pool stays active after a failure and stop must know
    // that there is no thread to join.
    threadRunning = rc == 0;
    if (rc < 0) throw std::runtime_error(std::string("Could not create client thread: ") + uv_strerror(rc));
}

void OpflexPool::stop() {
    if (!active) return;
    // Cleared before the wake-up: from here on no peer is added, and each connection that closes
    // triggers another cleanup pass.
    active = false;
    uv_async_send(&cleanup_async);
    // Without a thread the loop still holds open handles, so it is run here on the calling thread
    // until cleanup has closed them. Only then can uv_loop_close succeed.
    if (threadRunning)
        uv_thread_join(&client_thread);
    else
        uv_run(&client_loop, UV_RUN_DEFAULT);
    threadRunning = false;
    uv_loop_close(&client_loop);
}

void OpflexPool::on_conn_async(uv_async_t* handle) {
    OpflexPool* pool = static_cast<OpflexPool*>(handle->data);
    if (!pool->active) return;
    RecursiveLockGuard guard(&pool->conn_mutex, &pool->conn_mutex_key);
    // The pointers are copied out first, so the map may change during the connect calls without
    // breaking the walk.
    std::vector<OpflexClientConnection*> conns;
    for (auto& e : pool->connections)
        if (e.second.conn) conns.push_back(e.second.conn);
    for (OpflexClientConnection* c : conns) c->connect();
}

void OpflexPool::on_writeq_async(uv_async_t* handle) {
    OpflexPool* pool = static_cast<OpflexPool*>(handle->data);
    RecursiveLockGuard guard(&pool->conn_mutex, &pool->conn_mutex_key);
    // libuv may merge several sends into one callback, so the callback cannot tell which
    // connection has messages and goes through them all.
    for (auto& e : pool->connections)
        if (e.second.conn) e.second.conn->processWriteQueue();
}

void OpflexPool::on_cleanup_async(uv_async_t* handle) {
    OpflexPool* pool = static_cast<OpflexPool*>(handle->data);
    RecursiveLockGuard guard(&pool->conn_mutex, &pool->conn_mutex_key);
    std::vector<OpflexClientConnection*> conns;
    for (auto& e : pool->connections)
        if (e.second.conn) conns.push_back(e.second.conn);
    // Closing may remove entries from the map, hence the copy made above.
    for (OpflexClientConnection* c : conns) c->close();
    // Shutdown takes several passes. While entries remain the handles stay open, because
    // connectionClosed still needs cleanup_async to start the next pass; with two connections
    // left, the handles are closed only in a pass that finds both gone.
    if (!pool->connections.empty()) return;
    guard.release();
    OF_LOG(6) << "uv_close(" << "(uv_handle_t*)&pool->writeq_async" << "=" << static_cast<void*>(&pool->writeq_async)
              << ", " << "NULL" << "=" << static_cast<void*>(nullptr) << ")";
    uv_close(reinterpret_cast<uv_handle_t*>(&pool->writeq_async), nullptr);
    OF_LOG(6) << "uv_close(" << "(uv_handle_t*)&pool->conn_async" << "=" << static_cast<void*>(&pool->conn_async)
              << ", " << "NULL" << "=" << static_cast<void*>(nullptr) << ")";
    uv_close(reinterpret_cast<uv_handle_t*>(&pool->conn_async), nullptr);
    OF_LOG(6) << "uv_close(" << "(uv_handle_t*)handle" << "=" << static_cast<void*>(handle) << ", " << "NULL"
              << "=" << static_cast<void*>(nullptr) << ")";
    uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
    zuve::finiLoop(&pool->client_loop);
}

void OpflexPool::addPeer(const std::string& hostname, int port, bool configured) {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    // Remembered even while the pool is inactive, so that addConfiguredPeers can open the peer
    // after start.
    if (configured) configured_peers.insert(std::make_pair(hostname, port));
    if (!active) return;
    doAddPeer(hostname, port);
    // The connection object is created on the calling thread, but connecting is left to the loop
    // thread.
    uv_async_send(&conn_async);
}

void OpflexPool::addPeer(OpflexClientConnection* conn) {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    ConnData& cd = connections[std::make_pair(conn->getHostname(), conn->getPort())];
    if (cd.conn) {
        OF_LOG(11) << "Connection for " << conn->getHostname() << ":" << conn->getPort() << " already exists";
        OpflexClientConnection* old = cd.conn;
        // The old connection must leave the role sets before the entry points to the new one,
        // because doSetRoles works on the connection the entry holds.
        doSetRoles(cd, 0);
        cd.conn = conn;
        // Its end (connectionClosed) finds the entry holding another
        // connection and only frees it.
        old->close();
    } else {
        cd.conn = conn;
    }
}

void OpflexPool::addConfiguredPeers() {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    std::vector<peer_name_t> peers(configured_peers.begin(), configured_peers.end());
    // Passes false because these peers are already in the configured set; a peer with a live entry
    // is left as it is.
    for (const peer_name_t& p : peers) addPeer(p.first, p.second, false);
}

bool OpflexPool::isConfiguredPeer(const std::string& hostname, int port) {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    return configured_peers.count(std::make_pair(hostname, port)) != 0;
}

OpflexClientConnection* OpflexPool::getPeer(const std::string& hostname, int port) {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    auto it = connections.find(std::make_pair(hostname, port));
    return it == connections.end() ? nullptr : it->second.conn;
}

void OpflexPool::validatePeerSet(const peer_name_set_t& peers) {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    std::vector<OpflexClientConnection*> stale;
    for (auto& e : connections) {
        if (!e.second.conn) continue;
        peer_name_t p(e.second.conn->getHostname(), e.second.conn->getPort());
        // Configured peers survive even if the domain's list omits them. With A configured,
        // connections to A, B and C and a list holding only B, just C is closed.
        if (peers.count(p) || configured_peers.count(p)) continue;
        stale.push_back(e.second.conn);
    }
    for (OpflexClientConnection* c : stale) {
        OF_LOG(9) << "Removing stale peer connection: " << c->getHostname() << ":" << c->getPort();
        c->close();
    }
}

void OpflexPool::doAddPeer(const std::string& hostname, int port) {
    if (!active) return;
    // The lookup creates the entry if it is absent, and the code below then fills it, so the
    // inactive check has to come first.
    ConnData& cd = connections[std::make_pair(hostname, port)];
    if (cd.conn) {
        OF_LOG(8) << "Connection for " << hostname << ":" << port << " already exists; not adding peer.";
        return;
    }
    OF_LOG(9) << "Adding peer " << hostname << ":" << port;
    cd.conn = new OpflexClientConnection(factory, this, hostname, port);
}

void OpflexPool::doRemovePeer(const std::string& hostname, int port) {
    auto it = connections.find(std::make_pair(hostname, port));
    if (it == connections.end()) return;
    // The role sets hold bare pointers, so the connection is taken out of them before its entry
    // goes.
    if (it->second.conn) doSetRoles(it->second, 0);
    connections.erase(it);
}

void OpflexPool::doConnectionClosed(OpflexClientConnection* conn) {
    auto it = connections.find(std::make_pair(conn->getHostname(), conn->getPort()));
    // The entry is removed only if it still holds this connection; otherwise the connection that
    // replaced it would lose its place. The object is deleted in both cases, so the caller must
    // not touch it afterwards.
    if (it != connections.end() && it->second.conn == conn) doRemovePeer(conn->getHostname(), conn->getPort());
    delete conn;
}

void OpflexPool::connectionClosed(OpflexClientConnection* conn) {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    doConnectionClosed(conn);
    guard.release();
    // Starts the next cleanup pass during shutdown, since this may have been the last entry.
    if (!active) uv_async_send(&cleanup_async);
}

void OpflexPool::messagesReady() { uv_async_send(&writeq_async); }

// Brings one role bit of the entry and the role's connection set into step; a bit that does not
// change costs nothing. Going from roles 6 to 2 leaves POLICY_REPOSITORY alone and removes the
// connection from ENDPOINT_REGISTRY. A cached master is cleared with it, so no dangling pointer
// stays behind, and an empty set is erased, so a missing map entry means that nobody plays the
// role.
void OpflexPool::updateRole(ConnData& cd, uint8_t newroles, OpflexRole role) {
    if ((cd.roles & role) && !(newroles & role)) {
        auto it = roles.find(role);
        if (it != roles.end()) {
            if (it->second.curMaster == cd.conn) it->second.curMaster = nullptr;
            it->second.conns.erase(cd.conn);
            if (it->second.conns.empty()) roles.erase(it);
        }
        cd.roles &= static_cast<uint8_t>(~role);
    } else if (!(cd.roles & role) && (newroles & role)) {
        roles[role].conns.insert(cd.conn);
        cd.roles |= role;
    }
}

void OpflexPool::doSetRoles(ConnData& cd, uint8_t newroles) {
    // Each role must be listed here: a bit without its own call would be dropped silently.
    updateRole(cd, newroles, ofcore::OFConstants::POLICY_ELEMENT);
    updateRole(cd, newroles, ofcore::OFConstants::POLICY_REPOSITORY);
    updateRole(cd, newroles, ofcore::OFConstants::ENDPOINT_REGISTRY);
    updateRole(cd, newroles, ofcore::OFConstants::OBSERVER);
}

void OpflexPool::setRoles(OpflexClientConnection* conn, uint8_t newroles) {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    auto it = connections.find(std::make_pair(conn->getHostname(), conn->getPort()));
    if (it == connections.end()) throw std::out_of_range("Unable to find key in unordered_map.");
    // A connection replaced by another plays no role.
    if (it->second.conn != conn) return;
    doSetRoles(it->second, newroles);
}

// Counts the connections registered for the role whether or not they are ready, unlike sendToRole,
// which picks only ready ones.
size_t OpflexPool::getRoleCount(OpflexRole role) {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    auto it = roles.find(role);
    return it == roles.end() ? 0 : it->second.conns.size();
}

OpflexClientConnection* OpflexPool::getMasterForRole(OpflexRole role) {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    auto it = roles.find(role);
    if (it == roles.end()) return nullptr;
    RoleData& rd = it->second;
    // The last choice is kept while it stays ready, so callers do not hop between peers. Otherwise
    // the first ready connection in the set takes over; null means that none is ready.
    if (rd.curMaster && rd.curMaster->isReady()) return rd.curMaster;
    for (OpflexClientConnection* c : rd.conns) {
        if (c->isReady()) {
            rd.curMaster = c;
            return c;
        }
    }
    return nullptr;
}

// Takes ownership of the message in every case: it is deleted when nobody can receive it and
// handed on otherwise.
void OpflexPool::sendToRole(OpflexMessage* message, OpflexRole role, bool sync) {
    if (!active) {
        delete message;
        return;
    }
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    auto it = roles.find(role);
    if (it == roles.end()) {
        delete message;
        return;
    }
    std::vector<OpflexClientConnection*> ready;
    for (OpflexClientConnection* c : it->second.conns)
        if (c->isReady()) ready.push_back(c);
    if (ready.empty()) {
        delete message;
        return;
    }
    // Each connection needs a message of its own, so all but the last get a clone and the last
    // gets the original: three ready connections cost two clones. The list is not empty here,
    // which back() relies on.
    for (size_t i = 0; i + 1 < ready.size(); ++i) ready[i]->sendMessage(message->clone(), sync);
    ready.back()->sendMessage(message, sync);
}

void OpflexPool::updatePeerStatus(const std::string& hostname, int port, PeerStatusListener::PeerStatus status) {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    PeerStatusListener::Health h = PeerStatusListener::DOWN;
    if (!connections.empty()) {
        h = PeerStatusListener::HEALTHY;
        for (auto& e : connections) {
            if (e.second.conn && e.second.conn->isReady()) continue;
            h = h == PeerStatusListener::HEALTHY ? PeerStatusListener::DEGRADED : PeerStatusListener::DOWN;
        }
    }
    // Compared and stored under the lock, so that one change of health is seen by one caller only.
    bool changed = h != health;
    health = h;
    // Released before the callbacks, so a listener may call back into the pool and other threads
    // are not held up by it.
    guard.release();
    for (PeerStatusListener* l : peerStatusListeners) l->peerStatusUpdated(hostname, port, status);
    if (changed)
        for (PeerStatusListener* l : peerStatusListeners) l->healthUpdated(h);
}

// Only the pointer is kept, so the listener must outlive the pool's status updates.
void OpflexPool::registerPeerStatusListener(PeerStatusListener* listener) { peerStatusListeners.push_back(listener); }

PeerStatusListener::Health OpflexPool::getHealth() {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    return health;
}

// Counts map entries, so connections that are not yet ready are included, while one replaced
// through addPeer is not.
size_t OpflexPool::connectionCount() {
    RecursiveLockGuard guard(&conn_mutex, &conn_mutex_key);
    return connections.size();
}

}  // namespace internal
}  // namespace engine
}  // namespace opflex
