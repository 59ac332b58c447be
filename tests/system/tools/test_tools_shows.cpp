// hswcmd's data-path shows against hswhost with the real data path: the
// card's identity and modes, the scheduler's counters and IDS checks with
// two VMs on taps, the MAC table and port security, the port counters.
// Needs root.
// std::regex inlined under the sanitizers warns of its own members.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "host_root.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_cmd_pc.h"
#include "qk_cmd_pc_print.h"
#include "qk_cmd_port_dump.h"
#include "qk_cmd_vlan_profile.h"

using namespace std::chrono_literals;

namespace {

// Standard output only: a command that fails is also named on standard error.
std::string hswcmd(const std::string &args)
{
    return hostproc::tool("hswcmd", args);
}

// This is a plain substring search, not a line match. Callers that mean a whole line put a newline
// on both ends, as in "\nCard Type: qzgw\n", so that a longer value or a label inside another line
// does not pass.
bool has(const std::string &out, const std::string &line) { return out.find(line) != std::string::npos; }

// The number after "label" up to the end of its line; -1 when absent.
long long value_of(const std::string &out, const std::string &label)
{
    // The first occurrence in the whole text wins, so a label must be long enough not to appear
    // inside an earlier line. The -1 for an absent label also makes the comparisons with 0 fail,
    // so a missing line is not taken for a zero counter.
    size_t at = out.find(label);
    if (at == std::string::npos)
        return -1;
    // std::stoll skips the blanks that pad the column and stops at the first character that is no
    // digit. A label with no number after it throws std::invalid_argument instead of giving a
    // value.
    return std::stoll(out.substr(at + label.size()));
}

// Clears the scheduler counters and shows them. A port repeats its MAC-move
// announcement every 5 s for half a minute after it comes up, and one may
// land between the clear and the show: such a show is taken again (the
// announcements are seconds apart, a clear that works gives 0 within a few).
std::string cleared_sched_stats(void)
{
    std::string stats;
    // Twenty tries with 100 ms between them bound the wait to about 2 s plus the commands' own
    // time. After the last try the show is returned even if it is not 0, so the caller has to
    // check the counters itself.
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(hswcmd("clear sched stats"), "");
        stats = hswcmd("show sched stats");
        if (value_of(stats, "Packets in:") == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return stats;
}

// The fixture adds no set-up. Each of its tests checks for root and calls start_host itself,
// because the host's arguments differ between them.
class ToolsShows : public syshost::host_test {};

TEST_F(ToolsShows, CardShowsPrintWhatTheCardCommandsSet)
{
    // The check stands in the test body, before start_host, because this fixture has no SetUp that
    // could skip. GTEST_SKIP returns from the function it stands in, so nothing below it runs.
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=64"}));
    EXPECT_EQ(hswcmd("show sched errors"), "No errors found!\n");

    // A valid primary in-band mux entry, which no show may change.
    calls("qk_set_inb_mux_mac key=0 mac@0=02:11:22:33:44:55 u8@6=1 u8@7=3");
    // The setting commands succeed silently, so an empty output is the sign of success here. What
    // they stored is read back through the shows below.
    EXPECT_EQ(hswcmd("card name esx-host-7"), "");
    EXPECT_EQ(hswcmd("card ip 10.20.30.40"), "");
    EXPECT_EQ(hswcmd("card update_level 7"), "");
    EXPECT_EQ(hswcmd("set card type qzgw"), "");

    std::string card = hswcmd("show card");
    EXPECT_TRUE(has(card, "\nCard name: esx-host-7\n")) << card;
    EXPECT_TRUE(has(card, "\nManagement IPv4 address: 10.20.30.40\n")) << card;
    EXPECT_TRUE(has(card, "\nHSW Tunnel Mode: L2 Mode\n")) << card;
    EXPECT_TRUE(has(card, "\nCard Type: qzgw\n")) << card;
    EXPECT_TRUE(has(card, "\nDP Initialized: ")) << card;
    // The card was left in L2 mode, and the L3 line must then be absent, not shown with an empty
    // value.
    EXPECT_FALSE(has(card, "L3 Ctrl Index")) << card;

    std::string version = hswcmd("show version");
    EXPECT_TRUE(has(version, "\nESX Version Update Level: 7\n")) << version;
    // rfind with position 0 can match only at the start of the text, so a result of 0 means
    // "begins with". The other tests use the same idiom for headings.
    EXPECT_EQ(version.rfind("HSW Version: ", 0), 0u) << version;
    // The eight bytes are the ones written above, in order of offset: the MAC in bytes 0 to 5,
    // then 01 at offset 6 and 03 at offset 7. They are read after the shows, so a show that wrote
    // to the entry would be noticed here.
    EXPECT_EQ(syshost::hex(call("qk_get_inb_mux_mac key=0 out=8").buf1), "0211223344550103");

    EXPECT_EQ(hswcmd("show card type"), "Card Type: qzgw\n");
    // A word that is none of the four names changes nothing.
    EXPECT_EQ(hswcmd("set card type gw"), "Usage: hswcmd set card type hsw|qzgw|qzu|qzp\n");
    // The type set earlier must still stand after the refused word. The same show follows each
    // setting, since the setting's own output does not tell which type was taken.
    EXPECT_EQ(hswcmd("show card type"), "Card Type: qzgw\n");
    // Only the beginning of the word is compared.
    EXPECT_EQ(hswcmd("set card type hswcmd"), "");
    // "hswcmd" begins with "hsw" and so selects hsw. Below, "qzgwx" selects qzgw the same way,
    // while "gw" above matched no beginning and was refused.
    EXPECT_EQ(hswcmd("show card type"), "Card Type: hsw\n");
    EXPECT_EQ(hswcmd("set card type qzgwx"), "");
    EXPECT_EQ(hswcmd("show card type"), "Card Type: qzgw\n");

    // The ranges follow each other without a gap from 0 to 24063. The other tests take their port
    // numbers from this table: 18 and 19 are uplinks, 50 and 51 vNICs, 1040 the first of eight
    // port channels.
    EXPECT_EQ(hswcmd("show ltl range"), "     LTL Range   Description \n"
                                        "             0 - 0   Packet Drop\n"
                                        "            1 - 17   Internal Use\n"
                                        "           18 - 49   Physical NICs\n"
                                        "         50 - 1039   Virtual NICs\n"
                                        "       1040 - 1047   Port Channel\n"
                                        "      1048 - 10347   VLAN broadcast and flooding\n"
                                        "     10348 - 24063   Multicast Groups\n");
    EXPECT_EQ(hswcmd("show assert"), "Assert Count: 0\n");
    EXPECT_EQ(hswcmd("show assert now"), "show assert: Too many parameters\nUsage: show assert\n");
    // Days and hours must both be 0, which holds because the host was started by this test moments
    // ago. regex_match compares the whole output, so extra lines fail too.
    EXPECT_TRUE(std::regex_match(hswcmd("show cpm uptime"),
                                 std::regex(R"(CPM uptime \(Days:Hrs:Min:Sec\): \(0:0:[0-9]+:[0-9]+\)\n)")));
    // No switch opaque data was given to this host.
    EXPECT_EQ(hswcmd("show sod"), "Failed to get sod\n");
}

// SetUp gives these addresses to the taps and writes them into the other VM's neighbour table. The
// tests also use them to tell which VM sent a captured frame.
const char *const VM_MAC[2] = {"02:00:00:68:00:01", "02:00:00:68:00:02"};
// The vNICs' own addresses, which the ports install as static entries; the
// VMs send from their taps' addresses, which the switch learns.
const char *const VNIC_MAC[2] = {"02:00:00:68:01:01", "02:00:00:68:01:02"};
// Both addresses lie in the /24 that SetUp configures, so each VM reaches the other directly
// without a route.
const char *const VM_IP[2] = {"10.68.0.1", "10.68.0.2"};

// Two VMs on VLAN 100, IPv6 off and static neighbours, so that only the
// test's frames cross.
class ShowsTwoVms : public syshost::host_test {
protected:
    // The index is the VM's number in all of these arrays: vm[i] is its network namespace, tap[i]
    // the device inside it and ltl[i] its port. The code writes 1 - i for the other VM.
    std::string vm[2], tap[2];
    // These are the first two numbers of the virtual NIC range. They rely on the order of the vNIC
    // arguments in SetUp, so another vNIC put in front of them would shift both.
    const uint32_t ltl[2] = {50, 51};

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and taps";
        // The tools are checked before any namespace is made. tshark is needed by the scheduler
        // test alone, yet its absence skips the tests of this fixture altogether.
        if (std::string tool = syshost::missing_tool({"ip", "ping", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (int i = 0; i < 2; i++) {
            vm[i] = net.add_namespace("sw" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
            // Both settings are needed: "all" acts on the interfaces present now, "default" on
            // those created later, such as the tap. Without them the kernel would send IPv6
            // neighbour and router messages, and the exact frame counts would not hold.
            ASSERT_EQ(net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1"), 0);
            ASSERT_EQ(net.in(vm[i], "sysctl -qw net.ipv6.conf.default.disable_ipv6=1"), 0);
            tap[i] = net.name("sx" + std::to_string(i));
            auto o = syshost::vnic("vm" + std::to_string(i), tap[i], vm[i], VNIC_MAC[i]);
            // Both vNICs' options are collected into one argument list, because a single
            // start_host call after the loop brings up the host with both ports.
            args.insert(args.end(), o.begin(), o.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        // The order matters from here on: the host must run before it takes calls, the bridge
        // domain of VLAN 100 is made before the ports are put on it, and the taps come up last.
        calls(syshost::bridge_domain_script(100));
        for (int i = 0; i < 2; i++) {
            calls(syshost::access_script(ltl[i], 100));
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
            // Each VM gets a fixed entry for the other one, so no ARP request or reply is sent.
            // Otherwise ARP broadcasts would add to the frames that the tests count exactly.
            ASSERT_EQ(net.in(vm[i], "ip neigh replace " + std::string(VM_IP[1 - i]) + " lladdr " + VM_MAC[1 - i] +
                                        " dev " + tap[i]),
                      0);
        }
        // One ping in each direction lets the switch learn both taps' addresses, which the MAC
        // table test expects to find. The results are not looked at, as these pings are only
        // preparation. They must follow the loop, since both ends have to be configured.
        net.in(vm[1], "ping -c1 -W1 " + std::string(VM_IP[0]));
        net.in(vm[0], "ping -c1 -W1 " + std::string(VM_IP[1]));
    }

    bool ping(int from, int count)
    {
        // ping exits with 0 as soon as one reply came back, so true does not mean that all frames
        // arrived. A test that needs the exact number has to count the frames itself. With 0.2 s
        // between requests, five take a little under a second.
        return net.in(vm[from], "ping -q -c" + std::to_string(count) + " -i 0.2 -W1 " + VM_IP[1 - from]) == 0;
    }
};

TEST_F(ShowsTwoVms, SchedulerCountersFollowTheFramesOnTheTaps)
{
    // Every frame on each tap while VM 0 pings VM 1.
    std::string tmp = hsw_host_path("/tmp");
    hsw_host_mkdirs("/tmp/x");
    std::string pcap[2];
    netns::tcpdump caps[2];
    for (int i = 0; i < 2; i++) {
        pcap[i] = tmp + "/tap" + std::to_string(i) + ".pcap";
        // The captures start before the counters are cleared, so no frame that is counted can be
        // missing from the files. With IPv6 off and static neighbours, the VMs are expected to
        // send nothing between the two steps.
        ASSERT_TRUE(caps[i].start(vm[i], tap[i], "", pcap[i], tmp + "/tap" + std::to_string(i) + ".err"));
    }
    std::string zero = cleared_sched_stats();
    EXPECT_EQ(value_of(zero, "Packets in:"), 0) << zero;
    EXPECT_EQ(value_of(zero, "Packets out:"), 0) << zero;
    EXPECT_EQ(value_of(zero, "Average packet list size in:"), 0) << zero;
    EXPECT_TRUE(ping(0, 5));
    // The last frames need a moment to reach the counters and the capture files. The captures are
    // then stopped before tshark reads what they wrote.
    std::this_thread::sleep_for(300ms);
    for (auto &c : caps)
        c.stop();
    // Frames a VM sent enter the switch; frames to it leave it.
    long long in = 0, out = 0;
    for (int i = 0; i < 2; i++) {
        // tshark prints the source address of one frame per line, so the number of lines is the
        // number of frames. Its messages on standard error are thrown away to keep them out of the
        // count.
        std::string src = netns::output("TMPDIR=" + tmp + " tshark -r " + pcap[i] + " -T fields -e eth.src 2>/dev/null");
        std::istringstream lines(src);
        for (std::string l; std::getline(lines, l);)
            (l == VM_MAC[i] ? in : out)++;
    }
    // Tap 0 carries five requests from VM 0 (in) and five replies to it (out). Tap 1 carries the
    // same five requests, now as out, and the five replies as in. Each sum is therefore 5 + 5 =
    // 10.
    EXPECT_EQ(in, 10);
    EXPECT_EQ(out, 10);
    // The ports' MAC-move announcements, broadcasts that reach no tap, are
    // counted too: one broadcast flood decision each.
    std::string stats = hswcmd("show sched stats");
    // The number of announcements depends on how long the test took, so it is read from the same
    // show as the packet counters and added to the captured frames on both sides.
    long long announced = value_of(stats, "Broadcast Flood Decisions:");
    EXPECT_EQ(value_of(stats, "Packets in:"), in + announced) << stats;
    EXPECT_EQ(value_of(stats, "Packets out:"), out + announced) << stats;
    long long lists = value_of(stats, "Packet lists in:");
    // The next check divides by this number, so a 0 has to end the test here.
    ASSERT_GT(lists, 0) << stats;
    // The show gives a whole number and the division here cuts off in the same way: 13 packets in
    // 5 lists would be shown as 2.
    EXPECT_EQ(value_of(stats, "Average packet list size in:"), (in + announced) / lists) << stats;
    std::string debug = hswcmd("show sched debug");
    EXPECT_TRUE(has(debug, "Max cycles in one sched run:")) << debug;

    // The first clear may have found little to clear. This one runs on counters that are known to
    // be above 0, so it shows that the clear itself works.
    std::string cleared = cleared_sched_stats();
    EXPECT_EQ(value_of(cleared, "Packets in:"), 0) << cleared;
}

TEST_F(ShowsTwoVms, IdsStateFollowsTheSetCommand)
{
    // The state is switched off first and then on, so that each show has to follow a change,
    // whatever state the host started with.
    EXPECT_EQ(hswcmd("set ids disable"), "");
    EXPECT_EQ(hswcmd("show ids state"), "Intrusion Detection System (IDS) state: Disabled\n");
    // "enabled" is accepted here and "enable" at the end of the test; both switch the checks on.
    EXPECT_EQ(hswcmd("set ids enabled"), "");
    EXPECT_EQ(hswcmd("show ids state"), "Intrusion Detection System (IDS) state: Enabled\n");
    // A word it does not know changes nothing.
    EXPECT_EQ(hswcmd("set ids on"), "qk_set_sched_ids_state: Error: Unknown option");
    EXPECT_EQ(hswcmd("show ids state"), "Intrusion Detection System (IDS) state: Enabled\n");
    EXPECT_EQ(hswcmd("set ids"), "Enable/disable missing from the command\n");

    // Frames with a broken IPv4 header from VM 0: four with a header length
    // of 4 words, three of IP version 6 behind the IPv4 type; the IDS checks
    // count and drop them while on, and let them be while off.
    const char *const send =
        "import socket, sys\n"
        "s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)\n"
        "s.bind((sys.argv[1], 0))\n"
        "eth = bytes.fromhex(sys.argv[2].replace(':', '')) + bytes.fromhex(sys.argv[3].replace(':', '')) + b'\\x08\\x00'\n"
        "ip = bytes([0x45, 0, 0, 40, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2])\n"
        "for first, n in ((0x44, 4), (0x65, 3)):\n"
        "    for i in range(n):\n"
        "        s.send(eth + bytes([first]) + ip[1:] + bytes(60))\n";
    // The script takes the tap, the destination MAC and the source MAC, in that order. It replaces
    // the first IP byte 0x45: 0x44 is version 4 with a header length of 4 words, 0x65 is version 6
    // with a length of 5. Each frame thus breaks one rule, and the different numbers, 4 and 3,
    // would show up swapped counters.
    auto broken = [&] {
        return syshost::python_in(net, vm[0], send, tap[0] + " " + VM_MAC[1] + " " + VM_MAC[0]);
    };
    // A plain clear is enough here. The announcements that cleared_sched_stats waits out raise the
    // packet counters, not the two error counters read below.
    EXPECT_EQ(hswcmd("clear sched stats"), "");
    ASSERT_EQ(broken(), 0);
    std::this_thread::sleep_for(300ms);
    std::string errors = hswcmd("show sched errors");
    EXPECT_EQ(value_of(errors, "IDS L3 v4 IHL < 5:"), 4) << errors;
    EXPECT_EQ(value_of(errors, "IDS L3 IP version:"), 3) << errors;
    EXPECT_EQ(hswcmd("set ids disable"), "");
    // The same seven frames are sent again with the checks off. The counters must stay at 4 and 3;
    // had the checks still run, they would read 8 and 6.
    ASSERT_EQ(broken(), 0);
    std::this_thread::sleep_for(300ms);
    errors = hswcmd("show sched errors");
    EXPECT_EQ(value_of(errors, "IDS L3 v4 IHL < 5:"), 4) << errors;
    EXPECT_EQ(value_of(errors, "IDS L3 IP version:"), 3) << errors;
    EXPECT_EQ(hswcmd("set ids enable"), "");
}

// The MAC address of an interface in a namespace, as "ip -j link" gives it.
std::string link_mac(const std::string &ns, const std::string &ifname)
{
    std::string j = netns::output("ip -n " + ns + " -j link show " + ifname);
    std::smatch m;
    // The pattern includes the key's quotes and colon, so the "broadcast" field of the same JSON
    // object is not taken for the address. If the interface is not there, the empty string is
    // returned, which matches no row of the MAC table.
    if (!std::regex_search(j, m, std::regex(R"re("address":"([0-9a-f:]{17})")re")))
        return "";
    // The match refers to positions inside j, which ends with this function. The conversion to the
    // return type copies the text out first.
    return m[1];
}

// The rows of a MAC table listing: MAC -> {type, LTL, age, flags}.
struct l2_row {
    // The type is held without the blanks that right-align it in the listing, so that it can be
    // compared with "Static" or "Dynamic" directly.
    std::string type;
    int ltl;
    // This is the listing's "timeout" column. It counts up with the clock for dynamic entries and
    // stays 0 for static ones.
    int age;
    // The flags keep their fixed width of ten characters, trailing blanks included. A secure entry
    // is therefore "S" followed by nine blanks.
    std::string flags;
};
// Headings and empty lines do not match the row pattern and are passed over. The MAC is the key,
// so an address listed twice would give a single row and size() counts distinct addresses.
std::map<std::string, l2_row> l2_rows(const std::string &out)
{
    std::map<std::string, l2_row> rows;
    std::istringstream lines(out);
    // The columns are four blanks, a type of seven characters, the MAC, the LTL, the age and ten
    // characters of flags. Whatever follows, such as the PVLAN, is matched but not kept. A change
    // of column widths in the show would make the map come out empty.
    std::regex row(R"(^    ([ A-Za-z]{7})   ([0-9a-f:]{17}) +([0-9]+) +([0-9]+)   (.{10}).*$)");
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_match(l, m, row)) {
            std::string type = m[1];
            // A type shorter than seven characters is padded on the left: "Static" arrives as "
            // Static" and loses its blank here.
            type.erase(0, type.find_first_not_of(' '));
            rows[m[2]] = {type, std::stoi(m[3]), std::stoi(m[4]), m[5]};
        }
    }
    return rows;
}

TEST_F(ShowsTwoVms, MacTableListsTheVmsWithTheirPortsAndAges)
{
    // With the clock virtual, the ages do not depend on how long the commands take. Only then can
    // the test below ask for a growth of exactly 20.
    ASSERT_EQ(hostproc::ctl("clock virtual"), "ok\n");
    std::string out = hswcmd("show l2 100");
    // The data path keys its bridge domains by a number of its own, which need not be the VLAN's.
    // The title shows that number, and the entries added below need it as their key.
    uint32_t bd = hwbd_of(100);
    char title[64];
    snprintf(title, sizeof title, "Bridge domain %4u brtmax ", bd);
    EXPECT_EQ(out.rfind(title, 0), 0u) << out;
    EXPECT_TRUE(has(out, "\nVLAN 100, swbd 100, \"")) << out;
    EXPECT_TRUE(has(out, "Flags:  P - PVLAN  S - Secure  D - Drop\n"
                         "       Type         MAC Address   LTL   timeout   Flags    PVLAN\n"))
        << out;
    auto rows = l2_rows(out);
    // Each VM accounts for two rows: the learned address of its tap and the static address of its
    // vNIC. The assertion ends the test early, since the loop below looks the rows up by address.
    ASSERT_EQ(rows.size(), 4u) << out;
    for (int i = 0; i < 2; i++) {
        std::string mac = link_mac(vm[i], tap[i]);
        // The count is checked before the row is used, because operator[] on the map would quietly
        // insert an empty row for an absent address.
        ASSERT_EQ(rows.count(mac), 1u) << mac << "\n" << out;
        EXPECT_EQ(rows[mac].type, "Dynamic");
        EXPECT_EQ(rows[mac].ltl, (int)ltl[i]);
        ASSERT_EQ(rows.count(VNIC_MAC[i]), 1u) << out;
        EXPECT_EQ(rows[VNIC_MAC[i]].type, "Static");
        EXPECT_EQ(rows[VNIC_MAC[i]].age, 0);
        EXPECT_EQ(rows[VNIC_MAC[i]].ltl, (int)ltl[i]);
    }
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
    // The ages grow with the clock.
    std::map<std::string, l2_row> before = rows;
    // The rows are copied before the clock moves. After the 20 s each dynamic row must be exactly
    // 20 older than its copy, while a static row still reads 0.
    ASSERT_EQ(hostproc::ctl("clock advance 20"), "ok\n");
    rows = l2_rows(hswcmd("show l2 100"));
    for (auto &[mac, r] : rows)
        EXPECT_EQ(r.age, r.type == "Static" ? 0 : before[mac].age + 20) << mac;

    // A static entry shows age 0; a secure one its letter.
    calls("qk_add_bd_ft_entry key=" + std::to_string(bd) + " u32@0=50 mac@16=00:11:22:33:44:55 u8@22=1 u32@40=0\n" +
          "qk_add_bd_ft_entry key=" + std::to_string(bd) + " u32@0=51 mac@16=00:11:22:33:44:66 u8@22=8 u32@40=0");
    // The byte at offset 22 decides how the new entries are listed: 1 gives the type Static and 8
    // the letter S. The entry added at the end of this test has 0x0c, that is 8 + 4, and shows
    // both S and P.
    out = hswcmd("show l2 100");
    rows = l2_rows(out);
    ASSERT_EQ(rows.size(), 6u) << out;
    EXPECT_EQ(rows["00:11:22:33:44:55"].type, "Static");
    EXPECT_EQ(rows["00:11:22:33:44:55"].age, 0);
    EXPECT_EQ(rows["00:11:22:33:44:55"].ltl, 50);
    EXPECT_EQ(rows["00:11:22:33:44:66"].flags, "S         ");
    std::string num = hswcmd("show l2-num-entries");
    // Six is the four rows from the start plus the two entries just added. The number of vNIC
    // entries is left open.
    EXPECT_TRUE(std::regex_search(num, std::regex(R"(^VNIC Entries [0-9]+ Total FT Entries 6\n)"))) << num;
    // The emergency ageing counters follow.
    EXPECT_TRUE(std::regex_search(num, std::regex(R"(\nAged entries [0-9]+\nRejected entries [0-9]+\n$)"))) << num;
    // No MAC-distribution entry outside VXLAN segments.
    EXPECT_EQ(hswcmd("show l2-macdistr-num"), "Local L2 Mac Distribution entries = 0\n"
                                              "Remote L2 Mac Distribution entries = 0\n"
                                              "Total L2 Mac Distribution entries = 0\n");

    // A bad form sends nothing.
    auto removes = [&] {
        // This reads how many times operation 18 has been carried out, as a four-byte number in
        // the second output buffer. Comparing it before and after a command tells whether the
        // command sent a removal at all, which its text alone cannot show.
        dpcall::result r = call("qk_get_dpaop_stats u32@0=18 out2=4");
        uint32_t n = 0;
        memcpy(&n, r.buf2.data(), 4);
        return n;
    };
    uint32_t sent = removes();
    // The arguments begin with a blank because they are appended directly to the command, and the
    // first case is the command without any. The cases follow the order of parsing: first the
    // address, then the keyword, then its value, and last the lookup of a VLAN or name that does
    // not exist here.
    const std::pair<const char *, const char *> bad[] = {
        {"", "Incorrect MAC Address \n"},
        {" 00:11:22:33:44:zz vlan 100", "Incorrect MAC Address \n"},
        {" 0011.2233.4466", "Specify a vlan or bd-name\n"},
        {" 0011.2233.4466 segment 100", "Specify a vlan or bd-name\n"},
        {" 0011.2233.4466 vlan", "Missing vlan id. Command failed\n"},
        {" 0011.2233.4466 vlan 300", "Could not find vlan 300. Command failed\n"},
        {" 0011.2233.4466 bd-name", "Missing bd-name\n"},
        {" 0011.2233.4466 bd-name nosuch", "Could not find bd nosuch. Command failed\n"},
    };
    for (const auto &[args, line] : bad)
        EXPECT_EQ(hswcmd(std::string("clear portsec mac-address") + args), line) << args;
    // Two things must hold after the refused forms: no removal was sent, and the table still has
    // its six rows.
    EXPECT_EQ(removes(), sent);
    EXPECT_EQ(l2_rows(hswcmd("show l2 100")).size(), 6u);

    // The dotted form 0011.2233.4466 names the same address as 00:11:22:33:44:66 in the listing.
    // Exactly one removal may be sent for it, and one row must go.
    EXPECT_EQ(hswcmd("clear portsec mac-address 0011.2233.4466 vlan 100"), "Secure mac entry cleared\n");
    EXPECT_EQ(removes(), sent + 1);
    rows = l2_rows(hswcmd("show l2 100"));
    EXPECT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.count("00:11:22:33:44:66"), 0u);

    EXPECT_EQ(hswcmd("show l2"), "");
    // The limit itself is refused, so 4094 is the highest VLAN accepted. VLAN 300 is within the
    // range but has no bridge domain, which gives a different message.
    EXPECT_EQ(hswcmd("show l2 4095"), "Invalid VLAN, VLAN has to be less than 4095\n");
    EXPECT_EQ(hswcmd("show l2 300"), "Can't find BD for VLAN 300\n");

    // A PVLAN and secure entry shows its letters, eight blanks and the
    // PVLAN in four characters.
    calls("qk_add_bd_ft_entry key=" + std::to_string(bd) +
          " u32@0=51 u32@4=12 mac@16=00:11:22:33:44:88 u8@22=0x0c u32@40=0");
    // Ten blanks stand between "PS" and "12": eight fill up the flags column, and two belong to
    // the four-character PVLAN field. The entry is listed as Dynamic with an age of 0, since it
    // was added after the clock moved.
    out = hswcmd("show l2 100");
    EXPECT_TRUE(has(out, "\n    Dynamic   00:11:22:33:44:88    51         0   PS          12   " + std::string(15, ' ') +
                             "\n"))
        << out;
}

TEST_F(ShowsTwoVms, ClearStatsClearsTheLtlItNames)
{
    // Frames in and out of both ports.
    ASSERT_TRUE(ping(0, 2));
    // The counters are compared as raw bytes in hex, so the check covers the whole block without
    // naming its fields.
    auto stats_of = [&](uint32_t port) {
        dpcall::result r = call("qk_get_port_stats key=" + std::to_string(port) + " out=400");
        return syshost::hex(r.buf1);
    };
    // 400 bytes give 800 hex digits, so this is a block whose counters are all 0.
    const std::string zero(800, '0');
    // Both blocks must hold something before the clears are tried; otherwise "is zero afterwards"
    // would prove nothing.
    ASSERT_NE(stats_of(50), zero);
    ASSERT_NE(stats_of(51), zero);
    // Texts that name no LTL, or one past the ports, clear nothing.
    for (const char *bad : {"ltl", "abc", "ltl x", "1048", "ltl 5 6"})
        EXPECT_EQ(hswcmd(std::string("clear stats ") + bad), "Invalid ltl\n") << bad;
    EXPECT_NE(stats_of(50), zero);
    EXPECT_NE(stats_of(51), zero);
    // Port 50 is cleared by name and port 51 must keep its counters, so a command that cleared all
    // ports would fail here.
    EXPECT_EQ(hswcmd("clear stats ltl 50"), "");
    EXPECT_EQ(stats_of(50), zero);
    EXPECT_NE(stats_of(51), zero);
    // The word "ltl" may be left out and the number may be in hex: 0x33 is 3 * 16 + 3 = 51.
    EXPECT_EQ(hswcmd("clear stats 0x33"), "");
    EXPECT_EQ(stats_of(51), zero);
}

TEST_F(ToolsShows, PortShowsAndSettingsAnswerFromTheDataPath)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=64"}));
    std::string dr = hswcmd("show dr stats");
    EXPECT_EQ(dr.rfind("IGMP Rx FWD on port error:       0\n", 0), 0u) << dr;
    EXPECT_TRUE(has(dr, "\nPortblock mult-dst egress drops: 0\n")) << dr;
    // Counting the newlines fixes the number of lines in the listing. A counter added to this show
    // has to be added here as well.
    EXPECT_EQ(std::count(dr.begin(), dr.end(), '\n'), 20);

    std::string pd = hswcmd("show pd packet stats");
    EXPECT_EQ(pd.rfind("Last time stats were cleared: Never", 0), 0u) << pd;
    EXPECT_TRUE(has(pd, "\n RX  Other                                   0                Never\n")) << pd;
    EXPECT_EQ(std::count(pd.begin(), pd.end(), '\n'), 10) << pd;
    // The host has no such interface, so the show consists of its heading and a rule of 45 dashes
    // with no row below.
    EXPECT_EQ(hswcmd("show vsn interfaces"), "LTL           IP\n(* Interface on which health probes are sent)\n" +
                                                 std::string(45, '-') + "\n");
    // 89 and 301 lie just outside the range on either side, and -5 shows that the sign is read and
    // printed back. The number 90 that follows is the lower limit itself and is accepted.
    for (const char *bad : {"89", "301", "-5"}) {
        std::string out = hswcmd(std::string("set VNS mac-move-timer ") + bad);
        EXPECT_EQ(out, "Timer interval " + std::to_string(atoi(bad)) +
                           " is not in the range [90..300]\nUsage: hswcmd set VNS mac-move-timer <seconds> ([90..300] "
                           "sec)\n")
            << bad;
    }
    EXPECT_EQ(hswcmd("set VNS mac-move-timer 90"), "");
    // A name of 64 characters is refused with the same words as a missing one.
    EXPECT_EQ(hswcmd("set kiva-hnic " + std::string(64, 'v')), "vmnic argument missing or incorrect\n");
    EXPECT_EQ(hswcmd("set iscsi pinning"), "vmknic and vmnic arguments missing\n");
    EXPECT_EQ(hswcmd("set iscsi pinning 60"), "vmnic argument missing\n");
    EXPECT_EQ(hswcmd("vdp start"), "");
    EXPECT_EQ(hswcmd("show pd-port-headroom ltl"), "qk_show_headroom: Usage: hswcmd show pd-port-headroom ltl <ltl> \n");
}

TEST_F(ToolsShows, HeapShowsListTheDataPathsHeapsAndPools)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=64"}));
    // The heaps by name, as the data path walks them.
    std::vector<std::string> heaps;
    // The first call names no heap and gets the first one. Each later call passes the last name
    // back at offset 88 and gets the heap after it. A status other than 0 ends the walk.
    for (std::string name;;) {
        dpcall::result r = call("qk_get_heap_info out=104" + (name.empty() ? "" : " hex@88=" + syshost::hex(name)));
        if (r.status != 0)
            break;
        // The name takes the last 16 of the 104 bytes, from offset 88. strnlen stops at 16, so a
        // name that fills its field without a terminating zero is not read past the end of the
        // buffer.
        name = std::string((const char *)r.buf1.data() + 88, strnlen((const char *)r.buf1.data() + 88, 16));
        heaps.push_back(name);
    }
    // Without this check an empty list would let the loops over the heaps below pass without
    // testing anything.
    ASSERT_FALSE(heaps.empty());
    std::string out = hswcmd("show heap");
    std::istringstream lines(out);
    std::string l;
    std::getline(lines, l);
    EXPECT_EQ(l, "      Heap Name   Objs  ObjBytes Denied  DenBytes      Min      Max   MaxObj");
    for (const std::string &h : heaps) {
        ASSERT_TRUE(std::getline(lines, l)) << out;
        // The name is right-aligned in 15 characters: "datapath" has 8 and gets 7 blanks in front.
        // The rows are compared in the order of the walk, so a heap that is missing or out of
        // place fails too.
        EXPECT_EQ(l.substr(0, 15), std::string(15 - h.size(), ' ') + h) << out;
    }
    // No line may follow the last heap, so the show lists exactly the heaps that the walk found.
    EXPECT_FALSE(std::getline(lines, l)) << out;
    EXPECT_TRUE(has(out, "       datapath ")) << out;

    std::string usage = hswcmd("show dp heap usage");
    for (const std::string &h : heaps)
        EXPECT_TRUE(has(usage, "Name: " + h + " Allocated: ")) << usage;
    // The usage show takes three lines per heap, which also fixes the total length of its output.
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 3 * (long)heaps.size()) << usage;
    // The packet pool's objects are packet contexts, whose size grows with
    // the features' fields.
    const std::string pools = hswcmd("show mempool");
    const size_t row = pools.find("\n         packet ");
    ASSERT_NE(row, std::string::npos) << pools;
    // The match starts with the newline, then come 15 characters of name and one blank, so the
    // object size begins 1 + 15 + 1 = 17 characters further on and is 7 wide. The check is a lower
    // limit, as the size may grow.
    EXPECT_GE(std::stoi(pools.substr(row + 17, 7)), 864) << pools;
    // With no pool in use the show ends right after the rule of dashes, without a newline.
    EXPECT_EQ(hswcmd("show qos respool"), " NODE-ID  Pool-id   Status   Ref-count    OPS  \n" + std::string(52, '-'));
    EXPECT_EQ(hswcmd("test respool option 7"),
              "qk_test_respool: start \nargs: 7 \nVEV: option is: 7\nOption 7, not yet implemented\n");
    EXPECT_EQ(hswcmd("test respool option 3 1 2"),
              "qk_test_respool: start \nargs: 3 1 2 \nVEV: option is: 3\nDeletion of the respool. Returned 0\n");
}

// Channel 0 (LTL 1040) with uplink 18 in sub-group 0 and uplink 19 in
// sub-group 1, on veth pairs to a fabric namespace.
class ShowsChannel : public syshost::host_test {
protected:
    // The namespace holds the far ends of both wires, so frames sent there arrive at the uplinks
    // from outside the host.
    std::string fab;
    // For each uplink, "here" is the end given to the host and "there" the end inside the fabric
    // namespace.
    netns::veth_pair wire[2];
    const uint32_t uplink[2] = {18, 19};

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and veth pairs";
        fab = net.add_namespace("sch");
        ASSERT_FALSE(fab.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        const char *const mac[2] = {"00:1b:21:aa:bb:68", "00:1b:21:aa:bb:69"};
        for (int i = 0; i < 2; i++) {
            wire[i] = net.add_veth("sc" + std::to_string(i), fab);
            // An empty name means that the pair could not be made. The test ends here, because the
            // host's arguments below need the name.
            ASSERT_FALSE(wire[i].here.empty());
            auto o = syshost::uplink("vmnic" + std::to_string(i), wire[i].here, mac[i]);
            args.insert(args.end(), o.begin(), o.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        // The whole set-up is gathered into one script and run by a single call at the end. The
        // channel's port and its index come first, since the members' lines refer to LTL 1040.
        std::string s = "qk_create_port key=1040 u32@0=3\nqk_set_port_pc_entry_index key=1040 u32@0=0\n"
                        "qk_set_channel_port_index key=0 u32@0=1040\nqk_set_channel_number key=0 u32@0=0\n";
        // Each sub-group has its own block of 32 bytes starting at offset 128: sub-group 0 at 128,
        // sub-group 1 at 160. One block holds eight LTLs of four bytes, which are the eight
        // numbers that "dump pc" prints per sub-group.
        std::string members = "qk_set_channel_members key=0 out=1280";
        for (uint32_t sg = 0; sg < 2; sg++) {
            std::string l = std::to_string(uplink[sg]);
            s += syshost::access_script(uplink[sg], 1);
            s += "qk_set_port_pc_ltl key=" + l + " u32@0=1040\n";
            s += "qk_set_port_sub_grp_id key=" + l + " u32@0=" + std::to_string(sg) + "\n";
            members += " u32@" + std::to_string(128 + 32 * sg) + "=" + l;
        }
        s += members + "\n";
        // Each sub-group is told that it has one member, after the member list has been set. The
        // tracking state test later sets one of these counts to 0 to end the split.
        for (uint32_t sg = 0; sg < 2; sg++)
            s += "qk_set_num_ports_in_pc key=0 u32@0=" + std::to_string(sg) + " u32@4=1\n";
        calls(s);
        // Besides running hswcmd, the tests on this fixture call the command handlers inside their
        // own process. Those handlers need the platform open, and it stays open until TearDown.
        ASSERT_GE(qk_platform_open(), 0);
    }
    void TearDown() override
    {
        // The platform is closed before the base fixture's TearDown runs, the reverse of the order
        // in SetUp.
        qk_platform_close();
        syshost::host_test::TearDown();
    }

    // One page of a handler as the supervisor's remote command line runs
    // it: the text and the more-output value.
    std::pair<std::string, uint32_t> remote(int (*fn)(char *), const char *args)
    {
        // The handlers take a writable char *, so the arguments are copied into a string that
        // lives through the call. A null args is passed on as null, which asks for the first page.
        std::string a = args ? args : "";
        // These variables are global to the process and tell the handler to work for the remote
        // side. The handler adds its text at hsw_rcli_buffer_ptr and moves it on, so the pointer
        // has to be set to the start of the buffer before each call.
        hsw_rcli_fromdpa = 1;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_buffer[0] = '\0';
        hsw_rcli_more_output = 0;
        fn(args ? a.data() : nullptr);
        // The length comes from how far the pointer moved, not from a terminating zero. The text
        // and the more value have to be copied before the globals are reset below.
        std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        uint32_t more = hsw_rcli_more_output;
        // The reset puts the handlers back to local output. If it were left out, a later direct
        // call in this process would still answer as a remote page.
        hsw_rcli_fromdpa = 0;
        hsw_rcli_buffer_ptr = nullptr;
        hsw_rcli_more_output = 0;
        return {out, more};
    }
};

TEST_F(ShowsChannel, ChannelTablesStarTheDesignatedSubGroup)
{
    uint32_t designated = 0;
    {
        dpcall::result r = call("qk_get_pc_info key=0 out=1804");
        ASSERT_EQ(r.status, 0u);
        // The designated sub-group is a four-byte number at offset 8 of the channel's record. It
        // is chosen by the data path, so the test reads it and builds the expected rows from it.
        memcpy(&designated, r.buf1.data() + 8, 4);
    }
    // The channel has two sub-groups; any other number would leave both rows without a star.
    ASSERT_LT(designated, 2u);
    const char *head = "pce_ind    chan   pc_ltl   pce_in_pc   LACP   SG_ID   NumVethsPinned   mbrs\n"
                       "-------    ----   ------   ---------   ----   -----   --------------   ----\n";
    char row[2][128];
    // The first row has all the columns, the second starts at the SG_ID. Both come to the same
    // width: 46 characters plus 9 for the sub-group field in the first, 51 plus 4 in the second,
    // so 55 in front of the pinned count. In a starred first row the 0 moves one place to the
    // left.
    for (uint32_t sg = 0; sg < 2; sg++) {
        const bool star = sg == designated;
        if (sg == 0)
            snprintf(row[sg], sizeof row[sg], "%7d    %4d   %6d   %9d   %4s   %s%13d    %d,\n", 0, 1, 1040, 0, "N",
                     star ? "   0*    " : "    0    ", 0, 18);
        else
            snprintf(row[sg], sizeof row[sg], "%51d%s%13d    %d,\n", 1, star ? "*   " : "    ", 0, 19);
    }
    const std::string entry = std::string(row[0]) + row[1];
    const std::string foot = "\n* denotes a designated sub-group \n";
    // The table shows channel 0 as 1 in its "chan" column, while "dump pc" below prints the
    // channel number as 0. The local command prints heading, entries and footer in one go.
    EXPECT_EQ(hswcmd("show pc"), head + entry + foot);

    // Remote pages: one channel entry each; the cookie after the last asks
    // for the footer alone.
    auto [first, more] = remote(qk_cmd_pc_table_dump, nullptr);
    // The first page has the heading and entry 0 but no footer. The value 1 is the cookie with
    // which to ask for the next page.
    EXPECT_EQ(first, head + entry);
    EXPECT_EQ(more, 1u);
    auto [third, more3] = remote(qk_cmd_pc_table_dump, "3");
    // Entry 3 is unused, so its page has no text, but the cookie still moves on to 4. A caller
    // must go by the cookie, since an empty page is not the end.
    EXPECT_EQ(third, "");
    EXPECT_EQ(more3, 4u);
    auto [last, more8] = remote(qk_cmd_pc_table_dump, "8");
    // The entries are numbered 0 to 7, so cookie 8 is the first past them. It gives the footer,
    // and 0 as the more value ends the paging; 9 is refused.
    EXPECT_EQ(last, foot);
    EXPECT_EQ(more8, 0u);
    auto [bad, more9] = remote(qk_cmd_pc_table_dump, "9");
    EXPECT_EQ(bad, "Invalid cookie param \n");

    std::string internal = hswcmd("show pc-internal");
    EXPECT_EQ(internal.rfind("chan  pc_ltl  SG_ID  NumVeths  NumVmotion  NumL2lisp  NumL3VNS  NumSpe  mbrs\n"
                             "----  ------  -----  --------  ----------  ---------  --------  ------  ----\n",
                             0),
              0u);
    // Only the designated sub-group has the star behind its number. The other one is checked with
    // blanks in that place, so a star on both rows would fail.
    EXPECT_TRUE(has(internal, designated == 0 ? "\n   1    1040     0*  " : "\n   1    1040      0  ")) << internal;
    EXPECT_TRUE(has(internal, designated == 1 ? "\n                 1*  " : "\n                  1  ")) << internal;
    EXPECT_TRUE(has(internal, "  18,\n")) << internal;

    std::string dump = hswcmd("dump pc");
    EXPECT_TRUE(has(dump, "\nPort_channel Table Entry 0\nPC LTL: 1040\nChannel number: 0\nDesignated SG: " +
                              std::to_string(designated) + "\n"))
        << dump.substr(0, 400);
    // The unused places of a sub-group are printed as 0. Entry 7 below is the last of the table
    // and, without a channel, has LTL 0.
    EXPECT_TRUE(has(dump, "Member LTLs for sub-group 1: 19 0 0 0 0 0 0 0 \n"));
    EXPECT_TRUE(has(dump, "\nPort_channel Table Entry 7\nPC LTL: 0\n"));
}

// The channel's row of show stats is the sum of its members' rows: 3
// broadcast frames of 100 bytes into one uplink, 5 into the other.
TEST_F(ShowsChannel, StatsOfTheChannelAreTheSumOfItsMembers)
{
    // The frame is 6 + 6 + 2 + 86 = 100 bytes: a broadcast destination, a source, the type 0x88b5,
    // which is set aside for local experiments, and zeros. The second argument is the number of
    // frames.
    const char *const send =
        "import socket, sys\n"
        "s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)\n"
        "s.bind((sys.argv[1], 0))\n"
        "f = b'\\xff' * 6 + bytes.fromhex('021b21aabb70') + b'\\x88\\xb5' + bytes(86)\n"
        "for i in range(int(sys.argv[2])):\n"
        "    s.send(f)\n";
    for (int i = 0; i < 2; i++) {
        // The fabric end has to be up before the script runs, as sending on an interface that is
        // down fails.
        ASSERT_EQ(net.in(fab, "ip link set " + wire[i].there + " up"), 0);
        ASSERT_EQ(syshost::python_in(net, fab, send, wire[i].there + " " + std::to_string(i ? 5 : 3)), 0);
    }
    usleep(300000);
    std::string out = hswcmd("show stats");
    // This gives the numbers of one port's row, the LTL itself first, and an empty list if the
    // port has no row. It reads up to the first word that is no number.
    auto numbers = [&](uint32_t ltl) {
        std::vector<long long> v;
        std::istringstream in(out);
        char lead[8];
        // The LTL is right-aligned in five characters and followed by a blank. Comparing all six
        // characters keeps 18 from matching a row such as 118.
        snprintf(lead, sizeof lead, "%5u ", ltl);
        for (std::string l; std::getline(in, l);)
            if (l.compare(0, 6, lead) == 0) {
                std::istringstream row(l);
                for (long long n; row >> n;)
                    v.push_back(n);
            }
        return v;
    };
    // All three rows come from the same output, so traffic that arrives later cannot make the sum
    // differ from its parts.
    std::vector<long long> a = numbers(18), b = numbers(19), c = numbers(1040);
    ASSERT_EQ(a.size(), 8u) << out;
    ASSERT_EQ(b.size(), 8u) << out;
    ASSERT_EQ(c.size(), 8u) << out;
    // The checks ask for at least the frames sent, so other frames on the wires do no harm. The
    // exact part of the test is the sum below.
    EXPECT_GE(a[1], 3) << out;
    EXPECT_GE(b[1], 5) << out;
    // Column 0 is the LTL and is left out; the seven columns after it are counters and must add up
    // one by one.
    for (size_t k = 1; k < 8; k++)
        EXPECT_EQ(c[k], a[k] + b[k]) << "column " << k << "\n" << out;
}

// show port lists the channel's LTL beside its members, and leaves out a
// virtual port entry the host never gave a device.
TEST_F(ShowsChannel, ShowPortListsTheChannelAndHidesAPortWithoutDevice)
{
    calls("qk_create_port key=60 u32@0=2");
    std::string out = hswcmd("show port");
    // This returns the whole line of a port, or an empty string if it is not listed. That is how
    // the missing port 60 is recognised below.
    auto row = [&](uint32_t ltl) {
        std::istringstream in(out);
        char lead[8];
        snprintf(lead, sizeof lead, "%5u ", ltl);
        for (std::string l; std::getline(in, l);)
            if (l.compare(0, 6, lead) == 0)
                return l;
        return std::string();
    };
    EXPECT_NE(row(1040), "") << out;
    // Each member names the channel's LTL in its own row, with a blank on both sides so that it is
    // found as a whole number.
    EXPECT_NE(row(18).find(" 1040 "), std::string::npos) << out;
    EXPECT_NE(row(19).find(" 1040 "), std::string::npos) << out;
    EXPECT_EQ(row(60), "") << out;

    // The port-channel view: each uplink with its channel and sub-group,
    // the channel itself "ON" (no LACP).
    std::string pc = remote(qk_port_pc_table_dump, nullptr).first;
    EXPECT_EQ(pc.rfind("  LTL   CPM Port  PC LTL  PC Mode  SGID  Pinned\n"
                       "                                         SGID\n",
                       0),
              0u)
        << pc;
    // An uplink shows its channel and sub-group and an empty mode. The channel's own row is the
    // other way round: PC LTL 0, the mode "ON" and no sub-group.
    EXPECT_NE(pc.find("\n   18   Internal    1040              0        \n"), std::string::npos) << pc;
    EXPECT_NE(pc.find("\n   19   Internal    1040              1        \n"), std::string::npos) << pc;
    EXPECT_NE(pc.find("\n 1040   Internal       0       ON              \n"), std::string::npos) << pc;
}

// A channel keeps no queues of its own: clearing its queue counters clears
// every class of each member (operation 721 per class and member), where an
// uplink's clear asks for its own classes only.
TEST_F(ShowsChannel, ClearingTheChannelsQueueCountersClearsEachMember)
{
    // This reads how often operation 721 has been carried out. If the answer is shorter than four
    // bytes it counts as 0, so that memcpy does not read past the buffer.
    auto clears = [&] {
        std::vector<uint8_t> b = call("qk_get_dpaop_stats u32@0=721 out2=4").buf2;
        uint32_t n = 0;
        if (b.size() >= 4)
            memcpy(&n, b.data(), 4);
        return n;
    };
    const uint32_t before = clears();
    EXPECT_EQ(hswcmd("clear qos queue-stats 1040"), "");
    // Two members with 3072 classes each make 6144 operations. The clear of uplink 19 below adds
    // its own 3072, which brings the total to 9216.
    EXPECT_EQ(clears() - before, 2u * 3072u);
    EXPECT_EQ(hswcmd("clear qos queue-stats 19"), "");
    EXPECT_EQ(clears() - before, 3u * 3072u);
}

TEST_F(ShowsChannel, TrackingConfigFollowsTheDataPath)
{
    // Enabled, 3 s, 5 misses, repin.
    calls("qk_beacon_set_cfg in=01030502");
    // The four bytes set above appear in order: 01 is enabled, 03 the interval, 05 the miss count
    // and 02 the action "repin".
    const std::string cfg = "Network-state tracking configuration\n"
                            "  Enabled                      : Yes\n"
                            "  Tracking interval            : 3 sec\n"
                            "  Threshold miss count         : 5 pkts\n"
                            "  Split network action mode    : repin\n\n";
    EXPECT_EQ(hswcmd("show tracking config"), cfg);
    // Switching tracking off keeps the rest of the configuration.
    char off[] = "disable";
    EXPECT_EQ(qk_set_beacon_cfg(off), 0);
    // Only the first byte has changed, from 01 to 00. Enabling tracking again below must bring
    // back the same four bytes as before.
    EXPECT_EQ(syshost::hex(call("qk_beacon_get_config out=4").buf1), "00030502");
    char on[] = "enable";
    EXPECT_EQ(qk_set_beacon_cfg(on), 0);
    EXPECT_EQ(syshost::hex(call("qk_beacon_get_config out=4").buf1), "01030502");
    // A tracking VLAN the channel took lists the channel.
    calls("qk_beacon_set_beacon_vlan key=1040 u32@0=1");
    std::string out = hswcmd("show tracking config");
    // The channel may take up the VLAN a little after the call returns, so the show is repeated
    // until it changes, for at most 50 * 100 ms = 5 s. If it does not change, the comparison below
    // fails with the last output.
    for (int i = 0; i < 50 && out == cfg; i++) {
        std::this_thread::sleep_for(100ms);
        out = hswcmd("show tracking config");
    }
    EXPECT_EQ(out, cfg + "Port-channel ltl   Tracking vlan\n----------------   -------------\n" +
                       "1040                1   \n")
        << out;

    // The tracking VLAN's words: a VLAN past 4095 is refused as the number
    // it reads, before the LTL is looked at; an uplink's LTL is no channel's.
    const struct {
        const char *args;
        const char *out;
        int rc;
    } vlan_cases[] = {
        {"0x1000 ltl 1040", "VLAN 4096 can be set with 0 or 1-4095.\n", 1},
        {"4096 ltl 18", "VLAN 4096 can be set with 0 or 1-4095.\n", 1},
        {"5 ltl 18", "LTL number must be pc-ltl between 1040 and 1047 inclusive.\n", -1},
        {"0 ltl 1040", "", 0},
    };
    // The cases run in order and the order matters: the first three are refused, and the last one,
    // accepted, removes the tracking VLAN that was set above. 0x1000 is 4096, so hex input is read
    // and then reported in decimal.
    for (const auto &c : vlan_cases) {
        std::string a = c.args;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        int rc = qk_beacon_set_vlan(a.data());
        // The text is taken by the distance the pointer moved. The handler's return value tells
        // the refusals apart: 1 for a bad VLAN, -1 for a bad LTL.
        EXPECT_EQ(std::string(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer), c.out) << c.args;
        hsw_rcli_buffer_ptr = nullptr;
        EXPECT_EQ(rc, c.rc) << c.args;
    }
    // VLAN 0 took the channel's tracking VLAN away.
    out = hswcmd("show tracking config");
    // This loop waits the other way round from the one above: it goes on until the output is the
    // plain configuration again.
    for (int i = 0; i < 50 && out != cfg; i++) {
        std::this_thread::sleep_for(100ms);
        out = hswcmd("show tracking config");
    }
    EXPECT_EQ(out, cfg);

    // The reset of one channel's tracking state names its index, of all
    // channels 8; an uplink's LTL is refused before anything is sent.
    auto resets = [&] {
        // The counter of operation 523 tells how many resets were sent, so a refusal can be told
        // from a reset that was sent without printing anything.
        dpcall::result r = call("qk_get_dpaop_stats u32@0=523 out2=4");
        uint32_t n = 0;
        memcpy(&n, r.buf2.data(), 4);
        return n;
    };
    const uint32_t before = resets();
    // This runs one handler with local output, returns its text and stores its return value
    // through rc. A null args stands for a command without parameters.
    auto handler = [](int (*fn)(char *), const char *args, int *rc) {
        std::string a = args ? args : "";
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        *rc = fn(args ? a.data() : nullptr);
        std::string text(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = nullptr;
        return text;
    };
    // The start value 1 is neither of the results expected below, so a handler result that was not
    // stored would be noticed.
    int rc = 1;
    EXPECT_EQ(handler(qk_beacon_clear_state, "18", &rc), "LTL number must be pc-ltl between 1040 and 1047 inclusive.\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(resets(), before);
    EXPECT_EQ(handler(qk_beacon_clear_state, "1040", &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(handler(qk_beacon_clear_state, nullptr, &rc), "");
    // Two resets were sent: one for channel 1040 and one for the call without parameters, which
    // covers all channels in a single operation.
    EXPECT_EQ(resets(), before + 2);
    // The defaults: off, 5 s, 5 misses, repin.
    EXPECT_EQ(handler(qk_set_beacon_defaults, nullptr, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(syshost::hex(call("qk_beacon_get_config out=4").buf1), "00050502");
}

// One channel's tracking state: the miss counts between its two sub-groups
// and, locally only, each sub-group's ingress counts of as many intervals
// as the threshold; a channel that is not there prints nothing.
TEST_F(ShowsChannel, TrackingStateOfAChannelLocallyAndForTheSupervisor)
{
    auto state = [](uint32_t ltl, uint32_t index, uint8_t threshold, bool fromdpa, int *printed) {
        // The fields are in the same order as the configuration bytes: enabled, an interval of 3
        // s, the given threshold and the action. The configuration is passed in directly, so the
        // state can be shown without configuring the data path first.
        qk_beacon_cfg_t cfg = {1, 3, threshold, 2};
        hsw_rcli_fromdpa = fromdpa;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        // The handler returns 0 even when it prints nothing. Whether it printed a channel is told
        // through "printed" alone.
        EXPECT_EQ(qk_show_beacon_info_ltl(ltl, index, &cfg, printed), 0);
        std::string text(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = nullptr;
        hsw_rcli_fromdpa = 0;
        return text;
    };
    const std::string miss = "Port-channel index 0 (port ltl 1040):\nSplit-network mode: 0\nTracking vlan: 0\n\n"
                             "From  using  To              Present \n"
                             "SG    ltl    SG  Miss Count  state  \n"
                             "----  -----  --  ----------  ------- \n"
                             "0     18     1   0           Normal\n"
                             "1     19     0   0           Normal\n";
    std::string ingress = "\n       Time      Total ingress\nSG_ID  Interval  Packets\n-----  --------  --------\n";
    // With a threshold of 3, each of the two sub-groups lists the intervals 0, 1 and 2, so six
    // lines follow the heading. No tracking packets have arrived, hence the zeros.
    for (int sg = 0; sg < 2; sg++)
        for (int i = 0; i < 3; i++)
            ingress += std::to_string(sg) + "      " + std::to_string(i) + "         0\n";
    int printed = 0;
    EXPECT_EQ(state(1040, 0, 3, false, &printed), miss + ingress + "\n");
    EXPECT_EQ(printed, 1);
    // The mark is set back before the next call; otherwise the 1 from the call before would still
    // stand there and prove nothing.
    printed = 0;
    EXPECT_EQ(state(1040, 0, 3, true, &printed), miss + "\n");
    EXPECT_EQ(printed, 1);
    printed = 0;
    // LTL 0 with index 1 is a channel that was not created. It leaves both the text and the mark
    // untouched.
    EXPECT_EQ(state(0, 1, 3, false, &printed), "");
    EXPECT_EQ(printed, 0);
    // With one sub-group left the channel is not split: nothing.
    calls("qk_set_num_ports_in_pc key=0 u32@0=1 u32@4=0");
    // Sub-group 1 now counts no members. With nothing left to compare against sub-group 0, the
    // channel is passed over like one that is not there.
    EXPECT_EQ(state(1040, 0, 3, false, &printed), "");
    EXPECT_EQ(printed, 0);
}

TEST_F(ToolsShows, IgmpAndDiscoveryShowsRefuseWhatTheyCannotShow)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    // The one uplink gets LTL 18, the first physical NIC. That gives the test both cases: 18 is a
    // port that is there, 19 a physical LTL without a port.
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=64", "--uplink", "vmnic0 backend=mem"}));
    calls(syshost::bridge_domain_script(100));
    EXPECT_EQ(hswcmd("show igmp"), "Please specify a VLAN ID.\n");
    EXPECT_EQ(hswcmd("show igmp 4095"), "Invalid VLAN ID. VLAN ID has to be less than 4095\n");
    // A VLAN without groups: its two state lines.
    EXPECT_EQ(hswcmd("show igmp 100 detail"),
              "\nGlobal IGMP Snooping is ENABLED.\n\nIGMP is ENABLED on VLAN 100 (Disabled Global state takes "
              "precedence.)\n\n");
    // 17 and 50 lie just outside the physical range of 18 to 49, and 0x11 is 17 again in hex.
    for (const char *c : {"show knp 17", "show knp 50", "show lldp 0x11", "clear lldp 50", "clear knp 7"})
        EXPECT_EQ(hswcmd(c), "Please specify a physical ltl.\n") << c;
    EXPECT_EQ(hswcmd("show lldp"), "qk_lldp_dump: Usage: hswcmd show lldp <ltl> \n");
    // An uplink the host does not have keeps no frame to clear.
    EXPECT_EQ(hswcmd("clear knp 19"), "Clear failed - is the port attached?\n");
    EXPECT_EQ(hswcmd("clear lldp 19"), "Clear failed - is the port attached?\n");
    // No stored frame outside leaf mode.
    EXPECT_EQ(hswcmd("show lldp 18"), "Failed to get lldp data for ltl 18\n");
    EXPECT_EQ(hswcmd("show knp 18"), "Failed to get knp data for ltl 18\n");
}

// The daemon's VLAN and port-profile views, answered by the command-API test
// server from its tables; the private-VLAN table from the data path.
class ShowsVlans : public syshost::host_test {
protected:
    // The start value -1 says that no server was started. TearDown also runs when SetUp skipped or
    // failed, and it must then leave kill alone, since a process id of -1 would signal every
    // process that root may signal.
    pid_t server = -1;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host's device sockets are root-only";
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=64"}));
        hsw_host_mkdirs("/var/tmp/x");
        std::string sock = hsw_host_path("/var/tmp/qkhswcmd_api_socket");
        std::string ready = hsw_host_path("/var/tmp/api.ready");
        // The wait below takes this file as the sign that the server is ready. A file left from
        // before would end the wait at once, and the first command could come too early.
        unlink(ready.c_str());  // an earlier test's server left its own
        std::string script = HSWCMD_API_SERVER_PY;
        // The child does nothing but start Python. If that fails, _exit leaves without running the
        // parent's exit handlers or flushing its copied output buffers a second time.
        server = fork();
        if (server == 0) {
            execl("/usr/bin/python3", "python3", script.c_str(), sock.c_str(), ready.c_str(), (char *)nullptr);
            _exit(127);
        }
        ASSERT_GT(server, 0);
        // The wait is bounded to 100 * 50 ms = 5 s. It ends as soon as the file appears, and the
        // check below tells a late start from a good one.
        for (int i = 0; i < 100 && access(ready.c_str(), F_OK) != 0; i++)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(access(ready.c_str(), F_OK), 0) << "the command-API test server did not start";
    }
    void TearDown() override
    {
        if (server > 0) {
            kill(server, SIGTERM);
            // Waiting for the process collects its exit status and makes sure that it is gone
            // before the host is taken down and the next test starts its own server.
            waitpid(server, nullptr, 0);
        }
        syshost::host_test::TearDown();
    }
};

// A profile with 45 attached ports: its settings, the capabilities and the
// port list in pages of 20, 20 and 5; an unknown id.
TEST_F(ShowsVlans, AProfileShowsItsSettingsAndAttachedPortsInPages)
{
    // The 45 ports are 50 to 94. A page ends after 69, after 89 and after the last port, 94, and
    // each number keeps its trailing blank in front of the line break.
    std::string list;
    for (int p = 50; p < 95; p++)
        list += std::to_string(p) + " " + (p == 69 || p == 89 || p == 94 ? "\n" : "");
    EXPECT_EQ(hswcmd("show dpa config port-profile pp_id 4"), "Profile vm-data\n"
                                                               "    Profile id - 4\n"
                                                               "    Admin State - active\n"
                                                               "    Port Mode - trunk\n"
                                                               "    Access VLAN - 1\n"
                                                               "    Native VLAN - 10\n"
                                                               "    MTU - 9000\n"
                                                               "    Allowed VLANs - 10-12,20\n"
                                                               "    IP ACL in - ip-in\n"
                                                               "    IP ACL out - ip-out\n"
                                                               "    MAC ACL in - mac-in\n"
                                                               "    MAC ACL out - mac-out\n"
                                                               "    NF mon in - mon-in\n"
                                                               "    NF mon out - mon-out\n"
                                                               "    Capability - VXLAN L3-vservice \n"
                                                               "    Port Count - 45\n"
                                                               "    Port List - " +
                                                                   list + "\n");
    std::string none = hswcmd("show dpa config port-profile pp_id 21");
    // A profile without capabilities has no such line at all, and with no ports attached the
    // output ends after the count.
    EXPECT_EQ(none.find("Capability"), std::string::npos) << none;
    EXPECT_NE(none.find("    Port Count - 0\n\n"), std::string::npos) << none;
    EXPECT_EQ(hswcmd("show dpa config port-profile pp_id 99"), "Profile not found\n");
}

TEST_F(ShowsVlans, DaemonViewsOfVlansAndProfiles)
{
    EXPECT_EQ(hswcmd("show dpa config vlan brief"), " Vlan id   Vlan State    Created on DP\n"
                                                     " 100         active          Yes     \n"
                                                     " 200         active          No      \n"
                                                     " 201         in-active       Yes     \n");
    EXPECT_EQ(hswcmd("show dpa config port-profile brief"),
              " PP id    PP Name                      PP State\n"
              " 1        uplink-trunk                 Active      \n"
              " 4        vm-data                      Active      \n"
              " 21       unused-pp                    In-active   \n");
    // The brief row, first in the table, wins over the VLAN row for any
    // word after "vlan": the VLAN view runs from the command library.
    ASSERT_GE(qk_platform_open(), 0);
    // This calls the handler in the test's own process and returns its text. The platform was
    // opened for it just above, and the argument is copied because the handler takes a writable
    // string.
    auto info = [](const char *vlan) {
        std::string a = vlan;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        qk_show_vlan_info(a.data());
        std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    };
    // Continuation lines of a list are indented by 24 blanks. The 21 profile ids below break after
    // 11 and after 20, while the five interfaces fit on one line.
    const std::string pad(24, ' ');
    EXPECT_EQ(info("100"),
              "Vlan 100\n    State - UP\n    Type - Normal\n    IGMP Snooping Config\n        State - UP\n"
              "        Link Local Grp Support - No\n        Fast Leave Enabled - Yes\n"
              "        Exp Tracking Enabled - No\n    Port Profile count - 21\n"
              "    Port Profile list - 1 2 3 4 5 6 7 8 9 10 11 \n" +
                  pad + "12 13 14 15 16 17 18 19 20 \n" + pad + "21 \n" +
                  "    Encap Profile count - 2\n    Interface count - 5\n"
                  "    Interface list - 7001 7002 7003 7004 7005 \n    Network count - 1\n");
    std::string sec = info("201");
    EXPECT_TRUE(has(sec, "Vlan 201\n    State - DOWN\n    Type - Secondary\n    Primary VLAN - 200\n")) << sec;
    EXPECT_EQ(info("300"), "Call to hswcmd_qk_get_vlan_info failed\n");
    // This fixture does not close the platform in its TearDown, so a test that opens it has to
    // close it itself.
    qk_platform_close();
}

// The VLAN's all-groups entry with the querier the daemon learned; a VLAN
// whose querier the daemon does not know shows the entry alone.
TEST_F(ShowsVlans, TheAllGroupsEntryShowsTheDaemonsQuerier)
{
    const std::string state = "\nGlobal IGMP Snooping is ENABLED.\n\nIGMP is ENABLED on VLAN %d (Disabled Global state "
                              "takes precedence.)\n\n";
    // For VLAN 100 the test server has a querier, for 300 it has none. The same steps run for
    // both, so the two outputs differ in the number and the querier lines alone.
    for (uint32_t vlan : {100u, 300u}) {
        calls(syshost::bridge_domain_script(vlan));
        // The group call needs the data path's own number of the bridge domain besides the VLAN,
        // so it is looked up after the domain was made.
        std::string b = std::to_string(hwbd_of(vlan));
        calls("qk_l2mcast_set_group key=" + std::to_string(vlan) + " u32@0=0 u32@4=0 u16@8=" + b +
              " u16@10=1 u32@12=50");
        dpcall::result r = call("qk_group_get_ltl key=0 u32@0=" + std::to_string(vlan) + " out=8");
        ASSERT_EQ(r.status, 0u);
        uint32_t mltl = 0;
        memcpy(&mltl, r.buf1.data() + 4, 4);
        char head[256];
        snprintf(head, sizeof head, state.c_str(), (int)vlan);
        std::string all = std::string(head) + "Multicast Group Table:\n\n Group */*, Multicast LTL: " +
                          std::to_string(mltl) + "\n";
        // The short form has neither members nor querier. Both appear with "detail" only, the
        // querier after the members.
        EXPECT_EQ(hswcmd("show igmp " + std::to_string(vlan)), all + "\n");
        std::string querier = vlan == 100 ? "  Querier Info -\n   IP Address: 10.0.0.1\n   Uptime: 42 seconds\n"
                                            "   Version: 2\n   Timeout: 270 seconds\n"
                                          : "";
        EXPECT_EQ(hswcmd("show igmp " + std::to_string(vlan) + " detail"),
                  all + "    Members: 50\n" + querier + "\n");
    }
}

TEST_F(ShowsVlans, PrivateVlanTableLocallyAndByRemotePages)
{
    calls("qk_insert_pvlan_table u16@0=200 u16@2=200 u32@4=0\nqk_set_pvlan_type u16@0=200 u16@2=200 u32@4=3\n"
          "qk_insert_pvlan_table u16@0=200 u16@2=201 u32@4=0\nqk_set_pvlan_type u16@0=200 u16@2=201 u32@4=4\n"
          "qk_insert_pvlan_table u16@0=200 u16@2=202 u32@4=0\nqk_set_pvlan_type u16@0=200 u16@2=202 u32@4=5");
    // The three entries share the primary VLAN 200. The types 3, 4 and 5 set above are printed as
    // PRIMARY, ISOLATED and COMMUNITY.
    const std::string head = "svlan pvlan      type\n";
    const std::string row[3] = {"  200   200   PRIMARY\n", "  201   200  ISOLATED\n", "  202   200 COMMUNITY\n"};
    EXPECT_EQ(hswcmd("show pvlan"), head + row[0] + row[1] + row[2]);
    // From 200 for one VLAN: 201, and 202, the first past the end.
    EXPECT_EQ(hswcmd("show pvlan 200 1"), head + row[1] + row[2]);
    // The VLAN given as the start is itself left out, so starting at 202, the last entry, leaves
    // only the heading.
    EXPECT_EQ(hswcmd("show pvlan 202"), head);
    // A length past the table ends at its last VLAN.
    EXPECT_EQ(hswcmd("show pvlan 0 5000"), head + row[0] + row[1] + row[2]);

    ASSERT_GE(qk_platform_open(), 0);
    // This runs the handler as a remote page and returns the text with the cookie for the next
    // page.
    auto page = [](const char *args) {
        std::string a = args;
        hsw_rcli_fromdpa = 1;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        // The value 77 is none that the handler is expected to return here. If it is still there
        // afterwards, the handler did not set a cookie, as in the case of the invalid argument
        // below.
        hsw_rcli_more_output = 77;
        qssnet_cmd_pvlan_list(a.data());
        std::pair<std::string, uint32_t> r{std::string(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer),
                                           hsw_rcli_more_output};
        hsw_rcli_fromdpa = 0;
        hsw_rcli_buffer_ptr = nullptr;
        hsw_rcli_more_output = 0;
        return r;
    };
    // A page carries one row, the first VLAN after the cookie, and that VLAN is the next cookie:
    // 150 leads to 200, and 200 to 201. Pages asked for by cookie have no heading.
    EXPECT_EQ(page("cookie 150"), std::make_pair(row[0], 200u));
    EXPECT_EQ(page("cookie 200"), std::make_pair(row[1], 201u));
    // After 202 there is nothing left: no text, and 0 to end the paging.
    EXPECT_EQ(page("cookie 202"), std::make_pair(std::string(), 0u));
    // The range 0 to 10 holds no VLAN, yet the first one past its end is printed, as in the local
    // case above. Since it is past the end, the cookie is 0. The longer range below goes on at
    // 200.
    EXPECT_EQ(page("0 10"), std::make_pair(head + row[0], 0u));
    EXPECT_EQ(page("100 9000"), std::make_pair(head + row[0], 200u));
    EXPECT_EQ(page("cookie"), std::make_pair(std::string("Invalid arg\n"), 77u));
    qk_platform_close();
}

TEST_F(ShowsTwoVms, IgmpGroupsOfAVlanWithTheirMembers)
{
    const std::string state = "\nGlobal IGMP Snooping is ENABLED.\n\nIGMP is ENABLED on VLAN 100 (Disabled Global state "
                              "takes precedence.)\n\n";
    // With no group joined, the detailed show prints the two state lines and no heading for a
    // group table.
    ASSERT_EQ(hswcmd("show igmp 100 detail"), state);
    // The joins as the daemon's snooping agent hands them to the data path:
    // 225.1.1.1 with both VMs, 239.2.3.4 with VM 1.
    uint32_t bd = hwbd_of(100);
    std::string b = std::to_string(bd);
    calls("qk_l2mcast_set_group key=100 u32@0=0xe1010101 u32@4=0 u16@8=" + b + " u16@10=2 u32@12=50 u32@16=51\n" +
          "qk_l2mcast_set_group key=100 u32@0=0xef020304 u32@4=0 u16@8=" + b + " u16@10=1 u32@12=51");
    std::string out = hswcmd("show igmp 100 detail");
    std::smatch m;
    // The state text contains brackets and dots that have a meaning in a pattern, so the
    // replacement puts a backslash in front of each. The two LTLs are captured because the data
    // path chooses them.
    ASSERT_TRUE(std::regex_match(out, m,
                                 std::regex(std::regex_replace(state, std::regex(R"([().])"), R"(\$&)") +
                                            "Multicast Group Table:\n\n"
                                            " Group 225\\.1\\.1\\.1, Multicast LTL: ([0-9]+)\n"
                                            "    Members: 50, 51\n"
                                            " Group 239\\.2\\.3\\.4, Multicast LTL: ([0-9]+)\n"
                                            "    Members: 51\n\n")))
        << out;
    // Each group must have an LTL of its own, or frames for one would reach the members of the
    // other.
    EXPECT_NE(m[1], m[2]);
    // The short form goes into a new string on purpose: m still refers to the characters of "out",
    // and assigning to that would spoil the LTL used in the last check.
    std::string brief = hswcmd("show igmp 100");
    EXPECT_FALSE(has(brief, "Members")) << brief;
    EXPECT_TRUE(has(brief, " Group 239.2.3.4, Multicast LTL: " + std::string(m[2]) + "\n")) << brief;
    // The leave of the last member removes the group.
    calls("qk_l2mcast_set_group key=100 u32@0=0xe1010101 u32@4=0 u16@8=" + b + " u16@10=0\n" +
          "qk_l2mcast_set_group key=100 u32@0=0xef020304 u32@4=0 u16@8=" + b + " u16@10=0");
    // A member count of 0 takes a group away. With both gone, the output must equal the one from
    // the start of the test, without an empty table left behind.
    EXPECT_EQ(hswcmd("show igmp 100 detail"), state);
    EXPECT_EQ(hswcmd("show igmp 4095 detail"), "Invalid VLAN ID. VLAN ID has to be less than 4095\n");
}

}  // namespace
