// hswset's handlers run through its table against an in-process data path
// that records every call: the records, keys and flags each command sends,
// and the lines it prints (time stamps taken off).
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dpa_call.h"
#include "dpfake.h"
#include "hswset_arp.h"
#include "hswset_cmd.h"
#include "qk_cmdparse.h"
#include "qk_log.h"
#include "vmk/vmk_module.h"

namespace {

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }
uint32_t get32(const std::vector<uint8_t> &b, size_t off)
{
    uint32_t v = 0;
    if (off + 4 <= b.size())
        memcpy(&v, b.data() + off, 4);
    return v;
}

// Ports 20 ("vmnic2"), 21 ("vmnic10") and 60 ("vm-a"); vmknic 60 pinned to
// uplink 21; channel 1041 is index 1; VLAN 10 is hardware domain 7, VLAN 33
// has none; software domain s is hardware domain s + 1000; "bd1" is domain
// 9; IGMP snooping taken on VLAN 100 only; ARP entries resolve for
// 10.0.0.1 only; system VLANs refused on LTL 61.
uint32_t answer(const dpfake_call &c, std::vector<uint8_t> &b1, std::vector<uint8_t> &, bool *handled)
{
    *handled = true;
    switch (c.opcode) {
    case 25: {
        static const uint32_t ports[] = {20, 21, 60};
        for (uint32_t p : ports)
            if ((int32_t)c.ident < (int32_t)p) {
                put32(b1, 0, p);
                return 0;
            }
        return 3;
    }
    case 44: {
        uint32_t ltl = c.ident & 0xFFFFFF;
        const char *name = ltl == 20 ? "vmnic2" : ltl == 21 ? "vmnic10" : ltl == 60 ? "vm-a" : nullptr;
        if (!name)
            return 1;
        std::fill(b1.begin(), b1.end(), 0);
        memcpy(b1.data() + 787, name, strlen(name));
        return 0;
    }
    case 386:
        if (c.ident != 60)
            return 1;
        put32(b1, 0, 21);
        return 0;
    case 426:
        return get32(c.in, 4) == 61 ? 5 : 0;
    case 122:
        put32(b1, 0, c.ident - 1040);
        return 0;
    case 519:
        b1 = {0, 3, 5, 1};
        return 0;
    case 621: {
        uint16_t vlan;
        memcpy(&vlan, c.in.data() + 4, 2);
        put32(b1, 0, vlan == 10 ? 7 : 0);
        return 0;
    }
    case 623:
        put32(b1, 0, get32(c.in, 36) + 1000);
        return 0;
    case 629:
        put32(b1, 0, strcmp((const char *)c.in.data() + 44, "bd1") == 0 ? 9 : 0);
        return 0;
    case 157:
        return c.ident == 100 ? 0 : 1;
    case 599:
        return get32(c.in, 8) == 0x0a000001 ? 0 : 1;
    default:
        *handled = false;
        return 0;
    }
}

struct want_call {
    uint16_t op;
    uint32_t key;
    uint8_t flags;
    std::vector<uint32_t> words;  // the first words of the buffer sent
};

class HswsetHandlers : public ::testing::Test {
protected:
    vmk_ModuleID mod = VMK_INVALID_MODULE_ID;
    void SetUp() override
    {
        mod = hsw_module_create("dpfake_hswset");
        ASSERT_NE(mod, VMK_INVALID_MODULE_ID);
        dpfake_config cfg;
        cfg.answer = answer;
        ASSERT_EQ(dpfake_register(mod, cfg), 0);
        ASSERT_GE(qk_platform_open(), 0);
        dpfake_clear();
    }
    void TearDown() override
    {
        qk_platform_close();
        qk_dpa_call_fd = -1;
        dpfake_unregister();
        hsw_module_destroy(mod);
    }
    // The command line through the table, as the tool runs it: what it
    // printed, time stamps off.
    static std::string run(const std::string &line)
    {
        std::string b = line;
        testing::internal::CaptureStdout();
        hswset_run(b.data(), (int)b.size(), 0);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        static const std::regex stamp(R"(^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}: )");
        std::istringstream in(out);
        std::string clean;
        for (std::string l; std::getline(in, l);)
            clean += std::regex_replace(l, stamp, "", std::regex_constants::format_first_only) + "\n";
        return clean;
    }
    // The calls made, but the port walk's reads (25, 44).
    static std::vector<dpfake_call> sent(bool walks = false)
    {
        std::vector<dpfake_call> r;
        for (const dpfake_call &c : dpfake_calls())
            if (walks || (c.opcode != 25 && c.opcode != 44))
                r.push_back(c);
        return r;
    }
};

