// IGMP snooping in a running hswdpa: hswhost with the four real modules,
// the test supervisor on vmnic0 (hswsup sends VLAN 10 and the snooping
// objects of service access point 312), vmnic1's far end a Linux bridge
// acting as querier, three VMs (namespaces behind taps) on VLAN 10. The
// VMs join with the kernel's own IGMP (v2 and v3); the daemon's snooping
// agent programs the groups, read back from the data path (hswcmd) and
// from the daemon (its debug FIFO); the stream reaches only the members; a
// leave removes a member through the querier's group-specific query and the
// leave timer, or at once with fast leave; a static group of an interface
// from the supervisor reaches its VM; with the querier stopped and the
// daemon's clock moved on (libfaketime) the router port and the dynamic
// members age out, the static one stays until its port leaves the domain.
// Attached and online, the host tells the supervisor of each group it
// creates and deletes. Needs root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/hsw_agents_composite.h"
#include "hostproc.h"
#include "qk_agent.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "syshost.h"
#include "tlvu.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

constexpr int VMS = 3;
constexpr uint32_t VLAN = 10, QUERIER_UPLINK = 19, VM_LTL[VMS] = {50, 51, 52};
constexpr uint32_t IFX = 0x1c000011;  // an interface override whose access VLAN brings VLAN 10 in
constexpr uint32_t VM3_IFX = 0x1c000034;  // VM3's interface, bound to its LTL in the data path
const std::string VLAN_OPS = "vlan=10;intf=" + std::to_string(IFX) + ",access=10";
const char *const VM_MAC[VMS] = {"02:00:00:76:01:01", "02:00:00:76:01:02", "02:00:00:76:01:03"};

// Counts the frames to 01:00:5e:<argv[2]> carrying UDP to port 5000 on
// argv[1]: creates argv[3] once its socket is bound and stops half a second
// after the end marker (a broadcast to UDP port 5001, sent after the
// stream), or 10 s after argv[4] appears without one; prints the count.
const char *const COUNT_STREAM =
    "import os,socket,sys,time\n"
    "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW,socket.htons(3))\n"
    "s.bind((sys.argv[1],0))\n"
    "s.settimeout(0.2)\n"
    "open(sys.argv[3],'w').close()\n"
    "n=0\n"
    "end=time.time()+120\n"
    "done=None\n"
    "while time.time()<end and (done is None or time.time()<done):\n"
    "    if done is None and os.path.exists(sys.argv[4]): done=time.time()+10\n"
    "    try:\n"
    "        f,a=s.recvfrom(2048)\n"
    "    except socket.timeout:\n"
    "        continue\n"
    "    if a[2]==socket.PACKET_OUTGOING or len(f)<38 or f[23]!=17: continue\n"
    "    if f[0:6]==bytes.fromhex('01005e'+sys.argv[2]) and f[36:38]==b'\\x13\\x88': n+=1\n"
    "    if f[0:6]==b'\\xff'*6 and f[36:38]==b'\\x13\\x89':\n"
    "        done=min(done or end,time.time()+0.5)\n"
    "print(n)\n";

class igmp_dpa_host : public syshost::sup_host_test {
protected:
    std::string vm[VMS], tap[VMS], fabric;
    netns::veth_pair qwire;
    syshost::fake_clock clock;
    int seq = 1;
    // The card is of the gateway type (245) from before the querier starts.
    bool qzu = false;

    void SetUp() override
    {
        build();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(start_hswdpa(clock.env()));
        // The daemon up: its debug FIFO answers.
        ASSERT_NE(dpa_show("IGMP Snooping Config:").find("IGMP Snooping Config:"), std::string::npos)
            << hostproc::sh_out("tail -c 3000 " + hsw_host_path("/tmp/hswdpa.out"));

        // VLAN 10 from the supervisor, in the data path while an interface
        // override uses it; the daemon's VLAN agent starts its snooping.
        ASSERT_EQ(update(VLAN_OPS), (std::vector<uint32_t>{0, 0}));
        if (qzu)
            calls("qk_card_set_type u32@0=245 expect=0\n");
        ASSERT_NO_FATAL_FAILURE(vlan_ports());
    }

