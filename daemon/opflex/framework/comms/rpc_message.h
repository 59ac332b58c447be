// JSON-RPC messages: the base every message shares (the peer it came from or
// goes to) and the received ones. A received message keeps references into
// the peer's parsed document; process() does its method's work once.
#pragma once
#include <cstdint>

#include <rapidjson/document.h>
#include <uv.h>

#include "opflex/framework/comms/method_name.h"
#include "opflex/framework/comms/rpc_identifier.h"
#include "opflex/framework/comms/zuve_peer.h"

namespace zuve {
namespace rpc {

class Message {
public:
    explicit Message(const zuve::Peer& peer) : peer_(&peer) {}
    virtual ~Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    uv_loop_t* getUvLoop() const;
    const zuve::Peer* getPeer() const { return peer_; }

    // The payload keys of requests, results and errors.
    static const char* const kPayloadKey[3];

protected:
    const zuve::Peer* peer_;
};

class InboundMessage : public Message {
public:
    InboundMessage(const zuve::Peer& peer, const rapidjson::Value& payload);
    virtual void process() const = 0;
    const rapidjson::Value& getPayload() const { return payload_; }
    uint64_t getReceived() const { return received_; }

protected:
    const rapidjson::Value& payload_;
    const uint64_t received_;
};

class InboundRequest : public InboundMessage, public RemoteIdentifier {
public:
    InboundRequest(const zuve::Peer& peer, const rapidjson::Value& params, const rapidjson::Value& id)
        : InboundMessage(peer, params), RemoteIdentifier(id) {}
};

class InboundResponse : public InboundMessage, public LocalIdentifier {
public:
    // id is an array that starts with the method name; its request number is
    // id[1], or 0 when id[1] is missing or not an unsigned integer.
    InboundResponse(const zuve::Peer& peer, const rapidjson::Value& payload, const rapidjson::Value& id);
    virtual bool isError() const = 0;
};

class InboundResult : public InboundResponse {
public:
    using InboundResponse::InboundResponse;
    bool isError() const override { return false; }
};

class InboundError : public InboundResponse {
public:
    using InboundResponse::InboundResponse;
    bool isError() const override { return true; }
};

// One class of each kind per method entry M of the method table.
template <const MethodName* M>
class InbReq : public InboundRequest {
public:
    InbReq(const zuve::Peer& peer, const rapidjson::Value& params, const rapidjson::Value& id);
    void process() const override;
    const char* requestMethod() const override { return nullptr; }
};

template <const MethodName* M>
class InbRes : public InboundResult {
public:
    InbRes(const zuve::Peer& peer, const rapidjson::Value& result, const rapidjson::Value& id);
    void process() const override;
};

template <const MethodName* M>
class InbErr : public InboundError {
public:
    InbErr(const zuve::Peer& peer, const rapidjson::Value& error, const rapidjson::Value& id);
    void process() const override;
};

}  // namespace rpc
}  // namespace zuve
