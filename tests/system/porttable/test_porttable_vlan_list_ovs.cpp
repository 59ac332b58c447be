// Differential: a sequence of VLAN lists applied to a virtual trunk with
// operation 363 (mode and VLAN list) against the same VLANs as the trunks of
// an Open vSwitch port (user-space dummy datapath; this kernel refuses
// bridge VLAN filtering). After every list the VLANs the port forwards (state
// forwarding and member of the VLAN's domain) equal those whose broadcast
// Open vSwitch floods to its port, among the VLANs that have a domain here.
#include <cstring>
#include <memory>
#include <set>

#include "ovs_dummy.h"
#include "porttable/qk_port_config.h"
#include "pt_fixture.h"

using namespace pt;

namespace {

const std::set<int> CANDIDATES = {1, 5, 10, 20, 100, 1000, 2000, 4000, 4094};

class VlanListOvs : public PortTable {};

}  // namespace

TEST_F(VlanListOvs, TrunkVlanListsMatchOpenVswitchTrunks)
{
    if (!ovsd::installed())
        GTEST_SKIP() << "Open vSwitch (openvswitch-switch) is not installed";
    ovsd::Switch ovs;
    std::string why;
    if (!ovs.start(&why))
        GTEST_SKIP() << "Open vSwitch dummy datapath did not start: " << why;
    uint32_t hwbd = 1;
    for (int v : CANDIDATES)
        w().vlan_bd[(uint32_t)v] = hwbd++;
    create(60, QK_PORT_TYPE_VIRT);

    // Lists of VLAN -> state; 30 has no domain here, state 2 is not forwarding.
    const std::vector<std::vector<std::pair<int, uint8_t>>> lists = {
        {{10, 1}, {20, 1}},
        {{1, 1}, {4094, 1}, {20, 1}},
        {{5, 1}, {100, 2}, {30, 1}},
        {},
        {{1, 1}, {5, 1}, {10, 1}, {20, 1}, {100, 1}, {1000, 1}, {2000, 1}, {4000, 1}, {4094, 1}},
        {{2000, 1}},
    };
    std::set<uint32_t> members;
    for (const auto &list : lists) {
        auto rec = std::make_unique<qk_port_config_t>();
        memset(rec.get(), 0, sizeof *rec);
        rec->ltl = 60;
        rec->mode = QK_PORT_MODE_TRUNK;
        rec->changed[QK_PCFG_MODE] = rec->changed[QK_PCFG_VLAN_LIST] = 1;
        std::set<int> trunks;
        for (auto [v, s] : list) {
            rec->vlan_list[v] = s;
            if (s == QK_CBL_FORWARDING)
                trunks.insert(v);
        }
        w().bd_adds.clear();
        w().bd_removes.clear();
        ASSERT_EQ(qk_set_port_config(60, rec.get()), 0u);
        for (auto &[bd, ltl] : w().bd_removes)
            members.erase(bd);
        for (auto &[bd, ltl] : w().bd_adds)
            members.insert(bd);
        std::set<int> ours;
        for (int v : CANDIDATES) {
            qk_cbl_req_t req{(uint16_t)v, 0, 0, 0};
            if (qk_get_port_cbl_state(60 | QK_PORT_KEY_ACTUAL, &req) == 0 && req.state == QK_CBL_FORWARDING &&
                members.count(w().vlan_bd[(uint32_t)v]))
                ours.insert(v);
        }
        ASSERT_TRUE(ovs.trunk(trunks));
        EXPECT_EQ(ours, ovs.flooded_to_p1(CANDIDATES)) << "list of " << list.size() << " VLANs";
    }
}
