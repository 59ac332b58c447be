// IGMP snooping on a running hswhost with the real modules: three VMs
// (namespaces behind taps) and an uplink whose far end is a Linux bridge
// acting as querier, all on VLAN 10. The multicast agent runs in this
// process as the daemon runs it (the data path's call channel, its
// notifications read from the first control-packet device, helper thread 3)
// and the VLAN entry is made as the VLAN agent makes it. The VMs join with
// the kernel's own IGMP (v2 and v3); the stream reaches only the members;
// a leave with the querier's group-specific query and the leave timer
// removes a member; the router port ages out when the queries stop. Needs
// root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dp_notify.h>

#include "agents/bd/qk_bdagent.h"
#include "hsw/qkbmp_template.h"
#include "core/dpa_agents.h"
#include "dpa_call.h"
#include "framework/qk_notify.h"
#include "child.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "agents/l2mcast/qk_igmp_snoop.h"
#include "qk_agent.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

constexpr int VMS = 3;
constexpr uint32_t VLAN = 10, UPLINK = 18, VM_LTL[VMS] = {50, 51, 52};
constexpr uint32_t GROUP = 0xEF010101;  // 239.1.1.1
const char *const VM_MAC[VMS] = {"02:00:00:76:00:01", "02:00:00:76:00:02", "02:00:00:76:00:03"};

// The clock of the engine: the wall clock moved on by a test's offset.
uint32_t clock_offset;
void offset_clock(qk_igmp_time_t *t)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    t->sec = (uint32_t)tv.tv_sec + __atomic_load_n(&clock_offset, __ATOMIC_RELAXED);
    t->usec = (uint32_t)tv.tv_usec;
}

// Counts the frames to 01:00:5e:<argv[3]> carrying UDP to port 5000 on
// argv[1] and prints the count: it makes <argv[2]>.ready once its socket is
// bound, and ends once <argv[2]>.stop exists and the socket is idle.
const char *const COUNT_STREAM =
    "import os,socket,sys,time\n"
    "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW,socket.htons(3))\n"
    "s.bind((sys.argv[1],0))\n"
    "s.settimeout(0.2)\n"
    "open(sys.argv[2]+'.ready','w').close()\n"
    "n=0\n"
    "stopping=False\n"
    "end=time.time()+60\n"
    "while time.time()<end:\n"
    "    stopping=stopping or os.path.exists(sys.argv[2]+'.stop')\n"
    "    try:\n"
    "        f,a=s.recvfrom(2048)\n"
    "    except socket.timeout:\n"
    "        if stopping: break\n"
    "        continue\n"
    "    if a[2]==socket.PACKET_OUTGOING: continue\n"
    "    if f[0:6]==bytes.fromhex('01005e'+sys.argv[3]) and f[23]==17 and f[36:38]==b'\\x13\\x88': n+=1\n"
    "print(n)\n";

