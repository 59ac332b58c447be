// Flows through a service node on many switching threads (root): A's tap has
// 8 queues and B's 7, so 15 threads switch the host's frames at once (the
// node's tap one more). Both A's and B's profiles are bound to path 7
// {node 5}; the scapy node permits and lets the host apply its verdict.
// Once eight UDP flows have their verdicts, A sends on them and runs eight
// TCP streams (iperf3 -P 8) at once: every stream completes, every datagram
// arrives, the node sees only the TCP connections' first packets, and the
// host's lock-rank check finds nothing.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../portsec/portsec_host.h"
#include "child.h"

using namespace pstest;

namespace {

const char *const NODE5_MAC = "00:50:56:75:03:05";
const char *const A_MAC = "00:50:56:75:03:01";
const char *const B_MAC = "00:50:56:75:03:02";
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
// The scenario's later steps, never released here.
const std::string UNUSED = "vlan=100";

const char *const VERDICTS = "udp 5001 1 offload\n"
                             "tcp 5201 1 offload\n";

class vnsthreads_sup : public host_test {
protected:
    std::vector<pid_t> kids;
    std::string node_log, b_log;

    void SetUp() override
    {
        vm node(NODE5_MAC, "svcnode", 45), a(A_MAC, "web", 41), b(B_MAC, "plain", 42);
        a.queues = 8;
        b.queues = 7;
        ASSERT_NO_FATAL_FAILURE(start("vnst", "vnsflow",
                                      {"CONFIG=" + CONFIG, "BINDB_CFG=" + BINDB, "CHAIN_CFG=" + UNUSED,
                                       "TCPCHK_CFG=" + UNUSED, "FAILOPEN_CFG=" + UNUSED, "FAILCLOSED_CFG=" + UNUSED},
                                      {"bindb", "chain", "failopen", "failclosed", "tcpchk"}, {node, a, b}));
        node_log = f->dir + "/node5.log";
        b_log = f->dir + "/b.log";
        const std::string verdicts = f->dir + "/verdicts", bitmap = f->dir + "/bitmap";
        std::ofstream(verdicts) << VERDICTS;
        std::ofstream(bitmap) << "0x06\n";
        const std::string ready = f->dir + "/node5.ready";
        pid_t p = netns::spawn({"/usr/bin/python3", source("vns_node.py"), "--iface", vms[0].tap, "--mac", vms[0].mac,
                                "--log", node_log, "--bitmap", bitmap, "--ready", ready, "--verdicts", verdicts},
                               vms[0].ns);
        ASSERT_GT(p, 0);
        kids.push_back(p);
        ASSERT_TRUE(netns::wait_file(ready, {}, std::chrono::seconds(60))) << ready;
        ASSERT_EQ(nets.in(vms[0].ns, "ip addr add 10.0.100.5/24 dev " + vms[0].tap), 0);
        ASSERT_EQ(nets.in(vms[1].ns, "ip addr add 10.0.10.1/24 dev " + vms[1].tap), 0);
        ASSERT_EQ(nets.in(vms[2].ns, std::string("ip addr add ") + B_IP + "/24 dev " + vms[2].tap), 0);
        p = netns::spawn({"/usr/bin/python3", source("vns_flow_peer.py"), "listen", b_log, "5001"}, vms[2].ns);
        ASSERT_GT(p, 0);
        kids.push_back(p);
        ASSERT_TRUE(wait_for([&] { return slurp(b_log).find("ready") != std::string::npos; }, 30s));
    }
    void TearDown() override
    {
        for (pid_t p : kids) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        host_test::TearDown();
    }
    static std::string source(const std::string &name)
    {
        return std::string(fabric::source_dir()) + "/tests/system/vns/" + name;
    }
    static std::string slurp(const std::string &p)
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
    uint32_t version(uint32_t index)
    {
        bytes b = data("qk_vns_sdp_get_vsn_info key=" + std::to_string(index) + " out=56");
        return b.size() == 56 ? b[27] : ~0u;
    }
};

TEST_F(vnsthreads_sup, streams_from_many_queues_take_their_cached_verdicts_with_no_lock_out_of_rank)
{
    ASSERT_TRUE(wait_for([&] { return version(5) == 2; }, 60s)) << slurp(node_log) << f->dpa_log(h());
    go("bindb");
    ASSERT_TRUE(step("bindb"));
    pid_t srv = netns::spawn({"/usr/bin/iperf3", "-s", "-1", "-B", B_IP, "-p", "5201"}, vms[2].ns);
    ASSERT_GT(srv, 0);
    kids.push_back(srv);
    ASSERT_TRUE(wait_for([&] {
        return netns::output("ip netns exec " + vms[2].ns + " ss -Hltn 'sport = :5201'").find("5201") !=
               std::string::npos;
    }, 30s)) << "iperf3 on B is not listening";

    // Eight UDP flows: the first datagram of each visits the node at A's
    // ingress and at B's egress, whose verdicts the host then applies.
    auto send = [&](uint32_t i, uint32_t n, const std::string &gap) {
        return netns::spawn({"/usr/bin/python3", source("vns_flow_peer.py"), "send", B_IP, "5001", std::to_string(n),
                             std::to_string(41000 + i), gap, "200"},
                            vms[1].ns);
    };
    auto udp_at_node = [&] { return occurrences(slurp(node_log), "proto=17 dport=5001 "); };
    auto finish = [&](std::vector<pid_t> &senders) {
        for (pid_t s : senders) {
            int st = 1;
            waitpid(s, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        }
        senders.clear();
    };
    std::vector<pid_t> senders;
    for (uint32_t i = 0; i < 8; i++)
        senders.push_back(send(i, 1, "0"));
    finish(senders);
    ASSERT_TRUE(wait_for([&] { return occurrences(slurp(b_log), "udp 5001 ") >= 8; }, 30s)) << slurp(node_log);
    EXPECT_EQ(udp_at_node(), 16u) << slurp(node_log);

    // Then the eight flows' datagrams and eight TCP streams at once, over
    // all the queues: the streams complete, every datagram reaches B, and
    // the node sees no more of the UDP flows and only the first packets of
    // the TCP connections (SYN at A's ingress and at B's egress, nine
    // connections with iperf3's control one).
    for (uint32_t i = 0; i < 8; i++)
        senders.push_back(send(i, 40, "0.02"));
    EXPECT_EQ(nets.in(vms[1].ns, std::string("iperf3 -c ") + B_IP +
                                     " -p 5201 -P 8 -n 16M --connect-timeout 20000 >/dev/null"),
              0)
        << slurp(node_log).substr(0, 3000);
    finish(senders);
    EXPECT_TRUE(wait_for([&] { return occurrences(slurp(b_log), "udp 5001 ") >= 8 + 320; }, 60s))
        << occurrences(slurp(b_log), "udp 5001 ");
    EXPECT_EQ(udp_at_node(), 16u) << slurp(node_log);
    EXPECT_GE(occurrences(slurp(node_log), "proto=6 dport=5201 "), 9u);
    EXPECT_LE(occurrences(slurp(node_log), "proto=6 dport=5201 "), 40u) << slurp(node_log).substr(0, 4000);

    EXPECT_EQ(f->hostlog(h()).find("Lock rank violation"), std::string::npos) << f->hostlog(h()).substr(0, 4000);
    EXPECT_EQ(h().hswhost->all().find("ThreadSanitizer"), std::string::npos) << h().hswhost->all().substr(0, 8000);
}

}  // namespace
