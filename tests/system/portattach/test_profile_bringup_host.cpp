// VMs coming up on their port profile on a running hswhost with the four
// real modules and hswdpa: the test supervisor (hswsup on the uplink's far
// end) answers the node-id request, connects by heartbeats, downloads the
// VLANs and the profiles during module insertion and acknowledges every
// attach. VMs (namespaces behind taps) added afterwards bind to the profile
// of their port group and come up on its access VLAN; a second uplink on
// its trunk profile carries their frames tagged to a host behind it (a scapy
// responder in a namespace on that uplink's far end); the VMs ping again
// after hswdpa is killed and started again. Needs root; names carry the
// test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostproc.h"
#include "syshost.h"
#include "tcpdump.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;

struct vm_spec {
    const char *name, *group, *mac, *ip;
    uint32_t vlan;
};
// Two VMs of "web" (VLAN 100) and one of "db" (VLAN 200) in the same subnet.
const vm_spec VMS[3] = {
    {"web1", "web", "00:50:56:57:00:01", "10.57.0.1", 100},
    {"web2", "web", "00:50:56:57:00:02", "10.57.0.2", 100},
    {"db1", "db", "00:50:56:57:00:03", "10.57.0.3", 200},
};
const char *const WEB = "pp=1,name=web,alias=web,mode=2,admin=1,mtu=9000";
const char *const DB = "pp=2,name=db,alias=db,mode=2,admin=1,access=200";
// The second uplink's trunk: VLAN 100 allowed, VLAN 200 not.
const char *const UP = "pp=3,name=up,alias=up,mode=1,admin=1,allowed=100";
const char *const UPLINK_MAC = "00:1b:21:aa:bb:58";
constexpr uint32_t TRUNK_LTL = 19;
// The hosts behind the uplink: VLAN 100 and VLAN 200.
const char *const PEER_IP[2] = {"10.57.0.254", "10.57.0.253"};
const char *const PEER_MAC = "02:57:00:00:00:fe";

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> events(const std::string &text, const std::string &what)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (l.find("EVENT what=" + what + " ") == 0)
            out.push_back(l);
    return out;
}

uint32_t le(const std::vector<uint8_t> &b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n && at + i < b.size(); i++)
        v |= (uint32_t)b[at + i] << (8 * i);
    return v;
}

}  // namespace

