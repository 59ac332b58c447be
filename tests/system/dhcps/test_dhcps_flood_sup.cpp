// A VM flooding malformed frames (a fixed set: truncated and garbled DHCP,
// ARP, VXLAN, ERSPAN and TCP frames from its own MAC) under DHCP snooping,
// ARP inspection, IP source guard and port security from its profile, then
// pinging the other VM. With the profile's default ARP inspection rate (15
// a second, 5 s of burst) the flood error-disables the flooding port for
// ARP inspection, and with no automatic recovery (the default) it stays
// down; with rates above the flood no table holds the VM: it reaches the
// other VM after every run. Needs root.
#include <sys/stat.h>

#include <regex>

#include "syshost.h"
#include "../portsec/portsec_host.h"

using namespace pstest;

namespace {

const char *const SRV_IP = "10.0.10.1";
const char *const MAC1 = "00:50:56:75:00:01";
const char *const MAC2 = "00:50:56:75:00:02";

const std::string UPLINK = std::string("pp=9,name=uplink,alias=") + fabric::SYSTEM_PROFILE +
                           ",mode=1,admin=1,native=10,dtrust=1,daitrust=1,allowed=";
// Snooping and ARP inspection on VLAN 10, filter by IP and MAC; the uplink
// trusted; profile web untrusted with IP source guard and port security
// (3 MACs), its rates RATES.
std::string config(const std::string &rates)
{
    return std::string("vlan=10;dsg=6,v=1;dsg=9,vlans=10;dsg=11,vlans=10;dsg=13,v=7;dsg=15,v=0;"
                       "pp=1,name=web,alias=web,mode=2,admin=1,access=10,dtrust=0,daitrust=0,ipsg=1,psen=1,psmax=3,"
                       "psviol=0") +
           rates + ";" + UPLINK + "10";
}
const char *const UDHCPC_SCRIPT = "#!/bin/sh\n"
                                  "case \"$1\" in bound|renew)\n"
                                  "  ip addr flush dev \"$interface\"\n"
                                  "  ip addr add \"$ip/24\" dev \"$interface\";;\n"
                                  "esac\nexit 0\n";
const char *const TX_CSUM_OFF = R"(import array, fcntl, socket, struct, sys
val = array.array("I", [0x17, 0])
addr, _ = val.buffer_info()
fcntl.ioctl(socket.socket(), 0x8946, struct.pack("16sP", sys.argv[1].encode(), addr))
)";

// The malformed frames, the same set for a seed on every run (argv:
// interface, own MAC, own address, the other VM's address, seed, and the
// times the set is sent, 1 when left out).
const char *const FLOOD = R"(import random, socket, sys, time
from scapy.all import *
iface, mac, ip, peer, seed = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
rounds = int(sys.argv[6]) if len(sys.argv) > 6 else 1
random.seed(seed)
m = bytes.fromhex(mac.replace(':', ''))
e = Ether(src=mac, dst='ff:ff:ff:ff:ff:ff')
frames = []
dhcp = [e / IP(src='0.0.0.0', dst='255.255.255.255') / UDP(sport=68, dport=67) /
        BOOTP(op=1, chaddr=m, xid=random.getrandbits(32)) / DHCP(options=[('message-type', t), 'end'])
        for t in ('discover', 'request', 'release', 'decline', 'inform')]
arp = [e / ARP(op=o, hwsrc=mac, psrc=ip, pdst=peer) for o in (1, 2)]
other = [e / IP(src=ip, dst=peer) / UDP(sport=4789, dport=4789) / VXLAN(vni=5000) / Ether() / IP(),
         e / IP(src=ip, dst=peer) / GRE(proto=0x88be) / Raw(b'\x10\x01\x00\x05' + bytes(8)) / Ether(),
         e / IP(src=ip, dst=peer) / TCP(dport=80, flags='S')]
for base in dhcp + arp + other:
    raw = bytes(base)
    for cut in range(14, len(raw), 3):
        frames.append(raw[:cut])
    for _ in range(40):
        b = bytearray(raw)
        for _ in range(random.randint(1, 8)):
            b[random.randrange(14, len(b))] = random.getrandbits(8)
        frames.append(bytes(b))
frames *= rounds
# One packet socket, a frame every half millisecond against the clock: the
# set keeps its rate on a loaded host, where scapy's own loop would spread
# it below the rates the profile sets.
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((iface, 0))
t0 = time.monotonic()
for i, f in enumerate(frames):
    ahead = t0 + i * 0.0005 - time.monotonic()
    if ahead > 0:
        time.sleep(ahead)
    s.send(f)
print(len(frames))
)";

class dhcps_flood : public host_test {
protected:
    std::string srv, dir, ip1, ip2;

