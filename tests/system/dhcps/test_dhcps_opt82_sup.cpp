// Option 82 switched on by the supervisor (global policy type 7): one host
// set up the operator's way, profile "web"'s VMs untrusted, isc-dhcp-server
// behind the trusted uplink leasing only to the class of VM1's circuit ID.
// tshark at the server reads the circuit and remote IDs the switch added to
// VM1's requests and finds their checksums valid; in VM1's namespace the
// OFFER and ACK arrive without the option; VM2, outside the class, gets no
// lease. Needs root.
#include <signal.h>
#include <sys/stat.h>

#include <regex>

#include "../portsec/portsec_host.h"
#include "tcpdump.h"

using namespace pstest;

namespace {

const char *const SRV_IP = "10.0.10.1";
const char *const MAC1 = "00:50:56:73:00:11";
const char *const MAC2 = "00:50:56:73:00:12";
constexpr uint32_t VETH1 = VETH_FIRST | 1u << 4, VETH2 = VETH_FIRST | 2u << 4;

const std::string CONFIG = std::string("vlan=10;dsg=6,v=1;dsg=7,v=1;dsg=9,vlans=10;"
                                       "pp=1,name=web,alias=web,mode=2,admin=1,access=10,dtrust=0,drate=200;"
                                       "pp=9,name=uplink,alias=") +
                           fabric::SYSTEM_PROFILE + ",mode=1,admin=1,native=10,dtrust=1,allowed=10";
const char *const DHCLIENT_SCRIPT = "#!/bin/sh\n"
                                    "case \"$reason\" in BOUND|RENEW|REBIND|REBOOT)\n"
                                    "  ip addr flush dev \"$interface\"\n"
                                    "  ip addr add \"$new_ip_address/24\" dev \"$interface\";;\n"
                                    "esac\nexit 0\n";
// ETHTOOL_STXCSUM 0: the server's replies carry their UDP checksums.
const char *const TX_CSUM_OFF = R"(import array, fcntl, socket, struct, sys
val = array.array("I", [0x17, 0])
addr, _ = val.buffer_info()
fcntl.ioctl(socket.socket(), 0x8946, struct.pack("16sP", sys.argv[1].encode(), addr))
)";

// The circuit ID the switch writes for a vEth: its name and a NUL, in hex.
std::string circuit_hex(uint32_t veth)
{
    std::string text = "Vethernet " + std::to_string(((veth >> 4) & 0xFFFFF) + 1), hex;
    char b[3];
    for (char c : text + '\0') {
        snprintf(b, sizeof b, "%02x", (unsigned char)c);
        hex += b;
    }
    return hex;
}
std::string colons(const std::string &hex)
{
    std::string s;
    for (size_t i = 0; i < hex.size(); i += 2)
        s += (i ? ":" : "") + hex.substr(i, 2);
    return s;
}
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        l.erase(std::remove(l.begin(), l.end(), ':'), l.end());
        if (!l.empty())
            out.push_back(l);
    }
    return out;
}

class dhcps_opt82_sup : public host_test {
protected:
    std::string srv, srv_if, dir;

