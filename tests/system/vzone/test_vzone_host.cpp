// Vzones on a running hswhost with the four real modules: a member VM, a VM
// of vzone 0 and a service VM (a namespace bridging its inside and outside
// taps) on VLAN 10. Vzone 3 by operation 338: the member's ping to the
// vzone-0 VM crosses the service VM (tcpdump on its inside tap); with the
// outside port blocked, default action 1 drops and 0 delivers directly;
// hswcmd shows the ports' vzones; deleted (operation 340), the ping goes
// direct. Under the test supervisor (tests/support/supervisor/hswsup) with
// hswdpa, the supervisor's delete (142339) is answered once with TLV 12 = 0
// and removes the vzone; add, modify and a 5-byte delete are not answered.
// Needs root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dpa_call.h"
#include "host_root.h"
#include "hostproc.h"
#include "hsw_rcli.h"
#include "qk_cmd_useg_ports.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t MODULE = 5, VLAN = 10, MEMBER = 50, OTHER = 51, INSIDE = 52, OUTSIDE = 53;
const char *const MEMBER_MAC = "02:00:00:76:00:01";
const char *const OTHER_MAC = "02:00:00:76:00:02";
const char *const IN_MAC = "02:00:00:76:00:03";
const char *const OUT_MAC = "02:00:00:76:00:04";

std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (l.find(needle) != std::string::npos)
            out.push_back(l);
    return out;
}

class vzone_host : public syshost::sup_host_test {
protected:
    std::string member, other, svc, tap_m, tap_o, tap_in, tap_out;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "tcpdump", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("vzs", "vzw"));
        member = net.add_namespace("vzm");
        other = net.add_namespace("vzo");
        svc = net.add_namespace("vzv");
        ASSERT_FALSE(member.empty() || other.empty() || svc.empty());
        tap_m = net.name("vtm");
        tap_o = net.name("vto");
        tap_in = net.name("vti");
        tap_out = net.name("vtx");
        std::vector<std::string> more;
        for (auto v : {syshost::vnic("m.eth0", tap_m, member, MEMBER_MAC), syshost::vnic("o.eth0", tap_o, other, OTHER_MAC),
                       syshost::vnic("svc.in", tap_in, svc, IN_MAC), syshost::vnic("svc.out", tap_out, svc, OUT_MAC)})
            more.insert(more.end(), v.begin(), v.end());
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:76", "vzone.pcap", more));
        ASSERT_NO_FATAL_FAILURE(tap_up(member, tap_m, MEMBER_MAC));
        ASSERT_NO_FATAL_FAILURE(tap_up(other, tap_o, OTHER_MAC));
        ASSERT_NO_FATAL_FAILURE(tap_up(svc, tap_in, IN_MAC));
        ASSERT_NO_FATAL_FAILURE(tap_up(svc, tap_out, OUT_MAC));
        ASSERT_EQ(net.in(member, "ip addr add 10.0.76.1/24 dev " + tap_m), 0);
        ASSERT_EQ(net.in(other, "ip addr add 10.0.76.2/24 dev " + tap_o), 0);
    }
    // The service VM forwards between its two ports (a bridge), or stops.
    void service_vm(bool on)
    {
        std::vector<std::string> cmds = {"ip link del br0"};
        if (on)
            cmds = {"ip link add br0 type bridge", "ip link set " + tap_in + " master br0",
                    "ip link set " + tap_out + " master br0", "ip link set br0 up"};
        for (const std::string &cmd : cmds)
            ASSERT_EQ(net.in(svc, cmd), 0) << cmd;
    }
    std::string sup(const std::string &scenario, const std::string &defines)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                wire.there + " --mac " + syshost::SUP_MAC + " --pcap " + pcap + " -D READY=" + pcap +
                                ".ready " + defines + " " + dir + "/scenarios/" + scenario + ".scn 2>&1");
    }
    bool ping(const char *ip, int tries = 3)
    {
        for (int i = 0; i < tries; i++) {
            if (net.in(member, std::string("ping -c 1 -W 1 ") + ip) == 0)
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }
    // ICMP echo requests the service VM's inside tap carried while the
    // member pinged the vzone-0 VM.
    int crossing_pings(bool *answered)
    {
        std::string path = hsw_host_path("/tmp/svc-in.pcap");
        netns::tcpdump dump;
        if (!dump.start(svc, tap_in, "icmp", path, hsw_host_path("/tmp/svc-in.err")))
            return -1;
        *answered = ping("10.0.76.2", 2);
        dump.stop();
        std::string out = netns::output("tshark -r " + path + " -Y 'icmp.type == 8' -T fields -e ip.src 2>/dev/null");
        return (int)lines_with(out, "10.0.76.1").size();
    }
    uint32_t insert(uint8_t default_action)
    {
        dpcall::result r = call("qk_vsim_insert_vzone_entry u16@0=3 u32@4=" + std::to_string(INSIDE) +
                                " u32@8=" + std::to_string(OUTSIDE) + " u8@12=" + std::to_string(default_action) +
                                " u8@14=1 u32@16=" + std::to_string(MEMBER) + " out=3104");
        return r.status;
    }
};

