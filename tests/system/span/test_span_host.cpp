// SPAN set up the operator way: hswhost and hswdpa with VMs (namespaces
// behind taps) attached through the port agent on the supervisor's
// profiles "v10" and "v20" (hswsup on the uplink's far end, scenario
// span.scn); the supervisor's session 5 (SAP 174) names the VMs' vEth
// interfaces and VLANs. tshark on the destination D's tap reads one copy
// of each frame the sources send or receive, byte for byte as the source's
// tap read it. Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child.h"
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
constexpr int CHANGES = 10;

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

// The data path's SPAN operations: sessions (99, 100), destinations (158,
// 159, 671), port sources (160, 161), lists (480, 481, 698), VLAN sources
// (888, 889).
const uint32_t SPAN_OPS[] = {99, 100, 158, 159, 160, 161, 480, 481, 671, 698, 888, 889};
// Each frame a tap received (not those it sent) as "MAC KIND".
const std::string LISTENER =
    "import socket,sys\n"
    "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW,socket.htons(3))\n"
    "s.bind((sys.argv[1],0))\n"
    "o=open(sys.argv[2],'a',buffering=1)\n"
    "o.write('ready\\n')\n"
    "while True:\n"
    " f,a=s.recvfrom(4096)\n"
    " if a[2]==4 or len(f)<14: continue\n"
    " k='echo' if len(f)>34 and f[12:14]==b'\\x08\\x00' and f[23]==1 and f[34]==8 else "
    "'arp' if f[12:14]==b'\\x08\\x06' else 'other'\n"
    " o.write(':'.join('%02x'%b for b in f[6:12])+' '+k+'\\n')\n";

}  // namespace

