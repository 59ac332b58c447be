// NetFlow the operator way: hswhost and hswdpa with VMs A and B (namespaces
// behind taps) on the supervisor's profiles "v10" (A, naming input monitor
// m1) and "v11" (B); the supervisor (hswsup, scenario netflow.scn) sends
// the flow record, the monitor, the exporter "c1" and the flow timers as
// objects of its NetFlow service. A's flows leave the data path's cache
// into the agent's exporter as NetFlow v9 to nfcapd in a collector
// namespace; nfdump's per-5-tuple packets and bytes are compared with
// tshark's conversations of what B received, and tshark's NetFlow decoder
// reads the template id and the source id (the card number). Needs root;
// names carry the test's pid.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "hostproc.h"
#include "netns.h"
#include "codec/hsw_mgr_msgs.h"
#include "codec/nf_cfg_msgs.h"
#include "nfcfg.h"
#include "syshost.h"
#include "tcpdump.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;

struct vm_spec {
    const char *name, *pg, *mac, *ip;
};
enum { A, B, N };
const vm_spec VMS[N] = {
    {"nfa", "v10", "00:50:56:64:00:01", "10.64.0.1"},
    {"nfb", "v11", "00:50:56:64:00:02", "10.64.0.2"},
};
const char *const CONFIG = "vlan=10;pp=1,name=v10,alias=v10,mode=2,admin=1,access=10,nfin=m1;"
                           "pp=2,name=v11,alias=v11,mode=2,admin=1,access=10";
constexpr int CHANGES = 6;
constexpr uint32_t MON_ID = 17, CARD = 5, FLOWS = 100;
constexpr uint16_t TEMPLATE = 260;

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
uint32_t le(const std::vector<uint8_t> &b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n && at + i < b.size(); i++)
        v |= (uint32_t)b[at + i] << (8 * i);
    return v;
}
std::string dotted(uint32_t v)
{
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
           "." + std::to_string(v & 255);
}
std::vector<std::string> split(const std::string &s, char c)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, c))
        out.push_back(cur);
    return out;
}

// A flow as "proto src:sport dst:dport" and its totals.
struct totals {
    uint64_t frames = 0, bytes = 0;
    bool operator==(const totals &o) const { return frames == o.frames && bytes == o.bytes; }
};
using flow_map = std::map<std::string, totals>;
std::ostream &operator<<(std::ostream &os, const totals &t)
{
    return os << t.frames << " frames " << t.bytes << " bytes";
}

}  // namespace