// Each command's calls (operation, key, flags, the words of its record) and
// its output.
TEST_F(HswsetHandlers, CommandsSendTheirRecordsAndSayTheirErrors)
{
    struct row {
        const char *line;
        std::string out;
        std::vector<want_call> calls;
    };
    const std::string mtu_usage = "Usage: hswset mtu <integer> ltl <ltl-num>\n";
    const std::string sys_usage = "Usage: hswset  system-vlan <vlan-id> ltl <port-num>\n";
    const std::string sg_usage = "Usage: designated sub-group <sgid> ltl <port-num>.\n[designated sub-group should be "
                                 "between 0 and 31 and ltl (between 1040 and 1047) has to be a dQK-HM port-channel]\n";
    const std::string tv_usage = "Usage: tracking vlan <vlan-id> ltl <port-num>.\n(ltl has to be dQK-HM port-channel "
                                 "(between 1040 and 1047) and vlan has to be from its configured allowed vlan list. "
                                 "Use 0 as vlan to clear existing tracking vlan)\n";
    const row rows[] = {
        // Port commands.
        {"mtu 1500 ltl 20", "", {{430, 20, 2, {1500}}}},
        {"mtu 1500 ltl 49", "", {{430, 49, 2, {1500}}}},
        {"mtu 1500 ltl 50", ("LTL 50 is not an uplink.\n" + mtu_usage), {}},
        {"mtu 576 ltl 17", ("LTL 17 is not an uplink.\n" + mtu_usage), {}},
        {"mtu 9217 ltl 20", ("MTU 9217 is not in the range 576..9216\n" + mtu_usage), {}},
        {"mtu 575 ltl 20", ("MTU 575 is not in the range 576..9216\n" + mtu_usage), {}},
        {"mtu 1500 port 20", mtu_usage, {}},
        {"mtu 1500 ltl", ("Too few parameters to the command.\n" + mtu_usage), {}},
        {"mtu 1500 ltl 20 x", ("Too many parameters to the command.\n" + mtu_usage), {}},
        {"system-vlan 10 ltl 60", "", {{426, 1, 2, {10, 60}}}},
        {"clear system-vlan 10 ltl 60", "", {{426, 0, 2, {10, 60}}}},
        {"clear system-vlan 10 ltl 61", "Failed to make VLAN 10 a non-system VLAN on ltl 61.\n", {{426, 0, 2, {10, 61}}}},
        {"system-vlan 0 ltl 60", "VLAN 0 is out of range 1-4095.\n", {}},
        {"system-vlan 10 ltl 17", "LTL number must be between 18 and 1047 inclusive.\n", {}},
        {"system-vlan 10", ("VLAN or LTL not specified.\n" + sys_usage), {}},
        {"desig sub-group 31 ltl 1047", "", {{696, 1047, 2, {31}}}},
        {"desig sub-group 32 ltl 1040", "Sub-group ID should be between 0 and 31.\n", {}},
        {"desig sub-group 3 ltl 1048", "LTL number must be pc-ltl between 1040 and 1047.\n", {}},
        {"desig sub-group 3 port 1040", ("Invalid string in command.\n" + sg_usage), {}},
        {"port link-up delay 0x5", "", {{452, 0, 2, {5}}}},
        {"port link-up delay 11",
         "Timer interval 11 is not in the range [1..10]\nUsage: hswset port link-up delay <integer> ([1..10] sec)\n",
         {}},
        {"port link-up delay 0",
         "Timer interval 0 is not in the range [1..10]\nUsage: hswset port link-up delay <integer> ([1..10] sec)\n",
         {}},
        {"clear port-drops", "", {{276, 11, 3, {0, 0}}}},
        // Pinning, iSCSI, tracking, IGMP and the knobs.
        {"ltl 60 x 3", "", {{318, 60, 2, {3}}}},
        {"ltl 60", "GRP id  argument missing\n", {}},
        {"ltl 99 pinning 3", "LTL info not found\n", {}},
        {"iscsi pinning 60 20",
         "WARNING: Vmknic 60 was already pinned to Phys port 21, Make sure to manually remove vmknic to vmhba binding "
         "for Phys port 21\n",
         {{386, 60, 1, {}}, {491, 60, 2, {20}}}},
        {"iscsi pinning 61 20", "", {{386, 61, 1, {}}, {491, 61, 2, {20}}}},
        {"iscsi pinning 61", "vmnic argument missing\n", {}},
        {"hostprof iscsipinning 1-2, 3-4", "", {{607, 2, 2, {2}}}},
        {"hostprof iscsipinning 1-2 3-4", "hswset_hostprof_iscsipinning: Could not find delimter \n", {}},
        {"hostprof iscsipinning vmk1-vmnic1", "Failed to convert to integer\n", {}},
        {"hostprof iscsipinning 1:2", "hswset_hostprof_iscsipinning: Could not find delim - \n", {}},
        {"tracking enable", "", {{519, 0, 1, {}}, {521, 0, 2, {0x01050301}}}},
        {"tracking disabled", "", {{519, 0, 1, {}}, {521, 0, 2, {0x01050300}}}},
        {"tracking on", "Invalid option for: \"tracking <enable|disable>\".\n", {}},
        {"tracking default", "", {{522, 0, 16, {}}}},
        {"clear tracking stats", "", {{523, 0, 2, {8}}}},
        {"clear tracking stats 1041", "", {{122, 1041, 1, {}}, {523, 0, 2, {1}}}},
        {"clear tracking stats 1048", "LTL number must be pc-ltl between 1040 and 1047 inclusive.\n", {}},
        {"tracking vlan 0 ltl 1040", "", {{524, 1040, 2, {0}}}},
        {"tracking vlan 4096 ltl 1040", "VLAN 4096 can be set with 0 or 1-4095.\n", {}},
        {"tracking vlan 10 ltl 1039", "LTL number must be pc-ltl between 1040 and 1047 inclusive.\n", {}},
        {"tracking vlan 10 port 1040", tv_usage, {}},
        {"tracking vlan default 1042", "", {{957, 0, 2, {1042}}}},
        {"tracking vlan default", "", {{957, 1, 2, {0}}}},
        {"tracking vlan default 1048", "LTL number must be a PC ltl between 1040 and 1047 inclusive.\n", {}},
        {"igmp 100 enable", "IGMP Snooping is enabled on VLAN 100.\n", {{157, 100, 2, {1}}}},
        {"igmp 100 disable", "IGMP Snooping is disabled on VLAN 100.\n", {{157, 100, 2, {0}}}},
        {"igmp 100 on", "Invalid option for: \"igmp <vlan> <enable|disable>\".\n", {}},
        {"stun rate 1000", "", {{944, 1000, 16, {}}}},
        {"stun rate 999", "Allowed rate range 1000 - 10000\n", {}},
        {"stun rate 10001", "Allowed rate range 1000 - 10000\n", {}},
        {"vxlan thread-throttle-limit 5000", "Done!\n", {{946, 5000, 16, {}}}},
        {"vxlan thread-throttle-limit", "Invalid limit! limit valid range is [1000-5000]\r\n", {}},
        {"vxlan thread-throttle-limit 999", "Invalid limit! limit valid range is [1000-5000]\r\n", {}},
        {"vxlan thread-lb disable", "Done!\n", {{680, 0, 16, {}}}},
        {"vxlan thread-lb enabled", "Done!\n", {{680, 1, 16, {}}}},
        {"vxlan thread-lb force", "Done!\n", {{680, 2, 16, {}}}},
        {"vxlan thread-lb maybe", "Unrecognized argument\n", {}},
        {"delete bd-name bd1 entries 5", "Delete SW-installed MAC for BD bd1\n", {{629, 0, 3, {}}, {1048, 9, 3, {5}}}},
        {"delete bd-name bd1", "Delete SW-installed MAC for BD bd1\n", {{629, 0, 3, {}}, {1048, 9, 3, {0}}}},
        {"delete bd-name bd1 entries 5 6", "Too many parameters to the command.\n", {}},
        // ARP, proxy ARP and private VLANs.
        {"arp add 10 1.2.3.4 00:11:22:33:44:55", "", {{420, 10, 2, {0, 0x01020304, 0x11000000, 0x55443322}}}},
        {"arp del 10 1.2.3.4", "", {{421, 10, 2, {0, 0x01020304, 0}}}},
        {"arp del table", "", {{1006, 0, 16, {}}}},
        {"arp del table 10", "", {{621, 0, 3, {0, 10 | 1u << 16}}, {1006, 7, 16, {}}}},
        {"arp del table 33", "Error: Unable to get hwbd from vlan:33\n", {{621, 0, 3, {0, 33 | 1u << 16}}}},
        {"arp del table 4096", "Error: vlan 4096 is out of range \n", {}},
        {"arp resolve 5 10.0.0.1", "", {{599, 0, 7, {6, 5, 0x0a000001, 1, 0xCACABEEF}}}},
        {"arp resolve 5 10.0.0.2", "Entry not resolved!\n", {{599, 0, 7, {6, 5, 0x0a000002, 1, 0xCACABEEF}}}},
        {"arp age 30", "", {{600, 30, 2, {1}}}},
        {"arp proxy add 10 1.2.3.4 02:00:00:00:00:01",
         "",
         {{621, 0, 3, {0, 10 | 1u << 16}}, {909, 0, 2, {7, 0x01020304, 0x00020000, 0x01000000}}}},
        {"arp proxy add 10 1.2.3.4 zz", "Invalid mac. Try format aa:bb:cc:dd:ee:ff\n", {{621, 0, 3, {}}}},
        {"arp proxy del 10 1.2.3.4", "", {{621, 0, 3, {}}, {910, 0, 2, {7, 0x01020304}}}},
        {"arp filter vmnic1", "", {{911, 1, 2, {21}}}},
        {"arp unfilter vm-", "", {{911, 0, 2, {60}}}},
        {"arp filter tap5", "", {{911, 1, 2, {55}}}},
        {"arp filter enable", "Couldn't get the ltl from intf: enable\n", {}},
        {"pvlan add distributed-mac 100 101 00:11:22:33:44:55",
         "",
         {{623, 0, 3, {}}, {17, 1100, 2, {0, 101, 0, 0, 0x33221100, 0x00055544, 0, 0, 0}}}},
        {"pvlan del distributed-mac 100 00:11:22:33:44:55",
         "",
         {{623, 0, 3, {}}, {18, 1100, 2, {0, 0, 0, 0, 0x33221100, 0x00005544, 1, 0, 100}}}},
    };
    for (const row &r : rows) {
        dpfake_clear();
        EXPECT_EQ(run(r.line), r.out) << r.line;
        std::vector<dpfake_call> calls = sent();
        ASSERT_EQ(calls.size(), r.calls.size()) << r.line;
        for (size_t i = 0; i < calls.size(); i++) {
            const want_call &w = r.calls[i];
            EXPECT_EQ(calls[i].opcode, w.op) << r.line;
            EXPECT_EQ(calls[i].ident, w.key) << r.line;
            EXPECT_EQ(calls[i].flags1, w.flags) << r.line;
            for (size_t k = 0; k < w.words.size(); k++)
                EXPECT_EQ(get32(calls[i].in, 4 * k), w.words[k]) << r.line << ": word " << k;
        }
    }
}

