// The engine's side of the OpFlex exchange with one peer: it owns the
// protocol handler, numbers the requests it sends (from 1, never reused) and
// keeps the messages queued from other threads, each with the generation it
// was queued in, so that a cleanup drops what belonged to a connection gone.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include <uv.h>

#include "opflex/framework/comms/zuve_peer.h"

namespace opflex {
namespace engine {
namespace internal {

class HandlerFactory;
class OpflexHandler;
class OpflexMessage;

class OpflexConnection {
public:
    // The handler comes from factory, for this connection.
    explicit OpflexConnection(HandlerFactory& factory);
    virtual ~OpflexConnection();
    OpflexConnection(const OpflexConnection&) = delete;
    OpflexConnection& operator=(const OpflexConnection&) = delete;

    virtual void connect() {}
    // Drops the transport; the connection reconnects later.
    virtual void disconnect() { cleanup(); }
    // Ends the connection for good.
    virtual void close() { disconnect(); }
    virtual const std::string& getName() = 0;
    virtual const std::string& getDomain() = 0;
    virtual bool isReady();
    // The peer's text for log lines.
    virtual const std::string& getRemotePeer() = 0;
    // Takes ownership of message. sync: written at once (on the loop's thread
    // only); else queued, from any thread, for processWriteQueue.
    virtual void sendMessage(OpflexMessage* message, bool sync = false);
    virtual OpflexHandler* getHandler() { return handler; }
    virtual void messagesReady() = 0;
    virtual zuve::Peer* getPeer() = 0;
    // Drops every queued message and starts a new generation.
    virtual void cleanup();
    virtual void notifyReady() {}

    // Writes the queued messages of the current generation, in order.
    void processWriteQueue();
    // The TLS library's set-up, once per process.
    static void initSSL();

    uint64_t nextRequestId() const { return request_id; }
    size_t queued();

protected:
    void doWrite(OpflexMessage* message);

    OpflexHandler* handler;

private:
    struct Entry {
        OpflexMessage* message;
        uint64_t generation;
    };
    uint64_t request_id = 1;
    uint64_t write_generation = 0;
    std::list<Entry> write_queue;
    uv_mutex_t queue_mutex;
};

}  // namespace internal
}  // namespace engine
}  // namespace opflex
