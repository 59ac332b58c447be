// DHCP snooping run by the supervisor: one host set up the operator's way
// under the test supervisor, its DHCP snooping, ARP inspection and IP
// source guard from global policies and profile "web"'s port policies; a
// dnsmasq server behind the uplink (trusted, VLAN 10 its native VLAN); VMs on taps run
// dhclient and udhcpc. The supervisor sees each lease as a binding list and
// a syslog line, asks for counters, clears bindings, gives an interface
// static bindings and takes them away, sends what the agent refuses; the
// lease of a stopped client runs out on the virtual clock and a DHCP flood
// error-disables its port. Needs root.
#include <signal.h>
#include <sys/stat.h>

#include <iostream>
#include <regex>

#include "syshost.h"
#include "../portsec/portsec_host.h"

using namespace pstest;

namespace {

const char *const SRV_IP = "10.0.10.1";
const char *const MAC1 = "00:50:56:73:00:01";
const char *const MAC2 = "00:50:56:73:00:02";
constexpr uint32_t VLAN = 10;
constexpr uint32_t OPC_BINDING = 26634, OPC_DHCP_STATS = 26652, OPC_DAI_STATS = 26654, OPC_CONFIG = 235522;
constexpr uint32_t NOT_TAKEN = 0x419E0006;
constexpr uint32_t VETH1 = VETH_FIRST | 1u << 4, VETH2 = VETH_FIRST | 2u << 4;

// Snooping on VLANs 10 and 30 (VLAN 30 does not exist yet), DAI (no extra
// validation) and syslog up to level 7 on VLAN 10,
// MAC verification, filter by IP and MAC; the uplink trusted; profile web
// untrusted with a DHCP rate of 20, DAI rate 100/1 and IP source guard;
// detection of the DHCP-rate, ARP-rate and duplicate-binding causes.
const std::string UPLINK = std::string("pp=9,name=uplink,alias=") + fabric::SYSTEM_PROFILE +
                           ",mode=1,admin=1,native=10,dtrust=1,daitrust=1,allowed=";
const std::string CONFIG = std::string("vlan=10;errdis=0x80060:0:300;"
                                       "dsg=6,v=1;dsg=8,v=1;dsg=9,vlans=10:30;dsg=10;dsg=11,vlans=10;dsg=13,v=7;"
                                       "dsg=15,v=0;"
                                       "pp=1,name=web,alias=web,mode=2,admin=1,access=10,dtrust=0,drate=20,"
                                       "daitrust=0,dairate=100/1,ipsg=1;"
                                       "") +
                           UPLINK + "10";
// Refused: the relay's policy types, a state blob whose record runs past
// its end; accepted and ignored: an unknown object type's blob.
const std::string BADCFG = "dsg=16,v=1;dsg=17,v=1;dsg=21,v=1;dsg=6,hex=0000000100010008ffff";
const char *const DHCLIENT_SCRIPT = "#!/bin/sh\n"
                                    "case \"$reason\" in BOUND|RENEW|REBIND|REBOOT)\n"
                                    "  ip addr flush dev \"$interface\"\n"
                                    "  ip addr add \"$new_ip_address/24\" dev \"$interface\";;\n"
                                    "esac\nexit 0\n";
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

std::string le(uint32_t v, int n)
{
    std::string s;
    char b[3];
    for (int i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", (v >> (8 * i)) & 0xFF);
        s += b;
    }
    return s;
}
// A TLV16 array of (type, value hex) records, in hex.
std::string tlv16(const std::vector<std::pair<uint32_t, std::string>> &recs)
{
    char b[16];
    snprintf(b, sizeof b, "%08x", (unsigned)recs.size());
    std::string s = b;
    for (auto &[t, v] : recs) {
        snprintf(b, sizeof b, "%04x%04x", t, (unsigned)(v.size() / 2));
        s += b + v;
    }
    return s;
}
std::string mac_hex(const std::string &mac)
{
    std::string s;
    for (char c : mac)
        if (c != ':')
            s += c;
    return s;
}
// A binding's TLV16 fields (ip, VLAN, MAC, interface index).
std::string entry16(const std::string &ip_hex, const std::string &mac, uint32_t if_index)
{
    std::vector<std::pair<uint32_t, std::string>> r = {{1, ip_hex}, {2, le(VLAN, 2)}};
    std::string m = mac_hex(mac);
    for (size_t i = 0; i < 12; i += 2)
        r.emplace_back(3, m.substr(i, 2));
    r.emplace_back(5, le(if_index, 4));
    r.emplace_back(7, "01");
    r.emplace_back(8, le(2, 4));
    return tlv16(r);
}
std::string vlan10_set()
{
    std::string s = le(512, 4);
    for (int i = 0; i < 512; i++)
        s += i == 1 ? "20" : "00";
    return s;
}

// A TLV32 array's records.
recs untlv32(const bytes &b)
{
    recs out;
    if (b.size() < 4)
        return out;
    uint32_t n = num(bytes(b.begin(), b.begin() + 4));
    size_t at = 4;
    for (uint32_t i = 0; i < n && at + 8 <= b.size(); i++) {
        uint32_t t = num(bytes(b.begin() + (long)at, b.begin() + (long)at + 4));
        uint32_t l = num(bytes(b.begin() + (long)at + 4, b.begin() + (long)at + 8));
        at += 8;
        if (at + l > b.size())
            break;
        out.emplace_back(t, bytes(b.begin() + (long)at, b.begin() + (long)(at + l)));
        at += l;
    }
    return out;
}
uint32_t host32(const bytes &v)
{
    uint32_t x = 0;
    for (size_t i = v.size(); i-- > 0;)
        x = x << 8 | v[i];
    return x;
}

// One binding of a 26634 list, as the supervisor reads it.
struct bt_entry {
    uint32_t if_index = 0, lease = 0, lease9 = 0, vlan = 0, action = 0, type = 0;
    std::string mac, ip;
};
std::vector<bt_entry> bindings(const bytes &payload)
{
    std::vector<bt_entry> out;
    for (auto &[t, v] : untlv32(payload)) {
        if (t != 2)
            continue;
        bt_entry e;
        for (auto &[ft, fv] : untlv32(v)) {
            char b[8];
            switch (ft) {
            case 1:
                for (uint8_t c : fv) {
                    snprintf(b, sizeof b, "%s%u", e.ip.empty() ? "" : ".", c);
                    e.ip += b;
                }
                break;
            case 2: e.vlan = host32(fv); break;
            case 3:
                snprintf(b, sizeof b, "%s%02x", e.mac.empty() ? "" : ":", fv.empty() ? 0 : fv[0]);
                e.mac += b;
                break;
            case 5: e.if_index = host32(fv); break;
            case 6: e.lease = host32(fv); break;
            case 9: e.lease9 = host32(fv); break;
            case 7: e.type = host32(fv); break;
            case 8: e.action = host32(fv); break;
            }
        }
        out.push_back(e);
    }
    return out;
}

class dhcps_sup : public host_test {
protected:
    std::string srv, srv_if, dir;
    // The daemon's time of day, moved on for the 300 s counter tick.
    syshost::fake_clock clock;

