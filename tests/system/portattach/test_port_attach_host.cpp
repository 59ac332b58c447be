// Port attach with the supervisor on a running hswhost with the four real
// modules and hswdpa: two VMs (namespaces behind taps) and the uplink are
// announced to the test supervisor after its node-id answer and get-info
// paging, acknowledged, and reachable; a removed VM is detached and its
// detach acknowledged; the supervisor away and back pages through the
// ports still on the host; the host's port events of moving VMs reach the
// supervisor once it is connected by heartbeats; a detach the daemon
// handles after the VM's LTL was taken again leaves the new vNIC's port.
// The supervisor reads the host's messages with its own decoder. Needs
// root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_root.h"
#include "hostproc.h"
#include "if_index.h"
#include "netns.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

const char *const VM_MAC[2] = {"02:00:00:27:00:01", "02:00:00:27:00:02"};
const char *const VM_IP[2] = {"10.27.0.1", "10.27.0.2"};
const uint32_t VM_LTL[2] = {50, 51};
constexpr uint32_t SLOT = 5;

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
        if (l.find("EVENT what=" + what + " ") == 0 || l == "EVENT what=" + what)
            out.push_back(l);
    return out;
}

std::string hex8(uint32_t v)
{
    char t[16];
    snprintf(t, sizeof t, "0x%08x", v);
    return t;
}

uint32_t lveth(uint16_t port)
{
    uint32_t i = 0;
    if_index_lveth_init(&i, SLOT, port, 0);
    return i;
}

}  // namespace

class port_attach_host : public syshost::sup_host_test {
protected:
    std::string vm[2], tap[2];
    std::string ev_path, next1, next2;
    std::thread sup;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("pa", "pw"));
        vm[0] = net.add_namespace("av1");
        vm[1] = net.add_namespace("av2");
        ASSERT_FALSE(vm[0].empty() || vm[1].empty());
        tap[0] = net.name("at1");
        tap[1] = net.name("at2");
        std::vector<std::string> more;
        for (int i = 0; i < 2; i++) {
            std::vector<std::string> o = syshost::vnic("vm" + std::to_string(i + 1), tap[i], vm[i], VM_MAC[i]);
            o[1] += " pg=web dvport=" + std::to_string(17 + i);
            more.insert(more.end(), o.begin(), o.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:81", "portattach.pcap", more));
        ASSERT_NO_FATAL_FAILURE(configure());
        calls(syshost::bridge_domain_script(100));
        for (int i = 0; i < 2; i++) {
            calls(syshost::access_script(VM_LTL[i], 100));
            net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 "
                          "net.ipv6.conf." + tap[i] + ".disable_ipv6=1");
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
        }
        ev_path = pcap + ".events";
        next1 = pcap + ".next1";
        next2 = pcap + ".next2";
    }
    void TearDown() override
    {
        for (const std::string &f : {next1, next2})
            if (!f.empty())
                fclose(fopen(f.c_str(), "w"));
        if (sup.joinable())
            sup.join();
        sup_host_test::TearDown();
    }
    // The test supervisor on its scenario, its events into ev_path.
    void start_sup(const std::string &scenario, const std::string &defines)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string cmd = "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there +
                          " --mac " + syshost::SUP_MAC + " --pcap " + pcap + " -D READY=" + pcap +
                          ".ready -D HOST=0x0602 -D HOST_MAC=" + syshost::HOST_MAC + " -D MODULE=5 -D TIMEOUT=40 " +
                          defines + " " + dir + "/scenarios/" + scenario + " > " + ev_path + " 2>&1";
        sup = std::thread([cmd] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready()) << read_file(ev_path);
    }
    // hswdpa started (once) and online through a node-id answer.
    void online()
    {
        ASSERT_NO_FATAL_FAILURE(start_sup("portattach-nodeid.scn", ""));
        if (dpa < 0) {
            ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        }
        std::string ev = until_step("answered");
        sup.join();
        ASSERT_NE(ev.find("EVENT what=step name=answered"), std::string::npos) << ev << dpa_logs();
    }
    // Waits until the supervisor reported step name (or stopped).
    std::string until_step(const std::string &name, std::chrono::seconds within = 60s)
    {
        auto end = std::chrono::steady_clock::now() + within;
        std::string ev;
        while (std::chrono::steady_clock::now() < end) {
            ev = read_file(ev_path);
            if (ev.find("EVENT what=step name=" + name + "\n") != std::string::npos ||
                ev.find("EVENT what=error") != std::string::npos)
                break;
            std::this_thread::sleep_for(200ms);
        }
        return ev;
    }
    // A DPA command through the daemon's debug FIFO; its output.
    std::string fifo(const std::string &cmd, const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, cmd, head);
    }
    std::string dpa_logs()
    {
        return read_file(hsw_host_path("/scratch/log/hswdpa.log")) + read_file(hsw_host_path("/tmp/hswdpa.out"));
    }
    // Waits until the data path has no port on the LTL.
    bool port_gone(uint32_t ltl)
    {
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms))
            if (call("qk_get_port_info key=" + std::to_string(ltl) + " out=1148").status != 0)
                return true;
        return false;
    }
    // The flags of the interface's record in a "dump attach" listing; 0x1
    // (desired active) also when the listing has no such record.
    static uint32_t record_flags(const std::string &dump, const std::string &ifname)
    {
        std::istringstream rows(dump);
        for (std::string l; std::getline(rows, l);) {
            std::istringstream w(l);
            std::string name, ltl, alias, attachment, flags;
            if (w >> name >> ltl >> alias >> attachment >> flags && name == ifname)
                return (uint32_t)strtoul(flags.c_str(), nullptr, 16);
        }
        return 0x1;
    }
    uint32_t word(const std::string &line)
    {
        dpcall::result r = call(line);
        uint32_t v = 0;
        if (r.rc == 0 && r.status == 0 && r.buf1.size() >= 4)
            memcpy(&v, r.buf1.data(), 4);
        return v;
    }
};

