// The OpFlex policy agent's JSON-RPC session on a running hswhost and hswdpa:
// with OPFLEX_JSONRPC_PEER naming policyctl's JSON-RPC face, hswdpa keeps a
// session to it and announces each endpoint-profile update the controller
// pushes as the notification "pol_update" with the group's name, tag and
// flood-domain segment (python's json reads the frame). Needs root, openssl
// and libfaketime (the fixture's controller and clock).
#include "opflex_agent_env.h"

using namespace std::chrono_literals;
using namespace opflex_env;

namespace {

class opflex_notify_host : public opflex_agent_host {
protected:
    pid_t face = -1;
    std::string face_record, face_peer;

    void TearDown() override
    {
        opflex_agent_host::TearDown();
        if (face > 0) {
            kill(face, SIGTERM);
            waitpid(face, nullptr, 0);
        }
    }
    std::vector<std::string> dpa_env() override { return {"OPFLEX_JSONRPC_PEER=" + face_peer}; }
    // policyctl's JSON-RPC face on a loopback address of this test's own.
    void start_face()
    {
        std::string addr = ip1.substr(0, ip1.size() - 1) + "3";
        face_record = dir + "/face.jsonl";
        std::string ready = dir + "/face.ready";
        std::vector<std::string> argv = {"python3", POLICYCTL_PY, "--jsonrpc", "--record", face_record,
                                         "--ready", ready, "--tcp", addr + ":0"};
        face = fork();
        if (face == 0) {
            int fd = open((dir + "/face.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> a;
            for (auto &s : argv)
                a.push_back(const_cast<char *>(s.c_str()));
            a.push_back(nullptr);
            execvp(a[0], a.data());
            _exit(127);
        }
        ASSERT_TRUE(until([&] { return access(ready.c_str(), F_OK) == 0; }, 15)) << slurp(dir + "/face.log");
        int port = std::stoi(slurp(ready));
        face_peer = addr + ":" + std::to_string(port);
    }
    // The face's frames naming text, as python's json rendered them.
    std::vector<std::string> face_frames(const std::string &text)
    {
        std::vector<std::string> out;
        for (const std::string &l : lines_of(slurp(face_record)))
            if (l.find("\"event\": \"frame\"") != std::string::npos && l.find(text) != std::string::npos)
                out.push_back(l);
        return out;
    }
};

TEST_F(opflex_notify_host, an_endpoint_profile_update_is_announced_to_the_json_rpc_peer)
{
    ASSERT_NO_FATAL_FAILURE(start_face());
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    ASSERT_NO_FATAL_FAILURE(go_active());
    ASSERT_TRUE(until([&] {
        return slurp(hsw_host_path("/var/log/opflexSdk.log")).find("opflex_jsonrpc_session: connected") !=
               std::string::npos;
    })) << dpa_logs();
    EXPECT_NE(slurp(face_record).find("\"event\": \"accept\""), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"web\",\"encap\":[1,100],\"seg\":9000,\"epg_name\":\"web\","
                                     "\"epg_dn\":\"uni/tn-a/ap-b/epg-web\",\"tag\":16385,\"l2fd_seg\":9000,\"prio\":2"));
    ASSERT_TRUE(until([&] { return !face_frames("pol_update").empty(); })) << slurp(face_record) << dpa_logs();
    auto f = face_frames("pol_update");
    ASSERT_EQ(f.size(), 1u) << slurp(face_record);
    EXPECT_NE(f[0].find("\"json\": {\"id\": null, \"method\": \"pol_update\", \"params\": [{\"EpgName\": \"web\", "
                        "\"Tag\": 16385, \"L2FDSeg\": 9000}]}"),
              std::string::npos)
        << f[0];
    std::string log = slurp(hsw_host_path("/var/log/opflexSdk.log"));
    EXPECT_NE(log.find(" EpgName web Tag 16385 L2FDSeg 9000\n REpPList (nil) NS/LS : 2 prio 2\n"), std::string::npos)
        << log;

    // A group without a name: "NULL".
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"db\",\"encap\":[1,200],\"seg\":9001,\"tag\":7,\"l2fd_seg\":9001"));
    ASSERT_TRUE(until([&] { return face_frames("pol_update").size() >= 2; })) << slurp(face_record) << dpa_logs();
    EXPECT_NE(face_frames("pol_update")[1].find("[{\"EpgName\": \"NULL\", \"Tag\": 7, \"L2FDSeg\": 9001}]"),
              std::string::npos)
        << face_frames("pol_update")[1];
}

// An update on a channel that is not Active yet (the controller keeps its
// answers: the handshake stops short of Connected) is dropped: nothing is
// announced; once the channels are Active the same update is.
TEST_F(opflex_notify_host, an_update_before_the_channel_is_active_is_dropped)
{
    ASSERT_NO_FATAL_FAILURE(start_face());
    ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-period", "1", "--hb-max", "9"}));
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflex all", "#byeBye#");
    ASSERT_NE(ctl_cmd("{\"cmd\":\"mute\",\"on\":true}").find("true"), std::string::npos);
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    ASSERT_TRUE(until([&] { return !events({"\"method\"", c1, "\"scope\": \"identity\""}).empty(); }, 60))
        << channel_dump() << dpa_logs();
    ASSERT_EQ(channel_dump().find("Channel0: 12"), std::string::npos) << channel_dump();
    const std::string epp = "\"alias\":\"web\",\"encap\":[1,100],\"seg\":9000,\"epg_name\":\"web\",\"tag\":5";
    ASSERT_NO_FATAL_FAILURE(push_epp(epp));
    ASSERT_TRUE(until([&] { return !events({"\"epp\"", c1}).empty(); }));
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(face_frames("pol_update").empty()) << slurp(face_record);
    EXPECT_EQ(slurp(hsw_host_path("/var/log/opflexSdk.log")).find("EpgName web"), std::string::npos);

    ASSERT_NE(ctl_cmd("{\"cmd\":\"mute\",\"on\":false}").find("true"), std::string::npos);
    for (int i = 0; i < 8 && !both_active(); i++)
        tick();
    ASSERT_TRUE(until([&] { return both_active(); }, 60)) << channel_dump() << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(push_epp(epp));
    ASSERT_TRUE(until([&] { return !face_frames("pol_update").empty(); })) << slurp(face_record) << dpa_logs();
    EXPECT_EQ(face_frames("pol_update").size(), 1u);
}

}  // namespace
