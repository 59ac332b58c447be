// Port settings from the test supervisor in a running hswdpa: hswhost with
// the four real modules and VMs on taps in namespaces; the supervisor
// (hswsup on the uplink's far end) sends profiles with the interface, pinning
// and VIM components' items (tests/support/supervisor/cdmcfg.py) and the VIM
// and error-disable global objects; the ports are read back from the data
// path (operation 44) and the daemon's records through the debug FIFO. A
// Linux bridge with STP inside a VM's namespace sends the BPDUs. Needs root;
// every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The port-information record's fields (operation 44).
struct port_info {
    uint32_t ltl = 0, mtu = 0;
    uint8_t state = 0, admin = 0;
    uint16_t status = 0, reason = 0;
};

}  // namespace

class port_cfg_host : public syshost::sup_host_test {
protected:
    std::string vm[2], tap[2];
    std::future<std::string> sup_run;
    std::string next_base;
    // The slot the supervisor pages; the host's own (5) ends its sync delay,
    // so the attaches go out at once.
    std::string page_slot = "0";

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("ps", "px"));
        for (int i = 0; i < 2; i++) {
            vm[i] = net.add_namespace("pv" + std::to_string(i));
            tap[i] = net.name("pt" + std::to_string(i));
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:59", "portcfg.pcap"));
        uuid = "4c4c4544-0050-3610-8046-c4c04f4e3559";
        ASSERT_NO_FATAL_FAILURE(configure("qk_set_port_mac_addr key=1 mac@0=02:11:22:33:44:55\n"));
    }

    void TearDown() override
    {
        if (!next_base.empty())
            for (const char *f : {".next1", ".next2", ".next3", ".done"})
                std::ofstream(next_base + f).put('\n');
        if (sup_run.valid())
            sup_run.wait_for(20s);
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0);
        }
        sup_host_test::TearDown();
    }

    // The supervisor: node-id answer, insertion with CONFIG, paging, then
    // the update CHANGEn after each next(n).
    void supervise(const std::string &config, const std::vector<std::string> &changes)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        next_base = pcap;
        std::string base = "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there +
                           " --mac " + SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC +
                           " -D MODULE=5 -D SLOT=" + page_slot + " -D TIMEOUT=15 -D READY=" + pcap + ".ready ";
        // The daemon's first node-id request comes with its node-id timer,
        // seconds after its start on a loaded machine.
        std::string first = base;
        first.replace(first.find("-D TIMEOUT=15"), 13, "-D TIMEOUT=60");
        auto nodeid = std::async(std::launch::async, [first, dir] {
            return hostproc::sh_out(first + dir + "/scenarios/attach.scn 2>&1");
        });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        std::string ev = nodeid.get();
        ASSERT_NE(ev.find("what=step name=answered"), std::string::npos) << ev;
        std::string cmd = base + "-D LONG=120 -D 'CONFIG=" + config + "'";
        for (size_t i = 0; i < 3; i++)
            cmd += " -D 'CHANGE" + std::to_string(i + 1) + "=" + (i < changes.size() ? changes[i] : "vlan=4000") +
                   "' -D NEXT" + std::to_string(i + 1) + "=" + next_base + ".next" + std::to_string(i + 1);
        cmd += " -D DONE=" + next_base + ".done " + dir + "/scenarios/portcfg.scn 2>&1 | tee " + pcap + ".events";
        sup_run = std::async(std::launch::async, [cmd] { return hostproc::sh_out(cmd); });
    }
    void add_vm(int i, const std::string &pg)
    {
        std::string n = std::to_string(i);
        std::string mac = "00:50:56:59:00:0" + n;
        std::string v = syshost::vnic("vm" + n + ".eth0", tap[i], vm[i], mac)[1];
        ASSERT_NE(hostproc::ctl("vnic add " + v + " dvport=" + std::to_string(30 + i) + " pg=" + pg).find("ok\n"),
                  std::string::npos);
        ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], mac));
        net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    }
    void next(int n) { std::ofstream(next_base + ".next" + std::to_string(n)).put('\n'); }
    std::string finish()
    {
        for (int n = 1; n <= 3; n++)
            next(n);
        std::ofstream(next_base + ".done").put('\n');
        return sup_run.valid() ? sup_run.get() : std::string();
    }
    // The daemon's log, then the syslog lines the supervisor received so far
    // (opcode 0 to SAP 52, their payloads).
    std::string events_so_far()
    {
        std::string out = read_file(hsw_host_path("/scratch/log/hswdpa.log"));
        std::istringstream in(read_file(pcap + ".events"));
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
    }

    port_info info(uint32_t ltl)
    {
        dpcall::result r = call("qk_get_port_info key=" + std::to_string(ltl) + " out=1148");
        port_info p;
        if (r.status != 0 || r.buf1.size() < 600)
            return p;
        const uint8_t *b = r.buf1.data();
        memcpy(&p.ltl, b, 4);
        memcpy(&p.mtu, b + 12, 4);
        p.state = b[26];
        p.admin = b[27];
        memcpy(&p.status, b + 596, 2);
        memcpy(&p.reason, b + 598, 2);
        return p;
    }
    bool wait_for(const std::function<bool()> &pred, std::chrono::seconds limit = 20s)
    {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if (pred())
                return true;
        return false;
    }
    bool logged(const std::string &text, std::chrono::seconds limit = 20s)
    {
        return wait_for([&] { return events_so_far().find(text) != std::string::npos; }, limit);
    }
    std::string fifo(const std::string &cmd, const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, cmd, head);
    }
    // The payloads of the update answers in the supervisor's events, in order.
    static std::vector<std::string> update_answers(const std::string &ev)
    {
        std::vector<std::string> out;
        std::istringstream in(ev);
        for (std::string l; std::getline(in, l);)
            if (l.find("what=hzq") != std::string::npos && l.find("opcode=235522 ") != std::string::npos &&
                l.find("rr=0x8") != std::string::npos)
                out.push_back(syshost::word_value(l, "payload"));
        return out;
    }
};

