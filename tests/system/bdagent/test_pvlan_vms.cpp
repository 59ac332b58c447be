// Frames between VMs on private-VLAN ports of a running hswhost and hswdpa:
// the test supervisor (hswsup on the uplink's far end) downloads the
// primary VLAN 100 with its isolated 101 and community 102, their
// association and three port profiles (promiscuous, isolated host,
// community host); VMs (namespaces behind taps) attach to them and ping each
// other, ARP included, while tshark on every tap records what reaches it.
// Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dpa_call.h"
#include "hostproc.h"
#include "hsw_rcli.h"
#include "qk_cmd_security.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;

enum role { PROMISCUOUS, ISOLATED, COMMUNITY };
struct vm_spec {
    const char *name, *group, *mac, *ip;
    role kind;
};
const vm_spec VMS[5] = {
    {"prom", "promis", "00:50:56:62:00:01", "10.62.0.1", PROMISCUOUS},
    {"iso1", "iso", "00:50:56:62:00:02", "10.62.0.2", ISOLATED},
    {"iso2", "iso", "00:50:56:62:00:03", "10.62.0.3", ISOLATED},
    {"comm1", "comm", "00:50:56:62:00:04", "10.62.0.4", COMMUNITY},
    {"comm2", "comm", "00:50:56:62:00:05", "10.62.0.5", COMMUNITY},
};
constexpr int N = 5;
// The port info's switchport mode and private-VLAN type.
constexpr uint32_t MODE_PVLAN_HOST = 3, TYPE_ISOLATED = 4;
const char *const VLANS = "vlan=100,type=3;vlan=101,type=4;vlan=102,type=5;pvlan=100,secs=101:102";
const char *const PROMIS = "pp=1,name=promis,alias=promis,mode=3,admin=1,promis=100/101:102";
const char *const ISO = "pp=2,name=iso,alias=iso,mode=5,admin=1,host=100/101";
const char *const COMM = "pp=3,name=comm,alias=comm,mode=5,admin=1,host=100/102";

// One page of show port security as the supervisor's remote command line
// runs it: the text and the more-output value.
std::pair<std::string, uint32_t> remote_page(const char *args)
{
    std::string a = args ? args : "";
    hsw_rcli_fromdpa = 1;
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    hsw_rcli_buffer[0] = '\0';
    hsw_rcli_more_output = 0;
    qk_port_security_table_dump(args ? a.data() : nullptr);
    std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    uint32_t more = hsw_rcli_more_output;
    hsw_rcli_fromdpa = 0;
    hsw_rcli_buffer_ptr = nullptr;
    hsw_rcli_more_output = 0;
    return {out, more};
}

// The line of a port in a show port security text ("" when none).
std::string table_row(const std::string &table, uint32_t ltl)
{
    char head[16];
    snprintf(head, sizeof head, "%5u   ", ltl);
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0)
            return line;
    return "";
}

// Whether a frame may pass from a to b.
bool allowed(int a, int b)
{
    role x = VMS[a].kind, y = VMS[b].kind;
    return x == PROMISCUOUS || y == PROMISCUOUS || (x == COMMUNITY && y == COMMUNITY);
}

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count_events(const std::string &text, const std::string &what)
{
    std::istringstream in(text);
    size_t n = 0;
    for (std::string l; std::getline(in, l);)
        n += l.rfind("EVENT what=" + what + " ", 0) == 0;
    return n;
}

uint32_t le(const std::vector<uint8_t> &b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n && at + i < b.size(); i++)
        v |= (uint32_t)b[at + i] << (8 * i);
    return v;
}

}  // namespace

