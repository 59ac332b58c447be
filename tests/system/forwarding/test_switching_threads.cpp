// Many flows through ports with several switching threads, in a running
// hswhost: two "VMs" (network namespaces) on one access VLAN, either on veth
// pairs whose host ends are afpacket ports or behind taps of four queues,
// with four threads a port. 64 UDP flows from one VM to the other must all
// arrive, each flow in its order, and the frames must have been switched by
// more than one thread. Needs root.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "child.h"
#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t FLOWS = 64, FRAMES = 200, THREADS = 4;
const char *const GEN_MAC = "02:00:00:47:00:fe";
const char *const SINK_MAC = "02:00:00:47:01:01";

// Sends FRAMES rounds of one UDP frame per flow (flow f: source MAC
// 02:00:00:47:00:f, 10.47.0.f+1 port 10000+f), payload flow and sequence.
const char *const SENDER = R"(import socket, struct, sys, time
F, K = %FLOWS%, %FRAMES%
dst = bytes.fromhex('%SINK%')
def csum(b):
    s = sum(struct.unpack('!10H', b))
    s = (s & 0xffff) + (s >> 16)
    return ~((s & 0xffff) + (s >> 16)) & 0xffff
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
for seq in range(K):
    for f in range(F):
        data = struct.pack('!HI', f, seq) + bytes(12)
        udp = struct.pack('!HHHH', 10000 + f, 9, 8 + len(data), 0) + data
        ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), seq & 0xffff, 0, 64, 17, 0,
                         bytes([10, 47, 0, f + 1]), bytes([10, 47, 1, 1]))
        ip = ip[:10] + struct.pack('!H', csum(ip)) + ip[12:]
        s.send(dst + bytes([2, 0, 0, 0x47, 0, f]) + b'\x08\x00' + ip + udp)
    time.sleep(0.001)
)";

// Counts the flows' frames in arrival order; exit 0 when every frame of
// every flow came, in order. The summary goes to the result file.
const char *const RECEIVER = R"(import socket, struct, sys, traceback
def excepthook(t, v, tb):
    open('%RESULT%', 'w').write(''.join(traceback.format_exception(t, v, tb)))
sys.excepthook = excepthook
F, K = %FLOWS%, %FRAMES%
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.setsockopt(socket.SOL_SOCKET, 33, 1 << 26)  # SO_RCVBUFFORCE
s.bind((sys.argv[1], 3))  # ETH_P_ALL (bind converts it)
open('%READY%', 'w').close()
s.settimeout(60)  # the sender starts after this: slowly on a loaded machine
nxt = [0] * F
got = 0
bad = []
while got < F * K:
    try:
        b = s.recv(2048)
    except socket.timeout:
        break
    s.settimeout(5)
    if len(b) < 48 or b[12:14] != b'\x08\x00' or b[23] != 17 or b[26:28] != bytes([10, 47]):
        continue
    f, seq = struct.unpack('!HI', b[42:48])
    if f >= F:
        continue
    if seq != nxt[f]:
        bad.append((f, seq, nxt[f]))
    nxt[f] = seq + 1
    got += 1
short = [f for f in range(F) if nxt[f] != K]
open('%RESULT%', 'w').write('got=%d out_of_order=%d first=%s short_flows=%s\n' % (got, len(bad), bad[:4], short[:8]))
sys.exit(0 if got == F * K and not bad else 1)
)";