namespace {

// One page of show vsd ports as the supervisor's remote command line runs
// it: the text and the more-output value (the cookie's LTL, 0 at the end).
std::pair<std::string, uint32_t> remote_vsd(const char *args)
{
    std::string a = args ? args : "";
    hsw_rcli_fromdpa = 1;
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    hsw_rcli_buffer[0] = '\0';
    hsw_rcli_more_output = 0;
    qk_vsim_show_vsd_ports(args ? a.data() : nullptr);
    std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    uint32_t more = hsw_rcli_more_output;
    hsw_rcli_fromdpa = 0;
    hsw_rcli_buffer_ptr = nullptr;
    hsw_rcli_more_output = 0;
    return {out, more};
}

}  // namespace

// The data path alone, set up by its calls: no daemon.
TEST_F(vzone_host, a_members_traffic_out_of_its_vzone_crosses_the_service_vm)
{
    std::string script = syshost::bridge_domain_script(VLAN) + "\n";
    for (uint32_t ltl : {MEMBER, OTHER, INSIDE, OUTSIDE})
        script += syshost::access_script(ltl, VLAN);
    calls(script);
    const uint32_t bd = hwbd_of(VLAN);
    ASSERT_NE(bd, 0u);
    for (uint32_t ltl : {MEMBER, OTHER, INSIDE, OUTSIDE})
        calls("qk_add_bd_port key=" + std::to_string(bd) + " u32@0=" + std::to_string(ltl) + "\n");
    ASSERT_TRUE(ping("10.0.76.2")) << "before any vzone";
    bool answered = false;
    EXPECT_EQ(crossing_pings(&answered), 0);

    // Bad ids are refused and store nothing.
    for (const char *id : {"0", "257", "300"})
        EXPECT_EQ(call(std::string("qk_vsim_insert_vzone_entry u16@0=") + id + " u32@4=52 u32@8=53 u8@14=1 u32@16=50 "
                       "out=3104").status, 2u) << id;
    EXPECT_EQ(call("qk_vsim_add_member_ltl_to_vzone u32@0=0xFFFF u32@4=50").status, 2u);
    EXPECT_EQ(call("qk_vsim_get_next_vzone key=0 out=3104").status, 3u);
    // An id above 7 is kept but never enabled: its default action (drop)
    // decides for the member's traffic until it is deleted.
    EXPECT_EQ(call("qk_vsim_insert_vzone_entry u16@0=9 u32@4=52 u32@8=53 u8@12=1 u8@14=1 u32@16=50 out=3104").status,
              0u);
    EXPECT_EQ(call("qk_vsim_get_next_vzone key=0 out=3104").status, 0u);
    EXPECT_FALSE(ping("10.0.76.2", 2));
    calls("qk_vsim_delete_vzone_entry u16@0=9 expect=0\n");
    EXPECT_TRUE(ping("10.0.76.2"));

    ASSERT_EQ(insert(1), 0u);
    ASSERT_NO_FATAL_FAILURE(service_vm(true));
    EXPECT_GE(crossing_pings(&answered), 1);
    EXPECT_TRUE(answered);
    std::string vsd = hostproc::tool("hswcmd", "show vsd ports");
    for (const std::string &row : {std::string("   50 "), std::string("   52 "), std::string("   53 ")})
        EXPECT_NE(vsd.find(row), std::string::npos) << row << vsd;
    EXPECT_NE(vsd.find("\tINSIDE\n"), std::string::npos) << vsd;
    EXPECT_NE(vsd.find("\tOUTSIDE\n"), std::string::npos) << vsd;
    EXPECT_NE(vsd.find("\tREGULAR\n"), std::string::npos) << vsd;
    EXPECT_EQ(vsd.find("   51 "), std::string::npos) << vsd;
    // As the supervisor's remote command line pages it: the header and one
    // port a call, each next call from the cookie word of the one before
    // ("cookie <LTL>") until no more; together what the tool lists. A
    // cookie request without the number is refused.
    ASSERT_GE(qk_platform_open(), 0);
    auto page = remote_vsd(nullptr);
    std::string pages = page.first;
    uint32_t calls_made = 1;
    for (; page.second != 0 && calls_made < 10; calls_made++) {
        page = remote_vsd(("cookie " + std::to_string(page.second)).c_str());
        pages += page.first;
    }
    EXPECT_EQ(page.second, 0u);
    EXPECT_EQ(calls_made, 4u) << "three ports and the call that ends the walk";
    EXPECT_EQ(pages, vsd);
    EXPECT_EQ(remote_vsd("cookie").first, "Error : no cookie param received \n");
    qk_platform_close();

    // The outside port blocked: default action 1 drops, 0 delivers.
    calls("qk_set_port_cbl_state key=53 u16@0=10 u8@2=0 u16@4=0\n");
    EXPECT_FALSE(ping("10.0.76.2", 2));
    ASSERT_EQ(insert(0), 0u);
    EXPECT_TRUE(ping("10.0.76.2"));
    calls("qk_set_port_cbl_state key=53 u16@0=10 u8@2=1 u16@4=0\n");

    // The other VM made a member too: member to member goes direct.
    calls("qk_vsim_add_member_ltl_to_vzone u32@0=3 u32@4=" + std::to_string(OTHER) + " expect=0\n");
    EXPECT_EQ(crossing_pings(&answered), 0);
    EXPECT_TRUE(answered);

    calls("qk_vsim_delete_vzone_entry u16@0=3 expect=0\n");
    ASSERT_NO_FATAL_FAILURE(service_vm(false));
    EXPECT_EQ(crossing_pings(&answered), 0);
    EXPECT_TRUE(answered);

    // The host-switch reset's clean-up (operation 341): with the service
    // VM down the member's traffic would be lost in it; after the clean-up
    // no vzone is left, every port is regular and the ping goes direct.
    ASSERT_EQ(insert(1), 0u);
    EXPECT_FALSE(ping("10.0.76.2", 2));
    calls("qk_vsim_cleanup key=0 expect=0\n");
    EXPECT_EQ(call("qk_vsim_get_next_vzone key=0 out=3104").status, 3u);
    vsd = hostproc::tool("hswcmd", "show vsd ports");
    for (const std::string &row : {std::string("   50 "), std::string("   52 "), std::string("   53 ")})
        EXPECT_EQ(vsd.find(row), std::string::npos) << row << vsd;
    EXPECT_TRUE(ping("10.0.76.2"));
}

