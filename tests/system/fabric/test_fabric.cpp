// Hosts on one bridge under the test supervisor: hswhost with the real
// modules and hswdpa in each host's namespace, the supervisor's scenarios
// on the far side of the bridge. Needs root.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include "fabric.h"

using namespace std::chrono_literals;

namespace {

size_t count_of(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
        n++;
    return n;
}

class fabric_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge and veth pairs";
    }

    // The card's control MAC as the data path gives it (op 75, kind 4).
    static std::string card_mac(fabric::fabric &f, const fabric::host &h)
    {
        std::string out;
        if (f.dpcall(h, "qk_get_card_mac_address key=4 out=8", &out) != 0)
            return "";
        size_t p = out.find("data=");
        return p == std::string::npos ? out : out.substr(p + 5, 12);
    }

    // The value of " key=" in an event line (0 when absent).
    static int word(const std::string &line, const std::string &key)
    {
        size_t p = line.find(" " + key + "=");
        return p == std::string::npos ? 0 : atoi(line.c_str() + p + key.size() + 2);
    }
};

}  // namespace

// One host over the bridge, the real data path: the channel comes up with
// the domain id, the host's configuration packets arrive, the sample agent
// (9001) and the ping test (1810) answer; the frames are tagged with the
// control VLAN and tshark reads them. Then with one frame in three dropped,
// duplicates and swapped neighbours both ways: every message of either side
// is retransmitted until it is acknowledged and delivered once, fragments
// included.
TEST_F(fabric_test, one_host_answers_over_the_bridge_and_through_frame_faults)
{
    fabric::options o;
    o.hosts = 1;
    fabric::fabric f(o);
    std::string why;
    ASSERT_TRUE(f.start_network(&why)) << why;
    std::string pcap = f.dir + "/channel.pcap";
    fabric::process sup;
    ASSERT_TRUE(f.start_supervisor(sup, "channel", {"COUNT=1", "TIMEOUT=20"}, pcap));
    ASSERT_TRUE(f.start_hosts(&why)) << why;
    const fabric::host &h = f.hosts[0];
    ASSERT_EQ(h.node(), 0x0302u);
    EXPECT_EQ(sup.wait_exit(40s), 0) << sup.all();
    std::string ev = sup.all();
    SCOPED_TRACE(ev);
    EXPECT_EQ(count_of(ev, "what=host addr=0x302 slot=3 mac=02:5a:3d:40:05:02 "), 1u);
    EXPECT_GE(count_of(ev, "what=config kind=addr saddr=0x302 daddr=0xffffffff addrs=0x302 "), 1u);
    EXPECT_EQ(count_of(ev, "what=config kind=mcast group=0xff000001 member=0x302 cmd=0x40084134"), 1u);
    EXPECT_EQ(count_of(ev, "opcode=9001 rr=0x80000021 total=48 payload=2a000000 "), 1u);
    EXPECT_EQ(count_of(ev, "opcode=1810 rr=0x80000022 total=84 "), 1u);
    EXPECT_EQ(count_of(ev, " text=MSG_"), 1u);
    // Every LLC frame on the wire is an AIPC frame tagged with the control
    // VLAN (the namespaces' own IGMP reports are not looked at).
    std::string dec = netns::output("tshark -r " + pcap + " -Y llc -T fields -E separator=, -e vlan.id -e llc.pid");
    EXPECT_GE(count_of(dec, "3969,0x0120\n"), 8u) << dec;
    EXPECT_EQ(count_of(dec, "\n"), count_of(dec, "3969,0x0120\n")) << dec;

    fabric::process faults;
    ASSERT_TRUE(f.start_supervisor(faults, "faults", {"TIMEOUT=30", "HOST=0x302", "HOST_MAC=02:5a:3d:40:05:02"}));
    EXPECT_EQ(faults.wait_exit(60s), 0) << faults.all();
    ev = faults.all();
    SCOPED_TRACE(ev);
    // Each request answered once; each answer delivered once; the host's
    // message counter (the HZQ sequence) counts exactly these answers.
    for (int t = 0x31; t <= 0x38; t++) {
        char rr[32];
        snprintf(rr, sizeof(rr), " rr=0x%08x ", 0x80000000u | (unsigned)t);
        EXPECT_EQ(count_of(ev, rr), 1u) << rr;
    }
    // The headless host's node-id requests (broadcast, unacknowledged) come
    // besides the answers and take sequence numbers of their own; the fault
    // filter drops or duplicates them as any frame, and nothing sends them
    // again. So each answer's number is seen once, a node-id request's at
    // least once, and a number never seen is that of a dropped request.
    std::map<int, int> answer_seqs;
    std::set<int> nodeid_seqs;
    std::istringstream lines(ev);
    for (std::string l; std::getline(lines, l);)
        if (l.find("what=hzq ") != std::string::npos) {
            if (l.find(" opcode=148505 ") != std::string::npos)
                nodeid_seqs.insert(word(l, "seq"));
            else
                answer_seqs[word(l, "seq")]++;
        }
    EXPECT_EQ(answer_seqs.size(), 8u);
    EXPECT_EQ(count_of(ev, "what=delivered "), 8u);
    EXPECT_EQ(count_of(ev, "what=timeout "), 0u);
    int last = std::max(answer_seqs.empty() ? 0 : answer_seqs.rbegin()->first,
                        nodeid_seqs.empty() ? 0 : *nodeid_seqs.rbegin());
    size_t unseen = 0;
    for (int seq = 3; seq <= last; seq++) {
        auto a = answer_seqs.find(seq);
        if (a != answer_seqs.end()) {
            EXPECT_EQ(a->second, 1) << seq;
            EXPECT_EQ(nodeid_seqs.count(seq), 0u) << seq;
        } else if (!nodeid_seqs.count(seq)) {
            unseen++;
        }
    }
    EXPECT_EQ(answer_seqs.count(1) + answer_seqs.count(2) + nodeid_seqs.count(1) + nodeid_seqs.count(2), 0u);
    EXPECT_LE(unseen, count_of(ev, "what=fault dir=rx action=drop")) << "numbers skipped";
    // The large request and the large answer came whole.
    EXPECT_NE(ev.find("opcode=9001 rr=0x80000037 total=48 payload=1b000000 "), std::string::npos);
    EXPECT_NE(ev.find("opcode=1810 rr=0x80000038 total=3044 "), std::string::npos);
    EXPECT_EQ(count_of(ev, "what=msg id=") - count_of(ev, " opcode=148505 "), 8u);
    std::string st = ev.substr(ev.rfind("what=stats"));
    EXPECT_GT(word(st, "tx_retrans"), 0) << st;
    EXPECT_GT(word(st, "rx_dups"), 0) << st;
    EXPECT_GT(word(st, "rx_dropped"), 0) << st;
    EXPECT_GT(word(st, "tx_dropped"), 0) << st;
    EXPECT_GT(count_of(ev, "what=fault dir=rx action=drop"), 0u);
    EXPECT_GT(count_of(ev, "action=reorder"), 0u);

    EXPECT_TRUE(f.stop(&why)) << why;
    EXPECT_EQ(f.leftovers(), "");
}

