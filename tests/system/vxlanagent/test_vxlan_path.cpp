// VXLAN between two running hosts: a fabric of two hosts on one bridge, each
// hswhost with the four real modules and hswdpa, its VTEP vmknic vmk1 on a
// tap of the host's namespace that holds its VTEP address, a VM on a tap in a
// namespace of its own in segment bdA, and the test supervisor's MAC
// distribution (hswsup, macdist.py). A VM's frames to the other host's VM
// leave in a 50-byte VXLAN header towards the VTEP the MAC table names,
// tshark reads them on the bridge, and the far host decapsulates them into
// its segment; with the segment's VTEP list a flood is replicated to each
// remote VTEP. A frame that outgrows the path is split before encapsulation
// or answered with a (rate-limited) packet-too-big message, IPv4 and IPv6;
// a VM's large TCP sends (its tap's segmentation offload) leave as segments
// within the path's MTU to a Linux vxlan peer, which receives them whole,
// cut by the switch or, where the uplink's NIC offloads VXLAN, by the NIC.
// gdb, attached to a host, hands it what a tap cannot: a large TCP packet
// with an MSS of 0, an uplink whose MTU is unset. Needs root; names carry
// the test's pid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fabric.h"
#include "hostproc.h"
#include "netns.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

const char *const VTEPS[] = {"10.67.0.1", "10.67.0.2"};
const char *const VM_MACS[] = {"00:50:56:67:01:01", "00:50:56:67:02:01"};
const char *const VM_IPS[] = {"192.168.50.1", "192.168.50.2"};
// The Linux VTEP on the fabric's bridge: its transport address, its vxlan
// device's MAC and address in the segment.
constexpr const char *LINUX_VTEP = "10.67.0.250";
constexpr const char *LINUX_MAC = "02:67:00:00:02:50";
constexpr const char *LINUX_IP = "192.168.50.250";

// hswcmd against a host: its output.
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
    if (at == std::string::npos && block.rfind(label + ": ", 0) == 0)
        at = 0;
    else if (at != std::string::npos)
        at++;
    else
        return -1;
    return std::stol(block.substr(at + label.size() + 2));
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

// The outer UDP source port of an encapsulated IPv4 frame whose transport
// header is neither TCP nor UDP: the hash of its two addresses.
int addr_sport(const std::string &src, const std::string &dst)
{
    static const uint32_t k[8] = {1025, 767, 97, 19, 2053, 509, 67, 1};
    unsigned b[8];
    if (sscanf(src.c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]) != 4 ||
        sscanf(dst.c_str(), "%u.%u.%u.%u", &b[4], &b[5], &b[6], &b[7]) != 4)
        return -1;
    uint32_t h = 0;
    for (int i = 0; i < 8; i++)
        h += k[i] * b[i];
    return (int)(0xF000u | h % 4093u);
}

}  // namespace

class vxlan_path : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
    }
};

