/*
 * Sorts a parsed frame into request, result or error and builds the message object typed by its
 * kind and method. InboundMessage() checks the frame and passes the fitting value to one of three
 * builders, which look the method up by name: a request carries it in "method", an answer in the
 * first element of its id. A refused frame gives null after a failure report; a failed allocation
 * gives null without one.
 */
#include "opflex/framework/comms/message_factory.h"

#include <new>

#include "opflex/framework/comms/communication_peer.h"
#include "opflex/framework/logging/logger.h"

namespace zuve {
namespace rpc {

namespace {

const rapidjson::Value kNull;

// The peer has to be a CommunicationPeer. zuve::Peer is a virtual base of it, from which
// static_cast cannot go down, hence the dynamic_cast.
void protocolFailure(const zuve::Peer& peer) {
    const_cast<comms::internal::CommunicationPeer*>(dynamic_cast<const comms::internal::CommunicationPeer*>(&peer))
        ->reportState(StateChange::FAILURE, UV_EPROTO);
}

// The message of class template K for method m.
template <template <const MethodName*> class K>
rpc::InboundMessage* make(const MethodName* m, const zuve::Peer& peer, const rapidjson::Value& payload,
                          const rapidjson::Value& id) {
// The method is a template argument, so the run-time pointer has to be matched against the entries
// one by one to pick a type. A method left out of this list comes out as the unknown variant, not
// as null.
#define OF_RPC_MAKE(M) \
    if (m == &method::M) return new (std::nothrow) K<&method::M>(peer, payload, id);
    OF_RPC_MAKE(echo)
    OF_RPC_MAKE(send_identity)
    OF_RPC_MAKE(policy_resolve)
    OF_RPC_MAKE(policy_unresolve)
    OF_RPC_MAKE(policy_update)
    OF_RPC_MAKE(endpoint_declare)
    OF_RPC_MAKE(endpoint_undeclare)
    OF_RPC_MAKE(endpoint_resolve)
    OF_RPC_MAKE(endpoint_unresolve)
    OF_RPC_MAKE(endpoint_update)
    OF_RPC_MAKE(state_report)
#undef OF_RPC_MAKE
    return new (std::nothrow) K<&method::unknown>(peer, payload, id);
}

// An answer's identifier: an array that starts with the method's name.
bool isLocalId(const rapidjson::Value& id) { return id.IsArray() && !id.Empty() && id[0].IsString(); }

}  // namespace

rpc::InboundMessage* MessageFactory::getInboundMessage(const zuve::Peer& peer, const rapidjson::Document& doc) {
    OF_LOG(3) << "";
    return MessageFactory::InboundMessage(peer, doc);
}

rpc::InboundMessage* MessageFactory::InboundMessage(const zuve::Peer& peer, const rapidjson::Document& doc) {
    if (!doc.IsObject()) {
        OF_LOG(11) << static_cast<const void*>(&peer) << " Received frame that is not an object. Dropping.";
        protocolFailure(peer);
        return nullptr;
    }
    auto idm = doc.FindMember("id");
    const rapidjson::Value& id = idm == doc.MemberEnd() ? kNull : idm->value;
    // A missing id and a null one are refused alike, so JSON-RPC notifications are not accepted.
    if (id.IsNull()) {
        OF_LOG(11) << static_cast<const void*>(&peer) << " Received frame with"
                   << (idm == doc.MemberEnd() ? "out" : " null") << " id. Dropping.";
        protocolFailure(peer);
        return nullptr;
    }
    auto method = doc.FindMember("method");
    // Looked for before any result or error: a frame with a method is handled as a request even if
    // it has those too.
    if (method != doc.MemberEnd()) {
        if (!method->value.IsString()) {
            OF_LOG(11) << static_cast<const void*>(&peer) << " Received request with non-string method. Dropping";
            protocolFailure(peer);
            return nullptr;
        }
        auto params = doc.FindMember("params");
        return MessageFactory::InboundRequest(peer, params == doc.MemberEnd() ? kNull : params->value,
                                              method->value.GetString(), id);
    }
    // For example, the id ["echo", 7] with a result gives an InbRes for echo, while the id 7 with
    // the same result falls through to the failure below.
    if (isLocalId(id)) {
        auto result = doc.FindMember("result");
        if (result != doc.MemberEnd()) return MessageFactory::InboundResult(peer, result->value, id);
        auto error = doc.FindMember("error");
        if (error != doc.MemberEnd() && error->value.IsObject())
            return MessageFactory::InboundError(peer, error->value, id);
    }
    protocolFailure(peer);
    return nullptr;
}

rpc::InboundMessage* MessageFactory::InboundRequest(const zuve::Peer& peer, const rapidjson::Value& params,
                                                    const char* name, const rapidjson::Value& id) {
    OF_LOG(3) << "";
    return make<InbReq>(lookupMethod(name), peer, params, id);
}

// id[0] is read as a string without a check here because isLocalId() has already passed it.
rpc::InboundMessage* MessageFactory::InboundResult(const zuve::Peer& peer, const rapidjson::Value& result,
                                                   const rapidjson::Value& id) {
    OF_LOG(3) << " peer=" << static_cast<const void*>(&peer) << " method=" << id[0].GetString();
    return make<InbRes>(lookupMethod(id[0].GetString()), peer, result, id);
}

rpc::InboundMessage* MessageFactory::InboundError(const zuve::Peer& peer, const rapidjson::Value& error,
                                                  const rapidjson::Value& id) {
    OF_LOG(5) << id[0].GetString();
    return make<InbErr>(lookupMethod(id[0].GetString()), peer, error, id);
}

}  // namespace rpc
}  // namespace zuve
