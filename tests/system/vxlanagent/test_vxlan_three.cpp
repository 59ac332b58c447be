// Segment bdA across three running hosts: a fabric of three hosts on one
// bridge, each hswhost with the four real modules and hswdpa, its VTEP
// vmknic vmk1 on a tap of the host's namespace that holds its VTEP address
// and a VM on a tap in a namespace of its own in bdA; host A also has a VM
// on the VTEPs' VLAN 10. The test supervisor's MAC distribution (hswsup,
// macdist.py) gives every host the other VMs' MACs behind their VTEPs and
// the segment's VTEP list. Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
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

constexpr int HOSTS = 3;
const char *const VTEPS[HOSTS] = {"10.69.0.1", "10.69.0.2", "10.69.0.3"};
const char *const VMK_MACS[HOSTS] = {"00:50:56:69:01:fe", "00:50:56:69:02:fe", "00:50:56:69:03:fe"};
const char *const VM_MACS[HOSTS] = {"00:50:56:69:01:01", "00:50:56:69:02:01", "00:50:56:69:03:01"};
const char *const VM_IPS[HOSTS] = {"192.168.52.1", "192.168.52.2", "192.168.52.3"};

std::string hswcmd(const fabric::host &h, const std::string &cmd)
{
    return hostproc::sh_out("HSW_HOST_ROOT=" + h.root + " " + hostproc::build_dir() + "/bin/hswcmd '" + cmd +
                            "' 2>&1");
}

// tshark's rows of fields, each split at its commas (a field of both the
// outer and the inner header gives two values, the outer first).
std::vector<std::vector<std::string>> rows(const std::string &text)
{
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.empty())
            continue;
        std::vector<std::string> v;
        std::stringstream ss(l);
        for (std::string x; std::getline(ss, x, ',');)
            v.push_back(x);
        out.push_back(v);
    }
    return out;
}

// The host of a VM address or VTEP (-1 for none).
int host_of(const char *const (&list)[HOSTS], const std::string &addr)
{
    for (int i = 0; i < HOSTS; i++)
        if (addr == list[i])
            return i;
    return -1;
}

}  // namespace

class vxlan_three : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
    }
};

