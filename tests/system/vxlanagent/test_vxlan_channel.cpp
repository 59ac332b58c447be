// VXLAN over an uplink port channel: a fabric host whose VTEP vmknic's VLAN
// leaves by a second uplink, a member of a port channel of the supervisor's
// uplink profile (channel mode on), to a Linux VTEP on the fabric's bridge.
// The Linux VTEP's MAC is learnt behind the channel; the channel takes no
// MTU of its own (it stays 1), the member has its profile's 1500, and the
// member chosen on the way out is what a VM's large TCP packet is cut for:
// segments within 1500 bytes leave by the member and a real transfer
// arrives whole. Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fabric.h"
#include "hostproc.h"
#include "netns.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

constexpr const char *VTEP = "10.69.0.1", *VTEP_MAC = "00:50:56:69:01:fe";
constexpr const char *VM_MAC = "00:50:56:69:01:01", *VM_IP = "192.168.52.1";
constexpr const char *MEMBER_MAC = "00:1b:21:69:00:01";
constexpr uint32_t MEMBER_LTL = 19;  // vmnic1, the second uplink
constexpr const char *LINUX_VTEP = "10.69.0.250", *LINUX_LINK_MAC = "02:69:00:00:02:fe";
constexpr const char *LINUX_MAC = "02:69:00:00:02:50", *LINUX_IP = "192.168.52.250";

std::string hswcmd(const fabric::host &h, const std::string &cmd)
{
    return hostproc::sh_out("HSW_HOST_ROOT=" + h.root + " " + hostproc::build_dir() + "/bin/hswcmd '" + cmd +
                            "' 2>&1");
}

// The number after a counter's label in a VXLAN counter block (-1 when the
// label is missing).
long counter(const std::string &block, const std::string &label)
{
    size_t at = block.find("\n" + label + ": ");
    return at == std::string::npos ? -1 : std::stol(block.substr(at + label.size() + 3));
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

// The little-endian u32 at byte k of a dpcall answer's "data=" hex.
bool data_word(const std::string &out, size_t k, uint32_t *v)
{
    size_t at = out.find("data=");
    unsigned b[4];
    if (at == std::string::npos || out.size() < at + 5 + 2 * (k + 4) ||
        sscanf(out.c_str() + at + 5 + 2 * k, "%2x%2x%2x%2x", &b[0], &b[1], &b[2], &b[3]) != 4)
        return false;
    *v = b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
    return true;
}

// A port's resolved MTU (0 when it cannot be read).
uint32_t resolved_mtu(fabric::fabric &f, const fabric::host &h, uint32_t ltl, std::string *out)
{
    uint32_t v = 0;
    if (f.dpcall(h, "qk_get_port_mtu key=" + std::to_string(0x2000000u | ltl) + " out=4", out) != 0 ||
        !data_word(*out, 0, &v))
        return 0;
    return v;
}

// A segment's hardware domain on the host (0 when it has none).
uint32_t seg_hwbd(fabric::fabric &f, const fabric::host &h, uint32_t swbd)
{
    std::string s = std::to_string(swbd), out;
    uint32_t v = 0;
    if (f.dpcall(h, "qk_get_hwbd_for_swbd key=" + s + " u32@36=" + s + " out=180", &out) != 0 ||
        !data_word(out, 0, &v))
        return 0;
    return v;
}

}  // namespace

class vxlan_channel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
    }
};

