// DHCP snooping in a running hswhost: two VMs (namespaces behind taps) and
// an uplink on a veth pair to a server namespace running dnsmasq, all on
// VLAN 10, configured through the data path's calls as the agent would
// (the daemon's DHCP snooping agent is not built). dhclient and udhcpc get
// their leases through the switch; hswcmd reads the bindings and counters;
// scapy sends the spoofed frames and tshark shows what reached the server;
// VM2 on an L3 port gets its lease through the host's DHCP relay.
// Needs root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <hsw/qk_dp_notify.h>

#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t UPLINK = 18, VM1 = 50, VM2 = 51, VLAN = 10;
const char *const VM_MAC[2] = {"02:00:00:19:00:01", "02:00:00:19:00:02"};
const char *const SRV_MAC = "02:00:00:19:00:0f";
const char *const SRV_IP = "10.0.10.1";

// Operation 424/425's record: VLAN 10's bit, then the action.
const std::string VLAN10 = " u32@0=512 u8@5=0x20 u32@516=0";

// dhclient's and udhcpc's scripts: the address only (no resolver, no
// routes outside the namespace).
const char *const DHCLIENT_SCRIPT = "#!/bin/sh\n"
                                    "case \"$reason\" in BOUND|RENEW|REBIND|REBOOT)\n"
                                    "  ip addr flush dev \"$interface\"\n"
                                    "  ip addr add \"$new_ip_address/24\" dev \"$interface\";;\n"
                                    "EXPIRE|RELEASE|STOP) ip addr flush dev \"$interface\";;\n"
                                    "esac\nexit 0\n";
const char *const UDHCPC_SCRIPT = "#!/bin/sh\n"
                                  "case \"$1\" in bound|renew)\n"
                                  "  ip addr flush dev \"$interface\"\n"
                                  "  ip addr add \"$ip/24\" dev \"$interface\";;\n"
                                  "esac\nexit 0\n";

// ETHTOOL_STXCSUM 0 on an interface: the server's replies leave the veth
// with their UDP checksums filled in (the clients check them).
const char *const TX_CSUM_OFF = R"(import array, fcntl, socket, struct, sys
val = array.array("I", [0x17, 0])
addr, _ = val.buffer_info()
ifr = struct.pack("16sP", sys.argv[1].encode(), addr)
fcntl.ioctl(socket.socket(), 0x8946, ifr)
)";

