// ARP in a running hswhost: two VMs (namespaces behind taps) and an uplink
// on a veth pair to a "fabric" namespace, all on VLAN 1, configured through
// the data path's calls and hswset as the agent and an operator would. The
// namespaces' own ARP stacks answer and ask; tcpdump and tshark read what
// the data path sends; the host's virtual clock drives the timers. Needs
// root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dp_notify.h>

#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t UPLINK = 18, VM1 = 50, VM2 = 51;
const char *const VM_MAC[2] = {"02:00:00:17:00:01", "02:00:00:17:00:02"};
const char *const VM_IP[2] = {"10.0.0.1", "10.0.0.50"};
const char *const FAB_MAC = "02:00:00:17:00:0f";
const char *const FAB_IP = "10.0.0.99";
const char *const PROXY_MAC = "02:aa:bb:cc:dd:ee";
constexpr uint32_t IP_VM2 = 0x0a000032, IP_FAB = 0x0a000063;
constexpr uint16_t LLE_STATIC = 0x2, LLE_VALID = 0x4, LLE_PROXY = 0x8, LLE_STICKY = 0x100, LLE_REFRESHING = 0x200,
                   LLE_PROXY_TBD = 0x400;

struct arp_entry {
    uint32_t status = 0;
    uint16_t flags = 0;
    std::string mac;
    uint32_t age = 0;
};

std::string hex_ip(uint32_t ip)
{
    char b[16];
    snprintf(b, sizeof b, "0x%08x", ip);
    return b;
}