std::string replace_all(std::string text, const std::string &key, const std::string &value)
{
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    return text;
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Wake-ups (voluntary switches) of each receive thread of the host ("hswrx"
// threads), by thread id.
std::map<std::string, uint64_t> rx_wakes(pid_t pid)
{
    std::map<std::string, uint64_t> wakes;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return wakes;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string task = dir + "/" + e->d_name;
        if (file_text(task + "/comm").rfind("hswrx", 0) != 0)
            continue;
        std::string status = file_text(task + "/status");
        size_t at = status.find("voluntary_ctxt_switches:");
        if (at != std::string::npos)
            wakes[e->d_name] = std::stoull(status.substr(at + 24));
    }
    closedir(d);
    return wakes;
}

// Receive threads that woke at least n times since `before` (since they
// started when it is empty).
uint32_t busy_rx_threads(pid_t pid, uint64_t n, const std::map<std::string, uint64_t> &before = {})
{
    uint32_t busy = 0;
    for (const auto &[tid, wakes] : rx_wakes(pid)) {
        auto was = before.find(tid);
        if (wakes - (was == before.end() ? 0 : was->second) >= n)
            busy++;
    }
    return busy;
}

// A host whose switch must know where the sink is before a measured run.
class sink_test : public syshost::host_test {
protected:
    // The sink's interface broadcasts from its MAC until the switch has it on
    // LTL 51 of domain 100.
    void learn_sink(const std::string &sink_ns, const std::string &sink_if)
    {
        std::string learn = "import socket, sys\ns = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)\n"
                            "s.bind((sys.argv[1], 0))\n"
                            "for i in range(3):\n    s.send(b'\\xff' * 6 + bytes.fromhex('" +
                            replace_all(SINK_MAC, ":", "") + "') + b'\\x88\\xb5' + bytes(46))\n";
        ASSERT_EQ(syshost::python_in(net, sink_ns, learn, sink_if), 0);
        uint32_t bd = hwbd_of(100);
        ASSERT_NE(bd, 0u);
        uint32_t where = 0;
        for (int i = 0; i < 50 && where != 51; i++) {
            dpcall::result r =
                call("qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + SINK_MAC + " out2=44");
            if (r.status == 0 && r.buf2.size() >= 4)
                memcpy(&where, r.buf2.data(), 4);
            else
                std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(where, 51u) << "the sink's MAC was not learned";
    }
};

// The backend of both ports: "afpacket" or "tap".
class switching_threads : public sink_test, public ::testing::WithParamInterface<std::string> {};

TEST_P(switching_threads, many_flows_through_several_threads_all_arrive_each_in_its_order)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: network namespaces, veth pairs and taps";
    if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    std::string gen = net.add_namespace("tg"), sink = net.add_namespace("ts");
    ASSERT_FALSE(gen.empty() || sink.empty());
    std::string t = "/" + std::to_string(THREADS);
    // The VMs' interfaces in their namespaces.
    std::string gen_if, sink_if;
    if (GetParam() == "afpacket") {
        netns::veth_pair g = net.add_veth("tgw", gen), s = net.add_veth("tsw", sink);
        ASSERT_FALSE(g.here.empty() || s.here.empty());
        gen_if = g.there;
        sink_if = s.there;
        ASSERT_EQ(net.in(gen, "ip link set " + gen_if + " address " + GEN_MAC), 0);
        ASSERT_EQ(net.in(sink, "ip link set " + sink_if + " address " + SINK_MAC), 0);
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024", "--vnic",
                                            "vma backend=afpacket:" + g.here + t + " mac=" + GEN_MAC, "--vnic",
                                            "vmb backend=afpacket:" + s.here + t + " mac=" + SINK_MAC}));
    } else {
        gen_if = net.name("tgt");
        sink_if = net.name("tst");
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024", "--vnic",
                                            "vma backend=tap:" + gen_if + "@" + gen + t + " mac=" + GEN_MAC,
                                            "--vnic",
                                            "vmb backend=tap:" + sink_if + "@" + sink + t + " mac=" + SINK_MAC}));
        ASSERT_NO_FATAL_FAILURE(tap_up(gen, gen_if, GEN_MAC));
        ASSERT_NO_FATAL_FAILURE(tap_up(sink, sink_if, SINK_MAC));
    }
    calls(syshost::bridge_domain_script(100));
    calls(syshost::access_script(50, 100));
    calls(syshost::access_script(51, 100));

    // The switch learns where the sink is from a broadcast of it.
    ASSERT_NO_FATAL_FAILURE(learn_sink(sink, sink_if));

    std::string ready = hsw_host_path("/tmp") + "/threads.ready", result = hsw_host_path("/tmp") + "/threads.result";
    auto program = [&](const char *text) {
        std::string p = replace_all(text, "%FLOWS%", std::to_string(FLOWS));
        p = replace_all(p, "%FRAMES%", std::to_string(FRAMES));
        p = replace_all(p, "%SINK%", replace_all(SINK_MAC, ":", ""));
        p = replace_all(p, "%READY%", ready);
        return replace_all(p, "%RESULT%", result);
    };
    std::string receiver = program(RECEIVER), sender = program(SENDER);
    unlink(ready.c_str());
    unlink(result.c_str());
    int received = -1;
    std::atomic<bool> rx_done{false};
    std::thread rx([&] {
        received = syshost::python_in(net, sink, receiver, sink_if);
        rx_done = true;
    });
    EXPECT_TRUE(netns::wait_file(ready, [&] { return rx_done.load(); })) << "the receiver did not start";
    EXPECT_EQ(syshost::python_in(net, gen, sender, gen_if), 0);
    rx.join();
    EXPECT_EQ(received, 0) << file_text(result) << hostproc::hostlog();
    // Each receiving thread wakes for every few frames; the sender's
    // 200 rounds wake one that takes flows of every round far more often.
    EXPECT_GE(busy_rx_threads(host.pid, 50), 2u) << file_text(result);
}

