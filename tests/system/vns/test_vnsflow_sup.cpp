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

#include <algorithm>
#include <chrono>
#include <filesystem>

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
// Node 7 (10.0.100.7) answers no ARP: first in path 9 {7, 5} failing open,
// then failing closed.
const std::string FAILOPEN = "vsnode=7,nvlan=100,swbd=100,addr=10.0.100.7,type=1,fail=1;"
                             "svcpath=9,id=9,svcs=7/1/1:5/1/2;svcmap=1,path=9";
const std::string FAILCLOSED = "vsnode=7,nvlan=100,swbd=100,addr=10.0.100.7,type=1,fail=0";
// Node 5 a security gateway with all three TCP state checks.
const std::string TCPCHK = "vsnode=5,nvlan=100,swbd=100,addr=10.0.100.5,type=1,mtu=1400,tcpcheck=7;svcmap=1,path=7";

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
                             "udp 5009 1 repeat\n"
                             "udp 5011 1\n"
                             "tcp 8080 1 offload\n"
                             "tcp 8081 2 offload\n"
                             "tcp 8083 2 inject\n"
                             "tcp 8090 1 offload\n"
                             "tcp 8092 1\n"
                             "tcp 5201 1 offload\n"
                             "tcp 5202 1\n"
                             "tcp 5203 1\n"
                             "icmp 1 offload\n"
                             "ether 0x88b5 1 offload\n";