// Online, paged, announced, acknowledged: the supervisor holds the host's
// three ports (two vEths and the uplink), each announced once with its MAC,
// switch port and port group; the data path's ports carry the interface
// indexes; the VMs reach each other. A removed VM is detached, its ack
// unbinds its vEth, and the supervisor holds two ports.
TEST_F(port_attach_host, the_supervisor_learns_acknowledges_and_loses_the_hosts_ports)
{
    ASSERT_NO_FATAL_FAILURE(online());
    ASSERT_NO_FATAL_FAILURE(start_sup("portattach.scn", "-D SLOT=" + std::to_string(SLOT) +
                                                            " -D PAGE=2 -D PORTS=3 -D NEXT1=" + next1 +
                                                            " -D NEXT2=" + next2));
    std::string ev = until_step("attached");
    ASSERT_NE(ev.find("EVENT what=step name=attached"), std::string::npos) << ev << dpa_logs();

    // The paging: two records and more, then the last one.
    std::vector<std::string> pages = events(ev, "vim-page");
    ASSERT_EQ(pages.size(), 2u) << ev;
    EXPECT_EQ(syshost::word_value(pages[0], "more"), "1");
    EXPECT_EQ(syshost::word_value(pages[0], "count"), "2");
    EXPECT_EQ(syshost::word_value(pages[1], "more"), "0");
    EXPECT_EQ(syshost::word_value(pages[1], "count"), "1");
    std::set<std::string> paged;
    for (const std::string &p : pages) {
        std::stringstream ss(syshost::word_value(p, "ifs"));
        for (std::string i; std::getline(ss, i, ',');)
            EXPECT_TRUE(paged.insert(i).second) << "listed once: " << i;
    }
    EXPECT_EQ(paged.count(hex8(lveth(0))), 1u) << ev;
    EXPECT_EQ(paged.count(hex8(lveth(1))), 1u) << ev;

    // Each port announced once; the VMs with their MAC, port and group.
    std::vector<std::string> att = events(ev, "vim-attach");
    ASSERT_EQ(att.size(), 3u) << ev;
    for (int i = 0; i < 2; i++) {
        std::string line;
        for (const std::string &a : att)
            if (syshost::word_value(a, "ifindex") == hex8(lveth((uint16_t)i)))
                line = a;
        ASSERT_FALSE(line.empty()) << ev;
        EXPECT_EQ(syshost::word_value(line, "mac"), VM_MAC[i]);
        EXPECT_EQ(syshost::word_value(line, "dsport"), std::to_string(17 + i));
        EXPECT_EQ(syshost::word_value(line, "alias"), "web");
        EXPECT_NE(syshost::word_value(line, "cookie"), "0");
        EXPECT_EQ(word("qk_get_port_if_index key=" + std::to_string(VM_LTL[i]) + " out=4"), lveth((uint16_t)i));
    }
    std::vector<std::string> answers = events(ev, "vim-answer");
    ASSERT_EQ(answers.size(), 3u);
    for (const std::string &a : answers)
        EXPECT_EQ(syshost::word_value(a, "status"), "0x0") << a;
    std::vector<std::string> held = events(ev, "vim-ports");
    ASSERT_FALSE(held.empty());
    std::string set = syshost::word_value(held.back(), "set");
    EXPECT_NE(set.find(hex8(lveth(0))), std::string::npos) << set;
    EXPECT_NE(set.find(hex8(lveth(1))), std::string::npos) << set;
    EXPECT_EQ(std::count(set.begin(), set.end(), ','), 2) << set;
    // The vEth of the second VM is bound in the data path.
    uint32_t veth1 = word("qk_get_port_veth_if_index key=51 out=4");
    EXPECT_NE(veth1, 0u);
    EXPECT_EQ(word("qk_pixm_gltl_get_lltl key=" + std::to_string(veth1) + " out=4"), 51u);
    // No profile "web" is downloaded: the local bring-up leaves the port
    // down, as the attach told the supervisor.
    for (const std::string &a : att)
        EXPECT_EQ(syshost::word_value(a, "state"), "2") << a;

    // The second VM leaves.
    EXPECT_NE(hostproc::ctl("port remove vm2").find("ok"), std::string::npos);
    fclose(fopen(next1.c_str(), "w"));
    ev = until_step("detached");
    std::vector<std::string> det = events(ev, "vim-detach");
    ASSERT_EQ(det.size(), 1u) << ev;
    EXPECT_EQ(syshost::word_value(det[0], "ifindex"), hex8(lveth(1)));
    answers = events(ev, "vim-answer");
    ASSERT_EQ(answers.size(), 4u) << ev;
    EXPECT_EQ(syshost::word_value(answers.back(), "opcode"), "141348");
    EXPECT_EQ(syshost::word_value(answers.back(), "status"), "0x0");
    held = events(ev, "vim-ports");
    set = syshost::word_value(held.back(), "set");
    EXPECT_EQ(set.find(hex8(lveth(1))), std::string::npos) << set;
    EXPECT_EQ(std::count(set.begin(), set.end(), ','), 1) << set;
    EXPECT_EQ(word("qk_pixm_gltl_get_lltl key=" + std::to_string(veth1) + " out=4"), 0u) << "the vEth is unbound";

    fclose(fopen(next2.c_str(), "w"));
    ev = until_step("done");
    EXPECT_NE(ev.find("EVENT what=step name=done"), std::string::npos) << ev;
}