class dhcps_host : public syshost::host_test {
protected:
    std::string vm[2], srv, tap[2], dir;
    netns::veth_pair wire;
    uint32_t bd = 0;
    int notify_fd = -1;
    std::vector<syshost::notification> got;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "arping", "tcpdump", "tshark", "python3", "dnsmasq",
                                                      "dhclient", "udhcpc"});
            !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        vm[0] = net.add_namespace("dv1");
        vm[1] = net.add_namespace("dv2");
        srv = net.add_namespace("dsv");
        ASSERT_FALSE(vm[0].empty() || vm[1].empty() || srv.empty());
        wire = net.add_veth("dwu", srv);
        ASSERT_FALSE(wire.here.empty());
        tap[0] = net.name("dt1");
        tap[1] = net.name("dt2");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:19"),
                                 syshost::vnic("vm1", tap[0], vm[0], VM_MAC[0]),
                                 syshost::vnic("vm2", tap[1], vm[1], VM_MAC[1])})
            args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        dir = hsw_host_path("/tmp/dhcps");
        hsw_host_mkdirs("/tmp/dhcps/x");
        for (int i = 0; i < 2; i++)
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
        ASSERT_EQ(net.in(srv, "ip link set " + wire.there + " address " + SRV_MAC), 0);
        ASSERT_EQ(net.in(srv, "ip addr add " + std::string(SRV_IP) + "/24 dev " + wire.there), 0);
        ASSERT_EQ(scapy_in(srv, TX_CSUM_OFF, wire.there), 0);
        calls(syshost::bridge_domain_script(VLAN));
        bd = hwbd_of(VLAN);
        ASSERT_NE(bd, 0u);
        for (uint32_t ltl : {VM1, VM2, UPLINK})
            calls(syshost::access_script(ltl, VLAN) + "qk_add_bd_port key=" + std::to_string(bd) + " u32@0=" +
                  std::to_string(ltl) + "\n");
        // The namespaces reach the server before any snooping setting.
        ASSERT_EQ(net.in(vm[0], "ip addr add 10.0.10.9/24 dev " + tap[0]), 0);
        bool reached = false;
        for (int i = 0; i < 6 && !reached; i++)
            reached = net.in(vm[0], "ping -c1 -W1 " + std::string(SRV_IP) + " >/dev/null 2>&1") == 0;
        ASSERT_TRUE(reached) << hostproc::hostlog();
        ASSERT_EQ(net.in(vm[0], "ip addr flush dev " + tap[0]), 0);
        write(dir + "/dhclient.sh", DHCLIENT_SCRIPT);
        write(dir + "/udhcpc.sh", UDHCPC_SCRIPT);
        ASSERT_EQ(net.in(srv, "dnsmasq --conf-file=/dev/null --port=0 --bind-interfaces --interface=" + wire.there +
                                  " --dhcp-range=10.0.10.100,10.0.10.150,255.255.255.0,2m --dhcp-leasefile=" + dir +
                                  "/leases --pid-file=" + dir + "/dnsmasq.pid"),
                  0);
        // Snooping on VLAN 10, the VMs' ports untrusted, syslog records up to
        // level 6, as the agent configures them.
        notify_fd = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
        ASSERT_GE(notify_fd, 0);
        calls("qk_dhcps_enable_dhcp_snoop u32@0=1\n"
              "qk_dhcps_enable_dhcp_vlan_new" + VLAN10 + "\n"
              "qk_dhcps_set_dhcp_trust_state u32@0=0 u32@4=2 u32@8=50 u32@12=51\n"
              "qk_dhcps_set_syslog_level u32@0=6\n");
    }

    void TearDown() override
    {
        // By name as well as pid: a daemon that ended early leaves its pid to
        // be reused by another process.
        hostproc::sh("pkill -x dnsmasq -F " + dir + "/dnsmasq.pid 2>/dev/null");
        for (int i = 0; i < 2 && !vm[i].empty(); i++)
            net.in(vm[i], "pkill -x dhclient -F " + dir + "/dhclient" + std::to_string(i) + ".pid 2>/dev/null");
        if (notify_fd >= 0)
            hsw_dev_close(notify_fd);
        syshost::host_test::TearDown();
    }

    static void write(const std::string &path, const std::string &text)
    {
        std::ofstream(path) << text;
        chmod(path.c_str(), 0755);
    }

    int dhclient(int i, const std::string &extra, int seconds = 20)
    {
        const std::string n = std::to_string(i);
        return net.in(vm[i], "timeout " + std::to_string(seconds) + " dhclient -1 " + extra + " -sf " + dir + "/dhclient.sh -pf " + dir +
                                 "/dhclient" + n + ".pid -lf " + dir + "/dhclient" + n + ".leases " + tap[i] +
                                 " >/dev/null 2>&1");
    }

    // A Python program with scapy (Debian's interpreter, which has it) in a
    // namespace, given the interface: its exit status.
    int scapy_in(const std::string &ns, const std::string &text, const std::string &dev)
    {
        static int n = 0;
        std::string py = dir + "/frame" + std::to_string(++n) + ".py";
        std::ofstream(py) << text;
        return net.in(ns, "/usr/bin/python3 " + py + " " + dev);
    }

    static std::string hswcmd(const std::string &args) { return hostproc::tool("hswcmd", "'" + args + "'"); }

    // The VM's IPv4 address on its tap ("" when none).
    std::string address(int i)
    {
        std::string out = netns::output("ip netns exec " + vm[i] + " ip -4 -o addr show dev " + tap[i]);
        std::smatch m;
        return std::regex_search(out, m, std::regex(R"(inet ([0-9.]+)/)")) ? std::string(m[1]) : "";
    }

    // Notification 9 of a MAC with the action.
    bool binding_notified(const char *mac, uint32_t action)
    {
        uint8_t m[6];
        sscanf(mac, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
        return syshost::wait_notification(notify_fd, got, [&](const syshost::notification &n) {
            const uint8_t *p = n.frame.data() + QK_DP_NOTIFY_HDR_LEN;
            return n.hdr.notify_id == 9 && n.frame.size() >= QK_DP_NOTIFY_HDR_LEN + 29 && memcmp(p + 6, m, 6) == 0 &&
                   p[25] == action;
        });
    }

    // What reached the server while fn ran, as tshark's lines of fields;
    // the capture ends once a frame from the marker's MAC arrived after fn
    // (marker() sends it).
    std::vector<std::string> at_server(const std::string &filter, const std::string &fields,
                                       const std::function<void()> &fn, const std::function<void()> &marker,
                                       const std::string &marker_mac)
    {
        static int n = 0;
        std::string pcap = dir + "/cap" + std::to_string(++n) + ".pcap", err = pcap + ".err";
        netns::tcpdump dump;
        EXPECT_TRUE(dump.start(srv, wire.there, filter, pcap, err));
        fn();
        bool marked = false;
        for (int i = 0; i < 50 && !marked; i++) {
            marker();
            std::string seen = netns::output("TMPDIR=" + dir + " tshark -r " + pcap + " -T fields -e eth.src 2>/dev/null");
            marked = seen.find(marker_mac) != std::string::npos;
        }
        EXPECT_TRUE(marked) << "the capture's marker";
        dump.stop();
        std::string out = netns::output("TMPDIR=" + dir + " tshark -r " + pcap + " -T fields -E separator=, " + fields);
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (!l.empty())
                lines.push_back(l);
        return lines;
    }

    // The reason (op 433's record byte 11) of the IP database's entry of
    // an address on a port; -1 when there is none.
    int ipdb_reason(const std::string &address, uint32_t port)
    {
        uint32_t want = 0, ip = 0, bd = 0;
        inet_pton(AF_INET, address.c_str(), &want);
        want = ntohl(want);
        for (int i = 0; i < 4096; i++) {
            dpcall::result r = call("qk_ipdb_get_next_ip_table_entry u32@0=" + std::to_string(ip) +
                                    " u32@12=" + std::to_string(bd) + " out=22");
            if (r.rc != 0 || r.status != 0 || r.buf1.size() < 22)
                return -1;
            uint32_t ltl = 0;
            memcpy(&ip, r.buf1.data(), 4);
            memcpy(&ltl, r.buf1.data() + 4, 4);
            memcpy(&bd, r.buf1.data() + 12, 4);
            if (ip == 0)
                return -1;
            if (ip == want && ltl == port)
                return r.buf1[11];
        }
        return -1;
    }

    static size_t count(const std::vector<std::string> &lines, const std::string &line)
    {
        size_t c = 0;
        for (const std::string &l : lines)
            c += l == line;
        return c;
    }
    static bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }
    static void clock(const std::string &what) { ASSERT_EQ(hostproc::ctl("clock " + what), "ok\n"); }
};

