// Frames between real Linux interfaces through a running hswhost: two VMs
// (network namespaces behind taps) and an uplink on a veth pair whose other
// end sits in a "fabric" namespace. The ports, VLANs and bridge domains are
// configured through the data path's call interface, as the agent would.
// The forwarding cases run under both schedulers (lists and frame by frame).
// Needs root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dp_notify.h>

#include "dpcall.h"
#include "hsw_dev.h"
#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t UPLINK = 18;
const char *const VM_MAC[2] = {"02:00:00:24:00:01", "02:00:00:24:00:02"};
const char *const FAB_MAC = "02:00:00:24:00:0f";

std::string echo_request(const std::string &src_mac, const std::string &dst_mac, uint32_t vlan,
                         const std::string &src_ip, const std::string &ip);

struct stage_counts {
    uint64_t calls = 0, drops = 0;
};

class forwarding_host : public syshost::host_test {
protected:
    std::string vm[2], fab, tap[2];
    netns::veth_pair wire;
    uint32_t ltl[2] = {0, 0};

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        vm[0] = net.add_namespace("fv1");
        vm[1] = net.add_namespace("fv2");
        fab = net.add_namespace("ffb");
        ASSERT_FALSE(vm[0].empty() || vm[1].empty() || fab.empty());
        wire = net.add_veth("fwu", fab);
        ASSERT_FALSE(wire.here.empty());
        tap[0] = net.name("ft1");
        tap[1] = net.name("ft2");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:24"),
                                 syshost::vnic("vm1", tap[0], vm[0], VM_MAC[0]),
                                 syshost::vnic("vm2", tap[1], vm[1], VM_MAC[1])})
            args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        // The vNICs take the first virtual LTLs in the order they were added.
        ltl[0] = 50;
        ltl[1] = 51;
        for (int i = 0; i < 2; i++)
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
        ASSERT_EQ(net.in(fab, "ip link set " + wire.there + " address " + FAB_MAC), 0);
    }

    // A bridge domain for a VLAN (VLAN 1 has one from the start).
    void bridge_domain(uint32_t vlan) { calls(syshost::bridge_domain_script(vlan)); }

    void access(uint32_t port, uint32_t vlan) { calls(syshost::access_script(port, vlan)); }

    // The uplink as a trunk: native VLAN 1 untagged, the others tagged.
    void trunk(const std::vector<uint32_t> &vlans) { calls(syshost::trunk_script(UPLINK, vlans)); }

    // The LTL the MAC is learned on in the domain, 0 when not learned.
    uint32_t learned(uint32_t bd, const std::string &mac)
    {
        dpcall::result r = call("qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + mac + " out2=44");
        if (r.status != 0 || r.buf2.size() < 4)
            return 0;
        uint32_t l;
        memcpy(&l, r.buf2.data(), 4);
        return l;
    }

    stage_counts stage(uint32_t n)
    {
        dpcall::result r = call("qk_get_sched_stage key=" + std::to_string(n) + " out=104");
        stage_counts c;
        if (r.status == 0 && r.buf1.size() >= 32) {
            memcpy(&c.calls, r.buf1.data() + 8, 8);
            memcpy(&c.drops, r.buf1.data() + 24, 8);
        }
        return c;
    }

    // Drops of a port (its source or destination LTL) counted at a stage.
    uint32_t port_drops(uint32_t port, uint32_t stage_no)
    {
        dpcall::result r = call("qk_get_sched_port_info key=" + std::to_string(port) + " out=332");
        uint32_t v = 0;
        if (r.status == 0 && r.buf1.size() >= 332)
            memcpy(&v, r.buf1.data() + 8 + 8 * stage_no, 4);
        return v;
    }
    // A scheduler statistic at its offset in the statistics record.
    uint64_t sched_stat(uint32_t offset)
    {
        dpcall::result r = call("qk_get_sched_stats out=1080");
        uint64_t v = 0;
        if (r.status == 0 && r.buf1.size() >= offset + 8)
            memcpy(&v, r.buf1.data() + offset, 8);
        return v;
    }
    // The card's count of ports exempted from loop detection for VRRP.
    uint32_t vrrp_ports()
    {
        dpcall::result r = call("qk_card_api_get_vrrp_port_count out=4");
        uint32_t v = ~0u;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&v, r.buf1.data(), 4);
        return v;
    }
    // Runs a Python program in a namespace with the interface as argument.
    int python_in(const std::string &ns, const std::string &text, const std::string &ifname)
    {
        return syshost::python_in(net, ns, text, ifname);
    }

    void address(int i, const std::string &dev_name, const std::string &cidr)
    {
        ASSERT_EQ(net.in(vm[i], "ip addr add " + cidr + " dev " + dev_name), 0);
    }
    void neigh(const std::string &ns, const std::string &ip, const std::string &mac, const std::string &dev_name)
    {
        ASSERT_EQ(net.in(ns, "ip neigh replace " + ip + " lladdr " + mac + " dev " + dev_name), 0);
    }
    // The VMs at 10.24.0.1 and .2, each with the other as a static neighbour.
    void static_pair()
    {
        address(0, tap[0], "10.24.0.1/24");
        address(1, tap[1], "10.24.0.2/24");
        neigh(vm[0], "10.24.0.2", VM_MAC[1], tap[0]);
        neigh(vm[1], "10.24.0.1", VM_MAC[0], tap[1]);
    }
    // Frames of a run reuse no decision taken before (no persistent
    // contexts, no quick match).
    void no_reused_decisions() { calls("qk_set_sched key=13 u64@0=0\nqk_set_sched key=14 u64@0=0"); }
    // Pings until one answer comes back or the tries run out: true when one did.
    bool ping(const std::string &ns, const std::string &ip, int tries = 6)
    {
        for (int i = 0; i < tries; i++)
            if (net.in(ns, "ping -c1 -W1 " + ip) == 0)
                return true;
        return false;
    }
};