class pvlan_vms : public syshost::sup_host_test {
protected:
    std::string vm[N], tap[N];
    std::string ev_path, base;
    std::thread sup;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "python3", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("qs", "qw"));
        for (int i = 0; i < N; i++) {
            vm[i] = net.add_namespace(std::string("qv") + std::to_string(i));
            tap[i] = net.name("qt" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:62", "pvlanvms.pcap"));
        ASSERT_NO_FATAL_FAILURE(configure());
        ev_path = pcap + ".events";
        base = pcap;
        // The files of an earlier test under the same host root.
        for (const char *f : {".next1", ".next2", ".next3", ".done", ".events", ".nodeid"})
            unlink((base + f).c_str());
        for (int i = 0; i < N; i++)
            for (const char *f : {".seen", ".tshark"})
                unlink((base + f + std::to_string(i)).c_str());
    }
    void TearDown() override
    {
        for (int i = 0; i < N; i++)
            if (!pcap.empty())
                hostproc::sh("pkill -x tshark -F " + pcap + ".tshark" + std::to_string(i) + ".pid 2>/dev/null");
        // The supervisor's changes left unsent are not walked through: the
        // processes in its namespace (hswsup alone) are stopped.
        if (sup.joinable()) {
            hostproc::sh("kill $(ip netns pids " + sup_ns + ") 2>/dev/null");
            sup.join();
        }
        sup_host_test::TearDown();
    }

    std::string sup_cmd(const std::string &defines, const std::string &scenario, const std::string &out)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there + " --mac " +
               SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC +
               " -D MODULE=5 -D SLOT=5 -D TIMEOUT=20 -D READY=" + pcap + ".ready " + defines + " " + dir +
               "/scenarios/" + scenario + " > " + out + " 2>&1";
    }
    // hswdpa online through a node-id answer, then the supervisor that
    // downloads config during module insertion and later sends the changes.
    void supervise(const std::string &config, const std::vector<std::string> &changes)
    {
        std::string nodeid_out = pcap + ".nodeid";
        std::thread nodeid([cmd = sup_cmd("", "attach.scn", nodeid_out)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        nodeid.join();
        ASSERT_NE(read_file(nodeid_out).find("what=step name=answered"), std::string::npos) << read_file(nodeid_out);
        std::string defs = "-D LONG=120 -D 'CONFIG=" + config + "'";
        for (size_t i = 0; i < 3; i++)
            defs += " -D 'CHANGE" + std::to_string(i + 1) + "=" + (i < changes.size() ? changes[i] : "vlan=4000") +
                    "' -D NEXT" + std::to_string(i + 1) + "=" + base + ".next" + std::to_string(i + 1);
        defs += " -D DONE=" + base + ".done";
        sup = std::thread([cmd = sup_cmd(defs, "vlanattach.scn", ev_path)] { hostproc::sh_out(cmd); });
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
    bool acked(size_t n, std::chrono::seconds within = 40s)
    {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if (count_events(read_file(ev_path), "vim-answer") >= n)
                return true;
        return false;
    }
    void add_vm(int i)
    {
        const vm_spec &s = VMS[i];
        std::string v = syshost::vnic(s.name, tap[i], vm[i], s.mac)[1];
        ASSERT_NE(hostproc::ctl("vnic add " + v + " dvport=" + std::to_string(30 + i) + " pg=" + s.group).find("ok\n"),
                  std::string::npos);
        net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], s.mac));
        ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(s.ip) + "/24 dev " + tap[i]), 0);
    }
    void attach_all()
    {
        for (int i = 0; i < N; i++)
            ASSERT_NO_FATAL_FAILURE(add_vm(i));
        ASSERT_TRUE(acked(N + 1)) << read_file(ev_path) << dpa_log();
        // The port comes up shortly after its attach is acknowledged.
        for (int i = 0; i < N; i++) {
            uint32_t state = 0;
            for (auto end = std::chrono::steady_clock::now() + 10s;
                 (state = le(port_info(50 + (uint32_t)i), 26, 1)) != 1 && std::chrono::steady_clock::now() < end;)
                std::this_thread::sleep_for(100ms);
            ASSERT_EQ(state, 1u) << VMS[i].name << " is up\n" << read_file(ev_path) << dpa_log();
        }
    }
    // Every ordered pair of VMs: ping (ARP first) succeeds exactly when ok says.
    void matrix(bool (*ok)(int, int))
    {
        for (int a = 0; a < N; a++) {
            for (int b = 0; b < N; b++) {
                if (a == b)
                    continue;
                EXPECT_EQ(ping(a, b, ok(a, b) ? 3 : 1), ok(a, b)) << VMS[a].name << " -> " << VMS[b].name << "\n"
                                                                  << diag();
            }
        }
    }
    void next(int n) { std::ofstream(base + ".next" + std::to_string(n)).put('\n'); }
    std::vector<uint8_t> port_info(uint32_t ltl)
    {
        return call("qk_get_port_info key=" + std::to_string(ltl) + " out=1148").buf1;
    }
    // One ping with a fresh ARP entry, so ARP crosses the switch each time.
    bool ping(int from, int to, int tries = 2)
    {
        net.in(vm[from], "ip neigh flush dev " + tap[from]);
        return net.in(vm[from], "ping -c 1 -W 1 " + std::string(VMS[to].ip)) == 0 ||
               (tries > 1 && (std::this_thread::sleep_for(200ms), ping(from, to, tries - 1)));
    }
    // tshark on every tap: source MAC, ARP sender and IP source of each
    // frame the tap carries, one line each, into pcap + ".seenN".
    void capture()
    {
        for (int i = 0; i < N; i++)
            hostproc::sh("ip netns exec " + vm[i] + " sh -c 'echo $$ > " + pcap + ".tshark" + std::to_string(i) +
                         ".pid; exec tshark -l -i " + tap[i] + " -a duration:120" +
                         " -T fields -E separator=, -e eth.src -e arp.src.proto_ipv4 -e ip.src' > " + pcap + ".seen" +
                         std::to_string(i) + " 2>" + pcap + ".tshark" + std::to_string(i) + " &");
        for (int i = 0; i < N; i++)
            for (int k = 0; k < 100 && read_file(pcap + ".tshark" + std::to_string(i)).find("Capturing on") ==
                                           std::string::npos;
                 k++)
                std::this_thread::sleep_for(100ms);
    }
    void stop_capture()
    {
        for (int i = 0; i < N; i++)
            hostproc::sh("pkill -x tshark -F " + pcap + ".tshark" + std::to_string(i) + ".pid 2>/dev/null");
        std::this_thread::sleep_for(300ms);
    }
    std::string hswcmd(const std::string &args)
    {
        return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd '" + args + "' 2>&1");
    }
    std::string diag()
    {
        std::string out;
        for (int i = 0; i < N; i++)
            out += hswcmd("show port-drops ltl " + std::to_string(50 + i));
        return out + hswcmd("show port") + hswcmd("show pvlan") + dpa_log();
    }
    std::string dpa_log() { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 200 2>&1"); }
};