class vnsflow_sup : public host_test {
protected:
    netns::tcpdump dump, dump_b, dump_c;
    std::vector<pid_t> kids;
    std::string node_log, node6_log, b_log, pcap, pcap_b, verdicts;
    // The scenario, its defines and steps (vnsconn_sup runs another).
    std::string tag = "vnsf", scenario = "vnsflow";
    std::vector<std::string> defs = {"CONFIG=" + CONFIG, "BINDB_CFG=" + BINDB, "CHAIN_CFG=" + CHAIN,
                                     "TCPCHK_CFG=" + TCPCHK, "FAILOPEN_CFG=" + FAILOPEN,
                                     "FAILCLOSED_CFG=" + FAILCLOSED};
    std::vector<std::string> steps = {"bindb", "chain", "failopen", "failclosed", "tcpchk"};
    // The nodes' version bitmap (0x06: version 2).
    std::string bitmap = "0x06";
    // The fourth VM's profile and its node program's further arguments.
    std::string node6_pg = "svcnode";
    std::vector<std::string> node6_args;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start(tag, scenario, defs, steps,
                                      {{NODE5_MAC, "svcnode", 45},
                                       {A_MAC, "web", 41},
                                       {B_MAC, "plain", 42},
                                       {NODE6_MAC, node6_pg, 46}}));
        node_log = f->dir + "/node5.log";
        node6_log = f->dir + "/node6.log";
        b_log = f->dir + "/b.log";
        pcap = f->dir + "/node5.pcap";
        pcap_b = f->dir + "/b.pcap";
        verdicts = f->dir + "/verdicts";
        std::ofstream(verdicts) << VERDICTS;
        std::ofstream(f->dir + "/bitmap") << bitmap << "\n";
        ASSERT_TRUE(dump.start(node().ns, node().tap, "", pcap, f->dir + "/tcpdump.err"));
        ASSERT_TRUE(dump_b.start(b().ns, b().tap, "tcp port 8081", pcap_b, f->dir + "/tcpdump_b.err"));
        const std::string ready = f->dir + "/node5.ready";
        pid_t p = netns::spawn({"/usr/bin/python3", node_script(), "--iface", node().tap, "--mac", node().mac, "--log",
                                node_log, "--bitmap", f->dir + "/bitmap", "--ready", ready, "--verdicts", verdicts,
                                "--lose-file", f->dir + "/lose5"},
                               node().ns);
        ASSERT_GT(p, 0);
        kids.push_back(p);
        ASSERT_TRUE(netns::wait_file(ready, {}, std::chrono::seconds(60))) << ready;
        const std::string ready6 = f->dir + "/node6.ready";
        std::vector<std::string> argv6 = {"/usr/bin/python3", node_script(), "--iface", vms[3].tap, "--mac",
                                          vms[3].mac, "--log", node6_log, "--bitmap", f->dir + "/bitmap",
                                          "--ready", ready6, "--verdicts", verdicts};
        argv6.insert(argv6.end(), node6_args.begin(), node6_args.end());
        p = netns::spawn(argv6, vms[3].ns);
        ASSERT_GT(p, 0);
        kids.push_back(p);
        ASSERT_TRUE(netns::wait_file(ready6, {}, std::chrono::seconds(60))) << ready6;
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(nets.in(vms[3].ns, "ip addr add 10.0.100.6/24 dev " + vms[3].tap), 0);
        ASSERT_EQ(nets.in(node().ns, "ip addr add 10.0.100.5/24 dev " + node().tap), 0);
        ASSERT_EQ(nets.in(a().ns, "ip addr add 10.0.10.1/24 dev " + a().tap), 0);
        ASSERT_EQ(nets.in(b().ns, "ip addr add 10.0.10.2/24 dev " + b().tap), 0);
        p = netns::spawn({"/usr/bin/python3", peer_script(), "listen", b_log, "5001", "5002", "5003", "5004", "5005",
                          "5006", "5007", "5008", "5009", "5011"},
                         b().ns);
        ASSERT_GT(p, 0);
        kids.push_back(p);
        ASSERT_TRUE(wait_for([&] { return slurp(b_log).find("ready") != std::string::npos; }, 20s));
        p = netns::spawn({"/usr/bin/python3", "-m", "http.server", "--bind", B_IP, "8080"}, b().ns);
        ASSERT_GT(p, 0);
        kids.push_back(p);
        ASSERT_TRUE(wait_for([&] {
            return netns::output("ip netns exec " + b().ns + " ss -Hltn 'sport = :8080'").find("8080") !=
                   std::string::npos;
        }, 30s)) << "B's web server is not listening";
    }
    void TearDown() override
    {
        for (pid_t p : kids) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        dump.stop();
        dump_b.stop();
        dump_c.stop();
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
    // A node's flow statistics (op 563) that are not 0, for a failure's
    // message.
    std::string flowstats(uint32_t node)
    {
        bytes b = data("vns_sdp_get_flowstats key=" + std::to_string(node) + " out=504");
        std::string out = "flow statistics:";
        for (uint32_t i = 0; (i + 1) * 8 <= b.size(); i++) {
            uint64_t v = 0;
            memcpy(&v, &b[i * 8], 8);
            if (v)
                out += " " + std::to_string(i) + "=" + std::to_string(v);
        }
        return out + "\n";
    }
    // Flow statistics counter i of a node (op 563).
    uint64_t flowstat(uint32_t node, uint32_t i)
    {
        bytes b = data("vns_sdp_get_flowstats key=" + std::to_string(node) + " out=504");
        uint64_t v = 0;
        if (b.size() == 504 && i < 63)
            memcpy(&v, &b[i * 8], 8);
        return v;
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
    // A datagram whose frame (1382 bytes) fits the MTU bare but not with
    // the 46 bytes of outer and service header in front: two fragments too.
    ASSERT_EQ(send_udp(5008, 1, 40018, 0, 1340), 0);
    ASSERT_TRUE(wait_for([&] { return occurrences(slurp(b_log), "udp 5008 40018 1340") >= 1; }, 10s))
        << slurp(b_log) << slurp(node_log) << counters(5);
    EXPECT_EQ(occurrences(slurp(node_log), " off=0 len=1248 more=1"), 3u) << slurp(node_log);
    EXPECT_EQ(occurrences(slurp(node_log), " off=1248 len=134 more=0"), 1u) << slurp(node_log);
    // The node answering the first piece twice: the repeat is dropped
    // (flow counter 62), B gets the datagram once.
    auto frag_repeats = [&] {
        bytes b = data("vns_sdp_get_flowstats key=5 out=504");
        uint64_t v = 0;
        if (b.size() == 504)
            memcpy(&v, &b[62 * 8], 8);
        return v;
    };
    const uint64_t repeats = frag_repeats();
    ASSERT_EQ(send_udp(5009, 1, 40009, 0, 1400), 0);
    ASSERT_TRUE(wait_for([&] { return occurrences(slurp(b_log), "udp 5009 40009 1400") >= 1; }, 10s))
        << slurp(b_log) << slurp(node_log) << counters(5);
    EXPECT_EQ(occurrences(slurp(node_log), "repeat seq="), 1u) << slurp(node_log);
    EXPECT_TRUE(wait_for([&] { return frag_repeats() == repeats + 1; }, 10s)) << frag_repeats();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(occurrences(slurp(b_log), "udp 5009 "), 1u) << slurp(b_log);

    // The connection listings page by two with a resume cookie: by node 5
    // and by path 7 the 5008 connection is among them (A's port and B's in
    // host order, UDP); path 8 has none yet. Op 563 reads the node's 63 flow
    // counters.
    auto pages = [&](const std::string &op, uint32_t key, uint32_t *records) {
        bool found = false;
        uint64_t cookie = 0;
        *records = 0;
        for (int page = 0; page < 64; page++) {
            bytes b = data(op + " key=" + std::to_string(key) + " u64@0=" + std::to_string(cookie) +
                           " u32@8=2 out=224");
            if (b.size() != 224)
                return found;
            uint32_t n = 0;
            memcpy(&cookie, b.data(), 8);
            memcpy(&n, b.data() + 8, 4);
            EXPECT_LE(n, 2u);
            *records += n;
            for (uint32_t i = 0; i < n; i++) {
                const uint8_t *r = b.data() + 12 + 106 * i;
                uint16_t sport, dport;
                memcpy(&sport, r + 20, 2);
                memcpy(&dport, r + 22, 2);
                if (r[6] == 17 && ((sport == 40008 && dport == 5008) || (sport == 5008 && dport == 40008)))
                    found = true;
            }
            if (cookie == 0)
                break;
        }
        return found;
    };
    uint32_t by_node = 0, by_path = 0, by_other = 0;
    EXPECT_TRUE(pages("qk_vns_sdp_get_conns", 5, &by_node));
    EXPECT_TRUE(pages("qk_vns_sdp_get_conns_v2", 7, &by_path));
    EXPECT_GE(by_node, 2u);
    EXPECT_EQ(by_node, by_path);
    EXPECT_FALSE(pages("qk_vns_sdp_get_conns_v2", 8, &by_other));
    EXPECT_EQ(by_other, 0u);
    EXPECT_EQ(data("vns_sdp_get_flowstats key=5 out=504").size(), 504u);
    EXPECT_NE(call("vns_sdp_get_flowstats key=5 out=503").find("status=1"), std::string::npos)
        << call("vns_sdp_get_flowstats key=5 out=503");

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

    // iperf3 through a node that permits and lets the host apply it: the
    // transfer completes and the node sees only the first packets of its
    // two connections; without it every data segment crosses the node and
    // the transfer still completes.
    auto iperf = [&](uint32_t port, const std::string &bytes) {
        pid_t srv = netns::spawn({"/usr/bin/iperf3", "-s", "-1", "-B", B_IP, "-p", std::to_string(port)}, b().ns);
        EXPECT_GT(srv, 0);
        if (srv > 0)
            kids.push_back(srv);
        EXPECT_TRUE(wait_for([&] {
            return netns::output("ip netns exec " + b().ns + " ss -Hltn 'sport = :" + std::to_string(port) + "'")
                       .find(std::to_string(port)) != std::string::npos;
        }, 30s)) << "iperf3 on B is not listening";
        return nets.in(a().ns, std::string("iperf3 -c ") + B_IP + " -p " + std::to_string(port) + " -n " + bytes +
                                   " --connect-timeout 10000 >/dev/null");
    };
    ASSERT_EQ(iperf(5201, "4M"), 0) << slurp(node_log).substr(0, 3000);
    EXPECT_GE(node_saw(6, 5201, 0), 2u) << slurp(node_log);
    EXPECT_LE(node_saw(6, 5201), 4u) << slurp(node_log);
    ASSERT_EQ(iperf(5202, "256K"), 0) << slurp(node_log).substr(0, 3000);
    EXPECT_GE(node_saw(6, 5202, 0), 2u) << slurp(node_log);
    // iperf3 ends its test once the client has written its bytes and the
    // server then resets the stream, so what crossed the node depends on how
    // far the stream got. A stream B reads to its end: 256 KB, each segment
    // through the node (at most 1,302 bytes of payload a PDU, or a 1,448-byte
    // segment as two fragments).
    const std::string got = f->dir + "/b5203.bin";
    pid_t sink = netns::spawn({"/usr/bin/socat", "-u", std::string("TCP-LISTEN:5203,bind=") + B_IP + ",reuseaddr",
                               "CREATE:" + got},
                              b().ns);
    ASSERT_GT(sink, 0);
    kids.push_back(sink);
    ASSERT_TRUE(wait_for([&] {
        return netns::output("ip netns exec " + b().ns + " ss -Hltn 'sport = :5203'").find("5203") !=
               std::string::npos;
    }, 30s)) << "B's receiver is not listening";
    ASSERT_EQ(nets.in(a().ns, "/usr/bin/python3 -c \"import socket\ns=socket.create_connection(('" +
                                  std::string(B_IP) + "',5203),timeout=60)\ns.sendall(bytes(range(256))*1024)\n"
                                  "s.close()\""),
              0);
    EXPECT_TRUE(wait_for([&] { return slurp(got).size() >= 262144; }, 60s)) << slurp(got).size();
    EXPECT_GE(node_saw(6, 5203, 0), 180u) << "256 KB, each segment through the node\n" << slurp(node_log);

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

    // Abort with the node's injections: the node answers a SYN to 8083 with
    // abort and injects a reset and an ICMP unreachable back toward A; with
    // the inject flag both reach A.
    {
        netns::tcpdump at_a;
        const std::string pcap_a = f->dir + "/a8083.pcap";
        ASSERT_TRUE(at_a.start(a().ns, a().tap, "tcp port 8083 or icmp", pcap_a, f->dir + "/a8083.err"));
        std::this_thread::sleep_for(500ms);
        const std::string syn = "/usr/bin/python3 " + peer_script() + " tcp " + a().tap + " " + A_MAC + " " + B_MAC +
                                " " + A_IP + " " + B_IP + " 45001 8083 S";
        ASSERT_EQ(nets.in(a().ns, syn), 0);
        ASSERT_TRUE(wait_for([&] { return slurp(node_log).find("inject icmp dport=45001") != std::string::npos; },
                             10s))
            << slurp(node_log);
        std::this_thread::sleep_for(1500ms);
        at_a.stop();
        EXPECT_EQ(netns::output("tshark -r " + pcap_a +
                                " -Y 'tcp.flags.reset == 1 && tcp.srcport == 8083 && tcp.dstport == 45001' "
                                "2>/dev/null | wc -l"),
                  "1\n")
            << netns::output("tshark -r " + pcap_a + " 2>&1") << counters(5);
        EXPECT_EQ(netns::output("tshark -r " + pcap_a + " -Y 'icmp.type == 3 && icmp.code == 13' 2>/dev/null | wc -l"),
                  "1\n")
            << netns::output("tshark -r " + pcap_a + " 2>&1");
    }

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
    // A datagram of port 5011 (permit, not cached): the node's PDU, as the
    // node's tap saw it, is kept for later.
    const std::string stale_pcap = f->dir + "/stale.pcap";
    ASSERT_EQ(send_udp(5011, 1, 40011), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5011) >= 1 && node_saw(17, 5011) >= 1; }, 10s)) << slurp(node_log);
    std::this_thread::sleep_for(1s);
    std::filesystem::copy_file(pcap, stale_pcap);
    ASSERT_NE(call("qk_vns_sdp_set key=14 out=8").find("status=0"), std::string::npos);
    // Every flow and connection id went back to its free list: as many
    // released as allocated (counters 14/15 flow ids, 16/17 connection ids).
    EXPECT_GT(flowstat(5, 14), 0u);
    EXPECT_EQ(flowstat(5, 15), flowstat(5, 14));
    EXPECT_GT(flowstat(5, 16), 0u);
    EXPECT_EQ(flowstat(5, 17), flowstat(5, 16));
    // The same tuple again is a new flow under another id. The node's answer
    // to the old PDU, sent now (permit, the host may apply it; a version-2
    // answer names no flow): the packet finds the new flow by its own tuple
    // and goes on to B, and the new flow keeps the verdict (the next
    // datagram skips the node). Version 1's carried flow id: vnsconn_v1_sup.
    ASSERT_EQ(send_udp(5011, 1, 40011), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5011) >= 2; }, 10s)) << slurp(node_log);
    ASSERT_EQ(node_saw(17, 5011), 2u) << slurp(node_log);
    ASSERT_EQ(nets.in(node().ns, "/usr/bin/python3 " + node_script() + " --iface " + node().tap + " --mac " +
                                     node().mac + " --to " + node().mac + " --forge 'replay " + stale_pcap +
                                     " 5011 offload'"),
              0);
    EXPECT_TRUE(wait_for([&] { return b_got(5011) >= 3; }, 10s)) << slurp(b_log);
    ASSERT_EQ(send_udp(5011, 1, 40011), 0);
    EXPECT_TRUE(wait_for([&] { return b_got(5011) >= 4; }, 10s)) << slurp(b_log);
    EXPECT_EQ(node_saw(17, 5011), 2u) << "the verdict of the old flow's answer, kept by the new flow\n"
                                      << slurp(node_log);
    ASSERT_EQ(send_udp(5005, 1, 40005), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5005) >= 3; }, 10s)) << slurp(b_log);
    EXPECT_EQ(node_saw(17, 5005), 2u) << slurp(node_log);

    // On the host's virtual clock, UDP idle 4 s (the default, 32 ticks): a
    // datagram each 3 s keeps the flow of port 40010 (the node sees its first
    // datagram only); silence ends it within two idle times (a period that
    // saw traffic arms the next) and the next datagram goes to the node.
    ASSERT_NE(call("qk_vns_sdp_set_skein_idletimeout u16@0=120 u16@2=4 u16@4=4 u16@6=4 u16@8=4 out=10")
                  .find("status=0"),
              std::string::npos);
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock virtual"), "ok\n");
    auto advance = [&](double secs) {
        for (double t = 0; t < secs - 1e-9; t += 0.5)
            ASSERT_EQ(fabric::fabric::ctl(h(), "clock advance 0.5"), "ok\n");
    };
    for (size_t i = 1; i <= 4; i++) {
        ASSERT_EQ(send_udp(5005, 1, 40010), 0);
        ASSERT_TRUE(wait_for([&] { return occurrences(slurp(b_log), "udp 5005 40010 ") >= i; }, 10s)) << slurp(b_log);
        ASSERT_NO_FATAL_FAILURE(advance(3));
    }
    EXPECT_EQ(node_saw(17, 5005), 3u) << "9 s of traffic, never 4 s idle\n" << slurp(node_log);
    ASSERT_NO_FATAL_FAILURE(advance(5.5));
    ASSERT_EQ(send_udp(5005, 1, 40010), 0);
    ASSERT_TRUE(wait_for([&] { return occurrences(slurp(b_log), "udp 5005 40010 ") >= 5; }, 10s)) << slurp(b_log);
    EXPECT_EQ(node_saw(17, 5005), 4u) << "8.5 s idle\n" << slurp(node_log);

    // A layer-2 flow (Ethernet type 0x88b5, the node permits and lets the
    // host apply it) lives op 1124's layer-2 idle time, here 1 s against 4 s
    // for the others: a frame 0.5 s after the first takes the cached
    // verdict; 2.5 s of silence end the flow (within two idle times) and the
    // next frame goes to the node again.
    ASSERT_NE(call("qk_vns_sdp_set_skein_idletimeout u16@0=120 u16@2=4 u16@4=4 u16@6=4 u16@8=1 out=10")
                  .find("status=0"),
              std::string::npos);
    const std::string pcap_l2 = f->dir + "/b88b5.pcap";
    netns::tcpdump at_b;
    ASSERT_TRUE(at_b.start(b().ns, b().tap, "ether proto 0x88b5", pcap_l2, f->dir + "/b88b5.err"));
    auto b_l2 = [&] {
        return (size_t)atoi(netns::output("tshark -r " + pcap_l2 + " 2>/dev/null | wc -l").c_str());
    };
    auto node_l2 = [&] { return occurrences(slurp(node_log), " type=0x88b5"); };
    const uint64_t l2_made = flowstat(5, 4), l2_ended = flowstat(5, 11);
    const std::string l2 = "/usr/bin/python3 " + peer_script() + " ether " + a().tap + " " + A_MAC + " " + B_MAC +
                           " 0x88b5";
    for (size_t i = 1; i <= 3; i++) {
        ASSERT_EQ(nets.in(a().ns, l2), 0);
        ASSERT_TRUE(wait_for([&] { return b_l2() >= i; }, 10s)) << "B got " << b_l2() << "\n" << slurp(node_log);
        if (i == 1) {
            EXPECT_EQ(node_l2(), 1u) << slurp(node_log) << flowstats(5) << counters(5);
            ASSERT_NO_FATAL_FAILURE(advance(0.5));
        } else if (i == 2) {
            EXPECT_EQ(node_l2(), 1u) << "0.5 s idle: the cached verdict\n"
                                     << slurp(node_log) << flowstats(5) << counters(5);
            EXPECT_EQ(flowstat(5, 11), l2_ended);
            ASSERT_NO_FATAL_FAILURE(advance(2.5));
            EXPECT_EQ(flowstat(5, 11) - l2_ended, flowstat(5, 4) - l2_made) << "the layer-2 flows ended";
        }
    }
    EXPECT_EQ(node_l2(), 2u) << "2.5 s idle: a new flow\n" << slurp(node_log) << flowstats(5) << counters(5);
    EXPECT_GT(flowstat(5, 4), l2_made);
    at_b.stop();
    EXPECT_EQ(fabric::fabric::ctl(h(), "clock real"), "ok\n");
    call("qk_vns_sdp_set_skein_idletimeout u16@0=120 u16@2=60 u16@4=4 u16@6=4 u16@8=4 out=10");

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
    // Listed by path (op 572), the 5007 connection's forward flow keeps only
    // the evaluation of that path: path 8's ingress one (flag 0x2) at A,
    // path 7's egress one (0x4) at B.
    auto eval_flags = [&](uint32_t path) {
        uint64_t cookie = 0;
        for (int page = 0; page < 64; page++) {
            bytes b = data("qk_vns_sdp_get_conns_v2 key=" + std::to_string(path) + " u64@0=" +
                           std::to_string(cookie) + " u32@8=2 out=224");
            if (b.size() != 224)
                break;
            uint32_t n = 0;
            memcpy(&cookie, b.data(), 8);
            memcpy(&n, b.data() + 8, 4);
            for (uint32_t i = 0; i < n && i < 2; i++) {
                const uint8_t *r = b.data() + 12 + 106 * i;
                uint16_t sport, dport;
                uint32_t fl;
                memcpy(&sport, r + 20, 2);
                memcpy(&dport, r + 22, 2);
                memcpy(&fl, r + 78 + 4, 4);
                if (r[6] == 17 && sport == 40007 && dport == 5007)
                    return fl & 0x6;
            }
            if (cookie == 0)
                break;
        }
        return ~0u;
    };
    EXPECT_EQ(eval_flags(8), 0x2u);
    EXPECT_EQ(eval_flags(7), 0x4u);

    // Path 9 {7, 5} with node 7 unreachable: failing open it is skipped
    // (counter 12) and node 5 at position 1 sees the flow; failing closed
    // the packets are dropped before any node (port 5004: every datagram
    // goes to the node).
    go("failopen");
    ASSERT_TRUE(step("failopen"));
    std::this_thread::sleep_for(1s);
    // The skip is counted on the packet's node of the path.
    const uint64_t skipped = counter(7, 12) + counter(5, 12);
    const size_t b5004 = b_got(5004), n5004 = node_saw(17, 5004);
    ASSERT_EQ(send_udp(5004, 3, 40019), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5004) >= b5004 + 3; }, 10s)) << slurp(b_log) << counters(7);
    EXPECT_NE(slurp(node_log).find("data ver=2 path=9 pos=1 egress=0 new=1 proto=17 dport=5004"), std::string::npos)
        << slurp(node_log);
    EXPECT_GE(counter(7, 12) + counter(5, 12), skipped + 3) << counters(7) << counters(5);
    go("failclosed");
    ASSERT_TRUE(step("failclosed"));
    std::this_thread::sleep_for(1s);
    const size_t n_open = node_saw(17, 5004);
    EXPECT_GE(n_open, n5004 + 3);
    ASSERT_EQ(send_udp(5004, 3, 40020), 0);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(b_got(5004), b5004 + 3) << slurp(b_log);
    EXPECT_EQ(node_saw(17, 5004), n_open) << slurp(node_log);

    // Node 5 a security gateway with its TCP state checks: a connection A
    // holds open to an echo server on B:8090 (source port 45500) is tracked.
    // After one exchange (B's answer teaches B's window), a scapy segment on
    // it acknowledging data B never sent is denied (op 563 counter 58,
    // InvalidACK), and one starting 50 MB past B's window too (counter 59,
    // SeqPastWin); neither reaches B, and the connection's next exchange
    // still passes.
    go("tcpchk");
    ASSERT_TRUE(step("tcpchk"));
    ASSERT_TRUE(wait_for([&] { return version(5) == 2; }, 40s)) << slurp(node_log);
    pid_t echo = netns::spawn({"/usr/bin/socat", std::string("TCP-LISTEN:8090,bind=") + B_IP + ",reuseaddr", "EXEC:cat"},
                              b().ns);
    ASSERT_GT(echo, 0);
    kids.push_back(echo);
    ASSERT_TRUE(wait_for([&] {
        return netns::output("ip netns exec " + b().ns + " ss -Hltn 'sport = :8090'").find("8090") !=
               std::string::npos;
    }, 30s)) << "B's echo is not listening";
    const std::string pcap_c = f->dir + "/b45500.pcap";
    ASSERT_TRUE(dump_c.start(b().ns, b().tap, "tcp port 45500", pcap_c, f->dir + "/tcpdump_c.err"));
    std::this_thread::sleep_for(1s);
    const std::string hold = f->dir + "/hold.log", go_on = f->dir + "/hold.go";
    pid_t holder = netns::spawn({"/usr/bin/python3", "-c",
                                 "import os,socket,sys,time\n"
                                 "s=socket.socket();s.bind(('" + std::string(A_IP) + "',45500))\n"
                                 "s.connect(('" + std::string(B_IP) + "',8090));s.settimeout(10)\n"
                                 "s.send(b'one');assert s.recv(10)==b'one'\n"
                                 "open(sys.argv[1],'w').write('up\\n')\n"
                                 "while not os.path.exists(sys.argv[2]): time.sleep(0.1)\n"
                                 "s.send(b'two');assert s.recv(10)==b'two'\n",
                                 hold, go_on},
                                a().ns);
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(wait_for([&] { return slurp(hold).find("up") != std::string::npos; }, 10s));
    std::this_thread::sleep_for(500ms);
    // The connection's current sequence numbers as B saw them: the last
    // segment from B (seq + len) and the last one from A.
    auto last = [&](const std::string &filter) {
        const std::string out = netns::output("tshark -r " + pcap_c +
                                              " -o tcp.relative_sequence_numbers:FALSE -Y '" + filter +
                                              "' -T fields -e tcp.nxtseq -e tcp.seq -e tcp.len 2>/dev/null | tail -1");
        unsigned long nxt = 0, seq = 0, len = 0;
        sscanf(out.c_str(), "%lu %lu %lu", &nxt, &seq, &len);
        return (uint64_t)(len ? nxt : seq);
    };
    dump_c.stop();
    const uint64_t b_nxt = last("tcp.srcport == 8090");
    const uint64_t a_nxt = last("tcp.srcport == 45500");
    ASSERT_TRUE(b_nxt && a_nxt);
    ASSERT_TRUE(dump_c.start(b().ns, b().tap, "tcp port 45500", pcap_c, f->dir + "/tcpdump_c2.err"));
    std::this_thread::sleep_for(500ms);
    auto fstats = [&](uint32_t i) {
        bytes b = data("vns_sdp_get_flowstats key=5 out=504");
        uint64_t v = 0;
        if (b.size() == 504)
            memcpy(&v, &b[i * 8], 8);
        return v;
    };
    const uint64_t c58 = fstats(58), c59 = fstats(59);
    const std::string forged = "/usr/bin/python3 -c \"from scapy.all import *; sendp(Ether(src='" + std::string(A_MAC) +
                            "',dst='" + B_MAC + "')/IP(src='" + A_IP + "',dst='" + B_IP +
                            "')/TCP(sport=45500,dport=8090,flags='A',seq=%lu,ack=%lu,window=502)/Raw(b'x'*%d),iface='" +
                            a().tap + "',verbose=False)\"";
    auto send_seg = [&](uint64_t sq, uint64_t ak, int len) {
        char cmd[1024];
        snprintf(cmd, sizeof cmd, forged.c_str(), (unsigned long)sq, (unsigned long)ak, len);
        return nets.in(a().ns, cmd);
    };
    const uint64_t bad_ack = (b_nxt + 1000000) & 0xFFFFFFFFu;
    const uint64_t far_seq = (a_nxt + 50000000) & 0xFFFFFFFFu;
    ASSERT_EQ(send_seg(a_nxt, bad_ack, 0), 0);
    ASSERT_TRUE(wait_for([&] { return fstats(58) >= c58 + 1; }, 5s)) << "InvalidACK " << fstats(58) << counters(5);
    ASSERT_EQ(send_seg(far_seq, b_nxt, 10), 0);
    ASSERT_TRUE(wait_for([&] { return fstats(59) >= c59 + 1; }, 5s))
        << "SeqPastWin " << fstats(59) << " seq " << far_seq << " a_nxt " << a_nxt << " b_nxt " << b_nxt
        << netns::output("HSW_HOST_ROOT=" + h().root + " " + hostproc::build_dir() +
                         "/bin/hswlog show all 2>&1 | tail -80");
    // The tracking's flow notes reach the node as a notification PDU: the
    // connection's two directions (port 45500 and 8090).
    EXPECT_TRUE(wait_for([&] { return slurp(node_log).find("note proto=6 sport=45500 dport=8090") != std::string::npos; },
                         15s))
        << slurp(node_log);
    std::ofstream(go_on) << "go\n";
    int st = 0;
    waitpid(holder, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the connection's second exchange";
    dump_c.stop();
    EXPECT_EQ(netns::output("tshark -r " + pcap_c + " -o tcp.relative_sequence_numbers:FALSE -Y 'tcp.ack == " +
                            std::to_string(bad_ack) + " || tcp.seq == " + std::to_string(far_seq) +
                            "' 2>/dev/null | wc -l"),
              "0\n");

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

    // A datagram from A asking the host to finish its UDP checksum (port
    // 5004: each goes to the node, at A's ingress and B's egress): summed
    // before the encapsulation, it reaches the node and B's socket (B's
    // kernel checks the sum). One whose IPv4 total length runs 200 bytes past
    // the frame: with the ingress checks on (the default) it is dropped
    // before any node; with them off (op 276 key 12) it fails the
    // encapsulation (node counter 2). Neither reaches the node or B.
    auto partial = [&](uint32_t sport, const char *past) {
        return nets.in(a().ns, "/usr/bin/python3 " + peer_script() + " partial " + a().tap + " " + A_MAC + " " +
                                   B_MAC + " " + A_IP + " " + B_IP + " " + std::to_string(sport) + " 5004 " + past);
    };
    const size_t saw_5004 = node_saw(17, 5004);
    ASSERT_EQ(partial(40021, "0"), 0);
    ASSERT_TRUE(wait_for([&] { return occurrences(slurp(b_log), "udp 5004 40021 64") == 1; }, 10s))
        << slurp(b_log) << counters(5);
    EXPECT_EQ(node_saw(17, 5004), saw_5004 + 2) << slurp(node_log);
    const uint64_t encap_failed = counter(5, 2);
    ASSERT_EQ(partial(40022, "1"), 0);
    ASSERT_NE(call("qk_set_sched key=12 u64@0=0 out=8").find("status=0"), std::string::npos);
    ASSERT_EQ(partial(40023, "1"), 0);
    EXPECT_TRUE(wait_for([&] { return counter(5, 2) == encap_failed + 1; }, 10s)) << counters(5);
    ASSERT_NE(call("qk_set_sched key=12 u64@0=1 out=8").find("status=0"), std::string::npos);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(counter(5, 2), encap_failed + 1) << counters(5);
    EXPECT_EQ(node_saw(17, 5004), saw_5004 + 2) << slurp(node_log);
    EXPECT_EQ(occurrences(slurp(b_log), "udp 5004 4002"), 1u) << slurp(b_log);

    // Last, as the host's clock goes back when it is made real again: on the
    // virtual clock a TCP connection (A's port 45700 to B's web server, the
    // verdict cached) idle: its flows live 120 s (960 ticks); a byte sent
    // after 119 s idle takes the cached verdict; 140 s later (the idle time,
    // then TIMEWAIT's 12 s) the connection is gone and the request is a new
    // flow the node sees.
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock virtual"), "ok\n");
    const std::string go1 = f->dir + "/45700.go1", go2 = f->dir + "/45700.go2", up = f->dir + "/45700.up";
    const size_t tcp_before = node_saw(6, 8080);
    pid_t web = netns::spawn({"/usr/bin/python3", "-c",
                              "import os,socket,sys,time\n"
                              "s=socket.socket();s.bind(('" + std::string(A_IP) + "',45700))\n"
                              "s.connect(('" + std::string(B_IP) + "',8080));s.settimeout(30)\n"
                              "open(sys.argv[1],'w').write('up\\n')\n"
                              "while not os.path.exists(sys.argv[2]): time.sleep(0.05)\n"
                              "s.send(b'G');open(sys.argv[1],'a').write('sent\\n')\n"
                              "while not os.path.exists(sys.argv[3]): time.sleep(0.05)\n"
                              "s.send(b'ET / HTTP/1.0\\r\\n\\r\\n')\n"
                              "assert s.recv(12).startswith(b'HTTP/1.0 200')\n",
                              up, go1, go2},
                             a().ns);
    ASSERT_GT(web, 0);
    kids.push_back(web);
    ASSERT_TRUE(wait_for([&] { return slurp(up).find("up") != std::string::npos; }, 20s));
    ASSERT_TRUE(wait_for([&] { return node_saw(6, 8080) > tcp_before; }, 10s)) << slurp(node_log);
    std::this_thread::sleep_for(500ms);
    const size_t tcp_seen = node_saw(6, 8080);
    ASSERT_NO_FATAL_FAILURE(advance(119));
    std::ofstream(go1) << "go\n";
    ASSERT_TRUE(wait_for([&] { return slurp(up).find("sent") != std::string::npos; }, 20s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(node_saw(6, 8080), tcp_seen) << "119 s idle\n" << slurp(node_log);
    ASSERT_NO_FATAL_FAILURE(advance(140));
    std::ofstream(go2) << "go\n";
    int web_st = 0;
    waitpid(web, &web_st, 0);
    kids.erase(std::remove(kids.begin(), kids.end(), web), kids.end());
    EXPECT_TRUE(WIFEXITED(web_st) && WEXITSTATUS(web_st) == 0) << "the request after the idle time";
    EXPECT_GT(node_saw(6, 8080), tcp_seen) << "140 s idle\n" << slurp(node_log);
    EXPECT_EQ(fabric::fabric::ctl(h(), "clock real"), "ok\n");
}

// The same host with node 5 a security gateway from the start (scenario
// vnsconn.scn) and the host's clock virtual: TCP connections between A and
// an echo server on B:8090 as the connection listing of node 5 (operation
// 706) shows them. After the handshake both directions have sent their SYN,
// acknowledged the other's and had theirs acknowledged; a FIN from each side,
// each acknowledged, ends in the two seconds of TIMEWAIT; a reset in four;
// an idle connection times out (TCP time-out 5 s) into TIMEWAIT for twelve;
// then the connection is gone and the flow statistics count the time-outs
// and the destroyed flows. A SYN with a new sequence number re-opens a
// connection. The supervisor's listing (161815) reads the connection too.
class vnsconn_sup : public vnsflow_sup {
protected:
    vnsconn_sup()
    {
        tag = "vnsc";
        scenario = "vnsconn";
        defs = {"CONFIG=" + CONFIG.substr(0, CONFIG.find(";vsnode=5")) +
                ";vsnode=5,nvlan=100,swbd=100,addr=10.0.100.5,type=1,mtu=1400,tcpcheck=7;svcpath=7,id=7,svcs=5/1/1;"
                "svcmap=1,path=7",
                // 161815: node 5's connections from the first, eight at most.
                "CONN_REQ=00000004004000080000000000000000000000020005005b00020000004100020008",
                // 161822: the connections of ports of profile 1 (web: A's),
                // then of profile 2 (the node's: none), eight at most.
                "PP_REQ1=0000000400b90008000000000000000000ba0002000000bb00040000000100bc00020008",
                "PP_REQ2=0000000400b90008000000000000000000ba0002000000bb00040000000200bc00020008",
                // 161815 again, three at most: the first page.
                "PAGE1_REQ=00000004004000080000000000000000000000020005005b00020000004100020003"};
        steps = {"listing", "page2"};
    }
    // Node 5's record of A's connection from port sport, by the listing's
    // pages: its two flows' learned TCP flags (0 when not listed).
    struct conn {
        bool listed = false, both = false;
        uint16_t lrn[2] = {0, 0};
        uint32_t nxt[2] = {0, 0}, fid[2] = {0, 0};
    };
    conn find(uint16_t sport)
    {
        conn c;
        uint64_t cookie = 0;
        for (int page = 0; page < 64; page++) {
            bytes b = data("qk_vns_sdp_get_conns key=5 u64@0=" + std::to_string(cookie) + " u32@8=4 out=436");
            if (b.size() != 436)
                break;
            uint32_t n = 0;
            memcpy(&cookie, b.data(), 8);
            memcpy(&n, b.data() + 8, 4);
            for (uint32_t i = 0; i < n && i < 4; i++) {
                const uint8_t *r = b.data() + 12 + 106 * i;
                uint16_t sp, dp;
                memcpy(&sp, r + 20, 2);
                memcpy(&dp, r + 22, 2);
                if (r[6] != 6 || !((sp == sport && dp == 8090) || (sp == 8090 && dp == sport)))
                    continue;
                c.listed = true;
                c.both = r[4] == 0;
                for (int k = 0; k < 2; k++) {
                    memcpy(&c.lrn[k], r + 52 + 26 * k + 24, 2);
                    memcpy(&c.nxt[k], r + 52 + 26 * k + 16, 4);
                    memcpy(&c.fid[k], r + 52 + 26 * k, 4);
                }
            }
            if (cookie == 0)
                break;
        }
        return c;
    }
    uint64_t fstat(uint32_t i)
    {
        bytes b = data("vns_sdp_get_flowstats key=5 out=504");
        uint64_t v = 0;
        if (b.size() == 504)
            memcpy(&v, &b[i * 8], 8);
        return v;
    }
    // A client in A on sport holding a connection to B:8090 after one
    // exchange; on the file sport.go it ends it with "fin" (shutdown, the
    // echo's FIN read) or "rst" (linger 0); "idle" waits.
    pid_t client(uint16_t sport, const std::string &how)
    {
        const std::string up = f->dir + "/" + std::to_string(sport) + ".up";
        pid_t p = netns::spawn({"/usr/bin/python3", "-c",
                                "import os,socket,struct,sys,time\n"
                                "s=socket.socket();s.bind(('" + std::string(A_IP) + "'," + std::to_string(sport) +
                                    "))\n"
                                "s.connect(('" + std::string(B_IP) + "',8090));s.settimeout(20)\n"
                                "s.send(b'one');assert s.recv(10)==b'one'\n"
                                "open(sys.argv[1],'w').write('up\\n')\n"
                                "while not os.path.exists(sys.argv[2]): time.sleep(0.1)\n"
                                "if sys.argv[3]=='rst':\n"
                                "  s.setsockopt(socket.SOL_SOCKET,socket.SO_LINGER,struct.pack('ii',1,0));s.close()\n"
                                "elif sys.argv[3]=='fin':\n"
                                "  s.shutdown(socket.SHUT_WR);assert s.recv(10)==b'';s.close()\n",
                                up, f->dir + "/" + std::to_string(sport) + ".go", how},
                               a().ns);
        if (p > 0)
            kids.push_back(p);
        EXPECT_TRUE(wait_for([&] { return slurp(up).find("up") != std::string::npos; }, 20s)) << sport;
        return p;
    }
    void end(uint16_t sport, pid_t p)
    {
        std::ofstream(f->dir + "/" + std::to_string(sport) + ".go") << "go\n";
        int st = 0;
        waitpid(p, &st, 0);
        kids.erase(std::remove(kids.begin(), kids.end(), p), kids.end());
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "client " << sport;
    }
    // Advances the host's clock by secs in half seconds until the
    // connection is no longer listed: the time it took (-1: listed still).
    double until_gone(uint16_t sport, double secs)
    {
        for (double t = 0.5; t <= secs + 1e-9; t += 0.5) {
            EXPECT_EQ(fabric::fabric::ctl(h(), "clock advance 0.5"), "ok\n");
            if (wait_for([&] { return !find(sport).listed; }, 1s))
                return t;
        }
        return -1;
    }
};

TEST_F(vnsconn_sup, tcp_connections_through_a_security_gateway_live_as_their_states_allow)
{
    ASSERT_TRUE(wait_for([&] { return version(5) == 2; }, 40s)) << slurp(node_log) << f->dpa_log(h());
    // An echo server of one process (its connections end with it).
    pid_t echo = netns::spawn({"/usr/bin/python3", "-c",
                               "import socket,threading\n"
                               "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                               "s.bind(('" + std::string(B_IP) + "',8090));s.listen(8)\n"
                               "def echo(c):\n"
                               "  while True:\n"
                               "    try: d=c.recv(4096)\n"
                               "    except OSError: break\n"
                               "    if not d: break\n"
                               "    c.sendall(d)\n"
                               "  c.close()\n"
                               "while True:\n"
                               "  c,_=s.accept();threading.Thread(target=echo,args=(c,),daemon=True).start()\n"},
                              b().ns);
    ASSERT_GT(echo, 0);
    kids.push_back(echo);
    std::this_thread::sleep_for(500ms);
    // Flows already armed keep their timers: the TCP time-out first.
    ASSERT_NE(call("qk_vns_sdp_set_skein_idletimeout u16@0=5 u16@2=4 u16@4=4 u16@6=4 u16@8=4 out=10")
                  .find("status=0"),
              std::string::npos);
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock virtual"), "ok\n");
    const uint64_t expired = fstat(21), destroyed = fstat(7);

    // Handshake and one exchange: both directions listed, each with its SYN
    // sent (0x1), the other's SYN acknowledged (0x4) and its own
    // acknowledged (0x20), its next sequence known.
    pid_t c1 = client(45600, "fin");
    conn c = find(45600);
    ASSERT_TRUE(c.listed) << slurp(node_log) << counters(5);
    EXPECT_TRUE(c.both);
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(c.lrn[k] & 0x25, 0x25) << "flow " << k << " learned 0x" << std::hex << c.lrn[k];
        EXPECT_EQ(c.lrn[k] & 0x12, 0) << "flow " << k << " learned 0x" << std::hex << c.lrn[k];
        EXPECT_NE(c.nxt[k], 0u);
    }
    // Four more connections, idle, for the paged listing below: five in all.
    std::vector<pid_t> more;
    for (uint16_t sport = 45620; sport < 45624; sport++)
        more.push_back(client(sport, "idle"));
    // The supervisor's listing (161815 for node 5) names the connection the
    // same way: TCP, port 45600 to 8090, both flows with those flags.
    go("listing");
    ASSERT_TRUE(step("page1")) << sup.all().substr(sup.all().size() > 4000 ? sup.all().size() - 4000 : 0);
    // Paged three at a time: the first page has three connections and the
    // cookie the next request carries; that one has the other two and no
    // cookie; together the five, none twice.
    std::vector<bytes> ans = answers(sup.all(), 161815);
    ASSERT_EQ(ans.size(), 2u);
    auto page = [](const bytes &b, bytes *cookie) {
        std::vector<uint32_t> sports;
        for (auto &[t, v] : untlv16(b)) {
            if (t == 64 && cookie)
                *cookie = v;
            if (t == 66) {
                recs r = untlv16(v);
                sports.push_back(field(r, 68) == 6 && field(r, 74) == 8090 ? field(r, 73) : 0);
            }
        }
        return sports;
    };
    bytes cookie;
    const std::vector<uint32_t> first = page(ans[1], &cookie);
    EXPECT_EQ(first.size(), 3u) << hexs(ans[1]);
    ASSERT_EQ(cookie.size(), 8u) << hexs(ans[1]);
    EXPECT_NE(hexs(cookie), "0000000000000000");
    {
        const std::string req = file.at("page2"), tmp = req + ".tmp";
        std::ofstream(tmp) << "00000004" "00400008" << hexs(cookie) << "000000020005" "005b00020000" "004100020003\n";
        ASSERT_EQ(rename(tmp.c_str(), req.c_str()), 0);
    }
    ASSERT_TRUE(step("listing")) << sup.all().substr(sup.all().size() > 4000 ? sup.all().size() - 4000 : 0);
    ans = answers(sup.all(), 161815);
    ASSERT_EQ(ans.size(), 3u);
    bytes end_cookie;
    const std::vector<uint32_t> second = page(ans[2], &end_cookie);
    EXPECT_EQ(second.size(), 2u) << hexs(ans[2]);
    EXPECT_TRUE(end_cookie.empty() || hexs(end_cookie) == "0000000000000000") << hexs(ans[2]);
    std::vector<uint32_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<uint32_t>{45600, 45620, 45621, 45622, 45623}));
    bool seen = false;
    for (auto &[t, v] : untlv16(ans[0])) {
        if (t != 66)
            continue;
        recs r = untlv16(v);
        if (field(r, 68) != 6 || field(r, 73) != 45600 || field(r, 74) != 8090)
            continue;
        seen = true;
        int flows = 0;
        for (auto &[ft, fv] : r)
            if (ft == 79) {
                flows++;
                EXPECT_EQ(field(untlv16(fv), 100) & 0x25, 0x25u) << hexs(fv);
            }
        EXPECT_EQ(flows, 2);
    }
    EXPECT_TRUE(seen) << hexs(ans[0]);
    // By profile (161822, op 1058): web's ports' listing has it, the node's
    // profile's has none.
    std::vector<bytes> by_pp = answers(sup.all(), 161822);
    ASSERT_EQ(by_pp.size(), 2u) << sup.all().substr(sup.all().size() > 4000 ? sup.all().size() - 4000 : 0);
    auto lists = [&](const bytes &b) {
        int n = 0;
        bool has = false;
        for (auto &[t, v] : untlv16(b)) {
            if (t != 66)
                continue;
            n++;
            recs r = untlv16(v);
            if (field(r, 68) == 6 && field(r, 73) == 45600 && field(r, 74) == 8090)
                has = true;
        }
        return std::make_pair(n, has);
    };
    EXPECT_TRUE(lists(by_pp[0]).second) << hexs(by_pp[0]);
    EXPECT_EQ(lists(by_pp[1]).first, 0) << hexs(by_pp[1]);
    // FIN from each side, each acknowledged: FIN sent (0x2), the other's
    // FIN acknowledged (0x8), its own acknowledged (0x40); TIMEWAIT: listed
    // until two seconds later on the host's clock (half a second steps; one
    // more step when a removal comes late).
    end(45600, c1);
    ASSERT_TRUE(wait_for([&] { return (find(45600).lrn[0] & 0x4A) == 0x4A && (find(45600).lrn[1] & 0x4A) == 0x4A; },
                         5s))
        << std::hex << find(45600).lrn[0] << " " << find(45600).lrn[1];
    const double fin_gone = until_gone(45600, 6);
    EXPECT_GE(fin_gone, 2.0) << "TIMEWAIT after FIN";
    EXPECT_LE(fin_gone, 3.0) << "TIMEWAIT after FIN";

    // A reset from A: reset seen (0x10) on both flows; TIMEWAIT of four.
    pid_t c2 = client(45601, "rst");
    ASSERT_TRUE(find(45601).listed);
    end(45601, c2);
    ASSERT_TRUE(wait_for([&] { return (find(45601).lrn[0] & 0x10) && (find(45601).lrn[1] & 0x10); }, 5s))
        << std::hex << find(45601).lrn[0] << " " << find(45601).lrn[1];
    const double rst_gone = until_gone(45601, 10);
    EXPECT_GE(rst_gone, 4.0) << "TIMEWAIT after a reset";
    EXPECT_LE(rst_gone, 5.0) << "TIMEWAIT after a reset";

    // An idle connection: the TCP time-out (5 s) moves it to TIMEWAIT, which
    // holds it twelve seconds more.
    pid_t c3 = client(45602, "idle");
    ASSERT_TRUE(find(45602).listed);
    const double idle_gone = until_gone(45602, 30);
    EXPECT_GE(idle_gone, 17.0) << "time-out, then TIMEWAIT";
    EXPECT_LE(idle_gone, 18.0) << "time-out, then TIMEWAIT";
    // A SYN with a new sequence number on a connection whose SYN was seen
    // (scapy, from A's port 45603): the connection re-opens, its flow of A's
    // direction under a new incarnation (flow id), counted (flow counter 31).
    pid_t c4 = client(45603, "idle");
    const conn before = find(45603);
    ASSERT_TRUE(before.listed);
    const uint64_t reopened = fstat(31);
    ASSERT_EQ(nets.in(a().ns, "/usr/bin/python3 -c \"from scapy.all import *; sendp(Ether(src='" + std::string(A_MAC) +
                                  "',dst='" + B_MAC + "')/IP(src='" + A_IP + "',dst='" + B_IP +
                                  "')/TCP(sport=45603,dport=8090,flags='S',seq=12345),iface='" + a().tap +
                                  "',verbose=False)\""),
              0);
    EXPECT_TRUE(wait_for([&] { return fstat(31) >= reopened + 1; }, 5s)) << counters(5);
    const conn after = find(45603);
    EXPECT_TRUE(after.listed);
    EXPECT_TRUE(after.fid[0] != before.fid[0] || after.fid[1] != before.fid[1])
        << std::hex << before.fid[0] << " " << before.fid[1] << " -> " << after.fid[0] << " " << after.fid[1];
    (void)c4;
    EXPECT_GE(fstat(21), expired + 6) << counters(5);
    EXPECT_GE(fstat(7), destroyed + 6) << counters(5);
    EXPECT_EQ(fabric::fabric::ctl(h(), "clock real"), "ok\n");
    (void)c3;  // the fixture ends it

    // SYNs whose options have lengths below 2 or run past the header, a
    // header longer than its segment, and a fragment past its datagram
    // (scapy, from A's port 45604): the gateway's checks read none of it past
    // the frame (the ASan build reports any such read) and a connection
    // made after them goes through.
    const size_t gateway_saw = node_saw(6, 8090);
    ASSERT_EQ(nets.in(a().ns, "/usr/bin/python3 " + peer_script() + " badtcp " + a().tap + " " + A_MAC + " " + B_MAC +
                                  " " + A_IP + " " + B_IP + " 45604 8090"),
              0);
    EXPECT_TRUE(wait_for([&] { return node_saw(6, 8090) > gateway_saw; }, 10s)) << "the first SYN reaches the gateway";
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(h().hswdpa && kill(h().hswdpa->pid, 0) == 0);
    pid_t c5 = client(45605, "fin");
    ASSERT_GT(c5, 0);
    end(45605, c5);
}