// The heartbeat and module-insertion scenario: the channel comes up, the
// heartbeat requests (148504) are acknowledged, the host's node-id request is
// answered, and after the one-time clean-up of the data path that follows
// the answer the host still answers the heartbeats (the uplink's control
// VLANs are system VLANs of its port group) and goes through module
// insertion to online.
TEST_F(fabric_test, heartbeat_and_insertion_run_through_the_node_id_clean_up)
{
    fabric::options o;
    o.hosts = 1;
    fabric::fabric f(o);
    std::string why;
    ASSERT_TRUE(f.start_network(&why)) << why;
    fabric::process sup;
    // Each step may wait longer than the host's 5 s between node-id requests.
    ASSERT_TRUE(f.start_supervisor(sup, "insertion", {"MODULE=2", "TIMEOUT=7"}));
    ASSERT_TRUE(f.start_hosts(&why)) << why;
    EXPECT_EQ(sup.wait_exit(40s), 0) << sup.all();
    std::string ev = sup.all();
    SCOPED_TRACE(ev);
    EXPECT_EQ(count_of(ev, "what=step name=online"), 1u);
    EXPECT_GE(count_of(ev, "what=heartbeat to=0x302 "), 2u);
    EXPECT_EQ(count_of(ev, "what=nodeid-answer to=0x302 module=2 "), 1u);
    EXPECT_GE(count_of(ev, " opcode=148504 rr=0x8"), 1u);
    EXPECT_EQ(count_of(ev, "what=error"), 0u);
    EXPECT_NE(f.dpa_log(f.hosts[0]).find("Received NODE ID response"), std::string::npos);
    EXPECT_TRUE(f.stop(&why)) << why;
}

