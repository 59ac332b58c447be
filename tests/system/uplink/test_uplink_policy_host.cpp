// An uplink that the host has before hswdpa starts, in policy-controller
// mode, on a running hswhost with the four real modules: hswdpa finds it
// at its start, reads its link and hands its speed and duplex to the data
// path, and the uplink comes up on its profile. The test policy controller
// (tests/support/policyctl) serves the channels. Needs root, openssl,
// libfaketime and tcpdump; every namespace and interface carries the pid.
#include "opflex_agent_env.h"

using namespace std::chrono_literals;
using namespace opflex_env;

namespace {

constexpr uint32_t UPLINK_LTL = 18;

class uplink_policy_host : public opflex_agent_host {
protected:
    netns::veth_pair wire;
    std::string fab;

    std::vector<std::string> host_args() override
    {
        fab = net.add_namespace("upf");
        EXPECT_FALSE(fab.empty());
        wire = net.add_veth("upw", fab);
        EXPECT_FALSE(wire.here.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        std::vector<std::string> up = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:63", " pg=opflex-up");
        args.insert(args.end(), up.begin(), up.end());
        return args;
    }
    // The data path's port status of an LTL: {state, reason}.
    std::pair<int, int> port_status(uint32_t ltl)
    {
        dpcall::result r = call("qk_get_port_status key=" + std::to_string(ltl) + " out=6");
        if (r.status != 0 || r.buf1.size() < 4)
            return {-1, -1};
        return {r.buf1[0] | r.buf1[1] << 8, r.buf1[2] | r.buf1[3] << 8};
    }
};

// The uplink's attach (sent again when hswdpa starts) applies its profile
// before its speed is read; the reading that settles the speed applies it
// again: the uplink is up and the control vmknic's frames leave on it.
TEST_F(uplink_policy_host, an_uplink_present_before_the_daemon_comes_up_on_its_profile)
{
    if (std::string tool = syshost::missing_tool({"tcpdump"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-period", "3", "--hb-max", "9"}, "profile opflex-up trunk\n"
                                        "profile opflex-up encap vlan 4093\n"
                                        "ftep ipaddr 10.0.63.2\n"));
    ASSERT_NO_FATAL_FAILURE(go_active());
    std::pair<int, int> st;
    bool up = until([&] {
        st = port_status(UPLINK_LTL);
        return st.first == 1;
    }, 60);
    EXPECT_TRUE(up) << st.first << "/" << st.second << "\n"
                    << fifo("dump attach", "Attach Statistics") << hostproc::hostlog() << dpa_logs();

    // The control vmknic's frames leave through the uplink.
    std::string pcap = dir + "/wire.pcap", err = dir + "/tcpdump.err";
    ASSERT_EQ(netns::run("ip netns exec " + fab + " timeout 30 tcpdump -i " + wire.there + " -nn -e -U -c 2 -w " + pcap +
                         " 'ether src 02:00:00:12:60:05' 2>" + err + " &"),
              0);
    ASSERT_TRUE(until([&] { return slurp(err).find("listening on") != std::string::npos; }, 20)) << slurp(err);
    netns::run("ping -c 3 -i 0.3 -W 1 -I " + tap + " 10.0.0.9 >/dev/null 2>&1");
    until([&] { return slurp(err).find("packets captured") != std::string::npos; }, 30);
    std::string seen = netns::output("tcpdump -nn -e -r " + pcap + " 2>/dev/null");
    EXPECT_NE(seen.find("02:00:00:12:60:05"), std::string::npos) << seen << slurp(err);
}

}  // namespace
