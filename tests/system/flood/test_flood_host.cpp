// Flooding through a running hswhost: three VMs (network namespaces behind
// taps) on one VLAN and two uplinks on veth pairs whose other ends sit in
// "fabric" namespaces. Every port is captured with tshark while broadcast
// and unknown-unicast frames are sent; the counts show that each member gets
// one copy, one uplink only, nothing back to an uplink from an uplink, and
// unknown unicast blocked on the VMs when the global configuration asks.
// Every case runs under both schedulers (lists and frame by frame). Needs
// root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

constexpr int VMS = 3;
constexpr uint32_t UPLINK[2] = {18, 19};
const char *const VM_MAC[VMS] = {"02:00:00:25:00:01", "02:00:00:25:00:02", "02:00:00:25:00:03"};
const char *const FAB_MAC[2] = {"02:00:00:25:00:f1", "02:00:00:25:00:f2"};
const char *const UNKNOWN_MAC[2] = {"02:00:00:25:99:01", "02:00:00:25:99:02"};

// A broadcast ARP request tagged with VLAN 100, sent on argv[1].
std::string arp_request(const std::string &src_mac, const std::string &src_ip, const std::string &target)
{
    return "import socket,struct,sys\n"
           "mac=lambda m: bytes.fromhex(m.replace(':',''))\n"
           "arp=struct.pack('!HHBBH',1,0x0800,6,4,1)+mac('" +
           src_mac + "')+socket.inet_aton('" + src_ip + "')+bytes(6)+socket.inet_aton('" + target +
           "')\n"
           "f=b'\\xff'*6+mac('" +
           src_mac +
           "')+struct.pack('!HH',0x8100,100)+b'\\x08\\x06'+arp+bytes(18)\n"
           "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW)\n"
           "s.bind((sys.argv[1],0))\n"
           "s.send(f)\n";
}

