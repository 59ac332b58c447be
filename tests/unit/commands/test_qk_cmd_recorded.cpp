// The shows whose data-path operations have no subsystem on the running host
// yet, against recorded replies: a data path in-process that answers them
// with fixed records laid out as the operations give them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpa_call.h"
#include "dpfake.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_cmd_card_info.h"
#include "hsw_pkt_display.h"
#include "qk_cmd_dfw_flows.h"
#include "qk_cmd_heap.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_igmp.h"
#include "qk_cmd_port_misc.h"
#include "qk_cmd_useg_ports.h"
#include "qk_log.h"
#include "vmk/vmk_module.h"

namespace {

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }
void put64(std::vector<uint8_t> &b, size_t off, uint64_t v) { memcpy(b.data() + off, &v, 8); }

// Queuing state toggled by operation 475.
bool queuing;
// Ports 20-22 with service paths 5-7 on operations 25 and 44.
bool svc_ports;
// The nodes of svc_ports without the ports.
bool svc_no_ports;

// Ports 20-22 on paths 5 (nodes 3, 0 and 9), 6 (none) and 7 (not valid);
// node 3 configured on hardware BD 12 (software BD 4012), node 9 not.
uint32_t answer_svc(const dpfake_call &c, std::vector<uint8_t> &b1, bool *handled)
{
    *handled = true;
    switch (c.opcode) {
    case 25: {
        int32_t prev = (int32_t)c.ident;
        if (prev >= 22 || svc_no_ports)
            return 3;
        put32(b1, 0, prev < 20 ? 20 : prev + 1);
        return 0;
    }
    case 44: {
        uint32_t ltl = c.ident & 0xFFFFFF;
        std::fill(b1.begin(), b1.end(), 0);
        put32(b1, 0, ltl);
        b1[25] = ltl == 22 ? 1 : 2;  // 22 is no virtual port
        b1[32] = 10;  // native VLAN 10: in use
        b1[780] = (uint8_t)(ltl - 15);  // service-path id
        return 0;
    }
    case 707:
        if (c.ident == 6)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        b1[0] = c.ident == 5;
        b1[2] = 4;
        for (uint32_t k = 0; k < 4; k++) {
            b1[8 + 16 * k] = (uint8_t)(k == 0 ? 3 : k == 1 ? 0 : k == 2 ? 9 : 4);
            put32(b1, 8 + 16 * k + 8, k + 1);
            put32(b1, 8 + 16 * k + 12, 40 + k);
        }
        return 0;
    case 459:
        if (c.ident != 3 && c.ident != 9 && c.ident != 4)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        if (c.ident == 4) {  // over layer 3, its alternative MAC set, no MTU
            b1[0] = 1;
            const uint8_t ip[4] = {10, 9, 8, 4};
            memcpy(b1.data() + 4, ip, 4);
            for (int i = 0; i < 6; i++) {
                b1[10 + i] = (uint8_t)(0xc0 + i);
                b1[16 + i] = (uint8_t)(0xd0 + i);
            }
            b1[22] = 13;
            b1[25] = 1;
            b1[27] = 1;
            b1[28] = 0x0b;
            b1[29] = 1;
        }
        if (c.ident == 3) {
            b1[0] = 1;
            const uint8_t ip[4] = {10, 9, 8, 7};
            memcpy(b1.data() + 4, ip, 4);
            b1[8] = 0xdc;  // MTU 1500
            b1[9] = 0x05;
            b1[22] = 12;
            for (int i = 0; i < 6; i++)
                b1[16 + i] = (uint8_t)(0xa0 + i);
            b1[27] = 2;
            b1[28] = 0x06;
        }
        return 0;
    case 48:
        if (c.ident != 12)
            return 2;
        put32(b1, 36, 4012);
        return 0;
    default:
        *handled = false;
        return 0;
    }
}