// VM-A pings the Linux VTEP's segment over the channel; its large TCP
// packets leave by the member: a crafted one of MSS 1448 (4,000 bytes)
// reaches the Linux side as 1396, 1396 and 1208 bytes, and a 2 MB transfer
// (the tap's offloads on) arrives whole, every outer frame within 1514
// bytes, every checksum good.
TEST_F(vxlan_channel, large_tcp_over_a_channel_uplink_is_cut_for_1500)
{
    fabric::options o;
    o.hosts = 1;
    o.tag = "vc";
    fabric::fabric f(o);
    std::string why;
    ASSERT_TRUE(f.start_network(&why)) << why;
    netns::scope vms;
    const std::string vm_ns = vms.add_namespace("ca"), tap = vms.name("ct");
    ASSERT_FALSE(vm_ns.empty());
    const fabric::host &a = f.hosts[0];
    std::string next1 = f.dir + "/next1", next2 = f.dir + "/next2", port = f.dir + "/port", done = f.dir + "/done";
    std::vector<std::string> defs = {
        "TIMEOUT=20", "LONG=300", "NEXT1=" + next1, "NEXT2=" + next2, "PORT=" + port, "DONE=" + done,
        "H1=" + a.node_text(), "S1=" + std::to_string(a.card),
        "LIST=add/" + std::string(VTEP) + "/" + std::to_string(a.card) + ",add/" + LINUX_VTEP + "/20",
        "CONFIG=bd=bdA,swbd=5000,segid=5000,flags=3;vlan=10;"
        "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;"
        "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3;"
        // The channel's members: a trunk of VLAN 10, untagged, channel group mode on.
        "pp=4,name=chan,alias=chan,mode=1,admin=1,allowed=10,native=10,chan=2:0"};
    fabric::process sup;
    ASSERT_TRUE(f.start_supervisor(sup, "vxlanpeer", defs, f.dir + "/sup.pcap"));
    ASSERT_TRUE(f.start_hosts(&why)) << why;
    ASSERT_TRUE(sup.until("EVENT what=step name=answered\n", 60s)) << sup.all();
    std::ofstream(next1).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=paged\n", 60s)) << sup.all();

    // The channel's member: a second veth from the host to the bridge.
    netns::veth_pair member = vms.add_veth("cm", a.ns);
    ASSERT_FALSE(member.here.empty());
    ASSERT_EQ(netns::run("ip link set " + member.here + " netns " + f.bridge_ns), 0);
    ASSERT_EQ(netns::run("ip -n " + f.bridge_ns + " link set " + member.here + " master " + f.bridge + " up"), 0);
    ASSERT_EQ(netns::run("ip -n " + a.ns + " link set " + member.there + " up"), 0);
    std::string out = fabric::fabric::ctl(a, "uplink add vmnic1 backend=afpacket:" + member.there + " mac=" +
                                                 MEMBER_MAC + " pg=chan");
    ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
    // The member joins its channel (LTL 1040 and above).
    uint32_t pc = 0;
    for (int k = 0; k < 300 && pc < 1040; k++, std::this_thread::sleep_for(100ms))
        if (f.dpcall(a, "qk_get_port_pc_ltl key=" + std::to_string(MEMBER_LTL) + " out=4", &out) == 0)
            data_word(out, 0, &pc);
    ASSERT_GE(pc, 1040u) << out << f.hostlog(a);
    // The channel takes no MTU of its own (1, not set); its member has the
    // profile's.
    EXPECT_EQ(resolved_mtu(f, a, pc, &out), 1u) << out;
    EXPECT_EQ(resolved_mtu(f, a, MEMBER_LTL, &out), 1500u) << out;

    std::string made = hostproc::sh_out("ip -n " + a.ns + " tuntap add dev vmk1 mode tap && ip -n " + a.ns +
                                        " link set vmk1 address " + VTEP_MAC + " && ip -n " + a.ns + " addr add " +
                                        VTEP + "/24 dev vmk1 && ip -n " + a.ns + " link set vmk1 up && echo made 2>&1");
    ASSERT_NE(made.find("made"), std::string::npos) << made;
    out = fabric::fabric::ctl(a, std::string("vnic add vmk1 backend=tap:vmk1 mac=") + VTEP_MAC + " dvport=40 pg=vtep");
    ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
    out = fabric::fabric::ctl(a, "vnic add vm0.eth0 backend=tap:" + tap + "@" + vm_ns + " mac=" + VM_MAC +
                                     " dvport=30 pg=segA");
    ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
    vms.in(vm_ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
    ASSERT_EQ(vms.in(vm_ns, "ip link set " + tap + " address " + VM_MAC + " up"), 0);
    ASSERT_EQ(vms.in(vm_ns, "ip addr add " + std::string(VM_IP) + "/24 dev " + tap), 0);
    for (int k = 0; k < 160 && seg_hwbd(f, a, 5000) == 0; k++)
        std::this_thread::sleep_for(250ms);
    ASSERT_NE(seg_hwbd(f, a, 5000), 0u) << f.dpa_log(a);
    std::ofstream(next2).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=listed\n", 60s)) << sup.all();

    // The Linux VTEP.
    std::string lx = vms.add_namespace("cl");
    netns::veth_pair link = vms.add_veth("cw", lx);
    ASSERT_FALSE(link.here.empty());
    ASSERT_EQ(netns::run("ip link set " + link.here + " netns " + f.bridge_ns), 0);
    ASSERT_EQ(netns::run("ip -n " + f.bridge_ns + " link set " + link.here + " master " + f.bridge + " up"), 0);
    const std::string link_dev = std::string(" dev ") + link.there;
    for (const std::string &c :
         {std::string("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1"),
          "ip link set " + link.there + " address " + LINUX_LINK_MAC,
          "ip addr add " + std::string(LINUX_VTEP) + "/24 dev " + link.there, "ip link set " + link.there + " up",
          "ethtool -K " + link.there + " tx off",
          "ip neigh replace " + std::string(VTEP) + " lladdr " + VTEP_MAC + " dev " + link.there + " nud permanent",
          std::string("ip link add vx type vxlan id 5000 dstport 4789 local ") + LINUX_VTEP + link_dev,
          std::string("ip link set vx address ") + LINUX_MAC, std::string("ip addr add ") + LINUX_IP + "/24 dev vx",
          std::string("ip link set vx up"), std::string("bridge fdb append 00:00:00:00:00:00 dev vx dst ") + VTEP,
          "ip neigh replace " + std::string(VM_IP) + " lladdr " + VM_MAC + " dev vx nud permanent"})
        ASSERT_EQ(vms.in(lx, c), 0) << c;

    // VM-A's ARP for the Linux side is replicated to the Linux VTEP, whose
    // ARP answer (the next hop) and decapsulated reply both come in by the
    // member: its MAC is learnt behind the channel. (VM-A must ask: with MAC
    // distribution a frame to an unknown MAC goes to gateway VTEPs alone,
    // and the Linux VTEP is none.)
    int rc = 1;
    for (int k = 0; k < 30 && rc != 0; k++)
        rc = vms.in(vm_ns, std::string("ping -q -c 1 -W 1 ") + LINUX_IP);
    ASSERT_EQ(rc, 0) << hswcmd(a, "show vxlan-stats ltl 51") << hswcmd(a, "show l2 10") << f.hostlog(a);
    std::string l2;
    for (const std::string &l : lines(hswcmd(a, "show l2 10")))
        if (l.find(LINUX_LINK_MAC) != std::string::npos)
            l2 = l;
    EXPECT_NE(l2.find(" " + std::to_string(pc) + " "), std::string::npos) << l2 << hswcmd(a, "show l2 10");
    const long tso_before = counter(hswcmd(a, "show vxlan-stats ltl 51"), "TSO Processed Packets");

    const std::string pcap = f.dir + "/chan.pcap";
    netns::tcpdump dump;
    ASSERT_TRUE(dump.start(f.bridge_ns, member.here, "udp port 4789", pcap, f.dir + "/tcpdump.err", 131072));
    // The crafted packet: MSS 1448 with a 20-byte TCP header, 4,000 bytes.
    std::string cut;
    {
        const std::string pcap2 = f.dir + "/cut.pcap";
        netns::tcpdump dump2;
        ASSERT_TRUE(dump2.start(lx, "vx", "tcp src port 40000", pcap2, f.dir + "/tcpdump2.err"));
        EXPECT_EQ(hostproc::sh_out("ip netns exec " + vm_ns + " /usr/bin/python3 " + HSW_SOURCE_DIR +
                                   "/tests/system/vxlanagent/large_tcp.py " + tap + " " + VM_MAC + " " + LINUX_MAC +
                                   " " + VM_IP + " " + LINUX_IP + " 1448 4000 2>&1"),
                  "");
        for (int k = 0; k < 100 && lines(cut).size() < 3; k++, std::this_thread::sleep_for(100ms))
            cut = hostproc::sh_out("tshark -n -r " + pcap2 + " -T fields -e tcp.len 2>/dev/null");
        dump2.stop();
    }
    EXPECT_EQ(cut, "1396\n1396\n1208\n") << "cut for the member's MTU";

    // A real transfer with the tap's offloads on.
    const std::string data = f.dir + "/data", got = f.dir + "/got";
    ASSERT_EQ(hostproc::sh("ip netns exec " + lx + " sh -c 'timeout 120 socat -u TCP-LISTEN:5205,reuseaddr - | "
                           "sha256sum > " + got + ".tmp && mv " + got + ".tmp " + got + "' >/dev/null 2>&1 &"),
              0);
    bool listening = false;
    for (int k = 0; k < 100 && !listening; k++, std::this_thread::sleep_for(100ms))
        listening = hostproc::sh_out("ip netns exec " + lx + " ss -ltn").find(":5205") != std::string::npos;
    ASSERT_TRUE(listening);
    ASSERT_EQ(hostproc::sh("sh -c 'head -c 2097152 /dev/urandom > " + data + "'"), 0);
    const std::string sum = hostproc::sh_out("sha256sum < " + data);
    EXPECT_EQ(vms.in(vm_ns, "timeout 120 socat -u FILE:" + data + " TCP:" + LINUX_IP + ":5205"), 0);
    std::string got_sum;
    for (int k = 0; k < 600 && got_sum.empty(); k++, std::this_thread::sleep_for(100ms))
        got_sum = hostproc::sh_out("cat " + got + " 2>/dev/null");
    // The capture writes in blocks: echoes after the transfer until one is
    // in the file, which then holds every frame before it.
    std::string marks;
    for (int k = 0; k < 60 && marks.empty(); k++) {
        vms.in(vm_ns, std::string("ping -q -c 1 -W 1 -s 1300 ") + LINUX_IP);
        marks = hostproc::sh_out("tshark -n -r " + pcap + " -Y 'icmp.type == 8 && ip.len == 1328'"
                                 " -T fields -e frame.number 2>/dev/null");
    }
    dump.stop();
    EXPECT_NE(marks, "") << "an echo after the transfer in the capture";
    EXPECT_EQ(got_sum, sum) << "the bytes at the Linux side";
    std::string seen = hostproc::sh_out("tshark -n -r " + pcap + " -o tcp.check_checksum:TRUE -o ip.check_checksum:TRUE"
                                        " -Y 'vxlan && tcp.dstport == 5205 && tcp.len > 0' -T fields -E separator=,"
                                        " -e frame.len -e tcp.checksum.status -e ip.checksum.status 2>&1");
    std::vector<std::string> rows = lines(seen);
    EXPECT_GT(rows.size(), 2097152u / 1500) << hostproc::sh_out("cat " + f.dir + "/tcpdump.err");
    long long big = 0, bad = 0;
    for (const std::string &r : rows) {
        long long len = 0;
        unsigned tcp = 0, ip1 = 0, ip2 = 0;
        if (sscanf(r.c_str(), "%lld,%u,%u,%u", &len, &tcp, &ip1, &ip2) != 4) {
            ADD_FAILURE() << r;
            continue;
        }
        big += len > 1514;
        bad += tcp != 1 || ip1 != 1 || ip2 != 1;
    }
    EXPECT_EQ(big, 0) << "outer frames past 1500 bytes";
    EXPECT_EQ(bad, 0) << "segments with a bad checksum\n" << seen.substr(0, 2000);
    EXPECT_GT(counter(hswcmd(a, "show vxlan-stats ltl 51"), "TSO Processed Packets"), tso_before);
    unlink(data.c_str());
    // The scenario's further update: the VLAN again, which changes nothing.
    std::ofstream(port + ".tmp") << "vlan=10\n";
    ASSERT_EQ(rename((port + ".tmp").c_str(), port.c_str()), 0);
    std::ofstream(done).put('\n');
    EXPECT_TRUE(sup.until("EVENT what=step name=done\n", 60s)) << sup.all();
    EXPECT_TRUE(f.stop(&why)) << why;
    EXPECT_EQ(f.leftovers(), "");
}
