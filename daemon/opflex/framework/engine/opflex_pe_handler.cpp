/*
 * Drives a client connection through the OpFlex handshake and then applies what the peer sends to
 * the store. connected sends the identity; the answer feeds the pool with peers, registers this
 * connection's roles and ends in ready, or the connection is dropped. Resolve answers and update
 * requests write through the processor's system client, gather notifications in a local map and
 * deliver them after the writes, even when a later item fails. conn_ is cast to a client
 * connection without a check, so the handler must be attached to one.
 */
#include "opflex/framework/engine/opflex_pe_handler.h"

#include <cstdlib>
#include <stdexcept>

#include "opflex/framework/engine/opflex_client_connection.h"
#include "opflex/framework/engine/opflex_message.h"
#include "opflex/framework/engine/processor.h"
#include "opflex/framework/logging/logger.h"

namespace opflex {
namespace engine {
namespace internal {

using ofcore::OFConstants::OpflexRole;
using rapidjson::Value;

namespace {

// Puts the remote peer in front of a log line, so that lines from several connections can be told
// apart.
std::string tag(OpflexConnection* conn) { return "[" + conn->getRemotePeer() + "] "; }

// A decimal signed 32-bit number, with an optional sign, nothing else.
bool parsePort(const std::string& s, int& port) {
    // The value is gathered in 64 bits and checked after each digit, so a long input stops before
    // it can overflow. The loop lets 2147483648 through because "-2147483648" is valid; the check
    // after the sign is applied refuses the positive form. The caller's port is written only on
    // success, and "", "+" and "80x" all fail.
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return false;
    port = static_cast<int>(v);
    return true;
}

// An unknown name gives 0, which leaves the mask unchanged when the caller ORs it in.
uint8_t roleOf(const char* name) {
    static const struct {
        const char* name;
        uint8_t role;
    } kRoles[] = {{"policy_element", ofcore::OFConstants::POLICY_ELEMENT},
                  {"policy_repository", ofcore::OFConstants::POLICY_REPOSITORY},
                  {"endpoint_registry", ofcore::OFConstants::ENDPOINT_REGISTRY},
                  {"observer", ofcore::OFConstants::OBSERVER}};
    for (const auto& r : kRoles)
        if (std::string(name) == r.name) return r.role;
    return 0;
}

// Used for update parameters that are not an array, so the loop runs zero times instead of calling
// GetArray on the wrong type.
const Value kEmptyArray(rapidjson::kArrayType);

}  // namespace

OpflexPEHandler::OpflexPEHandler(OpflexConnection* conn, Processor* processor_)
    : OpflexHandler(conn), processor(*processor_) {}

void OpflexPEHandler::connected() {
    setState(CONNECTED);
    OpflexPool& pool = processor.getPool();
    conn_->sendMessage(new SendIdentityReq(pool.getName(), pool.getDomain(), ofcore::OFConstants::POLICY_ELEMENT),
                       true);
}

void OpflexPEHandler::disconnected() {
    setState(DISCONNECTED);
    // Zero takes the connection out of each role set, so sendToRole no longer picks it. setRoles
    // throws if the pool has no entry for this host and port, so this has to run before the entry
    // is erased.
    processor.getPool().setRoles(static_cast<OpflexClientConnection*>(conn_), 0);
}

void OpflexPEHandler::ready() {
    OF_LOG(9) << tag(conn_) << "Handshake succeeded";
    // The state changes first, so the connection is already marked ready when the processor is
    // told.
    setState(READY);
    processor.connectionReady(conn_);
}

void OpflexPEHandler::handleSendIdentityRes(const Value& payload) {
    OpflexClientConnection* conn = static_cast<OpflexClientConnection*>(conn_);
    OpflexPool& pool = processor.getPool();
    OpflexPool::peer_name_set_t peers;
    bool foundSelf = false;
    // An answer without a peers member is not malformed: the set stays empty, foundSelf stays
    // false and the connection is closed at the end.
    if (payload.IsObject() && payload.HasMember("peers")) {
        const Value& p = payload["peers"];
        if (!p.IsArray()) {
            OF_LOG(11) << tag(conn_) << "Malformed peers: must be array";
            conn_->disconnect();
            return;
        }
        for (const Value& peer : p.GetArray()) {
            if (!peer.IsObject()) {
                OF_LOG(11) << tag(conn_) << "Malformed peers: must contain objects";
                conn_->disconnect();
                return;
            }
            auto ci = peer.FindMember("connectivity_info");
            // An entry without a string here is skipped, while a string that cannot be parsed ends
            // the handshake.
            if (ci == peer.MemberEnd() || !ci->value.IsString()) continue;
            std::string text(ci->value.GetString(), ci->value.GetStringLength());
            // The last colon splits the text, so a host may contain colons itself: "a:b:8009"
            // gives host "a:b" and port 8009.
            size_t colon = text.rfind(':');
            if (colon == std::string::npos) {
                OF_LOG(11) << tag(conn_) << "Connectivity info could not be parsed: " << text;
                conn_->disconnect();
                return;
            }
            std::string host = text.substr(0, colon), portText = text.substr(colon + 1);
            int port = 0;
            if (!parsePort(portText, port)) {
                OF_LOG(11) << tag(conn_) << "Invalid port in connectivity_info: " << portText;
                conn_->disconnect();
                return;
            }
            // Peers are added as not configured, so a later list that omits them can drop them.
            // This happens during the walk: if the second entry is malformed, the first peer stays
            // added although validatePeerSet and setRoles are not reached.
            if (!pool.getPeer(host, port)) pool.addPeer(host, port, false);
            // The host is compared as text with the name this connection was made for, so the same
            // machine listed under another name does not count.
            if (host == conn->getHostname() && port == conn->getPort()) foundSelf = true;
            peers.insert(std::make_pair(host, port));
        }
    }
    // Needs the complete list, because it closes each connection whose peer is neither in the set
    // nor configured.
    pool.validatePeerSet(peers);
    if (foundSelf) {
        uint8_t roles = 0;
        if (payload.IsObject()) {
            auto mr = payload.FindMember("my_role");
            if (mr != payload.MemberEnd() && mr->value.IsArray())
                for (const Value& r : mr->value.GetArray())
                    if (r.IsString()) roles |= roleOf(r.GetString());
        }
        // Roles go in before ready, because sendToRole finds connections by role and the processor
        // may send as soon as it is told. The names "policy_repository" and "endpoint_registry"
        // give 2 | 4 = 6; a missing my_role gives 0.
        pool.setRoles(conn, roles);
        ready();
    } else {
        OF_LOG(9) << tag(conn_) << "Current peer not found in peer list; closing";
        conn_->close();
    }
}

void OpflexPEHandler::handleSendIdentityErr(const Value& payload) {
    handleError(payload, "Send Identity");
    OF_LOG(11) << "Handshake failed; terminating connection";
    conn_->disconnect();
}

void OpflexPEHandler::handleResolveRes(const Value& payload, const char* member, const char* malformed) {
    modb::notification_map_t notifs;
    modb::mointernal::StoreClient& client = *processor.getSystemClient();
    try {
        auto m = payload.IsObject() ? payload.FindMember(member) : payload.MemberEnd();
        // A missing member is no error: nothing is stored and an empty map is delivered.
        if (payload.IsObject() && m != payload.MemberEnd()) {
            if (!m->value.IsArray()) {
                OF_LOG(11) << tag(conn_) << malformed;
                conn_->disconnect();
            } else {
                // Objects are stored one at a time with the same flag as the replace list of an
                // update, so a throw part way leaves the earlier ones stored.
                for (const Value& mo : m->value.GetArray())
                    processor.getSerializer().deserialize(mo, client, true, &notifs);
            }
        }
    } catch (...) {
        // What was stored reaches the listeners; the failure is logged by
        // the dispatch.
        client.deliverNotifications(notifs);
        throw;
    }
    client.deliverNotifications(notifs);
}

void OpflexPEHandler::handlePolicyResolveRes(const Value& payload) {
    handleResolveRes(payload, "policy", "Malformed policy resolve response: policy must be array");
}

void OpflexPEHandler::handleEPResolveRes(const Value& payload) {
    handleResolveRes(payload, "endpoint", "Malformed endpoint resolve response: endpoint must be array");
}

void OpflexPEHandler::handleUpdateReq(const Value& id, const Value& payload, bool mergeChildren) {
    modb::notification_map_t notifs;
    modb::mointernal::StoreClient& client = *processor.getSystemClient();
    MOSerializer& serializer = processor.getSerializer();
    const Value& params = payload.IsArray() ? payload : kEmptyArray;
    // Doubles as the stop flag: a fault sets the text and breaks, and a text still empty at the
    // end means no error response is sent.
    std::string error;
    try {
        for (const Value& e : params.GetArray()) {
            if (!e.IsObject()) {
                error = "Malformed message: payload array contains a nonobject";
                break;
            }
            auto rep = e.FindMember("replace");
            if (rep != e.MemberEnd()) {
                if (!rep->value.IsArray()) {
                    error = "Malformed message: replace is not an array";
                    break;
                }
                for (const Value& mo : rep->value.GetArray()) serializer.deserialize(mo, client, true, &notifs);
            }
            // Only policy updates look at merge_children; in an endpoint update the member is
            // ignored. Its objects are deserialized with false where replace uses true.
            if (mergeChildren) {
                auto mc = e.FindMember("merge_children");
                if (mc != e.MemberEnd()) {
                    if (!mc->value.IsArray()) {
                        error = "Malformed message: merge_children is not an array";
                        break;
                    }
                    for (const Value& mo : mc->value.GetArray()) serializer.deserialize(mo, client, false, &notifs);
                }
            }
            auto del = e.FindMember("delete");
            if (del == e.MemberEnd()) continue;
            if (!del->value.IsArray()) {
                error = "Malformed message: delete is not an array";
                break;
            }
            // A break in this loop leaves only the delete list, so the check after the loop is
            // needed to stop the outer walk as well. For
            // [{"replace":[A]},{"delete":[{"uri":"/x/"}]}], A is stored, the second element lacks
            // a subject, listeners hear of A, and the error goes out with the request's id.
            for (const Value& d : del->value.GetArray()) {
                if (!d.IsObject()) {
                    error = "Malformed message: delete contains a non-object";
                    break;
                }
                auto subject = d.FindMember("subject"), uri = d.FindMember("uri");
                if (subject == d.MemberEnd()) {
                    error = "Malformed message: subject missing from delete";
                    break;
                }
                if (uri == d.MemberEnd()) {
                    error = "Malformed message: uri missing from delete";
                    break;
                }
                if (!subject->value.IsString()) {
                    error = "Malformed message: subject is not a string";
                    break;
                }
                if (!uri->value.IsString()) {
                    error = "Malformed message: uri is not a string";
                    break;
                }
                uint64_t class_id;
                // Caught here rather than by the outer handler so that the error names the subject
                // the store does not know.
                try {
                    class_id = processor.getStore()->getClassInfo(std::string(subject->value.GetString())).getId();
                } catch (const std::out_of_range&) {
                    error = std::string("Unknown subject: ") + subject->value.GetString();
                    break;
                }
                modb::URI u(std::string(uri->value.GetString(), uri->value.GetStringLength()));
                client.remove(class_id, u, false, &notifs);
                client.queueNotification(class_id, u, notifs);
            }
            if (!error.empty()) break;
        }
    } catch (const std::exception& ex) {
        error = ex.what();
    }
    // What was written before a fault stays in the store: its listeners hear of it.
    client.deliverNotifications(notifs);
    if (!error.empty()) sendErrorRes(id, "ERROR", error);
}

void OpflexPEHandler::handlePolicyUpdateReq(const Value& id, const Value& payload) {
    handleUpdateReq(id, payload, true);
}

void OpflexPEHandler::handleEPUpdateReq(const Value& id, const Value& payload) {
    handleUpdateReq(id, payload, false);
}

}  // namespace internal
}  // namespace engine
}  // namespace opflex
