// hswcmd's bridge-domain, VLAN, port-VLAN and MAC-table shows on a running
// hswhost: VMs on taps in namespaces, two uplinks on veth pairs to a fabric
// namespace, the domains and ports made through the call client as the
// agents would. Needs root.
// std::regex inlined under the sanitizers warns of its own members.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dpa_call.h"
#include "host_root.h"
#include "hostproc.h"
#include "hsw_rcli.h"
#include "netns.h"
#include "qk_cmd_bd.h"
#include "qk_cmd_mac.h"
#include "qk_cmd_port_info.h"
#include "qk_cmd_port_vlan.h"
#include "hswset_cmd.h"
#include "syshost.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

// Standard output only: a command that fails is also named on standard error.
std::string run_tool(const std::string &tool, const std::string &args)
{
    return hostproc::tool(tool, args);
}

// The single quotes keep the whole command line together as one argument, so the text passed in
// cannot hold a single quote of its own.
std::string hswcmd(const std::string &args) { return run_tool("hswcmd", "'" + args + "'"); }

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// One page of a handler as the supervisor's remote command line runs it:
// the text and the more-output value.
std::pair<std::string, uint32_t> remote(int (*fn)(char *), const char *args)
{
    // The handlers take a writable char *, so the arguments go in as a private copy. A null
    // argument stays null, which is how a walk is started from its beginning.
    std::string a = args ? args : "";
    hsw_rcli_fromdpa = 1;
    // The handlers write at hsw_rcli_buffer_ptr and move it forward, so it has to start at the
    // beginning of the buffer for each page. The cookie is cleared too, since a handler that has
    // no more to give may leave it untouched.
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    hsw_rcli_buffer[0] = '\0';
    hsw_rcli_more_output = 0;
    fn(args ? a.data() : nullptr);
    // The length is how far the cursor moved. Text and cookie are both copied out before the
    // globals are reset below.
    std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    uint32_t more = hsw_rcli_more_output;
    // With the flag at 0 and the cursor null, a handler called directly later in the same process
    // starts without this page's state.
    hsw_rcli_fromdpa = 0;
    hsw_rcli_buffer_ptr = nullptr;
    hsw_rcli_more_output = 0;
    return {out, more};
}

// The MAC address of an interface in a namespace, as "ip -j link" gives it.
std::string link_mac(const std::string &ns, const std::string &ifname)
{
    std::string j = netns::output("ip -n " + ns + " -j link show " + ifname);
    std::smatch m;
    // The pattern wants exactly 17 characters of lower-case hex and colons, the length of six
    // bytes such as 02:00:00:71:00:01. An interface that is not found gives an empty string, so a
    // row built from it will not match a real one.
    if (!std::regex_search(j, m, std::regex(R"re("address":"([0-9a-f:]{17})")re")))
        return "";
    return m[1];
}

constexpr int VMS = 3;
// Two addresses for each VM: VNIC_MAC is what the host is given for the port, VM_MAC is what the
// guest side of the tap uses. They differ in the fifth byte (01 against 00), so the MAC tables can
// show the static entry of a port and the learned address of its guest as separate rows.
const char *const VNIC_MAC[VMS] = {"02:00:00:71:01:01", "02:00:00:71:01:02", "02:00:00:71:01:03"};
const char *const VM_MAC[VMS] = {"02:00:00:71:00:01", "02:00:00:71:00:02", "02:00:00:71:00:03"};
const char *const VM_IP[VMS] = {"10.71.0.1", "10.71.0.2", "10.71.0.3"};
const char *const UPLINK_MAC[2] = {"00:1b:21:aa:71:01", "00:1b:21:aa:71:02"};
// The lowest of the port-channel LTLs that hswset accepts (1040 to 1047).
constexpr uint32_t PC_LTL = 1040;

// Three VMs (LTLs 50-52) and uplinks 18 and 19 in channel 1040, one in each
// of two sub-groups; bridge domains bd-ten (VLAN 10), bd-twenty (VLAN 20)
// and the segment domain seg-five (segment 5000 on VLAN 31).
class BdShows : public syshost::host_test {
protected:
    std::string fab, vm[VMS], tap[VMS];
    netns::veth_pair wire[2];
    // These numbers are not handed to the host at start. They are paired with the VMs and wires by
    // index alone, so adding a port or changing the order in SetUp means checking them again.
    const uint32_t ltl[VMS] = {50, 51, 52};
    const uint32_t uplink[2] = {18, 19};
    // Hardware domain numbers are assigned while the host runs and are read back in SetUp.
    // Expected texts are built from them and not from fixed numbers; 0 stands for no domain.
    uint32_t bd10 = 0, bd20 = 0, bdseg = 0;

