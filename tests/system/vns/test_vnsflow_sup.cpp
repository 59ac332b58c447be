// Flows through a service node on one host set up the operator's way under
// the test supervisor (scenario vnsflow.scn): node 5 in VLAN 100 on path 7,
// VM A on "web" (VLAN 10) bound to it, VM B on "plain" (VLAN 10). The node
// is vns_node.py (scapy) answering each data PDU with the verdict its file
// names for the inner packet. The first packets of A's connections reach
// the node (tshark reads the path id and direction on its tap); a verdict
// the host may apply itself makes later packets skip the node, a deny drops
// them, an abort lets only a reset through, a verdict for one packet is not
// kept; a datagram over the node's MTU goes as two layer-2 fragments the node
// answers and the host joins again; time-outs and clearing make the node see a flow again; with B bound
// too the frame toward B is evaluated at B's egress. Needs root.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "../portsec/portsec_host.h"
#include "child.h"
#include "tcpdump.h"

using namespace pstest;

namespace {

const char *const NODE5_MAC = "00:50:56:75:02:05";
const char *const NODE6_MAC = "00:50:56:75:02:06";
const char *const A_MAC = "00:50:56:75:02:01";
const char *const B_MAC = "00:50:56:75:02:02";
const char *const A_IP = "10.0.10.1";
const char *const B_IP = "10.0.10.2";

const std::string UPLINK = std::string("pp=9,name=uplink,alias=") + fabric::SYSTEM_PROFILE +
                           ",mode=1,admin=1,native=10,allowed=10";
const std::string CONFIG = "vlan=10;vlan=100;"
                           "pp=2,name=svcnode,alias=svcnode,mode=2,admin=1,access=100;"
                           "pp=1,name=web,alias=web,mode=2,admin=1,access=10,vsn=1;"
                           "pp=3,name=plain,alias=plain,mode=2,admin=1,access=10,vsn=0;" +
                           UPLINK +
                           ";vsnode=5,nvlan=100,swbd=100,addr=10.0.100.5,type=1,mtu=1400;"
                           "svcpath=7,id=7,svcs=5/1/1;svcmap=1,path=7";
const std::string BINDB = "pp=3,name=plain,alias=plain,mode=2,admin=1,access=10,vsn=1;svcmap=3,path=7";
const std::string CHAIN = "vsnode=6,nvlan=100,swbd=100,addr=10.0.100.6,type=1;svcpath=8,id=8,svcs=5/1/1:6/1/2;"
                          "svcmap=1,path=8";

// Verdicts by inner packet (on the wire 0 deny, 1 permit, 2 abort), may be
// applied by the host, for this packet only.
const char *const VERDICTS = "udp 5001 1 offload\n"
                             "udp 5002 0 offload\n"
                             "udp 5003 1 offload once\n"
                             "udp 5004 1\n"
                             "udp 5005 1 offload\n"
                             "udp 5006 1 offload\n"
                             "udp 5007 1 offload\n"
                             "udp 5008 1\n"
                             "tcp 8080 1 offload\n"
                             "tcp 8081 2 offload\n"
                             "icmp 1 offload\n";

class vnsflow_sup : public host_test {
protected:
    netns::tcpdump dump, dump_b;
    std::vector<pid_t> kids;
    std::string node_log, node6_log, b_log, pcap, pcap_b, verdicts;

