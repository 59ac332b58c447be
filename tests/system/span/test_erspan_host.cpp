// ERSPAN in a running hswhost: VM A and the L3-control vmknic vmk1 (network
// namespaces behind taps) on VLAN 1 with the uplink, whose far end is the
// collector's namespace. The control tunnel gets vmk1's address (the
// stun device's "L3IP", as hswdpa hands it over), which makes the host
// ERSPAN-capable; an ERSPAN session made through the data path's call
// device mirrors what A sends. tshark on the collector's veth sees vmk1 ask
// for the collector, then each of A's frames as ERSPAN (the gre and erspan
// dissectors), the inner frame byte for byte as A sent it. hswcmd shows the
// session. The packet-list scheduler (the in-process tests cover the other).
// Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "host_root.h"
#include "netns.h"
#include "syshost.h"
#include "uw/hsw_dev.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t UPLINK = 18, VM_A = 50, VMK = 51, A_IFINDEX = 0x1234;
const char *const A_MAC = "02:00:00:28:00:01";
const char *const VMK_MAC = "02:00:00:28:00:05";
const char *const COLL_MAC = "02:00:00:28:00:09";
const char *const A_IP = "10.28.0.1";
const char *const VMK_IP = "10.28.0.5";
const char *const COLL_IP = "10.28.0.9";
constexpr uint32_t COLL_IP_HOST = 0x0a1c0009;
// ERSPAN frames from vmk1 (not the collector's ICMP errors that quote them).
const std::string ERSPAN_FROM_VMK = std::string("erspan && eth.src == ") + VMK_MAC;
constexpr const char *STUN_DEVICE = "/vmfs/devices/char/vmkdriver/stun";

using frame = std::vector<uint8_t>;

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

// The frames of tshark's hex dump (-x).
std::vector<frame> read_dump(const std::string &text)
{
    std::istringstream in(text);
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
    if (!f.empty())
        out.push_back(f);
    return out;
}

bool echo_request(const frame &f)
{
    return f.size() >= 35 && f[12] == 0x08 && f[13] == 0 && f[23] == 1 && f[34] == 8;
}
bool gre(const frame &f)
{
    return f.size() >= 50 && f[12] == 0x08 && f[13] == 0 && f[23] == 47;
}

