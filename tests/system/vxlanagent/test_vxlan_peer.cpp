// One running host and a Linux VTEP: a fabric host (hswhost with the four
// real modules and hswdpa) whose VTEP vmknic vmk1 sits on a tap of the
// host's namespace, VMs on taps in namespaces of their own in segments bdA
// (unicast, head-end replication) and bdM (group 239.1.1.1), the test
// supervisor's segment configuration and MAC distribution (hswsup), and a
// Linux namespace on the fabric's bridge whose vxlan devices are the far
// VTEP. A VM's reply waits for the Linux VTEP's ARP answer; a VRRP
// advertisement through the Linux VTEP from the MAC of a local exempt port
// moves it; the group segment's floods leave to the group and are
// decapsulated on the first VTEP interface alone; the VXLAN port set by the
// supervisor carries both ways. Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr const char *VTEP = "10.68.0.1", *VTEP_MAC = "00:50:56:68:01:fe";
constexpr const char *VTEP2 = "10.68.0.2", *VTEP2_MAC = "00:50:56:68:02:fe";
constexpr const char *VM_MAC = "00:50:56:68:01:01", *VM_IP = "192.168.50.1";
constexpr const char *VR_MAC = "00:50:56:68:01:02";  // the VRRP VM's own address
constexpr const char *VMAC = "00:00:5e:00:01:18";    // the VRRP virtual MAC of router 24
constexpr const char *VM_M_MAC = "00:50:56:68:01:03", *VM_M_IP = "192.168.51.1";
// The Linux VTEP: its transport address, its devices' MACs and addresses.
constexpr const char *LINUX_VTEP = "10.68.0.250";
constexpr const char *LINUX_MAC = "02:68:00:00:02:50", *LINUX_IP = "192.168.50.250";
constexpr const char *LINUX_M_MAC = "02:68:00:00:02:51", *LINUX_M_IP = "192.168.51.250";
// LTLs in the order the ports are added: the vmknic first.
constexpr uint32_t VTEP_LTL = 50, VM_LTL = 51, VR_LTL = 52, VTEP2_LTL = 54;

// A VRRP advertisement of router 24 from MAC argv[2] and address argv[3],
// argv[4] times on interface argv[1].
const char *const VRRP_SEND = R"(import socket, struct, sys
def csum(b):
    if len(b) % 2:
        b += b"\0"
    t = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while t >> 16:
        t = (t & 0xffff) + (t >> 16)
    return (~t) & 0xffff
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
smac = bytes.fromhex(sys.argv[2].replace(":", ""))
vrrp = bytearray(struct.pack("!BBBBBBH4s8s", 0x21, 24, 100, 1, 0, 1, 0, socket.inet_aton("192.168.50.100"), bytes(8)))
vrrp[6:8] = struct.pack("!H", csum(bytes(vrrp)))
ip = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0xc0, 20 + len(vrrp), 0, 0, 255, 112, 0,
                           socket.inet_aton(sys.argv[3]), socket.inet_aton("224.0.0.18")))
ip[10:12] = struct.pack("!H", csum(bytes(ip)))
for _ in range(int(sys.argv[4])):
    s.send(bytes.fromhex("01005e000012") + smac + b"\x08\x00" + bytes(ip) + bytes(vrrp))
)";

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
    if (at == std::string::npos)
        return -1;
    return std::stol(block.substr(at + label.size() + 3));
}

// The Y or N of a drop reason's line.
std::string reason(const std::string &block, const std::string &label)
{
    size_t at = block.find("\n" + label + ": ");
    return at == std::string::npos ? "?" : block.substr(at + label.size() + 3, 1);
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

std::vector<std::string> fields(const std::string &row)
{
    std::vector<std::string> v;
    std::stringstream ss(row);
    for (std::string x; std::getline(ss, x, ',');)
        v.push_back(x);
    return v;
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

// A segment's hardware domain on the host (0 when it has none).
uint32_t seg_hwbd(fabric::fabric &f, uint32_t swbd)
{
    std::string s = std::to_string(swbd), out;
    uint32_t v = 0;
    if (f.dpcall(f.hosts[0], "qk_get_hwbd_for_swbd key=" + s + " u32@36=" + s + " out=180", &out) != 0 ||
        !data_word(out, 0, &v))
        return 0;
    return v;
}

// A MAC's entry in segment bdA: found, with its LTL and remote VTEP.
bool entry(fabric::fabric &f, const std::string &mac, uint32_t *ltl, uint32_t *vtep, std::string *out)
{
    if (f.dpcall(f.hosts[0], "qk_lookup_bd_ft_entry key=" + std::to_string(seg_hwbd(f, 5000)) + " mac@0=" + mac +
                                 " out2=44",
                 out) != 0 ||
        out->find(" status=0 ") == std::string::npos)
        return false;
    return data_word(*out, 0, ltl) && data_word(*out, 28, vtep);
}

}  // namespace

class vxlan_peer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
    }
};

