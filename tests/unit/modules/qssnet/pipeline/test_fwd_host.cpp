// The forwarding stages in the data-path module loaded in the test process,
// between two virtual NICs on in-process backends, on the virtual clock: a
// learned MAC carries unicast to its port until it ages out, then the frame
// floods its domain again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "dvs/dvs.h"
#include "netdev/netdev_mem.h"
#include "test_host.h"
#include "vmk/vmk_time.h"

namespace {

// The ports' own addresses (learned statically with the port's VLAN) and
// addresses behind them that only frames teach the table.
const uint8_t MAC_A[6] = {0x02, 0, 0, 0xa9, 0, 1}, MAC_B[6] = {0x02, 0, 0, 0xa9, 0, 2};
const uint8_t MAC_X[6] = {0x02, 0, 0, 0xa9, 0, 0x11}, MAC_Y[6] = {0x02, 0, 0, 0xa9, 0, 0x22};
constexpr uint32_t LTL_A = 50, LTL_B = 51;

uint32_t op(uint16_t opcode, uint32_t key, void *buf)
{
    const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(opcode);
    return row && row->fn_buf ? row->fn_buf(key, buf) : 99;
}

hsw_mem_frame frame(const uint8_t *dst, const uint8_t *src)
{
    hsw_mem_frame f;
    f.data.assign(64, 0);
    memcpy(f.data.data(), dst, 6);
    memcpy(f.data.data() + 6, src, 6);
    f.data[12] = 0x88;  // a local experimental ethertype: no IP checks
    f.data[13] = 0xb5;
    return f;
}

class FwdHost : public ::testing::Test {
protected:
    hsw_test_host host;
    vmk_SwitchPortID a = 0, b = 0;
    uint32_t bd = 0;

    void SetUp() override
    {
        ASSERT_TRUE(host.start());
        ASSERT_EQ(dvs_switch_create("orvalis_tarrow_480q", "dvsf", 1024, "fwd-host"), VMK_OK);
        dvs_port_config c;
        c.name = "vma";
        memcpy(c.mac, MAC_A, 6);
        ASSERT_EQ(dvs_port_add("dvsf", &c, &a), VMK_OK);
        c.name = "vmb";
        memcpy(c.mac, MAC_B, 6);
        ASSERT_EQ(dvs_port_add("dvsf", &c, &b), VMK_OK);
        qk_bd_info info{};
        info.vlan = 100;
        info.vdc = 1;
        info.swbd = 100;
        ASSERT_EQ(op(4, 0, &info), 0u);
        bd = qk_vlan_to_hwbd(100);
        ASSERT_NE(bd, 0u);
        for (uint32_t ltl : {LTL_A, LTL_B}) {
            uint32_t mode = 0, vlan = 100;
            ASSERT_EQ(op(32, ltl, &mode), 0u);
            ASSERT_EQ(op(43, ltl, &vlan), 0u);
            uint8_t cbl[6] = {100, 0, 1, 0, 0, 0};
            ASSERT_EQ(op(74, ltl, cbl), 0u);
        }
        // Decisions are not kept across runs (the clock does not run).
        uint64_t off = 0;
        ASSERT_EQ(op(276, 13, &off), 0u);
        ASSERT_EQ(op(276, 14, &off), 0u);
        hsw_clock_set_virtual(0);
    }
    void TearDown() override
    {
        hsw_clock_set_real();
        if (a)
            dvs_port_remove(a);
        if (b)
            dvs_port_remove(b);
        dvs_switch_destroy("dvsf");
        host.stop();
    }
    // Frames that left through a port since the last call.
    static uint32_t taken(vmk_SwitchPortID port)
    {
        uint32_t n = 0;
        hsw_mem_frame f;
        while (hsw_netdev_mem_pop(port, &f))
            n++;
        return n;
    }
};

TEST_F(FwdHost, ALearnedMacCarriesUnicastUntilItAgesOut)
{
    hsw_mem_frame to_y = frame(MAC_Y, MAC_X), to_x = frame(MAC_X, MAC_Y);
    // Y unknown: the frame floods (no Flood stage: nothing leaves), X is learned.
    ASSERT_EQ(hsw_netdev_mem_inject(a, &to_y, 1), VMK_OK);
    EXPECT_EQ(taken(b), 0u);
    EXPECT_EQ(bridge_rtlookup(&ft, MAC_X, bd), LTL_A);
    // Y answers: X is known, the frame leaves through A; Y is learned.
    ASSERT_EQ(hsw_netdev_mem_inject(b, &to_x, 1), VMK_OK);
    EXPECT_EQ(taken(a), 1u);
    EXPECT_EQ(bridge_rtlookup(&ft, MAC_Y, bd), LTL_B);
    std::vector<hsw_mem_frame> burst(8, to_y);
    ASSERT_EQ(hsw_netdev_mem_inject(a, burst.data(), (uint32_t)burst.size()), VMK_OK);
    EXPECT_EQ(taken(b), 8u);
    // The ports' own addresses are known from their configuration.
    EXPECT_EQ(bridge_rtlookup(&ft, MAC_B, bd), LTL_B);

    // Within the domain's timeout an ageing pass keeps what was learned.
    uint32_t all = 0;
    hsw_clock_advance(100ull * 1000000);
    ASSERT_EQ(op(21, 0, &all), 0u);
    EXPECT_EQ(bridge_rtlookup(&ft, MAC_Y, bd), LTL_B);
    // Past it, X and Y age out and unicast to Y floods again; B stays.
    hsw_clock_advance(QK_FT_DEFAULT_AGING * 1000000ull + 1000000);
    ASSERT_EQ(op(21, 0, &all), 0u);
    EXPECT_EQ(bridge_rtlookup(&ft, MAC_Y, bd), QK_BD_FLOOD_LTL_BASE + bd);
    EXPECT_EQ(bridge_rtlookup(&ft, MAC_X, bd), QK_BD_FLOOD_LTL_BASE + bd);
    EXPECT_EQ(bridge_rtlookup(&ft, MAC_B, bd), LTL_B);
    ASSERT_EQ(hsw_netdev_mem_inject(a, &to_y, 1), VMK_OK);
    EXPECT_EQ(taken(b), 0u);
}

}  // namespace