    // The VMs, the querier's bridge (down), the host with its supervisor
    // wire, configured.
    void build()
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "sysctl"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (!clock.installed())
            GTEST_SKIP() << "libfaketime (faketime) is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("is", "iw"));
        fabric = net.add_namespace("iq");
        qwire = net.add_veth("iqw", fabric);
        ASSERT_FALSE(fabric.empty() || qwire.here.empty());
        std::vector<std::string> more = syshost::uplink("vmnic1", qwire.here, "00:1b:21:aa:bc:76");
        for (int i = 0; i < VMS; i++) {
            vm[i] = net.add_namespace("iv" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
            tap[i] = net.name("it" + std::to_string(i));
            std::vector<std::string> v = syshost::vnic("vm" + std::to_string(i), tap[i], vm[i], VM_MAC[i]);
            more.insert(more.end(), v.begin(), v.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:76", "igmp_dpa.pcap", more));
        for (int i = 0; i < VMS; i++) {
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add 10.76.1." + std::to_string(i + 1) + "/24 dev " + tap[i]), 0);
        }
        // VM1 speaks IGMPv2 only.
        ASSERT_EQ(net.in(vm[0], "sysctl -qw net.ipv4.conf.all.force_igmp_version=2 net.ipv4.conf." + tap[0] +
                                    ".force_igmp_version=2"),
                  0);
        ASSERT_EQ(net.in(fabric, "ip link add br0 type bridge mcast_snooping 1 mcast_querier 1 "
                                 "mcast_igmp_version 3 mcast_query_use_ifaddr 1 mcast_query_interval 300 "
                                 "mcast_startup_query_interval 100 mcast_query_response_interval 200 "
                                 "mcast_last_member_interval 500"),
                  0);
        ASSERT_EQ(net.in(fabric, "ip link set " + qwire.there + " master br0"), 0);
        ASSERT_EQ(net.in(fabric, "ip addr add 10.76.1.100/24 dev br0"), 0);
        ASSERT_NO_FATAL_FAILURE(configure());
    }
    // The querier's uplink and the VMs' ports in VLAN 10's domain, the
    // querier up.
    void vlan_ports()
    {
        uint32_t bd = hwbd_of(VLAN);
        ASSERT_NE(bd, 0u);
        for (uint32_t ltl : {QUERIER_UPLINK, VM_LTL[0], VM_LTL[1], VM_LTL[2]})
            calls(syshost::access_script(ltl, VLAN) + "qk_add_bd_port key=" + std::to_string(bd) +
                  " u32@0=" + std::to_string(ltl) + "\n");
        ASSERT_EQ(net.in(fabric, "ip link set br0 up"), 0);
    }

    void TearDown() override
    {
        if (dpa >= 0 && HasFailure())
            std::fprintf(stderr, "%s\n",
                         hostproc::sh_out("grep -i igmp " + hsw_host_path("/tmp/hswdpa.out") + " | tail -40").c_str());
        sup_host_test::TearDown();
    }

    // One configuration update (cdmcfg.py words, ";" between them): the
    // statuses of its answer's records, in order.
    std::vector<uint32_t> update(const std::string &ops)
    {
        static int token = 0x70;
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string ev = hostproc::sh_out(
            "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there + " --mac " +
            syshost::SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + syshost::HOST_MAC +
            " -D TOKEN=" + std::to_string(++token) + " -D SEQ=" + std::to_string(seq) + " -D 'OPS=" + ops +
            "' -D TIMEOUT=30 " + dir + "/scenarios/vlancfg.scn 2>&1");
        seq += 64;
        std::istringstream in(ev);
        for (std::string l; std::getline(in, l);) {
            if (l.find("what=hzq") == std::string::npos || l.find("saddr=0x602 ") == std::string::npos ||
                l.find("opcode=235522 ") == std::string::npos || l.find("rr=0x8") == std::string::npos)
                continue;
            return statuses(syshost::word_value(l, "payload"));
        }
        ADD_FAILURE() << "no answer: " << ev;
        return {};
    }
    // The statuses of an update's answer (records 15, each with TLV 3).
    static std::vector<uint32_t> statuses(const std::string &hex)
    {
        std::vector<uint8_t> a;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            a.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
        auto be = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; i++)
                v = v << 8 | a[at + i];
            return v;
        };
        std::vector<uint32_t> out;
        size_t at = 4;
        for (uint32_t i = 0, n = a.size() >= 4 ? be(0, 4) : 0; i < n && at + 4 <= a.size(); i++) {
            uint32_t t = be(at, 2), l = be(at + 2, 2);
            if (at + 4 + l > a.size())
                break;
            if (t == 15)
                for (size_t r = at + 8, k = 0, m = be(at + 4, 4); k < m && r + 4 <= at + 4 + l; k++) {
                    if (be(r, 2) == 3 && be(r + 2, 2) == 4)
                        out.push_back(be(r + 4, 4));
                    r += 4 + be(r + 2, 2);
                }
            at += 4 + l;
        }
        return out;
    }

