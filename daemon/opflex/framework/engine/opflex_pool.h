// The agent's connections to its OpFlex peers and the client thread they run
// on: one client connection per (host, port), the configured peers apart from
// the learned ones, the roles each peer plays with a master per role, outbound
// requests to every ready connection of a role, and peer status and health
// reported to the registered listeners.
//
// Lock order: the pool's recursive lock before a connection's write-queue
// lock. Peer-status listeners may be called while the calling thread holds
// the pool's lock through an outer operation (a connection started by the
// connection wake-up reports its status from inside it).
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>
#include <uv.h>

#include "opflex/framework/comms/zero_copy_openssl.h"
#include "opflex/framework/engine/handler_factory.h"
#include "opflex/framework/engine/opflex_message.h"
#include "opflex/framework/ofcore/peer_status_listener.h"

namespace opflex {
namespace engine {
namespace internal {

class OpflexClientConnection;

class OpflexPool {
public:
    typedef std::pair<std::string, int> peer_name_t;
    typedef boost::unordered_set<peer_name_t> peer_name_set_t;

    explicit OpflexPool(HandlerFactory& factory);
    ~OpflexPool();
    OpflexPool(const OpflexPool&) = delete;
    OpflexPool& operator=(const OpflexPool&) = delete;

    void setOpflexIdentity(const std::string& name, const std::string& domain);
    const std::string& getName() const { return name; }
    const std::string& getDomain() const { return domain; }

    // Clients verify their peers against the CA file or directory; throws
    // std::runtime_error "Could not enable SSL" when no context can be made.
    void enableSSL(const std::string& caStorePath, bool verifyPeers);
    zuve::transport::ZeroCopyOpenSSL::Ctx* getClientCtx() const { return clientCtx; }

    // Throws std::runtime_error when the client thread cannot be made.
    void start();
    void stop();

    void addPeer(const std::string& hostname, int port, bool configured);
    // Stores conn as the connection of its own peer; a connection it
    // replaces is closed (its transport's end frees it).
    void addPeer(OpflexClientConnection* conn);
    void addConfiguredPeers();
    bool isConfiguredPeer(const std::string& hostname, int port);
    OpflexClientConnection* getPeer(const std::string& hostname, int port);
    // Closes every connection whose peer is neither in peers nor configured.
    void validatePeerSet(const peer_name_set_t& peers);
    // Throws std::out_of_range when conn is not in the pool.
    void setRoles(OpflexClientConnection* conn, uint8_t roles);
    size_t getRoleCount(ofcore::OFConstants::OpflexRole role);
    OpflexClientConnection* getMasterForRole(ofcore::OFConstants::OpflexRole role);
    // Takes ownership of message: a copy to every ready connection of the
    // role, the message itself to the last; dropped when none is ready.
    void sendToRole(OpflexMessage* message, ofcore::OFConstants::OpflexRole role, bool sync = false);

    void connectionClosed(OpflexClientConnection* conn);
    void messagesReady();
    void updatePeerStatus(const std::string& hostname, int port, ofcore::PeerStatusListener::PeerStatus status);
    // Before start only; not owned.
    void registerPeerStatusListener(ofcore::PeerStatusListener* listener);

    uv_loop_t* getLoop() { return &client_loop; }
    ofcore::PeerStatusListener::Health getHealth();
    size_t connectionCount();

private:
    struct ConnData {
        OpflexClientConnection* conn = nullptr;
        uint8_t roles = 0;
    };
    struct RoleData {
        std::set<OpflexClientConnection*> conns;
        OpflexClientConnection* curMaster = nullptr;
    };
    typedef boost::unordered_map<peer_name_t, ConnData> conn_map_t;

    void doAddPeer(const std::string& hostname, int port);
    void doRemovePeer(const std::string& hostname, int port);
    void doConnectionClosed(OpflexClientConnection* conn);
    void doSetRoles(ConnData& cd, uint8_t roles);
    void updateRole(ConnData& cd, uint8_t newroles, ofcore::OFConstants::OpflexRole role);

    static void client_thread_func(void* pool);
    static void on_conn_async(uv_async_t* handle);
    static void on_cleanup_async(uv_async_t* handle);
    static void on_writeq_async(uv_async_t* handle);

    HandlerFactory& factory;
    std::string name;
    std::string domain;
    zuve::transport::ZeroCopyOpenSSL::Ctx* clientCtx = nullptr;
    uv_mutex_t conn_mutex;
    uv_key_t conn_mutex_key;
    peer_name_set_t configured_peers;
    conn_map_t connections;
    std::map<uint8_t, RoleData> roles;
    std::atomic<bool> active{false};
    uv_loop_t client_loop;
    uv_thread_t client_thread;
    bool threadRunning = false;
    uv_async_t conn_async;
    uv_async_t cleanup_async;
    uv_async_t writeq_async;
    std::list<ofcore::PeerStatusListener*> peerStatusListeners;
    ofcore::PeerStatusListener::Health health = ofcore::PeerStatusListener::DOWN;
};

}  // namespace internal
}  // namespace engine
}  // namespace opflex