class igmp_host : public syshost::host_test {
protected:
    std::string vm[VMS], tap[VMS], fabric;
    netns::veth_pair wire;
    int ctl = -1;
    bool agent = false, bd_agent = false;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "sysctl"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        fabric = net.add_namespace("mq");
        wire = net.add_veth("mw", fabric);
        ASSERT_FALSE(fabric.empty() || wire.here.empty());
        std::vector<std::string> up = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:76");
        args.insert(args.end(), up.begin(), up.end());
        for (int i = 0; i < VMS; i++) {
            vm[i] = net.add_namespace("mv" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
            tap[i] = net.name("mt" + std::to_string(i));
            std::vector<std::string> v = syshost::vnic("vm" + std::to_string(i), tap[i], vm[i], VM_MAC[i]);
            args.insert(args.end(), v.begin(), v.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        for (int i = 0; i < VMS; i++) {
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add 10.76.0." + std::to_string(i + 1) + "/24 dev " + tap[i]), 0);
        }
        // VM1's host speaks IGMPv2 from before the first query: one that
        // heard a v3 general query first answers it with a v3 report of all
        // its groups, one joined after the switch to v2 too.
        ASSERT_EQ(net.in(vm[0], "sysctl -qw net.ipv4.conf." + tap[0] + ".force_igmp_version=2"), 0);
        // The querier: a Linux bridge with a short query interval.
        ASSERT_EQ(net.in(fabric, "ip link add br0 type bridge mcast_snooping 1 mcast_querier 1 "
                                 "mcast_igmp_version 3 mcast_query_use_ifaddr 1 mcast_query_interval 300 mcast_startup_query_interval 100 "
                                 "mcast_query_response_interval 200 mcast_last_member_interval 100"),
                  0);
        ASSERT_EQ(net.in(fabric, "ip link set " + wire.there + " master br0"), 0);
        ASSERT_EQ(net.in(fabric, "ip addr add 10.76.0.100/24 dev br0"), 0);

        // The daemon's side in this process.
        ctl = hsw_dev_open("/vmfs/devices/char/vmkdriver/_$none$l20", O_RDWR);
        ASSERT_GE(ctl, 0);
        ASSERT_EQ(qk_dpa_api_init(), 0);
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_int32_list_init(), 0);
        ASSERT_EQ(qk_char_list_init(), 0);
        ASSERT_EQ(qk_agent_init(0), 0);
        clock_offset = 0;
        qk_igmp_snoop_clock = offset_clock;
        ASSERT_EQ(qk_l2mcast_agent_init(), 0);
        agent = true;
        ASSERT_EQ(qk_bd_agent_init(), 0);
        bd_agent = true;
        // The VLAN agent makes VLAN 10 in the data path (forced: no
        // profile of it has ports here) and pushes its snooping settings.
        qk_vlan_cfg *v = qk_alloc_add_vlan_cfg_entry(VLAN);
        ASSERT_NE(v, nullptr);
        v->flags |= QK_VLAN_FORCE;
        bmp4096 vlans;
        bmp4096_init(&vlans);
        bmp4096_set_bit(&vlans, VLAN);
        ASSERT_EQ(qk_create_vlan_on_dp(&vlans), 0);
        ASSERT_NE(v->flags & QK_VLAN_ON_DP, 0u);
        for (uint32_t ltl : {UPLINK, VM_LTL[0], VM_LTL[1], VM_LTL[2]})
            calls(syshost::access_script(ltl, VLAN) + "qk_add_bd_port key=" + std::to_string(v->hwbd) + " u32@0=" +
                  std::to_string(ltl) + "\n");
        ASSERT_EQ(net.in(fabric, "ip link set br0 up"), 0);
    }

    void TearDown() override
    {
        if (bd_agent)
            qk_bd_agent_exit();
        if (agent)
            qk_l2mcast_agent_exit();
        if (qk_agent_heap) {
            qk_agent_exit();
            qk_char_list_exit();
            qk_int32_list_exit();
            qk_mempool_exit(1);
            qk_heap_exit(1);
        }
        if (qk_dpa_call_fd >= 0) {
            qk_dpa_api_exit();
            qk_dpa_call_fd = -1;
        }
        if (ctl >= 0)
            hsw_dev_close(ctl);
        host_test::TearDown();
    }

    // Hands the data path's notifications to their handlers until pred
    // holds (checked under the snooping lock) or the time is up.
    bool pump_until(const std::function<bool(qk_igmp_snoop_bd_cfg_t *)> &pred, std::chrono::milliseconds limit)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            bool done = false;
            if (qk_igmp_lock("test") == 0) {
                done = pred(qk_igmp_snoop_get_bd_cfg(VLAN));
                qk_igmp_unlock("test");
            }
            if (done)
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            uint8_t buf[4096];
            ssize_t n = hsw_dev_read(ctl, buf, sizeof buf);
            qk_dp_notify_frame_t h;
            if (n <= 0) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            if (qk_dp_notify_frame_decode(buf, (uint32_t)n, &h) != 0)
                continue;
            uint32_t len = (uint32_t)n - QK_DP_NOTIFY_HDR_LEN;
            qk_send_dpa_notify_sized(h.notify_id, buf + QK_DP_NOTIFY_HDR_LEN, len);
        }
    }
    static bool member(qk_igmp_snoop_bd_cfg_t *b, uint32_t group, uint32_t ltl)
    {
        return qk_igmp_find_member(qk_igmp_find_group(b, group), ltl) != nullptr;
    }
    // The stream's frames each VM saw while the fabric sent 5 datagrams to
    // the group (mac: the last three bytes of the group's MAC).
    std::vector<int> stream_counts(const std::string &dst_ip, const std::string &mac)
    {
        std::vector<std::string> outs(VMS);
        std::vector<std::thread> readers;
        std::string script = hsw_host_path("/tmp/count_stream.py");
        hsw_host_mkdirs("/tmp/count_stream.py");
        FILE *f = fopen(script.c_str(), "w");
        fputs(COUNT_STREAM, f);
        fclose(f);
        std::vector<std::string> mark(VMS);
        for (int i = 0; i < VMS; i++) {
            mark[i] = hsw_host_path(("/tmp/count_stream_" + std::to_string(i)).c_str());
            unlink((mark[i] + ".ready").c_str());
            unlink((mark[i] + ".stop").c_str());
        }
        std::atomic<int> ended{0};
        for (int i = 0; i < VMS; i++)
            readers.emplace_back([&, i] {
                outs[i] = netns::output("ip netns exec " + vm[i] + " python3 " + script + " " + tap[i] + " " +
                                        mark[i] + " " + mac);
                ended++;
            });
        // The stream starts once every reader's socket is bound.
        for (const std::string &m : mark)
            EXPECT_TRUE(netns::wait_file(m + ".ready", [&] { return ended > 0; })) << m;
        net.in(fabric, "python3 -c \"import socket,time\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                       "s.setsockopt(socket.IPPROTO_IP,socket.IP_MULTICAST_IF,socket.inet_aton('10.76.0.100'))\n"
                       "[(s.sendto(b'x'*64,('" +
                           dst_ip + "',5000)),time.sleep(0.1)) for i in range(5)]\"");
        // Keep the notifications flowing while the readers wait.
        pump_until([](qk_igmp_snoop_bd_cfg_t *) { return false; }, 2500ms);
        for (const std::string &m : mark)
            close(open((m + ".stop").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        for (std::thread &t : readers)
            t.join();
        std::vector<int> n;
        for (const std::string &o : outs)
            n.push_back(o.empty() ? -1 : atoi(o.c_str()));
        return n;
    }
};

TEST_F(igmp_host, membersJoinWithKernelIgmpAndOnlyTheyGetTheStream)
{
    // The querier's general query makes the uplink the router port.
    ASSERT_TRUE(pump_until([](qk_igmp_snoop_bd_cfg_t *b) { return member(b, 0, UPLINK); }, 10s))
        << "no general query from the bridge";
    // VM1 joins with IGMPv2 (forced from the start), VM2 with IGMPv3.
    ASSERT_EQ(net.in(vm[0], "ip addr add 239.1.1.1/32 dev " + tap[0] + " autojoin"), 0);
    ASSERT_EQ(net.in(vm[1], "ip addr add 239.1.1.1/32 dev " + tap[1] + " autojoin"), 0);
    ASSERT_TRUE(pump_until(
        [](qk_igmp_snoop_bd_cfg_t *b) { return member(b, GROUP, VM_LTL[0]) && member(b, GROUP, VM_LTL[1]); }, 10s));
    ASSERT_EQ(qk_igmp_lock("test"), 0);
    qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg(VLAN);
    EXPECT_EQ(qk_igmp_find_member(qk_igmp_find_group(b, GROUP), VM_LTL[0])->version, 2);
    EXPECT_EQ(qk_igmp_find_member(qk_igmp_find_group(b, GROUP), VM_LTL[1])->version, 3);
    EXPECT_FALSE(member(b, GROUP, VM_LTL[2]));
    qk_igmp_unlock("test");

    // The data path holds the group with VM1, VM2 and the router port, as
    // hswcmd reads it.
    std::string show = netns::output(hostproc::build_dir() + "/bin/hswcmd 'show igmp 10 detail' 2>&1");
    size_t at = show.find("Group 239.1.1.1,");
    ASSERT_NE(at, std::string::npos) << show;
    std::string members = show.substr(show.find("Members: ", at), show.find('\n', show.find("Members: ", at)) -
                                                                    show.find("Members: ", at));
    EXPECT_EQ(members, "Members: 18, 50, 51") << show;  // the data path lists them in order

    // The stream reaches VM1 and VM2, not VM3; a group nobody joined
    // reaches no VM.
    std::vector<int> n = stream_counts("239.1.1.1", "010101");
    EXPECT_EQ(n, (std::vector<int>{5, 5, 0}));
    n = stream_counts("239.9.9.9", "090909");
    EXPECT_EQ(n, (std::vector<int>{0, 0, 0}));

    // VM1 leaves with fast leave off and explicit tracking off: the
    // querier's group-specific query starts the leave timer, the ageing
    // pass after it removes VM1.
    ASSERT_EQ(qk_igmp_snoop_set_vlan_expl_tracking(VLAN, 0), 0);
    ASSERT_EQ(net.in(vm[0], "ip addr del 239.1.1.1/32 dev " + tap[0]), 0);
    EXPECT_TRUE(pump_until([](qk_igmp_snoop_bd_cfg_t *b) { return !member(b, GROUP, VM_LTL[0]); }, 15s));
    ASSERT_EQ(qk_igmp_lock("test"), 0);
    EXPECT_TRUE(member(qk_igmp_snoop_get_bd_cfg(VLAN), GROUP, VM_LTL[1]));
    qk_igmp_unlock("test");
    n = stream_counts("239.1.1.1", "010101");
    EXPECT_EQ(n, (std::vector<int>{0, 5, 0}));

    // With fast leave on VM1's next leave removes it at once.
    ASSERT_EQ(qk_igmp_snoop_set_vlan_fast_leave(VLAN, 1), 0);
    ASSERT_EQ(net.in(vm[0], "ip addr add 239.1.1.1/32 dev " + tap[0] + " autojoin"), 0);
    ASSERT_TRUE(pump_until([](qk_igmp_snoop_bd_cfg_t *b) { return member(b, GROUP, VM_LTL[0]); }, 10s));
    ASSERT_EQ(net.in(vm[0], "ip addr del 239.1.1.1/32 dev " + tap[0]), 0);
    EXPECT_TRUE(pump_until([](qk_igmp_snoop_bd_cfg_t *b) { return !member(b, GROUP, VM_LTL[0]); }, 1s));

    // The querier stops: 300 s on, the router port ages out and the
    // dynamic group with it.
    ASSERT_EQ(net.in(fabric, "ip link set br0 type bridge mcast_querier 0"), 0);
    pump_until([](qk_igmp_snoop_bd_cfg_t *) { return false; }, 1s);
    __atomic_store_n(&clock_offset, 301, __ATOMIC_RELAXED);
    // The next pass reads the moved clock within 10 s (a pass in progress
    // may have read it before).
    EXPECT_TRUE(pump_until([](qk_igmp_snoop_bd_cfg_t *b) { return qk_igmp_find_group(b, 0) == nullptr; }, 20s));
    ASSERT_EQ(qk_igmp_lock("test"), 0);
    EXPECT_EQ(qk_igmp_find_group(qk_igmp_snoop_get_bd_cfg(VLAN), GROUP), nullptr);
    qk_igmp_unlock("test");
}

}  // namespace
