// VDP VLANs on a port channel that is the uplink relay port, in a running
// hswhost with the four real modules: two trunk uplinks on veth pairs into a
// namespace; a segment domain carried natively (encapsulation mode 1) is
// given VLAN 300 on channel 1040 through the data path's call interface, as
// the agent's VDP does. An uplink that joins the channel then carries VLAN
// 300 as a forwarding trunk VLAN and loses it when it leaves. Needs root;
// every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpcall.h"
#include "hostproc.h"
#include "host_root.h"
#include "netns.h"
#include "syshost.h"

namespace {

constexpr uint32_t PC_LTL = 1040, VLAN = 300;
constexpr uint32_t UPLINK[2] = {18, 19};
const char *const UPLINK_MAC[2] = {"00:1b:21:aa:bc:31", "00:1b:21:aa:bc:32"};

class vdp_channel_host : public syshost::host_test {
protected:
    std::string fab;
    netns::veth_pair wire[2];

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and veth pairs";
        fab = net.add_namespace("vcf");
        ASSERT_FALSE(fab.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (int i = 0; i < 2; i++) {
            wire[i] = net.add_veth("vc" + std::to_string(i), fab);
            ASSERT_FALSE(wire[i].here.empty());
            auto opts = syshost::uplink("vmnic" + std::to_string(i), wire[i].here, UPLINK_MAC[i]);
            args.insert(args.end(), opts.begin(), opts.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
    }
    // The forwarding state of a VLAN on a port (-1 when unreadable).
    int cbl(uint32_t ltl, uint32_t vlan)
    {
        dpcall::result r = call("qk_get_port_cbl_state key=" + std::to_string(ltl) + " u16@0=" + std::to_string(vlan) +
                                " u8@2=0 u8@3=0 u16@4=0 out=6");
        return r.status == 0 && r.buf1.size() >= 3 ? r.buf1[2] : -1;
    }
    void join(uint32_t ltl)
    {
        calls("qk_add_port_to_lacp_channel u32@0=" + std::to_string(ltl) + " u32@4=" +
              std::to_string(PC_LTL - 1040));
    }
};

TEST_F(vdp_channel_host, an_uplink_joining_the_relay_channel_carries_its_vdp_vlan_until_it_leaves)
{
    calls(syshost::trunk_script(UPLINK[0], {1}) + syshost::trunk_script(UPLINK[1], {1}));
    ASSERT_NO_FATAL_FAILURE(join(UPLINK[0]));
    calls(syshost::trunk_script(PC_LTL, {1}));  // the channel's profile: a trunk
    // Segment 5000, carried natively; VLAN 300 provisioned on the channel
    // without a VSI (the URP update of a member change).
    calls("qk_create_bd key=0 u16@4=0 u16@6=1 u32@16=5000 u32@20=0xe0000105 u32@24=1 u32@36=5000 u16@40=1 "
          "out=180");
    dpcall::result r = call("qk_vdp_provision_resources u32@0=0xffffffff u32@4=" + std::to_string(PC_LTL) +
                            " u32@8=5000 u32@12=" + std::to_string(VLAN));
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(cbl(PC_LTL, VLAN), 1);
    EXPECT_EQ(cbl(UPLINK[0], VLAN), 1);
    EXPECT_NE(cbl(UPLINK[1], VLAN), 1);
    // The second uplink joins: it forwards VLAN 300; it leaves: it stops,
    // the first member keeps it.
    ASSERT_NO_FATAL_FAILURE(join(UPLINK[1]));
    EXPECT_EQ(cbl(UPLINK[1], VLAN), 1);
    calls("qk_rem_port_from_lacp_channel key=" + std::to_string(UPLINK[1]));
    EXPECT_NE(cbl(UPLINK[1], VLAN), 1);
    EXPECT_EQ(cbl(UPLINK[0], VLAN), 1);
}

}  // namespace
