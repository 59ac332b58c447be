// iSCSI pinning of a vmknic in a running hswhost with the four real modules:
// the vmknic (a tap in a namespace) is an access port of VLAN 100 and a
// member of its bridge domain, as the agent's port-index map makes it (the
// forwarding state, then the domain); the two uplinks are veth pairs into a
// fabric namespace that join and leave the VLAN as trunks. The pinning
// follows the joins and leaves of the vmknic and of the uplinks. Needs
// root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dpcall.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "netns.h"
#include "syshost.h"

namespace {

constexpr uint32_t VMK = 50, VLAN = 100;
constexpr uint32_t UPLINK[2] = {18, 19};
const char *const UPLINK_MAC[2] = {"00:1b:21:aa:bb:41", "00:1b:21:aa:bb:42"};
const char *const VMK_MAC = "00:50:56:6b:00:01";

class vmknic_pinning_host : public syshost::host_test {
protected:
    std::string fab, vmk_ns, tap;
    netns::veth_pair wire[2];
    std::string bd;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, a tap and veth pairs";
        fab = net.add_namespace("pfb");
        vmk_ns = net.add_namespace("pvk");
        ASSERT_FALSE(fab.empty() || vmk_ns.empty());
        tap = net.name("pvt");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (int i = 0; i < 2; i++) {
            wire[i] = net.add_veth("pw" + std::to_string(i), fab);
            ASSERT_FALSE(wire[i].here.empty());
            auto opts = syshost::uplink("vmnic" + std::to_string(i), wire[i].here, UPLINK_MAC[i]);
            args.insert(args.end(), opts.begin(), opts.end());
        }
        auto opts = syshost::vnic("vmk1", tap, vmk_ns, VMK_MAC);
        args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        ASSERT_NO_FATAL_FAILURE(tap_up(vmk_ns, tap, VMK_MAC));
        calls(syshost::bridge_domain_script(VLAN));
        bd = std::to_string(hwbd_of(VLAN));
        ASSERT_NE(bd, "0");
        // The interface names the agent gives the ports.
        calls("qk_set_port_ifname key=18 str@0=vmnic0 u8@15=0\nqk_set_port_ifname key=19 str@0=vmnic1 u8@15=0\n"
              "qk_set_port_ifname key=50 str@0=vmk1 u8@15=0");
        for (uint32_t u : UPLINK)
            calls(syshost::trunk_script(u, {1}));
    }

    // The uplink the vmknic is pinned to, 0 when it is not pinned.
    uint32_t pinned()
    {
        dpcall::result r = call("qk_get_port_veth_to_phys_pinning key=" + std::to_string(VMK) + " out=4");
        if (r.status != 0 || r.buf1.size() < 4)
            return 0;
        uint32_t l = 0;
        memcpy(&l, r.buf1.data(), 4);
        return l;
    }

    void vmk_joins()
    {
        calls(syshost::access_script(VMK, VLAN) + "qk_add_bd_port key=" + bd + " u32@0=" + std::to_string(VMK));
    }
    void vmk_leaves()
    {
        calls("qk_set_port_cbl_state key=" + std::to_string(VMK) + " u16@0=" + std::to_string(VLAN) +
              " u8@2=0 u16@4=0\nqk_remove_bd_port key=" + bd + " u32@0=" + std::to_string(VMK));
    }
    void uplink_joins(uint32_t u)
    {
        std::string l = std::to_string(u), v = std::to_string(VLAN);
        calls("qk_add_trunk_vlan key=" + l + " u32@0=" + v + "\nqk_set_port_cbl_state key=" + l + " u16@0=" + v +
              " u8@2=1 u16@4=0");
    }
    void uplink_leaves(uint32_t u)
    {
        std::string l = std::to_string(u), v = std::to_string(VLAN);
        calls("qk_set_port_cbl_state key=" + l + " u16@0=" + v + " u8@2=0 u16@4=0\nqk_remove_trunk_vlan key=" + l +
              " u32@0=" + v);
    }
};

TEST_F(vmknic_pinning_host, the_pinning_follows_the_vlan_joins_and_leaves_of_the_vmknic_and_its_uplinks)
{
    vmk_joins();
    calls("qk_set_port_veth_to_phys_pinning key=" + std::to_string(VMK) + " u32@0=1");
    EXPECT_EQ(pinned(), 0u) << "no uplink carries the VLAN yet";

    uplink_joins(UPLINK[0]);
    EXPECT_EQ(pinned(), UPLINK[0]) << "a free uplink joining the VLAN takes the vmknic\n" << hostproc::hostlog();
    uplink_joins(UPLINK[1]);
    EXPECT_EQ(pinned(), UPLINK[0]) << "a second uplink leaves the pinning alone";

    // The uplink leaves: the vmknic is unpinned and the agent told by a syslog message.
    int ctl = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
    ASSERT_GE(ctl, 0);
    uplink_leaves(UPLINK[0]);
    EXPECT_EQ(pinned(), 0u) << "the uplink left the VLAN";
    std::vector<syshost::notification> got;
    EXPECT_TRUE(syshost::wait_notification(
        ctl, got,
        [](const syshost::notification &n) {
            std::string text(n.frame.begin(), n.frame.end());
            return n.hdr.notify_id == QK_DP_NOTIFY_SYSLOG &&
                   text.find("Removing Uplink Port vmnic0 (ltl 18), when vmknic vmk1 (ltl 50) is pinned to this "
                             "port for iSCSI Multipathing") != std::string::npos;
        },
        std::chrono::seconds(5)))
        << hostproc::hostlog();
    hsw_dev_close(ctl);

    // Leaving and joining again pins the vmknic to the uplink still in the VLAN.
    vmk_leaves();
    EXPECT_EQ(pinned(), 0u);
    vmk_joins();
    EXPECT_EQ(pinned(), UPLINK[1]) << hostproc::hostlog();
    vmk_leaves();
    EXPECT_EQ(pinned(), 0u) << "the vmknic left the VLAN";

    // Without the setting the vmknic is never pinned.
    calls("qk_set_port_veth_to_phys_pinning key=" + std::to_string(VMK) + " u32@0=0");
    vmk_joins();
    EXPECT_EQ(pinned(), 0u);
}

}  // namespace