uint32_t answer(const dpfake_call &c, std::vector<uint8_t> &b1, std::vector<uint8_t> &, bool *handled)
{
    if (svc_ports) {
        uint32_t st = answer_svc(c, b1, handled);
        if (*handled)
            return st;
    }
    *handled = true;
    switch (c.opcode) {
    case 1087: {  // LTL 60's flows: all (3), FTP pairs (4)
        auto flow = [&](uint32_t k, uint16_t flags, uint32_t ec, uint32_t ts, uint32_t now, uint32_t sip, uint16_t sp,
                        uint16_t dp, uint8_t proto) {
            uint8_t *r = b1.data() + 32 + 48 * k;
            memcpy(r, &flags, 2);
            memcpy(r + 12, &ec, 4);
            memcpy(r + 20, &ts, 4);
            memcpy(r + 24, &now, 4);
            memcpy(r + 32, &sip, 4);
            uint32_t dip = sip ? sip + 1 : 0;
            memcpy(r + 36, &dip, 4);
            memcpy(r + 40, &sp, 2);
            memcpy(r + 42, &dp, 2);
            r[44] = proto;
        };
        if (c.ident != 60)
            return 1;
        b1[24] = 0;
        if (b1[4] == 3) {
            flow(0, 3, 1, 100, 400, 0x0a000001, 1000, 80, 6);
            flow(1, 0x83, 0, 0, 0, 0x0a000009, 1, 2, 6);  // deleted
            flow(2, 12, 0, 60, 50, 0x0a000003, 7, 9, 1);
            flow(3, 8, 0, 5, 5, 0x0a000005, 53, 53, 17);
            b1[26] = 4;
        } else {
            flow(0, 0x103, 0, 0, 0, 0x0a000001, 1000, 21, 6);
            flow(1, 7, 0, 0, 0, 0, 0, 0, 6);  // no data connection yet
            b1[26] = 2;
        }
        return 0;
    }
    case 1090:  // LTL 60: globals (action 0), two worker threads (action 8); 21 none
        if (c.ident != 60 && c.ident != 20 && c.ident != 22)
            return 1;
        b1[0] = 2;
        put32(b1, 4, 300);
        b1[12] = 1;
        put32(b1, 16, 250);
        put32(b1, 516, 4444);
        put32(b1, 520, 17);
        if (b1[20] == 8) {
            for (uint32_t k = 0; k < 2; k++) {
                uint8_t *t = b1.data() + 36 + 24 * k;
                uint32_t run = 9 + k, mod = 77, ltl = 60;
                int16_t id = (int16_t)(5 + k);
                uint16_t st = (uint16_t)(1 + k);
                memcpy(t, &run, 4);
                memcpy(t + 4, &id, 2);
                memcpy(t + 8, &mod, 4);
                memcpy(t + 12, &ltl, 4);
                t[16] = k == 0 ? 1 : 2;  // any type but 1 reads
                memcpy(t + 18, &st, 2);
            }
            put32(b1, 512, 2);
        }
        return 0;
    case 1105:
        return 0;
    case 1104:  // counter k of LTL 60 is k + 1
        if (c.ident != 60)
            return 1;
        for (uint32_t k = 0; k < 19; k++)
            put64(b1, 8 * k, k + 1);
        return 0;
    case 1131:  // state k: 10 k flows
        for (uint32_t k = 0; k < 9; k++)
            put64(b1, 8 * k, 10 * k);
        return 0;
    case 1106: {  // virtual ports 50-53 after the key
        static const struct {
            uint32_t ltl;
            uint64_t table;
            uint32_t ip;
            uint8_t res, state;
        } ports[] = {{50, 7, 0x0a000005, 1, 0}, {51, 0, 0, 0, 0}, {52, 7, 0x0a000007, 1, 0x08}, {53, 9, 0x0a000006, 0, 0x10}};
        for (const auto &p : ports) {
            if (p.ltl <= c.ident)
                continue;
            std::fill(b1.begin(), b1.end(), 0);
            put64(b1, 0, p.table);
            put32(b1, 8, p.ltl);
            put32(b1, 12, p.ip);
            b1[16] = p.res;
            b1[17] = p.state;
            const uint8_t mac[6] = {0x00, 0x50, 0x56, 0, 0, (uint8_t)(p.ltl - 49)};
            memcpy(b1.data() + 18, mac, 6);
            return 0;
        }
        return 3;
    }
    case 350: {  // virtual service domains 3 and 9
        uint32_t id = c.ident == 0 ? 3 : c.ident == 3 ? 9 : 0;
        if (!id)
            return 3;
        std::fill(b1.begin(), b1.end(), 0);
        b1[0] = (uint8_t)id;
        put32(b1, 2, 60 + id);
        put32(b1, 6, 70 + id);
        b1[10] = id == 3;  // drop
        b1[11] = 1;        // enabled
        b1[12] = id == 3 ? 2 : 0;
        put32(b1, 13, 51);
        put32(b1, 17, 52);
        return 0;
    }
    case 947:  // storm rates of LTL 20
        if (c.ident != 20)
            return 2;
        put64(b1, 0, 1000);
        put64(b1, 8, 50);
        put64(b1, 16, 10);
        put32(b1, 24, 1);
        put32(b1, 28, 3);
        put32(b1, 32, 2);
        return 0;
    case 1039:  // no switch opaque data
        return 0xFFFFFFFFu;
    case 856:
        put32(b1, 0, 4096);
        return 0;
    case 692:
        put32(b1, 0, 21);
        return 0;
    case 691: {  // two L3 interfaces
        uint32_t pos;
        memcpy(&pos, b1.data(), 4);
        if (pos >= 2)
            return 3;
        put32(b1, 0, pos + 1);
        put32(b1, 4, 20 + pos);
        const uint8_t ip[4] = {10, 1, 2, (uint8_t)(3 + pos)};
        memcpy(b1.data() + 8, ip, 4);
        return 0;
    }
    case 1044: {  // node 16 only has a pool
        uint32_t node;
        memcpy(&node, b1.data(), 4);
        if (node != 16)
            return 2;
        put32(b1, 4, 5);
        put32(b1, 8, 1);
        put32(b1, 12, 2);
        put32(b1, 16, 9);
        return 0;
    }
    case 1043:
        for (uint32_t i = 0; i < 6; i++)
            put32(b1, 4 * i, i + 1);
        return 0;
    case 475:
        queuing = !queuing;
        return queuing ? 0 : 1;
    case 461:
    case 462:
        return 0;
    case 463:
        return c.ident == 18 ? 0 : 4;
    case 916:
        return 0;
    case 157:  // IGMP snooping taken on VLAN 100 only
        return c.ident == 100 ? 0 : 1;
    default:
        return 2;
    }
}

