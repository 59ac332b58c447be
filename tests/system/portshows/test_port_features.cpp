// hswcmd's pinning, channel-type, LTL-map, LACP, tracking, port-feature,
// platform-port and per-port diagnostic shows on a running hswhost: an
// uplink on a veth and two VMs on taps. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dpa_call.h"
#include "host_root.h"
#include "hostproc.h"
#include "hsw_rcli.h"
#include "netns.h"
#include "qk_cmd_lacp_show.h"
#include "qk_cmd_port_diag.h"
#include "qk_cmd_port_features.h"
#include "qk_cmd_storm_qos.h"
#include "syshost.h"
#include "tcpdump.h"

namespace {

// Standard output only: a command that fails is also named on standard error.
std::string hswcmd(const std::string &args)
{
    return hostproc::tool("hswcmd", args);
}

// The line of a listing that starts with lead ("" when absent).
std::string line_of(const std::string &listing, const std::string &lead)
{
    std::istringstream in(listing);
    for (std::string l; std::getline(in, l);)
        if (l.compare(0, lead.size(), lead) == 0)
            return l;
    return "";
}

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// One handler run as the remote command line runs it: output and cookie.
struct remote_page {
    std::string out;
    uint32_t cookie;
    int rc;
};
remote_page remote(int (*handler)(char *), const char *args)
{
    std::string a = args ? args : "";
    hsw_rcli_fromdpa = 1;
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    hsw_rcli_buffer[0] = '\0';
    hsw_rcli_more_output = 0;
    int rc = handler(args ? a.data() : nullptr);
    remote_page r{std::string(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer), hsw_rcli_more_output, rc};
    hsw_rcli_fromdpa = 0;
    hsw_rcli_buffer_ptr = nullptr;
    hsw_rcli_more_output = 0;
    return r;
}

const char *const VM_MAC[2] = {"02:00:00:6a:00:01", "02:00:00:6a:00:02"};

class PortFeatures : public syshost::host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and taps";
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        fab = net.add_namespace("pff");
        ASSERT_FALSE(fab.empty());
        wire = net.add_veth("pfu", fab);
        ASSERT_FALSE(wire.here.empty());
        auto up = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:6a");
        args.insert(args.end(), up.begin(), up.end());
        for (int i = 0; i < 2; i++) {
            vm[i] = net.add_namespace("pf" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
            tap[i] = net.name("pft" + std::to_string(i));
            auto o = syshost::vnic("vmk" + std::to_string(i), tap[i], vm[i], VM_MAC[i]);
            args.insert(args.end(), o.begin(), o.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        for (int i = 0; i < 2; i++)
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
        calls(syshost::bridge_domain_script(10));
        calls(syshost::access_script(50, 10));
        calls(syshost::access_script(51, 10));
    }

    std::string vm[2], tap[2], fab;
    netns::veth_pair wire;
};

// The supervisor's sub-group list of a port: entries given, the rest 32.
std::string sgids_call(uint32_t ltl, const std::vector<uint32_t> &first)
{
    std::string s = "qk_set_port_pinned_sgids_cpm key=" + std::to_string(ltl);
    for (uint32_t i = 0; i < 32; i++)
        s += " u32@" + std::to_string(4 * i) + "=" + std::to_string(i < first.size() ? first[i] : 32);
    return s;
}

TEST_F(PortFeatures, PinningChannelTypeAndLtlMapFollowTheDataPath)
{
    // Nothing pinned yet: headers only.
    EXPECT_EQ(hswcmd("show pinning"), "  LTL    IfIndex  PC_LTL  CPM_SGID  Eff_SGID  iSCSI_LTL*  Name\n"
                                      "\niSCSI_LTL* : iSCSI pinning overrides DQK-HM pinning\n");
    EXPECT_EQ(hswcmd("show channel type"), "") << "no uplink has a channel type: not even the header";
    EXPECT_EQ(hswcmd("show iscsi nics"), "Uplink   LTL      HW Offload      \n"
                                         "vmnic0   18       No              \n");

    // vmknic 0: the supervisor's list 2, 5, 32, 7 and pinned to the uplink
    // for iSCSI; vmknic 1: no effective sub-group and no iSCSI pinning, so
    // left out.
    calls(sgids_call(50, {2, 5, 32, 7}));
    hswcmd("set iscsi pinning 50 18");
    std::string pin = hswcmd("show pinning");
    EXPECT_TRUE(has(pin, "\n   50          0       0         2        32         18   vmk0\n")) << pin;
    EXPECT_FALSE(has(pin, "\n   51 ")) << pin;
    std::string cfg = hswcmd("show static pinning config");
    EXPECT_EQ(cfg, "  LTL    IfIndex  CPM_SGID  Backup_SGID\n   50          0         2  5,7\n");
    EXPECT_EQ(hswcmd("show iscsi pinning"), "Vmknic   LTL      Pinned_Uplink    LTL     \n"
                                            "vmk0     50       vmnic0           18      \n");

    calls("qk_set_port_channel_type key=18 u32@0=2");
    EXPECT_EQ(hswcmd("show channel type"), "LTL   Channel_Type\n------------------\n 18   MAC Pinning\n");
    calls("qk_set_port_channel_type key=18 u32@0=9");
    EXPECT_EQ(hswcmd("show channel type"), "LTL   Channel_Type\n------------------\n 18   Invalid Channel type\n");

    std::string map = hswcmd("show ltl-map");
    EXPECT_EQ(map.compare(0, 42, "Local-LTL Global LTL\n--------------------\n"), 0) << map;
    EXPECT_TRUE(has(map, "\n       18 ")) << map;
    EXPECT_TRUE(has(map, "\n       51 ")) << map;
    EXPECT_EQ(hswcmd("show lrx macpinning"), "Pinning mode is not MAC PINNING\n");
}

TEST_F(PortFeatures, LacpAndTrackingShows)
{
    std::string lacp = hswcmd("show lacp 18");
    EXPECT_TRUE(has(lacp, "LACP PDU Cache for LTL 18\n")) << lacp;
    EXPECT_TRUE(has(lacp, "Upgrade Notify is Disabled\nLACP Bit Set : No\nCPM Actor Info\n--------------\n"
                          "    Sys ID : Sys Pri(0), Sys MAC(00:00:00:00:00:00)\n"))
        << lacp;
    EXPECT_TRUE(has(lacp, "\nUpstream Partner Info\n---------------------\n")) << lacp;
    EXPECT_TRUE(has(hswcmd("show lacp 50"), "Invalid LTL, LTL has to be less than 50\n"));
    EXPECT_TRUE(has(hswcmd("show lacp hostdata"), "\nNo LACP hostdata for LTL 18\n"));
    // A channel's host data by its mode: 2 passive, any but 1 and 2 invalid.
    for (const auto &[mode, name] : {std::pair<int, const char *>{2, "Passive"}, {3, "Invalid"}}) {
        calls("qk_lacp_set_host_config key=18 u32@0=2 u32@4=" + std::to_string(mode) + " u32@8=0x80");
        EXPECT_TRUE(has(hswcmd("show lacp hostdata"), std::string("\nLACP Hostdata for LTL 18\nChannel Index   : 2\n"
                                                                  "Channel Mode    : ") +
                                                          name + "\nPort Priority   : 0x80\n"))
            << hswcmd("show lacp hostdata");
    }
    calls("qk_lacp_set_host_config key=18 u32@0=8 u32@4=0 u32@8=0");
    // No carrier: the list's label ends its line.
    EXPECT_EQ(lacp.rfind("LACP Offload is Disabled\nPhy LTL List : \nPC LTL in LACP Carrier List : 0\n", 0), 0u) << lacp;

    ASSERT_GE(qk_platform_open(), 0);
    // The remote form: the offload state and the first uplink, then the walk
    // ends at the first port past the uplinks.
    remote_page page = remote(qk_show_lacp, nullptr);
    EXPECT_TRUE(has(page.out, "LACP Offload is Disabled")) << page.out;
    EXPECT_TRUE(has(page.out, "LACP PDU Cache for LTL 18\n")) << page.out;
    EXPECT_EQ(page.cookie, 18u);
    page = remote(qk_show_lacp, "cookie 18");
    EXPECT_EQ(page.out, "");
    EXPECT_EQ(page.cookie, 0u);
    EXPECT_EQ(remote(qk_show_lacp, " ").out, "Invalid arg\n");

    // Offloaded: only the offload block, per uplink.
    calls("qk_set_lacp_offload_state u32@0=1");
    lacp = hswcmd("show lacp 18");
    EXPECT_TRUE(has(lacp, "LACP Offload Config for LTL 18\n---------------------------------------------------\n"
                          "LACP Bit Set    : No\nLACP Port state : Initialized\n"))
        << lacp;
    EXPECT_FALSE(has(lacp, "PDU Cache")) << lacp;

    std::string track = hswcmd("show tracking");
    EXPECT_EQ(track, "Network-state tracking information:\nNetwork-state tracking is disabled. State information "
                     "is available only in enabled mode.\n\n");
    EXPECT_TRUE(has(hswcmd("show tracking 1039"), "LTL number must be pc-ltl between 1040 and 1047 inclusive.\n"));
    EXPECT_EQ(remote(qk_show_beacon_info, "1039").rc, -1);
    page = remote(qk_show_beacon_info, "cookie 8");
    EXPECT_EQ(page.out, "");
    EXPECT_EQ(page.cookie, 0u);
    // Enabled, and no channel to show.
    calls("qk_beacon_set_cfg in=01010502");
    EXPECT_TRUE(has(hswcmd("show tracking"), " Failed to get any network-state tracking information."));
    qk_platform_close();
}

TEST_F(PortFeatures, FeatureSwitchesAndPlatformPorts)
{
    calls("qk_set_port_automac_learning_disable key=50 u32@0=1\n"
          "qk_set_port_uufb_override key=51 u32@0=1\n"
          "qk_set_port_dis_loop_cfg key=50 u8@0=0x0a u8@23=0\n"
          "qk_multi_mac_set_interface key=51 u32@0=1\n");
    EXPECT_EQ(hswcmd("show port auto-smac-learning"), "  LTL   CPM Port  Auto Static MAC Learning\n"
                                                      "   50              DISABLED\n"
                                                      "   51               ENABLED\n");
    EXPECT_EQ(hswcmd("show port uufb-override"), "  LTL   CPM Port  UUFB Override\n"
                                                 "   50              DISABLED\n"
                                                 "   51               ENABLED\n");
    EXPECT_EQ(hswcmd("show port bpduguard"), "  LTL   CPM Port  BPDU-Guard\n"
                                             "   50                     -\n"
                                             "   51                     -\n");
    std::string loop = hswcmd("show port disable-loop-detect");
    EXPECT_TRUE(has(loop, "\n No of ports with disabling loop detection config: ")) << loop;
    EXPECT_TRUE(has(loop, "  LTL   CPM Port  Protocols:\n   50             VRRP HSRP \n   51             \n")) << loop;
    EXPECT_EQ(hswcmd("show port disable-loop-detect 0"), "Invalid LTL.\n");
    EXPECT_TRUE(has(hswcmd("show port disable-loop-detect 50"), "VRRP")) << hswcmd("show port disable-loop-detect 50");

    std::string pd = hswcmd("show pd-port");
    EXPECT_EQ(line_of(pd, "LTL "), "LTL     Port     DVport Type NS NN Link Duplex Speed         PG-Name    "
                                   "Attach-Status  Flags Client  ");
    EXPECT_TRUE(has(line_of(pd, "18 "), " PHYS ")) << pd;
    EXPECT_TRUE(has(line_of(pd, "18 "), " vmnic0")) << pd;
    EXPECT_TRUE(has(line_of(pd, "50 "), " VIRT ")) << pd;
    EXPECT_TRUE(has(line_of(pd, "51 "), " vmk1")) << pd;
    EXPECT_TRUE(has(pd, "\n NS = Notify Sent, NN = Notify Needed\n Flags: R = RSS for VXLAN, V == VXLAN Offload\n"))
        << pd;

    std::string kiva = hswcmd("show kiva-hnic");
    EXPECT_EQ(kiva, "LTL       Port DVport KivaNic Client-Name\n" + line_of(kiva, "18 ") + "\n") << "uplinks only";
    EXPECT_EQ(line_of(kiva, "18 ").substr(22), "No      vmnic0") << kiva;

    EXPECT_EQ(hswcmd("show multi-mac-capable interfaces"),
              "Multi-Mac Capable Interfaces\n-----------------------------\n51\n\n");
    EXPECT_EQ(hswcmd("show multi-mac-capable interfaces x"), "Syntax Error\n");

    ASSERT_GE(qk_platform_open(), 0);
    remote_page page = remote(qk_show_qssnet_port_table, "cookie 18");
    EXPECT_TRUE(has(page.out, "VIRT")) << page.out;
    EXPECT_EQ(page.out.compare(0, 3, "50 "), 0) << page.out;
    EXPECT_EQ(page.cookie, 50u);
    page = remote(qk_show_qssnet_port_table, "cookie");
    EXPECT_EQ(page.out, "Error : no cookie param received \n");
    EXPECT_EQ(page.rc, -1);
    page = remote(qk_show_multi_mac_capable_interfaces, "cookie 0");
    EXPECT_EQ(page.out, "Invalid LTL\n");
    EXPECT_EQ(page.rc, -1);
    page = remote(qk_show_multi_mac_capable_interfaces, "cookie 50");
    EXPECT_EQ(page.out, "51\n");
    EXPECT_EQ(page.cookie, 51u);
    qk_platform_close();
}

// show qos pinst: the header, then in the tool every LTL 0-1047 (no port
// has an instance here); for the remote command line one valid port a call
// from 18 on, the next valid port as the cookie, and no header after a
// cookie.
TEST_F(PortFeatures, QosPinstPagesOneValidPortACallForTheRemoteCommandLine)
{
    const std::string head = hswcmd("show qos pinst");
    EXPECT_NE(head.find("\n\nid       type\n-------- --------\n"), std::string::npos) << head;
    EXPECT_EQ(head.substr(head.size() - 18), "-------- --------\n") << "no LTL has an instance: " << head;
    EXPECT_EQ(hswcmd("show qos pinst 50"), head);

    ASSERT_GE(qk_platform_open(), 0);
    remote_page page = remote(qk_show_qos_pinst, nullptr);
    EXPECT_EQ(page.out, head);
    EXPECT_EQ(page.cookie, 50u) << "the valid port after 18";
    page = remote(qk_show_qos_pinst, "cookie 50");
    EXPECT_EQ(page.out, "");
    EXPECT_EQ(page.cookie, 51u);
    page = remote(qk_show_qos_pinst, "cookie 51");
    EXPECT_EQ(page.cookie, 0u) << "51 is the last valid port below the channels";
    EXPECT_EQ(page.rc, 0);
    page = remote(qk_show_qos_pinst, "cookie 2000");
    EXPECT_EQ(page.out, "");
    EXPECT_EQ(page.cookie, 0u);
    // A number shows that LTL without paging.
    hsw_rcli_more_output = 0;
    page = remote(qk_show_qos_pinst, "20");
    EXPECT_EQ(page.out, head);
    EXPECT_EQ(page.cookie, 0u);
    page = remote(qk_show_qos_pinst, "cookie");
    EXPECT_EQ(page.out, "Error : no cookie param received \n");
    EXPECT_EQ(page.rc, -1);
    qk_platform_close();
}

TEST_F(PortFeatures, ErrorDisabledPortComesBackAndTheConsistencyDump)
{
    calls("qk_set_err_disable key=50 u8@0=1 u8@1=2");
    ASSERT_GE(qk_platform_open(), 0);
    remote_page dump = remote(qk_cmd_ccheck_port, "50");
    EXPECT_TRUE(has(dump.out, "\nLTL              : 50\n")) << dump.out;
    EXPECT_TRUE(has(dump.out, "vlan             : 10, 1, 10\n")) << dump.out;
    EXPECT_TRUE(has(dump.out, "CBL Access       :Vlan(10) : A(")) << dump.out;
    EXPECT_TRUE(has(dump.out, "Port Mode        : 0, 0, 0\nPort Type        : 2, 2, 2\n")) << dump.out;
    EXPECT_EQ(remote(qk_cmd_ccheck_port, "0").out, "Invalid LTL\n");
    std::string all = remote(qk_cmd_ccheck_port, nullptr).out;
    EXPECT_EQ(all.rfind("Running consisteny checker on ports...\ninconsistencies are printed as (real, priv, cpm)\n", 0),
              0u)
        << all;
    EXPECT_TRUE(has(all, "Port Mode        : ACCESS, ACCESS, ACCESS\nPort Type        : VIRT, VIRT, VIRT\n")) << all;
    qk_platform_close();

    EXPECT_EQ(hswcmd("err_disable port bringup ltl 0"), "\n Invalid LTL\n");
    EXPECT_EQ(hswcmd("err_disable port bringup ltl 50"), "\n LTL   Port-status\n   50     ENABLED\n");
    EXPECT_EQ(hswcmd("err_disable port bringup ltl"), "\nAll error disabled ports are up\n");
}


// BPDU guard: a Linux bridge with STP in VM 0's namespace sends BPDUs into
// its port; the first error-disables the port, show bpdu-stats counts every
// BPDU tcpdump saw leave the bridge, and once STP is off err_disable port
// bringup brings the port back.
TEST_F(PortFeatures, BpduGuardErrorDisablesAPortThatBringupBringsBack)
{
    if (std::string tool = syshost::missing_tool({"tcpdump", "tshark"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    using namespace std::chrono_literals;
    std::string bd = std::to_string(hwbd_of(10));
    calls("qk_add_bd_port key=" + bd + " u32@0=50\nqk_add_bd_port key=" + bd + " u32@0=51");
    for (const std::string &c : {std::string("ip link add br0 type bridge stp_state 0"), "ip link set " + tap[0] + " master br0",
                                 std::string("ip addr add 10.106.0.1/24 dev br0"), std::string("ip link set br0 up")})
        ASSERT_EQ(net.in(vm[0], c), 0) << c;
    ASSERT_EQ(net.in(vm[1], "ip addr add 10.106.0.2/24 dev " + tap[1]), 0);
    ASSERT_EQ(net.in(vm[1], "ping -c 3 -i 0.3 -W 2 10.106.0.1 >/dev/null"), 0) << "the ping before BPDU guard";
    calls("qk_card_set_bpdu_config u8@0=1");

    hsw_host_mkdirs("/tmp/x");
    std::string pcap = hsw_host_path("/tmp/bpdu.pcap");
    {
        netns::tcpdump cap;
        ASSERT_TRUE(cap.start(vm[0], tap[0], "ether dst 01:80:c2:00:00:00", pcap, hsw_host_path("/tmp/bpdu.err")));
        ASSERT_EQ(net.in(vm[0], "ip link set br0 type bridge stp_state 1 hello_time 100"), 0);
        std::this_thread::sleep_for(3500ms);
        ASSERT_EQ(net.in(vm[0], "ip link set br0 type bridge stp_state 0"), 0);
        std::this_thread::sleep_for(300ms);
    }
    int sent = atoi(hostproc::sh_out("tshark -r " + pcap + " -Y stp 2>/dev/null | wc -l").c_str());
    ASSERT_GE(sent, 2);
    std::string stats = hswcmd("show bpdu-stats");
    char row[64];
    snprintf(row, sizeof row, "\n   50   %25d\n", sent);
    EXPECT_TRUE(has(stats, row)) << sent << " BPDUs\n" << stats;
    // The data path marked the port error-disabled for BPDU guard (cause 2);
    // taking it down is the daemon's part.
    std::vector<uint8_t> ed = call("qk_get_err_disable key=50 out=2").buf1;
    ASSERT_GE(ed.size(), 2u);
    EXPECT_EQ(ed[0], 1);
    EXPECT_EQ(ed[1], 2);

    EXPECT_EQ(hswcmd("err_disable port bringup ltl 50"), "\n LTL   Port-status\n   50     ENABLED\n");
    ed = call("qk_get_err_disable key=50 out=2").buf1;
    EXPECT_EQ(ed[0], 0) << "brought back";
    EXPECT_EQ(net.in(vm[1], "ping -c 1 -W 2 10.106.0.1 >/dev/null"), 0) << "the ping after bring-up";
}

// The uplink's Link column follows its veth peer going down and up.
TEST_F(PortFeatures, UplinkLinkFollowsItsPeer)
{
    auto uplink_row = [&] { return line_of(hswcmd("show port"), "   18 "); };
    auto link_is = [&](const char *want) {
        for (int i = 0; i < 50; i++) {
            if (uplink_row().compare(24, 4, want) == 0)
                return true;
            usleep(100000);
        }
        return false;
    };
    ASSERT_EQ(net.in(fab, "ip link set " + wire.there + " up"), 0);
    EXPECT_TRUE(link_is("  UP")) << uplink_row();
    ASSERT_EQ(net.in(fab, "ip link set " + wire.there + " down"), 0);
    EXPECT_TRUE(link_is("DOWN")) << uplink_row();
    ASSERT_EQ(net.in(fab, "ip link set " + wire.there + " up"), 0);
    EXPECT_TRUE(link_is("  UP")) << uplink_row();
}
// Frames tagged with a VLAN a trunk does not carry are dropped at its
// Ingress stage: show port-drops counts each of them in the Ingress column;
// operation 276 with control 11 zeroes the counters. An access port refuses
// a foreign tag while parsing, before any stage: that counts among the
// port's receive drops.
TEST_F(PortFeatures, ForeignVlanFramesCountInTheIngressStageUntilCleared)
{
    calls(syshost::trunk_script(51, {1, 10}));
    auto ingress = [&] {
        std::string one = hswcmd("show port-drops ingress ltl 51");
        std::string row = line_of(one, " 3            Ingress ");
        std::istringstream in(row.substr(row.find("Ingress") + 7));
        long long n = -1;
        in >> n;
        return n;
    };
    long long before = ingress();
    ASSERT_GE(before, 0) << hswcmd("show port-drops ingress ltl 51");
    const char *const send =
        "import socket, sys\n"
        "s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)\n"
        "s.bind((sys.argv[1], 0))\n"
        "import time\n"
        "for i in range(7):\n"
        "    s.send(bytes([2, 0, 0, 0, 0x6b, i]) + bytes.fromhex('020000006a02') + b'\\x81\\x00\\x00\\x14\\x88\\xb5' + bytes(60))\n"
        "    time.sleep(0.02)\n";
    ASSERT_EQ(syshost::python_in(net, vm[1], send, tap[1]), 0);
    long long after = before;
    for (int i = 0; i < 50 && after < before + 7; i++) {
        usleep(100000);
        after = ingress();
    }
    EXPECT_EQ(after, before + 7) << hswcmd("show port-drops ingress ltl 51");
    std::string all = hswcmd("show port-drops ingress");
    EXPECT_TRUE(has(all, "\n   51 ")) << all;
    calls("qk_set_sched key=11 u64@0=0");
    EXPECT_EQ(ingress(), 0) << hswcmd("show port-drops ingress ltl 51");
}

}  // namespace