// A profile's interface, pinning and VIM items reach its vEth: MTU 9000
// and no shut from the first download, 1600 from an update; removing the
// items gives the data path's defaults (1500, shut); an object with
// switchport mode 6 is not taken and changes nothing.
TEST_F(port_cfg_host, ProfilePortSettingsReachTheVethAndFollowItsUpdates)
{
    const std::string items = "mode=2,access=10,admin=1,speed=10000,duplex=1,mstorm=1:100,bstorm=2:200,ustorm=3:300,trunkdyn=1,"
                              "ctrlpin=3,pktpin=4,pin=2:5:6,cap=2,bpdu=2";
    ASSERT_NO_FATAL_FAILURE(supervise("vlan=10;pp=1,name=web,alias=web,mtu=9000," + items,
                                      {"pp=1,name=web,alias=web,mtu=1600," + items, "pp=1,name=web,alias=web,access=10",
                                       "pp=1,name=web,alias=web,access=10,mtu=1700,b423=0000000200010001010002000106"}));
    std::this_thread::sleep_for(5s);  // heartbeats, insertion, paging
    ASSERT_NO_FATAL_FAILURE(add_vm(0, "web"));
    const uint32_t ltl = 50;  // the first vEth
    ASSERT_TRUE(wait_for([&] { return info(ltl).status == 1; }))
        << fifo("dump attach", "#byeBye#") << " status " << info(ltl).status << " reason " << info(ltl).reason;
    EXPECT_TRUE(wait_for([&] { return info(ltl).mtu == 9000 && info(ltl).admin == 1; }))
        << info(ltl).mtu << " " << (int)info(ltl).admin;
    std::string prof = fifo("dump profile_cfg", "Profile: web");
    for (const char *line : {"\tpinning id: 2 \n\tBackup pinning ids are:  5  6 \n", "\tCtrl VLAN pinning id: 3\n",
                             "\tPkt VLAN pinning id: 4\n", "\tcapability: iscsi-mp \n"})
        EXPECT_NE(prof.find(line), std::string::npos) << line << "\n" << prof;

    next(1);
    EXPECT_TRUE(wait_for([&] { return info(ltl).mtu == 1600; }))
        << info(ltl).mtu << fifo("dump profile_cfg", "#byeBye#");
    EXPECT_EQ(info(ltl).admin, 1);
    next(2);
    EXPECT_TRUE(wait_for([&] { return info(ltl).mtu == 1500 && info(ltl).admin == 2; }))
        << info(ltl).mtu << " " << (int)info(ltl).admin;
    next(3);
    std::string ev = finish();
    std::vector<std::string> answers = update_answers(ev);
    ASSERT_EQ(answers.size(), 4u) << ev;
    EXPECT_NE(answers[3].find("419e0006"), std::string::npos) << answers[3];
    EXPECT_EQ(answers[2].find("419e0006"), std::string::npos) << answers[2];
    EXPECT_EQ(info(ltl).mtu, 1500u) << "the refused object changed nothing";
}