class flood_host : public syshost::host_test, public ::testing::WithParamInterface<uint32_t> {
protected:
    std::string vm[VMS], tap[VMS], fab[2];
    netns::veth_pair wire[2];

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "arping", "tshark", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (int u = 0; u < 2; u++) {
            fab[u] = net.add_namespace("lf" + std::to_string(u));
            wire[u] = net.add_veth("lw" + std::to_string(u), fab[u]);
            ASSERT_FALSE(fab[u].empty() || wire[u].here.empty());
            std::vector<std::string> up = syshost::uplink("vmnic" + std::to_string(u), wire[u].here,
                                                          "00:1b:21:aa:bb:3" + std::to_string(u));
            args.insert(args.end(), up.begin(), up.end());
        }
        for (int i = 0; i < VMS; i++) {
            vm[i] = net.add_namespace("lv" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
            tap[i] = net.name("lt" + std::to_string(i));
            std::vector<std::string> v = syshost::vnic("vm" + std::to_string(i), tap[i], vm[i], VM_MAC[i]);
            args.insert(args.end(), v.begin(), v.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        for (int i = 0; i < VMS; i++) {
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add 10.25.0." + std::to_string(i + 1) + "/24 dev " + tap[i]), 0);
        }
        for (int u = 0; u < 2; u++)
            ASSERT_EQ(net.in(fab[u], "ip link set " + wire[u].there + " address " + FAB_MAC[u]), 0);

        // VLAN 100: the VMs as access ports that join its domain (as the
        // agent adds them), both uplinks as trunks.
        calls(syshost::bridge_domain_script(100));
        dpcall::result r = call("qk_vlan_lookup_hwbd u16@4=100 u16@6=1 out=180");
        ASSERT_EQ(r.status, 0u);
        ASSERT_GE(r.buf1.size(), 4u);
        uint32_t bd;
        memcpy(&bd, r.buf1.data(), 4);
        for (int i = 0; i < VMS; i++)
            calls(syshost::access_script(50 + i, 100) + "qk_add_bd_port key=" + std::to_string(bd) +
                  " u32@0=" + std::to_string(50 + i) + "\n");
        for (uint32_t up : UPLINK)
            calls(syshost::trunk_script(up, {100}));
        calls(syshost::sched_mode_script(GetParam()));
    }

    bool per_packet() const { return GetParam() == syshost::SCHED_PER_PACKET; }
    // True once the contexts in use are back to n (a frame of the VMs' own
    // background traffic may be on its way for a moment); false after 2 s.
    bool contexts_back_to(int64_t n)
    {
        for (int i = 0; i < 50; i++) {
            if (packet_contexts_in_use() == n)
                return true;
            std::this_thread::sleep_for(40ms);
        }
        return false;
    }
    // The contexts in use with no frame on its way: the fewest seen over a
    // short while, as a background frame (a VM's solicitation, the port
    // table's announcement) holds one for a moment.
    int64_t settled_contexts_in_use()
    {
        int64_t fewest = packet_contexts_in_use();
        for (int i = 0; i < 10; i++) {
            std::this_thread::sleep_for(20ms);
            fewest = std::min(fewest, packet_contexts_in_use());
        }
        return fewest;
    }
    // Calls of the list scheduler's Ingress stage: frames scheduled frame by
    // frame leave it alone.
    uint64_t list_ingress_calls()
    {
        dpcall::result r = call("qk_get_sched_stage key=3 out=104");
        uint64_t v = 0;
        if (r.status == 0 && r.buf1.size() >= 16)
            memcpy(&v, r.buf1.data() + 8, 8);
        return v;
    }

    int python_in(const std::string &ns, const std::string &text, const std::string &ifname)
    {
        return syshost::python_in(net, ns, text, ifname);
    }

    // Captures on every port (the VMs' taps, the fabric ends of the uplinks)
    // while `act` runs; then, per port, "eth.src,eth.dst,arp.opcode" of every
    // frame (a tap's capture holds what its VM sent too).
    std::vector<std::vector<std::string>> capture(const std::function<void()> &act)
    {
        std::string tmp = hsw_host_path("/tmp");
        hsw_host_mkdirs("/tmp/x.pcap");
        struct port {
            std::string ns, ifname, pcap, pidfile;
        };
        std::vector<port> ports;
        for (int i = 0; i < VMS; i++) {
            std::string name = tmp + "/vm" + std::to_string(i);
            ports.push_back({vm[i], tap[i], name + ".pcap", name + ".pid"});
        }
        for (int u = 0; u < 2; u++) {
            std::string name = tmp + "/fab" + std::to_string(u);
            ports.push_back({fab[u], wire[u].there, name + ".pcap", name + ".pid"});
        }
        // Each capture runs until it is told to stop once `act` is done (the
        // time `act` takes on a loaded machine is not known); its shell
        // leaves the pid that tshark then has.
        std::vector<std::thread> caps;
        std::vector<std::unique_ptr<std::atomic<bool>>> ended;
        for (auto &p : ports) {
            unlink(p.pcap.c_str());
            unlink(p.pidfile.c_str());
            ended.push_back(std::make_unique<std::atomic<bool>>(false));
            std::atomic<bool> *end = ended.back().get();
            caps.emplace_back([p, tmp, end] {
                netns::run("sh -c 'echo $$ > " + p.pidfile + "; exec env TMPDIR=" + tmp + " ip netns exec " + p.ns +
                           " tshark -q -i " + p.ifname + " -w " + p.pcap + " -a duration:120'");
                *end = true;
            });
        }
        // tshark makes its file once it captures; a capture that never
        // started says so here, not as a port that saw nothing.
        struct stat st;
        for (auto &p : ports) {
            for (int i = 0; i < 600 && stat(p.pcap.c_str(), &st) != 0; i++)
                std::this_thread::sleep_for(50ms);
            if (stat(p.pcap.c_str(), &st) != 0)
                ADD_FAILURE() << "the capture on " << p.ifname << " did not start within 30 s";
        }
        std::this_thread::sleep_for(500ms);
        act();
        // The last frames on their way to the captures.
        std::this_thread::sleep_for(1s);
        for (size_t i = 0; i < ports.size(); i++) {
            std::ifstream in(ports[i].pidfile);
            pid_t pid = 0;
            if (in >> pid && pid > 0 && !*ended[i])
                kill(pid, SIGINT);
        }
        for (auto &t : caps)
            t.join();
        std::vector<std::vector<std::string>> out;
        for (auto &p : ports) {
            std::string dec = netns::output("TMPDIR=" + tmp + " tshark -r " + p.pcap +
                                            " -T fields -E separator=, -e eth.src -e eth.dst -e arp.opcode");
            std::vector<std::string> lines;
            std::istringstream in(dec);
            for (std::string l; std::getline(in, l);)
                lines.push_back(l);
            out.push_back(lines);
        }
        return out;
    }
};

// Frames from src to dst of one ARP opcode ("1" requests, "3" the switch's
// reverse-ARP announcements of the VMs' MACs) or, by default, no ARP at all.
int count(const std::vector<std::string> &frames, const std::string &src, const std::string &dst,
          const std::string &type = "")
{
    int n = 0;
    for (auto &f : frames)
        n += f == src + "," + dst + "," + type;
    return n;
}
const std::string ARP = "1";

TEST_P(flood_host, broadcast_and_unknown_unicast_reach_each_member_once_and_one_uplink)
{
    const std::string bcast = "ff:ff:ff:ff:ff:ff";
    uint64_t list_calls = list_ingress_calls();
    auto frames = capture([&] {
        // Three broadcast ARP requests from VM 0 for an address nobody has.
        net.in(vm[0], "arping -c 3 -w 5 -I " + tap[0] + " 10.25.0.99");
        // A broadcast from the first fabric: the VMs get it, the other uplink not.
        EXPECT_EQ(python_in(fab[0], arp_request(FAB_MAC[0], "10.25.0.200", "10.25.0.98"), wire[0].there), 0);
        // Unknown unicast from VM 0: flooded everywhere...
        net.in(vm[0], std::string("ip neigh replace 10.25.0.91 lladdr ") + UNKNOWN_MAC[0] + " dev " + tap[0]);
        net.in(vm[0], "ping -c2 -i0.2 -W1 10.25.0.91");
        // ...then, with blocking on in the global configuration, to the
        // uplink and to VM 2, which overrides it, only.
        dpcall::result g = call("qk_set_global_config u32@0=1 u32@12=300 out2=16");
        EXPECT_EQ(g.status, 0u);
        ASSERT_EQ(g.buf2.size(), 16u);
        EXPECT_EQ(g.buf2[0], 0) << "UUFB configuration failed";
        EXPECT_EQ(g.buf2[12], 0) << "Aging configuration failed";
        calls("qk_set_port_uufb_override key=52 u32@0=1\n");
        net.in(vm[0], std::string("ip neigh replace 10.25.0.92 lladdr ") + UNKNOWN_MAC[1] + " dev " + tap[0]);
        net.in(vm[0], "ping -c2 -i0.2 -W1 10.25.0.92");
    });
    ASSERT_EQ(frames.size(), (size_t)VMS + 2);
    if (per_packet()) {
        EXPECT_EQ(list_ingress_calls(), list_calls);
    } else {
        EXPECT_GT(list_ingress_calls(), list_calls);
    }
    auto fab_count = [&](const std::string &src, const std::string &dst, const std::string &type = "") {
        return count(frames[VMS], src, dst, type) + count(frames[VMS + 1], src, dst, type);
    };
    std::ostringstream seen;
    for (size_t p = 0; p < frames.size(); p++) {
        seen << "port " << p << ":";
        for (auto &f : frames[p])
            seen << " " << f;
        seen << "\n";
    }
    SCOPED_TRACE(seen.str());

    // The ARP broadcasts: each other VM once, one uplink once, and nothing
    // back to VM 0 (its capture holds the three it sent).
    EXPECT_EQ(count(frames[1], VM_MAC[0], bcast, ARP), 3);
    EXPECT_EQ(count(frames[2], VM_MAC[0], bcast, ARP), 3);
    EXPECT_EQ(count(frames[0], VM_MAC[0], bcast, ARP), 3);
    EXPECT_EQ(fab_count(VM_MAC[0], bcast, ARP), 3);
    // Split horizon: the fabric's broadcast never leaves by the other uplink.
    for (int i = 0; i < VMS; i++)
        EXPECT_EQ(count(frames[i], FAB_MAC[0], bcast, ARP), 1) << "VM " << i;
    EXPECT_EQ(count(frames[VMS + 1], FAB_MAC[0], bcast, ARP), 0);
    // Unknown unicast before and after blocking.
    EXPECT_EQ(count(frames[0], VM_MAC[0], UNKNOWN_MAC[0]), 2);  // its own
    EXPECT_EQ(count(frames[1], VM_MAC[0], UNKNOWN_MAC[0]), 2);
    EXPECT_EQ(count(frames[2], VM_MAC[0], UNKNOWN_MAC[0]), 2);
    EXPECT_EQ(fab_count(VM_MAC[0], UNKNOWN_MAC[0]), 2);
    EXPECT_EQ(count(frames[1], VM_MAC[0], UNKNOWN_MAC[1]), 0);
    EXPECT_EQ(count(frames[2], VM_MAC[0], UNKNOWN_MAC[1]), 2);
    EXPECT_EQ(fab_count(VM_MAC[0], UNKNOWN_MAC[1]), 2);
    // The port table's announcer, running in the module, tells the fabric
    // where each VM's MAC lives by reverse ARP (a few announcements in the
    // VMs' first seconds); the VMs themselves get none.
    for (int i = 0; i < VMS; i++) {
        EXPECT_GE(fab_count(VM_MAC[i], bcast, "3"), 1) << "VM " << i;
        for (int j = 0; j < VMS; j++)
            EXPECT_EQ(count(frames[j], VM_MAC[i], bcast, "3"), 0) << "VM " << i << " at VM " << j;
    }
}

// Two fresh VMs resolve each other (the request from a source not learned
// yet is flooded), in the scheduler of the run and after switching to the
// other one; frame by frame, every context goes back to the pool.
TEST_P(flood_host, two_vms_ping_each_other_with_real_arp)
{
    for (uint32_t mode : {GetParam(), 1 - GetParam()}) {
        SCOPED_TRACE(mode == syshost::SCHED_PER_PACKET ? "per packet" : "lists");
        calls(syshost::sched_mode_script(mode));
        for (int i = 0; i < VMS; i++)
            net.in(vm[i], "ip neigh flush dev " + tap[i]);
        int64_t in_use = settled_contexts_in_use();
        ASSERT_GE(in_use, 0);
        EXPECT_EQ(net.in(vm[0], "ping -c3 -i0.2 -W2 10.25.0.2"), 0) << hostproc::hostlog();
        EXPECT_EQ(net.in(vm[1], "ping -c3 -i0.2 -W2 10.25.0.1"), 0);
        // The neighbours were resolved by ARP through the switch.
        std::string n = netns::output("ip netns exec " + vm[0] + " ip neigh show 10.25.0.2");
        EXPECT_NE(n.find(VM_MAC[1]), std::string::npos) << n;
        if (mode == syshost::SCHED_PER_PACKET) {
            EXPECT_TRUE(contexts_back_to(in_use)) << packet_contexts_in_use() << " in use, " << in_use << " before";
        }
    }
}

// IPv6 on two VMs: their neighbour solicitations and router solicitations
// are multicast floods; they reach each other by link-local address.
TEST_P(flood_host, two_vms_reach_each_other_over_ipv6)
{
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf." + tap[i] +
                                    ".disable_ipv6=0 net.ipv6.conf." + tap[i] + ".accept_dad=0"),
                  0);
        ASSERT_EQ(net.in(vm[i], "ip -6 addr add fd25::" + std::to_string(i + 1) + "/64 dev " + tap[i] + " nodad"), 0);
    }
    int64_t in_use = settled_contexts_in_use();
    EXPECT_EQ(net.in(vm[0], "ping -6 -c3 -i0.2 -W2 fd25::2"), 0) << hostproc::hostlog();
    EXPECT_EQ(net.in(vm[1], "ping -6 -c3 -i0.2 -W2 fd25::1"), 0);
    if (per_packet()) {
        EXPECT_TRUE(contexts_back_to(in_use)) << packet_contexts_in_use() << " in use, " << in_use << " before";
    }
}

INSTANTIATE_TEST_SUITE_P(schedulers, flood_host, ::testing::Values(syshost::SCHED_LISTS, syshost::SCHED_PER_PACKET),
                         syshost::sched_mode_name);

}  // namespace
