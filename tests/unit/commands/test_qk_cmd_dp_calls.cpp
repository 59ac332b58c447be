// What handlers of the main command table send to the data path and print
// of its answers, against a data path in-process that records every call:
// the ACL policy-instance counts, the ACL-flow filters, pages and rows, the
// ACL-flow debug counters, the leaf lookups and the leaf-mode table
// helpers, the VXLAN and tunnel records, the proxy-ARP record, the ARP
// inspection counters and the binding table in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpa_call.h"
#include "dpfake.h"
#include "hsw_rcli.h"
#include "qk_cmd_acl.h"
#include "qk_cmd_dhcps.h"
#include "qk_cmd_vleaf.h"
#include "qk_cmd_vtep_print.h"
#include "qk_cmd_vxlan_l3.h"
#include "qk_cmd_vxlan_stats.h"
#include "vmk/vmk_module.h"

namespace {

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }

// Policy-instance lists: list 1 holds two (LTL 50 ingress ACL 7, LTL 51
// egress ACL 8) and list 3 one (LTL 52, ACL 9, direction 5); list 2 none,
// or one whose read fails.
bool list2_fails;
// Installed ACLs counted by operation 306.
uint32_t acls;

// The tunnel's security state byte answered by operation 989.
uint8_t l3sec_state;
// Lookups timed by the ACL-flow counters (counter 19 of operation 668).
uint64_t timed_lookups;

void put16(std::vector<uint8_t> &b, size_t off, uint16_t v) { memcpy(b.data() + off, &v, 2); }
void put64(std::vector<uint8_t> &b, size_t off, uint64_t v) { memcpy(b.data() + off, &v, 8); }

// One logged flow of operation 652's reply (slot i): type, action,
// direction, packets; addresses and ports by type.
void put_flow(std::vector<uint8_t> &b, uint32_t i, uint8_t type, uint8_t action, uint8_t dir, uint64_t packets)
{
    const size_t f = 4 + 52 + 80 * i;
    switch (type) {
    case 1:
    case 3:
        put32(b, f, 0x0A000001);
        put32(b, f + 4, 0x0A000002);
        put16(b, f + 8, 1000);
        put16(b, f + 10, 80);
        put16(b, f + 12, 6);
        put16(b, f + 14, 10);
        put16(b, f + 16, 20);
        break;
    case 2:
        for (int k = 0; k < 16; k++) {
            b[f + k] = (uint8_t)(k == 0 ? 0xfd : k == 15 ? 1 : 0);
            b[f + 16 + k] = (uint8_t)(k == 0 ? 0xfd : k == 15 ? 2 : 0);
        }
        put16(b, f + 32, 5000);
        put16(b, f + 34, 7000);
        put16(b, f + 36, 17);
        break;
    default: {
        const uint8_t macs[12] = {0, 0x50, 0x56, 0x97, 0, 1, 0, 0x50, 0x56, 0x97, 0, 2};
        memcpy(b.data() + f, macs, 12);
        put16(b, f + 12, 0x88b5);
        break;
    }
    }
    b[f + 42] = dir;
    b[f + 43] = action;
    b[f + 44] = type;
    put64(b, f + 48, packets);
}

