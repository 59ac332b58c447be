// Talking with service nodes on one host set up the operator's way under
// the test supervisor (scenario vnsping.scn): nodes 5 and 6 in VLAN 100 on
// path 7, the VM on "web" bound to it. Each node is vns_node.py (scapy) in
// its namespace, written from the header's byte layouts; node 6 answers ARP
// but no ping. The host resolves node 5, probes its version (tshark reads the
// probe on the node's tap), negotiates it from the node's bitmap, pings nodes
// for the supervisor (161816 reports), refuses frames a VM forges for a node,
// and answers the supervisor's information requests. Needs root.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>

#include "../portsec/portsec_host.h"
#include "child.h"
#include "syshost.h"
#include "tcpdump.h"

using namespace pstest;

namespace {

const char *const NODE5_MAC = "00:50:56:75:01:05";
const char *const NODE6_MAC = "00:50:56:75:01:06";
const char *const WEB_MAC = "00:50:56:75:01:01";
constexpr uint32_t OPC_PING = 161816;

const std::string UPLINK = std::string("pp=9,name=uplink,alias=") + fabric::SYSTEM_PROFILE +
                           ",mode=1,admin=1,native=10,allowed=10";
const std::string CONFIG = "vlan=10;vlan=100;"
                           "pp=2,name=svcnode,alias=svcnode,mode=2,admin=1,access=100;"
                           "pp=1,name=web,alias=web,mode=2,admin=1,access=10,vsn=1;" +
                           UPLINK +
                           ";vsnode=5,nvlan=100,swbd=100,addr=10.0.100.5,type=1,mtu=1400;"
                           "vsnode=6,nvlan=100,swbd=100,addr=10.0.100.6,type=1;"
                           "svcpath=7,id=7,svcs=5/1/1:6/1/2;svcmap=1,path=7";
// 68 more nodes on no path (indexes 10 to 77): 70 in all.
std::string more_nodes()
{
    std::string s;
    for (int i = 10; i < 78; i++)
        s += ";vsnode=" + std::to_string(i) + ",nvlan=100,swbd=100,addr=10.0.100." + std::to_string(i) + ",type=1";
    return s;
}
const std::string WEB = "pp=1,name=web,alias=web,mode=2,admin=1,access=10,vsn=";

// A TLV16 array built record by record.
struct tlv16 {
    bytes b;
    uint32_t n = 0;
    tlv16 &rec(uint32_t type, const bytes &v)
    {
        b.push_back((uint8_t)(type >> 8));
        b.push_back((uint8_t)type);
        b.push_back((uint8_t)(v.size() >> 8));
        b.push_back((uint8_t)v.size());
        b.insert(b.end(), v.begin(), v.end());
        n++;
        return *this;
    }
    tlv16 &u(uint32_t type, uint64_t v, int width)
    {
        bytes x;
        for (int i = width - 1; i >= 0; i--)
            x.push_back((uint8_t)(v >> (8 * i)));
        return rec(type, x);
    }
    bytes done() const
    {
        bytes out = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }
    std::string hex() const { return hexs(done()); }
};

uint32_t ip_of(const std::string &a)
{
    in_addr x{};
    inet_pton(AF_INET, a.c_str(), &x);
    return ntohl(x.s_addr);
}

// A ping command: nodes by address in software BD 100.
std::string ping_req(uint32_t cmd, uint32_t seqs, uint32_t timeout, std::vector<std::string> nodes)
{
    tlv16 t;
    t.u(67, cmd, 2).u(88, 0, 2).u(89, timeout, 1).u(84, 0x77, 2).u(80, 1000 + cmd, 4).u(90, seqs, 4);
    t.u(47, nodes.size(), 2);
    for (const std::string &a : nodes) {
        tlv16 v;
        v.u(2, 100, 2).u(3, ip_of(a), 4).u(144, 100, 4);
        t.rec(92, v.done());
    }
    return t.hex();
}

// One node of a 161816 report.
struct ping_node {
    uint32_t ip = 0, state = ~0u, error = ~0u;
    uint64_t rtt = 0;
};
struct ping_report {
    uint32_t cmd = 0, seq = 0, seq_index = 0;
    std::vector<ping_node> nodes;
};
ping_report report(const bytes &b)
{
    ping_report r;
    recs top = untlv16(b);
    r.cmd = field(top, 67);
    r.seq = field(top, 80);
    r.seq_index = field(top, 91);
    for (auto &[t, v] : top) {
        if (t != 92)
            continue;
        recs n = untlv16(v);
        ping_node p;
        p.ip = field(n, 3);
        for (auto &[st, sv] : n) {
            if (st != 93)
                continue;
            recs s = untlv16(sv);
            p.state = field(s, 94);
            p.error = field(s, 96);
            for (auto &[xt, xv] : s)
                if (xt == 95)
                    for (uint8_t c : xv)
                        p.rtt = p.rtt << 8 | c;
        }
        r.nodes.push_back(p);
    }
    return r;
}

class vnsping_sup : public host_test {
protected:
    netns::tcpdump dump;
    std::vector<pid_t> nodes;
    std::string node5_log, node6_log, bitmap, pcap, org_req;
    // The daemon's time of day, moved on for the 60 s probes.
    syshost::fake_clock daemon_clock;