// Node 5 speaking version 1 only (bitmap 0x02): packets reach it in
// version-1 data PDUs, its version-1 responses carry their verdicts, and the
// TCP tracking's flow notes reach it as version-1 notifications of 32-byte
// records, at ESTABLISHED after the handshake and at CLOSED after the FINs.
class vnsconn_v1_sup : public vnsconn_sup {
protected:
    vnsconn_v1_sup()
    {
        tag = "vnsv";
        bitmap = "0x02";
    }
    // The node's note lines for A's port sport toward 8090, either way: the
    // flags seen (wscale: the window scales instead).
    std::vector<uint32_t> notes(uint16_t sport, const char *what = "flags")
    {
        std::vector<uint32_t> flags;
        std::istringstream in(slurp(node_log));
        const std::string there = " sport=" + std::to_string(sport) + " dport=8090 ",
                          back = " sport=8090 dport=" + std::to_string(sport) + " ";
        for (std::string line; std::getline(in, line);)
            if (line.rfind("note ver=1 vlan=10 proto=6", 0) == 0 &&
                (line.find(there) != std::string::npos || line.find(back) != std::string::npos))
                flags.push_back((uint32_t)strtoul(word(line, what).c_str(), nullptr, 0));
        return flags;
    }
};

// A version-1 node's answer carries the flow id of its PDU (word 12). The
// answer to a flow's PDU, sent again after op 454 operation 14 emptied the
// tables and the tuple made a new flow under another id: the carried id no
// longer names its flow (counter 42), the packet finds the new flow by its
// own tuple and goes on to B, and the new flow keeps the verdict.
TEST_F(vnsconn_v1_sup, an_answer_carrying_a_stale_flow_id_is_matched_by_its_packet)
{
    ASSERT_TRUE(wait_for([&] { return version(5) == 1; }, 40s)) << slurp(node_log) << f->dpa_log(h());
    auto v1_saw = [&] { return occurrences(slurp(node_log), "data ver=1 crc=ok egress=0 new=1") +
                               occurrences(slurp(node_log), "data ver=1 crc=ok egress=0 new=0"); };
    auto b_5011 = [&] { return occurrences(slurp(b_log), "udp 5011 40011 "); };
    const std::string stale_pcap = f->dir + "/stale.pcap";
    // Until the node's MAC is resolved a datagram is dropped (the node fails
    // closed): sent again until one arrives.
    ASSERT_TRUE(wait_for([&] {
        if (send_udp(5011, 1, 40011) != 0)
            return false;
        return wait_for([&] { return b_5011() >= 1 && v1_saw() >= 1; }, 3s);
    }, 60s)) << slurp(node_log) << slurp(b_log) << counters(5);
    std::this_thread::sleep_for(1s);
    std::filesystem::copy_file(pcap, stale_pcap);
    ASSERT_NE(call("qk_vns_sdp_set key=14 out=8").find("status=0"), std::string::npos);
    const size_t seen = v1_saw();
    ASSERT_EQ(send_udp(5011, 1, 40011), 0);
    ASSERT_TRUE(wait_for([&] { return b_5011() >= 2; }, 10s)) << slurp(node_log);
    ASSERT_EQ(v1_saw(), seen + 1) << slurp(node_log);
    const uint64_t stale = flowstat(5, 42);
    ASSERT_EQ(nets.in(node().ns, "/usr/bin/python3 " + node_script() + " --iface " + node().tap + " --mac " +
                                     node().mac + " --to " + node().mac + " --forge 'replay " + stale_pcap +
                                     " 5011 offload'"),
              0);
    EXPECT_TRUE(wait_for([&] { return b_5011() >= 3; }, 10s)) << slurp(b_log);
    EXPECT_EQ(flowstat(5, 42), stale + 1) << "the carried id names no flow in use";
    ASSERT_EQ(send_udp(5011, 1, 40011), 0);
    EXPECT_TRUE(wait_for([&] { return b_5011() >= 4; }, 10s)) << slurp(b_log);
    EXPECT_EQ(v1_saw(), seen + 1) << "the verdict of the old flow's answer, kept by the new flow\n"
                                  << slurp(node_log);
}

