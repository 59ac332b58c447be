/*
 * Writes message identifiers as JSON and reduces identifiers and JSON values to 32-bit hashes. A
 * local identifier hashes its method entry's address with its number, a remote one the JSON value
 * it refers to. The order of JSON values is built on the same hashes, so a change to hash_value()
 * also changes how they sort.
 */
#include "opflex/framework/comms/rpc_identifier.h"

#include <cmath>
#include <cstring>

#include "opflex/framework/logging/logger.h"

namespace zuve {
namespace rpc {

bool LocalIdentifier::emitId(Writer& writer) const {
    OF_LOG(4) << "";
    writer.StartArray();
    writer.String(requestMethod());
    writer.Uint64(id);
    writer.EndArray();
    return true;
}

bool RemoteIdentifier::emitId(Writer& writer) const {
    OF_LOG(4) << "";
    return id_.Accept(writer);
}

namespace {

// Numbers below 2^32 hash to themselves; 2^32 + 5 gives 1 ^ (5 + 64) = 68.
uint32_t h64(uint64_t v) {
    uint32_t hi = static_cast<uint32_t>(v >> 32), lo = static_cast<uint32_t>(v);
    return hi ^ (lo + (hi << 6) + (hi >> 2));
}

uint32_t ptrHash(const void* p) {
    uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    return a + (a >> 3);
}

}  // namespace

std::size_t hash_value(const LocalId& id) { return static_cast<uint32_t>(ptrHash(id.methodName) ^ h64(id.id)); }
std::size_t hash_value(const LocalIdentifier& id) { return hash_value(static_cast<const LocalId&>(id)); }
std::size_t hash_value(const RemoteIdentifier& id) { return hash_value(id.getRemoteId()); }

std::size_t hash_value(const rapidjson::Value& v) {
    if (v.IsDouble()) {
        double d = v.GetDouble();
        if (std::isnan(d)) return 0xFFFFFFFDu;
        if (std::isinf(d)) return d > 0 ? 0xFFFFFFFFu : 0xFFFFFFFEu;
        // -0.0 also lands here, so both zeros hash alike although their bits differ.
        if (d == 0) return 0;
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        uint32_t hi = static_cast<uint32_t>(bits >> 32), lo = static_cast<uint32_t>(bits);
        return static_cast<uint32_t>(lo ^ (hi + (lo << 6) + (lo >> 2)));
    }
    if (v.IsUint64()) return h64(v.GetUint64());
    // Only negative integers are left here. Inverting the high half makes it 0 for small ones, so
    // -1 hashes to 0xFFFFFFFF.
    if (v.IsNumber()) {
        uint64_t u = static_cast<uint64_t>(v.GetInt64());
        uint32_t hi = static_cast<uint32_t>(u >> 32), lo = static_cast<uint32_t>(u);
        uint32_t h = static_cast<int32_t>(hi) < 0 ? ~hi : hi;
        return static_cast<uint32_t>(h ^ (lo + (h << 6) + (h >> 2)));
    }
    if (v.IsTrue()) return 1;
    if (v.IsFalse() || v.IsNull()) return 0;
    uint32_t h = 0;
    if (v.IsArray()) {
        // XOR ignores element order: [1,2] and [2,1] both give 3.
        for (const rapidjson::Value& e : v.GetArray()) h ^= static_cast<uint32_t>(hash_value(e));
        return h;
    }
    if (v.IsObject()) {
        for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m)
            h ^= static_cast<uint32_t>(hash_value(m->value)) ^ ptrHash(m->name.GetString());
        return h;
    }
    return hashMethodName(v.GetString());
}

// This orders by type, then by hash, not by numeric value: 3 sorts before -1.
bool operator<(const rapidjson::Value& a, const rapidjson::Value& b) {
    if (a.GetType() != b.GetType()) return a.GetType() < b.GetType();
    return hash_value(a) < hash_value(b);
}

}  // namespace rpc
}  // namespace zuve