class erspan_host : public syshost::host_test {
protected:
    std::string vm, vmk_ns, coll, tap_a, tap_vmk, pcap;
    netns::veth_pair wire;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        vm = net.add_namespace("ea");
        vmk_ns = net.add_namespace("ek");
        coll = net.add_namespace("ec");
        ASSERT_FALSE(vm.empty() || vmk_ns.empty() || coll.empty());
        wire = net.add_veth("ew", coll);
        ASSERT_FALSE(wire.here.empty());
        tap_a = net.name("eta");
        tap_vmk = net.name("etk");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:28"),
                                 syshost::vnic("vma", tap_a, vm, A_MAC)})
            args.insert(args.end(), opts.begin(), opts.end());
        args.insert(args.end(), {"--vnic", "vmk1 backend=tap:" + tap_vmk + "@" + vmk_ns + " mac=" + VMK_MAC + " pg=l3c"});
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        net.in(vm, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        net.in(coll, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_NO_FATAL_FAILURE(tap_up(vm, tap_a, A_MAC));
        ASSERT_NO_FATAL_FAILURE(tap_up(vmk_ns, tap_vmk, VMK_MAC));
        ASSERT_EQ(net.in(vm, std::string("ip addr add ") + A_IP + "/24 dev " + tap_a), 0);
        ASSERT_EQ(net.in(coll, "ip link set " + wire.there + " address " + COLL_MAC), 0);
        ASSERT_EQ(net.in(coll, "ip addr add " + std::string(COLL_IP) + "/24 dev " + wire.there), 0);
        uint32_t bd = hwbd_of(1);
        ASSERT_NE(bd, 0u);
        for (uint32_t ltl : {VM_A, VMK, UPLINK})
            calls(syshost::access_script(ltl, 1) + "qk_add_bd_port key=" + std::to_string(bd) + " u32@0=" +
                  std::to_string(ltl) + "\n");
        // vmk1's profile makes it the L3-control vmknic (operation 238) and
        // names it to the control tunnel; A's port has its vEth index.
        std::string text = "data-version 1.0\nswitch-domain 5\nprofile l3c capability l3control\n"
                           "profile l3c access 1\nend-version 1.0\n";
        text.push_back('\0');
        ASSERT_EQ(hsw_host_mkdirs("/tmp/erspan.cfg"), 0);
        {
            std::ofstream f(hsw_host_path("/tmp/erspan.cfg"), std::ios::binary);
            f.write(text.data(), (std::streamsize)text.size());
        }
        ASSERT_NE(hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/erspan.cfg").find("ok"),
                  std::string::npos);
        calls("qk_set_port_veth_if_index key=" + std::to_string(VM_A) + " u32@0=" + std::to_string(A_IFINDEX) +
              " expect=0\n");
        pcap = hsw_host_path("/tmp/erspan.pcap");
        hsw_host_mkdirs("/tmp/erspan.pcap");
    }

    static std::string hswcmd(const std::string &args) { return hostproc::tool("hswcmd", "'" + args + "'"); }

    // The tunnel sets its own data-path address.
    static void set_l3ip(const std::string &ip)
    {
        int fd = hsw_dev_open(STUN_DEVICE, O_RDWR);
        ASSERT_GE(fd, 0);
        std::string cmd = "L3IP " + ip;
        EXPECT_EQ(hsw_dev_write(fd, cmd.c_str(), (uint32_t)cmd.size()), (int)cmd.size());
        hsw_dev_close(fd);
    }

    // tshark on the collector's veth while A pings the collector n times
    // (size bytes of data), until want_gre ERSPAN frames were written (at
    // most 60 s after the pings; with none wanted, 5 s for a copy that
    // should not come).
    void capture(int n, size_t want_gre, int size = 56)
    {
        unlink(pcap.c_str());
        std::string log = pcap + ".log";
        netns::run("ip netns exec " + coll + " sh -c 'echo $$ > " + pcap + ".pid; exec tshark -Q -i " + wire.there +
                     " -w " + pcap + "' 2>" + log + " &");
        // Live once the capture file holds the collector's own probe.
        bool live = false;
        for (int k = 0; k < 50 && !live; k++) {
            net.in(coll, "ping -c1 -W1 -b 10.28.0.255 >/dev/null 2>&1");
            live = read_dump(netns::output("tshark -r " + pcap + " -x 2>/dev/null")).size() > 0;
            if (!live)
                std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(live) << "capture on " << wire.there;
        net.in(vm, "ip neigh flush dev " + tap_a);
        EXPECT_EQ(net.in(vm, "ping -c " + std::to_string(n) + " -s " + std::to_string(size) + " -i 0.2 -W 1 " + COLL_IP),
                  0);
        for (auto end = std::chrono::steady_clock::now() + (want_gre ? 60s : 5s); std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms)) {
            size_t got = 0;
            for (const frame &f : read_dump(netns::output("tshark -r " + pcap + " -x 2>/dev/null")))
                got += gre(f);
            if (want_gre && got >= want_gre)
                break;
        }
        netns::run("pkill -INT -x tshark -F " + pcap + ".pid; while pgrep -x tshark -F " + pcap +
                   ".pid >/dev/null 2>&1; do sleep 0.05; done");
    }

    // scapy's reading of vmk1's ERSPAN frames (erspan_read.py): a line each.
    std::vector<std::string> scapy_read()
    {
        return lines(netns::output("/usr/bin/python3 " + std::string(HSW_SOURCE_DIR) +
                                   "/tests/system/span/erspan_read.py " + pcap + " " + VMK_MAC + " 2>&1"));
    }
    std::string fields(const std::string &filter, const std::string &names)
    {
        std::string f;
        std::istringstream in(names);
        for (std::string n; in >> n;)
            f += " -e " + n;
        // The outer headers' fields (the first of each).
        return netns::output("tshark -r " + pcap + " -o ip.check_checksum:TRUE -Y '" + filter +
                             "' -T fields -E separator=, -E occurrence=f" + f + " 2>/dev/null");
    }
};