TEST_F(vnsconn_v1_sup, flow_notes_reach_a_version_1_node_in_32_byte_records)
{
    ASSERT_TRUE(wait_for([&] { return version(5) == 1; }, 40s)) << slurp(node_log) << f->dpa_log(h());
    pid_t echo = netns::spawn({"/usr/bin/socat", std::string("TCP-LISTEN:8090,bind=") + B_IP + ",reuseaddr,fork",
                               "EXEC:cat"},
                              b().ns);
    ASSERT_GT(echo, 0);
    kids.push_back(echo);
    ASSERT_TRUE(wait_for([&] {
        return netns::output("ip netns exec " + b().ns + " ss -Hltn 'sport = :8090'").find("8090") !=
               std::string::npos;
    }, 30s)) << "B's echo is not listening";

    // Handshake and one exchange through the node in version 1: both
    // directions' notes at ESTABLISHED (SYN sent, the other's SYN and its
    // own acknowledged).
    pid_t c = client(45610, "fin");
    ASSERT_TRUE(wait_for([&] {
        size_t est = 0;
        for (uint32_t fl : notes(45610))
            est += (fl & 0x25) == 0x25;
        return est >= 2;
    }, 30s)) << slurp(node_log).substr(0, 6000);
    // A FIN from each side, each acknowledged: the notes at CLOSED.
    end(45610, c);
    EXPECT_TRUE(wait_for([&] {
        size_t closed = 0;
        for (uint32_t fl : notes(45610))
            closed += (fl & 0x4A) == 0x4A;
        return closed >= 2;
    }, 30s)) << slurp(node_log).substr(0, 6000);

    // The window scales of the notes: A and B both offer one; with window
    // scaling off in A's stack its SYN has no window-scale option, and both
    // directions' scales are 0.
    bool scaled = false;
    for (uint32_t ws : notes(45610, "wscale"))
        scaled |= ws != 0;
    EXPECT_TRUE(scaled) << slurp(node_log).substr(0, 6000);
    ASSERT_EQ(nets.in(a().ns, "sysctl -qw net.ipv4.tcp_window_scaling=0"), 0);
    pid_t c2 = client(45611, "fin");
    ASSERT_TRUE(wait_for([&] { return notes(45611).size() >= 2; }, 30s)) << slurp(node_log).substr(0, 6000);
    for (uint32_t ws : notes(45611, "wscale"))
        EXPECT_EQ(ws, 0u) << slurp(node_log).substr(0, 6000);
    end(45611, c2);

    // Every notification a version-1 PDU of 28 header bytes and 32 per
    // record, its CRC right; every data PDU and response version 1.
    size_t pdus = 0;
    std::istringstream in(slurp(node_log));
    for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(line.find(" ver=2"), std::string::npos) << line;
        EXPECT_EQ(line.find("crc=bad"), std::string::npos) << line;
        if (line.rfind("notify ver=1 ", 0) != 0)
            continue;
        pdus++;
        const int records = atoi(word(line, "records").c_str()), len = atoi(word(line, "bytes").c_str());
        EXPECT_GE(records, 1) << line;
        EXPECT_EQ(len, 28 + 32 * records) << line;
    }
    EXPECT_GE(pdus, 2u);
    EXPECT_GE(node_saw(6, 8090), 1u) << slurp(node_log).substr(0, 4000);
    EXPECT_NE(slurp(node_log).find("response ver=1 action=1"), std::string::npos);
}