// Two leases through the switch become bindings the shows list; a VM's
// server is not heard, a foreign chaddr is dropped; ARP inspection and IP
// source guard stop VM2's spoofed frames while the bound ones pass; a
// release and the expiry of a lease remove the bindings.
TEST_F(dhcps_host, leases_bind_spoofed_arp_and_ip_are_dropped_and_bindings_end)
{
    // VM1's DISCOVERs reach the server, not VM2.
    std::string vm2_cap = dir + "/vm2.pcap";
    netns::tcpdump at_vm2;
    ASSERT_TRUE(at_vm2.start(vm[1], tap[1], "udp port 67 or udp port 68", vm2_cap, vm2_cap + ".err"));
    ASSERT_EQ(dhclient(0, ""), 0) << hostproc::hostlog();
    const std::string ip1 = address(0);
    ASSERT_FALSE(ip1.empty());
    ASSERT_EQ(net.in(vm[1], "timeout 20 udhcpc -n -q -f -i " + tap[1] + " -s " + dir + "/udhcpc.sh >/dev/null 2>&1"),
              0);
    const std::string ip2 = address(1);
    ASSERT_FALSE(ip2.empty());
    at_vm2.stop();
    // The capture holds VM2's own DISCOVER, none of VM1's.
    std::string discovers = netns::output("TMPDIR=" + dir + " tshark -r " + vm2_cap +
                                          " -Y 'dhcp.option.dhcp == 1' -T fields -e eth.src 2>/dev/null");
    EXPECT_TRUE(has(discovers, VM_MAC[1])) << discovers;
    EXPECT_FALSE(has(discovers, VM_MAC[0])) << discovers;

    // The bindings, notified and listed.
    EXPECT_TRUE(binding_notified(VM_MAC[0], 1));
    EXPECT_TRUE(binding_notified(VM_MAC[1], 1));
    std::string b = hswcmd("show dhcps binding");
    std::regex row1(std::string(" ") + VM_MAC[0] + R"(\s+)" + ip1 + R"(\s+1[0-2][0-9]\s+Dynamic\s+10\s+50)");
    std::regex row2(std::string(" ") + VM_MAC[1] + R"(\s+)" + ip2 + R"(\s+1[0-2][0-9]\s+Dynamic\s+10\s+51)");
    EXPECT_TRUE(std::regex_search(b, row1)) << b;
    EXPECT_TRUE(std::regex_search(b, row2)) << b;
    EXPECT_TRUE(has(hswcmd("show dhcps vlan"), "    10            1")) << hswcmd("show dhcps vlan");
    // The IP database learnt both addresses from DHCP (reason 1).
    EXPECT_EQ(ipdb_reason(ip1, VM1), 1);
    EXPECT_EQ(ipdb_reason(ip2, VM2), 1);

    // A server in VM2: its OFFER is dropped as untrusted; a request whose
    // chaddr is not VM2's MAC is dropped by the MAC check.
    const std::string offer = "import sys\nfrom scapy.all import *\n"
                              "e = Ether(src='" + std::string(VM_MAC[1]) + "', dst='ff:ff:ff:ff:ff:ff')\n"
                              "i = IP(src='" + ip2 + "', dst='255.255.255.255') / UDP(sport=67, dport=68)\n"
                              "b = BOOTP(op=2, yiaddr='10.0.10.200', chaddr=bytes.fromhex('020000190001'))\n"
                              "sendp(e / i / b / DHCP(options=[('message-type', 'offer'), 'end']), iface=sys.argv[1], verbose=0)\n"
                              "r = BOOTP(op=1, chaddr=bytes.fromhex('0200001900aa'))\n"
                              "i = IP(src='0.0.0.0', dst='255.255.255.255') / UDP(sport=68, dport=67)\n"
                              "sendp(e / i / r / DHCP(options=[('message-type', 'request'), 'end']), iface=sys.argv[1], verbose=0)\n";
    ASSERT_EQ(scapy_in(vm[1], offer, tap[1]), 0);
    std::string stats;
    for (int i = 0; i < 100 && !has(stats = hswcmd("show dhcps stats"), "Packets dropped due to MAC address check failure 1");
         i++)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(has(stats, "Packets dropped from untrusted ports 1")) << stats;
    EXPECT_TRUE(has(stats, "Packets dropped due to MAC address check failure 1")) << stats;

    // ARP inspection on VLAN 10: VM1's arping passes, VM2's claim of VM1's
    // address never reaches the server.
    calls("qk_dhcps_enable_dai_vlan_new" + VLAN10 + "\n");
    const std::string spoof = "import sys\nfrom scapy.all import *\n"
                              "sendp(Ether(src='" + std::string(VM_MAC[1]) + "', dst='" + SRV_MAC + "') / "
                              "ARP(op=2, hwsrc='" + VM_MAC[1] + "', psrc='" + ip1 + "', hwdst='" + SRV_MAC +
                              "', pdst='" + SRV_IP + "'), iface=sys.argv[1], verbose=0)\n";
    std::vector<std::string> arps = at_server(
        "arp", "-e arp.opcode -e eth.src -e arp.src.proto_ipv4",
        [&] { ASSERT_EQ(scapy_in(vm[1], spoof, tap[1]), 0); },
        [&] { net.in(vm[0], "arping -c1 -w1 -I " + tap[0] + " " + SRV_IP + " >/dev/null 2>&1"); }, VM_MAC[0]);
    EXPECT_EQ(count(arps, std::string("2,") + VM_MAC[1] + "," + ip1), 0u) << testing::PrintToString(arps);
    EXPECT_GE(count(arps, std::string("1,") + VM_MAC[0] + "," + ip1), 1u) << testing::PrintToString(arps);
    std::string dai = hswcmd("show dai stats");
    EXPECT_TRUE(has(dai, "Vlan : 10")) << dai;
    EXPECT_TRUE(has(dai, "ARP Res Dropped    = 1\n")) << dai;
    EXPECT_TRUE(has(dai, "DHCP Drops         = 1\n")) << dai;
    EXPECT_FALSE(has(dai, "ARP Req Forwarded  = 0\n")) << dai;
    // Clearing the counters (op 342) of VLAN 20 or of no VLAN (4096)
    // leaves VLAN 10's; clearing VLAN 10 zeroes them.
    EXPECT_EQ(hswcmd("clear dai stats 20"), "");
    EXPECT_EQ(hswcmd("clear dai stats 4096"), "");
    {
        // The VMs' own traffic (ARP, DHCP retransmissions) may still add to
        // VLAN 10's counters, so none may be lower and the drops stay.
        auto counters = [](const std::string &text) {
            std::vector<std::pair<std::string, long>> out;
            size_t at = 0;
            while ((at = text.find(" = ", at)) != std::string::npos) {
                size_t start = text.rfind('\n', at) + 1;
                out.emplace_back(text.substr(start, at - start), std::stol(text.substr(at + 3)));
                at += 3;
            }
            return out;
        };
        const std::string later = hswcmd("show dai stats");
        const auto before = counters(dai), after = counters(later);
        ASSERT_EQ(before.size(), after.size()) << later;
        ASSERT_FALSE(before.empty()) << dai;
        for (size_t k = 0; k < before.size(); k++) {
            EXPECT_EQ(after[k].first, before[k].first) << later;
            EXPECT_GE(after[k].second, before[k].second) << before[k].first << "\n" << dai << later;
        }
        EXPECT_TRUE(has(later, "ARP Res Dropped    = 1\n")) << later;
        EXPECT_TRUE(has(later, "DHCP Drops         = 1\n")) << later;
    }
    EXPECT_EQ(hswcmd("clear dai stats 10"), "");
    dai = hswcmd("show dai stats");
    EXPECT_TRUE(has(dai, "Vlan : 10")) << dai;
    EXPECT_TRUE(has(dai, "ARP Res Dropped    = 0\n")) << dai;
    EXPECT_TRUE(has(dai, "DHCP Drops         = 0\n")) << dai;
    // Inspection on VLANs 20 and 30 too: the listing, two VLANs a call,
    // goes on from the VLAN after the last one returned (op 344's cursor)
    // and shows each VLAN once.
    calls(syshost::bridge_domain_script(20) + "\n" + syshost::bridge_domain_script(30) + "\n" +
          "qk_dhcps_enable_dai_vlan_new u32@0=512 u8@6=0x08 u8@7=0x02 u32@516=0\n");
    dai = hswcmd("show dai stats");
    for (const char *v : {"Vlan : 10\n", "Vlan : 20\n", "Vlan : 30\n"}) {
        const size_t at = dai.find(v);
        EXPECT_NE(at, std::string::npos) << v << dai;
        EXPECT_EQ(dai.find(v, at + 1), std::string::npos) << v << dai;
    }
    calls("qk_dhcps_enable_dai_vlan_new u32@0=512 u8@6=0x08 u8@7=0x02 u32@516=1\n");

    // The three validations on (op 324): VM1's request from another source
    // MAC than its sender MAC, its reply whose target MAC is not the
    // destination and its reply to 127.0.0.1 are dropped and counted; VM2's
    // probe (sender 0.0.0.0) reaches the server.
    calls("qk_dhcps_dai_set_validate_on u32@0=1 u32@4=1 u32@8=1\n");
    const std::string crafted = "import sys\nfrom scapy.all import *\n"
                                "m, s = '" + std::string(VM_MAC[0]) + "', '" + SRV_MAC + "'\n"
                                "sendp([Ether(src='02:00:00:19:00:aa', dst='ff:ff:ff:ff:ff:ff') / ARP(op=1, hwsrc=m, "
                                "psrc='" + ip1 + "', pdst='" + SRV_IP + "'),\n"
                                "       Ether(src=m, dst=s) / ARP(op=2, hwsrc=m, psrc='" + ip1 +
                                "', hwdst='02:00:00:19:00:bb', pdst='" + SRV_IP + "'),\n"
                                "       Ether(src=m, dst=s) / ARP(op=2, hwsrc=m, psrc='" + ip1 +
                                "', hwdst=s, pdst='127.0.0.1')], iface=sys.argv[1], verbose=0)\n";
    // Then VM2's reply from its bound address and, with the same Ethernet
    // header, one that claims VM1's: the second is checked on its own.
    const std::string probe = "import sys\nfrom scapy.all import *\n"
                              "m, s = '" + std::string(VM_MAC[1]) + "', '" + SRV_MAC + "'\n"
                              "sendp([Ether(src=m, dst='ff:ff:ff:ff:ff:ff') / "
                              "ARP(op=1, hwsrc=m, psrc='0.0.0.0', pdst='10.0.10.222'),\n"
                              "       Ether(src=m, dst=s) / ARP(op=2, hwsrc=m, psrc='" + ip2 + "', hwdst=s, pdst='" +
                              SRV_IP + "'),\n"
                              "       Ether(src=m, dst=s) / ARP(op=2, hwsrc=m, psrc='" + ip1 + "', hwdst=s, pdst='" +
                              SRV_IP + "')], iface=sys.argv[1], verbose=0)\n";
    arps = at_server(
        "arp", "-e arp.opcode -e eth.src -e arp.src.proto_ipv4 -e arp.dst.proto_ipv4",
        [&] {
            ASSERT_EQ(scapy_in(vm[0], crafted, tap[0]), 0);
            ASSERT_EQ(scapy_in(vm[1], probe, tap[1]), 0);
        },
        [&] { net.in(vm[0], "arping -c1 -w1 -I " + tap[0] + " " + SRV_IP + " >/dev/null 2>&1"); }, VM_MAC[0]);
    EXPECT_EQ(count(arps, std::string("1,") + VM_MAC[1] + ",0.0.0.0,10.0.10.222"), 1u) << testing::PrintToString(arps);
    EXPECT_GE(count(arps, std::string("2,") + VM_MAC[1] + "," + ip2 + "," + SRV_IP), 1u) << testing::PrintToString(arps);
    EXPECT_EQ(count(arps, std::string("2,") + VM_MAC[1] + "," + ip1 + "," + SRV_IP), 0u) << testing::PrintToString(arps);
    EXPECT_EQ(count(arps, std::string("2,") + VM_MAC[0] + "," + ip1 + ",127.0.0.1"), 0u) << testing::PrintToString(arps);
    dai = hswcmd("show dai stats");
    EXPECT_TRUE(has(dai, "SMAC Fails-ARP Req = 1\n")) << dai;
    EXPECT_TRUE(has(dai, "DMAC Fails-ARP Res = 1\n")) << dai;
    EXPECT_TRUE(has(dai, "IP Fails-ARP Res   = 1\n")) << dai;
    calls("qk_dhcps_dai_set_validate_on u32@0=0 u32@4=0 u32@8=0\n");

    // IP source guard on VM2's port: a foreign source is dropped, its bound
    // address still pings.
    calls("qk_dhcps_enable_ipsg_intf u32@0=1 u32@4=1 u32@8=51\n");
    const std::string foreign = "import sys\nfrom scapy.all import *\n"
                                "sendp(Ether(src='" + std::string(VM_MAC[1]) + "', dst='" + SRV_MAC + "') / "
                                "IP(src='10.0.10.77', dst='" + SRV_IP + "') / UDP(sport=4000, dport=4001) / b'x', "
                                "iface=sys.argv[1], verbose=0)\n";
    auto guarded = [&](const char *when) {
        std::vector<std::string> ips = at_server(
            "ip", "-e eth.src -e ip.src",
            [&] { ASSERT_EQ(scapy_in(vm[1], foreign, tap[1]), 0); },
            [&] { net.in(vm[1], "ping -c1 -W1 " + std::string(SRV_IP) + " >/dev/null 2>&1"); }, VM_MAC[1]);
        EXPECT_EQ(count(ips, std::string(VM_MAC[1]) + ",10.0.10.77"), 0u) << when << testing::PrintToString(ips);
        EXPECT_GE(count(ips, std::string(VM_MAC[1]) + "," + ip2), 1u) << when << testing::PrintToString(ips);
        EXPECT_TRUE(has(hswcmd("show ipsg interfaces"), "   51        Enabled")) << hswcmd("show ipsg interfaces");
    };
    guarded("guard on");

    // A renewal that gets another address: the server now keeps
    // 10.0.10.160 for VM1, NAKs its old address and leases the new one;
    // the binding moves and the old address is unlearnt.
    {
        std::ifstream pidf(dir + "/dnsmasq.pid");
        int p = 0;
        ASSERT_TRUE(pidf >> p && p > 0);
        kill(p, SIGTERM);
        for (int i = 0; i < 250 && kill(p, 0) == 0; i++)
            std::this_thread::sleep_for(20ms);
        ASSERT_NE(kill(p, 0), 0) << "dnsmasq did not stop";
    }
    ASSERT_EQ(dhclient(0, "-x"), 0);
    unlink((dir + "/leases").c_str());
    ASSERT_EQ(net.in(srv, "dnsmasq --conf-file=/dev/null --port=0 --bind-interfaces --interface=" + wire.there +
                              " --dhcp-range=10.0.10.100,10.0.10.150,255.255.255.0,2m --dhcp-host=" + VM_MAC[0] +
                              ",10.0.10.160 --dhcp-leasefile=" + dir + "/leases --pid-file=" + dir + "/dnsmasq.pid"),
              0);
    // The client first asks for its old address again and waits out its
    // reboot time, then starts over with a discover whose backoff can take
    // it past 20 s on a loaded machine: it is given 60 s, and a second run.
    int renewed = dhclient(0, "", 60);
    if (renewed == 124)
        renewed = dhclient(0, "");
    ASSERT_EQ(renewed, 0) << hostproc::hostlog();
    ASSERT_EQ(address(0), "10.0.10.160");
    const std::string row160 = std::string(" ") + VM_MAC[0] + R"(\s+10\.0\.10\.160\s+1[0-2][0-9]\s+Dynamic\s+10\s+50)";
    b = hswcmd("show dhcps binding");
    EXPECT_TRUE(std::regex_search(b, std::regex(row160))) << b;
    EXPECT_FALSE(has(b, " " + ip1 + " ")) << b;
    const std::string learnt = hswcmd("show learnt ip port 50");
    EXPECT_TRUE(has(learnt, " 10.0.10.160\n")) << learnt;
    EXPECT_FALSE(has(learnt, " " + ip1 + "\n")) << learnt;

    // dhclient -r: VM1's binding goes (action 2). The release is one
    // datagram sent as the client drops its address: the server's MAC is
    // made known first, so it leaves at once (one still waiting on ARP
    // when the address goes never leaves).
    ASSERT_EQ(net.in(vm[0], "ip neigh replace " + std::string(SRV_IP) + " lladdr " + SRV_MAC + " dev " + tap[0] +
                                " nud permanent"),
              0);
    ASSERT_EQ(dhclient(0, "-r"), 0);
    EXPECT_TRUE(binding_notified(VM_MAC[0], 2));
    EXPECT_FALSE(has(hswcmd("show dhcps binding"), VM_MAC[0]));

    // VM2's client is gone; past its lease one ageing pass removes it,
    // with a lease-expired record (notification 11 type 3).
    clock("virtual");
    clock("advance 130");
    calls("qk_dhcps_bt_age key=10\n");
    EXPECT_TRUE(binding_notified(VM_MAC[1], 2));
    EXPECT_TRUE(syshost::wait_notification(notify_fd, got, [](const syshost::notification &n) {
        uint32_t type = 0, sev = 0;
        if (n.frame.size() >= QK_DP_NOTIFY_HDR_LEN + 48) {
            memcpy(&type, n.frame.data() + QK_DP_NOTIFY_HDR_LEN, 4);
            memcpy(&sev, n.frame.data() + QK_DP_NOTIFY_HDR_LEN + 4, 4);
        }
        return n.hdr.notify_id == 11 && type == 3 && sev == 6;
    }));
    EXPECT_FALSE(has(hswcmd("show dhcps binding"), VM_MAC[1]));
    clock("real");

    // ARP inspection's interface rows: the uplink always trusted, VM1's
    // port trusted by setting, VM2's untrusted with its limit and burst.
    calls("qk_dhcps_set_dai_trust_state u32@0=1 u32@4=1 u32@8=50\n"
          "qk_dhcps_set_dai_rate_limit u32@0=15 u32@4=2 u32@8=1 u32@12=51\n");
    const std::string rows = hswcmd("show dai interfaces");
    EXPECT_EQ(rows.substr(0, rows.find('\n') + 1), "  LTL     DAI Trust     Pkt Limit     Burst Interval\n");
    char row[80];
    for (auto [ltl, trust, limit, burst] : {std::tuple{UPLINK, "Trusted", 0, 0}, std::tuple{VM1, "Trusted", 0, 0},
                                            std::tuple{VM2, "Untrusted", 15, 2}}) {
        snprintf(row, sizeof row, "%5d        %10s  %5d   %10d\n", (int)ltl, trust, limit, burst);
        EXPECT_TRUE(has(rows, row)) << row << rows;
    }

    // The guard alone runs the port's checks: snooping and inspection off
    // on VLAN 10, VM2's address a static binding (op 328). A relay helper
    // set on the guarded port and cleared again (op 517) leaves it
    // dropping.
    uint32_t ip2_word = 0;
    ASSERT_EQ(inet_pton(AF_INET, ip2.c_str(), &ip2_word), 1);
    const std::string vlan10_off = " u32@0=512 u8@5=0x20 u32@516=1\n";
    calls("qk_dhcps_enable_dhcp_vlan_new" + vlan10_off + "qk_dhcps_enable_dai_vlan_new" + vlan10_off +
          "qk_dhcps_update_bind_entry u32@0=1 u32@4=" + std::to_string(ip2_word) + " u16@8=10 mac@10=" + VM_MAC[1] +
          " u32@16=51 u32@20=0xffffffff u8@28=2 u32@29=1\n");
    b = hswcmd("show dhcps binding");
    EXPECT_TRUE(std::regex_search(b, std::regex(std::string(" ") + VM_MAC[1] + R"(\s+)" + ip2 + R"(\s+.*Static)")))
        << b;
    guarded("static binding");
    calls("qk_dhcps_set_relay_helper_addr u32@0=1 u32@4=0x010a000a u32@8=1 u32@12=51\n"
          "qk_dhcps_set_relay_helper_addr u32@0=0 u32@4=0 u32@8=1 u32@12=51\n");
    guarded("helper cleared");
}

