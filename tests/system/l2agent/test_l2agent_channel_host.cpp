// The supervisor's port-channel forwarding query against an LACP channel on
// a running hswhost with the four real modules and hswdpa: the test
// supervisor answers the node-id request, connects and downloads a trunk
// profile with channel mode LACP and source-MAC hashing, its channel-number
// object and a VM profile; vmnic1 and vmnic2 use the trunk profile and their
// far ends are the members of an Open vSwitch netdev bond with LACP active,
// behind which an internal port plays a host of the VMs' VLAN. A second
// supervisor process asks the query (68627) for each VM's flow; tshark on
// each Open vSwitch veth shows which member the flow leaves on. Needs root;
// names carry the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "hostproc.h"
#include "ovs_bond.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using bytes = std::vector<uint8_t>;
using syshost::hex;
using syshost::HOST_MAC;
using syshost::SUP_MAC;

constexpr uint32_t MEMBER[2] = {19, 20}, PC_LTL = 1040, CHAN_IF = 0x16000000 | 7;
constexpr uint32_t MEMBER_IF[2] = {0x25014040, 0x25014080};
const char *const MEMBER_MAC[2] = {"00:1b:21:aa:56:01", "00:1b:21:aa:56:02"};
const char *const WEB = "pp=1,name=web,alias=web,mode=2,admin=1,access=100";
// Source MACs the channel's hash sends to different members.
const char *const VM_MAC[2] = {"00:50:56:55:00:01", "00:50:56:55:00:03"};
const char *const VM_IP[2] = {"10.56.0.1", "10.56.0.2"};
const char *const HOST_IP = "10.56.0.254";  // behind the bond, VLAN 100
constexpr uint32_t OPC_LDBAL_FWD = 68627;
// The query's answer: its status, the member's interface index and the RBH.
constexpr uint32_t T_STATUS = 44, T_MEMBER_IF = 42, T_RBH = 43;

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(bytes &b, uint32_t v, int n)
{
    for (int s = (n - 1) * 8; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}
bytes be(uint32_t v, int n = 4)
{
    bytes b;
    put(b, v, n);
    return b;
}
bytes t16(const std::vector<std::pair<uint32_t, bytes>> &recs)
{
    bytes b;
    put(b, (uint32_t)recs.size(), 4);
    for (const auto &[t, v] : recs) {
        put(b, t, 2);
        put(b, (uint32_t)v.size(), 2);
        b.insert(b.end(), v.begin(), v.end());
    }
    return b;
}
uint32_t num(const bytes &b)
{
    uint32_t v = 0;
    for (uint8_t c : b)
        v = v << 8 | c;
    return v;
}
bytes field(const bytes &b, uint32_t type)
{
    if (b.size() < 4)
        return {};
    size_t at = 4;
    for (uint32_t i = 0, n = num(bytes(b.begin(), b.begin() + 4)); i < n && at + 4 <= b.size(); i++) {
        uint32_t t = (uint32_t)b[at] << 8 | b[at + 1], l = (uint32_t)b[at + 2] << 8 | b[at + 3];
        at += 4;
        if (at + l > b.size())
            break;
        if (t == type)
            return bytes(b.begin() + (long)at, b.begin() + (long)(at + l));
        at += l;
    }
    return {};
}
bytes unhex(const std::string &s)
{
    bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}
bytes mac_bytes(const std::string &m)
{
    bytes b;
    for (size_t i = 0; i < m.size(); i += 3)
        b.push_back((uint8_t)std::stoul(m.substr(i, 2), nullptr, 16));
    return b;
}
uint32_t ip_num(const std::string &ip)
{
    unsigned a, b, c, d;
    sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

// A forwarding query for a flow of channel if_index, sub-group sg.
bytes fwd_query(uint32_t if_index, uint32_t sg, const std::string &src_mac, const std::string &dst_mac,
                const std::string &src_ip, const std::string &dst_ip)
{
    // The flow: VLAN, both MACs, both IPv4 addresses (ports 0), an IPv4
    // unicast frame with its addresses.
    bytes params = t16({{28, be(100, 2)}, {29, mac_bytes(src_mac)}, {30, mac_bytes(dst_mac)},
                        {31, be(ip_num(src_ip))}, {32, be(ip_num(dst_ip))}, {33, be(0, 2)}, {35, be(0x22)},
                        {36, be(0, 2)}});
    return t16({{38, be(if_index)}, {40, be(sg)}, {41, params}});
}

}  // namespace

class l2agent_channel_host : public syshost::sup_host_test {
protected:
    std::string ovs_ns, vm[2], tap[2], ev_path, base;
    netns::veth_pair member[2];
    ovsd::Bond bond;
    std::thread sup;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "python3", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (!ovsd::installed())
            GTEST_SKIP() << "Open vSwitch (openvswitch-switch) is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("lcs", "lcw"));
        ovs_ns = net.add_namespace("lco");
        ASSERT_FALSE(ovs_ns.empty());
        net.in(ovs_ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        std::vector<std::string> more;
        for (int i = 0; i < 2; i++) {
            member[i] = net.add_veth("lcm" + std::to_string(i), ovs_ns);
            ASSERT_FALSE(member[i].here.empty());
            net.in(ovs_ns, "ip link set " + member[i].there + " up");
            std::vector<std::string> o =
                syshost::uplink("vmnic" + std::to_string(i + 1), member[i].here, MEMBER_MAC[i], " pg=chan");
            more.insert(more.end(), o.begin(), o.end());
            vm[i] = net.add_namespace("lcv" + std::to_string(i));
            tap[i] = net.name("lct" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:56:00", "l2chan.pcap", more));
        ASSERT_NO_FATAL_FAILURE(configure());
        ev_path = pcap + ".events";
        base = pcap;
        for (const char *f : {".next1", ".next2", ".done", ".events", ".nodeid"})
            unlink((base + f).c_str());
    }
    void TearDown() override
    {
        for (const char *f : {".next1", ".next2", ".done"})
            if (!base.empty())
                std::ofstream(base + f).put('\n');
        if (sup.joinable())
            sup.join();
        sup_host_test::TearDown();
        bond.stop();
    }

    std::string sup_cmd(const std::string &defines, const std::string &scenario, const std::string &out)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there + " --mac " +
               SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC +
               " -D MODULE=5 -D SLOT=5 -D TIMEOUT=20 -D READY=" + pcap + ".ready " + defines + " " + dir +
               "/scenarios/" + scenario + " > " + out + " 2>&1";
    }
    // The LACP bond, a host behind it, hswdpa online through a node-id
    // answer, then the supervisor that downloads the channel's profiles.
    void supervise(const std::string &config)
    {
        std::string why;
        ASSERT_TRUE(bond.start(ovs_ns, {member[0].there, member[1].there},
                               " lacp=active other_config:lacp-time=fast bond_mode=balance-slb", &why))
            << why;
        ASSERT_TRUE(bond.host_port(ovs_ns, "lch0", 100, HOST_IP, &why)) << why;
        std::string nodeid_out = pcap + ".nodeid";
        std::thread nodeid([cmd = sup_cmd("", "attach.scn", nodeid_out)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        nodeid.join();
        ASSERT_NE(read_file(nodeid_out).find("what=step name=answered"), std::string::npos) << read_file(nodeid_out);
        std::string defs = "-D LONG=120 -D 'CONFIG=" + config + "' -D MEMBERS=0x25014040,0x25014080" +
                           " -D CHANNEL=0x16000007 -D CHANGE1=vlan=100 -D NEXT1=" + base + ".next1 -D NEXT2=" +
                           base + ".next2 -D DONE=" + base + ".done";
        sup = std::thread([cmd = sup_cmd(defs, "uplinkchan.scn", ev_path)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(until("EVENT what=step name=paged\n")) << read_file(ev_path) << dpa_log();
    }
    bool until(const std::string &text, std::chrono::seconds within = 40s)
    {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms)) {
            std::string ev = read_file(ev_path);
            if (ev.find(text) != std::string::npos)
                return true;
            if (ev.find("EVENT what=error") != std::string::npos)
                return false;
        }
        return false;
    }
    void add_vm(int i)
    {
        std::string v = syshost::vnic("web" + std::to_string(i + 1), tap[i], vm[i], VM_MAC[i])[1];
        ASSERT_NE(hostproc::ctl("vnic add " + v + " dvport=" + std::to_string(30 + i) + " pg=web").find("ok\n"),
                  std::string::npos);
        net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
        ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
    }
    uint32_t get(const std::string &op, uint32_t key)
    {
        dpcall::result r = call(op + " key=" + std::to_string(key) + " out=4");
        uint32_t v = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&v, r.buf1.data(), 4);
        return v;
    }
    bool in_channel()
    {
        for (int i = 0; i < 400; i++) {
            bool all = true;
            for (uint32_t ltl : MEMBER)
                all = all && get("qk_get_port_pc_ltl", ltl) == PC_LTL && get("qk_get_port_lacp_state", ltl) == 2;
            if (all)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    std::string dpa_log() { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 300 2>&1"); }
    // One request through a second supervisor process: the answer's
    // payload, empty when none came within the time-out.
    bytes ask(uint32_t opcode, const bytes &body, int timeout = 10)
    {
        static int token = 0x60;
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string ev = hostproc::sh_out(
            "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there + " --mac " +
            SUP_MAC + " --pcap " + pcap + ".ask -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC + " -D OPC=" +
            std::to_string(opcode) + " -D TOKEN=" + std::to_string(++token) + " -D BODY=" + hex(body) +
            " -D TIMEOUT=" + std::to_string(timeout) + " " + dir + "/scenarios/l2agent.scn 2>&1");
        std::istringstream in(ev);
        for (std::string l; std::getline(in, l);) {
            if (l.find("what=hzq") == std::string::npos || l.find("saddr=0x602 ") == std::string::npos ||
                l.find("opcode=" + std::to_string(opcode) + " ") == std::string::npos ||
                l.find("rr=0x8") == std::string::npos)
                continue;
            return unhex(syshost::word_value(l, "payload"));
        }
        return {};
    }
};

// Both members aggregate with Open vSwitch; each VM's unicast flow to the
// host behind the bond leaves on one member (tshark on the Open vSwitch
// veths), and the query for that flow answers that member's interface index
// and the RBH that selects it; the two VMs' flows take different members.
// A sub-group with no member answers 1, an interface index that is no
// channel 2, a 39-byte query nothing.
TEST_F(l2agent_channel_host, the_query_names_the_member_each_flow_leaves_on)
{
    ASSERT_NO_FATAL_FAILURE(supervise(std::string("vlan=100;pp=4,name=chan,alias=chan,mode=1,admin=1,allowed=100,"
                                                  "chan=5:0;pcnum=0x16000007,owner=4;") +
                                      WEB + ";lb=2"));
    for (int i = 0; i < 2; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    std::string show = bond.appctl("lacp/show bond0");
    ASSERT_TRUE(in_channel()) << show << read_file(ev_path) << dpa_log();
    bool bound = false;
    for (int i = 0; i < 50 && !bound; i++) {
        bound = get("qk_get_port_if_index", PC_LTL) == CHAN_IF;
        if (!bound)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(bound) << dpa_log();
    ASSERT_EQ(get("qk_get_port_if_index", MEMBER[0]), MEMBER_IF[0]);
    ASSERT_EQ(get("qk_get_port_if_index", MEMBER[1]), MEMBER_IF[1]);

    // Unicast only, both ways known: the bond takes broadcasts on one member.
    std::string host_mac = hostproc::sh_out("ip netns exec " + ovs_ns + " cat /sys/class/net/lch0/address");
    host_mac = host_mac.substr(0, 17);
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(net.in(vm[i], "ip neigh replace " + std::string(HOST_IP) + " lladdr " + host_mac + " dev " + tap[i]),
                  0);
        ASSERT_EQ(net.in(ovs_ns, "ip neigh replace " + std::string(VM_IP[i]) + " lladdr " + VM_MAC[i] + " dev lch0"),
                  0);
    }
    std::string file[2];
    std::vector<std::thread> caps;
    for (int m = 0; m < 2; m++) {
        file[m] = hsw_host_path("/tmp") + "/member" + std::to_string(m) + ".pcap";
        caps.emplace_back([&, m] {
            net.in(ovs_ns, "timeout 30 tshark -q -i " + member[m].there + " -a duration:12 -f 'icmp' -w " + file[m] +
                               " >/dev/null 2>&1");
        });
    }
    // tshark writes its file once it captures; a loaded machine may take
    // seconds to get there.
    for (int m = 0; m < 2; m++) {
        auto until = std::chrono::steady_clock::now() + 15s;
        while (::access(file[m].c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < 2; i++)
        net.in(vm[i], "ping -c 3 -i 0.3 -W 1 " + std::string(HOST_IP) + " >/dev/null");
    for (std::thread &t : caps)
        t.join();
    // Per member, the source MACs of the echo requests it carried.
    std::string carried[2];
    for (int m = 0; m < 2; m++)
        carried[m] = hostproc::sh_out("tshark -r " + file[m] +
                                      " -Y 'icmp.type == 8' -T fields -e eth.src 2>/dev/null | sort -u");

    int took[2] = {-1, -1};
    uint32_t rbh[2] = {8, 8};
    for (int i = 0; i < 2; i++) {
        for (int m = 0; m < 2; m++)
            if (carried[m].find(VM_MAC[i]) != std::string::npos) {
                EXPECT_EQ(took[i], -1) << VM_MAC[i] << " on both members";
                took[i] = m;
            }
        ASSERT_NE(took[i], -1) << VM_MAC[i] << " seen on no member: " << carried[0] << "|" << carried[1];
        bytes a = ask(OPC_LDBAL_FWD, fwd_query(CHAN_IF, 0, VM_MAC[i], host_mac, VM_IP[i], HOST_IP));
        ASSERT_FALSE(a.empty()) << dpa_log();
        EXPECT_EQ(num(field(a, T_STATUS)), 0u);
        EXPECT_EQ(num(field(a, T_MEMBER_IF)), MEMBER_IF[took[i]]) << VM_MAC[i];
        rbh[i] = num(field(a, T_RBH));
        EXPECT_LT(rbh[i], 8u);
    }
    EXPECT_NE(took[0], took[1]) << "the hash spreads the two VMs";
    // The RBH names the member: the channel's sub-group 0 lists its two
    // members alternately in its eight slots, which of them first depends on
    // when each joined, so flows on different members have RBHs of different
    // parity.
    EXPECT_NE(rbh[0] % 2, rbh[1] % 2) << "rbh " << rbh[0] << ", " << rbh[1];

    // No member in sub-group 3; no channel behind a member's index; short.
    bytes a = ask(OPC_LDBAL_FWD, fwd_query(CHAN_IF, 3, VM_MAC[0], host_mac, VM_IP[0], HOST_IP));
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(num(field(a, T_STATUS)), 1u);
    a = ask(OPC_LDBAL_FWD, fwd_query(0x16000000 | 9, 0, VM_MAC[0], host_mac, VM_IP[0], HOST_IP));
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(num(field(a, T_STATUS)), 2u);
    bytes q = fwd_query(CHAN_IF, 0, VM_MAC[0], host_mac, VM_IP[0], HOST_IP);
    EXPECT_TRUE(ask(OPC_LDBAL_FWD, bytes(q.begin(), q.begin() + 39), 2).empty());
}