TEST_F(erspan_host, mirrored_frames_reach_the_collector_as_erspan)
{
    std::string cap = hswcmd("show erspan-capability");
    EXPECT_NE(cap.find("ERSPAN-Capable   : NO\nERSPAN SOURCE IP : Not Configured\n\n"), std::string::npos) << cap;
    ASSERT_NO_FATAL_FAILURE(set_l3ip(VMK_IP));
    cap = hswcmd("show erspan-capability");
    EXPECT_NE(cap.find("ERSPAN-Capable   : YES\nERSPAN SOURCE IP : 10.28.0.5\n\n"), std::string::npos) << cap;

    // Session 1: collector, id 1023, TTL 64, DSCP 46, MTU 1500, type II; A's
    // port its receive source.
    calls("qk_add_erspan_data u32@0=1 u32@4=" + std::to_string(COLL_IP_HOST) +
          " u32@8=2 u32@12=1023 u32@16=64 u32@20=5 u32@24=46 u32@28=1500 u32@32=2 u32@112=0 expect=0\n"
          "qk_span_add_source key=1 u32@4=" + std::to_string(VM_A) + " u32@8=1 expect=0\n");
    std::string show = hswcmd("show span");
    EXPECT_NE(show.find("ERSPAN Local Encap Interface Information:\n-----------------------------------------\n"
                        "LTL: 0 ()\nIP: 0.0.0.0\nMAC: 0000:0000:0000\nHWBD: 0\nPort State: Down\n"),
              std::string::npos)
        << show;
    EXPECT_NE(show.find("\nHSW SOURCE IP: 10.28.0.5\n\nHW SSN ID   ERSPAN ID   HDR VER   DST LTL/IP\n"
                        "        1        1023         2   10.28.0.9\nRX Ltl Sources :50,\nTX Ltl Sources :\n"
                        "RX Vlan Sources :\nTX Vlan Sources :\nSource Filter :\n"),
              std::string::npos)
        << show;

    ASSERT_NO_FATAL_FAILURE(capture(4, 3));
    // vmk1 asks for the collector before any copy leaves.
    std::vector<std::string> asks =
        lines(fields("arp.opcode == 1 && arp.dst.proto_ipv4 == 10.28.0.9 && eth.src == " + std::string(VMK_MAC),
                     "arp.src.proto_ipv4"));
    ASSERT_GE(asks.size(), 1u) << netns::output("tshark -r " + pcap + " 2>&1") << hostproc::hostlog();
    EXPECT_EQ(asks[0], VMK_IP);

    std::vector<std::string> got =
        lines(fields(ERSPAN_FROM_VMK, "eth.src eth.dst ip.src ip.dst ip.flags.df ip.checksum.status ip.dsfield ip.ttl "
                               "gre.flags_and_version gre.proto gre.sequence_number erspan.version erspan.vlan "
                               "erspan.cos erspan.truncated erspan.spanid erspan.index"));
    ASSERT_GE(got.size(), 3u) << netns::output("tshark -r " + pcap + " 2>&1") << hostproc::hostlog();
    for (const std::string &l : got)
        EXPECT_EQ(l, std::string(VMK_MAC) + "," + COLL_MAC + ",10.28.0.5,10.28.0.9,1,1,0xb8,64,0x1000,0x88be,0,1,1,0,0,"
                     "1023,4660");

    // The inner frames are A's frames as the collector's wire carries them
    // (A's echo requests), byte for byte.
    std::vector<frame> all = read_dump(netns::output("tshark -r " + pcap + " -x 2>/dev/null"));
    std::vector<frame> plain, inner;
    for (const frame &f : all) {
        if (echo_request(f))
            plain.push_back(f);
        else if (gre(f))
            inner.emplace_back(f.begin() + 50, f.end());
    }
    size_t matched = 0;
    for (const frame &i : inner)
        for (const frame &p : plain)
            matched += i == p;
    EXPECT_GE(matched, 3u) << inner.size() << " inner frames, " << plain.size() << " echo requests";
    for (const frame &i : inner)
        EXPECT_FALSE(gre(i)) << "an ERSPAN frame was mirrored again";
}