// The same host under each scheduler, chosen before any frame.
class forwarding_modes : public forwarding_host, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        forwarding_host::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        calls(syshost::sched_mode_script(GetParam()));
    }
    bool per_packet() const { return GetParam() == syshost::SCHED_PER_PACKET; }
};

TEST_P(forwarding_modes, two_vms_on_an_access_vlan_ping_each_other_and_their_macs_are_learned)
{
    bridge_domain(100);
    uint32_t bd = hwbd_of(100);
    ASSERT_NE(bd, 0u);
    access(ltl[0], 100);
    access(ltl[1], 100);
    static_pair();

    // Without the Flood stage a frame to an unknown MAC is not delivered, but
    // its source is learned: the first frame of each VM teaches the table.
    net.in(vm[1], "ping -c1 -W1 10.24.0.1");
    EXPECT_TRUE(ping(vm[0], "10.24.0.2")) << hostproc::hostlog();
    EXPECT_EQ(learned(bd, VM_MAC[0]), ltl[0]);
    EXPECT_EQ(learned(bd, VM_MAC[1]), ltl[1]);
    EXPECT_EQ(net.in(vm[0], "ping -c3 -i0.2 -W1 10.24.0.2"), 0);
    EXPECT_EQ(net.in(vm[1], "ping -c3 -i0.2 -W1 10.24.0.1"), 0);
    // Every frame passed the list scheduler's Ingress, Layer2 and Egress;
    // frame by frame, none did.
    for (uint32_t n : {3u, 12u, 40u}) {
        if (per_packet()) {
            EXPECT_EQ(stage(n).calls, 0u) << "stage " << n;
        } else {
            EXPECT_GE(stage(n).calls, 6u) << "stage " << n;
        }
    }
}

// No static neighbours: the ARP requests are flooded to the domain's
// ports, the answers switched.
TEST_P(forwarding_modes, two_vms_resolve_each_other_with_arp_and_ping)
{
    bridge_domain(100);
    std::string bd = std::to_string(hwbd_of(100));
    access(ltl[0], 100);
    access(ltl[1], 100);
    calls("qk_add_bd_port key=" + bd + " u32@0=" + std::to_string(ltl[0]) + "\nqk_add_bd_port key=" + bd +
          " u32@0=" + std::to_string(ltl[1]));
    address(0, tap[0], "10.24.0.1/24");
    address(1, tap[1], "10.24.0.2/24");
    EXPECT_TRUE(ping(vm[0], "10.24.0.2")) << hostproc::hostlog();
    EXPECT_EQ(net.in(vm[1], "ping -c2 -i0.2 -W1 10.24.0.1"), 0);
    EXPECT_NE(netns::output("ip netns exec " + vm[0] + " ip neigh show 10.24.0.2").find(VM_MAC[1]), std::string::npos);
}

