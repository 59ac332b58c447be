// The L3 module on a running hswhost whose data path is the test build of
// tests/support/qzgwmod: its L3 client (UDP port 7777) has the vmknic vmk3
// (10.230.0.1, a tap in a namespace of its own that plays the vmknic's
// stack) as its interface, beside the
// service data path (the lowest client), and answers every datagram to its port by
// qk_l3_encap back to the sender, behind its 8-byte header. A peer namespace
// on a VM port of the same VLAN sends with real sockets. Needs root; names carry the pid.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <thread>

#include "child.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "host_root.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

constexpr const char *VMK3_MAC = "00:50:56:e6:00:03", *PEER_MAC = "00:50:56:e6:00:09";
constexpr uint32_t VMK3 = 50, PEER = 51;

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sends argv[3] bytes (the text "ping" repeated) from 10.230.0.9:7777 to
// 10.230.0.1:argv[1] up to argv[2] times a second apart until an answer
// comes; writes the answer in hex to argv[4] ("" when none came).
const char *const UDP_PEER = R"(import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("10.230.0.9", 7777))
s.settimeout(1.0)
data = (b"ping" * 1000)[:int(sys.argv[3])]
got = b""
for _ in range(int(sys.argv[2])):
    s.sendto(data, ("10.230.0.1", int(sys.argv[1])))
    try:
        got = s.recv(65535)
        break
    except socket.timeout:
        pass
open(sys.argv[4], "w").write(got.hex())
)";

// Receives datagrams on 10.230.0.1:7000 and appends each one's text to argv[1].
const char *const UDP_STACK = R"(import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("10.230.0.1", 7000))
open(sys.argv[1] + ".ready", "w").write("1")
while True:
    d = s.recv(65535)
    open(sys.argv[1], "a").write(d.decode() + "\n")
)";

// Sends argv[2] bytes (the text "ping" repeated) from 10.230.0.9:7777 to
// 10.230.0.1:7777 up to argv[1] times a second apart until a UDP packet
// from 10.230.0.1 to port 7777 comes; writes that IPv4 packet, as a raw
// socket reads it, in hex to argv[3] ("" when none came).
const char *const UDP_ENCAP_PEER = R"(import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("10.230.0.9", 7777))
raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
raw.settimeout(0.2)
data = (b"ping" * 1000)[:int(sys.argv[2])]
got = b""
for _ in range(int(sys.argv[1])):
    s.sendto(data, ("10.230.0.1", 7777))
    end = time.time() + 1.0
    while not got and time.time() < end:
        try:
            p = raw.recv(65535)
        except socket.timeout:
            continue
        if p[12:16] == bytes([10, 230, 0, 1]) and p[(p[0] & 15) * 4 + 2:(p[0] & 15) * 4 + 4] == bytes([0x1e, 0x61]):
            got = p
    if got:
        break
open(sys.argv[3], "w").write(got.hex())
)";

// A shell command in a namespace, in the background: its pid (the command
// replaces the shell).
pid_t background(const std::string &ns, const std::string &cmd)
{
    return netns::spawn({"/bin/sh", "-c", "exec " + cmd}, ns);
}
void end(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        std::this_thread::sleep_for(200ms);
    }
}