// A Linux bridge with STP inside the VM's namespace sends BPDUs into a port
// whose profile enables BPDU guard: the data path shuts it (notification
// 43, "ERROR_DISABLE"). Recovery switched on for the cause (ethpm object,
// interval 5 s) picks up the port already disabled and brings it back
// ("ERRDIS_RECOVERY", then "ERRDIS_RECOVERY_DONE" once it stayed up).
TEST_F(port_cfg_host, ABpduGuardShutIsReportedAndRecoveredOnTheTimer)
{
    ASSERT_NO_FATAL_FAILURE(supervise("vlan=10;pp=1,name=web,alias=web,mode=2,access=10,admin=1,bpdu=1",
                                      {"errdis=0x1ffffff:4:5"}));
    std::this_thread::sleep_for(5s);
    ASSERT_NO_FATAL_FAILURE(add_vm(0, "web"));
    const uint32_t ltl = 50;
    ASSERT_TRUE(wait_for([&] { return info(ltl).status == 1; })) << fifo("dump attach", "#byeBye#");
    std::string br = net.name("pb");
    ASSERT_EQ(net.in(vm[0], "ip link add name " + br + " type bridge stp_state 1 hello_time 100"), 0);
    ASSERT_EQ(net.in(vm[0], "ip link set " + tap[0] + " master " + br), 0);
    ASSERT_EQ(net.in(vm[0], "ip link set " + br + " up"), 0);
    EXPECT_TRUE(logged("ERROR_DISABLE : LTL(50), Intf(") && logged("bpduguard violation")) << events_so_far();
    EXPECT_TRUE(wait_for([&] { return info(ltl).status == 2; })) << info(ltl).status;
    EXPECT_EQ(events_so_far().find("ERRDIS_RECOVERY"), std::string::npos) << "no recovery configured yet";

    // The BPDUs stop; recovery for cause 2 re-arms the disabled port.
    ASSERT_EQ(net.in(vm[0], "ip link set " + br + " type bridge stp_state 0"), 0);
    next(1);
    EXPECT_TRUE(logged("ERRDIS_RECOVERY : LTL(50), Intf(", 30s)) << events_so_far();
    EXPECT_NE(events_so_far().find("(Last error-disable reason: bpduguard violation), Attempt 1"), std::string::npos);
    EXPECT_TRUE(wait_for([&] { return info(ltl).status == 1; })) << info(ltl).status;
    EXPECT_TRUE(logged("ERRDIS_RECOVERY_DONE : LTL(50), Intf(", 20s)) << events_so_far();
    finish();
}

