// The two kinds of JSON-RPC message identifier: a local one, ["method", n],
// for a request this side sends and the answer to it, and a remote one, the
// value the other side sent, written back unchanged. Also the writer type of
// the peers and the hashes and order of identifiers and JSON values.
#pragma once
#include <cstddef>
#include <cstdint>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include "opflex/framework/comms/method_name.h"
#include "opflex/framework/comms/string_queue.h"

namespace zuve {
namespace rpc {

typedef rapidjson::Writer<internal::StringQueue> Writer;

class Identifier {
public:
    virtual bool emitId(Writer& writer) const = 0;
    virtual const char* requestMethod() const = 0;
    virtual const MethodName* getMethodName() const = 0;

protected:
    ~Identifier() = default;
};

struct LocalId {
    const MethodName* methodName;
    uint64_t id;
};

class LocalIdentifier : public virtual Identifier, public LocalId {
public:
    LocalIdentifier(const MethodName* method, uint64_t reqId) : LocalId{method, reqId} {}
    bool emitId(Writer& writer) const override;
    const char* requestMethod() const override { return methodName->name; }
    const MethodName* getMethodName() const override { return methodName; }

protected:
    ~LocalIdentifier() = default;
};

class RemoteIdentifier : public virtual Identifier {
public:
    explicit RemoteIdentifier(const rapidjson::Value& id) : id_(id) {}
    bool emitId(Writer& writer) const override;
    const char* requestMethod() const override { return nullptr; }
    const MethodName* getMethodName() const override { return nullptr; }
    const rapidjson::Value& getRemoteId() const { return id_; }

protected:
    ~RemoteIdentifier() = default;

private:
    const rapidjson::Value& id_;
};

std::size_t hash_value(const LocalId& id);
std::size_t hash_value(const LocalIdentifier& id);
std::size_t hash_value(const RemoteIdentifier& id);
std::size_t hash_value(const rapidjson::Value& v);
bool operator<(const rapidjson::Value& a, const rapidjson::Value& b);

}  // namespace rpc
}  // namespace zuve
