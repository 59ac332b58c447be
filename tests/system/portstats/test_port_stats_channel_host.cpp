// Port-channel counters and the VIM component's statistics, top-N and
// pinning requests on a running hswhost with the four real modules and
// hswdpa: two uplinks on veth pairs whose far ends sit in a "fabric"
// namespace are made one channel (LTL 1040, one uplink per sub-group)
// through the data path's call interface; the fabric sends frames into each
// uplink and the test supervisor reads and clears the channel and its
// members. Needs root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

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

constexpr uint32_t PC_LTL = 1040, CHAN_IF = 0x16000000 | 7;
constexpr uint32_t MEMBER[2] = {19, 20};
const char *const MEMBER_MAC[2] = {"00:1b:21:aa:bb:41", "00:1b:21:aa:bb:42"};
// Frames the fabric sends into each member.
constexpr int SENT[2] = {5, 3};

// A 9004 request: operation (TLV 2) and interface index (TLV 3).
std::string request(uint8_t op, uint32_t if_index)
{
    char h[3];
    snprintf(h, sizeof h, "%02x", op);
    return array(2, tlv(2, h) + tlv(3, hex32(if_index)));
}

uint32_t member_if(int i)
{
    uint32_t v = 0;
    if_index_hsw_eth_init(&v, 5, (uint8_t)(MEMBER[i] - 18), 0);
    return v;
}

// The counters of a 9004 answer by TLV type.
std::vector<uint64_t> counters(const std::string &hex)
{
    std::vector<uint8_t> b = unhex(hex);
    std::vector<uint64_t> by_type(24, UINT64_MAX);
    EXPECT_EQ(b.size(), 248u) << hex;
    if (b.size() != 248)
        return by_type;
    for (size_t i = 0; i < 19; i++) {
        size_t at = 20 + i * 12;
        by_type.at(be(b, at, 2)) = be(b, at + 4, 8);
    }
    return by_type;
}

}  // namespace

class port_stats_channel_host : public syshost::sup_host_test {
protected:
    std::string fab;
    netns::veth_pair up[2];

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (hostproc::sh_out("/usr/bin/python3 -c 'import scapy.all; print(\"yes\")' 2>/dev/null").find("yes") ==
            std::string::npos)
            GTEST_SKIP() << "scapy is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("cs", "cw"));
        fab = net.add_namespace("cfb");
        ASSERT_FALSE(fab.empty());
        net.in(fab, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        std::vector<std::string> more;
        for (int i = 0; i < 2; i++) {
            up[i] = net.add_veth("cu" + std::to_string(i), fab);
            ASSERT_FALSE(up[i].here.empty());
            net.in(fab, "sysctl -qw net.ipv6.conf." + up[i].there + ".disable_ipv6=1");
            std::vector<std::string> o = syshost::uplink("vmnic" + std::to_string(i + 1), up[i].here, MEMBER_MAC[i]);
            more.insert(more.end(), o.begin(), o.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:40", "portchan.pcap", more));
        ASSERT_NO_FATAL_FAILURE(configure());
        calls(syshost::bridge_domain_script(100));
        ASSERT_NO_FATAL_FAILURE(channel());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        ASSERT_TRUE(hswdpa_ready()) << hostproc::hostlog();
        // The daemon clears the data path's global-to-local table as it
        // starts: the channel's interface is bound to its LTL after that.
        calls("qk_pixm_gltl_set_lltl key=" + std::to_string(CHAN_IF) + " u32@0=" + std::to_string(PC_LTL) + "\n");
    }

    // Channel 7 at LTL 1040 with member i alone in sub-group i, both members
    // access ports of VLAN 100.
    void channel()
    {
        std::string pc = std::to_string(PC_LTL);
        std::string s = "qk_create_port key=" + pc + " u32@0=3\n" + "qk_set_port_pc_entry_index key=" + pc +
                        " u32@0=0\n" + "qk_set_channel_port_index key=0 u32@0=" + pc + "\n" +
                        "qk_set_port_if_index key=" + pc + " u32@0=" + std::to_string(CHAN_IF) + "\n";
        std::string members = "qk_set_channel_members key=0 out=1280";
        for (uint32_t sg = 0; sg < 2; sg++) {
            std::string l = std::to_string(MEMBER[sg]);
            s += syshost::access_script(MEMBER[sg], 100);
            s += "qk_set_port_pc_ltl key=" + l + " u32@0=" + pc + "\n";
            s += "qk_set_port_sub_grp_id key=" + l + " u32@0=" + std::to_string(sg) + "\n";
            members += " u32@" + std::to_string(128 + 32 * sg) + "=" + l;
        }
        s += members + "\n";
        for (uint32_t sg = 0; sg < 2; sg++)
            s += "qk_set_num_ports_in_pc key=0 u32@0=" + std::to_string(sg) + " u32@4=1\n";
        calls(s);
    }

    std::string sup(const std::string &scenario, const std::string &defines)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                wire.there + " --mac " + syshost::SUP_MAC + " --pcap " + pcap + " -D READY=" + pcap +
                                ".ready -D HOST=0x0602 -D HOST_MAC=" + syshost::HOST_MAC + " -D SECONDS=2 " +
                                defines + " " + dir + "/scenarios/" + scenario + " 2>&1");
    }
};