uint32_t answer(const dpfake_call &c, std::vector<uint8_t> &b1, std::vector<uint8_t> &b2, bool *handled)
{
    *handled = true;
    switch (c.opcode) {
    case 308:
        put32(b1, 0, c.ident == 1 ? 2 : c.ident == 3 || list2_fails ? 1 : 0);
        return 0;
    case 309:
        if (c.ident == 2)
            return 1;
        std::fill(b1.begin(), b1.end(), 0);
        put32(b1, 0, c.ident == 1 ? 50 : 52);
        b1[6] = c.ident == 1 ? 1 : 5;
        put32(b1, 8, c.ident == 1 ? 7 : 9);
        if (c.ident == 1) {
            put32(b1, 13, 51);
            b1[19] = 2;
            put32(b1, 21, 8);
        }
        return 0;
    case 652: {  // two pages: IPv4 and IPv6 flows, then a tag and a MAC flow
        uint32_t more;
        memcpy(&more, c.in.data() + 12 + 48, 4);
        std::fill(b2.begin(), b2.end(), 0);
        put32(b2, 0, 2);
        if (!more) {
            put_flow(b2, 0, 1, 0, 0, 11);
            put_flow(b2, 1, 2, 1, 1, 12);
            b2[4] = 0x42;  // the cookie's key, handed back in the next request
            put32(b2, 4 + 48, 1);
        } else {
            put_flow(b2, 0, 3, 1, 0, 13);
            put_flow(b2, 1, 0, 0, 1, 14);
        }
        return 0;
    }
    case 668:  // ACL-flow counters: 100 and 60 cycles over the timed lookups; buckets 1-8
        std::fill(b1.begin(), b1.end(), 0);
        put64(b1, 8 * 19, timed_lookups);
        put64(b1, 8 * 20, 100);
        put64(b1, 8 * 22, 60);
        for (uint16_t k = 0; k < 8; k++)
            put16(b1, 192 + 2 * k, (uint16_t)(k + 1));
        return 0;
    case 344: {  // ARP-inspection counters on VLANs 10, 20 and 30, two a reply
        uint32_t want, from;
        memcpy(&want, c.in.data(), 4);
        memcpy(&from, c.in.data() + 4, 4);
        if (c.len1 != 256 || want != 2)
            return 1;
        std::fill(b1.begin(), b1.end(), 0);
        uint32_t n = 0;
        for (uint32_t vlan : {10u, 20u, 30u})
            if (vlan >= from && n < 2) {
                for (uint32_t k = 0; k < 15; k++)
                    put64(b1, 8 + 124 * n + 8 * k, vlan * 100 + k);
                put32(b1, 128 + 124 * n, vlan);
                from = vlan + 1;
                n++;
            }
        put32(b1, 0, n);
        put32(b1, 4, from);
        return 0;
    }
    case 329: {  // seven bindings, three a reply
        uint32_t want, pos;
        memcpy(&want, c.in.data(), 4);
        memcpy(&pos, c.in.data() + 4, 4);
        if (c.len1 != 100 || want != 3 || c.in[12] != 1)
            return 1;
        uint32_t n = pos + 3 <= 7 ? 3 : 7 - pos;
        std::fill(b1.begin() + 13, b1.end(), 0);
        for (uint32_t i = 0; i < n; i++) {
            const size_t e = 13 + 29 * i;
            const uint8_t ip[4] = {10, 0, 0, (uint8_t)(pos + i + 1)};
            memcpy(b1.data() + e, ip, 4);
            put16(b1, e + 4, 10);
            b1[e + 6] = 2;
            b1[e + 11] = (uint8_t)(pos + i + 1);
            put32(b1, e + 12, 50 + pos + i);
            put32(b1, e + 16, 3600);
            b1[e + 24] = i == 0 ? 1 : 2;
        }
        put32(b1, 0, n);
        put32(b1, 4, pos + n);
        put32(b1, 8, 7 - (pos + n));
        return 0;
    }
    case 306:
        put32(b1, 0, acls);
        return 0;
    case 307: {  // ACL 1 IPv4 with statistics, 2 MAC without, 3 of type 5 with a flag of 7
        std::fill(b1.begin(), b1.end(), 0);
        const struct {
            uint8_t type, stats;
            const char *name;
        } rows[3] = {{0, 1, "web"}, {2, 0, "macs"}, {5, 7, "odd"}};
        for (uint32_t i = 0; i < 3 && 93 * (i + 1) <= b1.size(); i++) {
            const size_t r = 93 * i;
            put32(b1, r, i + 1);
            put32(b1, r + 4, 2);
            put32(b1, r + 8, 3 + i);
            b1[r + 12] = rows[i].type;
            b1[r + 13] = rows[i].stats;
            put16(b1, r + 14, rows[i].stats == 1 ? 9 : 0);
            if (rows[i].stats == 1) {
                put32(b1, r + 16, 40);
                put32(b1, r + 20, 41);
                put32(b1, r + 24, 42);
            }
            memcpy(b1.data() + r + 28, rows[i].name, strlen(rows[i].name));
        }
        return 0;
    }
    case 989:  // l3sec: the state byte, 7 key pushes
        std::fill(b1.begin(), b1.end(), 0);
        b1[0] = l3sec_state;
        put32(b1, 4, 7);
        return 0;
    case 679:  // two segment threads, throttle 64; the clear (key 1) zeroes their counters
        std::fill(b1.begin(), b1.end(), 0);
        put32(b1, 0, 2);
        put32(b1, 4, 64);
        for (uint32_t i = 0; i < 2 && c.ident == 0; i++) {
            put32(b1, 8 + 12 * i, 10 + i);
            put32(b1, 12 + 12 * i, 20 + i);
            put32(b1, 16 + 12 * i, 30 + i);
        }
        return 0;
    case 1023: {  // gateway 10.0.0.1 resolved, client 10.0.0.5 on LTL 60
        std::fill(b1.begin(), b1.end(), 0);
        put32(b1, 0, 0x0A000001);
        put32(b1, 8, 1);
        put32(b1, 12, 30);
        put32(b1, 16, 0x0A000005);
        put32(b1, 20, 100);
        put32(b1, 24, 3001);
        put32(b1, 28, 60);
        put32(b1, 32, 4);
        put32(b1, 36, 5);
        put32(b1, 40, 6);
        const uint8_t last[4] = {10, 0, 0, 9};  // network order
        memcpy(b1.data() + 44, last, 4);
        for (int i = 0; i < 6; i++) {
            b1[48 + i] = (uint8_t)(0xa0 + i);
            b1[56 + i] = (uint8_t)(0xb0 + i);
        }
        return 0;
    }
    case 1066:  // the leaf forwarding state: no handler, as on the running data path
    case 1067:
    case 1068:
    case 1069:
    case 1075:
    case 1077:
    case 1078:
    case 1079:
        return 2;
    default:
        *handled = false;
        return 0;
    }
}

