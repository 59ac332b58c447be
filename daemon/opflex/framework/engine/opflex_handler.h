// The base of the OpFlex protocol handlers: one operation per method and
// message kind, with defaults (a request is refused as unsupported, a result
// nobody expects drops the transport, an error is logged), the connection
// events and the error helpers. Received OpFlex messages are dispatched here.
#pragma once
#include <atomic>
#include <string>

#include <rapidjson/document.h>

#include "opflex/framework/engine/opflex_connection.h"

namespace opflex {
namespace engine {
namespace internal {

// Keeps the protocol's operations in one table and builds the handler interface from it. Each row
// gives a name followed by the request, response and error texts that the default handlers log.
// OpflexHandler expands the rows into virtual functions, and a subclass overrides those it takes
// part in. Connection events arrive through separate hooks, and the state they lead to is what the
// connection's isReady reports.
#define OF_HANDLER_METHODS(X)                                                                             \
    X(SendIdentity, "Send Identity Request", "Send Identity Response", "Send Identity")                  \
    X(PolicyResolve, "Policy Resolve Request", "Policy Resolve Response", "Policy Resolve")              \
    X(PolicyUnresolve, "Policy Unresolve Request", "Policy Unresolve Response", "Policy Unresolve")      \
    X(PolicyUpdate, "Policy Update Request", "Policy Update Response", "Policy Update")                  \
    X(EPDeclare, "Endpoint Declare Request", "Endpoint Declare Response", "Endpoint Declare")            \
    X(EPUndeclare, "Endpoint Undeclare Request", "Endpoint Undeclare Response", "Endpoint Undeclare")    \
    X(EPResolve, "Endpoint Resolve Request", "Endpoint Resolve Response", "Endpoint Resolve")            \
    X(EPUnresolve, "Endpoint Unresolve Request", "Endpoint Unresolve Response", "Endpoint Unresolve")    \
    X(EPUpdate, "Endpoint Update Request", "Endpoint Update Response", "Endpoint Update")                \
    X(StateReport, "State Report Request", "State Report Response", "State Report")

// Belongs to one OpflexConnection, which creates it through the factory and deletes it in its own
// destructor, through this base type.
class OpflexHandler {
public:
    // The connected hook does not change the state by itself here; a subclass moves it with
    // setState, and only READY makes isReady true.
    enum ConnectionState { DISCONNECTED = 0, CONNECTED = 1, READY = 2 };

    explicit OpflexHandler(OpflexConnection* conn) : conn_(conn) {}
    virtual ~OpflexHandler() = default;
    OpflexHandler(const OpflexHandler&) = delete;
    OpflexHandler& operator=(const OpflexHandler&) = delete;

    virtual void connected() {}
    // An override has to tolerate repeated calls: OpflexClientConnection calls this from close and
    // again when the transport reports the disconnect.
    virtual void disconnected() {}
    virtual void ready() {}

// Makes three functions from a row: EPResolve becomes handleEPResolveReq, handleEPResolveRes and
// handleEPResolveErr. Only the request form receives an id, because it is the one that must be
// answered.
#define OF_HANDLER_DECLARE(NAME, REQ, RES, ERR)                                            \
    virtual void handle##NAME##Req(const rapidjson::Value& id, const rapidjson::Value&) { \
        handleUnsupportedReq(id, REQ);                                                     \
    }                                                                                      \
    virtual void handle##NAME##Res(const rapidjson::Value&) { handleUnexpected(RES); }     \
    virtual void handle##NAME##Err(const rapidjson::Value& payload) { handleError(payload, ERR); }
    // Ten rows give thirty functions; a new row adds its three without further edits here.
    OF_HANDLER_METHODS(OF_HANDLER_DECLARE)
#undef OF_HANDLER_DECLARE

    virtual void handleError(const rapidjson::Value& payload, const std::string& type);
    virtual void handleUnexpected(const std::string& type);
    virtual void handleUnsupportedReq(const rapidjson::Value& id, const std::string& type);
    virtual void sendErrorRes(const rapidjson::Value& id, const std::string& code, const std::string& message);

    void setState(ConnectionState state);
    // Read from other threads (through the connection's isReady).
    ConnectionState getState() const { return state_.load(); }
    OpflexConnection* getConnection() const { return conn_; }

protected:
    // Not owned; the connection outlives its handler.
    OpflexConnection* conn_;
    std::atomic<ConnectionState> state_{DISCONNECTED};
};

}  // namespace internal
}  // namespace engine
}  // namespace opflex