// VM-A on host A pings VM-B on host B: each echo leaves its host inside a
// VXLAN header (VNI 5000, the two VTEP addresses, DF, TTL 64, UDP checksum
// 0 to 4789 from a port in 61440-65532), as tshark's VXLAN decoder reads it
// on the bridge, and the other host decapsulates it for its VM; the inner
// frame is the VM's own. Once the hosts hold the segment's VTEP list, a
// VM's ARP broadcast is replicated to the other VTEP and answered.
TEST_F(vxlan_path, vms_on_two_hosts_ping_each_other_through_vxlan)
{
    fabric::options o;
    o.hosts = 2;
    o.tag = "vp";
    o.uplink_vlans = "10";  // the VTEPs' transport VLAN, untagged on the bridge
    o.uplink_native = "10";
    o.uplink_keys = {"", "offload=vxlan"};
    fabric::fabric f(o);
    std::string why;
    ASSERT_TRUE(f.start_network(&why)) << why;
    netns::scope vms;
    std::string vm_ns[2], tap[2];
    for (int i = 0; i < 2; i++) {
        vm_ns[i] = vms.add_namespace("pv" + std::to_string(i));
        tap[i] = vms.name("pt" + std::to_string(i));
        ASSERT_FALSE(vm_ns[i].empty());
    }
    std::string next1 = f.dir + "/next1", next2 = f.dir + "/next2", next3 = f.dir + "/next3", done = f.dir + "/done";
    std::vector<std::string> defs = {"TIMEOUT=20", "LONG=300", "NEXT1=" + next1, "NEXT2=" + next2, "NEXT3=" + next3,
                                     "DONE=" + done,
                                     "LIST=add/" + std::string(VTEPS[0]) + "/" + std::to_string(f.hosts[0].card) +
                                         ",add/" + VTEPS[1] + "/" + std::to_string(f.hosts[1].card) + ",add/" +
                                         LINUX_VTEP + "/20",
                                     "CONFIG=bd=bdA,swbd=5000,segid=5000,flags=3;vlan=10;"
                                     "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;"
                                     "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3"};
    for (int i = 0; i < 2; i++) {
        defs.push_back("H" + std::to_string(i + 1) + "=" + f.hosts[(size_t)i].node_text());
        defs.push_back("S" + std::to_string(i + 1) + "=" + std::to_string(f.hosts[(size_t)i].card));
    }
    fabric::process sup;
    ASSERT_TRUE(f.start_supervisor(sup, "vxlan2", defs));
    ASSERT_TRUE(f.start_hosts(&why)) << why;
    ASSERT_TRUE(sup.until("EVENT what=step name=answered\n", 60s)) << sup.all();
    std::ofstream(next1).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=paged\n", 60s)) << sup.all();
    for (int i = 0; i < 2; i++) {
        const fabric::host &h = f.hosts[(size_t)i];
        std::string made = hostproc::sh_out("ip -n " + h.ns + " tuntap add dev vmk1 mode tap && ip -n " + h.ns +
                                            " link set vmk1 address 00:50:56:67:0" + std::to_string(i + 1) +
                                            ":fe && ip -n " + h.ns + " addr add " + VTEPS[i] + "/24 dev vmk1 && ip -n " +
                                            h.ns + " link set vmk1 up && echo made 2>&1");
        ASSERT_NE(made.find("made"), std::string::npos) << made;
        std::string out = fabric::fabric::ctl(h, "vnic add vmk1 backend=tap:vmk1 mac=00:50:56:67:0" +
                                                     std::to_string(i + 1) + ":fe dvport=40 pg=vtep");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        out = fabric::fabric::ctl(h, "vnic add vm" + std::to_string(i) + ".eth0 backend=tap:" + tap[i] + "@" +
                                         vm_ns[i] + " mac=" + VM_MACS[i] + " dvport=30 pg=segA");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        vms.in(vm_ns[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_EQ(vms.in(vm_ns[i], "ip link set " + tap[i] + " address " + VM_MACS[i] + " up"), 0);
        ASSERT_EQ(vms.in(vm_ns[i], "ip addr add " + std::string(VM_IPS[i]) + "/24 dev " + tap[i]), 0);
        // The other VM's address is known: the flood of an ARP request is
        // not what this test shows.
        ASSERT_EQ(vms.in(vm_ns[i], "ip neigh replace " + std::string(VM_IPS[1 - i]) + " lladdr " + VM_MACS[1 - i] +
                                       " dev " + tap[i] + " nud permanent"),
                  0);
    }
    for (int i = 0; i < 2; i++)
        ASSERT_TRUE(sup.until("EVENT what=macdist-report frm=" + f.hosts[(size_t)i].node_text() + " ", 30s))
            << sup.all();
    std::ofstream(next2).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=synced\n", 60s)) << sup.all();

    std::string pcap = f.dir + "/vxlan.pcap";
    netns::tcpdump dump;
    ASSERT_TRUE(dump.start(f.bridge_ns, f.bridge, "udp port 4789 or (vlan and udp port 4789)", pcap,
                           f.dir + "/tcpdump.err"));
    // The first echoes may go while the far VTEP's address is resolved.
    int rc = 1;
    for (int k = 0; k < 20 && rc != 0; k++)
        rc = vms.in(vm_ns[0], std::string("ping -q -c 1 -W 1 ") + VM_IPS[1]);
    ASSERT_EQ(rc, 0) << hswcmd(f.hosts[0], "show vxlan-stats ltl 51");
    EXPECT_EQ(vms.in(vm_ns[0], std::string("ping -q -c 3 -i 0.2 -W 1 ") + VM_IPS[1]), 0);
    EXPECT_EQ(vms.in(vm_ns[1], std::string("ping -q -c 3 -i 0.2 -W 1 ") + VM_IPS[0]), 0);
    std::this_thread::sleep_for(500ms);
    dump.stop();

    std::string seen = hostproc::sh_out(
        "tshark -r " + pcap +
        " -Y 'vxlan && icmp' -T fields -E separator=, -e vxlan.vni -e ip.src -e ip.dst -e ip.flags.df -e ip.ttl"
        " -e udp.checksum -e udp.dstport -e udp.srcport -e eth.src 2>&1");
    std::vector<std::string> rows = lines(seen);
    ASSERT_GE(rows.size(), 4u) << seen;
    int a_to_b = 0, b_to_a = 0;
    for (const std::string &r : rows) {
        SCOPED_TRACE(r);
        // tshark lists the outer header's fields first, the inner's after.
        std::vector<std::string> v;
        std::stringstream ss(r);
        for (std::string x; std::getline(ss, x, ',');)
            v.push_back(x);
        ASSERT_GE(v.size(), 12u);
        EXPECT_EQ(v[0], "5000");
        bool ab = v[1] == VTEPS[0] && v[3] == VTEPS[1];
        bool ba = v[1] == VTEPS[1] && v[3] == VTEPS[0];
        EXPECT_TRUE(ab || ba);
        a_to_b += ab;
        b_to_a += ba;
        EXPECT_EQ(v[2], VM_IPS[ab ? 0 : 1]) << "the inner source";
        EXPECT_EQ(v[5], "1") << "DF";
        EXPECT_EQ(v[7], "64") << "TTL";
        EXPECT_EQ(v[9], "0x0000") << "UDP checksum";
        EXPECT_EQ(v[10], "4789");
        int sport = std::stoi(v[11]);
        EXPECT_GE(sport, 61440);
        EXPECT_LE(sport, 65532);
        EXPECT_EQ(sport, addr_sport(v[2], v[4])) << "the inner addresses' hash";
    }
    EXPECT_GE(a_to_b, 4);
    EXPECT_GE(b_to_a, 4);


    // Host A's VXLAN counters: the VM's port (LTL 51, added after the
    // vmknic's 50) counts its encapsulations, the VTEP interface both ways,
    // and its record of segment bdA the same; the summary lists both ports.
    const fabric::host &a = f.hosts[0];
    std::string vm_block = hswcmd(a, "show vxlan-stats ltl 51");
    EXPECT_EQ(vm_block.rfind("VXLAN Port Stats for LTL 51\nUnicast Encapsulations: ", 0), 0u) << vm_block;
    EXPECT_GE(counter(vm_block, "Unicast Encapsulations"), 7) << vm_block;
    // The first echoes may go while the far VTEP's address is resolved: a drop
    // of the VM's port is such a miss, and no other reason is set.
    EXPECT_GE(counter(vm_block, "Drops"), 0) << vm_block;
    size_t info = vm_block.find("\n\nDrop Info:\nMTU Exceeded: ");
    ASSERT_NE(info, std::string::npos) << vm_block;
    for (const std::string &l : lines(vm_block.substr(info + 13))) {
        if (l.size() > 3 && l.compare(l.size() - 3, 3, ": Y") == 0) {
            EXPECT_EQ(l, "ARP Miss for Encap IP: Y") << vm_block;
        }
    }
    EXPECT_NE(vm_block.find("\nQZGW: Not the active VXLAN Gateway: N\n"), std::string::npos) << vm_block;
    std::string vtep_block = hswcmd(a, "show vxlan-stats ltl 50");
    EXPECT_GE(counter(vtep_block, "Unicast Decapsulations"), 7) << vtep_block;
    EXPECT_GE(counter(vtep_block, "Unicast Encapsulations"), 7) << vtep_block;
    std::string summary = hswcmd(a, "show vxlan-stats");
    EXPECT_EQ(summary.rfind("  LTL  Ucast   Mcast/Repl   Ucast   Mcast    Total\n"
                            "       Encaps  Encaps       Decaps  Decaps   Drops\n   50 ",
                            0),
              0u)
        << summary;
    EXPECT_NE(summary.find("\n   51 "), std::string::npos) << summary;
    // The VTEP's row: its unicast encapsulations and decapsulations, no drops.
    long long row50[6] = {};
    ASSERT_EQ(sscanf(summary.c_str() + summary.find("\n   50 "), "%lld %lld %lld %lld %lld %lld", &row50[0], &row50[1],
                     &row50[2], &row50[3], &row50[4], &row50[5]),
              6)
        << summary;
    EXPECT_GE(row50[1], 7) << summary;
    EXPECT_GE(row50[3], 7) << summary;
    EXPECT_EQ(row50[5], counter(vtep_block, "Drops")) << summary;
    std::string in_bd = hswcmd(a, "show vxlan-stats ltl 50 bd-name bdA");
    EXPECT_EQ(in_bd.rfind("LTL 50 BD-NAME bdA HWBD ", 0), 0u) << in_bd;
    EXPECT_GE(counter(in_bd, "Unicast Encapsulations"), 7) << in_bd;
    EXPECT_GE(counter(in_bd, "Unicast Decapsulations"), 7) << in_bd;
    const std::string hwbd = in_bd.substr(24, in_bd.find(':') - 24);
    // The record asked by its number is the one asked by name, read between
    // two readings by name that agree (the counters move while late frames
    // pass).
    std::string by_num;
    for (int k = 0; k < 10; k++) {
        by_num = hswcmd(a, "show vxlan-stats ltl 50 bd-num " + hwbd);
        std::string again = hswcmd(a, "show vxlan-stats ltl 50 bd-name bdA");
        if (again == in_bd)
            break;
        in_bd = again;
    }
    EXPECT_EQ(by_num, in_bd);
    EXPECT_NE(hswcmd(a, "show vxlan-stats bd-all").find("LTL 50 BD-NAME bdA HWBD " + hwbd + ":\n"),
              std::string::npos);
    EXPECT_EQ(hswcmd(a, "show vxlan-stats ltl 51 bd-name bdA"), "LTL 51 BD-NAME bdA HWBD " + hwbd +
                                                                   ":\nStats not available\n")
        << "a VM port has no records per domain";
    EXPECT_EQ(hswcmd(a, "show vxlan-stats ltl 50 bd-name nosuch"), "BD-name nosuch does not exist\n");
    EXPECT_EQ(hswcmd(a, "show vxlan-stats ltl 50 bd-num 9301"), "Syntax Error: BD Number 9301 out of range\n");

    // The encapsulation shows on each host: its VM's port (LTL 51) in bdA is
    // encapsulated by the host's VTEP vmknic (LTL 50) from the VTEP's
    // address and MAC, asked by the port or by the VM's MAC; the VTEP-VM map
    // lists the VM's port alone, the vmknic being in no segment.
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE("host " + std::to_string(i));
        const fabric::host &h = f.hosts[(size_t)i];
        const std::string vtep_mac = "00:50:56:67:0" + std::to_string(i + 1) + ":fe";
        const std::string encap = std::string("Encapsulating VXLAN Interface LTL: 50\nEncapsulating Source IP: ") +
                                  VTEPS[i] + "\nEncapsulating Source MAC: " + vtep_mac + "\n\n";
        std::string by_ltl = hswcmd(h, "show vxlan-encap ltl 51");
        // The vmknic is not pinned: no pinning lines.
        EXPECT_EQ(by_ltl, std::string("Encapsulation details for LTL 51 in BD \"bdA\":\nSource MAC: ") + VM_MACS[i] +
                              "\nSegment ID: 5000\nMulticast Group IP: 0.0.0.0\n\n" + encap);
        EXPECT_EQ(hswcmd(h, std::string("show vxlan-encap mac ") + VM_MACS[i]),
                  std::string("Encapsulation details for MAC: ") + VM_MACS[i] + "\n\n" + encap);
        std::string map = hswcmd(h, "show vxlan-vtep-map");
        std::vector<std::string> rows = lines(map);
        ASSERT_EQ(rows.size(), 2u) << map;
        EXPECT_EQ(rows[0], "  LTL  IfIndex   Enc_LTL  Enc_Source_IP    VEth_Name");
        // The interface index in hexadecimal, then the encapsulating LTL,
        // the source address and the VM's port name.
        char want[128];
        snprintf(want, sizeof want, "  %7d  %15s    vm%d.eth0", 50, VTEPS[i], i);
        ASSERT_GT(rows[1].size(), 15u) << map;
        EXPECT_EQ(rows[1].substr(0, 7), "   51  ") << map;
        EXPECT_NE(rows[1].substr(7, 8), "       0") << map;
        EXPECT_EQ(rows[1].substr(15), want) << map;
    }
    EXPECT_EQ(hswcmd(a, "show vxlan-encap ltl 50"), "Port is not in a segment\n");
    EXPECT_EQ(hswcmd(a, "show vxlan-encap ltl 2000"), "Can't get MAC for LTL 2000\n");
    EXPECT_EQ(hswcmd(a, "show vxlan-encap mac ff:ff:ff:ff:ff:ff"),
              "MAC cannot be multicast or broadcast: ff:ff:ff:ff:ff:ff\n");
    EXPECT_EQ(hswcmd(a, "show vxlan-encap mac 00:50:zz"), "Incorrect MAC Address 00:50:zz\n");
    EXPECT_EQ(hswcmd(a, "show vxlan-encap ltl"), "Syntax Error\n");
    EXPECT_EQ(hswcmd(a, "show vxlan-encap mac"), "Syntax: show vxlan-encap mac <MAC.MAC.MAC>\n");

    // A 1500-byte echo without DF outgrows the 1500-byte path by its outer
    // header: host A splits it in two IPv4 fragments before encapsulation,
    // each within the MTU, and VM-B's stack reassembles and answers it.
    std::string pcap3 = f.dir + "/frag.pcap";
    ASSERT_TRUE(dump.start(f.bridge_ns, f.bridge, "udp port 4789 or (vlan and udp port 4789)", pcap3,
                           f.dir + "/tcpdump3.err"));
    EXPECT_EQ(vms.in(vm_ns[0], std::string("ping -q -c 2 -i 0.3 -W 2 -s 1472 -M dont ") + VM_IPS[1]), 0)
        << hswcmd(a, "show vxlan-stats ltl 51");
    std::this_thread::sleep_for(300ms);
    dump.stop();
    // Each pair of fragments: the first of 1404 bytes on the wire with MF,
    // the second at offset 165 (8-byte blocks), one inner identification;
    // the outer identification 0.
    auto fragments = [&](const std::string &file, int second_len, int want) {
        std::string seen = hostproc::sh_out("tshark -r " + file + " -Y 'vxlan && ip.src == " + VM_IPS[0] +
                                            "' -T fields -E separator=, -e frame.len -e ip.id -e ip.flags.mf"
                                            " -e ip.frag_offset 2>&1");
        std::vector<std::string> rows = lines(seen);
        ASSERT_EQ(rows.size(), (size_t)(2 * want)) << seen;
        std::vector<std::string> ids;
        int first = 0, second = 0;
        for (const std::string &r : rows) {
            // The outer header's fields first, then the inner fragment's.
            std::vector<std::string> v;
            std::stringstream ss(r);
            for (std::string x; std::getline(ss, x, ',');)
                v.push_back(x);
            ASSERT_EQ(v.size(), 7u) << r;
            EXPECT_EQ(v[1], "0x0000") << r;
            if (v[4] == "1" && v[6] == "0" && v[0] == "1404") {
                first++;
                ids.push_back(v[2]);
            } else if (v[4] == "0" && v[6] == "165" && std::stoi(v[0]) == second_len) {
                second++;
                EXPECT_FALSE(ids.empty()) << r;
                if (!ids.empty()) {
                    EXPECT_EQ(v[2], ids.back()) << "one identification\n" << seen;
                }
            }
        }
        EXPECT_EQ(first, want) << seen;
        EXPECT_EQ(second, want) << seen;
    };
    fragments(pcap3, 244, 2);
    EXPECT_GE(counter(hswcmd(a, "show vxlan-stats ltl 51"), "IP Pre-fragmentations"), 2);

    // A 1536-byte packet (VM-A's MTU raised for it) is a 1600-byte frame
    // once encapsulated, its inner IPv4 header at offset 64: it leaves as
    // 1404 and 280 bytes.
    std::string pcap_big = f.dir + "/frag2.pcap";
    ASSERT_TRUE(dump.start(f.bridge_ns, f.bridge, "udp port 4789 or (vlan and udp port 4789)", pcap_big,
                           f.dir + "/tcpdump7.err"));
    ASSERT_EQ(vms.in(vm_ns[0], "ip link set " + tap[0] + " mtu 1536"), 0);
    EXPECT_EQ(vms.in(vm_ns[0], std::string("ping -q -c 1 -W 2 -s 1508 -M dont ") + VM_IPS[1]), 0);
    ASSERT_EQ(vms.in(vm_ns[0], "ip link set " + tap[0] + " mtu 1500"), 0);
    std::this_thread::sleep_for(300ms);
    dump.stop();
    fragments(pcap_big, 280, 1);

    // With DF the echo does not fit: host A answers VM-A with an ICMP
    // fragmentation-needed message advertising 1450, from the VTEP's
    // address and MAC; VM-A's route learns MTU 1450 and 1422-byte echoes
    // with DF pass.
    std::string pcap4 = f.dir + "/toobig.pcap";
    ASSERT_TRUE(dump.start(vm_ns[0], tap[0], "icmp", pcap4, f.dir + "/tcpdump4.err"));
    EXPECT_NE(vms.in(vm_ns[0], std::string("ping -q -c 1 -W 2 -s 1472 -M do ") + VM_IPS[1]), 0);
    std::this_thread::sleep_for(300ms);
    dump.stop();
    seen = hostproc::sh_out("tshark -r " + pcap4 +
                            " -o ip.check_checksum:TRUE -Y 'icmp.type == 3' -T fields -E separator=, -E occurrence=f"
                            " -e ip.src -e eth.src -e icmp.code -e icmp.mtu -e icmp.checksum.status 2>&1");
    EXPECT_EQ(seen, std::string(VTEPS[0]) + ",00:50:56:67:01:fe,4,1450,1\n");
    std::string route = hostproc::sh_out("ip netns exec " + vm_ns[0] + " ip route get " + VM_IPS[1]);
    EXPECT_NE(route.find("mtu 1450"), std::string::npos) << route;
    EXPECT_EQ(vms.in(vm_ns[0], std::string("ping -q -c 1 -W 2 -s 1422 -M do ") + VM_IPS[1]), 0);
    EXPECT_EQ(counter(hswcmd(a, "show vxlan-stats ltl 51"), "ICMP Pkt Too Big msgs sent to VM"), 1);

    // The pair's second oversized packet within 15 s gets no message; once host A's
    // clock is 16 s on and operation 538 has aged the pair, the next one does.
    // VM-A's learnt MTU is forgotten before each try.
    const std::string probe =
        std::string("sh -c 'ip route flush cache && ping -q -c 1 -W 1 -s 1472 -M do ") + VM_IPS[1] + "'";
    EXPECT_NE(vms.in(vm_ns[0], probe), 0);
    EXPECT_EQ(counter(hswcmd(a, "show vxlan-stats ltl 51"), "ICMP Pkt Too Big msgs sent to VM"), 1)
        << "rate-limited";
    std::string aged;
    ASSERT_EQ(fabric::fabric::ctl(a, "clock virtual"), "ok\n");
    ASSERT_EQ(fabric::fabric::ctl(a, "clock advance 16"), "ok\n");
    ASSERT_EQ(f.dpcall(a, "qk_lispdb_rl_ager key=0", &aged), 0) << aged;
    EXPECT_NE(vms.in(vm_ns[0], probe), 0);
    EXPECT_EQ(counter(hswcmd(a, "show vxlan-stats ltl 51"), "ICMP Pkt Too Big msgs sent to VM"), 2)
        << "after the ager";

    // With pre-fragmentation off (operation 676 set to 1) a packet without
    // DF is answered with the message as well (the pair aged once more).
    ASSERT_EQ(fabric::fabric::ctl(a, "clock advance 16"), "ok\n");
    ASSERT_EQ(f.dpcall(a, "qk_lispdb_rl_ager key=0", &aged), 0) << aged;
    ASSERT_EQ(f.dpcall(a, "qk_lisp_prefrag_set key=1", &aged), 0) << aged;
    EXPECT_NE(vms.in(vm_ns[0], std::string("sh -c 'ip route flush cache && ping -q -c 1 -W 1 -s 1472 -M dont ") +
                                   VM_IPS[1] + "'"),
              0);
    ASSERT_EQ(f.dpcall(a, "qk_lisp_prefrag_set key=0", &aged), 0) << aged;
    EXPECT_EQ(counter(hswcmd(a, "show vxlan-stats ltl 51"), "ICMP Pkt Too Big msgs sent to VM"), 3);
    ASSERT_EQ(fabric::fabric::ctl(a, "clock real"), "ok\n");

    // IPv6 is never pre-fragmented: an oversized echo gets a 1280-byte
    // ICMPv6 packet-too-big from ::ffff:VTEP advertising 1450 and quoting
    // it (tshark: checksum good). Linux takes no message from an
    // IPv4-mapped source, so VM-A's route is not shown.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(vms.in(vm_ns[i], "sysctl -qw net.ipv6.conf." + tap[i] + ".disable_ipv6=0"), 0);
        ASSERT_EQ(vms.in(vm_ns[i], "ip -6 addr add fd67::" + std::to_string(i + 1) + "/64 dev " + tap[i] + " nodad"),
                  0);
        ASSERT_EQ(vms.in(vm_ns[i], "ip -6 neigh replace fd67::" + std::to_string(2 - i) + " lladdr " +
                                       VM_MACS[1 - i] + " dev " + tap[i] + " nud permanent"),
                  0);
    }
    EXPECT_EQ(vms.in(vm_ns[0], "ping -6 -q -c 1 -W 2 fd67::2"), 0);
    std::string pcap6 = f.dir + "/toobig6.pcap";
    ASSERT_TRUE(dump.start(vm_ns[0], tap[0], "icmp6", pcap6, f.dir + "/tcpdump6.err"));
    EXPECT_NE(vms.in(vm_ns[0], "ping -6 -q -c 1 -W 2 -s 1452 -M do fd67::2"), 0);
    std::this_thread::sleep_for(300ms);
    dump.stop();
    seen = hostproc::sh_out("tshark -n -r " + pcap6 +
                            " -Y 'icmpv6.type == 2' -T fields -E separator='|' -e ipv6.src -e ipv6.dst -e ipv6.plen"
                            " -e icmpv6.mtu -e icmpv6.checksum.status 2>&1");
    EXPECT_EQ(seen, "::ffff:10.67.0.1,fd67::1|fd67::1,fd67::2|1240,1460|1450|1,2\n") << "the quoted echo unverified";
    EXPECT_EQ(counter(hswcmd(a, "show vxlan-stats ltl 51"), "ICMP Pkt Too Big msgs sent to VM"), 4);

    // A Linux vxlan device (VNI 5000, port 4789) on the bridge, with an
    // all-zero entry for each host VTEP; the segment's VTEP list names it.
    std::string lx = vms.add_namespace("pl");
    netns::veth_pair link = vms.add_veth("pw", lx);
    ASSERT_FALSE(link.here.empty());
    ASSERT_EQ(netns::run("ip link set " + link.here + " netns " + f.bridge_ns), 0);
    ASSERT_EQ(netns::run("ip -n " + f.bridge_ns + " link set " + link.here + " master " + f.bridge + " up"), 0);
    // The Linux side stays silent until it is asked: no IPv6 on its links.
    // Its link cuts its large sends into frames a wire carries but leaves
    // their checksums partial, as a veth hands them on: host A completes
    // them where the kernel says (VM-A's stack drops the peer's ACKs
    // otherwise).
    for (const std::string &c :
         {std::string("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1"),
          "ip addr add " + std::string(LINUX_VTEP) + "/24 dev " + link.there, "ip link set " + link.there + " up",
          "ethtool -K " + link.there + " tx-udp_tnl-segmentation off tx-udp_tnl-csum-segmentation off",
          std::string("ip link add vx type vxlan id 5000 dstport 4789 local ") + LINUX_VTEP + " dev " + link.there,
          std::string("ip link set vx address ") + LINUX_MAC, std::string("ip addr add ") + LINUX_IP + "/24 dev vx",
          std::string("ip link set vx up"), std::string("bridge fdb append 00:00:00:00:00:00 dev vx dst ") + VTEPS[0],
          std::string("bridge fdb append 00:00:00:00:00:00 dev vx dst ") + VTEPS[1]})
        ASSERT_EQ(vms.in(lx, c), 0) << c;

    // With the segment's VTEP list the first ARP request of a VM leaves once
    // per remote VTEP, towards its address and its vmknic's MAC, and is
    // answered through the far host.
    std::ofstream(next3).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=listed\n", 60s)) << sup.all();
    std::string pcap2 = f.dir + "/flood.pcap";
    ASSERT_TRUE(dump.start(f.bridge_ns, f.bridge, "udp port 4789 or (vlan and udp port 4789)", pcap2,
                           f.dir + "/tcpdump2.err"));
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(vms.in(vm_ns[i], "ip neigh del " + std::string(VM_IPS[1 - i]) + " dev " + tap[i]), 0);
    rc = 1;
    for (int k = 0; k < 20 && rc != 0; k++)
        rc = vms.in(vm_ns[0], std::string("ping -q -c 1 -W 1 ") + VM_IPS[1]);
    EXPECT_EQ(rc, 0) << "ARP through head-end replication";
    std::this_thread::sleep_for(500ms);
    dump.stop();
    seen = hostproc::sh_out("tshark -r " + pcap2 +
                            " -Y 'vxlan && arp.opcode == 1' -T fields -E separator=, -e ip.dst -e eth.dst 2>&1");
    rows = lines(seen);
    ASSERT_GE(rows.size(), 1u) << seen << hostproc::sh_out("tshark -r " + pcap2 + " 2>&1 | head -20");
    EXPECT_NE(std::find(rows.begin(), rows.end(), std::string(VTEPS[1]) + ",00:50:56:67:02:fe,ff:ff:ff:ff:ff:ff"),
              rows.end())
        << seen;

    vm_block = hswcmd(a, "show vxlan-stats ltl 51");
    EXPECT_GE(counter(vm_block, "Packets generated by Head End Replication"), 1) << vm_block;
    EXPECT_GE(counter(vm_block, "Multicast Encapsulations/HeadEnd Replications"), 1) << vm_block;

    // The flood MTU is cached for 30 s, but an uplink MTU change refreshes
    // it at once: a 1428-byte broadcast that fitted the 1500-byte uplink is
    // split before encapsulation once the uplink takes 1400.
    const std::string bcast = "ping -q -b -c 1 -W 1 -s 1400 -M dont 192.168.50.255 >/dev/null 2>&1";
    vms.in(vm_ns[0], bcast);
    long frags = counter(hswcmd(a, "show vxlan-stats ltl 51"), "IP Pre-fragmentations");
    vms.in(vm_ns[0], bcast);
    EXPECT_EQ(counter(hswcmd(a, "show vxlan-stats ltl 51"), "IP Pre-fragmentations"), frags) << "it fits";
    std::string mtu_out;
    ASSERT_EQ(f.dpcall(a, "qk_set_port_mtu key=16777234 u32@0=1400", &mtu_out), 0) << mtu_out;
    // The system copy of the uplink's MTU; the host sets its interface's.
    bool set = false;
    for (int k = 0; k < 50 && !set; k++, std::this_thread::sleep_for(100ms))
        set = hostproc::sh_out("ip -n " + a.ns + " link show " + a.uplink).find(" mtu 1400 ") != std::string::npos;
    EXPECT_TRUE(set);
    vms.in(vm_ns[0], bcast);
    EXPECT_GT(counter(hswcmd(a, "show vxlan-stats ltl 51"), "IP Pre-fragmentations"), frags) << "split at 1400";
    ASSERT_EQ(f.dpcall(a, "qk_set_port_mtu key=16777234 u32@0=1500", &mtu_out), 0) << mtu_out;


    // VM-A reaches the Linux VTEP, which has sent nothing yet: host A asks
    // the Linux VTEP's address itself and replicates VM-A's ARP to it once
    // the answer is learnt; then the Linux VTEP reaches VM-A, and host A
    // learns its MAC behind the Linux VTEP.
    rc = 1;
    for (int k = 0; k < 10 && rc != 0; k++)
        rc = vms.in(vm_ns[0], std::string("ping -q -c 1 -W 1 ") + LINUX_IP);
    EXPECT_EQ(rc, 0) << "VM-A to the silent Linux VTEP";
    EXPECT_EQ(vms.in(lx, std::string("ping -q -c 2 -i 0.2 -W 1 ") + VM_IPS[0]), 0) << "Linux VTEP to VM-A";
    std::string out;
    ASSERT_EQ(f.dpcall(f.hosts[0], "qk_get_hwbd_for_swbd key=5000 u32@36=5000 out=180", &out), 0) << out;
    unsigned b[4] = {};
    size_t at = out.find("data=");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(sscanf(out.c_str() + at + 5, "%2x%2x%2x%2x", &b[0], &b[1], &b[2], &b[3]), 4) << out;
    uint32_t seg = b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
    ASSERT_EQ(f.dpcall(f.hosts[0],
                       "qk_lookup_bd_ft_entry key=" + std::to_string(seg) + " mac@0=" + LINUX_MAC + " out2=44", &out),
              0);
    EXPECT_NE(out.find(" status=0 "), std::string::npos) << out;
    at = out.find("data=");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_GE(out.size(), at + 5 + 2 * 32) << out;
    ASSERT_EQ(sscanf(out.c_str() + at + 5 + 2 * 28, "%2x%2x%2x%2x", &b[0], &b[1], &b[2], &b[3]), 4) << out;
    EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24, 0x0a4300fau) << "behind " << LINUX_VTEP;

    // VM-A's tap offers TCP segmentation: VM-A's stack hands 16 MB to the
    // Linux peer in large TCP packets, which host A cuts after their
    // encapsulation into segments within the uplink's 1500 bytes. The peer's
    // stack receives the bytes whole; tshark finds every segment's checksum
    // good, the sequence without holes and FIN on the last only.
    EXPECT_NE(hostproc::sh_out("ip netns exec " + vm_ns[0] + " ethtool -k " + tap[0] + " 2>&1")
                  .find("tcp-segmentation-offload: on"),
              std::string::npos);
    const long tso_before = counter(hswcmd(a, "show vxlan-stats ltl 51"), "TSO Processed Packets");
    const std::string data = f.dir + "/tso.data", got = f.dir + "/tso.got";
    ASSERT_EQ(hostproc::sh("sh -c 'head -c 16777216 /dev/urandom > " + data + "'"), 0);
    const std::string sent_sum = hostproc::sh_out("sha256sum < " + data);
    ASSERT_EQ(hostproc::sh("ip netns exec " + lx + " sh -c 'timeout 60 socat -u TCP-LISTEN:5201,reuseaddr - | sha256sum > " +
                           got + ".tmp && mv " + got + ".tmp " + got + "' >/dev/null 2>&1 &"),
              0);
    bool listening = false;
    for (int k = 0; k < 50 && !listening; k++, std::this_thread::sleep_for(100ms))
        listening = hostproc::sh_out("ip netns exec " + lx + " ss -ltn").find(":5201") != std::string::npos;
    ASSERT_TRUE(listening);
    std::string pcap5 = f.dir + "/tso.pcap";
    ASSERT_TRUE(dump.start(f.bridge_ns, f.bridge, std::string("udp port 4789 and src host ") + VTEPS[0], pcap5,
                           f.dir + "/tcpdump5.err", 131072));
    EXPECT_EQ(vms.in(vm_ns[0], "timeout 60 socat -u FILE:" + data + " TCP:" + LINUX_IP + ":5201"), 0);
    std::string recv_sum;
    for (int k = 0; k < 100 && recv_sum.empty(); k++, std::this_thread::sleep_for(100ms))
        recv_sum = hostproc::sh_out("cat " + got + " 2>/dev/null");
    // The capture hands over a block a second.
    std::this_thread::sleep_for(2s);
    dump.stop();
    EXPECT_EQ(recv_sum, sent_sum);
    EXPECT_GT(counter(hswcmd(a, "show vxlan-stats ltl 51"), "TSO Processed Packets"), tso_before);
    seen = hostproc::sh_out("tshark -n -r " + pcap5 + " -o tcp.check_checksum:TRUE -Y 'vxlan && tcp.dstport == 5201'" +
                            " -T fields -E separator=, -e frame.len -e tcp.checksum.status -e tcp.seq_raw -e tcp.len" +
                            " -e tcp.flags.fin -e tcp.flags.syn 2>&1");
    rows = lines(seen);
    ASSERT_GT(rows.size(), 16777216u / 1500) << hostproc::sh_out("cat " + f.dir + "/tcpdump5.err");
    // Sequence numbers are counted from the SYN's, modulo 2^32: the stream may
    // cross the wrap of the 32-bit space.
    long long start = -1, end = -1, fins = 0, holes = 0, bad = 0, over = 0, fin_at = -1;
    uint32_t isn = 0;
    for (const std::string &r : rows) {
        long long len = 0, raw = 0, csum = 0, tl = 0, fin = 0, syn = 0;
        if (sscanf(r.c_str(), "%lld,%lld,%lld,%lld,%lld,%lld", &len, &csum, &raw, &tl, &fin, &syn) != 6) {
            ADD_FAILURE() << r;
            continue;
        }
        over += len > 1514;
        bad += csum != 1;
        if (syn) {
            isn = (uint32_t)raw + 1;
            start = end = 0;
            continue;
        }
        long long seq = (uint32_t)((uint32_t)raw - isn);
        // The data's sequence (a FIN takes one more number).
        if (tl > 0) {
            holes += start >= 0 && seq > end;
            if (seq + tl > end)
                end = seq + tl;
        }
        if (fin) {
            fins++;
            fin_at = seq + tl;
        }
    }
    EXPECT_EQ(over, 0) << "outer frames past 1500 bytes";
    EXPECT_EQ(bad, 0) << "TCP checksums not good";
    EXPECT_EQ(holes, 0) << "sequence holes";
    EXPECT_EQ(end - start, 16777216) << "the bytes seen";
    EXPECT_EQ(fins, 1);
    EXPECT_EQ(fin_at, end) << "FIN on the last segment";
    unlink(data.c_str());
    unlink(pcap5.c_str());

    // What host A cannot send it drops. A frame of VM-A's (scapy on its tap,
    // identification 1111) too big for the path without DF, whose total
    // length claims 100 bytes more than the frame holds, does not leave;
    // the same frame with its true length (identification 2222) is split and
    // both fragments reach VM-B's tap.
    auto udp9 = [&](int id, int len) {
        return hostproc::sh_out(
            "ip netns exec " + vm_ns[0] + " /usr/bin/python3 -c \"from scapy.all import Ether, IP, UDP, Raw, sendp; "
            "sendp(Ether(src='" + VM_MACS[0] + "', dst='" + VM_MACS[1] + "')/IP(src='" + VM_IPS[0] + "', dst='" +
            VM_IPS[1] + "', id=" + std::to_string(id) + ", flags=0, len=" + std::to_string(len) +
            ")/UDP(sport=9, dport=9)/Raw(b'x' * 1472), iface='" + tap[0] + "', verbose=False)\" 2>&1");
    };
    {
        const std::string pcap7 = f.dir + "/badlen.pcap";
        netns::tcpdump dump7;
        ASSERT_TRUE(dump7.start(vm_ns[1], tap[1], std::string("src host ") + VM_IPS[0] + " and udp", pcap7,
                                f.dir + "/tcpdump7.err"));
        EXPECT_EQ(udp9(1111, 1600), "");
        EXPECT_EQ(udp9(2222, 1500), "");
        std::string ids;
        for (int k = 0; k < 100 && lines(ids).size() < 2; k++, std::this_thread::sleep_for(100ms))
            ids = hostproc::sh_out("tshark -n -r " + pcap7 + " -Y 'ip.id == 2222' -T fields -e ip.id 2>/dev/null");
        dump7.stop();
        EXPECT_EQ(lines(ids).size(), 2u) << "the good frame's two fragments\n" << ids;
        EXPECT_EQ(hostproc::sh_out("tshark -n -r " + pcap7 + " -Y 'ip.id == 1111' -T fields -e ip.id 2>/dev/null"), "")
            << "the frame whose length lies";
    }
    // A packet it cannot cut it drops, and its VM port's counters show the
    // reason (a read clears the reasons).
    auto until_reason = [&](const std::string &label, long *drops) {
        for (int k = 0; k < 100; k++, std::this_thread::sleep_for(100ms)) {
            std::string block = hswcmd(a, "show vxlan-stats ltl 51");
            *drops = counter(block, "Drops");
            if (reason(block, label) == "Y")
                return true;
        }
        return false;
    };
    hswcmd(a, "show vxlan-stats ltl 51");
    long drops_before = counter(hswcmd(a, "show vxlan-stats ltl 51"), "Drops"), drops_now = drops_before;
    std::string sent;
    // A large TCP packet of VM-A's marked with an MSS of 1 (a packet socket
    // with a virtio header on its tap): 4,000 segments are not cut. VM-A's
    // TCP to the peer at an MSS of 244 (its route's MTU locked at 296): the
    // large packets that would need more than 48 segments are not cut; the
    // stack sends their bytes again in smaller ones, and they arrive whole.
    sent = hostproc::sh_out("ip netns exec " + vm_ns[0] + " /usr/bin/python3 " + HSW_SOURCE_DIR +
                            "/tests/system/vxlanagent/large_tcp.py " + tap[0] + " " + VM_MACS[0] + " " + VM_MACS[1] +
                            " " + VM_IPS[0] + " " + VM_IPS[1] + " 1 4000 2>&1");
    EXPECT_EQ(sent, "");
    EXPECT_TRUE(until_reason("TSO Processing Failure", &drops_now)) << hswcmd(a, "show vxlan-stats ltl 51");
    EXPECT_GT(drops_now, drops_before);
    const long tso_mid = counter(hswcmd(a, "show vxlan-stats ltl 51"), "TSO Processed Packets");
    const std::string got2 = f.dir + "/tso2.got";
    ASSERT_EQ(vms.in(vm_ns[0], std::string("ip route add ") + LINUX_IP + "/32 dev " + tap[0] + " mtu lock 296"), 0);
    ASSERT_EQ(hostproc::sh("ip netns exec " + lx + " sh -c 'timeout 120 socat -u TCP-LISTEN:5202,reuseaddr - | "
                           "sha256sum > " + got2 + ".tmp && mv " + got2 + ".tmp " + got2 + "' >/dev/null 2>&1 &"),
              0);
    listening = false;
    for (int k = 0; k < 50 && !listening; k++, std::this_thread::sleep_for(100ms))
        listening = hostproc::sh_out("ip netns exec " + lx + " ss -ltn").find(":5202") != std::string::npos;
    ASSERT_TRUE(listening);
    ASSERT_EQ(hostproc::sh("sh -c 'head -c 524288 /dev/urandom > " + data + "'"), 0);
    const std::string small_sum = hostproc::sh_out("sha256sum < " + data);
    drops_before = counter(hswcmd(a, "show vxlan-stats ltl 51"), "Drops");
    EXPECT_EQ(vms.in(vm_ns[0], "timeout 120 socat -u FILE:" + data + " TCP:" + LINUX_IP + ":5202"), 0);
    std::string small_got;
    for (int k = 0; k < 300 && small_got.empty(); k++, std::this_thread::sleep_for(100ms))
        small_got = hostproc::sh_out("cat " + got2 + " 2>/dev/null");
    EXPECT_EQ(small_got, small_sum);
    EXPECT_TRUE(until_reason("TSO Processing Failure", &drops_now)) << hswcmd(a, "show vxlan-stats ltl 51");
    EXPECT_GT(drops_now, drops_before);
    EXPECT_GT(counter(hswcmd(a, "show vxlan-stats ltl 51"), "TSO Processed Packets"), tso_mid) << "the packets it could cut";
    vms.in(vm_ns[0], std::string("ip route del ") + LINUX_IP + "/32");
    unlink(data.c_str());

    // What a faulty VM NIC could hand a hypervisor, which a tap cannot: gdb,
    // attached to host A's hswhost, reads the uplink's MTU as not set (1)
    // and gives VM-A's first large TCP packet an MSS of 0. That packet is
    // dropped and counted, none of its segments (its inner identification)
    // reaches the bridge, and the stack's resend arrives; the other large
    // packets are cut for 1500 bytes, and the peer gets the bytes whole.
    if (hostproc::sh("command -v gdb >/dev/null 2>&1") != 0) {
        std::printf("[  SKIPPED  ] MSS 0 and an unset uplink MTU: gdb is not installed\n");
    } else {
        const std::string armed = f.dir + "/gdb.armed", gdb_script = f.dir + "/mss0.gdb";
        // The breakpoints sit on the functions' first instructions and read
        // their arguments from the x86-64 argument registers.
        const std::string gdb = "timeout -k 30 -s INT 180 gdb -nx -batch -p " + std::to_string(a.hswhost->pid) + " -x ";
        {
            std::ofstream g(gdb_script);
            g << "set pagination off\nset confirm off\nset print thread-events off\nhandle all nostop noprint pass\n"
                 "printf \"mtu %u\\n\", qk_port_table_p[18].mtu\nset var qk_port_table_p[18].mtu = 1\n"
                 "break *vmk_PktSetLargeTcp if (unsigned) $rsi > 1\nshell touch "
              << armed
              << "\ncontinue\nset $p = (vmk_PktHandle *) $rdi\ndelete\nbreak *vmk_PktCopyBytesIn if $rdi == (long) $p\n"
                 "continue\nset var $p->meta.mss = 0\nset $f = (unsigned char *) $rdx\n"
                 "printf \"zeroed %u id %u seq %lu\\n\", $p->meta.mss, $f[18] * 256 + $f[19], "
                 "(unsigned long) $f[38] << 24 | $f[39] << 16 | $f[40] << 8 | $f[41]\n"
                 "delete\ndetach\nquit\n";
        }
        const std::string got4 = f.dir + "/tso4.got";
        ASSERT_EQ(hostproc::sh("ip netns exec " + lx + " sh -c 'timeout 120 socat -u TCP-LISTEN:5204,reuseaddr - | "
                               "sha256sum > " + got4 + ".tmp && mv " + got4 + ".tmp " + got4 + "' >/dev/null 2>&1 &"),
                  0);
        listening = false;
        for (int k = 0; k < 50 && !listening; k++, std::this_thread::sleep_for(100ms))
            listening = hostproc::sh_out("ip netns exec " + lx + " ss -ltn").find(":5204") != std::string::npos;
        ASSERT_TRUE(listening);
        ASSERT_EQ(hostproc::sh("sh -c 'head -c 2097152 /dev/urandom > " + data + "'"), 0);
        const std::string sum4 = hostproc::sh_out("sha256sum < " + data);
        hswcmd(a, "show vxlan-stats ltl 51");
        const std::string before = hswcmd(a, "show vxlan-stats ltl 51");
        std::string gdb_out;
        std::thread attached([&] { gdb_out = hostproc::sh_out(gdb + gdb_script + " 2>&1"); });
        bool ready = false;
        for (int k = 0; k < 1200 && !ready; k++, std::this_thread::sleep_for(100ms))
            ready = access(armed.c_str(), F_OK) == 0;
        EXPECT_TRUE(ready) << "gdb did not set its breakpoint";
        const std::string pcap8 = f.dir + "/mss0.pcap";
        ASSERT_TRUE(dump.start(f.bridge_ns, f.bridge, std::string("udp port 4789 and src host ") + VTEPS[0], pcap8,
                               f.dir + "/tcpdump8.err", 131072));
        EXPECT_EQ(vms.in(vm_ns[0], "timeout 120 socat -u FILE:" + data + " TCP:" + LINUX_IP + ":5204"), 0);
        std::string got_sum;
        for (int k = 0; k < 300 && got_sum.empty(); k++, std::this_thread::sleep_for(100ms))
            got_sum = hostproc::sh_out("cat " + got4 + " 2>/dev/null");
        attached.join();
        std::this_thread::sleep_for(2s);
        dump.stop();
        // A large TCP packet of VM-A's with MSS 1448 (20-byte TCP header, 4,000
        // bytes) is cut for 1500 while the MTU reads unset: VM-B gets 1396,
        // 1396 and 1208 bytes.
        std::string cut;
        {
            const std::string pcap9 = f.dir + "/unset.pcap";
            netns::tcpdump dump9;
            ASSERT_TRUE(dump9.start(vm_ns[1], tap[1], "tcp src port 40000", pcap9, f.dir + "/tcpdump9.err"));
            EXPECT_EQ(hostproc::sh_out("ip netns exec " + vm_ns[0] + " /usr/bin/python3 " + HSW_SOURCE_DIR +
                                       "/tests/system/vxlanagent/large_tcp.py " + tap[0] + " " + VM_MACS[0] + " " +
                                       VM_MACS[1] + " " + VM_IPS[0] + " " + VM_IPS[1] + " 1448 4000 2>&1"),
                      "");
            for (int k = 0; k < 100 && lines(cut).size() < 3; k++, std::this_thread::sleep_for(100ms))
                cut = hostproc::sh_out("tshark -n -r " + pcap9 + " -T fields -e tcp.len 2>/dev/null");
            dump9.stop();
        }
        // The uplink's MTU as it was.
        std::ofstream(gdb_script) << "set pagination off\nprintf \"mtu %u\\n\", qk_port_table_p[18].mtu\n"
                                     "set var qk_port_table_p[18].mtu = 1500\ndetach\nquit\n";
        const std::string restored = hostproc::sh_out(gdb + gdb_script + " 2>&1");
        EXPECT_NE(("\n" + restored).find("\nmtu 1\n"), std::string::npos) << restored;
        EXPECT_NE(("\n" + gdb_out).find("\nmtu 1500\n"), std::string::npos) << gdb_out;
        EXPECT_EQ(cut, "1396\n1396\n1208\n") << "the segments of a packet to a port whose MTU is unset";
        unsigned zeroed = 1, id = 0;
        unsigned long seq = 0;
        const size_t at4 = gdb_out.find("\nzeroed ");
        ASSERT_NE(at4, std::string::npos) << gdb_out;
        ASSERT_EQ(sscanf(gdb_out.c_str() + at4, "\nzeroed %u id %u seq %lu", &zeroed, &id, &seq), 3) << gdb_out;
        EXPECT_EQ(zeroed, 0u);
        EXPECT_EQ(got_sum, sum4) << "the bytes after the resend";
        const std::string after = hswcmd(a, "show vxlan-stats ltl 51");
        EXPECT_GT(counter(after, "Drops"), counter(before, "Drops")) << after;
        EXPECT_EQ(reason(after, "TSO Processing Failure"), "Y") << after;
        EXPECT_GT(counter(after, "TSO Processed Packets"), counter(before, "TSO Processed Packets")) << after;
        seen = hostproc::sh_out("tshark -n -r " + pcap8 + " -Y 'vxlan && tcp.dstport == 5204 && tcp.len > 0'" +
                                " -T fields -E separator=, -e frame.len -e ip.id -e tcp.seq_raw 2>&1");
        rows = lines(seen);
        EXPECT_GT(rows.size(), 2097152u / 1500) << hostproc::sh_out("cat " + f.dir + "/tcpdump8.err");
        long long big = 0, of_it = 0, resent = 0;
        for (const std::string &r : rows) {
            // The outer identification first, then the inner.
            long long len = 0, s = 0;
            unsigned outer = 0, inner = 0;
            if (sscanf(r.c_str(), "%lld,0x%x,0x%x,%lld", &len, &outer, &inner, &s) != 4) {
                ADD_FAILURE() << r;
                continue;
            }
            big += len > 1514;
            of_it += inner == id;
            resent += (unsigned long)s == seq;
        }
        EXPECT_EQ(big, 0) << "outer frames past 1500 bytes";
        EXPECT_EQ(of_it, 0) << "segments of the packet with MSS 0 (inner identification " << id << ")";
        EXPECT_GE(resent, 1) << "its bytes sent again from sequence " << seq;
        unlink(data.c_str());
        unlink(pcap8.c_str());
    }


    // A second Linux device of VNI 4999, which host A does not carry: its
    // flood is dropped as a segment error, shown once by the next read of
    // the interface's counters; op 862 zeroes them.
    for (const std::string &c :
         {std::string("ip link add vx9 type vxlan id 4999 dstport 4789 local ") + LINUX_VTEP + " dev " + link.there,
          std::string("ip addr add 192.168.59.250/24 dev vx9"), std::string("ip link set vx9 up"),
          std::string("bridge fdb append 00:00:00:00:00:00 dev vx9 dst ") + VTEPS[0]})
        ASSERT_EQ(vms.in(lx, c), 0) << c;
    long drops = counter(hswcmd(a, "show vxlan-stats ltl 50"), "Drops");
    vms.in(lx, "ping -q -c 2 -i 0.2 -W 1 192.168.59.1");
    vtep_block = hswcmd(a, "show vxlan-stats ltl 50");
    EXPECT_GE(counter(vtep_block, "Drops"), drops + 2) << vtep_block;
    EXPECT_EQ(reason(vtep_block, "Segment BD Error"), "Y") << vtep_block;
    EXPECT_EQ(reason(vtep_block, "Encap source IP is one of ours"), "N") << vtep_block;
    std::string again = hswcmd(a, "show vxlan-stats ltl 50");
    EXPECT_EQ(reason(again, "Segment BD Error"), "N") << again;
    EXPECT_EQ(counter(again, "Drops"), counter(vtep_block, "Drops")) << again;
    ASSERT_EQ(f.dpcall(a, "qk_l2lisp_clear_port_stats_all key=0", &out), 0) << out;
    EXPECT_EQ(counter(hswcmd(a, "show vxlan-stats ltl 50"), "Unicast Decapsulations"), 0);
    // A VM's own flood (a neighbour probe) may come between the clear and
    // the read: the clear is tried again then.
    const std::string empty = "  LTL  Ucast   Mcast/Repl   Ucast   Mcast    Total\n"
                              "       Encaps  Encaps       Decaps  Decaps   Drops\n\n";
    std::string stats = hswcmd(a, "show vxlan-stats");
    for (int i = 0; i < 5 && stats != empty; i++) {
        ASSERT_EQ(f.dpcall(a, "qk_l2lisp_clear_port_stats_all key=0", &out), 0) << out;
        stats = hswcmd(a, "show vxlan-stats");
    }
    EXPECT_EQ(stats, empty);

    // Host B's uplink NIC offloads VXLAN (its uplink added with
    // offload=vxlan): the switch reads that at the uplink's link-up and hands
    // VM-B's large TCP packets to the NIC whole and marked; the NIC cuts
    // them behind the VXLAN header. The uplink is handed far fewer packets
    // than leave on the wire; the peer gets the bytes whole, in segments
    // within the MTU, every checksum good.
    const fabric::host &hb = f.hosts[1];
    rc = 1;
    for (int k = 0; k < 30 && rc != 0; k++)
        rc = vms.in(vm_ns[1], std::string("ping -q -c 1 -W 1 ") + LINUX_IP);
    ASSERT_EQ(rc, 0) << "VM-B to the Linux VTEP";
    // The frames host B's switch handed its uplink.
    auto uplink_tx = [&] {
        const std::string show = fabric::fabric::ctl(hb, "port show vmnic0");
        const size_t at = show.find(" tx=");
        return at == std::string::npos ? -1L : std::stol(show.substr(at + 4));
    };
    const long tx_before = uplink_tx();
    ASSERT_GE(tx_before, 0);
    const std::string got3 = f.dir + "/tso3.got";
    ASSERT_EQ(hostproc::sh("sh -c 'head -c 4194304 /dev/urandom > " + data + "'"), 0);
    const std::string off_sum = hostproc::sh_out("sha256sum < " + data);
    ASSERT_EQ(hostproc::sh("ip netns exec " + lx + " sh -c 'timeout 60 socat -u TCP-LISTEN:5203,reuseaddr - | sha256sum > " +
                           got3 + ".tmp && mv " + got3 + ".tmp " + got3 + "' >/dev/null 2>&1 &"),
              0);
    listening = false;
    for (int k = 0; k < 50 && !listening; k++, std::this_thread::sleep_for(100ms))
        listening = hostproc::sh_out("ip netns exec " + lx + " ss -ltn").find(":5203") != std::string::npos;
    ASSERT_TRUE(listening);
    std::string pcap_off = f.dir + "/offload.pcap";
    ASSERT_TRUE(dump.start(f.bridge_ns, f.bridge, std::string("udp port 4789 and src host ") + VTEPS[1], pcap_off,
                           f.dir + "/tcpdump_off.err", 131072));
    EXPECT_EQ(vms.in(vm_ns[1], "timeout 60 socat -u FILE:" + data + " TCP:" + LINUX_IP + ":5203"), 0);
    std::string off_got;
    for (int k = 0; k < 300 && off_got.empty(); k++, std::this_thread::sleep_for(100ms))
        off_got = hostproc::sh_out("cat " + got3 + " 2>/dev/null");
    std::this_thread::sleep_for(2s);
    dump.stop();
    EXPECT_EQ(off_got, off_sum);
    const long handed = uplink_tx() - tx_before;
    seen = hostproc::sh_out("tshark -n -r " + pcap_off + " -o tcp.check_checksum:TRUE -o ip.check_checksum:TRUE" +
                            " -Y 'vxlan && tcp.dstport == 5203 && tcp.len > 0'" +
                            " -T fields -E separator=, -e frame.len -e tcp.checksum.status -e ip.checksum.status 2>&1");
    rows = lines(seen);
    EXPECT_GT(rows.size(), 4194304u / 1500) << hostproc::sh_out("cat " + f.dir + "/tcpdump_off.err");
    long long off_over = 0, off_bad = 0;
    for (const std::string &r : rows) {
        long long len = 0, csum = 0, ip_outer = 0, ip_inner = 0;
        if (sscanf(r.c_str(), "%lld,%lld,%lld,%lld", &len, &csum, &ip_outer, &ip_inner) != 4) {
            ADD_FAILURE() << r;
            continue;
        }
        off_over += len > 1514;
        off_bad += csum != 1 || ip_outer != 1 || ip_inner != 1;
    }
    EXPECT_EQ(off_over, 0) << "outer frames past 1500 bytes";
    EXPECT_EQ(off_bad, 0) << "checksums not good";
    // Marked whole, cut by the NIC: several wire segments a handed packet.
    EXPECT_LT(handed * 2, (long)rows.size()) << handed << " packets handed to the uplink";
    unlink(data.c_str());
    unlink(pcap_off.c_str());

    // The vmknic pinned by hand to the uplink (LTL 18): the encapsulation of
    // the VM's port then also shows that pinning.
    std::string pin_set = hostproc::sh_out("HSW_HOST_ROOT=" + a.root + " " + hostproc::build_dir() +
                                       "/bin/hswset 'iscsi pinning 50 18' 2>&1");
    std::string pinned = hswcmd(a, "show vxlan-encap ltl 51");
    const std::string pin_head = "\n\nPinning of VXLAN Interface to the Uplink:\n"
                                 "  LTL    IfIndex  PC_LTL  CPM_SGID  Eff_SGID  iSCSI_LTL*  Name\n";
    size_t pin_at = pinned.find(pin_head);
    ASSERT_NE(pin_at, std::string::npos) << pin_set << pinned;
    std::string pin_row = pinned.substr(pin_at + pin_head.size());
    // The LTL, its interface index in hexadecimal, no channel, the first
    // supervisor sub-group and the effective one (none: 32), the uplink.
    ASSERT_GT(pin_row.size(), 16u) << pinned;
    EXPECT_EQ(pin_row.substr(0, 8), "   50   ") << pinned;
    EXPECT_EQ(pin_row.substr(16), "       0        32        32         18   vmk1\n") << pinned;

    std::ofstream(done).put('\n');
    EXPECT_TRUE(sup.until("EVENT what=step name=done\n", 30s)) << sup.all();
    EXPECT_TRUE(f.stop(&why)) << why;
    EXPECT_EQ(f.leftovers(), "");
}
