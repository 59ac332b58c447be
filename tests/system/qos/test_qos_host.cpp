// QoS in a running hswhost: VMs A and B on taps in namespaces, an uplink on
// a veth pair to a server namespace. The policy arrives as the agent
// downloads it (a configuration session of operations 230, 203, 200, 205,
// 231, 207 and the table switch 374, its records packed by python3's
// struct); the names reach the ports in the interface configuration
// (operations 819 and 790) and come back as notification 44. tshark reads
// what reaches the server from tcpdump's capture. Needs root; every
// namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dp_notify.h>

#include "dpcall.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"
#include "host_root.h"
#include "hsw_dev.h"

using namespace std::chrono_literals;

namespace {

const char *const MAC[2] = {"02:00:00:98:00:0a", "02:00:00:98:00:0b"};
const char *const IP[2] = {"10.98.0.1", "10.98.0.2"};
const char *const SRV_MAC = "02:00:00:98:00:64";
const char *const SRV_IP = "10.98.0.100";
constexpr uint32_t VLAN = 100;
constexpr uint32_t LTL_A = 50, LTL_B = 51;

// The records, packed as the agent holds them (little-endian, no padding).
const char *const RECORDS = R"PY(
import struct, sys

def policer(cir, pir, bc, be, rate_unit, burst_unit, flags):
    return struct.pack('<B3xQQQQIIB3x', 1, cir, pir, bc, be, rate_unit, burst_unit, flags) + bytes(25)

def ranges(kind, rs):
    return (struct.pack('<IBBI', 0, 0, kind, len(rs)) + b''.join(struct.pack('<II', lo, hi) for lo, hi in rs)
            + bytes(16))

def classmap(op, filters):
    return (struct.pack('<B3xBBB', 0, op, 0, len(filters)) + b''.join(filters)).ljust(73, b'\0')

def protocol(pid):
    return struct.pack('<IBB', 0, 0, 11) + struct.pack('>H', pid) + bytes(18)

def set_action(kind, value):
    return struct.pack('<II', kind, value).ljust(25, b'\0')

def group(class_id, policer_id, sets):
    sets = sets + [bytes(25)] * (2 - len(sets))
    return struct.pack('<QQQII', class_id, policer_id, 0, len(sets) - sets.count(bytes(25)), 0) + b''.join(sets)

def node(session, node_id, body):
    print('qk_qos_add_pnode key=%d in=%s expect=0' % (session, (struct.pack('<II', node_id, 0) + body).hex()))

def policy(session, policy_id, name, groups):
    body = struct.pack('<I', len(groups)) + b''.join(groups)
    print('qk_qos_add_policy key=%d in=%s expect=0'
          % (session, (struct.pack('<I41sB', policy_id, name.encode(), 0) + body).hex()))

def pinst(session, inst_id, policy_id, use, ltl):
    rec = struct.pack('<II32x', inst_id, 0) + struct.pack('<QIBBBI', policy_id, inst_id, use, 0, 0, ltl)
    print('qk_qos_add_inst key=%d in=%s out2=16 expect=0' % (session, rec.hex()))

# Session 1 on table 1 (not the lookup table): class 10 "rtp" (UDP
# 16384-32767) and class 11, the default.
print('qk_qos_open key=1 u32@0=1 expect=0')
node(1, 10, classmap(2, [ranges(9, [(16384, 32767)])]))
node(1, 11, classmap(0, []))
if sys.argv[2] == 'in':
    # Input policy "voice": class 10 marks DSCP 46; class 11 is policed by
    # node 20 at 800 kbit/s, bursts of 100,000 bytes, exceeding traffic
    # dropped.
    node(1, 20, policer(800000, 800000, 100000, 100000, 3, 1, 2))
    policy(1, 1, 'voice', [group(10, 0xffffffff, [set_action(0, 46)]), group(11, 20, [])])
    pinst(1, 1, 1, 1, int(sys.argv[1]))
elif sys.argv[2] == 'kinds':
    # Input policy "kinds" on A and B: class 12 (protocol 18, vMotion)
    # marks DSCP 26, class 13 (protocol 15, iSCSI) DSCP 34.
    node(1, 12, classmap(2, [protocol(18)]))
    node(1, 13, classmap(2, [protocol(15)]))
    policy(1, 4, 'kinds', [group(12, 0xffffffff, [set_action(0, 26)]), group(13, 0xffffffff, [set_action(0, 34)]),
                           group(11, 0xffffffff, [])])
    pinst(1, 4, 4, 1, int(sys.argv[1]))
    pinst(1, 5, 4, 1, int(sys.argv[3]))
elif sys.argv[2] == 'sup':
    # Input policy "sup" on the uplink: class 14 (protocol 12, the
    # supervisor's management interface) marks DSCP 10.
    node(1, 14, classmap(2, [protocol(12)]))
    policy(1, 5, 'sup', [group(14, 0xffffffff, [set_action(0, 10)]), group(11, 0xffffffff, [])])
    pinst(1, 6, 5, 1, int(sys.argv[1]))
elif sys.argv[2] == 'pct':
    # Output policy "share": class 11 policed by node 23 at 1 percent of
    # the link.
    node(1, 23, policer(1, 1, 100000, 100000, 1, 1, 2))
    policy(1, 3, 'share', [group(11, 23, [])])
    pinst(1, 3, 3, 2, int(sys.argv[1]))
else:
    # Output policy "upout": class 10 conforms and is dropped (node 22);
    # class 11 past 100,000 bytes exceeds and is marked down (node 21,
    # its peak bucket too deep to run out).
    node(1, 21, policer(800000, 80000000, 100000, 100000000, 3, 1, 1))
    node(1, 22, policer(800000, 800000, 100000, 100000, 3, 1, 4))
    policy(1, 2, 'upout', [group(10, 22, []), group(11, 21, [])])
    pinst(1, 2, 2, 2, int(sys.argv[1]))
print('qk_qos_verify key=1 out=16 expect=0')
print('qk_qos_commit key=1 out=16 expect=0')
)PY";