// The ageing time passes on the host's virtual clock and the agent's ageing
// pass removes what was learned from frames; the VMs' own addresses,
// installed with their ports, stay.
TEST_F(forwarding_host, learned_macs_age_out_on_the_virtual_clock)
{
    if (netns::run("command -v python3") != 0)
        GTEST_SKIP() << "python3 is not installed";
    // Nothing but the test's frames comes from the fabric.
    ASSERT_EQ(net.in(fab, "sysctl -qw net.ipv6.conf." + wire.there + ".disable_ipv6=1"), 0);
    bridge_domain(100);
    uint32_t bd = hwbd_of(100);
    access(ltl[0], 100);
    trunk({1, 100});
    auto fabric_speaks = [&] {
        EXPECT_EQ(python_in(fab, echo_request(FAB_MAC, VM_MAC[0], 100, "10.24.0.3", "10.24.0.1"), wire.there), 0);
        for (int i = 0; i < 50 && learned(bd, FAB_MAC) != UPLINK; i++)
            std::this_thread::sleep_for(20ms);
        return learned(bd, FAB_MAC);
    };
    ASSERT_EQ(fabric_speaks(), UPLINK);

    ASSERT_EQ(hostproc::ctl("clock virtual"), "ok\n");
    calls("qk_set_bd_ft_timeout key=0 u32@0=30");
    const std::string age = "qk_age_bd key=" + std::to_string(bd) + " u32@0=0";
    ASSERT_EQ(hostproc::ctl("clock advance 20"), "ok\n");
    calls(age);
    EXPECT_EQ(learned(bd, FAB_MAC), UPLINK);
    ASSERT_EQ(hostproc::ctl("clock advance 20"), "ok\n");
    calls(age);
    EXPECT_EQ(learned(bd, FAB_MAC), 0u);
    EXPECT_EQ(learned(bd, VM_MAC[0]), ltl[0]);
    // A frame teaches its source again.
    EXPECT_EQ(fabric_speaks(), UPLINK);
}

// A frame sent from the fabric namespace, built byte by byte (this kernel
// has no 802.1Q devices): an ICMP echo request to `ip`, tagged when vlan is
// not 0.
std::string echo_request(const std::string &src_mac, const std::string &dst_mac, uint32_t vlan,
                         const std::string &src_ip, const std::string &ip)
{
    return "import socket,struct,sys\n"
           "def cs(b):\n"
           "    s=sum(struct.unpack('!%dH'%(len(b)//2),b))\n"
           "    s=(s>>16)+(s&0xffff); s+=s>>16\n"
           "    return (~s)&0xffff\n"
           "mac=lambda m: bytes.fromhex(m.replace(':',''))\n"
           "icmp=struct.pack('!BBHHH',8,0,0,0x2424,1)+b'hsw-forwarding'*2\n"
           "icmp=icmp[:2]+struct.pack('!H',cs(icmp))+icmp[4:]\n"
           "ip=struct.pack('!BBHHHBBH4s4s',0x45,0,20+len(icmp),1,0,64,1,0,socket.inet_aton('" +
           src_ip + "'),socket.inet_aton('" + ip +
           "'))\n"
           "ip=ip[:10]+struct.pack('!H',cs(ip))+ip[12:]\n"
           "tag=struct.pack('!HH',0x8100," +
           std::to_string(vlan) + ") if " + std::to_string(vlan) +
           " else b''\n"
           "f=mac('" +
           dst_mac + "')+mac('" + src_mac +
           "')+tag+b'\\x08\\x00'+ip+icmp\n"
           "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW)\n"
           "s.bind((sys.argv[1],0))\n"
           "s.send(f)\n";
}

