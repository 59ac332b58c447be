/*
 * Implements the fallbacks that a protocol handler inherits for messages it does not override.
 * Refused requests go through sendErrorRes back to the peer, while received errors end in the log
 * and unexpected results end in a disconnect. State changes pass through setState, which tells the
 * connection about readiness.
 */
#include "opflex/framework/engine/opflex_handler.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "opflex/framework/engine/opflex_message.h"
#include "opflex/framework/logging/logger.h"

namespace opflex {
namespace engine {
namespace internal {

namespace {
std::string tag(OpflexConnection* conn) { return "[" + conn->getRemotePeer() + "] "; }
}  // namespace

void OpflexHandler::setState(ConnectionState state) {
    // Stored before the notification, so code that notifyReady reaches already sees isReady return
    // true.
    state_ = state;
    if (state == READY) conn_->notifyReady();
}

void OpflexHandler::handleUnexpected(const std::string& type) {
    OF_LOG(11) << tag(conn_) << "Unexpected message of type " << type;
    conn_->disconnect();
}

void OpflexHandler::handleUnsupportedReq(const rapidjson::Value& id, const std::string& type) {
    OF_LOG(10) << tag(conn_) << "Ignoring unsupported request of type " << type;
    sendErrorRes(id, "EUNSUPPORTED", "Unsupported request");
}

void OpflexHandler::handleError(const rapidjson::Value& payload, const std::string& type) {
    std::string code, message;
    // FindMember needs an object. For any other payload, or members that are not strings, the code
    // and message are logged as empty text.
    if (payload.IsObject()) {
        auto c = payload.FindMember("code");
        if (c != payload.MemberEnd() && c->value.IsString()) code = c->value.GetString();
        auto m = payload.FindMember("message");
        if (m != payload.MemberEnd() && m->value.IsString()) message = m->value.GetString();
    }
    OF_LOG(11) << tag(conn_) << "Remote peer returned error with message (" << type << "): " << code << ": "
               << message;
}

void OpflexHandler::sendErrorRes(const rapidjson::Value& id, const std::string& code, const std::string& message) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    id.Accept(writer);
    OF_LOG(11) << tag(conn_) << "Error processing message " << buf.GetString() << ": " << code << ": " << message;
    // The synchronous send requires the loop's thread, and the base sendMessage writes and deletes
    // the response before returning.
    conn_->sendMessage(new ErrorRes(&id, code, message), true);
}

}  // namespace internal
}  // namespace engine
}  // namespace opflex