class netflow_sup_host : public syshost::sup_host_test {
protected:
    std::string vm[N], tap[N];
    uint32_t veth[N] = {};
    std::string ev_path, base, dir, col;
    netns::veth_pair cwire;
    uint32_t here = 0, there = 0;
    uint16_t port = 0;
    pid_t nfcapd = -1, ctshark = -1;
    std::thread sup;
    netns::tcpdump cap;
    int changes = 0, files = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "tshark", "tcpdump", "nfcapd", "nfdump"});
            !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (system("/usr/bin/python3 -c 'import scapy.all' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-scapy is not installed";
        nfcfg::start();
        ASSERT_FALSE(nfcfg::record("r").empty()) << "the codec builds the objects";
        ASSERT_NO_FATAL_FAILURE(sup_wire("fs", "fw"));
        for (int i = 0; i < N; i++) {
            vm[i] = net.add_namespace(std::string("fv") + std::to_string(i));
            tap[i] = net.name("fq" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
        }
        col = net.add_namespace("fc");
        cwire = net.add_veth("fcv", col);
        ASSERT_FALSE(cwire.here.empty());
        uint32_t p = (uint32_t)getpid();
        here = 0x0A000001u | ((100 + p % 100) << 16) | ((p / 100 % 64) << 10);
        there = here + 1;
        port = (uint16_t)(20000 + p % 20000);
        ASSERT_EQ(hostproc::sh("ip addr add " + dotted(here) + "/30 dev " + cwire.here), 0);
        ASSERT_EQ(net.in(col, "ip addr add " + dotted(there) + "/30 dev " + cwire.there), 0);
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:64", "nf.pcap"));
        ASSERT_NO_FATAL_FAILURE(configure());
        ev_path = pcap + ".events";
        base = pcap;
        for (const char *f : {".done", ".events", ".nodeid"})
            unlink((base + f).c_str());
        for (int n = 1; n <= CHANGES; n++)
            unlink((base + ".next" + std::to_string(n)).c_str());
        dir = hsw_host_path("/tmp") + "/nfsup";
        hostproc::sh("rm -rf " + dir + " && mkdir -p " + dir);
    }
    void TearDown() override
    {
        cap.stop();
        for (pid_t *h : {&nfcapd, &ctshark})
            if (*h > 0) {
                kill(*h, SIGKILL);
                waitpid(*h, nullptr, 0);
            }
        if (sup.joinable()) {
            hostproc::sh("kill $(ip netns pids " + sup_ns + ") 2>/dev/null");
            sup.join();
        }
        sup_host_test::TearDown();
    }

    std::string sup_cmd(const std::string &defines, const std::string &scenario, const std::string &out)
    {
        std::string d = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return "ip netns exec " + sup_ns + " /usr/bin/python3 " + d + "/hswsup --iface " + wire.there + " --mac " +
               SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC +
               " -D MODULE=5 -D SLOT=5 -D TIMEOUT=20 -D READY=" + pcap + ".ready " + defines + " " + d +
               "/scenarios/" + scenario + " > " + out + " 2>&1";
    }
    void supervise(const std::string &config = CONFIG, const std::string &scenario = "netflow.scn")
    {
        // A run after another waits for its own change files from the first.
        changes = 0;
        for (int n = 1; n <= CHANGES; n++)
            unlink((base + ".next" + std::to_string(n)).c_str());
        std::string nodeid_out = pcap + ".nodeid";
        std::thread nodeid([cmd = sup_cmd("", "attach.scn", nodeid_out)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        nodeid.join();
        ASSERT_NE(read_file(nodeid_out).find("what=step name=answered"), std::string::npos) << read_file(nodeid_out);
        std::string defs = "-D LONG=120 -D 'CONFIG=" + config + "'";
        for (int n = 1; n <= CHANGES; n++)
            defs += " -D NEXT" + std::to_string(n) + "=" + base + ".next" + std::to_string(n);
        defs += " -D DONE=" + base + ".done";
        sup = std::thread([cmd = sup_cmd(defs, scenario, ev_path)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(until("EVENT what=step name=paged\n")) << read_file(ev_path) << dpa_log();
    }
    bool until(const std::string &text, std::chrono::seconds within = 40s)
    {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms)) {
            std::string ev = read_file(ev_path);
            if (ev.find(text) != std::string::npos)
                return true;
            if (ev.find("EVENT what=error") != std::string::npos)
                return false;
        }
        return false;
    }
    // The supervisor's next update: cdmcfg.py words in the file it waits for.
    void change(const std::string &words)
    {
        changes++;
        std::string next = base + ".next" + std::to_string(changes);
        {
            std::ofstream(next + ".tmp") << words << "\n";
        }
        ASSERT_EQ(rename((next + ".tmp").c_str(), next.c_str()), 0);
        ASSERT_TRUE(until("EVENT what=step name=changed" + std::to_string(changes) + "\n")) << read_file(ev_path);
    }
    void add_vm(int i)
    {
        const vm_spec &s = VMS[i];
        std::string v = syshost::vnic(s.name, tap[i], vm[i], s.mac)[1];
        ASSERT_NE(hostproc::ctl("vnic add " + v + " dvport=" + std::to_string(30 + i) + " pg=" + s.pg).find("ok\n"),
                  std::string::npos);
        net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], s.mac));
        uint32_t ltl = 50 + (uint32_t)i, state = 0;
        for (auto end = std::chrono::steady_clock::now() + 20s;
             (state = le(call("qk_get_port_info key=" + std::to_string(ltl) + " out=1148").buf1, 26, 1)) != 1 &&
             std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(100ms);
        ASSERT_EQ(state, 1u) << s.name << " is up\n" << read_file(ev_path) << dpa_log();
    }
    std::string dpa_log() { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 200 2>&1"); }
    // The statuses of the supervisor's last update answer, in object order
    // (the answer's TLV16 records of type 15, each with its status in 3).
    std::vector<uint32_t> last_update_statuses()
    {
        std::vector<uint8_t> payload;
        std::istringstream in(read_file(ev_path));
        for (std::string l; std::getline(in, l);) {
            if (l.find("what=hzq ") == std::string::npos || l.find(" opcode=235522 ") == std::string::npos)
                continue;
            size_t p = l.find(" payload=");
            if (p == std::string::npos)
                continue;
            std::string h = l.substr(p + 9, l.find(' ', p + 9) - p - 9);
            payload.clear();
            for (size_t i = 0; i + 1 < h.size(); i += 2)
                payload.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
        }
        auto records = [](const std::vector<uint8_t> &b) {
            std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
            if (b.size() < 4)
                return out;
            uint32_t n = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
            size_t at = 4;
            for (uint32_t i = 0; i < n && at + 4 <= b.size(); i++) {
                uint32_t t = (uint32_t)b[at] << 8 | b[at + 1], len = (uint32_t)b[at + 2] << 8 | b[at + 3];
                at += 4;
                if (at + len > b.size())
                    break;
                out.emplace_back(t, std::vector<uint8_t>(b.begin() + (long)at, b.begin() + (long)(at + len)));
                at += len;
            }
            return out;
        };
        std::vector<uint32_t> st;
        for (auto &[t, v] : records(payload))
            if (t == 15)
                for (auto &[t2, v2] : records(v))
                    if (t2 == 3) {
                        uint32_t x = 0;
                        for (uint8_t c : v2)
                            x = x << 8 | c;
                        st.push_back(x);
                    }
        return st;
    }
    uint32_t op_count(uint32_t op)
    {
        return le(call("qk_get_dpaop_stats u32@0=" + std::to_string(op) + " out2=4").buf2, 0, 4);
    }
    bool op_reaches(uint32_t op, uint32_t want, std::chrono::seconds within = 10s)
    {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms))
            if (op_count(op) >= want)
                return true;
        return false;
    }
    // The NetFlow objects of the supervisor (cdmcfg.py's nf words).
    static std::string nf(int kind, const std::string &name, const nfcfg::bytes &body)
    {
        return "nf=" + std::to_string(kind) + ":" + name + ":" + nfcfg::hex(body);
    }
    std::string exporter_word(uint32_t stats = 0)
    {
        return nf(3, "c1", nfcfg::exporter("c1", there, here, port, 10, 60, stats));
    }

    // nfcapd on the collector's address, and tshark beside it writing what
    // arrives (its pcap).
    std::string collector_start()
    {
        std::string d = dir + "/nfcapd";
        fs::remove_all(d);
        fs::create_directories(d);
        nfcapd = netns::spawn({"nfcapd", "-b", dotted(there), "-p", std::to_string(port), "-w", d, "-t", "60"}, col);
        EXPECT_GT(nfcapd, 0);
        char hexport[8];
        snprintf(hexport, sizeof hexport, "%04X", port);
        auto end = std::chrono::steady_clock::now() + 30s;
        while (net.in(col, std::string("grep -q ':") + hexport + " ' /proc/net/udp") != 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        std::string cpcap = dir + "/collector.pcap";
        unlink(cpcap.c_str());
        ctshark = netns::spawn({"tshark", "-Q", "-i", cwire.there, "-f", "udp port " + std::to_string(port), "-w",
                                cpcap},
                               col, {"TMPDIR=" + hsw_host_path("/tmp")});
        EXPECT_GT(ctshark, 0);
        // Its file's header is written once it captures.
        for (int k = 0; k < 200 && (!fs::exists(cpcap) || fs::file_size(cpcap) == 0); k++)
            std::this_thread::sleep_for(50ms);
        return d;
    }
    // Datagrams the collector's UDP layer took.
    uint64_t in_datagrams()
    {
        return std::stoull("0" + hostproc::sh_out("ip netns exec " + col +
                                                  " awk '/^Udp:/ {n++; if (n == 2) print $2}' /proc/net/snmp"));
    }
    // nfdump's flows summed per 5-tuple, once nfcapd stopped.
    flow_map collector_flows(const std::string &d)
    {
        kill(nfcapd, SIGTERM);
        waitpid(nfcapd, nullptr, 0);
        nfcapd = -1;
        flow_map m;
        std::vector<std::string> head;
        for (auto &l : split(hostproc::sh_out("nfdump -q -R " + d + " -o csv"), '\n')) {
            auto cols = split(l, ',');
            if (cols.size() < 8)
                continue;
            if (cols[0] == "ts") {
                head = cols;
                continue;
            }
            if (head.empty())
                head = {"ts", "te", "td", "sa", "da", "sp", "dp", "pr", "flg", "fwd", "stos", "ipkt", "ibyt"};
            std::map<std::string, std::string> f;
            for (size_t i = 0; i < cols.size() && i < head.size(); i++)
                f[head[i]] = cols[i];
            std::string pr = f["pr"] == "6" || f["pr"] == "TCP" ? "tcp" : f["pr"] == "17" || f["pr"] == "UDP" ? "udp" : f["pr"];
            totals &t = m[pr + " " + f["sa"] + ":" + f["sp"] + " " + f["da"] + ":" + f["dp"]];
            t.frames += std::stoull("0" + f["ipkt"]);
            t.bytes += std::stoull("0" + f["ibyt"]);
        }
        return m;
    }
    // The template ids and source ids of the v9 datagrams the collector got.
    std::string cflow_ids()
    {
        kill(ctshark, SIGINT);
        waitpid(ctshark, nullptr, 0);
        ctshark = -1;
        return hostproc::sh_out("tshark -r " + dir + "/collector.pcap -d udp.port==" + std::to_string(port) +
                                ",cflow -T fields -e cflow.source_id -e cflow.template_id 2>/dev/null | sort -u");
    }

    // A pcap of n TCP and UDP flows from A to B (flow i: 1 + i % 3 frames).
    std::string flows_pcap(int n, int sport_base)
    {
        std::string p = dir + "/flows" + std::to_string(files++) + ".pcap";
        std::string py = "import sys\nfrom scapy.all import *\nfs = []\n"
                         "for i in range(" + std::to_string(n) + "):\n"
                         "    for k in range(1 + i % 3):\n"
                         "        l4 = TCP(sport=" + std::to_string(sport_base) + "+i, dport=20000+i%50, flags='PA') "
                         "if i % 2 else UDP(sport=" + std::to_string(sport_base) + "+i, dport=20000+i%50)\n"
                         "        fs.append(Ether(src='" + VMS[A].mac + "',dst='" + VMS[B].mac + "')/IP(src='" +
                         VMS[A].ip + "',dst='" + VMS[B].ip + "')/l4/Raw(b'x' * ((i * 7 + k * 13) % 200)))\n"
                         "wrpcap(sys.argv[1], fs)\n";
        std::string gen = dir + "/gen" + std::to_string(files++) + ".py";
        std::ofstream(gen) << py;
        EXPECT_EQ(hostproc::sh("/usr/bin/python3 " + gen + " " + p), 0);
        return p;
    }
    static uint32_t frames_in(const std::string &p)
    {
        std::string out = netns::output("tshark -r " + p + " -T fields -e frame.number 2>/dev/null | wc -l");
        return (uint32_t)strtoul(out.c_str(), nullptr, 10);
    }
    // A sends the pcap (paced) while B captures: B's capture.
    std::string send_captured(const std::string &flows, uint32_t frames)
    {
        std::string p = dir + "/cap" + std::to_string(files++) + ".pcap";
        cap.stop();
        EXPECT_TRUE(cap.start(vm[B], tap[B], std::string("ip src ") + VMS[A].ip, p, p + ".err"));
        std::string py = "import sys\nfrom scapy.all import *\nconf.verb = 0\nsendp(rdpcap('" + flows +
                         "'), iface=sys.argv[1], inter=0.002)\n";
        std::string send = dir + "/send" + std::to_string(files++) + ".py";
        std::ofstream(send) << py;
        EXPECT_EQ(net.in(vm[A], "/usr/bin/python3 " + send + " " + tap[A]), 0);
        uint32_t seen = 0, still = 0;
        for (auto end = std::chrono::steady_clock::now() + 15s;
             std::chrono::steady_clock::now() < end && seen < frames && still < 20;) {
            std::this_thread::sleep_for(100ms);
            uint32_t n = frames_in(p);
            still = n == seen ? still + 1 : 0;
            seen = n;
        }
        cap.stop();
        return p;
    }
    // tshark's conversations of a capture, A to B.
    static flow_map conversations(const std::string &p)
    {
        flow_map m;
        for (const char *proto : {"tcp", "udp"}) {
            std::istringstream in(netns::output(std::string("tshark -q -r ") + p + " -z conv," + proto + " 2>/dev/null"));
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream w(line);
                std::string left, arrow, right, u1, u2;
                uint64_t f1, b1, f2, b2;
                if (!(w >> left >> arrow >> right >> f1 >> b1 >> u1 >> f2 >> b2 >> u2) || arrow != "<->")
                    continue;
                std::string a = left, b = right;
                totals t{f2, b2};
                if (left.rfind(VMS[B].ip, 0) == 0) {
                    std::swap(a, b);
                    t = {f1, b1};
                }
                if (t.frames)
                    m[std::string(proto) + " " + a + " " + b] = t;
            }
        }
        return m;
    }
    // A's TCP and UDP flows of a collector's flows (other frames A's port
    // saw, an ARP exchange, are flows of their own: named in others).
    static flow_map a_to_b(const flow_map &got, std::string *others)
    {
        flow_map ab;
        for (const auto &[key, t] : got)
            if ((key.rfind("tcp ", 0) == 0 || key.rfind("udp ", 0) == 0) &&
                key.find(std::string(" ") + VMS[A].ip + ":") != std::string::npos)
                ab[key] = t;
            else
                *others += key + "; ";
        return ab;
    }
    static uint32_t flow_frames(uint32_t n)
    {
        uint32_t f = 0;
        for (uint32_t i = 0; i < n; i++)
            f += 1 + i % 3;
        return f;
    }
    // A's flows sent, aged out (inactive 1 s) and exported: nfdump's totals
    // against tshark's of B's capture.
    void flows_reach_the_collector(const std::string &what, int sport_base, uint16_t template_id = TEMPLATE)
    {
        std::string d = collector_start();
        uint64_t before = in_datagrams();
        std::string p = send_captured(flows_pcap(FLOWS, sport_base), flow_frames(FLOWS));
        flow_map want = conversations(p);
        EXPECT_GE(want.size(), FLOWS * 9 / 10) << what << ": frames lost on the way";
        // The flows age out within a few seconds; the collector's count stops
        // growing once the last datagram is in.
        uint64_t n = before, still = 0;
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end && still < 15;) {
            std::this_thread::sleep_for(200ms);
            uint64_t now = in_datagrams();
            still = now == n && now > before ? still + 1 : 0;
            n = now;
        }
        std::string others;
        flow_map ab = a_to_b(collector_flows(d), &others);
        EXPECT_EQ(ab.size(), want.size()) << what << ": flows at the collector (others: " << others << ")\n"
                                          << dpa_log();
        for (const auto &[key, t] : want) {
            auto it = ab.find(key);
            ASSERT_NE(it, ab.end()) << what << ": " << key << " missing at the collector";
            EXPECT_EQ(it->second, t) << what << ": " << key;
        }
        std::string ids = cflow_ids();
        EXPECT_NE(ids.find(std::to_string(CARD) + "\t" + std::to_string(template_id)), std::string::npos)
            << what << ": source and template ids\n" << ids;
    }
};