// The VIM global word: with auto set-up off (word 1) a vEth attached on an
// existing profile stays down; a vEth attached before its profile stays
// down too and comes up, with the profile's MTU, when the profile arrives;
// word 7 turns auto set-up back on.
TEST_F(port_cfg_host, AutoSetUpOffKeepsVethsDownAndAProfileArrivingBringsItsPortUp)
{
    ASSERT_NO_FATAL_FAILURE(supervise("vlan=10;vim=1;pp=1,name=web,alias=web,mode=2,access=10,admin=1",
                                      {"pp=2,name=late,alias=late,mode=2,access=10,admin=1,mtu=9100", "vim=7"}));
    std::this_thread::sleep_for(5s);
    // The VMs attach once the daemon holds the supervisor's first objects:
    // auto set-up off and the profile "web".
    ASSERT_TRUE(wait_for([&] {
        return fifo("dump vim_cfg", "auto_setup").find("\tauto_setup: false\n") != std::string::npos &&
               fifo("dump profile_cfg", "Profile: web").find("Profile: web") != std::string::npos;
    })) << fifo("dump vim_cfg", "auto_setup") << fifo("dump profile_cfg", "#byeBye#");
    ASSERT_NO_FATAL_FAILURE(add_vm(0, "web"));
    ASSERT_NO_FATAL_FAILURE(add_vm(1, "late"));
    std::string att = fifo("dump attach", "lveth6/2");
    ASSERT_NE(att.find("lveth6/2"), std::string::npos) << att;
    std::this_thread::sleep_for(2s);
    EXPECT_NE(info(50).status, 1) << "auto set-up off";
    EXPECT_NE(info(51).status, 1) << "no profile yet";

    next(1);  // "late" arrives
    EXPECT_TRUE(wait_for([&] { return info(51).status == 1 && info(51).mtu == 9100; }))
        << info(51).status << " " << info(51).mtu << fifo("dump profile_cfg", "#byeBye#");
    EXPECT_NE(fifo("dump profile_cfg", "Profile: late").find("\tPorts: cnt 1\n\t51 \n"), std::string::npos);
    EXPECT_NE(info(50).status, 1);
    next(2);
    EXPECT_TRUE(wait_for([&] {
        return fifo("dump vim_cfg", "auto_setup").find("\tauto_config_purge: true\n\tauto_setup: true\n") !=
               std::string::npos;
    }));
    finish();
}

// Link changes of an uplink on the profile "web": the link going down while
// its status is up re-applies it (status down, reason 7); coming up while its
// status is down arms one debounce timer of the data path's link-up interval
// (1 s here), a second link-up (another speed) only finds it; at expiry the
// uplink, still down, is re-applied and comes up.
TEST_F(port_cfg_host, AnUplinkLinkChangeReappliesItAndItsLinkUpIsDebounced)
{
    ASSERT_NO_FATAL_FAILURE(supervise("vlan=10;pp=1,name=web,alias=web,mode=2,access=10,admin=1", {}));
    std::this_thread::sleep_for(5s);
    ASSERT_NE(fifo("debug qkportagent all;logfile enable", "#byeBye#").find("#byeBye#"), std::string::npos);
    ASSERT_EQ(call("qk_set_port_link_up_timer_interval key=0 u32@0=2").status, 0u);
    ASSERT_NE(hostproc::ctl("uplink add vmnic1 backend=mem mac=00:1b:21:aa:bb:5a pg=web link=up").find("ok\n"),
              std::string::npos);
    const uint32_t ltl = 19;  // the second uplink
    ASSERT_TRUE(wait_for([&] { return info(ltl).status == 1; })) << info(ltl).status << events_so_far();

    ASSERT_NE(hostproc::ctl("link vmnic1 down").find("ok\n"), std::string::npos);
    EXPECT_TRUE(wait_for([&] { return info(ltl).status == 2 && info(ltl).reason == 7; }))
        << info(ltl).status << " " << info(ltl).reason << events_so_far();
    EXPECT_TRUE(logged("qk_portagent_port_status_update: ltl 19 idx 0x25014040 state 2 reason 7")) << events_so_far();

    ASSERT_NE(hostproc::ctl("link vmnic1 up speed=1000").find("ok\n"), std::string::npos);
    ASSERT_NE(hostproc::ctl("link vmnic1 up speed=10000").find("ok\n"), std::string::npos);
    EXPECT_TRUE(wait_for([&] { return info(ltl).status == 1; })) << info(ltl).status << events_so_far();
    EXPECT_TRUE(logged("TIMER EXPIRED if_index 25014040")) << events_so_far();
    std::string log = events_so_far();
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count("timer present for ltl 19 "), 1u) << log;
    EXPECT_EQ(count("TIMER EXPIRED if_index"), 1u) << log;
    // The time stamp in front of a message ("10:48:32.385319: TEXT"; not
    // every message ends its line): the interval read from the data path,
    // not the 5 s fallback.
    auto stamp = [&](const std::string &text) {
        size_t at = log.find(text);
        unsigned h = 0, m = 0;
        double sec = -1;
        if (at == std::string::npos || at < 17 || sscanf(log.c_str() + at - 17, "%u:%u:%lf", &h, &m, &sec) != 3)
            return -1.0;
        return h * 3600.0 + m * 60 + sec;
    };
    // Armed by the first link-up; the second may come late on a slow run.
    double armed = stamp("process_link_state_update: ltl 19 duplex 1 speed 1000 state 1"),
           expired = stamp("TIMER EXPIRED if_index");
    EXPECT_GT(expired - armed, 1.8) << log;
    EXPECT_LT(expired - armed, 4.0) << log;
    size_t up = log.find("process_link_state_update: ltl 19 duplex 1 speed 1000 state 1");
    ASSERT_NE(up, std::string::npos) << log;
    EXPECT_NE(log.find("qk_portagent_port_status_update: ltl 19 idx 0x25014040 state 1 reason 2", up),
              std::string::npos)
        << log;
    finish();
}

