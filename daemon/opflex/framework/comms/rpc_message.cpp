/*
 * Turns a received JSON-RPC message into a call on the OpFlex handler of the connection that owns
 * the peer. The method is a template argument, so process() of each instantiation serves one
 * method: unknown does nothing, echo is dealt with here, and the others go through the kOps table
 * to a handler operation for a request, result or error. The messages only refer to the payload
 * and identifier they were built from, so process() must run while that JSON document still
 * exists.
 */
#include "opflex/framework/comms/rpc_message.h"

#include "opflex/framework/comms/communication_peer.h"
#include "opflex/framework/comms/rpc_outbound.h"
#include "opflex/framework/engine/opflex_handler.h"
#include "opflex/framework/logging/logger.h"

namespace zuve {
namespace rpc {

using opflex::engine::internal::OpflexConnection;
using opflex::engine::internal::OpflexHandler;

// The outbound classes pick their key by position (0 for a request, 1 for a result, 2 for an
// error), so the order must not change.
const char* const Message::kPayloadKey[3] = {"params", "result", "error"};

// The peer must be a CommunicationPeer whose TCP handle already has its loop, since the message
// constructors read the loop's clock through this method.
uv_loop_t* Message::getUvLoop() const {
    return dynamic_cast<const comms::internal::CommunicationPeer*>(peer_)->getUvLoop();
}

// The Message base is built first, which lets getUvLoop() use peer_ here. uv_now() gives the
// loop's cached time in milliseconds, so messages handled in one loop pass can carry the same
// time.
InboundMessage::InboundMessage(const zuve::Peer& peer, const rapidjson::Value& payload)
    : Message(peer), payload_(payload), received_(uv_now(getUvLoop())) {}

// The first element must be a string, and the size is checked before the second is read. For
// example, ["echo", 7] gives the number 7, while ["echo"] and ["echo", -1] give 0.
InboundResponse::InboundResponse(const zuve::Peer& peer, const rapidjson::Value& payload,
                                 const rapidjson::Value& id)
    : InboundMessage(peer, payload),
      LocalIdentifier(lookupMethod(id[0].GetString()), id.Size() > 1 && id[1].IsUint64() ? id[1].GetUint64() : 0) {}

template <const MethodName* M>
InbReq<M>::InbReq(const zuve::Peer& peer, const rapidjson::Value& params, const rapidjson::Value& id)
    : InboundRequest(peer, params, id) {
    OF_LOG(3) << M->name;
}

template <const MethodName* M>
InbRes<M>::InbRes(const zuve::Peer& peer, const rapidjson::Value& result, const rapidjson::Value& id)
    : InboundResult(peer, result, id) {
    OF_LOG(3) << M->name;
}

template <const MethodName* M>
InbErr<M>::InbErr(const zuve::Peer& peer, const rapidjson::Value& error, const rapidjson::Value& id)
    : InboundError(peer, error, id) {
    OF_LOG(5) << M->name;
}

namespace {

// The handler operations of one OpFlex method.
struct HandlerOps {
    // This is compared by address, so it must point at the shared entry in method:: and not at a
    // copy.
    const MethodName* method;
    void (OpflexHandler::*req)(const rapidjson::Value& id, const rapidjson::Value& payload);
    void (OpflexHandler::*res)(const rapidjson::Value& payload);
    void (OpflexHandler::*err)(const rapidjson::Value& payload);
};

// unknown and echo have no row because process() handles them before it searches the table.
const HandlerOps kOps[] = {
    {&method::send_identity, &OpflexHandler::handleSendIdentityReq, &OpflexHandler::handleSendIdentityRes,
     &OpflexHandler::handleSendIdentityErr},
    {&method::policy_resolve, &OpflexHandler::handlePolicyResolveReq, &OpflexHandler::handlePolicyResolveRes,
     &OpflexHandler::handlePolicyResolveErr},
    {&method::policy_unresolve, &OpflexHandler::handlePolicyUnresolveReq, &OpflexHandler::handlePolicyUnresolveRes,
     &OpflexHandler::handlePolicyUnresolveErr},
    {&method::policy_update, &OpflexHandler::handlePolicyUpdateReq, &OpflexHandler::handlePolicyUpdateRes,
     &OpflexHandler::handlePolicyUpdateErr},
    {&method::endpoint_declare, &OpflexHandler::handleEPDeclareReq, &OpflexHandler::handleEPDeclareRes,
     &OpflexHandler::handleEPDeclareErr},
    {&method::endpoint_undeclare, &OpflexHandler::handleEPUndeclareReq, &OpflexHandler::handleEPUndeclareRes,
     &OpflexHandler::handleEPUndeclareErr},
    {&method::endpoint_resolve, &OpflexHandler::handleEPResolveReq, &OpflexHandler::handleEPResolveRes,
     &OpflexHandler::handleEPResolveErr},
    {&method::endpoint_unresolve, &OpflexHandler::handleEPUnresolveReq, &OpflexHandler::handleEPUnresolveRes,
     &OpflexHandler::handleEPUnresolveErr},
    {&method::endpoint_update, &OpflexHandler::handleEPUpdateReq, &OpflexHandler::handleEPUpdateRes,
     &OpflexHandler::handleEPUpdateErr},
    {&method::state_report, &OpflexHandler::handleStateReportReq, &OpflexHandler::handleStateReportRes,
     &OpflexHandler::handleStateReportErr},
};

// A null result makes process() drop the message without a log line, so a new method needs a row
// in kOps as well as an instantiation below.
const HandlerOps* opsOf(const MethodName* m) {
    for (const HandlerOps& o : kOps)
        if (o.method == m) return &o;
    return nullptr;
}

// The handler of the OpFlex connection that owns peer (its data).
OpflexHandler* handlerOf(const zuve::Peer* peer) {
    // The peer's data is cast without a check, so it must be null or an OpflexConnection.
    OpflexConnection* conn = static_cast<OpflexConnection*>(peer->getData());
    OpflexHandler* h = conn ? conn->getHandler() : nullptr;
    if (!h) {
        OF_LOG(11) << static_cast<const void*>(peer) << " no OpFlex connection for this peer, dropping";
    }
    return h;
}

}  // namespace

template <const MethodName* M>
void InbReq<M>::process() const {
    if (M == &method::unknown) {
    } else if (M == &method::echo) {
        OF_LOG(2) << "";
        // The received params go back as the result under the sender's id. The generator keeps
        // only a reference to them, which is enough because send() serializes before it returns.
        OutboundResult res(*peer_, GeneratorFromValue(payload_), getRemoteId());
        res.send();
    } else {
        const HandlerOps* o = opsOf(M);
        OpflexHandler* h = o ? handlerOf(peer_) : nullptr;
        // Without a handler the request is dropped and gets no answer.
        if (!h) return;
        // A store or serializer failure is the peer's request's fault: it
        // gets an error answer and the session stays.
        try {
            (h->*o->req)(getRemoteId(), payload_);
        } catch (const std::exception& e) {
            h->sendErrorRes(getRemoteId(), "ERROR", e.what());
        }
    }
}

template <const MethodName* M>
void InbRes<M>::process() const {
    if (M == &method::unknown) {
    } else if (M == &method::echo) {
        OF_LOG(2) << "Got echo reply at " << received_;
    } else {
        const HandlerOps* o = opsOf(M);
        OpflexHandler* h = o ? handlerOf(peer_) : nullptr;
        if (!h) return;
        // A result has no reply of its own, so a handler's exception is only logged here and does
        // not reach the caller.
        try {
            (h->*o->res)(payload_);
        } catch (const std::exception& e) {
            OF_LOG(11) << "[" << h->getConnection()->getRemotePeer() << "] " << "Could not process " << M->name
                       << " result: " << e.what();
        }
    }
}

template <const MethodName* M>
void InbErr<M>::process() const {
    if (M == &method::unknown) {
    } else if (M == &method::echo) {
        OF_LOG(11) << "";
    } else {
        const HandlerOps* o = opsOf(M);
        OpflexHandler* h = o ? handlerOf(peer_) : nullptr;
        if (!h) return;
        // As with a result, a failure while handling a received error ends in the log and sends
        // nothing back.
        try {
            (h->*o->err)(payload_);
        } catch (const std::exception& e) {
            OF_LOG(11) << "[" << h->getConnection()->getRemotePeer() << "] " << "Could not process " << M->name
                       << " error: " << e.what();
        }
    }
}

// The template bodies are visible only in this source file, so each method must be instantiated
// here for other sources to link against its three classes.
#define OF_RPC_INSTANTIATE(M)               \
    template class InbReq<&method::M>;      \
    template class InbRes<&method::M>;      \
    template class InbErr<&method::M>;
OF_RPC_INSTANTIATE(unknown)
OF_RPC_INSTANTIATE(echo)
OF_RPC_INSTANTIATE(send_identity)
OF_RPC_INSTANTIATE(policy_resolve)
OF_RPC_INSTANTIATE(policy_unresolve)
OF_RPC_INSTANTIATE(policy_update)
OF_RPC_INSTANTIATE(endpoint_declare)
OF_RPC_INSTANTIATE(endpoint_undeclare)
OF_RPC_INSTANTIATE(endpoint_resolve)
OF_RPC_INSTANTIATE(endpoint_unresolve)
OF_RPC_INSTANTIATE(endpoint_update)
OF_RPC_INSTANTIATE(state_report)
#undef OF_RPC_INSTANTIATE

}  // namespace rpc
}  // namespace zuve