class arp_host : public syshost::host_test {
protected:
    std::string vm[2], fab, tap[2], dir;
    netns::veth_pair wire;
    uint32_t bd = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "arping", "tcpdump", "tshark", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        vm[0] = net.add_namespace("av1");
        vm[1] = net.add_namespace("av2");
        fab = net.add_namespace("afb");
        ASSERT_FALSE(vm[0].empty() || vm[1].empty() || fab.empty());
        wire = net.add_veth("awu", fab);
        ASSERT_FALSE(wire.here.empty());
        tap[0] = net.name("at1");
        tap[1] = net.name("at2");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:17"),
                                 syshost::vnic("vm1", tap[0], vm[0], VM_MAC[0]),
                                 syshost::vnic("vm2", tap[1], vm[1], VM_MAC[1])})
            args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        for (int i = 0; i < 2; i++) {
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
        }
        ASSERT_EQ(net.in(fab, "ip link set " + wire.there + " address " + FAB_MAC), 0);
        ASSERT_EQ(net.in(fab, "ip addr add " + std::string(FAB_IP) + "/24 dev " + wire.there), 0);
        bd = hwbd_of(1);
        ASSERT_NE(bd, 0u);
        for (uint32_t ltl : {VM1, VM2, UPLINK})
            calls(syshost::access_script(ltl, 1) + "qk_add_bd_port key=" + std::to_string(bd) + " u32@0=" +
                  std::to_string(ltl) + "\n");
        dir = hsw_host_path("/tmp/arp");
        hsw_host_mkdirs("/tmp/arp/x");
        // The namespaces see each other before any ARP setting.
        ASSERT_TRUE(ping(vm[0], FAB_IP)) << hostproc::hostlog();
    }

    bool ping(const std::string &ns, const std::string &ip)
    {
        for (int i = 0; i < 6; i++)
            if (net.in(ns, "ping -c1 -W1 " + ip) == 0)
                return true;
        return false;
    }

    // hswset's output without the time stamps of its lines.
    static std::string hswset(const std::string &args)
    {
        std::string out = hostproc::tool("hswset", "'" + args + "'");
        static const std::regex stamp(R"(^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}: )");
        std::istringstream in(out);
        std::string clean;
        for (std::string l; std::getline(in, l);)
            clean += std::regex_replace(l, stamp, "", std::regex_constants::format_first_only) + "\n";
        return clean;
    }

    // The MAC (lower case) of the one reply arping gets from ns, "" when none.
    std::string arping(int i, const std::string &ip)
    {
        std::string out = netns::output("ip netns exec " + vm[i] + " arping -c1 -w2 -I " + tap[i] + " " + ip);
        std::smatch m;
        if (!std::regex_search(out, m, std::regex(R"(reply from [0-9.]+ \[([0-9A-Fa-f:]+)\])")))
            return "";
        std::string mac = m[1];
        for (char &c : mac)
            c = (char)tolower((unsigned char)c);
        return mac;
    }

    // Operation 442 on the domain.
    arp_entry entry(uint32_t ip)
    {
        dpcall::result r = call("qk_arp_get_entry key=" + std::to_string(bd) + " u32@4=" + hex_ip(ip) +
                                " u32@24=0 out=28");
        arp_entry e;
        e.status = r.status;
        if (r.buf1.size() >= 28) {
            memcpy(&e.flags, r.buf1.data() + 8, 2);
            char m[20];
            snprintf(m, sizeof m, "%02x:%02x:%02x:%02x:%02x:%02x", r.buf1[10], r.buf1[11], r.buf1[12], r.buf1[13],
                     r.buf1[14], r.buf1[15]);
            e.mac = m;
            memcpy(&e.age, r.buf1.data() + 16, 4);
        }
        return e;
    }

    // Waits until the entry satisfies pred (the peers answer in real time).
    template <typename P> bool wait_entry(uint32_t ip, P pred)
    {
        for (int i = 0; i < 300; i++) {
            if (pred(entry(ip)))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    static void clock(const std::string &what) { ASSERT_EQ(hostproc::ctl("clock " + what), "ok\n"); }

    // ARP frames on an interface of a namespace while fn runs, as tshark's
    // "arp.opcode,eth.src,arp.src.proto_ipv4,arp.dst.proto_ipv4" lines.
    std::vector<std::string> arp_frames(const std::string &ns, const std::string &dev,
                                        const std::function<void()> &fn)
    {
        static int n = 0;
        std::string pcap = dir + "/cap" + std::to_string(++n) + ".pcap", err = pcap + ".err";
        netns::tcpdump dump;
        EXPECT_TRUE(dump.start(ns, dev, "arp", pcap, err));
        fn();
        // tcpdump has the frames once a marker frame sent after them is in
        // the file.
        net.in(ns, "arping -D -c1 -w1 -I " + dev + " 10.0.0.254 >/dev/null 2>&1");
        bool marked = false;
        for (int i = 0; i < 500 && !(marked = has_marker(pcap)); i++)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(marked) << "the capture's marker";
        dump.stop();
        std::string out = netns::output("TMPDIR=" + dir + " tshark -r " + pcap +
                                        " -Y 'arp.dst.proto_ipv4 != 10.0.0.254' -T fields -E separator=, "
                                        "-e arp.opcode -e eth.src -e arp.src.proto_ipv4 -e arp.dst.proto_ipv4");
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (!l.empty())
                lines.push_back(l);
        return lines;
    }

    // Whether the pcap file holds an untagged ARP frame for 10.0.0.254.
    static bool has_marker(const std::string &pcap)
    {
        std::ifstream f(pcap, std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        static const uint8_t marker[4] = {10, 0, 0, 254};
        for (size_t at = 24; at + 16 <= b.size();) {
            uint32_t len;
            memcpy(&len, b.data() + at + 8, 4);
            const uint8_t *fr = b.data() + at + 16;
            if (at + 16 + len > b.size())
                break;
            if (len >= 42 && fr[12] == 0x08 && fr[13] == 0x06 && memcmp(fr + 38, marker, 4) == 0)
                return true;
            at += 16 + len;
        }
        return false;
    }

    static size_t count(const std::vector<std::string> &lines, const std::string &line)
    {
        size_t c = 0;
        for (const std::string &l : lines)
            c += l == line;
        return c;
    }
};

// The router appliance's published address: answered by the data path with
// the published MAC, kept from the owner's tap once it is a filter port,
// announced with the owner's MAC for 30 s after a withdrawal, then left to
// the owner.
TEST_F(arp_host, a_published_address_is_answered_by_the_data_path_and_kept_from_its_filter_port)
{
    EXPECT_EQ(hswset("arp proxy add 1 10.0.0.50 " + std::string(PROXY_MAC)), "");
    dpcall::result st = call("qk_arp_filter_get_state out=1");
    ASSERT_EQ(st.buf1.size(), 1u);
    EXPECT_EQ(st.buf1[0], 1) << "a publish turns the filter on";
    EXPECT_EQ(arping(0, VM_IP[1]), PROXY_MAC) << hostproc::hostlog();
    arp_entry e = entry(IP_VM2);
    EXPECT_EQ(e.flags, LLE_STATIC | LLE_VALID | LLE_PROXY);

    // The owner's tap becomes a filter port: no ARP about the address reaches
    // it (the capture's own marker frame shows it was capturing).
    EXPECT_EQ(hswset("arp filter vm2"), "");
    std::string answer;
    std::vector<std::string> at_owner = arp_frames(vm[1], tap[1], [&] { answer = arping(0, VM_IP[1]); });
    EXPECT_EQ(answer, PROXY_MAC);
    EXPECT_EQ(count(at_owner, "1,02:00:00:17:00:01,10.0.0.1,10.0.0.50"), 0u) << testing::PrintToString(at_owner);
    // A second published address. Asked from a port that filters but is not
    // the filter port last set, or from that port once its filter is deleted:
    // dropped unanswered. A gratuitous request about it goes nowhere.
    EXPECT_EQ(hswset("arp proxy add 1 10.0.0.60 " + std::string(PROXY_MAC)), "");
    EXPECT_EQ(arping(0, "10.0.0.60"), PROXY_MAC);
    EXPECT_EQ(hswset("arp filter vm1"), "");
    EXPECT_EQ(hswset("arp filter vm2"), "");
    EXPECT_EQ(arping(0, "10.0.0.60"), "") << "asked from a filtering port";
    EXPECT_EQ(hswset("arp unfilter vm1"), "");
    EXPECT_EQ(arping(0, "10.0.0.60"), "") << "asked from the last filter port set";
    EXPECT_EQ(hswset("arp filter vm2"), "");
    EXPECT_EQ(arping(0, "10.0.0.60"), PROXY_MAC);
    const char *garp = R"(
import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
me = bytes.fromhex('020000170001'); ip = bytes([10, 0, 0, 60])
arp = bytes.fromhex('0001080006040001') + me + ip + bytes(6) + ip
s.send(b'\xff' * 6 + me + b'\x08\x06' + arp + bytes(18))
)";
    std::vector<std::string> at_fab = arp_frames(fab, wire.there, [&] {
        ASSERT_EQ(syshost::python_in(net, vm[0], garp, tap[0]), 0);
    });
    EXPECT_EQ(count(at_fab, "1,02:00:00:17:00:01,10.0.0.60,10.0.0.60"), 0u) << testing::PrintToString(at_fab);
    // With the filter off nothing is answered for the address, and the
    // filter port's stage still keeps the request from the owner.
    calls("qk_arp_filter_cfg key=0");
    at_owner = arp_frames(vm[1], tap[1], [&] { answer = arping(0, VM_IP[1]); });
    EXPECT_EQ(answer, "");
    EXPECT_EQ(count(at_owner, "1,02:00:00:17:00:01,10.0.0.1,10.0.0.50"), 0u) << testing::PrintToString(at_owner);
    calls("qk_arp_filter_cfg key=1");

    // Withdrawn with the owner's MAC: answered with it for 30 s, then the
    // owner answers itself.
    clock("virtual");
    calls("qk_arp_proxy_del_entry u32@0=" + std::to_string(bd) + " u32@4=" + hex_ip(IP_VM2) + " mac@10=" +
          VM_MAC[1] + " u32@24=0");
    e = entry(IP_VM2);
    EXPECT_EQ(e.flags, LLE_STATIC | LLE_VALID | LLE_PROXY | LLE_PROXY_TBD);
    at_owner = arp_frames(vm[1], tap[1], [&] { answer = arping(0, VM_IP[1]); });
    EXPECT_EQ(answer, VM_MAC[1]);
    EXPECT_EQ(count(at_owner, "1,02:00:00:17:00:01,10.0.0.1,10.0.0.50"), 0u);
    clock("advance 29");
    EXPECT_EQ(entry(IP_VM2).status, 0u);
    clock("advance 1");
    EXPECT_EQ(entry(IP_VM2).status, 4u);
    at_owner = arp_frames(vm[1], tap[1], [&] { answer = arping(0, VM_IP[1]); });
    EXPECT_EQ(answer, VM_MAC[1]);
    EXPECT_EQ(count(at_owner, "2,02:00:00:17:00:02,10.0.0.50,10.0.0.1"), 1u) << testing::PrintToString(at_owner);
    clock("real");
}

// A sticky resolution on the L3-control vmknic's VLAN: one request, the
// fabric's answer learnt (notification 26), a refresh each period; when
// the neighbour goes, three refreshes and notification 25.
TEST_F(arp_host, a_sticky_entry_is_learnt_refreshed_and_deleted_when_its_neighbour_goes)
{
    int ctl = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
    ASSERT_GE(ctl, 0);
    calls("qk_set_l3_control_if key=" + std::to_string(VM1) + " u32@0=1\n"
          "qk_set_port_mac_addr key=6 mac@0=02:00:00:00:06:06\n");
    clock("virtual");
    EXPECT_EQ(hswset("arp age 5"), "");
    std::vector<std::string> sent = arp_frames(fab, wire.there, [&] {
        EXPECT_EQ(hswset("arp resolve " + std::to_string(bd) + " " + FAB_IP), "Entry not resolved!\n");
        EXPECT_TRUE(wait_entry(IP_FAB, [](const arp_entry &e) { return (e.flags & LLE_VALID) != 0; }));
    });
    EXPECT_EQ(count(sent, "1,02:00:00:00:06:06,0.0.0.0,10.0.0.99"), 1u) << testing::PrintToString(sent);
    arp_entry e = entry(IP_FAB);
    EXPECT_EQ(e.flags, LLE_VALID | LLE_STICKY);
    EXPECT_EQ(e.mac, FAB_MAC);
    EXPECT_EQ(e.age, 5u);
    std::vector<syshost::notification> got;
    auto arp_notify = [](uint32_t type) {
        return [type](const syshost::notification &n) {
            uint32_t ip = 0;
            if (n.frame.size() >= QK_DP_NOTIFY_HDR_LEN + 32)
                memcpy(&ip, n.frame.data() + QK_DP_NOTIFY_HDR_LEN + 4, 4);
            return n.hdr.notify_id == type && ip == IP_FAB;
        };
    };
    EXPECT_TRUE(syshost::wait_notification(ctl, got, arp_notify(26), 5s));
    // Re-asked at the period, from where it first asked, and answered.
    sent = arp_frames(fab, wire.there, [&] {
        clock("advance 5");
        EXPECT_TRUE(wait_entry(IP_FAB, [](const arp_entry &x) { return !(x.flags & LLE_REFRESHING); }));
    });
    EXPECT_EQ(count(sent, "1,02:00:00:00:06:06,0.0.0.0,10.0.0.99"), 1u) << testing::PrintToString(sent);
    EXPECT_EQ(count(sent, "2,02:00:00:17:00:0f,10.0.0.99,0.0.0.0"), 1u) << testing::PrintToString(sent);
    // The neighbour goes: three refreshes, then the entry and notification 25.
    ASSERT_EQ(net.in(fab, "ip addr flush dev " + wire.there), 0);
    sent = arp_frames(fab, wire.there, [&] {
        for (int i = 0; i < 3; i++)
            clock("advance 5");
        EXPECT_EQ(entry(IP_FAB).status, 0u);
        clock("advance 5");
    });
    EXPECT_EQ(count(sent, "1,02:00:00:00:06:06,0.0.0.0,10.0.0.99"), 3u) << testing::PrintToString(sent);
    EXPECT_EQ(entry(IP_FAB).status, 4u);
    EXPECT_TRUE(syshost::wait_notification(ctl, got, arp_notify(25), 5s));
    hsw_dev_close(ctl);
    clock("real");
}

// An address nobody answers: a sticky resolution is deleted at its third
// expiry; plain resolutions, however many, ask once a second.
TEST_F(arp_host, unanswered_resolutions_ask_at_most_once_a_second_and_sticky_ones_end)
{
    calls("qk_set_l3_control_if key=" + std::to_string(VM1) + " u32@0=1\n"
          "qk_set_port_mac_addr key=6 mac@0=02:00:00:00:06:06\n");
    clock("virtual");
    EXPECT_EQ(hswset("arp age 5"), "");
    const uint32_t nobody = 0x0a000058;
    std::string storm;
    for (int i = 0; i < 50; i++)
        storm += "qk_arp_test_sticky_resolve mode=7 u32@0=" + std::to_string(VM1) + " u32@4=" + std::to_string(bd) +
                 " u32@8=" + hex_ip(nobody) + " u32@12=0 in=" + std::string(56, '0') + " expect=1\n";
    std::vector<std::string> sent = arp_frames(fab, wire.there, [&] {
        calls(storm);
        clock("advance 1");
        calls(storm);
    });
    EXPECT_EQ(count(sent, "1,02:00:00:17:00:01,0.0.0.0,10.0.0.88"), 2u) << testing::PrintToString(sent);

    sent = arp_frames(fab, wire.there, [&] {
        EXPECT_EQ(hswset("arp resolve " + std::to_string(bd) + " 10.0.0.77"), "Entry not resolved!\n");
        for (int i = 0; i < 2; i++) {
            clock("advance 5");
            EXPECT_EQ(entry(0x0a00004d).status, 0u) << i;
        }
        clock("advance 5");
        EXPECT_EQ(entry(0x0a00004d).status, 4u);
    });
    // The refreshes ask from where the resolution asked: SPAN's record of the
    // L3-control interface, which would move them, stays empty here.
    EXPECT_EQ(count(sent, "1,02:00:00:00:06:06,0.0.0.0,10.0.0.77"), 3u) << testing::PrintToString(sent);
    clock("real");
}

// Static entries through hswset and the table operations; hswset's
// argument and name handling as one table; a private VLAN's distributed MAC.
TEST_F(arp_host, static_entries_table_operations_and_hswset_rows)
{
    EXPECT_EQ(hswset("arp add 1 10.0.0.5 00:11:22:33:44:55"), "");
    arp_entry e = entry(0x0a000005);
    EXPECT_EQ(e.flags, LLE_STATIC | LLE_VALID);
    EXPECT_EQ(e.mac, "00:11:22:33:44:55");
    EXPECT_EQ(hswset("arp add 1 10.0.0.5 00:11:22:33:44:66"), "Error adding entry\n");
    EXPECT_EQ(entry(0x0a000005).mac, "00:11:22:33:44:55");

    struct row {
        const char *args, *out;
    } rows[] = {
        {"arp add 1 1.2.3", ""},
        {"arp add 1 10.0.0.6", ""},
        {"arp del 1 10.0.0.200", "Error deleting entry\n"},
        {"arp del table 4096", "Error: vlan 4096 is out of range \n"},
        {"arp del table 33", "Error: Unable to get hwbd from vlan:33\n"},
        {"arp proxy add 1 10.0.0.60 zz", "Invalid mac. Try format aa:bb:cc:dd:ee:ff\n"},
        {"arp filter vmnic40", "Couldn't get the ltl from intf: vmnic40\n"},
        {"arp filter enable", "Couldn't get the ltl from intf: enable\n"},
        {"arp filter INBAND", ""},  // LTL 1
        {"arp filter l25", ""},     // LTL 13
        {"arp filter vmnic30", "Error: failed to add arp filter for ltl 48\n"},
        {"arp unfilter eth31", "Error: failed to del arp filter for ltl 49\n"},
        {"arp unfilter vm1", ""},
        {"arp age 20", ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(hswset(r.args), r.out) << r.args;
    EXPECT_EQ(entry(0x0a000006).status, 4u) << "arp add without a MAC sends nothing";

    // Deletes: static yes; sticky and published no (operation 421).
    EXPECT_EQ(hswset("arp del 1 10.0.0.5"), "");
    EXPECT_EQ(entry(0x0a000005).status, 4u);
    EXPECT_EQ(hswset("arp proxy add 1 10.0.0.60 02:00:00:00:00:60"), "");
    EXPECT_EQ(entry(0x0a00003c).flags, LLE_STATIC | LLE_VALID | LLE_PROXY);
    calls("qk_arp_reprogram_qzgw_entry u32@0=" + std::to_string(bd) +
          " u32@4=0x0a00003d u16@8=0x104 mac@10=02:00:00:00:00:61 u32@20=3 u64@24=7");
    e = entry(0x0a00003d);
    EXPECT_EQ(e.flags, LLE_VALID | LLE_STICKY);
    EXPECT_EQ(e.mac, "02:00:00:00:00:61");
    EXPECT_EQ(hswset("arp del 1 10.0.0.60"), "Error deleting entry\n");
    EXPECT_EQ(hswset("arp del 1 10.0.0.61"), "Error deleting entry\n");
    EXPECT_EQ(entry(0x0a00003c).status, 0u);
    EXPECT_EQ(entry(0x0a00003d).status, 0u);
    // Ageing every domain keeps them; the table's deletion removes all.
    calls("qk_arp_age key=65535");
    EXPECT_EQ(entry(0x0a00003d).status, 0u);
    EXPECT_EQ(hswset("arp del table 1"), "");
    EXPECT_EQ(entry(0x0a00003d).status, 1u) << "a domain without a table";

    // Bad input: refused and nothing changed.
    struct bad {
        const char *line;
        uint32_t status;
    } bads[] = {
        {"qk_arp_add_entry key=1 u32@4=0x0a000009 mac@10=02:00:00:00:00:09", 2},  // 16 of 28 bytes
        {"qk_arp_get_entry key=9300 u32@4=0x0a000009 u32@24=0 out=28", 1},
        {"qk_arp_get_entry key=0 u32@4=0x0a000009 u32@24=0 out=28", 1},
        {"qk_arp_set_sticky_age key=30 u32@0=6", 1},
        {"qk_arp_set_sticky_age key=30", 2},
        {"qk_arp_age key=9300", 4},
    };
    for (const bad &b : bads)
        EXPECT_EQ(call(std::string(b.line)).status, b.status) << b.line;

    // A private VLAN's distributed MAC in the primary's domain.
    calls(syshost::bridge_domain_script(100));
    uint32_t pbd = hwbd_of(100);
    ASSERT_NE(pbd, 0u);
    EXPECT_EQ(hswset("pvlan add distributed-mac 100 101 00:11:22:33:44:77"), "");
    dpcall::result f = call("qk_lookup_bd_ft_entry key=" + std::to_string(pbd) +
                            " mac@0=00:11:22:33:44:77 out2=44");
    ASSERT_EQ(f.status, 0u);
    ASSERT_GE(f.buf2.size(), 44u);
    uint32_t secondary;
    memcpy(&secondary, f.buf2.data() + 4, 4);
    EXPECT_EQ(secondary, 101u);
    EXPECT_EQ(f.buf2[22], 5);
    EXPECT_EQ(hswset("pvlan del distributed-mac 100 00:11:22:33:44:77"), "");
    EXPECT_NE(call("qk_lookup_bd_ft_entry key=" + std::to_string(pbd) + " mac@0=00:11:22:33:44:77 out2=44")
                  .status,
              0u);
}

// Leaf-mode proxy ARP: the gateway (the fabric namespace) is asked for at
// once and every 30 s; once it answered, the client vmknic's requests for
// any other address get the gateway's MAC; a VM replying from the gateway's
// address changes nothing.
TEST_F(arp_host, leaf_proxy_arp_answers_the_client_with_its_gateways_mac)
{
    std::string params(368 * 2, '0');
    const std::string gw = "10.0.0.99";
    for (size_t i = 0; i < gw.size(); i++) {
        char h[3];
        snprintf(h, sizeof h, "%02x", (unsigned char)gw[i]);
        params.replace(2 * i, 2, h);
    }
    std::vector<std::string> sent = arp_frames(fab, wire.there, [&] {
        calls("qk_card_set_qwpa_config key=1 in=" + params + " u32@224=1\n"
              "qk_qwpa_set_vxlan_vtep_config u8@0=10 u8@1=0 u8@2=0 u8@3=1 u32@4=" + std::to_string(VM1) +
              " u16@8=1\n");
        auto resolved = [&] {
            dpcall::result r = call("qk_get_parp_info out=72");
            return r.buf1.size() == 72 && r.buf1[8] == 1;
        };
        bool ok = false;
        for (int i = 0; i < 2000 && !(ok = resolved()); i++)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(ok) << "the gateway's answer is learnt";
        clock("virtual");
        clock("advance 30");
    });
    EXPECT_EQ(count(sent, "1,02:00:00:17:00:01,10.0.0.1,10.0.0.99"), 2u) << testing::PrintToString(sent);
    dpcall::result r = call("qk_get_parp_info out=72");
    ASSERT_EQ(r.buf1.size(), 72u);
    uint32_t word[12];
    memcpy(word, r.buf1.data(), sizeof word);
    EXPECT_EQ(word[0], IP_FAB);
    EXPECT_EQ(word[4], 0x0a000001u) << "client address";
    EXPECT_EQ(word[6], 1u) << "internal VLAN";
    EXPECT_EQ(word[7], VM1);
    EXPECT_EQ(word[8], 1u) << "probes";
    EXPECT_EQ(syshost::hex(r.buf1).substr(96, 12), "02000017000f") << "gateway MAC";

    EXPECT_EQ(arping(0, "10.0.0.123"), FAB_MAC);
    EXPECT_EQ(arping(0, VM_IP[1]), FAB_MAC);
    EXPECT_EQ(arping(0, FAB_IP), FAB_MAC) << "the gateway answers for itself";
    r = call("qk_get_parp_info out=72");
    memcpy(word, r.buf1.data(), sizeof word);
    EXPECT_EQ(word[10], 2u) << "proxy responses";
    EXPECT_EQ(word[11], 0x3200000au) << "last proxied address (network order)";

    // A VM sends the client a reply from the gateway's address.
    const char *spoof = R"(
import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
me = bytes.fromhex('020000170002'); client = bytes.fromhex('020000170001')
arp = bytes.fromhex('0001080006040002') + me + bytes([10, 0, 0, 99]) + client + bytes([10, 0, 0, 1])
s.send(client + me + b'\x08\x06' + arp + bytes(18))
)";
    ASSERT_EQ(syshost::python_in(net, vm[1], spoof, tap[1]), 0);
    EXPECT_EQ(arping(0, "10.0.0.124"), FAB_MAC);
    r = call("qk_get_parp_info out=72");
    EXPECT_EQ(syshost::hex(r.buf1).substr(96, 12), "02000017000f");
    clock("real");
}

}  // namespace