// The matrix: promiscuous reaches every host port and every host port
// reaches it; a community port reaches the other of its community; an
// isolated port reaches nothing else. tshark on each tap sees no frame from
// a VM it may not hear from.
TEST_F(pvlan_vms, ping_matrix_follows_the_port_types)
{
    ASSERT_NO_FATAL_FAILURE(supervise(std::string(VLANS) + ";" + PROMIS + ";" + ISO + ";" + COMM, {}));
    ASSERT_NO_FATAL_FAILURE(attach_all());
    capture();
    EXPECT_NO_FATAL_FAILURE(matrix(allowed));
    std::this_thread::sleep_for(500ms);
    stop_capture();
    for (int to = 0; to < N; to++) {
        std::string seen = read_file(pcap + ".seen" + std::to_string(to));
        for (int from = 0; from < N; from++) {
            if (from == to)
                continue;
            bool heard = seen.find(VMS[from].mac) != std::string::npos;
            EXPECT_EQ(heard, allowed(from, to)) << VMS[to].name << " hears " << VMS[from].name << ":\n" << seen;
        }
    }

    // show port security: the promiscuous port with its VLANs, the host
    // ports with their pairs; the remote command line pages one port
    // at a time and the pages add up to the tool's text.
    std::string table = hswcmd("show port security");
    auto row = [&](uint32_t ltl, const char *fmt, const char *marker, const char *svlan) {
        char cpm[16], b[160];
        snprintf(cpm, sizeof cpm, "Veth%u", ((le(port_info(ltl), 4, 4) >> 4) & 0xFFFFF) + 1);
        snprintf(b, sizeof b, fmt, ltl, cpm, "A", marker, " ", "100", svlan);
        return std::string(b);
    };
    EXPECT_EQ(table_row(table, 50), row(50, "%5u   %8s  %s %3s  %6s %4s  %s", "(P)", "100-102")) << table;
    EXPECT_EQ(table_row(table, 51), row(51, "%5u   %8s  %s %3s  %6s  %4s  %s", " ", "101 (I)")) << table;
    EXPECT_EQ(table_row(table, 53), row(53, "%5u   %8s  %s %3s  %6s  %4s  %s", " ", "102 (C)")) << table;
    EXPECT_EQ(table.rfind("  *T = Trunk \n  *A = Access \n", 0), 0u) << table;
    ASSERT_GE(qk_platform_open(), 0);
    auto page = remote_page(nullptr);
    EXPECT_EQ(std::count(page.first.begin(), page.first.end(), '\n'), 7) << "legend, header and one port:\n"
                                                                          << page.first;
    std::string joined;
    for (int pages = 1; pages < 100; pages++) {
        joined += page.first;
        if (page.second == 0)
            break;
        EXPECT_NE(table_row(page.first, page.second), "") << "page " << pages << ":\n" << page.first;
        page = remote_page(("cookie " + std::to_string(page.second)).c_str());
    }
    qk_platform_close();
    EXPECT_EQ(joined, table);
}

