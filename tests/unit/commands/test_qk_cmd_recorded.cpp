// The shows whose data-path operations have no subsystem on the running host
// yet, against recorded replies: a data path in-process that answers them
// with fixed records laid out as the operations give them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <hsw/qk_useg_rec.h>

#include "dpa_call.h"
#include "dpfake.h"
#include "hsw_rcli.h"
#include "qk_cmd_card_info.h"
#include "hsw_pkt_display.h"
#include "qk_cmd_heap.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_igmp.h"
#include "qk_cmd_l2.h"
#include "qk_cmd_pc.h"
#include "qk_cmd_port_misc.h"
#include "qk_cmd_span.h"
#include "qk_cmd_vlan_profile.h"
#include "qk_cmd_useg_ports.h"
#include "qk_cmd_useg_tables.h"
#include "vmk/vmk_module.h"

namespace {

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }
void put64(std::vector<uint8_t> &b, size_t off, uint64_t v) { memcpy(b.data() + off, &v, 8); }

// Queuing state toggled by operation 475.
bool queuing;
// Leaf mode with this port-channel mode byte (operations 1033 and 1084);
// -1: not leaf mode.
int leaf_pc_mode = -1;
// Bridge domain 5 (VLAN 100) of the MAC-table listing: a VXLAN segment
// (segment 5000) and its encapsulation (1 native).
bool l2_segment;
uint32_t l2_encap;
// Ports 20-22 with service paths 5-7 on operations 25 and 44.
bool svc_ports;