    // The order matters: namespaces and veth pairs exist before the host starts with them, domains
    // are made before ports join them, and the test process opens its own connection last, when
    // there is a configured host to talk to.
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        fab = net.add_namespace("bsf");
        ASSERT_FALSE(fab.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (int i = 0; i < 2; i++) {
            // The near end of each pair becomes the host's uplink; the far end stays in the fabric
            // namespace, where tests capture and inject frames.
            wire[i] = net.add_veth("bsw" + std::to_string(i), fab);
            ASSERT_FALSE(wire[i].here.empty());
            ASSERT_EQ(net.in(fab, "ip link set " + wire[i].there + " up"), 0);
            auto o = syshost::uplink("vmnic" + std::to_string(i), wire[i].here, UPLINK_MAC[i]);
            args.insert(args.end(), o.begin(), o.end());
        }
        for (int i = 0; i < VMS; i++) {
            vm[i] = net.add_namespace("bs" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
            // With IPv6 on, the kernel would send neighbour discovery and multicast reports by
            // itself. Such frames would teach the tables extra addresses and turn up in captures
            // that are expected to be empty.
            ASSERT_EQ(net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1"), 0);
            // "all" covers interfaces that exist now; "default" covers those that appear in the
            // namespace later, as the tap does.
            ASSERT_EQ(net.in(vm[i], "sysctl -qw net.ipv6.conf.default.disable_ipv6=1"), 0);
            tap[i] = net.name("bst" + std::to_string(i));
            // VM 2 is a vmknic: the one kind of port iSCSI pinning takes.
            auto o = syshost::vnic((i == 2 ? "vmk" : "vm") + std::to_string(i), tap[i], vm[i], VNIC_MAC[i]);
            args.insert(args.end(), o.begin(), o.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        calls(syshost::bridge_domain_script(10) + " str@44=bd-ten\n" + syshost::bridge_domain_script(20) +
              " str@44=bd-twenty\n" + "qk_create_bd key=0 u16@4=31 u16@6=1 u32@16=5000 u32@20=0xe0000105 "
              "u32@24=1 u32@36=5000 u16@40=1 u8@42=1 u8@43=3 str@44=seg-five u8@173=7 u8@174=8 u8@175=9 out=180");
        bd10 = hwbd_of(10);
        bd20 = hwbd_of(20);
        ASSERT_NE(bd10, 0u);
        ASSERT_NE(bd20, 0u);
        {
            // The segment domain is looked up by its segment id. The hardware domain number is the
            // first 32-bit word of the answer.
            dpcall::result r = call("qk_get_hwbd_for_segid u32@16=5000 out=180");
            ASSERT_EQ(r.status, 0u);
            memcpy(&bdseg, r.buf1.data(), 4);
            ASSERT_NE(bdseg, 0u);
        }
        // VMs 0 and 1 share VLAN 10 and VM 2 is alone on VLAN 20, so at the start a ping from VM 0
        // reaches VM 1 and not VM 2.
        const uint32_t vlan_of[VMS] = {10, 10, 20};
        for (int i = 0; i < VMS; i++) {
            // The taps were only named before start_host, so they can be brought up and given
            // addresses only now.
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
            // Setting the access VLAN and joining the bridge domain are separate calls. The port
            // lists and port counts of the shows are checked against the ports joined here.
            calls(syshost::access_script(ltl[i], vlan_of[i]));
            calls("qk_add_bd_port key=" + std::to_string(vlan_of[i] == 10 ? bd10 : bd20) +
                  " u32@0=" + std::to_string(ltl[i]));
        }
        // hswcmd and hswset run as programs of their own, but remote() and several tests call the
        // handlers inside this process, which needs the platform opened here as well.
        ASSERT_GE(qk_platform_open(), 0);
    }
    void TearDown() override
    {
        // gtest runs TearDown after a skipped or failed SetUp too, so this close can come without
        // an open before it. It is done before the base class takes the host down.
        qk_platform_close();
        syshost::host_test::TearDown();
    }

    // Channel 0 (LTL 1040) with uplink i alone in sub-group i, a trunk of
    // the VLANs given.
    void channel(const std::vector<uint32_t> &vlans)
    {
        std::string pc = std::to_string(PC_LTL);
        std::string s = "qk_create_port key=" + pc + " u32@0=3\n" + "qk_set_port_pc_entry_index key=" + pc +
                        " u32@0=0\n" + "qk_set_channel_port_index key=0 u32@0=" + pc + "\n" +
                        "qk_set_channel_number key=0 u32@0=0\n";
        // The member list is collected in the loop and sent as one call after it, so both uplinks
        // arrive together.
        std::string members = "qk_set_channel_members key=0 out=1280";
        for (uint32_t sg = 0; sg < 2; sg++) {
            std::string l = std::to_string(uplink[sg]);
            s += syshost::trunk_script(uplink[sg], vlans);
            s += "qk_set_port_pc_ltl key=" + l + " u32@0=" + pc + "\n";
            s += "qk_set_port_sub_grp_id key=" + l + " u32@0=" + std::to_string(sg) + "\n";
            // The first member of sub-group sg sits at byte 128 + 32 * sg: uplink 18 at byte 128
            // and uplink 19 at byte 160.
            members += " u32@" + std::to_string(128 + 32 * sg) + "=" + l;
        }
        s += members + "\n";
        // The member count is set for each sub-group on its own: one uplink in group 0 and one in
        // group 1.
        for (uint32_t sg = 0; sg < 2; sg++)
            s += "qk_set_num_ports_in_pc key=0 u32@0=" + std::to_string(sg) + " u32@4=1\n";
        // The channel port gets the same trunk list as its members, so the port tables show equal
        // rows for 18, 19 and 1040.
        s += syshost::trunk_script(PC_LTL, vlans);
        calls(s);
    }
};

// Every page of a paging handler from the first call on: the pages joined,
// and the number of pages.
std::pair<std::string, int> all_pages(int (*fn)(char *))
{
    // The walk is driven by the cookie and not by the text, because a page may be empty in the
    // middle of a walk. Each non-zero cookie is handed back as "cookie N" until a page returns 0.
    std::string joined;
    int pages = 0;
    auto page = remote(fn, nullptr);
    for (;;) {
        joined += page.first;
        pages++;
        // The limit ends the loop if a handler keeps returning a cookie. The page count is then
        // 101, which fails the callers' checks instead of hanging the test.
        if (page.second == 0 || pages > 100)
            break;
        std::string next = "cookie " + std::to_string(page.second);
        page = remote(fn, next.c_str());
    }
    return {joined, pages};
}

// The text after the first line.
std::string after_first_line(const std::string &s) { return s.substr(s.find('\n') + 1); }

// Exact texts are compared first, while bd-ten has two ports and no group. The group and the extra
// ports added later change the same listings, so steps that need the plain form have to stay ahead
// of them.
TEST_F(BdShows, DomainsListTheirPortsSegmentsAndGroups)
{
    // The test's five domains, the reserved ones of the control devices'
    // ports (VLANs 3968, 3969, 3971) and the LISP module's (VLAN 3970).
    const std::string BD_COUNT = "Number of valid BDS: 9\n";
    // The expected lines mix fixed numbers (VLAN and software domain 10) with the hardware numbers
    // read back in SetUp.
    const std::string b10 = std::to_string(bd10), bseg = std::to_string(bdseg);
    const std::string ports10 = "\nPortlist:\n     50  vm0\n     51  vm1\n\n";
    EXPECT_EQ(hswcmd("show vlan 10"), "VLAN 10, vdc 1, swbd 10, hwbd " + b10 + ", 2 ports\n" + ports10);
    EXPECT_EQ(hswcmd("show bd " + b10), "BD " + b10 + ", vdc 1, vlan 10, swbd 10, 2 ports, \"bd-ten\"\n" + ports10);
    EXPECT_EQ(hswcmd("show bd bd-name bd-ten"), hswcmd("show bd " + b10));
    const std::string seg = "BD " + bseg +
                            ", vdc 1, segment id 5000, segment group IP 224.0.1.5, encap NATIVE, vff_mode Anycast,"
                            "swbd 5000, VLAN 31, -1 ports, \"seg-five\"\n"
                            "Segment Mode: Unicast, Mac-Distribution, Local ARP Termination\nVTEP DSN: ";
    std::string out = hswcmd("show bd bd-name seg-five");
    // A search with rfind at position 0 tests for a prefix. The value after "VTEP DSN: " is left
    // open, so the comparison stops there.
    EXPECT_EQ(out.rfind(seg, 0), 0u) << out;
    EXPECT_TRUE(has(out, "\n\nPortlist:\n")) << out;
    EXPECT_EQ(hswcmd("show segment 5000"), out);
    // seg-five is the one segment domain at this point, so the full segment listing is the count
    // line followed by that single block. The count still covers the VLAN domains.
    EXPECT_EQ(hswcmd("show segment"), BD_COUNT + out);
    // Every domain of the walk, VLAN domains with their groups.
    std::string bds = hswcmd("show bd");
    EXPECT_EQ(bds.rfind(BD_COUNT, 0), 0u) << bds;
    EXPECT_TRUE(has(bds, "BD " + b10 + ", vdc 1, vlan 10, swbd 10, 2 ports, \"bd-ten\"\n" + ports10)) << bds;
    EXPECT_TRUE(has(bds, "\nBD " + std::to_string(bd20) + ", vdc 1, vlan 20, swbd 20, 1 ports, \"bd-twenty\"\n"
                         "\nPortlist:\n     52  vmk2\n\n"))
        << bds;
    EXPECT_TRUE(has(bds, seg)) << bds;
    std::string vlans = hswcmd("show vlan");
    EXPECT_TRUE(has(vlans, "\nVLAN 20, vdc 1, swbd 20, hwbd " + std::to_string(bd20) + ", 1 ports\n")) << vlans;

    // The supervisor's pages: one domain (or VLAN) a call, 0 after the last.
    auto [bd_pages, nbd] = all_pages(qk_cmd_bd_table_dump);
    // The local listing opens with the count line, which the pages do not carry, so it is cut off
    // before comparing.
    EXPECT_EQ(bd_pages, after_first_line(bds));
    // Nine domains give nine pages with a cookie, and a tenth call finds nothing further and
    // returns 0.
    EXPECT_EQ(nbd, 10);
    auto [vlan_pages, nvlan] = all_pages(qk_vlan_list_dump);
    EXPECT_EQ(vlan_pages, after_first_line(vlans));
    // A bare number asks for that one domain and ends with cookie 0; the word "cookie" before a
    // number continues a walk instead.
    EXPECT_EQ(remote(qk_cmd_bd_table_dump, b10.c_str()), std::make_pair(hswcmd("show bd " + b10), 0u));
    auto [seg_pages, nseg] = all_pages(qk_segment_table_dump);
    EXPECT_EQ(seg_pages, out);
    // The segment walk also spends one call on each of the nine domains. Eight of them are no
    // segment domains and give empty pages, so ten pages join to a single block.
    EXPECT_EQ(nseg, 10);

    // Designated receivers by software domain: swbd 10 is VLAN 10's domain.
    std::string dr = hswcmd("show dr 10");
    std::smatch m;
    // Which of the two ports is the designated receiver is not fixed, so the pattern accepts
    // either and the check after it ties the mark to the number.
    ASSERT_TRUE(std::regex_match(dr, m,
                                 std::regex("BD " + b10 +
                                            ", vdc 1, vlan 10, 2 ports, DR ([0-9]+), multi_uplinks (TRUE|FALSE)\n"
                                            "Portlist:\n     50  (DR|  ) vm0\n     51  (DR|  ) vm1\n\n")))
        << dr;
    // Both sides are true when the line names port 50 and both are false when it names 51. With
    // "DR 51", for example, m[3] is two spaces and m[1] is "51".
    EXPECT_EQ(m[3] == "DR", m[1] == "50");
    // A software domain that does not exist prints nothing, unlike the numbers outside the range
    // further down, which get a message.
    EXPECT_EQ(hswcmd("show dr 4000"), "");
    EXPECT_TRUE(has(hswcmd("show dr"), BD_COUNT)) << hswcmd("show dr");

    // Groups of the VLAN, as the snooping agent hands the VMs' joins over.
    calls("qk_l2mcast_set_group key=10 u32@0=0xe1010101 u32@4=0 u16@8=" + b10 + " u16@10=2 u32@12=50 u32@16=51");
    out = hswcmd("show vlan 10");
    EXPECT_TRUE(std::regex_match(out, std::regex("VLAN 10, vdc 1, swbd 10, hwbd " + b10 +
                                                 ", 2 ports\n\nPortlist:\n     50  vm0\n     51  vm1\n\n"
                                                 "Multicast Group Table:\nGroup 225\\.1\\.1\\.1 Multicast LTL [0-9]+\n"
                                                 "    50\n    51\n\n")))
        << out;

    // Eleven ports: an empty line after the tenth and one after the list.
    std::string more;
    // LTLs 60 to 68 are nine ports, which with 50 and 51 makes eleven. They are created without a
    // name, so the name column stays blank. The tenth port in the list is 67, where the extra
    // empty line falls.
    for (uint32_t l = 60; l < 69; l++)
        more += "qk_create_port key=" + std::to_string(l) + " u32@0=2\nqk_add_bd_port key=" + b10 + " u32@0=" +
                std::to_string(l) + "\n";
    calls(more);
    out = hswcmd("show bd " + b10);
    EXPECT_TRUE(has(out, ", 11 ports, \"bd-ten\"\n\nPortlist:\n     50  vm0\n     51  vm1\n     60  \n")) << out;
    EXPECT_TRUE(has(out, "\n     67  \n\n     68  \n\nMulticast Group Table:\n")) << out;
    calls("qk_remove_bd_port key=" + b10 + " u32@0=68");
    // With 68 gone, ten ports remain and 67 is last. One empty line follows it, not two: the break
    // after ten ports and the end of the list do not add up.
    out = hswcmd("show bd " + b10);
    EXPECT_TRUE(has(out, "\n     67  \n\nMulticast Group Table:\n")) << out;

    // Ranges and lookups that find nothing.
    const std::pair<const char *, const char *> refused[] = {
        {"show bd 9300", "Invalid BD, BD has to be less than 9300\n"},
        {"show vlan 4095", "Invalid VLAN, VLAN has to be less than 4095\n"},
        {"show segment 0", "Segment id 0 is out of range \n"},
        {"show segment 16777217", "Segment id 16777217 is out of range \n"},
        {"show segment 16777216", ""},
        {"show dr 0", "vlan 0 is out of range \n"},
        {"show dr 4096", "vlan 4096 is out of range \n"},
        {"show vlan 300", "Can't find BD for VLAN 300\n"},
        {"show bd bd-name nosuch", "No BD found with name nosuch \n"},
        {"show bd bd-name", "Insufficient arguments provided to the command\n"},
    };
    // The numbers sit on the edges of the ranges. For segments, 16777216 is still in range and
    // prints nothing because no domain has it, while 16777217 is refused with a message.
    for (const auto &[cmd, line] : refused)
        EXPECT_EQ(hswcmd(cmd), line) << cmd;
    // A cookie is checked against the same limits as a number typed by a user.
    EXPECT_EQ(remote(qk_cmd_bd_table_dump, "cookie 9300").first, "Invalid BD, BD has to be less than 9300\n");
    EXPECT_EQ(remote(qk_vlan_list_dump, "cookie 4095").first, "Invalid VLAN, VLAN has to be less than 4095\n");
}

// Calls the report function directly in this process, because it takes the two MAC addresses to
// look for as parameters.
TEST_F(BdShows, VlanCheckReportListsPortsAndMacs)
{
    net.in(vm[0], "ping -c1 -W1 " + std::string(VM_IP[1]));
    // These are the port addresses of VMs 0 and 1 (VNIC_MAC), so the report should label port 50
    // as the local MAC and port 51 as the primary one.
    uint8_t local_mac[6] = {2, 0, 0, 0x71, 1, 1}, primary[6] = {2, 0, 0, 0x71, 1, 2};
    std::string out;
    {
        // Here hsw_rcli_fromdpa stays 0: a cursor that is not null is enough to bring the text
        // into the buffer. It has to be set back to null afterwards.
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        EXPECT_EQ(qk_print_vlan("Check", 10, local_mac, primary), 0);
        out.assign(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = nullptr;
    }
    EXPECT_EQ(out.rfind("Check VLAN 10\nVLAN 10 exists as BD " + std::to_string(bd10) +
                            " and is enabled    OK\n   Port  Name                  Mode    Admin Link  CBL\n"
                            "     50  vm0                   Access     UP   UP    1\n"
                            "     51  vm1                   Access     UP   UP    1\n\n",
                        0),
              0u)
        << out;
    EXPECT_TRUE(has(out, "     50  vm0        02:00:00:71:01:01   Static  HSW Local MAC\n")) << out;
    EXPECT_TRUE(has(out, "     51  vm1        02:00:00:71:01:02   Static  CPM Primary MAC\n")) << out;
    EXPECT_TRUE(has(out, "Found CPM Primary MAC Address on port 51   MORE TBD\n")) << out;
    EXPECT_TRUE(has(out, "CPM Secondary MAC Address not found\n")) << out;
    // The cursor goes back to the start of the buffer, so the second report is read on its own and
    // not after the first.
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    EXPECT_EQ(qk_print_vlan("Check", 300, local_mac, primary), -1);
    EXPECT_EQ(std::string(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer),
              "Check VLAN 300\n  FAIL  VLAN 300 does not exist\n");
    hsw_rcli_buffer_ptr = nullptr;
}

// hswset's output without the time stamps of its lines.
std::string hswset(const std::string &args)
{
    std::string out = run_tool("hswset", "'" + args + "'");
    // Matches a stamp such as "Jan  5 10:20:30.123456: ", where a one-digit day is padded with a
    // space. It is static so that the pattern is compiled once for the many calls.
    static const std::regex stamp(R"(^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}: )");
    std::istringstream in(out);
    std::string clean;
    // Stamps are removed line by line, and each line gets a newline back even if the last one had
    // none. No output stays an empty string, which is what the tests expect of a command that
    // succeeds silently.
    for (std::string l; std::getline(in, l);)
        clean += std::regex_replace(l, stamp, "", std::regex_constants::format_first_only) + "\n";
    return clean;
}

// Frames on interfaces while fn runs: per interface, the lines of tshark's
// "vlan.id,eth.src,eth.dst" (an untagged frame has an empty first field).
[[maybe_unused]] std::vector<std::vector<std::string>> frames_while(const netns::scope &net,
                                                   const std::vector<std::pair<std::string, std::string>> &where,
                                                   const std::function<void()> &fn, const std::string &filter = "")
{
    std::string tmp = hsw_host_path("/tmp");
    hsw_host_mkdirs("/tmp/x");
    // The counter runs on across calls, so a second capture in the same test does not write over
    // the files of the first.
    static int n = 0;
    std::vector<std::unique_ptr<netns::tcpdump>> caps;
    std::vector<std::string> files;
    for (const auto &[ns, dev] : where) {
        files.push_back(tmp + "/cap" + std::to_string(n++) + ".pcap");
        caps.push_back(std::make_unique<netns::tcpdump>());
        // All captures are running before fn sends anything; a frame sent earlier would be missing
        // from the result.
        EXPECT_TRUE(caps.back()->start(ns, dev, filter, files.back(), files.back() + ".err")) << dev;
    }
    fn();
    // Frames sent at the end of fn may still be on their way through the host, so the captures run
    // a little longer before they stop.
    std::this_thread::sleep_for(300ms);
    for (auto &c : caps)
        c->stop();
    std::vector<std::vector<std::string>> out;
    for (const std::string &f : files) {
        // Each frame becomes "vlan,src,dst". An untagged one starts with a comma, so a test for
        // "10," at the start of a line also proves the tag.
        std::string dec = netns::output("TMPDIR=" + tmp + " tshark -r " + f +
                                        " -T fields -E separator=, -e vlan.id -e eth.src -e eth.dst 2>/dev/null");
        std::vector<std::string> lines;
        std::istringstream in(dec);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        // Results keep the order of the interfaces asked for, and an interface that saw nothing
        // gives an empty list, so callers can index by position.
        out.push_back(lines);
    }
    (void)net;
    return out;
}

[[maybe_unused]] bool any_line(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &l : lines)
        if (l == text)
            return true;
    return false;
}

// Checks the move from both sides: before it VM 0 reaches VM 1 and not VM 2, after it the reverse.
TEST_F(BdShows, HswsetPortModeMovesAVmToAnotherVlan)
{
    ASSERT_EQ(net.in(vm[0], "ping -c1 -W1 " + std::string(VM_IP[1])), 0);
    ASSERT_NE(net.in(vm[0], "ping -c1 -W1 " + std::string(VM_IP[2])), 0);
    EXPECT_EQ(hswset("port-mode access native-vlan 20 ltl 50"), "");
    // VM 0 still holds neighbour entries from before the move, among them the failed one for VM 2.
    // Without the flush the next ping could rely on these instead of asking again.
    net.in(vm[0], "ip neigh flush dev " + tap[0]);
    // Two requests are sent and one reply is enough for ping to succeed, so a first one lost while
    // addresses are resolved does not fail the test.
    EXPECT_EQ(net.in(vm[0], "ping -c2 -W1 " + std::string(VM_IP[2])), 0);
    EXPECT_NE(net.in(vm[0], "ping -c1 -W1 " + std::string(VM_IP[1])), 0);
    std::string vlans = hswcmd("show port vlans");
    EXPECT_TRUE(has(vlans, "\n   50              A         20   FWD    20\n")) << vlans;
    EXPECT_EQ(hswset("port-mode access ltl 50"),
              "Need to specify native (access) VLAN\nUsage: hswset port-mode {trunk|access} [native-vlan <vlan>] ltl "
              "<ltl-num>\n");
}

TEST_F(BdShows, PortTablesListTrunksSegmentsAndMappings)
{
    // The trunk below names VLANs 2, 3 and 4094, for which SetUp made no domains.
    calls(syshost::bridge_domain_script(2) + "\n" + syshost::bridge_domain_script(3) + "\n" +
          syshost::bridge_domain_script(4094));
    ASSERT_NO_FATAL_FAILURE(channel({1, 2, 3, 10, 4094}));
    for (uint32_t l : {18u, 19u, PC_LTL})
        calls("qk_add_bd_port key=" + std::to_string(bd10) + " u32@0=" + std::to_string(l));
    // VLAN mappings of VM 1: VLAN 100 to a software domain nobody made,
    // VLAN 101 to the segment.
    calls("qk_create_encap_prof_mappings key=0 u32@0=51 u32@4=2 u32@8=100 u32@12=7777 u32@16=0 u32@20=101 "
          "u32@24=5000 u32@28=0");

    std::string out = hswcmd("show port vlans");
    EXPECT_EQ(out.rfind("                          Native  VLAN   Allowed\n"
                        "  LTL   CPM Port  Mode    VLAN    State* Vlans\n",
                        0),
              0u)
        << out;
    // Both uplinks and the channel show the same row. The list {1, 2, 3, 10, 4094} is printed with
    // neighbouring numbers joined, as 1-3,10,4094.
    for (uint32_t l : {18u, 19u, PC_LTL}) {
        char row[96];
        snprintf(row, sizeof row, "\n%5u              T          1   FWD    1-3,10,4094\n", l);
        EXPECT_TRUE(has(out, row)) << l << "\n" << out;
    }
    EXPECT_TRUE(has(out, "\n   52              A         20   FWD    20\n")) << out;
    EXPECT_TRUE(has(out, "\n* VLAN State: VLAN State represents the state of allowed vlans. \n")) << out;
    // The VLANs the platform programmed on the uplinks: the tagged ones.
    EXPECT_EQ(hswcmd("show pd-port vlans"), "LTL       Port DVport            PG-Name Client-Name  Vlans\n"
                                            "18    33554445      0                    vmnic0       2-3,10,4094\n"
                                            "19    33554446      0                    vmnic1       2-3,10,4094\n");
    // This handler's cookie is the last port already shown: 18 continues with the row of 19 and
    // returns 19, and 19 then gives an empty page and 0.
    auto pd = remote(qk_show_qssnet_port_vlan_table, "cookie 18");
    EXPECT_EQ(pd.first, "19    33554446      0                    vmnic1       2-3,10,4094\n");
    EXPECT_EQ(pd.second, 19u);
    EXPECT_EQ(remote(qk_show_qssnet_port_vlan_table, "cookie 19"), std::make_pair(std::string(), 0u));
    std::string trunk = hswcmd("show trunk");
    EXPECT_TRUE(has(trunk, "Trunk port 18 native_vlan 1 CBL 1\nvlan(1) cbl 1, vlan(10) cbl 1, ")) << trunk;
    // Port 50 is an access port and has no place in the trunk listing.
    EXPECT_FALSE(has(trunk, "Trunk port 50 ")) << trunk;
    EXPECT_FALSE(has(hswcmd("show bd-trunk"), "BD Trunk port 18\n"));
    // Port 51 has two mappings. Software domain 7777 does not exist, so VLAN 100 shows the star;
    // 5000 is seg-five, so VLAN 101 shows its name.
    EXPECT_EQ(hswcmd("show vlan-vxlan mapping"), "* -> Indicates forward-referenced BD\n"
                                                 "LTL     CPM Port    VLAN      Segment\n"
                                                 "--------------------------------------\n"
                                                 "51\n"
                                                 "                   100            *\n"
                                                 "                   101     seg-five\n\n");
    // Remote pages of the trunk listing: two ports visited a call, the
    // cookie at the second; the pages hold the local listing.
    auto [first, more] = remote(qk_cmd_trunk_table_dump, nullptr);
    EXPECT_NE(more, 0u);
    {
        // The second port of the walk that is no bridge-domain trunk.
        uint32_t second = 0, ltl = 0;
        int counted = 0;
        // Starting from -1 makes the walk include port 0. Ports that are no trunk are counted as
        // well, since the handler spends its two visits on them too; bridge-domain trunks are
        // passed over without counting.
        for (int32_t prev = -1; counted < 2 && qk_port_next(prev, &ltl); prev = (int32_t)ltl) {
            qk_cmd_port_info_t p;
            if (qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p) && p.bd_trunk)
                continue;
            if (++counted == 2)
                second = ltl;
        }
        EXPECT_EQ(more, second);
        std::string joined = first;
        // A page that visits two ports without a trunk is empty, so the loop follows the cookie
        // and does not stop at missing text. The limit of 600 pages keeps it finite.
        for (uint32_t c = more, pages = 0; c != 0 && pages < 600; pages++) {
            auto page = remote(qk_cmd_trunk_table_dump, ("cookie " + std::to_string(c)).c_str());
            joined += page.first;
            c = page.second;
        }
        EXPECT_EQ(joined, trunk);
    }
    // A cookie without a number and an unknown word are told apart by their messages, and neither
    // falls back to the first page.
    EXPECT_EQ(remote(qk_cmd_trunk_table_dump, "cookie").first, "Error : no cookie param received \n");
    EXPECT_EQ(remote(qk_cmd_trunk_table_dump, "bogus").first, "Error : invalid param received \n");
    EXPECT_EQ(remote(qk_port_seg_table_dump, "0").first, "Invalid ltl\n");

    // A broadcast of VLAN 10 crosses the trunk tagged; one of VLAN 20, not
    // in its list, does not.
    auto seen = frames_while(net, {{fab, wire[0].there}, {fab, wire[1].there}}, [&] {
        net.in(vm[0], "ping -c1 -W1 10.71.0.99");
        net.in(vm[2], "ping -c1 -W1 10.71.0.98");
    });
    bool tagged10 = false, any20 = false;
    // Either uplink may carry the broadcast, so the results of both are put together. For VLAN 20,
    // VM 2's address anywhere in a frame counts, whatever the tag.
    for (const auto &lines : seen)
        for (const std::string &l : lines) {
            tagged10 |= l.rfind(std::string("10,") + VM_MAC[0] + ",ff:ff:ff:ff:ff:ff", 0) == 0;
            any20 |= l.find(VM_MAC[2]) != std::string::npos;
        }
    EXPECT_TRUE(tagged10);
    EXPECT_FALSE(any20);

    // VM 2 moved into a domain with segment id 6000: listed under segments
    // only.
    calls(syshost::bridge_domain_script(32) + " u32@16=6000 str@44=seg-six\n" + syshost::access_script(52, 32));
    std::string segs = hswcmd("show port segments");
    // The port is listed by its segment id 6000 and not by the domain's VLAN 32.
    EXPECT_EQ(segs, "                          Native  Seg\n  LTL   CPM Port  Mode    SegID   State   Hsw Port\n"
                    "   52              A       6000   FWD     vmk2\n");
    EXPECT_FALSE(has(hswcmd("show port vlans"), "\n   52 "));
    // The first page returns 52 although that is the only row. The walk learns that it is at the
    // end from the next call, which gives an empty page and 0.
    EXPECT_EQ(remote(qk_port_seg_table_dump, nullptr).second, 52u);
    EXPECT_EQ(remote(qk_port_seg_table_dump, "52"), std::make_pair(std::string(), 0u));
}

// The slot-order rows: per domain's VLAN or segment id, the count of rows.
std::map<int, int> slot_rows(const std::string &out, int *slot_total)
{
    std::map<int, int> per;
    *slot_total = 0;
    std::istringstream in(out);
    // A row is recognised by its id, a type column seven characters wide ("Dynamic" or " Static")
    // and a MAC address; the header lines match neither pattern. Rows and announced slot counts
    // are added up separately so that the caller can compare them.
    std::regex row(R"(^ *([0-9]+)    [ A-Za-z]{7}   [0-9a-f:]{17} .*$)"), count(R"(^Slot count:([0-9]+)$)");
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, row))
            per[std::stoi(m[1])]++;
        else if (std::regex_match(l, m, count))
            *slot_total += std::stoi(m[1]);
    }
    return per;
}