    void SetUp() override
    {
        if (netns::have_root() && netns::run("command -v dnsmasq dhclient udhcpc >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "dnsmasq, dhclient, udhcpc or tshark is not installed";
        std::vector<std::string> defs = {
            "CONFIG=" + CONFIG,
            "VLAN30_CFG=vlan=30;" + UPLINK + "10:30",
            "BADCFG=" + BADCFG,
            "CLEAR_ONE=" + tlv16({{1, le(0, 4)}, {2, entry16("00000000", MAC2, VETH2)}}),
            "CLEAR_DAI=" + tlv16({{1, vlan10_set()}}),
            "CLEAR_ALL=" + tlv16({{1, le(1, 4)}}),
            "BAD_BT=00000005deadbeef",
            "BAD_CLEAR=0000000100010008",
            "STATIC_ON=intf=" + std::to_string(VETH1) +
                ",dstatic=10.0.10.50/10/02:00:00:33:00:01+10.0.10.51/10/02:00:00:33:00:02",
            "STATIC_OFF=intf=" + std::to_string(VETH1) + ",access=10",
            "NOVLAN_CFG=dsg=9",
            // VLAN 10 snooped again, so that the removal shows it goes.
            "DISABLE_CFG=dsg=9,vlans=10;dsg=14",
        };
        if (clock.installed())
            o.dpa_env = {clock.env()};
        ASSERT_NO_FATAL_FAILURE(start("dha", "dhcps", defs,
                                      {"stats", "vlan30", "clear", "static", "unstatic", "bad", "insert", "flush", "novlan",
                                       "disable"},
                                      {{MAC1, "web", 41}, {MAC2, "web", 42}}));
        if (IsSkipped())
            return;
        ASSERT_EQ(vms[0].veth, VETH1);
        ASSERT_EQ(vms[1].veth, VETH2);
        // The server: a veth from the fabric's bridge into its namespace.
        dir = f->dir;
        srv = nets.add_namespace("dhsv");
        ASSERT_FALSE(srv.empty());
        netns::veth_pair w = nets.add_veth("dhw", srv, false);
        ASSERT_FALSE(w.here.empty());
        ASSERT_EQ(netns::run("ip link set " + w.here + " netns " + f->bridge_ns), 0);
        ASSERT_EQ(nets.in(f->bridge_ns, "ip link set " + w.here + " master " + f->bridge + " up"), 0);
        // VLAN 10 is the uplink's native VLAN: the server's frames go untagged.
        srv_if = w.there;
        ASSERT_EQ(nets.in(srv, "ip link set " + srv_if + " address 02:00:00:73:00:0f up"), 0);
        ASSERT_EQ(nets.in(srv, "ip addr add " + std::string(SRV_IP) + "/24 dev " + srv_if), 0);
        std::ofstream(dir + "/csum.py") << TX_CSUM_OFF;
        ASSERT_EQ(nets.in(srv, "/usr/bin/python3 " + dir + "/csum.py " + srv_if), 0);
        ASSERT_EQ(nets.in(srv, "dnsmasq --conf-file=/dev/null --port=0 --bind-interfaces --interface=" + srv_if +
                                   " --dhcp-range=10.0.10.100,10.0.10.150,255.255.255.0,2m --dhcp-leasefile=" + dir +
                                   "/leases --pid-file=" + dir + "/dnsmasq.pid"),
                  0);
        script(dir + "/dhclient.sh", DHCLIENT_SCRIPT);
        script(dir + "/udhcpc.sh", UDHCPC_SCRIPT);
    }
    void TearDown() override
    {
        // By name as well as pid: a daemon that ended early leaves its pid to
        // be reused by another process.
        netns::run("pkill -x dnsmasq -F " + dir + "/dnsmasq.pid 2>/dev/null");
        if (!vms.empty())
            nets.in(vms[0].ns, "pkill -x dhclient -F " + dir + "/dhclient.pid 2>/dev/null");
        host_test::TearDown();
    }
    static void script(const std::string &path, const char *text)
    {
        std::ofstream(path) << text;
        chmod(path.c_str(), 0755);
    }
    std::string address(const vm &v)
    {
        std::string out = netns::output("ip netns exec " + v.ns + " ip -4 -o addr show dev " + v.tap);
        std::smatch m;
        return std::regex_search(out, m, std::regex(R"(inet ([0-9.]+)/)")) ? std::string(m[1]) : "";
    }
    // Every binding the supervisor received, in its lists from list first
    // on.
    std::vector<bt_entry> received(size_t first = 0)
    {
        std::vector<bt_entry> out;
        std::vector<bytes> lists = answers(sup.all(), OPC_BINDING);
        for (size_t i = first; i < lists.size(); i++)
            for (const bt_entry &e : bindings(lists[i]))
                out.push_back(e);
        return out;
    }
    bool got_binding(const std::string &mac, uint32_t action)
    {
        return wait_for(
            [&] {
                for (const bt_entry &e : received())
                    if (e.mac == mac && e.action == action)
                        return true;
                return false;
            },
            10s);
    }
    // The syslog lines the supervisor received (opcode 0 to SAP 52).
    std::string syslog()
    {
        std::string out;
        std::istringstream in(sup.all());
        for (std::string line; std::getline(in, line);)
            if (line.find("what=hzq ") != std::string::npos && word(line, "dsap") == "52") {
                bytes p = unhex(word(line, "payload"));
                out += std::string(p.begin(), p.end()) + "\n";
            }
        return out;
    }
    bool syslogged(const std::string &text)
    {
        return wait_for([&] { return syslog().find(text) != std::string::npos; }, 10s);
    }
    // The i-th 26652 and j-th 26654 the supervisor received: DHCP packets
    // processed (returned), one VLAN's DAI record of 120 bytes for VLAN 10.
    void counters_unasked();
    uint32_t check_counters(size_t i, size_t j)
    {
        auto dstats = answers(sup.all(), OPC_DHCP_STATS);
        auto dai_stats = answers(sup.all(), OPC_DAI_STATS);
        if (dstats.size() <= i || dai_stats.size() <= j) {
            ADD_FAILURE() << "counters " << i << "/" << j << " missing\n" << sup.all();
            return 0;
        }
        uint32_t processed = 0;
        for (auto &[t, v] : untlv16(dstats[i]))
            if (t == 1)
                processed = host32(v);
        recs dai = untlv32(dai_stats[j]);
        if (dai.size() < 2) {
            ADD_FAILURE() << hexs(dai_stats[j]);
            return processed;
        }
        EXPECT_EQ(host32(dai[0].second), 1u);
        recs per_vlan = untlv32(dai[1].second);
        EXPECT_EQ(per_vlan.size(), 2u);
        if (per_vlan.size() == 2) {
            EXPECT_EQ(per_vlan[0].second.size(), 120u);
            EXPECT_EQ(host32(per_vlan[1].second), VLAN);
        }
        return processed;
    }
};

}  // namespace

TEST_F(dhcps_sup, the_supervisor_runs_snooping_from_leases_to_the_port_shut)
{
    // Leases through the switch: each reaches the supervisor as a binding
    // (action 1, the vEth, VLAN 10, the lease twice) and a syslog line.
    ASSERT_EQ(nets.in(vms[0].ns, "timeout 20 dhclient -1 -sf " + dir + "/dhclient.sh -pf " + dir + "/dhclient.pid -lf " +
                                     dir + "/dhclient.leases " + vms[0].tap + " >/dev/null 2>&1"),
              0)
        << f->dpa_log(h());
    ASSERT_EQ(nets.in(vms[1].ns, "timeout 20 udhcpc -n -q -f -i " + vms[1].tap + " -s " + dir +
                                     "/udhcpc.sh >/dev/null 2>&1"),
              0);
    const std::string ip1 = address(vms[0]), ip2 = address(vms[1]);
    ASSERT_FALSE(ip1.empty());
    ASSERT_FALSE(ip2.empty());
    ASSERT_TRUE(got_binding(MAC1, 1)) << sup.all();
    ASSERT_TRUE(got_binding(MAC2, 1)) << sup.all();
    for (const bt_entry &e : received()) {
        EXPECT_EQ(e.vlan, VLAN);
        EXPECT_EQ(e.type, 1u);
        EXPECT_EQ(e.lease, e.lease9);
        EXPECT_GE(e.lease, 100u);
        EXPECT_LE(e.lease, 120u);
        EXPECT_EQ(e.if_index, e.mac == MAC1 ? VETH1 : VETH2) << e.mac;
        EXPECT_EQ(e.ip, e.mac == MAC1 ? ip1 : ip2) << e.mac;
    }
    EXPECT_TRUE(syslogged("-DHCPHOSTADD>> A new Host is " + std::string(MAC1) + " connected to interface Veth" +
                          std::to_string(((VETH1 >> 4) & 0xFFFFF) + 1) + " in VLAN 10 and is allocated IP address " +
                          ip1 + " for 120 secs."))
        << syslog();
    EXPECT_TRUE(syslog().find("<<%DHCP_SNOOP-SLOT") != std::string::npos) << syslog();

    // ARP inspection: VM2 claiming VM1's address is dropped and reported;
    // IP source guard: a foreign source from VM2 does not reach the server.
    const std::string arp = "from scapy.all import *\nsendp(Ether(src='" + std::string(MAC2) +
                            "', dst='ff:ff:ff:ff:ff:ff') / ARP(op=2, hwsrc='" + MAC2 + "', psrc='" + ip1 +
                            "', pdst='" + SRV_IP + "'), iface='" + vms[1].tap + "', verbose=0)\n";
    std::ofstream(dir + "/arp.py") << arp;
    ASSERT_EQ(nets.in(vms[1].ns, "/usr/bin/python3 " + dir + "/arp.py"), 0);
    EXPECT_TRUE(syslogged("-DHCPDENIEDARP>> ARP frame denied")) << syslog();
    EXPECT_EQ(nets.in(vms[1].ns, "ping -c1 -W2 -I " + ip2 + " " + SRV_IP + " >/dev/null 2>&1"), 0);

    // The counters on request: 26652 and, for VLAN 10, 26654.
    go("stats");
    ASSERT_TRUE(step("stats")) << sup.all();
    ASSERT_TRUE(wait_for([&] { return !answers(sup.all(), OPC_DAI_STATS).empty(); }, 10s));
    EXPECT_GE(check_counters(0, 0), 4u);

    // The VLAN list named VLAN 30 before it existed: it applies once the
    // VLAN is created.
    auto snooped = [&](const char *row) { return hswcmd("show dhcps vlan").find(row) != std::string::npos; };
    EXPECT_TRUE(snooped("    10            1")) << hswcmd("show dhcps vlan");
    EXPECT_FALSE(snooped("    30            1")) << hswcmd("show dhcps vlan");
    go("vlan30");
    ASSERT_TRUE(step("vlan30"));
    EXPECT_TRUE(wait_for([&] { return snooped("    30            1"); }, 10s)) << hswcmd("show dhcps vlan");

    // 26646 clears VM2's binding in the data path.
    go("clear");
    ASSERT_TRUE(step("clear"));
    EXPECT_TRUE(wait_for([&] { return hswcmd("show dhcps binding").find(MAC2) == std::string::npos; }, 10s))
        << hswcmd("show dhcps binding");
    EXPECT_NE(hswcmd("show dhcps binding").find(MAC1), std::string::npos);

    // Static bindings of VM1's interface, and their removal with item 48.
    go("static");
    ASSERT_TRUE(step("static-on"));
    auto st = update_statuses(answers(sup.all(), OPC_CONFIG).back());
    EXPECT_EQ(st, std::vector<uint32_t>{0u});
    EXPECT_TRUE(wait_for([&] { return hswcmd("show dhcps binding").find("02:00:00:33:00:02") != std::string::npos; },
                         10s))
        << hswcmd("show dhcps binding");
    EXPECT_NE(hswcmd("show dhcps binding").find("Static"), std::string::npos);
    go("unstatic");
    ASSERT_TRUE(step("static-off"));
    EXPECT_TRUE(wait_for([&] { return hswcmd("show dhcps binding").find("Static") == std::string::npos; }, 10s))
        << hswcmd("show dhcps binding");

    // What the agent refuses changes nothing (the lease seconds count down
    // meanwhile).
    auto binding_rows = [&] {
        static const std::regex lease(" +[0-9]+ +(Dynamic|Static) ");
        return std::regex_replace(hswcmd("show dhcps binding"), lease, " <lease> $1 ");
    };
    std::string before = binding_rows();
    go("bad");
    ASSERT_TRUE(step("bad"));
    EXPECT_EQ(update_statuses(answers(sup.all(), OPC_CONFIG).back()),
              (std::vector<uint32_t>{NOT_TAKEN, NOT_TAKEN, NOT_TAKEN, NOT_TAKEN}));
    EXPECT_EQ(binding_rows(), before);
    EXPECT_TRUE(h().hswdpa && kill(h().hswdpa->pid, 0) == 0);

    // VM1's client stops; past its lease the binding ages out: action 2
    // and a lease-expired line.
    nets.in(vms[0].ns, "pkill -x dhclient -F " + dir + "/dhclient.pid 2>/dev/null");
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock virtual"), "ok\n");
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock advance 130"), "ok\n");
    EXPECT_TRUE(got_binding(MAC1, 2)) << sup.all();
    EXPECT_TRUE(syslogged("-DHCPLEASEEXPIRE>> Lease expired for host " + std::string(MAC1))) << syslog();
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock real"), "ok\n");

    // The end of a module insertion: 30 s later every dynamic binding goes
    // to the supervisor once, in lists of 20: 45 dynamic among 25 static
    // bindings (op 328) make lists of 20, 20 and 5.
    ASSERT_TRUE(wait_for([&] { return hswcmd("show dhcps binding").find("Dynamic") == std::string::npos; }, 10s))
        << hswcmd("show dhcps binding");
    std::string recs;
    auto rec = [&](int i, uint8_t type, uint32_t ltl) {
        char b[64];
        // ip 10.0.40.i, VLAN 10, MAC 02:00:00:45:<type>:i, LTL, lease
        // infinite, learnt at 0, type, action 1.
        snprintf(b, sizeof b, "0a0028%02x0a0002000045%02x%02x%sffffffff00000000%02x01000000", i, type, i,
                 le(ltl, 4).c_str(), type);
        recs += b;
    };
    for (int i = 0; i < 70; i++)
        rec(i, i < 45 ? 1 : 2, vms[i % 2].ltl);
    EXPECT_NE(call("qk_dhcps_update_bind_entry in=" + le(70, 4) + recs).find("status=0 "), std::string::npos);
    const std::string table = hswcmd("show dhcps binding");
    auto rows = [&](const char *type) {
        size_t n = 0;
        for (size_t at = 0; (at = table.find(type, at)) != std::string::npos; at++)
            n++;
        return n;
    };
    EXPECT_EQ(rows("Dynamic"), 45u) << table;
    EXPECT_EQ(rows("Static"), 25u) << table;
    go("insert");
    ASSERT_TRUE(step("inserted")) << sup.all();
    const size_t lists0 = answers(sup.all(), OPC_BINDING).size();
    const auto inserted = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for([&] { return received(lists0).size() >= 45; }, 45s)) << received(lists0).size();
    const auto waited = std::chrono::steady_clock::now() - inserted;
    EXPECT_GE(waited, 28s);
    std::vector<bytes> lists = answers(sup.all(), OPC_BINDING);
    std::vector<size_t> sizes;
    for (size_t i = lists0; i < lists.size(); i++)
        sizes.push_back(bindings(lists[i]).size());
    EXPECT_EQ(sizes, (std::vector<size_t>{20, 20, 5}));
    std::map<std::string, int> seen;
    for (const bt_entry &e : received(lists0)) {
        seen[e.mac]++;
        EXPECT_EQ(e.action, 1u) << e.mac;
        EXPECT_EQ(e.type, 1u) << e.mac;
    }
    EXPECT_EQ(seen.size(), 45u);
    for (auto &[mac, n] : seen) {
        EXPECT_EQ(n, 1) << mac;
        EXPECT_EQ(mac.substr(0, 12), "02:00:00:45:") << mac;
    }

