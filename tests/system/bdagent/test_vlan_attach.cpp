// VLANs of attached ports from the test supervisor: hswhost with three VMs
// (taps in namespaces) added once the host is online. The supervisor
// (hswsup, its own namespace on vmnic0) answers the node-id request, sends
// the VLANs and the profiles "vm10", "vm20", "vm30" (access) during module
// insertion, pages the attached ports and acknowledges each attach; the
// data path's bridge domains are read back with operation 689. Needs root;
// names carry the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;
constexpr uint32_t VLANS[3] = {10, 20, 30};

std::string vm_ip(uint32_t v) { return "10.61." + std::to_string(v) + ".1"; }
std::string vm_mac(uint32_t v) { return "00:50:56:61:00:" + std::to_string(v); }

}  // namespace

class vlan_attach_host : public syshost::sup_host_test {
protected:
    std::string vm[3], tap[3];
    std::future<std::string> sup_run;
    std::string next_base;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("vs", "vx"));
        for (int i = 0; i < 3; i++) {
            std::string n = std::to_string(VLANS[i]);
            vm[i] = net.add_namespace("vv" + n);
            tap[i] = net.name("vt" + n);
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:62", "vlanattach.pcap"));
        uuid = "4c4c4544-0050-3610-8046-c4c04f4e3561";
        ASSERT_NO_FATAL_FAILURE(configure("qk_set_port_mac_addr key=1 mac@0=02:11:22:33:44:55\n"));
    }

    void TearDown() override
    {
        if (!next_base.empty())
            for (const char *f : {".next1", ".next2", ".next3", ".done"})
                std::ofstream(next_base + f).put('\n');
        if (sup_run.valid())
            sup_run.wait_for(20s);
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0);
        }
        sup_host_test::TearDown();
    }

    // The supervisor's run with the changes it sends after each next().
    void supervise(const std::string &config, const std::vector<std::string> &changes)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        next_base = pcap;
        std::string base = "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there +
                           " --mac " + SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC +
                           " -D MODULE=5 -D SLOT=0 -D TIMEOUT=15 -D READY=" + pcap + ".ready ";
        // The node-id answer first, by a supervisor of its own.
        auto nodeid = std::async(std::launch::async, [base, dir] {
            return hostproc::sh_out(base + dir + "/scenarios/attach.scn 2>&1");
        });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        std::string ev = nodeid.get();
        ASSERT_NE(ev.find("what=step name=answered"), std::string::npos) << ev;
        std::string cmd = base + "-D LONG=120 -D 'CONFIG=" + config + "'";
        for (size_t i = 0; i < 3; i++)
            cmd += " -D 'CHANGE" + std::to_string(i + 1) + "=" + (i < changes.size() ? changes[i] : "vlan=4000") +
                   "' -D NEXT" + std::to_string(i + 1) + "=" + next_base + ".next" + std::to_string(i + 1);
        cmd += " -D DONE=" + next_base + ".done " + dir + "/scenarios/vlanattach.scn 2>&1";
        sup_run = std::async(std::launch::async, [cmd] { return hostproc::sh_out(cmd); });
    }
    // The VMs' ports, added once the host is online: their attaches reach
    // the supervisor.
    void add_vms()
    {
        for (int i = 0; i < 3; i++) {
            std::string n = std::to_string(VLANS[i]);
            std::string v = syshost::vnic("vm" + n + ".eth0", tap[i], vm[i], vm_mac(VLANS[i]))[1];
            ASSERT_NE(hostproc::ctl("vnic add " + v + " dvport=" + std::to_string(20 + i) + " pg=vm" + n).find("ok\n"),
                      std::string::npos);
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], vm_mac(VLANS[i])));
            ASSERT_EQ(net.in(vm[i], "ip addr add " + vm_ip(VLANS[i]) + "/24 dev " + tap[i]), 0);
            net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
        }
    }
    void next(int n) { std::ofstream(next_base + ".next" + std::to_string(n)).put('\n'); }
    // Ends the supervisor's run: its events.
    std::string finish()
    {
        for (int n = 1; n <= 3; n++)
            next(n);
        std::ofstream(next_base + ".done").put('\n');
        return sup_run.valid() ? sup_run.get() : std::string();
    }

    uint32_t dp_status(uint32_t vlan)
    {
        return call("qk_vlan_get_exact_hwbd u16@4=" + std::to_string(vlan) + " u16@6=1 out=180").status;
    }
    // Waits until the VLAN's bridge domain exists (0) or not (3).
    bool wait_dp(uint32_t vlan, uint32_t status, std::chrono::seconds limit = 30s)
    {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if (dp_status(vlan) == status)
                return true;
        return false;
    }
};

// None before the first attach; each VM's attach brings its VLAN in; state
// 2 takes VLAN 10 out and state 1 back; "vm10" moved to VLAN 20 takes VLAN
// 10 out for good.
TEST_F(vlan_attach_host, AttachedVmsBringTheirVlansIntoTheDataPath)
{
    ASSERT_NO_FATAL_FAILURE(supervise("vlan=10;vlan=20;vlan=30;pp=1,name=vm10,alias=vm10,access=10;"
                                      "pp=2,name=vm20,alias=vm20,access=20;pp=3,name=vm30,alias=vm30,access=30",
                                      {"vlan=10,state=2", "vlan=10,state=1", "pp=1,name=vm10,alias=vm10,access=20"}));
    std::this_thread::sleep_for(5s);  // heartbeats, insertion, paging
    for (uint32_t v : VLANS)
        EXPECT_EQ(dp_status(v), 3u) << "VLAN " << v << " before any attach";
    ASSERT_NO_FATAL_FAILURE(add_vms());
    for (uint32_t v : VLANS)
        ASSERT_TRUE(wait_dp(v, 0)) << "VLAN " << v << " when its VM attached\n" << finish();

    next(1);  // VLAN 10 down
    EXPECT_TRUE(wait_dp(10, 3));
    EXPECT_EQ(dp_status(20), 0u);
    next(2);  // and up
    EXPECT_TRUE(wait_dp(10, 0));
    next(3);  // "vm10" moves to VLAN 20: VLAN 10 leaves
    EXPECT_TRUE(wait_dp(10, 3));
    EXPECT_EQ(dp_status(20), 0u);
    EXPECT_EQ(dp_status(30), 0u);
    std::string ev = finish();
    for (const char *step : {"online", "changed1", "changed2", "changed3"})
        EXPECT_NE(ev.find(std::string("what=step name=") + step), std::string::npos) << step << "\n" << ev;
}