// The channel's read sums its members; clearing a member keeps the
// channel's totals; clearing the channel zeroes its own reading only: the
// members keep theirs. What the members received is what the fabric's ends
// sent.
TEST_F(port_stats_channel_host, the_channel_sums_its_members_and_each_clear_keeps_the_others_counts)
{
    std::string py = hsw_host_path("/tmp") + "/portchan_mix.py";
    FILE *f = fopen(py.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("import sys\n"
          "from scapy.all import Ether, IP, UDP, sendp\n"
          "sendp([Ether(src='02:00:00:27:00:0'+sys.argv[2], dst='ff:ff:ff:ff:ff:ff')/IP(src='10.27.0.9', "
          "dst='10.27.0.255')/UDP(dport=9)/(b'c' * 30)] * int(sys.argv[3]), iface=sys.argv[1], verbose=0)\n",
          f);
    fclose(f);
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(net.in(fab, "/usr/bin/python3 " + py + " " + up[i].there + " " + std::to_string(i + 1) + " " +
                                  std::to_string(SENT[i])),
                  0);
    std::this_thread::sleep_for(300ms);
    uint64_t sent_bytes[2];
    for (int i = 0; i < 2; i++) {
        std::string js = hostproc::sh_out("ip netns exec " + fab + " ip -s -j link show " + up[i].there);
        size_t at = js.find("\"tx\"");
        ASSERT_NE(at, std::string::npos) << js;
        size_t b = js.find("\"bytes\":", at);
        size_t p = js.find("\"packets\":", at);
        sent_bytes[i] = std::stoull(js.substr(b + 8));
        ASSERT_EQ(std::stoull(js.substr(p + 10)), (uint64_t)SENT[i]) << js;
    }

    std::string ev = sup("portchan.scn", "-D READ_PC=" + request(0, CHAN_IF) + " -D CLEAR_PC=" + request(1, CHAN_IF) +
                                             " -D READ_M1=" + request(0, member_if(0)) +
                                             " -D CLEAR_M1=" + request(1, member_if(0)) +
                                             " -D READ_M2=" + request(0, member_if(1)));
    auto answer = [&](const char *token) {
        std::vector<std::string> a = lines_with(ev, std::string("opcode=9004 rr=0x800000") + token + " ");
        EXPECT_EQ(a.size(), 1u) << ev;
        return a.empty() ? std::string() : syshost::word_value(a[0], "payload");
    };
    // TLV types: 5 received packets, 6 received bytes, 15 received broadcasts.
    std::vector<uint64_t> pc = counters(answer("51")), m1 = counters(answer("52")), m2 = counters(answer("53"));
    EXPECT_EQ(m1[5], (uint64_t)SENT[0]);
    EXPECT_EQ(m1[6], sent_bytes[0]);
    EXPECT_EQ(m2[5], (uint64_t)SENT[1]);
    EXPECT_EQ(m2[6], sent_bytes[1]);
    for (uint16_t t : {5, 6, 15, 8, 9})
        EXPECT_EQ(pc[t], m1[t] + m2[t]) << "type " << t << ": the channel sums its members";

    EXPECT_EQ(answer("54"), "") << "a clear is answered empty";
    std::vector<uint64_t> pc_after_member = counters(answer("55"));
    EXPECT_EQ(pc_after_member[5], pc[5]) << "a member's clear keeps the channel's totals";
    EXPECT_EQ(pc_after_member[6], pc[6]);

    EXPECT_EQ(answer("56"), "");
    std::vector<uint64_t> pc_cleared = counters(answer("57")), m1_now = counters(answer("58")),
                          m2_now = counters(answer("59"));
    EXPECT_EQ(m1_now[5], 0u) << "the cleared member counts from 0";
    EXPECT_EQ(m2_now[5], m2[5]) << "the channel's clear keeps the members' counts";
    EXPECT_EQ(m2_now[6], m2[6]);
    EXPECT_EQ(pc_cleared[5], 0u) << "the channel's clear zeroes its own reading";
    EXPECT_EQ(pc_cleared[6], 0u);
}

// With no interface acknowledged on the host: listed interfaces answer "no
// attach record" (base + 0x0c) with zero counters; a top-N collection of
// interval 0 sends one final snapshot, one of 3 s a first snapshot at once
// and the final one 3 s later, its duplicate and an unknown cancel send
// nothing, a cancelled one no final snapshot; a pinning page and an
// undecodable request both answer count 0.
TEST_F(port_stats_channel_host, vim_requests_answer_per_entry_and_top_n_snapshots_follow_their_interval)
{
    std::string entry = array(2, tlv(9, hex32(CHAN_IF)) + tlv(8, hex32(CHAN_IF)));
    uint32_t veth = 0, lveth = 0;
    if_index_veth_init(&veth, 4097, 0);
    if_index_lveth_init(&lveth, 5, 0, 0);
    std::string entry2 = array(2, tlv(9, hex32(veth)) + tlv(8, hex32(lveth)));
    auto stats = [](const std::string &e) { return array(3, tlv(18, hex32(1)) + tlv(1043, "00") + tlv(99, e)); };
    auto topn = [](uint32_t cookie, uint16_t interval, uint8_t kind, uint8_t cancel) {
        char i[5], k[3], c[3];
        snprintf(i, sizeof i, "%04x", interval);
        snprintf(k, sizeof k, "%02x", kind);
        snprintf(c, sizeof c, "%02x", cancel);
        return array(4, tlv(1045, hex32(cookie)) + tlv(1046, i) + tlv(1047, k) + tlv(1048, c));
    };
    // The supervisor's node-id answer takes the host online; the data path's
    // clean-up that follows the first one drops the control path and the
    // channel, which are set up again.
    std::string online = sup("attach.scn", "-D MODULE=5 -D TIMEOUT=8");
    ASSERT_NE(online.find("what=nodeid-answer"), std::string::npos) << online;
    std::this_thread::sleep_for(500ms);
    ASSERT_NO_FATAL_FAILURE(configure());
    calls(syshost::bridge_domain_script(100));
    ASSERT_NO_FATAL_FAILURE(channel());
    std::string ev =
        sup("vimstats.scn", "-D STATS_READ=" + stats(entry) + " -D STATS_CLEAR=" + stats(entry2) + " -D TOPN_ONCE=" + topn(0xA1, 0, 255, 0) +
                                " -D TOPN_INTERVAL=" + topn(0xB2, 3, 28, 0) +
                                " -D TOPN_CANCEL_UNKNOWN=" + topn(0xD4, 0, 255, 1) +
                                " -D TOPN_LATER=" + topn(0xC3, 2, 255, 0) + " -D TOPN_LATER_CANCEL=" +
                                topn(0xC3, 0, 255, 1) + " -D PINNING=" + array(2, tlv(30, hex32(2)) + tlv(8, hex32(0))) +
                                " -D PINNING_BAD=" + array(3, tlv(30, hex32(2))) + " -D EARLY=2");

    // Statistics: the entry with its indexes, "no attach record" and zero
    // counters; then no push (the host has no vEth with an index).
    for (const char *token : {"61", "62"}) {
        std::vector<std::string> a = lines_with(ev, std::string("rr=0x800000") + token + " ");
        ASSERT_EQ(a.size(), 1u) << ev;
        std::vector<uint8_t> b = unhex(syshost::word_value(a[0], "payload"));
        EXPECT_EQ(value_of(b, 18), 1u);
        std::vector<std::string> entries = values_of(b, 100);
        ASSERT_EQ(entries.size(), 1u);
        std::vector<uint8_t> e = unhex(entries[0]);
        EXPECT_EQ(value_of(e, 9), token[1] == '1' ? CHAN_IF : veth);
        EXPECT_EQ(value_of(e, 8), token[1] == '1' ? CHAN_IF : lveth);
        EXPECT_EQ(value_of(e, 11), 0x418f000cu);
        std::vector<std::string> c = values_of(e, 17);
        ASSERT_EQ(c.size(), 1u);
        std::vector<uint8_t> counters = unhex(c[0]);
        ASSERT_EQ(counters.size(), 232u);
        for (size_t i = 0; i < 19; i++)
            EXPECT_EQ(be(counters, 4 + 12 * i + 4, 8), 0u) << "counter " << i;
    }
    EXPECT_TRUE(lines_with(ev, "opcode=141358 ").empty()) << ev;

    // Top-N snapshots, in the order they came, framed by the steps.
    std::vector<std::string> order;
    std::istringstream in(ev);
    for (std::string l; std::getline(in, l);) {
        if (l.find("what=step") != std::string::npos) {
            if (syshost::word_value(l, "name") != "sent")
                order.push_back("step " + syshost::word_value(l, "name"));
            continue;
        }
        if (l.find("opcode=141355 ") == std::string::npos)
            continue;
        std::vector<uint8_t> b = unhex(syshost::word_value(l, "payload"));
        char d[64];
        snprintf(d, sizeof d, "%llx flags=%llu count=%llu", (unsigned long long)value_of(b, 1045),
                 (unsigned long long)value_of(b, 1029), (unsigned long long)value_of(b, 18));
        order.push_back(d);
        EXPECT_EQ(syshost::word_value(l, "rr"), "0x00000000");
    }
    std::vector<std::string> want = {"a1 flags=1 count=0", "b2 flags=0 count=0", "c3 flags=0 count=0",
                                     "step early", "b2 flags=1 count=0", "step due"};
    EXPECT_EQ(order, want) << ev;

    // Pinning: count 0 for the page and for the undecodable request.
    for (const char *token : {"69", "6a"}) {
        std::vector<std::string> a = lines_with(ev, std::string("rr=0x800000") + token + " ");
        ASSERT_EQ(a.size(), 1u) << ev;
        EXPECT_EQ(syshost::word_value(a[0], "payload"), "000000010012000400000000");
    }
}