TEST_P(forwarding_modes, a_trunk_uplink_carries_vlan_100_tagged_and_the_native_vlan_untagged)
{
    if (netns::run("command -v python3") != 0)
        GTEST_SKIP() << "python3 is not installed";
    bridge_domain(100);
    access(ltl[0], 100);
    access(ltl[1], 1);
    trunk({1, 100});
    address(0, tap[0], "10.100.0.1/24");
    address(1, tap[1], "10.1.0.2/24");
    neigh(vm[0], "10.100.0.3", FAB_MAC, tap[0]);
    neigh(vm[1], "10.1.0.3", FAB_MAC, tap[1]);

    std::string tmp = hsw_host_path("/tmp");
    hsw_host_mkdirs("/tmp/fabric.pcap");
    std::string pcap = tmp + "/fabric.pcap";
    netns::tcpdump capture;
    ASSERT_TRUE(capture.start(fab, wire.there, "", pcap, tmp + "/fabric.err"));
    // Each VM speaks first (the uplink learns nothing it has not seen), then
    // the fabric sends it an echo request on its VLAN, which it answers.
    net.in(vm[0], "ping -c1 -W1 10.100.0.3");
    net.in(vm[1], "ping -c1 -W1 10.1.0.3");
    const char *const src[2] = {"10.100.0.3", "10.1.0.3"};
    const char *const dst[2] = {"10.100.0.1", "10.1.0.2"};
    const uint32_t vlan[2] = {100, 0};
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(python_in(fab, echo_request(FAB_MAC, VM_MAC[i], vlan[i], src[i], dst[i]), wire.there), 0);
    }
    std::this_thread::sleep_for(300ms);
    capture.stop();

    // vlan.id, source, destination, ICMP type of every ICMP frame on the wire.
    std::string dec = netns::output("TMPDIR=" + tmp + " tshark -r " + pcap +
                                    " -Y icmp -T fields -E separator=, -e vlan.id -e ip.src -e ip.dst -e icmp.type");
    int requests_out[2] = {0, 0}, replies_out[2] = {0, 0};  // requests from the fabric, replies of the VMs
    std::istringstream lines(dec);
    for (std::string l; std::getline(lines, l);) {
        SCOPED_TRACE(l);
        for (int i = 0; i < 2; i++) {
            std::string tag = vlan[i] ? std::to_string(vlan[i]) : "";
            if (l == tag + "," + src[i] + "," + dst[i] + ",8")
                requests_out[i]++;
            if (l == tag + "," + dst[i] + "," + src[i] + ",0")
                replies_out[i]++;
        }
    }
    // VLAN 100 leaves tagged, the native VLAN untagged, both ways.
    EXPECT_EQ(requests_out[0], 1) << dec;
    EXPECT_EQ(requests_out[1], 1) << dec;
    EXPECT_EQ(replies_out[0], 1) << dec;
    EXPECT_EQ(replies_out[1], 1) << dec;
}

INSTANTIATE_TEST_SUITE_P(schedulers, forwarding_modes,
                         ::testing::Values(syshost::SCHED_LISTS, syshost::SCHED_PER_PACKET), syshost::sched_mode_name);

TEST_F(forwarding_host, each_refusal_is_counted_at_the_stage_that_made_it)
{
    if (netns::run("command -v python3") != 0)
        GTEST_SKIP() << "python3 is not installed";
    bridge_domain(100);
    access(ltl[0], 100);
    access(ltl[1], 100);
    trunk({1, 100});
    static_pair();
    neigh(vm[0], "10.24.0.3", FAB_MAC, tap[0]);
    net.in(vm[1], "ping -c1 -W1 10.24.0.1");
    ASSERT_TRUE(ping(vm[0], "10.24.0.2")) << hostproc::hostlog();

    // No decision taken before the configuration changes below is reused.
    no_reused_decisions();
    // A tagged frame on an access port: refused by the basic parse.
    uint64_t mismatch = sched_stat(120);  // access-VLAN refusals
    EXPECT_EQ(python_in(vm[0], echo_request(VM_MAC[0], VM_MAC[1], 200, "10.24.0.1", "10.24.0.2"), tap[0]), 0);
    EXPECT_EQ(python_in(vm[0], echo_request(VM_MAC[0], VM_MAC[1], 200, "10.24.0.1", "10.24.0.2"), tap[0]), 0);
    for (int i = 0; i < 50 && sched_stat(120) < mismatch + 2; i++)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(sched_stat(120), mismatch + 2);

    // The fabric's MAC is learned on the uplink while VLAN 100 forwards there.
    EXPECT_EQ(python_in(fab, echo_request(FAB_MAC, VM_MAC[0], 100, "10.24.0.3", "10.24.0.1"), wire.there), 0);
    uint32_t bd = hwbd_of(100);
    for (int i = 0; i < 50 && learned(bd, FAB_MAC) != UPLINK; i++)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(learned(bd, FAB_MAC), UPLINK);
    // VLAN 100 blocked on the uplink: frames from the fabric are refused at
    // Ingress, frames to it at Egress (counted on the uplink).
    calls("qk_set_port_cbl_state key=18 u16@0=100 u8@2=0 u16@4=0");
    uint32_t in_before = port_drops(UPLINK, 3), out_before = port_drops(UPLINK, 40);
    EXPECT_EQ(python_in(fab, echo_request(FAB_MAC, VM_MAC[0], 100, "10.24.0.3", "10.24.0.1"), wire.there), 0);
    EXPECT_NE(net.in(vm[0], "ping -c2 -i0.2 -W1 10.24.0.3"), 0);
    for (int i = 0; i < 50 && port_drops(UPLINK, 3) < in_before + 1; i++)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(port_drops(UPLINK, 3), in_before + 1);
    EXPECT_GE(port_drops(UPLINK, 40), out_before + 2);
}