// Type III with an MTU that cuts A's echo requests: the truncation bit, the
// first mtu - 62 bytes, the platform sub-header with the card's domain and
// A's index, and a timestamp in 100 us units near the host's clock.
TEST_F(erspan_host, type_three_copies_are_cut_to_the_mtu)
{
    calls("qk_set_card_domain u32@0=77 expect=0\n");
    ASSERT_NO_FATAL_FAILURE(set_l3ip(VMK_IP));
    calls("qk_add_erspan_data u32@0=2 u32@4=" + std::to_string(COLL_IP_HOST) +
          " u32@8=2 u32@12=7 u32@16=32 u32@20=5 u32@24=0 u32@28=100 u32@32=3 u32@112=0 expect=0\n"
          "qk_span_add_source key=2 u32@4=" + std::to_string(VM_A) + " u32@8=1 expect=0\n");
    auto now = std::chrono::system_clock::now().time_since_epoch();
    ASSERT_NO_FATAL_FAILURE(capture(4, 3));
    std::vector<std::string> got =
        lines(fields(ERSPAN_FROM_VMK, "frame.len ip.dsfield ip.ttl gre.proto erspan.version erspan.truncated erspan.bso "
                               "erspan.spanid erspan.direction erspan.o erspan.platid erspan.pid1.vsmid "
                               "erspan.pid1.port_index"));
    ASSERT_GE(got.size(), 3u) << hostproc::hostlog();
    for (const std::string &l : got)
        EXPECT_EQ(l, "100,0xa0,32,0x22eb,2,1,0,7,0,1,1,77,4660");
    std::vector<std::string> stamps = lines(fields(ERSPAN_FROM_VMK, "erspan.timestamp"));
    ASSERT_FALSE(stamps.empty());
    uint64_t t = std::chrono::duration_cast<std::chrono::microseconds>(now).count() / 100;
    uint32_t ts = (uint32_t)strtoul(stamps[0].c_str(), nullptr, 0);
    EXPECT_LT((uint32_t)(ts - (uint32_t)t), 100000u) << "within 10 s of the clock: " << ts << " vs " << t;
}

// Type III copies longer than 1,500 bytes carry BSO 2 (oversized), whole
// (an MTU of 9000 cuts nothing); the short ones BSO 0.
TEST_F(erspan_host, type_three_copies_above_1500_bytes_are_marked_oversized)
{
    ASSERT_NO_FATAL_FAILURE(set_l3ip(VMK_IP));
    calls("qk_add_erspan_data u32@0=6 u32@4=" + std::to_string(COLL_IP_HOST) +
          " u32@8=2 u32@12=12 u32@16=64 u32@20=5 u32@24=0 u32@28=9000 u32@32=3 u32@112=0 expect=0\n"
          "qk_span_add_source key=6 u32@4=" + std::to_string(VM_A) + " u32@8=1 expect=0\n");
    ASSERT_NO_FATAL_FAILURE(capture(4, 3, 1400));
    std::vector<std::string> got = lines(fields(ERSPAN_FROM_VMK + " && icmp.type == 8",
                                                "frame.len erspan.version erspan.bso erspan.truncated erspan.spanid"));
    ASSERT_GE(got.size(), 3u) << netns::output("tshark -r " + pcap + " 2>&1") << hostproc::hostlog();
    for (const std::string &l : got)
        EXPECT_EQ(l, "1504,2,2,0,12") << "62 bytes of headers before A's 1,442-byte echo request";
    std::vector<std::string> small =
        lines(fields(ERSPAN_FROM_VMK + " && arp", "erspan.bso"));
    for (const std::string &l : small)
        EXPECT_EQ(l, "0");
}

