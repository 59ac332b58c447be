// The fixture of the leaf's endpoint-group tests and the port table's
// leaf-mode default uplink: the port features' fixture (ft_fixture.h) in leaf
// mode, with the endpoint-group table started.
#pragma once

#include <cstring>

#include "ft_fixture.h"
#include "leaf/qk_leaf_epg.h"
#include "porttable/qk_porttable_ops.h"

inline int pre_parse(qk_packet_context *)
{
    return 0;
}

inline qk_qwpa_epgnode_t tmpl(uint32_t type, uint32_t value, uint16_t seg_vlan, const uint8_t (&group)[4] = {0, 0, 0, 0})
{
    qk_qwpa_epgnode_t t{};
    t.seg_vlan = seg_vlan;
    t.sw_mode = 1;
    t.encap_type = type;
    t.encap_value = value;
    memcpy(&t.group_ip, group, 4);
    return t;
}

class Epg : public ft::Features {
  protected:
    void SetUp() override
    {
        ft::Features::SetUp();
        qk_porttable_ops.card_cp_type = [] { return QK_CP_TYPE_LEAF; };
        qk_porttable_ops.pre_parse_basic = pre_parse;
        ASSERT_EQ(qk_qwpa_epg_table_init(), 0u);
    }
    void TearDown() override
    {
        qk_qwpa_epg_table_exit();
        ft::Features::TearDown();
    }
};
