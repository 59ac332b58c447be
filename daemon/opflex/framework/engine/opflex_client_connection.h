// The outbound connection the pool makes for each peer address: it makes
// the transport peer on the pool's client loop, follows its state changes,
// wraps it in TLS when the pool has a client context, reports the peer's
// status to the pool, backs off from a peer whose connections keep ending
// soon after they came up, and gives up on a learned peer that keeps
// failing.
// Everything but construction and queued sends runs on the client thread.
#pragma once
#include <string>

#include "opflex/framework/engine/opflex_connection.h"

namespace opflex {
namespace engine {
namespace internal {

class OpflexPool;

class OpflexClientConnection : public OpflexConnection {
public:
    OpflexClientConnection(HandlerFactory& handlerFactory, OpflexPool* pool, const std::string& hostname, int port);
    ~OpflexClientConnection() override;

    void connect() override;
    void disconnect() override;
    void close() override;
    const std::string& getName() override;
    const std::string& getDomain() override;
    const std::string& getRemotePeer() override { return remote_peer; }
    void messagesReady() override;
    zuve::Peer* getPeer() override { return peer; }
    void notifyReady() override;

    const std::string& getHostname() const { return hostname; }
    int getPort() const { return port; }
    OpflexPool* getPool() const { return pool; }
    int getFailureCount() const { return failures; }

    static void on_state_change(zuve::Peer* p, void* data, zuve::StateChange::To stateChange, int error);
    static uv_loop_t* loop_selector(void* data);

private:
    void connectionFailure();
    void backOff();

    OpflexPool* pool;
    std::string hostname;
    int port;
    std::string remote_peer;
    zuve::Peer* peer = nullptr;
    bool started = false;
    bool active = false;
    bool closing = false;
    int failures = 0;
    // The reconnect back-off (s): a connection that ends sooner than the
    // back-off after it came up makes the next wait longer.
    uint64_t backoff = 0;
    uint64_t backoffDeadline = 0;  // loop time (ms)
};

}  // namespace internal
}  // namespace engine
}  // namespace opflex