class profile_bringup_host : public syshost::sup_host_test {
protected:
    std::string vm[3], tap[3];
    std::string ev_path, base;
    std::string srv_ns;      // the hosts behind the second uplink
    netns::veth_pair trunk;  // the second uplink's wire
    std::thread sup;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("ps", "pw"));
        for (int i = 0; i < 3; i++) {
            vm[i] = net.add_namespace(std::string("pv") + std::to_string(i));
            tap[i] = net.name("pt" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
        }
        srv_ns = net.add_namespace("pu");
        trunk = net.add_veth("pk", srv_ns);
        ASSERT_FALSE(srv_ns.empty() || trunk.here.empty());
        net.in(srv_ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:57", "bringup.pcap",
                                               syshost::uplink("vmnic1", trunk.here, UPLINK_MAC, " pg=up")));
        ASSERT_NO_FATAL_FAILURE(configure("qk_set_port_mac_addr key=1 mac@0=02:11:22:33:44:55\n"));
        ev_path = pcap + ".events";
        base = pcap;
        // The files of an earlier test under the same host root.
        for (const char *f : {".next1", ".next2", ".next3", ".done", ".events", ".nodeid", ".vlans.pcap", ".peer"})
            unlink((base + f).c_str());
    }
    void TearDown() override
    {
        for (const std::string &f : {pcap + ".peer.pid"})
            if (!pcap.empty())
                hostproc::sh("pkill -x python3 -F " + f + " 2>/dev/null");
        for (const char *f : {".next1", ".next2", ".next3", ".done"})
            if (!base.empty())
                std::ofstream(base + f).put('\n');
        if (sup.joinable())
            sup.join();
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
    // hswdpa online through a node-id answer, then the supervisor that
    // downloads config and later sends the changes, its events into ev_path.
    void supervise(const std::string &config, const std::vector<std::string> &changes,
                   const std::string &scenario = "vlanattach.scn", const std::string &more = "")
    {
        std::string nodeid_out = pcap + ".nodeid";
        std::thread nodeid([cmd = sup_cmd("", "attach.scn", nodeid_out)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        nodeid.join();
        ASSERT_NE(read_file(nodeid_out).find("what=step name=answered"), std::string::npos) << read_file(nodeid_out);
        std::string defs = "-D LONG=120 -D 'CONFIG=" + config + "'";
        for (size_t i = 0; i < 3; i++)
            defs += " -D 'CHANGE" + std::to_string(i + 1) + "=" + (i < changes.size() ? changes[i] : "vlan=4000") +
                    "' -D NEXT" + std::to_string(i + 1) + "=" + base + ".next" + std::to_string(i + 1);
        defs += " -D DONE=" + base + ".done " + more;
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
    // Waits until n attaches were acknowledged.
    bool acked(size_t n, std::chrono::seconds within = 40s)
    {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if (events(read_file(ev_path), "vim-answer").size() >= n)
                return true;
        return false;
    }
    void add_vm(int i)
    {
        const vm_spec &s = VMS[i];
        std::string v = syshost::vnic(s.name, tap[i], vm[i], s.mac)[1];
        ASSERT_NE(hostproc::ctl("vnic add " + v + " dvport=" + std::to_string(30 + i) + " pg=" + s.group).find("ok\n"),
                  std::string::npos);
        net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], s.mac));
        ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(s.ip) + "/24 dev " + tap[i]), 0);
    }
    std::vector<uint8_t> port_info(uint32_t ltl)
    {
        return call("qk_get_port_info key=" + std::to_string(ltl) + " out=1148").buf1;
    }
    bool ping(int from, int to, int tries = 3)
    {
        return net.in(vm[from], "ping -c 1 -W 1 " + std::string(VMS[to].ip)) == 0 ||
               (tries > 1 && (std::this_thread::sleep_for(300ms), ping(from, to, tries - 1)));
    }
    // A host behind the uplink on the VLAN, answering ARP and ping for ip.
    void peer(uint32_t vlan, const char *ip)
    {
        hostproc::sh("ip netns exec " + srv_ns + " sh -c 'echo $$ > " + pcap + ".peer.pid; exec /usr/bin/python3 " +
                     HSW_SOURCE_DIR + "/tests/system/portattach/vlan_peer.py " + trunk.there + " " +
                     std::to_string(vlan) + " " + ip + " " + PEER_MAC + "' > " + pcap + ".peer 2>&1 &");
        for (int i = 0; i < 100 && read_file(pcap + ".peer").find("ready") == std::string::npos; i++)
            std::this_thread::sleep_for(100ms);
    }
    // A capture on the far end of the second uplink's wire (the host's own
    // end does not show the frames it sends), listening once capture()
    // returns; captured() ends it and gives the VLAN id, source and target
    // address of every tagged frame, one line each.
    netns::tcpdump trunk_cap;
    void capture()
    {
        ASSERT_TRUE(trunk_cap.start(srv_ns, trunk.there, "", pcap + ".vlans.pcap", pcap + ".vlans.err"));
    }
    std::string captured()
    {
        trunk_cap.stop();
        return hostproc::sh_out("tshark -r " + pcap + ".vlans.pcap -Y vlan -T fields -E separator=, -e vlan.id " +
                                "-e ip.src -e ip.dst -e arp.src.proto_ipv4 2>/dev/null");
    }
    void next(int n) { std::ofstream(base + ".next" + std::to_string(n)).put('\n'); }
    // Waits until the port's access VLAN is (or, with is false, is no
    // longer) vlan.
    bool wait_native(uint32_t ltl, uint32_t vlan, bool is = true)
    {
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if ((le(port_info(ltl), 32, 2) == vlan) == is)
                return true;
        return false;
    }
    std::string dpa_log() { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 300 2>&1"); }
};

