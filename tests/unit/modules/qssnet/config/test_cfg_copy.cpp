// Copy functions of the attribute table through the download (operation
// 819): the values and delete defaults stored, the owned sets and table, and
// the private-VLAN sets of attributes 8 and 11 kept apart.
#include <gtest/gtest.h>

#include <memory>

#include "cfg_apply_env.h"
#include "config/qk_cfg_apply.h"
#include "qk_heap.h"

namespace {

class Copy : public ca::Apply {
protected:
    static std::unique_ptr<qk_cfg_for_dp_t> record(std::initializer_list<std::pair<uint32_t, uint8_t>> changes)
    {
        auto r = std::make_unique<qk_cfg_for_dp_t>();
        qk_set_prof_intf_cfg_defaults(r.get());
        r->cfg_type = QK_PROFILE_CFG;
        for (auto [id, c] : changes)
            r->config_change[id] = c;
        return r;
    }
    static void set_vlan(uint8_t *set, uint32_t v, uint32_t size_word = 512)
    {
        memcpy(set, &size_word, 4);
        set[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
    }
    static qk_intf_cfg_t *stored() { return qk_get_prof_cfg(7); }
};

TEST_F(Copy, ScalarValuesAndTheirDeleteDefaults)
{
    auto add = record({{2, 1}, {4, 1}, {9, 1}, {3, 1}, {10, 1}, {1, 1}, {41, 1}, {21, 1}, {22, 1}, {20, 1}, {12, 1}});
    add->access_vlan = 20;
    add->native_vlan = 30;
    add->pvlan_native_vlan = 40;
    add->vxlan_swbd = 5000;
    add->primary_vlan = 200;
    add->secondary_vlan = 201;
    add->port_mode = QK_PORT_MODE_TRUNK;
    add->pvlan_port_mode = 1;
    add->vsn_enabled = 1;
    add->speed = 10000;
    add->duplex = 1;
    add->mtu = 9000;
    add->admin_state = 3;
    ASSERT_EQ(qk_download_config(7, add.get()), 0u);
    qk_intf_cfg_vals_t &v = stored()->vals;
    EXPECT_EQ(v.access_vlan, 20);
    EXPECT_EQ(v.native_vlan, 30);
    EXPECT_EQ(v.pvlan_native_vlan, 40);
    EXPECT_EQ(v.vxlan_swbd, 5000u);
    EXPECT_EQ(v.primary_vlan, 200);
    EXPECT_EQ(v.secondary_vlan, 201);
    EXPECT_EQ(v.port_mode, QK_PORT_MODE_TRUNK);
    EXPECT_EQ(v.pvlan_port_mode, 1);
    EXPECT_EQ(v.vsn_enabled, 1);
    EXPECT_EQ(v.speed, 10000u);
    EXPECT_EQ(v.duplex, 1);
    EXPECT_EQ(v.mtu, 9000u);
    EXPECT_EQ(v.admin_state, 3) << "stored as given";

    auto del = record({{2, 2}, {4, 2}, {9, 2}, {3, 2}, {10, 2}, {1, 2}, {41, 2}, {21, 2}, {22, 2}, {20, 2}, {12, 2}});
    del->admin_state = 1;
    ASSERT_EQ(qk_download_config(7, del.get()), 0u);
    EXPECT_EQ(v.access_vlan, 1) << "VLAN 1, not 0";
    EXPECT_EQ(v.native_vlan, 1);
    EXPECT_EQ(v.pvlan_native_vlan, 1);
    EXPECT_EQ(v.vxlan_swbd, 0u);
    EXPECT_EQ(v.primary_vlan, 0);
    EXPECT_EQ(v.secondary_vlan, 0);
    EXPECT_EQ(v.port_mode, QK_PORT_MODE_ACCESS);
    EXPECT_EQ(v.pvlan_port_mode, 0);
    EXPECT_EQ(v.vsn_enabled, 0);
    EXPECT_EQ(v.speed, 1000u);
    EXPECT_EQ(v.duplex, 2);
    EXPECT_EQ(v.mtu, 1500u);
    EXPECT_EQ(v.admin_state, 1) << "the admin state has no delete branch";
    for (uint32_t id : {2u, 4u, 9u, 3u, 10u, 1u, 41u, 21u, 22u, 20u})
        EXPECT_EQ(stored()->present[id], 0) << id;
}

TEST_F(Copy, AllowedVlansAreAllocatedOnceAndSizedByTheSet)
{
    uint32_t objects = qk_datapath_heap->objects;
    auto add = record({{5, 1}});
    set_vlan(add->allowed_vlans, 10, 9999);  // an agent size word past the set
    ASSERT_EQ(qk_download_config(7, add.get()), 0u);
    bmp4096 *first = stored()->vals.allowed_vlans;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size, 512u);
    EXPECT_TRUE(bmp4096_is_bit_set(first, 10));
    uint32_t with_set = qk_datapath_heap->objects;