// Reads the same entries through the domain listing, the slot listing and the raw slot walk, and
// checks that their numbers agree.
TEST_F(BdShows, MacTablesListTheMacsTheVmsUsed)
{
    // With the virtual clock, ages change only when the test advances it. This makes the age of 20
    // below exact and keeps repeated listings equal.
    ASSERT_EQ(hostproc::ctl("clock virtual"), "ok\n");
    ASSERT_EQ(net.in(vm[0], "ping -c1 -W1 " + std::string(VM_IP[1])), 0);
    const std::string b10 = std::to_string(bd10);
    std::string out = hswcmd("show l2 bd-name bd-ten");
    // The count of 4 is two entries for each of the two VMs: the static one of the port and the
    // dynamic one learned from the ping.
    EXPECT_EQ(out.rfind("Bridge domain    " + b10 + " brtmax 4096, brtcnt 4, timeout 300\nVLAN 10, swbd 10, \"bd-ten\"\n", 0),
              0u)
        << out;
    for (int i = 0; i < 2; i++) {
        char row[96];
        snprintf(row, sizeof row, "    Dynamic   %s %5u ", link_mac(vm[i], tap[i]).c_str(), ltl[i]);
        EXPECT_TRUE(has(out, row)) << row << "\n" << out;
        snprintf(row, sizeof row, "     Static   %s %5u         0 ", VNIC_MAC[i], ltl[i]);
        EXPECT_TRUE(has(out, row)) << row << "\n" << out;
    }
    std::string all = hswcmd("show l2 all");
    // The whole block of bd-ten has to appear unchanged inside the full listing, which holds
    // because no age moves between the two commands.
    EXPECT_TRUE(has(all, out)) << all;
    EXPECT_TRUE(has(all, "\nVLAN 20, swbd 20, \"bd-twenty\"\n")) << all;
    // Remote pages: two domains a call.
    auto [page, more] = remote(qk_cmd_l2_table_dump_all, nullptr);
    EXPECT_EQ(all.rfind(page, 0), 0u) << page;
    // After two domains the cookie is 2, and the page is the beginning of the full listing.
    EXPECT_EQ(more, 2u);
    EXPECT_EQ(remote(qk_cmd_l2_table_dump_all, "9300").first, "Invalid BD, BD has to be less than 9300\n");

    // Slot order: every entry once, the counts adding up to each domain's.
    calls("qk_add_bd_ft_entry key=" + b10 + " u32@0=50 u32@4=201 mac@16=00:11:22:33:44:77 u8@22=12 u32@40=0");
    ASSERT_EQ(hostproc::ctl("clock advance 20"), "ok\n");
    std::string slots = hswcmd("show l2-slotwise");
    int total = 0;
    std::map<int, int> per = slot_rows(slots, &total);
    // VLAN 10 has the four entries from before plus the secure one just added. VLAN 20 has a
    // single entry, as VM 2 took no part in the ping.
    EXPECT_EQ(per[10], 5) << slots;
    EXPECT_EQ(per[20], 1) << slots;
    int sum = 0;
    for (auto &[k, n] : per)
        sum += n;
    // The sum runs over all domains found in the rows and not just the two checked above, because
    // the slot counts cover the whole table.
    EXPECT_EQ(total, sum) << slots;
    // A secure private-VLAN entry: its flags and secondary VLAN, no age.
    EXPECT_TRUE(has(slots, "  10    Dynamic   00:11:22:33:44:77    50         0   PS         201\n")) << slots;
    {
        char row[96];
        // The clock was advanced by 20 after the ping, so the learned entry shows 20. The secure
        // entry above stays at 0.
        snprintf(row, sizeof row, "  10    Dynamic   %s    50        20             \n", link_mac(vm[0], tap[0]).c_str());
        EXPECT_TRUE(has(slots, row)) << row << slots;
    }
    EXPECT_TRUE(has(slots, "\nL2 Table Slot::1\nFlags:  P - PVLAN  S - Secure  D - Drop\n"
                           "VLAN       Type         MAC Address   LTL   timeout   Flags    PVLAN\n"))
        << slots;
    // The slots the walk names are the key's hash masked with 0xffc: only
    // multiples of 4 hold entries, in ascending order.
    {
        // The position in the walk is a pair: the key and the MAC address of the last entry. Both
        // are taken from each answer and sent with the next call, starting from zero.
        std::string cursor = "00:00:00:00:00:00";
        uint32_t key = 0, prev = 0, rows = 0;
        for (;;) {
            dpcall::result r = call("qk_get_next_bd_ft_entry_slotwise key=" + std::to_string(key) + " mac@0=" +
                                    cursor + " out2=52");
            if (r.status != 0 || r.buf2.size() < 52)
                break;
            uint32_t slot = 0;
            memcpy(&key, r.buf2.data(), 4);
            memcpy(&slot, r.buf2.data() + 4, 4);
            EXPECT_EQ(slot % 4, 0u) << slot;
            EXPECT_GE(slot, prev);
            prev = slot;
            char m[18];
            // An answer is the key, then the slot, then the entry at byte 8, with the MAC address
            // 16 bytes into the entry.
            const uint8_t *b = r.buf2.data() + 8 + 16;
            snprintf(m, sizeof m, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
            cursor = m;
            // A walk that does not come to an end stops here instead of looping on.
            ASSERT_LT(++rows, 100u);
        }
        EXPECT_EQ((int)rows, total);
    }

    // Segment lookups.
    EXPECT_EQ(hswcmd("show l2 segment abc"), "Invalid Segment ID\n");
    EXPECT_EQ(hswcmd("show l2 segment 77"), "No BD found for Segment ID 77\n");
    EXPECT_EQ(hswcmd("show l2 segment 16777217"), "No BD found for Segment ID 16777217\n") << "looked up as any id";
    EXPECT_EQ(hswcmd("show l2 segment").rfind("Syntax: hswcmd show l2 segment <seg-id>", 0), 0u);
    EXPECT_TRUE(has(hswcmd("show l2 segment 5000"), "Segment ID 5000, swbd 5000, \"seg-five\"\n"));
    EXPECT_EQ(hswcmd("show l2 bd-name nosuch"), "No BD found with name nosuch \n");
    // The get-MAC list is what operation 931 answers for the domain.
    dpcall::result r = call("qk_get_mac_dump key=" + b10 + " out=808");
    std::string getmac = hswcmd("show get-mac bd-name bd-ten");
    EXPECT_EQ(getmac.rfind("Printing get-mac for BD bd-ten\nBD       MAC Address     Sent flag    Last sent time\n", 0),
              0u)
        << getmac;
    uint32_t n = 0;
    // The number of addresses is the second word of the answer. If the call fails or the answer is
    // short, n stays 0 and only the header lines are expected.
    if (r.status == 0 && r.buf1.size() >= 8)
        memcpy(&n, r.buf1.data() + 4, 4);
    // Two header lines, then one line for each address.
    EXPECT_EQ((long)std::count(getmac.begin(), getmac.end(), '\n'), 2 + (long)n) << getmac;
    EXPECT_EQ(hswcmd("show get-mac bd-name nosuch"), "");

    std::string macs = hswcmd("show portmac");
    EXPECT_EQ(macs.rfind("  LTL     Mac Address\n", 0), 0u);
    EXPECT_TRUE(has(macs, "\n   18     00:1b:21:aa:71:01\n   19     00:1b:21:aa:71:02\n")) << macs;
    // The table gives the port's own address (VNIC_MAC), not the one the guest uses behind it.
    for (int i = 0; i < VMS; i++) {
        char row[64];
        snprintf(row, sizeof row, "\n%5u     %s\n", ltl[i], VNIC_MAC[i]);
        EXPECT_TRUE(has(macs, row)) << macs;
    }
}

// Frames of src among the lines of one interface: their "vlan,dst" texts.
std::vector<std::string> from(const std::vector<std::string> &lines, const std::string &src)
{
    std::vector<std::string> out;
    for (const std::string &l : lines) {
        // The source is the text between the first two commas. "30,SRC,DST" becomes "30,DST", and
        // an untagged frame becomes ",DST". Lines with fewer than two commas are left out.
        size_t c1 = l.find(','), c2 = l.find(',', c1 + 1);
        if (c1 != std::string::npos && c2 != std::string::npos && l.substr(c1 + 1, c2 - c1 - 1) == src)
            out.push_back(l.substr(0, c1) + "," + l.substr(c2 + 1));
    }
    return out;
}

// The uplink's trunk allows VLAN 1 alone while VM 2 and the uplink are both members of the domain
// of VLAN 30. What keeps the frames off the wire is therefore the VLAN list, and the system VLAN
// is the one thing that changes between the captures.
TEST_F(BdShows, HswsetSystemVlanOpensATrunkUplink)
{
    calls(syshost::trunk_script(18, {1}) + syshost::bridge_domain_script(30));
    const std::string b30 = std::to_string(hwbd_of(30));
    calls(syshost::access_script(52, 30) + "qk_add_bd_port key=" + b30 + " u32@0=52\nqk_add_bd_port key=" + b30 +
          " u32@0=18");
    int target = 90;
    // An ARP request to a new address each time: a neighbour that failed
    // is not asked for again at once.
    auto broadcasts = [&] {
        auto seen = frames_while(net, {{fab, wire[0].there}},
                                 [&] { net.in(vm[2], "ping -c1 -W1 10.71.0." + std::to_string(target++)); });
        return from(seen[0], VM_MAC[2]);
    };
    EXPECT_EQ(broadcasts(), std::vector<std::string>{});
    EXPECT_EQ(hswset("system-vlan 30 ltl 18"), "");
    std::vector<std::string> tagged = broadcasts();
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(tagged.empty());
    for (const std::string &f : tagged)
        EXPECT_EQ(f, "30,ff:ff:ff:ff:ff:ff");
    EXPECT_EQ(hswset("clear system-vlan 30 ltl 18"), "");
    // The command is undone completely: after the clear the uplink is as closed as at the start.
    EXPECT_EQ(broadcasts(), std::vector<std::string>{});
}

TEST_F(BdShows, HswsetPinningDesignatedSubGroupAndTracking)
{
    // With one uplink in each sub-group, the uplink a frame leaves by tells which sub-group was
    // chosen.
    ASSERT_NO_FATAL_FAILURE(channel({1, 10}));
    for (uint32_t l : {18u, 19u, PC_LTL})
        calls("qk_add_bd_port key=" + std::to_string(bd10) + " u32@0=" + std::to_string(l));
    ASSERT_EQ(net.in(vm[0], "ip neigh replace 10.71.0.200 lladdr 02:00:00:71:09:09 dev " + tap[0]), 0);
    // Which uplink carries VM 0's broadcast and unicast frames.
    int target = 90;
    auto uplink_of_vm0 = [&] {
        auto seen = frames_while(net, {{fab, wire[0].there}, {fab, wire[1].there}}, [&] {
            net.in(vm[0], "ping -c1 -W1 10.71.0." + std::to_string(target++));
            net.in(vm[0], "ping -c1 -W1 10.71.0.200");
        });
        // An uplink is listed if it carried anything from VM 0, and it must then have carried the
        // unicast frame as well. Broadcast and unicast leaving by different uplinks would give two
        // entries and fail the comparison.
        std::vector<int> used;
        for (int i = 0; i < 2; i++) {
            auto f = from(seen[i], VM_MAC[0]);
            if (!f.empty()) {
                used.push_back(i);
                EXPECT_TRUE(std::find(f.begin(), f.end(), "10,02:00:00:71:09:09") != f.end()) << i;
            }
        }
        return used;
    };
    EXPECT_EQ(hswset("ltl 50 pinning 0"), "");
    EXPECT_EQ(uplink_of_vm0(), std::vector<int>{0});
    // The word between the port and the group number is not compared, so "x" works like "pinning".
    EXPECT_EQ(hswset("ltl 50 x 1"), "");
    EXPECT_EQ(uplink_of_vm0(), std::vector<int>{1});
    EXPECT_EQ(hswset("ltl 50"), "GRP id  argument missing\n");

    // The designated sub-group, starred by show pc, is the one whose
    // broadcasts from the fabric come in: the fabric's broadcast of VLAN 10
    // on each uplink, and the one that reaches VM 0.
    auto bcast = [](int i) {
        // The frame is a broadcast tagged with VLAN 10 (0x000a), and its payload of 46 bytes
        // brings it to 64 bytes. The last byte of the source address is the index of the uplink,
        // so the receiver can tell which way a copy came in.
        return "import socket, sys\n"
               "s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)\n"
               "s.bind((sys.argv[1], 0))\n"
               "src = bytes([2, 0, 0, 0x71, 0x0e, " +
               std::to_string(i) + "])\n" + "s.send(b'\\xff' * 6 + src + b'\\x81\\x00\\x00\\x0a\\x88\\xb5' + bytes(46))\n";
    };
    auto admitted = [&] {
        auto seen = frames_while(net, {{vm[0], tap[0]}}, [&] {
            for (int i = 0; i < 2; i++)
                EXPECT_EQ(syshost::python_in(net, fab, bcast(i), wire[i].there), 0);
        });
        std::vector<std::string> srcs;
        // Other traffic in the VM's capture is ignored; the 17 characters after the first comma
        // are the source address.
        for (const std::string &l : seen[0])
            if (l.find(",02:00:00:71:0e:") != std::string::npos)
                srcs.push_back(l.substr(l.find(',') + 1, 17));
        return srcs;
    };
    auto src_of = [](int i) { return "02:00:00:71:0e:0" + std::to_string(i); };
    EXPECT_EQ(hswset("desig sub-group 1 ltl 1040"), "");
    std::string pc = hswcmd("show pc");
    EXPECT_TRUE(has(pc, "   1*   ")) << pc;
    // Comparing the full list also shows that the broadcast arrived once: a second copy through
    // the other uplink would add an entry.
    EXPECT_EQ(admitted(), std::vector<std::string>{src_of(1)});
    EXPECT_EQ(hswset("desig sub-group 0 ltl 1040"), "");
    EXPECT_TRUE(has(hswcmd("show pc"), "   0*   "));
    EXPECT_EQ(admitted(), std::vector<std::string>{src_of(0)});

    // Tracking on keeps the interval, threshold and action the data path
    // holds; off the same.
    calls("qk_beacon_set_cfg in=00030501");
    EXPECT_EQ(hswset("tracking disable"), "");
    EXPECT_EQ(syshost::hex(call("qk_beacon_get_config out=4").buf1), "00030501");
    EXPECT_EQ(hswset("tracking enable"), "");
    // Only the first byte follows the switch, 00 for off and 01 for on. The other three, 03 05 01,
    // are the values set before.
    EXPECT_EQ(syshost::hex(call("qk_beacon_get_config out=4").buf1), "01030501");
    EXPECT_EQ(hswset("tracking on"), "Invalid option for: \"tracking <enable|disable>\".\n");
    EXPECT_EQ(hswset("tracking vlan 10 ltl 1040"), "");
    std::string cfg;
    // The new VLAN may not be in the listing right after the command returns, so it is polled for
    // up to five seconds.
    for (int i = 0; i < 50 && !has(cfg, "1040                10  \n"); i++) {
        std::this_thread::sleep_for(100ms);
        cfg = hswcmd("show tracking config");
    }
    EXPECT_TRUE(has(cfg, "Port-channel ltl   Tracking vlan\n----------------   -------------\n1040                10  \n"))
        << cfg;
    EXPECT_EQ(hswset("clear tracking stats"), "");
    EXPECT_EQ(hswset("clear tracking stats 1040"), "");
    EXPECT_EQ(hswset("tracking vlan default 1040"), "");
    EXPECT_EQ(hswset("tracking default"), "");
    cfg = hswcmd("show tracking config");
    EXPECT_TRUE(has(cfg, "  Enabled                      : No\n")) << cfg;
    EXPECT_FALSE(has(cfg, "1040                10  \n")) << cfg;
}

// The MTU of an interface as "ip -j link" gives it; -1 when not found.
int link_mtu(const std::string &ifname)
{
    // Looks in the test's own namespace, where the host's end of each veth pair stays.
    std::string j = netns::output("ip -j link show " + ifname);
    std::smatch m;
    if (!std::regex_search(j, m, std::regex(R"re("mtu":([0-9]+))re")))
        return -1;
    return std::stoi(m[1]);
}

// The MTU once it is WANT, or the last one read after 5 s: the host's helper
// world applies an uplink's MTU after the command has returned.
int link_mtu_becomes(const std::string &ifname, int want)
{
    // Returning the value read last, and not a flag, lets a failed comparison show the MTU that
    // was really found.
    int mtu = link_mtu(ifname);
    for (int i = 0; i < 50 && mtu != want; i++) {
        std::this_thread::sleep_for(100ms);
        mtu = link_mtu(ifname);
    }
    return mtu;
}

// Reads a 32-bit word in the machine's byte order. A buffer that is too short gives 0, so a 0 from
// here can also mean that there was no answer.
uint32_t word_of(const std::vector<uint8_t> &b, size_t at = 0)
{
    uint32_t v = 0;
    if (b.size() >= at + 4)
        memcpy(&v, b.data() + at, 4);
    return v;
}

// Each setting is checked by reading the data path or the interface back, not by the command's
// silence alone.
TEST_F(BdShows, HswsetKnobsChangeWhatTheDataPathReadsBack)
{
    // The running count of calls of one operation in the data path. Tests compare it before and
    // after a command to learn whether anything was sent.
    auto sent = [&](uint32_t op) { return word_of(call("qk_get_dpaop_stats u32@0=" + std::to_string(op) + " out2=4").buf2); };

    EXPECT_EQ(hswset("mtu 1400 ltl 18"), "");
    EXPECT_EQ(link_mtu_becomes(wire[0].here, 1400), 1400);
    // Numbers may be given in hex: 0x5dc is 1500.
    EXPECT_EQ(hswset("mtu 0x5dc ltl 18"), "");
    EXPECT_EQ(link_mtu_becomes(wire[0].here, 1500), 1500);
    // A refused MTU is said.
    std::string refused = hswset("mtu 1500 ltl 20");
    // LTL 20 lies in the uplink range but no uplink is there, so the command gets past the
    // argument check and the data path refuses it. The error number is left open.
    EXPECT_EQ(refused.rfind("Failed to set MTU 1500 on ltl 20 - returned error ", 0), 0u) << refused;

    EXPECT_EQ(hswset("iscsi pinning 52 18"), "");
    EXPECT_EQ(word_of(call("qk_get_port_veth_to_phys_pinning key=52 out=4").buf1), 18u);
    // A second pinning replaces the first and warns about it; the read-back after it shows 19.
    EXPECT_EQ(hswset("iscsi pinning 52 19"),
              "WARNING: Vmknic 52 was already pinned to Phys port 18, Make sure to manually remove vmknic to vmhba "
              "binding for Phys port 18\n");
    EXPECT_EQ(word_of(call("qk_get_port_veth_to_phys_pinning key=52 out=4").buf1), 19u);
    // Port 50 belongs to a VM and is not a vmknic, so it cannot be pinned.
    EXPECT_EQ(hswset("iscsi pinning 50 18"), "Manual pinning of 50 to 18 failed\n");

    // 32 names fit the data path's list; a 33rd is refused and said.
    uint32_t before = sent(490);
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(hswset("iscsi nic vmnic" + std::to_string(i)), "") << i;
    EXPECT_EQ(hswset("iscsi nic vmnic32").rfind("Set iscsi nics vmnic32 failed - returned error ", 0), 0u);
    // The refused name is counted as well: 32 accepted calls and one failed make 33, so the limit
    // is enforced by the data path and not by the command.
    EXPECT_EQ(sent(490), before + 33);
    EXPECT_EQ(hswset("clear iscsi nic vmnic3"), "");
    // Removing vmnic3 freed a place, so the name that was refused before now fits.
    EXPECT_EQ(hswset("iscsi nic vmnic32"), "");
    EXPECT_EQ(hswset("iscsi nic " + std::string(64, 'v')), "vmnic argument missing or incorrect\n");

    before = sent(607);
    EXPECT_EQ(hswset("hostprof iscsipinning 1-2, 3-4"), "");
    // The line ends at ';': the rest is a command of its own.
    EXPECT_EQ(hswset("hostprof iscsipinning 1-2;3-4"), "No match found for 3-4\n");
    // The count rises by two over both commands, although the first one names two pairs.
    EXPECT_EQ(sent(607), before + 2);

    EXPECT_EQ(hswset("port link-up delay 5"), "");
    EXPECT_TRUE(has(hswcmd("show card"), "\nPort link-up delay: 5s\n"));
    EXPECT_EQ(hswset("port link-up delay 0x3"), "");
    EXPECT_TRUE(has(hswcmd("show card"), "\nPort link-up delay: 3s\n"));

    EXPECT_EQ(hswset("stun rate 2000"), "");
    EXPECT_EQ(word_of(call("qk_get_stun_rate out=4").buf1), 2000u);
    EXPECT_EQ(hswset("vxlan thread-throttle-limit 2000"), "Done!\n");
    EXPECT_EQ(hswset("vxlan thread-lb bogus"), "Unrecognized argument\n");

    EXPECT_EQ(hswset("igmp 10 enable"), "IGMP Snooping is enabled on VLAN 10.\n");
    EXPECT_EQ(hswset("igmp 10 disable"), "IGMP Snooping is disabled on VLAN 10.\n");
    std::string igmp = hswset("igmp 300 enable");
    EXPECT_EQ(igmp.rfind("Failed to enable IGMP Snooping on VLAN 300 - returned error ", 0), 0u) << igmp;

    EXPECT_EQ(hswset("delete bd-name nosuch entries 5"), "");
    EXPECT_EQ(hswset("delete bd-name bd-ten"), "Delete SW-installed MAC for BD bd-ten\n");
    EXPECT_EQ(hswset("delete bd-name bd-ten entries 2 more"), "Too many parameters to the command.\n");
}

// A bad argument prints its line and sends nothing: the data path counts no
// call of the command's operation.
TEST_F(BdShows, HswsetBadArgumentsSendNothing)
{
    // With the channel in place, a case that names LTL 1040 has just its other argument wrong.
    ASSERT_NO_FATAL_FAILURE(channel({1, 10}));
    const std::string mtu_usage = "Usage: hswset mtu <integer> ltl <ltl-num>\n";
    const std::string desig_usage = "Usage: designated sub-group <sgid> ltl <port-num>.\n[designated sub-group should be "
                                    "between 0 and 31 and ltl (between 1040 and 1047) has to be a dQK-HM "
                                    "port-channel]\n";
    const std::string delay_usage = "Usage: hswset port link-up delay <integer> ([1..10] sec)\n";
    // One refused command: the operation it would have called and the complete text it has to
    // print.
    struct bad_case {
        const char *cmd;
        uint32_t op;
        std::string out;
    };
    // Many values lie one step outside a range: 9217 over 9216, LTL 17 under 18, LTL 1048 over
    // 1047, sub-group 32 over 31, delays 0 and 11 around 1 to 10, rates 999 and 10001 around 1000
    // to 10000. The range texts are part of the expected output, so a changed limit has to be
    // changed here too.
    const bad_case cases[] = {
        {"mtu 9217 ltl 20", 430, "MTU 9217 is not in the range 576..9216\n" + mtu_usage},
        {"mtu 1500 ltl 50", 430, "LTL 50 is not an uplink.\n" + mtu_usage},
        {"mtu 1500 port 20", 430, mtu_usage},
        {"mtu 1500 ltl", 430, "Too few parameters to the command.\n" + mtu_usage},
        {"mtu 1500 ltl 20 x", 430, "Too many parameters to the command.\n" + mtu_usage},
        {"system-vlan 0 ltl 60", 426, "VLAN 0 is out of range 1-4095.\n"},
        {"system-vlan 10 ltl 17", 426, "LTL number must be between 18 and 1047 inclusive.\n"},
        {"system-vlan 10", 426,
         "VLAN or LTL not specified.\nUsage: hswset  system-vlan <vlan-id> ltl <port-num>\n"},
        {"desig sub-group 32 ltl 1040", 696, "Sub-group ID should be between 0 and 31.\n"},
        {"desig sub-group 3 ltl 1048", 696, "LTL number must be pc-ltl between 1040 and 1047.\n"},
        {"desig sub-group 3 port 1040", 696, "Invalid string in command.\n" + desig_usage},
        {"port link-up delay 0", 452, "Timer interval 0 is not in the range [1..10]\n" + delay_usage},
        {"port link-up delay 11", 452, "Timer interval 11 is not in the range [1..10]\n" + delay_usage},
        {"tracking vlan 4096 ltl 1040", 524, "VLAN 4096 can be set with 0 or 1-4095.\n"},
        {"clear tracking stats 1048", 523, "LTL number must be pc-ltl between 1040 and 1047 inclusive.\n"},
        {"hostprof iscsipinning 1-2 3-4", 607, "hswset_hostprof_iscsipinning: Could not find delimter \n"},
        {"hostprof iscsipinning vmk1-vmnic1", 607, "Failed to convert to integer\n"},
        {"hostprof iscsipinning 1-258", 607, "Failed to convert to integer\n"},
        {"hostprof iscsipinning 1-2, 3", 607, "hswset_hostprof_iscsipinning: Could not find delim - \n"},
        {"stun rate 999", 944, "Allowed rate range 1000 - 10000\n"},
        {"stun rate 10001", 944, "Allowed rate range 1000 - 10000\n"},
        {"vxlan thread-throttle-limit", 946, "Invalid limit! limit valid range is [1000-5000]\r\n"},
        {"port-mode access ltl 50", 556,
         "Need to specify native (access) VLAN\nUsage: hswset port-mode {trunk|access} [native-vlan <vlan>] ltl "
         "<ltl-num>\n"},
        {"ltl", 318, "LTL and group-id arguments missing\n"},
    };
    for (const bad_case &c : cases) {
        const std::string op = std::to_string(c.op);
        // The counter is read again for each case because several cases share an operation.
        uint32_t before = word_of(call("qk_get_dpaop_stats u32@0=" + op + " out2=4").buf2);
        EXPECT_EQ(hswset(c.cmd), c.out) << c.cmd;
        EXPECT_EQ(word_of(call("qk_get_dpaop_stats u32@0=" + op + " out2=4").buf2), before) << c.cmd;
    }
    EXPECT_EQ(link_mtu(wire[0].here), 1500);
}

// The supervisor's remote command line: a row not allowed remotely is
// refused, and an allowed row's messages go to the daemon's own output while
// the answer stays empty.
TEST_F(BdShows, HswsetRemoteRowsAnswerEmpty)
{
    auto remote_set = [](const char *cmd, std::string *stdout_text) {
        // The parser takes a writable line, so the command is copied into a local buffer. Anything
        // over 255 characters would be cut.
        char line[256];
        snprintf(line, sizeof line, "%s", cmd);
        hsw_rcli_fromdpa = 1;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_buffer[0] = '\0';
        // Two outputs are collected at once: the answer buffer for the remote side and standard
        // output for the messages. The capture begins right before the call and ends right after
        // it, so nothing else gets mixed in.
        testing::internal::CaptureStdout();
        int rc = qkcmd_parse_single(hswset_cmd_list, line, (int)strlen(line), 1);
        *stdout_text = testing::internal::GetCapturedStdout();
        std::string answer(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_fromdpa = 0;
        hsw_rcli_buffer_ptr = nullptr;
        return std::make_pair(rc, answer);
    };
    auto sent = [&](uint32_t op) { return word_of(call("qk_get_dpaop_stats u32@0=" + std::to_string(op) + " out2=4").buf2); };
    std::string out;
    uint32_t before = sent(430);
    auto [rc, answer] = remote_set("mtu 1500 ltl 20", &out);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(has(out, "Cmd not permitted from DPA ")) << out;
    // The row is refused before its arguments are used, so the operation count does not move.
    EXPECT_EQ(sent(430), before);
    auto [rc2, answer2] = remote_set("port-mode access ltl 20", &out);
    EXPECT_EQ(answer2, "");
    // The complaint about the arguments shows that this row did run remotely, unlike the one
    // before it.
    EXPECT_TRUE(has(out, "Need to specify native (access) VLAN\n")) << out;
    EXPECT_TRUE(has(out, "Usage: hswset port-mode {trunk|access} [native-vlan <vlan>] ltl <ltl-num>\n")) << out;
    (void)rc2;
}

// IGMP snooping of a VLAN: on, a group's stream reaches only its member;
// off, every port of the VLAN.
TEST_F(BdShows, HswsetIgmpSnoopingDecidesWhoGetsAStream)
{
    // VM 2 joins VLAN 10 as the sender; VM 0 joined 225.1.1.1 (the group as
    // the snooping agent hands it to the data path).
    const std::string b10 = std::to_string(bd10);
    calls(syshost::access_script(52, 10) + "qk_add_bd_port key=" + b10 + " u32@0=52\n" +
          "qk_l2mcast_set_group key=10 u32@0=0xe1010101 u32@4=0 u16@8=" + b10 + " u16@10=1 u32@12=50");
    // Naming VM 2's own address as the multicast interface makes the datagrams leave through its
    // tap without a route for the group.
    const std::string send = "import socket, sys\n"
                             "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                             "s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(sys.argv[1]))\n"
                             "for i in range(3):\n"
                             "    s.sendto(b'stream', ('225.1.1.1', 5000))\n";
    // The capture filter keeps just the stream, so the number of frames at each VM can be compared
    // with the three datagrams sent.
    auto receivers = [&] {
        auto seen = frames_while(net, {{vm[0], tap[0]}, {vm[1], tap[1]}},
                                 [&] { EXPECT_EQ(syshost::python_in(net, vm[2], send, VM_IP[2]), 0); },
                                 "dst host 225.1.1.1");
        return std::make_pair(seen[0].size(), seen[1].size());
    };
    EXPECT_EQ(hswset("igmp 10 enable"), "IGMP Snooping is enabled on VLAN 10.\n");
    EXPECT_EQ(receivers(), std::make_pair(size_t(3), size_t(0)));
    EXPECT_EQ(hswset("igmp 10 disable"), "IGMP Snooping is disabled on VLAN 10.\n");
    // With snooping off, VM 1 gets all three frames although the group entry is still there, and
    // VM 0 gets each of them once as before.
    EXPECT_EQ(receivers(), std::make_pair(size_t(3), size_t(3)));
    EXPECT_EQ(hswset("igmp 10 on"), "Invalid option for: \"igmp <vlan> <enable|disable>\".\n");
}

}  // namespace
