// QoS from the supervisor on one fabric host (hswhost with the real modules
// and hswdpa under hswsup, scenario qos.scn): the QoS manager's class maps
// "voice" (RTP ports) and "class-default", the policy map "pm1" (voice
// marks DSCP 46, the default class is policed) and the profile "vm-qos"
// naming it for VM A's input (SAP 377, nodes from tests/support/supervisor
// /qosnode.py, zlib). A's frames to B, read by a listener on B's tap, come
// marked and policed; the agent's maps are read back through its debug
// FIFO with its counters; the counters reach the QoS manager (56339) from
// the statistics timer (hswdpa's clock under libfaketime) and on its
// requests (56338), which also clear them; a policy map sent before its
// class map waits for it, a class map for its ACL; a policy map re-sent
// with one class fewer drops that node; a class map renumbered keeps its
// row; hostile objects are refused; pm1 deleted under A's instance goes
// when A leaves its profile; hswdpa started anew cleans the data path, and
// killed in the middle of the next insertion's download, started again,
// cleans it again and downloads the same maps. Needs root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portsec_host.h"
#include "syshost.h"

using namespace pstest;

namespace {

const char *const IP[2] = {"10.99.0.1", "10.99.0.2"};

// Each UDP frame B's tap received: "udp ID TOS CHECKSUM-OK" (the IPv4 header
// checksum recomputed), or "arp TARGET".
const std::string LISTENER =
    "import socket,sys,struct\n"
    "def ck(h):\n"
    " s=sum(struct.unpack('!10H',h))\n"
    " while s>>16: s=(s&0xffff)+(s>>16)\n"
    " return s==0xffff\n"
    "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW,socket.htons(3))\n"
    "s.bind((sys.argv[1],0))\n"
    "o=open(sys.argv[2],'a',buffering=1)\n"
    "o.write('ready\\n')\n"
    "while True:\n"
    " f,a=s.recvfrom(4096)\n"
    " if a[2]==4 or len(f)<42: continue\n"
    " if f[12:14]==b'\\x08\\x00' and f[23]==17: o.write('udp %d %d %d\\n'%(int.from_bytes(f[18:20],'big'),f[15],ck(f[14:34])))\n"
    " elif f[12:14]==b'\\x08\\x06': o.write('arp %d.%d.%d.%d\\n'%tuple(f[38:42]))\n";

// The class maps and the policy map: the default class policed at 800
// kbit/s with bursts of 10,000 bytes, exceeding frames dropped.
const std::string VOICE = "qcmap=voice,gid=10,rtp=16384-32767";
const std::string DEFAULT = "qcmap=class-default,gid=11";
const std::string PM1 = "qpmap=pm1,gid=100,mark=10/46,police=11/200/800000/10000";

uint32_t be32(const bytes &b, size_t at)
{
    return at + 4 <= b.size() ? (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3]
                              : ~0u;
}
uint32_t be16(const bytes &b, size_t at) { return at + 2 <= b.size() ? (uint32_t)b[at] << 8 | b[at + 1] : ~0u; }
uint64_t be64(const bytes &b, size_t at) { return (uint64_t)be32(b, at) << 32 | be32(b, at + 4); }

// One counter record of a statistics entry: id, kind, its counters.
struct record {
    uint32_t id, kind;
    std::vector<uint64_t> counters;
};
// The records of the first entry of a statistics message (header 4 bytes,
// entry header 20, records {u32 id, u16 kind, u16 n, n x u64}).
std::vector<record> records_of(const bytes &m)
{
    std::vector<record> out;
    size_t at = 24;
    for (uint32_t i = 0; i < be32(m, 20) && at + 8 <= m.size(); i++) {
        record r = {be32(m, at), be16(m, at + 4), {}};
        uint32_t n = be16(m, at + 6);
        for (uint32_t k = 0; k < n; k++)
            r.counters.push_back(be64(m, at + 8 + 8 * k));
        at += 8 + 8 * n;
        out.push_back(r);
    }
    return out;
}

}  // namespace

