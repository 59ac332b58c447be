// An uplink MTU that the host refuses in a running hswhost with the four real
// modules: the uplink on a veth pair (the other end in a namespace of its
// own), the host's MTU setter armed to fail once. The refusal arrives from
// trq's helper after the call has answered; the port keeps the MTU the
// uplink has, and the same request, asked again, reaches Linux. Needs root.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "dpcall.h"
#include "hsw_dev.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t UPLINK = 18;
constexpr uint32_t RESOLVED = 1u << 25;  // key flag: the resolved value

class mtu_host : public syshost::host_test {
protected:
    netns::veth_pair wire;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        std::string ns = net.add_namespace("mtf");
        ASSERT_FALSE(ns.empty());
        wire = net.add_veth("mtu", ns);
        ASSERT_FALSE(wire.here.empty());
        ASSERT_EQ(netns::run("ip link set " + wire.here + " mtu 1500"), 0);
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        auto up = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:41");
        args.insert(args.end(), up.begin(), up.end());
        ASSERT_TRUE(host.start(hostproc::build_dir() + "/modules", args, {"HSW_FAULTS=vmk_PortSetMTU:1"}))
            << host.seen;
        dev = dpcall::open_device();
        ASSERT_GE(dev, 0);
    }

    uint32_t port_mtu()
    {
        dpcall::result r = call("qk_get_port_mtu key=" + std::to_string(UPLINK | RESOLVED) + " out=4");
        uint32_t v = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            std::memcpy(&v, r.buf1.data(), 4);
        return v;
    }
    uint32_t linux_mtu()
    {
        std::string json = netns::output("ip -j link show dev " + wire.here);
        std::smatch m;
        return std::regex_search(json, m, std::regex(R"("mtu":(\d+))")) ? (uint32_t)std::stoul(m[1]) : 0;
    }
    // Waits up to 5 s for the port's resolved MTU to become v.
    bool port_mtu_becomes(uint32_t v)
    {
        for (int i = 0; i < 50; i++) {
            if (port_mtu() == v)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

TEST_F(mtu_host, a_refusal_after_the_call_keeps_the_uplinks_mtu_and_the_request_is_asked_again)
{
    ASSERT_EQ(port_mtu(), 1u);  // not set yet
    int ctl = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
    ASSERT_GE(ctl, 0);
    EXPECT_EQ(call("qk_set_port_mtu key=18 u32@0=1600").status, 0u);  // the host answers later
    bool reported = false;
    for (int i = 0; i < 50 && !reported; i++) {
        reported = hostproc::hostlog().find("Failed setting MTU to 1600 for") != std::string::npos;
        if (!reported)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(reported) << hostproc::hostlog();
    // The port takes the MTU the uplink has.
    EXPECT_EQ(linux_mtu(), 1500u);
    EXPECT_TRUE(port_mtu_becomes(1500)) << port_mtu();
    // The data path reports the refusal of its port.
    std::vector<syshost::notification> got;
    EXPECT_TRUE(syshost::wait_notification(
        ctl, got,
        [](const syshost::notification &n) {
            std::string text(n.frame.begin(), n.frame.end());
            return n.hdr.notify_id == QK_DP_NOTIFY_SYSLOG &&
                   text.find("qk_set_port_mtu: Failed setting MTU for interface") != std::string::npos;
        },
        5s));
    hsw_dev_close(ctl);

    // The fault is used up: the same MTU again is not "unchanged" and reaches Linux.
    EXPECT_EQ(call("qk_set_port_mtu key=18 u32@0=1600").status, 0u);
    EXPECT_TRUE(port_mtu_becomes(1600));
    for (int i = 0; i < 50 && linux_mtu() != 1600u; i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(linux_mtu(), 1600u);
}

}  // namespace
