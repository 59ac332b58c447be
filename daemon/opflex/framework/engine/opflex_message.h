// The OpFlex messages the engine sends: a method name, a kind (request,
// response, error response), the id of the request answered, and a payload
// each class writes. Also the roles of an OpFlex peer and the wrapper that
// lets the JSON-RPC layer write a message's payload.
#pragma once
#include <cstdint>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "opflex/framework/comms/rpc_identifier.h"
#include "opflex/framework/comms/zuve_peer.h"

namespace opflex {
namespace ofcore {
namespace OFConstants {
enum OpflexRole {
    POLICY_ELEMENT = 1,
    POLICY_REPOSITORY = 2,
    ENDPOINT_REGISTRY = 4,
    OBSERVER = 8,
};
}  // namespace OFConstants
}  // namespace ofcore

namespace engine {
namespace internal {

typedef rapidjson::Writer<rapidjson::StringBuffer> StringWriter;

class OpflexMessage {
public:
    enum MessageType { REQUEST = 0, RESPONSE = 1, ERROR_RESPONSE = 2 };

    // id: the received id this message answers, not owned, may be null.
    OpflexMessage(const std::string& method, MessageType type, const rapidjson::Value* id = nullptr)
        : method_(method), type_(type), id_(id) {}
    virtual ~OpflexMessage() = default;

    virtual OpflexMessage* clone() = 0;
    virtual void serializePayload(StringWriter& writer) = 0;
    virtual void serializePayload(zuve::rpc::Writer& writer) = 0;

    // The whole message as one JSON text followed by a NUL (counted in the
    // buffer's size); the caller owns the buffer.
    rapidjson::StringBuffer* serialize();

    const std::string& getMethod() const { return method_; }
    MessageType getType() const { return type_; }
    const rapidjson::Value* getId() const { return id_; }

protected:
    std::string method_;
    MessageType type_;
    const rapidjson::Value* id_;
};

class SendIdentityReq : public OpflexMessage {
public:
    SendIdentityReq(const std::string& name, const std::string& domain, uint8_t roles)
        : OpflexMessage("send_identity", REQUEST), name_(name), domain_(domain), roles_(roles) {}
    OpflexMessage* clone() override { return new SendIdentityReq(*this); }
    void serializePayload(StringWriter& writer) override;
    void serializePayload(zuve::rpc::Writer& writer) override;

private:
    template <typename W>
    void write(W& writer);
    std::string name_;
    std::string domain_;
    uint8_t roles_;
};

class ErrorRes : public OpflexMessage {
public:
    ErrorRes(const rapidjson::Value* id, const std::string& code, const std::string& message)
        : OpflexMessage("", ERROR_RESPONSE, id), code_(code), message_(message) {}
    OpflexMessage* clone() override { return new ErrorRes(*this); }
    void serializePayload(StringWriter& writer) override;
    void serializePayload(zuve::rpc::Writer& writer) override;

private:
    template <typename W>
    void write(W& writer);
    std::string code_;
    std::string message_;
};

class GenericOpflexMessage : public OpflexMessage {
public:
    using OpflexMessage::OpflexMessage;
    OpflexMessage* clone() override { return new GenericOpflexMessage(*this); }
    void serializePayload(StringWriter& writer) override { write(writer); }
    void serializePayload(zuve::rpc::Writer& writer) override { write(writer); }

private:
    template <typename W>
    void write(W& writer) {
        if (type_ == REQUEST) {
            writer.StartArray();
            writer.EndArray();
        } else {
            writer.StartObject();
            writer.EndObject();
        }
    }
};

// The payload generator of a JSON-RPC message carrying an OpFlex message.
class PayloadWrapper {
public:
    explicit PayloadWrapper(OpflexMessage* message) : message_(message) {}
    bool operator()(zuve::rpc::Writer& writer) const {
        message_->serializePayload(writer);
        return true;
    }

private:
    OpflexMessage* message_;
};

// Sends message on peer as the JSON-RPC message of its kind (a request
// numbered requestNumber, a result or an error with the message's id).
// False when the peer is not connected.
bool sendOpflexMessage(zuve::Peer& peer, OpflexMessage& message, uint64_t requestNumber);

}  // namespace internal
}  // namespace engine
}  // namespace opflex