    void SetUp() override
    {
        std::vector<std::string> defs = {"CONFIG=" + CONFIG, "BINDB_CFG=" + BINDB, "CHAIN_CFG=" + CHAIN};
        ASSERT_NO_FATAL_FAILURE(start("vnsf", "vnsflow", defs, {"bindb", "chain"},
                                      {{NODE5_MAC, "svcnode", 45},
                                       {A_MAC, "web", 41},
                                       {B_MAC, "plain", 42},
                                       {NODE6_MAC, "svcnode", 46}}));
        node_log = f->dir + "/node5.log";
        node6_log = f->dir + "/node6.log";
        b_log = f->dir + "/b.log";
        pcap = f->dir + "/node5.pcap";
        pcap_b = f->dir + "/b.pcap";
        verdicts = f->dir + "/verdicts";
        std::ofstream(verdicts) << VERDICTS;
        std::ofstream(f->dir + "/bitmap") << "0x06\n";
        ASSERT_TRUE(dump.start(node().ns, node().tap, "", pcap, f->dir + "/tcpdump.err"));
        ASSERT_TRUE(dump_b.start(b().ns, b().tap, "tcp port 8081", pcap_b, f->dir + "/tcpdump_b.err"));
        const std::string ready = f->dir + "/node5.ready";
        pid_t p = netns::spawn({"/usr/bin/python3", node_script(), "--iface", node().tap, "--mac", node().mac, "--log",
                                node_log, "--bitmap", f->dir + "/bitmap", "--ready", ready, "--verdicts", verdicts},
                               node().ns);
        ASSERT_GT(p, 0);
        kids.push_back(p);
        ASSERT_TRUE(netns::wait_file(ready, {}, std::chrono::seconds(60))) << ready;
        const std::string ready6 = f->dir + "/node6.ready";
        p = netns::spawn({"/usr/bin/python3", node_script(), "--iface", vms[3].tap, "--mac", vms[3].mac, "--log",
                          node6_log, "--bitmap", f->dir + "/bitmap", "--ready", ready6, "--verdicts", verdicts},
                         vms[3].ns);
        ASSERT_GT(p, 0);
        kids.push_back(p);
        ASSERT_TRUE(netns::wait_file(ready6, {}, std::chrono::seconds(60))) << ready6;
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(nets.in(vms[3].ns, "ip addr add 10.0.100.6/24 dev " + vms[3].tap), 0);
        ASSERT_EQ(nets.in(node().ns, "ip addr add 10.0.100.5/24 dev " + node().tap), 0);
        ASSERT_EQ(nets.in(a().ns, "ip addr add 10.0.10.1/24 dev " + a().tap), 0);
        ASSERT_EQ(nets.in(b().ns, "ip addr add 10.0.10.2/24 dev " + b().tap), 0);
        p = netns::spawn({"/usr/bin/python3", peer_script(), "listen", b_log, "5001", "5002", "5003", "5004", "5005",
                          "5006", "5007", "5008"},
                         b().ns);
        ASSERT_GT(p, 0);
        kids.push_back(p);
        ASSERT_TRUE(wait_for([&] { return slurp(b_log).find("ready") != std::string::npos; }, 20s));
        p = netns::spawn({"/usr/bin/python3", "-m", "http.server", "--bind", B_IP, "8080"}, b().ns);
        ASSERT_GT(p, 0);
        kids.push_back(p);
    }
    void TearDown() override
    {
        for (pid_t p : kids) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        dump.stop();
        dump_b.stop();
        host_test::TearDown();
    }
    const vm &node() { return vms[0]; }
    const vm &a() { return vms[1]; }
    const vm &b() { return vms[2]; }
    static std::string node_script() { return std::string(fabric::source_dir()) + "/tests/system/vns/vns_node.py"; }
    static std::string peer_script()
    {
        return std::string(fabric::source_dir()) + "/tests/system/vns/vns_flow_peer.py";
    }
    std::string slurp(const std::string &p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static size_t occurrences(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    // Data PDUs the node got for an inner destination port (UDP/TCP), or
    // for ICMP with port 0 and proto 1.
    size_t node_saw(uint32_t proto, uint32_t dport, int egress = -1, const std::string &log = "")
    {
        std::string key = "proto=" + std::to_string(proto) + " dport=" + std::to_string(dport);
        size_t n = 0;
        std::istringstream in(slurp(log.empty() ? node_log : log));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("data ", 0) == 0 && line.find(key) != std::string::npos &&
                (egress < 0 || line.find("egress=" + std::to_string(egress)) != std::string::npos))
                n++;
        return n;
    }
    size_t b_got(uint32_t dport) { return occurrences(slurp(b_log), "udp " + std::to_string(dport) + " "); }
    int send_udp(uint32_t dport, uint32_t n, uint32_t sport, double gap = 0.3, uint32_t size = 32)
    {
        return nets.in(a().ns, "/usr/bin/python3 " + peer_script() + " send " + B_IP + " " + std::to_string(dport) +
                                   " " + std::to_string(n) + " " + std::to_string(sport) + " " + std::to_string(gap) +
                                   " " + std::to_string(size));
    }
    bytes vsn(uint32_t index) { return data("qk_vns_sdp_get_vsn_info key=" + std::to_string(index) + " out=56"); }
    uint32_t version(uint32_t index)
    {
        bytes b = vsn(index);
        return b.size() == 56 ? b[27] : ~0u;
    }
    std::string hswlog(const std::string &args)
    {
        return netns::output("HSW_HOST_ROOT=" + h().root + " " + hostproc::build_dir() + "/bin/hswlog " + args +
                             " 2>&1");
    }
    std::string counters(uint32_t node)
    {
        std::string out = "node counters:";
        for (uint32_t i = 0; i < 48; i++)
            out += " " + std::to_string(i) + "=" + std::to_string(counter(node, i));
        return out + "\n";
    }
    uint64_t counter(uint32_t node, uint32_t i)
    {
        bytes b = data("vns_sdp_get_pktstats key=" + std::to_string(node) + " out=384");
        uint64_t v = 0;
        if (b.size() >= (i + 1) * 8)
            memcpy(&v, &b[i * 8], 8);
        return v;
    }
};

TEST_F(vnsflow_sup, first_packets_visit_the_node_and_its_verdicts_hold_for_the_rest_of_the_flow)
{
    ASSERT_TRUE(wait_for([&] { return version(5) == 2; }, 40s)) << slurp(node_log) << f->dpa_log(h());

    // Permit, the host may apply it: the node sees the first datagram only,
    // B gets all five.
    ASSERT_EQ(send_udp(5001, 5, 40001), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5001) >= 5; }, 10s)) << slurp(b_log) << slurp(node_log) << counters(5)
                                                                  << hswlog("show all").substr(0, 60000);
    EXPECT_EQ(node_saw(17, 5001), 1u) << slurp(node_log);
    EXPECT_NE(slurp(node_log).find("data ver=2 path=7 pos=0 egress=0 new=1 proto=17 dport=5001"), std::string::npos)
        << slurp(node_log);

    // Deny, kept: nothing reaches B and the node sees one datagram.
    ASSERT_EQ(send_udp(5002, 3, 40002), 0);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(b_got(5002), 0u);
    EXPECT_EQ(node_saw(17, 5002), 1u) << slurp(node_log);

    // A verdict for this packet only, and one the host may not apply: each
    // datagram goes to the node, each reaches B.
    ASSERT_EQ(send_udp(5003, 3, 40003), 0);
    ASSERT_EQ(send_udp(5004, 3, 40004), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5003) >= 3 && b_got(5004) >= 3; }, 10s)) << slurp(b_log);
    EXPECT_EQ(node_saw(17, 5003), 3u) << slurp(node_log);
    EXPECT_EQ(node_saw(17, 5004), 3u) << slurp(node_log);

    // A datagram too long for the node's MTU (1400) leaves as two layer-2
    // fragments (version 2: 94-byte headers, pieces of 1248 bytes and the
    // rest); the node answers both, the host pairs them and B gets the
    // datagram whole. Each of two datagrams makes its own pair.
    ASSERT_EQ(send_udp(5008, 2, 40008, 0.5, 1400), 0);
    ASSERT_TRUE(wait_for([&] { return occurrences(slurp(b_log), "udp 5008 40008 1400") >= 2; }, 10s))
        << slurp(b_log) << slurp(node_log) << counters(5) << hswlog("show all").substr(0, 60000);
    EXPECT_EQ(occurrences(slurp(node_log), " off=0 len=1248 more=1"), 2u) << slurp(node_log);
    EXPECT_EQ(occurrences(slurp(node_log), " off=1248 len=194 more=0"), 2u) << slurp(node_log);
    EXPECT_EQ(occurrences(slurp(b_log), "udp 5008 "), 2u) << slurp(b_log);

    // ICMP: the node permits the first echo request; the replies take the
    // verdict stored for them at A's egress.
    ASSERT_EQ(nets.in(a().ns, std::string("ping -c 3 -i 0.3 -W 2 ") + B_IP), 0) << slurp(node_log);
    EXPECT_EQ(node_saw(1, 0), 1u) << slurp(node_log);

    // TCP through a node that permits: curl completes; the node sees the SYN
    // and, at A's egress, the SYN-ACK.
    ASSERT_EQ(nets.in(a().ns, std::string("curl -s -m 10 -o /dev/null http://") + B_IP + ":8080/"), 0)
        << slurp(node_log);
    EXPECT_EQ(node_saw(6, 8080, 0), 1u) << slurp(node_log);
    EXPECT_LE(node_saw(6, 8080), 2u) << slurp(node_log);

    // Abort: the SYN is dropped, its retransmission too without the node;
    // a reset of that flow gets through.
    const std::string seg = "/usr/bin/python3 " + peer_script() + " tcp " + a().tap + " " + A_MAC + " " + B_MAC +
                            " " + A_IP + " " + B_IP + " 45000 8081 ";
    ASSERT_EQ(nets.in(a().ns, seg + "S"), 0);
    ASSERT_TRUE(wait_for([&] { return node_saw(6, 8081) >= 1; }, 10s)) << slurp(node_log);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(nets.in(a().ns, seg + "S"), 0);
    ASSERT_EQ(nets.in(a().ns, seg + "R"), 0);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(node_saw(6, 8081), 1u) << slurp(node_log);
    dump_b.stop();
    EXPECT_EQ(netns::output("tshark -r " + pcap_b + " -Y 'tcp.flags.syn == 1' 2>/dev/null | wc -l"), "0\n");
    EXPECT_EQ(netns::output("tshark -r " + pcap_b + " -Y 'tcp.flags.reset == 1' 2>/dev/null | wc -l"), "1\n");

    // Op 1124 (UDP idle 1 s): the 5001 flow ends and its next datagram goes
    // to the node again; op 454 operation 14 empties the tables.
    ASSERT_NE(call("qk_vns_sdp_set_skein_idletimeout u16@0=120 u16@2=1 u16@4=4 u16@6=4 u16@8=4 out=10")
                  .find("status=0"),
              std::string::npos);
    std::this_thread::sleep_for(4s);
    ASSERT_EQ(send_udp(5001, 2, 40001), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5001) >= 7; }, 10s)) << slurp(b_log);
    EXPECT_EQ(node_saw(17, 5001), 2u) << slurp(node_log);
    call("qk_vns_sdp_set_skein_idletimeout u16@0=120 u16@2=60 u16@4=4 u16@6=4 u16@8=4 out=10");
    ASSERT_EQ(send_udp(5005, 2, 40005), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5005) >= 2; }, 10s)) << slurp(b_log);
    EXPECT_EQ(node_saw(17, 5005), 1u);
    ASSERT_NE(call("qk_vns_sdp_set key=14 out=8").find("status=0"), std::string::npos);
    ASSERT_EQ(send_udp(5005, 1, 40005), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5005) >= 3; }, 10s)) << slurp(b_log);
    EXPECT_EQ(node_saw(17, 5005), 2u) << slurp(node_log);

    // With B bound too, the frame back from the node is evaluated again at
    // B's egress: the node sees the new flow once at A's ingress and once at
    // B's egress, then neither.
    go("bindb");
    ASSERT_TRUE(step("bindb"));
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(send_udp(5006, 4, 40006), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5006) >= 4; }, 10s)) << slurp(b_log) << slurp(node_log);
    EXPECT_EQ(node_saw(17, 5006, 0), 1u) << slurp(node_log);
    EXPECT_EQ(node_saw(17, 5006, 1), 1u) << slurp(node_log);

    // A chain of two nodes (path 8 {5, 6}, A's profile mapped to it): a new
    // flow visits node 5 (position 0), then node 6 (position 1), then B's
    // egress (path 7, node 5); later datagrams none of them.
    go("chain");
    ASSERT_TRUE(step("chain"));
    ASSERT_TRUE(wait_for([&] { return version(6) == 2; }, 40s)) << slurp(node6_log);
    ASSERT_EQ(send_udp(5007, 4, 40007), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5007) >= 4; }, 10s)) << slurp(b_log) << slurp(node_log)
                                                                  << slurp(node6_log) << counters(5) << counters(6);
    EXPECT_EQ(node_saw(17, 5007, 0), 1u) << slurp(node_log);
    EXPECT_EQ(node_saw(17, 5007, 0, node6_log), 1u) << slurp(node6_log);
    EXPECT_NE(slurp(node6_log).find("data ver=2 path=8 pos=1 egress=0"), std::string::npos) << slurp(node6_log);
    EXPECT_NE(slurp(node_log).find("data ver=2 path=8 pos=0 egress=0"), std::string::npos) << slurp(node_log);
    EXPECT_EQ(counter(6, 28), 0u) << "no decapsulation failure at node 6's answer";

    // The node's counters: redirects and permits of returned frames.
    EXPECT_GE(counter(5, 1), 8u);
    EXPECT_GE(counter(5, 3), 5u);

    // tshark on the node's tap: the service-chaining frames from LTL 6 carry
    // version 2 with path 7 position 0 (word 0 0x123-6-0070 with the
    // header-length byte 6).
    dump.stop();
    const std::string hdrs =
        netns::output("tshark -r " + pcap + " -Y 'llc.pid == 0x0136' -T fields -e data.data 2>/dev/null");
    EXPECT_NE(hdrs.find("32060070"), std::string::npos) << hdrs.substr(0, 2000);
    EXPECT_TRUE(h().hswdpa && kill(h().hswdpa->pid, 0) == 0);
}

}  // namespace
