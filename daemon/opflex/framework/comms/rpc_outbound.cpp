/*
 * Serializes outgoing JSON-RPC messages into the peer's send queue and starts the write. send()
 * runs Accept(), which takes the identifier, method and payload from the derived class, so a
 * request adds a "method" key and a response does not.
 */
#include "opflex/framework/comms/rpc_outbound.h"

#include "opflex/framework/comms/communication_peer.h"
#include "opflex/framework/logging/logger.h"

namespace zuve {
namespace rpc {

OutboundMessage::OutboundMessage(const zuve::Peer& peer, PayloadGenerator payloadGenerator)
    : Message(peer), payloadGenerator_(payloadGenerator), started_(uv_now(getUvLoop())) {}

bool OutboundMessage::Accept(Writer& writer) const {
    OF_LOG(3) << "";
    writer.StartObject();
    writer.Key("id");
    if (!emitId(writer)) return false;
    if (!emitMethod(writer)) return false;
    if (!writer.Key(getPayloadKey())) return false;
    if (!payloadGenerator_(writer)) return false;
    writer.EndObject();
    return true;
}

bool OutboundMessage::send() {
    OF_LOG(3) << "";
    comms::internal::CommunicationPeer* peer =
        const_cast<comms::internal::CommunicationPeer*>(dynamic_cast<const comms::internal::CommunicationPeer*>(peer_));
    // This is tested before the writer is touched, so a refused message leaves the queue
    // unchanged.
    if (!peer->connected()) {
        peer->reportState(StateChange::FAILURE, UV_ENOTCONN);
        return false;
    }
    Writer& writer = peer->writer();
    // Reset() lets the peer's one writer begin a new JSON root on the queue.
    writer.Reset(peer->sendQueue());
    if (!Accept(writer)) {
        OF_LOG(11) << static_cast<const comms::internal::Peer*>(peer) << " problem Accept()ing a message";
    }
    peer->sendQueue().Put('\0');
    // The size counts everything still queued, including the message just added and its NUL.
    if (peer->sendQueue().size() > comms::internal::CommunicationPeer::kMaxSendQueueBytes) {
        OF_LOG(11) << static_cast<const comms::internal::Peer*>(peer) << " send queue longer than "
                   << comms::internal::CommunicationPeer::kMaxSendQueueBytes << " bytes, disconnecting";
        peer->reportState(StateChange::FAILURE, UV_ENOBUFS);
        peer->onDisconnect(false);
        return false;
    }
    peer->write();
    return true;
}

bool OutboundRequest::emitMethod(Writer& writer) const {
    writer.Key("method");
    writer.String(requestMethod());
    return true;
}

// This redirects the request to another peer, which stays its target afterwards; the identifier
// and start time are kept.
bool OutboundRequest::send(const zuve::Peer& peer) {
    OF_LOG(5) << "";
    peer_ = &peer;
    return OutboundMessage::send();
}

}  // namespace rpc
}  // namespace zuve