uint32_t rd32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v = 0;
    if (b.size() >= at + 4)
        memcpy(&v, b.data() + at, 4);
    return v;
}
uint64_t rd64(const std::vector<uint8_t> &b, size_t at)
{
    uint64_t v = 0;
    if (b.size() >= at + 8)
        memcpy(&v, b.data() + at, 8);
    return v;
}

class qos_host : public syshost::host_test {
protected:
    std::string vm[2], srv, tap[2];
    netns::veth_pair wire;
    std::string dir;
    netns::tcpdump cap;
    std::string pcap;
    int sent = 0, notify_fd = -1;
    std::vector<syshost::notification> got;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "tshark", "tcpdump"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (system("/usr/bin/python3 -c 'import scapy.all' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-scapy is not installed";
        for (int i = 0; i < 2; i++) {
            vm[i] = net.add_namespace(std::string("qv") + std::to_string(i));
            tap[i] = net.name("qt" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
        }
        srv = net.add_namespace("qsv");
        wire = net.add_veth("qwu", srv);
        ASSERT_FALSE(wire.here.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        // B is a host NIC of vMotion traffic: its frames carry tag 3.
        std::vector<std::string> b = syshost::vnic("vmB", tap[1], vm[1], MAC[1]);
        b.back() += " traffic=vmotion";
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:98"),
                                 syshost::vnic("vmA", tap[0], vm[0], MAC[0]), b})
            args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        for (int i = 0; i < 2; i++) {
            net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], MAC[i]));
        }
        net.in(srv, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_EQ(net.in(srv, "ip link set " + wire.there + " address " + SRV_MAC + " up"), 0);
        calls(syshost::bridge_domain_script(VLAN));
        uint32_t bd = hwbd_of(VLAN);
        ASSERT_NE(bd, 0u);
        // The host announces a VM's MAC by reverse ARP from its port (five
        // rounds, 5 s apart, once the port forwards): frames the test does
        // not send would enter A's default class. Off for both VMs.
        for (uint32_t ltl : {LTL_A, LTL_B})
            calls("qk_set_port_automac_learning_disable key=" + std::to_string(ltl) + " u32@0=1 expect=0\n");
        for (uint32_t ltl : {LTL_A, LTL_B, syshost::UPLINK})
            calls(syshost::access_script(ltl, VLAN) + "qk_add_bd_port key=" + std::to_string(bd) + " u32@0=" +
                  std::to_string(ltl) + "\n");
        dir = hsw_host_path("/tmp") + "/qos";
        hostproc::sh("rm -rf " + dir + " && mkdir -p " + dir);
        notify_fd = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
        ASSERT_GE(notify_fd, 0);
    }
    // Starts the server's capture, with room for a burst that tcpdump reads
    // late, and has the server's MAC learnt on the uplink: A's frames go
    // there alone.
    void capture_at_server()
    {
        pcap = dir + "/srv.pcap";
        ASSERT_TRUE(cap.start(srv, wire.there, "udp", pcap, pcap + ".err", 65536, true));
        std::string learn = dir + "/learn.py";
        std::ofstream(learn) << "import sys\nfrom scapy.all import *\nconf.verb = 0\nsendp(Ether(src='" << SRV_MAC
                             << "',dst='ff:ff:ff:ff:ff:ff')/IP(src='" << SRV_IP
                             << "',dst='10.98.0.255')/UDP(dport=9), iface=sys.argv[1])\n";
        ASSERT_EQ(net.in(srv, "/usr/bin/python3 " + learn + " " + wire.there), 0);
    }
    void TearDown() override
    {
        cap.stop();
        if (notify_fd >= 0)
            hsw_dev_close(notify_fd);
        host_test::TearDown();
    }

    // The session of RECORDS for LTL ltl, its input ("in") or output
    // ("out") policy.
    void load_policy(uint32_t ltl, const std::string &which = "in", uint32_t ltl2 = 0)
    {
        std::ofstream(dir + "/records.py") << RECORDS;
        std::string lines = netns::output("/usr/bin/python3 " + dir + "/records.py " + std::to_string(ltl) + " " +
                                          which + " " + std::to_string(ltl2) + " 2>&1");
        ASSERT_NE(lines.find("qk_qos_commit"), std::string::npos) << lines;
        calls(lines);
    }
    void send(int from, const std::string &frames)
    {
        std::string py = "import sys\nfrom scapy.all import *\nconf.verb = 0\nfs = " + frames +
                         "\nsendp(fs, iface=sys.argv[1])\n";
        std::string path = dir + "/send" + std::to_string(sent++) + ".py";
        std::ofstream(path) << py;
        ASSERT_EQ(net.in(vm[from], "/usr/bin/python3 " + path + " " + tap[from]), 0);
    }
    static std::string udp(int from, uint16_t dport, const std::string &count, uint32_t id, uint32_t payload,
                           const char *dst = SRV_MAC)
    {
        return "[Ether(src='" + std::string(MAC[from]) + "',dst='" + dst + "')/IP(src='" + IP[from] +
               "',dst='" + SRV_IP + "',id=" + std::to_string(id) + ")/UDP(sport=5000,dport=" +
               std::to_string(dport) + ")/Raw(b'q'*" + std::to_string(payload) + ")]*" + count;
    }
    static std::string seen_in(const std::string &file, const std::string &filter, const std::string &field,
                               const std::string &opts = "")
    {
        return netns::output("tshark " + opts + " -r " + file + " -Y '" + filter + "' -T fields -e " + field +
                             " 2>/dev/null");
    }
    std::string seen(const std::string &filter, const std::string &field, const std::string &opts = "")
    {
        return seen_in(pcap, filter, field, opts);
    }
    // The kernel's backlog drops on every CPU (second column of
    // /proc/net/softnet_stat), every namespace's.
    static uint64_t backlog_drops()
    {
        std::ifstream in("/proc/net/softnet_stat");
        uint64_t sum = 0;
        std::string processed, dropped, rest;
        while (in >> processed >> dropped && std::getline(in, rest))
            sum += std::stoull(dropped, nullptr, 16);
        return sum;
    }
    // Where A's frames can have gone between the uplink's policer and the
    // server's capture: the data path's transmit failures, both ends of the
    // wire, the kernel's backlog drops since `before` and the capture's own.
    std::string where_lost(uint64_t before)
    {
        dpcall::result r = call("qk_get_pd_pktstats key=0 out=100");
        std::string s = "\ntransmit failures (not ready, not found, not supported, inactive, other):";
        for (size_t i = 0; i < 5; i++)
            s += " " + std::to_string(rd64(r.buf1, 8 * i));
        s += "\nbacklog drops meanwhile: " + std::to_string(backlog_drops() - before) + "\n";
        s += netns::output("ip -s link show " + wire.here + " 2>&1");
        s += netns::output("ip netns exec " + srv + " ip -s link show " + wire.there + " 2>&1");
        cap.stop();
        return s + netns::output("cat " + pcap + ".err");
    }
    static size_t lines(const std::string &s)
    {
        size_t n = 0;
        for (char c : s)
            n += c == '\n';
        return n;
    }
    // Waits for the marker (IPv4 id 9999, to a port of a class that is
    // never dropped) at the server: A's frames before it have gone through.
    void fence(uint16_t dport = 30000)
    {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            send(0, udp(0, dport, "1", 9999, 10));
            for (int k = 0; k < 10; k++) {
                if (!seen("ip.id == 9999", "ip.id").empty())
                    return;
                std::this_thread::sleep_for(100ms);
            }
        }
        FAIL() << "no marker at the server\n" << hostproc::hostlog();
    }
    // The port profile (900 + LTL) with the input QoS policy name
    // (item 29; an empty name deletes), downloaded (819) and applied (790).
    void name_qos_in(uint32_t ltl, const std::string &name)
    {
        std::string pp = std::to_string(900 + ltl);
        std::string op = name.empty() ? "2" : "1";
        std::string dl = "qk_download_config key=" + pp + " out=10218 u32@9266=1 u8@4=1 u8@5=0 u16@8=" +
                         std::to_string(VLAN) + " u8@10030=1 u8@10019=1 u8@10020=1 u8@10047=" + op;
        if (!name.empty())
            dl += " str@9661=" + name;
        calls(dl + "\n");
        dpcall::result r = call("qk_apply_config_change key=" + pp + " out=4128 out2=16484 u32@0=1 u32@4=1 u32@16=" +
                                std::to_string(ltl) + " u8@3988=1 u8@3977=1 u8@3978=1 u8@4005=" + op);
        ASSERT_EQ(r.status, 0u);
    }
    // The next notification 44: {LTL, policy id, type, use, operation}.
    bool pinst_event(uint32_t ltl, uint32_t policy, uint8_t use, uint8_t operation)
    {
        return syshost::wait_notification(notify_fd, got, [&](const syshost::notification &n) {
            const uint8_t *p = n.frame.data() + QK_DP_NOTIFY_HDR_LEN;
            if (n.hdr.notify_id != 44 || n.frame.size() < QK_DP_NOTIFY_HDR_LEN + 32)
                return false;
            uint32_t l, pid;
            memcpy(&l, p, 4);
            memcpy(&pid, p + 4, 4);
            return l == ltl && pid == policy && p[8] == 1 && p[10] == use && p[11] == operation;
        });
    }
};

