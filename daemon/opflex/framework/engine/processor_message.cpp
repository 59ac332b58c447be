/*
 * Writes the JSON payloads of the requests the processor sends to its peers. One template lists
 * targets by class name and URI; the other puts in the objects themselves, which the processor's
 * serializer reads through the system client at the moment of writing. Each has one body that
 * serves two writer types.
 */
#include "opflex/framework/engine/processor_message.h"

#include <stdexcept>

#include "opflex/framework/engine/processor.h"
#include "opflex/framework/logging/logger.h"

namespace opflex {
namespace engine {
namespace internal {

// Used as template arguments, where the array's address counts and not its text, so two arrays
// with equal text would give two different request types.
const char kPolicyResolve[] = "policy_resolve";
const char kPolicyUnresolve[] = "policy_unresolve";
const char kEndpointResolve[] = "endpoint_resolve";
const char kEndpointUnresolve[] = "endpoint_unresolve";
const char kEndpointUndeclare[] = "endpoint_undeclare";
const char kEndpointDeclare[] = "endpoint_declare";
const char kStateReport[] = "state_report";
const char kPolicyUri[] = "policy_uri";
const char kEndpointUri[] = "endpoint_uri";
const char kEndpoint[] = "endpoint";
const char kObservable[] = "observable";

namespace {
template <typename W>
void writeString(W& writer, const std::string& s) {
    writer.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size()));
}
}  // namespace

template <const char* Method, const char* UriKey, bool Prr>
template <typename W>
void TargetListReq<Method, UriKey, Prr>::write(W& writer) {
    writer.StartArray();
    for (const auto& t : targets) {
        const modb::ClassInfo* ci;
        try {
            ci = &processor->getStore()->getClassInfo(t.first);
        } catch (const std::out_of_range&) {
            // Skipping before StartObject keeps the JSON well formed; if no target's class is
            // known, the payload is an empty array.
            OF_LOG(10) << "No class found for class ID " << t.first;
            continue;
        }
        writer.StartObject();
        writer.String("subject");
        writeString(writer, ci->getName());
        writer.String(UriKey);
        writeString(writer, t.second.toString());
        if (Prr) {
            writer.String("prr");
            writer.Uint(3600);
        }
        writer.EndObject();
    }
    writer.EndArray();
}

// All targets share one outer object: two endpoints give [{"endpoint": [first, second], "prr":
// 3600}], where the other template would write two objects.
template <const char* Method, const char* Key, bool Prr>
template <typename W>
void TargetObjectsReq<Method, Key, Prr>::write(W& writer) {
    writer.StartArray();
    writer.StartObject();
    writer.String(Key);
    writer.StartArray();
    for (const auto& t : targets) {
        try {
            processor->getSerializer().serialize(t.first, t.second, *processor->getSystemClient(), writer);
        } catch (const std::out_of_range&) {
        }
    }
    writer.EndArray();
    if (Prr) {
        writer.String("prr");
        writer.Uint(3600);
    }
    writer.EndObject();
    writer.EndArray();
}

// The overloads differ in writer type alone; sharing write keeps the payload's shape the same for
// both.
template <const char* Method, const char* UriKey, bool Prr>
void TargetListReq<Method, UriKey, Prr>::serializePayload(StringWriter& writer) {
    write(writer);
}
template <const char* Method, const char* UriKey, bool Prr>
void TargetListReq<Method, UriKey, Prr>::serializePayload(zuve::rpc::Writer& writer) {
    write(writer);
}
template <const char* Method, const char* Key, bool Prr>
void TargetObjectsReq<Method, Key, Prr>::serializePayload(StringWriter& writer) {
    write(writer);
}
template <const char* Method, const char* Key, bool Prr>
void TargetObjectsReq<Method, Key, Prr>::serializePayload(zuve::rpc::Writer& writer) {
    write(writer);
}

// The template bodies are in this source file, so other files can link just the combinations
// instantiated here, and a new request needs its own line. Undeclare goes by URI because
// processItem sends it when the object is already gone from the store.
template class TargetListReq<kPolicyResolve, kPolicyUri, true>;
template class TargetListReq<kPolicyUnresolve, kPolicyUri, false>;
template class TargetListReq<kEndpointResolve, kEndpointUri, true>;
template class TargetListReq<kEndpointUnresolve, kEndpointUri, false>;
template class TargetListReq<kEndpointUndeclare, kEndpointUri, false>;
template class TargetObjectsReq<kEndpointDeclare, kEndpoint, true>;
template class TargetObjectsReq<kStateReport, kObservable, false>;

}  // namespace internal
}  // namespace engine
}  // namespace opflex