    // A DHCP flood from VM2 above its rate of 20: the vEth is
    // error-disabled for the DHCP rate (cause 5).
    const std::string flood = "from scapy.all import *\ne = Ether(src='" + std::string(MAC2) +
                              "', dst='ff:ff:ff:ff:ff:ff')\n"
                              "i = IP(src='0.0.0.0', dst='255.255.255.255') / UDP(sport=68, dport=67)\n"
                              "b = BOOTP(op=1, chaddr=bytes.fromhex('" + mac_hex(MAC2) + "'))\n"
                              "sendp([e / i / b / DHCP(options=[('message-type', 'discover'), 'end'])] * 80, "
                              "iface='" + vms[1].tap + "', verbose=0)\n";
    std::ofstream(dir + "/flood.py") << flood;
    ASSERT_EQ(nets.in(vms[1].ns, "/usr/bin/python3 " + dir + "/flood.py"), 0);
    EXPECT_TRUE(wait_for([&] { return errdis(vms[1].ltl) == std::make_pair(1, 5); }, 10s))
        << errdis(vms[1].ltl).first << "/" << errdis(vms[1].ltl).second << "\n" << f->dpa_log(h());
    EXPECT_EQ(errdis(vms[0].ltl).first, 0);

    // An ARP flood from VM1 above its DAI rate of 100 a second: the vEth
    // is error-disabled for ARP inspection (cause 6).
    const std::string arps = "from scapy.all import *\nsendp([Ether(src='" + std::string(MAC1) +
                             "', dst='ff:ff:ff:ff:ff:ff') / ARP(op=1, hwsrc='" + MAC1 + "', psrc='" + ip1 +
                             "', pdst='" + SRV_IP + "')] * 300, iface='" + vms[0].tap + "', verbose=0)\n";
    std::ofstream(dir + "/arpflood.py") << arps;
    ASSERT_EQ(nets.in(vms[0].ns, "/usr/bin/python3 " + dir + "/arpflood.py"), 0);
    EXPECT_TRUE(wait_for([&] { return errdis(vms[0].ltl) == std::make_pair(1, 6); }, 10s))
        << errdis(vms[0].ltl).first << "/" << errdis(vms[0].ltl).second;