// A bulk TCP send from A's kernel, which hands its tap segments up to 64 KB
// (the tap's virtio-net header carries the segment size): toward node 5
// (MTU 1400, every packet of port 8092 to the node) each leaves as segments
// that fit the node, the node answers each, and B receives segments no
// larger than the node's MTU with valid TCP checksums (tshark's own check)
// and the stream whole.
TEST_F(vnsconn_sup, a_large_tcp_send_from_a_vm_reaches_the_node_as_segments_within_its_mtu)
{
    ASSERT_TRUE(wait_for([&] { return version(5) == 2; }, 40s)) << slurp(node_log) << f->dpa_log(h());
    const std::string got = f->dir + "/b8092.bin", pcap_a = f->dir + "/a8092.pcap", pcap_b8 = f->dir + "/b8092.pcap";
    pid_t sink = netns::spawn({"/usr/bin/socat", "-u", std::string("TCP-LISTEN:8092,bind=") + B_IP + ",reuseaddr",
                               "CREATE:" + got},
                              b().ns);
    ASSERT_GT(sink, 0);
    kids.push_back(sink);
    ASSERT_TRUE(wait_for([&] {
        return netns::output("ip netns exec " + b().ns + " ss -Hltn 'sport = :8092'").find("8092") !=
               std::string::npos;
    }, 30s)) << "B's receiver is not listening";
    netns::tcpdump at_a, at_b;
    // Large capture buffers: on a loaded machine a reader that falls behind
    // loses frames in the kernel, and the counts below would fall short.
    ASSERT_TRUE(at_a.start(a().ns, a().tap, "tcp port 8092", pcap_a, f->dir + "/a8092.err", 32768));
    ASSERT_TRUE(at_b.start(b().ns, b().tap, "tcp port 8092", pcap_b8, f->dir + "/b8092.err", 32768));
    std::this_thread::sleep_for(500ms);
    // 300,000 bytes in one write: the kernel's TSO on A's tap.
    nets.in(a().ns, "ethtool -K " + a().tap + " tso on gso on >/dev/null 2>&1");
    ASSERT_EQ(nets.in(a().ns, "/usr/bin/python3 -c \"import socket\ns=socket.create_connection(('" +
                                  std::string(B_IP) + "',8092),timeout=60)\ns.sendall(bytes(range(250))*1200)\n"
                                  "s.close()\""),
              0);
    // Each segment crosses the node and back, so a loaded machine takes long
    // over the stream: wait while it still grows, and give up only when it
    // stalls for a minute (TCP's retransmission back-off after a few losses
    // in a row passes half of that).
    bool whole = false;
    for (size_t last = 0;;) {
        whole = wait_for([&] { return slurp(got).size() >= 300000 || slurp(got).size() > last; }, 60s);
        size_t now = slurp(got).size();
        if (now >= 300000 || !whole || now == last) {
            whole = now >= 300000;
            break;
        }
        last = now;
    }
    if (!whole) {
        at_a.stop();
        at_b.stop();
    }
    ASSERT_TRUE(whole) << slurp(got).size() << "\n" << slurp(node_log).substr(0, 4000) << counters(5)
                       << netns::output("tshark -r " + pcap_a + " 2>&1 | head -30")
                       << netns::output("tshark -r " + pcap_b8 + " 2>&1 | head -30") << f->dpa_log(h()).substr(0, 3000);
    int st = 0;
    waitpid(sink, &st, 0);
    kids.erase(std::remove(kids.begin(), kids.end(), sink), kids.end());
    std::string want;
    for (int i = 0; i < 1200; i++)
        for (int k = 0; k < 250; k++)
            want.push_back((char)k);
    EXPECT_EQ(slurp(got), want) << "the stream whole and in order";
    // B's data frames with a right TCP checksum (tshark's own check): the
    // capture runs until it holds them all (it may trail the stream's end,
    // and a capture stopped drops what it has not read yet).
    auto good_at_b = [&] {
        return atoi(netns::output("tshark -r " + pcap_b8 + " -o tcp.check_checksum:TRUE -Y 'tcp.dstport == 8092 && "
                                  "tcp.len > 0 && tcp.checksum.status == 1' 2>/dev/null | wc -l")
                        .c_str());
    };
    wait_for([&] { return good_at_b() >= 200; }, 60s);
    at_a.stop();
    at_b.stop();
    auto lens = [&](const std::string &pcap, const std::string &filter) {
        return netns::output("tshark -r " + pcap + " -o tcp.check_checksum:TRUE -Y '" + filter +
                             "' -T fields -e frame.len 2>/dev/null | sort -n | tail -1");
    };
    // A's kernel sent frames larger than any MTU (its TSO).
    const int largest_at_a = atoi(lens(pcap_a, "tcp.dstport == 8092 && tcp.len > 0").c_str());
    EXPECT_GT(largest_at_a, 1514) << "no TSO on A's tap\n" << slurp(f->dir + "/a8092.err");
    // The node: the large sends as segments that fit it (inner frame at most
    // 1414 - 46 bytes of outer and service header), each with a right TCP
    // checksum; single full-size frames A sent unsegmented come as two
    // layer-2 fragments instead. How many of A's sends are large is A's
    // kernel's choice (after a loss its window, and with it its sends, may
    // shrink to one segment), so every large send A made that the node saw
    // gives at least one full segment: at least one in all.
    size_t segments = 0, bad = 0, over = 0;
    std::istringstream in(slurp(node_log));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("data ", 0) != 0 || line.find("proto=6 dport=8092 ") == std::string::npos ||
            line.find(" csum=") == std::string::npos)
            continue;
        const int len = atoi(word(line, "len").c_str());
        over += len > 1414 - 46;
        bad += line.find(" csum=1") == std::string::npos;
        segments += len == 1414 - 46;
    }
    EXPECT_GE(segments, 1u) << "full TSO segments\n" << slurp(node_log).substr(0, 3000);
    EXPECT_EQ(over, 0u) << segments << " full segments";
    EXPECT_EQ(bad, 0u) << segments << " full segments";
    // At B: every data frame with a right TCP checksum (tshark's own check).
    EXPECT_EQ(netns::output("tshark -r " + pcap_b8 + " -o tcp.check_checksum:TRUE -Y 'tcp.dstport == 8092 && "
                            "tcp.len > 0 && tcp.checksum.status != 1' 2>/dev/null | wc -l"),
              "0\n");
    // The stream is some 230 data frames at B: at least most of them
    // captured and checked (tcpdump's closing lines say what it captured and
    // what the kernel dropped).
    EXPECT_GE(good_at_b(), 150) << slurp(f->dir + "/b8092.err")
                                << netns::output("tshark -r " + pcap_b8 + " -Y 'tcp.dstport == 8092 && tcp.len > 0' "
                                                 "-T fields -e frame.len 2>/dev/null | sort -n | uniq -c");
}

