// Port access lists in a running hswhost: VMs A, B and C on taps in
// namespaces and an uplink on a veth pair. The ACLs come from the test
// compiler (tests/support/hicuts) through a configuration session, as the
// agent downloads them; their names reach A's and C's ports in the
// interface configuration (operation 819) and its apply (790). Frames are
// scapy's, what arrives is read by tshark from tcpdump's captures on B and
// C. Needs root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dpcall.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

const char *const MAC[3] = {"02:00:00:95:00:0a", "02:00:00:95:00:0b", "02:00:00:95:00:0c"};
const char *const IP[3] = {"10.95.0.1", "10.95.0.2", "10.95.0.3"};
const char *const IP6[3] = {"fd95::a", "fd95::b", "fd95::c"};
constexpr uint32_t VLAN = 100;
constexpr uint32_t FULL = 0xffffffffu;

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

uint32_t ip_num(const char *ip)
{
    unsigned a, b, c, d;
    sscanf(ip, "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

uint32_t rd32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v = 0;
    if (b.size() >= at + 4)
        memcpy(&v, b.data() + at, 4);
    return v;
}

// A rule of an ACL spec: ranges per dimension and the action (1 permit).
struct rule {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    int action;
};
std::string spec_json(const std::string &cls, const std::string &name, uint32_t id, const std::vector<rule> &rules)
{
    std::string s = "{\"class\":\"" + cls + "\",\"name\":\"" + name + "\",\"acl_id\":" + std::to_string(id) +
                    ",\"rules\":[";
    for (size_t i = 0; i < rules.size(); i++) {
        s += (i ? "," : "") + std::string("{\"ranges\":[");
        for (size_t d = 0; d < rules[i].ranges.size(); d++)
            s += (d ? "," : "") + std::string("[") + std::to_string(rules[i].ranges[d].first) + "," +
                 std::to_string(rules[i].ranges[d].second) + "]";
        s += "],\"action\":" + std::to_string(rules[i].action) + "}";
    }
    return s + "]}";
}

// The first rule that matches, as the compiler's reference answers: the
// rule's index, or -1.
int first_match(const std::vector<rule> &rules, const std::vector<uint32_t> &key)
{
    for (size_t i = 0; i < rules.size(); i++) {
        bool m = true;
        for (size_t d = 0; d < key.size(); d++)
            m = m && rules[i].ranges[d].first <= key[d] && key[d] <= rules[i].ranges[d].second;
        if (m)
            return (int)i;
    }
    return -1;
}

class acl_host : public syshost::host_test {
protected:
    std::string vm[3], fab, tap[3];
    netns::veth_pair wire;
    std::string dir;
    netns::tcpdump cap[3];
    std::string pcap[3];
    int round = 0, sent = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "tshark", "tcpdump"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (system("/usr/bin/python3 -c 'import scapy.all' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-scapy is not installed";
        for (int i = 0; i < 3; i++) {
            vm[i] = net.add_namespace(std::string("av") + std::to_string(i));
            tap[i] = net.name("at" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
        }
        fab = net.add_namespace("afb");
        wire = net.add_veth("awu", fab);
        ASSERT_FALSE(wire.here.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:95"),
                                 syshost::vnic("vmA", tap[0], vm[0], MAC[0]), syshost::vnic("vmB", tap[1], vm[1], MAC[1]),
                                 syshost::vnic("vmC", tap[2], vm[2], MAC[2])})
            args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        for (int i = 0; i < 3; i++) {
            net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], MAC[i]));
        }
        calls(syshost::bridge_domain_script(VLAN));
        for (uint32_t l = 50; l < 53; l++)
            calls(syshost::access_script(l, VLAN));
        dir = hsw_host_path("/tmp") + "/acl";
        hostproc::sh("rm -rf " + dir + " && mkdir -p " + dir);
        // B and C are learned by a frame of each (A's MAC is unknown).
        send(1, {frame_udp(1, 0, 1, 9)});
        send(2, {frame_udp(2, 0, 1, 9)});
    }
    void TearDown() override
    {
        for (auto &c : cap)
            c.stop();
        host_test::TearDown();
    }

    // Compiles and loads an ACL through a session of its own.
    void load_acl(const std::string &cls, const std::string &name, uint32_t id, const std::vector<rule> &rules)
    {
        std::string spec = dir + "/" + name + ".json";
        std::ofstream(spec) << spec_json(cls, name, id, rules);
        ASSERT_EQ(hostproc::sh("/usr/bin/python3 " HICUTS_PY " script " + spec + " " + dir), 0);
        calls(read_file(dir + "/load" + std::to_string(id) + ".txt"));
    }
    // The port's ACL names as the configuration sends them: the port's
    // profile (900 + LTL: admin up, access VLAN 100) with the names, in
    // slots 0 IPv4 in, 2 IPv6 in, 4 MAC in (an empty name deletes),
    // downloaded (operation 819) and applied to the port (790).
    void name_acls(uint32_t ltl, const std::vector<std::pair<int, std::string>> &names)
    {
        static const uint32_t offset[6] = {9270, 9335, 9400, 9465, 9530, 9595};
        std::string pp = std::to_string(900 + ltl);
        std::string dl = "qk_download_config key=" + pp + " out=10218 u32@9266=1 u8@4=1 u8@5=0 u16@8=" +
                         std::to_string(VLAN) + " u8@10030=1 u8@10019=1 u8@10020=1";
        std::string ap = "qk_apply_config_change key=" + pp + " out=4128 out2=16484 u32@0=1 u32@4=1 u32@16=" +
                         std::to_string(ltl) + " u8@3988=1 u8@3977=1 u8@3978=1";
        for (auto &[slot, name] : names) {
            uint32_t attr = 23 + slot;
            uint8_t oper = name.empty() ? 2 : 1;
            if (!name.empty())
                dl += " str@" + std::to_string(offset[slot]) + "=" + name;
            dl += " u8@" + std::to_string(10018 + attr) + "=" + std::to_string(oper);
            ap += " u8@" + std::to_string(3976 + attr) + "=" + std::to_string(oper);
        }
        calls(dl + "\n");
        dpcall::result r = call(ap);
        ASSERT_EQ(r.status, 0u);
        // The port is up: state 1 in its status record.
        ASSERT_EQ(rd32(r.buf2, 0), 1u);
        ASSERT_EQ(rd32(r.buf2, 12) & 0xffff, 1u) << "reason " << (rd32(r.buf2, 12) >> 16);
    }

    // scapy frames: each a Python expression over the helpers of send().
    static std::string frame_udp(int from, int to, uint32_t id, uint16_t dport, uint8_t frag = 0)
    {
        return "Ether(src='" + std::string(MAC[from]) + "',dst='" + MAC[to] + "')/IP(src='" + IP[from] + "',dst='" +
               IP[to] + "',id=" + std::to_string(id) + ",frag=" + std::to_string(frag) + ")/UDP(sport=5000,dport=" +
               std::to_string(dport) + ")/Raw(b'acl')";
    }
    static std::string frame_arp(int from, int to, const std::string &marker_ip)
    {
        return "Ether(src='" + std::string(MAC[from]) + "',dst='" + MAC[to] + "')/ARP(op=1,hwsrc='" + MAC[from] +
               "',psrc='" + IP[from] + "',pdst='" + marker_ip + "')";
    }
    static std::string frame_udp6(int from, int to, uint16_t sport)
    {
        return "Ether(src='" + std::string(MAC[from]) + "',dst='" + MAC[to] + "')/IPv6(src='" + IP6[from] +
               "',dst='" + IP6[to] + "')/UDP(sport=" + std::to_string(sport) + ",dport=7)";
    }
    static std::string frame_icmp6(int from, int to, int type, const std::string &target)
    {
        std::string body = type == 135 ? "ICMPv6ND_NS(tgt='" + target + "')" : "ICMPv6EchoRequest(id=" + target + ")";
        return "Ether(src='" + std::string(MAC[from]) + "',dst='" + MAC[to] + "')/IPv6(src='" + IP6[from] +
               "',dst='" + IP6[to] + "')/" + body;
    }
    void send(int from, const std::vector<std::string> &frames)
    {
        std::string py = "import sys\nfrom scapy.all import *\nconf.verb = 0\nfs = [\n";
        for (const auto &f : frames)
            py += "  " + f + ",\n";
        py += "]\nsendp(fs, iface=sys.argv[1])\n";
        std::string path = dir + "/send" + std::to_string(sent++) + ".py";
        std::ofstream(path) << py;
        ASSERT_EQ(net.in(vm[from], "/usr/bin/python3 " + path + " " + tap[from]), 0);
    }
    void capture_on(int i)
    {
        pcap[i] = dir + "/cap" + std::to_string(i) + "." + std::to_string(round) + ".pcap";
        ASSERT_TRUE(cap[i].start(vm[i], tap[i], "", pcap[i], pcap[i] + ".err"));
    }
    // tshark's fields of the frames captured on VM i matching the filter.
    std::string seen(int i, const std::string &filter, const std::string &field)
    {
        return netns::output("tshark -r " + pcap[i] + " -Y '" + filter + "' -T fields -e " + field + " 2>/dev/null");
    }
    // Waits until the fence (IPv4 id 9999 to VM i, permitted by every ACL
    // of the test) shows in VM i's capture: what A sent before it has been
    // forwarded.
    void fence(int i)
    {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            send(0, {frame_udp(0, i, 9999, 9)});
            for (int k = 0; k < 10; k++) {
                if (seen(i, "ip.id == 9999", "ip.id").find("0x270f") != std::string::npos)
                    return;
                std::this_thread::sleep_for(100ms);
            }
        }
        FAIL() << "no fence frame at VM " << i << "\n" << hostproc::hostlog();
    }
    bool arrived(int i, uint32_t id)
    {
        char hexid[16];
        snprintf(hexid, sizeof hexid, "0x%04x", id);
        return seen(i, "ip.id == " + std::to_string(id), "ip.id").find(hexid) != std::string::npos;
    }
    std::vector<uint8_t> stats(uint32_t root)
    {
        std::string r = std::to_string(root);
        dpcall::result q = call("qk_acl_send_stats_req u32@4=0 u32@8=1 u8@12=1 u32@13=" + r);
        EXPECT_EQ(q.status, 0u);
        uint32_t size = rd32(q.buf1, 0);
        dpcall::result s = call("qk_acl_get_stats out=" + std::to_string(size));
        EXPECT_EQ(s.status, 0u);
        return s.buf1;
    }
};