    // The daemon's "show igmp" through its debug FIFO (until head shows).
    std::string dpa_show(const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, "show igmp", head);
    }
    // The daemon's record of VLAN 10's group, "" without one: its members
    // as "show igmp" lists them ("18 (v3, -2s), 50 (v2, -1s), ", tracked
    // sources between them).
    std::string dpa_members(const std::string &group)
    {
        std::string s = dpa_show("IGMP Snooping Config:");
        size_t at = s.find("BD 10:\n");
        if (at == std::string::npos)
            return "";
        size_t end = s.find("\nBD ", at + 1);
        size_t g = s.find("    " + group + ", members: ", at);
        if (g == std::string::npos || g > end)
            return "";
        // Up to the next group's line (a member's tracking lines come between).
        g = s.find("members: ", g) + 9;
        size_t stop = g;
        while ((stop = s.find('\n', stop)) != std::string::npos && stop + 5 < s.size() &&
               !(s.compare(stop + 1, 4, "    ") == 0 && isdigit((unsigned char)s[stop + 5])) && s[stop + 1] != '\n')
            stop++;
        return s.substr(g, stop == std::string::npos ? std::string::npos : stop - g);
    }
    // The member LTLs of a group's record in the data path ("" without one).
    static std::string dp_members(const std::string &group)
    {
        std::string show = netns::output(hostproc::build_dir() + "/bin/hswcmd 'show igmp 10 detail' 2>&1");
        size_t at = show.find("Group " + group + ",");
        if (at == std::string::npos)
            return "";
        at = show.find("Members: ", at);
        if (at == std::string::npos)
            return "";
        return show.substr(at + 9, show.find('\n', at) - at - 9);
    }
    bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds limit)
    {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            if (pred())
                return true;
            std::this_thread::sleep_for(300ms);
        }
        return pred();
    }
    static bool has_member(const std::string &members, uint32_t ltl)
    {
        std::string l = std::to_string(ltl) + " (";
        return members.compare(0, l.size(), l) == 0 || members.find(", " + l) != std::string::npos;
    }
    // Seconds since a member's last report ("18 (v3, -2s)"), -1 without it.
    static int member_age(const std::string &members, uint32_t ltl)
    {
        std::string l = std::to_string(ltl) + " (";
        size_t at = members.compare(0, l.size(), l) == 0 ? 0 : members.find(", " + l);
        if (at == std::string::npos || (at = members.find(", -", at + 1)) == std::string::npos)
            return -1;
        return atoi(members.c_str() + at + 3);
    }

    // The stream's frames each VM saw while the fabric sent 5 datagrams to
    // the group (mac: the last three bytes of the group's MAC).
    std::vector<int> stream_counts(const std::string &dst_ip, const std::string &mac)
    {
        std::vector<std::string> outs(VMS);
        std::vector<std::thread> readers;
        hsw_host_mkdirs("/tmp/count_stream.py");
        std::string script = hsw_host_path("/tmp/count_stream.py");
        FILE *f = fopen(script.c_str(), "w");
        fputs(COUNT_STREAM, f);
        fclose(f);
        // Each reader marks its socket bound; the stream starts once all
        // are, and they stop half a second after its end marker, which
        // takes the stream's path behind it.
        std::string done = hsw_host_path("/tmp/count_stream.done");
        unlink(done.c_str());
        std::vector<std::string> ready(VMS);
        for (int i = 0; i < VMS; i++) {
            ready[i] = hsw_host_path(("/tmp/count_stream.ready" + std::to_string(i)).c_str());
            unlink(ready[i].c_str());
        }
        for (int i = 0; i < VMS; i++)
            readers.emplace_back([&, i] {
                outs[i] = netns::output("ip netns exec " + vm[i] + " python3 " + script + " " + tap[i] + " " + mac +
                                        " " + ready[i] + " " + done);
            });
        EXPECT_TRUE(eventually(
            [&] {
                for (const std::string &r : ready)
                    if (access(r.c_str(), F_OK) != 0)
                        return false;
                return true;
            },
            60s))
            << "the stream readers bound their sockets";
        net.in(fabric, "python3 -c \"import socket,time\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                       "s.setsockopt(socket.IPPROTO_IP,socket.IP_MULTICAST_IF,socket.inet_aton('10.76.1.100'))\n"
                       "s.setsockopt(socket.SOL_SOCKET,socket.SO_BROADCAST,1)\n"
                       "[(s.sendto(b'x'*64,('" +
                           dst_ip + "',5000)),time.sleep(0.1)) for i in range(5)]\n"
                                    "s.sendto(b'end',('10.76.1.255',5001))\"");
        fclose(fopen(done.c_str(), "w"));
        for (std::thread &t : readers)
            t.join();
        std::vector<int> n;
        for (const std::string &o : outs)
            n.push_back(o.empty() ? -1 : atoi(o.c_str()));
        return n;
    }
};

