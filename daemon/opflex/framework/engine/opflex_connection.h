// An OpFlex connection as its protocol handler sees it: what a handler may
// ask of the connection that owns it and its peer.
#pragma once
#include <string>

#include "opflex/framework/comms/zuve_peer.h"

namespace opflex {
namespace engine {
namespace internal {

class OpflexHandler;
class OpflexMessage;

class OpflexConnection {
public:
    OpflexConnection() = default;
    virtual ~OpflexConnection() = default;
    OpflexConnection(const OpflexConnection&) = delete;
    OpflexConnection& operator=(const OpflexConnection&) = delete;

    virtual void connect() = 0;
    // Drops the transport; the connection reconnects later.
    virtual void disconnect() = 0;
    // Ends the connection for good.
    virtual void close() = 0;
    virtual const std::string& getName() = 0;
    virtual const std::string& getDomain() = 0;
    virtual bool isReady() = 0;
    // The peer's text for log lines.
    virtual const std::string& getRemotePeer() = 0;
    // Takes ownership of message.
    virtual void sendMessage(OpflexMessage* message, bool sync = false) = 0;
    virtual OpflexHandler* getHandler() = 0;
    virtual void messagesReady() = 0;
    virtual zuve::Peer* getPeer() = 0;
    virtual void cleanup() = 0;
    virtual void notifyReady() = 0;
};

}  // namespace internal
}  // namespace engine
}  // namespace opflex