// The supervisor away and back: it falls silent after acknowledging the
// three ports; while it is away a VM leaves and another comes; the host
// declares it lost (nothing owed is kept for it: the record that owed a
// detach is gone). The supervisor's next node-id answer and get-info paging
// list each port still on the host once, the owed attaches go out and,
// acknowledged, the supervisor holds what hswhost lists.
TEST_F(port_attach_host, the_supervisor_away_and_back_sees_the_ports_still_on_the_host)
{
    std::string defs = "-D SLOT=" + std::to_string(SLOT) + " -D PAGE=2 -D PORTS=3";
    ASSERT_NO_FATAL_FAILURE(online());
    ASSERT_NO_FATAL_FAILURE(start_sup("portattach-away.scn", defs));
    std::string ev = until_step("attached");
    ASSERT_NE(ev.find("EVENT what=step name=attached"), std::string::npos) << ev << hostproc::hostlog();
    sup.join();

    EXPECT_NE(hostproc::ctl("port remove vm2").find("ok"), std::string::npos);
    // The daemon destroys a detached vEth's port when it handles the
    // detach; a vNIC taking the freed LTL before that would lose its port.
    ASSERT_TRUE(port_gone(VM_LTL[1])) << dpa_logs();
    EXPECT_NE(hostproc::ctl("vnic add vm3 backend=mem mac=02:00:00:27:00:03 pg=web dvport=19").find("ok"),
              std::string::npos);
    // The host gives up on the silent supervisor: the connected flag of the
    // attach dump clears.
    std::string dump;
    auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        dump = fifo("dump attach", "Flags:");
        if (dump.find("\nFlags: 0x00000000 ") != std::string::npos)
            break;
        std::this_thread::sleep_for(1s);
    }
    ASSERT_NE(dump.find("\nFlags: 0x00000000 "), std::string::npos) << dump;

    // Back: a fresh supervisor process on the same MAC.
    ASSERT_NO_FATAL_FAILURE(online());
    ASSERT_NO_FATAL_FAILURE(start_sup("portattach-away.scn", defs));
    ev = until_step("attached", 90s);
    ASSERT_NE(ev.find("EVENT what=step name=attached"), std::string::npos) << ev << hostproc::hostlog();
    std::vector<std::string> pages = events(ev, "vim-page");
    ASSERT_EQ(pages.size(), 2u) << ev;
    std::set<std::string> paged;
    for (const std::string &p : pages) {
        std::stringstream ss(syshost::word_value(p, "ifs"));
        for (std::string i; std::getline(ss, i, ',');)
            EXPECT_TRUE(paged.insert(i).second) << "listed once: " << i;
    }
    EXPECT_EQ(paged.size(), 3u) << ev;
    std::vector<std::string> att = events(ev, "vim-attach");
    ASSERT_EQ(att.size(), 3u) << ev;
    std::set<std::string> macs;
    for (const std::string &a : att) {
        EXPECT_EQ(paged.count(syshost::word_value(a, "ifindex")), 1u) << a;
        macs.insert(syshost::word_value(a, "mac"));
    }
    EXPECT_EQ(macs.count(VM_MAC[0]), 1u);
    EXPECT_EQ(macs.count("02:00:00:27:00:03"), 1u);
    EXPECT_EQ(macs.count(VM_MAC[1]), 0u) << "the VM that left is not announced";
    std::string set = syshost::word_value(events(ev, "vim-ports").back(), "set");
    // hswhost's switch ports of VMs and uplinks: as many as the supervisor holds.
    std::string list = hostproc::ctl("port list");
    size_t attached = 0;
    std::istringstream rows(list);
    for (std::string l; std::getline(rows, l);)
        attached += l.find(" vnic ") != std::string::npos || l.find(" uplink ") != std::string::npos;
    EXPECT_EQ((size_t)std::count(set.begin(), set.end(), ',') + 1, attached) << set << "\n" << list;
}