// Record, monitor, exporter and timers after a profile that already names
// the monitor (a placeholder): the timers go to 699, one monitor download
// (814) once the monitor has its record and A's port; A's 100 flows reach
// nfcapd with tshark's packets and bytes, under the configured template id
// and the card number as source id. Then the exporter's statistics every
// 10 s (options template 1026 and its records as tshark reads them), the
// exporter deleted and created again (statistics off), and A's profile
// moved to monitor m2: the flows still arrive as tshark counted them.
TEST_F(netflow_sup_host, the_supervisors_monitor_exports_as_tshark_counts)
{
    ASSERT_NO_FATAL_FAILURE(supervise());
    for (int i = 0; i < N; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    uint32_t mon0 = op_count(814), tim0 = op_count(699);
    // The data path's configuration log gives the download's sizes.
    const std::string debug_on = "debug qknetflow_config d";
    ASSERT_EQ(proc_command(debug_on), std::to_string(debug_on.size()) + "\n");
    ASSERT_NO_FATAL_FAILURE(change(nf(2, "r1", nfcfg::record("r1")) + ";" +
                                   nf(1, "m1", nfcfg::monitor("m1", MON_ID, "r1", "c1", "", TEMPLATE)) + ";" +
                                   exporter_word() + ";" + nf(4, "timers", nfcfg::timers(1, 60))));
    EXPECT_TRUE(op_reaches(699, tim0 + 1)) << dpa_log();
    EXPECT_TRUE(op_reaches(814, mon0 + 1)) << dpa_log();
    EXPECT_EQ(op_count(814), mon0 + 1) << "one download";
    // One request of 493 bytes of monitor record, then the flow definition
    // (F) and the build program (B), as the data path received it.
    {
        std::map<std::string, long> size;
        std::string log;
        auto sizes = [&] {
            log = hostproc::hostlog();
            for (const char *key : {"build_size:", "flow_def_size:", "Total size:"}) {
                std::string mark = std::string("update_monitor:") + key;
                size_t at = log.rfind(mark);
                if (at == std::string::npos)
                    return false;
                size[key] = strtol(log.c_str() + at + mark.size(), nullptr, 10);
            }
            return true;
        };
        bool logged = false;
        for (auto end = std::chrono::steady_clock::now() + 10s; !logged && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms))
            logged = sizes();
        ASSERT_TRUE(logged) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
        EXPECT_GT(size["flow_def_size:"], 0);
        EXPECT_GT(size["build_size:"], 0);
        EXPECT_EQ(size["Total size:"], 493 + size["flow_def_size:"] + size["build_size:"]);
        const std::string debug_off = "debug qknetflow_config default";
        EXPECT_EQ(proc_command(debug_off), std::to_string(debug_off.size()) + "\n");
    }
    ASSERT_NO_FATAL_FAILURE(flows_reach_the_collector("first", 10000));

    // Statistics every 10 s: the options template 1026 and, every 10 s, a
    // 32-byte record of what the exporter sent so far (the exporter's
    // source address as its line-card scope), as tshark reads it.
    ASSERT_NO_FATAL_FAILURE(change(exporter_word(10)));
    collector_start();
    const std::string cpcap = dir + "/collector.pcap";
    auto stats = [&] {
        std::vector<std::vector<std::string>> rows;
        for (const std::string &l :
             split(netns::output("tshark -r " + cpcap + " -d udp.port==" + std::to_string(port) +
                                 ",cflow -Y 'cflow.flowset_id == 1026' -T fields -E separator=';' -E occurrence=l "
                                 "-e frame.time_epoch -e cflow.flowset_length -e cflow.octetsexp -e cflow.packetsexp "
                                 "-e cflow.flowsexp -e cflow.scope_linecard 2>/dev/null"),
                   '\n'))
            if (std::vector<std::string> r = split(l, ';'); r.size() == 6)
                rows.push_back(r);
        return rows;
    };
    std::vector<std::vector<std::string>> recs;
    for (auto end = std::chrono::steady_clock::now() + 35s;
         (recs = stats()).size() < 3 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(500ms);
    kill(ctshark, SIGINT);
    waitpid(ctshark, nullptr, 0);
    ctshark = -1;
    recs = stats();
    ASSERT_GE(recs.size(), 3u) << "three statistics records\n"
                               << netns::output("tshark -r " + cpcap + " -d udp.port==" + std::to_string(port) +
                                                ",cflow -t ad 2>&1")
                               << dpa_log();
    for (size_t i = 0; i < recs.size(); i++) {
        EXPECT_EQ(recs[i][1], "36") << "one 32-byte record after the flowset header";
        EXPECT_GE(std::stoull("0" + recs[i][4]), (uint64_t)FLOWS * 9 / 10) << "the flows exported";
        EXPECT_GE(std::stoull("0" + recs[i][3]), 1u);
        EXPECT_GT(std::stoull("0" + recs[i][2]), std::stoull("0" + recs[i][3]));
        EXPECT_EQ(std::stoull("0" + recs[i][5]), here) << "the source address as scope";
        if (i > 0) {
            double gap = std::stod(recs[i][0]) - std::stod(recs[i - 1][0]);
            EXPECT_NEAR(gap, 10.0, 1.0) << "record " << i;
            EXPECT_GT(std::stoull("0" + recs[i][3]), std::stoull("0" + recs[i - 1][3])) << "its own packets count";
        }
    }
    const std::string tmpl = netns::output("tshark -r " + cpcap + " -d udp.port==" + std::to_string(port) +
                                           ",cflow -Y 'cflow.flowset_id == 1' -T fields -e cflow.template_id "
                                           "-e cflow.option_scope_length -e cflow.option_length 2>/dev/null | sort -u");
    EXPECT_NE(tmpl.find("1026\t4\t16\n"), std::string::npos) << tmpl;
    kill(nfcapd, SIGTERM);
    waitpid(nfcapd, nullptr, 0);
    nfcapd = -1;

    // The exporter deleted and created again, then A's profile moved to
    // monitor m2: the flows reach nfcapd each time, under m2's template id
    // at the end.
    ASSERT_NO_FATAL_FAILURE(change("nf-del=3:c1"));
    ASSERT_NO_FATAL_FAILURE(change(exporter_word()));
    ASSERT_NO_FATAL_FAILURE(flows_reach_the_collector("exporter created again", 11000));
    const uint16_t TEMPLATE2 = 261;
    mon0 = op_count(814);
    ASSERT_NO_FATAL_FAILURE(change(nf(1, "m2", nfcfg::monitor("m2", MON_ID + 1, "r1", "c1", "", TEMPLATE2)) +
                                   ";pp=1,name=v10,alias=v10,mode=2,admin=1,access=10,nfin=m2"));
    EXPECT_TRUE(op_reaches(814, mon0 + 1)) << dpa_log();
    ASSERT_NO_FATAL_FAILURE(flows_reach_the_collector("profile on m2", 12000, TEMPLATE2));
}

// The objects in another order: the monitor before its record (no
// download until the record comes), the exporter last; A's flows reach
// nfcapd as tshark counted them. The record removed takes the monitor off
// the data path; sent again, the monitor is downloaded again and the flows
// reach nfcapd again.
TEST_F(netflow_sup_host, objects_in_another_order_and_a_changed_record_still_export)
{
    ASSERT_NO_FATAL_FAILURE(supervise());
    for (int i = 0; i < N; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    uint32_t mon0 = op_count(814);
    ASSERT_NO_FATAL_FAILURE(change(nf(4, "timers", nfcfg::timers(1, 60)) + ";" +
                                   nf(1, "m1", nfcfg::monitor("m1", MON_ID, "r1", "c1", "", TEMPLATE))));
    EXPECT_EQ(op_count(814), mon0) << "no record yet";
    ASSERT_NO_FATAL_FAILURE(change(nf(2, "r1", nfcfg::record("r1"))));
    ASSERT_NO_FATAL_FAILURE(change(exporter_word()));
    EXPECT_TRUE(op_reaches(814, mon0 + 1)) << dpa_log();
    ASSERT_NO_FATAL_FAILURE(flows_reach_the_collector("exporter last", 13000));

    uint32_t mon1 = op_count(814);
    ASSERT_NO_FATAL_FAILURE(change("nf-del=2:r1"));
    EXPECT_TRUE(op_reaches(814, mon1 + 1)) << "the monitor's removal\n" << dpa_log();
    ASSERT_NO_FATAL_FAILURE(change(nf(2, "r1", nfcfg::record("r1"))));
    EXPECT_TRUE(op_reaches(814, mon1 + 2)) << "downloaded again\n" << dpa_log();
    ASSERT_NO_FATAL_FAILURE(flows_reach_the_collector("record sent again", 14000));
}

// Bad objects from the supervisor: a monitor whose nodes claim more than
// its body holds, a 65th flow record and an exporter whose address type is
// 3 each fail in the update answer and leave nothing behind (no download,
// no monitor shown); the 64 records before are taken, and a whole monitor
// sent next downloads as usual.
TEST_F(netflow_sup_host, bad_objects_from_the_supervisor_are_refused)
{
    ASSERT_NO_FATAL_FAILURE(supervise());
    ASSERT_NO_FATAL_FAILURE(add_vm(A));
    uint32_t mon0 = op_count(814);
    for (int half = 0; half < 2; half++) {
        std::string words;
        for (int i = half * 32; i < half * 32 + 32; i++)
            words += (words.empty() ? "" : ";") + nf(2, "r" + std::to_string(i), nfcfg::record("r" + std::to_string(i)));
        ASSERT_NO_FATAL_FAILURE(change(words));
        EXPECT_EQ(last_update_statuses(), std::vector<uint32_t>(32, 0u)) << "records " << half * 32 << "-"
                                                                         << half * 32 + 31;
    }
    nfcfg::bytes cut = nfcfg::monitor("m1", MON_ID, "r0", "c1", "", TEMPLATE);
    cut.resize(cut.size() - 8);
    nfcfg::bytes bad_exporter = nfcfg::exporter("c1", there, here, port, 10, 60, 0);
    bool patched = false;
    const uint8_t d[4] = {(uint8_t)(there >> 24), (uint8_t)(there >> 16), (uint8_t)(there >> 8), (uint8_t)there};
    for (size_t i = 0; i + 5 <= bad_exporter.size() && !patched; i++)
        if (bad_exporter[i] == 1 && (std::equal(d, d + 4, bad_exporter.begin() + (long)i + 1) ||
                                     std::equal(d, d + 4, std::make_reverse_iterator(bad_exporter.begin() + (long)i + 5))))
            bad_exporter[i] = 3, patched = true;
    ASSERT_TRUE(patched) << "the exporter's destination address type";
    ASSERT_NO_FATAL_FAILURE(change(nf(1, "m1", cut) + ";" + nf(2, "r64", nfcfg::record("r64")) + ";" +
                                   nf(3, "c1", bad_exporter)));
    std::vector<uint32_t> st = last_update_statuses();
    ASSERT_EQ(st.size(), 3u) << read_file(ev_path);
    for (size_t i = 0; i < st.size(); i++)
        EXPECT_NE(st[i], 0u) << "object " << i << " taken\n" << dpa_log();
    EXPECT_EQ(op_count(814), mon0) << "a monitor downloaded";
    auto hswcmd = [](const std::string &args) { return hostproc::tool("hswcmd", "'" + args + "'"); };
    std::string shown = hswcmd("dpa nf show_mon all");
    EXPECT_EQ(shown.find("Monitor : 17"), std::string::npos) << shown;

    ASSERT_NO_FATAL_FAILURE(change(nf(1, "m1", nfcfg::monitor("m1", MON_ID, "r0", "c1", "", TEMPLATE))));
    EXPECT_EQ(last_update_statuses(), std::vector<uint32_t>{0u}) << read_file(ev_path);
    EXPECT_TRUE(op_reaches(814, mon0 + 1)) << dpa_log();
}

// hswdpa killed (SIGKILL) right after A sent flows (some still in the data
// path's cache) and started again, its module insertion bringing the NetFlow
// objects with the profiles: the monitor is downloaded again, A's next flows
// reach nfcapd once each as tshark counted them, and none of the flows sent
// before the kill reaches it twice (its totals never above tshark's).
TEST_F(netflow_sup_host, a_killed_daemon_started_again_exports_each_flow_once)
{
    ASSERT_NO_FATAL_FAILURE(supervise());
    for (int i = 0; i < N; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    const std::string objects = nf(2, "r1", nfcfg::record("r1")) + ";" +
                                nf(1, "m1", nfcfg::monitor("m1", MON_ID, "r1", "c1", "", TEMPLATE)) + ";" +
                                exporter_word() + ";" + nf(4, "timers", nfcfg::timers(1, 60));
    uint32_t mon0 = op_count(814);
    ASSERT_NO_FATAL_FAILURE(change(objects));
    EXPECT_TRUE(op_reaches(814, mon0 + 1)) << dpa_log();
    ASSERT_NO_FATAL_FAILURE(flows_reach_the_collector("before the kill", 10000));

    // The collector stays up across the kill and the restart.
    std::string d = collector_start();
    uint64_t before = in_datagrams();
    flow_map old = conversations(send_captured(flows_pcap(FLOWS, 10500), flow_frames(FLOWS)));
    hostproc::sh("kill $(ip netns pids " + sup_ns + ") 2>/dev/null");
    sup.join();
    ASSERT_EQ(kill(dpa, SIGKILL), 0);
    waitpid(dpa, nullptr, 0);
    dpa = -1;
    mon0 = op_count(814);
    ASSERT_NO_FATAL_FAILURE(supervise(std::string(CONFIG) + ";" + objects));
    EXPECT_TRUE(op_reaches(814, mon0 + 1, 30s)) << "downloaded again\n" << dpa_log();
    std::string p = send_captured(flows_pcap(FLOWS, 11000), flow_frames(FLOWS));
    flow_map want = conversations(p);
    EXPECT_GE(want.size(), FLOWS * 9 / 10) << "frames lost on the way";
    uint64_t n = before, still = 0;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end && still < 15;) {
        std::this_thread::sleep_for(200ms);
        uint64_t now = in_datagrams();
        still = now == n && now > before ? still + 1 : 0;
        n = now;
    }
    std::string others;
    flow_map ab = a_to_b(collector_flows(d), &others), after, twice;
    for (const auto &[key, t] : ab)
        if (auto o = old.find(key); o != old.end()) {
            if (t.frames > o->second.frames || t.bytes > o->second.bytes)
                twice[key] = t;
        } else {
            after[key] = t;
        }
    EXPECT_EQ(after, want) << "the flows after the restart, once each (others: " << others << ")\n" << dpa_log();
    EXPECT_TRUE(twice.empty()) << twice.size() << " flows of before the kill counted more than sent, e.g. "
                               << (twice.empty() ? "" : twice.begin()->first);
    std::string ids = cflow_ids();
    EXPECT_NE(ids.find(std::to_string(CARD) + "\t" + std::to_string(TEMPLATE)), std::string::npos) << ids;
}

// Notification 5 as a faulty data path would send it: gdb, attached to
// hswhost, has the data path send three aged-record payloads for monitor
// 17 (68-byte records): one whose records are 72 bytes, one claiming 1,000
// records in a payload of one, and one claiming two sections with one
// record present. The agent logs each and exports the one record that lies
// within the payload: nfdump reads that flow once, with its counts.
TEST_F(netflow_sup_host, aged_record_payloads_beyond_their_length_end_the_walk)
{
    if (std::string tool = syshost::missing_tool({"gdb"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    ASSERT_NO_FATAL_FAILURE(supervise());
    for (int i = 0; i < N; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    uint32_t mon0 = op_count(814);
    ASSERT_NO_FATAL_FAILURE(change(nf(2, "r1", nfcfg::record("r1")) + ";" +
                                   nf(1, "m1", nfcfg::monitor("m1", MON_ID, "r1", "c1", "", TEMPLATE)) + ";" +
                                   exporter_word() + ";" + nf(4, "timers", nfcfg::timers(1, 60))));
    ASSERT_TRUE(op_reaches(814, mon0 + 1)) << dpa_log();
    std::string d = collector_start();

    // One record (the record's layout, big-endian): UDP 10.99.0.1:4242 to
    // 10.99.0.2:4343, 1,234 bytes in 7 packets.
    std::vector<uint8_t> rec(68, 0);
    auto be = [&](size_t at, uint64_t v, size_t n) {
        for (size_t i = 0; i < n; i++)
            rec[at + i] = (uint8_t)(v >> (8 * (n - 1 - i)));
    };
    be(28, 0x0a630001, 4);
    be(32, 0x0a630002, 4);
    be(36, 4242, 2);
    be(38, 4343, 2);
    be(40, 17, 1);
    be(44, 1234, 8);
    be(52, 7, 8);
    // Host-order words, then the records' bytes, sent as notification 5 by
    // the data path in hswhost.
    auto notify = [&](std::vector<uint32_t> words, const std::vector<uint8_t> &tail) {
        std::vector<uint8_t> b;
        for (uint32_t w : words)
            for (int i = 0; i < 4; i++)
                b.push_back((uint8_t)(w >> (8 * i)));
        b.insert(b.end(), tail.begin(), tail.end());
        std::string script = dir + "/notify.gdb";
        std::ofstream f(script);
        f << "set pagination off\nset confirm off\nset $b = (unsigned char *) malloc(" << b.size() << ")\n";
        for (size_t i = 0; i < b.size(); i++)
            f << "set {unsigned char}($b + " << i << ") = " << (unsigned)b[i] << "\n";
        f << "printf \"sent %d\\n\", (int) qk_dp_send_notify(5, $b, " << b.size() << ")\n"
          << "call (void) free($b)\ndetach\nquit\n";
        f.close();
        std::string out = hostproc::sh_out("gdb -nx -batch -p " + std::to_string(host.pid) + " -x " + script + " 2>&1");
        EXPECT_NE(out.find("sent 0"), std::string::npos) << out;
        return b.size();
    };
    // (Each reading of the log adds two entries of its own.)
    auto logged = [&](const std::string &text) {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(500ms))
            if (hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 1000 2>&1").find(text) !=
                std::string::npos)
                return true;
        return false;
    };
    std::vector<uint8_t> wide = rec;
    wide.resize(72);
    size_t len = notify({0, 1, MON_ID, 1, 72}, wide);
    // (The log keeps the first 128 characters of a line.)
    EXPECT_TRUE(logged("Monitor 17: 1 records of 72 bytes (record size 68) do not fit the " + std::to_string(len) +
                       " bytes"))
        << dpa_log();
    len = notify({0, 1, MON_ID, 1000, 68}, rec);
    EXPECT_TRUE(logged("Monitor 17: 1000 records of 68 bytes (record size 68) do not fit the " + std::to_string(len) +
                       " bytes"))
        << dpa_log();
    len = notify({0, 2, MON_ID, 1, 68}, rec);
    EXPECT_TRUE(logged("section 1 of 2 lies beyond the " + std::to_string(len) + " bytes received")) << dpa_log();

    // The record's datagram (the exporter sends within a second).
    auto data_sets = [&] {
        return split(netns::output("tshark -r " + dir + "/collector.pcap -d udp.port==" + std::to_string(port) +
                                   ",cflow -Y 'cflow.flowset_id == " + std::to_string(TEMPLATE) +
                                   "' -T fields -e frame.number 2>/dev/null"),
                     '\n')
            .size();
    };
    for (auto end = std::chrono::steady_clock::now() + 20s; data_sets() == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(200ms);
    flow_map got = collector_flows(d);
    totals want{7, 1234};
    EXPECT_EQ(got["udp 10.99.0.1:4242 10.99.0.2:4343"], want) << dpa_log();
    size_t ours = 0;
    std::string keys;
    for (const auto &[key, t] : got) {
        ours += key.find("10.99.0.") != std::string::npos;
        keys += key + "; ";
    }
    EXPECT_EQ(ours, 1u) << "only the record within its payload: " << keys;
}

// The supervisor's NetFlow table switch (55302, answered, and its
// notification form 148517; scenario nftable.scn) on a host whose module
// insertion asked for no lookup-table switch (the table agent hears only
// the module reset and the supervisors that leave): no switch (468) and no
// table clean-up (224) reach the data path, and each 55302 is answered.
TEST_F(netflow_sup_host, the_supervisors_table_switch_with_none_pending_changes_nothing)
{
    ASSERT_NO_FATAL_FAILURE(supervise(CONFIG, "nftable.scn"));
    auto release = [&](int n) {
        std::string next = base + ".next" + std::to_string(n);
        std::ofstream(next + ".tmp") << "go\n";
        ASSERT_EQ(rename((next + ".tmp").c_str(), next.c_str()), 0);
        ASSERT_TRUE(until("EVENT what=step name=switched" + std::to_string(n) + "\n")) << read_file(ev_path);
    };
    for (int n = 1; n <= 3; n++)
        ASSERT_NO_FATAL_FAILURE(release(n));
    EXPECT_EQ(op_count(468), 0u) << dpa_log();
    EXPECT_EQ(op_count(224), 0u) << dpa_log();
}

// The last port of the monitor leaves while its flows are still in the
// cache: they still reach nfcapd (a delayed delete), the port's policy is
// cleaned (813), and the ageing polls (195) stop once the data path reports
// the end; A back on its profile downloads the monitor again and the polls
// resume.
TEST_F(netflow_sup_host, the_last_port_leaving_exports_the_rest_and_stops_the_ageing)
{
    ASSERT_NO_FATAL_FAILURE(supervise());
    for (int i = 0; i < N; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    ASSERT_NO_FATAL_FAILURE(change(nf(4, "timers", nfcfg::timers(5, 60)) + ";" + exporter_word() + ";" +
                                   nf(1, "m1", nfcfg::monitor("m1", MON_ID, "r1", "c1", "", TEMPLATE)) + ";" +
                                   nf(2, "r1", nfcfg::record("r1"))));
    uint32_t mon0 = op_count(814);
    ASSERT_TRUE(op_reaches(814, 1)) << dpa_log();
    std::string d = collector_start();
    uint64_t before = in_datagrams();
    std::string p = send_captured(flows_pcap(20, 30000), flow_frames(20));
    flow_map want = conversations(p);
    uint32_t detach0 = op_count(813);
    ASSERT_NE(hostproc::ctl(std::string("port remove ") + VMS[A].name).find("ok"), std::string::npos);
    EXPECT_TRUE(op_reaches(813, detach0 + 1)) << dpa_log();
    EXPECT_TRUE(op_reaches(814, mon0 + 1)) << "the delete\n" << dpa_log();
    // The polls stop: no new one for a second.
    uint32_t polls = op_count(195), still = 0;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end && still < 10;) {
        std::this_thread::sleep_for(100ms);
        uint32_t now = op_count(195);
        still = now == polls ? still + 1 : 0;
        polls = now;
    }
    EXPECT_EQ(still, 10u) << "the ageing polls go on\n" << dpa_log();
    for (auto end = std::chrono::steady_clock::now() + 10s;
         in_datagrams() == before && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    std::string others;
    EXPECT_EQ(a_to_b(collector_flows(d), &others), want) << "the cache's rest at the collector";
    ASSERT_NO_FATAL_FAILURE(add_vm(A));
    EXPECT_TRUE(op_reaches(814, mon0 + 2)) << "downloaded again\n" << dpa_log();
    EXPECT_TRUE(op_reaches(195, polls + 3)) << "the polls resume";
}

// The data path's configuration sessions from dpcall beside the agent: a
// session stages monitor 40 (record, definition, build, timers) on B's
// output, verify and commit install it and it counts A's flows; another
// monitor for A's input, which carries m1's placeholder, fails verify with
// 11 and detail 17; a staged addition for monitor 40's id aborted after
// verify keeps it counting; staged records shorter than their type answer 1;
// a removal takes monitor 40 away.
TEST_F(netflow_sup_host, sessions_from_dpcall_install_a_monitor_that_counts_as_flows)
{
    ASSERT_NO_FATAL_FAILURE(supervise());
    for (int i = 0; i < N; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    const uint32_t LTL_A = 50, LTL_B = 51;
    auto parts = [&](const std::string &name, uint32_t id) {
        std::string path = dir + "/req" + std::to_string(files++);
        EXPECT_EQ(hostproc::sh(std::string("/usr/bin/python3 ") + HSW_SOURCE_DIR + "/tests/support/netflow/nfmon.py " +
                               name + " " + std::to_string(id) + " " + path),
                  0);
        std::ifstream in(path, std::ios::binary);
        nfcfg::bytes r((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<nfcfg::bytes> p(3);
        if (r.size() >= 493) {
            uint32_t f = le(r, 8, 4), b = le(r, 12, 4);
            p[0].assign(r.begin() + 18, r.begin() + 493);
            p[1].assign(r.begin() + 493, r.begin() + 493 + f);
            p[2].assign(r.begin() + 493 + f, r.begin() + 493 + f + b);
        }
        return p;
    };
    auto put = [](nfcfg::bytes &b, size_t at, uint32_t v) {
        if (b.size() < at + 4)
            b.resize(at + 4);
        memcpy(b.data() + at, &v, 4);
    };
    auto stage = [&](const char *op, uint32_t ses, uint32_t id, uint32_t type, const nfcfg::bytes &rec) {
        nfcfg::bytes b(12 + rec.size());
        put(b, 0, id);
        put(b, 4, 7);
        put(b, 8, type);
        std::copy(rec.begin(), rec.end(), b.begin() + 12);
        return call(std::string(op) + " key=" + std::to_string(ses) + " in=" + nfcfg::hex(b) + " expect=any").status;
    };
    auto intf = [&](uint32_t ltl, uint32_t dir_, size_t size = 80) {
        nfcfg::bytes r(size, 0);
        put(r, 0, ltl);
        r[4] = 1;
        put(r, 8, dir_);
        put(r, 12, 1);
        if (size >= 88)
            put(r, 84, 1);
        return r;
    };
    auto open = [&](uint32_t ses) {
        nfcfg::bytes b(8, 0);
        put(b, 0, ses);
        return call("qk_nf_ses_open in=" + nfcfg::hex(b) + " expect=any").status;
    };
    auto staged_monitor = [&](uint32_t ses, const std::string &name, uint32_t id, uint32_t ltl, uint32_t dir_) {
        std::vector<nfcfg::bytes> p = parts(name, id);
        nfcfg::bytes timers(19, 0);
        put(timers, 0, 15);
        put(timers, 4, 1800);
        EXPECT_EQ(stage("qk_nf_add_monitor_config", ses, id, 11, p[0]), 0u);
        EXPECT_EQ(stage("qk_nf_add_monitor_config", ses, id, 7, p[1]), 0u);
        EXPECT_EQ(stage("qk_nf_add_monitor_config", ses, id, 10, p[2]), 0u);
        EXPECT_EQ(stage("qk_nf_add_monitor_config", ses, id, 15, timers), 0u);
        EXPECT_EQ(stage("qk_nf_add_monitor_config", ses, id, 12, intf(ltl, dir_)), 0u);
    };
    const std::string reply = " in=" + std::string(32, '0') + " expect=any";
    auto flows_added = [&](uint32_t id) {
        nfcfg::bytes b(140, 0);
        put(b, 0, id);
        dpcall::result r = call("qk_nf_get_cache_stats in=" + nfcfg::hex(b) + " expect=any");
        return r.status == 0 ? le(r.buf1, 12, 4) : 0xffffffffu;
    };

    ASSERT_EQ(open(3), 0u);
    staged_monitor(3, "sm", 40, LTL_B, 1);
    EXPECT_EQ(stage("qk_nf_add_monitor_config", 3, 40, 11, nfcfg::bytes(474, 0)), 1u) << "short monitor record";
    EXPECT_EQ(stage("qk_nf_add_monitor_config", 3, 40, 15, nfcfg::bytes(18, 0)), 1u) << "short timers";
    EXPECT_EQ(stage("qk_nf_del_monitor_from_intf", 3, 42, 12, nfcfg::bytes(87, 0)), 1u) << "short removal";
    EXPECT_EQ(call("qk_nf_ses_verify key=3" + reply).status, 0u) << dpa_log();
    dpcall::result c = call("qk_nf_ses_commit key=3" + reply);
    ASSERT_EQ(c.status, 0u) << dpa_log();
    EXPECT_EQ(le(c.buf1, 9, 4), 1u) << "one interface record applied";

    ASSERT_EQ(open(4), 0u);
    staged_monitor(4, "sn", 41, LTL_A, 0);
    dpcall::result v = call("qk_nf_ses_verify key=4" + reply);
    EXPECT_EQ(v.status, 11u);
    EXPECT_EQ(le(v.buf1, 4, 4), 17u) << "A's input holds m1";
    EXPECT_EQ(call("qk_nf_ses_abort key=4 expect=any").status, 0u);
    EXPECT_EQ(flows_added(41), 0xffffffffu) << "the monitor verify made went with the abort";

    send_captured(flows_pcap(10, 31000), flow_frames(10));
    uint32_t first = flows_added(40);
    EXPECT_GE(first, 10u) << dpa_log();

    ASSERT_EQ(open(5), 0u);
    staged_monitor(5, "sm", 40, LTL_B, 1);
    EXPECT_EQ(call("qk_nf_ses_verify key=5" + reply).status, 0u) << "B's output has monitor 40 already";
    EXPECT_EQ(call("qk_nf_ses_abort key=5 expect=any").status, 0u);
    send_captured(flows_pcap(5, 32000), flow_frames(5));
    EXPECT_GE(flows_added(40), first + 5) << "monitor 40 counts on\n" << dpa_log();

    ASSERT_EQ(open(6), 0u);
    EXPECT_EQ(stage("qk_nf_del_monitor_from_intf", 6, 40, 12, intf(LTL_B, 1, 88)), 0u);
    EXPECT_EQ(call("qk_nf_ses_verify key=6" + reply).status, 0u);
    EXPECT_EQ(call("qk_nf_ses_commit key=6" + reply).status, 0u);
    EXPECT_EQ(flows_added(40), 0xffffffffu) << "removed by the user: gone";
}

// The supervisor's shows (scenario nfshow.scn): m1's cache, 24 of A's flows
// held in it by a 30-second inactive timeout, page by page through 9100 with
// the returned cookie (the first page with the summary and the header, every
// flow of B's capture once, with tshark's frames and bytes), the statistics
// alone, an unknown monitor's text; the flow pool through 55303 type 3; the
// flows aged into nfcapd, and c1's statistics (type 1) as nfcapd counted
// them, then zeros; type 5 unanswered; a 4-byte name without its NUL.
class netflow_show_host : public netflow_sup_host {
protected:
    int steps = 0, updates = 1;
    std::map<uint32_t, int> answers;

    void supervise_show()
    {
        std::string nodeid_out = pcap + ".nodeid";
        std::thread nodeid([cmd = sup_cmd("", "attach.scn", nodeid_out)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        nodeid.join();
        ASSERT_NE(read_file(nodeid_out).find("what=step name=answered"), std::string::npos) << read_file(nodeid_out);
        std::string defs = "-D LONG=120 -D 'CONFIG=" + std::string(CONFIG) + "'";
        for (int n = 1; n <= 24; n++)
            defs += " -D STEP" + std::to_string(n) + "=" + base + ".step" + std::to_string(n);
        defs += " -D DONE=" + base + ".done";
        sup = std::thread([cmd = sup_cmd(defs, "nfshow.scn", ev_path)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(until("EVENT what=step name=paged\n")) << read_file(ev_path) << dpa_log();
    }
    // The scenario's next step: its commands in the file it waits for.
    void step(const std::string &commands)
    {
        steps++;
        std::string f = base + ".step" + std::to_string(steps);
        {
            std::ofstream(f + ".tmp") << commands;
        }
        ASSERT_EQ(rename((f + ".tmp").c_str(), f.c_str()), 0);
        ASSERT_TRUE(until("EVENT what=step name=done" + std::to_string(steps) + "\n"))
            << commands << read_file(ev_path) << dpa_log();
    }
    void update(const std::string &words)
    {
        std::string ops = base + ".ops" + std::to_string(++updates);
        std::ofstream(ops) << words << "\n";
        ASSERT_NO_FATAL_FAILURE(step("send 235522 token=" + std::to_string(updates) +
                                     " record=cdm-update ops=@" + ops + " seq=" + std::to_string(100 * updates) +
                                     "\nwait-for hzq opcode=235522 count=" + std::to_string(updates) +
                                     " timeout=20\n"));
    }
    // A request and its answer's payload (empty when none is awaited).
    nfcfg::bytes ask(uint32_t opcode, const nfcfg::bytes &body, bool answered = true)
    {
        std::string cmd = "send " + std::to_string(opcode) + " body=" + nfcfg::hex(body) + "\n";
        if (answered)
            cmd += "wait-for hzq opcode=" + std::to_string(opcode) + " count=" + std::to_string(++answers[opcode]) +
                   " timeout=20\n";
        else
            cmd += "wait 1\n";
        EXPECT_NO_FATAL_FAILURE(step(cmd));
        if (!answered)
            return {};
        return answer(opcode, answers[opcode]);
    }
    // The payload of the k-th event of the opcode.
    nfcfg::bytes answer(uint32_t opcode, int k)
    {
        std::string key = " opcode=" + std::to_string(opcode) + " ";
        int seen = 0;
        for (const std::string &l : split(read_file(ev_path), '\n')) {
            if (l.rfind("EVENT what=hzq ", 0) != 0 || l.find(key) == std::string::npos || ++seen != k)
                continue;
            size_t at = l.find(" payload=");
            std::string hex = l.substr(at + 9, l.find(' ', at + 9) - at - 9);
            nfcfg::bytes b;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                b.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
            return b;
        }
        return {};
    }
    int count(uint32_t opcode)
    {
        std::string key = " opcode=" + std::to_string(opcode) + " ";
        int n = 0;
        for (const std::string &l : split(read_file(ev_path), '\n'))
            n += l.rfind("EVENT what=hzq ", 0) == 0 && l.find(key) != std::string::npos;
        return n;
    }
    // 9100: kind, monitor name, cookie; the answer decoded.
    struct page {
        qk_nf_show_cookie_t cookie{};
        uint32_t data_len = 0;
        std::string text;
    };
    page show(uint8_t kind, const std::string &name, const qk_nf_show_cookie_t &cookie)
    {
        qk_nf_show_msg_t m{};
        m.kind = kind;
        memcpy(m.monitor_name, name.data(), std::min(name.size(), sizeof m.monitor_name));
        m.cookie = cookie;
        nfcfg::bytes a = ask(9100, encode(qk_nf_show_msg_to_tlv, &m));
        page p;
        qk_nf_show_rsp_t *r = nullptr;
        EXPECT_EQ(qk_nf_show_rsp_to_struct(&r, a.data(), (int)a.size(), 0), 0) << a.size();
        if (r) {
            p.cookie = r->cookie;
            p.data_len = r->data_len;
            p.text.assign(reinterpret_cast<const char *>(r->data), strnlen(reinterpret_cast<const char *>(r->data),
                                                                           r->data_len));
            tlvu_free(r);
        }
        return p;
    }
    // 55303: type and data; the answer's type, request id and data.
    struct nfm {
        uint32_t type = 0, req_id = 0;
        nfcfg::bytes data;
    };
    nfm manager(uint32_t type, const nfcfg::bytes &data, uint32_t req_id, bool answered = true)
    {
        std::vector<uint8_t> block(sizeof(qk_nf_hsw_msg_t) + data.size());
        auto *m = reinterpret_cast<qk_nf_hsw_msg_t *>(block.data());
        m->type = type;
        m->req_id = req_id;
        m->data_len = (uint32_t)data.size();
        if (!data.empty())
            memcpy(m->data, data.data(), data.size());
        nfcfg::bytes a = ask(55303, encode(qk_nf_hsw_msg_to_tlv, m), answered);
        nfm out;
        if (!answered)
            return out;
        qk_nf_hsw_msg_t *r = nullptr;
        EXPECT_EQ(qk_nf_hsw_msg_to_struct(&r, a.data(), (int)a.size(), 0), 0) << a.size();
        if (r) {
            out.type = r->type;
            out.req_id = r->req_id;
            out.data.assign(r->data, r->data + r->data_len);
            tlvu_free(r);
        }
        return out;
    }
    template <class S>
    static nfcfg::bytes encode(int (*to_tlv)(const S *, void **, uint32_t *, uint32_t, uint32_t *, int), const S *s)
    {
        void *buf = nullptr;
        uint32_t room = 0, n = 0;
        EXPECT_EQ(to_tlv(s, &buf, &room, 0, &n, 0), 0);
        nfcfg::bytes out;
        if (buf) {
            out.assign((uint8_t *)buf, (uint8_t *)buf + n);
            tlvu_free(buf);
        }
        return out;
    }
    // The records nfdump reads in the directory.
    static uint64_t records_in(const std::string &d)
    {
        uint64_t n = 0;
        for (auto &l : split(hostproc::sh_out("nfdump -q -R " + d + " -o csv"), '\n')) {
            auto cols = split(l, ',');
            n += cols.size() >= 8 && cols[0] != "ts";
        }
        return n;
    }
    static uint64_t le64(const nfcfg::bytes &b, size_t at)
    {
        uint64_t v = 0;
        if (at + 8 <= b.size())
            memcpy(&v, b.data() + at, 8);
        return v;
    }
};

TEST_F(netflow_show_host, the_supervisor_pages_the_cache_and_reads_the_exporter)
{
    ASSERT_NO_FATAL_FAILURE(supervise_show());
    for (int i = 0; i < N; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    // The collector listens before the exporter exists: every datagram the
    // exporter counts reaches it.
    std::string d = collector_start();
    uint64_t before = in_datagrams();
    ASSERT_NO_FATAL_FAILURE(update(nf(2, "r1", nfcfg::record("r1")) + ";" +
                                   nf(1, "m1", nfcfg::monitor("m1", MON_ID, "r1", "c1", "", TEMPLATE)) + ";" +
                                   exporter_word() + ";" + nf(4, "timers", nfcfg::timers(30, 600))));
    ASSERT_TRUE(op_reaches(814, 1)) << dpa_log();
    const uint32_t flows = 24;
    flow_map want = conversations(send_captured(flows_pcap(flows, 12000), flow_frames(flows)));
    ASSERT_GE(want.size(), flows * 9 / 10) << "frames lost on the way";

    // Page after page with the returned cookie.
    std::map<std::string, totals> rows;
    std::map<std::string, int> times;
    qk_nf_show_cookie_t cookie{};
    int pages = 0;
    std::string first, second;
    do {
        page p = show(2, "m1", cookie);
        ASSERT_EQ(p.data_len, 1000u) << p.text << dpa_log();
        if (pages == 0) {
            first = p.text;
            EXPECT_EQ(p.cookie.summary_shown, 1u);
            EXPECT_EQ(p.cookie.header_pending, 1u) << "the header does not fit after the summary";
        } else if (pages == 1) {
            second = p.text;
        }
        EXPECT_LE(p.text.size(), 999u);
        for (const std::string &l : split(p.text, '\n')) {
            std::istringstream w(l);
            std::string src, dst, sport, dport, proto;
            uint64_t bytes_ = 0, pkts = 0;
            if (!(w >> src >> dst >> sport >> dport >> proto >> bytes_ >> pkts) || src != VMS[A].ip)
                continue;
            std::string key = std::string(proto == "6" ? "tcp " : proto == "17" ? "udp " : "?") + src + ":" + sport +
                              " " + dst + ":" + dport;
            rows[key] = {pkts, bytes_};
            times[key]++;
        }
        cookie = p.cookie;
        ASSERT_LT(++pages, 40) << "the pages never end";
    } while (cookie.more);
    EXPECT_GT(pages, 2) << first;
    EXPECT_NE(first.find("Cache type:                          Normal    \n"), std::string::npos) << first;
    EXPECT_NE(first.find("Active Flows:"), std::string::npos) << first;
    EXPECT_NE(first.find("    - Inactive timeout"), std::string::npos) << first;
    // The next page starts with it.
    EXPECT_EQ(second.rfind("\n  IPV4 SRC ADDR    IPV4 DST ADDR  TRNS SRC PORT  TRNS DST PORT  IP PROT  bytes long  ", 0), 0u) << "the header\n" << second;
    EXPECT_NE(second.find("\n===============  ===============  "), std::string::npos) << "the underline\n" << second;
    EXPECT_EQ(first.find("IPV4 SRC ADDR"), std::string::npos) << first;
    for (const auto &[key, n] : times)
        EXPECT_EQ(n, 1) << key << " shown " << n << " times";
    EXPECT_EQ(rows, want) << first;

    // The operator's commands on the same monitor.
    auto hswcmd = [](const std::string &args) { return hostproc::tool("hswcmd", "'" + args + "'"); };
    std::string fifo = hswcmd("dpa netflow show_mon m1 cache");
    EXPECT_NE(fifo.find("Cache type:                          Normal"), std::string::npos) << fifo;
    EXPECT_NE(fifo.find("  IPV4 SRC ADDR    IPV4 DST ADDR  "), std::string::npos) << fifo;
    for (const auto &[key, t] : want) {
        std::string port = key.substr(key.find(':') + 1, key.find(' ', 4) - key.find(':') - 1);
        EXPECT_NE(fifo.find("  " + port + "  "), std::string::npos) << key << "\n" << fifo;
    }
    EXPECT_NE(fifo.find("more data is 0\n"), std::string::npos) << fifo;
    EXPECT_NE(hswcmd("dpa nf show_mon all").find("m1\n\nMonitor : 17\n\n"), std::string::npos);
    std::string mon = hswcmd("show netflow monitor");
    for (const char *line : {"Flow Monitor m1:\n", "\tTable ID  : 0\n", "\tMonitor ID: 17\n", "\tUse Count: 1\n",
                             "\tCache Type: normal\n", "\tCache State: allocated\n",
                             "\tInactive Timeout: 30\n", "\tActive Timeout: 600\n"})
        EXPECT_NE(mon.find(line), std::string::npos) << line << mon;
    EXPECT_NE(hswcmd("show netflow interface").find("Interface: LTL50\n\tMonitor: m1\n\tDirection: Input\n"),
              std::string::npos);

    // The statistics on the supervisor's remote command line: one page an
    // answer, its "more" the next page's cookie (none after the fourth);
    // the four pages are what the local command prints at once.
    auto remote = [&](const std::string &line, uint32_t *more) {
        hsw_mgr_hsw_remote_cli_req_t q{};
        q.cmd_len = (uint32_t)line.size();
        memcpy(q.cmd, line.data(), std::min(line.size(), sizeof q.cmd - 1));
        nfcfg::bytes a = ask(148485, encode(hsw_mgr_hsw_remote_cli_req_to_tlv, &q));
        hsw_mgr_hsw_remote_cli_rsp_t *r = nullptr;
        std::string text;
        *more = 0xffffffff;
        EXPECT_EQ(hsw_mgr_hsw_remote_cli_rsp_to_struct(&r, a.data(), (int)a.size(), 0), 0) << a.size();
        if (r) {
            text.assign(r->data, strnlen(r->data, sizeof r->data));
            *more = r->more;
            tlvu_free(r);
        }
        return text;
    };
    std::string local = hswcmd("show netflow stats");
    std::string remote_pages;
    uint32_t more = 0;
    for (uint32_t page = 1; page <= 4; page++) {
        std::string line = "hswcmd show netflow stats";
        if (page > 1)
            line += " cookie " + std::to_string(page);
        std::string text = remote(line, &more);
        EXPECT_EQ(more, page < 4 ? page + 1 : 0u) << line << "\n" << text;
        const char *head = page == 1 ? "Netflow DPA-DP Session statistics:\n"
                           : page == 3 ? "\nNetflow Packet Path Failure statistics:\n"
                           : page == 4 ? "\nNetflow Packet Store Failure statistics:\n"
                                       : "";
        EXPECT_EQ(text.rfind(head, 0), 0u) << line << "\n" << text;
        EXPECT_EQ(text.find(page == 1 ? "Packet Path" : "Session statistics"), std::string::npos) << text;
        remote_pages += text;
    }
    // The ager polls every 50 ms: its count moves between the two reads.
    auto steady = [](std::string t) {
        const std::string polls = "Ager Polls: ";
        size_t at = t.find(polls);
        if (at != std::string::npos)
            t.erase(at + polls.size(), t.find('\n', at) - at - polls.size());
        return t;
    };
    EXPECT_EQ(steady(remote_pages), steady(local));

    // The monitors on the remote command line: the first page without a
    // cookie, one monitor a page, its id the next page's cookie.
    std::string first_mon = remote("hswcmd show netflow monitor", &more);
    EXPECT_EQ(first_mon.rfind("Flow Monitor m1:\n\tTable ID  : 0\n\tMonitor ID: 17\n", 0), 0u) << first_mon;
    EXPECT_EQ(more, 17u) << first_mon;
    EXPECT_EQ(remote("hswcmd show netflow monitor cookie 17", &more), "");
    EXPECT_EQ(more, 0u);
    // A page past the fourth prints nothing and ends the paging; a cookie
    // without its number is said.
    EXPECT_EQ(remote("hswcmd show netflow stats cookie 7", &more), "");
    EXPECT_EQ(more, 0u);
    EXPECT_EQ(remote("hswcmd show netflow stats cookie", &more), "Error : no cookie param received \n");

    // The data path's dumps into its log ring: A's policy and m1, A's cache
    // with its records, a packet store no client made.
    auto ring = [] { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 3000 2>&1"); };
    ASSERT_EQ(call("qk_nf_dump_nf_policy key=50 expect=any").status, 0u);
    std::string pol = ring();
    for (const char *line : {"Port 50 has 1 monitors for dir INPUT traffic IPV4", "Port 50 has 0 monitors for dir OUTPUT traffic L2",
                             "Flow Monitor m1:", "  Monitor ID:        17", "    Status:            allocated",
                             "    Hash Size:         ", "Applied config:", "  LTL:            50", "        direction:INPUT"})
        EXPECT_NE(pol.find(line), std::string::npos) << line << "\n" << pol;
    EXPECT_EQ(call("qk_nf_dump_nf_policy key=1048 expect=any").status, 1u);
    ASSERT_EQ(call("qk_nf_dump_cache key=50 expect=any").status, 0u);
    std::string cache = ring();
    EXPECT_NE(cache.find("Printing config for table_id 0 LTL 50"), std::string::npos) << cache;
    EXPECT_NE(cache.find("    Flows added:       "), std::string::npos) << cache;
    for (const auto &[key, t] : want) {
        std::string port = key.substr(key.find(':') + 1, key.find(' ', 4) - key.find(':') - 1);
        EXPECT_NE(cache.find("  " + port + " "), std::string::npos) << key << " in the cache dump\n" << cache;
    }
    ASSERT_EQ(call("qk_nf_dump_pak_store key=50 expect=any").status, 0u);
    std::string pak = ring();
    EXPECT_NE(pak.find("FNF Packet Storage:"), std::string::npos) << pak;
    EXPECT_NE(pak.find("  System is not in use"), std::string::npos) << pak;

    page stats = show(1, "m1", {});
    EXPECT_EQ(stats.data_len, 1000u);
    EXPECT_NE(stats.text.find("Flows aged:"), std::string::npos) << stats.text;
    EXPECT_EQ(stats.text.find("IPV4"), std::string::npos) << "the summary alone\n" << stats.text;
    qk_nf_show_cookie_t odd{};
    odd.w1 = 7;
    odd.resume_key = 3;
    page unknown = show(2, "zz", odd);
    EXPECT_EQ(unknown.data_len, 1000u);
    EXPECT_EQ(unknown.text, "The specified monitor has not been applied to any interface on this module\n");
    EXPECT_EQ(unknown.cookie.w1, 7u);
    EXPECT_EQ(unknown.cookie.resume_key, 3u);

    nfm pool = manager(3, {}, 41);
    EXPECT_EQ(pool.type, 4u);
    EXPECT_EQ(pool.req_id, 41u);
    ASSERT_EQ(pool.data.size(), 20u);
    EXPECT_EQ(le(pool.data, 0, 4), 0u);
    EXPECT_GT(le(pool.data, 4, 4), 0u) << "total flow entries";
    EXPECT_LT(le(pool.data, 8, 4), le(pool.data, 4, 4)) << "free entries";
    EXPECT_EQ(le(pool.data, 16, 4), 1u) << "one monitor";

    // The flows age into nfcapd.
    ASSERT_NO_FATAL_FAILURE(update(nf(4, "timers", nfcfg::timers(1, 600))));
    uint64_t n = before, still = 0;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end && still < 15;) {
        std::this_thread::sleep_for(200ms);
        uint64_t now = in_datagrams();
        still = now == n && now > before ? still + 1 : 0;
        n = now;
    }
    // The exporter's sums read while nfcapd still takes datagrams: its
    // periodic template may leave at any time, so the datagrams are counted
    // just before and just after the read.
    n = in_datagrams();
    nfm c1 = manager(1, {'c', '1', 0}, 42);
    // A datagram counted as sent may still be on its way to nfcapd.
    uint64_t after = in_datagrams();
    for (auto end = std::chrono::steady_clock::now() + 5s;
         c1.data.size() >= 24 && after - before < le64(c1.data, 16) && std::chrono::steady_clock::now() < end;
         after = in_datagrams())
        std::this_thread::sleep_for(100ms);
    std::string others;
    EXPECT_EQ(a_to_b(collector_flows(d), &others), want) << "the flows at nfcapd";
    uint64_t records = records_in(d);
    EXPECT_EQ(c1.type, 2u);
    EXPECT_EQ(c1.req_id, 42u);
    ASSERT_EQ(c1.data.size(), 84u);
    EXPECT_GE(le64(c1.data, 16), n - before) << "packets: the datagrams nfcapd took";
    EXPECT_LE(le64(c1.data, 16), after - before) << "packets: the datagrams nfcapd took";
    EXPECT_GE(le64(c1.data, 0), want.size()) << "records";
    nfm again = manager(1, {'c', '1', 0}, 43);
    ASSERT_EQ(again.data.size(), 84u);
    // nfcapd holds what was counted at the first read and at most what left
    // between it and the second (a late flow of the VMs' own may age then).
    EXPECT_GE(records, le64(c1.data, 0)) << "records: nfdump's flows";
    EXPECT_LE(records, le64(c1.data, 0) + le64(again.data, 0)) << "records: nfdump's flows";
    // Read and cleared: an export still leaving between the two reads may
    // count a datagram again, never the first read's sums.
    for (size_t at : {0, 16, 24})
        EXPECT_LT(le64(again.data, at), le64(c1.data, at)) << "read and cleared, counter at " << at;
    EXPECT_LE(le64(again.data, 8), 1u) << "templates: at most one resent since the first read";

    int before5 = count(55303);
    manager(5, {'c', '1', 0}, 44, false);
    EXPECT_EQ(count(55303), before5) << "type 5 is not answered";
    nfm raw = manager(1, {'c', '1', 'x', 'y'}, 45);
    EXPECT_EQ(raw.data, nfcfg::bytes(84, 0));
}
