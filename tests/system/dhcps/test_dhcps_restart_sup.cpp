// A VM's DHCP snooping binding across a killed host: one host under the test
// supervisor, DHCP snooping, ARP inspection and IP source guard from its
// policies, a dnsmasq server behind the uplink and a VM on a veth pair (so
// that it keeps its address while the host is away) that takes its lease
// with udhcpc once. hswhost is killed (SIGKILL), its daemon too, and both are
// started again on the same host root. The port's state property brings the
// binding back only to the data path that saved it: the new data path of the
// same slot refuses it, logged, and the VM is held by source guard and ARP
// inspection until the supervisor sends its copy of the binding back; then
// it forwards again without a new lease. Needs root.
#include <sys/stat.h>

#include <regex>

#include "syshost.h"
#include "../portsec/portsec_host.h"

using namespace pstest;

namespace {

const char *const SRV_IP = "10.0.10.1";
const char *const MAC = "00:50:56:74:00:01";
constexpr uint32_t OPC_BINDING = 26634;

const std::string UPLINK = std::string("pp=9,name=uplink,alias=") + fabric::SYSTEM_PROFILE +
                           ",mode=1,admin=1,native=10,dtrust=1,daitrust=1,allowed=";
// Snooping and ARP inspection on VLAN 10, filter by IP and MAC; the uplink
// trusted; profile web untrusted with IP source guard.
const std::string CONFIG = std::string("vlan=10;dsg=6,v=1;dsg=9,vlans=10;dsg=11,vlans=10;dsg=13,v=7;dsg=15,v=0;"
                                       "pp=1,name=web,alias=web,mode=2,admin=1,access=10,dtrust=0,drate=20,"
                                       "daitrust=0,dairate=100/1,ipsg=1;") +
                           UPLINK + "10";
const char *const UDHCPC_SCRIPT = "#!/bin/sh\n"
                                  "case \"$1\" in bound|renew)\n"
                                  "  ip addr flush dev \"$interface\"\n"
                                  "  ip addr add \"$ip/24\" dev \"$interface\";;\n"
                                  "esac\nexit 0\n";
// ETHTOOL_STXCSUM 0: the server's replies carry their UDP checksums.
const char *const TX_CSUM_OFF = R"(import array, fcntl, socket, struct, sys
val = array.array("I", [0x17, 0])
addr, _ = val.buffer_info()
fcntl.ioctl(socket.socket(), 0x8946, struct.pack("16sP", sys.argv[1].encode(), addr))
)";

// The MAC field of a 26634 binding list's first entry ("" when none):
// TLV32 records {u32 type, u32 length} big-endian, one record per MAC byte.
std::string first_mac(const bytes &list)
{
    auto records = [](const bytes &b) {
        recs out;
        if (b.size() < 4)
            return out;
        uint32_t n = num(bytes(b.begin(), b.begin() + 4));
        for (size_t at = 4, i = 0; i < n && at + 8 <= b.size(); i++) {
            uint32_t t = num(bytes(b.begin() + (long)at, b.begin() + (long)at + 4));
            uint32_t l = num(bytes(b.begin() + (long)at + 4, b.begin() + (long)at + 8));
            at += 8;
            if (at + l > b.size())
                break;
            out.emplace_back(t, bytes(b.begin() + (long)at, b.begin() + (long)(at + l)));
            at += l;
        }
        return out;
    };
    for (auto &[t, v] : records(list)) {
        if (t != 2)
            continue;
        std::string mac;
        for (auto &[ft, fv] : records(v))
            if (ft == 3 && !fv.empty()) {
                char b[4];
                snprintf(b, sizeof b, "%s%02x", mac.empty() ? "" : ":", fv[0]);
                mac += b;
            }
        return mac;
    }
    return "";
}

class dhcps_restart : public host_test {
protected:
    std::string srv, vm_ns, vm_if, host_if, dir;