// Profiles downloaded before the VMs arrive: each VM's port binds to the
// profile of its port group and comes up (the attach announces state 1; op
// 44 reads it up, admin up, an access port of the profile's VLAN with the
// profile's MTU); the VMs of "web" reach each other, the VM of "db" (VLAN
// 200, same subnet) reaches neither. "web" moved to VLAN 200 moves its
// ports there; the profile deleted takes VLAN 200 off its ports.
TEST_F(profile_bringup_host, vms_come_up_on_their_profiles_vlan_and_follow_it)
{
    std::string web = WEB;
    ASSERT_NO_FATAL_FAILURE(supervise("vlan=100;vlan=200;" + web + ",access=100;" + DB,
                                      {web + ",access=200", "pp-del=1,sap=423"}));
    for (int i = 0; i < 3; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    ASSERT_TRUE(acked(5)) << read_file(ev_path) << dpa_log();

    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> info = port_info(50 + (uint32_t)i);
        ASSERT_GE(info.size(), 1148u);
        EXPECT_EQ(le(info, 26, 1), 1u) << VMS[i].name << " is up";
        EXPECT_EQ(le(info, 27, 1), 1u) << VMS[i].name << " is admin up";
        EXPECT_EQ(le(info, 24, 1), 0u) << VMS[i].name << " is an access port";
        EXPECT_EQ(le(info, 32, 2), VMS[i].vlan) << VMS[i].name;
        EXPECT_EQ(le(info, 12, 4), i < 2 ? 9000u : 1500u) << VMS[i].name << "'s MTU";
    }
    for (const std::string &a : events(read_file(ev_path), "vim-attach"))
        EXPECT_TRUE(syshost::word_value(a, "name").rfind("vmnic", 0) == 0 || syshost::word_value(a, "state") == "1")
            << a;
    EXPECT_TRUE(ping(0, 1)) << dpa_log();
    EXPECT_TRUE(ping(1, 0));
    EXPECT_FALSE(ping(2, 0, 1)) << "VLAN 200 reaches VLAN 100";

    next(1);  // "web" on VLAN 200
    ASSERT_TRUE(until("EVENT what=step name=changed1\n")) << read_file(ev_path);
    EXPECT_TRUE(wait_native(50, 200));
    EXPECT_TRUE(wait_native(51, 200));
    EXPECT_TRUE(ping(0, 2)) << dpa_log();
    EXPECT_TRUE(ping(1, 0));

    next(2);  // "web" deleted
    ASSERT_TRUE(until("EVENT what=step name=changed2\n")) << read_file(ev_path);
    EXPECT_TRUE(wait_native(50, 200, false)) << dpa_log();
    EXPECT_FALSE(ping(0, 2, 1)) << "web1 is still on VLAN 200";
    EXPECT_EQ(le(port_info(52), 32, 2), 200u) << "db1 stays";
}

// The events of one kind between two steps of the scenario.
static std::vector<std::string> events_between(const std::string &text, const std::string &what, const std::string &from,
                                        const std::string &to)
{
    std::string ev = text;
    size_t a = ev.find("EVENT what=step name=" + from + "\n");
    size_t b = ev.find("EVENT what=step name=" + to + "\n");
    if (a == std::string::npos || b == std::string::npos || b < a)
        return {"no steps " + from + " to " + to};
    return events(ev.substr(a, b - a), what);
}

// "web" shut (admin down) with a VM on it: the port's change goes to the
// supervisor as a port status notification (state 2); acknowledged with
// another error-disable event it goes out again, echoed it stops. The
// echoed record acknowledged again as refused changes nothing (no further
// notification); acknowledged again with a mismatch it goes out again.
TEST_F(profile_bringup_host, a_shut_profiles_port_reports_its_state_until_the_supervisor_echoes_it)
{
    std::string web = WEB;
    const std::string port = "0x1b050000";
    ASSERT_NO_FATAL_FAILURE(supervise("vlan=100;" + web + ",access=100", {web + ",access=100,admin=2"},
                                      "portstatus.scn", "-D PORT=" + port + " -D WINDOW=6"));
    ASSERT_NO_FATAL_FAILURE(add_vm(0));
    ASSERT_TRUE(acked(3)) << read_file(ev_path) << dpa_log();
    ASSERT_EQ(le(port_info(50), 26, 1), 1u) << "web1 is up";

    next(1);
    ASSERT_TRUE(until("EVENT what=step name=done\n", 90s)) << read_file(ev_path) << dpa_log();
    std::string ev = read_file(ev_path);
    EXPECT_EQ(le(port_info(50), 27, 1), 2u) << "web1 is admin down";
    auto of_port = [&](const std::vector<std::string> &all) {
        std::vector<std::string> out;
        for (const std::string &e : all)
            if (syshost::word_value(e, "ifindex") == port)
                out.push_back(e);
        return out;
    };
    std::vector<std::string> shut = of_port(events_between(ev, "vim-status", "shut", "matched"));
    ASSERT_GE(shut.size(), 2u) << "a mismatched acknowledgement sends the state again\n" << ev;
    for (const std::string &e : shut) {  // down, shut by its configuration
        EXPECT_EQ(syshost::word_value(e, "state"), "2") << e;
        EXPECT_EQ(syshost::word_value(e, "reason"), "12") << e;
        EXPECT_EQ(syshost::word_value(e, "event"), "255") << e;
    }
    EXPECT_EQ(of_port(events_between(ev, "vim-status", "matched", "synced")).size(), 1u) << ev;
    EXPECT_EQ(of_port(events_between(ev, "vim-status", "synced", "rejected")).size(), 0u)
        << "an echoed state is not sent again\n" << ev;
    EXPECT_EQ(of_port(events_between(ev, "vim-status", "rejected", "mismatched")).size(), 0u)
        << "a refusal changes nothing\n" << ev;
    std::vector<std::string> again = of_port(events_between(ev, "vim-status", "mismatched", "resynced"));
    ASSERT_EQ(again.size(), 1u) << ev;
    EXPECT_EQ(syshost::word_value(again[0], "state"), "2");
    EXPECT_EQ(of_port(events_between(ev, "vim-status", "resynced", "done")).size(), 0u) << ev;
}

