// The supervisor's port counter request (9004) on a running hswhost with the
// four real modules and hswdpa: two VMs (namespaces behind taps) on an
// access VLAN exchange a known mix of frames; the test supervisor reads,
// clears and reads again the first VM's port and reads an interface the host
// does not have. Needs root; every namespace and interface carries the
// test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_root.h"
#include "hostproc.h"
#include "if_index.h"
#include "netns.h"
#include "portstats_wire.h"
#include "syshost.h"

using namespace std::chrono_literals;
using namespace pswire;

namespace {

const char *const VM_MAC[2] = {"02:00:00:26:00:01", "02:00:00:26:00:02"};
const char *const VM_IP[2] = {"10.26.0.1", "10.26.0.2"};
const uint32_t VM_LTL[2] = {50, 51};
constexpr uint32_t CHAN_IF = 0x16000000 | 7;

// The TLV types of a counter record, in the order they come.
const uint16_t COUNTER_TYPES[19] = {5, 21, 14, 15, 22, 6, 7, 16, 17, 8, 20, 12, 13, 23, 9, 10, 11, 18, 19};

// A request body: operation (TLV 2) and interface index (TLV 3).
std::string request(uint8_t op, uint32_t if_index)
{
    char h[64];
    snprintf(h, sizeof h, "0000000200020001%02x00030004%08x", op, if_index);
    return h;
}

// One counter answer, checked for its layout: the interface index and the
// counters by TLV type.
struct counters {
    uint32_t if_index = 0;
    uint64_t by_type[24] = {};
};

void decode(const std::string &hex, counters *out)
{
    std::vector<uint8_t> b = unhex(hex);
    ASSERT_EQ(b.size(), 248u) << hex;
    ASSERT_EQ(be(b, 0, 4), 2u);
    ASSERT_EQ(be(b, 4, 4), 0x00030004u);
    out->if_index = (uint32_t)be(b, 8, 4);
    ASSERT_EQ(be(b, 12, 4), (4u << 16) | 232u);
    ASSERT_EQ(be(b, 16, 4), 19u);
    for (size_t i = 0; i < 19; i++) {
        size_t at = 20 + i * 12;
        ASSERT_EQ(be(b, at, 2), COUNTER_TYPES[i]) << "counter " << i;
        ASSERT_EQ(be(b, at + 2, 2), 8u);
        out->by_type[COUNTER_TYPES[i]] = be(b, at + 4, 8);
    }
}

// A number after "key": in ip's JSON (the first one after from).
uint64_t json_number(const std::string &js, const std::string &from, const std::string &key)
{
    size_t at = js.find("\"" + from + "\"");
    at = js.find("\"" + key + "\":", at);
    if (at == std::string::npos)
        return UINT64_MAX;
    return std::stoull(js.substr(at + key.size() + 3));
}

const char *SCAPY = R"(import sys
from scapy.all import Ether, IP, UDP, sendp
i = sys.argv[1]
m = ")" "02:00:00:26:00:01" R"("
sendp([Ether(src=m, dst="ff:ff:ff:ff:ff:ff")/IP(src="10.26.0.1", dst="10.26.0.255")/UDP(dport=9)/(b"b" * 18)] * 2, iface=i, verbose=0)
sendp([Ether(src=m, dst="01:00:5e:00:00:fb")/IP(src="10.26.0.1", dst="224.0.0.251")/UDP(dport=5353)/(b"m" * 18)] * 4, iface=i, verbose=0)
)";

}  // namespace

