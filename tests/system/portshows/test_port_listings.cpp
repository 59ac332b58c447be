// hswcmd show port on a running hswhost: the uplink and the VMs' ports with
// their admin, link and forwarding states, and a trunk blocked on some of
// its VLANs. Needs root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dpa_call.h"
#include "hostproc.h"
#include "hsw_rcli.h"
#include "qk_cmd_port_dump.h"
#include "qk_cmd_port_stats.h"
#include "netns.h"
#include "syshost.h"

namespace {

std::string hswcmd(const std::string &args)
{
    return hostproc::tool("hswcmd", args, true);
}

// The row of an LTL in a show port listing ("" when absent).
std::string row_of(const std::string &listing, uint32_t ltl)
{
    std::istringstream in(listing);
    char lead[8];
    snprintf(lead, sizeof lead, "%5u ", ltl);
    for (std::string l; std::getline(in, l);)
        if (l.compare(0, 6, lead) == 0)
            return l;
    return "";
}

bool starts(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// One call of a handler as the supervisor's remote command line runs it: the
// text and the cookie it leaves.
std::pair<std::string, uint32_t> remote_page(int (*fn)(char *), const char *args)
{
    std::string a = args ? args : "";
    hsw_rcli_fromdpa = 1;
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    hsw_rcli_buffer[0] = '\0';
    hsw_rcli_more_output = 0;
    fn(args ? a.data() : nullptr);
    std::pair<std::string, uint32_t> r{std::string(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer),
                                       hsw_rcli_more_output};
    hsw_rcli_fromdpa = 0;
    hsw_rcli_buffer_ptr = nullptr;
    hsw_rcli_more_output = 0;
    return r;
}

// The first line of a text that starts with prefix, with its newline.
std::string line_starting(const std::string &text, const std::string &prefix)
{
    size_t at = text.rfind("\n" + prefix);
    if (at == std::string::npos)
        return "";
    size_t end = text.find('\n', at + 1);
    return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

const char *const VM_MAC[3] = {"02:00:00:69:00:01", "02:00:00:69:00:02", "02:00:00:69:00:03"};
constexpr const char *HEADER =
    "  LTL   CPM Port  Admin Link  State    Cause  PC-LTL  SGID  ORG  svcpath  Type    Hsw Port\n";

class PortListings : public syshost::host_test {};

TEST_F(PortListings, ShowPortListsTheConfiguredPorts)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: network namespaces and taps";
    std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
    std::string fab = net.add_namespace("plf");
    ASSERT_FALSE(fab.empty());
    netns::veth_pair wire = net.add_veth("plu", fab);
    ASSERT_FALSE(wire.here.empty());
    auto up = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:69");
    args.insert(args.end(), up.begin(), up.end());
    std::string vm[3], tap[3];
    for (int i = 0; i < 3; i++) {
        vm[i] = net.add_namespace("pl" + std::to_string(i));
        ASSERT_FALSE(vm[i].empty());
        tap[i] = net.name("pt" + std::to_string(i));
        auto o = syshost::vnic("vm" + std::to_string(i), tap[i], vm[i], VM_MAC[i]);
        args.insert(args.end(), o.begin(), o.end());
    }
    ASSERT_NO_FATAL_FAILURE(start_host(args));
    for (int i = 0; i < 3; i++)
        ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
    calls(syshost::bridge_domain_script(10));
    calls(syshost::bridge_domain_script(20));
    calls(syshost::bridge_domain_script(30));
    // VM 0 an access port of VLAN 10, VM 1 never configured, VM 2 a trunk
    // that carries VLAN 10 but not VLANs 20 and 30.
    calls(syshost::access_script(50, 10));
    calls(syshost::trunk_script(52, {1, 10}));

    std::string out = hswcmd("show port");
    EXPECT_EQ(out.compare(0, strlen(HEADER), HEADER), 0) << out;
    EXPECT_TRUE(starts(row_of(out, 18), "   18              DOWN   UP    BLK")) << out;
    EXPECT_TRUE(starts(row_of(out, 50), "   50                UP   UP    FWD        -       0")) << out;
    EXPECT_NE(row_of(out, 50).find(" vm0"), std::string::npos) << out;
    EXPECT_NE(row_of(out, 52).find("   UP   UP    F/B*"), std::string::npos) << out;
    EXPECT_NE(out.find("\n* F/B: Port is BLOCKED on some of the vlans.\n"), std::string::npos) << out;

    // The remote command line: one port a call, continued by its LTL.
    ASSERT_GE(qk_platform_open(), 0);
    auto remote = [](const char *args) {
        std::string a = args ? args : "";
        hsw_rcli_fromdpa = 1;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_buffer[0] = '\0';
        hsw_rcli_more_output = 0;
        qk_cmd_port_table_dump(args ? a.data() : nullptr);
        std::pair<std::string, uint32_t> r{std::string(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer),
                                           hsw_rcli_more_output};
        hsw_rcli_fromdpa = 0;
        hsw_rcli_buffer_ptr = nullptr;
        hsw_rcli_more_output = 0;
        return r;
    };
    auto page = remote(nullptr);
    EXPECT_EQ(page.first, std::string(HEADER) + row_of(out, 18) + "\n");
    EXPECT_EQ(page.second, 18u);
    page = remote("cookie 18");
    EXPECT_EQ(page.first, row_of(out, 50) + "\n");
    EXPECT_EQ(page.second, 50u);
    page = remote("cookie 52");
    EXPECT_TRUE(starts(page.first, "\n* F/B: Port is BLOCKED")) << page.first;
    EXPECT_EQ(page.second, 0u);

    // The trunk forwards on VLANs 1 and 10; the card has VLANs 1, 10, 20, 30,
    // the four reserved ones the control devices' ports and the inject port
    // sit on and the LISP module's 3970. Once the card's VLANs less five
    // (the card not in plain tunnel mode) are as many as the trunk's, the
    // trunk reads forwarding throughout, VLAN 20 still not carried.
    calls(syshost::trunk_script(52, {1, 10, 30, 3970}));
    std::string wide = hswcmd("show port");
    EXPECT_NE(row_of(wide, 52).find("   UP   UP    FWD  "), std::string::npos) << wide;
    EXPECT_TRUE(starts(row_of(wide, 50), "   50                UP   UP    FWD")) << wide;

    // show port-old: the same ports, the trunk marked.
    std::string old = hswcmd("show port-old");
    EXPECT_TRUE(starts(old, "  LTL    IfIndex   Vlan/    Bndl  SG_ID Pinned_SGID  Type  Admin State      CBL Mode   Name\n"
                            "                  SegId\n"))
        << old;
    EXPECT_NE(row_of(old, 50).find("    10   "), std::string::npos) << old;
    EXPECT_NE(row_of(old, 50).find("VIRT     UP    UP    1 Access vm0"), std::string::npos) << old;
    EXPECT_NE(row_of(old, 52).find(" T "), std::string::npos) << old;
    EXPECT_NE(row_of(old, 52).find(" Trunk vm2"), std::string::npos) << old;
    EXPECT_NE(row_of(old, 18).find("PHYS"), std::string::npos) << old;
    // Its remote form: one port a call, and its two argument errors.
    auto old_remote = [](const char *args) {
        std::string a = args;
        hsw_rcli_fromdpa = 1;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_buffer[0] = '\0';
        hsw_rcli_more_output = 0;
        int rc = qk_port_old_table_dump(a.data());
        std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        uint32_t more = hsw_rcli_more_output;
        hsw_rcli_fromdpa = 0;
        hsw_rcli_buffer_ptr = nullptr;
        hsw_rcli_more_output = 0;
        return std::make_tuple(out, more, rc);
    };
    auto [o1, m1, r1] = old_remote("cookie 18");
    EXPECT_EQ(o1, row_of(old, 50) + "\n");
    EXPECT_EQ(m1, 50u);
    auto [o2, m2, r2] = old_remote("cpm cookie");
    EXPECT_EQ(o2, "Error : no cookie param received  \n");
    EXPECT_EQ(r2, -1);
    auto [o3, m3, r3] = old_remote("bogus");
    EXPECT_EQ(o3, "Error : invalid param received  \n");
    EXPECT_EQ(r3, -1);
    qk_platform_close();

    // show dvport and show portdevice: the same ports by device.
    std::string dv = hswcmd("show dvport");
    EXPECT_TRUE(starts(dv, "  LTL  CPM Port  DVPortID       DVPortGroup  Hsw Port\n")) << dv;
    EXPECT_NE(row_of(dv, 50).find(" vm0"), std::string::npos) << dv;
    std::string devs = hswcmd("show portdevice");
    EXPECT_TRUE(starts(devs, "  LTL              Device Type  Device Name\n")) << devs;
    EXPECT_NE(row_of(devs, 18).find("  vmnic0"), std::string::npos) << devs;
    EXPECT_NE(row_of(devs, 52).find("  vm2"), std::string::npos) << devs;
    // Its remote form: the header with the first port, then one port a call
    // after the cookie, 0 at the end.
    ASSERT_GE(qk_platform_open(), 0);
    auto dev_remote = [](const char *args) {
        std::string a = args ? args : "";
        hsw_rcli_fromdpa = 1;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_buffer[0] = '\0';
        hsw_rcli_more_output = 0;
        qk_show_port_device_type(args ? a.data() : nullptr);
        std::pair<std::string, uint32_t> r{std::string(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer),
                                           hsw_rcli_more_output};
        hsw_rcli_fromdpa = 0;
        hsw_rcli_buffer_ptr = nullptr;
        hsw_rcli_more_output = 0;
        return r;
    };
    auto dp = dev_remote(nullptr);
    EXPECT_EQ(dp.first, "  LTL              Device Type  Device Name\n" + row_of(devs, 18) + "\n");
    EXPECT_EQ(dp.second, 18u);
    dp = dev_remote("18");
    EXPECT_EQ(dp.first, row_of(devs, 50) + "\n");
    EXPECT_EQ(dp.second, 50u);
    dp = dev_remote("52");
    EXPECT_EQ(dp.first, "");
    EXPECT_EQ(dp.second, 0u);
    // show dvport remote: one port a call after the cookie.
    auto dvp = remote_page(qk_port_dvport_info_table_dump, nullptr);
    EXPECT_EQ(dvp.first, "  LTL  CPM Port  DVPortID       DVPortGroup  Hsw Port\n" + row_of(dv, 18) + "\n");
    EXPECT_EQ(dvp.second, 18u);
    dvp = remote_page(qk_port_dvport_info_table_dump, "cookie 18");
    EXPECT_EQ(dvp.first, row_of(dv, 50) + "\n");
    EXPECT_EQ(dvp.second, 50u);
    dvp = remote_page(qk_port_dvport_info_table_dump, "cookie 52");
    EXPECT_EQ(dvp, std::make_pair(std::string(), 0u));
    qk_platform_close();

    // Drop counters by stage.
    std::string in = hswcmd("show port-drops ingress");
    EXPECT_TRUE(starts(in, "  LTL   CPM Port        Proxy-ARP      PreIngress         Microse         Ingress            SPAN"
                           "             DFW ")) << in;
    EXPECT_NE(row_of(in, 50), "") << in;
    // internal: LTLs 0-17 first, as "Internal", then the ports from 18 on.
    std::string in_all = hswcmd("show port-drops ingress internal");
    EXPECT_TRUE(starts(row_of(in_all, 1), "    1   Internal  ")) << in_all;
    EXPECT_TRUE(starts(row_of(in_all, 17), "   17   Internal  ")) << in_all;
    EXPECT_NE(row_of(in_all, 18), "") << in_all;
    EXPECT_EQ(row_of(in, 1), "") << in;
    // Its remote form: the header and one row a call.
    ASSERT_GE(qk_platform_open(), 0);
    auto dr = remote_page(qk_port_drops_in_table_dump, nullptr);
    EXPECT_EQ(dr.first, in.substr(0, in.find('\n') + 1) + row_of(in, 18) + "\n");
    EXPECT_EQ(dr.second, 18u);
    dr = remote_page(qk_port_drops_in_table_dump, "cookie 51");
    EXPECT_EQ(dr.first, row_of(in, 52) + "\n");
    EXPECT_EQ(dr.second, 52u);
    dr = remote_page(qk_port_drops_in_table_dump, "cookie 52");
    EXPECT_EQ(dr, std::make_pair(std::string(), 0u));
    qk_platform_close();
    std::string out_drops = hswcmd("show port-drops egress");
    // The egress form lists idle ports too; the call that ends the walk
    // gives the two pseudo-ports.
    ASSERT_GE(qk_platform_open(), 0);
    dr = remote_page(qk_port_drops_out_table_dump, "cookie 50");
    EXPECT_EQ(dr.first, row_of(out_drops, 51) + "\n");
    EXPECT_EQ(dr.second, 51u);
    dr = remote_page(qk_port_drops_out_table_dump, "cookie 52");
    EXPECT_EQ(dr.first, line_starting(out_drops, "           Mcast ") + line_starting(out_drops, "           Flood "));
    EXPECT_EQ(dr.second, 0u);
    qk_platform_close();
    EXPECT_NE(out_drops.find(" DMAC REW "), std::string::npos) << out_drops;
    EXPECT_NE(out_drops.find("\n           Mcast "), std::string::npos) << out_drops;
    EXPECT_NE(out_drops.find("\n           Flood "), std::string::npos) << out_drops;
    EXPECT_EQ(hswcmd("show port-drops ltl 0"), "Invalid arg\nhswcmd: show port-drops ltl 0: LTL 0 is out of range 1-1047\n");
    std::string one = hswcmd("show port-drops ingress ltl 50");
    EXPECT_NE(one.find("Stage                        Drops\n"), std::string::npos) << one;
    EXPECT_NE(one.find("\n 3            Ingress "), std::string::npos) << one;
    EXPECT_EQ(one.find("Egress"), std::string::npos) << one;
    std::string eg = hswcmd("show port-drops egress ltl 50");
    EXPECT_NE(eg.find("Stage                        Drops\n"), std::string::npos) << eg;
    EXPECT_NE(eg.find("Egress"), std::string::npos) << eg;
    EXPECT_EQ(eg.find("Ingress"), std::string::npos) << eg;
    std::string both = hswcmd("show port-drops ltl 50");
    EXPECT_NE(both.find("\n 3            Ingress "), std::string::npos) << both;
    EXPECT_NE(both.find("Egress"), std::string::npos) << both;

    // Admin follows the port's setting; the footnote only with a partial trunk.
    calls("qk_set_port_admin_state key=50 u32@0=2\nqk_set_port_mode key=52 u32@0=0");
    out = hswcmd("show port");
    EXPECT_TRUE(starts(row_of(out, 50), "   50              DOWN   UP    BLK")) << out;
    EXPECT_EQ(row_of(out, 52).find("F/B"), std::string::npos) << out;
    EXPECT_EQ(out.find("BLOCKED"), std::string::npos) << out;
    // system and cpm show their copies: the host-given copy of port 51 set
    // down, the supervisor's set up.
    calls("qk_set_port_admin_state key=0x1000033 u32@0=2\nqk_set_port_admin_state key=51 u32@0=1");
    EXPECT_TRUE(starts(row_of(hswcmd("show port system"), 51), "   51              DOWN")) << hswcmd("show port system");
    EXPECT_TRUE(starts(row_of(hswcmd("show port cpm"), 51), "   51                UP")) << hswcmd("show port cpm");
    // internal, system and cpm also list the internal LTLs 0-17; the
    // default listing does not.
    for (const char *opt : {"internal", "system", "cpm"})
        EXPECT_TRUE(starts(row_of(hswcmd(std::string("show port ") + opt), 6), "    6   Internal")) << opt;
    EXPECT_EQ(row_of(hswcmd("show port"), 6), "");
    std::string dv_all = hswcmd("show dvport internal");
    EXPECT_TRUE(starts(row_of(dv_all, 6), "    6  Internal")) << dv_all;
    EXPECT_EQ(row_of(dv, 6), "") << dv;

    // A blocked port's cause outside leaf mode: its error-disable event.
    calls("qk_set_err_disable key=18 u8@0=1 u8@1=8");
    EXPECT_NE(row_of(hswcmd("show port"), 18).find("  BLK    PsecEr "), std::string::npos) << hswcmd("show port");

    // SGID: an uplink's sub-group, only up to 31.
    calls("qk_set_port_sub_grp_id key=18 u32@0=3");
    out = hswcmd("show port");
    EXPECT_EQ(row_of(out, 18).substr(54, 4), "   3") << out;
    calls("qk_set_port_sub_grp_id key=18 u32@0=32");
    EXPECT_EQ(row_of(hswcmd("show port"), 18).substr(54, 4), "    ") << hswcmd("show port");

    // A private-VLAN promiscuous port: its primary, then every VLAN of its
    // bitmap (the primary and the two secondaries it forwards).
    calls("qk_insert_pvlan_table u16@0=200 u16@2=200 u32@4=0\nqk_set_pvlan_type u16@0=200 u16@2=200 u32@4=3\n"
          "qk_insert_pvlan_table u16@0=200 u16@2=201 u32@4=0\nqk_set_pvlan_type u16@0=200 u16@2=201 u32@4=4\n"
          "qk_insert_pvlan_table u16@0=200 u16@2=202 u32@4=0\nqk_set_pvlan_type u16@0=200 u16@2=202 u32@4=5\n"
          "qk_set_port_mode key=51 u32@0=2\n"
          "qk_set_pvlan_config key=51 u16@0=201 u8@2=1 u16@4=0\nqk_set_pvlan_config key=51 u16@0=202 u8@2=1 u16@4=0");
    old = hswcmd("show port-old");
    std::string prom = row_of(old, 51);
    EXPECT_NE(prom.find(" PVProm vm1"), std::string::npos) << old;
    EXPECT_NE(old.find(prom + "\n            pvlan promiscuous 200\n            200\n            201\n            202\n"),
              std::string::npos)
        << old;
}

// The counter of dir ("rx" or "tx") and what ("packets", "bytes") in the
// JSON of "ip -s -j link show".
long long link_counter(const std::string &json, const std::string &dir, const std::string &what)
{
    size_t at = json.find("\"" + dir + "\":{");
    if (at == std::string::npos)
        return -1;
    at = json.find("\"" + what + "\":", at);
    return at == std::string::npos ? -1 : strtoll(json.c_str() + at + what.size() + 3, nullptr, 10);
}

// The numbers of a show stats row.
std::vector<long long> numbers_of(const std::string &row)
{
    std::vector<long long> v;
    std::istringstream in(row);
    long long n;
    while (in >> n)
        v.push_back(n);
    return v;
}

TEST_F(PortListings, ShowStatsCountsWhatThePeersCounted)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: network namespaces and taps";
    std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
    std::string vm[2], tap[2];
    for (int i = 0; i < 2; i++) {
        vm[i] = net.add_namespace("ps" + std::to_string(i));
        ASSERT_FALSE(vm[i].empty());
        tap[i] = net.name("pst" + std::to_string(i));
        auto o = syshost::vnic("vm" + std::to_string(i), tap[i], vm[i], VM_MAC[i]);
        args.insert(args.end(), o.begin(), o.end());
    }
    ASSERT_NO_FATAL_FAILURE(start_host(args));
    calls(syshost::bridge_domain_script(10));
    for (int i = 0; i < 2; i++) {
        ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
        calls(syshost::access_script(50 + i, 10));
        ASSERT_EQ(net.in(vm[i], "ip addr add 10.69.0." + std::to_string(i + 1) + "/24 dev " + tap[i]), 0);
    }
    std::string bd = std::to_string(hwbd_of(10));
    calls("qk_add_bd_port key=" + bd + " u32@0=50\nqk_add_bd_port key=" + bd + " u32@0=51");
    EXPECT_EQ(net.in(vm[0], "ping -c3 -i0.2 -W1 10.69.0.2"), 0);
    usleep(300000);

    std::string out = hswcmd("show stats");
    EXPECT_TRUE(starts(out, "  LTL  Received        Bytes      Sent        Bytes   Txflood    Rxdrop    Txdrop  Name\n"))
        << out;
    for (int i = 0; i < 2; i++) {
        std::string json = netns::output("ip netns exec " + vm[i] + " ip -s -j link show dev " + tap[i]);
        std::vector<long long> n = numbers_of(row_of(out, 50 + i));
        ASSERT_EQ(n.size(), 8u) << out;
        // What the port sent the VM received; the port received at least
        // what the VM sent.
        EXPECT_GE(n[1], link_counter(json, "tx", "packets")) << out << json;
        EXPECT_EQ(n[3], link_counter(json, "rx", "packets")) << out << json;
        EXPECT_EQ(n[4], link_counter(json, "rx", "bytes")) << out << json;
    }
    // Its remote form: two printed ports a call, continued by the LTL of the
    // second; no header once a cookie is given.
    {
        std::vector<std::string> listed;
        std::istringstream lr(out);
        std::string l;
        std::getline(lr, l);
        while (std::getline(lr, l) && !l.empty())
            listed.push_back(l + "\n");
        ASSERT_GE(listed.size(), 2u) << out;
        ASSERT_GE(qk_platform_open(), 0);
        auto sp = remote_page(qk_cmd_porttable_print_stats, nullptr);
        EXPECT_EQ(sp.first, out.substr(0, out.find('\n') + 1) + listed[0] + listed[1]);
        EXPECT_EQ(sp.second, (uint32_t)atoi(listed[1].c_str()));
        sp = remote_page(qk_cmd_porttable_print_stats, std::to_string(atoi(listed.back().c_str())).c_str());
        EXPECT_EQ(sp, std::make_pair(std::string("\n"), 0u));
        qk_platform_close();
    }
    // Only ports with a counter that is not 0.
    std::istringstream stats_rows(out);
    std::string sr;
    std::getline(stats_rows, sr);
    while (std::getline(stats_rows, sr) && !sr.empty()) {
        std::vector<long long> n = numbers_of(sr);
        ASSERT_EQ(n.size(), 8u) << sr;
        EXPECT_NE(n[1] | n[2] | n[3] | n[4] | n[5] | n[6] | n[7], 0) << out;
    }
    std::string packets = hswcmd("show packets");
    EXPECT_NE(row_of(packets, 50).find(" vm0"), std::string::npos) << packets;
    // A channel without members: no traffic, so no show stats row, but show
    // packets lists every channel.
    calls("qk_create_port key=1040 u32@0=3\nqk_set_port_pc_entry_index key=1040 u32@0=0\n"
          "qk_set_channel_port_index key=0 u32@0=1040");
    EXPECT_TRUE(starts(row_of(hswcmd("show packets"), 1040), " 1040         0")) << hswcmd("show packets");
    EXPECT_EQ(row_of(hswcmd("show stats"), 1040), "") << hswcmd("show stats");
    std::string bpdu = hswcmd("show bpdu-stats");
    EXPECT_EQ(row_of(bpdu, 50), "   50                           0") << bpdu;
    // The internal ports below the uplinks have no row.
    std::istringstream rows(bpdu);
    std::string r;
    std::getline(rows, r);
    while (std::getline(rows, r))
        EXPECT_GE(atoi(r.c_str()), 18) << bpdu;
}

}  // namespace