    void SetUp() override
    {
        if (netns::have_root() && netns::run("command -v dnsmasq udhcpc >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "dnsmasq or udhcpc is not installed";
        ASSERT_NO_FATAL_FAILURE(start("dhr", "dhcpsrestart", {"CONFIG=" + CONFIG}, {"again", "resend", "binding"}, {}));
        if (IsSkipped())
            return;
        dir = f->dir;
        // The server: a veth from the fabric's bridge into its namespace;
        // VLAN 10 is the uplink's native VLAN.
        srv = nets.add_namespace("dhrs");
        ASSERT_FALSE(srv.empty());
        netns::veth_pair w = nets.add_veth("dhrw", srv, false);
        ASSERT_FALSE(w.here.empty());
        ASSERT_EQ(netns::run("ip link set " + w.here + " netns " + f->bridge_ns), 0);
        ASSERT_EQ(nets.in(f->bridge_ns, "ip link set " + w.here + " master " + f->bridge + " up"), 0);
        ASSERT_EQ(nets.in(srv, "ip link set " + w.there + " address 02:00:00:74:00:0f up"), 0);
        ASSERT_EQ(nets.in(srv, "ip addr add " + std::string(SRV_IP) + "/24 dev " + w.there), 0);
        std::ofstream(dir + "/csum.py") << TX_CSUM_OFF;
        ASSERT_EQ(nets.in(srv, "/usr/bin/python3 " + dir + "/csum.py " + w.there), 0);
        ASSERT_EQ(nets.in(srv, "dnsmasq --conf-file=/dev/null --port=0 --bind-interfaces --interface=" + w.there +
                                   " --dhcp-range=10.0.10.100,10.0.10.150,255.255.255.0,10m --dhcp-leasefile=" +
                                   dir + "/leases --pid-file=" + dir + "/dnsmasq.pid --log-dhcp --log-facility=" +
                                   dir + "/dnsmasq.log"),
                  0);
        std::ofstream(dir + "/udhcpc.sh") << UDHCPC_SCRIPT;
        chmod((dir + "/udhcpc.sh").c_str(), 0755);
        // The VM: a veth whose one end is in the host's namespace (the
        // port's backend), the other in the VM's namespace.
        vm_ns = nets.add_namespace("dhrv");
        ASSERT_FALSE(vm_ns.empty());
        netns::veth_pair v = nets.add_veth("dhrp", vm_ns, false);
        ASSERT_FALSE(v.here.empty());
        host_if = v.here;
        vm_if = v.there;
        ASSERT_EQ(netns::run("ip link set " + host_if + " netns " + h().ns), 0);
        ASSERT_EQ(nets.in(h().ns, "ip link set " + host_if + " up"), 0);
        nets.in(vm_ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_EQ(nets.in(vm_ns, "ip link set " + vm_if + " address " + MAC + " up"), 0);
        ASSERT_NO_FATAL_FAILURE(add_vm());
    }
    void TearDown() override
    {
        netns::run("pkill -x dnsmasq -F " + dir + "/dnsmasq.pid 2>/dev/null");
        host_test::TearDown();
    }
    // The VM's port, attached by the daemon.
    void add_vm()
    {
        std::string out = fabric::fabric::ctl(h(), "vnic add vm1.eth0 backend=afpacket:" + host_if + " mac=" + MAC +
                                                       " dvport=41 pg=web");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
    }
    // The VM port's LTL once attached (0 before).
    uint32_t vm_ltl()
    {
        uint32_t veth = veth_of(MAC);
        return veth ? ltl_of(veth) : 0;
    }
    bool pings(int count = 1)
    {
        return nets.in(vm_ns, "ping -c" + std::to_string(count) + " -W2 " + std::string(SRV_IP) + " >/dev/null 2>&1") ==
               0;
    }
    std::string address()
    {
        std::string out = netns::output("ip netns exec " + vm_ns + " ip -4 -o addr show dev " + vm_if);
        std::smatch m;
        return std::regex_search(out, m, std::regex(R"(inet ([0-9.]+)/)")) ? std::string(m[1]) : "";
    }
    // The server's DHCPACKs so far.
    size_t acks()
    {
        std::ifstream in(dir + "/dnsmasq.log");
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("DHCPACK") != std::string::npos;
        return n;
    }
};

}  // namespace

TEST_F(dhcps_restart, a_binding_comes_back_from_the_supervisor_after_the_host_was_killed)
{
    uint32_t ltl = 0;
    ASSERT_TRUE(wait_for([&] { return (ltl = vm_ltl()) != 0; }, 20s)) << sup.all() << f->dpa_log(h());
    // The lease, once (udhcpc quits with it: nothing renews it later).
    ASSERT_EQ(nets.in(vm_ns, "timeout 20 udhcpc -n -q -f -i " + vm_if + " -s " + dir + "/udhcpc.sh >/dev/null 2>&1"), 0)
        << f->dpa_log(h());
    const std::string ip = address();
    ASSERT_FALSE(ip.empty());
    ASSERT_TRUE(wait_for([&] { return hswcmd("show dhcps binding").find(MAC) != std::string::npos; }, 10s));
    EXPECT_TRUE(pings()) << hswcmd("show dhcps binding");
    // The supervisor's copy: the binding list that reached it.
    bytes copy;
    ASSERT_TRUE(wait_for(
        [&] {
            for (const bytes &l : answers(sup.all(), OPC_BINDING))
                if (first_mac(l) == MAC)
                    copy = l;
            return !copy.empty();
        },
        10s))
        << sup.all();
    // The host writes the port's state property when it reads it.
    ASSERT_EQ(fabric::fabric::ctl(h(), "prop poll port vm1.eth0"), "ok\n");
    const std::string state = f->file(h(), "/etc/vmware/dvsdata.d/dvs1/port/41/com.orvalis.qvs.port.state-tlv");
    ASSERT_FALSE(state.empty());
    const size_t leases = acks();

    // Killed, with its daemon, and started again on the same root.
    h().hswhost->kill_now();
    f->kill_dpa(h());
    std::string why;
    ASSERT_TRUE(f->restart_host(h(), &why)) << why;
    go("again");
    ASSERT_TRUE(sup.wait("what=step name=rejoined", 1, 60s)) << sup.all() << f->dpa_log(h());
    ASSERT_NO_FATAL_FAILURE(add_vm());
    ASSERT_TRUE(wait_for([&] { return vm_ltl() == ltl; }, 20s)) << sup.all() << f->dpa_log(h());
    // The new data path of the same slot did not save the binding: it stays
    // out, and the VM with it.
    EXPECT_TRUE(wait_for([&] { return f->hostlog(h()).find("removed from CPM - exit") != std::string::npos; }, 10s))
        << f->hostlog(h());
    EXPECT_EQ(hswcmd("show dhcps binding").find(MAC), std::string::npos) << hswcmd("show dhcps binding");
    EXPECT_FALSE(pings());

    // The supervisor's copy sent back: the VM forwards with the address it
    // has, no new lease asked for.
    std::ofstream(file.at("binding")) << hexs(copy);
    go("resend");
    ASSERT_TRUE(step("resent"));
    EXPECT_TRUE(wait_for([&] { return hswcmd("show dhcps binding").find(MAC) != std::string::npos; }, 10s))
        << f->dpa_log(h());
    EXPECT_TRUE(pings(3)) << hswcmd("show dhcps binding");
    EXPECT_EQ(address(), ip);
    EXPECT_EQ(acks(), leases);
}
