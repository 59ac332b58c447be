// NetFlow in a running hswhost: VMs A and B on taps in namespaces and an
// uplink on a veth pair. Monitor requests (operation 814) come from the
// client of tests/support/netflow, written from the byte layouts; A's port
// names the monitor in its profile, downloaded (operation 819) and applied
// (790) as the agent does. scapy sends A's flows, tcpdump captures them on
// B and tshark's conversations are the reference for what ageing
// (operation 195, on the host's virtual clock) hands back. Needs root;
// every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <hsw/qk_dp_notify.h>

#include "dpcall.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

const char *const MAC[2] = {"02:00:00:96:00:0a", "02:00:00:96:00:0b"};
const char *const IP[2] = {"10.96.0.1", "10.96.0.2"};
constexpr uint32_t VLAN = 100, LTL_A = 50, LTL_B = 51;
constexpr uint32_t REC = 68;  // the client's flow record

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
uint64_t be(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}
std::string ip_text(uint32_t v)
{
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
           "." + std::to_string(v & 255);
}

// A flow's key as "proto src:sport dst:dport", and its totals.
struct totals {
    uint64_t frames = 0, bytes = 0;
    bool operator==(const totals &o) const { return frames == o.frames && bytes == o.bytes; }
};
using flow_map = std::map<std::string, totals>;
std::ostream &operator<<(std::ostream &os, const totals &t)
{
    return os << t.frames << " frames " << t.bytes << " bytes";
}

std::string key_of(const uint8_t *rec)
{
    uint32_t sa = (uint32_t)be(rec + 28, 4), da = (uint32_t)be(rec + 32, 4);
    uint32_t sp = (uint32_t)be(rec + 36, 2), dp = (uint32_t)be(rec + 38, 2), pr = rec[40];
    return std::string(pr == 6 ? "tcp" : pr == 17 ? "udp" : std::to_string(pr)) + " " + ip_text(sa) + ":" +
           std::to_string(sp) + " " + ip_text(da) + ":" + std::to_string(dp);
}

