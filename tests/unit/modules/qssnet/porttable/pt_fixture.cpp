// The port-table fixture and its recording stand-ins.
#include "pt_fixture.h"
#include "qk_datapath.h"

#include "ctlframes/qk_notify_frame.h"
#include "qk_heap.h"
#include "qk_binheap.h"

namespace pt {

world &w()
{
    static world the;
    return the;
}

namespace {

uint32_t encap_get_hwbd(uint32_t type, uint32_t vlan, uint32_t segment)
{
    (void)type;
    (void)segment;
    auto it = w().vlan_bd.find(vlan);
    return it == w().vlan_bd.end() ? 0 : it->second;
}
int bd_info(uint32_t hwbd, uint32_t *swbd, uint32_t *seg)
{
    for (auto &[v, bd] : w().vlan_bd)
        if (bd == hwbd) {
            *swbd = v;
            *seg = 0;
            return 1;
        }
    return 0;
}
uint32_t add_bd_port(uint32_t hwbd, uint32_t *ltl)
{
    w().bd_adds.emplace_back(hwbd, *ltl);
    return 0;
}
uint32_t remove_bd_port(uint32_t hwbd, uint32_t *ltl)
{
    w().bd_removes.emplace_back(hwbd, *ltl);
    return 0;
}
uint32_t lookup_pvlan(uint16_t vlan, qk_pvlan_lookup_t *rec)
{
    auto it = w().pvlan.find(vlan);
    if (it == w().pvlan.end())
        return 3;
    *rec = it->second;
    return 0;
}
uint32_t next_vlan(uint32_t vlan, uint32_t *next)
{
    auto it = w().vlan_bd.upper_bound(vlan);
    if (it == w().vlan_bd.end())
        return 3;
    *next = it->first;
    return 0;
}
void learn(uint32_t key, const uint8_t *, uint32_t vlan, uint32_t, uint8_t)
{
    w().learns.emplace_back(key, vlan);
}
void unlearn(uint32_t key, const uint8_t *, uint32_t vlan)
{
    w().unlearns.emplace_back(key, vlan);
}
void filter(uint32_t key, uint32_t vlan, uint32_t set)
{
    w().filters.emplace_back(key, vlan, set);
}
uint32_t members(uint32_t, qk_channel_members_t *m)
{
    *m = w().members;
    return 0;
}
int add_port_to_vlan(uint32_t ltl, uint32_t vlan, uint8_t mode)
{
    if (mode > 1 || vlan == 0 || vlan > 4095)
        return -1;
    w().vlan_joins.emplace_back(ltl, vlan, mode);
    return 0;
}
void state_changed(uint32_t ltl, uint32_t state)
{
    w().state_changes.emplace_back(ltl, state);
}
uint32_t card_mode(void)
{
    return w().card_mode;
}

}  // namespace

void PortTable::SetUp()
{
    w() = world{};
    if (!qk_datapath_heap)
        qk_datapath_heap = qk_heap_create("porttable_test", 1 << 20, 64u << 20);
    ASSERT_NE(qk_datapath_heap, nullptr);
    ASSERT_EQ(qk_dp_defer_init(), 0u);
    // The notifications' way to the agent, as the module's load fills it.
    qk_notify_frame_init();
    ASSERT_EQ(qk_table_init(), 0u);
    // The bridge's reads of the port table, as the bridge-domain step fills
    // them before the port table starts.
    qk_datapath_join_bridge();
    ASSERT_EQ(qk_datapath_porttable_start(), 0u);
    // The bridge domains are the world's; the rest of the bridge answers as
    // one that has no domain.
    qk_porttable_ops.encap_get_hwbd = encap_get_hwbd;
    qk_porttable_ops.bd_info = bd_info;
    qk_porttable_ops.add_bd_port = add_bd_port;
    qk_porttable_ops.remove_bd_port = remove_bd_port;
    qk_porttable_ops.lookup_pvlan_table = lookup_pvlan;
    qk_porttable_ops.get_next_vlan = next_vlan;
    qk_porttable_ops.port_mac_move_and_learn = learn;
    qk_porttable_ops.port_mac_unlearn = unlearn;
    qk_porttable_ops.set_or_clear_netqueue_filter = filter;
    qk_porttable_ops.port_mac_learn_mapped_bds = [](uint32_t key, uint32_t retry) {
        w().mapped_learns.emplace_back(key, retry);
    };
    qk_porttable_ops.port_mac_unlearn_mapped_bds = [](uint32_t key) { w().mapped_unlearns.push_back(key); };
    qk_porttable_ops.multimac_l2bridge_delete = [](const uint32_t *map, uint32_t ltl) {
        w().multimac_deletes.emplace_back(map, ltl);
    };
    qk_porttable_ops.get_channel_members = members;
    qk_porttable_ops.add_port_to_vlan = add_port_to_vlan;
    qk_porttable_ops.port_state_changed = state_changed;
    qk_porttable_ops.card_mode = card_mode;
    // The card's control-plane type follows its mode: 1 supervisor, 2 leaf.
    qk_porttable_ops.card_cp_type = card_mode;
    qk_porttable_ops.set_bd_dr_port = [](uint16_t, uint8_t, uint32_t) {};
    qk_porttable_ops.igmp_snoop_remove_port_from_bd = [](uint32_t, uint32_t) { return 0u; };
    qk_porttable_ops.l2mcast_send_query = [](uint16_t, uint32_t) {};
    qk_porttable_ops.get_next_hwbd = [](uint32_t, uint32_t *) { return 3u; };
    qk_porttable_ops.bd_vlan = [](uint32_t, uint32_t *) { return 0; };
    qk_porttable_ops.swbd_to_hwbd = [](uint32_t) { return 0u; };
    qk_porttable_ops.cleanup_bd_dr_port = [](uint32_t) {};
}

void PortTable::TearDown()
{
    qk_porttable_exit();
    qk_table_exit();
    qk_dp_defer_barrier();
    EXPECT_EQ(qk_dp_defer_pending(), 0u);
}

void PortTable::create(uint32_t ltl, uint32_t type)
{
    ASSERT_EQ(qk_create_port(ltl, &type), 0u);
}

void PortTable::trunk(uint32_t ltl)
{
    uint32_t mode = QK_PORT_MODE_TRUNK;
    ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
}

}  // namespace pt