class span_host : public syshost::sup_host_test {
protected:
    std::string vm[N], tap[N];
    uint32_t veth[N] = {};
    std::string ev_path, base;
    std::thread sup;
    int changes = 0;
    // What a fixture of its own adds: host options, switch-text lines, the
    // supervisor's scenario and the LTL of the first VM attached.
    std::vector<std::string> host_more;
    std::string switch_lines, scenario = "span.scn";
    uint32_t first_ltl = 50;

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
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:63", "span.pcap", host_more));
        ASSERT_NO_FATAL_FAILURE(configure("", switch_lines));
        ev_path = pcap + ".events";
        base = pcap;
        for (const char *f : {".done", ".events", ".nodeid"})
            unlink((base + f).c_str());
        for (int n = 1; n <= CHANGES; n++)
            unlink((base + ".next" + std::to_string(n)).c_str());
    }
    void TearDown() override
    {
        if (!heard.empty())
            hostproc::sh("pkill -x python3 -F " + heard + ".pid 2>/dev/null");
        for (int i = 0; i < N; i++)
            if (!pcap.empty())
                hostproc::sh("pkill -x tshark -F " + pcap + ".tshark" + std::to_string(i) + ".pid 2>/dev/null");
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
    // hswdpa under gdb, which writes the opcode and key of each call the
    // daemon makes to the data path's device ("dpcall OP KEY") to trace.
    bool traced = false;
    std::string trace;
    void start_traced()
    {
        trace = pcap + ".gdb";
        int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        dpa = netns::spawn({"gdb", "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off", "-ex",
                            "set startup-with-shell off", "-ex", "handle all nostop noprint pass", "-ex",
                            "dprintf hsw_dev_call_req,\"dpcall %u %u\\n\",req->opcode,req->ident", "-ex", "run",
                            "--args", hostproc::build_dir() + "/bin/hswdpa", "-f"},
                           "", {}, fd, fd);
        close(fd);
        ASSERT_GT(dpa, 0);
    }
    // The traced daemon stopped (SIGTERM to hswdpa, gdb's child), then gdb.
    void stop_traced()
    {
        pid_t gdb = dpa;
        dpa = -1;
        hostproc::sh("pkill -TERM -x hswdpa -P " + std::to_string(gdb));
        int st = 0;
        for (auto end = std::chrono::steady_clock::now() + 30s;
             waitpid(gdb, &st, WNOHANG) == 0 && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(100ms);
        if (waitpid(gdb, &st, WNOHANG) == 0) {
            kill(gdb, SIGKILL);
            waitpid(gdb, &st, 0);
        }
    }
    // hswdpa online through a node-id answer, then the supervisor that
    // downloads CONFIG and later sends the test's changes.
    void supervise()
    {
        std::string nodeid_out = pcap + ".nodeid";
        std::thread nodeid([cmd = sup_cmd("", "attach.scn", nodeid_out)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready());
        if (traced)
            ASSERT_NO_FATAL_FAILURE(start_traced());
        else
            ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        nodeid.join();
        ASSERT_NE(read_file(nodeid_out).find("what=step name=answered"), std::string::npos) << read_file(nodeid_out);
        std::string defs = "-D LONG=120 -D 'CONFIG=" + std::string(CONFIG) + "'";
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
        // A VM attached again takes the first free LTL, found through its
        // known vEth.
        uint32_t ltl = first_ltl + (uint32_t)i, state = 0;
        if (veth[i]) {
            ltl = 0;
            for (auto end = std::chrono::steady_clock::now() + 20s;
                 (ltl = le(call("qk_pixm_gltl_get_lltl key=" + std::to_string(veth[i]) + " out=4").buf1, 0, 4)) == 0 &&
                 std::chrono::steady_clock::now() < end;)
                std::this_thread::sleep_for(100ms);
            ASSERT_NE(ltl, 0u) << s.name << "'s vEth is bound again\n" << dpa_log();
        }
        for (auto end = std::chrono::steady_clock::now() + 20s;
             (state = le(call("qk_get_port_info key=" + std::to_string(ltl) + " out=1148").buf1, 26, 1)) != 1 &&
             std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(100ms);
        ASSERT_EQ(state, 1u) << s.name << " is up\n" << read_file(ev_path) << dpa_log();
        uint32_t known = veth[i];
        for (auto end = std::chrono::steady_clock::now() + 10s;
             (veth[i] = le(call("qk_read_port_veth_if_index key=" + std::to_string(ltl) + " out=4").buf1, 0, 4)) == 0 &&
             std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(100ms);
        ASSERT_NE(veth[i], 0u) << s.name << "'s vEth";
        if (known) {
            ASSERT_EQ(veth[i], known) << s.name << " attached again";
        }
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
            hostproc::sh("pkill -INT -x tshark -F " + pcap + ".tshark" + std::to_string(i) + ".pid; while pgrep -x tshark -F " +
                         pcap + ".tshark" + std::to_string(i) + ".pid >/dev/null 2>&1; do sleep 0.05; done");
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
    std::string show_span() { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'show span' 2>&1"); }
    std::string dump_span_cfg()
    {
        return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'dpa dump span_cfg' 2>&1");
    }

    // The VM's port removed from the host, its detach answered.
    void remove_vm(int i)
    {
        auto answers = [&] {
            std::string ev = read_file(ev_path), answer = "what=vim-answer opcode=141348 ";
            size_t n = 0;
            for (size_t at = ev.find(answer); at != std::string::npos; at = ev.find(answer, at + 1))
                n++;
            return n;
        };
        size_t before = answers();
        ASSERT_NE(hostproc::ctl(std::string("port remove ") + VMS[i].name).find("ok"), std::string::npos);
        for (auto end = std::chrono::steady_clock::now() + 20s;
             answers() == before && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(100ms);
        ASSERT_GT(answers(), before) << VMS[i].name << "'s detach\n" << read_file(ev_path);
    }
    // The data path's call counters of the SPAN operations (operation 844).
    std::vector<uint32_t> span_op_counts()
    {
        std::vector<uint32_t> n;
        for (uint32_t op : SPAN_OPS)
            n.push_back(le(call("qk_get_dpaop_stats u32@0=" + std::to_string(op) + " out2=4").buf2, 0, 4));
        return n;
    }
    uint32_t op_count(uint32_t op)
    {
        return le(call("qk_get_dpaop_stats u32@0=" + std::to_string(op) + " out2=4").buf2, 0, 4);
    }
    // Waits until operation op was called more than before times.
    bool op_called(uint32_t op, uint32_t before)
    {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms))
            if (op_count(op) > before)
                return true;
        return false;
    }

    // A listener on D's tap: one line per frame the tap received, "MAC KIND"
    // (the source MAC; echo, arp or other).
    std::string heard;
    void listen_on_d()
    {
        heard = pcap + ".heard";
        unlink(heard.c_str());
        hostproc::sh("ip netns exec " + vm[D] + " python3 -c \"" + LISTENER + "\" " + tap[D] + " " + heard +
                     " > /dev/null 2>&1 & echo $! > " + heard + ".pid");
        for (int k = 0; k < 100 && read_file(heard).find("ready\n") == std::string::npos; k++)
            std::this_thread::sleep_for(50ms);
        ASSERT_NE(read_file(heard).find("ready\n"), std::string::npos) << "the listener on " << tap[D];
    }
    size_t heard_from(int src, const char *kind)
    {
        std::string line = std::string(VMS[src].mac) + " " + kind + "\n", all = read_file(heard);
        size_t n = 0;
        for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1))
            n++;
        return n;
    }
    // Waits until D heard at least want frames of that kind from src.
    bool d_hears(int src, const char *kind, size_t want)
    {
        for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms))
            if (heard_from(src, kind) >= want)
                return true;
        return false;
    }
    // A's three echo requests to B, each copied to D once.
    void a_is_mirrored(const char *what)
    {
        size_t before = heard_from(A, "echo");
        EXPECT_TRUE(ping(A, B)) << what;
        EXPECT_TRUE(d_hears(A, "echo", before + 3)) << what << ": D heard " << heard_from(A, "echo") - before
                                                    << " of A's echo requests\n" << dump_span_cfg() << dpa_log();
    }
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
    // C's broadcast ARP frames (VLAN 20) reach D only as copies.
    void c_is_mirrored(const char *what)
    {
        size_t before = heard_from(C, "arp");
        for (int k = 0; k < 3; k++)
            net.in(vm[C], PROBE + tap[C] + " " + VMS[C].mac);
        EXPECT_TRUE(d_hears(C, "arp", before + 3)) << what << ": D heard " << heard_from(C, "arp") - before
                                                   << " of C's frames\n" << dump_span_cfg() << dpa_log();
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
    // hswcmd shows the local session: D's LTL, A's LTL as its receive source.
    const std::string local = "                 local   " + std::to_string(first_ltl + D) + "\n";
    std::string show = show_span();
    EXPECT_NE(show.find(local + "RX Ltl Sources :" + std::to_string(first_ltl + A) +
                        ",\nTX Ltl Sources :\nRX Vlan Sources :\nTX Vlan Sources :\nSource Filter :\n"),
              std::string::npos)
        << show;

    // A's transmit direction: what A received, the last reply's copy too.
    auto replies = [](const std::vector<frame> &fs) {
        return std::count_if(fs.begin(), fs.end(), [](const frame &x) {
            return x.size() >= 35 && x[12] == 0x08 && x[13] == 0 && x[23] == 1 && x[34] == 0;
        });
    };
    ASSERT_NO_FATAL_FAILURE(change("span=5,tx=" + a + ",dst=" + d));
    f = capture([&] { pinged = ping(A, B); },
                [&](const std::vector<std::vector<frame>> &f) { return echoes(f[A]) >= 3 && replies(f[D]) >= 3; });
    EXPECT_TRUE(pinged);
    std::vector<frame> got = keep(f[A], from_mac, VMS[A].mac, false);
    copies = keep(f[D], from_mac, VMS[D].mac, false);
    EXPECT_TRUE(copies_of(copies, got)) << "transmit: D" << summary(copies) << "\nA got" << summary(got);

    // Both directions: what A sent and what it received, each copied once.
    ASSERT_NO_FATAL_FAILURE(change("span=5,both=" + a + ",dst=" + d));
    f = capture([&] { pinged = ping(A, B); },
                [&](const std::vector<std::vector<frame>> &f) { return two_echoes_each(f) && replies(f[D]) >= 3; });
    EXPECT_TRUE(pinged);
    copies = keep(f[D], from_mac, VMS[D].mac, false);
    sent = keep(f[A], from_mac, VMS[A].mac, true);
    got = keep(f[A], from_mac, VMS[A].mac, false);
    std::vector<frame> sent_copies = keep(copies, from_mac, VMS[A].mac, true),
                       got_copies = keep(copies, from_mac, VMS[A].mac, false);
    EXPECT_FALSE(sent_copies.empty() || got_copies.empty()) << "both: D" << summary(copies);
    EXPECT_TRUE(copies_of(sent_copies, sent)) << "both, sent: D" << summary(sent_copies) << "\nA sent" << summary(sent);
    EXPECT_TRUE(copies_of(got_copies, got)) << "both, received: D" << summary(got_copies) << "\nA got" << summary(got);
    cfg = dump_span_cfg();
    EXPECT_NE(cfg.find("RX Interface sources: " + a + ", \n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("TX Interface sources: " + a + ", \n"), std::string::npos) << cfg;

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
    show = show_span();
    EXPECT_NE(show.find(local + "RX Ltl Sources :\nTX Ltl Sources :\nRX Vlan Sources :10,20,\nTX Vlan Sources :\n"
                                "Source Filter :10,\n"),
              std::string::npos)
        << show;

    // Without a destination the session leaves the data path.
    uint32_t withdrawn = op_count(100);
    ASSERT_NO_FATAL_FAILURE(change("span=5,rx=" + a));
    EXPECT_EQ(op_count(100), withdrawn + 1);
    f = capture([&] { pinged = ping(A, B); }, [](const std::vector<std::vector<frame>> &f) { return echoes(f[A]) >= 3; });
    EXPECT_TRUE(pinged);
    EXPECT_EQ(echoes(f[D]), 0u) << "withdrawn: D" << summary(f[D]);
    ASSERT_NO_FATAL_FAILURE(change("span-del=5"));
    EXPECT_EQ(dump_span_cfg().find("Session id"), std::string::npos) << dump_span_cfg();
    // A session with a destination and no source is not shown.
    ASSERT_NO_FATAL_FAILURE(change("span=5,dst=" + d));
    show = show_span();
    EXPECT_NE(show.find("HW SSN ID   ERSPAN ID   HDR VER   DST LTL/IP\n"), std::string::npos) << show;
    EXPECT_EQ(show.find(" local "), std::string::npos) << show;
    ASSERT_NO_FATAL_FAILURE(change("span-del=5"));
}

// The supervisor's bad sessions store nothing and each is answered as
// failed (0x419E0006): object types other than 2 (4, a network, refused
// before the SPAN agent; 5, refused by it), a body cut
// short, a node of type 4, the delete of an id never made. A source of
// direction 7 is no source: its session is kept and not pushed. No SPAN
// operation reaches the data path and D reads no copy of A's frames.
TEST_F(span_host, bad_sessions_from_the_supervisor_store_nothing)
{
    ASSERT_NO_FATAL_FAILURE(supervise());
    for (int i = 0; i < N; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    std::string a = hex(veth[A]), d = hex(veth[D]);
    constexpr uint32_t NOT_TAKEN = 0x419E0006;
    std::vector<uint32_t> before = span_op_counts();
    ASSERT_NO_FATAL_FAILURE(change("span=5,otype=4,rx=" + a + ",dst=" + d + ";span=10,otype=5,rx=" + a + ",dst=" + d +
                                   ";span=6,rx=" + a + ",dst=" + d +
                                   ",cut=3;span=7,rx=" + a + ",dst=" + d + ",node=2/0/4/7;span=8,dst=" + d +
                                   ",node=1/7/1/" + a + ";span-del=9"));
    EXPECT_EQ(last_update_statuses(), (std::vector<uint32_t>{NOT_TAKEN, NOT_TAKEN, NOT_TAKEN, NOT_TAKEN, 0u, NOT_TAKEN}))
        << read_file(ev_path);
    EXPECT_EQ(span_op_counts(), before) << "no session reached the data path";
    std::string cfg = dump_span_cfg();
    for (const char *id : {"Session id : 5\n", "Session id : 10\n", "Session id : 6\n", "Session id : 7\n"})
        EXPECT_EQ(cfg.find(id), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("Session id : 8\nSession type : LOCAL\nFilter : \nRX Interface sources: \n"),
              std::string::npos)
        << cfg;
    ASSERT_NO_FATAL_FAILURE(listen_on_d());
    EXPECT_TRUE(ping(A, B));
    EXPECT_EQ(heard_from(A, "echo"), 0u) << dump_span_cfg();
}

// Session 5 follows the host: named while its destination D is not
// attached, it mirrors from D's attachment on; sent again unchanged it
// makes no data-path call; D's interface shut down takes D out of it and
// brought up puts it back; A powered off leaves it and powered on mirrors
// again; the source moved to B takes two list calls; a VLAN source deleted
// and created again mirrors again.
// The SPAN agent's start-up as gdb sees the daemon's calls to the data
// path: the native VLAN of the SPAN port (LTL 3, op 42), the SPAN VLAN
// (106), its bridge domain (4), the port's CBL state (74), the card number
// (54), the port's interface index (28), the card's MAC (75), the port's MAC
// (67) and its static entry in the new bridge domain (17).
TEST_F(span_host, the_daemon_starts_the_span_port_in_order)
{
    if (std::string tool = syshost::missing_tool({"gdb"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    traced = true;
    ASSERT_NO_FATAL_FAILURE(supervise());
    stop_traced();
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    {
        std::istringstream in(read_file(trace));
        for (std::string l; std::getline(in, l);) {
            unsigned op = 0, key = 0;
            if (sscanf(l.c_str(), "dpcall %u %u", &op, &key) == 2)
                seen.emplace_back(op, key);
        }
    }
    const std::vector<uint32_t> start = {42, 106, 4, 74, 54, 28, 75, 67, 17};
    auto first = std::find(seen.begin(), seen.end(), std::pair<uint32_t, uint32_t>{42, 3});
    ASSERT_NE(first, seen.end()) << read_file(trace);
    std::vector<uint32_t> order;
    std::vector<uint32_t> keys;
    for (auto it = first; it != seen.end() && order.size() < start.size(); ++it)
        if (std::find(start.begin(), start.end(), it->first) != start.end()) {
            order.push_back(it->first);
            keys.push_back(it->second);
        }
    EXPECT_EQ(order, start) << read_file(trace);
    // LTL 3 is the key of the port's own calls.
    if (order == start) {
        for (size_t i : {0u, 3u, 5u, 6u, 7u})
            EXPECT_EQ(keys[i], 3u) << "op " << order[i];
    }
}

TEST_F(span_host, the_session_follows_its_ports_and_vlans)
{
    ASSERT_NO_FATAL_FAILURE(supervise());
    for (int i = 0; i < N; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    std::string a = hex(veth[A]), d = hex(veth[D]);
    std::string session = "span=5,rx=" + a + ",dst=" + d;
    // D leaves, the session names it, D comes back (with its vEth).
    ASSERT_NO_FATAL_FAILURE(remove_vm(D));
    uint32_t pushed = op_count(99);
    ASSERT_NO_FATAL_FAILURE(change(session));
    EXPECT_EQ(op_count(99), pushed) << "no destination on the host";
    ASSERT_NO_FATAL_FAILURE(add_vm(D));
    ASSERT_NO_FATAL_FAILURE(listen_on_d());
    a_is_mirrored("D attached later");

    std::vector<uint32_t> counts = span_op_counts();
    ASSERT_NO_FATAL_FAILURE(change(session));
    EXPECT_EQ(span_op_counts(), counts) << "the same session again";

    // D's interface shut down and brought up again by the supervisor.
    uint32_t drops = op_count(671), removes = op_count(159), adds = op_count(158);
    ASSERT_NO_FATAL_FAILURE(change("intf=" + d + ",admin=2"));
    EXPECT_TRUE(op_called(671, drops)) << dpa_log();
    EXPECT_TRUE(op_called(159, removes));
    ASSERT_NO_FATAL_FAILURE(change("intf=" + d + ",admin=1"));
    EXPECT_TRUE(op_called(158, adds)) << dpa_log();
    a_is_mirrored("D shut down and brought up");

    // A powered off: its LTL leaves the session's sources; powered on, it
    // comes back.
    uint32_t source_removes = op_count(161);
    ASSERT_NO_FATAL_FAILURE(remove_vm(A));
    EXPECT_TRUE(op_called(161, source_removes)) << dpa_log();
    ASSERT_NO_FATAL_FAILURE(add_vm(A));
    a_is_mirrored("A detached and attached again");

    // The source moved from A to B: one list call adds B, one removes A.
    uint32_t sessions = op_count(99), lists = op_count(481);
    ASSERT_NO_FATAL_FAILURE(change("span=5,rx=" + hex(veth[B]) + ",dst=" + d));
    EXPECT_EQ(op_count(99), sessions);
    EXPECT_EQ(op_count(481), lists + 2);

    ASSERT_NO_FATAL_FAILURE(change("span=5,rxvlan=20,dst=" + d));
    c_is_mirrored("VLAN 20");
    uint32_t vlan_removes = op_count(889), vlan_adds = op_count(888);
    ASSERT_NO_FATAL_FAILURE(change("vlan-del=20"));
    EXPECT_TRUE(op_called(889, vlan_removes)) << dpa_log();
    ASSERT_NO_FATAL_FAILURE(change("vlan=20"));
    EXPECT_TRUE(op_called(888, vlan_adds)) << dpa_log();
    c_is_mirrored("VLAN 20 deleted and created again");
}

// hswdpa killed (SIGKILL) and started again: after its module insertion and
// the supervisor's session again, D reads one copy of each of A's frames.
TEST_F(span_host, after_the_daemon_is_killed_and_restarted_each_frame_is_copied_once)
{
    ASSERT_NO_FATAL_FAILURE(supervise());
    for (int i = 0; i < N; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    ASSERT_NO_FATAL_FAILURE(listen_on_d());
    ASSERT_NO_FATAL_FAILURE(change("span=5,rx=" + hex(veth[A]) + ",dst=" + hex(veth[D])));
    a_is_mirrored("before the restart");

    ASSERT_EQ(kill(dpa, SIGKILL), 0);
    waitpid(dpa, nullptr, 0);
    dpa = -1;
    hostproc::sh("kill $(ip netns pids " + sup_ns + ") 2>/dev/null");
    sup.join();
    changes = 0;
    for (const char *f : {".done", ".events", ".nodeid", ".ready"})
        unlink((base + f).c_str());
    for (int n = 1; n <= CHANGES; n++)
        unlink((base + ".next" + std::to_string(n)).c_str());

    uint32_t cleanups = op_count(246);
    ASSERT_NO_FATAL_FAILURE(supervise());
    // The new daemon finds the VMs' ports again (the supervisor may number
    // their vEths otherwise).
    for (int i : {A, B, D}) {
        uint32_t ltl = 50 + (uint32_t)i;
        veth[i] = 0;
        for (auto end = std::chrono::steady_clock::now() + 20s;
             (veth[i] = le(call("qk_read_port_veth_if_index key=" + std::to_string(ltl) + " out=4").buf1, 0, 4)) == 0 &&
             std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(100ms);
        ASSERT_NE(veth[i], 0u) << VMS[i].name << " found again\n" << read_file(ev_path) << dpa_log();
    }
    ASSERT_NO_FATAL_FAILURE(change("span=5,rx=" + hex(veth[A]) + ",dst=" + hex(veth[D])));
    RecordProperty("cleanups", std::to_string(op_count(246) - cleanups));
    size_t before = heard_from(A, "echo");
    ASSERT_TRUE(ping(A, B));
    EXPECT_TRUE(d_hears(A, "echo", before + 3));
    // One more echo request behind the three: any second copy of theirs is
    // in by the time its copy is.
    ASSERT_TRUE(ping(A, B, 1));
    EXPECT_TRUE(d_hears(A, "echo", before + 4));
    EXPECT_EQ(heard_from(A, "echo") - before, 4u) << dump_span_cfg();
}

namespace {

const char *const VMK_MAC = "02:00:00:63:00:05";
const char *const VMK_IP = "192.0.2.5";
const char *const COLL_IP = "192.0.2.9";

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}
bool arp(const frame &f)
{
    return f.size() >= 14 && f[12] == 0x08 && f[13] == 0x06;
}
bool gre(const frame &f)
{
    return f.size() >= 50 && f[12] == 0x08 && f[13] == 0 && f[23] == 47;
}

}  // namespace

// ERSPAN the operator way: hswhost and hswdpa in a namespace of their own
// that holds the uplink's end and vmk1, the L3-control vmknic (a tap named
// so, the switch text's profile "l3c" on the control VLAN); the collector's
// address on the supervisor's end of the uplink (scenario erspan.scn).
// vmk1 given its address, hswdpa hands it to the control tunnel; the
// supervisor's session 1 (type 1) sends what A sends to the collector;
// tshark reads the wire.
class erspan_sup_host : public span_host {
protected:
    std::string host_ns, wire_pcap, a_pcap;
    int root_ns = -1;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        host_ns = net.add_namespace("sk");
        ASSERT_FALSE(host_ns.empty());
        root_ns = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        int h = open(("/run/netns/" + host_ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(h, 0);
        ASSERT_EQ(setns(h, CLONE_NEWNET), 0) << strerror(errno);
        close(h);
        host_more = {"--vnic", "vmk1 backend=tap:vmk1@" + host_ns + " mac=" + VMK_MAC + " pg=l3c"};
        switch_lines = "profile l3c capability l3control\nprofile l3c access " + std::to_string(syshost::CTL_VLAN) + "\n";
        scenario = "erspan.scn";
        first_ltl = 51;
        span_host::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(system(("ip link set vmk1 address " + std::string(VMK_MAC) + " && ip link set vmk1 up").c_str()), 0);
        ASSERT_EQ(net.in(sup_ns, "ip addr add " + std::string(COLL_IP) + "/24 dev " + wire.there), 0);
        wire_pcap = pcap + ".wire";
        a_pcap = pcap + ".a";
    }
    void TearDown() override
    {
        for (const std::string &p : {wire_pcap, a_pcap})
            if (!p.empty())
                hostproc::sh("pkill -x tshark -F " + p + ".pid 2>/dev/null");
        span_host::TearDown();
        if (root_ns >= 0) {
            setns(root_ns, CLONE_NEWNET);
            close(root_ns);
        }
    }

    static std::string hswcmd(const std::string &args) { return hostproc::tool("hswcmd", "'" + args + "'"); }
    // hswdpa reads vmk1's address every 2 s.
    bool capability(const std::string &want)
    {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if (hswcmd("show erspan-capability").find(want) != std::string::npos)
                return true;
        return false;
    }
    static std::vector<frame> frames_of(const std::string &file)
    {
        std::string dump = file + ".x";
        std::ofstream(dump) << hostproc::sh_out("tshark -r " + file + " -x");
        return read_dump(dump);
    }
    std::string fields(const std::string &filter, const std::string &names)
    {
        std::string f;
        std::istringstream in(names);
        for (std::string n; in >> n;)
            f += " -e " + n;
        // The outer headers' fields (the first of each).
        return hostproc::sh_out("tshark -r " + wire_pcap + " -o ip.check_checksum:TRUE -Y '" + filter +
                                "' -T fields -E separator=, -E occurrence=f" + f + " 2>/dev/null");
    }
    // The copies of A's echo requests (those of the capture's probes may
    // precede the session's change).
    std::string erspan_from_vmk() const
    {
        return std::string("erspan && ip.src == ") + VMS[A].ip + " && ip.dst == " + VMS[B].ip + " && eth.src == " +
               VMK_MAC;
    }
    // Whether f is vmk1's ERSPAN copy of a frame of A that pred holds of,
    // behind hlen bytes of headers (50 for type II, 62 for type III).
    static bool copy_of_a(const frame &f, size_t hlen, bool (*pred)(const frame &))
    {
        uint16_t proto = hlen == 50 ? 0x88be : 0x22eb;
        if (!gre(f) || !from_mac(f, VMK_MAC) || f.size() < hlen + 14 || (f[36] << 8 | f[37]) != proto)
            return false;
        frame in(f.begin() + (long)hlen, f.end());
        return from_mac(in, VMS[A].mac) && pred(in);
    }
    // tshark on the uplink's far end and on A's tap; the supervisor's
    // update words (if any) once both are live, then A pings B four times.
    // With hlen (the session's header length) the pings wait until a copy
    // of A's probe shows the collector resolved and the session's header
    // in place, and the captures run until the wire holds the copies of
    // the four echo requests; with none, 5 s more for a copy that should
    // not come. Either way they run until A's own capture holds the four:
    // a capture stopped early drops what it has not read yet.
    void capture_wire(size_t hlen, const std::string &words = "")
    {
        unlink(wire_pcap.c_str());
        unlink(a_pcap.c_str());
        // Written to stdout, flushed after each frame.
        hostproc::sh("ip netns exec " + sup_ns + " sh -c 'echo $$ > " + wire_pcap + ".pid; exec tshark -l -Q -i " +
                     wire.there + " -w -' > " + wire_pcap + " 2>" + wire_pcap + ".log &");
        hostproc::sh("ip netns exec " + vm[A] + " sh -c 'echo $$ > " + a_pcap + ".pid; exec tshark -l -Q -x -i " +
                     tap[A] + "' > " + a_pcap + " 2>" + a_pcap + ".log &");
        // Live once each holds a frame: the supervisor's heartbeats (past
        // the file's 24-byte header), A's probe.
        bool live = false;
        for (int k = 0; k < 60 && !live; k++) {
            net.in(vm[A], PROBE + tap[A] + " " + VMS[A].mac);
            std::ifstream w(wire_pcap, std::ios::ate | std::ios::binary);
            live = w && w.tellg() > 24 && !read_dump(a_pcap).empty();
            if (!live)
                std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(live) << "captures on " << wire.there << " and " << tap[A] << ": " << frames_of(wire_pcap).size()
                          << " and " << read_dump(a_pcap).size() << " frames";
        if (!words.empty()) {
            ASSERT_NO_FATAL_FAILURE(change(words));
        }
        // A's probe makes vmk1 ask for the collector; the probes' copies
        // are dropped until its answer is learnt.
        auto wire_holds = [&](bool (*pred)(const frame &)) {
            size_t n = 0;
            for (const frame &f : frames_of(wire_pcap))
                n += copy_of_a(f, hlen, pred);
            return n;
        };
        if (hlen) {
            bool resolved = false;
            for (auto end = std::chrono::steady_clock::now() + 60s; !resolved && std::chrono::steady_clock::now() < end;) {
                net.in(vm[A], PROBE + tap[A] + " " + VMS[A].mac);
                std::this_thread::sleep_for(200ms);
                resolved = wire_holds(arp) > 0;
            }
            ASSERT_TRUE(resolved) << "no copy of A's probe reached the collector\n"
                                  << hostproc::sh_out("tshark -r " + wire_pcap + " 2>&1") << dpa_log();
        }
        EXPECT_TRUE(ping(A, B, 4));
        auto a_echoes = [&] { return echoes(keep(read_dump(a_pcap), from_mac, VMS[A].mac, true)); };
        auto end = std::chrono::steady_clock::now() + 60s;
        while ((a_echoes() < 4 || (hlen && wire_holds(echo_request) < 4)) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
        EXPECT_GE(a_echoes(), 4u) << "A's capture of its echo requests";
        if (!hlen)
            for (auto quiet = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < quiet;)
                std::this_thread::sleep_for(100ms);
        for (const std::string &file : {a_pcap, wire_pcap})
            hostproc::sh("pkill -INT -x tshark -F " + file + ".pid; while pgrep -x tshark -F " + file +
                         ".pid >/dev/null 2>&1; do sleep 0.05; done");
    }
    // The ERSPAN frames' inner frames (after hlen bytes of headers).
    std::vector<frame> inner_frames(size_t hlen)
    {
        std::vector<frame> out;
        for (const frame &f : frames_of(wire_pcap))
            if (gre(f) && from_mac(f, VMK_MAC))
                out.emplace_back(f.begin() + (long)hlen, f.end());
        return out;
    }
};

// Before the tunnel's address the host is no ERSPAN source; then session 1
// (collector 192.0.2.9, ERSPAN id 1023, DSCP 46, type II) from the
// supervisor: vmk1 asks for the collector, each of A's echo requests
// reaches it as ERSPAN with A's frame inside byte for byte. Type III with an
// MTU of 100 cuts them; deleted, the session sends nothing more. The
// address's creation, change and removal reach the supervisor as syslog.
TEST_F(erspan_sup_host, the_supervisors_erspan_session_reaches_the_collector)
{
    ASSERT_NO_FATAL_FAILURE(supervise());
    for (int i : {A, B})
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    std::string a = hex(veth[A]);
    std::string cap = hswcmd("show erspan-capability");
    EXPECT_NE(cap.find("ERSPAN-Capable   : NO\nERSPAN SOURCE IP : Not Configured\n\n"), std::string::npos) << cap;
    ASSERT_EQ(system(("ip addr add " + std::string(VMK_IP) + "/24 dev vmk1").c_str()), 0);
    EXPECT_TRUE(capability("ERSPAN-Capable   : YES\nERSPAN SOURCE IP : 192.0.2.5\n\n"))
        << hswcmd("show erspan-capability") << dpa_log();

    ASSERT_NO_FATAL_FAILURE(capture_wire(50, "span=1,type=1,rx=" + a +
                                              ",erspan-id=1023,dip=0xc0000209,mtu=1500,ttl=64,dscp=46,ipp=0,hdrver=2"));
    std::string show = hswcmd("show span");
    EXPECT_NE(show.find("\nHSW SOURCE IP: 192.0.2.5\n\nHW SSN ID   ERSPAN ID   HDR VER   DST LTL/IP\n"
                        "        1        1023         2   192.0.2.9\nRX Ltl Sources :" +
                        std::to_string(first_ltl + A) + ",\n"),
              std::string::npos)
        << show << dump_span_cfg();
    std::vector<std::string> asks = lines(fields(
        "arp.opcode == 1 && arp.dst.proto_ipv4 == 192.0.2.9 && eth.src == " + std::string(VMK_MAC), "arp.src.proto_ipv4"));
    ASSERT_GE(asks.size(), 1u) << hostproc::sh_out("tshark -r " + wire_pcap + " 2>&1") << dpa_log();
    EXPECT_EQ(asks[0], VMK_IP);
    std::vector<std::string> got = lines(fields(
        erspan_from_vmk(), "eth.src eth.dst ip.src ip.dst ip.flags.df ip.checksum.status ip.dsfield ip.ttl "
                           "gre.flags_and_version gre.proto gre.sequence_number erspan.version erspan.vlan "
                           "erspan.cos erspan.truncated erspan.spanid erspan.index"));
    ASSERT_GE(got.size(), 4u) << hostproc::sh_out("tshark -r " + wire_pcap + " 2>&1") << dpa_log();
    for (const std::string &l : got)
        EXPECT_EQ(l, std::string(VMK_MAC) + "," + SUP_MAC + ",192.0.2.5,192.0.2.9,1,1,0xb8,64,0x1000,0x88be,0,1,10,0,0,"
                     "1023," + std::to_string(veth[A] & 0xfffff));
    // Every frame A sent (its echo requests and ARP) arrives once, in order.
    std::vector<frame> sent = keep(read_dump(a_pcap), from_mac, VMS[A].mac, true);
    std::vector<frame> inner = inner_frames(50);
    std::vector<frame> echoes_sent, echoes_inner;
    for (const frame &f : sent)
        if (echo_request(f))
            echoes_sent.push_back(f);
    for (const frame &f : inner)
        if (echo_request(f))
            echoes_inner.push_back(f);
    EXPECT_EQ(echoes_inner.size(), 4u) << summary(inner) << hostproc::sh_out("tshark -r " + wire_pcap + " 2>&1");
    EXPECT_TRUE(same_frames(echoes_inner, echoes_sent)) << "inner" << summary(echoes_inner) << "\nA sent"
                                                        << summary(echoes_sent);

    // Type III, IP precedence 5, an MTU of 100: the first 38 bytes of each
    // frame behind the 62 bytes of headers, the truncation bit.
    ASSERT_NO_FATAL_FAILURE(capture_wire(62, "span=1,type=1,rx=" + a +
                                              ",erspan-id=7,dip=0xc0000209,mtu=100,ttl=32,dscp=0,ipp=5,hdrver=3"));
    got = lines(fields(erspan_from_vmk(), "frame.len ip.dsfield ip.ttl gre.proto erspan.version erspan.truncated "
                                          "erspan.spanid erspan.direction erspan.pid1.port_index"));
    ASSERT_GE(got.size(), 4u) << hostproc::sh_out("tshark -r " + wire_pcap + " 2>&1") << dpa_log();
    for (const std::string &l : got)
        EXPECT_EQ(l, "100,0xa0,32,0x22eb,2,1,7,0," + std::to_string(veth[A]));
    inner = inner_frames(62);
    sent = keep(read_dump(a_pcap), from_mac, VMS[A].mac, true);
    size_t cut = 0;
    for (const frame &i : inner)
        for (const frame &f : sent)
            cut += echo_request(f) && i.size() == 38 && std::equal(i.begin(), i.end(), f.begin());
    EXPECT_GE(cut, 4u) << summary(inner);

    // Deleted: A's echo requests are not copied.
    ASSERT_NO_FATAL_FAILURE(capture_wire(0, "span-del=1"));
    EXPECT_TRUE(lines(fields(erspan_from_vmk(), "frame.number")).empty()) << dump_span_cfg();
    EXPECT_EQ(hswcmd("show span").find("192.0.2.9"), std::string::npos) << hswcmd("show span");

    // The source address's events reach the supervisor's log service as
    // syslog lines: created, modified (vmk1's new address, its old one
    // gone without a gap), removed (vmk1's port leaves the host).
    auto logged = [&](const std::string &text) {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if (read_file(ev_path).find(text) != std::string::npos)
                return true;
        return false;
    };
    const std::string event = "-5-HSW_SYSLOG_NOTICE>>_ERSPAN-HSW_:_L3Control/ERSPAN:_module_";
    EXPECT_TRUE(logged(event + "6_vmknic_created_with_ip_address:_192.0.2.5")) << read_file(ev_path);
    ASSERT_EQ(system(("sysctl -qw net.ipv4.conf.vmk1.promote_secondaries=1 && ip addr add 192.0.2.6/24 dev vmk1 && "
                      "ip addr del " + std::string(VMK_IP) + "/24 dev vmk1")
                         .c_str()),
              0);
    EXPECT_TRUE(capability("ERSPAN-Capable   : YES\nERSPAN SOURCE IP : 192.0.2.6\n\n")) << hswcmd("show erspan-capability");
    EXPECT_TRUE(logged(event + "6_vmknic_ip_address_modified_192.0.2.6")) << read_file(ev_path);
    EXPECT_EQ(read_file(ev_path).find("vmknic_removed"), std::string::npos) << "no gap between the addresses";
    ASSERT_NE(hostproc::ctl("port remove vmk1").find("ok"), std::string::npos);
    EXPECT_TRUE(capability("ERSPAN-Capable   : NO\nERSPAN SOURCE IP : Not Configured\n\n"))
        << hswcmd("show erspan-capability");
    EXPECT_TRUE(logged(event + "6_vmknic_removed")) << read_file(ev_path);
}