// The Linux VTEP first silent to ARP: VM-A's answers to it are dropped as an
// ARP miss (shown once) until it answers, then leave. A VRRP advertisement
// through it from a MAC learned on a VRRP-exempt port moves that MAC behind
// it. VM-M's ARP in the group segment leaves to 239.1.1.1 and its MAC and
// is answered. The supervisor's VXLAN port 8472 carries VM-A's pings with a
// Linux device of that port both ways. With a second VTEP interface the
// group's floods reach both: the first decapsulates them, the second drops
// them under their reason.
TEST_F(vxlan_peer, a_linux_vtep_meets_the_vms_of_a_unicast_and_a_group_segment_at_either_port)
{
    fabric::options o;
    o.hosts = 1;
    o.tag = "vq";
    o.uplink_vlans = "10";  // the VTEPs' transport VLAN, untagged on the bridge
    o.uplink_native = "10";
    fabric::fabric f(o);
    std::string why;
    ASSERT_TRUE(f.start_network(&why)) << why;
    // The bridge floods the group's frames to every port.
    ASSERT_EQ(netns::run("ip -n " + f.bridge_ns + " link set " + f.bridge + " type bridge mcast_snooping 0"), 0);
    netns::scope vms;
    const char *const tags[] = {"qa", "qv", "qm"};
    std::string vm_ns[3], tap[3];
    for (int i = 0; i < 3; i++) {
        vm_ns[i] = vms.add_namespace(std::string("n") + tags[i]);
        tap[i] = vms.name(std::string("t") + tags[i]);
        ASSERT_FALSE(vm_ns[i].empty());
    }
    const fabric::host &a = f.hosts[0];
    std::string next1 = f.dir + "/next1", next2 = f.dir + "/next2", port = f.dir + "/port", done = f.dir + "/done";
    std::vector<std::string> defs = {
        "TIMEOUT=20", "LONG=300", "NEXT1=" + next1, "NEXT2=" + next2, "PORT=" + port, "DONE=" + done,
        "H1=" + a.node_text(), "S1=" + std::to_string(a.card),
        "LIST=add/" + std::string(VTEP) + "/" + std::to_string(a.card) + ",add/" + LINUX_VTEP + "/20",
        "CONFIG=bd=bdA,swbd=5000,segid=5000,flags=3;bd=bdM,swbd=5001,segid=5001,flags=0,group=239.1.1.1;vlan=10;"
        "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;"
        "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3;"
        "pp=3,name=segV,alias=segV,mode=2,admin=1,seg=bdA,cap=6;"
        "pp=4,name=segM,alias=segM,mode=2,admin=1,seg=bdM;"
        // IGMP snooping off on the VTEPs' VLAN: group traffic floods it.
        "igmp-vlan=10,cfg=0x01"};
    fabric::process sup;
    ASSERT_TRUE(f.start_supervisor(sup, "vxlanpeer", defs, f.dir + "/sup.pcap"));
    ASSERT_TRUE(f.start_hosts(&why)) << why;
    ASSERT_TRUE(sup.until("EVENT what=step name=answered\n", 60s)) << sup.all();
    std::ofstream(next1).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=paged\n", 60s)) << sup.all();

    auto add_vmk = [&](const std::string &dev, const char *ip, const char *mac) {
        std::string made = hostproc::sh_out("ip -n " + a.ns + " tuntap add dev " + dev + " mode tap && ip -n " + a.ns +
                                            " link set " + dev + " address " + mac + " && ip -n " + a.ns +
                                            " addr add " + ip + "/24 dev " + dev + " && ip -n " + a.ns + " link set " +
                                            dev + " up && echo made 2>&1");
        ASSERT_NE(made.find("made"), std::string::npos) << made;
        std::string out = fabric::fabric::ctl(a, "vnic add " + dev + " backend=tap:" + dev + " mac=" + mac +
                                                     " dvport=" + (dev == "vmk1" ? "40" : "41") + " pg=vtep");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
    };
    // Each vmknic answers ARP for its own address alone.
    ASSERT_EQ(netns::run("ip netns exec " + a.ns + " sysctl -qw net.ipv4.conf.all.arp_ignore=1"), 0);
    ASSERT_NO_FATAL_FAILURE(add_vmk("vmk1", VTEP, VTEP_MAC));
    const char *const macs[] = {VM_MAC, VR_MAC, VM_M_MAC};
    const char *const pgs[] = {"segA", "segV", "segM"};
    const char *const ips[] = {VM_IP, "192.168.50.3", VM_M_IP};
    for (int i = 0; i < 3; i++) {
        std::string out = fabric::fabric::ctl(a, "vnic add vm" + std::to_string(i) + ".eth0 backend=tap:" + tap[i] +
                                                     "@" + vm_ns[i] + " mac=" + macs[i] + " dvport=" +
                                                     std::to_string(30 + i) + " pg=" + pgs[i]);
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        vms.in(vm_ns[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_EQ(vms.in(vm_ns[i], "ip link set " + tap[i] + " address " + macs[i] + " up"), 0);
        ASSERT_EQ(vms.in(vm_ns[i], "ip addr add " + std::string(ips[i]) + "/24 dev " + tap[i]), 0);
    }
    for (int k = 0; k < 40 && (seg_hwbd(f, 5000) == 0 || seg_hwbd(f, 5001) == 0); k++)
        std::this_thread::sleep_for(250ms);
    ASSERT_NE(seg_hwbd(f, 5000), 0u) << f.dpa_log(a);
    ASSERT_NE(seg_hwbd(f, 5001), 0u) << f.dpa_log(a);
    std::ofstream(next2).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=listed\n", 60s)) << sup.all();

    // The Linux VTEP on the bridge. It knows host A's VTEP without asking
    // but answers no ARP request yet; no IPv6 on its links, so it stays
    // silent until it is asked.
    std::string lx = vms.add_namespace("ql");
    netns::veth_pair link = vms.add_veth("qw", lx);
    ASSERT_FALSE(link.here.empty());
    ASSERT_EQ(netns::run("ip link set " + link.here + " netns " + f.bridge_ns), 0);
    ASSERT_EQ(netns::run("ip -n " + f.bridge_ns + " link set " + link.here + " master " + f.bridge + " up"), 0);
    const std::string link_dev = std::string(" dev ") + link.there;
    for (const std::string &c :
         {std::string("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1"),
          "sysctl -qw net.ipv4.conf." + link.there + ".arp_ignore=8",
          "ip addr add " + std::string(LINUX_VTEP) + "/24 dev " + link.there, "ip link set " + link.there + " up",
          "ethtool -K " + link.there + " tx off",
          "ip neigh replace " + std::string(VTEP) + " lladdr " + VTEP_MAC + " dev " + link.there + " nud permanent",
          std::string("ip link add vx type vxlan id 5000 dstport 4789 local ") + LINUX_VTEP + link_dev,
          std::string("ip link set vx address ") + LINUX_MAC, std::string("ip addr add ") + LINUX_IP + "/24 dev vx",
          std::string("ip link set vx up"), std::string("bridge fdb append 00:00:00:00:00:00 dev vx dst ") + VTEP})
        ASSERT_EQ(vms.in(lx, c), 0) << c;

    // The Linux side asks for VM-A: its ARP request comes through, host A
    // learns the Linux MAC behind the Linux VTEP, and VM-A's answer waits
    // for the Linux VTEP's own ARP answer: an ARP miss on VM-A's port, shown
    // once.
    hswcmd(a, "show vxlan-stats ltl " + std::to_string(VM_LTL));
    EXPECT_NE(vms.in(lx, std::string("ping -q -c 2 -i 0.5 -W 1 ") + VM_IP), 0) << "before the ARP answer";
    uint32_t ltl = 0, vtep = 0;
    std::string out;
    EXPECT_TRUE(entry(f, LINUX_MAC, &ltl, &vtep, &out)) << out;
    EXPECT_EQ(vtep, 0x0a4400fau) << "behind " << LINUX_VTEP << "\n" << out;
    std::string block = hswcmd(a, "show vxlan-stats ltl " + std::to_string(VM_LTL));
    EXPECT_EQ(reason(block, "ARP Miss for Encap IP"), "Y") << block;
    EXPECT_EQ(std::count(block.begin(), block.end(), 'Y'), 1) << block;
    EXPECT_GE(counter(block, "Drops"), 1) << block;
    EXPECT_EQ(counter(block, "Unicast Encapsulations"), 0) << block;
    EXPECT_EQ(reason(hswcmd(a, "show vxlan-stats ltl " + std::to_string(VM_LTL)), "ARP Miss for Encap IP"), "N");
    // Once the Linux VTEP answers ARP, VM-A's answers leave.
    ASSERT_EQ(vms.in(lx, "sysctl -qw net.ipv4.conf." + link.there + ".arp_ignore=0"), 0);
    int rc = 1;
    for (int k = 0; k < 20 && rc != 0; k++)
        rc = vms.in(lx, std::string("ping -q -c 1 -W 1 ") + VM_IP);
    EXPECT_EQ(rc, 0) << hswcmd(a, "show vxlan-stats ltl " + std::to_string(VM_LTL));
    EXPECT_EQ(vms.in(vm_ns[0], std::string("ping -q -c 2 -i 0.2 -W 1 ") + LINUX_IP), 0);
    EXPECT_GE(counter(hswcmd(a, "show vxlan-stats ltl " + std::to_string(VM_LTL)), "Unicast Encapsulations"), 3);

    // VRRP: the VRRP VM's advertisements teach the virtual MAC on its port,
    // which exempts VRRP from loop detection; the Linux VTEP's
    // advertisement from that MAC moves it behind the Linux VTEP.
    ASSERT_EQ(f.dpcall(a, "qk_card_api_get_vrrp_port_count out=4", &out), 0) << out;
    EXPECT_TRUE(data_word(out, 0, &ltl) && ltl == 1) << "the VRRP VM's port is exempt\n" << out;
    const std::string script = f.dir + "/vrrp.py";
    std::ofstream(script) << VRRP_SEND;
    ASSERT_EQ(vms.in(vm_ns[1], "python3 " + script + " " + tap[1] + " " + VMAC + " 192.168.50.3 2"), 0);
    bool have = false;
    for (int k = 0; k < 50 && !have; k++, std::this_thread::sleep_for(100ms))
        have = entry(f, VMAC, &ltl, &vtep, &out) && ltl == VR_LTL;
    ASSERT_TRUE(have) << "learned on the VRRP VM's port\n" << out;
    // An entry refreshed in the same second stays: one advertisement after
    // another until a later second's moves it.
    bool moved = false;
    for (int k = 0; k < 30 && !moved; k++) {
        ASSERT_EQ(vms.in(lx, "python3 " + script + " vx " + VMAC + " " + LINUX_IP + " 1"), 0);
        for (int w = 0; w < 5 && !moved; w++, std::this_thread::sleep_for(100ms))
            moved = entry(f, VMAC, &ltl, &vtep, &out) && ltl == fabric::UPLINK_LTL && vtep == 0x0a4400fau;
    }
    EXPECT_TRUE(moved) << "behind the Linux VTEP, not dropped as a loop\n" << out;

    // Segment bdM: VM-M's ARP request leaves once, to the group and its MAC,
    // and the Linux device of the group answers.
    for (const std::string &c :
         {std::string("ip link add vxm type vxlan id 5001 dstport 4789 group 239.1.1.1 local ") + LINUX_VTEP + link_dev,
          std::string("ip link set vxm address ") + LINUX_M_MAC,
          std::string("ip addr add ") + LINUX_M_IP + "/24 dev vxm", std::string("ip link set vxm up")})
        ASSERT_EQ(vms.in(lx, c), 0) << c;
    std::string pcap = f.dir + "/group.pcap";
    netns::tcpdump dump;
    ASSERT_TRUE(dump.start(f.bridge_ns, f.bridge, "udp port 4789", pcap, f.dir + "/tcpdump.err"));
    rc = 1;
    for (int k = 0; k < 20 && rc != 0; k++)
        rc = vms.in(vm_ns[2], std::string("ping -q -c 1 -W 1 ") + LINUX_M_IP);
    EXPECT_EQ(rc, 0) << "VM-M to the group's Linux device\n" << hswcmd(a, "show vxlan-stats ltl 53")
                     << hostproc::sh_out("timeout 20 bash " DPAFIFO_SH " '" + a.root + "' 'show igmp' 1");
    std::this_thread::sleep_for(500ms);
    dump.stop();
    std::string seen = hostproc::sh_out("tshark -r " + pcap +
                                        " -Y 'vxlan && arp.opcode == 1' -T fields -E separator=, -e vxlan.vni"
                                        " -e ip.src -e ip.dst -e eth.dst -e arp.src.proto_ipv4 2>&1");
    std::vector<std::string> rows = lines(seen);
    ASSERT_GE(rows.size(), 1u) << seen << hostproc::sh_out("tshark -r " + pcap + " 2>&1 | head -20");
    for (const std::string &r : rows) {
        std::vector<std::string> v = fields(r);
        ASSERT_EQ(v.size(), 6u) << r;
        EXPECT_EQ(v[0], "5001") << r;
        EXPECT_EQ(v[1], VTEP) << r;
        EXPECT_EQ(v[2], "239.1.1.1") << r;
        EXPECT_EQ(v[3], "01:00:5e:01:01:01") << r;  // the inner destination follows
        EXPECT_EQ(v[5], VM_M_IP) << r;
    }

    // The supervisor sets the VXLAN port 8472: VM-A and a Linux device of
    // that port reach each other, each way in a VXLAN header to 8472.
    std::ofstream(port + ".tmp") << "udp=8472\n";
    ASSERT_EQ(rename((port + ".tmp").c_str(), port.c_str()), 0);
    ASSERT_TRUE(sup.until("EVENT what=step name=port\n", 60s)) << sup.all();
    bool set = false;
    for (int k = 0; k < 50 && !set; k++, std::this_thread::sleep_for(100ms))
        set = f.dpcall(a, "qk_get_vxlan_udp_port out=4", &out) == 0 && data_word(out, 0, &vtep) && vtep == 8472;
    ASSERT_TRUE(set) << out;
    for (const std::string &c :
         {std::string("ip link del vx"),
          std::string("ip link add vx type vxlan id 5000 dstport 8472 local ") + LINUX_VTEP + link_dev,
          std::string("ip link set vx address ") + LINUX_MAC, std::string("ip addr add ") + LINUX_IP + "/24 dev vx",
          std::string("ip link set vx up"), std::string("bridge fdb append 00:00:00:00:00:00 dev vx dst ") + VTEP})
        ASSERT_EQ(vms.in(lx, c), 0) << c;
    std::string pcap3 = f.dir + "/port.pcap";
    ASSERT_TRUE(dump.start(f.bridge_ns, f.bridge, "udp", pcap3, f.dir + "/tcpdump3.err"));
    rc = 1;
    for (int k = 0; k < 10 && rc != 0; k++)
        rc = vms.in(vm_ns[0], std::string("ping -q -c 1 -W 1 ") + LINUX_IP);
    EXPECT_EQ(rc, 0) << "VM-A to the Linux device at 8472";
    EXPECT_EQ(vms.in(lx, std::string("ping -q -c 2 -i 0.2 -W 1 ") + VM_IP), 0) << "and back";
    std::this_thread::sleep_for(300ms);
    dump.stop();
    seen = hostproc::sh_out("tshark -r " + pcap3 +
                            " -d udp.port==8472,vxlan -Y 'vxlan && icmp' -T fields -E separator=, -e vxlan.vni"
                            " -e ip.src -e ip.dst -e udp.dstport -e icmp.type 2>&1");
    rows = lines(seen);
    int to_linux = 0, to_vm = 0;
    for (const std::string &r : rows) {
        std::vector<std::string> v = fields(r);
        // The outer header's fields first, the inner's after.
        ASSERT_EQ(v.size(), 7u) << r;
        EXPECT_EQ(v[0], "5000") << r;
        EXPECT_EQ(v[5], "8472") << r;
        to_linux += v[1] == VTEP && v[3] == LINUX_VTEP;
        to_vm += v[1] == LINUX_VTEP && v[3] == VTEP;
    }
    EXPECT_GE(to_linux, 3) << seen;
    EXPECT_GE(to_vm, 3) << seen;
    const std::string left = hostproc::sh_out("tshark -r " + pcap3 + " -Y 'udp.dstport == 4789 && ip.src == " + VTEP +
                                              "' 2>&1");
    EXPECT_EQ(lines(left).size(), 0u) << "host A leaves 4789\n" << left;

    // A second VTEP interface on host A: the floods of the group's Linux
    // device (now at 8472 too) reach both, and only the first decapsulates
    // them; VM-M gets each request once.
    for (const std::string &c :
         {std::string("ip link del vxm"),
          std::string("ip link add vxm type vxlan id 5001 dstport 8472 group 239.1.1.1 local ") + LINUX_VTEP + link_dev,
          std::string("ip link set vxm address ") + LINUX_M_MAC,
          std::string("ip addr add ") + LINUX_M_IP + "/24 dev vxm", std::string("ip link set vxm up")})
        ASSERT_EQ(vms.in(lx, c), 0) << c;
    ASSERT_NO_FATAL_FAILURE(add_vmk("vmk2", VTEP2, VTEP2_MAC));
    bool active = false;
    for (int k = 0; k < 100 && !active; k++, std::this_thread::sleep_for(100ms))
        active = f.dpcall(a, "qk_get_l2lisp_xface_info key=" + std::to_string(VTEP2_LTL) + " out=28", &out) == 0 &&
                 out.find(" status=0 ") != std::string::npos;
    ASSERT_TRUE(active) << out;
    const std::string s1 = "show vxlan-stats ltl " + std::to_string(VTEP_LTL),
                      s2 = "show vxlan-stats ltl " + std::to_string(VTEP2_LTL);
    const long mdecap = counter(hswcmd(a, s1), "Multicast Decapsulations");
    hswcmd(a, s2);
    std::string pcap2 = f.dir + "/vmm.pcap";
    netns::tcpdump wire;
    ASSERT_TRUE(dump.start(vm_ns[2], tap[2], "arp", pcap2, f.dir + "/tcpdump2.err"));
    ASSERT_TRUE(wire.start(f.bridge_ns, f.bridge, "udp", f.dir + "/floods.pcap", f.dir + "/tcpdump4.err"));
    EXPECT_EQ(vms.in(lx, "arping -q -c 3 -I vxm 192.168.51.7"), 1) << "nobody has the address";
    std::this_thread::sleep_for(300ms);
    dump.stop();
    wire.stop();
    seen = hostproc::sh_out("tshark -r " + pcap2 + " -Y 'arp.opcode == 1 && arp.dst.proto_ipv4 == 192.168.51.7'" +
                            " -T fields -e eth.src 2>&1");
    EXPECT_EQ(seen, std::string(LINUX_M_MAC) + "\n" + LINUX_M_MAC + "\n" + LINUX_M_MAC + "\n")
        << "each once\n" << hostproc::sh_out("tshark -d udp.port==8472,vxlan -r " + f.dir + "/floods.pcap 2>&1");
    // (A flood of host A's own reaches its second VTEP as well, dropped there
    // as from one of our addresses.)
    block = hswcmd(a, s1);
    EXPECT_EQ(counter(block, "Multicast Decapsulations"), mdecap + 3) << block;
    EXPECT_EQ(reason(block, "Mcast Pkt for non-0th VXLAN Interface"), "N") << block;
    block = hswcmd(a, s2);
    EXPECT_EQ(counter(block, "Multicast Decapsulations"), 0) << block;
    EXPECT_GE(counter(block, "Drops"), 3) << block;
    EXPECT_EQ(reason(block, "Mcast Pkt for non-0th VXLAN Interface"), "Y") << block;

    std::ofstream(done).put('\n');
    EXPECT_TRUE(sup.until("EVENT what=step name=done\n", 30s)) << sup.all();
    EXPECT_TRUE(f.stop(&why)) << why;
    EXPECT_EQ(f.leftovers(), "");
}