// IPv4 5-tuple: source, destination, protocol, source and destination port.
std::vector<uint32_t> key4(int from, int to, uint32_t proto, uint32_t dport)
{
    return {ip_num(IP[from]), ip_num(IP[to]), proto, 5000, dport};
}

TEST_F(acl_host, an_ipv4_acl_on_a_ingress_passes_exactly_what_the_reference_permits_and_counts_it)
{
    // Permit UDP 1000-1999 to B, deny the rest to B, permit all to C but
    // port 53, and the fence frames (port 9) to B and C.
    uint32_t b = ip_num(IP[1]), c = ip_num(IP[2]);
    std::vector<rule> rules = {
        {{{0, FULL}, {0, FULL}, {17, 17}, {0, 65535}, {9, 9}}, 1},
        {{{0, FULL}, {b, b}, {17, 17}, {0, 65535}, {1000, 1999}}, 1},
        {{{0, FULL}, {b, b}, {0, 255}, {0, 65535}, {0, 65535}}, 2},
        {{{0, FULL}, {c, c}, {17, 17}, {0, 65535}, {53, 53}}, 2},
        {{{0, FULL}, {c, c}, {0, 255}, {0, 65535}, {0, 65535}}, 1},
    };
    load_acl("ipv4", "aclA4", 3, rules);
    name_acls(50, {{0, "aclA4"}});
    round++;
    capture_on(1);
    capture_on(2);
    struct f {
        int to;
        uint32_t id;
        uint16_t dport;
        uint8_t frag;
    } frames[] = {{1, 101, 1000, 0}, {1, 102, 1999, 0}, {1, 103, 2000, 0}, {1, 104, 999, 0},
                  {2, 105, 53, 0},   {2, 106, 54, 0},   {2, 107, 1500, 0},
                  // A later fragment skips the ACL: it arrives though its port is denied.
                  {1, 108, 3000, 10}};
    std::vector<std::string> text;
    int per_rule[5] = {};
    for (const f &x : frames) {
        text.push_back(frame_udp(0, x.to, x.id, x.dport, x.frag));
        if (!x.frag)
            per_rule[first_match(rules, key4(0, x.to, 17, x.dport))]++;
    }
    send(0, text);
    fence(1);
    fence(2);
    for (const f &x : frames) {
        int r = first_match(rules, key4(0, x.to, 17, x.dport));
        bool want = x.frag || (r >= 0 && rules[r].action == 1);
        EXPECT_EQ(arrived(x.to, x.id), want) << "frame " << x.id;
    }
    // The per-rule counts of operations 225/226 (rows of {rule id, 0,
    // count} from byte 32) are the frames each rule matched, permitted or
    // denied (the fence frames on rule 0), and a second read finds them
    // cleared.
    std::vector<uint8_t> s = stats(5003);
    ASSERT_EQ(rd32(s, 0), 1u);
    ASSERT_EQ(rd32(s, 24), 5u);
    EXPECT_GE(rd32(s, 40), 2u) << "fences";
    for (int r = 1; r < 5; r++) {
        EXPECT_EQ(rd32(s, 32 + 12 * r), 1000u + r);
        EXPECT_EQ(rd32(s, 40 + 12 * r), (uint32_t)per_rule[r]) << "rule " << r;
    }
    s = stats(5003);
    for (int r = 1; r < 5; r++)
        EXPECT_EQ(rd32(s, 40 + 12 * r), 0u) << "rule " << r;
}