class CmdRecorded : public ::testing::Test {
protected:
    vmk_ModuleID mod = VMK_INVALID_MODULE_ID;
    void SetUp() override
    {
        queuing = true;
        svc_ports = false;
        svc_no_ports = false;
        mod = hsw_module_create("dpfake_cmds");
        ASSERT_NE(mod, VMK_INVALID_MODULE_ID);
        dpfake_config cfg;
        cfg.answer = answer;
        ASSERT_EQ(dpfake_register(mod, cfg), 0);
        ASSERT_GE(qk_platform_open(), 0);
    }
    void TearDown() override
    {
        qk_platform_close();
        qk_dpa_call_fd = -1;
        dpfake_unregister();
        hsw_module_destroy(mod);
    }
    static std::string run(int (*fn)(char *), const char *args = nullptr, int *rc = nullptr)
    {
        std::string a = args ? args : "";
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        int r = fn(args ? a.data() : nullptr);
        if (rc)
            *rc = r;
        std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    }
};

TEST_F(CmdRecorded, ServiceDomainsAndTextDumps)
{
    EXPECT_EQ(run(qk_vsim_show_vsds), " ID  Def_Act ILTL  OLTL  NMLTL  State    Member LTLs\n"
                                      "  3   DROP    63    73     2     ENA\t51,52\n"
                                      "  9   FRWD    69    79     0     ENA\t\n");
    // Separators end lines (two in a row give an empty one); 200 characters
    // come out as 80, 80 and 40; a last line without separator is printed.
    const std::string text = std::string("line one\r\nline two\n\0", 20) + std::string(200, 'x');
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    qk_cmd_od_dump("Switch Opaque Data", (const unsigned char *)text.data(), (int)text.size());
    std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = nullptr;
    EXPECT_EQ(out, "Switch Opaque Data\nline one\n\nline two\n\n" + std::string(80, 'x') + "\n" +
                       std::string(80, 'x') + "\n" + std::string(40, 'x') + "\n");
    // The data path answers without switch opaque data with a failure.
    EXPECT_EQ(run(qk_sod_dump), "Failed to get sod\n");
}

TEST_F(CmdRecorded, PortRatesHeadroomAndServiceInterfaces)
{
    EXPECT_EQ(run(qk_show_storm_rate, "20"), "\n LTL     Bcast     Mcast       UUcast\n"
                                             "-------------------------------------------\n"
                                             "   20   1000pps      50%       10bps\n");
    EXPECT_EQ(run(qk_show_storm_rate, "21"), "");
    EXPECT_EQ(run(qk_show_headroom, "0x12"), "Headroom for ltl 18 is (4096)\n");
    EXPECT_EQ(run(qk_vns_sdp_dump_interface_table),
              "LTL           IP\n(* Interface on which health probes are sent)\n" + std::string(45, '-') +
                  "\n 20        10.1.2.3\n 21        10.1.2.4 *\n");
    EXPECT_EQ(run(qk_vns_sdp_mac_refresh_timer, "300"), "");
}