// The records whose size or layout the words above do not show.
TEST_F(HswsetHandlers, RecordSizesAndNamedFields)
{
    struct row {
        const char *line;
        uint16_t op;
        uint32_t len;
    };
    const row rows[] = {
        {"mtu 1500 ltl 20", 430, 4},
        {"system-vlan 10 ltl 60", 426, 8},
        {"clear port-drops", 276, 8},
        {"iscsi pinning 61 20", 491, 7},
        {"hostprof iscsipinning 1-2, 3-4", 607, 132},
        {"arp add 10 1.2.3.4 00:11:22:33:44:55", 420, 28},
        {"arp resolve 5 10.0.0.1", 599, 56},
        {"arp proxy del 10 1.2.3.4", 621, 180},
        {"pvlan add distributed-mac 100 101 00:11:22:33:44:55", 17, 44},
        {"delete bd-name bd1 entries 5", 629, 180},
    };
    for (const row &r : rows) {
        dpfake_clear();
        run(r.line);
        auto calls = dpfake_calls_of(r.op);
        ASSERT_EQ(calls.size(), 1u) << r.line;
        EXPECT_EQ(calls[0].len1, r.len) << r.line;
    }
    // The iSCSI request: the uplink, kind 3, two zero bytes.
    dpfake_clear();
    run("iscsi pinning 61 20");
    EXPECT_EQ(dpfake_calls_of(491)[0].in, (std::vector<uint8_t>{20, 0, 0, 0, 3, 0, 0}));
    // The host profile's pairs: vmknic bytes at 4, vmnic bytes at 68; a
    // number above 255 is refused rather than cut to its low byte.
    dpfake_clear();
    run("hostprof iscsipinning 1-2, 3-4");
    auto hp = dpfake_calls_of(607)[0].in;
    EXPECT_EQ(get32(hp, 0), 2u);
    EXPECT_EQ(hp[4], 1);
    EXPECT_EQ(hp[5], 3);
    EXPECT_EQ(hp[68], 2);
    EXPECT_EQ(hp[69], 4);
    dpfake_clear();
    EXPECT_EQ(run("hostprof iscsipinning 1-258"), "Failed to convert to integer\n");
    EXPECT_TRUE(dpfake_calls_of(607).empty());
    // The iSCSI NIC name: the whole text in a 64-byte field, counted 64;
    // 63 characters go, 64 do not.
    dpfake_clear();
    run("iscsi nic vmnic2 vmnic3");
    auto nic = dpfake_calls_of(490);
    ASSERT_EQ(nic.size(), 1u);
    EXPECT_EQ(nic[0].flags1, 6);
    EXPECT_EQ(nic[0].elements1, 64u);
    EXPECT_EQ(std::string((const char *)nic[0].in.data()), "vmnic2 vmnic3");
    dpfake_clear();
    EXPECT_EQ(run("clear iscsi nic " + std::string(63, 'n')), "");
    EXPECT_EQ(dpfake_calls_of(567).size(), 1u);
    EXPECT_EQ(run("iscsi nic " + std::string(64, 'n')), "vmnic argument missing or incorrect\n");
    EXPECT_TRUE(dpfake_calls_of(490).empty());
    // The domain name at byte 44 of the name query.
    dpfake_clear();
    run("delete bd-name bd1 entries 5");
    EXPECT_EQ(std::string((const char *)dpfake_calls_of(629)[0].in.data() + 44), "bd1");
    // The private-VLAN query by software domain: the primary VLAN at 36,
    // and the entry's flags byte 5 at 22.
    dpfake_clear();
    run("pvlan add distributed-mac 100 101 00:11:22:33:44:55");
    EXPECT_EQ(get32(dpfake_calls_of(623)[0].in, 36), 100u);
    EXPECT_EQ(dpfake_calls_of(17)[0].in[22], 5);
}