TEST_F(acl_host, frames_of_random_rule_sets_pass_on_the_wire_exactly_when_the_reference_permits)
{
    // Three IPv4 sets drawn as the differential draws them (30, 150 and 600
    // rules), each behind a first rule that permits the fence; 2,000 TCP or
    // UDP frames A->B each on keys biased onto the rules' edges, any
    // addresses. B's capture holds exactly the frames the reference permits.
    const std::string a = std::to_string(ip_num(IP[0])), b = std::to_string(ip_num(IP[1]));
    const std::string py = dir + "/wire.py";
    std::ofstream(py) << "import sys\nfrom scapy.all import *\nconf.verb = 0\nfs = []\n"
                         "for i, l in enumerate(open(sys.argv[1])):\n"
                         "    sa, da, p, sp, dp, w = map(int, l.split())\n"
                         "    l4 = TCP(sport=sp, dport=dp, flags='A') if p == 6 else UDP(sport=sp, dport=dp)\n"
                         "    fs.append(Ether(src='" << MAC[0] << "', dst='" << MAC[1] << "') / IP(src=ltoa(sa), "
                         "dst=ltoa(da), id=i + 1) / l4 / Raw(b'wire'))\n"
                         "sendp(fs, iface=sys.argv[2])\n";
    int set = 0;
    for (uint32_t nrules : {30u, 150u, 600u}) {
        uint32_t id = 20 + set;
        std::string out = dir + "/wire";
        ASSERT_EQ(hostproc::sh("/usr/bin/python3 " HICUTS_PY " wire " + out + " " + std::to_string(95 + set) + " " +
                               std::to_string(nrules) + " 2000 " + a + " " + b + " " + std::to_string(id)),
                  0);
        calls(read_file(out + "/load" + std::to_string(id) + ".txt"));
        name_acls(50, {{0, "wire" + std::to_string(id)}});
        round++;
        capture_on(1);
        std::string frames = out + "/frames" + std::to_string(id) + ".txt";
        ASSERT_EQ(net.in(vm[0], "/usr/bin/python3 " + py + " " + frames + " " + tap[0]), 0);
        fence(1);
        std::set<uint32_t> got;
        std::istringstream ids(seen(1, std::string("eth.src == ") + MAC[0] + " && ip.id < 9999", "ip.id"));
        for (std::string l; std::getline(ids, l);)
            got.insert((uint32_t)strtoul(l.c_str(), nullptr, 0));
        std::istringstream want(read_file(frames));
        uint32_t n = 0, permitted = 0, wrong = 0;
        std::string first;
        for (std::string l; std::getline(want, l);) {
            n++;
            bool w = l.back() == '1';
            permitted += w;
            if (w != (got.count(n) == 1)) {
                if (wrong++ < 5)
                    first += "frame " + std::to_string(n) + " (" + l + ") " + (w ? "lost" : "passed") + "\n";
            }
        }
        EXPECT_EQ(n, 2000u);
        EXPECT_GT(permitted, 0u);
        EXPECT_LT(permitted, n);
        EXPECT_EQ(wrong, 0u) << nrules << " rules, " << permitted << " permitted\n" << first;
        cap[1].stop();
        set++;
    }
}