class l3_host : public syshost::host_test {
protected:
    std::string kn, pn, kt, pt, dir;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and taps";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "ping"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        kn = net.add_namespace("l3k");
        pn = net.add_namespace("l3p");
        ASSERT_FALSE(kn.empty() || pn.empty());
        kt = net.name("l3kt");
        pt = net.name("l3pt");
        dir = "/tmp/hsw-l3host-" + std::to_string(getpid());
        hostproc::sh_out("mkdir -p " + dir);
        module_dir = HSW_QZGW_MODULE_DIR;
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const auto &opts : {syshost::vnic("vmk3", kt, kn, VMK3_MAC), syshost::vnic("peer", pt, pn, PEER_MAC)})
            args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        calls(syshost::bridge_domain_script(10));
        calls(syshost::access_script(VMK3, 10) + syshost::access_script(PEER, 10));
        struct {
            std::string ns, tap, mac, ip;
        } ends[] = {{kn, kt, VMK3_MAC, "10.230.0.1/24"},
                    {pn, pt, PEER_MAC, "10.230.0.9/24"}};
        for (const auto &e : ends) {
            net.in(e.ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
            ASSERT_NO_FATAL_FAILURE(tap_up(e.ns, e.tap, e.mac));
            ASSERT_EQ(net.in(e.ns, "ip addr add " + e.ip + " dev " + e.tap), 0);
        }
        // vmk3's MAC is known in the switch from its first frame.
        ASSERT_EQ(net.in(kn, "python3 -c 'import socket; s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW); "
                             "s.bind((\"" + kt + "\", 0)); s.send(bytes.fromhex(\"ffffffffffff005056e6000388b5\") + "
                             "bytes(46))'"),
                  0);
        for (int i = 0; i < 50 && hostproc::hostlog().find("l3 test client: interface LTL 50 add 0") ==
                                       std::string::npos;
             i++)
            std::this_thread::sleep_for(100ms);
        ASSERT_NE(hostproc::hostlog().find("l3 test client: interface LTL 50 add 0"), std::string::npos)
            << hostproc::hostlog();
    }
    void TearDown() override
    {
        host_test::TearDown();
        hostproc::sh_out("rm -rf " + dir);
    }
    std::string script(const std::string &name, const char *text)
    {
        std::string p = dir + "/" + name;
        std::ofstream(p) << text;
        return p;
    }
};

// A datagram to the client's port reaches its callback through stage 24 on
// vmk3, whose answer by qk_l3_encap misses ARP here (result 5: the data path
// holds no entry for the peer) and so is not sent; another port reaches the
// vmknic's own stack and not the client; ICMP goes to the lowest client (the
// service data path), not this one, and the stack answers it. The client's
// refusals at load (a null callback, port 0, a ninth client, a fifth
// interface) and the MTU look-ups of an LTL without a port give the
// registry's and the look-up's results.
TEST_F(l3_host, the_client_gets_its_port_by_stage_24_and_other_traffic_reaches_the_stack)
{
    ASSERT_EQ(net.in(pn, std::string("ip neigh replace 10.230.0.1 lladdr ") + VMK3_MAC + " dev " + pt +
                             " nud permanent"),
              0);
    ASSERT_EQ(net.in(kn, std::string("ip neigh replace 10.230.0.9 lladdr ") + PEER_MAC + " dev " + kt +
                             " nud permanent"),
              0);
    std::string stack = dir + "/stack";
    pid_t listener = background(kn, "python3 " + script("stack.py", UDP_STACK) + " " + stack);
    ASSERT_TRUE(netns::wait_file(stack + ".ready", {}, 10s));
    std::string peer = script("peer.py", UDP_PEER), got = dir + "/got";
    ASSERT_EQ(net.in(pn, "python3 " + peer + " 7777 2 100 " + got), 0);
    std::string log = hostproc::hostlog();
    EXPECT_NE(log.find("l3 test client: UDP 7777 from 0xae60009 on LTL 50"), std::string::npos) << log;
    EXPECT_NE(log.find("l3 test client: encap 5 "), std::string::npos) << log;
    EXPECT_NE(log.find("L3MODULE_INTERNAL_ERR qk_l3_encap: ARP resolve miss: vlan 10 dst ae60009"), std::string::npos);
    // The MTU of an LTL without a port: no port entry (4), and no MTU (8).
    EXPECT_NE(log.find(": mtu 4, 8\n"), std::string::npos) << log;
    // The registry's refusals at the client's load: a null callback and port
    // 0 (2), a client past the eighth (the service data path is the first,
    // this client the second), a fifth interface.
    EXPECT_NE(log.find("l3 test client: refused null callback 2, port 0 2; clients up to id 8, then 4294967295; "
                       "interfaces 0 0 0 0, fifth 4294967293\n"),
              std::string::npos)
        << log;

    ASSERT_EQ(net.in(pn, "python3 -c 'import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM)"
                         ".sendto(b\"to-the-stack\", (\"10.230.0.1\", 7000))'"),
              0);
    for (int i = 0; i < 50 && read_file(stack).empty(); i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(stack), "to-the-stack\n");
    EXPECT_EQ(hostproc::hostlog().find("l3 test client: UDP 7000"), std::string::npos);
    EXPECT_EQ(net.in(pn, "ping -q -c 2 -i 0.2 -W 1 10.230.0.1"), 0);
    EXPECT_EQ(hostproc::hostlog().find("l3 test client: ICMP"), std::string::npos);
    end(listener);
}