// The association and profiles before the VLANs: the ports wait off their
// pairs (nothing passes); the VLANs' arrival puts the pairs in the data path
// and the matrix holds without a new attach. The primary VLAN down and up
// again puts the host ports back on their secondaries.
TEST_F(pvlan_vms, vlans_arriving_after_the_attach_bring_the_matrix)
{
    ASSERT_NO_FATAL_FAILURE(supervise(std::string("pvlan=100,secs=101:102;") + PROMIS + ";" + ISO + ";" + COMM,
                                      {"vlan=100,type=3;vlan=101,type=4;vlan=102,type=5", "vlan=100,type=3,state=2", "vlan=100,type=3"}));
    ASSERT_NO_FATAL_FAILURE(attach_all());
    EXPECT_FALSE(ping(0, 1, 1)) << "promiscuous before its VLANs";
    EXPECT_FALSE(ping(3, 4, 1)) << "community before its VLANs";
    next(1);
    ASSERT_TRUE(until("EVENT what=step name=changed1\n")) << read_file(ev_path);
    EXPECT_NO_FATAL_FAILURE(matrix(allowed));

    next(2);
    ASSERT_TRUE(until("EVENT what=step name=changed2\n")) << read_file(ev_path);
    EXPECT_FALSE(ping(1, 0, 1)) << "the primary is down";
    next(3);
    ASSERT_TRUE(until("EVENT what=step name=changed3\n")) << read_file(ev_path);
    // The daemon applies the step after the supervisor reports it sent.
    for (int i = 1; i < N; i++) {
        uint32_t want = VMS[i].kind == ISOLATED ? 101u : 102u, vlan = 0;
        for (auto end = std::chrono::steady_clock::now() + 10s;
             (vlan = le(port_info(50 + (uint32_t)i), 32, 2)) != want && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(vlan, want) << VMS[i].name;
    }
    EXPECT_TRUE(ping(1, 0)) << diag();
    EXPECT_TRUE(ping(3, 4));
    EXPECT_TRUE(ping(4, 0));
    EXPECT_FALSE(ping(1, 2, 1));
}

// The promiscuous profile turned host of 100/101: its port's pair reads
// 100/101 isolated, and its VM reaches no other host port.
TEST_F(pvlan_vms, promiscuous_profile_turned_host_keeps_its_primary)
{
    ASSERT_NO_FATAL_FAILURE(supervise(std::string(VLANS) + ";" + PROMIS + ";" + ISO + ";" + COMM,
                                      {"pp=1,name=promis,alias=promis,mode=5,admin=1,host=100/101"}));
    ASSERT_NO_FATAL_FAILURE(attach_all());
    ASSERT_TRUE(ping(0, 1));
    next(1);
    ASSERT_TRUE(until("EVENT what=step name=changed1\n")) << read_file(ev_path);
    std::vector<uint8_t> info;
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(200ms))
        if (info = port_info(50); le(info, 24, 1) == MODE_PVLAN_HOST)
            break;
    EXPECT_EQ(le(info, 24, 1), MODE_PVLAN_HOST) << diag();
    EXPECT_EQ(le(info, 36, 2), 100u) << "primary";
    EXPECT_EQ(le(info, 34, 2), 101u) << "secondary";
    EXPECT_EQ(le(info, 40, 4), TYPE_ISOLATED);
    for (int b : {1, 3})
        EXPECT_FALSE(ping(0, b, 1)) << "prom, now isolated, reaches " << VMS[b].name;
}