// A VM about to move: the host's departure event (1002), a vNIC leaving and
// one arriving (hswhost posts 1002 and 1001 for them) reach the connected
// supervisor as vMotion notifications to SAP 0: events 1, 1 and 2 with the
// switch port, port type 1, id type 3 and the switch's UUID.
TEST_F(port_attach_host, port_events_of_moving_vms_reach_the_supervisor)
{
    ASSERT_NO_FATAL_FAILURE(online());
    ASSERT_NO_FATAL_FAILURE(start_sup("portattach-vmotion.scn", "-D SLOT=" + std::to_string(SLOT) +
                                                                    " -D PAGE=10 -D PORTS=3 -D VMOTIONS=3"));
    std::string ev = until_step("attached");
    ASSERT_NE(ev.find("EVENT what=step name=attached"), std::string::npos) << ev << dpa_logs();
    EXPECT_NE(hostproc::ctl("dvs-event 1002 17").find("ok"), std::string::npos);
    EXPECT_NE(hostproc::ctl("port remove vm2").find("ok"), std::string::npos);
    // The daemon destroys a detached vEth's port when it handles the
    // detach; a vNIC taking the freed LTL before that would lose its port.
    ASSERT_TRUE(port_gone(VM_LTL[1])) << dpa_logs();
    EXPECT_NE(hostproc::ctl("vnic add vm3 backend=mem mac=02:00:00:27:00:03 pg=web dvport=19").find("ok"),
              std::string::npos);
    ev = until_step("vmotion");
    std::vector<std::string> vm = events(ev, "vim-vmotion");
    ASSERT_EQ(vm.size(), 3u) << ev << dpa_logs();
    const char *want[3][2] = {{"1", "17"}, {"1", "18"}, {"2", "19"}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(syshost::word_value(vm[i], "event"), want[i][0]) << vm[i];
        EXPECT_EQ(syshost::word_value(vm[i], "port"), want[i][1]) << vm[i];
        EXPECT_EQ(syshost::word_value(vm[i], "dsap"), "0") << vm[i];
        EXPECT_EQ(syshost::word_value(vm[i], "type"), "1") << vm[i];
        EXPECT_EQ(syshost::word_value(vm[i], "idtype"), "3") << vm[i];
        EXPECT_NE(syshost::word_value(vm[i], "uuid"), "-") << vm[i];
    }
}