class netflow_host : public syshost::host_test {
protected:
    std::string vm[2], tap[2], fab, dir, nfmon;
    netns::veth_pair wire;
    netns::tcpdump cap;
    int files = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "tshark", "tcpdump"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (system("/usr/bin/python3 -c 'import scapy.all' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-scapy is not installed";
        for (int i = 0; i < 2; i++) {
            vm[i] = net.add_namespace(std::string("nv") + std::to_string(i));
            tap[i] = net.name("nt" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
        }
        fab = net.add_namespace("nfb");
        wire = net.add_veth("nwu", fab);
        ASSERT_FALSE(wire.here.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:96"),
                                 syshost::vnic("vmA", tap[0], vm[0], MAC[0]), syshost::vnic("vmB", tap[1], vm[1], MAC[1])})
            args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        for (int i = 0; i < 2; i++) {
            net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], MAC[i]));
        }
        calls(syshost::bridge_domain_script(VLAN));
        calls(syshost::access_script(LTL_A, VLAN));
        calls(syshost::access_script(LTL_B, VLAN));
        dir = hsw_host_path("/tmp") + "/nf";
        hostproc::sh("rm -rf " + dir + " && mkdir -p " + dir);
        nfmon = std::string(NFMON_PY);
        // B is learned by a frame of its own.
        send(1, "[Ether(src='" + std::string(MAC[1]) + "',dst='" + MAC[0] + "')/IP(src='" + IP[1] + "',dst='" +
                    IP[0] + "')/UDP(sport=9,dport=9)]");
        clock("virtual");
    }
    void TearDown() override
    {
        cap.stop();
        host_test::TearDown();
    }

    static void clock(const std::string &what) { ASSERT_EQ(hostproc::ctl("clock " + what), "ok\n"); }

    // Operation 814 with the client's request (its words after the name and
    // id): the status.
    uint32_t monitor(const std::string &name, uint32_t id, const std::string &more = "")
    {
        std::string path = dir + "/req" + std::to_string(files++) + ".bin";
        EXPECT_EQ(hostproc::sh("/usr/bin/python3 " + nfmon + " " + name + " " + std::to_string(id) + " " + path +
                               " " + more),
                  0);
        return call("qk_nf_update_monitor in=@" + path).status;
    }
    // The port's profile (900 + LTL: admin up, access VLAN 100) naming the
    // input monitor, downloaded (819) and applied to the port (790).
    void name_monitor(uint32_t ltl, const std::string &name)
    {
        std::string pp = std::to_string(900 + ltl);
        calls("qk_download_config key=" + pp + " out=10218 u32@9266=1 u8@4=1 u8@5=0 u16@8=" + std::to_string(VLAN) +
              " str@9860=" + name + " u8@10030=1 u8@10019=1 u8@10020=1 u8@10057=1\n");
        dpcall::result r = call("qk_apply_config_change key=" + pp + " out=4128 out2=16484 u32@0=1 u32@4=1 u32@16=" +
                                std::to_string(ltl) + " u8@3988=1 u8@3977=1 u8@3978=1 u8@4015=1");
        ASSERT_EQ(r.status, 0u);
    }
    // Frames from VM i: a Python list expression over scapy's names.
    void send(int from, const std::string &frames, const std::string &inter = "0")
    {
        std::string py = "import sys\nfrom scapy.all import *\nconf.verb = 0\nsendp(" + frames +
                         ", iface=sys.argv[1], inter=" + inter + ")\n";
        std::string path = dir + "/send" + std::to_string(files++) + ".py";
        std::ofstream(path) << py;
        ASSERT_EQ(net.in(vm[from], "/usr/bin/python3 " + path + " " + tap[from]), 0);
    }
    // A pcap of n TCP and UDP flows from A to B (flow i: 1 + i % 3 frames,
    // sizes by i), written by scapy and sent from A.
    std::string flows_pcap(int n, int sport_base)
    {
        std::string pcap = dir + "/flows" + std::to_string(files++) + ".pcap";
        std::string py = "import sys\nfrom scapy.all import *\nfs = []\n"
                         "for i in range(" + std::to_string(n) + "):\n"
                         "    for k in range(1 + i % 3):\n"
                         "        l4 = TCP(sport=" + std::to_string(sport_base) + "+i, dport=20000+i%50, flags='PA') "
                         "if i % 2 else UDP(sport=" + std::to_string(sport_base) + "+i, dport=20000+i%50)\n"
                         "        fs.append(Ether(src='" + MAC[0] + "',dst='" + MAC[1] + "')/IP(src='" + IP[0] +
                         "',dst='" + IP[1] + "')/l4/Raw(b'x' * ((i * 7 + k * 13) % 200)))\n"
                         "wrpcap(sys.argv[1], fs)\n";
        std::string path = dir + "/gen" + std::to_string(files++) + ".py";
        std::ofstream(path) << py;
        EXPECT_EQ(hostproc::sh("/usr/bin/python3 " + path + " " + pcap), 0);
        return pcap;
    }
    // Paced, so that a loaded host takes every frame from the tap.
    void replay(const std::string &pcap)
    {
        send(0, "rdpcap('" + pcap + "')", "0.002");
    }
    // tshark's conversations of a capture, A to B, by the key_of form.
    static flow_map conversations(const std::string &pcap)
    {
        flow_map m;
        for (const char *proto : {"tcp", "udp"}) {
            std::string out = netns::output(std::string("tshark -q -r ") + pcap + " -z conv," + proto + " 2>/dev/null");
            std::istringstream in(out);
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream w(line);
                std::string left, arrow, right, u1, u2;
                uint64_t f1, b1, f2, b2;
                if (!(w >> left >> arrow >> right >> f1 >> b1 >> u1 >> f2 >> b2 >> u2) || arrow != "<->")
                    continue;
                EXPECT_EQ(u1 + u2, "bytesbytes") << line;
                // "<-": frames from the right address; "->": from the left.
                std::string a = left, b = right;
                totals t{f2, b2};
                if (left.rfind(IP[1], 0) == 0) {
                    std::swap(a, b);
                    t = {f1, b1};
                }
                if (t.frames)
                    m[std::string(proto) + " " + a + " " + b] = t;
            }
        }
        return m;
    }
    // Frames of the capture (tshark's count).
    static uint32_t frames_in(const std::string &pcap)
    {
        std::string out = netns::output("tshark -r " + pcap + " -T fields -e frame.number 2>/dev/null | wc -l");
        return (uint32_t)strtoul(out.c_str(), nullptr, 10);
    }
    // One ageing poll of table 0: its sections' records added to m.
    uint32_t age_into(flow_map &m, uint32_t id, uint32_t *sections = nullptr)
    {
        dpcall::result r = call("qk_nf_cache_age key=0 out=16384");
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(rd32(r.buf1, 0), 0u);
        uint32_t n = rd32(r.buf1, 4), records = 0;
        if (sections)
            *sections += n;
        size_t at = 8;
        for (uint32_t s = 0; s < n && at + 12 <= r.buf1.size(); s++) {
            uint32_t mon = rd32(r.buf1, at), cnt = rd32(r.buf1, at + 4), size = rd32(r.buf1, at + 8);
            EXPECT_EQ(mon, id);
            EXPECT_EQ(size, REC);
            at += 12;
            for (uint32_t k = 0; k < cnt && at + size <= r.buf1.size(); k++, at += size) {
                const uint8_t *rec = r.buf1.data() + at;
                totals &t = m[key_of(rec)];
                EXPECT_EQ(t.frames, 0u) << "a flow leaves twice: " << key_of(rec);
                t.bytes += be(rec + 44, 8);
                t.frames += be(rec + 52, 8);
                records++;
            }
        }
        return records;
    }
    // Polls every 50 ms while the virtual clock passes `secs` seconds.
    flow_map age_over(uint32_t secs, uint32_t id, uint32_t *records = nullptr)
    {
        flow_map m;
        for (uint32_t s = 0; s < secs; s++) {
            clock("advance 1");
            for (int k = 0; k < 2; k++) {
                uint32_t n = age_into(m, id);
                if (records)
                    *records += n;
                std::this_thread::sleep_for(50ms);
            }
        }
        return m;
    }
    std::vector<uint8_t> stats(uint32_t id, uint32_t expect = 0)
    {
        dpcall::result r = call("qk_nf_get_cache_stats u32@0=" + std::to_string(id) + " out=140");
        EXPECT_EQ(r.status, expect);
        return r.buf1;
    }
    // Sends the pcap from A while B captures, until B holds all its frames
    // (or, on a host too loaded to take them all, until no more come).
    std::string send_captured(const std::string &flows, uint32_t frames)
    {
        std::string pcap = dir + "/cap" + std::to_string(files++) + ".pcap";
        cap.stop();
        EXPECT_TRUE(cap.start(vm[1], tap[1], std::string("ip src ") + IP[0], pcap, pcap + ".err"));
        replay(flows);
        uint32_t seen = 0, still = 0;
        for (auto end = std::chrono::steady_clock::now() + 15s;
             std::chrono::steady_clock::now() < end && seen < frames && still < 20;) {
            std::this_thread::sleep_for(100ms);
            uint32_t n = frames_in(pcap);
            still = n == seen ? still + 1 : 0;
            seen = n;
        }
        cap.stop();
        EXPECT_GE(frames_in(pcap), frames * 9 / 10) << "frames lost on the way";
        return pcap;
    }
};

