// Uplink queuing in a running hswhost: VMs A and B on taps in namespaces,
// a 5 Mbit/s uplink on a veth pair to a server namespace, all trunks of
// VLAN 100. A queuing policy of two CoS classes at 60 and 40 percent, queue
// length 512, arrives on the uplink as the agent downloads it (operations
// 230, 203, 200, 205, 231, 207, 374, records packed by python3's struct):
// its host pools become HTB classes of the uplink's veth (tc -s class show
// reads them), A floods CoS 1 and B CoS 2 with trafgen, and tshark reads
// the shares at the server. Needs root; every namespace and interface
// carries the test's pid.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

const char *const MAC[2] = {"02:00:00:99:00:0a", "02:00:00:99:00:0b"};
const char *const SRV_MAC = "02:00:00:99:00:64";
constexpr uint32_t VLAN = 100;
constexpr uint32_t LTL_A = 50, LTL_B = 51;

// Classes 30 (CoS 1) and 31 (CoS 2) of queuing policy 3 on the output
// queue of a port (the uplink, or a channel with its members), in table 1.
const char *const RECORDS = R"PY(
import struct, sys

def cos_queue(cos):
    bits = bytearray(4)
    bits[cos // 8] |= 0x80 >> (cos % 8)
    f = struct.pack('<IBBI', 0, 0, 10, 4) + bytes(bits) + bytes(12)
    return (struct.pack('<B3xBBB', 0, 1, 0, 1) + f).ljust(73, b'\0')

def bw(pct):
    return struct.pack('<IBIQQ', 5, 0, 0, pct, 0)

def qlen(n):
    return struct.pack('<IIIQ', 6, 0, 0, n).ljust(25, b'\0')

def group(class_id, sets):
    return struct.pack('<QQQII', class_id, 0xffffffff, 0, len(sets), 0) + b''.join(sets)

ltl, a, b = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
members = [int(m) for m in sys.argv[4:]]
print('qk_qos_open key=1 u32@0=1 expect=0')
for node_id, cos in ((30, 1), (31, 2)):
    print('qk_qos_add_pnode key=1 in=%s expect=0' % (struct.pack('<II', node_id, 0) + cos_queue(cos)).hex())
body = struct.pack('<I', 2) + group(30, [bw(a), qlen(512)]) + group(31, [bw(b), qlen(512)])
print('qk_qos_add_policy key=1 in=%s expect=0' % (struct.pack('<I41sB', 3, b'queues', 1) + body).hex())
rec = struct.pack('<II8I', 3, len(members), *(members + [0] * (8 - len(members))))
rec += struct.pack('<QIBBBI', 3, 3, 5, 0, 0, ltl)
print('qk_qos_add_inst key=1 in=%s out2=16 expect=0' % rec.hex())
print('qk_qos_verify key=1 out=16 expect=0')
print('qk_qos_commit key=1 out=16 expect=0')
print('qk_qos_switch_pinst_table key=1 u32@0=0 expect=0')
)PY";

