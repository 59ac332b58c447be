// The leaf mode's MAC-pinning show and the per-port QoS queue counters
// against recorded replies: the running host's data path has neither the
// leaf-mode VTEP tables nor QoS queues, so an in-process data path answers
// with records laid out as the operations give them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpa_call.h"
#include "dpfake.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_cmd_storm_qos.h"
#include "qk_log.h"
#include "qk_cmd_pinning.h"
#include "qk_cmd_port_diag.h"
#include "vmk/vmk_module.h"

namespace {

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }
void put64(std::vector<uint8_t> &b, size_t off, uint64_t v) { memcpy(b.data() + off, &v, 8); }

// Ports of the walk: two uplinks, four virtual ports (61 of a VLAN group,
// 71 and 72 VTEP vmknics) and a channel.
const uint32_t PORTS[] = {18, 19, 50, 52, 60, 61, 71, 72, 1040};
uint8_t usable_vteps = 2;

uint32_t port_record(uint32_t ltl, std::vector<uint8_t> &b)
{
    std::fill(b.begin(), b.end(), 0);
    put32(b, 0, ltl);
    b[25] = ltl < 50 ? 1 : ltl >= 1040 ? 3 : 2;
    put32(b, 604, ltl == 71 ? 0 : 32);
    put32(b, 1128, ltl == 61 ? 1 : 2);
    std::string name = ltl == 18 ? "vmnic0" : ltl == 19 ? "vmnic1" : "vm" + std::to_string(ltl);
    memcpy(b.data() + 787, name.c_str(), name.size());
    return 0;
}

uint32_t answer(const dpfake_call &c, std::vector<uint8_t> &b1, std::vector<uint8_t> &, bool *handled)
{
    *handled = true;
    switch (c.opcode) {
    case 25:  // the walk
        for (uint32_t p : PORTS)
            if ((int32_t)c.ident < 0 || p > c.ident) {
                put32(b1, 0, p);
                return 0;
            }
        return 3;
    case 44:
        for (uint32_t p : PORTS)
            if (p == (c.ident & 0xffffff))
                return port_record(p, b1);
        return 4;
    case 1084:  // MAC pinning with three active uplinks and a pending one
        std::fill(b1.begin(), b1.end(), 0);
        b1[0] = usable_vteps;
        b1[1] = usable_vteps == 2 ? 3 : 9;
        b1[2] = 1;
        b1[3] = 4;
        b1[5] = 1;
        b1[6] = 19;
        return 0;
    case 1085:  // only vmknic 71 is pinned, to uplink 18
        std::fill(b1.begin(), b1.end(), 0);
        put32(b1, 0, 18);
        put32(b1, 4, 71);
        return 0;
    case 1086: {  // the policy controller's VTEP 70, then 71 and 72
        std::fill(b1.begin(), b1.end(), 0);
        const uint32_t vmk[3] = {70, 71, 72};
        for (uint32_t i = 0; i < 3; i++) {
            const uint8_t ip[4] = {10, 0, 0, (uint8_t)(1 + i)};
            memcpy(b1.data() + 20 * i, ip, 4);
            put32(b1, 20 * i + 4, vmk[i]);
            const uint8_t mac[6] = {0x02, 0, 0, 0, 0, (uint8_t)vmk[i]};
            memcpy(b1.data() + 20 * i + 10, mac, 6);
            b1[20 * i + 16] = 1;
        }
        return 0;
    }
    case 628:  // channel entry 0: uplink 18 alone in sub-group 0
        std::fill(b1.begin(), b1.end(), 0);
        put32(b1, 12, 1);
        put32(b1, 780, 18);
        return 0;
    case 122:  // the channel's index
        if (c.ident != 1040)
            return 1;
        put32(b1, 0, 0);
        return 0;
    case 722:  // queuing policy 7 on the channel; uplink 20 has none
        return c.ident == 1040 ? 7 : 0xffffffffu;
    case 120:  // members: 18 in sub-group 0, 19 in sub-group 1
        std::fill(b1.begin(), b1.end(), 0);
        put32(b1, 0, 1);
        put32(b1, 4, 1);
        put32(b1, 128, 18);
        put32(b1, 160, 19);
        return 0;
    case 464: {  // both members count on class 5 only
        uint32_t cls;
        memcpy(&cls, b1.data(), 4);
        if (cls != 5 || (c.ident != 18 && c.ident != 19))
            return 1;
        uint64_t base = c.ident == 18 ? 10 : 100;
        for (int i = 0; i < 6; i++)
            put64(b1, 8 + 8 * i, base + (uint64_t)i);
        return 0;
    }
    default:
        *handled = false;
        return 0;
    }
}