TEST_F(vzone_host, the_supervisors_delete_is_answered_once_and_removes_the_vzone)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    const std::string defs = "-D MODULE=" + std::to_string(MODULE) + " -D TIMEOUT=15 -D HOST=0x0602 -D HOST_MAC=" +
                             syshost::HOST_MAC;
    auto run = std::async(std::launch::async, [&] { return sup("attach", defs); });
    ASSERT_TRUE(sup_ready([&] { return run.wait_for(0s) == std::future_status::ready; })) << run.get();
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string ev = run.get();
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev;
    ASSERT_EQ(insert(1), 0u);
    ev = sup("online", defs);
    ASSERT_EQ(lines_with(ev, "what=step name=online").size(), 1u) << ev;
    ev = sup("vzone", "-D HOST=0x0602 -D HOST_MAC=" + std::string(syshost::HOST_MAC) + " -D SECONDS=6 -D VZONE=0003");
    auto answers = [&](int token) {
        char rr[32];
        snprintf(rr, sizeof rr, " rr=0x%08x ", 0x80000000u | (unsigned)token);
        return lines_with(ev, rr);
    };
    std::vector<std::string> del = answers(0x61);
    ASSERT_EQ(del.size(), 1u) << ev;
    EXPECT_NE(syshost::word_value(del[0], "tlv").find("12:00000000"), std::string::npos) << del[0];
    EXPECT_TRUE(answers(0x62).empty()) << ev;
    EXPECT_TRUE(answers(0x63).empty()) << ev;
    EXPECT_TRUE(answers(0x64).empty()) << ev;
    EXPECT_EQ(answers(0x12).size(), 1u) << ev;
    EXPECT_EQ(call("qk_vsim_get_next_vzone key=0 out=3104").status, 3u);
}