class switching_threads_burst : public sink_test {};

// One flow sent as fast as one sender can, with no pause: every frame goes
// to the same switching thread, which falls far behind the sender. The
// port's receive ring holds them all, so every frame must arrive, in order,
// and the port must count no loss.
TEST_F(switching_threads_burst, a_burst_of_one_flow_faster_than_its_thread_arrives_whole)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: network namespaces and veth pairs";
    if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    constexpr uint32_t BURST = 20000;
    std::string gen = net.add_namespace("bg"), sink = net.add_namespace("bs");
    ASSERT_FALSE(gen.empty() || sink.empty());
    netns::veth_pair g = net.add_veth("bgw", gen), s = net.add_veth("bsw", sink);
    ASSERT_FALSE(g.here.empty() || s.here.empty());
    ASSERT_EQ(net.in(gen, "ip link set " + g.there + " address " + GEN_MAC), 0);
    ASSERT_EQ(net.in(sink, "ip link set " + s.there + " address " + SINK_MAC), 0);
    std::string t = "/" + std::to_string(THREADS);
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024", "--vnic",
                                        "vma backend=afpacket:" + g.here + t + " mac=" + GEN_MAC, "--vnic",
                                        "vmb backend=afpacket:" + s.here + t + " mac=" + SINK_MAC}));
    calls(syshost::bridge_domain_script(100));
    calls(syshost::access_script(50, 100));
    calls(syshost::access_script(51, 100));
    ASSERT_NO_FATAL_FAILURE(learn_sink(sink, s.there));

    std::string ready = hsw_host_path("/tmp") + "/burst.ready", result = hsw_host_path("/tmp") + "/burst.result";
    auto program = [&](const char *text) {
        std::string p = replace_all(text, "%FLOWS%", "1");
        p = replace_all(p, "%FRAMES%", std::to_string(BURST));
        p = replace_all(p, "%SINK%", replace_all(SINK_MAC, ":", ""));
        p = replace_all(p, "%READY%", ready);
        return replace_all(p, "%RESULT%", result);
    };
    // The frames of flow 0 back to back: only the sequence number changes.
    std::string sender = program(R"(import socket, struct, sys
K = %FRAMES%
ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 46, 0, 0, 64, 17, 0, bytes([10, 47, 0, 1]), bytes([10, 47, 1, 1]))
c = sum(struct.unpack('!10H', ip))
c = (c & 0xffff) + (c >> 16)
ip = ip[:10] + struct.pack('!H', ~((c & 0xffff) + (c >> 16)) & 0xffff) + ip[12:]
f = bytearray(bytes.fromhex('%SINK%') + bytes([2, 0, 0, 0x47, 0, 0]) + b'\x08\x00' + ip +
              struct.pack('!HHHH', 10000, 9, 26, 0) + bytes(18))
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
for seq in range(K):
    struct.pack_into('!I', f, 44, seq)
    s.send(f)
)");
    std::string receiver = program(RECEIVER);
    unlink(ready.c_str());
    unlink(result.c_str());
    int received = -1;
    std::atomic<bool> rx_done{false};
    std::thread rx([&] {
        received = syshost::python_in(net, sink, receiver, s.there);
        rx_done = true;
    });
    EXPECT_TRUE(netns::wait_file(ready, [&] { return rx_done.load(); })) << "the receiver did not start";
    EXPECT_EQ(syshost::python_in(net, gen, sender, g.there), 0);
    rx.join();
    std::string show = " " + hostproc::ctl("port show vma");
    std::replace(show.begin(), show.end(), '\n', ' ');
    EXPECT_EQ(received, 0) << file_text(result) << show;
    EXPECT_EQ(syshost::word_value(show, "backend_dropped"), "0") << show;
    EXPECT_EQ(syshost::word_value(show, "rx_dropped"), "0") << show;
}