class CmdPinningRecorded : public ::testing::Test {
protected:
    vmk_ModuleID mod = VMK_INVALID_MODULE_ID;
    void SetUp() override
    {
        usable_vteps = 2;
        mod = hsw_module_create("dpfake_pinning");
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
    static std::string run(int (*fn)(char *))
    {
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        fn(nullptr);
        std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    }
    static std::string qos(uint32_t ltl)
    {
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        qk_show_qos_queue_stats_ltl(ltl);
        std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    }
};

const std::string TABLES = "\n         VTEP info table             \n" + std::string(39, '=') +
                           "\n"
                           "VTEP IP         LTL          mac      \n" +
                           std::string(39, '=') +
                           "\n"
                           "   10.0.0.2     71   02:00:00:00:00:47 \n"
                           "   10.0.0.3     72   02:00:00:00:00:48 \n"
                           "\n\nVTEP - PNIC - SGID table    \n" +
                           std::string(32, '=') +
                           "\n"
                           "VMK LTL Pinned SGID PNIC LTL\n" +
                           std::string(32, '=') +
                           "\n"
                           "     71        0      18\n"
                           "     72  Not pinned\n"
                           "\nPNIC - VTEP table               \n" +
                           std::string(32, '=') +
                           "\n"
                           "     VMK LTL          PNIC LTL  \n" +
                           std::string(32, '=') +
                           "\n"
                           "          71           18  \n";

// Two usable interfaces: port 52 hashes to VTEP entry 1 (vmknic 71, pinned
// to uplink 18), ports 50 and 60 to entry 2 (vmknic 72, pinned nowhere);
// port 61's group is not VXLAN.
TEST_F(CmdPinningRecorded, MacPinningMapsEachVxlanPortToItsVtepAndUplink)
{
    EXPECT_EQ(run(qk_show_lrx_mac_pinning),
              TABLES + "\nDR port(VMK/PNIC): 70/19\n"
                       "\nVM-LTL    VMK-LTL    PNIC-LTL       VETH_NAME\n" +
                  std::string(59, '=') +
                  "\n"
                  "   50\t     72\t     not pinned\t                    vm50\n"
                  "   52\t     71\t        18                    vm52\n"
                  "   60\t     72\t     not pinned\t                    vm60\n"
                  "   71\t     71\t        18                    vm71\n"
                  "   72\t     72\t     not pinned\t                    vm72\n"
                  "\nNumber of active vteps : 2\nNumber of active uplinks : 3\nNumber of pending uplinks : 1\n"
                  "Usable interfaces : 2\nOpFlex VTEP added : Y\n");
}

// Nine usable interfaces: no VMK-LTL column, and an index past the table's
// VTEPs names no vmknic.
TEST_F(CmdPinningRecorded, MoreUsableInterfacesThanVtepsLeaveTheColumnOut)
{
    usable_vteps = 9;
    std::string out = run(qk_show_lrx_mac_pinning);
    // 50: (25 + 6 + 50) mod 9 + 1 = 1, vmknic 71; 60: (30 + 7 + 60) mod 9 + 1 = 8, an empty entry.
    EXPECT_NE(out.find("\n   50\t        18                    vm50\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n   60\t     not pinned\t                    vm60\n"), std::string::npos) << "entry 8 is empty: " << out;
    EXPECT_NE(out.find("Usable interfaces : 9\n"), std::string::npos) << out;
}

// A channel's members answer for class 5: each member's header and row,
// then the channel's summed row; an uplink without a queuing instance
// prints nothing.
TEST_F(CmdPinningRecorded, QueueCountersOfAChannelAreSummedOverItsMembers)
{
    EXPECT_EQ(qos(1040), "LTL:18 CPM Port: Policyid: 7\n"
                         "   5           14           15           10           12           11           13\n"
                         "LTL:19 CPM Port: Policyid: 7\n"
                         "   5          104          105          100          102          101          103\n"
                         "LTL:1040 CPM Port: Policyid: 7\n"
                         "   5          118          120          110          114          112          116\n");
    EXPECT_EQ(qos(20), "");
}

std::vector<std::string> forwarded;
uint32_t forward(uint32_t, qk_log_entry_t *e)
{
    forwarded.emplace_back(e->text);
    return 0;
}

// The storm shows' refusals go to the debug log under the table dumps' word
// (qk_debug_print_qkdump), not the main table's: off by default.
TEST_F(CmdPinningRecorded, StormStatusRefusalsLogUnderTheTableDumpsWord)
{
    forwarded.clear();
    qk_log_set_forward(forward);
    char five[] = "5";
    qk_show_storm_ltl_status(five);
    qk_debug_print_hsw_cmds |= QKDEBUG_DEBUG;
    qk_show_storm_ltl_status(five);
    EXPECT_TRUE(forwarded.empty()) << forwarded[0];
    qk_debug_print_qkdump |= QKDEBUG_DEBUG;
    qk_show_storm_ltl_status(five);
    qk_debug_print_hsw_cmds &= ~(uint32_t)QKDEBUG_DEBUG;
    qk_debug_print_qkdump &= ~(uint32_t)QKDEBUG_DEBUG;
    qk_log_set_forward(nullptr);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0], "qk_show_storm_ltl_status: invalid ltl 5");
}

}  // namespace