// The handlers' debug lines, on when the settings' flag byte has its debug
// bit (off by default), printed with the debug log file on.
TEST_F(HswsetHandlers, DebugLinesFollowTheSettingsFlag)
{
    EXPECT_EQ(qk_debug_print_hsw_sets, 0x87u);
    const uint32_t saved = qk_debug_print_hsw_sets;
    qk_debug_print_hsw_sets |= 0x10;
    qk_debug_log_file = 1;
    std::string out = run("system-vlan 10 ltl 60") + run("desig sub-group 3 ltl 1041") + run("stun rate 999") +
                      run("tracking vlan 5 ltl 1042") + run("arp resolve 5 10.0.0.1");
    qk_debug_print_hsw_sets = saved;
    qk_debug_log_file = 0;
    for (const char *line : {"vlan=10\n", "ltl=60\n", "hswset_pc_desig_sg: sgid=3\n", "hswset_pc_desig_sg: ltl=1041\n",
                             "rate: 999\n", "hswset_beacon_set_vlan: ltl=1042\n", "ip:167772161 "})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
    EXPECT_EQ(run("system-vlan 10 ltl 60"), "");
}

// The ARP filter's switch (row 23), which the table never reaches: row 21
// takes every "arp filter" line first.
TEST_F(HswsetHandlers, ArpFilterSwitch)
{
    auto direct = [](const char *arg) {
        std::string a = arg;
        testing::internal::CaptureStdout();
        hswset_arp_filter_cfg(a.data());
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        size_t at = out.find(": ");
        return at == std::string::npos ? out : out.substr(at + 2);
    };
    EXPECT_EQ(direct("enable"), "");
    EXPECT_EQ(direct("disable"), "");
    auto calls = dpfake_calls_of(912);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].ident, 1u);
    EXPECT_EQ(calls[1].ident, 0u);
    EXPECT_EQ(calls[0].flags1, 16);
    EXPECT_EQ(direct("maybe"), "Unknown action: maybe");
    EXPECT_EQ(dpfake_calls_of(912).size(), 2u);
}