class afpacket_mtu : public sink_test {
protected:
    std::string gen, sink;
    netns::veth_pair g, s;

    // A generator with jumbo frames and a sink whose interface keeps 1500,
    // through hswhost, the sink learned. TAG names the namespaces.
    void start_jumbo(const std::string &tag)
    {
        gen = net.add_namespace(tag + "g");
        sink = net.add_namespace(tag + "s");
        ASSERT_FALSE(gen.empty() || sink.empty());
        g = net.add_veth(tag + "gw", gen);
        s = net.add_veth(tag + "sw", sink);
        ASSERT_FALSE(g.here.empty() || s.here.empty());
        ASSERT_EQ(netns::run("ip link set " + g.here + " mtu 9000"), 0);
        ASSERT_EQ(net.in(gen, "ip link set " + g.there + " mtu 9000"), 0);
        ASSERT_EQ(net.in(gen, "ip link set " + g.there + " address " + GEN_MAC), 0);
        ASSERT_EQ(net.in(sink, "ip link set " + s.there + " address " + SINK_MAC), 0);
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024", "--vnic",
                                            "vma backend=afpacket:" + g.here + " mac=" + GEN_MAC, "--vnic",
                                            "vmb backend=afpacket:" + s.here + " mac=" + SINK_MAC}));
        calls(syshost::bridge_domain_script(100));
        calls(syshost::access_script(50, 100));
        calls(syshost::access_script(51, 100));
        ASSERT_NO_FATAL_FAILURE(learn_sink(sink, s.there));
    }
    unsigned long long sink_rx()
    {
        return std::stoull(netns::output("ip netns exec " + sink + " cat /sys/class/net/" + s.there +
                                         "/statistics/rx_packets"));
    }
    std::string dropped()
    {
        std::string show = std::string(" ").append(hostproc::ctl("port show vmb"));
        std::replace(show.begin(), show.end(), '\n', ' ');
        return syshost::word_value(show, "tx_dropped");
    }
    // SENDER (python) run in the generator on its interface, with the MACs
    // put in for %SINK% and %GEN%.
    int send(const std::string &sender)
    {
        std::string p = replace_all(sender, "%SINK%", replace_all(SINK_MAC, ":", ""));
        return syshost::python_in(net, gen, replace_all(p, "%GEN%", replace_all(GEN_MAC, ":", "")), g.there);
    }
};

