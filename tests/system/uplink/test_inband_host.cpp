// The agent's in-band frame (operation 772) in a running hswhost with the
// four real modules: it enters the switch at the injection port as that
// port's frame and is flooded in the port's VLAN (the reserved one it takes
// at its link-up) to a VM (a tap in a
// namespace), where tshark reads it byte for byte. Needs root; every
// namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_ltl.h>

#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t VM = 50, PKT_RESERVED_VLAN = 3968;
const char *const VM_MAC = "02:00:00:77:20:01";

class inband_host : public syshost::host_test {
protected:
    std::string vm_ns, tap;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a tap";
        if (std::string tool = syshost::missing_tool({"ip", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        vm_ns = net.add_namespace("ibv");
        ASSERT_FALSE(vm_ns.empty());
        tap = net.name("ibt");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        auto opts = syshost::vnic("vm1", tap, vm_ns, VM_MAC);
        args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        ASSERT_NO_FATAL_FAILURE(tap_up(vm_ns, tap, VM_MAC));
        ASSERT_EQ(net.in(vm_ns, "sysctl -qw net.ipv6.conf." + tap + ".disable_ipv6=1"), 0);
    }
};

TEST_F(inband_host, the_agents_frame_enters_at_the_injection_port_and_reaches_the_vm)
{
    // The injection port sits on the reserved packet-side VLAN from its link-up
    // on; the VM joins it there.
    uint32_t hwbd = hwbd_of(PKT_RESERVED_VLAN);
    ASSERT_NE(hwbd, 0u) << hostproc::hostlog();
    calls(syshost::access_script(VM, PKT_RESERVED_VLAN) + "qk_add_bd_port key=" + std::to_string(hwbd) +
          " u32@0=" + std::to_string(VM));

    // Broadcast, from 02:00:00:77:20:0b, the local experimental EtherType.
    std::string frame = "ffffffffffff02000077200b88b5";
    for (int i = 0; i < 46; i++)
        frame += "a5";
    std::string tmp = hsw_host_path("/tmp");
    hsw_host_mkdirs("/tmp/inband.pcap");
    std::string pcap = tmp + "/inband.pcap";
    netns::tcpdump cap;
    ASSERT_TRUE(cap.start(vm_ns, tap, "ether proto 0x88b5", pcap, tmp + "/inband.err"));
    EXPECT_EQ(call("qk_forward_inband_packet in=" + frame).status, 0u) << hostproc::hostlog();
    std::this_thread::sleep_for(500ms);
    cap.stop();
    std::string got = netns::output("TMPDIR=" + tmp + " tshark -r " + pcap + " -T fields -e eth.src -e eth.dst "
                                    "-e eth.type -e data.data");
    std::string payload;
    for (int i = 0; i < 46; i++)
        payload += "a5";
    EXPECT_EQ(got, "02:00:00:77:20:0b\tff:ff:ff:ff:ff:ff\t0x88b5\t" + payload + "\n") << hostproc::hostlog();
}

}  // namespace