// qk_l3_encap once the peer's address resolves: the answer misses ARP (5)
// while the data path holds no entry for the peer (its ARP reply on VLAN
// 10, neither a transport nor the locator's VLAN, is not learned); an
// operator's ARP entry (hswset arp del, add) resolves it and the next answer is
// sent (0): the peer's stack gets one UDP/IPv4 packet from vmk3's address
// to port 7777, DF, TTL 64, UDP checksum 0, a source port from 0xF000,
// holding the client's 8-byte header and then the frame the client got,
// the peer's own datagram inside. vmk3's port has no MTU of its own (1),
// which reads as 9,000; at 1,450 a frame that outgrows it answers 13.
TEST_F(l3_host, the_clients_encapsulation_reaches_the_peer_once_its_address_resolves)
{
    ASSERT_EQ(net.in(pn, std::string("ip neigh replace 10.230.0.1 lladdr ") + VMK3_MAC + " dev " + pt +
                             " nud permanent"),
              0);
    std::string peer = script("encap_peer.py", UDP_ENCAP_PEER), got = dir + "/encap";
    ASSERT_EQ(net.in(pn, "python3 " + peer + " 1 100 " + got), 0);
    EXPECT_EQ(read_file(got), "");
    EXPECT_NE(hostproc::hostlog().find("l3 test client: encap 5 "), std::string::npos) << hostproc::hostlog();

    // The miss left an incomplete entry, which an add does not replace.
    EXPECT_EQ(hostproc::tool("hswset", "'arp del 10 10.230.0.9'").find("Error"), std::string::npos);
    std::string added = hostproc::tool("hswset", std::string("'arp add 10 10.230.0.9 ") + PEER_MAC + "'");
    EXPECT_EQ(added.find("Error"), std::string::npos) << added;
    ASSERT_EQ(net.in(pn, "python3 " + peer + " 5 100 " + got), 0);
    std::string hex = read_file(got);
    ASSERT_FALSE(hex.empty()) << hostproc::hostlog();
    std::string pkt;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        pkt.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
    auto byte = [&](size_t at) { return (unsigned)(uint8_t)pkt[at]; };
    ASSERT_GE(pkt.size(), 28u + 8u + 14u + 28u + 100u);
    EXPECT_EQ(byte(0), 0x45u);
    EXPECT_EQ(byte(6) & 0x40, 0x40u) << "DF";
    EXPECT_EQ(byte(8), 64u) << "TTL";
    EXPECT_EQ(byte(9), 17u);
    const unsigned sport = byte(20) << 8 | byte(21);
    EXPECT_GE(sport, 0xF000u);
    EXPECT_LE(sport, 0xFFFCu);
    EXPECT_EQ(byte(22) << 8 | byte(23), 7777u);
    EXPECT_EQ(byte(26) << 8 | byte(27), 0u) << "UDP checksum";
    EXPECT_EQ(byte(24) << 8 | byte(25), pkt.size() - 20) << "UDP length";
    EXPECT_EQ(pkt.substr(28, 8), "L3TESTHD");
    // The inner frame: to vmk3's MAC from the peer's, the peer's datagram.
    EXPECT_EQ(pkt.substr(36, 6), std::string("\x00\x50\x56\xe6\x00\x03", 6));
    EXPECT_EQ(pkt.substr(42, 6), std::string("\x00\x50\x56\xe6\x00\x09", 6));
    std::string sent;
    while (sent.size() < 100)
        sent += "ping";
    EXPECT_EQ(pkt.substr(36 + 14 + 28, 100), sent.substr(0, 100));
    std::string log = hostproc::hostlog();
    EXPECT_NE(log.find("l3 test client: encap 0 dest " + std::to_string(PEER) + " mtu 9000"), std::string::npos) << log;

    // The peer's port at MTU 1,450: a 1,400-byte datagram's frame (1,442
    // bytes) behind the client's header and the outer 28 is over it (13),
    // and nothing is sent; a 100-byte one still goes.
    ASSERT_EQ(call("qk_set_port_mtu key=" + std::to_string(PEER) + " u32@0=1450").status, 0u);
    ASSERT_EQ(net.in(pn, "python3 " + peer + " 2 1400 " + got), 0);
    EXPECT_EQ(read_file(got), "");
    log = hostproc::hostlog();
    EXPECT_NE(log.find("l3 test client: encap 13 dest " + std::to_string(PEER) + " mtu 1450"), std::string::npos)
        << log;
    ASSERT_EQ(net.in(pn, "python3 " + peer + " 5 100 " + got), 0);
    EXPECT_FALSE(read_file(got).empty());
}

