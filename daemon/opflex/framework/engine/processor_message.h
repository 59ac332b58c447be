// The requests the processor sends, each about a list of (class id, URI)
// targets: resolves, unresolves and undeclares name their targets; the
// endpoint declaration and the state report carry each target with its
// descendants in the managed-object form, read from the store when written.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "opflex/framework/engine/opflex_message.h"
#include "opflex/framework/modb/uri.h"

namespace opflex {
namespace engine {

class Processor;

namespace internal {

typedef std::vector<std::pair<uint64_t, modb::URI>> target_list_t;

class ProcessorMessage : public OpflexMessage {
public:
    ProcessorMessage(const std::string& method, MessageType type, Processor* processor_)
        : OpflexMessage(method, type), processor(processor_) {}

protected:
    Processor* processor;
};


// The requests that name their targets: [{"subject", <uri key>[, "prr"]}...].
template <const char* Method, const char* UriKey, bool Prr>
class TargetListReq : public ProcessorMessage {
public:
    TargetListReq(Processor* processor_, const target_list_t& targets_)
        : ProcessorMessage(Method, REQUEST, processor_), targets(targets_) {}
    OpflexMessage* clone() override { return new TargetListReq(processor, targets); }
    void serializePayload(StringWriter& writer) override;
    void serializePayload(zuve::rpc::Writer& writer) override;
    const target_list_t& getTargets() const { return targets; }

private:
    template <typename W>
    void write(W& writer);
    target_list_t targets;
};

extern const char kPolicyResolve[], kPolicyUnresolve[], kEndpointResolve[], kEndpointUnresolve[],
    kEndpointUndeclare[], kPolicyUri[], kEndpointUri[];

typedef TargetListReq<kPolicyResolve, kPolicyUri, true> PolicyResolveReq;
typedef TargetListReq<kPolicyUnresolve, kPolicyUri, false> PolicyUnresolveReq;
typedef TargetListReq<kEndpointResolve, kEndpointUri, true> EndpointResolveReq;
typedef TargetListReq<kEndpointUnresolve, kEndpointUri, false> EndpointUnresolveReq;
typedef TargetListReq<kEndpointUndeclare, kEndpointUri, false> EndpointUndeclareReq;

// The requests that carry their targets: [{<key>: [MO...][, "prr"]}].
template <const char* Method, const char* Key, bool Prr>
class TargetObjectsReq : public ProcessorMessage {
public:
    TargetObjectsReq(Processor* processor_, const target_list_t& targets_)
        : ProcessorMessage(Method, REQUEST, processor_), targets(targets_) {}
    OpflexMessage* clone() override { return new TargetObjectsReq(processor, targets); }
    void serializePayload(StringWriter& writer) override;
    void serializePayload(zuve::rpc::Writer& writer) override;
    const target_list_t& getTargets() const { return targets; }

private:
    template <typename W>
    void write(W& writer);
    target_list_t targets;
};

extern const char kEndpointDeclare[], kStateReport[], kEndpoint[], kObservable[];

typedef TargetObjectsReq<kEndpointDeclare, kEndpoint, true> EndpointDeclareReq;
typedef TargetObjectsReq<kStateReport, kObservable, false> StateReportReq;

}  // namespace internal
}  // namespace engine
}  // namespace opflex
