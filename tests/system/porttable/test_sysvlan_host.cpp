// System VLANs (operation 426) in a running hswhost with the four real
// modules: the port table joins the port to the VLAN through the switch
// configuration, which makes the VLAN's bridge domain exist. The uplink is
// one end of a veth pair. Needs root; every namespace and interface carries
// the test's pid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpcall.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

namespace {

constexpr uint32_t UPLINK = 18, VLAN = 100;
constexpr uint32_t KEY_PRIV = 1u << 25;

class sysvlan_host : public syshost::host_test {
protected:
    std::string fab;
    netns::veth_pair wire;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        fab = net.add_namespace("sfb");
        ASSERT_FALSE(fab.empty());
        wire = net.add_veth("swu", fab);
        ASSERT_FALSE(wire.here.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const std::string &a : syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:32"))
            args.push_back(a);
        ASSERT_NO_FATAL_FAILURE(start_host(args));
    }

    // The hardware domain of the VLAN, 0 when it has none.
    uint32_t domain(uint32_t vlan)
    {
        dpcall::result r = call("qk_vlan_lookup_hwbd u16@4=" + std::to_string(vlan) + " u16@6=1 out=180");
        uint32_t bd = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&bd, r.buf1.data(), 4);
        return bd;
    }

    // The system (privileged) forwarding state of the VLAN on the port.
    uint32_t system_state(uint32_t ltl, uint32_t vlan)
    {
        dpcall::result r = call("qk_get_port_cbl_state key=" + std::to_string(ltl | KEY_PRIV) +
                                " u16@0=" + std::to_string(vlan) + " out=6");
        return r.status == 0 && r.buf1.size() >= 3 ? r.buf1[2] : 0xff;
    }

    // 1 when the port is a member of the VLAN's domain (operation 589).
    bool member(uint32_t vlan, uint32_t ltl)
    {
        return call("qk_bd_check_port key=" + std::to_string(domain(vlan)) + " u32@0=" + std::to_string(ltl))
                   .status == 0;
    }

    uint32_t sys_vlan(uint32_t set, uint32_t vlan, uint32_t ltl)
    {
        return call("qk_set_sys_vlan key=" + std::to_string(set) + " u32@0=" + std::to_string(vlan) +
                    " u32@4=" + std::to_string(ltl))
            .status;
    }
};

TEST_F(sysvlan_host, a_system_vlan_creates_its_domain_forwards_on_the_uplink_and_is_cleared)
{
    calls(syshost::trunk_script(UPLINK, {1}));
    EXPECT_EQ(domain(VLAN), 0u);

    ASSERT_EQ(sys_vlan(1, VLAN, UPLINK), 0u) << hostproc::hostlog();
    EXPECT_NE(domain(VLAN), 0u) << "the switch configuration made the VLAN's domain";
    EXPECT_EQ(system_state(UPLINK, VLAN), 1u) << "forwarding as a system VLAN";

    EXPECT_EQ(sys_vlan(0, VLAN, UPLINK), 0u);
    EXPECT_EQ(system_state(UPLINK, VLAN), 0u);

    // A port neither in access nor in trunk mode is refused, and logged.
    calls("qk_set_port_mode key=" + std::to_string(UPLINK) + " u32@0=2");
    EXPECT_EQ(sys_vlan(1, 200, UPLINK), 0xFFFFFFFFu);
    EXPECT_NE(hostproc::hostlog().find("Can set sys vlan only on access/trunk modes."), std::string::npos);
}

// The agent's trunk VLAN removal (operation 98, and the batch of forwarding
// states, operation 483, that runs it for a VLAN the supervisor stops) leaves
// a system VLAN's domain holding the uplink, as the VLAN goes on forwarding
// there; a plain VLAN's domain lets it go. Once the VLAN is no system VLAN any
// more, its removal takes the uplink out.
TEST_F(sysvlan_host, the_trunk_vlan_removal_keeps_the_uplink_in_a_system_vlans_domain)
{
    const std::string up = std::to_string(UPLINK);
    calls(syshost::trunk_script(UPLINK, {1}));
    // The host's copy is a trunk too, as its system profile makes it: its
    // system VLANs are then the VLANs of its own list.
    calls("qk_set_port_mode key=" + std::to_string(UPLINK | (1u << 24)) + " u32@0=1");
    ASSERT_EQ(call("qk_create_bd key=0 u16@4=200 u16@6=1 u32@36=200 out=180").status, 0u);
    ASSERT_EQ(call("qk_add_trunk_vlan key=" + up + " u32@0=200").status, 0u);
    ASSERT_TRUE(member(200, UPLINK));
    ASSERT_EQ(sys_vlan(1, VLAN, UPLINK), 0u) << hostproc::hostlog();
    ASSERT_TRUE(member(VLAN, UPLINK));

    EXPECT_EQ(call("qk_remove_trunk_vlan key=" + up + " u32@0=" + std::to_string(VLAN)).status, 0u);
    EXPECT_TRUE(member(VLAN, UPLINK)) << "the system VLAN's domain lost the uplink";
    EXPECT_EQ(system_state(UPLINK, VLAN), 1u);
    EXPECT_EQ(call("qk_remove_trunk_vlan key=" + up + " u32@0=200").status, 0u);
    EXPECT_FALSE(member(200, UPLINK)) << "a plain VLAN's domain kept the uplink";

    // The supervisor adds and forwards the system VLAN, then stops it in a
    // batch.
    ASSERT_EQ(call("qk_add_trunk_vlan key=" + up + " u32@0=" + std::to_string(VLAN)).status, 0u);
    ASSERT_EQ(call("qk_set_port_cbl_state key=" + up + " u16@0=" + std::to_string(VLAN) + " u8@2=1 u16@4=0").status, 0u);
    ASSERT_TRUE(member(VLAN, UPLINK));
    ASSERT_EQ(call("qk_batch_set_port_cbl_states u32@0=" + up + " u8@" + std::to_string(4 + VLAN) + "=1 u8@4100=0")
                  .status,
              0u);
    EXPECT_TRUE(member(VLAN, UPLINK)) << "the batch took the uplink out of the system VLAN's domain";
    EXPECT_EQ(system_state(UPLINK, VLAN), 1u);

    ASSERT_EQ(sys_vlan(0, VLAN, UPLINK), 0u);
    EXPECT_FALSE(member(VLAN, UPLINK)) << "no system VLAN any more: the removal takes the uplink out";
}

}  // namespace