class qos_sup : public host_test {
protected:
    std::string dir, heard;
    int changes = 0, fences = 0, sent_id = 100;
    syshost::fake_clock clock;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
        if (!clock.installed())
            GTEST_SKIP() << "libfaketime is not installed";
        o.dpa_env = {clock.env()};
        dir = "/tmp/hsw-qossup-" + std::to_string(getpid());
        netns::run("rm -rf " + dir + " && mkdir -p " + dir);
        std::string config = "vlan=10;" + VOICE + ";" + DEFAULT + ";" + PM1 +
                             ";pp=1,name=vm-qos,alias=vm-qos,mode=2,admin=1,access=10,qosin=pm1"
                             ";pp=2,name=plain,alias=plain,mode=2,admin=1,access=10";
        std::vector<std::string> steps;
        for (int n = 1; n <= 9; n++)
            steps.push_back("next" + std::to_string(n));
        for (int n = 1; n <= 8; n++)
            steps.push_back("ask" + std::to_string(n));
        steps.push_back("reinsert");
        steps.push_back("again");
        steps.push_back("again2");
        start("qs", "qos",
              {"CONFIG=" + config, "PARTIAL=" + VOICE + ";" + DEFAULT + ";qpmap=pmx,gid=400,mark=10/8", "OP1=56338", "OP2=56338", "OP3=56338", "OP4=56338", "OP5=56322", "OP6=56323",
               "OP7=56329", "OP8=56329"},
              steps,
              {vm("00:50:56:99:00:01", "vm-qos", 30), vm("00:50:56:99:00:02", "plain", 31)});
        if (HasFatalFailure() || IsSkipped())
            return;
        std::ofstream(dir + "/any.json") << "{\"class\":\"ipv4\",\"rules\":[{\"ranges\":[[0,4294967295],"
                                            "[0,4294967295],[0,255],[0,65535],[0,65535]],\"action\":1}]}";
        for (int i = 0; i < 2; i++)
            ASSERT_EQ(nets.in(vms[i].ns, std::string("ip addr add ") + IP[i] + "/24 dev " + vms[i].tap), 0);
        heard = dir + "/heard";
        netns::run("ip netns exec " + vms[1].ns + " /usr/bin/python3 -c \"" + LISTENER + "\" " + vms[1].tap + " " +
                   heard + " > /dev/null 2>&1 & echo $! > " + heard + ".pid");
        ASSERT_TRUE(wait_for([&] { return read(heard).find("ready\n") != std::string::npos; }, 30s));
    }
    void TearDown() override
    {
        if (!heard.empty())
            netns::run("pkill -x python3 -F " + heard + ".pid 2>/dev/null");
        host_test::TearDown();
        if (!dir.empty())
            netns::run("rm -rf " + dir);
    }
    static std::string read(const std::string &p)
    {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void change(const std::string &words)
    {
        changes++;
        std::string next = file.at("next" + std::to_string(changes));
        {
            std::ofstream(next + ".tmp") << words << "\n";
        }
        ASSERT_EQ(rename((next + ".tmp").c_str(), next.c_str()), 0);
        ASSERT_TRUE(step("changed" + std::to_string(changes))) << sup.all();
    }
    // n UDP frames of size bytes from A to B with that destination port
    // (IP ids from sent_id on) as fast as scapy sends them, then an ARP
    // fence; the lines B heard for those ids.
    std::vector<std::string> send_udp(uint32_t dport, int n, int size)
    {
        int first = sent_id;
        sent_id += n;
        std::string fence = "10.99.7." + std::to_string(++fences);
        std::string py = dir + "/send.py";
        std::ofstream(py) << "import time\nfrom scapy.all import *\nconf.verb=0\n"
                          << "f=[Ether(src='" << vms[0].mac << "',dst='" << vms[1].mac << "')/IP(src='" << IP[0]
                          << "',dst='" << IP[1] << "',id=i)/UDP(sport=5000,dport=" << dport << ")/Raw(b'q'*" << size
                          << ") for i in range(" << first << "," << first + n << ")]\n"
                          << "sendp(f,iface='" << vms[0].tap << "')\ntime.sleep(0.5)\n"
                          << "f=[Ether(src='" << vms[0].mac << "',dst='ff:ff:ff:ff:ff:ff')/ARP(op=1,hwsrc='"
                          << vms[0].mac << "',psrc='" << IP[0] << "',pdst='" << fence << "')]\n"
                          << "sendp(f,iface='" << vms[0].tap << "')\n";
        EXPECT_EQ(nets.in(vms[0].ns, "/usr/bin/python3 " + py), 0);
        EXPECT_TRUE(wait_for([&] { return read(heard).find("arp " + fence + "\n") != std::string::npos; }, 30s))
            << "fence " << fence << "\n" << f->dpa_log(h());
        std::vector<std::string> got;
        std::istringstream in(read(heard));
        for (std::string line; std::getline(in, line);) {
            int id = 0, tos = 0, ok = 0;
            if (sscanf(line.c_str(), "udp %d %d %d", &id, &tos, &ok) == 3 && id >= first && id < first + n)
                got.push_back(line);
        }
        return got;
    }
    // A FIFO command's output; under load the exchange is repeated with
    // longer gaps until it is whole (its "#byeBye#" end).
    std::string fifo(const std::string &cmd)
    {
        std::string out;
        for (const char *gap : {"1", "2", "3"}) {
            out = netns::output("timeout 90 bash " + std::string(fabric::source_dir()) +
                                "/tests/support/system/dpafifo.sh " + h().root + " '" + cmd + "' " + gap);
            if (out.find("#byeBye#") != std::string::npos)
                break;
        }
        return out;
    }
    // The agent's lines in the data path's event log (its debug traces once
    // "debug qkqosagent all" was given).
    std::string agent_log()
    {
        return netns::output("HSW_HOST_ROOT=" + h().root + " " + hostproc::build_dir() +
                             "/bin/hswlog show all 2>&1 | grep -i qos | tail -100");
    }
    // The statistics messages (56339) the supervisor received of a report
    // kind (1 and 2 periodic, others the requests').
    std::vector<bytes> stats(std::initializer_list<uint32_t> kinds)
    {
        std::vector<bytes> out;
        for (const bytes &m : answers(sup.all(), 56339))
            for (uint32_t k : kinds)
                if (be16(m, 2) == k)
                    out.push_back(m);
        return out;
    }
    // The QoS manager's message n (its opcode OPn), its payload in hex.
    void send_ask(int n, const std::string &payload)
    {
        std::string f = file.at("ask" + std::to_string(n));
        {
            std::ofstream(f + ".tmp") << payload << "\n";
        }
        ASSERT_EQ(rename((f + ".tmp").c_str(), f.c_str()), 0);
        ASSERT_TRUE(step("asked" + std::to_string(n))) << sup.all();
    }
    // A statistics request: entries {use 1, clear, 0, 0, if_index as the
    // host stores it, root} behind {count, clear, 0, type 7}.
    void ask(int n, uint32_t count, uint32_t clear, uint32_t ifindex, const std::string &tail = "")
    {
        char head[32];
        snprintf(head, sizeof head, "%04x%04x0000%04x", count, clear, 7u);
        char entry[64];
        snprintf(entry, sizeof entry, "01000000%02x%02x%02x%02x11223344", ifindex & 0xff, ifindex >> 8 & 0xff,
                 ifindex >> 16 & 0xff, ifindex >> 24);
        send_ask(n, std::string(head) + (tail.empty() ? entry : tail));
    }
    static int tos_of(const std::string &line)
    {
        int id, tos, ok;
        return sscanf(line.c_str(), "udp %d %d %d", &id, &tos, &ok) == 3 ? tos : -1;
    }
    static bool ck_of(const std::string &line) { return line.size() > 2 && line.back() == '1'; }
};

