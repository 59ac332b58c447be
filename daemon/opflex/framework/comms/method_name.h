// The JSON-RPC method names of OpFlex: a fixed table whose entries'
// addresses identify the methods. A received name is found by its 32-bit
// hash alone: a name with the hash of a listed one is taken as that method.
#pragma once
#include <cstdint>

namespace zuve {
namespace rpc {

struct MethodName {
    const char* name;
    uint32_t length;
};

namespace method {
extern const MethodName unknown;
extern const MethodName echo;
extern const MethodName send_identity;
extern const MethodName policy_resolve;
extern const MethodName policy_unresolve;
extern const MethodName policy_update;
extern const MethodName endpoint_declare;
extern const MethodName endpoint_undeclare;
extern const MethodName endpoint_resolve;
extern const MethodName endpoint_unresolve;
extern const MethodName endpoint_update;
extern const MethodName state_report;
}  // namespace method

// The 32-bit hash of a NUL-terminated name (bytes taken as signed).
uint32_t hashMethodName(const char* name);
// The entry whose name hashes as name does; `unknown` for an empty name or
// any other hash. Never null.
const MethodName* lookupMethod(const char* name);

}  // namespace rpc
}  // namespace zuve
