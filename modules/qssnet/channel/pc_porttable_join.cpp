// The port table's calls into the channel table and the pinning to
// channels (its ops table's members of this folder).
#include "channel/qk_pc_table.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

void pt_cleanup_channel_port(uint32_t pc_ltl, uint32_t index)
{
    uint32_t l = pc_ltl;
    qk_cleanup_pinning_for_pc(0, &l);
    qk_pc_table_entry_init(index);
}

uint32_t pt_channel_speed(uint32_t index, uint32_t *speed)
{
    if (index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    const qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    uint32_t sum = 0;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        uint32_t n = qk_port_ld(pce->sg_pnics[s]);
        if (n > QK_PC_SG_SLOTS)
            n = QK_PC_SG_SLOTS;
        for (uint32_t k = 0; k < n; k++) {
            qk_port_entry_t *m = qk_get_ltl_port_entry_valid(qk_port_ld(pce->sg_members[s][k]));
            if (m)
                sum += qk_pc_ops.link_platform->get_speed(qk_port_ld(m->platform_device));
        }
    }
    *speed = sum;
    return QK_PT_OK;
}

void pt_update_pinned(qk_port_entry_t *e, uint32_t sgid, uint32_t flag)
{
    qk_update_pinned_sub_group_id(e, sgid, flag);
}

// The static pinning's choice of a member uplink of a channel in the
// port's VLAN (qk_pin_veth_to_phys_port): in the sub-group with the fewest
// ports pinned to its members (load, by uplink LTL), its first unloaded
// member, a hardware-iSCSI one first; else sub-group 0's. 1 with the member
// (0 when none is free), 0 when the channel's entry is not usable.
uint32_t pt_pin_channel_member(uint32_t channel, uint32_t v, uint32_t vlan, const uint32_t *load, uint32_t *cand)
{
    const char *fn = "qk_pin_veth_to_phys_port";
    constexpr uint32_t QK_PIN_SG_LIMIT = 8;
    qk_port_entry_t *c = qk_get_ltl_port_entry_valid(channel);
    if (!c)
        return 0;
    if (c->pc_entry_index == QK_PC_ENTRY_NONE) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: Port Channel Index invalid for Phys Port %d, when pinning Veth "
                    "Port %d, Vlan %d\n",
                    (int)channel, (int)v, (int)vlan);
        return 0;
    }
    if (c->pc_entry_index >= QK_PC_ENTRIES) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: Port Channel Entry invalid Phys Port %d PC %d when pinning Veth "
                    "Port %d Vlan %d\n",
                    (int)channel, (int)c->pc_entry_index, (int)v, (int)vlan);
        return 0;
    }
    const qk_portchannel_entry_t *pce = &qk_portchannel_table[c->pc_entry_index];
    uint32_t best = 0, best_load = QK_PIN_SG_LIMIT, sg0_member = 0;
    bool best_found = false;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        uint32_t n = qk_port_ld(pce->sg_pnics[s]);
        if (!n)
            continue;
        if (n > QK_PC_SG_SLOTS) {
            QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: PC_LTL: %d SG: %d, #pnics: %d\n", fn, (int)channel, (int)s,
                        (int)n);
            return 0;
        }
        uint32_t sg_load = 0, chosen = 0;
        bool hw_chosen = false;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t m = qk_port_ld(pce->sg_members[s][i]);
            if (!qk_ltl_is_uplink(m)) {
                QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: PC_LTL: %d Sub_Group: %d, Invalid member: %d\n", fn,
                            (int)channel, (int)s, (int)m);
                return 0;
            }
            qk_port_entry_t *me = qk_get_ltl_port_entry_valid(m);
            if (!me) {
                QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: PC_LTL: %d Sub_Group: %d, Member port null: %d\n", fn,
                            (int)channel, (int)s, (int)m);
                return 0;
            }
            sg_load += load[m];
            if (load[m] != 0)
                continue;
            if (me->hw_iscsi) {
                if (!hw_chosen) {
                    chosen = m;
                    hw_chosen = true;
                }
            } else if (!chosen) {
                chosen = m;
            }
        }
        if (s == 0)
            sg0_member = chosen;
        if (chosen && sg_load < best_load) {
            best = chosen;
            best_load = sg_load;
            best_found = true;
        }
    }
    *cand = best_found ? best : sg0_member;
    return 1;
}

}  // namespace

void qk_channel_join_porttable(qk_porttable_ops_t *o)
{
    o->get_channel_members = qk_get_channel_members;
    o->update_pinned_sub_group_id = pt_update_pinned;
    o->reset_pinning_for_access_virtual_ports = qk_reset_pinning_for_access_virtual_ports;
    o->pin_unpinned_virtual_ports = qk_pin_unpinned_virtual_ports;
    o->pc_table_init = qk_pc_table_init;
    o->pc_table_exit = qk_pc_table_exit;
    o->cleanup_channel_port = pt_cleanup_channel_port;
    o->remove_port_from_channel = qk_remove_port_from_channel;
    o->num_ports_in_pc = qk_get_num_ports_in_pc;
    o->channel_speed = pt_channel_speed;
    o->set_port_sub_grp_id = qk_set_port_sub_grp_id;
    o->set_port_pinned_sgids_cpm = qk_set_port_pinned_sgids_cpm;
    o->set_port_is_lacp = qk_set_port_is_lacp;
    o->pin_channel_member = pt_pin_channel_member;
}