// Every pair of the three VMs pings. A VM's ARP request leaves its host once
// to each of the two remote VTEPs, towards its address and its vmknic's MAC;
// the answers and the echoes go to the VTEP of the destination's
// distributed MAC alone. The VM on VLAN 10 sees none of it.
TEST_F(vxlan_three, every_pair_of_vms_on_three_hosts_pings_through_replication_and_unicast)
{
    fabric::options o;
    o.hosts = HOSTS;
    o.tag = "v3";
    o.uplink_vlans = "10";  // the VTEPs' transport VLAN, untagged on the bridge
    o.uplink_native = "10";
    fabric::fabric f(o);
    std::string why;
    ASSERT_TRUE(f.start_network(&why)) << why;
    netns::scope vms;
    std::string vm_ns[HOSTS + 1], tap[HOSTS + 1];
    for (int i = 0; i <= HOSTS; i++) {
        vm_ns[i] = vms.add_namespace("3v" + std::to_string(i));
        tap[i] = vms.name("3t" + std::to_string(i));
        ASSERT_FALSE(vm_ns[i].empty());
    }
    std::string next1 = f.dir + "/next1", next2 = f.dir + "/next2", next3 = f.dir + "/next3", done = f.dir + "/done";
    std::string list;
    for (int i = 0; i < HOSTS; i++)
        list += std::string(i ? "," : "") + "add/" + VTEPS[i] + "/" + std::to_string(f.hosts[(size_t)i].card);
    std::vector<std::string> defs = {"TIMEOUT=20", "LONG=300", "NEXT1=" + next1, "NEXT2=" + next2, "NEXT3=" + next3,
                                     "DONE=" + done, "LIST=" + list,
                                     "CONFIG=bd=bdA,swbd=5000,segid=5000,flags=3;vlan=10;"
                                     "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;"
                                     "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3;"
                                     "pp=3,name=v10,alias=v10,mode=2,admin=1,access=10"};
    for (int i = 0; i < HOSTS; i++) {
        defs.push_back("H" + std::to_string(i + 1) + "=" + f.hosts[(size_t)i].node_text());
        defs.push_back("S" + std::to_string(i + 1) + "=" + std::to_string(f.hosts[(size_t)i].card));
    }
    fabric::process sup;
    ASSERT_TRUE(f.start_supervisor(sup, "vxlanpairs", defs));
    ASSERT_TRUE(f.start_hosts(&why)) << why;
    ASSERT_TRUE(sup.until("EVENT what=step name=answered\n", 60s)) << sup.all();
    std::ofstream(next1).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=paged\n", 60s)) << sup.all();
    auto vm = [&](const fabric::host &h, int i, const char *mac, const std::string &pg, const std::string &ip) {
        std::string out = fabric::fabric::ctl(h, "vnic add vm" + std::to_string(i) + ".eth0 backend=tap:" + tap[i] +
                                                     "@" + vm_ns[i] + " mac=" + mac + " dvport=" +
                                                     std::to_string(30 + i) + " pg=" + pg);
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        vms.in(vm_ns[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_EQ(vms.in(vm_ns[i], "ip link set " + tap[i] + " address " + mac + " up"), 0);
        ASSERT_EQ(vms.in(vm_ns[i], "ip addr add " + ip + "/24 dev " + tap[i]), 0);
    };
    for (int i = 0; i < HOSTS; i++) {
        const fabric::host &h = f.hosts[(size_t)i];
        std::string made = hostproc::sh_out("ip -n " + h.ns + " tuntap add dev vmk1 mode tap && ip -n " + h.ns +
                                            " link set vmk1 address " + VMK_MACS[i] + " && ip -n " + h.ns +
                                            " addr add " + VTEPS[i] + "/24 dev vmk1 && ip -n " + h.ns +
                                            " link set vmk1 up && echo made 2>&1");
        ASSERT_NE(made.find("made"), std::string::npos) << made;
        std::string out = fabric::fabric::ctl(h, std::string("vnic add vmk1 backend=tap:vmk1 mac=") + VMK_MACS[i] +
                                                     " dvport=40 pg=vtep");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        ASSERT_NO_FATAL_FAILURE(vm(h, i, VM_MACS[i], "segA", VM_IPS[i]));
    }
    ASSERT_NO_FATAL_FAILURE(vm(f.hosts[0], HOSTS, "00:50:56:69:01:10", "v10", "10.69.0.10"));
    for (int i = 0; i < HOSTS; i++)
        ASSERT_TRUE(sup.until("EVENT what=macdist-report frm=" + f.hosts[(size_t)i].node_text() + " ", 30s))
            << sup.all();
    std::ofstream(next2).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=synced\n", 60s)) << sup.all();
    std::ofstream(next3).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=listed\n", 60s)) << sup.all();

    // Every ordered pair pings; the first echoes may go while a host asks
    // for a remote VTEP's address.
    for (int i = 0; i < HOSTS; i++)
        for (int j = 0; j < HOSTS; j++) {
            if (i == j)
                continue;
            int rc = 1;
            for (int k = 0; k < 20 && rc != 0; k++)
                rc = vms.in(vm_ns[i], std::string("ping -q -c 1 -W 1 ") + VM_IPS[j]);
            EXPECT_EQ(rc, 0) << "VM " << i << " to VM " << j << "\n"
                             << hswcmd(f.hosts[(size_t)i], "show vxlan-stats ltl 51");
        }

    // With the VMs' neighbours forgotten, each VM asks for the next one
    // once more, the wire and the VLAN 10 VM watched.
    for (int i = 0; i < HOSTS; i++)
        ASSERT_EQ(vms.in(vm_ns[i], "ip neigh flush dev " + tap[i]), 0);
    const std::string pcap = f.dir + "/pairs.pcap", v10 = f.dir + "/v10.pcap";
    netns::tcpdump wire, seen_by_v10;
    ASSERT_TRUE(wire.start(f.bridge_ns, f.bridge, "udp port 4789", pcap, f.dir + "/tcpdump.err"));
    ASSERT_TRUE(seen_by_v10.start(vm_ns[HOSTS], tap[HOSTS], "udp port 4789", v10, f.dir + "/tcpdump2.err"));
    for (int i = 0; i < HOSTS; i++)
        EXPECT_EQ(vms.in(vm_ns[i], std::string("ping -q -c 2 -i 0.2 -W 1 ") + VM_IPS[(i + 1) % HOSTS]), 0) << i;
    std::this_thread::sleep_for(500ms);
    wire.stop();
    seen_by_v10.stop();

    // ARP requests: outer source, outer destination, outer and inner
    // destination MACs, the asking VM's address.
    const std::string arp =
        hostproc::sh_out("tshark -r " + pcap + " -Y 'vxlan && arp.opcode == 1' -T fields -E separator=, -e ip.src" +
                         " -e ip.dst -e eth.dst -e arp.src.proto_ipv4 2>&1");
    std::map<std::string, int> copies;  // "asker>VTEP"
    for (const std::vector<std::string> &v : rows(arp)) {
        ASSERT_EQ(v.size(), 5u) << arp;
        int from = host_of(VM_IPS, v[4]), to = host_of(VTEPS, v[1]);
        ASSERT_GE(from, 0) << arp;
        ASSERT_GE(to, 0) << arp;
        EXPECT_EQ(v[0], VTEPS[from]) << arp;
        EXPECT_NE(to, from) << arp;
        EXPECT_EQ(v[2], VMK_MACS[to]) << "the copy's own next hop\n" << arp;
        EXPECT_EQ(v[3], "ff:ff:ff:ff:ff:ff") << arp;
        copies[std::to_string(from) + ">" + std::to_string(to)]++;
    }
    for (int i = 0; i < HOSTS; i++) {
        const int a = copies[std::to_string(i) + ">" + std::to_string((i + 1) % HOSTS)],
                  b = copies[std::to_string(i) + ">" + std::to_string((i + 2) % HOSTS)];
        EXPECT_GE(a, 1) << "VM " << i << "\n" << arp;
        EXPECT_EQ(a, b) << "VM " << i << ": each request once to each remote VTEP\n" << arp;
    }

    // Answers and echoes: to the VTEP of the destination's host alone.
    const std::string uni = hostproc::sh_out("tshark -r " + pcap +
                                             " -Y 'vxlan && (icmp || arp.opcode == 2)' -T fields -E separator=,"
                                             " -e ip.src -e ip.dst -e eth.dst -e arp.dst.proto_ipv4 2>&1");
    int echoes = 0, answers = 0;
    for (const std::vector<std::string> &v : rows(uni)) {
        // ICMP: outer and inner source, outer and inner destination, outer
        // and inner destination MACs; ARP: one source, one destination, the
        // two MACs, the asker.
        const bool icmp = v.size() == 6;
        ASSERT_TRUE(icmp || v.size() == 5) << uni;
        const std::string inner_dst = icmp ? v[3] : v[4];
        const int to = host_of(VM_IPS, inner_dst);
        ASSERT_GE(to, 0) << uni;
        EXPECT_EQ(v[icmp ? 2 : 1], VTEPS[to]) << uni;
        EXPECT_EQ(v[icmp ? 4 : 2], VMK_MACS[to]) << uni;
        EXPECT_EQ(v[icmp ? 5 : 3], VM_MACS[to]) << uni;
        echoes += icmp;
        answers += !icmp;
    }
    EXPECT_GE(echoes, 4 * HOSTS) << uni;
    EXPECT_GE(answers, HOSTS) << uni;
    EXPECT_EQ(hostproc::sh_out("tshark -r " + v10 + " 2>&1"), "") << "the VLAN 10 VM";

    std::ofstream(done).put('\n');
    EXPECT_TRUE(sup.until("EVENT what=step name=done\n", 30s)) << sup.all();
    EXPECT_TRUE(f.stop(&why)) << why;
    EXPECT_EQ(f.leftovers(), "");
}