// A late detach: hswdpa held (SIGSTOP) while the host removes a VM and the
// next vNIC takes its LTL; the daemon's detach of the old VM, handled once
// it runs again, reaches the data path after the new port exists and is
// refused (the event log says so), and the new vNIC keeps its port.
TEST_F(port_attach_host, a_detach_handled_after_the_ltl_was_taken_again_leaves_the_new_vnics_port)
{
    ASSERT_NO_FATAL_FAILURE(online());
    ASSERT_NO_FATAL_FAILURE(start_sup("portattach-away.scn", "-D SLOT=" + std::to_string(SLOT) +
                                                                 " -D PAGE=2 -D PORTS=3"));
    std::string ev = until_step("attached");
    ASSERT_NE(ev.find("EVENT what=step name=attached"), std::string::npos) << ev << dpa_logs();
    sup.join();
    auto mac_of = [&](uint32_t ltl) {
        dpcall::result r = call("qk_get_port_mac_addr key=" + std::to_string(ltl) + " out=6");
        return r.status == 0 ? syshost::hex(r.buf1) : std::string();
    };
    ASSERT_EQ(mac_of(VM_LTL[1]), "020000270002");
    ASSERT_EQ(kill(dpa, SIGSTOP), 0);
    EXPECT_NE(hostproc::ctl("port remove vm2").find("ok"), std::string::npos);
    EXPECT_NE(hostproc::ctl("vnic add vm3 backend=mem mac=02:00:00:27:00:03 pg=web dvport=19").find("ok"),
              std::string::npos);
    std::string took = mac_of(VM_LTL[1]);
    ASSERT_EQ(kill(dpa, SIGCONT), 0);
    ASSERT_EQ(took, "020000270003") << "vm3 did not take vm2's LTL";
    // The daemon's detach clears the old record's desired-active flag after
    // its op 95; the log is read once that happened (reading it suspends it,
    // and what is written meanwhile is lost).
    std::string dump;
    bool handled = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !handled && std::chrono::steady_clock::now() < end;) {
        dump = fifo("dump attach", "Flags:");
        handled = (record_flags(dump, "lveth6/2") & 0x1) == 0;
        if (!handled)
            std::this_thread::sleep_for(100ms);
    }
    std::string log = hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 2000 2>&1");
    EXPECT_TRUE(handled) << dump;
    const std::string refused = "qk_destroy_port: ltl(51) holds 02:00:00:27:00:03 now";
    EXPECT_NE(log.find(refused), std::string::npos) << dump << log << dpa_logs();
    EXPECT_EQ(mac_of(VM_LTL[1]), "020000270003");
    EXPECT_EQ(call("qk_get_port_info key=51 out=1148").status, 0u);
}