// Frames longer than the sink interface's MTU cannot leave by it: the port
// must count them as not sent (the kernel would skip them in the transmit
// ring as if sent), and frames that fit still go.
TEST_F(afpacket_mtu, frames_over_the_interfaces_mtu_count_as_not_sent)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: network namespaces and veth pairs";
    if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    constexpr int BIG = 10, SMALL = 10;
    ASSERT_NO_FATAL_FAILURE(start_jumbo("m"));
    EXPECT_EQ(dropped(), "0");
    // 4,000-byte frames first, then, once they are through, 100-byte ones.
    std::string sender = replace_all(R"(import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
head = bytes.fromhex('%SINK%') + bytes.fromhex('%GEN%') + b'\x88\xb5'
for i in range(%BIG%):
    s.send(head + bytes(4000 - 14))
time.sleep(0.5)
for i in range(%SMALL%):
    s.send(head + bytes(100 - 14))
)", "%BIG%", std::to_string(BIG));
    sender = replace_all(sender, "%SMALL%", std::to_string(SMALL));
    unsigned long long rx0 = sink_rx();
    EXPECT_EQ(send(sender), 0);
    std::string now;
    for (int i = 0; i < 50 && (now = dropped()) != std::to_string(BIG); i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(now, std::to_string(BIG));
    unsigned long long rx1 = rx0;
    for (int i = 0; i < 50 && (rx1 = sink_rx()) < rx0 + SMALL; i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_GE(rx1, rx0 + SMALL);
}

// An oversize frame in the middle of what the switch sends at once is dropped
// alone: the frames after it in the same burst still leave.
TEST_F(afpacket_mtu, frames_that_fit_still_go_after_an_oversize_one_in_the_same_burst)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: network namespaces and veth pairs";
    if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    constexpr int PAIRS = 200;
    ASSERT_NO_FATAL_FAILURE(start_jumbo("n"));
    // 4,000-byte and 100-byte frames in turn, back to back.
    std::string sender = replace_all(R"(import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
head = bytes.fromhex('%SINK%') + bytes.fromhex('%GEN%') + b'\x88\xb5'
big, small = head + bytes(4000 - 14), head + bytes(100 - 14)
for i in range(%PAIRS%):
    s.send(big)
    s.send(small)
)", "%PAIRS%", std::to_string(PAIRS));
    unsigned long long rx0 = sink_rx();
    EXPECT_EQ(send(sender), 0);
    unsigned long long rx1 = rx0;
    for (int i = 0; i < 50 && (rx1 = sink_rx()) < rx0 + PAIRS; i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_GE(rx1, rx0 + PAIRS);
    EXPECT_EQ(dropped(), std::to_string(PAIRS));
}

// While the host is stopped the kernel still fills the generator port's
// receive ring; what it finds no room for it drops and counts in the
// socket's statistics. The port must count those as lost in its receive
// ring, and each frame sent must either reach the sink or be so counted.
TEST_F(afpacket_mtu, frames_the_receive_ring_has_no_room_for_are_counted_as_ring_drops)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: network namespaces and veth pairs";
    if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    // 1,500-byte frames: the one-thread port's ring holds some 2,600.
    constexpr int SENT = 8000;
    ASSERT_NO_FATAL_FAILURE(start_jumbo("r"));
    auto word = [](const std::string &port, const std::string &key) {
        std::string show = std::string(" ").append(hostproc::ctl("port show " + port));
        std::replace(show.begin(), show.end(), '\n', ' ');
        std::string v = syshost::word_value(show, key);
        return v.empty() ? -1ll : std::stoll(v);
    };
    EXPECT_EQ(word("vma", "ring_dropped"), 0);
    std::string sender = replace_all(R"(import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
f = bytes.fromhex('%SINK%') + bytes.fromhex('%GEN%') + b'\x88\xb5' + bytes(1500 - 14)
for i in range(%SENT%):
    s.send(f)
)", "%SENT%", std::to_string(SENT));
    unsigned long long rx0 = sink_rx();
    ASSERT_EQ(kill(host.pid, SIGSTOP), 0);
    int sent = send(sender);
    ASSERT_EQ(kill(host.pid, SIGCONT), 0);
    ASSERT_EQ(sent, 0);
    // Once the host has read its ring, every frame is accounted for.
    long long ring = -1;
    unsigned long long rx1 = rx0;
    for (int i = 0; i < 100; i++) {
        ring = word("vma", "ring_dropped");
        rx1 = sink_rx();
        if (ring > 0 && (long long)(rx1 - rx0) + ring >= SENT)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(ring, 0);
    EXPECT_LT(ring, SENT);
    EXPECT_GE((long long)(rx1 - rx0) + ring, SENT);
    EXPECT_EQ(word("vma", "backend_dropped"), ring);
    EXPECT_EQ(word("vma", "no_packet"), 0);
}

class switching_threads_outgoing : public syshost::host_test {};

// What another program sends out of a port's interface must not reach the
// port's receive rings, with several threads as with one: while 64 flows
// leave the interface that way, none of the port's threads wakes for them.
TEST_F(switching_threads_outgoing, frames_others_send_on_the_interface_do_not_wake_the_port)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: network namespaces and veth pairs";
    if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    std::string vm = net.add_namespace("ov");
    ASSERT_FALSE(vm.empty());
    netns::veth_pair v = net.add_veth("ovw", vm);
    ASSERT_FALSE(v.here.empty());
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024", "--vnic",
                                        "vma backend=afpacket:" + v.here + "/" + std::to_string(THREADS) +
                                            " mac=" + GEN_MAC}));
    calls(syshost::bridge_domain_script(100));
    calls(syshost::access_script(50, 100));
    std::string py = hsw_host_path("/tmp") + "/outgoing.py";
    hsw_host_mkdirs("/tmp/outgoing.py");
    {
        std::ofstream out(py);
        out << replace_all(replace_all(replace_all(SENDER, "%FLOWS%", std::to_string(FLOWS)), "%FRAMES%",
                                       std::to_string(FRAMES)),
                           "%SINK%", replace_all(SINK_MAC, ":", ""));
    }
    // Counted over the sending only: the start-up's own wake-ups (link
    // coming up, the peer's first frames) take longer under load.
    std::map<std::string, uint64_t> before = rx_wakes(host.pid);
    ASSERT_EQ(system(("python3 " + py + " " + v.here).c_str()), 0);
    // 200 rounds of 64 flows: each thread would wake for most rounds if
    // the frames reached the rings.
    EXPECT_EQ(busy_rx_threads(host.pid, 50, before), 0u);
}