    void SetUp() override
    {
        if (netns::have_root() && netns::run("command -v dhcpd dhclient udhcpc tshark tcpdump >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "isc-dhcp-server, dhclient, udhcpc, tshark or tcpdump is not installed";
        ASSERT_NO_FATAL_FAILURE(
            start("do8", "dhcps_opt82", {"CONFIG=" + CONFIG}, {}, {{MAC1, "web", 51}, {MAC2, "web", 52}}));
        if (IsSkipped())
            return;
        ASSERT_EQ(vms[0].veth, VETH1);
        ASSERT_EQ(vms[1].veth, VETH2);
        dir = f->dir;
        srv = nets.add_namespace("d8sv");
        ASSERT_FALSE(srv.empty());
        netns::veth_pair w = nets.add_veth("d8w", srv, false);
        ASSERT_FALSE(w.here.empty());
        ASSERT_EQ(netns::run("ip link set " + w.here + " netns " + f->bridge_ns), 0);
        ASSERT_EQ(nets.in(f->bridge_ns, "ip link set " + w.here + " master " + f->bridge + " up"), 0);
        srv_if = w.there;
        ASSERT_EQ(nets.in(srv, "ip link set " + srv_if + " address 02:00:00:73:00:1f up"), 0);
        ASSERT_EQ(nets.in(srv, "ip addr add " + std::string(SRV_IP) + "/24 dev " + srv_if), 0);
        std::ofstream(dir + "/csum.py") << TX_CSUM_OFF;
        ASSERT_EQ(nets.in(srv, "/usr/bin/python3 " + dir + "/csum.py " + srv_if), 0);
        // Leases only for the class of VM1's circuit ID.
        const std::string id = circuit_hex(VETH1);
        std::ofstream(dir + "/dhcpd.conf")
            << "ddns-update-style none;\ndefault-lease-time 120;\nmax-lease-time 120;\n"
            << "class \"web1\" { match if substring(option agent.circuit-id, 0, " << id.size() / 2
            << ") = " << colons(id) << "; }\n"
            << "subnet 10.0.10.0 netmask 255.255.255.0 {\n"
            << "  pool { allow members of \"web1\"; range 10.0.10.100 10.0.10.110; }\n}\n";
        std::ofstream(dir + "/dhcpd.leases");
        ASSERT_EQ(nets.in(srv, "dhcpd -4 -q -cf " + dir + "/dhcpd.conf -lf " + dir + "/dhcpd.leases -pf " + dir +
                                   "/dhcpd.pid " + srv_if + " >" + dir + "/dhcpd.out 2>&1"),
                  0)
            << netns::output("cat " + dir + "/dhcpd.out");
        std::ofstream(dir + "/dhclient.sh") << DHCLIENT_SCRIPT;
        chmod((dir + "/dhclient.sh").c_str(), 0755);
    }
    void TearDown() override
    {
        // By name as well as pid: a daemon that ended early leaves its pid to
        // be reused by another process.
        netns::run("pkill -x dhcpd -F " + dir + "/dhcpd.pid 2>/dev/null");
        if (!vms.empty())
            nets.in(vms[0].ns, "pkill -x dhclient -F " + dir + "/dhclient.pid 2>/dev/null");
        host_test::TearDown();
    }
    std::string fields(const std::string &pcap, const std::string &filter, const std::string &f)
    {
        return netns::output("TMPDIR=" + dir + " tshark -r " + pcap +
                             " -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -Y '" + filter +
                             "' -T fields -E separator=, " + f + " 2>/dev/null");
    }
};

}  // namespace

TEST_F(dhcps_opt82_sup, requests_carry_the_ports_circuit_id_and_replies_reach_the_vm_without_it)
{
    netns::tcpdump at_srv, at_vm;
    const std::string srv_cap = dir + "/srv.pcap", vm_cap = dir + "/vm1.pcap";
    ASSERT_TRUE(at_srv.start(srv, srv_if, "udp port 67 or udp port 68", srv_cap, srv_cap + ".err"));
    ASSERT_TRUE(at_vm.start(vms[0].ns, vms[0].tap, "udp port 67 or udp port 68", vm_cap, vm_cap + ".err"));
    ASSERT_EQ(nets.in(vms[0].ns, "timeout 20 dhclient -1 -sf " + dir + "/dhclient.sh -pf " + dir + "/dhclient.pid -lf " +
                                     dir + "/dhclient.leases " + vms[0].tap + " >/dev/null 2>&1"),
              0)
        << f->dpa_log(h()) << netns::output("cat " + dir + "/dhcpd.out");
    // VM2's circuit ID is outside the class: no lease.
    EXPECT_NE(nets.in(vms[1].ns, "timeout 10 udhcpc -n -q -f -t 3 -T 2 -i " + vms[1].tap + " >/dev/null 2>&1"), 0);
    at_vm.stop();
    at_srv.stop();

    // At the server: every client message with the port's circuit ID, the
    // supervisor's MAC as remote ID, valid checksums.
    auto requests = lines_of(fields(srv_cap, "dhcp.option.dhcp == 1 || dhcp.option.dhcp == 3",
                                    "-e eth.src -e dhcp.option.agent_information_option.agent_circuit_id "
                                    "-e dhcp.option.agent_information_option.agent_remote_id "
                                    "-e ip.checksum.status -e udp.checksum.status"));
    size_t vm1 = 0, vm2 = 0;
    const std::regex remote(",([0-9a-f]{34})00*,");
    for (const std::string &l : requests) {
        const bool one = l.rfind("005056730011", 0) == 0;
        const std::string id = circuit_hex(one ? VETH1 : VETH2);
        EXPECT_NE(l.find("," + id), std::string::npos) << l;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(l, m, remote)) << l << ": a MAC's 17 characters as remote ID";
        EXPECT_EQ(l.substr(l.size() - 4), ",1,1") << l << ": checksums good";
        (one ? vm1 : vm2)++;
    }
    EXPECT_GE(vm1, 2u) << srv_cap;
    EXPECT_GE(vm2, 1u) << srv_cap;

    // At VM1: the OFFER and the ACK without option 82, checksums valid.
    auto replies = lines_of(fields(vm_cap, "dhcp.option.dhcp == 2 || dhcp.option.dhcp == 5",
                                   "-e dhcp.option.dhcp -e udp.checksum.status -e dhcp.option.type"));
    ASSERT_GE(replies.size(), 2u) << netns::output("TMPDIR=" + dir + " tshark -r " + vm_cap + " 2>&1");
    bool offer = false, ack = false;
    for (const std::string &l : replies) {
        offer |= l.rfind("2,", 0) == 0;
        ack |= l.rfind("5,", 0) == 0;
        EXPECT_EQ(l.substr(1, 3), ",1,") << l << ": UDP checksum good";
        // The option codes, comma-separated (tshark's aggregator).
        const std::string types = "," + l.substr(4) + ",";
        EXPECT_NE(types.find(",53,"), std::string::npos) << l;
        EXPECT_EQ(types.find(",82,"), std::string::npos) << l << ": no option 82";
    }
    EXPECT_TRUE(offer && ack);
}