// A module number the supervisor gives (7, the host set up as card 2) is
// written to the host text and kept across a restart of hswhost: the
// restarted host asks for its node id from the node address of card 7.
TEST_F(fabric_test, a_module_number_from_the_supervisor_is_kept_across_a_host_restart)
{
    fabric::options o;
    o.hosts = 1;
    fabric::fabric f(o);
    std::string why;
    ASSERT_TRUE(f.start_network(&why)) << why;
    fabric::host &h = f.hosts[0];
    const std::vector<std::string> defines = {"READY=" + f.dir + "/ready", "MODULE=7", "TIMEOUT=30"};
    fabric::process sup;
    ASSERT_TRUE(f.start_supervisor(sup, "portattach-nodeid", defines));
    ASSERT_TRUE(f.start_hosts(&why)) << why;
    EXPECT_EQ(sup.wait_exit(60s), 0) << sup.all();
    EXPECT_EQ(count_of(sup.all(), "what=nodeid-answer to=0x302 module=7 "), 1u) << sup.all();
    // "slot 7\n" with its NUL, shown in hex.
    auto kept = [&] { return f.ctl(h, "prop get switch com.orvalis.qvs.host.state"); };
    for (int i = 0; i < 100 && kept().find("hex 736c6f7420370a00") == std::string::npos; i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(kept().find("hex 736c6f7420370a00"), std::string::npos) << kept() << f.dpa_log(h);

    fabric::process again;
    ASSERT_TRUE(f.start_supervisor(again, "portattach-nodeid", defines));
    ASSERT_TRUE(f.restart_host(h, &why)) << why;
    EXPECT_EQ(again.wait_exit(60s), 0) << again.all();
    std::string ev = again.all();
    EXPECT_EQ(count_of(ev, "what=nodeid-answer to=0x802 module=7 "), 1u) << ev;
    EXPECT_EQ(count_of(ev, "what=nodeid-answer to=0x302 "), 0u) << ev;
    EXPECT_EQ(f.hostlog(h).find("Failed to save host cfg"), std::string::npos) << f.hostlog(h);
    EXPECT_TRUE(f.stop(&why)) << why;
    EXPECT_EQ(f.leftovers(), "");
}

// Eight hosts started at once under one supervisor: each brings its channel
// up with its own card MACs and node address, and the supervisor tells them
// apart; one hswdpa killed with SIGKILL and started again comes back while
// the others go on; all stop with exit 0 and nothing of the fabric is left.
TEST_F(fabric_test, eight_hosts_run_side_by_side_and_leave_nothing_behind)
{
    fabric::options o;
    o.hosts = 8;
    std::string left;
    {
        fabric::fabric f(o);
        std::string why;
        ASSERT_TRUE(f.start_network(&why)) << why;
        fabric::host &victim = f.hosts[3];
        std::string again = f.dir + "/again";
        char vnode[16];
        snprintf(vnode, sizeof(vnode), "0x%x", victim.node());
        fabric::process sup;
        ASSERT_TRUE(f.start_supervisor(sup, "restart",
                                       {"COUNT=8", "TIMEOUT=30", "AGAIN=" + again, std::string("VICTIM=") + vnode}));
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(f.start_hosts(&why)) << why;
        ASSERT_TRUE(sup.wait("what=step name=channels", 1, 40s)) << sup.all();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
        std::string ev = sup.all();
        std::set<std::string> macs;
        for (const fabric::host &h : f.hosts) {
            SCOPED_TRACE("host " + std::to_string(h.index));
            std::string mac = card_mac(f, h);
            char want[96];
            snprintf(want, sizeof(want), "what=host addr=0x%x slot=%u mac=02:5a:3d:40:05:%02x ", h.node(), h.card + 1,
                     h.card);
            EXPECT_EQ(count_of(ev, want), 1u) << ev;
            char hex[16];
            snprintf(hex, sizeof(hex), "025a3d4005%02x", h.card);
            EXPECT_EQ(mac, hex);
            macs.insert(mac);
        }
        EXPECT_EQ(macs.size(), 8u);
        // One answer per host; a host not answered yet asks for its node id
        // again every 5 s, as often as the start up took.
        EXPECT_EQ(count_of(ev, "what=hzq ") - count_of(ev, " opcode=148505 "), 8u) << ev;

        std::vector<pid_t> others;
        for (const fabric::host &h : f.hosts)
            if (h.index != victim.index)
                others.push_back(h.hswdpa->pid);
        pid_t old = victim.hswdpa->pid;
        f.kill_dpa(victim);
        EXPECT_NE(kill(old, 0), 0);
        ASSERT_TRUE(f.start_dpa(victim));
        std::ofstream(again) << "\n";
        EXPECT_EQ(sup.wait_exit(40s), 0) << sup.all();
        ev = sup.all();
        EXPECT_EQ(count_of(ev, "what=step name=again"), 1u) << ev;
        EXPECT_EQ(count_of(ev, " rr=0x80000042 "), 8u) << ev;
        size_t k = 0;
        for (const fabric::host &h : f.hosts)
            if (h.index != victim.index) {
                EXPECT_EQ(h.hswdpa->pid, others[k]) << "hswdpa of host " << h.index;
                EXPECT_EQ(kill(others[k++], 0), 0) << "hswdpa of host " << h.index;
            }

        EXPECT_TRUE(f.stop(&why)) << why;
        left = f.leftovers();
    }
    EXPECT_EQ(left, "");
}
