// The port table's calls into the subsystems around it, filled whole at
// the port table's start (qk_porttable_ops_defaults); the port table's own
// parts put in their members at the same step.
#include <cstring>

#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "bridge/qk_l2mcast.h"
#include "bridge/qk_mac_notify.h"
#include "dhcp/qk_dhcp.h"
#include "hostprop/qk_hostprop.h"
#include "tunnel/qk_stun_glue.h"
#include "overlay/qk_overlay.h"
#include "leaf/qk_leaf.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "security/qk_security.h"
#include "workers/qk_seg_worker.h"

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

void pt_l2mcast_send_query(uint16_t vlan, uint32_t ltl)
{
    qk_l2mcast_send_query(vlan, ltl);
}

// Row 0 of the VTEP table, read without the table's lock: the pinning code
// asks for the OpFlex uplink while it holds the lock for writing.
int pt_leaf_vtep(uint32_t *ip, uint32_t *ltl, uint32_t *infra_vlan)
{
    qk_qwpa_vtep_info row = qk_qwpa_vxlan_vtep_info[0];
    if (row.ltl == 0)
        return -1;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&row.ip);
    if (ip)
        *ip = ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
    if (ltl)
        *ltl = row.ltl;
    if (infra_vlan)
        *infra_vlan = row.infra_vlan;
    return 0;
}

// The proxy-ARP record the leaf-mode queries go out with: its MAC, null
// while proxy ARP has none.
const void *pt_get_parp_info(void)
{
    static const uint8_t zero[6] = {};
    const uint8_t *mac = qk_get_parp_mac();
    return mac && memcmp(mac, zero, 6) != 0 ? mac : nullptr;
}

// Without a proxy-ARP record there is no source for the query: none is sent.
void pt_l2mcast_query(uint32_t ltl, const void *parp, uint32_t vlan, uint32_t group)
{
    if (parp)
        qk_l2mcast_query(ltl, static_cast<const uint8_t *>(parp), vlan, group);
}

}  // namespace

qk_porttable_ops_t qk_porttable_ops_defaults(void)
{
    qk_porttable_ops_t o{};
    // Bridge domains, private VLANs, IGMP snooping.
    o.encap_get_hwbd = pt_encap_get_hwbd;
    o.bd_info = pt_bd_info;
    o.add_bd_port = pt_add_bd_port;
    o.remove_bd_port = pt_remove_bd_port;
    o.lookup_pvlan_table = pt_lookup_pvlan_table;
    o.get_next_vlan = pt_get_next_vlan;
    o.set_bd_dr_port = pt_set_bd_dr_port;
    o.igmp_snoop_remove_port_from_bd = qk_igmp_snoop_remove_port_from_bd;
    o.l2mcast_send_query = pt_l2mcast_send_query;
    o.get_next_hwbd = pt_get_next_hwbd;
    o.bd_vlan = pt_bd_vlan;
    o.swbd_to_hwbd = qk_swbd_to_hwbd;
    o.cleanup_bd_dr_port = qk_cleanup_bd_dr_port;
    o.secured_macs_requested = pt_secured_macs_requested;
    o.send_batched_smac_new_learn_notif = qk_send_batched_smac_new_learn_notif;
    o.set_vxlan_dport = qk_br_set_vxlan_dport;
    // Switch data, VXLAN, LISP and SPAN.
    o.add_port_to_vlan = qk_add_port_to_vlan;
    o.port_state_changed = qk_overlay_port_state_changed;
    o.native_vlan_changed = qk_overlay_native_vlan_changed;
    o.vxlan_set_vtep_mask_gw = qk_vxlan_set_vtep_mask_gw;
    // The platform's and the control tunnel's transmit functions.
    o.platform_tx_fn = qk_platform_transmit_packet;
    o.platform_tx_list_fn = qk_platform_pktlist_transmit;
    o.vxlan_queue_list_fn = qk_platform_queue_packet_list;
    o.stun_tx_fn = qssnet_stun_transmit_packet;
    o.stun_tx_list_fn = qssnet_stun_transmit_packet_list;
    // Card record and leaf mode.
    o.card_mode = qk_card_get_mode;
    o.card_cp_type = qk_card_get_cp_type;
    o.vxlan_offload_hw = qk_vovad_vxlan_offload_hw;
    o.vxlan_offload_sw = qk_vovad_vxlan_offload_sw;
    o.setup_lldp_rx = qk_setup_lldp_rx;
    o.setup_knp_rx = qk_setup_knp_rx;
    o.update_flooding = qk_vovad_update_flooding;
    o.remove_vnid_config = qk_qwpa_remove_vnid_config;
    o.get_useg_epg = qk_useg_get_port_epg;
    o.pre_parse_basic = qk_port_pre_parse_basic;
    o.count_alloc_failure = qk_qwpa_count_epgnode_alloc_failure;
    o.leaf_vtep = pt_leaf_vtep;
    o.get_parp_info = pt_get_parp_info;
    o.l2mcast_query = pt_l2mcast_query;
    return o;
}