// The firewall's flow listings and counter tables as the data path answers
// them: deleted flows passed over, the state and protocol names, the age in
// signed arithmetic, the FTP pairs, the counters in their columns.
TEST_F(CmdRecorded, FirewallFlowsAndCounters)
{
    EXPECT_EQ(run(qk_show_dfwflow_port, "60"),
              "Get DFWFLOW Table for ltl: 60\n"
              "\n   SIP                DIP              SP      DP     PRO     State             Age\n"
              "10.0.0.1           10.0.0.2            1000     80    TCP        ESTABLISHED    330\n"
              "10.0.0.3           10.0.0.4               7      9  unknown        STATE_ERROR     -1\n"
              "10.0.0.5           10.0.0.6              53     53    UDP          STATE_END      0\n"
              "\n\tNumber of Flows: 3\n");
    EXPECT_EQ(run(qk_show_dfwflow_ftp_port, "60"),
              "Get DFWFLOW Table for ltl: 60\n"
              "\n   SIP                DIP              SP      DP     PRO     State              FTP\n"
              "10.0.0.1           10.0.0.2            1000     21    TCP  ESTABLISHED           Control\n"
              "-                  -                      -      -      -  -                      Data\n"
              "\n\tNumber of Flows: 1\n");
    int rc = 0;
    EXPECT_EQ(run(qk_show_dfwflow_port, "61", &rc), "Get DFWFLOW Table for ltl: 61\n"
                                                    "\n   SIP                DIP              SP      DP     PRO     "
                                                    "State             Age\nFailed to get DFW Entry\n");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(run(qk_show_dfwflow_port, "60 70"),
              "Too many parameters to the command.\nUsage: hswcmd show dfwflows ltl <ltl> \n");
    EXPECT_EQ(run(qk_show_dfwflow_port), "No valid parameters specified.\nUsage: hswcmd show dfwflows ltl <ltl> \n");
    // The internal lists: every record with its mark; the active count
    // leaves the deleted one out.
    const std::string internal = run(qk_show_dfwflow_internal_port, "60");
    for (const char *part : {"ACTIVE LIST:\n", "\n\tNumber of Active Flows: 3\n", " D     0  10.0.0.9", " V     0  10.0.0.1",
                             "ESTABLISHED-FREE LIST:\n", " DV     0  10.0.0.1", "\n\tNumber of Established-Free Flows: 2\n",
                             "FREE LIST:\n", "\n\tNumber of Deleted Flows: 2\n"})
        EXPECT_NE(internal.find(part), std::string::npos) << part << " in " << internal;
    auto tail = [](const std::string &out, int lines) {
        size_t at = out.size();
        for (int i = 0; i <= lines && at != std::string::npos && at > 0; i++)
            at = out.rfind('\n', at - 1);
        return out.substr(at == std::string::npos ? 0 : at + 1);
    };
    EXPECT_EQ(tail(run(qk_show_dfwflow_port_drop_stats, "60"), 1),
              " 60          8       14       9      15      10      16      11      17      12      18      13      19\n");
    EXPECT_EQ(tail(run(qk_show_dfwflow_connect_stats, "60"), 1),
              " 60         1       2       3          4           5             6        7\n");
    EXPECT_EQ(tail(run(qk_show_dfwflow_session_stats, "60"), 1),
              " 60         0      10       20         30       40          50       60       70      80\n");
    // An uplink has no row; an LTL past 1047 is refused after the headers.
    EXPECT_EQ(tail(run(qk_show_dfwflow_session_stats, "20"), 1),
              "---   ------- ------- -------- ---------- -------- ----------- -------- -------- -------\n");
    EXPECT_EQ(tail(run(qk_show_dfwflow_port_drop_stats, "2000", &rc), 1), "Invalid ltl\n");
    EXPECT_EQ(rc, -1);
    // The walk's totals: the session table's own closing line.
    EXPECT_EQ(tail(run(qk_show_dfwflow_session_stats), 2),
              "----- ------- ------- -------- ---------- -------- ----------- -------- -------- -------\n"
              "Total       0       0        0          0        0           0        0        0       0\n");
}

