// MAC distribution on a running host: hswhost with the four real modules,
// hswdpa, and the test supervisor's MAC distribution service (hswsup,
// macdist.py) on vmnic0's far end. The host's VTEPs are vmknics on taps in
// the host's namespace that hold the VTEP addresses, in a profile with the
// VXLAN capability: the daemon reads each one's address when the data path
// asks for it. The
// supervisor sends segment bdA (unicast, MAC distribution), the VTEP's
// profile and the VMs' profile; a VM on a tap in a namespace sends frames.
// Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dpa_call.h"
#include "hostproc.h"
#include "hsw_rcli.h"
#include "qk_cmd_vxlan_intf.h"
#include "qk_cmd_vxlan_stats.h"
#include "qk_keyhash.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;

constexpr uint32_t SWBD = 5000;
// The host's VTEP addresses, one for each vmknic given the VXLAN capability.
const char *const VTEP_IPS[] = {"10.66.0.1", "10.66.0.2", "10.66.0.3"};
constexpr const char *VTEP_HEX = "0a420001";
constexpr const char *VM_MAC = "00:50:56:66:00:01", *VM_IP = "10.66.1.1";
constexpr const char *REMOTE = "00:50:56:66:09:01", *RVTEP = "10.66.0.9";

std::vector<std::string> lines_with(const std::string &ev, const std::string &what)
{
    std::vector<std::string> out;
    std::istringstream in(ev);
    for (std::string l; std::getline(in, l);)
        if (l.find("EVENT what=" + what + " ") != std::string::npos)
            out.push_back(l);
    return out;
}

}  // namespace

class vxlan_dist : public syshost::sup_host_test {
protected:
    std::string ns, tap, ev_path;
    std::future<std::string> sup_run;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "ping"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";

        ASSERT_NO_FATAL_FAILURE(sup_wire("ds", "dx"));
        ns = net.add_namespace("dvm");
        tap = net.name("tdvm");
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:66", "vxdist.pcap"));
        uuid = "4c4c4544-0050-3610-8046-c4c04f4e3566";
        ASSERT_NO_FATAL_FAILURE(configure("qk_set_port_mac_addr key=1 mac@0=02:11:22:33:44:55\n"));
        ev_path = pcap + ".events";
    }
    void TearDown() override
    {
        if (sup_run.valid())
            sup_run.wait_for(60s);
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0);
        }
        sup_host_test::TearDown();
        for (const std::string &t : vtep_taps)
            hostproc::sh_out("ip link del " + t + " 2>&1");
    }

    std::vector<std::string> vtep_taps;
    // A vmknic of the VTEP profile on a tap of the host's namespace (named as
    // the vmknic, "vmk" and digits: the test's pid and n) that holds the
    // address ip/24; its LTL once it is an active VTEP interface.
    uint32_t add_vtep(int n, const std::string &ip, const std::string &mac, int dvport)
    {
        std::string tap = "vmk" + std::to_string(getpid()) + std::to_string(n);
        vtep_taps.push_back(tap);
        std::string out = hostproc::sh_out("ip tuntap add dev " + tap + " mode tap && ip addr add " + ip + "/24 dev " +
                                           tap + " && ip link set " + tap + " up && echo done 2>&1");
        EXPECT_NE(out.find("done"), std::string::npos) << out;
        add_vnic(tap + " backend=tap:" + tap + " mac=" + mac, dvport, "vtep");
        for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
            for (uint32_t ltl : active_vteps())
                if (vtep_ip(ltl) == ip)
                    return ltl;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "VTEP " << ip << " not active\n" << dpa_logs();
        return 0;
    }
    // The active VTEP interfaces in table order (operation 613 from the first).
    std::vector<uint32_t> active_vteps()
    {
        std::vector<uint32_t> out;
        uint32_t prev = 0xffffffffu;
        for (int i = 0; i < 4; i++) {
            dpcall::result r = call("qk_get_next_l2lisp_xface key=" + std::to_string(prev) + " out=4");
            if (r.status != 0 || r.buf1.size() < 4)
                break;
            memcpy(&prev, r.buf1.data(), 4);
            out.push_back(prev);
        }
        return out;
    }
    // The dotted address of an active interface (operation 614), "" when not
    // active.
    std::string vtep_ip(uint32_t ltl)
    {
        dpcall::result r = call("qk_get_l2lisp_xface_info key=" + std::to_string(ltl) + " out=28");
        if (r.status != 0 || r.buf1.size() < 28)
            return "";
        uint32_t ip;
        memcpy(&ip, r.buf1.data() + 4, 4);
        char b[20];
        snprintf(b, sizeof b, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
        return b;
    }

    std::string base_cmd()
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there + " --mac " +
               SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC +
               " -D MODULE=5 -D SLOT=5 -D TIMEOUT=20 -D READY=" + pcap + ".ready ";
    }
    void supervise(const std::string &config, const std::string &scenario = "vxlandist",
                   const std::string &defs = "")
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string base = base_cmd();
        auto nodeid = std::async(std::launch::async, [base, dir] {
            return hostproc::sh_out(base + dir + "/scenarios/attach.scn 2>&1");
        });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        std::string ev = nodeid.get();
        ASSERT_NE(ev.find("what=step name=answered"), std::string::npos) << ev;
        std::string cmd = base + "-D LONG=40 -D SWBD=" + std::to_string(SWBD) + " -D REMOTE=" + REMOTE +
                          " -D RVTEP=" + RVTEP + " -D 'CONFIG=" + config + "' " + defs + " " + dir +
                          "/scenarios/" + scenario + ".scn > " + ev_path + " 2>&1";
        sup_run = std::async(std::launch::async, [cmd] { return hostproc::sh_out(cmd); });
    }
    // One supervisor run of a scenario that answers the node-id request
    // itself: the daemon starts once it listens, and the control path is set
    // again after the answer's clean-up (file CTL).
    void supervise_alone(const std::string &scenario, const std::string &defs)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string ctl = pcap + ".ctl";
        std::string cmd = base_cmd() + "-D LONG=120 -D CTL=" + ctl + " " + defs + " " + dir + "/scenarios/" + scenario +
                          ".scn > " + ev_path + " 2>&1";
        sup_run = std::async(std::launch::async, [cmd] { return hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready()) << events();
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        std::string ev = until_step("answered");
        ASSERT_NE(ev.find("EVENT what=step name=answered"), std::string::npos) << ev;
        std::ofstream(ctl).put('\n');
    }
    std::string events() { return read_file(ev_path); }
    static std::string read_file(const std::string &p)
    {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string until_step(const std::string &name, std::chrono::seconds within = 60s)
    {
        auto end = std::chrono::steady_clock::now() + within;
        std::string ev;
        while (std::chrono::steady_clock::now() < end) {
            ev = events();
            if (ev.find("EVENT what=step name=" + name + "\n") != std::string::npos ||
                ev.find("EVENT what=error") != std::string::npos)
                break;
            std::this_thread::sleep_for(200ms);
        }
        return ev;
    }
    std::string dpa_logs()
    {
        return read_file(hsw_host_path("/scratch/log/hswdpa.log")) + read_file(hsw_host_path("/tmp/hswdpa.out"));
    }
    std::string event_log() { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 400 2>&1"); }
    // A debug command's output through the daemon's FIFO (retried until head shows).
    std::string fifo(const std::string &cmd, const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, cmd, head);
    }
    // The agent's tables, for failure messages.
    std::string agent_tables()
    {
        uint8_t flags = 0;
        bool have = entry(VM_MAC, nullptr, &flags);
        return fifo("show vxlan mac-table", "BD ") + fifo("show vxlan version-table", "Hash ") +
               "VM entry " + (have ? "flags " + std::to_string(flags) : std::string("none")) + "\n";
    }
    void add_vnic(const std::string &spec, int dvport, const std::string &pg)
    {
        std::string out = hostproc::ctl("vnic add " + spec + " dvport=" + std::to_string(dvport) + " pg=" + pg);
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
    }
    uint32_t seg_hwbd()
    {
        std::string s = std::to_string(SWBD);
        dpcall::result r = call("qk_get_hwbd_for_swbd key=" + s + " u32@36=" + s + " out=180");
        if (r.status != 0 || r.buf1.size() < 4)
            return 0;
        uint32_t h;
        memcpy(&h, r.buf1.data(), 4);
        return h;
    }
    // The data path's entry of a MAC in the segment: found, its remote VTEP
    // (as the agent gave it) and its flags byte.
    bool entry(const std::string &mac, uint32_t *vtep = nullptr, uint8_t *flags = nullptr)
    {
        dpcall::result r =
            call("qk_lookup_bd_ft_entry key=" + std::to_string(seg_hwbd()) + " mac@0=" + mac + " out2=44");
        if (r.status != 0 || r.buf2.size() < 44)
            return false;
        if (vtep)
            memcpy(vtep, r.buf2.data() + 28, 4);
        if (flags)
            *flags = r.buf2[22];
        return true;
    }
};

