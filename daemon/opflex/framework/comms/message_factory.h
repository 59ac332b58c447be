// Turns a parsed frame into the message object of its kind and method, or
// reports a protocol failure (-71) to the peer's owner and gives null.
#pragma once
#include <rapidjson/document.h>

#include "opflex/framework/comms/rpc_message.h"
#include "opflex/framework/comms/zuve_peer.h"

namespace zuve {
namespace rpc {

class MessageFactory {
public:
    // The caller owns the result, which refers into doc.
    static rpc::InboundMessage* getInboundMessage(const zuve::Peer& peer, const rapidjson::Document& doc);
    static rpc::InboundMessage* InboundMessage(const zuve::Peer& peer, const rapidjson::Document& doc);
    static rpc::InboundMessage* InboundRequest(const zuve::Peer& peer, const rapidjson::Value& params,
                                               const char* name, const rapidjson::Value& id);
    static rpc::InboundMessage* InboundResult(const zuve::Peer& peer, const rapidjson::Value& result,
                                              const rapidjson::Value& id);
    static rpc::InboundMessage* InboundError(const zuve::Peer& peer, const rapidjson::Value& error,
                                             const rapidjson::Value& id);
};

}  // namespace rpc
}  // namespace zuve
