// Micro-segmentation on a running hswhost with the four real modules and
// hswdpa in policy-controller mode: two VMs on taps attach through the test
// policy controller (tests/support/policyctl, their EPG's EPP through the EPP
// stand-in's FIFO) and ping each other; the rule sets arrive by the
// data-path calls the policy agent makes (ops 1099, 1098, 1096, 1101). Ports
// whose frames match a rule set without its group lose their traffic (stage
// 2 counts the drops of each); with the group, one VM resolves by its MAC,
// the other by an IP /8 rule, and the two reach each other; a VM unbound goes back to its attach group and the
// two no longer do; an identical download leaves the ports resolved; hswcmd
// lists the tables and the ports. Needs root, openssl and libfaketime;
// every namespace and interface carries the pid.
#include <cerrno>

#include "opflex_agent_env.h"
#include "tcpdump.h"

using namespace std::chrono_literals;
using namespace opflex_env;

namespace {

const char *const VM1_MAC = "02:00:00:59:00:01";
const char *const VM2_MAC = "02:00:00:59:00:02";

class useg_host : public opflex_agent_host {
protected:
    std::string vm1, tap1, vm2, tap2, fab;
    netns::veth_pair wire;

    std::vector<std::string> host_args() override
    {
        vm1 = net.add_namespace("us1");
        vm2 = net.add_namespace("us2");
        fab = net.add_namespace("usf");
        EXPECT_FALSE(vm1.empty() || vm2.empty() || fab.empty());
        wire = net.add_veth("usu", fab);
        EXPECT_FALSE(wire.here.empty());
        tap1 = net.name("ut1");
        tap2 = net.name("ut2");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        auto vnic = [](const std::string &name, const std::string &t, const std::string &ns, const char *mac,
                       int port) {
            return std::vector<std::string>{"--vnic", name + " backend=tap:" + t + "@" + ns + " mac=" + mac +
                                                          " pg=epg-web dvport=" + std::to_string(port)};
        };
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:59", " pg=opflex-up"),
                                 vnic("vm1.eth0", tap1, vm1, VM1_MAC, 17), vnic("vm2.eth0", tap2, vm2, VM2_MAC, 18)})
            args.insert(args.end(), opts.begin(), opts.end());
        return args;
    }
    void SetUp() override
    {
        opflex_agent_host::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(tap_up(vm1, tap1, VM1_MAC));
        ASSERT_NO_FATAL_FAILURE(tap_up(vm2, tap2, VM2_MAC));
        ASSERT_EQ(net.in(vm1, "ip addr add 10.59.0.1/24 dev " + tap1), 0);
        ASSERT_EQ(net.in(vm2, "ip addr add 10.59.0.2/24 dev " + tap2), 0);
    }
    // The held transitions of the MAC answered.
    void release(const char *mac)
    {
        ASSERT_TRUE(until([&] {
            return ctl_cmd(std::string("{\"cmd\":\"release\",\"mac\":\"") + mac + "\"}").find("\"released\": 0") ==
                   std::string::npos;
        })) << slurp(record) << dpa_logs();
    }
    // Whether the attach dump's line of a VM shows the state (30 s at most).
    bool in_state(const std::string &name, const std::string &state)
    {
        auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            std::istringstream lines(syshost::dpa_fifo(DPAFIFO_SH, "dump attach", "Attach Statistics"));
            for (std::string l; std::getline(lines, l);)
                if (l.find(" " + name + " ") != std::string::npos && l.find(" " + state) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }
    // Whether the port's group is resolved (30 s at most: a loaded machine
    // may hold the VM's frame that long).
    bool resolved(uint32_t ltl)
    {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms))
            if (useg_state(ltl).first == 0xFE)
                return true;
        return false;
    }
    // Whether the VM reaches the address: pings until one is answered, for
    // at most 30 s.
    bool reaches(const std::string &ns, const char *ip)
    {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(300ms))
            if (net.in(ns, std::string("ping -c 1 -W 2 ") + ip) == 0)
                return true;
        return false;
    }
    // Whether one of the pings (1 s each) is answered: the check that the
    // VM does not reach the address.
    bool ping(const std::string &ns, const char *ip, int tries)
    {
        for (int i = 0; i < tries; i++) {
            if (net.in(ns, std::string("ping -c 1 -W 1 ") + ip) == 0)
                return true;
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }
    // The line of the MAC in the L2 table listing.
    std::string l2_line(const char *mac)
    {
        std::istringstream lines(hswcmd("show l2 all"));
        for (std::string l; std::getline(lines, l);)
            if (l.find(mac) != std::string::npos)
                return l;
        return "";
    }
    std::string hswcmd(const std::string &args)
    {
        return netns::output(std::string("HSW_HOST_ROOT=") + hsw_host_root() + " " + hostproc::build_dir() + "/bin/hswcmd " + args +
                             " 2>&1");
    }
    // Whether stage 2 has dropped frames of the port (30 s at most).
    bool stage2_drops(uint32_t ltl)
    {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(300ms)) {
            std::istringstream lines(hswcmd("show port-drops ingress ltl " + std::to_string(ltl)));
            for (std::string l; std::getline(lines, l);)
                if (l.rfind(" 2 ", 0) == 0 && l.find_last_not_of(" 0") > l.find_last_of(' '))
                    return true;
        }
        return false;
    }
    // Op 1106 of the port after prev: {state, flags}.
    std::pair<int, int> useg_state(uint32_t ltl)
    {
        dpcall::result r = call("qk_get_ltl_useg key=" + std::to_string(ltl - 1) + " out=24");
        if (r.status != 0 || r.buf1.size() < 24 || r.buf1[8] != (ltl & 0xff))
            return {-1, -1};
        return {r.buf1[16], r.buf1[17]};
    }
};