class port_stats_host : public syshost::sup_host_test {
protected:
    std::string vm[2], tap[2];
    bool vms_later = false;  // the VMs' ports are added once the daemon runs
    syshost::fake_clock clock;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (hostproc::sh_out("/usr/bin/python3 -c 'import scapy.all; print(\"yes\")' 2>/dev/null").find("yes") ==
            std::string::npos)
            GTEST_SKIP() << "scapy is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("ps", "pw"));
        vm[0] = net.add_namespace("pv1");
        vm[1] = net.add_namespace("pv2");
        ASSERT_FALSE(vm[0].empty() || vm[1].empty());
        tap[0] = net.name("pt1");
        tap[1] = net.name("pt2");
        std::vector<std::string> more;
        if (vms_later)
            more = {"--uplink", "vmnic1 backend=mem mac=00:1b:21:aa:bb:75", "--uplink",
                    "vmnic2 backend=mem mac=00:1b:21:aa:bb:76"};
        for (int i = 0; i < 2 && !vms_later; i++) {
            std::vector<std::string> o = syshost::vnic("vm" + std::to_string(i + 1), tap[i], vm[i], VM_MAC[i]);
            more.insert(more.end(), o.begin(), o.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:71", "portstats.pcap", more));
        ASSERT_NO_FATAL_FAILURE(configure());
        if (!vms_later) {
            ASSERT_NO_FATAL_FAILURE(vms_up());
        }
        // The daemon's time of day is the real one until a test moves it.
        ASSERT_NO_FATAL_FAILURE(start_hswdpa(clock.installed() ? clock.env() : std::vector<std::string>{}));
        ASSERT_TRUE(hswdpa_ready()) << hostproc::hostlog();
    }

    // The VMs' ports on their VLAN and the VMs' taps up, addressed, IPv6 off.
    void vms_up()
    {
        vm_ports();
        for (int i = 0; i < 2; i++) {
            net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 "
                          "net.ipv6.conf." + tap[i] + ".disable_ipv6=1");
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
            ASSERT_EQ(net.in(vm[i], "ip neigh replace " + std::string(VM_IP[1 - i]) + " lladdr " + VM_MAC[1 - i] +
                                        " dev " + tap[i]),
                      0);
        }
    }

    std::string sup(const std::string &defines, const std::string &scenario = "portstats.scn")
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                wire.there + " --mac " + syshost::SUP_MAC + " --pcap " + pcap + " -D READY=" + pcap +
                                ".ready -D HOST=0x0602 -D HOST_MAC=" + syshost::HOST_MAC + " -D SECONDS=2 " + defines + " " +
                                dir + "/scenarios/" + scenario + " 2>&1");
    }
    // The access VLAN of both VMs' ports.
    void vm_ports()
    {
        calls(syshost::bridge_domain_script(100));
        for (int i = 0; i < 2; i++)
            calls(syshost::access_script(VM_LTL[i], 100));
    }
};