class igmp_qzu_host : public igmp_dpa_host {
protected:
    igmp_qzu_host() { qzu = true; }
};

// On the gateway card type the data path does not snoop: the querier's
// queries and a VM's join are forwarded, but none reaches the daemon, which
// learns neither the router port nor the group (on another card the router
// port is there within 10 s, as the test below shows).
TEST_F(igmp_qzu_host, a_gateway_card_hands_the_daemon_no_igmp_frame)
{
    ASSERT_EQ(update("igmp=0"), std::vector<uint32_t>{0});
    ASSERT_NE(dpa_show("BD 10:").find("Global Config:\n  IGMP Snoping ON\n"), std::string::npos);
    ASSERT_EQ(net.in(vm[0], "ip addr add 239.1.1.1/32 dev " + tap[0] + " autojoin"), 0);
    EXPECT_FALSE(eventually(
        [&] { return !dpa_members("0.0.0.0").empty() || !dpa_members("239.1.1.1").empty(); }, 12s))
        << dpa_show("BD 10:");
    EXPECT_EQ(dp_members("239.1.1.1"), "");
}

TEST_F(igmp_dpa_host, the_daemon_snoops_kernel_joins_programs_the_members_and_ages_them_out)
{
    // The supervisor's global snooping object: link-local suppression off
    // (word 0x02), and on again (word 0).
    ASSERT_EQ(update("igmp=0x02"), std::vector<uint32_t>{0});
    EXPECT_NE(dpa_show("BD 10:").find("Global Config:\n  IGMP Snoping ON\n  Link-local group suppression: OFF\n"),
              std::string::npos);
    ASSERT_EQ(update("igmp=0"), std::vector<uint32_t>{0});
    EXPECT_NE(dpa_show("BD 10:").find("Global Config:\n  IGMP Snoping ON\n  Link-local group suppression: ON\n"),
              std::string::npos);

    // The querier's general query makes the querier's uplink the router port.
    ASSERT_TRUE(eventually([&] { return has_member(dpa_members("0.0.0.0"), QUERIER_UPLINK); }, 10s))
        << dpa_show("BD 10:");
    // VM1 joins with IGMPv2, VM2 with IGMPv3.
    ASSERT_EQ(net.in(vm[0], "ip addr add 239.1.1.1/32 dev " + tap[0] + " autojoin"), 0);
    ASSERT_EQ(net.in(vm[1], "ip addr add 239.1.1.1/32 dev " + tap[1] + " autojoin"), 0);
    // The members as read when both were there (a later read through the
    // FIFO may come back empty on a loaded machine).
    std::string m;
    ASSERT_TRUE(eventually(
        [&] {
            m = dpa_members("239.1.1.1");
            return has_member(m, VM_LTL[0]) && has_member(m, VM_LTL[1]);
        },
        10s))
        << dpa_show("BD 10:");
    EXPECT_NE(m.find("50 (v2,"), std::string::npos) << m;
    EXPECT_NE(m.find("51 (v3,"), std::string::npos) << m;
    EXPECT_FALSE(has_member(m, VM_LTL[2])) << m;
    // The data path holds the group with VM1, VM2 and the router port.
    EXPECT_TRUE(eventually([&] { return dp_members("239.1.1.1") == "19, 50, 51"; }, 20s)) << dp_members("239.1.1.1");

    // The stream reaches VM1 and VM2, not VM3; a group nobody joined
    // reaches no VM.
    EXPECT_EQ(stream_counts("239.1.1.1", "010101"), (std::vector<int>{5, 5, 0}));
    EXPECT_EQ(stream_counts("239.9.9.9", "090909"), (std::vector<int>{0, 0, 0}));

    // The supervisor turns explicit tracking off (fast leave stays off):
    // VM1's leave brings the querier's group-specific query (its 5 s
    // response time gives the members a leave timer of 10 s), VM2 answers
    // it, and the leave timer removes VM1.
    ASSERT_EQ(update("igmp-vlan=10,cfg=0x08"), std::vector<uint32_t>{0});
    EXPECT_NE(dpa_show("BD 10:").find("  IGMPv3 Explicit Tracking: OFF\n"), std::string::npos);
    auto left = std::chrono::steady_clock::now();
    ASSERT_EQ(net.in(vm[0], "ip addr del 239.1.1.1/32 dev " + tap[0]), 0);
    EXPECT_TRUE(eventually([&] { return !has_member(dpa_members("239.1.1.1"), VM_LTL[0]); }, 40s));
    EXPECT_GE(std::chrono::steady_clock::now() - left, 8s) << "VM1 went before its leave timer";
    EXPECT_TRUE(has_member(dpa_members("239.1.1.1"), VM_LTL[1]));
    EXPECT_TRUE(eventually([&] { return dp_members("239.1.1.1") == "19, 51"; }, 20s)) << dp_members("239.1.1.1");
    EXPECT_EQ(stream_counts("239.1.1.1", "010101"), (std::vector<int>{0, 5, 0}));

    // Fast leave on from the supervisor: VM1's next leave removes it at once
    // (well before a leave timer of 10 s).
    ASSERT_EQ(update("igmp-vlan=10,cfg=0x0c"), std::vector<uint32_t>{0});
    EXPECT_NE(dpa_show("BD 10:").find("  IGMPv2 Fast Leave: ON\n"), std::string::npos);
    ASSERT_EQ(net.in(vm[0], "ip addr add 239.1.1.1/32 dev " + tap[0] + " autojoin"), 0);
    ASSERT_TRUE(eventually([&] { return has_member(dpa_members("239.1.1.1"), VM_LTL[0]); }, 10s));
    ASSERT_EQ(net.in(vm[0], "ip addr del 239.1.1.1/32 dev " + tap[0]), 0);
    EXPECT_TRUE(eventually([&] { return !has_member(dpa_members("239.1.1.1"), VM_LTL[0]); }, 5s));

    // A static group of VM3's interface from the supervisor: VM3 gets the
    // stream without joining.
    calls("qk_pixm_gltl_set_lltl key=" + std::to_string(VM3_IFX) + " u32@0=" + std::to_string(VM_LTL[2]) + "\n");
    ASSERT_EQ(update("intf=" + std::to_string(VM3_IFX) + ",igmp-static=10/239.1.1.1"), std::vector<uint32_t>{0});
    EXPECT_TRUE(eventually([&] { return has_member(dpa_members("239.1.1.1"), VM_LTL[2]); }, 20s))
        << dpa_show("BD 10:");
    EXPECT_TRUE(eventually([&] { return dp_members("239.1.1.1") == "19, 51, 52"; }, 20s)) << dp_members("239.1.1.1");
    EXPECT_EQ(stream_counts("239.1.1.1", "010101"), (std::vector<int>{0, 5, 5}));

    // The querier stops; once the daemon has heard no query for 5 s (the
    // query interval is 3 s, the members answer within 2 s), 301 s later on
    // its clock the router port ages out and the dynamic members with it, in
    // the daemon and in the data path; the static member stays.
    ASSERT_EQ(net.in(fabric, "ip link set br0 type bridge mcast_querier 0"), 0);
    ASSERT_TRUE(eventually([&] { return member_age(dpa_members("0.0.0.0"), QUERIER_UPLINK) >= 5; }, 30s))
        << dpa_show("BD 10:");
    clock.set_offset(301);
    EXPECT_TRUE(eventually(
        [&] {
            std::string m = dpa_members("239.1.1.1");
            return dpa_members("0.0.0.0").empty() && !has_member(m, VM_LTL[1]) && has_member(m, VM_LTL[2]);
        },
        20s))
        << dpa_show("BD 10:");
    EXPECT_TRUE(eventually([&] { return dp_members("239.1.1.1") == "52"; }, 20s)) << dp_members("239.1.1.1");

    // The querier back (the data path tells the agent of a port leaving only
    // while the domain has its router group), VM3's port leaves the domain
    // (it stops forwarding VLAN 10): its static group goes with it.
    ASSERT_EQ(net.in(fabric, "ip link set br0 type bridge mcast_querier 1"), 0);
    ASSERT_TRUE(eventually([&] { return has_member(dpa_members("0.0.0.0"), QUERIER_UPLINK); }, 30s))
        << dpa_show("BD 10:");
    calls("qk_set_port_cbl_state key=" + std::to_string(VM_LTL[2]) + " u16@0=10 u8@2=0 u16@4=0\n");
    // (VM2, still joined, answers the querier again.)
    EXPECT_TRUE(eventually([&] { return !has_member(dpa_members("239.1.1.1"), VM_LTL[2]); }, 30s))
        << dpa_show("BD 10:");
    EXPECT_TRUE(eventually([&] { return dp_members("239.1.1.1") == "19, 51"; }, 30s)) << dp_members("239.1.1.1");
}