    void SetUp() override
    {
        std::vector<std::string> defs = {
            "CONFIG=" + CONFIG + more_nodes(),
            "UNBIND_CFG=" + WEB + "0",
            "BIND_CFG=" + WEB + "1",
            "PING1_REQ=" + ping_req(1, 2, 2, {"10.0.100.5"}),
            "PING2_REQ=" + ping_req(2, 1, 2, {"10.0.100.5", "10.0.100.6", "10.0.100.9"}),
            "PING3_REQ=" + ping_req(3, 1, 2, {"10.0.100.5"}),
            "INFO_REQ=" + tlv16().u(44, 0, 4).hex(),
            "VSVC_REQ=" + tlv16().u(150, 0, 1).hex(),
            "CLEAR_REQ=" + tlv16().u(51, 1, 1).u(56, 0, 1).u(0, 0, 2).hex(),
            "STATS_REQ=" + tlv16().u(51, 0, 1).u(56, 0, 1).u(0, 5, 2).hex(),
            "GLOBAL_REQ=" + tlv16().u(144, 100, 4).hex(),
        };
        // Commands 11 (twice: the second is refused) to 19: eight run at
        // once, the ninth is refused.
        const uint32_t ids[10] = {11, 11, 12, 13, 14, 15, 16, 17, 18, 19};
        for (int i = 0; i < 10; i++)
            defs.push_back("PINGS_REQ" + std::to_string(i + 1) + "=" + ping_req(ids[i], 1, 3, {"10.0.100.6"}));
        // The web VM's port organisation, once its vEth is known.
        org_req = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/vnsping-org-" +
                  std::to_string(getpid());
        defs.push_back("ORG_REQ=@" + org_req);
        if (daemon_clock.installed())
            o.dpa_env = {daemon_clock.env()};
        ASSERT_NO_FATAL_FAILURE(start("vnsp", "vnsping", defs,
                                      {"ping1", "ping2", "pings", "info", "unbind", "bind", "ping3", "unbind2",
                                       "bind2"},
                                      {{NODE5_MAC, "svcnode", 45}, {NODE6_MAC, "svcnode", 46}, {WEB_MAC, "web", 41}}));
        node5_log = f->dir + "/node5.log";
        node6_log = f->dir + "/node6.log";
        bitmap = f->dir + "/bitmap";
        pcap = f->dir + "/node5.pcap";
        std::ofstream(bitmap) << "0x06\n";
        ASSERT_TRUE(dump.start(vms[0].ns, vms[0].tap, "", pcap, f->dir + "/tcpdump.err"));
        for (int i = 0; i < 2; i++) {
            const vm &v = vms[i];
            const std::string ready = f->dir + "/node" + std::to_string(5 + i) + ".ready";
            std::vector<std::string> argv = {"/usr/bin/python3", script(), "--iface", v.tap, "--mac", v.mac,
                                             "--log", i ? node6_log : node5_log, "--bitmap", bitmap, "--ready", ready};
            if (i)
                argv.push_back("--silent");
            pid_t p = netns::spawn(argv, v.ns);
            ASSERT_GT(p, 0);
            nodes.push_back(p);
            ASSERT_TRUE(netns::wait_file(ready, {}, std::chrono::seconds(60))) << ready;
        }
        // The nodes listen: their addresses let the host's ARP resolve them.
        std::this_thread::sleep_for(1s);
        for (int i = 0; i < 2; i++) {
            const vm &v = vms[i];
            ASSERT_EQ(nets.in(v.ns, "ip addr add 10.0.100." + std::to_string(5 + i) + "/24 dev " + v.tap), 0);
        }
    }
    void TearDown() override
    {
        for (pid_t p : nodes) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        dump.stop();
        host_test::TearDown();
        unlink(org_req.c_str());
    }
    static std::string script() { return std::string(fabric::source_dir()) + "/tests/system/vns/vns_node.py"; }
    std::string slurp(const std::string &p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bytes vsn(uint32_t index) { return data("qk_vns_sdp_get_vsn_info key=" + std::to_string(index) + " out=56"); }
    uint32_t version(uint32_t index)
    {
        bytes b = vsn(index);
        return b.size() == 56 ? b[27] : ~0u;
    }
    std::string mac6()
    {
        bytes b = data("qk_get_port_mac_addr key=6 out=6");
        char t[20] = "";
        if (b.size() >= 6)
            snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
        return t;
    }
    // A node's counter of the service data path (op 564).
    uint64_t counter(uint32_t node, uint32_t i)
    {
        bytes b = data("vns_sdp_get_pktstats key=" + std::to_string(node) + " out=384");
        uint64_t v = 0;
        if (b.size() >= (i + 1) * 8)
            memcpy(&v, &b[i * 8], 8);
        return v;
    }
    std::vector<ping_report> reports()
    {
        std::vector<ping_report> out;
        for (const bytes &b : answers(sup.all(), OPC_PING))
            out.push_back(report(b));
        return out;
    }
    // Frames vms[i] sends (vns_node.py --forge).
    int forge(size_t i, const std::string &src_mac, const std::string &lines)
    {
        const vm &v = vms[i];
        return nets.in(v.ns, "/usr/bin/python3 " + script() + " --iface " + v.tap + " --mac " + src_mac + " --to " +
                                 mac6() + " --forge '" + lines + "'");
    }
};

TEST_F(vnsping_sup, the_host_probes_pings_and_answers_service_nodes_as_the_supervisor_asks)
{
    using clock = std::chrono::steady_clock;
    // Bound through web, node 5 is resolved by ARP and probed; its bitmap
    // 0x06 gives version 2.
    ASSERT_TRUE(wait_for([&] { return version(5) == 2; }, 40s))
        << "version " << version(5) << " node " << hexs(vsn(5)) << "\n"
        << netns::output("tshark -r " + pcap + " 2>&1 | head -20") << slurp(node5_log) << f->dpa_log(h());
    bytes n5 = vsn(5);
    EXPECT_EQ(n5[28], 0x06u) << "the node's bitmap";
    EXPECT_NE(slurp(node5_log).find("probe ver=0 type=7 bitmap=0x06"), std::string::npos) << slurp(node5_log);
    // tshark reads the probe on the node's tap: the version-0 layout with the
    // host's bitmap 0x06.
    dump.stop();
    std::string probes = netns::output("tshark -r " + pcap + " -Y 'llc.pid == 0x0136' -T fields -e eth.src -e data.data 2>/dev/null");
    EXPECT_NE(probes.find(mac6() + "\t00070600"), std::string::npos) << probes;

    // A VM in another domain claiming node 5's MAC, and the node's own
    // version-2 headers that lie, change nothing.
    ASSERT_EQ(forge(2, NODE5_MAC, "probe-reply 0x02"), 0);
    const uint64_t failed_before = counter(5, 28);
    // Path 7, position 0: a path block of another kind, an extended block
    // past the header's length.
    ASSERT_EQ(forge(0, NODE5_MAC,
                    "raw 320600700200000000000505140000000000000000000064;"
                    "raw 320600704200000000000505130000000000000000000064"),
              0);
    EXPECT_TRUE(wait_for([&] { return counter(5, 28) >= failed_before + 2; }, 10s))
        << counter(5, 28) << " " << counter(5, 29) << " " << counter(5, 30);
    EXPECT_GE(counter(5, 30), counter(5, 28));
    EXPECT_EQ(version(5), 2u);
    // Responses (permit, the host may apply it) on path 7 for node 5 sent by
    // others: from node 6's port in node 5's own domain with the web VM's
    // MAC, and from the web VM's domain with node 5's MAC. Neither is taken
    // for node 5's (counter 24: no such node), neither reaches the web VM.
    const std::string inner = std::string("005056750101") + "005056750199" + "0800" +
                              "4500001c000000004011000064000a0564000a01" + "138913890008" + "0000";
    const uint64_t unknown_before = counter(5, 24);
    ASSERT_EQ(forge(1, WEB_MAC, "raw 320600700201100000000505130000000000000000000064" + inner), 0);
    ASSERT_EQ(forge(2, NODE5_MAC, "raw 320600700201100000000505130000000000000000000064" + inner), 0);
    EXPECT_TRUE(wait_for([&] { return counter(5, 24) >= unknown_before + 1; }, 10s))
        << "counters 24 " << counter(5, 24) << " 28 " << counter(5, 28) << " 29 " << counter(5, 29) << " 30 "
        << counter(5, 30);
    EXPECT_EQ(counter(5, 3), 0u) << "no response taken";

    // 161816 for node 5, 2 sequences: two reports about 1 s apart with
    // round trips.
    go("ping1");
    ASSERT_TRUE(step("ping1"));
    ASSERT_TRUE(sup.wait(" opcode=161816 ", 1, 30s)) << sup.all();
    const clock::time_point first = clock::now();
    ASSERT_TRUE(sup.wait(" opcode=161816 ", 2, 30s)) << sup.all();
    const double apart = std::chrono::duration<double>(clock::now() - first).count();
    EXPECT_GT(apart, 0.7);
    EXPECT_LT(apart, 2.5);
    std::vector<ping_report> r = reports();
    for (uint32_t s = 0; s < 2; s++) {
        EXPECT_EQ(r[s].cmd, 1u);
        EXPECT_EQ(r[s].seq, 1001u);
        EXPECT_EQ(r[s].seq_index, s);
        ASSERT_EQ(r[s].nodes.size(), 1u);
        EXPECT_EQ(r[s].nodes[0].state, 0u);
        EXPECT_GT(r[s].nodes[0].rtt, 0u);
        EXPECT_LT(r[s].nodes[0].rtt, 2000000u);
    }
    EXPECT_NE(slurp(node5_log).find("ping ver=2 hlen=9 node=0 seq=1 cmd=1 ip=10.0.100.5"), std::string::npos)
        << slurp(node5_log);

    // Three nodes: the silent one reports error 6 (answers forged for it
    // from another domain and from node 5's port in its own do not count),
    // the unreachable one 7.
    go("ping2");
    ASSERT_TRUE(step("ping2"));
    const uint32_t hbd = hwbd(100);
    ASSERT_EQ(forge(2, WEB_MAC, "ping-answer-v2 2 0 " + std::to_string(hbd) + " 10.0.100.6"), 0);
    ASSERT_EQ(forge(0, NODE5_MAC, "ping-answer-v2 2 0 " + std::to_string(hbd) + " 10.0.100.6"), 0);
    ASSERT_TRUE(wait_for([&] { return reports().size() >= 3; }, 20s)) << sup.all();
    ping_report p2 = reports()[2];
    EXPECT_EQ(p2.cmd, 2u);
    ASSERT_EQ(p2.nodes.size(), 3u);
    EXPECT_EQ(p2.nodes[0].state, 0u);
    EXPECT_EQ(p2.nodes[1].state, 1u);
    EXPECT_EQ(p2.nodes[1].error, 6u);
    EXPECT_EQ(p2.nodes[2].state, 1u);
    EXPECT_EQ(p2.nodes[2].error, 7u);
    EXPECT_NE(slurp(node6_log).find("ping ver=2"), std::string::npos) << "node 6 got the ping, answered nothing";

    // Eight commands at once: the reused id and the ninth are refused.
    go("pings");
    ASSERT_TRUE(step("pings"));
    ASSERT_TRUE(wait_for([&] { return reports().size() >= 11; }, 20s)) << sup.all();
    std::this_thread::sleep_for(4s);
    std::map<uint32_t, int> per;
    for (const ping_report &x : reports())
        per[x.cmd]++;
    for (uint32_t id = 11; id <= 18; id++)
        EXPECT_EQ(per[id], 1) << id;
    EXPECT_EQ(per.count(19), 0u);

    // The information requests.
    std::ofstream(org_req) << tlv16().u(4, vms[2].veth, 4).u(55, 1, 1).hex() << "\n";
    go("info");
    ASSERT_TRUE(step("info")) << sup.all();
    std::string all = sup.all();
    recs info = untlv16(answers(all, 161812).at(0));
    EXPECT_EQ(field(info, 46), 1u) << "enabled";
    EXPECT_EQ(field(info, 47), 64u) << "the first 64 of 70 nodes";
    uint32_t web_ports = 0;
    for (auto &[t, v] : info) {
        if (t != 48)
            continue;
        recs n = untlv16(v);
        if (field(n, 0) == 5) {
            EXPECT_EQ(field(n, 3), ip_of("10.0.100.5"));
            EXPECT_EQ(field(n, 2), 100u);
            EXPECT_EQ(field(n, 144), 100u);
            web_ports = field(n, 49);
        }
    }
    EXPECT_EQ(web_ports, 1u) << "web's port bound through node 5";
    uint32_t listed = 0, last = 0;
    for (auto &[t, v] : info)
        if (t == 48) {
            listed++;
            last = field(untlv16(v), 0);
        }
    EXPECT_EQ(listed, 64u);
    EXPECT_EQ(last, 71u) << "nodes 5, 6 and 10 to 71";
    recs vsvc = untlv16(answers(all, 161821).at(0));
    EXPECT_EQ(field(vsvc, 47), 70u);
    EXPECT_EQ(field(vsvc, 154), 1u) << "path 7";
    EXPECT_EQ(field(vsvc, 155), 1u) << "web's port";
    for (auto &[t, v] : vsvc) {
        if (t == 92 && field(untlv16(v), 0) == 5) {
            EXPECT_EQ(field(untlv16(v), 142), 2u) << "header version";
        }
    }
    EXPECT_EQ(field(untlv16(answers(all, 161813).at(0)), 47), 0u) << "clearing answers no node";
    // The reading of node 5 after the clearing: its packet counters (2) and
    // flow counters (3) of ops 564 and 563, cleared.
    ASSERT_EQ(answers(all, 161813).size(), 2u) << "the reading answered";
    recs stats = untlv16(answers(all, 161813).at(1));
    EXPECT_EQ(field(stats, 47), 1u);
    std::map<uint32_t, recs> per_node;
    for (auto &[t, v] : stats)
        if (t == 0)
            per_node[field(untlv16(v), 0)] = untlv16(v);
    ASSERT_EQ(per_node.size(), 1u) << hexs(answers(all, 161813).at(1)).substr(0, 400);
    for (uint32_t n : {5u}) {
        ASSERT_EQ(per_node.count(n), 1u) << n;
        bool pkt = false, flow = false;
        for (auto &[t, v] : per_node[n]) {
            if (t != 1)
                continue;
            for (auto &[st, sv] : untlv16(v)) {
                pkt |= st == 2;
                flow |= st == 3;
                if (st == 2) {
                    EXPECT_EQ(field(untlv16(sv), 28), 0u) << "node " << n << ": cleared";
                }
            }
        }
        EXPECT_TRUE(pkt && flow) << "node " << n;
    }
    EXPECT_EQ(field(untlv16(answers(all, 161793).at(0)), 10), 0u);
    bytes ctl = data("qk_vns_sdp_get_info key=1 out=8");
    ASSERT_EQ(ctl.size(), 8u);
    EXPECT_EQ(ctl[0], 1u);
    EXPECT_EQ((uint32_t)(ctl[6] | ctl[7] << 8), hbd) << "the service BD";
    recs ipdb = untlv16(answers(all, 161823).at(0));
    EXPECT_EQ(ipdb.size(), 1980u) << "990 pairs";
    EXPECT_EQ(field(untlv16(answers(all, 161814).at(0)), 10), 0u);

    // The web VM's port organisation set (op 552): the addresses its port
    // learns from then on are reported as 161798 with the port's vEth.
    ASSERT_EQ(nets.in(vms[2].ns, "ip addr add 10.0.10.7/24 dev " + vms[2].tap), 0);
    nets.in(vms[2].ns, "ping -c 3 -i 0.5 -W 1 10.0.10.99 >/dev/null 2>&1");
    EXPECT_TRUE(wait_for([&] {
        for (const bytes &b : answers(sup.all(), 161798)) {
            recs r = untlv16(b);
            if (field(r, 3) == ip_of("10.0.10.7") && field(r, 4) == vms[2].veth)
                return true;
        }
        return false;
    }, 20s)) << answers(sup.all(), 161798).size();

    // The node's bitmap 0x02 gives version 1 at the next probe (unbound and
    // bound again), and its pings carry a CRC crcmod's 'modbus' accepts;
    // 0x01 leaves no common version.
    std::ofstream(bitmap) << "0x02\n";
    go("unbind");
    ASSERT_TRUE(step("unbind"));
    go("bind");
    ASSERT_TRUE(step("bind"));
    ASSERT_TRUE(wait_for([&] { return slurp(node5_log).find("reply bitmap=0x02") != std::string::npos; }, 30s))
        << slurp(node5_log);
    EXPECT_TRUE(wait_for([&] { return version(5) == 1; }, 10s)) << version(5);
    go("ping3");
    ASSERT_TRUE(step("ping3"));
    ASSERT_TRUE(wait_for([&] { return reports().size() >= 12; }, 20s)) << sup.all();
    EXPECT_EQ(reports().back().nodes.at(0).state, 0u);
    EXPECT_NE(slurp(node5_log).find("ping ver=1 crc=ok node=0 seq=0 cmd=3 ip=10.0.100.5"), std::string::npos)
        << slurp(node5_log);
    std::ofstream(bitmap) << "0x01\n";
    go("unbind2");
    ASSERT_TRUE(step("unbind2"));
    go("bind2");
    ASSERT_TRUE(step("bind2"));
    EXPECT_TRUE(wait_for([&] { bytes b = vsn(5); return b.size() == 56 && b[27] == 0 && b[28] == 0x01; }, 30s))
        << slurp(node5_log);

    // The bound node is probed again every 60 s of the daemon's clock.
    if (daemon_clock.installed()) {
        auto probes = [&] {
            const std::string log = slurp(node5_log);
            size_t n = 0;
            for (size_t at = log.find("probe ver=0 type=7"); at != std::string::npos; at = log.find("probe ver=0", at + 1))
                n++;
            return n;
        };
        for (int minute = 1; minute <= 2; minute++) {
            const size_t before = probes();
            daemon_clock.set_offset(61 * minute);
            EXPECT_TRUE(wait_for([&] { return probes() > before; }, 20s)) << "minute " << minute << "\n"
                                                                           << slurp(node5_log);
        }
    } else {
        std::cout << "libfaketime is not installed: the 60 s probes are not run\n";
    }
    EXPECT_TRUE(h().hswdpa && kill(h().hswdpa->pid, 0) == 0);
}

}  // namespace
