// SPAN set up the operator way: hswhost and hswdpa with VMs (namespaces
// behind taps) attached through the port agent on the supervisor's
// profiles "v10" and "v20" (hswsup on the uplink's far end, scenario
// span.scn); the supervisor's session 5 (SAP 174) names the VMs' vEth
// interfaces and VLANs. tshark on the destination D's tap reads one copy
// of each frame the sources send or receive, byte for byte as the source's
// tap read it. Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;
using frame = std::vector<uint8_t>;

struct vm_spec {
    const char *name, *pg, *mac, *ip;
};
enum { A, B, C, D, N };
const vm_spec VMS[N] = {
    {"spa", "v10", "00:50:56:63:00:01", "10.63.0.1"},
    {"spb", "v10", "00:50:56:63:00:02", "10.63.0.2"},
    {"spc", "v20", "00:50:56:63:00:03", "10.63.0.3"},
    {"spd", "v10", "00:50:56:63:00:04", "10.63.0.4"},
};
const char *const CONFIG = "vlan=10;vlan=20;pp=1,name=v10,alias=v10,mode=2,admin=1,access=10;"
                           "pp=2,name=v20,alias=v20,mode=2,admin=1,access=20";
constexpr int CHANGES = 6;

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The frames of tshark's hex dump (-x).
std::vector<frame> read_dump(const std::string &path)
{
    std::ifstream in(path);
    std::vector<frame> out;
    frame f;
    for (std::string l; std::getline(in, l);) {
        if (l.size() < 6) {
            if (!f.empty())
                out.push_back(f);
            f.clear();
            continue;
        }
        std::istringstream hexes(l.substr(6, 48));
        for (std::string h; hexes >> h;)
            f.push_back((uint8_t)strtoul(h.c_str(), nullptr, 16));
    }
    return out;
}

frame mac_bytes(const char *text)
{
    frame m;
    for (int i = 0; i < 6; i++)
        m.push_back((uint8_t)strtoul(text + 3 * i, nullptr, 16));
    return m;
}
bool from_mac(const frame &f, const char *mac)
{
    frame m = mac_bytes(mac);
    return f.size() >= 12 && std::equal(m.begin(), m.end(), f.begin() + 6);
}
// The capture's readiness probe (an ARP request for 10.63.0.250) and the
// switch's own reverse-ARP announcements are no traffic of the VMs.
bool noise(const frame &f)
{
    static const uint8_t probe_ip[4] = {10, 63, 0, 250};
    bool probe = f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06 && std::equal(probe_ip, probe_ip + 4, f.begin() + 38);
    return probe || (f.size() >= 14 && f[12] == 0x80 && f[13] == 0x35);
}
std::vector<frame> keep(const std::vector<frame> &fs, bool (*pred)(const frame &, const char *), const char *mac,
                        bool is)
{
    std::vector<frame> out;
    for (const frame &f : fs)
        if (!noise(f) && pred(f, mac) == is)
            out.push_back(f);
    return out;
}
bool echo_request(const frame &f)
{
    return f.size() >= 35 && f[12] == 0x08 && f[13] == 0 && f[23] == 1 && f[34] == 8;
}
// The same frames, a short one padded to 60 bytes on its way out.
bool same_frames(const std::vector<frame> &got, const std::vector<frame> &want)
{
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); i++) {
        const frame &g = got[i], &w = want[i];
        bool padded = w.size() < 60 && g.size() == 60 && std::equal(w.begin(), w.end(), g.begin()) &&
                      std::all_of(g.begin() + (long)w.size(), g.end(), [](uint8_t b) { return b == 0; });
        if (g != w && !padded)
            return false;
    }
    return true;
}
// What D read of one source: the frames it sent, in their order, up to
// where D's capture stopped (it stops first; what the source sent after
// that can only be its ARP).
bool copies_of(const std::vector<frame> &copies, const std::vector<frame> &sent)
{
    if (copies.size() > sent.size() ||
        !same_frames(copies, std::vector<frame>(sent.begin(), sent.begin() + (long)copies.size())))
        return false;
    return std::all_of(sent.begin() + (long)copies.size(), sent.end(),
                       [](const frame &f) { return f.size() >= 14 && f[12] == 0x08 && f[13] == 0x06; });
}

