// JSON-RPC method names: the table, the name hash and the lookup, which
// goes by the hash alone.
#include <cstring>

#include <gtest/gtest.h>

#include "of_capture_log.h"
#include "opflex/framework/comms/method_name.h"

using namespace zuve::rpc;

namespace {

TEST(OfRpcMethod, NamesFindTheirEntries) {
    const struct {
        const char* name;
        const MethodName* entry;
    } table[] = {
        {"echo", &method::echo},
        {"send_identity", &method::send_identity},
        {"policy_resolve", &method::policy_resolve},
        {"policy_unresolve", &method::policy_unresolve},
        {"policy_update", &method::policy_update},
        {"endpoint_declare", &method::endpoint_declare},
        {"endpoint_undeclare", &method::endpoint_undeclare},
        {"endpoint_resolve", &method::endpoint_resolve},
        {"endpoint_unresolve", &method::endpoint_unresolve},
        {"endpoint_update", &method::endpoint_update},
        {"state_report", &method::state_report},
        {"unknown", &method::unknown},
        {"", &method::unknown},
        {"Echo", &method::unknown},
        {"echo ", &method::unknown},
    };
    for (const auto& t : table) {
        const MethodName* m = lookupMethod(t.name);
        EXPECT_EQ(m, t.entry) << t.name;
        EXPECT_EQ(m->length, std::strlen(m->name));
    }
}

TEST(OfRpcMethod, ANameWithTheHashOfAListedOneIsThatMethod) {
    // Worked out by hand from the hash (python, 32-bit), and "acfDCAF" found by
    // a search over 7-character names.
    EXPECT_EQ(hashMethodName("echo"), 0x49ad6f16u);
    EXPECT_EQ(hashMethodName("policy_update"), 0x0a8e3121u);
    ASSERT_EQ(hashMethodName("acfDCAF"), hashMethodName("policy_update"));
    EXPECT_EQ(lookupMethod("acfDCAF"), &method::policy_update);
    EXPECT_EQ(hashMethodName("\x80"), 0x9e3779b9u + 0xffffff80u);  // bytes count as signed
}

TEST(OfRpcMethod, LookupLogsTheNameAtLevel2) {
    oftest::CaptureLog log(2);
    lookupMethod("state_report");
    EXPECT_EQ(log.count(2, "state_report"), 1);
}

}  // namespace