// The uplink on its trunk profile: the VM of "web" pings the host behind the
// uplink on VLAN 100 and tshark on the uplink's veth reads the VM's frames
// tagged 100; VLAN 200 is not allowed on the trunk: the VM of "db" reaches
// no host there and no frame of VLAN 200 leaves.
TEST_F(profile_bringup_host, vm_frames_cross_the_uplink_tagged_with_their_vlan)
{
    if (std::string tool = syshost::missing_tool({"tshark", "tcpdump"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    if (hostproc::sh("/usr/bin/python3 -c 'import scapy' 2>/dev/null") != 0)
        GTEST_SKIP() << "scapy is not installed";
    std::string web = WEB;
    ASSERT_NO_FATAL_FAILURE(supervise("vlan=100;vlan=200;" + std::string(UP) + ";" + web + ",access=100;" + DB, {}));
    for (int i : {0, 2})
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    ASSERT_TRUE(acked(4)) << read_file(ev_path) << dpa_log();
    std::vector<uint8_t> up = port_info(TRUNK_LTL);
    EXPECT_EQ(le(up, 24, 1), 1u) << "the uplink is a trunk";
    EXPECT_EQ(le(up, 26, 1), 1u) << "the uplink is up";

    peer(100, PEER_IP[0]);
    ASSERT_NO_FATAL_FAILURE(capture());
    EXPECT_EQ(net.in(vm[0], "ping -c 3 -i 0.3 -W 1 " + std::string(PEER_IP[0])), 0) << dpa_log();
    EXPECT_NE(net.in(vm[2], "ping -c 2 -i 0.3 -W 1 " + std::string(PEER_IP[1])), 0);
    std::this_thread::sleep_for(1s);
    std::string seen = captured();
    EXPECT_NE(seen.find("100," + std::string(VMS[0].ip) + "," + PEER_IP[0]), std::string::npos) << seen;
    EXPECT_NE(seen.find("100," + std::string(PEER_IP[0]) + "," + VMS[0].ip), std::string::npos) << seen;
    std::istringstream lines(seen);
    for (std::string l; std::getline(lines, l);)
        EXPECT_NE(l.rfind("200,", 0), 0u) << "a frame of VLAN 200 left: " << l;
}

// hswdpa killed (SIGKILL) while its VMs are up, and started again: after the
// node-id answer, module insertion and the download, the VMs ping again.
TEST_F(profile_bringup_host, vms_ping_again_after_the_daemon_is_killed_and_restarted)
{
    std::string web = WEB;
    ASSERT_NO_FATAL_FAILURE(supervise("vlan=100;" + web + ",access=100", {}));
    for (int i : {0, 1})
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    ASSERT_TRUE(acked(4)) << read_file(ev_path) << dpa_log();
    ASSERT_TRUE(ping(0, 1));

    ASSERT_EQ(kill(dpa, SIGKILL), 0);
    int st = 0;
    waitpid(dpa, &st, 0);
    dpa = -1;
    for (const char *f : {".next1", ".next2", ".next3", ".done"})
        std::ofstream(base + f).put('\n');
    sup.join();
    for (const char *f : {".next1", ".next2", ".next3", ".done", ".events", ".nodeid"})
        unlink((base + f).c_str());

    ASSERT_NO_FATAL_FAILURE(supervise("vlan=100;" + web + ",access=100", {}));
    bool again = false;
    for (auto end = std::chrono::steady_clock::now() + 40s; !again && std::chrono::steady_clock::now() < end;)
        again = ping(0, 1, 1);
    EXPECT_TRUE(again) << read_file(ev_path) << dpa_log();
    EXPECT_TRUE(ping(1, 0));
    // The new daemon found the VMs and brought their ports up again.
    std::string pages;
    for (const std::string &p : events(read_file(ev_path), "vim-page"))
        pages += syshost::word_value(p, "ifs") + ",";
    EXPECT_NE(pages.find("0x1b050000"), std::string::npos) << pages;
    EXPECT_NE(pages.find("0x1b050010"), std::string::npos) << pages;
    for (uint32_t ltl : {50u, 51u}) {
        std::vector<uint8_t> info = port_info(ltl);
        EXPECT_EQ(le(info, 26, 1), 1u) << ltl;
        EXPECT_EQ(le(info, 32, 2), 100u) << ltl;
    }
}