TEST_F(qos_host, an_input_policy_marks_rtp_dscp_46_and_polices_the_default_class_to_what_the_counters_say)
{
    load_policy(LTL_A);
    // The commit went into table 1: nothing applies until the switch.
    dpcall::result t = call("qk_qos_get_lookup_pinst_tbl_id out=4");
    EXPECT_EQ(rd32(t.buf1, 0), 0u);
    calls("qk_qos_switch_pinst_table key=1 u32@0=0 expect=0\nqk_qos_cleanup_tbl key=0 expect=0\n");
    ASSERT_NO_FATAL_FAILURE(capture_at_server());
    // 20 RTP frames (ECN bits 1 kept), then 600 default-class frames of
    // 1042 bytes in one burst: 625 KB against 100 KB of tokens and 2000
    // bytes per 20 ms.
    std::string rtp = udp(0, 20000, "20", 7001, 100);
    rtp.replace(rtp.find("id=7001"), 7, "id=7001,tos=1");
    send(0, rtp);
    send(0, udp(0, 5000, "600", 7002, 1000));
    fence();
    // The RTP flow at the server: DSCP 46, ECN 1, good checksums.
    std::string dscp = seen("ip.id == 7001", "ip.dsfield.dscp");
    EXPECT_EQ(lines(dscp), 20u);
    EXPECT_EQ(dscp.find_first_not_of("46\n"), std::string::npos) << dscp;
    EXPECT_EQ(seen("ip.id == 7001 && ip.dsfield.ecn != 1", "ip.id"), "");
    std::string sums = seen("ip.id == 7001", "ip.checksum.status", "-o ip.check_checksum:TRUE");
    EXPECT_EQ(lines(sums), 20u);
    EXPECT_EQ(sums.find_first_not_of("1\n"), std::string::npos) << "checksum status (1 good): " << sums;
    // The default class: cut, and unmarked.
    size_t through = lines(seen("ip.id == 7002", "ip.id"));
    EXPECT_GT(through, 0u);
    EXPECT_LT(through, 600u);
    EXPECT_EQ(seen("ip.id == 7002 && ip.dsfield.dscp != 0", "ip.id"), "");
    // Operation 240 on A's instance: the class counters and the policer's
    // verdicts equal what went through.
    dpcall::result s = call("qk_qos_get_stats_data key=3 u8@12=1 u32@15=" + std::to_string(LTL_A) + " out=339");
    ASSERT_EQ(s.status, 0u);
    EXPECT_EQ(rd32(s.buf1, 19), 10u);
    uint64_t rtp_pkts = rd64(s.buf1, 19 + 16);
    EXPECT_GE(rtp_pkts, 21u) << "20 and the markers";
    size_t c1 = 19 + 160;
    EXPECT_EQ(rd32(s.buf1, c1), 11u);
    EXPECT_EQ(rd64(s.buf1, c1 + 16), 600u);
    EXPECT_EQ(rd32(s.buf1, c1 + 56), 20u);
    uint64_t conform = rd64(s.buf1, c1 + 64 + 7 * 8);
    uint64_t exceed = rd64(s.buf1, c1 + 64 + 9 * 8), violate = rd64(s.buf1, c1 + 64 + 11 * 8);
    EXPECT_EQ(conform, through);
    EXPECT_EQ(exceed + violate, 600u - through);
    // The change test: touched once, then not until new traffic.
    EXPECT_EQ(call("qk_qos_get_stats_nodes key=" + std::to_string(LTL_A) + " u32@0=1 out2=8").status, 0u);
    EXPECT_EQ(call("qk_qos_get_stats_nodes key=" + std::to_string(LTL_A) + " u32@0=1 out2=8").status, 1u);
}

