// The MTU of an uplink set through the port table (operation 41) reaches the
// Linux interface behind the uplink's host port: an uplink on one end of a
// veth pair (the other end in a network namespace of its own), on a host in
// the test process (trq and ctldev from their libraries). `ip -j link` must
// show what the port table asked for. Needs root; the namespace and the
// interfaces carry the test's pid and are removed at the end.
#include <regex>
#include <string>

#include "qk_datapath.h"
#include "platform/qk_defer.h"
#include "agent/qk_dpa_ops.h"
#include "qk_heap.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_porttable.h"
#include "netns.h"
#include "trq_test_host.h"
#include "qk_binheap.h"

namespace {

const uint8_t NIC_MAC[6] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x01};
constexpr uint32_t UPLINK_LTL = 20;

class PortTableMtu : public trq_host {
  protected:
    netns::scope net;
    std::string veth_a;
    bool started = false;
    uint32_t device = 0;  // the device record: the host port id first

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        std::string ns = net.add_namespace("ptm");
        ASSERT_FALSE(ns.empty());
        veth_a = net.add_veth("ptm", ns).here;
        ASSERT_FALSE(veth_a.empty());
        ASSERT_EQ(netns::run("ip link set " + veth_a + " mtu 1500"), 0);
        if (!qk_datapath_heap)
            qk_datapath_heap = qk_heap_create("porttable_mtu", 1 << 20, 64u << 20);
        ASSERT_EQ(qk_dp_defer_init(), 0u);
        ASSERT_EQ(qk_table_init(), 0u);
        ASSERT_EQ(qk_datapath_porttable_start(), 0u);
        started = true;
        trq_host::SetUp();
        up();
        dvs_port_config c;
        c.name = "vmnic2";
        c.uplink = true;
        memcpy(c.mac, NIC_MAC, 6);
        c.backend = "afpacket:" + veth_a;
        std::string err;
        ASSERT_EQ(dvs_port_add("dvs1", &c, &device, &err), VMK_OK) << err;
        uint32_t type = QK_PORT_TYPE_PHYS;
        ASSERT_EQ(qk_create_port(UPLINK_LTL, &type), 0u);
        ASSERT_EQ(qk_set_port_platform_device(UPLINK_LTL, &device), 0u);
    }

    void TearDown() override
    {
        if (!started)
            return;
        qk_set_port_platform_device(UPLINK_LTL, nullptr);
        trq_host::TearDown();
        qk_porttable_exit();
        qk_table_exit();
        qk_dp_defer_exit();
    }

    // Operation 41 through its row of the operation table.
    uint32_t set_mtu(uint32_t mtu)
    {
        const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(41);
        EXPECT_NE(row, nullptr);
        uint32_t r = row ? row->fn_buf(UPLINK_LTL, &mtu) : 99;
        hsw_helper_drain(trq::helper);
        return r;
    }

    // The MTU Linux reports for the interface.
    uint32_t linux_mtu()
    {
        std::string json = netns::output("ip -j link show dev " + veth_a);
        std::smatch m;
        if (!std::regex_search(json, m, std::regex(R"("mtu":(\d+))")))
            return 0;
        return (uint32_t)std::stoul(m[1]);
    }
};

TEST_F(PortTableMtu, MtuOfAVethBackedUplinkShowsInIpLink)
{
    ASSERT_EQ(linux_mtu(), 1500u);
    EXPECT_EQ(set_mtu(1600), 0u);
    EXPECT_EQ(linux_mtu(), 1600u);
    EXPECT_EQ(qk_get_ltl_port_entry(UPLINK_LTL)->mtu, 1600u);
    EXPECT_EQ(set_mtu(9000), 0u);
    EXPECT_EQ(linux_mtu(), 9000u);
    // The system copy wins over the supervisor's.
    uint32_t mtu = 2000;
    EXPECT_EQ(qk_set_port_mtu(UPLINK_LTL | QK_PORT_KEY_PRIV, &mtu), 0u);
    hsw_helper_drain(trq::helper);
    EXPECT_EQ(linux_mtu(), 2000u);
    EXPECT_EQ(set_mtu(1500), 0u);
    EXPECT_EQ(linux_mtu(), 2000u);
    // Out of range: refused before the host is asked.
    EXPECT_EQ(set_mtu(9217), 2u);
    EXPECT_EQ(linux_mtu(), 2000u);
}
}  // namespace