// Ports that BPDU guard shut, with no recovery configured, come back through
// hswcmd err_disable port bringup: one by its LTL, then every such port when
// no LTL is given; LTL 0 is refused. The ports forward again.
TEST_F(port_cfg_host, ErrDisabledPortsComeBackThroughTheCommand)
{
    ASSERT_NO_FATAL_FAILURE(supervise("vlan=10;pp=1,name=web,alias=web,mode=2,access=10,admin=1,bpdu=1", {}));
    std::this_thread::sleep_for(5s);
    for (int i = 0; i < 2; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i, "web"));
    ASSERT_TRUE(wait_for([&] { return info(50).status == 1 && info(51).status == 1; }))
        << fifo("dump attach", "#byeBye#");
    std::string br = net.name("pb");
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(net.in(vm[i], "ip link add name " + br + " type bridge stp_state 1 hello_time 100"), 0);
        ASSERT_EQ(net.in(vm[i], "ip link set " + tap[i] + " master " + br), 0);
        ASSERT_EQ(net.in(vm[i], "ip link set " + br + " up"), 0);
    }
    ASSERT_TRUE(wait_for([&] { return info(50).status == 2 && info(51).status == 2; }))
        << info(50).status << " " << info(51).status << events_so_far();
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(net.in(vm[i], "ip link del " + br), 0);
        ASSERT_EQ(net.in(vm[i], "ip addr add 10.59.0." + std::to_string(i + 1) + "/24 dev " + tap[i]), 0);
    }
    auto hswcmd = [](const std::string &args) {
        return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd " + args + " 2>&1");
    };

    std::string one = hswcmd("err_disable port bringup ltl 50");
    EXPECT_NE(one.find("\n LTL   Port-status\n   50     ENABLED\n"), std::string::npos) << one;
    EXPECT_TRUE(wait_for([&] { return info(50).status == 1; })) << info(50).status;
    EXPECT_EQ(info(51).status, 2) << "only the named port";
    EXPECT_NE(net.in(vm[0], "ping -c 1 -W 1 10.59.0.2"), 0);

    std::string all = hswcmd("err_disable port bringup");
    EXPECT_NE(all.find("All error disabled ports are up"), std::string::npos) << all;
    EXPECT_TRUE(wait_for([&] { return info(51).status == 1; })) << info(51).status;
    EXPECT_TRUE(wait_for([&] { return net.in(vm[0], "ping -c 1 -W 1 10.59.0.2") == 0; }));

    EXPECT_NE(hswcmd("err_disable port bringup ltl 0").find("Invalid LTL"), std::string::npos);
    finish();
}