// The same host attached to the test supervisor and online: a VM's kernel
// join and leave reach the supervisor as group updates (38919, kinds 1 and
// 2), decoded by the host's own message codec.
class igmp_sup_updates : public igmp_dpa_host {
protected:
    void SetUp() override
    {
        build();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_agent_init(0), 0);  // the codec's heap
        // The host gets its module number; the one-time clean-up after it
        // resets the ports, so the control path comes again.
        auto run = std::async(std::launch::async, [this] { return sup("attach", ""); });
        ASSERT_TRUE(sup_ready()) << run.get();
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        std::string ev = run.get();
        ASSERT_NE(ev.find("what=step name=answered"), std::string::npos) << ev;
    }
    void TearDown() override
    {
        igmp_dpa_host::TearDown();
        if (qk_agent_heap) {
            qk_agent_exit();
            qk_mempool_exit(1);
            qk_heap_exit(1);
        }
    }
    std::string sup(const std::string &scenario, const std::string &defines)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                wire.there + " --mac " + syshost::SUP_MAC + " --pcap " + pcap + " -D READY=" + pcap +
                                ".ready -D MODULE=5 -D TIMEOUT=15 -D HOST=0x0602 -D HOST_MAC=" + syshost::HOST_MAC +
                                " " + defines + " " + dir + "/scenarios/" + scenario + ".scn 2>&1");
    }
    static bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }
    struct update_rec {
        uint16_t kind;
        uint16_t vlan;
        uint32_t group;
        bool operator==(const update_rec &) const = default;
    };
    // The host's group updates in the supervisor's events, decoded.
    static std::vector<update_rec> updates(const std::string &ev)
    {
        std::vector<update_rec> out;
        std::istringstream in(ev);
        for (std::string l; std::getline(in, l);) {
            if (l.find("what=hzq") == std::string::npos || l.find("saddr=0x602 ") == std::string::npos ||
                l.find(" opcode=38919 ") == std::string::npos)
                continue;
            EXPECT_EQ(syshost::word_value(l, "dsap"), "312") << l;
            std::string h = syshost::word_value(l, "payload");
            std::vector<uint8_t> b;
            for (size_t i = 0; i + 1 < h.size(); i += 2)
                b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
            hsw_agents_snoop_offload_group_payld_t *p = nullptr;
            if (hsw_agents_snoop_offload_group_payld_to_struct(&p, b.data(), (int)b.size(), 0) != 0) {
                ADD_FAILURE() << "undecodable: " << l;
                continue;
            }
            if (p->hdr.oper == 3) {
                out.push_back({3, 0, 0});
            } else {
                EXPECT_EQ(p->hdr.num_groups, 1) << l;
                auto *g = (hsw_agents_snoop_offload_group_info_t *)((uint8_t *)p + sizeof(p->hdr));
                if (p->hdr.num_groups >= 1)
                    out.push_back({p->hdr.oper, g->vlan, g->group});
            }
            tlvu_free(p);
        }
        return out;
    }
};