TEST_F(qos_sup, the_supervisors_policy_map_marks_and_polices_the_vms_frames)
{
    // The download: the class maps, then pm1 in a session of its own on
    // table 1 (its policer, its policy, both class maps as nodes); A's port
    // asked for pm1 (notification 44) and got its instance.
    EXPECT_GE(op_count(230), 3u);
    EXPECT_EQ(op_count(200), 1u);
    EXPECT_EQ(op_count(203), 3u);
    EXPECT_EQ(op_count(205), 1u) << f->dpa_log(h());
    EXPECT_GE(op_count(231), 1u);
    EXPECT_GE(op_count(207), 1u);
    std::string pids = fifo("dump qos policy map");
    EXPECT_NE(pids.find("       0        100   0\n"), std::string::npos) << pids;
    std::string nodes = fifo("dump qos nodes map");
    for (const char *row : {" 200    1   0\n", "  10    1   0\n", "  11    1   0\n"})
        EXPECT_NE(nodes.find(row), std::string::npos) << row << nodes;
    // The agent's counters: the sessions opened and committed so far, the
    // failure blocks; cleared, they read 0.
    std::string dbg = fifo("show qosagent debug stats");
    EXPECT_NE(dbg.find("QOS Agent Session Stats: \n"), std::string::npos) << dbg;
    EXPECT_NE(dbg.find("QOS Agent Failure Stats: \n"), std::string::npos) << dbg;
    EXPECT_EQ(dbg.find("    Session Open                       :  0\n"), std::string::npos) << dbg;
    EXPECT_NE(dbg.find("    Session Commit                     :  "), std::string::npos) << dbg;
    EXPECT_NE(dbg.find("    Session Replace Plcy Node Failure  :  0\n    Session Replace Plcy Node Ignored  :  0\n"),
              std::string::npos)
        << dbg;
    EXPECT_NE(dbg.find("  Ignoring Add Plcy Node               :  0\n"), std::string::npos) << dbg;
    fifo("clear qosagent debug stats");
    dbg = fifo("show qosagent debug stats");
    EXPECT_NE(dbg.find("    Session Open                       :  0\n"), std::string::npos) << dbg;
    EXPECT_NE(dbg.find("    Session Commit                     :  0\n"), std::string::npos) << dbg;

    // RTP frames are marked DSCP 46 (TOS 184) with a good header checksum.
    std::vector<std::string> rtp = send_udp(20000, 5, 100);
    ASSERT_EQ(rtp.size(), 5u) << f->dpa_log(h());
    for (const std::string &l : rtp) {
        EXPECT_EQ(tos_of(l), 46 << 2) << l;
        EXPECT_TRUE(ck_of(l)) << l;
    }
    // The default class keeps its TOS and is cut by its policer: of 200
    // frames of 1,000 bytes in one burst, about the 10,000-byte bucket's
    // worth passes. A list of frames is charged whole, so on a loaded host
    // (longer lists) fewer may pass, never none.
    std::vector<std::string> bulk = send_udp(80, 200, 1000);
    EXPECT_GT(bulk.size(), 0u);
    EXPECT_LT(bulk.size(), 100u);
    for (const std::string &l : bulk)
        EXPECT_EQ(tos_of(l), 0) << l;

    // The statistics timer (20-29 s of hswdpa's clock) reports A's input
    // instance: its interface index and kind, format 2, first report; the
    // voice class matched the five RTP frames, the default class the bulk
    // frames, whose policer let some conform and cut the rest.
    std::string said = hswcmd("set qos statistics enable");
    ASSERT_EQ(host_word("qk_qos_get_stat_state out=4"), 1u) << said;
    clock.set_offset(31);
    ASSERT_TRUE(wait_for([&] { return !stats({1, 2}).empty(); }, 20s)) << agent_log();
    bytes rep = stats({1, 2})[0];
    EXPECT_EQ(be16(rep, 0), 1u);
    EXPECT_EQ(be16(rep, 2), 2u) << "the first complete cycle reports kind 2";
    EXPECT_EQ(be32(rep, 4), vms[0].veth);
    EXPECT_EQ(be32(rep, 8), 1u);
    EXPECT_EQ(rep[12], 2u);
    EXPECT_EQ(rep[13], 1u);
    EXPECT_EQ(be32(rep, 16), 0u);
    std::vector<record> rs = records_of(rep);
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[0].id, 10u);
    EXPECT_EQ(rs[0].kind, 1u);
    EXPECT_EQ(rs[0].counters.at(0), 5u) << "the voice class: the RTP frames sent";
    EXPECT_EQ(rs[1].id, 11u);
    EXPECT_GE(rs[1].counters.at(0), 200u);
    EXPECT_EQ(rs[2].id, 200u);
    EXPECT_EQ(rs[2].kind, 4u);
    EXPECT_GT(rs[2].counters.at(0), 0u);
    EXPECT_GT(rs[2].counters.at(1) + rs[2].counters.at(2), 0u) << "the frames past the bucket";
    EXPECT_EQ(rep.size(), 4u + 20 + 56 * 2 + 32);

    // The QoS manager's request: the same counts, the entry's root echoed,
    // its first eight bytes 0, the request's type in the header; a clear
    // answers nothing and zeroes them; 1,000 entries claimed in 20 bytes
    // are refused.
    ask(1, 1, 0, vms[0].veth);
    ASSERT_TRUE(wait_for([&] { return stats({7}).size() == 1; }, 30s)) << agent_log();
    bytes a = stats({7})[0];
    EXPECT_EQ(be16(a, 0), 1u);
    EXPECT_EQ(be32(a, 4), 0u);
    EXPECT_EQ(be32(a, 8), 0u);
    EXPECT_EQ(a[13], 0u) << "reported before";
    EXPECT_EQ(be32(a, 16), 0x11223344u);
    std::vector<record> ra = records_of(a);
    ASSERT_EQ(ra.size(), 3u);
    EXPECT_EQ(ra[0].counters.at(0), 5u);
    EXPECT_GE(ra[1].counters.at(0), rs[1].counters.at(0));
    ask(2, 1, 1, vms[0].veth);
    ask(3, 1, 0, vms[0].veth);
    ASSERT_TRUE(wait_for([&] { return stats({7}).size() == 2; }, 30s)) << agent_log();
    std::vector<record> rc = records_of(stats({7})[1]);
    ASSERT_EQ(rc.size(), 3u);
    EXPECT_EQ(rc[0].counters.at(0), 0u);
    EXPECT_LT(rc[1].counters.at(0), 10u) << "cleared: at most what A sent since";
    EXPECT_EQ(rc[2].counters.at(1), 0u);
    ask(4, 1000, 0, 0, "010000000000000000000000");
    EXPECT_FALSE(wait_for([&] { return stats({7}).size() > 2; }, 3s));

    // The table maps: 56322 stores types 13 and 1 (maps 3 and 13, op 243),
    // skips a map of 10 bytes and one of type 5, and answers 32 bytes with
    // the header's words 4 and 8 and the last type read; 56323 stores and
    // answers nothing.
    auto map_tlv = [](uint32_t type, size_t len) {
        char h[16];
        snprintf(h, sizeof h, "%04x%04x", type, (unsigned)len);
        return std::string(h) + std::string(2 * len, '7');
    };
    uint32_t maps = op_count(243);
    send_ask(5, "00000000aaaaaaaabbbbbbbb00000000" "00000004" + map_tlv(13, 72) + map_tlv(1, 72) + map_tlv(14, 10) +
                    map_tlv(5, 72));
    ASSERT_TRUE(wait_for([&] { return !answers(sup.all(), 56322).empty(); }, 30s)) << agent_log();
    bytes g = answers(sup.all(), 56322)[0];
    ASSERT_EQ(g.size(), 32u);
    EXPECT_EQ(be32(g, 0), 0u);
    EXPECT_EQ(be32(g, 8), 0xaaaaaaaau);
    EXPECT_EQ(be32(g, 12), 5u);
    EXPECT_EQ(be32(g, 16), 0xbbbbbbbbu);
    EXPECT_EQ(op_count(243), maps + 2);
    send_ask(6, "00000000aaaaaaaabbbbbbbb00000000" "00000001" + map_tlv(22, 72));
    EXPECT_TRUE(wait_for([&] { return op_count(243) == maps + 3; }, 30s));
    EXPECT_EQ(answers(sup.all(), 56322).size(), 1u);

    // Fair queuing on (56329): "DQ_Timer" runs its pass every 3 s of
    // hswdpa's clock; off, it stops.
    // Each pass is the data path's op 537, counted there (the agent's
    // debug trace of it can be lost in a busy event log).
    const uint32_t OP_DFQ_PASS = 537;
    uint32_t passes = op_count(OP_DFQ_PASS);
    send_ask(7, "01000000");
    clock.set_offset(41);
    EXPECT_TRUE(wait_for([&] { return op_count(OP_DFQ_PASS) > passes; }, 30s)) << agent_log();
    send_ask(8, "00000000");
    // The supervisor's step comes before hswdpa has read the "off": a pass
    // may still run meanwhile. Once off, none comes for over two periods.
    uint32_t ran = op_count(OP_DFQ_PASS);
    auto quiet_since = std::chrono::steady_clock::now();
    for (auto until = quiet_since + 60s;
         std::chrono::steady_clock::now() < until && std::chrono::steady_clock::now() - quiet_since < 7s;) {
        std::this_thread::sleep_for(200ms);
        uint32_t n = op_count(OP_DFQ_PASS);
        if (n != ran) {
            ran = n;
            quiet_since = std::chrono::steady_clock::now();
        }
    }
    ASSERT_GE(std::chrono::steady_clock::now() - quiet_since, 7s) << "the passes go on after \"off\"";
    clock.set_offset(51);
    EXPECT_FALSE(wait_for([&] { return op_count(OP_DFQ_PASS) > ran; }, 5s));

    // pm1 re-sent without its mark: the voice class node leaves the policy
    // (op 204), pm1 keeps local id 0; RTP frames are no longer marked.
    uint32_t dels = op_count(204);
    change("qpmap=pm1,gid=100,police=11/200/800000/10000");
    EXPECT_GT(op_count(204), dels) << agent_log();
    EXPECT_NE(fifo("dump qos policy map").find("       0        100   0\n"), std::string::npos);
    EXPECT_EQ(fifo("dump qos nodes map").find("  10    1   0\n"), std::string::npos);
    rtp = send_udp(20000, 3, 100);
    ASSERT_EQ(rtp.size(), 3u);
    EXPECT_EQ(tos_of(rtp[0]), 0) << rtp[0];

    // A policy map before its class map waits for it; the class map's
    // commit installs it.
    uint32_t adds = op_count(200);
    change("qpmap=pm2,gid=101,mark=12/10");
    EXPECT_EQ(op_count(200), adds);
    change("qcmap=late,gid=12,rtp=1000-1999;"
           "qpmap=bad1,gid=102,blob=00000000;qpmap=bad2,gid=103,mark=10/1,corrupt=1;"
           "qpmap=bad3,gid=104,mark=10/1,nodes=65;qpmap=bad4,gid=105,mark=10/1,extra=4000");
    EXPECT_EQ(op_count(200), adds + 1) << f->dpa_log(h());
    std::string p2 = fifo("dump qos policy map");
    EXPECT_NE(p2.find("        101   0\n"), std::string::npos) << p2;
    for (const char *g : {"102", "103", "104", "105"})
        EXPECT_EQ(p2.find(std::string("        ") + g + "   0\n"), std::string::npos) << g << p2;
    std::vector<uint32_t> st = update_statuses(answers(sup.all(), 235522).back());
    ASSERT_EQ(st.size(), 5u);
    EXPECT_EQ(st[0], 0u);
    for (size_t i = 1; i < st.size(); i++)
        EXPECT_NE(st[i], 0u) << "object " << i;
    // A class map claiming 255 filters and carrying one: the data path
    // refuses the node; one claiming 1,000 ranges and carrying one cannot be
    // decoded. The policy maps over them fail.
    uint32_t nodes_refused = op_count(203);
    change("qcmap=bad5,gid=14,rtp=1000-1999,fcount=255;qpmap=bad7,gid=107,mark=14/1;"
           "qcmap=bad6,gid=15,rtp=1000-1999,rcount=1000;qpmap=bad8,gid=108,mark=15/1");
    st = update_statuses(answers(sup.all(), 235522).back());
    ASSERT_EQ(st.size(), 4u);
    EXPECT_EQ(st[0], 0u);
    EXPECT_NE(st[1], 0u);
    EXPECT_EQ(st[2], 0u);
    EXPECT_NE(st[3], 0u);
    EXPECT_GT(op_count(203), nodes_refused);

    // A class map naming an ACL not installed waits, and the policy map over
    // it with it; the ACL's commit installs both.
    adds = op_count(200);
    fifo("debug qkqosagent all");
    change("qcmap=aclc,gid=13,acls=any;qpmap=pm3,gid=106,mark=13/20");
    EXPECT_EQ(op_count(200), adds) << agent_log();
    EXPECT_EQ(fifo("dump qos policy map").find("        106   0\n"), std::string::npos);
    change("acl=any,spec=" + dir + "/any.json,gid=8,root=6");
    EXPECT_TRUE(wait_for([&] { return op_count(200) == adds + 1; }, 30s)) << agent_log();
    EXPECT_NE(fifo("dump qos policy map").find("        106   0\n"), std::string::npos);
    fifo("debug qkqosagent default");

    // class-default under a new global id keeps its local row, renumbered;
    // its node and A's instance are installed again, the default class is
    // still policed.
    auto row_of = [&](const std::string &nodes_map, const char *gid) {
        std::istringstream in(nodes_map);
        for (std::string line; std::getline(in, line);) {
            size_t colon = line.find(": ");
            int id = -1, g = -1, refs = -1, tbl = -1;
            if (sscanf(line.c_str() + (colon == std::string::npos ? 0 : colon + 2), "%d %d %d %d", &id, &g, &refs,
                       &tbl) == 4 &&
                g == atoi(gid))
                return id;
        }
        return -1;
    };
    int default_row = row_of(fifo("dump qos nodes map"), "11");
    ASSERT_GE(default_row, 0);
    uint32_t node_adds = op_count(203), inst_adds = op_count(205);
    change("qcmap=class-default,gid=21");
    std::string renumbered = fifo("dump qos nodes map");
    EXPECT_EQ(row_of(renumbered, "21"), default_row) << renumbered;
    EXPECT_EQ(row_of(renumbered, "11"), -1) << renumbered;
    EXPECT_GT(op_count(203), node_adds);
    EXPECT_GT(op_count(205), inst_adds) << agent_log();
    bulk = send_udp(80, 200, 1000);
    EXPECT_GT(bulk.size(), 0u);
    EXPECT_LT(bulk.size(), 100u);

    // The supervisor inserts the module again and sends its configuration
    // anew, as after a restart of its own: the maps take it in place (pm1
    // marks the voice class again, class-default is 11 again) and A's
    // instance stays with them.
    go("reinsert");
    ASSERT_TRUE(step("reinserted")) << sup.all();
    EXPECT_NE(fifo("dump qos policy map").find("       0        100   0\n"), std::string::npos);
    EXPECT_EQ(row_of(fifo("dump qos nodes map"), "11"), default_row);
    rtp = send_udp(20000, 3, 100);
    ASSERT_EQ(rtp.size(), 3u) << f->dpa_log(h());
    for (const std::string &l : rtp)
        EXPECT_EQ(tos_of(l), 46 << 2) << l;
    bulk = send_udp(80, 200, 1000);
    EXPECT_GT(bulk.size(), 0u);
    EXPECT_LT(bulk.size(), 100u);

    // A table's 129th policy is refused: the QoS error report reaches the
    // supervisor's syslog (SAP 52) as QOSMGR_DPA_MSG; the 125 before it
    // (with pm1, pm2 and pm3) install.
    std::string many;
    for (int i = 1; i <= 126; i++)
        many += (i > 1 ? ";" : "") + std::string("qpmap=p") + std::to_string(i) + ",gid=" + std::to_string(1000 + i) +
                ",mark=10/" + std::to_string(i % 64);
    change(many);
    std::vector<uint32_t> sts = update_statuses(answers(sup.all(), 235522).back());
    ASSERT_EQ(sts.size(), 126u);
    for (size_t i = 0; i + 1 < sts.size(); i++)
        EXPECT_EQ(sts[i], 0u) << "p" << i + 1;
    EXPECT_NE(sts.back(), 0u);
    bool reported = false;
    for (const bytes &m : answers(sup.all(), 0)) {
        std::string text(m.begin(), m.end());
        reported = reported || (text.find("QOSMGR_DPA_MSG") != std::string::npos &&
                                text.find("Hit the max limit on number of policies per HSW") != std::string::npos);
    }
    EXPECT_TRUE(reported) << sup.all().substr(0, 4000);

    // pm1 deleted while A's instance holds it stays; A leaving its profile
    // detaches it from A's input (op 900) and the last instance gone takes
    // the policy with it (op 202).
    uint32_t policy_dels = op_count(202), aborts = op_count(208);
    change("qos-del=3:pm1");
    EXPECT_NE(fifo("dump qos policy map").find("       0        100   0\n"), std::string::npos);
    EXPECT_EQ(op_count(202), policy_dels);
    uint32_t detaches = op_count(900);
    ASSERT_NE(fabric::fabric::ctl(h(), "port remove " + vms[0].name).find("ok"), std::string::npos);
    EXPECT_TRUE(wait_for([&] { return op_count(900) > detaches; }, 20s)) << f->dpa_log(h());
    EXPECT_TRUE(wait_for([&] { return op_count(202) > policy_dels; }, 30s)) << agent_log();
    // The refused policy left its session failed: the next session, the
    // instance's removal, aborts it (208) before it opens afresh.
    EXPECT_EQ(op_count(208), aborts + 1) << agent_log();
    EXPECT_EQ(fifo("dump qos policy map").find("        100   0\n"), std::string::npos);

    // hswdpa killed and started again: its start switches the data path's
    // lookup off (374), cleans tables 0-3 (372) and the queues (554).
    uint32_t switches = op_count(374), cleans = op_count(372), queues = op_count(554);
    f->kill_dpa(h());
    ASSERT_TRUE(f->start_dpa(h()));
    go("again");
    ASSERT_TRUE(step("partial")) << sup.all() << f->dpa_log(h());
    EXPECT_GE(op_count(374), switches + 1);
    EXPECT_GE(op_count(372), cleans + 4);
    EXPECT_GE(op_count(554), queues + 1);
    // Killed again in the middle of the next module insertion's download
    // (started, pmx in, not ended): the start cleans what it left, the
    // following insertion's download gives the first download's maps.
    EXPECT_TRUE(wait_for([&] { return fifo("dump qos policy map").find("        400   0\n") != std::string::npos; },
                         10s));
    switches = op_count(374), cleans = op_count(372), queues = op_count(554);
    f->kill_dpa(h());
    ASSERT_TRUE(f->start_dpa(h()));
    go("again2");
    ASSERT_TRUE(step("rejoined")) << sup.all() << f->dpa_log(h());
    EXPECT_GE(op_count(374), switches + 1);
    EXPECT_GE(op_count(372), cleans + 4);
    EXPECT_GE(op_count(554), queues + 1);
    EXPECT_TRUE(wait_for([&] { return fifo("dump qos policy map").find("       0        100   0\n") != std::string::npos; },
                         10s))
        << fifo("dump qos policy map");
    std::string pids_after = fifo("dump qos policy map");
    for (const char *g : {"101", "400"})
        EXPECT_EQ(pids_after.find(std::string("        ") + g + "   0\n"), std::string::npos) << g << pids_after;
    nodes = fifo("dump qos nodes map");
    for (const char *row : {" 200    1   0\n", "  10    1   0\n", "  11    1   0\n"})
        EXPECT_NE(nodes.find(row), std::string::npos) << row << nodes;
}