TEST_F(qos_host, a_host_nics_traffic_kind_decides_its_protocol_class)
{
    load_policy(LTL_A, "kinds", LTL_B);
    calls("qk_qos_switch_pinst_table key=1 u32@0=0 expect=0\n");
    ASSERT_NO_FATAL_FAILURE(capture_at_server());
    send(1, udp(1, 5000, "10", 7101, 100));
    send(0, udp(0, 5000, "10", 7102, 100));
    fence();
    // B's frames (vMotion) in class 12, A's (no kind) in the default class.
    std::string b = seen("ip.id == 7101", "ip.dsfield.dscp");
    EXPECT_EQ(lines(b), 10u);
    EXPECT_EQ(b.find_first_not_of("26\n"), std::string::npos) << b;
    std::string a = seen("ip.id == 7102", "ip.dsfield.dscp");
    EXPECT_EQ(lines(a), 10u);
    EXPECT_EQ(a.find_first_not_of("0\n"), std::string::npos) << a;
    // Operation 240 on B's instance (three classes): class 12 counted them,
    // class 13 none.
    dpcall::result s = call("qk_qos_get_stats_data key=3 u8@12=1 u32@15=" + std::to_string(LTL_B) + " out=499");
    ASSERT_EQ(s.status, 0u);
    EXPECT_EQ(rd32(s.buf1, 19), 12u);
    EXPECT_EQ(rd64(s.buf1, 19 + 16), 10u);
    EXPECT_EQ(rd32(s.buf1, 19 + 160), 13u);
    EXPECT_EQ(rd64(s.buf1, 19 + 160 + 16), 0u);
}