// The host-switch reset on a running host: vzone 3 stored, the supervisor
// answers the host's node-id request with module 7 sent to group
// 0xFF000001. The host takes the answer (card 7, node 0x0802, its MACs
// ending in 07) and acknowledges it from node 0x0602; the supervisor, which
// waits for the group's own acknowledgement, sends it again, and the host
// acknowledges the repeat once more from 0x0602, the address it had when
// the original came: that frame fails the source check, and the reset that
// follows empties the vzones and the ports' zone marks.
TEST_F(vzone_host, a_repeat_acknowledged_from_the_old_address_resets_the_host_switch)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    ASSERT_EQ(insert(1), 0u);
    std::string vsd = hostproc::tool("hswcmd", "show vsd ports");
    for (const std::string &row : {std::string("   50 "), std::string("   52 "), std::string("   53 ")})
        ASSERT_NE(vsd.find(row), std::string::npos) << row << vsd;
    auto run = std::async(std::launch::async,
                          [&] { return sup("hswreset", "-D MODULE=7 -D GROUP=0xff000001 -D TIMEOUT=30"); });
    ASSERT_TRUE(sup_ready([&] { return run.wait_for(0s) == std::future_status::ready; })) << run.get();
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string ev = run.get();
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev;
    ASSERT_EQ(lines_with(ev, "what=nodeid-answer to=0xff000001 module=7").size(), 1u) << ev;

    auto logs = [] { return hostproc::tool("hswlog", "show all"); };
    bool reset = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !reset && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(200ms))
        reset = logs().find("RESETTING HSWDPA") != std::string::npos;
    ASSERT_TRUE(reset) << logs() << ev;
    EXPECT_NE(logs().find("FATAL ERROR: HSW 6 sending invalid AIPC Packet MAC 025a:3d40:0507"), std::string::npos)
        << logs();
    EXPECT_EQ(call("qk_vsim_get_next_vzone key=0 out=3104").status, 3u);
    vsd = hostproc::tool("hswcmd", "show vsd ports");
    for (const std::string &row : {std::string("   50 "), std::string("   52 "), std::string("   53 ")})
        EXPECT_EQ(vsd.find(row), std::string::npos) << row << vsd;
}

}  // namespace