std::string summary(const std::vector<frame> &frames)
{
    std::string s;
    char b[80];
    for (const frame &f : frames) {
        snprintf(b, sizeof b, " [%zu %02x:%02x %02x%02x]", f.size(), f.size() > 11 ? f[10] : 0, f.size() > 11 ? f[11] : 0,
                 f.size() > 13 ? f[12] : 0, f.size() > 13 ? f[13] : 0);
        s += b;
    }
    return s;
}
uint32_t le(const std::vector<uint8_t> &b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n && at + i < b.size(); i++)
        v |= (uint32_t)b[at + i] << (8 * i);
    return v;
}
const std::string PROBE =
    "python3 -c \"import socket,sys\n"
    "m=bytes.fromhex(sys.argv[2].replace(':',''))\n"
    "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW)\n"
    "s.bind((sys.argv[1],0))\n"
    "s.send(b'\\xff'*6+m+bytes.fromhex('08060001080006040001')+m+bytes(4)+bytes(6)+bytes([10,63,0,250]))\" ";

}  // namespace

class span_host : public syshost::sup_host_test {
protected:
    std::string vm[N], tap[N];
    uint32_t veth[N] = {};
    std::string ev_path, base;
    std::thread sup;
    int changes = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "python3", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("ss", "sw"));
        for (int i = 0; i < N; i++) {
            vm[i] = net.add_namespace(std::string("sv") + std::to_string(i));
            tap[i] = net.name("sq" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:63", "span.pcap"));
        ASSERT_NO_FATAL_FAILURE(configure());
        ev_path = pcap + ".events";
        base = pcap;
        for (const char *f : {".done", ".events", ".nodeid"})
            unlink((base + f).c_str());
        for (int n = 1; n <= CHANGES; n++)
            unlink((base + ".next" + std::to_string(n)).c_str());
    }
    void TearDown() override
    {
        for (int i = 0; i < N; i++)
            if (!pcap.empty())
                hostproc::sh("kill $(cat " + pcap + ".tshark" + std::to_string(i) + ".pid 2>/dev/null) 2>/dev/null");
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
    // downloads CONFIG and later sends the test's changes.
    void supervise()
    {
        std::string nodeid_out = pcap + ".nodeid";
        std::thread nodeid([cmd = sup_cmd("", "attach.scn", nodeid_out)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        nodeid.join();
        ASSERT_NE(read_file(nodeid_out).find("what=step name=answered"), std::string::npos) << read_file(nodeid_out);
        std::string defs = "-D LONG=120 -D 'CONFIG=" + std::string(CONFIG) + "'";
        for (int n = 1; n <= CHANGES; n++)
            defs += " -D NEXT" + std::to_string(n) + "=" + base + ".next" + std::to_string(n);
        defs += " -D DONE=" + base + ".done";
        sup = std::thread([cmd = sup_cmd(defs, "span.scn", ev_path)] { hostproc::sh_out(cmd); });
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
    // The supervisor's next update: SPAN words (cdmcfg.py) in the file it
    // waits for, written whole.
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
        ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(s.ip) + "/24 dev " + tap[i]), 0);
        uint32_t ltl = 50 + (uint32_t)i, state = 0;
        for (auto end = std::chrono::steady_clock::now() + 20s;
             (state = le(call("qk_get_port_info key=" + std::to_string(ltl) + " out=1148").buf1, 26, 1)) != 1 &&
             std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(100ms);
        ASSERT_EQ(state, 1u) << s.name << " is up\n" << read_file(ev_path) << dpa_log();
        for (auto end = std::chrono::steady_clock::now() + 10s;
             (veth[i] = le(call("qk_read_port_veth_if_index key=" + std::to_string(ltl) + " out=4").buf1, 0, 4)) == 0 &&
             std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(100ms);
        ASSERT_NE(veth[i], 0u) << s.name << "'s vEth";
    }
    std::string hex(uint32_t v)
    {
        char b[16];
        snprintf(b, sizeof b, "0x%x", v);
        return b;
    }
    // Captures on the taps of the VMs while act runs, until done holds of
    // what they read (they write a frame a moment after it passes) or 5 s.
    std::vector<std::vector<frame>> capture(const std::function<void()> &act,
                                            const std::function<bool(const std::vector<std::vector<frame>> &)> &done)
    {
        std::vector<std::string> dumps;
        for (int i = 0; i < N; i++) {
            std::string dump = pcap + ".seen" + std::to_string(i), log = pcap + ".tshark" + std::to_string(i);
            unlink(dump.c_str());
            unlink(log.c_str());
            hostproc::sh("ip netns exec " + vm[i] + " sh -c 'echo $$ > " + log + ".pid; exec tshark -l -Q -x -i " +
                         tap[i] + "' > " + dump + " 2>" + log + " &");
            dumps.push_back(dump);
        }
        // Each capture is live once its VM's own probe shows in it.
        bool live[N] = {};
        for (int k = 0; k < 60 && !std::all_of(live, live + N, [](bool b) { return b; }); k++) {
            for (int i = 0; i < N; i++) {
                if (live[i])
                    continue;
                net.in(vm[i], PROBE + tap[i] + " " + VMS[i].mac);
                for (const frame &f : read_dump(dumps[i]))
                    live[i] = live[i] || (noise(f) && from_mac(f, VMS[i].mac));
            }
            std::this_thread::sleep_for(100ms);
        }
        for (int i = 0; i < N; i++)
            EXPECT_TRUE(live[i]) << "capture on " << tap[i];
        act();
        std::vector<std::vector<frame>> out;
        for (int k = 0; k < 50; k++) {
            out.clear();
            for (const std::string &d : dumps)
                out.push_back(read_dump(d));
            if (done(out))
                break;
            std::this_thread::sleep_for(100ms);
        }
        // D's capture stops first: the sources' captures hold all it read.
        for (int i : {D, A, B, C})
            hostproc::sh("p=$(cat " + pcap + ".tshark" + std::to_string(i) + ".pid); kill -INT $p; while kill -0 $p 2>/dev/null; do sleep 0.05; done");
        out.clear();
        for (const std::string &d : dumps)
            out.push_back(read_dump(d));
        return out;
    }
    // A pings B (ARP first).
    bool ping(int from, int to, int count = 3)
    {
        net.in(vm[from], "ip neigh flush dev " + tap[from]);
        return net.in(vm[from], "ping -c " + std::to_string(count) + " -i 0.2 -W 1 " + VMS[to].ip) == 0;
    }
    static size_t echoes(const std::vector<frame> &fs)
    {
        return (size_t)std::count_if(fs.begin(), fs.end(), echo_request);
    }
    std::string dpa_log() { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 200 2>&1"); }
    std::string dump_span_cfg()
    {
        return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'dpa dump span_cfg' 2>&1");
    }
};

// Session 5 through the supervisor's changes: A's receive, A's transmit,
// VLAN 10 (every VM of it), VLANs 10 and 20 behind the filter {10}; without
// a destination the session is withdrawn and copies end.
TEST_F(span_host, the_supervisors_session_mirrors_what_it_names)
{
    ASSERT_NO_FATAL_FAILURE(supervise());
    for (int i = 0; i < N; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    std::string a = hex(veth[A]), d = hex(veth[D]);
    auto two_echoes_each = [](const std::vector<std::vector<frame>> &f) {
        return echoes(f[A]) >= 3 && echoes(f[D]) >= 3;
    };

    // A's receive direction: D reads what A sent; D's own frames go nowhere.
    ASSERT_NO_FATAL_FAILURE(change("span=5,rx=" + a + ",dst=" + d));
    bool pinged = false;
    auto f = capture([&] { pinged = ping(A, B); }, two_echoes_each);
    EXPECT_TRUE(pinged);
    std::vector<frame> sent = keep(f[A], from_mac, VMS[A].mac, true);
    std::vector<frame> copies = keep(f[D], from_mac, VMS[D].mac, false);
    EXPECT_TRUE(copies_of(copies, sent)) << "receive: D" << summary(copies) << "\nA sent" << summary(sent) << "\n"
                                           << dump_span_cfg() << dpa_log();
    EXPECT_FALSE(ping(D, B, 1)) << "the destination's own frames";
    std::string cfg = dump_span_cfg();
    EXPECT_NE(cfg.find("Session id : 5\nSession type : LOCAL\nFilter : \nRX Interface sources: " + a + ", \n"),
              std::string::npos)
        << cfg;

    // A's transmit direction: what A received.
    ASSERT_NO_FATAL_FAILURE(change("span=5,tx=" + a + ",dst=" + d));
    f = capture([&] { pinged = ping(A, B); },
                [](const std::vector<std::vector<frame>> &f) { return echoes(f[A]) >= 3; });
    EXPECT_TRUE(pinged);
    std::vector<frame> got = keep(f[A], from_mac, VMS[A].mac, false);
    copies = keep(f[D], from_mac, VMS[D].mac, false);
    EXPECT_TRUE(copies_of(copies, got)) << "transmit: D" << summary(copies) << "\nA got" << summary(got);

    // VLAN 10 receive: every VM of VLAN 10, A's and B's frames alike.
    ASSERT_NO_FATAL_FAILURE(change("span=5,rxvlan=10,dst=" + d));
    f = capture([&] { pinged = ping(A, B); }, two_echoes_each);
    EXPECT_TRUE(pinged);
    // Each source's frames in their order (the copies of two sources may
    // interleave otherwise than the frames on A's tap).
    for (int src : {A, B}) {
        std::vector<frame> want = keep(f[A], from_mac, VMS[src].mac, true);
        copies = keep(f[D], from_mac, VMS[src].mac, true);
        EXPECT_TRUE(copies_of(copies, want)) << "VLAN 10, " << VMS[src].name << ": D" << summary(copies)
                                             << "\nA's tap" << summary(want);
    }

    // VLANs 10 and 20, filter {10}: C's frames on VLAN 20 are not copied.
    ASSERT_NO_FATAL_FAILURE(change("span=5,rxvlan=10:20,filter=10,dst=" + d));
    f = capture([&] {
        pinged = ping(A, B);
        ping(C, A, 1);  // C's ARP requests stay on VLAN 20
    }, two_echoes_each);
    EXPECT_TRUE(pinged);
    EXPECT_TRUE(keep(f[D], from_mac, VMS[C].mac, true).empty()) << "filtered out: D" << summary(f[D]);
    EXPECT_FALSE(keep(f[C], from_mac, VMS[C].mac, true).empty()) << "C sent";
    EXPECT_GE(echoes(f[D]), 3u);

    // Without a destination the session leaves the data path.
    ASSERT_NO_FATAL_FAILURE(change("span=5,rx=" + a));
    f = capture([&] { pinged = ping(A, B); }, [](const std::vector<std::vector<frame>> &f) { return echoes(f[A]) >= 3; });
    EXPECT_TRUE(pinged);
    EXPECT_EQ(echoes(f[D]), 0u) << "withdrawn: D" << summary(f[D]);
    ASSERT_NO_FATAL_FAILURE(change("span-del=5"));
    EXPECT_EQ(dump_span_cfg().find("Session id"), std::string::npos) << dump_span_cfg();
}