TEST_F(forwarding_host, a_blocked_port_is_refused_at_ingress)
{
    bridge_domain(100);
    access(ltl[0], 100);
    access(ltl[1], 100);
    static_pair();
    no_reused_decisions();
    ASSERT_TRUE(ping(vm[0], "10.24.0.2")) << hostproc::hostlog();
    // Port block on vm1: refused at Ingress, counted on its port.
    uint32_t before = port_drops(ltl[0], 3);
    uint64_t blocked = sched_stat(600);  // "Portblock ingress drops"
    calls("qk_portblock_set key=" + std::to_string(ltl[0]) + " u32@0=1");
    EXPECT_NE(net.in(vm[0], "ping -c1 -W1 10.24.0.2"), 0);
    EXPECT_GE(port_drops(ltl[0], 3), before + 1);
    EXPECT_GE(sched_stat(600), blocked + 1);
    calls("qk_portblock_clear key=" + std::to_string(ltl[0]) + " u32@0=1");
    EXPECT_TRUE(ping(vm[0], "10.24.0.2"));

}

// A port blocked right after its traffic, with the decision reuse turned off
// in between: its next frame is refused at Ingress, although the decision of
// the frame before was stored for the next run on the CPU while the reuse
// was still on (well within 1/32 s).
TEST_F(forwarding_host, a_port_blocked_after_the_decision_reuse_went_off_is_refused_on_its_next_frame)
{
    if (netns::run("command -v python3") != 0)
        GTEST_SKIP() << "python3 is not installed";
    bridge_domain(100);
    access(ltl[0], 100);
    access(ltl[1], 100);
    static_pair();
    ASSERT_TRUE(ping(vm[0], "10.24.0.2")) << hostproc::hostlog();

    std::string tmp = hsw_host_path("/tmp");
    hsw_host_mkdirs("/tmp/vm2.pcap");
    std::string pcap = tmp + "/vm2.pcap", answered = tmp + "/answered", go = tmp + "/go";
    netns::tcpdump capture;
    ASSERT_TRUE(capture.start(vm[1], tap[1], "icmp[icmptype] == 8 and icmp[4:2] == 0x2424", pcap, tmp + "/vm2.err"));
    // VM 1 sends an echo request, waits for VM 2's answer, then sends the
    // same request again once told to.
    std::string text = echo_request(VM_MAC[0], VM_MAC[1], 0, "10.24.0.1", "10.24.0.2");
    text.resize(text.rfind("s.send(f)\n"));  // the frame built, not sent yet
    text += "import os,time\n"
                       "r=socket.socket(socket.AF_PACKET,socket.SOCK_RAW,socket.htons(0x0800))\n"
                       "r.bind((sys.argv[1],0))\n"
                       "r.settimeout(5)\n"
                       "s.send(f)\n"
                       "while True:\n"
                       "    b=r.recv(2048)\n"
                       "    if len(b)>39 and b[23]==1 and b[34]==0 and b[38:40]==b'\\x24\\x24': break\n"
                       "open('" + answered + "','w').close()\n"
                       "t=time.time()+5\n"
                       "while not os.path.exists('" + go + "') and time.time()<t: time.sleep(0.0005)\n"
                       "s.send(f)\n";
    std::thread sender([&] { EXPECT_EQ(python_in(vm[0], text, tap[0]), 0); });
    // Python's start-up alone can take seconds on a loaded host; the block
    // follows the answer within a few milliseconds.
    for (int i = 0; i < 10000 && ::access(answered.c_str(), F_OK) != 0; i++)
        std::this_thread::sleep_for(1ms);
    if (::access(answered.c_str(), F_OK) != 0)
        sender.join();  // its receive times out: no thread left running
    ASSERT_EQ(::access(answered.c_str(), F_OK), 0) << hostproc::hostlog();

    uint32_t before = port_drops(ltl[0], 3);
    uint64_t blocked = sched_stat(600);  // "Portblock ingress drops"
    no_reused_decisions();
    calls("qk_portblock_set key=" + std::to_string(ltl[0]) + " u32@0=1");
    close(open(go.c_str(), O_CREAT | O_WRONLY, 0644));
    sender.join();
    for (int i = 0; i < 100 && port_drops(ltl[0], 3) < before + 1; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(port_drops(ltl[0], 3), before + 1);
    EXPECT_GE(sched_stat(600), blocked + 1);
    capture.stop();
    std::string seen = netns::output("TMPDIR=" + tmp + " tshark -r " + pcap + " -T fields -e frame.number");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1) << seen;  // the one sent before the block
}