// A DHCP flood from VM2 above its port's rate error-disables the port
// (notification 10, cause 1); the uplink, trusted, is never charged. The
// relay record of VLAN 10 set and cleared first (op 518) leaves the VLAN
// snooped: the flood is still seen.
TEST_F(dhcps_host, a_dhcp_flood_above_the_rate_blocks_the_port)
{
    calls("qk_dhcps_set_vmk_info_cfg u32@0=0 u32@4=0x0a000a02 u32@8=0xffffff00 mac@12=02:00:00:19:00:99"
          " u16@18=10 u32@20=0x0a000afe u32@24=" + std::to_string(UPLINK) + "\n"
          "qk_dhcps_set_vmk_info_cfg u32@0=1 u32@4=0x0a000a02 u32@8=0xffffff00 mac@12=02:00:00:19:00:99"
          " u16@18=10 u32@20=0x0a000afe u32@24=" + std::to_string(UPLINK) + "\n");
    calls("qk_dhcps_set_dhcp_rate_limit u32@0=5 u32@4=2 u32@8=51 u32@12=18\n");
    const std::string flood = "import sys\nfrom scapy.all import *\n"
                              "e = Ether(src='" + std::string(VM_MAC[1]) + "', dst='ff:ff:ff:ff:ff:ff')\n"
                              "i = IP(src='0.0.0.0', dst='255.255.255.255') / UDP(sport=68, dport=67)\n"
                              "b = BOOTP(op=1, chaddr=bytes.fromhex('020000190002'))\n"
                              "sendp([e / i / b / DHCP(options=[('message-type', 'discover'), 'end'])] * 30, "
                              "iface=sys.argv[1], verbose=0)\n";
    ASSERT_EQ(scapy_in(vm[1], flood, tap[1]), 0);
    EXPECT_TRUE(syshost::wait_notification(notify_fd, got, [](const syshost::notification &n) {
        uint32_t cause = 0;
        if (n.frame.size() >= QK_DP_NOTIFY_HDR_LEN + 8)
            memcpy(&cause, n.frame.data() + QK_DP_NOTIFY_HDR_LEN + 4, 4);
        return n.hdr.notify_id == 10 && cause == 1;
    })) << hostproc::hostlog();
    size_t shut = 0;
    for (const auto &n : got)
        shut += n.hdr.notify_id == 10;
    EXPECT_GE(shut, 1u);
    EXPECT_TRUE(has(hswcmd("show dhcps interfaces"), "   51           Untrusted           5"))
        << hswcmd("show dhcps interfaces");

    // The rest of the rows, as configured.
    EXPECT_EQ(hswcmd("show dhcps log level"), "DHCP snooping feature log level : 6\n");
    EXPECT_EQ(hswcmd("show dhcps filter-mode"), "Filter-Mode (for static entries) = IP-MAC\n");
    EXPECT_EQ(hswcmd("show proxy-arp"), "GW not set\n");
    EXPECT_TRUE(has(hswcmd("show dhcps opt82"), "Snooping Information Option = Disabled\n  LTL     Opt82 String\n"));
    EXPECT_TRUE(has(hswcmd("show dai vlan"), "  VLAN   DAI Enable\n")) << hswcmd("show dai vlan");
    EXPECT_FALSE(has(hswcmd("show dhcps stats"), "Packets processed 0\n"));
    hswcmd("clear dhcps stats");  // op 345
    EXPECT_TRUE(has(hswcmd("show dhcps stats"), "Packets processed 0\n"));

    // A binding-clear request (op 551) comes back to the agent unchanged as
    // notification 22.
    calls("qk_dhcps_clear_dyn_binding u32@0=0x0a0b0c0d\n");
    EXPECT_TRUE(syshost::wait_notification(notify_fd, got, [](const syshost::notification &n) {
        const uint8_t want[4] = {0x0d, 0x0c, 0x0b, 0x0a};
        return n.hdr.notify_id == 22 && n.frame.size() >= QK_DP_NOTIFY_HDR_LEN + 4 &&
               memcmp(n.frame.data() + QK_DP_NOTIFY_HDR_LEN, want, 4) == 0;
    }));
}

