// The channel fixture and its recording stand-ins; it fills the callers' table
// of the host properties, whose start it does not run.
#include "pc_fixture.h"
#include "hostprop/qk_hostprop.h"
#include "uplink/qk_beacon.h"

namespace pc {

record &r()
{
    static record the;
    return the;
}

namespace {

uint32_t destroy(uint32_t ltl)
{
    r().destroyed.push_back(ltl);
    return 0;
}
void mac_move(uint32_t ltl, const uint8_t *, uint32_t vlan, uint32_t)
{
    r().mac_moves.emplace_back(ltl, vlan);
}
void move_start(uint32_t ltl, uint32_t)
{
    r().moves_started.push_back(ltl);
}
int filter(uint32_t uplink, uint32_t, const uint8_t *, uint32_t set)
{
    r().filters.emplace_back(uplink, set);
    return 0;
}
uint32_t add_member(uint32_t index, uint32_t ltl, uint32_t sgid)
{
    return r().add_result ? r().add_result : qk_add_port_to_channel(index, ltl, sgid);
}

}  // namespace

void Channels::SetUp()
{
    r() = record{};
    pt::PortTable::SetUp();
    qk_hostprop_ops_fill();
    qk_pc_ops = qk_pc_ops_defaults();
    qk_pc_ops.destroy_port = destroy;
    qk_pc_ops.send_mac_move = mac_move;
    qk_pc_ops.port_mac_move_start = move_start;
    qk_pc_ops.netqueue_filter = filter;
    qk_pc_ops.add_port_to_channel = add_member;
    qk_beacon_on = 0;
    qk_split_action = 2;
}

void Channels::TearDown()
{
    pt::PortTable::TearDown();
    qk_pc_ops = qk_pc_ops_defaults();
}

qk_portchannel_entry_t *Channels::channel(uint32_t index, std::vector<uint32_t> pnics)
{
    uint32_t pc_ltl = QK_PC_LTL_FIRST + index;
    create(pc_ltl, QK_PORT_TYPE_PC);
    uint32_t i = index;
    EXPECT_EQ(qk_set_port_pc_entry_index(pc_ltl, &i), 0u);
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    pce->ltl = pc_ltl;
    uint32_t uplink = QK_UPLINK_LTL_FIRST;
    while (qk_get_ltl_port_entry_valid(uplink))
        uplink++;
    for (uint32_t s = 0; s < pnics.size(); s++)
        for (uint32_t k = 0; k < pnics[s]; k++, uplink++) {
            create(uplink, QK_PORT_TYPE_PHYS);
            qk_pc_pair_t req{uplink, index};
            EXPECT_EQ(qk_add_port_to_channel(index, uplink, s), 0u);
            (void)req;
        }
    return pce;
}

qk_port_entry_t *Channels::veth(uint32_t ltl, uint32_t pc_ltl)
{
    create(ltl, QK_PORT_TYPE_VIRT);
    qk_port_entry_t *e = entry(ltl);
    e->admin_state = QK_PORT_STATE_UP;
    e->pc_ltl_used = pc_ltl;
    return e;
}

void Channels::expect_counters_consistent(uint32_t index)
{
    const qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    uint32_t pinned[32] = {}, vmotion[32] = {}, special[32] = {};
    for (uint32_t ltl = 0; ltl < QK_PORT_TABLE_ENTRIES; ltl++) {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (!e || e->pc_ltl_used != pce->ltl || e->pinned_sub_grp_id >= 32)
            continue;
        pinned[e->pinned_sub_grp_id]++;
        vmotion[e->pinned_sub_grp_id] += e->vmotion_if != 0;
        special[e->pinned_sub_grp_id] += (e->vmotion_if || e->l2lisp_if || e->l3vnservice_if);
    }
    for (uint32_t s = 0; s < 32; s++) {
        EXPECT_EQ(pce->sg_num_pinned[s], pinned[s]) << "sub-group " << s;
        EXPECT_EQ(pce->sg_num_vmotion[s], vmotion[s]) << "sub-group " << s;
        EXPECT_EQ(pce->sg_num_special[s], special[s]) << "sub-group " << s;
    }
}

}  // namespace pc