// An agent attaches a port by description with no LTL given: it takes the
// first virtual LTL no port holds (every one has an entry from the start).
// The record's first word names the host port its frames leave by: VM 2's
// here, so frames to the attached port's MAC reach VM 2.
TEST_F(forwarding_host, a_port_attached_without_an_ltl_takes_a_free_one_and_forwards)
{
    uint32_t host_port = 0;
    std::istringstream ports(hostproc::ctl("port list"));
    for (std::string l; std::getline(ports, l);)
        if (l.find(" vm2 ") != std::string::npos)
            host_port = (uint32_t)std::stoul(l);
    ASSERT_NE(host_port, 0u) << hostproc::ctl("port list");
    dpcall::result r = call("qk_attach_port key=0 u32@0=" + std::to_string(host_port) + " mac@20=" + VM_MAC[1] +
                            " u8@27=2 str@29=port-attached-1 u8@271=0");
    ASSERT_EQ(r.status, 0u) << hostproc::hostlog();
    ASSERT_GE(r.buf1.size(), 12u);
    uint32_t attached;
    memcpy(&attached, r.buf1.data() + 8, 4);
    EXPECT_EQ(attached, 52u) << "the first LTL after the two VMs'";

    bridge_domain(100);
    uint32_t bd = hwbd_of(100);
    access(ltl[0], 100);
    access(attached, 100);
    static_pair();
    EXPECT_EQ(learned(bd, VM_MAC[1]), attached);
    const std::string rx = "cat /sys/class/net/" + tap[1] + "/statistics/rx_packets";
    auto received = [&] { return std::stoul(std::string("0").append(netns::output("ip netns exec " + vm[1] + " " + rx))); };
    unsigned long before = received();
    // VM 2's own port is on no VLAN: its answers go nowhere, the requests arrive.
    EXPECT_NE(net.in(vm[0], "ping -c3 -i0.2 -W1 10.24.0.2"), 0);
    EXPECT_GE(received(), before + 3) << hostproc::hostlog();
}

// Private VLAN 200 with isolated 201 and communities 202, 203: the two VMs
// as host ports of each pair of secondaries in turn. A refused frame is
// counted at Egress on the port it was for.
TEST_F(forwarding_host, private_vlan_hosts_reach_each_other_only_within_one_community)
{
    bridge_domain(200);
    const struct {
        uint32_t vlan, type;
    } secondaries[] = {{201, 4}, {202, 5}, {203, 5}};
    std::string table =
        "qk_insert_pvlan_table u16@0=200 u16@2=200 out=8\nqk_set_pvlan_type u16@0=200 u16@2=200 u32@4=3 out=8\n";
    for (auto s : secondaries) {
        std::string v = std::to_string(s.vlan);
        table += "qk_insert_pvlan_table u16@0=200 u16@2=" + v + " out=8\nqk_set_pvlan_type u16@0=200 u16@2=" + v +
                 " u32@4=" + std::to_string(s.type) + " out=8\n";
    }
    calls(table);
    static_pair();
    no_reused_decisions();
    uint32_t current[2] = {0, 0};
    auto host_port = [&](int i, uint32_t secondary) {
        std::string l = std::to_string(ltl[i]), v = std::to_string(secondary);
        std::string s;
        if (current[i])
            s += "qk_set_port_cbl_state key=" + l + " u16@0=" + std::to_string(current[i]) + " u8@2=0 u16@4=0\n";
        s += "qk_set_port_mode key=" + l + " u32@0=3\nqk_set_port_native_vlan key=" + l + " u32@0=" + v +
             "\nqk_set_port_cbl_state key=" + l + " u16@0=" + v + " u8@2=1 u16@4=0\nqk_set_port_cbl_state key=" + l +
             " u16@0=200 u8@2=1 u16@4=0\nqk_set_port_admin_state key=" + l + " u32@0=1\n";
        calls(s);
        current[i] = secondary;
    };
    const struct {
        uint32_t a, b;
        bool reach;
    } cases[] = {{202, 202, true}, {201, 201, false}, {202, 203, false}, {201, 202, false}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " -> " + std::to_string(c.b));
        host_port(0, c.a);
        host_port(1, c.b);
        // Each VM speaks once: both addresses are learned in the primary's domain.
        net.in(vm[1], "ping -c1 -W1 10.24.0.1");
        uint32_t refused = port_drops(ltl[1], 40);
        if (c.reach) {
            EXPECT_TRUE(ping(vm[0], "10.24.0.2")) << hostproc::hostlog();
            EXPECT_EQ(port_drops(ltl[1], 40), refused);
        } else {
            EXPECT_NE(net.in(vm[0], "ping -c2 -i0.2 -W1 10.24.0.2"), 0);
            EXPECT_GE(port_drops(ltl[1], 40), refused + 2);
        }
    }
}