// The switch-wide BPDU guard (VIM word 7; the profile has no BPDU item)
// shuts a port that receives BPDUs; recovery for cause 2 after 1 s brings
// it back on each 5 s tick while the BPDUs go on, five times for a vEth,
// and the sixth shut is reported as "ERRDIS_NO_AUTO_RECOVERY": the port
// stays down.
TEST_F(port_cfg_host, RecoveryRunsOutUnderTheSwitchWideBpduGuard)
{
    ASSERT_NO_FATAL_FAILURE(
        supervise("vlan=10;vim=7;errdis=0x1ffffff:4:1;pp=1,name=web,alias=web,mode=2,access=10,admin=1", {}));
    std::this_thread::sleep_for(5s);
    ASSERT_NO_FATAL_FAILURE(add_vm(0, "web"));
    const uint32_t ltl = 50;
    ASSERT_TRUE(wait_for([&] { return info(ltl).status == 1; })) << fifo("dump attach", "#byeBye#");
    dpcall::result guard = call("qk_card_get_bpdu_config key=0 out=1");
    ASSERT_EQ(guard.status, 0u);
    ASSERT_EQ(guard.buf1.size(), 1u);
    EXPECT_EQ(guard.buf1[0], 1) << "the VIM word's BPDU guard in the data path";
    std::string br = net.name("pb");
    ASSERT_EQ(net.in(vm[0], "ip link add name " + br + " type bridge stp_state 1 hello_time 100"), 0);
    ASSERT_EQ(net.in(vm[0], "ip link set " + tap[0] + " master " + br), 0);
    ASSERT_EQ(net.in(vm[0], "ip link set " + br + " up"), 0);
    EXPECT_TRUE(logged("ERROR_DISABLE : LTL(50), Intf(") && logged("bpduguard violation")) << events_so_far();
    EXPECT_TRUE(logged("(Last error-disable reason: bpduguard violation), Attempt 5", 60s)) << events_so_far();
    EXPECT_TRUE(logged("ERRDIS_NO_AUTO_RECOVERY : LTL(50), Intf(", 20s)) << events_so_far();
    std::string log = events_so_far();
    EXPECT_NE(log.find("has reached max auto-recovery attempts (5) for bpduguard violation"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Attempt 6"), std::string::npos) << log;
    EXPECT_TRUE(wait_for([&] { return info(ltl).status == 2; })) << info(ltl).status;
    finish();
}

// A channel-number object binds the port channel of the uplinks' profile
// (channel group mode on) to its interface index: the channel gets an
// attach record that the supervisor sees (141332) and acknowledges; the
// object's delete detaches it (141334).
TEST_F(port_cfg_host, AChannelNumberGivesThePortChannelAnAttachRecord)
{
    const std::string po = "0x16000005";
    page_slot = "5";
    ASSERT_NO_FATAL_FAILURE(supervise("vlan=10;pp=2,name=upl,alias=upl,mode=2,access=10,admin=1,chan=2:0",
                                      {"pcnum=" + po + ",owner=2", "pcnum-del=" + po}));
    std::this_thread::sleep_for(5s);
    ASSERT_NE(hostproc::ctl("uplink add vmnic1 backend=mem mac=00:1b:21:aa:bb:5b pg=upl link=up").find("ok\n"),
              std::string::npos);
    ASSERT_TRUE(wait_for([&] { return info(19).status == 1; })) << fifo("dump attach", "#byeBye#");
    next(1);
    std::string att;
    EXPECT_TRUE(wait_for([&] {
        att = fifo("dump attach", "#byeBye#");
        return att.find("Po6") != std::string::npos;
    })) << att;
    std::this_thread::sleep_for(3s);  // the supervisor's acknowledgement
    next(2);
    std::this_thread::sleep_for(3s);
    std::string ev = finish();
    std::vector<std::string> attach, detach;
    std::istringstream in(ev);
    for (std::string l; std::getline(in, l);) {
        if (l.find("ifindex=" + po) == std::string::npos)
            continue;
        if (l.find("what=vim-attach ") != std::string::npos)
            attach.push_back(l);
        if (l.find("what=vim-detach ") != std::string::npos)
            detach.push_back(l);
    }
    EXPECT_EQ(attach.size(), 1u) << ev;
    EXPECT_EQ(detach.size(), 1u) << ev;
}