    // The host with the profile's rates, the server and both VMs' leases.
    void bring_up(const std::string &rates)
    {
        if (netns::have_root() && netns::run("command -v dnsmasq udhcpc >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "dnsmasq or udhcpc is not installed";
        ASSERT_NO_FATAL_FAILURE(start("dhf", "dhcpsflood", {"CONFIG=" + config(rates)}, {},
                                      {{MAC1, "web", 41}, {MAC2, "web", 42}}));
        if (IsSkipped())
            return;
        dir = f->dir;
        srv = nets.add_namespace("dhfs");
        ASSERT_FALSE(srv.empty());
        netns::veth_pair w = nets.add_veth("dhfw", srv, false);
        ASSERT_FALSE(w.here.empty());
        ASSERT_EQ(netns::run("ip link set " + w.here + " netns " + f->bridge_ns), 0);
        ASSERT_EQ(nets.in(f->bridge_ns, "ip link set " + w.here + " master " + f->bridge + " up"), 0);
        ASSERT_EQ(nets.in(srv, "ip link set " + w.there + " address 02:00:00:75:00:0f up"), 0);
        ASSERT_EQ(nets.in(srv, "ip addr add " + std::string(SRV_IP) + "/24 dev " + w.there), 0);
        std::ofstream(dir + "/csum.py") << TX_CSUM_OFF;
        ASSERT_EQ(nets.in(srv, "/usr/bin/python3 " + dir + "/csum.py " + w.there), 0);
        ASSERT_EQ(nets.in(srv, "dnsmasq --conf-file=/dev/null --port=0 --bind-interfaces --interface=" + w.there +
                                   " --dhcp-range=10.0.10.100,10.0.10.150,255.255.255.0,10m --dhcp-leasefile=" +
                                   dir + "/leases --pid-file=" + dir + "/dnsmasq.pid"),
                  0);
        std::ofstream(dir + "/udhcpc.sh") << UDHCPC_SCRIPT;
        chmod((dir + "/udhcpc.sh").c_str(), 0755);
        std::ofstream(dir + "/flood.py") << FLOOD;
        for (const vm &v : vms)
            ASSERT_EQ(nets.in(v.ns, "timeout 20 udhcpc -n -q -f -i " + v.tap + " -s " + dir +
                                        "/udhcpc.sh >/dev/null 2>&1"),
                      0)
                << f->dpa_log(h());
        ip1 = address(vms[0]);
        ip2 = address(vms[1]);
        ASSERT_FALSE(ip1.empty());
        ASSERT_FALSE(ip2.empty());
        ASSERT_TRUE(ping(vms[0], ip2)) << state();
    }
    // The set of a seed from VM1, sent ROUNDS times: the number of frames sent.
    std::string flood(int seed, int rounds = 1)
    {
        return netns::output("ip netns exec " + vms[0].ns + " /usr/bin/python3 " + dir + "/flood.py " + vms[0].tap +
                             " " + MAC1 + " " + ip1 + " " + ip2 + " " + std::to_string(seed) + " " +
                             std::to_string(rounds));
    }
    void TearDown() override
    {
        netns::run("pkill -x dnsmasq -F " + dir + "/dnsmasq.pid 2>/dev/null");
        host_test::TearDown();
    }
    std::string address(const vm &v)
    {
        std::string out = netns::output("ip netns exec " + v.ns + " ip -4 -o addr show dev " + v.tap);
        std::smatch m;
        return std::regex_search(out, m, std::regex(R"(inet ([0-9.]+)/)")) ? std::string(m[1]) : "";
    }
    bool ping(const vm &from, const std::string &to, int count = 1)
    {
        return nets.in(from.ns, "ping -c" + std::to_string(count) + " -W2 " + to + " >/dev/null 2>&1") == 0;
    }
    std::string state()
    {
        std::string s;
        for (const vm &v : vms)
            s += v.name + " error-disabled " + std::to_string(errdis(v.ltl).first) + " cause " +
                 std::to_string(errdis(v.ltl).second) + "\n";
        return s + hswcmd("show dhcps binding") + hswcmd("show portsec stats") + hswcmd("show dhcps interfaces") +
               hswcmd("show dai interfaces") + hswcmd("show dai stats") +
               netns::output("ip netns exec " + vms[0].ns + " ip -s link show dev " + vms[0].tap);
    }
};

}  // namespace

// Rates above the flood: after each set VM1's binding, its port and its
// secure MAC are as before, and it reaches VM2.
TEST_F(dhcps_flood, malformed_frames_leave_no_state_that_holds_the_vm)
{
    ASSERT_NO_FATAL_FAILURE(bring_up(",drate=2048,dairate=2048/15"));
    const std::string before = hswcmd("show dhcps binding");
    for (int seed = 1; seed <= 4; seed++) {
        EXPECT_EQ(flood(seed), "930\n");
        EXPECT_TRUE(ping(vms[0], ip2, 3)) << "seed " << seed << "\n" << state();
        EXPECT_EQ(errdis(vms[0].ltl).first, 0) << state();
    }
    EXPECT_NE(hswcmd("show dhcps binding").find(ip1), std::string::npos) << before << state();
}

// The profile's default ARP inspection rate: the flood's ARP frames exceed
// it, the flooding port is error-disabled for ARP inspection (cause 6) and,
// with no automatic recovery configured, stays so; VM2 is not touched. One
// set holds 80 whole ARP frames (and 20 cut short) in 50 ms, barely above
// the bucket's 75 (15 a second for 5 s): three sets in 1.4 s exceed it well
// even where a loaded host does not read every frame the VM sends.
TEST_F(dhcps_flood, the_default_arp_rate_error_disables_the_flooding_port)
{
    ASSERT_NO_FATAL_FAILURE(bring_up(""));
    EXPECT_EQ(flood(1, 3), "2790\n");
    EXPECT_TRUE(wait_for([&] { return errdis(vms[0].ltl) == std::make_pair(1, 6); }, 10s)) << state();
    EXPECT_FALSE(ping(vms[0], ip2));
    EXPECT_EQ(errdis(vms[1].ltl).first, 0) << state();
    EXPECT_TRUE(ping(vms[1], SRV_IP)) << state();
}