// The MAC rule set eppA (vm1) and the IP rule set eppB (10.0.0.0/8) in
// table 7, both VMs bound to it as the policy agent binds them.
TEST_F(useg_host, rule_sets_decide_the_vms_groups_and_a_group_missing_drops_their_frames)
{
    ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-period", "3", "--hb-max", "9"}, "profile opflex-up trunk\n"
                                                                              "profile opflex-up encap vlan 4093\n"
                                                                              "ftep ipaddr 10.0.59.2\n"));
    ASSERT_NE(ctl_cmd("{\"cmd\":\"ep-mode\",\"mode\":\"hold\"}").find("true"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(go_active());
    ASSERT_TRUE(in_state("vm1", "WAIT_ATT_ACK")) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(release(VM1_MAC));
    ASSERT_TRUE(in_state("vm1", "WAIT_FOR_EPP")) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"epg-web\",\"encap\":[1,100],\"seg\":9000,\"sw_mode\":\"switch\""));
    ASSERT_TRUE(in_state("vm1", "ATTACHED")) << dpa_logs();
    ASSERT_TRUE(in_state("vm2", "WAIT_ATT_ACK")) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(release(VM2_MAC));
    ASSERT_TRUE(in_state("vm2", "ATTACHED")) << dpa_logs();
    ASSERT_TRUE(reaches(vm1, "10.59.0.2")) << dpa_logs() << hostproc::hostlog();

    // The rule sets arrive first, then both ports are bound to table 7; their
    // groups are not programmed yet: both VMs' frames are dropped.
    calls("qk_useg_macrule_oper key=0 u64@0=7 u32@8=1 mac@12=" + std::string(VM1_MAC) +
          " str@6156=eppA out=6668 expect=0\n"
          "qk_useg_iprule_oper key=0 u64@0=7 u32@8=1 u8@12=10 u8@4108=8 str@5132=eppB out=5644 expect=0\n"
          "qk_useg_set_port_tbl key=50 u64@0=7 expect=0\n"
          "qk_useg_set_port_tbl key=51 u64@0=7 expect=0\n");
    EXPECT_EQ(useg_state(50), std::make_pair(1, 0x10)) << hostproc::hostlog();
    EXPECT_EQ(useg_state(51), std::make_pair(1, 0x10)) << hostproc::hostlog();
    syshost::past_reused_decisions();
    EXPECT_FALSE(ping(vm1, "10.59.0.2", 2)) << hostproc::hostlog();
    // Stage 2 drops each port's frames itself: vm1's by its MAC rule set,
    // vm2's ARP requests by its address in the IP rule set.
    net.in(vm2, "ping -c 1 -W 1 10.59.0.1");
    EXPECT_TRUE(stage2_drops(50)) << hswcmd("show port-drops ingress ltl 50");
    EXPECT_TRUE(stage2_drops(51)) << hswcmd("show port-drops ingress ltl 51");
    std::string all = hswcmd("show useg all");
    EXPECT_NE(all.find("*  50  7  "), std::string::npos) << all;
    EXPECT_NE(all.find("\n * indicates unresolved\n"), std::string::npos) << all;
    std::string unres = hswcmd("show useg unresolved");
    EXPECT_NE(unres.find("  51  7  "), std::string::npos) << unres;
    EXPECT_EQ(unres.find("*"), std::string::npos) << unres;

    // One group (VLAN 300 on the wire, on the local VLAN of the VMs' attach
    // group, VLAN 100 on the wire, local switching) for both rule sets: vm1
    // resolves by its MAC, vm2 by its address in 10.0.0.0/8, and they reach
    // each other.
    std::string vlans = syshost::dpa_fifo(DPAFIFO_SH, "dump opflex local_vlan", "Opflex Local segid to vlan table:");
    size_t at = vlans.find("\t(9000: ");
    ASSERT_NE(at, std::string::npos) << vlans;
    const std::string local = std::to_string(std::stoi(vlans.substr(at + 8)));
    const std::string group =
        " u16@520=" + local + " u8@522=1 u8@523=1 u32@528=1 u32@532=300 out=548 expect=0\n";
    calls("qk_useg_program_epg key=0 u64@0=7 str@8=eppA" + group + "qk_useg_program_epg key=0 u64@0=7 str@8=eppB" +
          group);
    // A port takes its group from its own VM's frames (no vmknic here that
    // the host's IP queries would leave by), and until then receives none
    // of the group's: each VM sends once, then both ports are resolved.
    net.in(vm1, "ping -c 1 -W 1 10.59.0.2");
    net.in(vm2, "ping -c 1 -W 1 10.59.0.1");
    EXPECT_TRUE(resolved(50)) << hswcmd("show useg all") << hostproc::hostlog();
    EXPECT_TRUE(resolved(51)) << hswcmd("show useg all") << hostproc::hostlog();
    EXPECT_TRUE(reaches(vm1, "10.59.0.2")) << dpa_logs() << hostproc::hostlog();
    EXPECT_TRUE(reaches(vm2, "10.59.0.1")) << hostproc::hostlog();
    EXPECT_EQ(useg_state(50), std::make_pair(0xFE, 0x01)) << hostproc::hostlog();
    EXPECT_EQ(useg_state(51), std::make_pair(0xFE, 0x03)) << hostproc::hostlog();
    all = hswcmd("show useg all");
    EXPECT_NE(all.find("  51  7        10.59.0.2  02:00:00:59:00:02\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("*"), std::string::npos) << all;

    // Once resolved, vm2's further frames take the port's cache: with the
    // module's debug lines on (hswlog), the event log shows cache hits for
    // its address and no rule looked up again.
    auto hswlog = [&](const std::string &args) {
        return netns::output(std::string("HSW_HOST_ROOT=") + hsw_host_root() + " " + hostproc::build_dir() +
                             "/bin/hswlog " + args + " 2>&1");
    };
    ASSERT_EQ(hswlog("debug qkmicrosegment d"), "");
    hswlog("clear");
    syshost::past_reused_decisions();
    EXPECT_TRUE(reaches(vm2, "10.59.0.1")) << hostproc::hostlog();
    std::string events = hswlog("show all");
    EXPECT_NE(events.find("Cache hit: IP: a3b0002 ltl: 51"), std::string::npos) << events;
    EXPECT_EQ(events.find("=>Using iprule"), std::string::npos) << events;
    EXPECT_EQ(useg_state(51), std::make_pair(0xFE, 0x03));
    hswlog("debug qkmicrosegment -d");

    // An identical download leaves the ports resolved.
    calls("qk_useg_macrule_oper key=0 u64@0=7 u32@8=1 mac@12=" + std::string(VM1_MAC) +
          " str@6156=eppA out=6668 expect=0\n");
    EXPECT_EQ(useg_state(50), std::make_pair(0xFE, 0x01));

    std::string brief = hswcmd("show useg tables brief");
    for (const char *line : {"7  eppB\n", "7  eppA\n", "EPCP Count: 2 \n", "Global table count 1\n",
                             "Global EPCP count 2\n"})
        EXPECT_NE(brief.find(line), std::string::npos) << line << "\n" << brief;
    std::string info = hswcmd("show useg tables info 7");
    for (const char *line : {"Table: 7\n", "10.0.0.0/8\n", VM1_MAC, "Num of dup mac ruleset downloads:1\n",
                             "Table LTLs- 50-51\n"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;

    // Unbound, vm2 is back in its attach group: the VMs are in different
    // groups and no longer reach each other.
    // Bad downloads (5,000 MACs; a group name without its NUL) are refused
    // whole: no rule set and no table 9 (the global counts below).
    calls("qk_useg_set_port_tbl key=51 u64@0=0 expect=0\n"
          "qk_useg_macrule_oper key=0 u64@0=7 u32@8=5000 str@6156=eppC out=6668 expect=1\n"
          "qk_useg_iprule_oper key=0 u64@0=9 u32@8=1 u8@12=10 u8@4108=8 hex@5132=" + std::string(1024, '7') +
          " out=5644 expect=1\n");
    dpcall::result r = call("qk_get_ltl_useg key=50 out=24");
    ASSERT_EQ(r.status, 0u);
    uint64_t table = 1;
    memcpy(&table, r.buf1.data(), 8);
    EXPECT_EQ(table, 0u);
    EXPECT_EQ(useg_state(50), std::make_pair(0xFE, 0x01)) << "vm1 keeps its group";
    // The ports' effective groups (encapsulation, and whether micro-segmentation gave it), before and
    // after the ping: printed when vm2 still gets through.
    auto group_of = [&](uint32_t ltl) {
        dpcall::result g = call("qk_get_epg_encap_info key=" + std::to_string(ltl) + " out=9 expect=any");
        char text[96];
        snprintf(text, sizeof text, "ltl %u: status %u encap %u/%u useg %u\n", ltl, g.status,
                 g.buf1.size() >= 8 ? g.buf1[0] : 0u, g.buf1.size() >= 8 ? (uint32_t)(g.buf1[4] | g.buf1[5] << 8) : 0u,
                 g.buf1.size() >= 9 ? g.buf1[8] : 0u);
        return std::string(text);
    };
    // vm2's MAC entry is back in its attach group (VLAN 100).
    EXPECT_NE(l2_line(VM2_MAC).find("0x1000064"), std::string::npos) << hswcmd("show l2 all");
    std::string groups = group_of(50) + group_of(51);
    syshost::past_reused_decisions();
    EXPECT_FALSE(ping(vm2, "10.59.0.1", 2)) << groups << group_of(51) << hswcmd("show useg all")
                                             << hswcmd("show l2 all") << hswcmd("show port-drops ingress ltl 51")
                                             << hostproc::hostlog();
    // A changed rule set (eppA with a second MAC) re-arms the table's port
    // (vm2's, unbound, stays as it is); vm1's next frame resolves it again.
    // The host's clock stands still while the port is seen armed: its
    // MAC-move announcements of vm1's address (reverse ARP entering the
    // switch as input of vm1's port, every 5 s for a while after the
    // attach) are frames of that port too and resolve it as well.
    ASSERT_EQ(hostproc::ctl("clock virtual"), "ok\n");
    // An announcement whose tick came before the clock stopped is through.
    std::this_thread::sleep_for(100ms);
    calls("qk_useg_macrule_oper key=0 u64@0=7 u32@8=2 mac@12=" + std::string(VM1_MAC) +
          " mac@18=02:00:00:59:00:77 str@6156=eppA out=6668 expect=0\n");
    EXPECT_EQ(useg_state(50), std::make_pair(1, 0x10)) << hostproc::hostlog();
    ASSERT_EQ(hostproc::ctl("clock real"), "ok\n");
    syshost::past_reused_decisions();
    net.in(vm1, "ping -c 1 -W 1 10.59.0.2");
    EXPECT_TRUE(resolved(50)) << hswcmd("show useg all");
    EXPECT_EQ(useg_state(50), std::make_pair(0xFE, 0x01));

    // On the uplink (tshark at the fabric's end): vm1's frames carry its
    // micro-segment group's VLAN 300, unbound vm2's its attach group's 100.
    if (syshost::missing_tool({"tcpdump", "tshark"}).empty()) {
        std::string pcap = hsw_host_path("/tmp") + "/uplink.pcap", err = pcap + ".err";
        hsw_host_mkdirs("/tmp/x");
        netns::tcpdump cap;
        ASSERT_TRUE(cap.start(fab, wire.there, "vlan and (ether src " + std::string(VM1_MAC) + " or ether src " +
                                                   VM2_MAC + ")",
                              pcap, err));
        auto seen = [&] {
            return netns::output("tshark -n -r " + pcap + " -T fields -E separator=, -e eth.src -e vlan.id 2>/dev/null");
        };
        for (int i = 0; i < 20; i++) {
            std::string got = seen();
            if (got.find(std::string(VM1_MAC) + ",300") != std::string::npos &&
                got.find(std::string(VM2_MAC) + ",100") != std::string::npos)
                break;
            net.in(vm1, "ping -c 1 -W 1 10.59.0.9");
            net.in(vm2, "ping -c 1 -W 1 10.59.0.9");
        }
        cap.stop();
        std::string got = seen();
        EXPECT_NE(got.find(std::string(VM1_MAC) + ",300"), std::string::npos) << got;
        EXPECT_NE(got.find(std::string(VM2_MAC) + ",100"), std::string::npos) << got;
        EXPECT_EQ(got.find(std::string(VM1_MAC) + ",100"), std::string::npos) << got;
    }
    calls("qk_useg_set_port_tbl key=50 u64@0=0 expect=0\n");
    all = hswcmd("show useg all");
    EXPECT_EQ(all.find("  50  "), std::string::npos) << all;
    EXPECT_EQ(all.find("  51  "), std::string::npos) << all;

    // 101 rule sets in another table: the brief listing takes two replies
    // of the data path and prints every one.
    std::string many;
    for (int i = 0; i < 101; i++)
        many += "qk_useg_macrule_oper key=0 u64@0=8 u32@8=1 mac@12=02:00:00:59:01:" +
                std::string(i < 16 ? "0" : "") + [&] {
                    char h[4];
                    snprintf(h, sizeof h, "%x", i);
                    return std::string(h);
                }() + " str@6156=r" + std::to_string(i) + " out=6668 expect=0\n";
    calls(many);
    brief = hswcmd("show useg tables brief");
    size_t listed = 0;
    for (int i = 0; i < 101; i++)
        listed += brief.find("8  r" + std::to_string(i) + "\n") != std::string::npos;
    EXPECT_EQ(listed, 101u) << brief;
    for (const char *line : {"7  eppA\n", "7  eppB\n", "Global table count 2\n", "Global EPCP count 103\n"})
        EXPECT_NE(brief.find(line), std::string::npos) << line << "\n" << brief;

    // The data path's cleanup (op 1029) detaches a bound port and takes
    // the tables.
    calls("qk_useg_set_port_tbl key=50 u64@0=7 expect=0\n");
    ASSERT_NE(hswcmd("show useg all").find("  50  7  "), std::string::npos) << hswcmd("show useg all");
    calls("qk_datapath_cleanup key=0 expect=0\n");
    all = hswcmd("show useg all");
    EXPECT_EQ(all.find("  50  "), std::string::npos) << all;
    brief = hswcmd("show useg tables brief");
    EXPECT_EQ(brief.find("7  eppA\n"), std::string::npos) << brief;
    EXPECT_EQ(brief.find("8  r0\n"), std::string::npos) << brief;
}

}  // namespace