// The client's exit (its registry entry and interfaces released) while the
// peer's datagrams to its port run through stage 24: the host goes on (the
// stack answers pings, datagrams to 7777 now reach vmk3's stack) and exits
// cleanly (the ASan build checks the frames read nothing freed).
TEST_F(l3_host, the_client_exits_while_its_datagrams_run_through_stage_24)
{
    ASSERT_EQ(net.in(pn, std::string("ip neigh replace 10.230.0.1 lladdr ") + VMK3_MAC + " dev " + pt +
                             " nud permanent"),
              0);
    ASSERT_EQ(net.in(kn, std::string("ip neigh replace 10.230.0.9 lladdr ") + PEER_MAC + " dev " + kt +
                             " nud permanent"),
              0);
    const std::string flood = script("flood.py", R"(import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
end = time.time() + 60
while time.time() < end:
    s.sendto(b"flood", ("10.230.0.1", 7777))
    time.sleep(0.002)
)");
    const std::string stack = dir + "/stack7777";
    const std::string listen = script("listen.py", R"(import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("10.230.0.1", 7777))
open(sys.argv[1] + ".ready", "w").write("1")
s.recv(100)
open(sys.argv[1], "w").write("got")
)");
    pid_t listener = background(kn, "python3 " + listen + " " + stack);
    ASSERT_TRUE(netns::wait_file(stack + ".ready", {}, 10s));
    pid_t sender = background(pn, "python3 " + flood);
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    bool flowing = false;
    for (int i = 0; i < 100 && !flowing; i++, std::this_thread::sleep_for(100ms))
        flowing = count(hostproc::hostlog(), "l3 test client: UDP 7777") >= 20;
    EXPECT_TRUE(flowing) << hostproc::hostlog();
    ASSERT_EQ(hsw_host_mkdirs("/tmp/l3-client-exit"), 0);
    std::ofstream(hsw_host_path("/tmp/l3-client-exit")).put('\n');
    // Unclaimed once the client is gone, the port's datagrams reach the stack.
    for (int i = 0; i < 150 && read_file(stack).empty(); i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(stack), "got");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(net.in(pn, "ping -q -c 2 -i 0.2 -W 1 10.230.0.1"), 0);
    end(sender);
    end(listener);
}

