// The framework's JSON-RPC reading inside a running hswdpa-fw against
// policyctl's JSON-RPC face on TLS: an answer whose id names its method but
// carries no request number is read as that method's answer and keeps the
// session; a request whose method name has policy_update's hash is taken as
// policy_update, so a delete of an unknown class in it is answered with
// ERROR "Unknown subject: ..."; a state_report request is answered as
// unsupported. Needs root, openssl and libfaketime (the fixture's).
#include "opflex_fw_env.h"

using namespace std::chrono_literals;
using namespace opflex_env;
using namespace opflex_fw;

namespace {

class opflex_fw_rpc : public opflex_fw_host {};

std::string hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h.push_back(d[c >> 4]);
        h.push_back(d[c & 15]);
    }
    return h + "00";  // the frame's NUL
}

TEST_F(opflex_fw_rpc, answers_without_a_number_keep_the_session_and_requests_are_found_by_their_names_hash)
{
    ASSERT_NO_FATAL_FAILURE(start_face(dir));
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    ASSERT_TRUE(until([&] { return first_peer_status() == 3; }, 60)) << slurp(face_record) << logs();
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (const std::string &l : lines_of(slurp(face_record)))
            n += l.find(text) != std::string::npos;
        return n;
    };
    const std::string tls = "\"event\": \"tls\",";
    const size_t sessions = count(tls);
    auto send = [&](const std::string &frame) {
        ASSERT_NE(ctl_cmd("{\"cmd\":\"send\",\"hex\":\"" + hex(frame) + "\"}", face_control).find("true"),
                  std::string::npos);
    };
    // Answers whose id lacks its number, then requests; frames are read in order.
    send(R"({"id":["echo"],"result":0})");
    send(R"({"id":["policy_resolve"],"result":{}})");
    send(R"({"id":71,"method":"acfDCAF","params":[{"delete":[{"subject":"NoSuchClass","uri":"/x/"}]}]})");
    send(R"({"id":72,"method":"state_report","params":[{"observable":[]}]})");
    ASSERT_TRUE(until([&] { return count("Unsupported request") > 0; }, 30)) << slurp(face_record) << logs();
    std::string rec = slurp(face_record);
    EXPECT_NE(rec.find("Unknown subject: NoSuchClass"), std::string::npos) << rec;
    EXPECT_EQ(sessions, count(tls)) << rec;
    EXPECT_EQ(first_peer_status(), 3);
}

}  // namespace