    // 26646 with all set flushes what is left.
    go("flush");
    ASSERT_TRUE(step("flushed"));
    EXPECT_TRUE(wait_for([&] { return hswcmd("show dhcps binding").find("Dynamic") == std::string::npos; }, 10s))
        << hswcmd("show dhcps binding");

    // 300 s on the daemon's clock: both counters reach the supervisor
    // unasked, with the DHCP packets since the last read (three discovers
    // from the trusted side).
    if (clock.installed())
        counters_unasked();
    else
        std::cout << "libfaketime is not installed: the 300 s counter tick is not run\n";

    // The DHCP snooping VLAN list without payload: no VLAN is snooped any more.
    ASSERT_TRUE(snooped("    10            1")) << hswcmd("show dhcps vlan");
    go("novlan");
    ASSERT_TRUE(step("novlan")) << sup.all();
    EXPECT_EQ(update_statuses(answers(sup.all(), OPC_CONFIG).back()), std::vector<uint32_t>{0u});
    EXPECT_TRUE(wait_for([&] { return !snooped("    10            1"); }, 10s)) << hswcmd("show dhcps vlan");

    // The feature removed (global policy 14): the static bindings left go,
    // the counters are zero, no VLAN is snooped and every port's DHCP
    // rate is cleared.
    ASSERT_NE(hswcmd("show dhcps binding").find("Static"), std::string::npos) << hswcmd("show dhcps binding");
    ASSERT_NE(hswcmd("show dhcps interfaces").find("   50           Untrusted          20\n"), std::string::npos)
        << hswcmd("show dhcps interfaces");
    go("disable");
    ASSERT_TRUE(step("disabled")) << sup.all();
    EXPECT_EQ(update_statuses(answers(sup.all(), OPC_CONFIG).back()), (std::vector<uint32_t>{0u, 0u}));
    EXPECT_TRUE(wait_for([&] { return hswcmd("show dhcps binding").find("Static") == std::string::npos; }, 10s))
        << hswcmd("show dhcps binding");
    EXPECT_NE(hswcmd("show dhcps stats").find("Packets processed 0\n"), std::string::npos) << hswcmd("show dhcps stats");
    EXPECT_FALSE(snooped("    10            1")) << hswcmd("show dhcps vlan");
    EXPECT_NE(hswcmd("show dhcps interfaces").find("   50           Untrusted           0\n"), std::string::npos)
        << hswcmd("show dhcps interfaces");
}

void dhcps_sup::counters_unasked()
{
    const std::string discovers = "from scapy.all import *\n"
                                  "b = BOOTP(op=1, chaddr=bytes.fromhex('02000073000e'))\n"
                                  "sendp([Ether(src='02:00:00:73:00:0e', dst='ff:ff:ff:ff:ff:ff') / "
                                  "IP(src='0.0.0.0', dst='255.255.255.255') / UDP(sport=68, dport=67) / b / "
                                  "DHCP(options=[('message-type', 'discover'), 'end'])] * 3, iface='" +
                                  srv_if + "', verbose=0)\n";
    std::ofstream(dir + "/discovers.py") << discovers;
    ASSERT_EQ(nets.in(srv, "/usr/bin/python3 " + dir + "/discovers.py"), 0);
    const size_t asked = answers(sup.all(), OPC_DHCP_STATS).size();
    const size_t asked_dai = answers(sup.all(), OPC_DAI_STATS).size();
    clock.set_offset(301);
    ASSERT_TRUE(wait_for(
        [&] {
            return answers(sup.all(), OPC_DHCP_STATS).size() > asked &&
                   answers(sup.all(), OPC_DAI_STATS).size() > asked_dai;
        },
        20s))
        << sup.all() << f->dpa_log(h());
    EXPECT_GE(check_counters(asked, asked_dai), 3u);
}