constexpr uint32_t FLOWS = 200;
const uint8_t zero_key[REC] = {};
// Frames of the flows pcap: flow i has 1 + i % 3.
uint32_t flow_frames(uint32_t n)
{
    uint32_t f = 0;
    for (uint32_t i = 0; i < n; i++)
        f += 1 + i % 3;
    return f;
}

// A port that names m1 before the monitor exists holds a placeholder; the
// monitor's request completes it and turns the port's stage on. Each
// flow A sends then leaves the cache at its inactive timeout with exactly
// tshark's packets and bytes for it, whether the frames of a flow are
// accounted once per group (decision cache on) or the frame that ran the
// stages at once (off). A delete that waits for the ager ends with
// notification 7 on the agent's control device.
TEST_F(netflow_host, flows_through_a_monitored_port_age_into_operation_195_as_tshark_counts_them)
{
    name_monitor(LTL_A, "m1");
    // The placeholder has no cache yet.
    stats(7, 1);
    ASSERT_EQ(monitor("m1", 7), 0u);
    std::vector<uint8_t> s0 = stats(7);
    EXPECT_EQ(rd32(s0, 0), 1u);
    EXPECT_EQ(rd32(s0, 8), 0u);

    uint64_t added = 0, inactive = 0;
    for (uint32_t dc : {1u, 0u}) {
        SCOPED_TRACE(dc ? "decision cache on" : "decision cache off");
        calls("qk_nf_config_decision_cache key=7 u32@0=" + std::to_string(dc) + "\n");
        std::string flows = flows_pcap(FLOWS, dc ? 10000 : 30000);
        std::string pcap = send_captured(flows, flow_frames(FLOWS));
        flow_map want = conversations(pcap);
        ASSERT_GE(want.size(), FLOWS * 9 / 10);
        std::vector<uint8_t> st = stats(7);
        EXPECT_GE(rd32(st, 8), want.size()) << "active flows";
        EXPECT_LE(rd32(st, 8), FLOWS + 1) << "active flows";
        uint32_t records = 0;
        flow_map got = age_over(16, 7, &records);
        got.erase(key_of(zero_key));
        EXPECT_EQ(got, want);
        // The port's other frames (the host's own on it) are flows too.
        st = stats(7);
        EXPECT_LE(rd32(st, 8), 1u) << "active flows";
        EXPECT_GE(rd64(st, 12), added + want.size()) << "flows added";
        EXPECT_GE(rd64(st, 44 + 8 * 1), inactive + want.size()) << "inactive timeouts";
        added = rd64(st, 12);
        inactive = rd64(st, 44 + 8 * 1);
    }

    // Deleted by a move (not the user) while A holds it, then A detached:
    // the next poll hands back m1's flows and notification 7 {7, 0} tells
    // the agent that m1 is gone.
    int ctl = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
    ASSERT_GE(ctl, 0);
    std::string few = flows_pcap(5, 40000);
    send_captured(few, flow_frames(5));
    ASSERT_EQ(monitor("m1", 7, "--delete"), 0u);
    calls("qk_nf_port_detach u8@0=0 u8@1=1 u32@2=" + std::to_string(LTL_A) + "\n");
    stats(7);
    flow_map last;
    age_into(last, 7);
    last.erase(key_of(zero_key));
    EXPECT_GE(last.size(), 4u);
    std::vector<syshost::notification> got;
    EXPECT_TRUE(syshost::wait_notification(ctl, got, [](const syshost::notification &n) {
        uint32_t w[2] = {};
        if (n.frame.size() >= QK_DP_NOTIFY_HDR_LEN + 8)
            memcpy(w, n.frame.data() + QK_DP_NOTIFY_HDR_LEN, 8);
        return n.hdr.notify_id == 7 && n.hdr.payload_len == 8 && w[0] == 7 && w[1] == 0;
    }, 5s));
    hsw_dev_close(ctl);
    stats(7, 1);
}