// A TCP stream of full-size frames (no TSO on A's tap), each sent to node 5
// (MTU 1400) as two layer-2 fragments, while the node loses the later piece
// of the first 16 pairs: the host holds the first pieces on the flow, at
// most twelve, the oldest giving way to a new one, so A's retransmissions
// pair and join and the stream arrives whole. (Held for good, twelve lost
// partners would stop every later fragmented frame of the flow, and the
// stream with it.)
TEST_F(vnsconn_sup, a_tcp_stream_passes_a_node_that_loses_fragments)
{
    ASSERT_TRUE(wait_for([&] { return version(5) == 2; }, 40s)) << slurp(node_log) << f->dpa_log(h());
    const std::string got = f->dir + "/b8092.bin", pcap_a = f->dir + "/a8092.pcap";
    std::ofstream(f->dir + "/lose5") << "16\n";
    pid_t sink = netns::spawn({"/usr/bin/socat", "-u", std::string("TCP-LISTEN:8092,bind=") + B_IP + ",reuseaddr",
                               "CREATE:" + got},
                              b().ns);
    ASSERT_GT(sink, 0);
    kids.push_back(sink);
    ASSERT_TRUE(wait_for([&] {
        return netns::output("ip netns exec " + b().ns + " ss -Hltn 'sport = :8092'").find("8092") !=
               std::string::npos;
    }, 30s)) << "B's receiver is not listening";
    netns::tcpdump at_a;
    ASSERT_TRUE(at_a.start(a().ns, a().tap, "tcp port 8092", pcap_a, f->dir + "/a8092.err", 4096));
    nets.in(a().ns, "ethtool -K " + a().tap + " tso off gso off >/dev/null 2>&1");
    const auto t0 = std::chrono::steady_clock::now();
    // No time-out of the sender's own: A's retransmissions after the losses
    // back off for long on a loaded host, and the wait below bounds it all.
    const std::string client_err = f->dir + "/a8092.client.err";
    ASSERT_EQ(nets.in(a().ns, "/usr/bin/python3 -c \"import socket\ns=socket.create_connection(('" +
                                  std::string(B_IP) + "',8092),timeout=150)\ns.sendall(bytes(range(250))*400)\n"
                                  "s.close()\" 2>" + client_err),
              0)
        << slurp(client_err) << fstat(57) << " evicted\n"
        << netns::output("tshark -r " + pcap_a + " 2>&1 | tail -30");
    const bool whole = wait_for([&] { return slurp(got).size() >= 100000; }, 150s);
    at_a.stop();
    const std::string log = slurp(node_log);
    ASSERT_TRUE(whole) << slurp(got).size() << " of 100000 bytes\n"
                       << netns::output("tshark -r " + pcap_a + " 2>&1 | tail -30") << fstat(57) << " evicted\n"
                       << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int st = 0;
    waitpid(sink, &st, 0);
    kids.erase(std::remove(kids.begin(), kids.end(), sink), kids.end());
    std::string want;
    for (int i = 0; i < 400; i++)
        for (int k = 0; k < 250; k++)
            want.push_back((char)k);
    EXPECT_EQ(slurp(got), want) << "the stream whole and in order";
    EXPECT_EQ(occurrences(log, "\nlost seq="), 16u);
    // Twelve held pieces at most: at least four of the sixteen orphans gave
    // way to newer pieces (counted in the node's flow statistics).
    EXPECT_GE(fstat(57), 4u);
    EXPECT_LE(fstat(57), 16u);
    // A's frames full size, unsegmented: every data frame crossed as two
    // fragments.
    EXPECT_EQ(netns::output("tshark -r " + pcap_a + " -Y 'tcp.dstport == 8092 && tcp.len > 0' -T fields -e frame.len "
                            "2>/dev/null | sort -n | tail -1"),
              "1514\n");
    RecordProperty("stream_seconds", std::to_string(secs));
}