TEST_F(acl_host, a_mac_acl_skips_ipv4_and_decides_arp_and_ipv6_with_the_ipv6_acl)
{
    // MAC ACL (source and destination halves, EtherType, VLAN): permits
    // ARP and IPv6. IPv6 ACL (addresses, next header, ports): permits UDP
    // sport 100-199; neighbour discovery passes a no-match.
    std::vector<rule> mac = {
        {{{0, 0xffffff}, {0, 0xffffff}, {0, 0xffffff}, {0, 0xffffff}, {0x0806, 0x0806}, {0, 4095}}, 1},
        {{{0, 0xffffff}, {0, 0xffffff}, {0, 0xffffff}, {0, 0xffffff}, {0x86dd, 0x86dd}, {0, 4095}}, 1},
    };
    std::vector<std::pair<uint32_t, uint32_t>> any6(8, {0, FULL});
    std::vector<rule> v6 = {{any6, 1}};
    v6[0].ranges.push_back({17, 17});
    v6[0].ranges.push_back({100, 199});
    v6[0].ranges.push_back({0, 65535});
    load_acl("mac", "aclAm", 4, mac);
    load_acl("ipv6", "aclA6", 6, v6);
    name_acls(50, {{4, "aclAm"}, {2, "aclA6"}});
    round++;
    capture_on(1);
    send(0, {frame_arp(0, 1, "10.95.7.1"), frame_udp6(0, 1, 150), frame_udp6(0, 1, 250),
             frame_icmp6(0, 1, 135, "fd95::77"), frame_icmp6(0, 1, 128, "4242")});
    fence(1);
    EXPECT_NE(seen(1, "arp.dst.proto_ipv4 == 10.95.7.1", "arp.opcode"), "");
    EXPECT_NE(seen(1, "udp.srcport == 150", "udp.srcport"), "");
    EXPECT_EQ(seen(1, "udp.srcport == 250", "udp.srcport"), "");
    EXPECT_NE(seen(1, "icmpv6.nd.ns.target_address == fd95::77", "icmpv6.type"), "");
    EXPECT_EQ(seen(1, "icmpv6.echo.identifier == 4242", "icmpv6.type"), "");
    // A MAC ACL that permits ARP only drops the IPv6 frame the IPv6 ACL
    // permits: both must permit.
    load_acl("mac", "aclAm2", 7, {mac[0]});
    name_acls(50, {{4, "aclAm2"}});
    round++;
    capture_on(1);
    send(0, {frame_udp6(0, 1, 160)});
    fence(1);
    EXPECT_EQ(seen(1, "udp.srcport == 160", "udp.srcport"), "");
}