class qos_queue_host : public syshost::host_test {
protected:
    std::string vm[2], srv, tap[2];
    netns::veth_pair wire;
    std::string dir;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "tc", "python3", "tshark", "tcpdump", "trafgen"});
            !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        for (int i = 0; i < 2; i++) {
            vm[i] = net.add_namespace(std::string("qq") + std::to_string(i));
            tap[i] = net.name("qqt" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
        }
        srv = net.add_namespace("qqs");
        wire = net.add_veth("qqu", srv);
        ASSERT_FALSE(wire.here.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:99", " speed=5"),
                                 syshost::vnic("vmA", tap[0], vm[0], MAC[0]),
                                 syshost::vnic("vmB", tap[1], vm[1], MAC[1])})
            args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        for (int i = 0; i < 2; i++)
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], MAC[i]));
        ASSERT_EQ(net.in(srv, "ip link set " + wire.there + " address " + SRV_MAC + " up"), 0);
        calls(syshost::bridge_domain_script(VLAN));
        uint32_t bd = hwbd_of(VLAN);
        ASSERT_NE(bd, 0u);
        for (uint32_t ltl : {LTL_A, LTL_B})
            calls("qk_set_port_automac_learning_disable key=" + std::to_string(ltl) + " u32@0=1 expect=0\n");
        for (uint32_t ltl : {LTL_A, LTL_B, syshost::UPLINK})
            calls(syshost::trunk_script(ltl, {VLAN}) + "qk_add_bd_port key=" + std::to_string(bd) + " u32@0=" +
                  std::to_string(ltl) + "\n");
        dir = hsw_host_path("/tmp") + "/qosq";
        hostproc::sh("rm -rf " + dir + " && mkdir -p " + dir);
        // The server's MAC learnt on the uplink: A's and B's frames go there alone.
        std::string learn = dir + "/learn.cfg";
        std::ofstream(learn) << "{ 0xff,0xff,0xff,0xff,0xff,0xff, " << hex(SRV_MAC)
                             << "0x81,0x00,0x00,0x64, 0x88,0xb5, fill(0x71, 46) }\n";
        ASSERT_EQ(net.in(srv, "trafgen -q -n 3 -i " + learn + " -o " + wire.there + " >/dev/null 2>&1"), 0);
    }
    static std::string hex(const char *mac)
    {
        std::string s;
        for (const char *p = mac; *p;) {
            s += "0x" + std::string(p, 2) + ",";
            p += p[2] ? 3 : 2;
        }
        return s;
    }

    void load_policy(uint32_t a, uint32_t b, uint32_t ltl = syshost::UPLINK, const std::string &members = "")
    {
        std::ofstream(dir + "/records.py") << RECORDS;
        std::string lines = netns::output("/usr/bin/python3 " + dir + "/records.py " + std::to_string(ltl) + " " +
                                          std::to_string(a) + " " + std::to_string(b) + " " + members + " 2>&1");
        ASSERT_NE(lines.find("qk_qos_commit"), std::string::npos) << lines;
        calls(lines);
    }
    // The uplink's HTB classes as tc shows them: classid -> its line.
    std::map<std::string, std::string> classes()
    {
        std::map<std::string, std::string> out;
        std::istringstream in(netns::output("tc -s class show dev " + wire.here + " 2>&1"));
        std::string line;
        std::regex re("^class htb (1:[0-9a-f]+) .*");
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_match(line, m, re))
                out[m[1]] = line;
        return out;
    }
    // A trafgen configuration of 1400-byte frames to the server on VLAN 100
    // with this CoS, from this MAC.
    std::string frames(int from, uint32_t cos)
    {
        std::ostringstream c;
        char tci[32];
        snprintf(tci, sizeof tci, "0x%02x,0x%02x,", (cos << 5) | (VLAN >> 8), VLAN & 0xff);
        c << "{ " << hex(SRV_MAC) << hex(MAC[from]) << "0x81,0x00," << tci << "0x88,0xb5, fill(0x71, 1382) }\n";
        std::string path = dir + "/cos" + std::to_string(cos) + ".cfg";
        std::ofstream(path) << c.str();
        return path;
    }
};