// The first VM's port counts what the VM's tap counts (the port's received
// frames are the VM's sent ones and back), by kind for the known mix; a
// clear is answered empty and the next read counts from 0; an unknown
// interface answers nineteen zeros; operation 2 is answered empty.
TEST_F(port_stats_host, the_counters_are_what_the_vms_frames_did)
{
    // Start both sides from 0.
    calls("qk_clear_port_stats key=50\n");
    std::string js0 = hostproc::sh_out("ip netns exec " + vm[0] + " ip -s -j link show " + tap[0]);
    ASSERT_EQ(json_number(js0, "tx", "packets"), 0u) << js0;
    ASSERT_EQ(json_number(js0, "rx", "packets"), 0u) << js0;
    // The mix the first VM sends: 3 unicast echo requests (answered by 3
    // unicast replies), 2 broadcast and 4 multicast frames, none below the
    // 60 bytes of a minimum Ethernet frame (the host pads shorter ones).
    ASSERT_EQ(net.in(vm[0], "ping -c 3 -i 0.2 -W 1 " + std::string(VM_IP[1])), 0) << hostproc::hostlog();
    std::string py = hsw_host_path("/tmp") + "/portstats_mix.py";
    FILE *f = fopen(py.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(SCAPY, f);
    fclose(f);
    ASSERT_EQ(net.in(vm[0], "/usr/bin/python3 " + py + " " + tap[0]), 0);
    std::this_thread::sleep_for(500ms);
    std::string js = hostproc::sh_out("ip netns exec " + vm[0] + " ip -s -j link show " + tap[0]);

    uint32_t port = 0, unknown = 0;
    if_index_lveth_init(&port, 5, 0, 0);
    if_index_veth_init(&unknown, 4097, 0);
    std::string ev = sup("-D READ=" + request(0, port) + " -D CLEAR=" + request(1, port) +
                         " -D UNKNOWN=" + request(0, unknown) + " -D BADOP=" + request(2, port));

    auto payload = [&](const char *token) {
        std::vector<std::string> a = lines_with(ev, std::string("opcode=9004 rr=0x800000") + token + " ");
        EXPECT_EQ(a.size(), 1u) << ev;
        return a.empty() ? std::string("-") : syshost::word_value(a[0], "payload");
    };
    counters before, after, none;
    ASSERT_NO_FATAL_FAILURE(decode(payload("41"), &before));
    EXPECT_EQ(before.if_index, port);
    // Received by the port: what the VM sent.
    // The data path also announces the VM's MAC from its port (reverse-ARP
    // broadcasts of 60 bytes, a few after the port came up): counted as
    // received broadcasts beside the VM's own frames.
    uint64_t announced = before.by_type[15] - 2;
    EXPECT_LE(announced, 5u);
    EXPECT_EQ(before.by_type[5], json_number(js, "tx", "packets") + announced) << js;
    EXPECT_EQ(before.by_type[6], json_number(js, "tx", "bytes") + 60 * announced) << js;
    EXPECT_EQ(json_number(js, "tx", "packets"), 9u) << js;
    EXPECT_EQ(before.by_type[21], 3u);
    EXPECT_EQ(before.by_type[14], 4u);
    // Sent by the port: what the VM received.
    EXPECT_EQ(before.by_type[8], json_number(js, "rx", "packets")) << js;
    EXPECT_EQ(before.by_type[9], json_number(js, "rx", "bytes")) << js;
    EXPECT_EQ(before.by_type[20], 3u);
    EXPECT_EQ(before.by_type[7], 0u);
    EXPECT_EQ(before.by_type[10], 0u);

    EXPECT_EQ(payload("42"), "") << "a clear is answered empty";
    ASSERT_NO_FATAL_FAILURE(decode(payload("43"), &after));
    EXPECT_EQ(after.if_index, port);
    EXPECT_LE(after.by_type[5], 1u);
    EXPECT_EQ(after.by_type[15], after.by_type[5]);
    EXPECT_EQ(after.by_type[6], 60 * after.by_type[5]);
    for (uint16_t t : COUNTER_TYPES) {
        // Rates are not counters: a clear keeps them; a MAC announcement
        // may come in between.
        if ((t < 16 || t > 19) && t != 5 && t != 15 && t != 6) {
            EXPECT_EQ(after.by_type[t], 0u) << "type " << t << " counts from 0 after the clear";
        }
    }

    ASSERT_NO_FATAL_FAILURE(decode(payload("44"), &none));
    EXPECT_EQ(none.if_index, unknown);
    for (uint16_t t : COUNTER_TYPES)
        EXPECT_EQ(none.by_type[t], 0u) << "type " << t;

    EXPECT_EQ(payload("45"), "") << "operation 2 is answered empty";
}

// hswdpa has the data path recompute the rates every 5 seconds of its clock
// (operation 314, as the data path's call counts see it); a burst between
// two ticks gives the blend of the growth with the previous rate (the data
// path's default weight of 2 percent), reported per second.
TEST_F(port_stats_host, the_rates_are_recomputed_every_five_seconds)
{
    if (!clock.installed())
        GTEST_SKIP() << "libfaketime is not installed";
    auto record = [&] {
        dpcall::result r = call("qk_get_port_stats key=50 out=400");
        std::vector<uint64_t> w(50, 0);
        if (r.buf1.size() >= 400)
            memcpy(w.data(), r.buf1.data(), 400);
        return w;
    };
    // The ports' MAC announcements (reverse-ARP broadcasts every 5 s after a
    // port's address is learnt, received on the VM's port and flooded to the
    // other) are over: the first port's received and sent packets stay
    // still for 11 s. One landing between a rate computation and the read
    // after it would be counted in the read but not in the computation.
    {
        auto end = std::chrono::steady_clock::now() + 120s;
        std::vector<uint64_t> last = record();
        auto still = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - still < 11s) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the ports' MAC announcements did not end";
            std::this_thread::sleep_for(250ms);
            std::vector<uint64_t> now = record();
            if (now[0] != last[0] || now[15] != last[15]) {
                last = now;
                still = std::chrono::steady_clock::now();
            }
        }
    }
    auto count_314 = [&] {
        dpcall::result r = call("qk_get_dpaop_stats mode=11 in=3a010000 out=4 out2=4");
        uint32_t v = 0;
        if (r.buf2.size() >= 4)
            memcpy(&v, r.buf2.data(), 4);
        return v;
    };
    // The count once it passed after, or after the time given.
    auto count_past = [&](uint32_t after, std::chrono::milliseconds within) {
        auto end = std::chrono::steady_clock::now() + within;
        uint32_t c = count_314();
        for (; c <= after && std::chrono::steady_clock::now() < end; c = count_314())
            std::this_thread::sleep_for(20ms);
        return c;
    };
    // Right after a computation the daemon's clock is stopped 10 s ahead,
    // and moves on only when the test moves it: the next computation (due
    // within 5 s) comes at that time, and the one after it at 5 s of the
    // stopped clock however loaded the machine, not at 4 s.
    const uint32_t before = count_314();
    const uint32_t c0 = count_past(before, 7s);
    ASSERT_GT(c0, before) << "no rate computation within 7 s";
    time_t frozen = time(nullptr) + 10;
    clock.freeze(frozen);
    uint32_t c1 = count_past(c0, 5s);
    if (c1 == c0) {
        // The daemon re-armed its timer after the computation seen above
        // only once the clock stood: the next one is due 5 s on.
        frozen += 5;
        clock.freeze(frozen);
        c1 = count_past(c0, 30s);
    }
    ASSERT_EQ(c1, c0 + 1) << "the computation at the stopped clock";
    std::vector<uint64_t> r1 = record();
    ASSERT_EQ(net.in(vm[0], "ping -c 10 -i 0.2 -W 1 " + std::string(VM_IP[1])), 0);
    clock.freeze(frozen + 4);
    EXPECT_EQ(count_past(c1, 2s), c1) << "a computation 4 s after the last";
    clock.freeze(frozen + 5);
    EXPECT_EQ(count_past(c1, 30s), c1 + 1) << "no computation 5 s after the last";
    std::vector<uint64_t> r2 = record();
    // The daemon's clock runs on from there.
    clock.set_offset((int)(frozen + 5 - time(nullptr)));
    ASSERT_EQ(count_314(), c1 + 1);

    // Words: received packets 0, bytes 6, byte rate 12, packet rate 13; sent
    // packets 15, bytes 20, byte rate 26, packet rate 27.
    auto blend = [](uint64_t growth, uint64_t old) { return (2 * 100 * (growth / 5) + 98 * old) / 100; };
    ASSERT_GE(r2[0] - r1[0], 10u);
    EXPECT_EQ(r2[12], blend(r2[6] - r1[6], r1[12]));
    EXPECT_EQ(r2[13], blend(r2[0] - r1[0], r1[13]));
    EXPECT_EQ(r2[26], blend(r2[20] - r1[20], r1[26]));
    EXPECT_EQ(r2[27], blend(r2[15] - r1[15], r1[27]));
    EXPECT_GT(r2[12], 100u);

    // The supervisor reads the rates the data path holds: those of a read
    // with no computation between it and the supervisor's read (a read that
    // took past the next tick is made again).
    uint32_t port = 0;
    if_index_lveth_init(&port, 5, 0, 0);
    counters c;
    std::vector<uint64_t> held;
    for (int i = 0; i < 3; i++) {
        uint32_t before = count_314();
        std::string ev = sup("-D READ=" + request(0, port) + " -D CLEAR=" + request(0, port) +
                             " -D UNKNOWN=" + request(0, port) + " -D BADOP=" + request(0, port));
        held = record();
        std::vector<std::string> a = lines_with(ev, "opcode=9004 rr=0x80000041 ");
        ASSERT_EQ(a.size(), 1u) << ev;
        ASSERT_NO_FATAL_FAILURE(decode(syshost::word_value(a[0], "payload"), &c));
        if (count_314() == before)
            break;
    }
    EXPECT_EQ(c.by_type[16], held[12] / 100);
    EXPECT_EQ(c.by_type[17], held[13] / 100);
    EXPECT_EQ(c.by_type[18], held[26] / 100);
    EXPECT_EQ(c.by_type[19], held[27] / 100);
}

