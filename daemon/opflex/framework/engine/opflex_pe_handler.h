// The protocol handler of a policy element: it sends the identity when the
// transport comes up, learns the domain's other peers and the roles of this
// one, applies the policy and endpoints the peer returns or pushes, and
// tells the processor when the connection is ready. Runs on the pool's
// client thread.
#pragma once
#include <string>

#include "opflex/framework/engine/opflex_handler.h"

namespace opflex {
namespace engine {

class Processor;

namespace internal {

class OpflexPEHandler : public OpflexHandler {
public:
    OpflexPEHandler(OpflexConnection* conn, Processor* processor);

    void connected() override;
    void disconnected() override;
    void ready() override;

    void handleSendIdentityRes(const rapidjson::Value& payload) override;
    void handleSendIdentityErr(const rapidjson::Value& payload) override;
    void handlePolicyResolveRes(const rapidjson::Value& payload) override;
    void handleEPResolveRes(const rapidjson::Value& payload) override;
    void handlePolicyUpdateReq(const rapidjson::Value& id, const rapidjson::Value& payload) override;
    void handleEPUpdateReq(const rapidjson::Value& id, const rapidjson::Value& payload) override;
    void handlePolicyUnresolveRes(const rapidjson::Value&) override {}
    void handleEPDeclareRes(const rapidjson::Value&) override {}
    void handleEPUndeclareRes(const rapidjson::Value&) override {}
    void handleEPUnresolveRes(const rapidjson::Value&) override {}
    void handleStateReportRes(const rapidjson::Value&) override {}

private:
    void handleResolveRes(const rapidjson::Value& payload, const char* member, const char* malformed);
    void handleUpdateReq(const rapidjson::Value& id, const rapidjson::Value& payload, bool mergeChildren);

    Processor& processor;
};

}  // namespace internal
}  // namespace engine
}  // namespace opflex