TEST_F(qos_queue_host, a_queuing_policy_makes_htb_classes_on_the_uplink_and_the_shares_follow)
{
    ASSERT_NO_FATAL_FAILURE(load_policy(60, 40));
    // Two host pools, each an HTB class under the uplink's 5 Mbit/s: 446 frames
    // of 1400 bytes a second, far below what two floods through a loaded host
    // offer, so the classes stay backlogged.
    std::map<std::string, std::string> c = classes();
    ASSERT_TRUE(c.count("1:ff")) << netns::output("tc class show dev " + wire.here);
    EXPECT_NE(c["1:ff"].find("rate 5Mbit"), std::string::npos) << c["1:ff"];
    std::vector<std::string> pools;
    for (const auto &[id, line] : c)
        if (id != "1:ff")
            pools.push_back(line);
    ASSERT_EQ(pools.size(), 2u) << netns::output("tc class show dev " + wire.here);
    std::string all = pools[0] + pools[1];
    EXPECT_NE(all.find("rate 3Mbit ceil 5Mbit"), std::string::npos) << all;
    EXPECT_NE(all.find("rate 2Mbit ceil 5Mbit"), std::string::npos) << all;
    dpcall::result g = call("qk_qos_respool_glb out=24");
    uint32_t host_pools = 0;
    memcpy(&host_pools, g.buf1.data() + 12, 4);
    EXPECT_EQ(host_pools, 2u);
    // A floods CoS 1 and B CoS 2 together; the server sees 60 and 40.
    netns::tcpdump cap;
    std::string pcap = dir + "/srv.pcap";
    ASSERT_TRUE(cap.start(srv, wire.there, "vlan", pcap, pcap + ".err"));
    std::string fa = frames(0, 1), fb = frames(1, 2);
    hostproc::sh("(ip netns exec " + vm[0] + " timeout 6 trafgen -q -t 60us -i " + fa + " -o " + tap[0] +
                 " >" + dir + "/tga.log 2>&1 & ip netns exec " + vm[1] + " timeout 6 trafgen -q -t 60us -i " + fb + " -o " + tap[1] +
                 " >" + dir + "/tgb.log 2>&1 & wait)");
    // The classes' queues drain at the uplink's rate once the floods end.
    auto drained = [&] {
        std::string st = netns::output("tc -s class show dev " + wire.here + " 2>&1");
        return st.find(" backlog 0b 0p") != std::string::npos && !std::regex_search(st, std::regex(" backlog [1-9]"));
    };
    for (int i = 0; i < 600 && !drained(); i++)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(drained()) << netns::output("tc -s class show dev " + wire.here);
    std::this_thread::sleep_for(500ms);
    cap.stop();
    // Frames per source while both classes are backlogged: from a second
    // after the later source's first frame to a second before the earlier
    // source's last (once its queue is empty the other class takes the whole
    // uplink).
    std::istringstream in(netns::output("tshark -r " + pcap + " -T fields -e frame.time_relative -e eth.src 2>/dev/null"));
    std::vector<std::pair<double, std::string>> seen;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        double t;
        std::string src;
        if (l >> t >> src)
            seen.emplace_back(t, src);
    }
    ASSERT_GT(seen.size(), 1000u) << "frames at the server";
    double first[2] = {-1, -1}, last[2] = {-1, -1};
    for (const auto &[t, src] : seen)
        for (int i = 0; i < 2; i++)
            if (src == MAC[i]) {
                if (first[i] < 0)
                    first[i] = t;
                last[i] = t;
            }
    ASSERT_TRUE(first[0] >= 0 && first[1] >= 0) << "frames of both A and B at the server";
    double t0 = std::max(first[0], first[1]) + 1, t1 = std::min(last[0], last[1]) - 1;
    uint64_t n[2] = {};
    for (const auto &[t, src] : seen)
        if (t >= t0 && t <= t1)
            for (int i = 0; i < 2; i++)
                n[i] += src == MAC[i];
    ASSERT_GT(n[0] + n[1], 1000u) << seen.size() << " frames from " << seen.front().first << " s to "
                                   << seen.back().first << " s, first from " << seen.front().second << "\n"
                                   << netns::output("cat " + dir + "/tga.log " + dir + "/tgb.log");
    double share_a = 100.0 * (double)n[0] / (double)(n[0] + n[1]);
    EXPECT_NEAR(share_a, 60.0, 5.0) << n[0] << " from A, " << n[1] << " from B from " << t0 << " s to " << t1
                                    << " s\n" << netns::output("tc -s class show dev " + wire.here);
    std::cout << "shares: A " << share_a << " %, " << n[0] << " and " << n[1] << " frames\n";
    // The classes counted what they sent; operation 464 reads it since the
    // commit's clear.
    dpcall::result s = call("qk_qos_get_qstats key=" + std::to_string(syshost::UPLINK) + " u32@0=30 out=56");
    ASSERT_EQ(s.status, 0u);
    uint64_t pkts_out = 0;
    memcpy(&pkts_out, s.buf1.data() + 16, 8);
    EXPECT_GT(pkts_out, n[0]);
    // 721 then 464: zeros (nothing is sent in between).
    ASSERT_EQ(call("qk_qos_clear_qstats key=" + std::to_string(syshost::UPLINK) + " u32@0=30").status, 0u);
    s = call("qk_qos_get_qstats key=" + std::to_string(syshost::UPLINK) + " u32@0=30 out=56");
    ASSERT_EQ(s.status, 0u);
    memcpy(&pkts_out, s.buf1.data() + 16, 8);
    EXPECT_EQ(pkts_out, 0u);
    // Operation 554 removes every queue: the classes go from the veth.
    ASSERT_EQ(call("qk_qos_q_cleanup key=0").status, 0u);
    c = classes();
    EXPECT_EQ(c.size(), 1u) << netns::output("tc class show dev " + wire.here);
}

// The uplink as the one member of channel 7 at LTL 1040, the queuing
// policy on the channel: operation 240 reports a queuing class of the
// channel as the sums over its members' queues, from 0 whatever the
// request held, and operation 260 (key 3) the members' drops.
std::string dump(const std::vector<uint8_t> &b)
{
    std::string o;
    char h[4];
    for (uint8_t x : b) {
        snprintf(h, sizeof h, "%02x", x);
        o += h;
    }
    return o;
}

