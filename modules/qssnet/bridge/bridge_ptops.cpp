// What the port table calls of the bridge domains (its table of neighbour
// functions): installed when the bridge-domain table starts, removed when it
// stops; and the pipeline's bridge-domain reads, set at the start.
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge.h"
#include "bridge/qk_l2mcast.h"
#include "pipeline/qk_pipeline_ops.h"
#include "porttable/qk_porttable_ops.h"

namespace {

uint32_t br_encap_get_hwbd(uint32_t type, uint32_t vlan, uint32_t segment)
{
    return type == 1 ? qk_vlan_to_hwbd(vlan) : qk_segid_to_hwbd(segment);
}

int br_bd_info(uint32_t hwbd, uint32_t *swbd, uint32_t *seg_id)
{
    qk_bd *bdp = hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (bdp == nullptr)
        return 0;
    *swbd = bdp->swbd;
    *seg_id = bdp->seg_id;
    return 1;
}

uint32_t br_add_bd_port(uint32_t hwbd, uint32_t *ltl)
{
    return qk_add_bd_port(hwbd, ltl);
}

uint32_t br_remove_bd_port(uint32_t hwbd, uint32_t *ltl)
{
    return qk_remove_bd_port(hwbd, ltl);
}

uint32_t br_lookup_pvlan_table(uint16_t vlan, qk_pvlan_lookup_t *rec)
{
    qk_pvlan_req req{0, vlan, 0};
    uint32_t r = qk_lookup_pvlan_table(0, &req);
    rec->primary = req.primary;
    rec->vlan = req.vlan;
    rec->type = req.type;
    return r;
}

uint32_t br_get_next_vlan(uint32_t vlan, uint32_t *next)
{
    return qk_get_next_vlan(vlan, next);
}

void br_set_bd_dr_port(uint16_t hwbd, uint8_t state, uint32_t ltl)
{
    qk_set_bd_dr_port(hwbd, state, ltl);
}

void br_l2mcast_send_query(uint16_t vlan, uint32_t ltl)
{
    qk_l2mcast_send_query(vlan, ltl);
}

uint32_t br_get_next_hwbd(uint32_t hwbd, uint32_t *next)
{
    return qk_get_next_hwbd(hwbd, next);
}

int br_bd_vlan(uint32_t hwbd, uint32_t *vlan)
{
    qk_bd *bdp = hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (bdp == nullptr)
        return 0;
    *vlan = qk_bd_vlan(bdp);
    return 1;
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

#define BR_PTOPS(X)                                                        \
    X(encap_get_hwbd, br_encap_get_hwbd)                                   \
    X(bd_info, br_bd_info)                                                 \
    X(add_bd_port, br_add_bd_port)                                         \
    X(remove_bd_port, br_remove_bd_port)                                   \
    X(lookup_pvlan_table, br_lookup_pvlan_table)                           \
    X(get_next_vlan, br_get_next_vlan)                                     \
    X(set_bd_dr_port, br_set_bd_dr_port)                                   \
    X(igmp_snoop_remove_port_from_bd, qk_igmp_snoop_remove_port_from_bd)   \
    X(l2mcast_send_query, br_l2mcast_send_query)                           \
    X(get_next_hwbd, br_get_next_hwbd)                                     \
    X(bd_vlan, br_bd_vlan)                                                 \
    X(swbd_to_hwbd, qk_swbd_to_hwbd)                                       \
    X(cleanup_bd_dr_port, qk_cleanup_bd_dr_port)

void qk_bridge_ptops_init(void)
{
#define BR_SET(member, fn)                 \
    if (!qk_porttable_ops.member)          \
        qk_porttable_ops.member = fn;
    BR_PTOPS(BR_SET)
#undef BR_SET
    qk_pipeline_ops.swbd_to_hwbd = br_pipe_swbd_to_hwbd;
    qk_pipeline_ops.bd_valid_segment = br_pipe_bd_valid_segment;
    qk_pipeline_ops.vxlan_udp_port = &qk_global_vxlan_udp_port;
}

void qk_bridge_ptops_exit(void)
{
#define BR_CLEAR(member, fn)               \
    if (qk_porttable_ops.member == fn)     \
        qk_porttable_ops.member = nullptr;
    BR_PTOPS(BR_CLEAR)
#undef BR_CLEAR
}