// Type III over both of A's directions: A's echo requests arrive as copies
// without the transmit bit, the replies A receives with it, read by tshark
// and, independently, by scapy's ERSPAN layers (erspan_read.py), whose inner
// frames are the frames on the wire byte for byte. A second session to an
// address nobody answers sends no copy while vmk1 asks for it.
TEST_F(erspan_host, copies_carry_their_direction_and_none_leaves_for_an_unresolved_collector)
{
    if (netns::run("/usr/bin/python3 -c 'import scapy.all' 2>/dev/null") != 0)
        GTEST_SKIP() << "scapy is not installed";
    ASSERT_NO_FATAL_FAILURE(set_l3ip(VMK_IP));
    const uint32_t silent = 0x0a1c0063;  // 10.28.0.99
    calls("qk_add_erspan_data u32@0=3 u32@4=" + std::to_string(COLL_IP_HOST) +
          " u32@8=2 u32@12=9 u32@16=64 u32@20=5 u32@24=0 u32@28=1500 u32@32=3 u32@112=0 expect=0\n"
          "qk_span_add_source key=3 u32@4=" + std::to_string(VM_A) + " u32@8=3 expect=0\n"
          "qk_add_erspan_data u32@0=4 u32@4=" + std::to_string(silent) +
          " u32@8=2 u32@12=10 u32@16=64 u32@20=5 u32@24=0 u32@28=1500 u32@32=2 u32@112=0 expect=0\n"
          "qk_span_add_source key=4 u32@4=" + std::to_string(VM_A) + " u32@8=1 expect=0\n");
    ASSERT_NO_FATAL_FAILURE(capture(4, 6));
    // vmk1's GRE frames (not the collector's ICMP errors that quote them).
    const std::string from_vmk = "gre && eth.src == " + std::string(VMK_MAC);
    std::vector<std::string> got =
        lines(fields(from_vmk, "ip.dst erspan.version erspan.spanid erspan.direction icmp.type"));
    size_t requests = 0, replies = 0;
    for (const std::string &l : got) {
        EXPECT_EQ(l.find("10.28.0.99"), std::string::npos) << "a copy for the unresolved collector: " << l;
        requests += l == "10.28.0.9,2,9,0,8";
        replies += l == "10.28.0.9,2,9,1,0";
    }
    EXPECT_GE(requests, 3u) << ::testing::PrintToString(got);
    EXPECT_GE(replies, 3u) << ::testing::PrintToString(got);
    std::vector<std::string> asks = lines(fields(
        "arp.opcode == 1 && arp.dst.proto_ipv4 == 10.28.0.99 && eth.src == " + std::string(VMK_MAC), "frame.number"));
    EXPECT_GE(asks.size(), 1u) << netns::output("tshark -r " + pcap + " 2>&1");

    // scapy: type III, session 9, the direction bit, the platform sub-header
    // (domain 5, A's index), inner frames as on the wire.
    std::vector<frame> wire_frames;
    for (const frame &f : read_dump(netns::output("tshark -r " + pcap + " -x 2>/dev/null")))
        if (!gre(f))
            wire_frames.push_back(f);
    std::vector<std::string> read = scapy_read();
    ASSERT_GE(read.size(), requests + replies) << ::testing::PrintToString(read);
    size_t matched = 0, transmit = 0;
    for (const std::string &l : read) {
        EXPECT_EQ(l.rfind("III ver=2 bso=0 t=0 session=9 d=", 0), 0u) << l;
        EXPECT_NE(l.find(" o=1 platf=1 info1=5 info2=4660 inner="), std::string::npos) << l;
        transmit += l.find(" d=1 ") != std::string::npos;
        std::string hex = l.substr(l.find(" inner=") + 7);
        frame inner;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            inner.push_back((uint8_t)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
        for (const frame &w : wire_frames)
            if (w == inner) {
                matched++;
                break;
            }
    }
    EXPECT_GE(transmit, replies);
    EXPECT_LE(transmit, read.size() - requests);
    // (The collector's first broadcast probe may precede the capture.)
    EXPECT_GE(matched, requests + replies) << "inner frames seen on the wire";
}

// A collector that stops answering loses its entry: with the ERSPAN
// application's sticky age at 1 s (operation 600) vmk1's refreshes go
// unanswered and the entry is deleted; from then on vmk1 asks again and no
// copy leaves, until the collector answers once more. The collector knows
// A's and vmk1's MACs and A the collector's: vmk1 alone asks (an ARP request
// from the collector would resolve the entry again).
TEST_F(erspan_host, no_copy_leaves_after_the_collectors_entry_is_deleted)
{
    ASSERT_NO_FATAL_FAILURE(set_l3ip(VMK_IP));
    calls("qk_arp_set_sticky_age key=1 u32@0=4 expect=0\n");
    ASSERT_EQ(net.in(vm, "ip neigh replace " + std::string(COLL_IP) + " lladdr " + COLL_MAC + " dev " + tap_a +
                             " nud permanent"),
              0);
    for (const auto &[ip, mac] : {std::pair{A_IP, A_MAC}, std::pair{VMK_IP, VMK_MAC}})
        ASSERT_EQ(net.in(coll, "ip neigh replace " + std::string(ip) + " lladdr " + mac + " dev " + wire.there +
                                   " nud permanent"),
                  0);
    const std::string debug_on = "debug qkspan d";
    ASSERT_EQ(proc_command(debug_on), std::to_string(debug_on.size()) + "\n");
    calls("qk_add_erspan_data u32@0=1 u32@4=" + std::to_string(COLL_IP_HOST) +
          " u32@8=2 u32@12=1023 u32@16=64 u32@20=5 u32@24=46 u32@28=1500 u32@32=2 u32@112=0 expect=0\n"
          "qk_span_add_source key=1 u32@4=" + std::to_string(VM_A) + " u32@8=1 expect=0\n");
    auto copies = [&] { return lines(fields(ERSPAN_FROM_VMK, "frame.number")).size(); };
    auto asks = [&] {
        return lines(fields("arp.opcode == 1 && arp.dst.proto_ipv4 == 10.28.0.9 && eth.src == " + std::string(VMK_MAC),
                            "frame.number"))
            .size();
    };
    ASSERT_NO_FATAL_FAILURE(capture(4, 3));
    ASSERT_GE(copies(), 3u) << netns::output("tshark -r " + pcap + " 2>&1") << hostproc::hostlog();

    // The collector no longer answers ARP: the entry ages out (notification
    // 25, which the session's listener logs).
    ASSERT_EQ(net.in(coll, "sysctl -qw net.ipv4.conf.all.arp_ignore=8"), 0);
    const std::string deleted = "ARP-DELETE for ip 0xa1c0009";
    size_t mark = hostproc::hostlog().size();
    bool gone = false;
    for (auto end = std::chrono::steady_clock::now() + 90s; !gone && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(100ms))
        gone = hostproc::hostlog().find(deleted, mark) != std::string::npos;
    ASSERT_TRUE(gone) << hostproc::hostlog().substr(mark);
    ASSERT_NO_FATAL_FAILURE(capture(4, 0));
    EXPECT_EQ(copies(), 0u) << netns::output("tshark -r " + pcap + " 2>&1");
    EXPECT_GE(asks(), 1u) << netns::output("tshark -r " + pcap + " 2>&1");

    // Answering again: vmk1's next request resolves it and copies leave.
    ASSERT_EQ(net.in(coll, "sysctl -qw net.ipv4.conf.all.arp_ignore=0"), 0);
    ASSERT_NO_FATAL_FAILURE(capture(25, 3));
    EXPECT_GE(copies(), 3u) << netns::output("tshark -r " + pcap + " 2>&1") << hostproc::hostlog().substr(mark);
    const std::string debug_off = "debug qkspan default";
    EXPECT_EQ(proc_command(debug_off), std::to_string(debug_off.size()) + "\n");
}

// The per-packet scheduler (operation 276) resolves the collector and sends
// the copies: switched before the session exists, vmk1's request for the
// collector leaves the access uplink untagged, as the copies do, and A's
// frames arrive inside them.
TEST_F(erspan_host, per_packet_mode_resolves_the_collector_and_delivers)
{
    ASSERT_NO_FATAL_FAILURE(set_l3ip(VMK_IP));
    calls(syshost::sched_mode_script(syshost::SCHED_PER_PACKET) + "\n");
    calls("qk_add_erspan_data u32@0=5 u32@4=" + std::to_string(COLL_IP_HOST) +
          " u32@8=2 u32@12=11 u32@16=64 u32@20=5 u32@24=0 u32@28=1500 u32@32=2 u32@112=0 "
          "expect=0\nqk_span_add_source key=5 u32@4=" + std::to_string(VM_A) + " u32@8=1 expect=0\n");
    ASSERT_NO_FATAL_FAILURE(capture(4, 3));
    const std::string ask = "arp.opcode == 1 && arp.dst.proto_ipv4 == 10.28.0.9 && eth.src == " + std::string(VMK_MAC);
    EXPECT_GE(lines(fields(ask, "frame.number")).size(), 1u) << netns::output("tshark -r " + pcap + " 2>&1");
    EXPECT_TRUE(lines(fields(ask + " && vlan", "frame.number")).empty()) << "the request leaves untagged\n"
                                                                           << netns::output("tshark -r " + pcap + " 2>&1");
    std::vector<frame> plain, inner;
    for (const frame &f : read_dump(netns::output("tshark -r " + pcap + " -x 2>/dev/null"))) {
        if (echo_request(f))
            plain.push_back(f);
        else if (gre(f))
            inner.emplace_back(f.begin() + 50, f.end());
    }
    size_t matched = 0;
    for (const frame &i : inner)
        for (const frame &f : plain)
            matched += i == f;
    EXPECT_GE(matched, 3u) << netns::output("tshark -r " + pcap + " 2>&1") << hostproc::hostlog();
    EXPECT_TRUE(lines(fields(ERSPAN_FROM_VMK + " && vlan", "frame.number")).empty()) << "untagged on VLAN 1";
}

}  // namespace