// keepalived in a VM and in the fabric (a VM of another host) with the VRRP
// virtual MAC: once the VM has spoken from that MAC and handed over, the
// fabric's advertisements come in on the uplink from a MAC learned on a
// virtual port. The loop check drops them until the VM's port exempts VRRP;
// then they pass and the address moves to the uplink.
TEST_F(forwarding_host, vrrp_advertisements_from_the_fabric_pass_the_loop_check_of_an_exempt_port)
{
    if (netns::run("command -v keepalived") != 0)
        GTEST_SKIP() << "keepalived is not installed";
    const char *const VMAC = "00:00:5e:00:01:18";  // VRID 24
    ASSERT_EQ(net.in(fab, "sysctl -qw net.ipv6.conf." + wire.there + ".disable_ipv6=1"), 0);
    uint32_t bd = hwbd_of(1);
    access(ltl[0], 1);
    trunk({1});
    address(0, tap[0], "10.24.1.1/24");
    ASSERT_EQ(net.in(fab, "ip addr add 10.24.1.3/24 dev " + wire.there), 0);

    std::string dir = hsw_host_path("/tmp/vrrp");
    hsw_host_mkdirs("/tmp/vrrp/x");
    struct daemon {
        std::string ns, pid;
        ~daemon()
        {
            if (!pid.empty())
                netns::run("pkill -x keepalived -F " + pid + " 2>/dev/null; sleep 0.3");
        }
    } d[2];
    auto start = [&](daemon &k, const std::string &ns, const std::string &ifname, int prio, const std::string &tag) {
        std::string conf = dir + "/" + tag + ".conf";
        FILE *f = fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f,
                "vrrp_instance V24 {\n state BACKUP\n interface %s\n virtual_router_id 24\n priority %d\n"
                " advert_int 1\n use_vmac vrrp24\n virtual_ipaddress {\n  10.24.1.100/24\n }\n}\n",
                ifname.c_str(), prio);
        fclose(f);
        k.ns = ns;
        k.pid = dir + "/" + tag + ".pid";
        ASSERT_EQ(net.in(ns, "keepalived -n -l -P -f " + conf + " -p " + k.pid + " -r " + dir + "/" + tag +
                                 ".vpid >" + dir + "/" + tag + ".log 2>&1 &"),
                  0);
    };
    start(d[0], vm[0], tap[0], 200, "vm");
    start(d[1], fab, wire.there, 100, "fab");
    auto until = [](auto cond, std::chrono::seconds within) {
        auto end = std::chrono::steady_clock::now() + within;
        while (!cond() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        return cond();
    };
    // The VM is master: its advertisements teach the virtual MAC on its port.
    ASSERT_TRUE(until([&] { return learned(bd, VMAC) == ltl[0]; }, 15s)) << hostproc::hostlog();
    // It stops; the fabric is (or becomes) master and advertises every second.
    netns::run("pkill -x keepalived -F " + d[0].pid);
    d[0].pid.clear();
    uint32_t drops = port_drops(UPLINK, 12);
    EXPECT_TRUE(until([&] { return port_drops(UPLINK, 12) >= drops + 2; }, 10s));
    EXPECT_EQ(learned(bd, VMAC), ltl[0]);

    // VRRP exempt on the VM's port: the card counts it, the advertisements
    // pass and are learned.
    EXPECT_EQ(vrrp_ports(), 0u);
    calls("qk_set_port_dis_loop_cfg key=" + std::to_string(ltl[0]) + " u32@0=2 out=24");
    EXPECT_EQ(vrrp_ports(), 1u);
    EXPECT_TRUE(until([&] { return learned(bd, VMAC) == UPLINK; }, 10s));
    // Two more advertisements reach Layer2 and none is dropped there.
    drops = port_drops(UPLINK, 12);
    uint64_t seen = stage(12).calls;
    EXPECT_TRUE(until([&] { return stage(12).calls >= seen + 2; }, 10s));
    EXPECT_EQ(port_drops(UPLINK, 12), drops);
    // The exemption taken off (twice): the count goes back to 0, not below.
    calls("qk_set_port_dis_loop_cfg key=" + std::to_string(ltl[0]) + " u32@0=0 out=24");
    calls("qk_set_port_dis_loop_cfg key=" + std::to_string(ltl[0]) + " u32@0=0 out=24");
    EXPECT_EQ(vrrp_ports(), 0u);
}

