/*
 * Turns OpFlex messages into JSON in two ways that share one payload routine per class. The string
 * path builds a whole text in memory with serialize, while sendOpflexMessage hands the payload to
 * the JSON-RPC layer through a PayloadWrapper and lets that layer frame it. Both choose the frame
 * by the message's type, but they differ in the id they use when the message holds none.
 */
#include "opflex/framework/engine/opflex_message.h"

#include "opflex/framework/comms/rpc_outbound.h"

namespace opflex {
namespace engine {
namespace internal {

// The parameters are an array holding one object. Role names follow the table's order, so roles 6
// (2 + 4) gives ["policy_repository","endpoint_registry"] and roles 0 gives an empty array.
template <typename W>
void SendIdentityReq::write(W& writer) {
    static const struct {
        uint8_t bit;
        const char* name;
    } kRoles[] = {{ofcore::OFConstants::POLICY_ELEMENT, "policy_element"},
                  {ofcore::OFConstants::POLICY_REPOSITORY, "policy_repository"},
                  {ofcore::OFConstants::ENDPOINT_REGISTRY, "endpoint_registry"},
                  {ofcore::OFConstants::OBSERVER, "observer"}};
    writer.StartArray();
    writer.StartObject();
    writer.String("proto_version");
    writer.String("1.0");
    writer.String("name");
    writer.String(name_.c_str(), static_cast<rapidjson::SizeType>(name_.size()));
    writer.String("domain");
    writer.String(domain_.c_str(), static_cast<rapidjson::SizeType>(domain_.size()));
    writer.String("my_role");
    writer.StartArray();
    for (const auto& r : kRoles)
        if (roles_ & r.bit) writer.String(r.name);
    writer.EndArray();
    writer.EndObject();
    writer.EndArray();
}

template <typename W>
void ErrorRes::write(W& writer) {
    writer.StartObject();
    writer.String("code");
    writer.String(code_.c_str(), static_cast<rapidjson::SizeType>(code_.size()));
    writer.String("message");
    writer.String(message_.c_str(), static_cast<rapidjson::SizeType>(message_.size()));
    writer.EndObject();
}

// The write templates are defined in this source, so the overrides that instantiate them for both
// writer types sit here too. Each pair yields the same fields.
void SendIdentityReq::serializePayload(StringWriter& writer) { write(writer); }
void SendIdentityReq::serializePayload(zuve::rpc::Writer& writer) { write(writer); }
void ErrorRes::serializePayload(StringWriter& writer) { write(writer); }
void ErrorRes::serializePayload(zuve::rpc::Writer& writer) { write(writer); }

rapidjson::StringBuffer* OpflexMessage::serialize() {
    rapidjson::StringBuffer* buf = new rapidjson::StringBuffer();
    StringWriter writer(*buf);
    writer.StartObject();
    switch (type_) {
    case REQUEST:
        writer.String("method");
        writer.String(method_.c_str(), static_cast<rapidjson::SizeType>(method_.size()));
        writer.String("params");
        serializePayload(writer);
        break;
    case RESPONSE:
        writer.String("result");
        serializePayload(writer);
        writer.String("error");
        writer.Null();
        break;
    case ERROR_RESPONSE:
        writer.String("result");
        writer.Null();
        writer.String("error");
        serializePayload(writer);
        break;
    }
    writer.String("id");
    // A message without a received id takes its method name as id, so a send_identity request
    // reads "id":"send_identity".
    if (id_)
        id_->Accept(writer);
    else
        writer.String(method_.c_str(), static_cast<rapidjson::SizeType>(method_.size()));
    writer.EndObject();
    buf->Put('\0');
    return buf;
}

bool sendOpflexMessage(zuve::Peer& peer, OpflexMessage& message, uint64_t requestNumber) {
    // Answers without an id refer to this null value. It is static, so the reference stays valid
    // for as long as the send needs it.
    static const rapidjson::Value kNull;
    PayloadWrapper wrapper(&message);
    switch (message.getType()) {
    case OpflexMessage::RESPONSE: {
        zuve::rpc::OutboundResult res(peer, wrapper, message.getId() ? *message.getId() : kNull);
        return res.send();
    }
    case OpflexMessage::ERROR_RESPONSE: {
        zuve::rpc::OutboundError err(peer, wrapper, message.getId() ? *message.getId() : kNull);
        return err.send();
    }
    case OpflexMessage::REQUEST:
    default: {
        // The name points into the message's own string, not a copy, so the message must stay
        // alive and unchanged at least until send returns.
        zuve::rpc::MethodName name = {message.getMethod().c_str(),
                                      static_cast<uint32_t>(message.getMethod().size())};
        zuve::rpc::OutboundRequest req(peer, wrapper, &name, requestNumber);
        return req.send();
    }
    }
}

}  // namespace internal
}  // namespace engine
}  // namespace opflex