// The peer's TCP to vmk3's stack with the peer's segmentation offload on:
// its large TCP packets are cut by the client into frames of at most 1,400
// bytes, which the switch forwards as any. vmk3's socket gets the bytes
// whole; on vmk3's tap (tshark) no frame is longer, the identifications run
// on one by one and one FIN comes, after the last data. The client's cut of
// the first with a segment size of 0 is refused, the frame left whole.
TEST_F(l3_host, a_vms_large_tcp_is_cut_by_the_client_and_reaches_the_socket_whole)
{
    if (std::string tool = syshost::missing_tool({"socat", "tshark", "ethtool", "tcpdump"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    EXPECT_NE(hostproc::sh_out("ip netns exec " + pn + " ethtool -k " + pt + " 2>&1").find("tcp-segmentation-offload: on"),
              std::string::npos);
    // The peer's MTU of 1,386 makes its own segments (TCP payload 1,334 with
    // timestamps) as long as the client's: frames of 1,400 bytes, its
    // identifications counted as the client's cut counts them.
    ASSERT_EQ(net.in(pn, "ip link set " + pt + " mtu 1386"), 0);
    ASSERT_EQ(net.in(pn, std::string("ip neigh replace 10.230.0.1 lladdr ") + VMK3_MAC + " dev " + pt + " nud permanent"), 0);
    ASSERT_EQ(net.in(kn, std::string("ip neigh replace 10.230.0.9 lladdr ") + PEER_MAC + " dev " + kt + " nud permanent"), 0);
    const std::string data = dir + "/tcp.data", got = dir + "/tcp.got", pcap = dir + "/tcp.pcap";
    ASSERT_EQ(hostproc::sh("sh -c 'head -c 4194304 /dev/urandom > " + data + "'"), 0);
    const std::string sent_sum = hostproc::sh_out("sha256sum < " + data);
    ASSERT_EQ(hostproc::sh("ip netns exec " + kn + " sh -c 'timeout 90 socat -u TCP-LISTEN:5201,reuseaddr - | sha256sum > " +
                           got + ".tmp && mv " + got + ".tmp " + got + "' >/dev/null 2>&1 &"),
              0);
    bool listening = false;
    for (int k = 0; k < 100 && !listening; k++, std::this_thread::sleep_for(100ms))
        listening = hostproc::sh_out("ip netns exec " + kn + " ss -ltn").find(":5201") != std::string::npos;
    ASSERT_TRUE(listening);
    netns::tcpdump dump;
    ASSERT_TRUE(dump.start(kn, kt, "tcp port 5201 and dst host 10.230.0.1", pcap, dir + "/tcpdump.err", 65536));
    EXPECT_EQ(net.in(pn, "timeout 90 socat -u FILE:" + data + " TCP:10.230.0.1:5201"), 0);
    std::string recv_sum;
    for (int k = 0; k < 300 && recv_sum.empty(); k++, std::this_thread::sleep_for(100ms))
        recv_sum = hostproc::sh_out("cat " + got + " 2>/dev/null");
    // The capture hands over a block a second.
    std::this_thread::sleep_for(2s);
    dump.stop();
    EXPECT_EQ(recv_sum, sent_sum);

    size_t cuts = 0;
    {
        std::istringstream log(hostproc::hostlog());
        for (std::string l; std::getline(log, l);) {
            size_t at = l.find("l3 test client: TCP cut ");
            cuts += at != std::string::npos && atoi(l.c_str() + at + 24) >= 2;
        }
    }
    EXPECT_GT(cuts, 0u) << "large TCP packets cut by the client";
    // A cut with a segment size of 0 is refused and leaves the frame whole.
    EXPECT_NE(hostproc::hostlog().find("l3 test client: TCP cut at MSS 0: -1, frame kept, 0 segments\n"),
              std::string::npos);
    std::istringstream rows(hostproc::sh_out("tshark -n -r " + pcap + " -T fields -E separator=, -e frame.len -e ip.id "
                                             "-e tcp.flags.fin -e tcp.flags.syn -e tcp.len -e tcp.seq 2>&1"));
    long frames = 0, over = 0, jumps = 0, fins = 0, last_id = -1, bytes = 0, data_end = 0;
    std::set<long> fin_at;  // where each FIN frame's sequence ends
    std::string odd;
    for (std::string r; std::getline(rows, r);) {
        long len = 0, id = 0, fin = 0, syn = 0, tl = 0, seq = 0;
        if (sscanf(r.c_str(), "%ld,%lx,%ld,%ld,%ld,%ld", &len, &id, &fin, &syn, &tl, &seq) != 6) {
            ADD_FAILURE() << r;
            continue;
        }
        frames++;
        // Up to the FIN (the last ACK may leave without the socket, of
        // identification 0).
        const bool jump = !syn && fins == 0 && last_id >= 0 && id != ((last_id + 1) & 0xffff);
        over += len > 1400;
        jumps += jump;
        if ((len > 1400 || jump) && odd.size() < 2000)
            odd += std::to_string(frames) + ": " + r + "\n";
        last_id = id;
        if (fin)
            fin_at.insert(seq + tl);
        if (tl > 0)
            data_end = std::max(data_end, seq + tl);
        fins += fin;
        bytes += tl;
    }
    EXPECT_GT(frames, 4194304 / 1400) << hostproc::sh_out("cat " + dir + "/tcpdump.err");
    EXPECT_EQ(over, 0) << "frames past 1,400 bytes\n" << odd;
    EXPECT_EQ(jumps, 0) << "identifications not one after the other\n" << odd;
    EXPECT_GE(bytes, 4194304);
    // One FIN, on the last segment of the stream: a busy host's TCP may send
    // it, or a segment before it, once more, never data past it.
    EXPECT_GE(fins, 1);
    ASSERT_EQ(fin_at.size(), 1u) << "FINs at different places of the stream";
    EXPECT_EQ(data_end, *fin_at.begin()) << "data after the FIN";
}

}  // namespace
