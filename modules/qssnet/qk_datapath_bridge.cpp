// The calls into the bridge-domain, private-VLAN, MAC and multicast group
// tables of the tables above them: the port table's (its members of
// qk_porttable_ops) and the pipeline's reads (qk_pipeline_ops).
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "bridge/qk_l2mcast.h"
#include "bridge/qk_mac_missing.h"
#include "bridge/qk_mac_notify.h"
#include "pipeline/qk_pipeline_ops.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_datapath.h"

namespace {

uint32_t pt_encap_get_hwbd(uint32_t type, uint32_t vlan, uint32_t segment)
{
    return type == 1 ? qk_vlan_to_hwbd(vlan) : qk_segid_to_hwbd(segment);
}

uint32_t pt_secured_macs_requested(void)
{
    return __atomic_load_n(&qk_request_dynamic_secured_entries, __ATOMIC_RELAXED);
}

qk_bd *pt_valid_bd(uint32_t hwbd)
{
    return hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
}

int pt_bd_info(uint32_t hwbd, uint32_t *swbd, uint32_t *seg_id)
{
    qk_bd *bdp = pt_valid_bd(hwbd);
    if (bdp == nullptr)
        return 0;
    *swbd = bdp->swbd;
    *seg_id = bdp->seg_id;
    return 1;
}

int pt_bd_vlan(uint32_t hwbd, uint32_t *vlan)
{
    qk_bd *bdp = pt_valid_bd(hwbd);
    if (bdp == nullptr)
        return 0;
    *vlan = qk_bd_vlan(bdp);
    return 1;
}

uint32_t pt_add_bd_port(uint32_t hwbd, uint32_t *ltl)
{
    return qk_add_bd_port(hwbd, ltl);
}

uint32_t pt_remove_bd_port(uint32_t hwbd, uint32_t *ltl)
{
    return qk_remove_bd_port(hwbd, ltl);
}

uint32_t pt_lookup_pvlan_table(uint16_t vlan, qk_pvlan_lookup_t *rec)
{
    qk_pvlan_req req{0, vlan, 0};
    uint32_t r = qk_lookup_pvlan_table(0, &req);
    rec->primary = req.primary;
    rec->vlan = req.vlan;
    rec->type = req.type;
    return r;
}

uint32_t pt_get_next_vlan(uint32_t vlan, uint32_t *next)
{
    return qk_get_next_vlan(vlan, next);
}

uint32_t pt_get_next_hwbd(uint32_t hwbd, uint32_t *next)
{
    return qk_get_next_hwbd(hwbd, next);
}

void pt_set_bd_dr_port(uint16_t hwbd, uint8_t state, uint32_t ltl)
{
    qk_set_bd_dr_port(hwbd, state, ltl);
}

// The pipeline's reads: the hardware BD of a software BD (1 when found) and
// the segment of a valid hardware BD (1 when valid).
int br_pipe_swbd_to_hwbd(uint32_t swbd, uint32_t *hwbd)
{
    *hwbd = qk_swbd_to_hwbd(swbd);
    return *hwbd != 0;
}

int br_pipe_bd_valid_segment(uint32_t hwbd, uint32_t *seg_id)
{
    qk_bd *bdp = hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (bdp == nullptr)
        return 0;
    *seg_id = bdp->seg_id;
    return 1;
}

}  // namespace

void qk_datapath_join_bridge_porttable(qk_porttable_ops_t *o)
{
    o->encap_get_hwbd = pt_encap_get_hwbd;
    o->bd_info = pt_bd_info;
    o->add_bd_port = pt_add_bd_port;
    o->remove_bd_port = pt_remove_bd_port;
    o->lookup_pvlan_table = pt_lookup_pvlan_table;
    o->get_next_vlan = pt_get_next_vlan;
    o->set_bd_dr_port = pt_set_bd_dr_port;
    o->igmp_snoop_remove_port_from_bd = qk_igmp_snoop_remove_port_from_bd;
    o->get_next_hwbd = pt_get_next_hwbd;
    o->bd_vlan = pt_bd_vlan;
    o->swbd_to_hwbd = qk_swbd_to_hwbd;
    o->multimac_l2bridge_delete = qk_multimac_l2bridge_delete;
    o->cleanup_bd_dr_port = qk_cleanup_bd_dr_port;
    o->secured_macs_requested = pt_secured_macs_requested;
    o->send_batched_smac_new_learn_notif = qk_send_batched_smac_new_learn_notif;
    o->set_vxlan_dport = qk_br_set_vxlan_dport;
}

void qk_datapath_join_bridge_pipeline(void)
{
    qk_pipeline_ops.swbd_to_hwbd = br_pipe_swbd_to_hwbd;
    qk_pipeline_ops.bd_valid_segment = br_pipe_bd_valid_segment;
    qk_pipeline_ops.vxlan_udp_port = &qk_global_vxlan_udp_port;
}