// The switch text names the server as the supervisor's management
// interface: its frames into the uplink fall in the management protocol's
// class and reach A marked; frames of another source stay unmarked.
TEST_F(qos_host, the_supervisors_management_frames_fall_in_the_management_protocol_class)
{
    std::string text = "data-version 1.0\nactive-cpm mgmt mac " + std::string(SRV_MAC) +
                       "\nprofile qsup-unused access 3970\nend-version 1.0\n";
    std::string path = "/tmp/qos_sup.txt";
    ASSERT_EQ(hsw_host_mkdirs(path.c_str()), 0);
    std::ofstream(hsw_host_path(path.c_str()), std::ios::binary).write(text.c_str(), (std::streamsize)text.size() + 1);
    std::string out = hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=" + path);
    ASSERT_EQ(out.find("error"), std::string::npos) << out;
    dpcall::result m = call("qk_get_card_active_cpm_mgmt_mac out=6");
    ASSERT_EQ(syshost::hex(m.buf1, 6), "020000980064") << hostproc::hostlog();
    load_policy(syshost::UPLINK, "sup");
    calls("qk_qos_switch_pinst_table key=1 u32@0=0 expect=0\n");
    std::string at_a = dir + "/a.pcap";
    ASSERT_TRUE(cap.start(vm[0], tap[0], "udp", at_a, at_a + ".err", 0, true));
    std::string py = dir + "/sup_send.py";
    std::ofstream(py) << "import sys\nfrom scapy.all import *\nconf.verb = 0\n"
                      << "for src, ident in (('" << SRV_MAC << "', 7201), ('02:00:00:98:00:65', 7202)):\n"
                      << "    sendp([Ether(src=src,dst='" << MAC[0] << "')/IP(src='" << SRV_IP << "',dst='" << IP[0]
                      << "',id=ident)/UDP(sport=5000,dport=5000)/Raw(b'q'*50)]*5, iface=sys.argv[1])\n";
    std::string dscp_sup, dscp_other;
    for (int i = 0; i < 50 && (lines(dscp_sup) < 5 || lines(dscp_other) < 5); i++) {
        if (i % 10 == 0) {
            ASSERT_EQ(net.in(srv, "/usr/bin/python3 " + py + " " + wire.there), 0);
        }
        std::this_thread::sleep_for(200ms);
        dscp_sup = seen_in(at_a, "ip.id == 7201", "ip.dsfield.dscp");
        dscp_other = seen_in(at_a, "ip.id == 7202", "ip.dsfield.dscp");
    }
    cap.stop();
    auto all_are = [](const std::string &seen, const std::string &dscp) {
        std::istringstream in(seen);
        size_t n = 0;
        for (std::string l; std::getline(in, l); n++)
            if (l != dscp)
                return false;
        return n >= 5;
    };
    EXPECT_TRUE(all_are(dscp_sup, "10")) << dscp_sup << hostproc::hostlog();
    EXPECT_TRUE(all_are(dscp_other, "0")) << dscp_other;
}