// Unknown-unicast flood blocking on the card and automatic learning off on a
// VM's port conflict: the agent is told by a syslog notification, unless the
// port overrides the blocking.
TEST_F(forwarding_host, a_flood_blocking_card_reports_ports_that_do_not_learn_automatically)
{
    access(ltl[0], 1);
    int ctl = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
    ASSERT_GE(ctl, 0);
    const std::string l = std::to_string(ltl[0]);
    auto conflict = [](const syshost::notification &n) {
        std::string text(n.frame.begin(), n.frame.end());
        return n.hdr.notify_id == QK_DP_NOTIFY_SYSLOG &&
               text.find("UUFB/DIS_MAC_AUTO_LEARN: Veth") != std::string::npos &&
               text.find("UUFB config is not supported when 'mac auto-static-learn' is disabled.") !=
                   std::string::npos;
    };
    std::vector<syshost::notification> got;
    calls("qk_card_set_uufb_enabled u32@0=1\nqk_set_port_automac_learning_disable key=" + l + " u32@0=1");
    EXPECT_TRUE(syshost::wait_notification(ctl, got, conflict, 5s)) << hostproc::hostlog();
    // Overridden on the port: no conflict.
    got.clear();
    calls("qk_set_port_automac_learning_disable key=" + l + " u32@0=0\nqk_set_port_uufb_override key=" + l +
          " u32@0=1\nqk_set_port_automac_learning_disable key=" + l + " u32@0=1");
    EXPECT_FALSE(syshost::wait_notification(ctl, got, conflict, 1s));
    hsw_dev_close(ctl);
}

TEST_F(forwarding_host, a_bpdu_from_a_vm_error_disables_its_port_when_bpdu_guard_is_on)
{
    access(ltl[0], 1);
    int ctl = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
    ASSERT_GE(ctl, 0);
    // BPDU guard on every virtual port that does not disable it.
    calls("qk_card_set_bpdu_config u8@0=1");
    // A Linux bridge with STP in the VM sends BPDUs out of its tap.
    ASSERT_EQ(net.in(vm[0], "ip link add br0 type bridge stp_state 1 hello_time 100"), 0);
    ASSERT_EQ(net.in(vm[0], "ip link set " + tap[0] + " master br0"), 0);
    ASSERT_EQ(net.in(vm[0], "ip link set br0 up"), 0);

    // Notification 43: {LTL, interface index, disabled 1, cause 2}.
    std::vector<syshost::notification> got;
    bool seen = syshost::wait_notification(
        ctl, got, [](const syshost::notification &n) { return n.hdr.notify_id == 43; }, 15s);
    hsw_dev_close(ctl);
    EXPECT_TRUE(seen) << hostproc::hostlog();
    if (seen) {
        const std::vector<uint8_t> &f = got.back().frame;
        ASSERT_GE(f.size(), QK_DP_NOTIFY_HDR_LEN + 10);
        uint32_t port;
        memcpy(&port, f.data() + QK_DP_NOTIFY_HDR_LEN, 4);
        EXPECT_EQ(port, ltl[0]);
        EXPECT_EQ(f[QK_DP_NOTIFY_HDR_LEN + 8], 1);
        EXPECT_EQ(f[QK_DP_NOTIFY_HDR_LEN + 9], 2);
    }
    // Every BPDU was dropped at Layer2, counted on the VM's port.
    EXPECT_GE(port_drops(ltl[0], 12), 1u);
}

}  // namespace
