// A layer-3 service node on one host set up the operator's way under the
// test supervisor (scenario vnsl3.scn): node 8 in layer-3 mode at
// 10.0.50.100 on path 12, the VM on "web" bound to it, a vmknic of the
// profile with the L3 service capability holding 10.0.50.1 in the host's
// namespace. The node is vns_node.py --udp in a VLAN-10 namespace: the
// headers travel in UDP datagrams on port 19999. On the host's virtual clock
// the host pings the node each period until an answer marks it up, probes
// its version over UDP, and marks it down after four silent periods. VMs A
// (on web) and B send through it: a datagram over the vmknic's MTU leaves
// as two IPv4 fragments, or, with the node's fragmentation check 0, is
// answered with ICMP too-big. A node with no header version in common
// follows its fail mode. Needs root.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "../portsec/portsec_host.h"
#include "child.h"
#include "tcpdump.h"

using namespace pstest;

namespace {

const char *const NODE_MAC = "00:50:56:75:03:08";
const char *const WEB_MAC = "00:50:56:75:03:01";
const char *const VMK_MAC = "00:50:56:75:03:fe";
const char *const B_MAC = "00:50:56:75:03:02";

const std::string UPLINK = std::string("pp=9,name=uplink,alias=") + fabric::SYSTEM_PROFILE +
                           ",mode=1,admin=1,native=10,allowed=10";
const std::string CONFIG = "vlan=10;"
                           "pp=1,name=web,alias=web,mode=2,admin=1,access=10,vsn=1;"
                           "pp=2,name=l3node,alias=l3node,mode=2,admin=1,access=10;"
                           "pp=3,name=svcl3,alias=svcl3,mode=2,admin=1,access=10,cap=4;"
                           "pp=4,name=plain,alias=plain,mode=2,admin=1,access=10;" +
                           UPLINK +
                           ";vsnode=8,l3=1,addr=10.0.50.100,type=1,mtu=1400,fragcheck=1;"
                           "svcpath=12,id=12,svcs=8/1/1;svcmap=1,path=12";
// Node 8 with its fragmentation check 0: a packet over its MTU is answered
// with ICMP too-big.
const std::string NOFRAG = "vsnode=8,l3=1,addr=10.0.50.100,type=1,mtu=1400,fragcheck=0";
// And failing open.
const std::string FAILOPEN = NOFRAG + ",fail=1";

class vnsl3_sup : public host_test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start("vnl3", "vnsl3", {"CONFIG=" + CONFIG, "NOFRAG_CFG=" + NOFRAG, "FAILOPEN_CFG=" + FAILOPEN},
                                      {"nofrag", "failopen"},
                                      {{NODE_MAC, "l3node", 45}, {WEB_MAC, "web", 41}, {B_MAC, "plain", 42}}));
        const vm &node = vms[0];
        ASSERT_EQ(nets.in(node.ns, "ip addr add 10.0.50.100/24 dev " + node.tap), 0);
        // The vmknic's tap in the host's namespace holds the address the
        // host reaches the node from.
        ASSERT_EQ(nets.in(h().ns, std::string("sh -c 'ip tuntap add dev vmk31 mode tap && ip link set vmk31 address ") +
                                      VMK_MAC + " && ip addr add 10.0.50.1/24 dev vmk31 && ip link set vmk31 up'"),
                  0);
        // B's tap sees what the vmknic announces once it is an L3 service
        // interface.
        rarp_pcap = f->dir + "/b-rarp.pcap";
        ASSERT_TRUE(dump_rarp.start(vms[2].ns, vms[2].tap, "rarp or (vlan and rarp)", rarp_pcap,
                                    f->dir + "/tcpdump-rarp.err"));
        std::string out = fabric::fabric::ctl(
            h(), std::string("vnic add vmk31 backend=tap:vmk31 mac=") + VMK_MAC + " dvport=61 pg=svcl3");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        log = f->dir + "/node8.log";
        quiet = f->dir + "/node8.silent";
        bitmap = f->dir + "/node8.bitmap";
        std::ofstream(bitmap) << "0x06\n";
        std::ofstream(quiet).put('\n');
        pcap = f->dir + "/node8.pcap";
        ASSERT_TRUE(dump.start(node.ns, node.tap, "udp port 19999", pcap, f->dir + "/tcpdump.err"));
        const std::string ready = f->dir + "/node8.ready";
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(fabric::source_dir()) +
                                                                 "/tests/system/vns/vns_node.py",
                                         "--udp", "--iface", node.tap, "--mac", node.mac, "--log", log,
                                         "--silent-file", quiet, "--bitmap", bitmap, "--ready", ready, "--stop", f->dir + "/node8.stop"};
        // UDP to 5010 permitted for the host to apply to the rest of the
        // flow, every other packet permitted alone.
        std::ofstream(f->dir + "/verdicts") << "udp 5010 1 offload\n";
        argv.push_back("--verdicts");
        argv.push_back(f->dir + "/verdicts");
        pid = netns::spawn(argv, node.ns);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(netns::wait_file(ready, {}, std::chrono::seconds(60))) << ready;
        // The web VM A and B on VLAN 10; B logs the datagrams it gets.
        ASSERT_EQ(nets.in(vms[1].ns, "ip addr add 10.0.50.11/24 dev " + vms[1].tap), 0);
        ASSERT_EQ(nets.in(vms[2].ns, "ip addr add 10.0.50.12/24 dev " + vms[2].tap), 0);
        b_log = f->dir + "/b.log";
        peer = netns::spawn({"/usr/bin/python3", peer_script(), "listen", b_log, "5008", "5010"}, vms[2].ns);
        ASSERT_GT(peer, 0);
        ASSERT_TRUE(wait_for([&] { return slurp(b_log).find("ready") != std::string::npos; }, 20s));
    }
    static std::string peer_script()
    {
        return std::string(fabric::source_dir()) + "/tests/system/vns/vns_flow_peer.py";
    }
    void TearDown() override
    {
        for (pid_t p : {pid, peer}) {
            if (p > 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
        dump.stop();
        dump_a.stop();
        host_test::TearDown();
    }
    std::string slurp(const std::string &p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    size_t count(const std::string &text)
    {
        return occurrences(slurp(log), text);
    }
    size_t pings() { return count("ping ver="); }
    bytes vsn() { return data("qk_vns_sdp_get_vsn_info key=8 out=56"); }
    int up()
    {
        bytes b = vsn();
        return b.size() == 56 ? b[1] : -1;
    }
    uint32_t version()
    {
        bytes b = vsn();
        return b.size() == 56 ? b[27] : ~0u;
    }
    std::string events()
    {
        return netns::output("HSW_HOST_ROOT=" + h().root + " " + hostproc::build_dir() + "/bin/hswlog show all 2>&1");
    }
    uint64_t counter(uint32_t i)
    {
        bytes b = data("vns_sdp_get_pktstats key=8 out=384");
        uint64_t v = 0;
        if (b.size() >= (i + 1) * 8)
            memcpy(&v, &b[i * 8], 8);
        return v;
    }
    static size_t occurrences(const std::string &s, const std::string &text)
    {
        size_t n = 0;
        for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
            n++;
        return n;
    }
    // Whether node 8's connection listing (op 706, two records a page)
    // holds the UDP connection from A's port sport to B's dport.
    bool flow_listed(uint16_t sport, uint16_t dport = 5008)
    {
        uint64_t cookie = 0;
        for (int page = 0; page < 64; page++) {
            bytes b = data("qk_vns_sdp_get_conns key=8 u64@0=" + std::to_string(cookie) + " u32@8=2 out=224");
            if (b.size() != 224)
                return false;
            uint32_t n = 0;
            memcpy(&cookie, b.data(), 8);
            memcpy(&n, b.data() + 8, 4);
            for (uint32_t i = 0; i < n && i < 2; i++) {
                const uint8_t *r = b.data() + 12 + 106 * i;
                uint16_t sp, dp;
                memcpy(&sp, r + 20, 2);
                memcpy(&dp, r + 22, 2);
                if (r[6] == 17 && ((sp == sport && dp == dport) || (sp == dport && dp == sport)))
                    return true;
            }
            if (cookie == 0)
                break;
        }
        return false;
    }
    // Node 8's counters of the service data path (op 564) and the ports'
    // bindings, for failure messages.
    std::string diag()
    {
        std::string out = "node 8 counters:";
        bytes b = data("vns_sdp_get_pktstats key=8 out=384");
        for (size_t i = 0; i + 8 <= b.size(); i += 8) {
            uint64_t v;
            memcpy(&v, &b[i], 8);
            if (v)
                out += " " + std::to_string(i / 8) + "=" + std::to_string(v);
        }
        return out + "\n" + hswcmd("'show vsn binding'");
    }
    // One period of the node timer (6 s) on the host's clock.
    void period() { ASSERT_EQ(fabric::fabric::ctl(h(), "clock advance 6"), "ok\n"); }
    // Periods until pred holds (at most n), each given time to run.
    bool periods_until(const std::function<bool()> &pred, int n)
    {
        for (int i = 0; i < n && !pred(); i++) {
            period();
            wait_for(pred, 3s);
        }
        return pred();
    }
    netns::tcpdump dump, dump_a, dump_rarp;
    std::string rarp_pcap;
    pid_t pid = -1, peer = -1;
    std::string log, quiet, bitmap, pcap, b_log;
};

}  // namespace

TEST_F(vnsl3_sup, a_layer_3_node_is_up_after_its_ping_answer_and_down_after_four_silent_periods)
{
    // The node is layer-3, active through web's port; the vmknic is an L3
    // service interface with its tap's address.
    ASSERT_TRUE(wait_for([&] { bytes b = vsn(); return b.size() == 56 && b[2] == 1; }, 30s)) << hexs(vsn());
    EXPECT_EQ(vsn()[25], 1u) << "layer-3 mode";
    ASSERT_TRUE(wait_for(
        [&] {
            bytes b = data("qk_vns_sdp_get_next_l3_interface u32@0=0 out=12");
            return b.size() == 12 && b[8] == 1 && b[9] == 50 && b[10] == 0 && b[11] == 10;
        },
        60s))
        << hexs(data("qk_vns_sdp_get_next_l3_interface u32@0=0 out=12")) << f->dpa_log(h());
    // Marked as an L3 service interface, the vmknic announced its MAC on its
    // access VLAN: no VM of that VLAN gets the announcement with a VLAN tag.
    dump_rarp.stop();
    EXPECT_EQ(netns::output("tshark -r " + rarp_pcap + " -Y 'vlan' -T fields -e eth.src -e vlan.id 2>/dev/null"), "");
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock virtual"), "ok\n");

    // Silent, the node gets pings over UDP and stays down.
    ASSERT_TRUE(periods_until([&] { return pings() >= 2; }, 10)) << slurp(log) << events();
    EXPECT_EQ(up(), 0);
    EXPECT_NE(slurp(log).find("udp from=10.0.50.1 "), std::string::npos) << slurp(log);
    EXPECT_NE(slurp(log).find("ip=10.0.50.100"), std::string::npos) << "the ping names the node's address";
    EXPECT_EQ(count("probe ver=0"), 0u) << "no probe before the node is up";

    // Answering, it is up at the next ping, then probed over UDP: bitmap
    // 0x06 gives version 2.
    unlink(quiet.c_str());
    ASSERT_TRUE(periods_until([&] { return up() == 1; }, 4)) << slurp(log) << events();
    EXPECT_NE(slurp(log).find("answer ver="), std::string::npos);
    EXPECT_TRUE(wait_for([&] { return version() == 2; }, 10s)) << slurp(log) << hexs(vsn());
    EXPECT_NE(slurp(log).find("probe ver=0 type=7 bitmap=0x06"), std::string::npos) << slurp(log);
    // tshark reads the probe as the payload of UDP 19999 on the node's tap.
    dump.stop();
    const std::string probes =
        netns::output("tshark -r " + pcap + " -d udp.port==19999,data -Y 'udp.dstport == 19999' -T fields "
                      "-e ip.src -e udp.checksum -e data.data 2>/dev/null");
    EXPECT_NE(probes.find("10.0.50.1\t0x0000\t00070600"), std::string::npos) << probes;

    // A datagram from A to B goes through the node and on to B. One without
    // DF, too large for the vmknic's MTU once encapsulated, reaches the node
    // as two IPv4 fragments, each in its own UDP datagram; the node permits
    // both and B gets the datagram whole.
    auto send = [&](uint32_t sport, uint32_t size, const char *df = "", uint32_t dport = 5008) {
        return nets.in(vms[1].ns, "/usr/bin/python3 " + peer_script() + " send 10.0.50.12 " + std::to_string(dport) +
                                      " 1 " + std::to_string(sport) + " 0 " + std::to_string(size) + " " + df);
    };
    ASSERT_EQ(send(40007, 100), 0);
    EXPECT_TRUE(wait_for([&] { return slurp(b_log).find("udp 5008 40007 100") != std::string::npos; }, 20s))
        << slurp(b_log) << slurp(log) << diag() << events();
    // A flow the node lets the host apply: its later packets skip the node.
    ASSERT_EQ(send(40010, 100, "", 5010), 0);
    ASSERT_TRUE(wait_for([&] { return flow_listed(40010, 5010); }, 10s)) << slurp(log);
    ASSERT_EQ(send(40010, 100, "", 5010), 0);
    EXPECT_TRUE(wait_for([&] { return occurrences(slurp(b_log), "udp 5010 40010 100") == 2; }, 20s))
        << slurp(b_log);
    EXPECT_EQ(count("dport=5010 len="), 1u) << slurp(log);
    // ICMP "fragmentation needed" to the vmknic about a packet toward the
    // node is the node's (counter 40) and goes no further; one about a
    // packet toward another address reaches the vmknic.
    std::ofstream(f->dir + "/toobig.py")
        << "import socket, struct, sys\n"
           "def fold(b):\n    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))\n"
           "    while s >> 16:\n        s = (s & 0xffff) + (s >> 16)\n    return s\n"
           "q = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 1428, 7, 0x4000, 64, 17, 0, socket.inet_aton('10.0.50.1'), "
           "socket.inet_aton(sys.argv[1])) + struct.pack('!HHHH', 19999, 19999, 1408, 0)\n"
           "m = struct.pack('!BBHHH', 3, 4, 0, 0, 1400) + q\n"
           "m = m[:2] + struct.pack('!H', ~fold(m) & 0xffff) + m[4:]\n"
           "socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP).sendto(m, ('10.0.50.1', 0))\n";
    const std::string vmk_pcap = f->dir + "/vmk31.pcap";
    netns::tcpdump vmk_dump;
    ASSERT_TRUE(vmk_dump.start(h().ns, "vmk31", "icmp", vmk_pcap, f->dir + "/tcpdump-vmk.err"));
    auto too_big_at_vmk = [&] {
        return netns::output("tshark -r " + vmk_pcap + " -Y 'icmp.type == 3 && icmp.code == 4' -T fields "
                             "-e ip.dst 2>/dev/null");
    };
    const uint64_t too_big_before = counter(40);
    ASSERT_EQ(nets.in(vms[0].ns, "/usr/bin/python3 " + f->dir + "/toobig.py 10.0.50.100"), 0);
    EXPECT_TRUE(wait_for([&] { return counter(40) == too_big_before + 1; }, 10s)) << diag();
    ASSERT_EQ(nets.in(vms[0].ns, "/usr/bin/python3 " + f->dir + "/toobig.py 10.0.50.99"), 0);
    EXPECT_TRUE(wait_for([&] { return too_big_at_vmk().find("10.0.50.99") != std::string::npos; }, 10s))
        << too_big_at_vmk();
    vmk_dump.stop();
    EXPECT_EQ(occurrences(too_big_at_vmk(), "10.0.50.100"), 0u) << too_big_at_vmk();
    EXPECT_EQ(counter(40), too_big_before + 1) << diag();

    ASSERT_EQ(send(40008, 1400, "nodf"), 0);
    EXPECT_TRUE(wait_for([&] { return slurp(b_log).find("udp 5008 40008 1400") != std::string::npos; }, 20s))
        << slurp(b_log) << slurp(log) << diag();
    EXPECT_EQ(count(" ipfrag off=0 mf=1"), 1u) << slurp(log);
    EXPECT_EQ(count(" mf=0"), 1u) << slurp(log);
    EXPECT_EQ(count("response action=1"), 4u) << slurp(log);
    EXPECT_EQ(count("udp 5008 "), 0u) << "the node's log";

    // With the node's fragmentation check 0 the same datagram is answered
    // with an ICMP too-big toward A (counter 39) and goes no further.
    go("nofrag");
    ASSERT_TRUE(step("nofrag"));
    const std::string pcap_a = f->dir + "/a.pcap";
    ASSERT_TRUE(dump_a.start(vms[1].ns, vms[1].tap, "icmp", pcap_a, f->dir + "/tcpdump-a.err"));
    ASSERT_TRUE(periods_until([&] { return up() == 1; }, 4)) << hexs(vsn());
    const size_t pdus = count("data ver=");
    ASSERT_EQ(nets.in(vms[1].ns, "/usr/bin/python3 " + peer_script() + " send 10.0.50.12 5008 1 40009 0 1400"), 0);
    EXPECT_TRUE(wait_for([&] { return counter(39) >= 1; }, 20s)) << diag();
    std::this_thread::sleep_for(1s);
    dump_a.stop();
    const std::string too_big = netns::output("tshark -r " + pcap_a +
                                              " -Y 'icmp.type == 3 && icmp.code == 4' -T fields -e ip.dst 2>/dev/null");
    EXPECT_NE(too_big.find("10.0.50.11"), std::string::npos) << netns::output("tshark -r " + pcap_a + " 2>&1");
    EXPECT_EQ(count("data ver="), pdus) << slurp(log);
    EXPECT_EQ(slurp(b_log).find("udp 5008 40009"), std::string::npos) << slurp(b_log);

    // Silent again: up through three unanswered pings, down at the fourth
    // silent period.
    std::ofstream(quiet).put('\n');
    const size_t before = pings();
    ASSERT_TRUE(periods_until([&] { return pings() >= before + 3; }, 8)) << slurp(log);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(up(), 1) << "three silent pings";
    ASSERT_TRUE(periods_until([&] { return up() == 0; }, 2)) << slurp(log) << events();
    EXPECT_EQ(pings(), before + 4) << slurp(log);

    // Answering again with bitmap 0x01 the node is up with no header version
    // in common (counter 37): failing closed its packets go nowhere, failing
    // open they skip it (counter 12) and reach B.
    std::ofstream(bitmap) << "0x01\n";
    unlink(quiet.c_str());
    ASSERT_TRUE(periods_until([&] { return up() == 1; }, 4)) << slurp(log);
    ASSERT_TRUE(wait_for([&] { bytes b = vsn(); return b.size() == 56 && b[28] == 0x01; }, 10s)) << hexs(vsn());
    EXPECT_EQ(version(), 0u);
    auto through = [&](uint32_t sport) {
        const size_t pdus_before = count("data ver=");
        const uint64_t none = counter(37);
        EXPECT_EQ(nets.in(vms[1].ns, "/usr/bin/python3 " + peer_script() + " send 10.0.50.12 5008 1 " +
                                         std::to_string(sport) + " 0 100"),
                  0);
        EXPECT_TRUE(wait_for([&] { return counter(37) > none; }, 20s)) << diag();
        EXPECT_EQ(count("data ver="), pdus_before) << "nothing reaches the node";
    };
    const uint64_t skipped = counter(12);
    through(40010);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(slurp(b_log).find("udp 5008 40010"), std::string::npos) << slurp(b_log);
    EXPECT_EQ(counter(12), skipped);
    go("failopen");
    ASSERT_TRUE(step("failopen"));
    ASSERT_TRUE(wait_for([&] { bytes b = vsn(); return b.size() == 56 && b[3] == 1; }, 10s)) << hexs(vsn());
    EXPECT_EQ(version(), 0u) << hexs(vsn());
    through(40011);
    EXPECT_TRUE(wait_for([&] { return slurp(b_log).find("udp 5008 40011 100") != std::string::npos; }, 20s))
        << slurp(b_log) << diag();
    EXPECT_GT(counter(12), skipped);
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock real"), "ok\n");
}
