// JSON-RPC messages this side sends: the envelope {"id", "method" (requests
// only), payload key and payload} written straight into the peer's send
// queue, then the frame's NUL.
#pragma once
#include <cstdint>

#include <boost/function.hpp>
#include <rapidjson/document.h>

#include "opflex/framework/comms/rpc_message.h"

namespace zuve {
namespace rpc {

// Writes a message's payload; false when it could not.
typedef boost::function<bool(Writer&)> PayloadGenerator;

class OutboundMessage : public Message, public virtual Identifier {
public:
    OutboundMessage(const zuve::Peer& peer, PayloadGenerator payloadGenerator);
    ~OutboundMessage() override = default;

    virtual const char* getPayloadKey() const = 0;
    virtual bool isRequest() const = 0;
    virtual bool emitMethod(Writer& writer) const = 0;

    bool Accept(Writer& writer) const;
    // Queues the message and its NUL and starts the write: false, with
    // FAILURE -107 to the owner, when the peer is not connected.
    bool send();

protected:
    PayloadGenerator payloadGenerator_;
    const uint64_t started_;
};

class OutboundRequest : public OutboundMessage, public LocalIdentifier {
public:
    OutboundRequest(const zuve::Peer& peer, PayloadGenerator payloadGenerator, const MethodName* method,
                    uint64_t reqId)
        : OutboundMessage(peer, payloadGenerator), LocalIdentifier(method, reqId) {}
    const char* getPayloadKey() const override { return kPayloadKey[0]; }
    bool isRequest() const override { return true; }
    bool emitMethod(Writer& writer) const override;
    using OutboundMessage::send;
    bool send(const zuve::Peer& peer);
};

class OutboundResponse : public OutboundMessage, public RemoteIdentifier {
public:
    OutboundResponse(const zuve::Peer& peer, PayloadGenerator payloadGenerator, const rapidjson::Value& id)
        : OutboundMessage(peer, payloadGenerator), RemoteIdentifier(id) {}
    ~OutboundResponse() override = default;
    bool isRequest() const override { return false; }
    bool emitMethod(Writer&) const override { return true; }
    virtual bool isError() const = 0;
};

class OutboundResult : public OutboundResponse {
public:
    using OutboundResponse::OutboundResponse;
    const char* getPayloadKey() const override { return kPayloadKey[1]; }
    bool isError() const override { return false; }
};

class OutboundError : public OutboundResponse {
public:
    using OutboundResponse::OutboundResponse;
    const char* getPayloadKey() const override { return kPayloadKey[2]; }
    bool isError() const override { return true; }
};

template <const MethodName* M>
class OutReq : public OutboundRequest {
public:
    OutReq(const zuve::Peer& peer, PayloadGenerator payloadGenerator, uint64_t reqId)
        : OutboundRequest(peer, payloadGenerator, M, reqId) {}
    const char* requestMethod() const override { return M->name; }
    const MethodName* getMethodName() const override { return M; }
};

// Writes a received value, deep and unchanged.
class GeneratorFromValue {
public:
    explicit GeneratorFromValue(const rapidjson::Value& value) : value_(value) {}
    bool operator()(Writer& writer) const { return value_.Accept(writer); }

private:
    const rapidjson::Value& value_;
};

}  // namespace rpc
}  // namespace zuve