TEST_F(qos_host, broadcasts_are_policed_and_marked_once_per_frame_for_every_copy_and_control_frames_conform)
{
    load_policy(LTL_A);
    calls("qk_qos_switch_pinst_table key=1 u32@0=0 expect=0\n");
    ASSERT_NO_FATAL_FAILURE(capture_at_server());
    netns::tcpdump at_b;
    std::string pcap_b = dir + "/b.pcap";
    ASSERT_TRUE(at_b.start(vm[1], tap[1], "udp", pcap_b, pcap_b + ".err"));
    // 10 RTP broadcasts, then 200 default-class broadcasts of 1042 bytes
    // (200 KB against 100 KB of tokens) and, with the bucket spent, 20
    // frames to the fabric's control port 4785.
    const char *const BCAST = "ff:ff:ff:ff:ff:ff";
    send(0, udp(0, 20000, "10", 7004, 100, BCAST) + "+" + udp(0, 5000, "200", 7005, 1000, BCAST) + "+" +
                udp(0, 4785, "20", 7003, 1000));
    fence();
    // B has every copy once a broadcast marker reached it.
    bool at_b_done = false;
    for (auto end = std::chrono::steady_clock::now() + 10s; !at_b_done && std::chrono::steady_clock::now() < end;) {
        send(0, udp(0, 30000, "1", 9998, 10, BCAST));
        for (int k = 0; k < 10 && !at_b_done; k++) {
            at_b_done = !seen_in(pcap_b, "ip.id == 9998", "ip.id").empty();
            if (!at_b_done)
                std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(at_b_done) << hostproc::hostlog();
    // The RTP broadcasts: DSCP 46 with good checksums in both copies.
    for (const std::string &f : {pcap, pcap_b}) {
        std::string dscp = seen_in(f, "ip.id == 7004", "ip.dsfield.dscp");
        EXPECT_EQ(lines(dscp), 10u) << f;
        EXPECT_EQ(dscp.find_first_not_of("46\n"), std::string::npos) << f << ": " << dscp;
        std::string sums = seen_in(f, "ip.id == 7004", "ip.checksum.status", "-o ip.check_checksum:TRUE");
        EXPECT_EQ(sums.find_first_not_of("1\n"), std::string::npos) << f << ": " << sums;
    }
    // One verdict per frame: the same broadcasts reached the server and B.
    std::string srv_ids = seen("ip.id == 7005", "frame.len");
    size_t through = lines(srv_ids);
    EXPECT_GT(through, 0u);
    EXPECT_LT(through, 200u);
    EXPECT_EQ(lines(seen_in(pcap_b, "ip.id == 7005", "ip.id")), through);
    // The control frames conformed however spent the bucket was.
    EXPECT_EQ(lines(seen("ip.id == 7003", "ip.id")), 20u);
    dpcall::result s = call("qk_qos_get_stats_data key=3 u8@12=1 u32@15=" + std::to_string(LTL_A) + " out=339");
    ASSERT_EQ(s.status, 0u);
    size_t c1 = 19 + 160;
    EXPECT_EQ(rd64(s.buf1, c1 + 16), 220u) << "each broadcast counted once, and the control frames";
    uint64_t conform = rd64(s.buf1, c1 + 64 + 7 * 8);
    uint64_t exceed = rd64(s.buf1, c1 + 64 + 9 * 8), violate = rd64(s.buf1, c1 + 64 + 11 * 8);
    EXPECT_EQ(conform, through);
    EXPECT_EQ(exceed + violate, 200u - through);
}

TEST_F(qos_host, an_output_policy_on_the_uplink_marks_down_what_exceeds_through_table_map_13_and_drops_what_conforms)
{
    // Table map 13 (exceed): DSCP 0 becomes 10.
    calls("qk_qos_set_tmap key=13 u8@0=10 u8@71=0 expect=0\n");
    load_policy(syshost::UPLINK, "out");
    calls("qk_qos_switch_pinst_table key=1 u32@0=0 expect=0\n");
    ASSERT_NO_FATAL_FAILURE(capture_at_server());
    uint64_t drops = backlog_drops();
    send(0, udp(0, 20000, "20", 7001, 100));
    send(0, udp(0, 5000, "600", 7002, 1000));
    fence(5001);
    // Class 10 conformed and was dropped; class 11 all went through, the
    // exceeding part marked down with good checksums.
    EXPECT_EQ(seen("ip.id == 7001", "ip.id"), "");
    EXPECT_EQ(lines(seen("ip.id == 7002", "ip.id")), 600u) << where_lost(drops);
    size_t markers = lines(seen("ip.id == 9999", "ip.id"));
    const std::string from_a = std::string("ip.src == ") + IP[0];
    size_t kept = lines(seen(from_a + " && ip.dsfield.dscp == 0", "ip.id"));
    size_t down = lines(seen(from_a + " && ip.dsfield.dscp == 10", "ip.id"));
    EXPECT_GT(kept, 0u);
    EXPECT_GT(down, 0u);
    EXPECT_EQ(kept + down, 600u + markers);
    std::string sums = seen("ip.dsfield.dscp == 10", "ip.checksum.status", "-o ip.check_checksum:TRUE");
    EXPECT_EQ(sums.find_first_not_of("1\n"), std::string::npos) << "checksum status (1 good): " << sums;
    // Operation 240 on the uplink's output instance: what each class
    // counted and its policer decided.
    dpcall::result s =
        call("qk_qos_get_stats_data key=3 u8@12=2 u32@15=" + std::to_string(syshost::UPLINK) + " out=339");
    ASSERT_EQ(s.status, 0u);
    size_t c0 = 19, c1 = 19 + 160;
    EXPECT_EQ(rd32(s.buf1, c0), 10u);
    EXPECT_EQ(rd64(s.buf1, c0 + 16), 20u);
    EXPECT_EQ(rd32(s.buf1, c0 + 56), 22u);
    EXPECT_EQ(rd64(s.buf1, c0 + 64 + 7 * 8), 20u);
    EXPECT_EQ(rd32(s.buf1, c1), 11u);
    EXPECT_EQ(rd64(s.buf1, c1 + 16), 600u + markers);
    EXPECT_EQ(rd32(s.buf1, c1 + 56), 21u);
    EXPECT_EQ(rd64(s.buf1, c1 + 64 + 7 * 8), kept);
    EXPECT_EQ(rd64(s.buf1, c1 + 64 + 9 * 8), down);
    EXPECT_EQ(rd64(s.buf1, c1 + 64 + 11 * 8), 0u);
}

TEST_F(qos_host, a_percent_policer_follows_the_uplinks_speed_when_its_policers_are_recomputed)
{
    // The uplink's speed as the port agent sets it (operation 36).
    const std::string up = std::to_string(syshost::UPLINK);
    calls("qk_set_port_speed key=" + up + " u32@0=10000 expect=0\n");
    load_policy(syshost::UPLINK, "pct");
    calls("qk_qos_switch_pinst_table key=1 u32@0=0 expect=0\n");
    // The committed refill per 20 ms: 1 percent of 10 Gbit/s, then of
    // 1 Gbit/s once operation 303 recomputes the uplink's policers.
    auto refill = [&] {
        dpcall::result s =
            call("qk_qos_get_stats_data key=3 u8@12=2 u32@15=" + std::to_string(syshost::UPLINK) + " out=179");
        EXPECT_EQ(s.status, 0u);
        EXPECT_EQ(rd32(s.buf1, 19 + 56), 23u);
        return rd64(s.buf1, 19 + 64);
    };
    EXPECT_EQ(refill(), 250000u);
    calls("qk_set_port_speed key=" + up + " u32@0=1000 expect=0\n");
    EXPECT_EQ(refill(), 250000u);
    calls("qk_qos_update_policers key=" + up + " expect=0\n");
    EXPECT_EQ(refill(), 25000u);
}

// hswcmd's QoS shows of what the session installed and of A's instance,
// and the statistics-export switch.
TEST_F(qos_host, hswcmd_shows_the_installed_policy_its_nodes_and_the_ports_instance)
{
    load_policy(LTL_A);
    calls("qk_qos_switch_pinst_table key=1 u32@0=0 expect=0\n");
    auto hswcmd = [](const std::string &args) { return hostproc::tool("hswcmd", args); };
    const std::string head = "policyid classid policerid set_type value\n-------- -------- -------- -------- --------\n";
    EXPECT_EQ(hswcmd("show qos policy 1"), head + "       1       10      N/A     dscp       46\n"
                                                  "               11       20    count\n");
    EXPECT_EQ(hswcmd("show qos policy 2"), head);
    const std::string nhead = "nodeid   type     details\n-------- -------- --------\n";
    EXPECT_EQ(hswcmd("show qos node 20"), nhead + "      20  policer\n"
                                                 "                  cir:800000 pir:800000\n"
                                                 "                  bc:100000 be:100000\n"
                                                 "                  cir/pir units 3 bc/be units 1 flags 2\n");
    EXPECT_EQ(hswcmd("show qos node 10"), nhead + "      10    class   op_AND\n"
                                                 "                       RTP\n"
                                                 "                  Range size: 1\n"
                                                 "                  16384-32767\n");
    EXPECT_EQ(hswcmd("show qos node 11"), nhead + "      11    class op_DEFAULT\n");
    // A's input instance after 3 default-class frames of 1042 bytes. The
    // server's MAC is not learnt: each is flooded to B and the uplink, and
    // counted and policed once, not per copy.
    send(0, udp(0, 5000, "3", 7002, 1000));
    std::string pinst;
    for (int i = 0; i < 50 && pinst.find("3126") == std::string::npos; i++) {
        std::this_thread::sleep_for(100ms);
        pinst = hswcmd("show qos pinst " + std::to_string(LTL_A));
    }
    const std::string b17(17, ' ');
    const std::string pinst_head = "QoS policy instances of the ports\n"
                                   "id: the LTL, type: the instance's direction (Ingress, Egress, Ingress_q, Egress_q)\n"
                                   "each followed by its classes' counters\n"
                                   "\n"
                                   "id       type\n"
                                   "-------- --------\n";
    EXPECT_EQ(pinst, pinst_head + "      50  Ingress\n"
                     "            class        bytes matched         pkts matched\n"
                     "         -------- -------------------- --------------------\n"
                     "               10                    0                    0\n"
                     "\n"
                     "               11                 3126                    3\n"
                     "               20\n" +
                         b17 + " policer stats: conforming (3126, 3)\n" + b17 +
                         " policer stats: exceeding (0, 0)\n" + b17 + " policer stats: violating (0, 0)\n\n");
    std::string dbg = hswcmd("show qos debug stats");
    for (const char *line : {"QOS Datapath Session Stats: \n", "    Session Open                 :  1\n",
                             "    Session Add Plcy             :  1\n", "    Session Add Plcy Node        :  3\n",
                             "    Session Add Pinst            :  1\n", "    Session Commit               :  1\n",
                             "QOS Datapath Failure Stats: \n"})
        EXPECT_NE(dbg.find(line), std::string::npos) << line << "in\n" << dbg;
    EXPECT_EQ(rd32(call("qk_qos_get_stat_state out=4").buf1, 0), 0u);
    hswcmd("set qos statistics enable");
    EXPECT_EQ(rd32(call("qk_qos_get_stat_state out=4").buf1, 0), 1u);
    EXPECT_EQ(hswcmd("set qos statistics off"), "qk_set_qos_stat_state: Error: Unknown option");
    EXPECT_EQ(rd32(call("qk_qos_get_stat_state out=4").buf1, 0), 1u);
}

TEST_F(qos_host, names_from_the_configuration_notify_the_agent_and_a_detach_removes_at_once)
{
    load_policy(LTL_A);
    calls("qk_qos_switch_pinst_table key=1 u32@0=0 expect=0\n");
    // B's profile names "voice" as its input policy: notification 44 asks
    // the agent to attach policy 1 for input.
    name_qos_in(LTL_B, "voice");
    EXPECT_TRUE(pinst_event(LTL_B, 1, 1, 1));
    // An unknown name is refused and notifies no attach.
    name_qos_in(LTL_B, "nosuch");
    // Operation 900 detaches "voice" from A's input: removed at once, then
    // notified.
    std::string name_hex = syshost::hex(std::string("voice")) + std::string(72, '0');
    char tail[32];
    snprintf(tail, sizeof tail, "02%02x%02x%02x%02x00", LTL_A & 0xff, (LTL_A >> 8) & 0xff, 0, 0);
    calls("qk_detach_pmap_port key=0 in=" + name_hex + tail + " expect=0\n");
    EXPECT_TRUE(pinst_event(LTL_A, 1, 1, 0));
    int attaches = 0;
    for (const auto &n : got) {
        const uint8_t *p = n.frame.data() + QK_DP_NOTIFY_HDR_LEN;
        attaches += n.hdr.notify_id == 44 && p[11] == 1;
    }
    EXPECT_EQ(attaches, 1);
    EXPECT_EQ(call("qk_qos_get_stats_prep u8@12=1 u32@15=" + std::to_string(LTL_A) + " out=19 out2=4").status, 1u);
}

}  // namespace
