// The port table in a running hswhost with the four real modules, an uplink
// on a veth pair (the other end in a namespace of its own): the data path
// dump of the procfs command file shows the switches its commands set, and
// a duplex the host refuses (its link setter armed to fail once) answers 0
// with the old one kept. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "dpcall.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

class port_host : public syshost::host_test {
protected:
    netns::veth_pair wire;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        std::string ns = net.add_namespace("pt1p");
        ASSERT_FALSE(ns.empty());
        wire = net.add_veth("pt1u", ns);
        ASSERT_FALSE(wire.here.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        auto up = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:51");
        args.insert(args.end(), up.begin(), up.end());
        host_env = {"HSW_FAULTS=vmk_PortSetLinkStatus:1"};
        ASSERT_NO_FATAL_FAILURE(start_host(args));
    }

    uint32_t word_of(const std::string &line)
    {
        dpcall::result r = call(line);
        uint32_t v = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&v, r.buf1.data(), 4);
        return r.status == 0 ? v : 0xFFFFFFFFu;
    }
};

TEST_F(port_host, the_data_path_dump_shows_the_switches_the_commands_set)
{
    for (const char *cmd : {"drop flood\n", "drop aipc\n", "print dbus\n", "print cpu\n"})
        proc_command(cmd);
    proc_command("dump datapath\n");
    // The dump goes to the host log unthrottled, a line each.
    const char *want[] = {" Drop all ingress: 0", "   Drop all flood: 1", "    Drop all aipc: 1",
                          "   Print all dbus: 1", "    Print all cpu: 1", "   Print all aipc: 0"};
    std::string log;
    bool all = false;
    for (int i = 0; i < 50 && !all; i++) {
        log = hostproc::hostlog();
        all = true;
        for (const char *w : want)
            all = all && log.find(w) != std::string::npos;
        if (!all)
            std::this_thread::sleep_for(100ms);
    }
    for (const char *w : want)
        EXPECT_NE(log.find(w), std::string::npos) << w;
}

TEST_F(port_host, a_duplex_the_host_refuses_answers_0_and_the_old_one_stays)
{
    constexpr uint32_t UPLINK = 18;
    const std::string key = " key=" + std::to_string(UPLINK);
    uint32_t before = word_of("qk_get_port_duplex" + key + " out=4");
    ASSERT_TRUE(before == 1 || before == 2) << before;
    uint32_t other = before == 1 ? 2 : 1;
    // The host's link setter fails once (the fixture arms it).
    EXPECT_EQ(call("qk_set_port_duplex" + key + " u32@0=" + std::to_string(other)).status, 0u);
    EXPECT_EQ(word_of("qk_get_port_duplex" + key + " out=4"), before);
    EXPECT_EQ(call("qk_set_port_duplex" + key + " u32@0=" + std::to_string(other)).status, 0u);
    EXPECT_EQ(word_of("qk_get_port_duplex" + key + " out=4"), other);
}

}  // namespace