// hswcmd reads the monitors of the lookup table, the ports that carry
// them and the session counters: m2 on A with its cache, B naming m9 that
// does not exist (a forward reference), an open refused for table 4 and
// the statistics of an unknown monitor, each counted with its status code.
TEST_F(netflow_host, hswcmd_shows_the_monitors_and_the_session_counters)
{
    auto hswcmd = [](const std::string &args) { return hostproc::tool("hswcmd", "'" + args + "'"); };
    name_monitor(LTL_A, "m2");
    ASSERT_EQ(monitor("m2", 8), 0u);
    std::string mon = hswcmd("show netflow monitor");
    for (const char *line : {"Flow Monitor m2:\n", "\tTable ID  : 0\n", "\tMonitor ID: 8\n", "\tUse Count: 1\n",
                             "\tCache Type: normal\n", "\tCache State: allocated\n"})
        EXPECT_NE(mon.find(line), std::string::npos) << line << mon;
    name_monitor(LTL_B, "m9");
    std::string intf = hswcmd("show netflow interface");
    EXPECT_NE(intf.find("Interface: LTL50\n\tMonitor: m2\n\tDirection: Input\n"), std::string::npos) << intf;
    EXPECT_NE(intf.find("Interface: LTL51\n\tMonitor: m9(forward reference)\n\tDirection: Input\n"),
              std::string::npos)
        << intf;
    calls("qk_nf_ses_open u32@0=1 u32@4=4 expect=1\n");
    calls("qk_nf_get_cache_stats u32@0=99 out=140 expect=1\n");
    std::string st = hswcmd("show netflow stats");
    for (const char *line : {"Netflow DPA-DP Session statistics:\n", "                       Session Opens: 1\n",
                             "\nNetflow DPA-DP Session Failure statistics:\n",
                             "                      Opens Failures: 1\n",
                             "                  FNF_STATUS_INV_ARG: 1\n",
                             "            Get Cache stats Failures: 1\n",
                             "             FNF_STATUS_DOESNT_EXIST: 1\n",
                             "\nNetflow Packet Path Failure statistics:\n",
                             "\nNetflow Packet Store Failure statistics:\n", "\nNetflow Cache failure statistics:\n"})
        EXPECT_NE(st.find(line), std::string::npos) << line << st;
    EXPECT_LT(st.find("FNF_STATUS_INV_ARG"), st.find("Packet Path")) << "the status lines come before page 3";
    EXPECT_EQ(st.find("FNF_STATUS_SUCCESS"), std::string::npos) << "zero status counters are not printed";
}

}  // namespace