// The VM's first frames: its MAC is learned in bdA and reported to the
// forwarding manager (148558 INSERT) with the host's VTEP, its vEth index
// and the host's slot; the service relays it back, which confirms it. A
// publish that agrees asks for nothing; a distribution lost on the way
// (another host's MAC) is found by the next publish: the host asks for bdA's
// MACs with its version (148563), takes the full download and holds the MAC
// behind its VTEP, and the clear of stale MACs with the request's token
// closes it; the consistency syslog goes once, then its restoration.
TEST_F(vxlan_dist, learned_mac_is_reported_with_the_vtep_and_a_lost_update_is_repaired)
{
    ASSERT_NO_FATAL_FAILURE(supervise("bd=bdA,swbd=5000,segid=5000,flags=3;vlan=10;"
                                      "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3"));
    ev_path = pcap + ".events";
    std::string ev = until_step("paged");
    ASSERT_NE(ev.find("EVENT what=step name=paged"), std::string::npos) << ev << dpa_logs();
    ASSERT_NE(add_vtep(1, VTEP_IPS[0], "00:50:56:66:00:fe", 40), 0u);
    ASSERT_NO_FATAL_FAILURE(add_vnic(syshost::vnic("dvm.eth0", tap, ns, VM_MAC)[1], 30, "segA"));
    ASSERT_NO_FATAL_FAILURE(tap_up(ns, tap, VM_MAC));
    ASSERT_EQ(net.in(ns, std::string("ip addr add ") + VM_IP + "/24 dev " + tap), 0);
    net.in(ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    for (int i = 0; i < 40 && seg_hwbd() == 0; i++)
        std::this_thread::sleep_for(250ms);
    ASSERT_NE(seg_hwbd(), 0u) << "bdA in the data path\n" << dpa_logs();
    // ARP requests from the VM's own MAC, until the report goes.
    for (int i = 0; i < 20; i++) {
        net.in(ns, "ping -c 1 -W 1 10.66.1.99 > /dev/null 2>&1");
        if (events().find("EVENT what=step name=reported\n") != std::string::npos)
            break;
    }
    ev = until_step("reported");
    ASSERT_NE(ev.find("EVENT what=step name=reported"), std::string::npos)
        << ev << dpa_logs() << agent_tables() << event_log();
    std::vector<std::string> reports = lines_with(ev, "macdist-report");
    ASSERT_FALSE(reports.empty()) << ev;
    const std::string &r = reports.front();
    EXPECT_EQ(syshost::word_value(r, "frm"), "0x602") << r;
    EXPECT_EQ(syshost::word_value(r, "swbd"), "5000") << r;
    EXPECT_EQ(syshost::word_value(r, "mac"), VM_MAC) << r;
    EXPECT_EQ(syshost::word_value(r, "vtep"), VTEP_HEX) << r;
    EXPECT_EQ(syshost::word_value(r, "slot"), "5") << r;
    uint32_t veth = (uint32_t)std::stoul(syshost::word_value(r, "ifindex"), nullptr, 16);
    EXPECT_EQ(veth & 0xff00000fu, 0x1c000000u) << "a vEth index of the supervisor's: " << r;
    // The report went to the forwarding manager.
    bool to_fwm = false;
    for (const std::string &l : lines_with(ev, "hzq"))
        to_fwm |= l.find("opcode=148558 ") != std::string::npos && l.find("dsap=602 ") != std::string::npos;
    EXPECT_TRUE(to_fwm) << ev;
    uint8_t flags = 0;
    ASSERT_TRUE(entry(VM_MAC, nullptr, &flags));
    EXPECT_EQ(flags & 0x01, 0x01) << "the VM's own MAC is static";

    ev = until_step("agreed");
    ASSERT_NE(ev.find("EVENT what=step name=agreed"), std::string::npos) << ev << dpa_logs();
    EXPECT_TRUE(lines_with(ev, "macdist-request").empty()) << "in step after its own report\n" << ev;

    ev = until_step("done", 90s);
    ASSERT_NE(ev.find("EVENT what=step name=done"), std::string::npos) << ev << dpa_logs();
    EXPECT_EQ(lines_with(ev, "macdist-drop").size(), 1u) << ev;
    std::vector<std::string> asks = lines_with(ev, "macdist-request");
    ASSERT_EQ(asks.size(), 1u) << ev;
    EXPECT_EQ(syshost::word_value(asks[0], "kind"), "macs");
    EXPECT_EQ(syshost::word_value(asks[0], "swbd"), "5000");
    EXPECT_EQ(syshost::word_value(asks[0], "have"), "1") << "the host's version before the loss";
    EXPECT_EQ(lines_with(ev, "macdist-download").size(), 1u) << ev;
    uint32_t vtep = 0;
    ASSERT_TRUE(entry(REMOTE, &vtep, &flags)) << dpa_logs();
    EXPECT_EQ(flags & 0x01, 0x01) << "a remote entry is static";
    EXPECT_EQ(vtep, 0x0a420009u) << "behind the other host's VTEP";
    // The syslog events, at the supervisor (opcode 0 to SAP 52).
    auto syslog = [&] {
        std::string out;
        std::istringstream in(events());
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find(" payload=");
            if (line.find("what=hzq ") == std::string::npos || line.find(" dsap=52 ") == std::string::npos ||
                at == std::string::npos)
                continue;
            std::string hex = line.substr(at + 9, line.find(' ', at + 9) - at - 9);
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                out += (char)std::stoul(hex.substr(i, 2), nullptr, 16);
            out += "\n";
        }
        return out;
    };
    std::string logs;
    for (int i = 0; i < 50 && (logs = syslog()).find("VXLAN_CONSISTENCY_RESTORED") == std::string::npos; i++)
        std::this_thread::sleep_for(200ms);
    size_t check = 0;
    for (size_t p = logs.find("VXLAN_CONSISTENCY_CHECK"); p != std::string::npos;
         p = logs.find("VXLAN_CONSISTENCY_CHECK", p + 1))
        check++;
    EXPECT_EQ(check, 1u) << logs << ev;
    EXPECT_NE(logs.find("VXLAN_CONSISTENCY_RESTORED"), std::string::npos) << logs;
    // The clear of stale MACs that followed the download carried the
    // request's token: nothing is outstanding, and bdA is at the version.
    std::string versions = fifo("show vxlan version-table", "Hash ");
    EXPECT_NE(versions.find("get_mac_txnid 1 "), std::string::npos) << versions;
    EXPECT_NE(versions.find("get_mac_sent = FALSE"), std::string::npos) << versions;
    EXPECT_NE(versions.find("Total number of BD's that need MAC resync - 0"), std::string::npos) << versions;
}

namespace {

// The VTEP the data path's hash picks for a MAC among n active VTEPs.
uint32_t vtep_index(const std::string &mac, uint32_t n)
{
    unsigned b[6];
    sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    uint8_t key[8] = {0, 0, (uint8_t)b[0], (uint8_t)b[1], (uint8_t)b[2], (uint8_t)b[3], (uint8_t)b[4], (uint8_t)b[5]};
    uint64_t k;
    memcpy(&k, key, 8);
    return qk_compute_hash_value(&k) % n;
}

std::string many_mac(int i)
{
    char m[18];
    snprintf(m, sizeof m, "00:50:56:67:%02x:%02x", i >> 8, i & 0xff);
    return m;
}

}  // namespace