// A port's firewall globals and its worker threads (action 8).
TEST_F(CmdRecorded, FirewallGlobalsAndThreads)
{
    EXPECT_EQ(run(qk_show_dfwflow_port_globals, "60"), "Show DFW Port: 60 GLobals\n"
                                                       "\tDFW Feature Enable: LEARN_ONLY\n"
                                                       "\tDFW Total Flows   : 300\n"
                                                       "\tDFW Current Time  : 4444\n"
                                                       "\tDFW Port Init     : 1\n"
                                                       "\tDFW Port Flows    : 250\n"
                                                       "\tDFW Free Flows    : 17\n");
    EXPECT_EQ(run(qk_show_dfwflow_port_globals, "61"), "Failed to get DFW Globals\n");
    EXPECT_EQ(run(qk_show_dfw_threads, "60"), "Show DFW Thread Info for LTL: 60\n"
                                              "\tDFW Feature Enable: 2\n"
                                              "\tDFW Total Flows   : 300\n"
                                              "\tDFW Port Init     : 1\n"
                                              "\tDFW Port Flows    : 250\n"
                                              "\tDFW Total Threads : 2\n"
                                              "\n\t\t\tModule-ID : 77\n\t\t\tThread-ID   : 5\n\t\t\tRun         : 9\n"
                                              "\t\t\tType        : WRITE\n\t\t\tStatus      : 1\n\t\t\tLTL         : 60\n"
                                              "\n\t\t\tModule-ID : 77\n\t\t\tThread-ID   : 6\n\t\t\tRun         : 10\n"
                                              "\t\t\tType        : READ\n\t\t\tStatus      : 2\n\t\t\tLTL         : 60\n");
    auto calls = dpfake_calls_of(1090);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().in[20], 8);
    EXPECT_EQ(run(qk_stop_dfw_threads, "60"), "Stop DFW Threads for LTL: 60\nStopped DFW Threads\n");
    EXPECT_EQ(dpfake_calls_of(1090).back().in[20], 7);
    EXPECT_EQ(run(qk_stop_dfw_threads, "61"), "Stop DFW Threads for LTL: 61\nFailed to Stop DFW Threads\n");
    // The one-LTL prologue's usage lines.
    struct usage_row {
        int (*fn)(char *);
        const char *usage;
    };
    const usage_row usages[] = {{qk_show_dfwflow_internal_port, "Usage: hswcmd show dfwflows internal ltl <ltl> \n"},
                                {qk_show_dfwflow_ftp_port, "Usage: hswcmd show dfwflows ltl <ltl> \n"},
                                {qk_show_dfwflow_port_globals, "Usage: show dfw globals ltl <ltl> \n"},
                                {qk_show_dfw_threads, "Usage: show dfw threads ltl <ltl> \n"},
                                {qk_stop_dfw_threads, "Usage: hswcmd stop dfw threads ltl <ltl> \n"}};
    for (const usage_row &u : usages) {
        EXPECT_EQ(run(u.fn), std::string("No valid parameters specified.\n") + u.usage);
        EXPECT_EQ(run(u.fn, "60 70"), std::string("Too many parameters to the command.\n") + u.usage);
    }
    // The interfaces: virtual ports only, a port without globals said.
    svc_ports = true;
    EXPECT_EQ(run(qk_show_dfwflow_interfaces), "DFW Port Configuration:\n"
                                               "  LTL     INIT   NUM-FLOWS   POD-SIZE\n"
                                               "   20        1         250          0\n"
                                               "Failed to get DFW configuration for LTL 21\n");
    // Clearing: one port as asked (an uplink too), without a port every
    // virtual port only.
    dpfake_clear();
    EXPECT_EQ(run(qk_clear_dfwflow_intf_stats, "20"), "");
    EXPECT_EQ(run(qk_clear_dfwflow_intf_stats), "");
    auto clears = dpfake_calls_of(1105);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].ident, 20u);
    EXPECT_EQ(clears[0].len1, 4u);
}