class CmdDpCalls : public ::testing::Test {
protected:
    vmk_ModuleID mod = VMK_INVALID_MODULE_ID;
    void SetUp() override
    {
        mod = hsw_module_create("dpfake_dp_calls");
        ASSERT_NE(mod, VMK_INVALID_MODULE_ID);
        dpfake_config cfg;
        cfg.answer = answer;
        ASSERT_EQ(dpfake_register(mod, cfg), 0);
        ASSERT_GE(qk_platform_open(), 0);
        dpfake_clear();
        list2_fails = false;
        l3sec_state = 0;
        timed_lookups = 0;
        acls = 3;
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

}  // namespace

// Each list's count is asked once, and the rows are read with it.
TEST_F(CmdDpCalls, AclPolicyInstancesCountEachListOnce)
{
    const std::string rows = " 50       7  ingress\n 51       8   egress\n";
    EXPECT_EQ(run(qk_show_acl_pinst), "Number of installed pinsts         : 2\nLTL   Acl-id\tDir\n" + rows);
    EXPECT_EQ(dpfake_calls_of(308).size(), 1u);
    EXPECT_EQ(dpfake_calls_of(309).size(), 1u);
    dpfake_clear();
    const std::string head = "--------------\nLTL   Acl-id\tDir\n";
    // List 2 is empty and the walk goes on; a direction of 5 has no name.
    EXPECT_EQ(run(qk_acl_show_pinst_tbl),
              "Table 1\n" + head + rows + "Table 2\n" + head + "Table 3\n" + head + " 52       9         \n");
    auto counts = dpfake_calls_of(308);
    ASSERT_EQ(counts.size(), 3u);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(counts[i].ident, i + 1);
    EXPECT_EQ(dpfake_calls_of(309).size(), 2u);
    // A failed read of list 2 ends the command after its header.
    list2_fails = true;
    EXPECT_EQ(run(qk_acl_show_pinst_tbl), "Table 1\n" + head + rows + "Table 2\n" + head);
}

// The installed ACLs: type and statistics texts, empty for values without
// one; a count above 1,024 shows the headers only.
TEST_F(CmdDpCalls, InstalledAclsWithTheirCounters)
{
    const std::string head = "AclId RefCnt Type Rules StatId AclName (Stats: Permit/Deny/NoMatch)\n"
                             "----- ------ ---- ----- ------ ------------------------------------\n";
    EXPECT_EQ(run(qk_show_acl), head + "   1     2   IPv4   3      9   web (Enb: 40/41/42)\n"
                                       "   2     2    MAC   4      0   macs (Dis: 0/0/0)\n"
                                       "   3     2          5      0   odd (: 0/0/0)\n");
    for (uint32_t n : {0u, 1025u}) {
        acls = n;
        dpfake_clear();
        EXPECT_EQ(run(qk_show_acl), head) << n;
        EXPECT_TRUE(dpfake_calls_of(307).empty());
    }
    acls = 1024;
    dpfake_clear();
    run(qk_show_acl);
    EXPECT_EQ(dpfake_calls_of(307).size(), 1u);
}

// The words of show aclflows give the request's action and type filters;
// a third word lists nothing.
TEST_F(CmdDpCalls, AclFlowFiltersPagesAndRows)
{
    struct {
        const char *args;
        uint32_t action, type;
    } filters[] = {{nullptr, 2, 4},   {"ip", 0, 1},        {"ipv6", 0, 2},      {"mac", 0, 0},
                   {"ztg", 0, 3},     {"deny", 1, 4},      {"permit", 0, 4},    {"ip deny", 1, 1},
                   {"ipv6 permit", 0, 2}, {"ztg deny", 1, 3}, {"other", 0, 4},  {"mac other", 0, 0}};
    for (const auto &f : filters) {
        SCOPED_TRACE(f.args ? f.args : "(none)");
        dpfake_clear();
        int rc = -9;
        run(qk_show_aclflow_detail, f.args, &rc);
        EXPECT_EQ(rc, 0);
        auto calls = dpfake_calls_of(652);
        ASSERT_EQ(calls.size(), 2u);
        uint32_t req[3];
        memcpy(req, calls[0].in.data(), sizeof req);
        EXPECT_EQ(req[0], f.action);
        EXPECT_EQ(req[1], f.type);
        EXPECT_EQ(req[2], 3000u);
        // The second request carries the first reply's cookie.
        EXPECT_EQ(calls[1].in[12], 0x42);
    }
    dpfake_clear();
    int rc = -9;
    EXPECT_EQ(run(qk_show_aclflow_detail, "ip deny x", &rc),
              "Too many parameters to the command.\nUsage: hswcmd show aclflows [ztg|ip|ipv6|mac] [permit|deny]");
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(dpfake_calls_of(652).empty());

    char line[4][256];
    snprintf(line[0], sizeof line[0], "%-8s %-39s %-39s %7d %7d %5d %5s %5s %11s %6s %llu\n", "", "10.0.0.1", "10.0.0.2",
             1000, 80, 6, "  -  ", "  -  ", "Ingress", "permit", 11ull);
    snprintf(line[1], sizeof line[1], "%-8s%s %s %7d %7d %5d %5s %5s%11s  %6s %llu\n", "",
             "fd00:0000:0000:0000:0000:0000:0000:0001", "fd00:0000:0000:0000:0000:0000:0000:0002", 5000, 7000, 17,
             "  -  ", "  -  ", "Egress", "deny", 12ull);
    snprintf(line[2], sizeof line[2], "%-8s %-39s %-39s %7d %7d %5d %05u %05u %11s %6s %llu\n", "", "10.0.0.1",
             "10.0.0.2", 1000, 80, 6, 10u, 20u, "Ingress", "deny", 13ull);
    snprintf(line[3], sizeof line[3], "%-8s proto %5d srcmac %s dstmac %s%s %s pktstats %llu\n", "", 0x88b5,
             "005056970001", "005056970002", "Egress", "permit", 14ull);
    char head[256];
    snprintf(head, sizeof head, "%-8s %-39s %-39s %-7s %-7s %-5s   %-5s %-5s %-8s %-6s %-5s\n", "If", "SrcIP", "DstIP",
             "SrcPort", "DstPort", "Proto", "SGT", "DGT", "Direction", "Action", "Stats");
    EXPECT_EQ(run(qk_show_aclflow_detail), std::string(head) + line[0] + line[1] + line[2] + line[3]);
}

// The averages divide by the timed lookups (0 without any); the last
// load line sums the buckets of five or more flows.
TEST_F(CmdDpCalls, AclFlowDebugAveragesAndHashLoad)
{
    std::string out = run(qk_show_aclflow_dbgstats);
    EXPECT_NE(out.find("    FlowLookupAvgCycles :  0 \n    FlowLookupMaxCycles :  0 \n"
                       "    FlowProcessAvgCycles:  0 \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ACLFlow HashTable Load \n  0-Entry 1 \n  1-Entry 2 \n  2-Entry 3 \n  3-Entry 4 \n  4-Entry 5 \n"
                       "  Above4  21 \n"),
              std::string::npos)
        << out;
    timed_lookups = 4;
    out = run(qk_show_aclflow_dbgstats);
    EXPECT_NE(out.find("    FlowLookupAvgCycles :  25 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("    FlowProcessAvgCycles:  15 \n"), std::string::npos) << out;
}

// The leaf lookups against a data path without leaf forwarding state: the
// title, then the failure line; argument errors with their usage lines. No
// answer echoes its arguments.
TEST_F(CmdDpCalls, LeafLookupsPrintTheirTitleAndFailure)
{
    struct {
        int (*fn)(char *);
        const char *args, *out;
        int rc;
    } cases[] = {
        {qk_show_vleaffs_bd, "5", "BD Entry for bd: 5\nFailed to get BD Entry\n", 1},
        {qk_show_vleaffs_bd, "5 6", "Too many parameters to the command.\nUsage: hswcmd show vleaf bd <bd_vnid> \n", 1},
        {qk_show_vleaffs_vrf, "7", "VRF Entry for vrf: 7\n", 1},
        {qk_show_vleaffs_port_epg, "60", "EPG Entry for LTL: 60\nFailed to get EPG Entry\n", 1},
        {qk_show_vleaffs_l2_entry, "5 macx 00:11:22:33:44:55",
         "L2 Entry for BD: 5 MAC: 0:11:22:33:44:55\nFailed to get L2 Entry\n", 1},
        {qk_show_vleaffs_l2_entry, "5 mac nomac",
         "Failed to parse mac address\nUsage: hswcmd show vleaf l2 bd <bd_val> mac <xx:xx:xx:xx:xx:xx>\n", 1},
        {qk_show_vleaffs_l3_entry, "3 ip 10.1.2.3", "L3 Entry for VRF: 3 IP: A010203\nFailed to get L3 Entry\n", 1},
        {qk_show_vleaffs_l3_entry, "3 ip 10.1.2",
         "Usage: hswcmd show vleaf l3 vrf <vrf_val> ip <ddd.ddd.ddd.ddd>\n", 1},
        {qk_show_vleaffs_lpm_entry, "3 pr 10.1.2.0",
         "Usage: hswcmd show vleaf lpm <vrf> prefix <ddd.ddd.ddd.ddd> \n", 1},
        {qk_show_vleaffs_lpm_entry, "3 prefix",
         "Too few parameters to the command.\nUsage: hswcmd show vleaf lpm <vrf> prefix <ddd.ddd.ddd.ddd> \n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        int rc = -9;
        EXPECT_EQ(run(c.fn, c.args, &rc), c.out);
        EXPECT_EQ(rc, c.rc);
    }
}

TEST(LeafTables, PinnedUplinkAndVmknicRecords)
{
    qk_vmk_pnic_info_t pnic[QK_VMK_PNIC_ENTRIES] = {};
    for (uint32_t i = 0; i < QK_VMK_PNIC_ENTRIES; i++)
        pnic[i].pnic_ltl = 18 + i;
    pnic[3].vmk_ltl = 60;
    pnic[5].vmk_ltl = 60;
    pnic[31].vmk_ltl = 61;
    EXPECT_EQ(qk_qwpa_vmk_get_pnic_ltl(pnic, 60), 21);
    EXPECT_EQ(qk_qwpa_vmk_get_pnic_ltl(pnic, 61), 49);
    EXPECT_EQ(qk_qwpa_vmk_get_pnic_ltl(pnic, 62), -1);
    EXPECT_EQ(qk_qwpa_vmk_get_pnic_ltl(nullptr, 60), -1);

    qk_vtep_info vteps[QK_VTEP_ENTRIES] = {};
    vteps[0].vmk_ltl = 70;  // the controller's VTEP: not one of the eight
    vteps[1].vmk_ltl = 71;
    vteps[8].vmk_ltl = 78;
    EXPECT_EQ(qk_vovad_is_vmknic(vteps + 1, 71), 1);
    EXPECT_EQ(qk_vovad_is_vmknic(vteps + 1, 78), 1);
    EXPECT_EQ(qk_vovad_is_vmknic(vteps + 1, 70), 0);
    EXPECT_EQ(qk_vovad_is_vmknic(vteps, 78), 0);  // the ninth from record 0
}

TEST_F(CmdDpCalls, TunnelStateThreadsAndProxyArpByField)
{
    const struct {
        uint8_t state;
        const char *name;
    } states[] = {{0, "L3SEC_PUSH_NOT_SENT"}, {1, "L3SEC_PUSH_SENT"}, {2, "L3SEC_PUSH_RESP_RECD"},
                  {3, "UNDEFINED"},           {4, "L3SEC_ON"},        {5, "UNDEFINED"}};
    for (const auto &st : states) {
        l3sec_state = st.state;
        EXPECT_EQ(run(qk_show_l3sec_hswcmd_info), std::string("l3sec state: ") + st.name + "\nl3sec k push cnt: 7\n");
    }
    EXPECT_EQ(run(qk_show_vxlan_threads), "Max packet list size (thread throttle size): 64\n"
                                          "Thread_0 lists in: 10 lists out: 20 queue full: 30\n"
                                          "Thread_1 lists in: 11 lists out: 21 queue full: 31\n");
    dpfake_clear();
    EXPECT_EQ(run(qk_clear_vxlan_threads), "");
    auto calls = dpfake_calls_of(679);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ident, 1u);
    EXPECT_EQ(calls[0].len1, 212u);
    EXPECT_EQ(run(qk_show_parp), "\nGW IP: 10.0.0.1 MAC: a0:a1:a2:a3:a4:a5 Resolved: 1 age: 30\n"
                                 "Client IP: 10.0.0.5 MAC: b0:b1:b2:b3:b4:b5 ltl: 60 encap vlan: 100, internal vlan: 3001\n"
                                 "Probes: 4 Learns: 5 proxy_resps: 6 last_proxied_ip: 10.0.0.9\n\n");
}

// A counter block: eleven counters (offset 40 unshown), the drop reasons by bit.
TEST(VxlanStats, TheCounterBlockByField)
{
    uint32_t b[13];
    for (uint32_t i = 0; i < 13; i++)
        b[i] = 100 + i;
    b[12] = 1u << 0 | 1u << 7 | 1u << 19 | 1u << 20;
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    qk_vxlan_stats_dump(reinterpret_cast<const uint8_t *>(b));
    std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = nullptr;
    EXPECT_EQ(out.rfind("Unicast Encapsulations: 100\nMulticast Encapsulations/HeadEnd Replications: 101\n"
                        "Unicast Decapsulations: 102\nMulticast Decapsulations: 103\nIP Pre-fragmentations: 104\n"
                        "TSO Processed Packets: 105\nICMP Pkt Too Big msgs from upstream: 106\n"
                        "ICMP Pkt Too Big msgs sent to VM: 107\nPackets generated by Head End Replication: 108\n"
                        "Packets dropped during Head End Replication: 109\nDrops: 111\n\nDrop Info:\n"
                        "MTU Exceeded: Y\nGeneric Encap Fail: N\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("\nEncap source IP is one of ours: Y\nUnicast destination encap IP not ours: N\n"),
              std::string::npos);
    EXPECT_EQ(out.size() - out.rfind("QZGW: Not the active VXLAN Gateway: Y\n"),
              strlen("QZGW: Not the active VXLAN Gateway: Y\n"));
    EXPECT_EQ(out.find("110"), std::string::npos);
}

// Two records a call until a reply holds fewer; three bindings a call while
// some remain.
TEST_F(CmdDpCalls, ArpInspectionCountersAndBindingsInPieces)
{
    std::string out = run(qk_dhcps_show_dai_stats);
    EXPECT_EQ(dpfake_calls_of(344).size(), 2u);
    for (uint32_t vlan : {10u, 20u, 30u}) {
        char block[512];
        const unsigned long long b = vlan * 100ull;
        snprintf(block, sizeof block,
                 "\nVlan : %u\n-----------\nARP Req Forwarded  = %llu\nARP Res Forwarded  = %llu\n"
                 "ARP Req Dropped    = %llu\nARP Res Dropped    = %llu\nDHCP Drops         = %llu\n"
                 "DHCP Permits       = %llu\nSMAC Fails-ARP Req = %llu\nSMAC Fails-ARP Res = %llu\n"
                 "DMAC Fails-ARP Res = %llu\nIP Fails-ARP Req   = %llu\nIP Fails-ARP Res   = %llu\n",
                 vlan, b, b + 1, b + 2, b + 3, b + 4, b + 7, b + 10, b + 11, b + 12, b + 13, b + 14);
        EXPECT_NE(out.find(block), std::string::npos) << vlan << "\n" << out;
    }
    EXPECT_EQ(out.find("\nVlan : 30\n"), out.rfind("\nVlan : "));

    out = run(qk_dhcps_show_binding);
    auto calls = dpfake_calls_of(329);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].in[4], 6);  // the position the second reply gave
    EXPECT_EQ(out.rfind("   MacAddress        IpAddress     LeaseSec     Type        VLAN  Local Ltl\n"
                        " 02:00:00:00:00:01   10.0.0.1       3600   Dynamic       10          50\n"
                        " 02:00:00:00:00:02   10.0.0.2       3600   Static       10          51\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find(" 02:00:00:00:00:07   10.0.0.7       3600   Dynamic       10          56\n"), std::string::npos)
        << out;
    size_t rows = 0;
    for (size_t at = out.find(" 02:00"); at != std::string::npos; at = out.find(" 02:00", at + 1))
        rows++;
    EXPECT_EQ(rows, 7u);
}
