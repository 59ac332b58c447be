// hswdpa's AIPC channel through the real control-packet device: hswhost
// with the four real modules, its uplink on a veth pair whose other end sits
// in a network namespace where the test supervisor (tests/support/supervisor/hswsup)
// speaks AIPC, hswdpa itself. The host is set up by its host text and
// switch text, whose system profile makes the uplink an access port of the
// control VLAN 3969. Needs root; every
// namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

extern char **environ;

namespace {

using syshost::count_lines;
using syshost::HOST_MAC;
using syshost::SUP_MAC;

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

class aipc_channel_host : public syshost::sup_host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("as", "aw"));
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:41", "aipc_channel.pcap"));
    }

    // The operator's set-up without a primary supervisor, so the daemon asks
    // no supervisor for its node id.
    void configure() { sup_host_test::configure("", "", false); }

    // One scenario of the test supervisor, addressing the host's node and
    // control MAC: its event lines.
    std::string sup(const std::string &scenario, const std::string &seconds = "2")
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                wire.there + " --mac " + SUP_MAC + " --pcap " + pcap + " -D READY=" + pcap +
                                ".ready -D SECONDS=" + seconds + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC + " " +
                                dir + "/scenarios/" + scenario + ".scn");
    }
};

// The supervisor's announcement is answered with the host's address and its
// group membership, from the host's control MAC; HZQ requests reach the
// sample and ping-test agents and their answers come back over AIPC.
TEST_F(aipc_channel_host, a_supervisor_reaches_hswdpa_through_the_control_packet_device)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    // hswdpa opens the device once and announces the host.
    auto capture = std::async(std::launch::async, [this] { return sup("capture", "4"); });
    ASSERT_TRUE(sup_ready()) << capture.get();
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string up = capture.get();
    EXPECT_GE(count_lines(up, "dst=ffffffffffff src=025a3d400505 len8023=64 flags=0 type=16 total=40 saddr=1538 "
                              "daddr=4294967295 "),
              1u)
        << up;

    std::string cfg = sup("config");
    SCOPED_TRACE(cfg);
    EXPECT_EQ(count_lines(cfg, "what=frame dir=rx "), 2u);  // answered once, not again for the repeat
    EXPECT_EQ(count_lines(cfg, "dst=ffffffffffff src=025a3d400505 len8023=64 flags=0 type=16 total=40 "
                               "saddr=1538 daddr=4294967295 "),
              1u);
    EXPECT_EQ(count_lines(cfg, "saddr=4278190081 daddr=1538 id=0 off=1074282804 "), 1u);  // 0xFF000001 join
    EXPECT_EQ(count_lines(cfg, " dom=5 "), 2u);

    std::string hzq = sup("hzq", "4");
    SCOPED_TRACE(hzq);
    EXPECT_EQ(count_lines(hzq, "what=hzq "), 2u);
    EXPECT_EQ(count_lines(hzq, "what=hzq version=4 flags=0 daddr=0x501 saddr=0x602 dsap=744 ssap=747 opcode=9001 "
                               "rr=0x80000012 total=48 payload=07000000 "),
              1u);
    EXPECT_EQ(count_lines(hzq, "opcode=1810 rr=0x80000013 total=84 "), 1u);
    EXPECT_EQ(count_lines(hzq, "rr=0x80000014"), 0u) << "the rejected message is not answered";

    EXPECT_EQ(stop_hswdpa(), 0);
    std::string log = read_file(hsw_host_path("/scratch/log/hswdpa.log"));
    EXPECT_EQ(count_lines(log, "Return from DVSEvent_Register()"), 1u) << "the platform init ran more than once\n"
                                                                       << log;
    EXPECT_NE(log.find(": Exit complete\n"), std::string::npos) << log;
}
