// The outbound connection the pool makes for each peer address: it makes
// the transport peer on the pool's client loop, follows its state changes,
// wraps it in TLS when the pool has a client context, reports the peer's
// status to the pool and gives up on a learned peer that keeps failing.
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

    OpflexPool* pool;
    std::string hostname;
    int port;
    std::string remote_peer;
    zuve::Peer* peer = nullptr;
    bool started = false;
    bool active = false;
    bool closing = false;
    int failures = 0;
};

}  // namespace internal
}  // namespace engine
}  // namespace opflex
