// Differential: after each configuration of a table of mode and VLAN
// configurations, the VLANs a port forwards (the bridge domains it is in
// with a forwarding state) equal the VLANs on which Open vSwitch floods a
// broadcast to a port configured the same way (vlan_mode access, trunk,
// native-untagged). Open vSwitch runs on its dummy datapath in a directory
// of its own; the VLANs compared are those that have a bridge domain here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cfg_apply_env.h"
#include "config/qk_cfg_apply.h"
#include "ovs_dummy.h"

namespace {

using ca::cfg;

class VlanDifferential : public ca::Apply {
protected:
    void SetUp() override
    {
        if (!ovsd::installed())
            GTEST_SKIP() << "Open vSwitch is not installed (package openvswitch-switch)";
        std::string why;
        if (!ovs.start(&why)) {
            ovs.stop();
            FAIL() << why;
        }
        ca::Apply::SetUp();
        for (int v : {10, 20, 30, 40})
            ASSERT_NE(vlan((uint16_t)v), 0u);
    }
    void TearDown() override
    {
        ovs.stop();
        if (qk_port_table_p)
            ca::Apply::TearDown();
    }
    // The VLANs the port forwards: in the VLAN's domain with the VLAN's
    // forwarding state.
    static std::set<int> forwarded(uint32_t ltl, const std::set<int> &candidates)
    {
        std::set<int> out;
        for (int v : candidates)
            if (member(hw((uint16_t)v), ltl) && fwd(ltl, (uint16_t)v) == 1)
                out.insert(v);
        return out;
    }
    ovsd::Switch ovs;
};

TEST_F(VlanDifferential, ForwardingSetsEqualOpenVSwitchsAfterEachConfiguration)
{
    struct step {
        const char *what;
        uint8_t mode;
        int access, native;
        std::set<int> allowed;   // empty: no list
        const char *ovs_mode;
        int ovs_tag;
        std::set<int> both;      // what both must give (a check on the comparison itself)
    } steps[] = {
        {"access on VLAN 10", QK_PORT_MODE_ACCESS, 10, -1, {}, "access", 10, {10}},
        {"trunk of 10 and 20", QK_PORT_MODE_TRUNK, -1, -1, {10, 20}, "trunk", 0, {10, 20}},
        {"trunk without a list", QK_PORT_MODE_TRUNK, -1, -1, {}, "trunk", 0, {1, 10, 20, 30, 40}},
        {"trunk of 10, 20, 30, untagged 20", QK_PORT_MODE_TRUNK, -1, 20, {10, 20, 30}, "native-untagged", 20,
         {10, 20, 30}},
        {"trunk of 30 only", QK_PORT_MODE_TRUNK, -1, 1, {30}, "trunk", 0, {30}},
        {"back to access, on VLAN 40", QK_PORT_MODE_ACCESS, 40, -1, {}, "access", 40, {40}},
        {"access on the default VLAN", QK_PORT_MODE_ACCESS, -1, -1, {}, "access", 1, {1}},
        {"trunk of 1 and 40", QK_PORT_MODE_TRUNK, -1, -1, {1, 40}, "trunk", 0, {1, 40}},
    };
    const std::set<int> candidates = {1, 10, 20, 30, 40};
    qk_port_entry_t *e = port(60);
    ASSERT_NE(e, nullptr);
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        // The attributes in the order the apply runs them, then the states.
        cfg p;
        p.mode(s.mode);
        if (s.access > 0)
            p.access((uint16_t)s.access);
        if (s.native > 0)
            p.native((uint16_t)s.native);
        if (!s.allowed.empty()) {
            p.allow({});
            for (int v : s.allowed)
                bmp4096_set_bit(&p.allowed, v);
        }
        ASSERT_EQ(qk_dp_apply_port_mode(e, &p, nullptr), 0);
        ASSERT_EQ(qk_dp_apply_access_vlan(e, &p, nullptr), 0);
        ASSERT_EQ(qk_dp_apply_native_vlan(e, &p, nullptr), 0);
        ASSERT_EQ(qk_dp_set_cbl_states(e, &p, nullptr, nullptr, QK_CBL_FORWARDING), 0);

        ASSERT_TRUE(ovs.configure(s.ovs_mode, s.ovs_tag, s.allowed));
        std::set<int> ours = forwarded(60, candidates), theirs = ovs.flooded_to_p1(candidates);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(theirs, s.both);
    }
}

}  // namespace