// A promiscuous trunk profile's mappings in its port's table (operation
// 165, an unmapped VLAN reads as itself): primary 10 of {101, 102} moved to
// {102, 103} unmaps 101 and maps 103.
TEST_F(pvlan_vms, promiscuous_trunk_mappings_reach_the_port_table)
{
    const std::string trunk = "pp=1,name=promis,alias=promis,mode=4,admin=1,pvtrunkmap=10/";
    ASSERT_NO_FATAL_FAILURE(supervise("vlan=10,type=3;vlan=101,type=4;vlan=102,type=5;vlan=103,type=5;"
                                      "pvlan=10,secs=101:102:103;" +
                                          trunk + "101:102",
                                      {trunk + "102:103"}));
    ASSERT_NO_FATAL_FAILURE(add_vm(0));
    ASSERT_TRUE(acked(2)) << read_file(ev_path) << dpa_log();
    auto mapped = [this](uint32_t vlan) {
        dpcall::result r = call("qk_get_port_pvlan_promiscuous_table key=50 u16@2=" + std::to_string(vlan) + " out=4");
        return r.status == 0 && r.buf1.size() >= 4 ? le(r.buf1, 0, 2) : ~0u;
    };
    // Waits until the table holds want for 101, 102 and 103.
    auto holds = [&](std::vector<uint32_t> want) {
        std::vector<uint32_t> got;
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if ((got = {mapped(101), mapped(102), mapped(103)}) == want)
                return true;
        ADD_FAILURE() << got[0] << " " << got[1] << " " << got[2] << "\n" << diag();
        return false;
    };
    EXPECT_TRUE(holds({10, 10, 103}));
    // show port security: the trunk's group of secondaries mapped to 10.
    std::string table = hswcmd("show port security");
    char cpm[16], want[160];
    snprintf(cpm, sizeof cpm, "Veth%u", ((le(port_info(50), 4, 4) >> 4) & 0xFFFFF) + 1);
    snprintf(want, sizeof want, "%5u   %8s  %s %3s  %6s  %4s  %s", 50u, cpm, "T", "(P)", " ", "10", "101-102");
    EXPECT_EQ(table_row(table, 50), want) << table;
    next(1);
    ASSERT_TRUE(until("EVENT what=step name=changed1\n")) << read_file(ev_path);
    EXPECT_TRUE(holds({101, 10, 10}));
    snprintf(want, sizeof want, "%5u   %8s  %s %3s  %6s  %4s  %s", 50u, cpm, "T", "(P)", " ", "10", "102-103");
    EXPECT_EQ(table_row(hswcmd("show port security"), 50), want);
}