TEST_F(qos_queue_host, a_channels_queuing_classes_report_the_sums_of_their_members_queues)
{
    const std::string pc = "1040", up = std::to_string(syshost::UPLINK);
    calls("qk_create_port key=" + pc + " u32@0=3\n" + "qk_set_port_pc_entry_index key=" + pc + " u32@0=0\n" +
          "qk_set_channel_port_index key=0 u32@0=" + pc + "\n" + "qk_set_port_pc_ltl key=" + up + " u32@0=" + pc +
          "\n" + "qk_set_port_sub_grp_id key=" + up + " u32@0=0\n" + "qk_set_channel_members key=0 out=1280 u32@128=" +
          up + "\n" + "qk_set_num_ports_in_pc key=0 u32@0=0 u32@4=1\n");
    calls(syshost::trunk_script(1040, {VLAN}) + "qk_add_bd_port key=" + std::to_string(hwbd_of(VLAN)) +
          " u32@0=" + pc + "\n");
    ASSERT_NO_FATAL_FAILURE(load_policy(60, 40, 1040, up));
    // The server's MAC learnt again, now behind the channel.
    ASSERT_EQ(net.in(srv, "trafgen -q -n 3 -i " + dir + "/learn.cfg -o " + wire.there + " >/dev/null 2>&1"), 0);
    // A floods CoS 1 frames to the server through the member, more than its
    // queue holds.
    std::string fa = frames(0, 1);
    ASSERT_EQ(net.in(vm[0], "trafgen -q -n 3000 -t 20us -i " + fa + " -o " + tap[0] + " >/dev/null 2>&1"), 0);
    auto member = [&](uint32_t cid) {
        dpcall::result q = call("qk_qos_get_qstats key=" + up + " u32@0=" + std::to_string(cid) + " out=56");
        return q;
    };
    // Until the member's queue has drained and its counters stand still.
    auto drained = [&] {
        std::string st = netns::output("tc -s class show dev " + wire.here + " 2>&1");
        return st.find(" backlog 0b 0p") != std::string::npos && !std::regex_search(st, std::regex(" backlog [1-9]"));
    };
    std::vector<uint8_t> last;
    for (int i = 0; i < 200; i++) {
        std::this_thread::sleep_for(100ms);
        std::vector<uint8_t> now = member(30).buf1;
        if (drained() && now == last)
            break;
        last = now;
    }
    // Every field of both records prefilled: what the channel reports
    // replaces it.
    const std::string fill(96, 'a');
    dpcall::result s = call("qk_qos_get_stats_data key=3 u8@12=5 u32@15=" + pc + " hex@27=" + fill +
                            " hex@187=" + fill + " out=339");
    ASSERT_EQ(s.status, 0u);
    ASSERT_EQ(s.buf1.size(), 339u);
    uint64_t in[2][4];
    for (int c = 0; c < 2; c++) {
        dpcall::result q = member(30 + c);
        ASSERT_EQ(q.status, 0u) << "the member's queue of class " << 30 + c;
        uint64_t f[6];
        memcpy(f, q.buf1.data() + 8, sizeof f);  // packets in, out, bytes in, out, packets and bytes dropped
        in[c][0] = f[2], in[c][1] = f[0], in[c][2] = f[5], in[c][3] = f[4];
    }
    EXPECT_GE(in[0][1], 20u) << "A's frames counted in the member's class 30 queue " << dump(member(30).buf1);
    EXPECT_GT(in[0][3], 0u) << "A's frames dropped by the member's class 30 queue " << dump(member(30).buf1);
    for (int c = 0; c < 2; c++) {
        size_t at = 19 + 160 * (size_t)c;
        uint64_t got[6];
        memcpy(got, s.buf1.data() + at + 8, sizeof got);
        EXPECT_EQ(got[0], in[c][0]) << "bytes of class " << 30 + c;
        EXPECT_EQ(got[1], in[c][1]) << "packets of class " << 30 + c;
        EXPECT_EQ(got[2], in[c][2]) << "dropped bytes of class " << 30 + c;
        EXPECT_EQ(got[3], in[c][3]) << "dropped packets of class " << 30 + c;
        for (int k = 4; k < 6; k++)
            EXPECT_NE(got[k], 0xaaaaaaaaaaaaaaaaull) << "rate " << k - 4 << " of class " << 30 + c;
    }
    // The filter records of the two match-any classes: the queues' drops.
    dpcall::result m = call("qk_qos_get_matchany_data key=3 u8@12=5 u32@15=" + pc + " hex@19=" +
                            std::string(80, 'a') + " out=59");
    ASSERT_EQ(m.status, 0u);
    for (int c = 0; c < 2; c++) {
        uint64_t drops[2];
        memcpy(drops, m.buf1.data() + 19 + 20 * c + 4, sizeof drops);
        EXPECT_EQ(drops[0], in[c][2]) << "dropped bytes of class " << 30 + c;
        EXPECT_EQ(drops[1], in[c][3]) << "dropped packets of class " << 30 + c;
    }
}

}  // namespace