    set_vlan(add->allowed_vlans, 20);
    ASSERT_EQ(qk_download_config(7, add.get()), 0u);
    EXPECT_EQ(stored()->vals.allowed_vlans, first) << "overwritten in place";
    EXPECT_TRUE(bmp4096_is_bit_set(first, 20));
    EXPECT_EQ(qk_datapath_heap->objects, with_set);

    auto del = record({{5, 2}});
    ASSERT_EQ(qk_download_config(7, del.get()), 0u);
    EXPECT_EQ(stored()->vals.allowed_vlans, nullptr);
    ASSERT_EQ(qk_download_config(7, del.get()), 0u);
    EXPECT_EQ(qk_datapath_heap->objects, with_set - 1);
    EXPECT_GT(with_set, objects);
}

TEST_F(Copy, PrivateVlanTrunkSetAndPromiscuousSetAreApart)
{
    auto add = record({{8, 1}, {11, 1}, {7, 1}});
    set_vlan(add->pvlan_bitmap, 201);
    add->primary_vlan = 200;
    uint16_t map = 200;
    memcpy(add->pvlan_promis_trunk_table + 2 * 201, &map, 2);
    ASSERT_EQ(qk_download_config(7, add.get()), 0u);
    qk_intf_cfg_vals_t &v = stored()->vals;
    ASSERT_NE(v.pvlan_trunk_allowed_vlans, nullptr);
    ASSERT_NE(v.pvlan_bitmap, nullptr);
    EXPECT_NE(v.pvlan_trunk_allowed_vlans, v.pvlan_bitmap);
    ASSERT_NE(v.pvlan_promis_trunk_table, nullptr);
    EXPECT_EQ(v.pvlan_promis_trunk_table[201], 200);

    auto del8 = record({{8, 2}});
    ASSERT_EQ(qk_download_config(7, del8.get()), 0u);
    EXPECT_EQ(v.pvlan_trunk_allowed_vlans, nullptr);
    ASSERT_NE(v.pvlan_bitmap, nullptr) << "the promiscuous set stays";
    EXPECT_TRUE(bmp4096_is_bit_set(v.pvlan_bitmap, 201));

    // Deleting the host association and adding a mapping in one record:
    // the mapping's primary is stored (attribute 10 is copied first).
    auto both = record({{10, 2}, {11, 1}});
    both->primary_vlan = 300;
    ASSERT_EQ(qk_download_config(7, both.get()), 0u);
    EXPECT_EQ(v.primary_vlan, 300);

    auto del = record({{11, 2}, {7, 2}});
    ASSERT_EQ(qk_download_config(7, del.get()), 0u);
    EXPECT_EQ(v.pvlan_bitmap, nullptr);
    EXPECT_EQ(v.primary_vlan, 0);
    EXPECT_EQ(v.pvlan_promis_trunk_table, nullptr);
}

}  // namespace