// Link changes of other interfaces of the host do not wake the port either:
// only its own interface's link messages reach its event thread.
TEST_F(switching_threads_outgoing, link_changes_of_other_interfaces_do_not_wake_the_port)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: network namespaces and veth pairs";
    if (std::string tool = syshost::missing_tool({"ip"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    std::string vm = net.add_namespace("lk");
    ASSERT_FALSE(vm.empty());
    netns::veth_pair v = net.add_veth("lkw", vm);
    ASSERT_FALSE(v.here.empty());
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024", "--vnic",
                                        "vma backend=afpacket:" + v.here + "/" + std::to_string(THREADS) +
                                            " mac=" + GEN_MAC}));
    std::string a = net.name("lka"), b = net.name("lkb");
    std::map<std::string, uint64_t> before = rx_wakes(host.pid);
    // Each round brings several link messages (new, up, gone) for each end.
    std::string churn = "for i in $(seq 60); do ip link add " + a + " type veth peer name " + b +
                        " && ip link set " + a + " up && ip link del " + a + "; done";
    EXPECT_EQ(netns::run(churn), 0);
    netns::run("ip link del " + a + " 2>/dev/null");
    EXPECT_EQ(busy_rx_threads(host.pid, 50, before), 0u);
}

INSTANTIATE_TEST_SUITE_P(backends, switching_threads, ::testing::Values("afpacket", "tap"),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