// With both VMs attached and acknowledged by the supervisor: a VIM read answers the first VM's counters
// (status 0) and is followed by one push of both vEths in LTL order; a
// clear-and-read 1 s later answers counts from 0 and pushes nothing (3 s
// have not passed); a top-N snapshot over vEths reports both under their
// vEth indexes with received + sent totals; with each VM pinned to one
// sub-group of a MAC-pinning channel, pinning pages of one list the VMs'
// local vEths in turn with their sub-group and channel, and the tracker's
// fabric view lists each vEth, by name, in its sub-group.
class port_stats_attached_host : public port_stats_host {
protected:
    port_stats_attached_host() { vms_later = true; }

    // The host goes online with the supervisor and the VMs power on: their
    // ports attach and are announced.
    void attach_vms()
    {
        std::string online = sup("-D MODULE=5 -D TIMEOUT=8", "attach.scn");
        ASSERT_NE(online.find("what=nodeid-answer"), std::string::npos) << online;
        std::this_thread::sleep_for(500ms);
        ASSERT_NO_FATAL_FAILURE(configure());
        std::string up = sup("-D MODULE=5 -D TIMEOUT=8", "online.scn");
        ASSERT_NE(up.find("what=step name=online"), std::string::npos) << up;
        for (int i = 0; i < 2; i++) {
            std::string line = "vnic add vm" + std::to_string(i + 1) + " backend=tap:" + tap[i] + "@" + vm[i] +
                               " mac=" + VM_MAC[i] + " pg=pg-web";
            ASSERT_NE(hostproc::ctl(line).find("ok"), std::string::npos) << line;
        }
        ASSERT_NO_FATAL_FAILURE(vms_up());
    }
};