// Client messages from VM1 that do not decode (shorter than a BOOTP
// header, a wrong magic cookie, a message-type option of length 2, an
// option running past the end) and a DISCOVER that carries a client
// address are dropped and counted as unknown; none reaches the server, a
// valid DISCOVER does. A trust list and a static binding whose lengths are
// one word (one byte for the binding) longer than their counts say are
// refused with -1 and change nothing.
TEST_F(dhcps_host, undecodable_dhcp_is_dropped_as_unknown_and_records_of_a_wrong_length_change_nothing)
{
    const std::string bad = "import sys\nfrom scapy.all import *\n"
                            "e = Ether(src='" + std::string(VM_MAC[0]) + "', dst='ff:ff:ff:ff:ff:ff') / "
                            "IP(src='0.0.0.0', dst='255.255.255.255') / UDP(sport=68, dport=67)\n"
                            "b = BOOTP(op=1, xid=0x97, chaddr=bytes.fromhex('020000190001'))\n"
                            "sendp([e / Raw(b'\\x01' * 100),\n"
                            "       e / b / Raw(b'\\x63\\x82\\x53\\x64\\x35\\x01\\x01\\xff' + bytes(10)),\n"
                            "       e / b / Raw(b'\\x63\\x82\\x53\\x63\\x35\\x02\\x01\\x01\\xff'),\n"
                            "       e / b / Raw(b'\\x63\\x82\\x53\\x63\\x35\\x01\\x01\\x0c\\xc8abc'),\n"
                            "       e / BOOTP(op=1, xid=0x97, ciaddr='10.0.10.5', chaddr=bytes.fromhex('020000190001')) / "
                            "DHCP(options=[('message-type', 'discover'), 'pad', 'end'])], iface=sys.argv[1], verbose=0)\n";
    const std::string good = "import sys\nfrom scapy.all import *\n"
                             "sendp(Ether(src='" + std::string(VM_MAC[0]) + "', dst='ff:ff:ff:ff:ff:ff') / "
                             "IP(src='0.0.0.0', dst='255.255.255.255') / UDP(sport=68, dport=67) / "
                             "BOOTP(op=1, xid=0x98, chaddr=bytes.fromhex('020000190001')) / "
                             "DHCP(options=[('message-type', 'discover'), 'end']), iface=sys.argv[1], verbose=0)\n";
    int valid = 0;
    std::vector<std::string> seen = at_server(
        "udp port 67", "-e eth.src -e udp.length", [&] { ASSERT_EQ(scapy_in(vm[0], bad, tap[0]), 0); },
        [&] {
            // Only a DISCOVER that went out counts (on a loaded host the
            // sender may fail to start).
            if (scapy_in(vm[0], good, tap[0]) == 0)
                valid++;
        },
        VM_MAC[0]);
    // Every frame of VM1 at the server is a valid DISCOVER (UDP length 252).
    EXPECT_GE(count(seen, std::string(VM_MAC[0]) + ",252"), 1u) << testing::PrintToString(seen);
    for (const std::string &l : seen)
        EXPECT_EQ(l, std::string(VM_MAC[0]) + ",252") << testing::PrintToString(seen);
    // The last marker may still be on its way through the snooping when the
    // capture showed an earlier one: read the counts once they hold them all.
    std::string stats;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        stats = hswcmd("show dhcps stats");
        if (has(stats, "Packets processed " + std::to_string(5 + valid) + "\n"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(has(stats, "Packets processed " + std::to_string(5 + valid) + "\n")) << stats;
    EXPECT_TRUE(has(stats, "Packets forwarded " + std::to_string(valid) + "\n")) << stats;
    EXPECT_TRUE(has(stats, "Total packets dropped 5\n")) << stats;
    EXPECT_TRUE(has(stats, "Packets dropped which were unknown 5\n")) << stats;

    // VM1's port made trusted by a list of one port carrying a word more;
    // a static binding for VM1 a byte longer than one record.
    const std::string ports = hswcmd("show dhcps interfaces");
    EXPECT_TRUE(has(ports, "   50           Untrusted")) << ports;
    EXPECT_EQ(call("qk_dhcps_set_dhcp_trust_state u32@0=1 u32@4=1 u32@8=50 u32@12=0").status, 0xffffffffu);
    EXPECT_EQ(call("qk_dhcps_update_bind_entry u32@0=1 u32@4=0x090a000a u16@8=10 mac@10=" + std::string(VM_MAC[0]) +
                   " u32@16=50 u32@20=0xffffffff u8@28=2 u32@29=1 u8@33=0")
                  .status,
              0xffffffffu);
    EXPECT_EQ(hswcmd("show dhcps interfaces"), ports);
    EXPECT_FALSE(has(hswcmd("show dhcps binding"), VM_MAC[0])) << hswcmd("show dhcps binding");
    // The same records at their lengths are taken.
    calls("qk_dhcps_set_dhcp_trust_state u32@0=1 u32@4=1 u32@8=50\n"
          "qk_dhcps_update_bind_entry u32@0=1 u32@4=0x090a000a u16@8=10 mac@10=" + std::string(VM_MAC[0]) +
          " u32@16=50 u32@20=0xffffffff u8@28=2 u32@29=1\n");
    EXPECT_TRUE(has(hswcmd("show dhcps interfaces"), "   50             Trusted")) << hswcmd("show dhcps interfaces");
    EXPECT_TRUE(has(hswcmd("show dhcps binding"), VM_MAC[0])) << hswcmd("show dhcps binding");
}

}  // namespace

// The DHCP relay for a VM on an L3 port (VLAN 3970; ops 518, 514, 517, the
// server's address a static ARP entry): VM2's DISCOVER and REQUEST reach
// the server unicast from the relay's address with it as giaddr, hops 1, no
// UDP checksum and a valid IP checksum (tshark); the server's answers to
// the relay reach VM2 as broadcasts to port 68 on VLAN 3970, and dhclient
// binds.
TEST_F(dhcps_host, the_relay_carries_an_l3_ports_lease_to_the_server_and_back)
{
    const char *const RELAY_MAC = "02:00:00:19:00:20";
    const std::string uplink = std::to_string(UPLINK);
    calls(syshost::bridge_domain_script(3970));
    // VM2's port an L3 port (gateway 10.0.10.254/24); the uplink trusted.
    calls("qk_lisp_set_ipv4_port_config u32@0=1 u32@4=0x0a000afe u32@8=0xffffff00 u32@12=1 u32@16=51\n"
          "qk_dhcps_set_dhcp_trust_state u32@0=1 u32@4=1 u32@8=" + uplink + "\n"
          "qk_arp_add_entry key=10 u32@0=0 u32@4=0x0a000a01 mac@10=" + SRV_MAC + " u32@24=0\n"
          "qk_dhcps_set_vmk_info_cfg u32@0=0 u32@4=0x0a000a02 u32@8=0xffffff00 mac@12=" + RELAY_MAC +
          " u16@18=10 u32@20=0x0a000afe u32@24=" + uplink + "\n"
          "qk_dhcps_enable_dhcp_relay u8@0=1\n"
          "qk_dhcps_set_relay_helper_addr u32@0=1 u32@4=0x010a000a u32@8=1 u32@12=51\n");
    ASSERT_EQ(net.in(srv, "ip neigh replace 10.0.10.2 lladdr " + std::string(RELAY_MAC) + " dev " + wire.there +
                              " nud permanent"),
              0);
    // VM1 (VLAN 10) marks the end of the server's capture with its ARP.
    ASSERT_EQ(net.in(vm[0], "ip addr add 10.0.10.9/24 dev " + tap[0]), 0);
    std::string vm2_cap = dir + "/relay_vm2.pcap";
    netns::tcpdump at_vm2;
    ASSERT_TRUE(at_vm2.start(vm[1], tap[1], "udp port 68", vm2_cap, vm2_cap + ".err"));
    std::vector<std::string> lines = at_server(
        "udp port 67 or arp",
        "-o ip.check_checksum:TRUE -e ip.src -e ip.dst -e dhcp.ip.relay -e dhcp.hops -e udp.checksum "
        "-e ip.checksum.status -e dhcp.option.dhcp",
        [&] { EXPECT_EQ(dhclient(1, ""), 0) << hostproc::hostlog(); },
        [&] { net.in(vm[0], "arping -c1 -w1 -I " + tap[0] + " " + SRV_IP + " >/dev/null 2>&1"); }, VM_MAC[0]);
    at_vm2.stop();
    EXPECT_NE(address(1).rfind("10.0.10.1", 0), std::string::npos) << address(1);
    // Every DISCOVER (1) and REQUEST (3) VM2 sent is relayed once: from the
    // relay's address to the server's, giaddr the relay's, hops 1, UDP
    // checksum 0, IP checksum good. dhclient sends a message again when its
    // answer is late (dnsmasq checks an address for seconds before it
    // offers it), so the number sent is read from VM2's capture.
    auto sent = [&](int type) {
        std::string out = netns::output("TMPDIR=" + dir + " tshark -r " + vm2_cap + " -Y 'eth.src == " + VM_MAC[1] +
                                        " && dhcp.option.dhcp == " + std::to_string(type) +
                                        "' -T fields -e frame.number 2>/dev/null");
        return (size_t)std::count(out.begin(), out.end(), '\n');
    };
    for (int type : {1, 3}) {
        const size_t n = sent(type);
        EXPECT_GE(n, 1u) << type;
        EXPECT_EQ(count(lines, "10.0.10.2,10.0.10.1,10.0.10.2,1,0x0000,1," + std::to_string(type)), n)
            << type << ::testing::PrintToString(lines);
    }
    // VM2 got the OFFER and the ACK as broadcasts to port 68 on its L3 port.
    std::string replies = netns::output("TMPDIR=" + dir + " tshark -r " + vm2_cap +
                                        " -Y 'dhcp.option.dhcp == 2 || dhcp.option.dhcp == 5' -T fields -E separator=, "
                                        "-e ip.dst -e udp.dstport -e dhcp.option.dhcp 2>/dev/null");
    EXPECT_TRUE(has(replies, "255.255.255.255,68,2")) << replies;
    EXPECT_TRUE(has(replies, "255.255.255.255,68,5")) << replies;
}