// Node 6 a firewall appliance (type 3) in A's and B's VLAN at 10.0.10.9,
// its namespace routing (the node program answers the service frames, its
// kernel forwards): A bound to path 7 {6}, then to path 8 {5, 6} with the
// appliance at position 1, then with node 5 bypassing traffic toward the
// appliance. Frames A sends to the appliance's MAC (B's address resolved to
// it in A's neighbour table) reach it in data PDUs with A's source MAC
// (stage 34's list stage), its permit sends the frame on to it and its
// kernel routes it to B; frames from A to B's own MAC skip the appliance
// (inside to inside), and a security gateway before the appliance sees
// them, or, when it bypasses appliance traffic, not those toward the
// appliance.
class vnszfw_sup : public vnsflow_sup {
protected:
    vnszfw_sup()
    {
        tag = "vnsz";
        scenario = "vnszfw";
        node6_pg = "zfw";
        node6_args = {"--zfw"};
        const std::string node5 = "vsnode=5,nvlan=100,swbd=100,addr=10.0.100.5,type=1,mtu=1400";
        defs = {"CONFIG=vlan=10;vlan=100;pp=2,name=svcnode,alias=svcnode,mode=2,admin=1,access=100;"
                "pp=4,name=zfw,alias=zfw,mode=2,admin=1,access=10;"
                "pp=1,name=web,alias=web,mode=2,admin=1,access=10,vsn=1;"
                "pp=3,name=plain,alias=plain,mode=2,admin=1,access=10,vsn=0;" +
                    UPLINK + ";" + node5 + ";vsnode=6,nvlan=10,swbd=10,addr=10.0.10.9,type=3;"
                    "svcpath=7,id=7,svcs=6/1/1;svcmap=1,path=7",
                "CHAIN_CFG=svcpath=8,id=8,svcs=5/1/1:6/1/2,zfw=1;svcmap=1,path=8",
                "BYPASS_CFG=" + node5 + ",bypass=1"};
        steps = {"chain", "bypass"};
    }
    const vm &zfw() { return vms[3]; }
    // A's frames to B's address go to the MAC given.
    void b_at(const std::string &mac)
    {
        ASSERT_EQ(nets.in(a().ns, "ip neigh replace " + std::string(B_IP) + " lladdr " + mac + " dev " + a().tap +
                                      " nud permanent"),
                  0);
    }
};