TEST_F(port_stats_attached_host, attached_vms_are_read_pushed_ranked_paged_and_placed_in_the_fabric_view)
{
    ASSERT_NO_FATAL_FAILURE(attach_vms());
    calls("qk_clear_port_stats key=50\nqk_clear_port_stats key=51\n");
    ASSERT_EQ(net.in(vm[0], "ping -c 3 -i 0.2 -W 1 " + std::string(VM_IP[1])), 0) << hostproc::hostlog();

    std::string acked = sup("-D PORTS=2 -D TIMEOUT=15", "vimack.scn");
    ASSERT_NE(acked.find("what=step name=acked"), std::string::npos)
        << acked << hostproc::sh_out("tail -40 " + hsw_host_path("/tmp/hswdpa.out"));
    // The vEth indexes the supervisor gave, as the data path holds them.
    uint32_t veth[2] = {0, 0}, lveth[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        dpcall::result r = call("qk_get_port_veth_if_index key=" + std::to_string(VM_LTL[i]) + " out=4");
        ASSERT_GE(r.buf1.size(), 4u);
        memcpy(&veth[i], r.buf1.data(), 4);
        if_index_lveth_init(&lveth[i], 5, (uint16_t)i, 0);
    }
    ASSERT_NE(veth[0], 0u);
    ASSERT_NE(veth[1], 0u);
    std::string stats =
        array(3, tlv(18, hex32(1)) + tlv(1043, "00") + tlv(99, array(2, tlv(9, hex32(veth[0])) + tlv(8, hex32(lveth[0])))));
    std::string topn = array(4, tlv(1045, hex32(0x5eed)) + tlv(1046, "0000") + tlv(1047, "1c") + tlv(1048, "00"));
    // A MAC-pinning channel of the two further uplinks (channel 7 at LTL
    // 1040, one uplink per sub-group), each VM pinned to one sub-group.
    std::string s = "qk_create_port key=1040 u32@0=3\nqk_set_port_pc_entry_index key=1040 u32@0=0\n"
                    "qk_set_channel_port_index key=0 u32@0=1040\nqk_set_port_if_index key=1040 u32@0=" +
                    std::to_string(CHAN_IF) + "\n";
    std::string members = "qk_set_channel_members key=0 out=1280", pins;
    for (uint32_t sg = 0; sg < 2; sg++) {
        std::string l = std::to_string(19 + sg), v = std::to_string(VM_LTL[sg]), g = std::to_string(sg);
        s += "qk_set_port_pc_ltl key=" + l + " u32@0=1040\nqk_set_port_sub_grp_id key=" + l + " u32@0=" + g + "\n" +
             "qk_set_num_ports_in_pc key=0 u32@0=" + g + " u32@4=1\n";
        pins += "qk_set_port_pc_ltl_used key=" + v + " u32@0=1040\nqk_set_port_pinned_sub_grp_id key=" + v +
                " u32@0=" + g + "\n";
        members += " u32@" + std::to_string(4 * sg) + "=1 u32@" + std::to_string(128 + 32 * sg) + "=" + l + " u32@" +
                   std::to_string(1152 + 4 * sg) + "=1";
    }
    s += pins;
    calls(s + members + "\n");
    std::string ev = sup("-D FABRIC=0000000200010004000000000002000c000000010003000400000000 -D STATS=" + stats +
                             " -D TOPN=" + topn +
                             " -D PIN1=" + array(2, tlv(30, hex32(1)) + tlv(8, hex32(0))) +
                             " -D PIN2=" + array(2, tlv(30, hex32(1)) + tlv(8, hex32(lveth[0]))),
                         "vimattached.scn");

    auto answer = [&](const char *token) {
        std::vector<std::string> a = lines_with(ev, std::string("rr=0x800000") + token + " ");
        EXPECT_EQ(a.size(), 1u) << ev;
        return a.empty() ? std::vector<uint8_t>() : unhex(syshost::word_value(a[0], "payload"));
    };
    auto entry_counters = [](const std::string &entry) {
        std::vector<std::string> c = values_of(unhex(entry), 17);
        return c.empty() ? std::vector<uint64_t>(24, UINT64_MAX) : counters_of(unhex(c[0]));
    };
    // Read: status 0 and the pings (3 unicast each way; TLVs 21 and 20).
    std::vector<uint8_t> read = answer("71");
    std::vector<std::string> e = values_of(read, 100);
    ASSERT_EQ(e.size(), 1u) << ev;
    EXPECT_EQ(value_of(unhex(e[0]), 11), 0u);
    EXPECT_EQ(value_of(unhex(e[0]), 9), veth[0]);
    EXPECT_EQ(value_of(unhex(e[0]), 8), lveth[0]);
    std::vector<uint64_t> c = entry_counters(e[0]);
    EXPECT_EQ(c[21], 3u);
    EXPECT_EQ(c[20], 3u);
    // Clear and read: counts from 0.
    e = values_of(answer("72"), 100);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(value_of(unhex(e[0]), 11), 0u);
    EXPECT_EQ(entry_counters(e[0])[21], 0u);

    // One push, of both vEths in LTL order, with their counters.
    std::vector<std::string> pushes = lines_with(ev, "opcode=141358 ");
    ASSERT_EQ(pushes.size(), 1u) << "the second request came within 3 s of the push\n" << ev;
    std::vector<uint8_t> push = unhex(syshost::word_value(pushes[0], "payload"));
    EXPECT_EQ(syshost::word_value(pushes[0], "dsap"), "403");
    EXPECT_EQ(value_of(push, 18), 2u);
    std::vector<std::string> pe = values_of(push, 100);
    ASSERT_EQ(pe.size(), 2u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(value_of(unhex(pe[i]), 9), veth[i]);
        EXPECT_EQ(value_of(unhex(pe[i]), 8), veth[i]);
        EXPECT_EQ(value_of(unhex(pe[i]), 11), 0u);
    }
    EXPECT_EQ(entry_counters(pe[0])[21], 3u);
    std::vector<uint64_t> vm2 = entry_counters(pe[1]);
    EXPECT_EQ(vm2[21], 3u) << "the second VM received the echo requests";

    // Top-N over vEths: both, totals of both directions.
    std::vector<std::string> snaps = lines_with(ev, "opcode=141355 ");
    ASSERT_EQ(snaps.size(), 1u) << ev;
    std::vector<uint8_t> snap = unhex(syshost::word_value(snaps[0], "payload"));
    EXPECT_EQ(value_of(snap, 1045), 0x5eedu);
    EXPECT_EQ(value_of(snap, 1029), 1u);
    std::vector<std::string> te = values_of(snap, 1054);
    ASSERT_EQ(te.size(), 2u);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(value_of(unhex(te[i]), 8), veth[i]);
    EXPECT_GE(value_of(unhex(te[1]), 1050), vm2[5] + vm2[8]) << "packets received + sent";
    EXPECT_GE(value_of(unhex(te[1]), 1049), vm2[6] + vm2[9]) << "bytes received + sent";

    // Pinning, one entry a page: the sub-group and the channel.
    for (int i = 0; i < 2; i++) {
        std::vector<uint8_t> pin = answer(i == 0 ? "74" : "75");
        EXPECT_EQ(value_of(pin, 18), 1u);
        std::vector<std::string> pi = values_of(pin, 1005);
        ASSERT_EQ(pi.size(), 1u);
        EXPECT_EQ(value_of(unhex(pi[0]), 1003), lveth[i]);
        EXPECT_EQ(value_of(unhex(pi[0]), 9), veth[i]);
        EXPECT_EQ(value_of(unhex(pi[0]), 41), (uint64_t)i);
        EXPECT_EQ(value_of(unhex(pi[0]), 1004), CHAN_IF);
    }

    // The fabric view: the channel's sub-group i holds its uplink, then VM
    // i's vEth with its name.
    std::vector<uint8_t> fv = answer("76");
    std::vector<std::string> pcs = values_of(fv, 3);
    std::vector<uint8_t> chan;
    for (const std::string &pc : pcs) {
        std::vector<std::string> hdr = values_of(unhex(pc), 12);
        if (!hdr.empty() && value_of(unhex(hdr[0]), 4) == CHAN_IF)
            chan = unhex(pc);
    }
    ASSERT_FALSE(chan.empty()) << syshost::word_value(lines_with(ev, "rr=0x80000076 ").at(0), "payload");
    std::vector<std::string> groups = values_of(chan, 7);
    ASSERT_EQ(groups.size(), 2u);
    for (int i = 0; i < 2; i++) {
        std::vector<uint8_t> g = unhex(groups[(size_t)i]);
        EXPECT_EQ(value_of(g, 8), (uint64_t)i);
        std::vector<std::string> slots = values_of(g, 11);
        ASSERT_EQ(slots.size(), 2u);
        std::vector<uint8_t> vslot = unhex(slots[1]);
        EXPECT_EQ(value_of(vslot, 4), veth[i]);
        dpcall::result info = call("qk_get_port_info key=" + std::to_string(VM_LTL[i]) + " out=1148");
        ASSERT_GE(info.buf1.size(), 1148u);
        std::string name((const char *)info.buf1.data() + 787);
        EXPECT_FALSE(name.empty());
        std::vector<std::string> n = values_of(vslot, 5);
        ASSERT_EQ(n.size(), 1u);
        std::vector<uint8_t> nb = unhex(n[0]);
        EXPECT_EQ(std::string((const char *)nb.data(), strnlen((const char *)nb.data(), nb.size())), name);
    }
}