TEST_F(acl_host, a_name_before_its_acl_drops_that_family_until_the_commit_and_again_after_a_delete)
{
    // C's ingress names an IPv4 ACL not downloaded yet.
    name_acls(52, {{0, "late"}});
    round++;
    capture_on(0);
    send(2, {frame_udp(2, 0, 301, 80)});
    send(2, {frame_arp(2, 0, "10.95.7.3")});
    // ARP is another family and passes; the IPv4 frame does not.
    for (auto end = std::chrono::steady_clock::now() + 10s;
         seen(0, "arp.dst.proto_ipv4 == 10.95.7.3", "arp.opcode").empty() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(seen(0, "arp.dst.proto_ipv4 == 10.95.7.3", "arp.opcode"), "");
    EXPECT_FALSE(arrived(0, 301));
    // The commit resolves the reference: its permit-all passes the frame.
    std::vector<rule> all = {{{{0, FULL}, {0, FULL}, {0, 255}, {0, 65535}, {0, 65535}}, 1}};
    load_acl("ipv4", "late", 8, all);
    send(2, {frame_udp(2, 0, 302, 80)});
    for (auto end = std::chrono::steady_clock::now() + 10s; !arrived(0, 302) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(arrived(0, 302)) << hostproc::hostlog();
    // Operation 87 deletes it: the port is back to a forward reference.
    std::string name_hex = syshost::hex(std::string("late")) + std::string(122, '0');
    calls("qk_del_acl in=" + name_hex + "\n");
    send(2, {frame_udp(2, 0, 303, 80), frame_arp(2, 0, "10.95.7.4")});
    for (auto end = std::chrono::steady_clock::now() + 10s;
         seen(0, "arp.dst.proto_ipv4 == 10.95.7.4", "arp.opcode").empty() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(arrived(0, 303));
    // A new commit of the name attaches it again.
    load_acl("ipv4", "late", 9, all);
    send(2, {frame_udp(2, 0, 304, 80)});
    for (auto end = std::chrono::steady_clock::now() + 10s; !arrived(0, 304) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(arrived(0, 304));
}

}  // namespace