// The interface name of the filter commands: the first port, in LTL order,
// whose device name begins with it, else the name formula.
TEST_F(HswsetHandlers, InterfaceNamesToLtl)
{
    struct row {
        const char *name;
        uint32_t ltl;
    };
    const row rows[] = {
        {"vmnic1", 21},  {"vmnic2", 20},  {"vm", 20},  {"vm-", 60},         {"vmnic5", 23},  {"vmnic31", 49}, {"vmnic32", 0},
        {"vmnic40", 0},  {"eth0", 18},    {"tap5", 55},       {"tap989", 1039}, {"tap990", 0},  {"veth7", 57},
        {"aipc", 2},     {"inband", 1},   {"INBAND", 1},      {"span", 3},      {"l25", 13},    {"l2x", 0},
        {"inband-ps", 5}, {"vmnicx", 0}, {"nosuch", 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(cbridge_ifname_to_ltl(r.name), r.ltl) << r.name;
    EXPECT_EQ(cbridge_ifname_to_ltl(nullptr), 0u);
    // The walk asks each port's record, from -1 on.
    dpfake_clear();
    cbridge_ifname_to_ltl("vm-a");
    auto walk = dpfake_calls_of(25);
    ASSERT_FALSE(walk.empty());
    EXPECT_EQ(walk[0].ident, 0xFFFFFFFFu);
}

// The rows the supervisor's remote command line may run; a row it may not
// run is refused there and sends nothing.
TEST_F(HswsetHandlers, RemoteRowsOnly)
{
    std::string b = "mtu 1500 ltl 20";
    testing::internal::CaptureStdout();
    qkcmd_parse_single(hswset_cmd_list, b.data(), (int)b.size(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dpfake_calls_of(430).empty());
    b = "port-mode access native-vlan 20 ltl 50";
    testing::internal::CaptureStdout();
    qkcmd_parse_single(hswset_cmd_list, b.data(), (int)b.size(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dpfake_calls_of(556).size(), 1u);
}

}  // namespace