// Rates the supervisor kept for a vEth and handed back in its attach
// acknowledgement are the port's rates: the acknowledgement's answer and a
// counter request right after it report them as sent, and the data path
// holds one hundred times them; uplinks ignore them. The acknowledgement follows a rate tick so
// that no recomputation falls between it and the reads.
TEST_F(port_stats_attached_host, rates_handed_back_at_attach_read_back_as_the_supervisor_sent_them)
{
    ASSERT_NO_FATAL_FAILURE(attach_vms());
    auto count_314 = [&] {
        dpcall::result r = call("qk_get_dpaop_stats mode=11 in=3a010000 out=4 out2=4");
        uint32_t v = 0;
        if (r.buf2.size() >= 4)
            memcpy(&v, r.buf2.data(), 4);
        return v;
    };
    const uint64_t RATES[4] = {123456, 789, 65432, 321};  // rx bytes, rx packets, tx bytes, tx packets
    uint32_t port = 0;
    if_index_lveth_init(&port, 5, 0, 0);
    uint32_t c0 = count_314();
    auto end = std::chrono::steady_clock::now() + 7s;
    while (count_314() == c0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    uint32_t tick = count_314();
    ASSERT_GT(tick, c0) << "no rate computation within 7 s";
    std::string ev = sup("-D PORTS=2 -D TIMEOUT=15 -D RATES=123456,789,65432,321 -D READ=" + request(0, port),
                         "vimrates.scn");
    dpcall::result rec = call("qk_get_port_stats key=50 out=400");
    bool no_tick = count_314() == tick;
    ASSERT_NE(ev.find("what=step name=acked"), std::string::npos) << ev;
    ASSERT_TRUE(no_tick) << "a rate computation came before the reads\n" << ev;

    // The VMs' vEths take the rates; the uplinks, acknowledged with the same
    // rates, keep theirs.
    std::vector<std::string> answers = lines_with(ev, "what=vim-answer opcode=141347 ");
    ASSERT_EQ(answers.size(), 5u) << ev;
    int veths = 0;
    for (const std::string &a : answers) {
        bool veth = syshost::word_value(a, "ifindex").rfind("0x1b", 0) == 0;
        veths += veth;
        EXPECT_EQ(syshost::word_value(a, "rates"), veth ? "123456,789,65432,321" : "0,0,0,0") << a;
    }
    EXPECT_EQ(veths, 2);

    std::vector<std::string> read = lines_with(ev, "opcode=9004 rr=0x80000046 ");
    ASSERT_EQ(read.size(), 1u) << ev;
    counters c;
    ASSERT_NO_FATAL_FAILURE(decode(syshost::word_value(read[0], "payload"), &c));
    EXPECT_EQ(c.if_index, port);
    EXPECT_EQ(c.by_type[16], RATES[0]);
    EXPECT_EQ(c.by_type[17], RATES[1]);
    EXPECT_EQ(c.by_type[18], RATES[2]);
    EXPECT_EQ(c.by_type[19], RATES[3]);

    // Words 12 and 13 hold the received byte and packet rates, 26 and 27 the
    // sent ones.
    ASSERT_GE(rec.buf1.size(), 400u);
    std::vector<uint64_t> w(50, 0);
    memcpy(w.data(), rec.buf1.data(), 400);
    EXPECT_EQ(w[12], 100 * RATES[0]);
    EXPECT_EQ(w[13], 100 * RATES[1]);
    EXPECT_EQ(w[26], 100 * RATES[2]);
    EXPECT_EQ(w[27], 100 * RATES[3]);
}