TEST_F(igmp_sup_updates, a_vms_kernel_join_and_leave_reach_the_supervisor)
{
    // Online, with VLAN 10 and fast leave from this supervisor; it stays
    // online and records the host's messages until DONE exists.
    std::string online = pcap + ".online", done = pcap + ".done";
    std::string defs = "-D ONLINE=" + online + " -D DONE=" + done + " -D LIMIT=60 -D TOKEN=0x71 -D SEQ=1 -D 'OPS=" +
                       VLAN_OPS + ";igmp-vlan=10,cfg=0x0c'";
    auto run = std::async(std::launch::async, [this, defs] { return sup("igmpupd", defs); });
    bool up = eventually([&] { return exists(online); }, 40s);
    if (!up) {
        hostproc::sh_out("touch " + done);
        FAIL() << run.get() << hostproc::hostlog();
    }
    auto finish = [&] {
        hostproc::sh_out("touch " + done);
        return run.get();
    };
    ASSERT_NO_FATAL_FAILURE(vlan_ports());
    bool router = eventually([&] { return has_member(dpa_members("0.0.0.0"), QUERIER_UPLINK); }, 10s);
    ASSERT_TRUE(router) << dpa_show("BD 10:") << finish();
    // VM1 joins with its kernel's IGMPv2 and leaves again (fast leave).
    ASSERT_EQ(net.in(vm[0], "ip addr add 239.1.1.1/32 dev " + tap[0] + " autojoin"), 0);
    bool joined = eventually([&] { return dp_members("239.1.1.1") == "19, 50"; }, 10s);
    EXPECT_TRUE(joined) << dpa_show("BD 10:");
    ASSERT_EQ(net.in(vm[0], "ip addr del 239.1.1.1/32 dev " + tap[0]), 0);
    EXPECT_TRUE(eventually([&] { return dpa_members("239.1.1.1").empty(); }, 5s)) << dpa_show("BD 10:");
    std::this_thread::sleep_for(500ms);
    std::string ev = finish();
    ASSERT_NE(ev.find("what=step name=done"), std::string::npos) << ev;
    EXPECT_NE(ev.find("what=step name=configured"), std::string::npos) << ev;

    // The complete state at the insertion end, then the querier's router
    // group and VM1's group: created (kind 1) and gone (kind 2), each once.
    std::vector<update_rec> u = updates(ev);
    const uint32_t g239 = 0xef010101;  // 239.1.1.1
    std::vector<update_rec> want = {{3, 0, 0}, {1, (uint16_t)VLAN, 0}, {1, (uint16_t)VLAN, g239},
                                    {2, (uint16_t)VLAN, g239}};
    EXPECT_EQ(u.size(), want.size());
    for (size_t i = 0; i < u.size() && i < want.size(); i++)
        EXPECT_TRUE(u[i] == want[i]) << i << ": kind " << u[i].kind << " vlan " << u[i].vlan << " group 0x"
                                     << std::hex << u[i].group;
}

}  // namespace
