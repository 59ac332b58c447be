// hswcmd's data-path shows against hswhost with the real data path: the
// card's identity and modes, the scheduler's counters and IDS checks with
// two VMs on taps, the MAC table and port security, the port counters.
// Needs root.
#include <gtest/gtest.h>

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

using namespace std::chrono_literals;

namespace {

std::string hswcmd(const std::string &args)
{
    std::string out;
    FILE *p = popen((hostproc::build_dir() + "/bin/hswcmd " + args + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

bool has(const std::string &out, const std::string &line) { return out.find(line) != std::string::npos; }

// The number after "label" up to the end of its line; -1 when absent.
long long value_of(const std::string &out, const std::string &label)
{
    size_t at = out.find(label);
    if (at == std::string::npos)
        return -1;
    return std::stoll(out.substr(at + label.size()));
}

class ToolsShows : public syshost::host_test {};

TEST_F(ToolsShows, CardShowsPrintWhatTheCardCommandsSet)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=64"}));
    EXPECT_EQ(hswcmd("show sched errors"), "No errors found!\n");

    // A valid primary in-band mux entry, which no show may change.
    calls("qk_set_inb_mux_mac key=0 mac@0=02:11:22:33:44:55 u8@6=1 u8@7=3");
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
    EXPECT_FALSE(has(card, "L3 Ctrl Index")) << card;

    std::string version = hswcmd("show version");
    EXPECT_TRUE(has(version, "\nESX Version Update Level: 7\n")) << version;
    EXPECT_EQ(version.rfind("HSW Version: ", 0), 0u) << version;
    EXPECT_EQ(syshost::hex(call("qk_get_inb_mux_mac key=0 out=8").buf1), "0211223344550103");

    EXPECT_EQ(hswcmd("show card type"), "Card Type: qzgw\n");
    // A word that is none of the four names changes nothing.
    EXPECT_EQ(hswcmd("set card type gw"), "Usage: hswcmd set card type hsw|qzgw|qzu|qzp\n");
    EXPECT_EQ(hswcmd("show card type"), "Card Type: qzgw\n");
    // Only the beginning of the word is compared.
    EXPECT_EQ(hswcmd("set card type hswcmd"), "");
    EXPECT_EQ(hswcmd("show card type"), "Card Type: hsw\n");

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
    EXPECT_TRUE(std::regex_match(hswcmd("show cpm uptime"),
                                 std::regex(R"(CPM uptime \(Days:Hrs:Min:Sec\): \(0:0:[0-9]+:[0-9]+\)\n)")));
    // No switch opaque data was given to this host.
    EXPECT_EQ(hswcmd("show sod"), "Failed to get sod\n");
}

const char *const VM_MAC[2] = {"02:00:00:68:00:01", "02:00:00:68:00:02"};
// The vNICs' own addresses, which the ports install as static entries; the
// VMs send from their taps' addresses, which the switch learns.
const char *const VNIC_MAC[2] = {"02:00:00:68:01:01", "02:00:00:68:01:02"};
const char *const VM_IP[2] = {"10.68.0.1", "10.68.0.2"};

// Two VMs on VLAN 100, IPv6 off and static neighbours, so that only the
// test's frames cross.
class ShowsTwoVms : public syshost::host_test {
protected:
    std::string vm[2], tap[2];
    const uint32_t ltl[2] = {50, 51};

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and taps";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (int i = 0; i < 2; i++) {
            vm[i] = net.add_namespace("sw" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
            ASSERT_EQ(net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1"), 0);
            ASSERT_EQ(net.in(vm[i], "sysctl -qw net.ipv6.conf.default.disable_ipv6=1"), 0);
            tap[i] = net.name("sx" + std::to_string(i));
            auto o = syshost::vnic("vm" + std::to_string(i), tap[i], vm[i], VNIC_MAC[i]);
            args.insert(args.end(), o.begin(), o.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        calls(syshost::bridge_domain_script(100));
        for (int i = 0; i < 2; i++) {
            calls(syshost::access_script(ltl[i], 100));
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
            ASSERT_EQ(net.in(vm[i], "ip neigh replace " + std::string(VM_IP[1 - i]) + " lladdr " + VM_MAC[1 - i] +
                                        " dev " + tap[i]),
                      0);
        }
        net.in(vm[1], "ping -c1 -W1 " + std::string(VM_IP[0]));
        net.in(vm[0], "ping -c1 -W1 " + std::string(VM_IP[1]));
    }

    bool ping(int from, int count)
    {
        return net.in(vm[from], "ping -q -c" + std::to_string(count) + " -i 0.2 -W1 " + VM_IP[1 - from]) == 0;
    }
};

TEST_F(ShowsTwoVms, SchedulerCountersFollowTheFramesOnTheTaps)
{
    // Every frame on each tap while VM 0 pings VM 1.
    std::string tmp = hsw_host_path("/tmp");
    hsw_host_mkdirs("/tmp/x");
    std::string pcap[2];
    std::vector<std::thread> caps;
    for (int i = 0; i < 2; i++) {
        pcap[i] = tmp + "/tap" + std::to_string(i) + ".pcap";
        std::string cap = "TMPDIR=" + tmp + " ip netns exec " + vm[i] + " tshark -q -i " + tap[i] + " -w " + pcap[i] +
                          " -a duration:4 2>/dev/null";
        caps.emplace_back([cap] { netns::run(cap); });
    }
    std::this_thread::sleep_for(2s);  // tshark has no ready signal
    EXPECT_EQ(hswcmd("clear sched stats"), "");
    std::string zero = hswcmd("show sched stats");
    EXPECT_EQ(value_of(zero, "Packets in:"), 0) << zero;
    EXPECT_EQ(value_of(zero, "Packets out:"), 0) << zero;
    EXPECT_EQ(value_of(zero, "Average packet list size in:"), 0) << zero;
    EXPECT_TRUE(ping(0, 5));
    for (auto &t : caps)
        t.join();
    // Frames a VM sent enter the switch; frames to it leave it.
    long long in = 0, out = 0;
    for (int i = 0; i < 2; i++) {
        std::string src = netns::output("TMPDIR=" + tmp + " tshark -r " + pcap[i] + " -T fields -e eth.src 2>/dev/null");
        std::istringstream lines(src);
        for (std::string l; std::getline(lines, l);)
            (l == VM_MAC[i] ? in : out)++;
    }
    EXPECT_EQ(in, 10);
    EXPECT_EQ(out, 10);
    // The ports' MAC-move announcements, broadcasts that reach no tap, are
    // counted too: one broadcast flood decision each.
    std::string stats = hswcmd("show sched stats");
    long long announced = value_of(stats, "Broadcast Flood Decisions:");
    EXPECT_EQ(value_of(stats, "Packets in:"), in + announced) << stats;
    EXPECT_EQ(value_of(stats, "Packets out:"), out + announced) << stats;
    long long lists = value_of(stats, "Packet lists in:");
    ASSERT_GT(lists, 0) << stats;
    EXPECT_EQ(value_of(stats, "Average packet list size in:"), (in + announced) / lists) << stats;
    std::string debug = hswcmd("show sched debug");
    EXPECT_TRUE(has(debug, "Max cycles in one sched run:")) << debug;

    EXPECT_EQ(hswcmd("clear sched stats"), "");
    EXPECT_EQ(value_of(hswcmd("show sched stats"), "Packets in:"), 0);
}

TEST_F(ShowsTwoVms, IdsStateFollowsTheSetCommand)
{
    EXPECT_EQ(hswcmd("set ids disable"), "");
    EXPECT_EQ(hswcmd("show ids state"), "Intrusion Detection System (IDS) state: Disabled\n");
    EXPECT_EQ(hswcmd("set ids enabled"), "");
    EXPECT_EQ(hswcmd("show ids state"), "Intrusion Detection System (IDS) state: Enabled\n");
    // A word it does not know changes nothing.
    EXPECT_EQ(hswcmd("set ids on"), "qk_set_sched_ids_state: Error: Unknown option");
    EXPECT_EQ(hswcmd("show ids state"), "Intrusion Detection System (IDS) state: Enabled\n");
    EXPECT_EQ(hswcmd("set ids"), "Enable/disable missing from the command\n");
}

// The MAC address of an interface in a namespace, as "ip -j link" gives it.
std::string link_mac(const std::string &ns, const std::string &ifname)
{
    std::string j = netns::output("ip -n " + ns + " -j link show " + ifname);
    std::smatch m;
    if (!std::regex_search(j, m, std::regex(R"re("address":"([0-9a-f:]{17})")re")))
        return "";
    return m[1];
}

// The rows of a MAC table listing: MAC -> {type, LTL, age, flags}.
struct l2_row {
    std::string type;
    int ltl;
    int age;
    std::string flags;
};
std::map<std::string, l2_row> l2_rows(const std::string &out)
{
    std::map<std::string, l2_row> rows;
    std::istringstream lines(out);
    std::regex row(R"(^    ([ A-Za-z]{7})   ([0-9a-f:]{17}) +([0-9]+) +([0-9]+)   (.{10}).*$)");
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_match(l, m, row)) {
            std::string type = m[1];
            type.erase(0, type.find_first_not_of(' '));
            rows[m[2]] = {type, std::stoi(m[3]), std::stoi(m[4]), m[5]};
        }
    }
    return rows;
}

TEST_F(ShowsTwoVms, MacTableListsTheVmsWithTheirPortsAndAges)
{
    ASSERT_EQ(hostproc::ctl("clock virtual"), "ok\n");
    std::string out = hswcmd("show l2 100");
    uint32_t bd = hwbd_of(100);
    char title[64];
    snprintf(title, sizeof title, "Bridge domain %4u brtmax ", bd);
    EXPECT_EQ(out.rfind(title, 0), 0u) << out;
    EXPECT_TRUE(has(out, "\nVLAN 100, swbd 100, \"")) << out;
    EXPECT_TRUE(has(out, "Flags:  P - PVLAN  S - Secure  D - Drop\n"
                         "       Type         MAC Address   LTL   timeout   Flags    PVLAN\n"))
        << out;
    auto rows = l2_rows(out);
    ASSERT_EQ(rows.size(), 4u) << out;
    for (int i = 0; i < 2; i++) {
        std::string mac = link_mac(vm[i], tap[i]);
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
    ASSERT_EQ(hostproc::ctl("clock advance 20"), "ok\n");
    rows = l2_rows(hswcmd("show l2 100"));
    for (auto &[mac, r] : rows)
        EXPECT_EQ(r.age, r.type == "Static" ? 0 : before[mac].age + 20) << mac;

    // A static entry shows age 0; a secure one its letter.
    calls("qk_add_bd_ft_entry key=" + std::to_string(bd) + " u32@0=50 mac@16=00:11:22:33:44:55 u8@22=1 u32@40=0\n" +
          "qk_add_bd_ft_entry key=" + std::to_string(bd) + " u32@0=51 mac@16=00:11:22:33:44:66 u8@22=8 u32@40=0");
    out = hswcmd("show l2 100");
    rows = l2_rows(out);
    ASSERT_EQ(rows.size(), 6u) << out;
    EXPECT_EQ(rows["00:11:22:33:44:55"].type, "Static");
    EXPECT_EQ(rows["00:11:22:33:44:55"].age, 0);
    EXPECT_EQ(rows["00:11:22:33:44:55"].ltl, 50);
    EXPECT_EQ(rows["00:11:22:33:44:66"].flags, "S         ");
    std::string num = hswcmd("show l2-num-entries");
    EXPECT_TRUE(std::regex_search(num, std::regex(R"(^VNIC Entries [0-9]+ Total FT Entries 6\n)"))) << num;

    // A bad form sends nothing.
    auto removes = [&] {
        dpcall::result r = call("qk_get_dpaop_stats u32@0=18 out2=4");
        uint32_t n = 0;
        memcpy(&n, r.buf2.data(), 4);
        return n;
    };
    uint32_t sent = removes();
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
    EXPECT_EQ(removes(), sent);
    EXPECT_EQ(l2_rows(hswcmd("show l2 100")).size(), 6u);

    EXPECT_EQ(hswcmd("clear portsec mac-address 0011.2233.4466 vlan 100"), "Secure mac entry cleared\n");
    EXPECT_EQ(removes(), sent + 1);
    rows = l2_rows(hswcmd("show l2 100"));
    EXPECT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.count("00:11:22:33:44:66"), 0u);

    EXPECT_EQ(hswcmd("show l2"), "");
    EXPECT_EQ(hswcmd("show l2 4095"), "Invalid VLAN, VLAN has to be less than 4095\n");
    EXPECT_EQ(hswcmd("show l2 300"), "Can't find BD for VLAN 300\n");
}

TEST_F(ShowsTwoVms, ClearStatsClearsTheLtlItNames)
{
    // Frames in and out of both ports.
    ASSERT_TRUE(ping(0, 2));
    auto stats_of = [&](uint32_t port) {
        dpcall::result r = call("qk_get_port_stats key=" + std::to_string(port) + " out=400");
        return syshost::hex(r.buf1);
    };
    const std::string zero(800, '0');
    ASSERT_NE(stats_of(50), zero);
    ASSERT_NE(stats_of(51), zero);
    // Texts that name no LTL, or one past the ports, clear nothing.
    for (const char *bad : {"ltl", "abc", "ltl x", "1048", "ltl 5 6"})
        EXPECT_EQ(hswcmd(std::string("clear stats ") + bad), "Invalid ltl\n") << bad;
    EXPECT_NE(stats_of(50), zero);
    EXPECT_NE(stats_of(51), zero);
    EXPECT_EQ(hswcmd("clear stats ltl 50"), "");
    EXPECT_EQ(stats_of(50), zero);
    EXPECT_NE(stats_of(51), zero);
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
    EXPECT_EQ(std::count(dr.begin(), dr.end(), '\n'), 20);

    std::string pd = hswcmd("show pd packet stats");
    EXPECT_EQ(pd.rfind("Last time stats were cleared: Never", 0), 0u) << pd;
    EXPECT_TRUE(has(pd, "\n RX  Other                                   0                Never\n")) << pd;
    EXPECT_EQ(std::count(pd.begin(), pd.end(), '\n'), 10) << pd;
    EXPECT_EQ(hswcmd("show vsn interfaces"), "LTL           IP\n(* Interface on which health probes are sent)\n" +
                                                 std::string(45, '-') + "\n");
    for (const char *bad : {"89", "301", "-5"}) {
        std::string out = hswcmd(std::string("set VNS mac-move-timer ") + bad);
        EXPECT_EQ(out, "Timer interval " + std::to_string(atoi(bad)) +
                           " is not in the range [90..300]\nUsage: hswcmd set VNS mac-move-timer <seconds> ([90..300] "
                           "sec)\n")
            << bad;
    }
    EXPECT_EQ(hswcmd("set VNS mac-move-timer 90"), "");
    EXPECT_EQ(hswcmd("set kiva-hnic " + std::string(64, 'v')), "vmnic argument missing or incorrect\n");
    EXPECT_EQ(hswcmd("set iscsi pinning"), "vmknic and vmnic arguments missing\n");
    EXPECT_EQ(hswcmd("set iscsi pinning 60"), "vmnic argument missing\n");
    EXPECT_EQ(hswcmd("vdp start"), "");
    EXPECT_EQ(hswcmd("show pd-port-headroom ltl"), "qk_show_headroom: Usage: hswdebug show headroom <ltl> \n");
}

}  // namespace