// Ports 20-22 on paths 5 (nodes 3, 0 and 9), 6 (none) and 7 (not valid);
// node 3 configured on hardware BD 12 (software BD 4012), node 9 not.
uint32_t answer_svc(const dpfake_call &c, std::vector<uint8_t> &b1, bool *handled)
{
    *handled = true;
    switch (c.opcode) {
    case 25: {
        int32_t prev = (int32_t)c.ident;
        if (prev >= 22)
            return 3;
        put32(b1, 0, prev < 20 ? 20 : prev + 1);
        return 0;
    }
    case 44: {
        uint32_t ltl = c.ident & 0xFFFFFF;
        std::fill(b1.begin(), b1.end(), 0);
        put32(b1, 0, ltl);
        b1[25] = 2;
        b1[32] = 10;  // native VLAN 10: in use
        b1[780] = (uint8_t)(ltl - 15);  // service-path id
        return 0;
    }
    case 707:
        if (c.ident == 6)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        b1[0] = c.ident == 5;
        b1[2] = 3;
        for (uint32_t k = 0; k < 3; k++) {
            b1[8 + 16 * k] = (uint8_t)(k == 0 ? 3 : k == 1 ? 0 : 9);
            put32(b1, 8 + 16 * k + 8, k + 1);
            put32(b1, 8 + 16 * k + 12, 40 + k);
        }
        return 0;
    case 459:
        if (c.ident != 3 && c.ident != 9)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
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

// The micro-segmentation brief listing in four replies: table 7 with two
// rule sets and its error mark, then table 8's 150 in chunks of 100, 49, 1.
uint32_t answer_useg_brief(const std::vector<uint8_t> &b1, std::vector<uint8_t> &b2)
{
    qk_useg_brief_cursor cur;
    memcpy(&cur, b1.data(), sizeof cur);
    auto r = std::make_unique<qk_useg_brief_reply>();
    auto row = [&](uint32_t i, uint64_t table, const std::string &name) {
        r->rows[i].table_id = table;
        snprintf(r->rows[i].eppdn, sizeof r->rows[i].eppdn, "%s", name.c_str());
    };
    if (cur.step == 0) {
        r->count = 2;
        row(0, 7, "eppA");
        row(1, 7, "eppB");
        r->error = 1;
        r->step = 2;
        r->slot = 3;
    } else if (cur.slot == 3) {
        r->count = 150;
        r->rows_n = 100;
        for (uint32_t i = 0; i < 100; i++)
            row(i, 8, "r" + std::to_string(i));
        r->table_id = 8;
        snprintf(r->eppdn, sizeof r->eppdn, "r100");
        r->slot = 4;
        r->step = 1;
    } else if (strcmp(cur.eppdn, "r100") == 0) {
        r->count = 150;
        r->rows_n = 49;
        for (uint32_t i = 0; i < 49; i++)
            row(i, 8, "r" + std::to_string(100 + i));
        r->table_id = 8;
        snprintf(r->eppdn, sizeof r->eppdn, "r149");
        r->slot = 4;
        r->step = 1;
    } else {
        r->count = 150;
        r->rows_n = 1;
        row(0, 8, "r149");
        r->step = 0;
        r->tables = 2;
        r->rulesets = 152;
    }
    memcpy(b2.data(), r.get(), std::min(b2.size(), sizeof *r));
    return 0;
}

// Table 7's rule sets one a call: eppA (two MAC rules, one IP rule), then
// eppB (no rule) with the table's ports 50-52 and 60; other tables none.
uint32_t answer_useg_info(const std::vector<uint8_t> &b1, std::vector<uint8_t> &b2)
{
    qk_useg_info_cursor cur;
    memcpy(&cur, b1.data(), sizeof cur);
    if (cur.table_id != 7)
        return 0xFFFFFFFFu;
    auto r = std::make_unique<qk_useg_info_reply>();
    r->table_id = 7;
    if (cur.eppdn[0] == '\0') {
        snprintf(r->eppdn, sizeof r->eppdn, "eppA");
        const uint8_t macs[2][6] = {{0x02, 0, 0, 0, 0, 0x0a}, {0x02, 0, 0, 0, 0, 0x0b}};
        memcpy(r->mac, macs, sizeof macs);
        r->nmac = 2;
        r->ip[0] = 0x0a010000;
        r->plen[0] = 16;
        r->nip = 1;
        r->ip_dups = 1;
        r->mac_dups = 2;
        r->more = 1;
    } else {
        snprintf(r->eppdn, sizeof r->eppdn, "eppB");
    }
    r->bitmap_size = 128;
    for (uint32_t ltl : {50u, 51u, 52u, 60u})
        r->ports[ltl / 8] |= (uint8_t)(0x80u >> (ltl % 8));  // the bit set's order
    memcpy(b2.data(), r.get(), std::min(b2.size(), sizeof *r));
    return 0;
}

uint32_t answer(const dpfake_call &c, std::vector<uint8_t> &b1, std::vector<uint8_t> &b2, bool *handled)
{
    if (c.opcode == 1100 && b1.size() >= sizeof(qk_useg_info_cursor) && b2.size() >= sizeof(qk_useg_info_reply)) {
        *handled = true;
        return answer_useg_info(b1, b2);
    }
    if (c.opcode == 1097 && b1.size() >= sizeof(qk_useg_brief_cursor) && b2.size() >= sizeof(qk_useg_brief_reply)) {
        *handled = true;
        return answer_useg_brief(b1, b2);
    }
    if (svc_ports) {
        uint32_t st = answer_svc(c, b1, handled);
        if (*handled)
            return st;
    }
    *handled = true;
    switch (c.opcode) {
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
    case 1033:
        if (leaf_pc_mode < 0)
            return 2;
        b1[0] = 1;
        return 0;
    case 1084:
        std::fill(b1.begin(), b1.end(), 0);
        b1[3] = (uint8_t)leaf_pc_mode;
        return 0;
    case 689:  // VLAN 100 is bridge domain 5
        put32(b1, 0, 5);
        return 0;
    case 10:  // its entry count, limit and ageing timeout
    case 11:
    case 13:
        if (c.ident != 5)
            return 2;
        put32(b1, 0, c.opcode == 10 ? 3 : c.opcode == 11 ? 4096 : 300);
        return 0;
    case 48: {
        if (c.ident != 5)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        put32(b1, 0, 5);
        b1[4] = 100;
        put32(b1, 16, 5000);
        put32(b1, 24, l2_encap);
        put32(b1, 36, 4100);
        b1[40] = l2_segment;
        memcpy(b1.data() + 44, "web", 3);
        return 0;
    }
    case 15: {  // a static, a dynamic and a software-installed entry
        uint8_t last = b1.size() >= 6 ? b1[5] : 0;
        if (last >= 3 || b2.size() < 44)
            return 3;
        std::fill(b2.begin(), b2.end(), 0);
        put32(b2, 0, 50 + last);
        put32(b2, 8, 90);    // last seen
        put32(b2, 12, 100);  // uptime
        b2[21] = (uint8_t)(last + 1);
        b2[22] = last == 0 ? 0x01 : last == 1 ? 0x00 : 0x40;
        b2[23] = (uint8_t)(3 + last);  // DSN
        const uint8_t remote[4] = {10, 0, 0, (uint8_t)(9 - last)};  // network order
        memcpy(b2.data() + 28, remote, 4);
        put32(b2, 36, 7);
        put32(b2, 40, 0x1234);
        return 0;
    }
    case 300:  // three system profiles
        put32(b1, 0, 3);
        return 0;
    case 301: {
        const struct {
            const char *name;
            uint32_t id, vlan, duplex, speed, mtu, mode;
            const char *tagged;
        } prof[3] = {{"sys-uplink", 1, 10, 2, 1, 9000, 1, "10-20,30"},
                     {"sys-access", 2, 20, 1, 0, 1500, 0, ""},
                     {"sys-fast", 3, 30, 2, 1000, 1500, 0, ""}};
        if (b1.size() < 3 * 600)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        for (uint32_t i = 0; i < 3; i++) {
            uint8_t *p = b1.data() + 600 * i;
            memcpy(p, prof[i].name, strlen(prof[i].name));
            const uint32_t w[6] = {prof[i].id, prof[i].vlan, prof[i].duplex, prof[i].speed, prof[i].mtu,
                                   prof[i].mode};
            memcpy(p + 64, w, sizeof w);
            memcpy(p + 88, prof[i].tagged, strlen(prof[i].tagged));
        }
        return 0;
    }
    case 54:  // card 2
        put32(b1, 0, 2);
        return 0;
    case 305: {  // sessions 3 (local: sources, two destinations), 4 (no
                 // source), 5 (local, no destination), 6 (ERSPAN)
        std::fill(b1.begin(), b1.end(), 0xff);
        const uint8_t source[4] = {10, 0, 0, 5};  // network order
        memcpy(b1.data(), source, 4);
        const uint32_t rows[4][6] = {
            {3, 0, 2000, 1, 0, 0}, {4, 0, 2000, 1, 0, 0}, {5, 0, 2001, 1, 0, 0}, {6, 0x0a010203, 0, 2, 7, 2}};
        for (uint32_t n = 0; n < 4; n++)
            for (uint32_t k = 0; k < 6; k++)
                put32(b1, 4 + 24 * (10 + n) + 4 * k, rows[n][k]);
        return 0;
    }
    case 576:  // the destinations of list 2000: 60 and 61; list 2001 none
        std::fill(b1.begin(), b1.end(), 0xff);
        if (c.ident == 2000) {
            put32(b1, 0, 60);
            put32(b1, 4, 61);
        }
        return 0;
    case 632:  // received ports: 20 on sessions 3, 5 and 6
    case 633:  // sent ports: 21 and 22 on session 3
    case 890:  // received VLANs: none
    case 891:  // sent VLANs: 30 on session 6
        std::fill(b1.begin(), b1.end(), 0xff);
        if (c.opcode == 632 && (c.ident == 3 || c.ident == 5 || c.ident == 6))
            put32(b1, 0, 20);
        if (c.opcode == 633 && c.ident == 3) {
            put32(b1, 0, 21);
            put32(b1, 4, 22);
        }
        if (c.opcode == 891 && c.ident == 6)
            put32(b1, 0, 30);
        if (c.opcode == 890)
            return 2;
        return 0;
    case 631:  // session 3 filters VLANs 10 and 20
        if (c.ident != 3)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        b1[1] = 1u << 2;
        b1[2] = 1u << 4;
        return 0;
    case 848: {  // MAC-distribution counts in three rounds: slots 0, 4, 9
        uint32_t w[4];
        memcpy(w, b1.data(), 16);
        const uint32_t add = w[3] == 0 ? 1 : w[3] == 4 ? 10 : 100;
        w[0] += add;
        w[1] += 2 * add;
        w[2] += 3 * add;
        w[3] = w[3] == 0 ? 4 : w[3] == 4 ? 9 : 0;
        memcpy(b1.data(), w, 16);
        return 0;
    }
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
        leaf_pc_mode = -1;
        l2_segment = false;
        l2_encap = 0;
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

// The service nodes with the ports whose paths name them, and each port's
// path's nodes; paths that do not read are said and passed over.
TEST_F(CmdRecorded, ServiceNodesAndPortPaths)
{
    svc_ports = true;
    EXPECT_EQ(run(qk_vns_sdp_dump_vsn_table),
              "ERROR: invalid svc_tbl_indx, ii 1 svcpathtable_index 5\n"
              "SDP-SVCPATHINFO: svcpath not found, indx 6SDP-SVCPATHINFO: svcpath not valid, indx 7"
              "  VSN#  SWBD               IP                MAC  LTLs VER     VER-BITMAP\n"
              "     3  4012         10.9.8.7  a0:a1:a2:a3:a4:a5     1   2            1,2\n"
              "ERROR: 1 ports refer to VSN 9, which not exist\n");
    EXPECT_EQ(run(qk_vns_sdp_cfg), "   LTL  PATH   VSN  SWBD               IP  P-TYPE  P-ID  MTU\n"
                                   "    20     5     3  4012         10.9.8.7       1    40  1500\n"
                                   "SDP-VSNINFO: vsn not found, indx 0SDP-VSNINFO: vsn not configured, indx 9"
                                   "SDP-VSNINFO: svcpath not found, indx 6SDP-VSNINFO: svcpath not valid, indx 7");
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

// The sessions the data path holds, as show span prints them: a local one
// with its two destinations, sources and filter; an ERSPAN one with its
// collector; one without a source and a local one without a destination
// left out.
TEST_F(CmdRecorded, SpanSessionsWithTheirSourcesAndFilter)
{
    EXPECT_EQ(run(qk_show_span_info), "\nHSW SOURCE IP: 10.0.0.5\n\n"
                                      "HW SSN ID   ERSPAN ID   HDR VER   DST LTL/IP\n"
                                      "        3                 local   60,61\n"
                                      "RX Ltl Sources :20,\nTX Ltl Sources :21,22,\n"
                                      "RX Vlan Sources :\nTX Vlan Sources :\n"
                                      "Source Filter :10,20,\n"
                                      "        6           7         2   10.1.2.3\n"
                                      "RX Ltl Sources :20,\nTX Ltl Sources :\n"
                                      "RX Vlan Sources :\nTX Vlan Sources :30,\n"
                                      "Source Filter :\n");
    EXPECT_EQ(run(qk_show_erspan_capable_info), "HSW SLOT: 3\nERSPAN-Capable   : NO\nERSPAN SOURCE IP : Not Configured\n\n");
}

// The system profiles of the switch data, one row each: the speed by its
// value (1 auto, 10/100/1000, else invalid), duplex 2 full, else half.
TEST_F(CmdRecorded, SystemProfilesOneRowEach)
{
    EXPECT_EQ(run(qk_show_system_profile),
              "Name                  ID  VLAN   MTU  Mode     Duplex Speed   Tagged VLANs\n"
              "sys-uplink             1    10   9000  Trunk    Full   Auto    10-20,30\n"
              "sys-access             2    20   1500  Access   Half   Invalid \n"
              "sys-fast               3    30   1500  Access   Full   1000    \n");
}

// In leaf mode show pc first names the port-channel mode; no channel here
// (every entry read fails): the header alone.
TEST_F(CmdRecorded, LeafModeShowPcNamesTheChannelMode)
{
    const std::string head = "pce_ind    chan   pc_ltl   pce_in_pc   LACP   SG_ID   NumVethsPinned   mbrs\n"
                             "-------    ----   ------   ---------   ----   -----   --------------   ----\n";
    const char *const names[] = {"None", "Static", "LACP active", "LACP passive", "MAC Pinning", "Invalid value"};
    for (int mode = 0; mode < 6; mode++) {
        leaf_pc_mode = mode;
        EXPECT_EQ(run(qk_cmd_pc_table_dump), std::string("PC Mode: ") + names[mode] + "\n" + head) << mode;
    }
    leaf_pc_mode = -1;
    EXPECT_EQ(run(qk_cmd_pc_table_dump), head);
}

// The MAC table's header and row ends by the bridge domain: in leaf mode the
// encapsulation id of a static entry; in a segment the DSN, and the remote
// address of a dynamic entry always, of a static one only when the segment
// is not native; a software-installed entry ends with its slot.
TEST_F(CmdRecorded, MacTableHeaderAndRowsByTheBridgeDomain)
{
    const std::string blank10(10, ' '), blank15(15, ' ');
    const std::string flags = "Flags:  P - PVLAN  S - Secure  D - Drop\n";
    const std::string cols = "       Type         MAC Address   LTL   timeout   Flags    PVLAN";
    const std::string title = "Bridge domain    5 brtmax 4096, brtcnt 3, timeout 300\n";
    auto row = [&](const char *type, int n, int age, const std::string &remote) {
        char b[160];
        snprintf(b, sizeof b, "    %7.7s   00:00:00:00:00:0%d %5d %9d   %s   %15s", type, n, 49 + n, age,
                 blank10.c_str(), remote.c_str());
        return std::string(b);
    };
    leaf_pc_mode = 0;
    EXPECT_EQ(run(qk_l2_table_dump_vlan, "100"),
              title + "VLAN 100, swbd 4100, \"web\"\n" + flags + cols + "              Encapid\n" +
                  row("Static", 1, 0, "") + "0x1234\n" + row("Dynamic", 2, 10, "") + "\n" +
                  row("SwInstall", 3, 10, "") + "     7 \n\n");
    leaf_pc_mode = -1;
    l2_segment = true;
    l2_encap = 2;
    EXPECT_EQ(run(qk_l2_table_dump_vlan, "100"),
              title + "Segment ID 5000, swbd 4100, \"web\"\n" + flags + cols + "    Remote IP    DSN    Slot\n" +
                  row("Static", 1, 0, "10.0.0.9") + "     3 \n" + row("Dynamic", 2, 10, "10.0.0.8") + "     4 \n" +
                  row("SwInstall", 3, 10, "10.0.0.7") + "     5 " + "     7 \n\n");
    l2_encap = 1;
    EXPECT_EQ(run(qk_l2_table_dump_vlan, "100"),
              title + "Segment ID 5000, swbd 4100, \"web\"\n" + flags + cols + "\n" + row("Static", 1, 0, "") +
                  "     3 \n" + row("Dynamic", 2, 10, "10.0.0.8") + "     4 \n" + row("SwInstall", 3, 10, "") +
                  "     5 " + "     7 \n\n");
}

// The MAC-distribution counts add up over every resume round.
TEST_F(CmdRecorded, MacDistributionCountsAddEveryRound)
{
    int rc = 1;
    EXPECT_EQ(run(qk_show_l2_md_num, nullptr, &rc), "Local L2 Mac Distribution entries = 111\n"
                                                     "Remote L2 Mac Distribution entries = 222\n"
                                                     "Total L2 Mac Distribution entries = 333\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dpfake_calls_of(848).size(), 3u);
}

// The brief listing follows the data path's cursor: a table's count after
// its rows, its error mark after them, a large table's count after its last
// chunk, the totals at the end.
TEST_F(CmdRecorded, UsegBriefListingFollowsTheCursor)
{
    std::string want = std::string("TBL-ID") + std::string(24, ' ') + "  EPPDN" + std::string(45, ' ') + "\n" +
                       "7  eppA\n7  eppB\nEPCP Count: 2 \n"
                       "Error condition hit with this table, please check logs\n\n";
    for (int i = 0; i < 150; i++) {
        want += "8  r" + std::to_string(i) + "\n";
    }
    want += "EPCP Count: 150 \nGlobal table count 2\nGlobal EPCP count 152\n";
    EXPECT_EQ(run(qk_show_useg_cfg_tbl_brief), want);
    auto calls = dpfake_calls_of(1097);
    ASSERT_EQ(calls.size(), 4u);
    // The second call goes on with the slot, the third in the table named.
    qk_useg_brief_cursor cur;
    ASSERT_GE(calls[2].in.size(), sizeof cur);
    memcpy(&cur, calls[2].in.data(), sizeof cur);
    EXPECT_EQ(cur.step, 1u);
    EXPECT_EQ(cur.table_id, 8u);
    EXPECT_STREQ(cur.eppdn, "r100");
    EXPECT_EQ(cur.slot, 4u);
    // The running count starts again for the next listing.
    EXPECT_EQ(run(qk_show_useg_cfg_tbl_brief), want);
}

// One table's rule sets, each with its rules, then the table's ports.
TEST_F(CmdRecorded, UsegTableInfoListsEachRuleSetThenThePorts)
{
    const std::string rule(39, '=');
    auto block = [&](const std::string &name, const std::string &macs, const std::string &ips, int ipdup,
                     int macdup) {
        return rule + "\nEPPDN\n" + rule + "\n" + name + "\nMac rulesets in this EPPDN\n" + rule + "\n" + macs +
               "IP rulesets in this EPPDN\n" + rule + "\n" + ips + "Num of dup ip  ruleset downloads:" +
               std::to_string(ipdup) + "\nNum of dup mac ruleset downloads:" + std::to_string(macdup) + "\n";
    };
    int rc = 1;
    EXPECT_EQ(run(qk_show_useg_cfg_tbl_info, "7", &rc),
              "Table: 7\n" +
                  block("eppA", " 02:00:00:00:00:0a\n 02:00:00:00:00:0b\n", "10.1.0.0/16\n", 1, 2) +
                  block("eppB", "", "", 0, 0) + "Table LTLs- 50-52,60\n");
    EXPECT_EQ(rc, 0);
    auto calls = dpfake_calls_of(1100);
    ASSERT_EQ(calls.size(), 2u);
    qk_useg_info_cursor cur;
    memcpy(&cur, calls[1].in.data(), sizeof cur);
    EXPECT_STREQ(cur.eppdn, "eppA");
    EXPECT_EQ(cur.more, 1);
    EXPECT_EQ(run(qk_show_useg_cfg_tbl_info, "8", &rc), "Table: 8\nTable entry 8 does not exist\n");
    EXPECT_EQ(rc, 1);
}

// A port is bound to any table id of 64 bits but 0; the words are refused
// before anything is sent. The detail of a table takes its id whole too.
TEST_F(CmdRecorded, UsegTableIdsAreSixtyFourBitsAndZeroBindsNothing)
{
    const std::string usage = "Usage: hswcmd set useg tbl <integer> ltl <ltl-num>\n";
    auto head = [](const std::string &args, const std::string &word) {
        return "qk_useg_set_tbl: Args=(" + args + ")\nBuffer is " + word + "\n";
    };
    const struct {
        const char *args, *word, *then;
    } refused[] = {
        {"0x0 ltl 50", "0x0", "tbl 0 is invalid\n"},
        {"abc ltl 50", "abc", "tbl 0 is invalid\n"},
        {"7 ltl", "7", "Too few parameters to therule command.\n"},
        {"7 port 50", "7", ""},
        {"7 ltl 50 60", "7", "Too many parameters to the command.\n"},
    };
    dpfake_clear();
    for (const auto &c : refused) {
        int rc = 0;
        EXPECT_EQ(run(qk_useg_set_tbl, c.args, &rc), head(c.args, c.word) + c.then + usage) << c.args;
        EXPECT_EQ(rc, 1) << c.args;
    }
    EXPECT_TRUE(dpfake_calls_of(1101).empty());
    int rc = 1;
    EXPECT_EQ(run(qk_useg_set_tbl, "18446744073709551615 ltl 0x32", &rc),
              head("18446744073709551615 ltl 0x32", "18446744073709551615") +
                  "Set tbl to 18446744073709551615 for ltl 50\n");
    EXPECT_EQ(rc, 0);
    auto calls = dpfake_calls_of(1101);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ident, 50u);
    ASSERT_EQ(calls[0].in.size(), 8u);
    uint64_t id = 0;
    memcpy(&id, calls[0].in.data(), 8);
    EXPECT_EQ(id, UINT64_MAX);

    // The data path knows no table here: the id as sent.
    dpfake_clear();
    EXPECT_EQ(run(qk_show_useg_cfg_tbl_info, "18446744073709551615", &rc),
              "Table: 18446744073709551615\nTable entry 18446744073709551615 does not exist\n");
    EXPECT_EQ(rc, 1);
    calls = dpfake_calls_of(1100);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_GE(calls[0].in.size(), 8u);
    memcpy(&id, calls[0].in.data(), 8);
    EXPECT_EQ(id, UINT64_MAX);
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