// 400 further static MACs of the VM's port, all exported at once: the
// update timer takes at most 300 learned MACs a tick (reports of 300, then
// 100), each with the host's one VTEP. A second and a third VTEP port
// follow: each time, exactly the MACs whose VTEP the data path's hash moves
// are reported again, with their new VTEP. When the VTEP ports lose the
// capability, every MAC is reported deleted.
TEST_F(vxlan_dist, a_tick_reports_at_most_300_macs_and_each_goes_with_the_vtep_the_hash_picks)
{
    std::string done = pcap + ".done", novtep = pcap + ".novtep";
    ASSERT_NO_FATAL_FAILURE(supervise("bd=bdA,swbd=5000,segid=5000,flags=3;vlan=10;"
                                      "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3",
                                      "vxlanvtep",
                                      "-D DONE=" + done + " -D NOVTEP=" + novtep +
                                          " -D 'CONFIG2=pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10'"));
    std::string ev = until_step("paged");
    ASSERT_NE(ev.find("EVENT what=step name=paged"), std::string::npos) << ev << dpa_logs();
    ASSERT_NE(add_vtep(1, VTEP_IPS[0], "00:50:56:66:00:fe", 40), 0u);
    ASSERT_NO_FATAL_FAILURE(add_vnic(std::string("vm1.eth0 backend=mem mac=") + VM_MAC, 30, "segA"));
    for (int i = 0; i < 40 && seg_hwbd() == 0; i++)
        std::this_thread::sleep_for(250ms);
    uint32_t hwbd = seg_hwbd();
    ASSERT_NE(hwbd, 0u) << "bdA in the data path\n" << dpa_logs();
    auto reports = [&](size_t from) {
        std::vector<std::string> out;
        std::string e = events();
        for (const std::string &l : lines_with(e.substr(std::min(from, e.size())), "macdist-report"))
            out.push_back(l);
        return out;
    };
    // Until count reports came after byte from of the events.
    auto wait_reports = [&](size_t from, size_t count, std::chrono::seconds within) {
        auto end = std::chrono::steady_clock::now() + within;
        while (reports(from).size() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(200ms);
        return reports(from);
    };
    ASSERT_EQ(wait_reports(0, 1, 30s).size(), 1u) << events() << dpa_logs() << agent_tables();
    ASSERT_TRUE(entry(VM_MAC));
    dpcall::result own = call("qk_lookup_bd_ft_entry key=" + std::to_string(hwbd) + " mac@0=" + VM_MAC + " out2=44");
    ASSERT_GE(own.buf2.size(), 4u);
    uint32_t ltl;
    memcpy(&ltl, own.buf2.data(), 4);

    std::vector<std::string> macs = {VM_MAC};
    std::string script;
    for (int i = 0; i < 400; i++) {
        macs.push_back(many_mac(i));
        script += "qk_add_bd_ft_entry key=" + std::to_string(hwbd) + " u32@0=" + std::to_string(ltl) +
                  " mac@16=" + macs.back() + " u8@22=1 u32@40=0\n";
    }
    size_t mark = events().size();
    ASSERT_NO_FATAL_FAILURE(calls(script));
    // Distribution marks the domain's reportable MACs for export again.
    ASSERT_NO_FATAL_FAILURE(calls("qk_inform_dpa_vxlan_macs key=" + std::to_string(hwbd) + " u32@0=0\n"));
    // The export walk gives the VM's own MAC again; a batch reports it again
    // only when a MAC queued before it in the same batch marked the batch,
    // and its place in the walk follows the data path's hash of its domain.
    std::vector<std::string> got = wait_reports(mark, 401, 20s);
    std::set<std::string> reported;
    for (const std::string &r : got) {
        reported.insert(syshost::word_value(r, "mac"));
        EXPECT_EQ(syshost::word_value(r, "subop"), "1") << r;
        EXPECT_EQ(syshost::word_value(r, "vtep"), VTEP_HEX) << r;
    }
    reported.insert(VM_MAC);
    EXPECT_EQ(reported, std::set<std::string>(macs.begin(), macs.end())) << events().substr(mark) << agent_tables();
    // One report a tick, each of at most 300 MACs.
    std::vector<std::string> batches = lines_with(events().substr(mark), "macdist-batch");
    EXPECT_EQ(batches.size(), 2u) << events().substr(mark);
    size_t sum = 0;
    for (const std::string &b : batches) {
        size_t k = std::stoul(syshost::word_value(b, "entries"));
        EXPECT_LE(k, 300u) << b;
        EXPECT_GE(k, 100u) << b;
        sum += k;
    }
    EXPECT_EQ(sum, got.size());

    // Two VTEPs, then three: the MACs whose VTEP moves are reported again.
    const uint32_t vteps[] = {0x0a420001, 0x0a420002, 0x0a420003};
    for (uint32_t n = 2; n <= 3; n++) {
        SCOPED_TRACE(std::to_string(n) + " VTEPs");
        std::map<std::string, std::string> moved;
        for (const std::string &m : macs) {
            uint32_t was = vteps[vtep_index(m, n - 1)], now = vteps[vtep_index(m, n)];
            if (was != now) {
                char hex[9];
                snprintf(hex, sizeof hex, "%08x", now);
                moved[m] = hex;
            }
        }
        ASSERT_FALSE(moved.empty());
        mark = events().size();
        ASSERT_NE(add_vtep((int)n, VTEP_IPS[n - 1], "00:50:56:66:00:f" + std::to_string(n), 40 + (int)n - 1), 0u);
        wait_reports(mark, moved.size(), 20s);
        std::this_thread::sleep_for(1500ms);
        got = reports(mark);
        EXPECT_EQ(got.size(), moved.size()) << events().substr(mark) << agent_tables();
        std::set<std::string> seen;
        for (const std::string &r : got) {
            std::string m = syshost::word_value(r, "mac");
            EXPECT_TRUE(seen.insert(m).second) << "twice: " << r;
            ASSERT_EQ(moved.count(m), 1u) << "not moved: " << r;
            EXPECT_EQ(syshost::word_value(r, "vtep"), moved[m]) << r;
            EXPECT_EQ(syshost::word_value(r, "subop"), "1") << r;
        }
    }
    // The VTEP profile loses the VXLAN capability: with no VTEP left, every
    // learned MAC is reported deleted.
    mark = events().size();
    std::ofstream(novtep).put('\n');
    got = wait_reports(mark, macs.size(), 30s);
    std::this_thread::sleep_for(1000ms);
    got = reports(mark);
    std::set<std::string> deleted;
    for (const std::string &r : got) {
        EXPECT_EQ(syshost::word_value(r, "subop"), "2") << r;
        deleted.insert(syshost::word_value(r, "mac"));
    }
    EXPECT_EQ(deleted, std::set<std::string>(macs.begin(), macs.end())) << events().substr(mark) << agent_tables();
    std::ofstream(done).put('\n');
    ev = until_step("done");
    EXPECT_NE(ev.find("EVENT what=step name=done"), std::string::npos) << ev;
}

// The supervisor falls silent: once the host is headless its agent table
// keeps only its own MACs (a delete still unconfirmed is forgotten and its
// domain checks its version later). The supervisor's return with a module
// insertion of flap count 0 has the host report every MAC with a VTEP again
// and wait for full downloads of every domain; an insertion after a flap
// (count 3) re-arms a report still unconfirmed, which goes again at the next
// retry rather than a minute later.
TEST_F(vxlan_dist, supervisor_loss_keeps_the_local_macs_and_its_return_reports_them_again)
{
    const std::string VM2 = "00:50:56:66:00:02", VM2_NEW = "00:50:56:66:00:12", VM3 = "00:50:56:66:00:03";
    std::string next = pcap + ".next";
    ASSERT_NO_FATAL_FAILURE(supervise_alone(
        "vxlanloss", "-D 'CONFIG=bd=bdA,swbd=5000,segid=5000,flags=3;vlan=10;"
                     "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;pp=2,name=vtep,alias=vtep,mode=2,admin=1,"
                     "access=10,cap=3' -D VM1=" + std::string(VM_MAC) + " -D VM2=" + VM2 + " -D VM2_NEW=" + VM2_NEW + " -D VM3=" + VM3 +
                     " -D NEXT=" + next));
    std::string ev = until_step("paged");
    ASSERT_NE(ev.find("EVENT what=step name=paged"), std::string::npos) << ev << dpa_logs();
    ASSERT_NE(add_vtep(1, VTEP_IPS[0], "00:50:56:66:00:fe", 40), 0u);
    ASSERT_NO_FATAL_FAILURE(add_vnic(std::string("vm1.eth0 backend=mem mac=") + VM_MAC, 30, "segA"));
    ASSERT_NO_FATAL_FAILURE(add_vnic("vm2.eth0 backend=mem mac=" + VM2, 31, "segA"));
    ev = until_step("dropping");
    ASSERT_NE(ev.find("EVENT what=step name=dropping"), std::string::npos) << ev << agent_tables();
    // VM2 takes another address: the old one's delete is lost on its way back.
    std::string out = hostproc::ctl("mac vm2.eth0 " + VM2_NEW);
    ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
    ev = until_step("deleting");
    ASSERT_NE(ev.find("EVENT what=step name=deleting"), std::string::npos) << ev << agent_tables();
    auto row = [](const std::string &table, const std::string &key) {
        std::istringstream in(table);
        for (std::string l; std::getline(in, l);)
            if (l.find(key) != std::string::npos)
                return l;
        return std::string();
    };
    std::string table = fifo("show vxlan mac-table", "BD ");
    EXPECT_NE(row(table, VM2).find("R(Del)"), std::string::npos) << table;
    EXPECT_NE(row(table, VM2_NEW).find("R(Add)"), std::string::npos) << table;

    std::ofstream(next).put('\n');
    ev = until_step("reattached", 60s);
    ASSERT_NE(ev.find("EVENT what=step name=reattached"), std::string::npos) << ev << dpa_logs();
    EXPECT_NE(dpa_logs().find("HSW has gone headless"), std::string::npos);
    table = fifo("show vxlan mac-table", "BD ");
    EXPECT_EQ(row(table, VM2), "") << "the unconfirmed delete is gone\n" << table;
    EXPECT_NE(row(table, VM_MAC), "") << "the host's own MAC stays\n" << table;
    std::string versions = fifo("show vxlan version-table", "Hash ");
    std::string bd_row = row(versions, " 5000 ");
    ASSERT_NE(bd_row, "") << versions;
    EXPECT_EQ(bd_row.substr(bd_row.find_last_not_of(' ')), "1") << "need version check\n" << versions;

    ev = until_step("reported");
    ASSERT_NE(ev.find("EVENT what=step name=reported"), std::string::npos) << ev << agent_tables();
    // Both of the host's MACs, VM2's new one included, once its port is
    // attached again.
    std::set<std::string> again;
    for (const std::string &r : lines_with(ev.substr(ev.find("EVENT what=step name=back")), "macdist-report")) {
        EXPECT_TRUE(again.insert(syshost::word_value(r, "mac")).second) << r;
        EXPECT_EQ(syshost::word_value(r, "subop"), "1") << r;
        EXPECT_EQ(syshost::word_value(r, "vtep"), VTEP_HEX) << r;
    }
    EXPECT_EQ(again, (std::set<std::string>{VM_MAC, VM2_NEW})) << ev;
    versions = fifo("show vxlan version-table", "Hash ");
    EXPECT_NE(versions.find("Total number of BD's that need MAC resync - 1"), std::string::npos) << versions;
    EXPECT_NE(versions.find("Total number of BD's that need VTEP resync - 1"), std::string::npos) << versions;

    ev = until_step("dropping2");
    ASSERT_NE(ev.find("EVENT what=step name=dropping2"), std::string::npos) << ev;
    ASSERT_NO_FATAL_FAILURE(add_vnic("vm3.eth0 backend=mem mac=" + VM3, 32, "segA"));
    ev = until_step("done", 60s);
    ASSERT_NE(ev.find("EVENT what=step name=done"), std::string::npos) << ev << agent_tables();
    size_t at = ev.find("EVENT what=step name=flapped");
    auto vm3_reports = [&](const std::string &part) {
        size_t n = 0;
        for (const std::string &r : lines_with(part, "macdist-report"))
            n += syshost::word_value(r, "mac") == VM3;
        return n;
    };
    EXPECT_EQ(vm3_reports(ev.substr(0, at)), 1u) << ev;
    EXPECT_EQ(vm3_reports(ev.substr(at)), 1u) << "sent again after the flap\n" << ev.substr(at);
}

namespace {

// The remote VTEPs of a domain as the data path lists them (operation 733
// from the first): address -> slot.
std::map<std::string, uint32_t> remote_vteps(const std::function<dpcall::result(const std::string &)> &call, uint32_t hwbd)
{
    std::map<std::string, uint32_t> out;
    uint32_t prev = 0;
    for (int i = 0; i < 64; i++) {
        char line[96];
        snprintf(line, sizeof line, "qk_vtep_get_next key=%u u32@0=%u out=16", hwbd, prev);
        dpcall::result r = call(line);
        if (r.status != 0 || r.buf1.size() < 16)
            break;
        uint32_t slot;
        memcpy(&prev, r.buf1.data(), 4);
        memcpy(&slot, r.buf1.data() + 8, 4);
        char b[20];
        snprintf(b, sizeof b, "%u.%u.%u.%u", prev >> 24, (prev >> 16) & 0xff, (prev >> 8) & 0xff, prev & 0xff);
        out[b] = slot;
    }
    return out;
}

}  // namespace

// A vmknic of the profile with the VXLAN capability becomes an active VTEP
// once the daemon answers the data path's address query with the address
// its tap holds: operations 613 and 614 list it, and a VM on its VLAN sees
// its gratuitous ARP (sender and target the VTEP address, the vmknic's MAC,
// broadcast). The supervisor's VTEP list of bdA reaches the data path's
// list of the domain without the host's own address, and each new remote
// VTEP is ARPed at once from the VTEP address.
TEST_F(vxlan_dist, a_vmknic_with_the_vxlan_capability_is_an_announced_vtep_and_holds_the_remote_vteps)
{
    if (std::string tool = syshost::missing_tool({"tcpdump"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    const std::string vtep_mac = "00:50:56:c8:00:01", vm_mac = "00:50:56:c8:00:10";
    std::string next = pcap + ".next", done = pcap + ".done";
    ASSERT_NO_FATAL_FAILURE(supervise("bd=bdA,swbd=5000,segid=5000,flags=3;vlan=10;"
                                      "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;"
                                      "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3;"
                                      "pp=3,name=v10,alias=v10,mode=2,admin=1,access=10",
                                      "vteps",
                                      "-D NEXT=" + next + " -D DONE=" + done +
                                          " -D LIST=add/10.200.0.9/7,add/10.200.0.1/5,add/10.9.0.2/8"));
    std::string ev = until_step("paged");
    ASSERT_NE(ev.find("EVENT what=step name=paged"), std::string::npos) << ev << dpa_logs();
    // A VM on the VTEP's VLAN, listening for ARP.
    ASSERT_NO_FATAL_FAILURE(add_vnic(syshost::vnic("dvm.eth0", tap, ns, vm_mac)[1], 30, "v10"));
    ASSERT_NO_FATAL_FAILURE(tap_up(ns, tap, vm_mac));
    net.in(ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    std::string arps = pcap + ".arps";
    hostproc::sh_out("(ip netns exec " + ns + " timeout 40 tcpdump -l -U -nn -e -i " + tap + " -c 4 arp >" + arps +
                     " 2>" + arps + ".err &)");
    for (int i = 0; i < 100 && read_file(arps + ".err").find("listening") == std::string::npos; i++)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(read_file(arps + ".err").find("listening"), std::string::npos) << read_file(arps + ".err");

    uint32_t ltl = add_vtep(1, "10.200.0.1", vtep_mac, 40);
    ASSERT_NE(ltl, 0u);
    EXPECT_EQ(active_vteps(), std::vector<uint32_t>{ltl});
    dpcall::result info = call("qk_get_l2lisp_xface_info key=" + std::to_string(ltl) + " out=28");
    ASSERT_EQ(info.status, 0u);
    EXPECT_EQ(call("qk_get_l2lisp_xface_info key=" + std::to_string(ltl + 1) + " out=28").status, 3u);

    // bdA in the data path (a segment port), then the supervisor's list.
    ASSERT_NO_FATAL_FAILURE(add_vnic("vm1.eth0 backend=mem mac=00:50:56:c8:00:20", 31, "segA"));
    for (int i = 0; i < 40 && seg_hwbd() == 0; i++)
        std::this_thread::sleep_for(250ms);
    uint32_t hwbd = seg_hwbd();
    ASSERT_NE(hwbd, 0u) << dpa_logs();
    std::ofstream(next).put('\n');
    ev = until_step("listed");
    ASSERT_NE(ev.find("EVENT what=step name=listed"), std::string::npos) << ev;
    auto list = [&] { return remote_vteps([&](const std::string &l) { return call(l); }, hwbd); };
    std::map<std::string, uint32_t> want = {{"10.200.0.9", 7}, {"10.9.0.2", 8}};
    for (int i = 0; i < 50 && list() != want; i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(list(), want) << "our own 10.200.0.1 is skipped\n" << dpa_logs();

    std::string seen;
    for (int i = 0; i < 100; i++) {
        seen = read_file(arps);
        if (seen.find("who-has 10.200.0.9") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    std::ofstream(done).put('\n');
    // The gratuitous ARP: sender = target = the VTEP address, from the
    // vmknic's MAC to broadcast; then the remote VTEP's resolution.
    EXPECT_NE(seen.find(vtep_mac + " > ff:ff:ff:ff:ff:ff"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Request who-has 10.200.0.1 tell 10.200.0.1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Request who-has 10.200.0.9 tell 10.200.0.1"), std::string::npos) << seen;

    // The interface timer asks for the address every 10 s of the host's
    // clock: an unchanged address announces nothing; a changed one is taken
    // only at the next tick and announced.
    std::string later = pcap + ".later";
    hostproc::sh_out("(ip netns exec " + ns + " timeout 40 tcpdump -l -U -nn -e -i " + tap + " arp >" + later +
                     " 2>" + later + ".err &)");
    for (int i = 0; i < 100 && read_file(later + ".err").find("listening") == std::string::npos; i++)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(hostproc::ctl("clock virtual"), "ok\n");
    ASSERT_EQ(hostproc::ctl("clock advance 11"), "ok\n");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(read_file(later).find("who-has 10.200.0.1 tell 10.200.0.1"), std::string::npos) << read_file(later);
    const std::string vmk = vtep_taps.back();
    std::string out = hostproc::sh_out("ip addr del 10.200.0.1/24 dev " + vmk + " && ip addr add 10.200.0.3/24 dev " +
                                       vmk + " && echo done 2>&1");
    ASSERT_NE(out.find("done"), std::string::npos) << out;
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(vtep_ip(ltl), "10.200.0.1");
    ASSERT_EQ(hostproc::ctl("clock advance 11"), "ok\n");
    for (int i = 0; i < 50 && vtep_ip(ltl) != "10.200.0.3"; i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(vtep_ip(ltl), "10.200.0.3") << dpa_logs();
    for (int i = 0; i < 50 && read_file(later).find("tell 10.200.0.3") == std::string::npos; i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(read_file(later).find("Request who-has 10.200.0.3 tell 10.200.0.3"), std::string::npos)
        << read_file(later);
    EXPECT_EQ(hostproc::ctl("clock real"), "ok\n");
}

// hswdpa killed (SIGKILL) while its vmknic is an active VTEP: the data path
// keeps the VTEP active; the daemon started again is taken back by the
// supervisor (node id, module insertion) and the L2 agent answers the VTEP
// request (148554) with that VTEP.
TEST_F(vxlan_dist, a_killed_daemon_started_again_finds_the_vtep_active_and_reports_it)
{
    std::string next = pcap + ".next";
    ASSERT_NO_FATAL_FAILURE(supervise_alone("vtepkill", "-D 'CONFIG=vlan=10;pp=2,name=vtep,alias=vtep,mode=2,admin=1,"
                                                        "access=10,cap=3' -D NEXT=" + next));
    std::string ev = until_step("paged");
    ASSERT_NE(ev.find("EVENT what=step name=paged"), std::string::npos) << ev << dpa_logs();
    const uint32_t ltl = add_vtep(1, "10.200.0.1", "00:50:56:c8:00:31", 40);
    ASSERT_NE(ltl, 0u);
    // The port attached: the daemon has taken the supervisor's attach answer
    // into the data path (the vEth index the VTEP is reported with). The
    // interface is an active VTEP before that.
    auto veth = [&] {
        dpcall::result r = call("qk_get_port_veth_if_index key=" + std::to_string(ltl) + " out=4");
        uint32_t v = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&v, r.buf1.data(), 4);
        return v;
    };
    for (auto end = std::chrono::steady_clock::now() + 60s; veth() == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(veth(), 0u) << events() << dpa_logs();

    ASSERT_EQ(kill(dpa, SIGKILL), 0);
    ASSERT_EQ(waitpid(dpa, nullptr, 0), dpa);
    dpa = -1;
    EXPECT_EQ(active_vteps(), std::vector<uint32_t>{ltl});
    EXPECT_EQ(vtep_ip(ltl), "10.200.0.1");
    std::ofstream(next).put('\n');
    ev = until_step("restarted");
    ASSERT_NE(ev.find("EVENT what=step name=restarted"), std::string::npos) << ev;
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    ev = until_step("listed", 150s);
    ASSERT_NE(ev.find("EVENT what=step name=listed"), std::string::npos) << ev << dpa_logs();
    EXPECT_EQ(active_vteps(), std::vector<uint32_t>{ltl});
    EXPECT_EQ(vtep_ip(ltl), "10.200.0.1");
    // The list after the restart names the VTEP's address (its four bytes
    // as the data path holds them, in either order).
    std::string list;
    std::istringstream in(ev.substr(ev.find("EVENT what=step name=back")));
    for (std::string line; std::getline(in, line);)
        if (line.find("what=hzq ") != std::string::npos && line.find(" opcode=148554 ") != std::string::npos &&
            line.find(" rr=0x8") != std::string::npos)
            list = line;
    ASSERT_FALSE(list.empty()) << ev;
    EXPECT_TRUE(list.find("0ac80001") != std::string::npos || list.find("0100c80a") != std::string::npos) << list;
}

namespace {

// Five VXLAN frames from 10.200.0.9 to 10.200.0.1 port 4789 on VLAN 10, VNI
// 5000, from the supervisor's side of the uplink; the inner frame from the
// MAC argv[2]. argv[3] spoils them: "own" from our own VTEP address,
// "other" to another address, "vni" an unknown VNI, "frag" a first
// fragment, "noflag" VXLAN flags 0, "clean" a multi-MAC clean frame that
// claims 60,000 VTEPs, "short" a 10-byte inner frame.
const char *const UDP_SEND = R"(import socket, struct, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
bad = sys.argv[3] if len(sys.argv) > 3 else ""
def csum(b):
    t = sum(struct.unpack("!10H", b))
    while t >> 16:
        t = (t & 0xffff) + (t >> 16)
    return (~t) & 0xffff
smac = bytes.fromhex(sys.argv[2].replace(":", ""))
inner = bytes.fromhex("005056c8ffff") + smac + bytes.fromhex("88b5") + bytes(46)
if bad == "clean":
    inner = bytes.fromhex("0180c200000e") + bytes([smac[0] | 1]) + smac[1:] + bytes(10)
    inner += struct.pack("<IIH", 0, 3, 60000) + bytes(2) + bytes(16)
if bad == "short":
    inner = inner[:10]
vxlan = struct.pack("!II", 0 if bad == "noflag" else 0x08000000, (4242 if bad == "vni" else 5000) << 8) + inner
src = bytes([10, 200, 0, 1 if bad == "own" else 9])
dst = bytes([10, 200, 0, 5 if bad == "other" else 1])
frag = 0x2000 if bad == "frag" else 0x4000
ip = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + 8 + len(vxlan), 1, frag, 64, 17, 0, src, dst))
ip[10:12] = struct.pack("!H", csum(bytes(ip)))
udp = struct.pack("!HHHH", 40000, 4789, 8 + len(vxlan), 0) + vxlan
eth = bytes.fromhex("005056c80001") + bytes.fromhex("025a3d000099") + bytes.fromhex("8100000a0800")
for _ in range(5):
    s.send(eth + bytes(ip) + udp)
)";

// The lists all segment threads took in, as show vxlan threads prints them.
uint64_t lists_in(const std::string &show)
{
    uint64_t sum = 0;
    for (size_t p = show.find("lists in: "); p != std::string::npos; p = show.find("lists in: ", p + 1))
        sum += std::stoull(show.substr(p + 10));
    return sum;
}

}  // namespace

// The shows and the segments of the running VTEP: show vxlan interfaces
// lists it as the designated VTEP and show vxlan-vteps bd-name the remote
// VTEPs; a multicast segment's group is joined by the daemon on the VTEP's
// address (the kernel's membership of the vmknic's tap); VXLAN from the
// uplink is decapsulated on a segment thread (show vxlan threads) until
// operation 680 mode 3 stops the diversion, and mode 4 resumes it; frames
// from our own address, to another, of an unknown VNI, fragmented, without
// the VNI flag, a clean frame of 60,000 VTEPs and a 10-byte inner frame are
// dropped before their inner source is learned, the first four counted
// under their reasons in show vxlan-stats.
TEST_F(vxlan_dist, the_vtep_shows_its_interfaces_remote_vteps_groups_and_segment_threads)
{
    const std::string vtep_mac = "00:50:56:c8:00:01";
    std::string next = pcap + ".next", done = pcap + ".done";
    // The uplink also trunks the VTEP's VLAN.
    ASSERT_NO_FATAL_FAILURE(apply_switch_text(switch_text(std::string("profile ") + syshost::SYSTEM_PROFILE +
                                                          " trunk 10,3969\nprofile " + syshost::SYSTEM_PROFILE +
                                                          " native-vlan 3969\n")));
    ASSERT_NO_FATAL_FAILURE(supervise("bd=bdA,swbd=5000,segid=5000,flags=3;bd=bdM,swbd=5001,segid=5001,flags=0,"
                                      "group=239.1.1.1;vlan=10;"
                                      "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;"
                                      "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3;"
                                      "pp=4,name=segM,alias=segM,mode=2,admin=1,seg=bdM",
                                      "vteps",
                                      "-D NEXT=" + next + " -D DONE=" + done + " -D LIST=add/10.200.0.9/7/2"));
    std::string ev = until_step("paged");
    ASSERT_NE(ev.find("EVENT what=step name=paged"), std::string::npos) << ev << dpa_logs();
    uint32_t ltl = add_vtep(1, "10.200.0.1", vtep_mac, 40);
    ASSERT_NE(ltl, 0u);
    std::string tap = vtep_taps.back();
    ASSERT_NO_FATAL_FAILURE(add_vnic("vm1.eth0 backend=mem mac=00:50:56:c8:00:20", 31, "segA"));
    ASSERT_NO_FATAL_FAILURE(add_vnic("vm2.eth0 backend=mem mac=00:50:56:c8:00:21", 32, "segM"));
    for (int i = 0; i < 40 && seg_hwbd() == 0; i++)
        std::this_thread::sleep_for(250ms);
    ASSERT_NE(seg_hwbd(), 0u) << dpa_logs();
    std::ofstream(next).put('\n');
    ev = until_step("listed");
    ASSERT_NE(ev.find("EVENT what=step name=listed"), std::string::npos) << ev;

    // The daemon joins bdM's group on the VTEP's address.
    std::string maddr;
    for (int i = 0; i < 200; i++) {
        maddr = hostproc::sh_out("ip maddr show dev " + tap + " 2>&1");
        if (maddr.find("239.1.1.1") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(maddr.find("239.1.1.1"), std::string::npos) << maddr << dpa_logs();

    std::string xf = hostproc::tool("hswcmd", "'show vxlan interfaces'");
    char row[64];
    snprintf(row, sizeof row, "\n%3u ", ltl);
    EXPECT_NE(xf.find("(* = IGMP Join Interface/Designated VTEP)\n"), std::string::npos) << xf;
    EXPECT_NE(xf.find(row), std::string::npos) << xf;
    EXPECT_NE(xf.find("   10.200.0.1 "), std::string::npos) << xf;
    EXPECT_NE(xf.find(tap + "         *\n" + std::string(23, ' ') + "0.0.0.0\n"), std::string::npos)
        << "the designated VTEP, no netmask set\n" << xf;
    std::string vteps = "";
    for (int i = 0; i < 50; i++) {
        vteps = hostproc::tool("hswcmd", "'show vxlan-vteps bd-name bdA'");
        if (vteps.find("10.200.0.9") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(vteps, "Bridge-Domain: bdA Segment ID: 5000\n"
                     "Designated Remote VTEP IPs (*=forwarding publish incapable):\n"
                     "10.200.0.9(DSN: 0, Slot 7)*, \n\n");
    EXPECT_EQ(hostproc::tool("hswcmd", "'show vxlan-vteps bd-name nosuch'"), "BD-name nosuch does not exist\n");

    std::string offload = hostproc::tool("hswcmd", "'show vxlan offload-udp-port'");
    EXPECT_NE(offload.find(": VXLAN UDP Primary Port:      4789\n"), std::string::npos) << offload;
    EXPECT_NE(offload.find(":  Port 0: 4789 \n"), std::string::npos) << offload;

    // VXLAN from the uplink to the VTEP's address is decapsulated, on a
    // segment thread while diverting: the inner source MAC of each round is
    // learned in bdA behind the sending VTEP, which says the frames are
    // through; the thread counts are read after them.
    int round = 0;
    auto five_received = [&] {
        char mac[24];
        snprintf(mac, sizeof mac, "00:50:56:c8:09:%02x", ++round);
        if (syshost::python_in(net, sup_ns, UDP_SEND, wire.there + " " + mac) != 0)
            return false;
        uint32_t vtep = 0;
        for (int i = 0; i < 50; i++) {
            if (entry(mac, &vtep))
                return vtep == 0x0ac80009;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    auto lists = [] { return lists_in(hostproc::tool("hswcmd", "'show vxlan threads'")); };
    std::string threads = hostproc::tool("hswcmd", "'show vxlan threads'");
    ASSERT_NE(threads.find("Max packet list size (thread throttle size): "), std::string::npos) << threads;
    ASSERT_NE(threads.find("Thread_1 lists in: "), std::string::npos) << threads;
    uint64_t before = lists_in(threads);
    EXPECT_TRUE(five_received()) << dpa_logs() << hostproc::tool("hswcmd", "'show port vlans'");
    uint64_t after = lists();
    EXPECT_GT(after, before) << hostproc::tool("hswcmd", "'show vxlan threads'");
    ASSERT_EQ(call("qk_vxlan_thr_set key=3").status, 0u);
    EXPECT_TRUE(five_received()) << "on the receiving context";
    EXPECT_EQ(lists(), after) << "mode 3 stops the diversion";
    ASSERT_EQ(call("qk_vxlan_thr_set key=4").status, 0u);
    EXPECT_TRUE(five_received());
    EXPECT_GT(lists(), after) << "mode 4 resumes it";

    // Frames that are not VXLAN for this host, or whose headers lie, are
    // dropped before their inner source is learned; a good frame sent after
    // them is learned, so they were through.
    // The first five are counted on the VTEP interface under their drop
    // reasons, each shown by one read of its counters; a header without
    // the I flag names segment 0, which no domain has.
    const char *const spoilt[] = {"own", "other", "vni", "frag", "noflag", "clean", "short"};
    const char *const reasons[] = {"Encap source IP is one of ours", "Unicast destination encap IP not ours",
                                   "Segment BD Error", "Generic Decap Fail", "Segment BD Error"};
    const std::string stats = "'show vxlan-stats ltl " + std::to_string(ltl) + "'";
    hostproc::tool("hswcmd", stats);
    for (int i = 0; i < 7; i++) {
        char mac[24];
        snprintf(mac, sizeof mac, "00:50:56:c8:0a:%02x", i);
        ASSERT_EQ(syshost::python_in(net, sup_ns, UDP_SEND, wire.there + " " + mac + " " + spoilt[i]), 0);
        if (i >= 5)
            continue;
        const std::string line = std::string("\n") + reasons[i] + ": Y\n";
        std::string block;
        for (int k = 0; k < 30 && block.find(line) == std::string::npos; k++) {
            std::this_thread::sleep_for(100ms);
            block = hostproc::tool("hswcmd", stats);
        }
        EXPECT_NE(block.find(line), std::string::npos) << spoilt[i] << "\n" << block;
        EXPECT_EQ(std::count(block.begin(), block.end(), 'Y'), 1) << spoilt[i] << " alone\n" << block;
        // The bits of any copy counted after that read go with this one.
        std::this_thread::sleep_for(300ms);
        hostproc::tool("hswcmd", stats);
    }
    EXPECT_TRUE(five_received()) << "a good frame after them";
    for (int i = 0; i < 7; i++) {
        char mac[24];
        snprintf(mac, sizeof mac, "00:50:56:c8:0a:%02x", i);
        // The clean frame's own source (the group bit set) is never
        // learned; the inner source of the others would be.
        EXPECT_FALSE(entry(mac)) << spoilt[i];
    }

    // show vxlan-stats bd-all as the supervisor's remote command line runs
    // it: one interface's record of one segment a page, each page's cookie
    // its LTL x 65,536 + domain; the pages hold the local listing's blocks.
    ASSERT_GE(qk_platform_open(), 0);
    auto page_of = [](int (*fn)(char *), const char *args) {
        std::string a = args ? args : "";
        hsw_rcli_fromdpa = 1;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_buffer[0] = '\0';
        hsw_rcli_more_output = 0;
        int rc = fn(args ? a.data() : nullptr);
        std::pair<std::string, uint32_t> r{std::string(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer),
                                           rc == 0 ? hsw_rcli_more_output : 0xdeadu};
        hsw_rcli_fromdpa = 0;
        hsw_rcli_buffer_ptr = nullptr;
        hsw_rcli_more_output = 0;
        return r;
    };
    auto page = [&](const char *args) { return page_of(qk_vxlan_stats_dump_bd_all, args); };
    auto header = [](const std::string &text) { return text.substr(0, text.find('\n')); };
    std::vector<std::string> heads;
    auto p = page(nullptr);
    for (int n = 0; p.second != 0 && n < 10; n++) {
        unsigned l = 0, bd = 0;
        char name[64] = "";
        ASSERT_EQ(sscanf(p.first.c_str(), "LTL %u BD-NAME %63s HWBD %u:", &l, name, &bd), 3) << p.first;
        EXPECT_EQ(p.second, l * 65536 + bd) << p.first;
        heads.push_back(header(p.first));
        p = page(("cookie " + std::to_string(p.second)).c_str());
    }
    EXPECT_EQ(p, std::make_pair(std::string("\n"), 0u)) << "the end of the walk";
    EXPECT_EQ(page("cookie").first, "Error : no cookie param received\n");

    // show vxlan-encap ltl as the remote command line pages it: one port in
    // a segment a page (vm1 in bdA, then vm2 in bdM with its group), the
    // cookie at its LTL; the page of one LTL is the local show's text. The
    // refusals answer -1 (0xdead here).
    auto encap = [&](const char *args) { return page_of(qk_show_vxlan_encap_ltl, args); };
    std::vector<std::pair<std::string, uint32_t>> encaps;
    for (auto e = encap(nullptr); e.second != 0 && encaps.size() < 10;
         e = encap(("cookie " + std::to_string(e.second)).c_str()))
        encaps.push_back(e);
    ASSERT_EQ(encaps.size(), 2u) << (encaps.empty() ? "" : encaps[0].first);
    const std::string vtep_encap = "Encapsulating VXLAN Interface LTL: " + std::to_string(ltl) +
                                   "\nEncapsulating Source IP: 10.200.0.1\nEncapsulating Source MAC: " + vtep_mac +
                                   "\n\n";
    const char *const seg_of[2][3] = {{"bdA", "00:50:56:c8:00:20", "5000\nMulticast Group IP: 0.0.0.0"},
                                      {"bdM", "00:50:56:c8:00:21", "5001\nMulticast Group IP: 239.1.1.1"}};
    for (int i = 0; i < 2; i++) {
        const std::string l = std::to_string(encaps[(size_t)i].second);
        EXPECT_EQ(encaps[(size_t)i].first.rfind("Encapsulation details for LTL " + l + " in BD \"" + seg_of[i][0] +
                                                    "\":\nSource MAC: " + seg_of[i][1] + "\nSegment ID: " +
                                                    seg_of[i][2] + "\n\n" + vtep_encap,
                                                0),
                  0u)
            << encaps[(size_t)i].first;
        EXPECT_EQ(encap(l.c_str()), std::make_pair(hostproc::tool("hswcmd", "'show vxlan-encap ltl " + l + "'"), 0u));
    }
    EXPECT_EQ(encap(("cookie " + std::to_string(encaps[1].second)).c_str()), std::make_pair(std::string("\n"), 0u))
        << "the end of the walk";
    EXPECT_EQ(encap("cookie"), std::make_pair(std::string("Error : no cookie param received\n"), 0xdeadu));
    EXPECT_EQ(encap("cookie 0"), std::make_pair(std::string("Invalid LTL\n"), 0xdeadu));
    EXPECT_EQ(encap("0"), std::make_pair(std::string("Invalid LTL\n"), 0xdeadu));
    EXPECT_EQ(encap("whatever"), encap(nullptr)) << "any other long argument starts the walk";
    qk_platform_close();
    ASSERT_EQ(heads.size(), 2u) << "bdA and bdM on the one VTEP interface";
    const std::string local = hostproc::tool("hswcmd", "'show vxlan-stats bd-all'");
    std::vector<std::string> local_heads;
    for (size_t at = local.find("LTL "); at != std::string::npos; at = local.find("\nLTL ", at + 1))
        local_heads.push_back(header(local.substr(local[at] == '\n' ? at + 1 : at)));
    EXPECT_EQ(heads, local_heads) << local;
    std::ofstream(done).put('\n');
}

// The VXLAN gateway's HA state on a host with an active VTEP, through
// operations 842 and 843 as the daemon calls them: standby to active sends a
// gratuitous ARP for the VTEP (a VM on its VLAN sees it), active again sends
// another, none to standby sends none; the HA role (1009, 1010) reads back.
// A VM's RARP to the gateway's probe MAC reaches another VM on its VLAN; a
// RARP to any other MAC does not.
TEST_F(vxlan_dist, gateway_ha_announces_the_vteps_and_rarp_reaches_vms_only_for_the_probe_mac)
{
    if (std::string tool = syshost::missing_tool({"tcpdump"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    const std::string vtep_mac = "00:50:56:c8:00:31", vm_mac = "00:50:56:c8:00:32", vm2_mac = "00:50:56:c8:00:33";
    std::string next = pcap + ".next", done = pcap + ".done";
    ASSERT_NO_FATAL_FAILURE(supervise("bd=bdA,swbd=5000,segid=5000,flags=3;vlan=10;"
                                      "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3;"
                                      "pp=3,name=v10,alias=v10,mode=2,admin=1,access=10",
                                      "vteps", "-D NEXT=" + next + " -D DONE=" + done + " -D LIST=add/10.9.0.2/8"));
    std::string ev = until_step("paged");
    ASSERT_NE(ev.find("EVENT what=step name=paged"), std::string::npos) << ev << dpa_logs();
    std::string ns2 = net.add_namespace("dvm2"), tap2 = net.name("tdvm2");
    ASSERT_NO_FATAL_FAILURE(add_vnic(syshost::vnic("dvm.eth0", tap, ns, vm_mac)[1], 30, "v10"));
    ASSERT_NO_FATAL_FAILURE(add_vnic(syshost::vnic("dvm2.eth0", tap2, ns2, vm2_mac)[1], 31, "v10"));
    ASSERT_NO_FATAL_FAILURE(tap_up(ns, tap, vm_mac));
    ASSERT_NO_FATAL_FAILURE(tap_up(ns2, tap2, vm2_mac));
    net.in(ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    net.in(ns2, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    std::string arps = pcap + ".arps", rarps = pcap + ".rarps";
    hostproc::sh_out("(ip netns exec " + ns + " timeout 60 tcpdump -l -U -nn -e -i " + tap + " arp >" + arps + " 2>" +
                     arps + ".err &)");
    hostproc::sh_out("(ip netns exec " + ns2 + " timeout 60 tcpdump -l -U -nn -e -i " + tap2 + " ether proto 0x8035 >" +
                     rarps + " 2>" + rarps + ".err &)");
    for (int i = 0; i < 100 && (read_file(arps + ".err").find("listening") == std::string::npos ||
                                read_file(rarps + ".err").find("listening") == std::string::npos);
         i++)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(read_file(rarps + ".err").find("listening"), std::string::npos) << read_file(rarps + ".err");

    uint32_t ltl = add_vtep(3, "10.200.0.3", vtep_mac, 42);
    ASSERT_NE(ltl, 0u);
    const std::string garp = "Request who-has 10.200.0.3 tell 10.200.0.3";
    auto garps = [&] {
        std::string s = read_file(arps);
        size_t n = 0;
        for (size_t p = s.find(garp); p != std::string::npos; p = s.find(garp, p + 1))
            n++;
        return n;
    };
    // The announcement of the new VTEP, then quiet.
    for (int i = 0; i < 50 && garps() == 0; i++)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(1s);
    size_t base = garps();
    ASSERT_GE(base, 1u) << read_file(arps);
    auto ha = [&](int state) {
        return call("qk_set_qzgw_ha_state u8@0=" + std::to_string(state)).status;
    };
    auto ha_now = [&] {
        dpcall::result r = call("qk_get_qzgw_ha_state out=1");
        return r.status == 0 && !r.buf1.empty() ? (int)r.buf1[0] : -1;
    };
    auto garps_reach = [&](size_t n) {
        for (int i = 0; i < 50 && garps() < n; i++)
            std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(500ms);
        return garps();
    };
    EXPECT_EQ(ha(2), 0u);
    EXPECT_EQ(ha_now(), 2);
    EXPECT_EQ(garps_reach(base + 1), base) << "none to standby sends none\n" << read_file(arps);
    EXPECT_EQ(ha(1), 0u);
    EXPECT_EQ(ha_now(), 1);
    EXPECT_EQ(garps_reach(base + 1), base + 1) << read_file(arps);
    EXPECT_EQ(ha(1), 0u);
    EXPECT_EQ(garps_reach(base + 2), base + 2) << read_file(arps);
    EXPECT_EQ(ha(0), 0u);
    EXPECT_EQ(ha_now(), 0);
    dpcall::result role = call("qk_get_qzgw_ha_role out=1");
    ASSERT_EQ(role.status, 0u);
    EXPECT_EQ(role.buf1.at(0), 3);
    EXPECT_EQ(call("qk_set_qzgw_ha_role u8@0=1").status, 0u);
    role = call("qk_get_qzgw_ha_role out=1");
    EXPECT_EQ(role.buf1.at(0), 1);

    // RARP from one VM: to the probe MAC (the card's MAC of index 10: the
    // fixed prefix, 0xa0, domain 5, slot 5) and to a MAC of the card's prefix
    // that is not one.
    const char *rarp = "import socket,sys\n"
                       "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW)\n"
                       "s.bind((sys.argv[1],0))\n"
                       "src=bytes.fromhex(sys.argv[2].replace(':',''))\n"
                       "for d in sys.argv[3:]:\n"
                       "  dst=bytes.fromhex(d.replace(':',''))\n"
                       "  body=bytes.fromhex('0001080006040003')+src+bytes(4)+src+bytes(4)\n"
                       "  s.send(dst+src+bytes.fromhex('8035')+body+bytes(18))\n";
    std::string py = pcap + ".rarp.py";
    std::ofstream(py) << rarp;
    EXPECT_EQ(net.in(ns, "python3 " + py + " " + tap + " " + vm_mac + " 02:5a:3d:10:05:05 02:5a:3d:a0:05:05"), 0);
    std::string seen;
    for (int i = 0; i < 50 && seen.find("02:5a:3d:a0:05:05") == std::string::npos; i++) {
        std::this_thread::sleep_for(100ms);
        seen = read_file(rarps);
    }
    std::this_thread::sleep_for(500ms);
    seen = read_file(rarps);
    std::ofstream(done).put('\n');
    EXPECT_NE(seen.find(vm_mac + " > 02:5a:3d:a0:05:05"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("02:5a:3d:10:05:05"), std::string::npos) << seen;
}

// The multicast groups the kernel holds on a device of the host's namespace
// ("inet A.B.C.D" lines of ip maddr).
static std::set<std::string> kernel_groups(const std::string &dev)
{
    std::set<std::string> out;
    std::istringstream in(hostproc::sh_out("ip maddr show dev " + dev + " 2>&1"));
    for (std::string w; in >> w;)
        if (w == "inet" && in >> w)
            out.insert(w);
    return out;
}

// A multicast segment's group is joined on the VTEP interface once its first
// port comes: the daemon takes the data path's join request to the kernel,
// which holds the group on the VTEP's tap. An update of the segment with
// another group, from the supervisor or the agent's update batch, leaves the
// old group and joins the new one.
TEST_F(vxlan_dist, a_segment_update_moves_the_vteps_kernel_membership_to_the_new_group)
{
    std::string next = pcap + ".next1", done = pcap + ".done";
    unlink(next.c_str());
    const std::string bd = "bd=bdM,swbd=5000,segid=5000,flags=0,group=";
    ASSERT_NO_FATAL_FAILURE(supervise(bd + "239.1.1.1;vlan=10;"
                                           "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3;"
                                           "pp=4,name=segM,alias=segM,mode=2,admin=1,seg=bdM",
                                      "vtepgroup",
                                      "-D NEXT1=" + next + " -D DONE=" + done + " -D 'CHANGE1=" + bd + "239.2.2.2'"));
    std::string ev = until_step("paged");
    ASSERT_NE(ev.find("EVENT what=step name=paged"), std::string::npos) << ev << dpa_logs();
    ASSERT_NE(add_vtep(1, VTEP_IPS[0], "00:50:56:66:00:fe", 40), 0u);
    const std::string vtep = vtep_taps.back();
    auto held = [&](const std::string &g) { return kernel_groups(vtep).count(g) != 0; };
    auto wait_for = [](const std::function<bool()> &ok) {
        for (int i = 0; i < 100 && !ok(); i++)
            std::this_thread::sleep_for(100ms);
        return ok();
    };
    EXPECT_FALSE(held("239.1.1.1")) << "no port in the segment yet";
    ASSERT_NO_FATAL_FAILURE(add_vnic("vmg.eth0 backend=mem mac=00:50:56:66:00:31", 32, "segM"));
    ASSERT_TRUE(wait_for([&] { return held("239.1.1.1"); }))
        << hostproc::sh_out("ip maddr show dev " + vtep) << dpa_logs();

    std::ofstream(next).put('\n');
    ev = until_step("changed1");
    ASSERT_NE(ev.find("EVENT what=step name=changed1"), std::string::npos) << ev << dpa_logs();
    EXPECT_TRUE(wait_for([&] { return held("239.2.2.2") && !held("239.1.1.1"); }))
        << hostproc::sh_out("ip maddr show dev " + vtep) << dpa_logs();
    // The agent's segment update batch (operation 622), a group change of
    // software BD 5000 to 239.3.3.3, moves it again.
    dpcall::result r = call("qk_update_seg_swbd key=2 u32@0=1 u32@8=5000 u32@12=0xef030303 u32@24=5000 u16@30=0");
    EXPECT_EQ(r.status, 0u);
    EXPECT_TRUE(wait_for([&] { return held("239.3.3.3") && !held("239.2.2.2"); }))
        << hostproc::sh_out("ip maddr show dev " + vtep) << dpa_logs();
    std::ofstream(done).put('\n');
}

namespace {

// A general IGMPv2 query on VLAN 10 from the supervisor's side of the
// uplink (argv[1]), source 10.200.0.254: the uplink becomes VLAN 10's
// router port.
const char *const GENERAL_QUERY = R"(import socket, struct, sys
def csum(b):
    if len(b) % 2:
        b += b"\0"
    t = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while t >> 16:
        t = (t & 0xffff) + (t >> 16)
    return (~t) & 0xffff
igmp = bytearray(struct.pack("!BBH4s", 0x11, 100, 0, bytes(4)))
igmp[2:4] = struct.pack("!H", csum(bytes(igmp)))
ip = bytearray(struct.pack("!BBHHHBBH4s4s", 0x46, 0xc0, 24 + 8, 1, 0, 1, 2, 0, bytes([10, 200, 0, 254]),
                           bytes([224, 0, 0, 1])) + bytes([0x94, 4, 0, 0]))
ip[10:12] = struct.pack("!H", csum(bytes(ip)))
eth = bytes.fromhex("01005e000001") + bytes.fromhex("025a3d0000fe") + bytes.fromhex("8100000a0800")
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
s.send(eth + bytes(ip) + bytes(igmp))
)";

}  // namespace

// A multicast segment's group joined on the VTEP: the data path then sends
// six group-specific queries for the group from the VTEP's address, two
// seconds apart, through the supervisor-bus injection port toward the VTEP
// interface (the supervisor gave its in-band MAC, VLAN 10 has a router port
// from a querier on the uplink).
// A multicast segment joined on the VTEP: the data path then sends six
// group-specific queries for the group from the VTEP's address, two seconds
// apart, into the VTEP interface alone. They enter through the injection
// port as frames from the supervisor (it gave its in-band MAC; the switch
// text puts the in-band ports on their reserved VLAN); VLAN 10 has a router
// port from a querier on the uplink. tshark on the vmknic's tap reads them.
TEST_F(vxlan_dist, a_multicast_segment_joined_on_the_vtep_sends_six_group_specific_queries_from_its_address)
{
    if (std::string tool = syshost::missing_tool({"tshark"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    std::string done = pcap + ".done";
    ASSERT_NO_FATAL_FAILURE(apply_switch_text(switch_text(std::string("profile ") + syshost::SYSTEM_PROFILE +
                                                          " trunk 10,3969\nprofile " + syshost::SYSTEM_PROFILE +
                                                          " native-vlan 3969\ninband-vlan 101\n")));
    ASSERT_NO_FATAL_FAILURE(supervise("bd=bdM,swbd=5001,segid=5001,flags=0,group=239.1.1.1;vlan=10;"
                                      "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3;"
                                      "pp=4,name=segM,alias=segM,mode=2,admin=1,seg=bdM",
                                      "vtepquery", "-D DONE=" + done + " -D INBMAC=025a3d000099"));
    std::string ev = until_step("inband");
    ASSERT_NE(ev.find("EVENT what=step name=inband"), std::string::npos) << ev << dpa_logs();
    ASSERT_EQ(syshost::python_in(net, sup_ns, GENERAL_QUERY, wire.there), 0);
    std::string igmp;
    for (int i = 0; i < 100 && igmp.find("Group */*, Multicast LTL") == std::string::npos; i++) {
        std::this_thread::sleep_for(100ms);
        igmp = hostproc::tool("hswcmd", "'show igmp 10 detail'");
    }
    ASSERT_NE(igmp.find("Group */*, Multicast LTL"), std::string::npos) << "the uplink is VLAN 10's router port\n"
                                                                        << igmp;
    uint32_t ltl = add_vtep(1, "10.200.0.1", "00:50:56:c8:00:41", 40);
    ASSERT_NE(ltl, 0u);
    // The IGMP frames on the vmknic's tap and on the uplink's far end.
    const std::string fields = " -f igmp -o ip.check_checksum:TRUE -T fields -e frame.time_relative -e ip.src "
                               "-e ip.dst -e igmp.type -e igmp.version -e igmp.maddr -e igmp.checksum.status "
                               "-e ip.checksum.status -e frame.len";
    std::string at_vtep = pcap + ".vtep", at_uplink = pcap + ".uplink";
    hostproc::sh_out("(timeout 60 tshark -l -n -i " + vtep_taps.back() + fields + " >" + at_vtep + " 2>" + at_vtep +
                     ".err &)");
    hostproc::sh_out("(ip netns exec " + sup_ns + " timeout 60 tshark -l -n -i " + wire.there + fields + " >" +
                     at_uplink + " 2>" + at_uplink + ".err &)");
    for (const std::string &c : {at_vtep, at_uplink})
        for (int i = 0; i < 200 && read_file(c + ".err").find("Capturing") == std::string::npos; i++)
            std::this_thread::sleep_for(100ms);
    // The segment's first port makes bdM and joins its group.
    ASSERT_NO_FATAL_FAILURE(add_vnic("vm2.eth0 backend=mem mac=00:50:56:c8:00:21", 32, "segM"));
    auto queries = [&](const std::string &c) {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(read_file(c));
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            std::istringstream ls(line);
            for (std::string w; std::getline(ls, w, '\t');)
                f.push_back(w);
            if (f.size() >= 9 && f[1] == "10.200.0.1" && f[3] == "0x11")
                out.push_back(f);
        }
        return out;
    };
    for (int i = 0; i < 300 && queries(at_vtep).size() < 6; i++)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(3s);  // and no seventh
    std::vector<std::vector<std::string>> q = queries(at_vtep);
    ASSERT_EQ(q.size(), 6u) << read_file(at_vtep) << dpa_logs();
    for (const std::vector<std::string> &f : q) {
        EXPECT_EQ(f[2], "239.1.1.1") << "to the group";
        EXPECT_EQ(f[4], q[0][4]) << "the domain's IGMP version";
        EXPECT_EQ(f[5], "239.1.1.1") << "group-specific";
        EXPECT_EQ(f[6], "1") << "IGMP checksum good";
        EXPECT_EQ(f[7], "1") << "IPv4 checksum good";
        EXPECT_EQ(f[8], "60");
    }
    // Two seconds apart: the six span ten seconds (less when the first
    // helper pass ran late).
    EXPECT_GE(std::stod(q[5][0]) - std::stod(q[0][0]), 8.0) << read_file(at_vtep);
    EXPECT_TRUE(queries(at_uplink).empty()) << "sent to the VTEP interface alone\n" << read_file(at_uplink);
    std::ofstream(done).put('\n');
}