TEST_F(vnszfw_sup, a_firewall_appliance_gets_what_is_sent_to_it_and_a_security_gateway_bypasses_it)
{
    // The appliance's address answers the host's ARP (its node record is
    // resolved by it) before it is probed. An appliance starts at version 2,
    // so the probe's answer shows in the bitmap (0x04 until the node's 0x06):
    // until the host's ARP retry resolves it, its frames are switched.
    ASSERT_EQ(nets.in(zfw().ns, "ip addr add 10.0.10.9/24 dev " + zfw().tap), 0);
    ASSERT_TRUE(wait_for([&] {
        bytes b = vsn(6);
        return b.size() == 56 && b[27] == 2 && b[28] == 0x06;
    }, 60s)) << slurp(node6_log) << hexs(vsn(6));
    ASSERT_EQ(nets.in(zfw().ns, "sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf.all.send_redirects=0 "
                                "net.ipv4.conf." + zfw().tap + ".send_redirects=0"),
              0);

    // A to B's own MAC: inside to inside, the appliance is skipped.
    b_at(B_MAC);
    ASSERT_EQ(send_udp(5001, 2, 40301), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5001) >= 2; }, 10s)) << slurp(b_log) << slurp(node6_log) << counters(6);
    EXPECT_EQ(node_saw(17, 5001, -1, node6_log), 0u) << slurp(node6_log);

    // A to the appliance's MAC: the first datagram reaches it as a data PDU
    // from A's MAC; its permit (the host may apply it) sends each datagram
    // on to it and its kernel routes them to B.
    b_at(NODE6_MAC);
    ASSERT_EQ(send_udp(5005, 3, 40302), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5005) >= 3; }, 10s))
        << slurp(b_log) << slurp(node6_log) << counters(6) << hswlog("show all").substr(0, 60000);
    EXPECT_EQ(node_saw(17, 5005, -1, node6_log), 1u) << slurp(node6_log);
    EXPECT_NE(slurp(node6_log).find("data ver=2 path=7 pos=0 egress=0 new=1 proto=17 dport=5005"), std::string::npos)
        << slurp(node6_log);
    EXPECT_NE(slurp(node6_log).find(std::string("data from=") + A_MAC), std::string::npos) << slurp(node6_log);

    // Path 8 {5, 6}, the appliance at position 1: A to B's MAC visits the
    // gateway only; A to the appliance's MAC the gateway, then the appliance.
    go("chain");
    ASSERT_TRUE(step("chain"));
    ASSERT_TRUE(wait_for([&] { return version(5) == 2; }, 60s)) << slurp(node_log) << hexs(vsn(5));
    b_at(B_MAC);
    ASSERT_EQ(send_udp(5006, 1, 40303), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5006) >= 1; }, 10s)) << slurp(b_log) << slurp(node_log) << counters(5);
    EXPECT_EQ(node_saw(17, 5006), 1u) << slurp(node_log);
    EXPECT_EQ(node_saw(17, 5006, -1, node6_log), 0u) << slurp(node6_log);
    b_at(NODE6_MAC);
    ASSERT_EQ(send_udp(5007, 1, 40304), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5007) >= 1; }, 10s))
        << slurp(b_log) << slurp(node_log) << slurp(node6_log) << counters(5) << counters(6);
    EXPECT_EQ(node_saw(17, 5007), 1u) << slurp(node_log);
    EXPECT_NE(slurp(node6_log).find("data ver=2 path=8 pos=1 egress=0 new=0 proto=17 dport=5007"), std::string::npos)
        << slurp(node6_log);

    // The gateway bypassing appliance traffic: toward the appliance only the
    // appliance sees the flow.
    go("bypass");
    ASSERT_TRUE(step("bypass"));
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(send_udp(5004, 1, 40305), 0);
    ASSERT_TRUE(wait_for([&] { return b_got(5004) >= 1; }, 10s))
        << slurp(b_log) << slurp(node_log) << slurp(node6_log) << counters(5) << counters(6);
    EXPECT_EQ(node_saw(17, 5004), 0u) << slurp(node_log);
    EXPECT_EQ(node_saw(17, 5004, -1, node6_log), 1u) << slurp(node6_log);
}

}  // namespace
