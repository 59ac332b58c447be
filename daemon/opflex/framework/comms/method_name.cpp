/*
 * Holds the method table and finds its entries by hash. One hash function serves both the list, at
 * compile time, and the received names, so the two agree; the address of the entry found then
 * stands for the method.
 */
#include "opflex/framework/comms/method_name.h"

#include "opflex/framework/logging/logger.h"

namespace zuve {
namespace rpc {

namespace method {
// The lengths leave out the closing NUL. The header's extern declarations give these constants
// external linkage, so their addresses are the same in each file that uses them.
const MethodName unknown = {"unknown", 7};
const MethodName echo = {"echo", 4};
const MethodName send_identity = {"send_identity", 13};
const MethodName policy_resolve = {"policy_resolve", 14};
const MethodName policy_unresolve = {"policy_unresolve", 16};
const MethodName policy_update = {"policy_update", 13};
const MethodName endpoint_declare = {"endpoint_declare", 16};
const MethodName endpoint_undeclare = {"endpoint_undeclare", 18};
const MethodName endpoint_resolve = {"endpoint_resolve", 16};
const MethodName endpoint_unresolve = {"endpoint_unresolve", 18};
const MethodName endpoint_update = {"endpoint_update", 15};
const MethodName state_report = {"state_report", 12};
}  // namespace method

namespace {

// Bytes go through signed char so that the result does not depend on whether plain char is signed:
// 0xe9 is added as 0xffffffe9 either way. Sums wrap at 32 bits; "e" alone gives 0 ^ (0x65 +
// 0x9e3779b9) = 0x9e377a1e.
constexpr uint32_t name_hash(const char* name) {
    uint32_t h = 0;
    for (const char* p = name; *p; ++p) {
        uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        h ^= c + 0x9e3779b9u + (h << 6) + (h >> 2);
    }
    return h;
}

struct Listed {
    uint32_t hash;
    const MethodName* entry;
};

// The eleven named methods with the hashes of their names.
const Listed kListed[] = {
    {name_hash("echo"), &method::echo},
    {name_hash("send_identity"), &method::send_identity},
    {name_hash("policy_resolve"), &method::policy_resolve},
    {name_hash("policy_unresolve"), &method::policy_unresolve},
    {name_hash("policy_update"), &method::policy_update},
    {name_hash("endpoint_declare"), &method::endpoint_declare},
    {name_hash("endpoint_undeclare"), &method::endpoint_undeclare},
    {name_hash("endpoint_resolve"), &method::endpoint_resolve},
    {name_hash("endpoint_unresolve"), &method::endpoint_unresolve},
    {name_hash("endpoint_update"), &method::endpoint_update},
    {name_hash("state_report"), &method::state_report},
};

}  // namespace

uint32_t hashMethodName(const char* name) { return name_hash(name); }

const MethodName* lookupMethod(const char* name) {
    OF_LOG(2) << name;
    // An empty name would hash to 0; it is answered before the list is searched.
    if (!*name) return &method::unknown;
    uint32_t h = name_hash(name);
    for (const Listed& l : kListed)
        if (l.hash == h) return l.entry;
    return &method::unknown;
}

}  // namespace rpc
}  // namespace zuve