// The micro-segmentation listings: ports with a table, the unresolved ones
// starred in the full listing and alone in the other; a port back in its
// attach group in neither.
TEST_F(CmdRecorded, MicroSegmentationListings)
{
    auto listing = [](int all) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(qk_show_useg(all), 0);
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    };
    const std::string head = " LTL        TableId             Last IP             Mac       \n" + std::string(62, '-') + "\n";
    EXPECT_EQ(listing(1), head + "*  50  7         10.0.0.5  00:50:56:00:00:01\n"
                                 "  53  9         10.0.0.6  00:50:56:00:00:04\n"
                                 "\n * indicates unresolved\n");
    EXPECT_EQ(listing(0), head + "  50  7         10.0.0.5  00:50:56:00:00:01\n");
    // Each call's key is the LTL the one before returned.
    dpfake_clear();
    listing(0);
    auto calls = dpfake_calls_of(1106);
    ASSERT_EQ(calls.size(), 5u);
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(calls[i].ident, i == 0 ? 0u : 49 + i);
}

// The service-domain listing's debug lines follow the dump handlers' flag
// byte, not the main table's.
TEST_F(CmdRecorded, ServiceDomainDebugLinesFollowTheDumpFlag)
{
    svc_ports = true;
    EXPECT_EQ(qk_debug_print_qkdump, 0x87u);
    auto listing = [] {
        testing::internal::CaptureStdout();
        run(qk_vsim_show_vsd_ports);
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    };
    qk_debug_log_file = 1;
    qk_debug_print_hsw_cmds |= 0x10;
    EXPECT_EQ(listing().find("qkvsim: skipping vsd default port"), std::string::npos);
    qk_debug_print_hsw_cmds &= ~0x10u;
    qk_debug_print_qkdump |= 0x10;
    EXPECT_NE(listing().find("qkvsim: skipping vsd default port"), std::string::npos);
    // The same text through the sink while the debug log file is on.
    EXPECT_NE(run(qk_vsim_show_vsd_ports).find("qkvsim: skipping vsd default port"), std::string::npos);
    qk_debug_log_file = 0;
    EXPECT_EQ(run(qk_vsim_show_vsd_ports).find("qkvsim"), std::string::npos);
    qk_debug_print_qkdump &= ~0x10u;
}

// The service nodes with the ports whose paths name them, and each port's
// path's nodes; paths that do not read are said and passed over.
TEST_F(CmdRecorded, ServiceNodesAndPortPaths)
{
    svc_ports = true;
    // Node 4 is reached over layer 3 (SWBD 0, no domain lookup) and shows
    // its alternative MAC with a star and bits 1 and 3 of its bitmap.
    const std::string nodes = "  VSN#  SWBD               IP                MAC  LTLs VER     VER-BITMAP\n"
                              "     3  4012         10.9.8.7  a0:a1:a2:a3:a4:a5     1   2            1,2\n"
                              "     4     0         10.9.8.4  c0:c1:c2:c3:c4:c5*    1   1            1,3\n";
    EXPECT_EQ(run(qk_vns_sdp_dump_vsn_table),
              "ERROR: invalid svc_tbl_indx, ii 1 svcpathtable_index 5\n"
              "SDP-SVCPATHINFO: svcpath not found, indx 6SDP-SVCPATHINFO: svcpath not valid, indx 7" +
                  nodes + "ERROR: 1 ports refer to VSN 9, which not exist\n");
    EXPECT_EQ(run(qk_vns_sdp_cfg), "   LTL  PATH   VSN  SWBD               IP  P-TYPE  P-ID  MTU\n"
                                   "    20     5     3  4012         10.9.8.7       1    40  1500\n"
                                   "SDP-VSNINFO: vsn not found, indx 0SDP-VSNINFO: vsn not configured, indx 9"
                                   "    20     5     4     0         10.9.8.4       4    43  NA\n"
                                   "SDP-VSNINFO: svcpath not found, indx 6SDP-VSNINFO: svcpath not valid, indx 7");
    // With "unused" (a prefix), configured nodes no path names are listed
    // with no ports; without it, none.
    svc_no_ports = true;
    EXPECT_EQ(run(qk_vns_sdp_dump_vsn_table, "unusedx"),
              "  VSN#  SWBD               IP                MAC  LTLs VER     VER-BITMAP\n"
              "     3  4012         10.9.8.7  a0:a1:a2:a3:a4:a5     0   2            1,2\n"
              "     4     0         10.9.8.4  c0:c1:c2:c3:c4:c5*    0   1            1,3\n");
    EXPECT_EQ(run(qk_vns_sdp_dump_vsn_table, "unuse"),
              "  VSN#  SWBD               IP                MAC  LTLs VER     VER-BITMAP\n");
    EXPECT_TRUE(dpfake_calls_of(48).size() >= 1);
    for (const dpfake_call &c : dpfake_calls_of(48))
        EXPECT_NE(c.ident, 13u);
}

