// Fuzzed message bodies through the policy element's protocol handler, as
// if the controller had sent them, with the framework's object store and
// processor behind it. The framework runs with its processor thread; its
// connection pool is stopped, so no peer named in an identity answer is
// dialled and nothing is sent. The handler's connection is a client
// connection that is never connected and stays in the pool when the handler
// drops or closes it. An input is a list of messages cut at NUL bytes: the
// first byte of each picks the message kind and the direction (request,
// result or error), the rest is its JSON body. After each input the store
// is emptied down to its root and the connection's queue dropped.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <rapidjson/document.h>

#include "opflex/framework/engine/opflex_client_connection.h"
#include "opflex/framework/engine/opflex_handler.h"
#include "opflex/framework/engine/processor.h"
#include "opflex/framework/logging/of_log_handler.h"
#include "opflex/framework/modb/model_metadata.h"
#include "opflex/framework/modb/object_instance.h"
#include "opflex/framework/modb/object_store.h"
#include "opflex/framework/modb/store_client.h"
#include "opflex/framework/ofcore/of_framework.h"

namespace {

using namespace opflex::engine::internal;
using opflex::modb::ClassInfo;
using opflex::modb::PropertyInfo;

class Quiet : public opflex::logging::OFLogHandler {
public:
    Quiet() : OFLogHandler(12) {}
    void handleMessage(const std::string&, const int, const std::string&, const Level,
                       const std::string&) override {}
};

// A client connection without a transport: what the handler drops or closes
// stays, and what it sends goes nowhere.
class Unplugged : public OpflexClientConnection {
public:
    Unplugged(HandlerFactory& f, OpflexPool* pool) : OpflexClientConnection(f, pool, "127.0.0.1", 8009) {}
    void connect() override {}
    void disconnect() override { cleanup(); }
    void close() override {
        handler->disconnected();
        cleanup();
    }
    void messagesReady() override {}
    zuve::Peer* getPeer() override { return nullptr; }
};

enum : uint64_t { UNIVERSE = 1, SPACE, RULE, EP, EPADDR, REMOTEEP, STATS, ENTRY };
constexpr uint64_t prop(uint64_t cls, uint64_t n) { return (cls << 15) + n; }
constexpr uint64_t child(uint64_t cls, uint64_t c) { return 0x80000000ull + (cls << 15) + c; }

// A policy space of rules, a local endpoint with addresses that refers to a
// space and to remote endpoints, an observable with entries.
const opflex::modb::ModelMetadata& model() {
    typedef PropertyInfo P;
    static const opflex::modb::ModelMetadata m(
        "fzpe",
        {ClassInfo(UNIVERSE, ClassInfo::POLICY, "Universe", "policy",
                   {P(child(UNIVERSE, SPACE), "PolicySpace", P::COMPOSITE, SPACE, P::VECTOR),
                    P(child(UNIVERSE, EP), "Ep", P::COMPOSITE, EP, P::VECTOR),
                    P(child(UNIVERSE, STATS), "Stats", P::COMPOSITE, STATS, P::VECTOR),
                    P(child(UNIVERSE, REMOTEEP), "RemoteEp", P::COMPOSITE, REMOTEEP, P::VECTOR)},
                   {}),
         ClassInfo(SPACE, ClassInfo::POLICY, "PolicySpace", "policy",
                   {P(prop(SPACE, 1), "name", P::STRING, P::SCALAR),
                    P(child(SPACE, RULE), "Rule", P::COMPOSITE, RULE, P::VECTOR)},
                   {prop(SPACE, 1)}),
         ClassInfo(RULE, ClassInfo::POLICY, "Rule", "policy",
                   {P(prop(RULE, 1), "name", P::STRING, P::SCALAR), P(prop(RULE, 2), "action", P::STRING, P::SCALAR),
                    P(prop(RULE, 3), "order", P::UINT64, P::SCALAR), P(prop(RULE, 4), "prio", P::INT64, P::VECTOR)},
                   {prop(RULE, 1)}),
         ClassInfo(EP, ClassInfo::LOCAL_ENDPOINT, "Ep", "local",
                   {P(prop(EP, 1), "uuid", P::STRING, P::SCALAR), P(prop(EP, 2), "mac", P::MAC, P::SCALAR),
                    P(prop(EP, 3), "space", P::REFERENCE, P::SCALAR),
                    P(prop(EP, 4), "remotes", P::REFERENCE, P::VECTOR),
                    P(child(EP, EPADDR), "EpAddr", P::COMPOSITE, EPADDR, P::VECTOR)},
                   {prop(EP, 1)}),
         ClassInfo(EPADDR, ClassInfo::LOCAL_ENDPOINT, "EpAddr", "local",
                   {P(prop(EPADDR, 1), "ip", P::STRING, P::SCALAR)}, {prop(EPADDR, 1)}),
         ClassInfo(REMOTEEP, ClassInfo::REMOTE_ENDPOINT, "RemoteEp", "policy",
                   {P(prop(REMOTEEP, 1), "uuid", P::STRING, P::SCALAR)}, {prop(REMOTEEP, 1)}),
         ClassInfo(STATS, ClassInfo::OBSERVABLE, "Stats", "local",
                   {P(prop(STATS, 1), "name", P::STRING, P::SCALAR), P(prop(STATS, 2), "count", P::UINT64, P::SCALAR),
                    P(child(STATS, ENTRY), "Entry", P::COMPOSITE, ENTRY, P::VECTOR)},
                   {prop(STATS, 1)}),
         ClassInfo(ENTRY, ClassInfo::OBSERVABLE, "Entry", "local",
                   {P(prop(ENTRY, 1), "name", P::STRING, P::SCALAR), P(prop(ENTRY, 2), "value", P::UINT64, P::SCALAR)},
                   {prop(ENTRY, 1)})});
    return m;
}

opflex::ofcore::OFFramework* fw;
Unplugged* conn;

// The root every object hangs from, put back when a message removed it.
void root(opflex::modb::mointernal::StoreClient& client) {
    try {
        client.get(UNIVERSE, opflex::modb::URI::ROOT);
    } catch (const std::out_of_range&) {
        client.put(UNIVERSE, opflex::modb::URI::ROOT, boost::make_shared<opflex::modb::mointernal::ObjectInstance>(UNIVERSE));
    }
}

void stop() {
    fw->stop();
    delete fw;
}

typedef void (OpflexHandler::*req_fn)(const rapidjson::Value& id, const rapidjson::Value& payload);
typedef void (OpflexHandler::*res_fn)(const rapidjson::Value& payload);
struct Kind {
    req_fn req;
    res_fn res, err;
};
#define FZ_KIND(NAME, REQ, RES, ERR) \
    {&OpflexHandler::handle##NAME##Req, &OpflexHandler::handle##NAME##Res, &OpflexHandler::handle##NAME##Err},
const Kind kKinds[] = {OF_HANDLER_METHODS(FZ_KIND)};
#undef FZ_KIND
constexpr size_t KINDS = sizeof kKinds / sizeof kKinds[0];

// One message: selector byte (kind = low nibble mod the kinds; bits 4-5:
// 0 result, 1 request, 2 error), then the body.
void deliver(const char* text, size_t len) {
    if (len == 0) return;
    const Kind& k = kKinds[(static_cast<uint8_t>(text[0]) & 0x0f) % KINDS];
    unsigned dir = (static_cast<uint8_t>(text[0]) >> 4) & 3;
    rapidjson::Document body;
    body.Parse(text + 1, len - 1);
    if (body.HasParseError()) return;
    rapidjson::Document id;
    id.Parse("[\"policy_update\",7]");
    OpflexHandler* h = conn->getHandler();
    // What the dispatch does with a handler's failure.
    try {
        if (dir == 1)
            (h->*k.req)(id, body);
        else if (dir == 2)
            (h->*k.err)(body);
        else
            (h->*k.res)(body);
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static Quiet quiet;
    opflex::logging::OFLogHandler::registerHandler(quiet);
    fw = new opflex::ofcore::OFFramework();
    fw->setModel(model());
    fw->setOpflexIdentity("fzpe-agent", "fzpe-domain");
    fw->start();
    opflex::engine::Processor& proc = fw->getProcessor();
    OpflexPool& pool = proc.getPool();
    pool.stop();
    // The connection is a configured peer, so a peer list without it keeps it.
    pool.addPeer("127.0.0.1", 8009, true);
    conn = new Unplugged(proc, &pool);
    pool.addPeer(conn);
    root(*proc.getSystemClient());
    atexit(stop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && text[end] != 0) ++end;
        text[end] = 0;
        deliver(text.data() + at, end - at);
        at = end + 1;
    }
    opflex::engine::Processor& proc = fw->getProcessor();
    opflex::modb::notification_map_t notifs;
    opflex::modb::mointernal::StoreClient& client = *proc.getSystemClient();
    client.removeChildren(UNIVERSE, opflex::modb::URI::ROOT, &notifs);
    client.deliverNotifications(notifs);
    root(client);
    conn->cleanup();
    return 0;
}