namespace {

// The session queries from the call client hold to their sizes: each
// answers 2 for another buffer and its records for the right one (the
// all-sessions table: the source address, then six words a session).
TEST_F(erspan_host, queries_from_the_call_client_hold_to_their_sizes)
{
    ASSERT_NO_FATAL_FAILURE(set_l3ip(VMK_IP));
    calls("qk_add_erspan_data u32@0=1 u32@4=" + std::to_string(COLL_IP_HOST) +
          " u32@8=2 u32@12=1023 u32@16=64 u32@20=5 u32@24=46 u32@28=1500 u32@32=2 u32@112=0 expect=0\n"
          "qk_span_add_source key=1 u32@4=" + std::to_string(VM_A) + " u32@8=3 expect=0\n"
          "qk_span_get_all_sessions_info out=1563 expect=2\n"
          "qk_get_span_ssn_dests key=0 out=124 expect=2\n"
          "qk_get_span_ssn_filter key=1 out=511 expect=2\n"
          "qk_get_span_ssn_rx_sources key=1 out=508 expect=2\n"
          "qk_get_span_ssn_tx_sources key=1 out=516 expect=2\n"
          "qk_get_span_ssn_rx_vlan_sources key=1 out=132 expect=2\n"
          "qk_get_span_ssn_tx_vlan_sources key=1 out=124 expect=2\n");
    auto word = [](const std::vector<uint8_t> &b, size_t i) {
        uint32_t v = 0;
        if (4 * i + 4 <= b.size())
            memcpy(&v, b.data() + 4 * i, 4);
        return v;
    };
    dpcall::result all = call("qk_span_get_all_sessions_info out=1564");
    ASSERT_EQ(all.status, 0u);
    EXPECT_EQ(word(all.buf1, 0), htonl(0x0a1c0005)) << "the source address, network order";
    std::vector<uint32_t> row;
    for (size_t i = 7; i < 13; i++)
        row.push_back(word(all.buf1, i));
    EXPECT_EQ(row, (std::vector<uint32_t>{1, COLL_IP_HOST, 0, 2, 1023, 2}));
    for (const char *q : {"qk_get_span_ssn_rx_sources", "qk_get_span_ssn_tx_sources"}) {
        dpcall::result r = call(std::string(q) + " key=1 out=512");
        ASSERT_EQ(r.status, 0u) << q;
        EXPECT_EQ(word(r.buf1, 0), VM_A) << q;
        EXPECT_EQ(word(r.buf1, 1), 0xFFFFFFFFu) << q;
    }
}

}  // namespace