TEST_F(CmdRecorded, ResourcePoolsAndQueueTests)
{
    const std::string dashes(52, '-');
    EXPECT_EQ(run(show_respool_class, "0x10"), " NODE-ID  Pool-id   Status   Ref-count   OPS  \n" + dashes +
                                                   "\n  16        5       ACTIVE        2        9 \n");
    EXPECT_EQ(run(show_respool_class, "17"), "");
    EXPECT_EQ(run(show_respool_class), " NODE-ID  Pool-id   Status   Ref-count    OPS  \n" + dashes +
                                           "\n  16        5       ACTIVE        2        9 \n");
    EXPECT_EQ(run(show_respool_global), "\n     Resource Pool Globals \n---------------------------------------\n"
                                        " TQL Pool Count                 3\n"
                                        " Vmware Pool Count              4\n"
                                        " Total adds as of now           2\n"
                                        " Total deletes as of now        1\n"
                                        " Total add failures             5\n"
                                        " Total delete failures          6\n \n");
    const std::string start = "qk_test_respool: start \n";
    EXPECT_EQ(run(qk_test_respool, "4"), start + "args: 4 \nVEV: option is: 4\nQueuing toggled to disabled \n");
    EXPECT_EQ(run(qk_test_respool, "4"), start + "args: 4 \nVEV: option is: 4\nQueuing toggled to enabled \n");
    EXPECT_EQ(run(qk_test_respool, "0 7"), start + "args: 0 7 \nVEV: option is: 0\n"
                                                   "Now add the resource pool for classid: 7 \n"
                                                   "Successfull add/config/activate of resource pool.\n");
    int rc = 0;
    EXPECT_EQ(run(qk_test_respool, "1 18 7 100", &rc),
              start + "args: 1 18 7 100 \nVEV: option is: 1\nError : parameter: queue depth <number> needed\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(run(qk_test_respool, "2 19"), start + "args: 2 19 \nVEV: option is: 2\nfailed to get respool stats (4)\n");
    // The record of option 1 as the data path got it: bandwidth, depth,
    // LTL, class.
    dpfake_clear();
    run(qk_test_respool, "1 18 7 100 64");
    auto calls = dpfake_calls_of(462);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].in.size(), 16u);
    uint32_t w[4];
    memcpy(w, calls[0].in.data(), 16);
    EXPECT_EQ(std::vector<uint32_t>(w, w + 4), (std::vector<uint32_t>{100, 64, 18, 7}));
}

TEST_F(CmdRecorded, IgmpStateIsConfirmedOnlyWhenTaken)
{
    int rc = 1;
    EXPECT_EQ(run(qk_set_igmp_state, "100 enable", &rc), "IGMP Snooping is enabled on VLAN 100.\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(run(qk_set_igmp_state, "100 disabled"), "IGMP Snooping is disabled on VLAN 100.\n");
    // Refusals fail the command.
    EXPECT_EQ(run(qk_set_igmp_state, "200 disable", &rc), "Failed to disable IGMP Snooping on VLAN 200.\n");
    EXPECT_EQ(rc, -1);
    dpfake_clear();
    EXPECT_EQ(run(qk_set_igmp_state, "100 on", &rc), "Invalid option for: \"set igmp <vlan> <enable|disable>\".\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(run(qk_set_igmp_state, "100"), "Invalid option for: \"set igmp <vlan> <enable|disable>\".\n");
    EXPECT_EQ(run(qk_set_igmp_state), "");
    EXPECT_TRUE(dpfake_calls_of(157).empty());
}

// The detailed form's time stamp: the local time and six digits of
// microseconds, zeros in front.
TEST_F(CmdRecorded, DetailedEntryTimeStampHasSixDigitMicroseconds)
{
    std::vector<uint8_t> e(QK_PKTLOG_ENTRY_FIXED + 64, 0);
    put32(e, QK_PE_SECONDS, 1800000000);
    put32(e, QK_PE_MICROSECONDS, 65452);
    char when[32];
    qk_local_ctime(1800000000, when);
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    hsw_pktlog_print_packet_detailed(e.data());
    std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = nullptr;
    EXPECT_NE(out.find("               Timestamp   :  " + std::string(when + 4, 15) + ".065452\n"), std::string::npos)
        << out;
}

}  // namespace
