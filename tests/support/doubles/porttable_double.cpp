// The port table as the data path answers without it (see the header), with
// the fixture's hooks.
#include "leaf/qk_leaf_epg.h"
#include "porttable_double.h"

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>

#include "card/qk_card.h"
#include "config/qk_cfg_apply.h"
#include "tunnel/qk_stun_glue.h"
#include "config/qk_cfg_port.h"
#include "config/qk_cfg_store.h"
#include "platform/qk_platform_tx.h"
#include "platform/qk_platform_vmk.h"
#include "channel/qk_pc_features.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_port_nf_policy.h"
#include "porttable/qk_port_qos_table.h"
#include "porttable/qk_porttable_ops.h"
#include "porttable/qk_porttable.h"
#include "service/qk_service.h"
#include "workers/qk_seg_worker.h"
#include "pipeline/qk_pipeline_ops.h"
#include "qk_datapath.h"
#include "qk_binheap.h"

// Built at the first call and shared by the whole program, so a hook stays set from one fixture to
// the next until it is cleared.
hsw_porttable_double &hsw_porttable()
{
    static hsw_porttable_double hooks;
    return hooks;
}

// The fixture's answer, where it set the hook.
#define HSW_PT_HOOK(name, ...)                      \
    if (auto fn = hsw_porttable().name.load())      \
    return fn(__VA_ARGS__)

namespace {

// The features' host calls of a host that has nothing: no device names, no
// port enabled, links down.
const qk_port_feature_platform_t no_host = {
    [](void *, char *, int32_t) -> int { return -1; },
    [](uint32_t) -> uint32_t { return 0; },
    [](uint32_t, uint32_t, uint32_t) -> int { return -1; },
    [](uint32_t) -> uint32_t { return 2; },
    []() -> int32_t { return -1; },
    [](void *, uint32_t) -> int32_t { return 1; },
};

// The default answer of several setters below: an LTL from 0 to QK_LTL_NUM_PORTS - 1 is accepted,
// and QK_LTL_NUM_PORTS itself is the first one refused. Nothing is stored in either case.
uint32_t in_range(uint32_t ltl)
{
    return ltl < QK_LTL_NUM_PORTS ? QK_DPA_STATUS_OK : QK_DPA_STATUS_NOPORT;
}

}  // namespace

// --- Start and stop ------------------------------------------------------------------

uint32_t qk_table_init(void)
{
    return 0;
}

void qk_table_exit(void) {}

namespace {

// The port table's reads of the frame path and of the port features, as the
// data path answers without a port: no entry, nothing counted, no state.
int pt_no_port(uint32_t, qk_sched_port *)
{
    return 0;
}
void pt_no_drop(qk_port_entry_t *) {}
uint32_t pt_no_ltl(qk_port_entry_t *)
{
    return 0;
}
void *pt_no_nic(qk_port_entry_t *)
{
    return nullptr;
}
// Reports through two channels: the status is 0, and *found is 0 to say that there is no state. A
// caller has to look at both, and found must not be null.
uint32_t pt_no_trunk_cbl(uint32_t, uint32_t, uint32_t *found)
{
    *found = 0;
    return 0;
}
// Leaves the VLAN unwritten, so the caller must test the status before it reads the value.
uint32_t pt_no_native_vlan(uint32_t, uint32_t *)
{
    return 4;
}
uint32_t pt_no_cbl_state(uint32_t, qk_cbl_req_t *)
{
    return 4;
}
// No tunnel ports to re-learn.
void pt_no_slot_changed(int32_t) {}

}  // namespace

// A VLAN's forwarding state: no port.
uint32_t qk_get_port_cbl_state(uint32_t, qk_cbl_req_t *)
{
    return 4;
}

// Fills the function tables through which other modules reach the port table, the channel code and
// the port configuration. It overwrites the members it names, so a fixture that wants its own
// function in one of them must put it in after this call. The lambdas capture nothing, which is
// what lets them convert to plain function pointers.
uint32_t qk_porttable_init(void)
{
    qk_port_reads.port_lookup = pt_no_port;
    qk_port_reads.port_count_drop = pt_no_drop;
    qk_port_reads.port_entry_ltl = pt_no_ltl;
    qk_port_reads.port_entry_nic = pt_no_nic;
    qk_port_reads.trunk_cbl_state = pt_no_trunk_cbl;
    // Copies the heap pointer as it stands now; a heap set up later would not be seen through
    // qk_port_reads.
    qk_port_reads.datapath_heap = qk_datapath_heap;
    qk_port_feature_ops.native_vlan = pt_no_native_vlan;
    qk_port_feature_ops.cbl_state = pt_no_cbl_state;
    qk_card_port_ops.slot_changed = pt_no_slot_changed;
    // Points at this double's own function, so the fixture's hook for the control-packet filters
    // also sees the calls that come through the card's table.
    qk_card_port_ops.netqueue_filters = qk_set_or_clear_ctrl_pkt_netqueue_filters;
    qk_card_port_ops.domain_leaving = [] {};
    // The channel code's calls as the data path answers with no ports.
    qk_pc_ops.add_port_to_channel = [](uint32_t, uint32_t, uint32_t) -> uint32_t { return 4; };
    qk_pc_ops.remove_port_from_channel = [](uint32_t, uint32_t *) -> uint32_t { return 4; };
    // Does not go through qk_destroy_port below, so the fixture's destroy_port hook does not see
    // calls made through this table.
    qk_pc_ops.destroy_port = [](uint32_t) -> uint32_t { return 4; };
    qk_pc_ops.apply_profile_to_port = [](uint32_t, uint32_t) -> uint32_t { return 0; };
    qk_pc_ops.port_mac_move_start = [](uint32_t, uint32_t) {};
    qk_pc_ops.port_mac_move_cancel = [](uint32_t) {};
    qk_pc_ops.send_mac_move = [](uint32_t, const uint8_t *, uint32_t, uint32_t) {};
    // Answers 1 and writes no address, so the caller's buffer keeps its old bytes.
    qk_pc_ops.card_mac_address = [](uint32_t, uint8_t *) -> uint32_t { return 1; };
    qk_pc_ops.clear_veth_to_phys_pinning = [](uint32_t) -> uint32_t { return 4; };
    qk_pc_ops.l2lisp_mtu_update_cache = [](uint32_t) {};
    qk_pc_ops.next_bd_port = [](uint32_t, uint32_t, uint32_t *) -> uint32_t { return 3; };
    qk_pc_ops.netqueue_filter = [](uint32_t, uint32_t, const uint8_t *, uint32_t) { return 0; };
    // The features' calls at a member's joining and leaving: no member joins.
    qk_pc_features.update_storm_config = [](uint32_t, uint32_t, uint32_t) {};
    qk_pc_features.update_mbr = [](uint32_t, uint32_t, uint32_t, uint32_t) -> uint32_t { return 0; };
    qk_pc_features.update_policers = [](uint32_t) {};
    qk_pc_features.set_pc_uplinks = [] {};
    // Static because qk_pc_ops keeps only its address, which must stay valid after this function
    // returns. The lambdas are matched to the members by position, so a change in the order of the
    // struct's members needs the same change here.
    static const qk_pc_link_platform_t host_link = {
        [](void *, uint32_t) -> uint32_t { return 0; },
        [](void *) -> uint32_t { return 0; },
        [](void *, uint32_t) { return -1; },
        [](void *) -> uint32_t { return 0; },
        [](void *, uint32_t) { return -1; },
        [](void *) -> uint32_t { return 0; },
        [](void *, uint32_t) {},
        [](void *, uint32_t) -> uint32_t { return 0; },
        [](void *, const qk_nic_settings_t *) { return -1; },
    };
    qk_pc_ops.link_platform = &host_link;
    // The whole-port configuration's calls: the feature modules answer as
    // absent, the destruction finds no port.
    qk_port_cfg_ops.reset_storm_control_port = [](uint32_t) {};
    qk_port_cfg_ops.deinit_dfw_port = [](qk_port_entry_t *) {};
    qk_port_cfg_ops.del_all_pinst = [](uint32_t) -> uint32_t { return 0; };
    qk_port_cfg_ops.del_pinst_queue = [](uint32_t) -> uint32_t { return 0; };
    qk_port_cfg_ops.dhcps_delete_ltl_bindings = [](uint32_t) {};
    // One lambda serves the seven list-style members below, as they share a signature. It answers
    // 0 and leaves both the list and the count untouched.
    const auto list_op = [](uint32_t, void *, uint32_t *) -> uint32_t { return 0; };
    qk_port_cfg_ops.dhcps_set_dhcp_trust_state = list_op;
    qk_port_cfg_ops.dhcps_set_dhcp_rate_limit = list_op;
    qk_port_cfg_ops.dhcps_set_dai_trust_state = list_op;
    qk_port_cfg_ops.dhcps_set_dai_rate_limit = list_op;
    qk_port_cfg_ops.dhcps_enable_ipsg_intf = list_op;
    qk_port_cfg_ops.lisp_set_ipv4_port_config = list_op;
    qk_port_cfg_ops.ztg_sxp_set_sgt = list_op;
    // A fixture that wants these calls recorded puts l2lisp_set_interface_record in this member
    // after the start; set before, it would be overwritten here.
    qk_port_cfg_ops.l2lisp_set_interface = [](uint32_t, uint32_t *) -> uint32_t { return 0; };
    qk_port_cfg_ops.vns_sdp_set_l3_interface = [](uint32_t, uint32_t *) -> uint32_t { return 0; };
    qk_port_cfg_ops.vns_sdp_orgcfg = [](uint32_t, void *) -> uint32_t { return 0; };
    qk_port_cfg_ops.destroy_port = [](uint32_t) -> uint32_t { return 4; };
    qk_port_cfg_ops.destroy_l3_interfaces = [](qk_port_entry_t *, uint32_t) {};
    qk_port_cfg_ops.vns_sdp_ppcfg = [](uint32_t, void *) -> uint32_t { return 0; };
    qk_port_cfg_ops.stun_set_l3control_if = [](const char *) { return 0; };
    qk_port_cfg_ops.dhcps_running = []() -> uint32_t { return 0; };
    qk_port_cfg_ops.set_dhcps_config = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) -> uint32_t { return 0; };
    // The platform's and the control tunnel's transmit functions; every
    // other member answers as a data path that has no domain, no port and
    // nothing to tell.
    qk_porttable_ops = qk_porttable_ops_t{};
    // The assignment above drops what an earlier start or a fixture left in the table, so the
    // members have to be set after it. These transmit members take real functions and not lambdas
    // that do nothing, so a frame sent through the table does reach them.
    qk_porttable_ops.platform_tx_fn = qk_platform_transmit_packet;
    qk_porttable_ops.platform_tx_list_fn = qk_platform_pktlist_transmit;
    qk_porttable_ops.vxlan_queue_list_fn = qk_platform_queue_packet_list;
    qk_porttable_ops.stun_tx_fn = qssnet_stun_transmit_packet;
    qk_porttable_ops.stun_tx_list_fn = qssnet_stun_transmit_packet_list;
    qk_porttable_ops.encap_get_hwbd = [](uint32_t, uint32_t, uint32_t) -> uint32_t { return 0; };
    qk_porttable_ops.bd_info = [](uint32_t, uint32_t *, uint32_t *) { return 0; };
    qk_porttable_ops.add_bd_port = [](uint32_t, uint32_t *) -> uint32_t { return 4; };
    qk_porttable_ops.remove_bd_port = [](uint32_t, uint32_t *) -> uint32_t { return 4; };
    // Answers 3 without filling the look-up record. The two next-VLAN and next-domain members
    // answer 3 as well, so a walk that goes on only while the status is 0 ends at its first step.
    qk_porttable_ops.lookup_pvlan_table = [](uint16_t, qk_pvlan_lookup_t *) -> uint32_t { return 3; };
    qk_porttable_ops.get_next_vlan = [](uint32_t, uint32_t *) -> uint32_t { return 3; };
    qk_porttable_ops.set_bd_dr_port = [](uint16_t, uint8_t, uint32_t) {};
    qk_porttable_ops.igmp_snoop_remove_port_from_bd = [](uint32_t, uint32_t) -> uint32_t { return 0; };
    qk_porttable_ops.l2mcast_send_query = [](uint16_t, uint32_t) {};
    qk_porttable_ops.get_next_hwbd = [](uint32_t, uint32_t *) -> uint32_t { return 3; };
    qk_porttable_ops.bd_vlan = [](uint32_t, uint32_t *) { return 0; };
    qk_porttable_ops.swbd_to_hwbd = [](uint32_t) -> uint32_t { return 0; };
    qk_porttable_ops.multimac_l2bridge_delete = [](const uint32_t *, uint32_t) {};
    qk_porttable_ops.cleanup_bd_dr_port = [](uint32_t) {};
    qk_porttable_ops.add_port_to_vlan = [](uint32_t, uint32_t, uint8_t) { return -1; };
    qk_porttable_ops.remove_interface_od = [](uint32_t) -> uint32_t { return 0; };
    // The count is written as 0, so a caller that then fetches profile data by that count asks for
    // none; the next member leaves its buffer untouched.
    qk_porttable_ops.get_number_of_profiles = [](uint32_t *count) { *count = 0; };
    qk_porttable_ops.get_system_profile_data = [](void *, uint32_t) {};
    qk_porttable_ops.port_state_changed = [](uint32_t, uint32_t) {};
    qk_porttable_ops.native_vlan_changed = [](uint32_t, uint16_t, uint32_t) {};
    qk_porttable_ops.vxlan_offload_hw = [](qk_packet_context *, qk_platform_pkt_t, qk_platform_iter_t) { return 0; };
    qk_porttable_ops.vxlan_offload_sw = [](qk_packet_context *, qk_platform_pkt_t, qk_platform_iter_t) { return 0; };
    qk_porttable_ops.set_vxlan_dport = [](uint16_t) {};
    qk_porttable_ops.card_mode = []() -> uint32_t { return 1; };
    qk_porttable_ops.card_cp_type = []() -> uint32_t { return 0; };
    qk_porttable_ops.vxlan_set_vtep_mask_gw = [](uint32_t, void *) -> uint32_t { return 0; };
    qk_porttable_ops.l2lisp_mtu_update_cache = [](uint32_t) {};
    qk_porttable_ops.l2lisp_clear_port_stats = [](uint32_t) {};
    qk_porttable_ops.l2lisp_vtep_check = [](uint32_t) {};
    qk_porttable_ops.l2lisp_decap_port_stages = [](uint32_t) {};
    qk_porttable_ops.qzgw_hr_map = [](uint32_t, void *, uint32_t *) -> uint32_t { return 0; };
    qk_porttable_ops.clear_vlan_bd_map = [](uint32_t, void *) -> uint32_t { return 0; };
    qk_porttable_ops.set_bd_map = [](uint32_t, void *) -> uint32_t { return 0; };
    qk_porttable_ops.setup_lldp_rx = [](uint32_t) {};
    qk_porttable_ops.setup_knp_rx = [](uint32_t) {};
    qk_porttable_ops.update_flooding = [](uint32_t, const qk_qwpa_epgnode_t *) {};
    qk_porttable_ops.remove_vnid_config = [](qk_port_entry_t *, qk_qwpa_epgnode_t *, const uint8_t *) { return 0u; };
    // A null group means that the port has none, so callers have to test the pointer before they
    // use it.
    qk_porttable_ops.get_useg_epg = [](qk_port_entry_t *) -> qk_qwpa_epgnode_t * { return nullptr; };
    qk_porttable_ops.pre_parse_basic = [](qk_packet_context *) { return 0; };
    qk_porttable_ops.count_alloc_failure = [] {};
    qk_porttable_ops.epg_node_update = [](const qk_qwpa_epgnode_t *) -> qk_qwpa_epgnode_t * { return nullptr; };
    qk_porttable_ops.port_epg_init = []() -> uint32_t { return 0; };
    qk_porttable_ops.port_epg_exit = [] {};
    qk_porttable_ops.epp_mcast_init = []() -> uint32_t { return 0; };
    qk_porttable_ops.epp_mcast_exit = []() -> uint32_t { return 0; };
    qk_porttable_ops.decrement_igmp_ref_count_if_needed = [](uint32_t) { return 0; };
    // Answers -1 and writes none of the three outputs, so they hold what the caller put there.
    qk_porttable_ops.leaf_vtep = [](uint32_t *, uint32_t *, uint32_t *) { return -1; };
    qk_porttable_ops.is_local_vtep = [](uint32_t) -> uint32_t { return 0; };
    qk_porttable_ops.opflex_pnic = []() -> uint32_t { return 0; };
    qk_porttable_ops.get_parp_info = []() -> const void * { return nullptr; };
    qk_porttable_ops.l2mcast_query = [](uint32_t, const void *, uint32_t, uint32_t) {};
    qk_porttable_ops.port_mac_move_and_learn = [](uint32_t, const uint8_t *, uint32_t, uint32_t, uint8_t) {};
    qk_porttable_ops.port_mac_unlearn = [](uint32_t, const uint8_t *, uint32_t) {};
    qk_porttable_ops.port_mac_unlearn_on_ltl = [](uint32_t, const uint8_t *, uint32_t) {};
    qk_porttable_ops.port_mac_unlearn_mapped_bds = [](uint32_t) {};
    qk_porttable_ops.port_mac_learn_mapped_bds = [](uint32_t, uint32_t) {};
    qk_porttable_ops.send_mac_move_ltl = [](uint32_t, const uint8_t *, uint32_t, uint32_t) {};
    qk_porttable_ops.send_multi_mac_clean_pkt = [](uint32_t) {};
    qk_porttable_ops.multi_mac_senders_wait = []() {};
    qk_porttable_ops.secured_macs_requested = []() -> uint32_t { return 0; };
    qk_porttable_ops.send_batched_smac_new_learn_notif = []() -> uint32_t { return 0; };
    qk_porttable_ops.set_or_clear_netqueue_filter = [](uint32_t, uint32_t, uint32_t) {};
    qk_porttable_ops.update_pinned_sub_group_id = [](qk_port_entry_t *, uint32_t, uint32_t) {};
    qk_porttable_ops.reset_pinning_for_access_virtual_ports = [](uint32_t, uint32_t) {};
    qk_porttable_ops.pin_unpinned_virtual_ports = [](uint32_t) {};
    qk_porttable_ops.unpin_veth_to_phys_port = [](uint32_t) {};
    // Answers 4 and leaves the member list unfilled, so a caller must not walk it after this
    // status.
    qk_porttable_ops.get_channel_members = [](uint32_t, qk_channel_members_t *) -> uint32_t { return 4; };
    qk_porttable_ops.pc_table_init = []() -> uint32_t { return 0; };
    qk_porttable_ops.pc_table_exit = [] {};
    qk_porttable_ops.cleanup_channel_port = [](uint32_t, uint32_t) {};
    // Answers 0, while the qk_pc_ops member of the same name answers 4. The two tables are set
    // separately, so changing one does not change the other.
    qk_porttable_ops.remove_port_from_channel = [](uint32_t, uint32_t *) -> uint32_t { return 0; };
    qk_porttable_ops.num_ports_in_pc = [](uint32_t, uint32_t *) -> uint32_t { return 4; };
    qk_porttable_ops.channel_speed = [](uint32_t, uint32_t *) -> uint32_t { return 4; };
    qk_porttable_ops.set_port_sub_grp_id = [](uint32_t, uint32_t *) -> uint32_t { return 4; };
    qk_porttable_ops.set_port_pinned_sgids_cpm = [](uint32_t, void *, uint32_t *) -> uint32_t { return 4; };
    qk_porttable_ops.set_port_is_lacp = [](uint32_t, uint32_t *) -> uint32_t { return 4; };
    // Answers 0 without choosing an uplink: the output keeps the caller's value.
    qk_porttable_ops.pin_channel_member = [](uint32_t, uint32_t, uint32_t, const uint32_t *, uint32_t *) -> uint32_t {
        return 0;
    };
    qk_porttable_ops.lacp_table_init = []() -> uint32_t { return 0; };
    qk_porttable_ops.lacp_table_exit = [] {};
    qk_porttable_ops.lacp_clear_host_config = [](uint32_t) -> uint32_t { return 0; };
    qk_porttable_ops.feature_conflict_check = [](uint32_t) {};
    qk_porttable_ops.refresh_hw_vlan_flags = [](qk_port_entry_t *) {};
    qk_porttable_ops.set_port_qwpa_stages = [](uint32_t) {};
    qk_porttable_ops.inb_phys_remove_port = [](uint32_t) {};
    qk_porttable_ops.fabric_gw_mac_configured = []() -> uint32_t { return 0; };
    // Stored by address; no_host has static storage, so the pointer stays valid for the whole run.
    qk_porttable_ops.feature_platform = &no_host;
    qk_porttable_ops.notify_all_connected_ports = []() -> int32_t { return 0; };
    return 0;
}

void qk_porttable_exit(void) {}

// The data path's port-table step: this table, whose neighbours' members it
// answers itself.
uint32_t qk_datapath_porttable_start(void)
{
    // Joins the channel first, which sets the pinning check in qk_vns_sdp_ops, a table
    // qk_porttable_init does not fill. The status is that of qk_porttable_init, which is 0.
    qk_datapath_join_channel();
    return qk_porttable_init();
}

// Does nothing, as qk_porttable_init already fills the tables; filling them again here could undo
// what a fixture put in after the start.
void qk_datapath_join_porttable(void) {}
void qk_datapath_join_port_config(void) {}
void qk_datapath_join_channel(void)
{
    // Without the channel code no frame is pinned.
    qk_vns_sdp_ops.check_iscsi_dqk_hm_pinning = [](uint32_t, uint32_t) { return 0u; };
}

uint32_t qk_qwpa_epg_table_init(void)
{
    return 0;
}

void qk_qwpa_epg_table_exit(void) {}

uint32_t qk_port_mac_move_init(void)
{
    return 0;
}

void qk_port_mac_move_exit(void) {}

// The table of functions the port table's neighbours install.
qk_porttable_ops_t qk_porttable_ops;

// --- Entries ---------------------------------------------------------------------------

uint32_t qk_create_port(uint32_t key, void *record)
{
    // The macro returns the hook's answer from the function it stands in, so the lines after it
    // run only when no hook is set. The functions below use it in the same way.
    HSW_PT_HOOK(create_port, key, record);
    // The LTL is the low 24 bits of the key: 0x01000005 gives LTL 5, which is then range-checked.
    // The hook receives the whole key.
    return in_range(key & 0xFFFFFF);
}

// No port is valid: walks find none.
uint32_t qk_get_next_valid_port(uint32_t, uint32_t *)
{
    // Gives no LTL through the output, so a walk must stop on the status and not on the value.
    return QK_PT_INVALID;
}

// Succeeds for any LTL, in range or not. The status pointer is optional and is set to 0 when
// given.
uint32_t qk_destroy_port(uint32_t ltl, uint32_t *status)
{
    HSW_PT_HOOK(destroy_port, ltl, status);
    if (status)
        *status = 0;
    return QK_DPA_STATUS_OK;
}

int qk_port_entry_valid(uint32_t ltl)
{
    // Stays 0 even after qk_create_port has answered OK, since creation stores nothing. A fixture
    // that needs a valid port has to set this hook.
    HSW_PT_HOOK(port_entry_valid, ltl);
    return 0;
}

void qk_port_entry_set_valid(uint32_t ltl, uint8_t valid)
{
    HSW_PT_HOOK(port_entry_set_valid, ltl, valid);
}

// The device is not kept: an accepted set is still followed by a null from
// qk_get_port_platform_device, unless the fixture hooks both and stores the pointer itself.
uint32_t qk_set_port_platform_device(uint32_t ltl, void *device)
{
    HSW_PT_HOOK(set_port_platform_device, ltl, device);
    return in_range(ltl);
}

void *qk_get_port_platform_device(uint32_t key)
{
    HSW_PT_HOOK(get_port_platform_device, key);
    return nullptr;
}

uint32_t qk_set_port_connect_reuse(uint32_t ltl, uint32_t *flag)
{
    HSW_PT_HOOK(set_port_connect_reuse, ltl, flag);
    return in_range(ltl);
}

uint32_t qk_set_port_cap_hw_iscsi(uint32_t ltl, const char *name, uint32_t *flag)
{
    HSW_PT_HOOK(set_port_cap_hw_iscsi, ltl, name, flag);
    // The pointer is tested before the range, so a null flag answers INVALID even for an LTL that
    // is out of range.
    if (!flag)
        return QK_DPA_STATUS_INVALID;
    return in_range(ltl);
}

// Neither the address nor the length is read; a null address is INVALID, and otherwise the range
// alone decides.
uint32_t qk_set_port_mac_addr(uint32_t ltl, const uint8_t *mac, uint32_t *length)
{
    HSW_PT_HOOK(set_port_mac_addr, ltl, mac, length);
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    return in_range(ltl);
}

uint32_t qk_get_port_mac_addr(uint32_t ltl, uint8_t *mac, uint32_t *length)
{
    HSW_PT_HOOK(get_port_mac_addr, ltl, mac, length);
    // Tells a bad call from an absent port: a null buffer is INVALID, a usable one NOPORT, and no
    // address is written in either case.
    return mac ? QK_DPA_STATUS_NOPORT : QK_DPA_STATUS_INVALID;
}

uint32_t qk_port_eth_detach_notify_features(uint32_t)
{
    return 0;
}

void qk_make_non_system_port(uint32_t) {}

// Answers OK for any LTL, as there is no pinning to clear and so nothing that could fail.
uint32_t qk_clear_pinned_sgid(uint32_t ltl)
{
    HSW_PT_HOOK(clear_pinned_sgid, ltl);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_clear_port_dis_loop_cfg(uint32_t) { return 0; }

void qk_port_mtu_refused(uint32_t, uint32_t, uint32_t) {}

uint32_t qk_get_port_pc_entry_index(uint32_t, uint32_t *)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qk_get_channel_members(uint32_t, qk_channel_members_t *)
{
    return QK_DPA_STATUS_NOPORT;
}

// The statistics buffer stays untouched, so a caller that prints or sums it must test the status
// first.
uint32_t qk_get_port_stats(uint32_t ltl, void *stats)
{
    HSW_PT_HOOK(get_port_stats, ltl, stats);
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qk_set_port_pod_link_state(uint32_t ltl, uint32_t state)
{
    HSW_PT_HOOK(set_port_pod_link_state, ltl, state);
    return in_range(ltl);
}

// An absent port and a missing output pointer get different statuses; *pc_ltl is not written in
// either case.
uint32_t qk_get_port_pc_ltl(uint32_t ltl, uint32_t *pc_ltl)
{
    HSW_PT_HOOK(get_port_pc_ltl, ltl, pc_ltl);
    return pc_ltl ? QK_DPA_STATUS_NOPORT : QK_DPA_STATUS_INVALID;
}

uint32_t qk_update_rate_eth_veth(uint32_t ltl)
{
    HSW_PT_HOOK(update_rate_eth_veth, ltl);
    return QK_DPA_STATUS_NOPORT;
}

// Not pinned.
uint32_t qk_iscsi_get_stored_pinned_ltl(uint32_t ltl, uint32_t *uplink_ltl)
{
    // The answer 1 comes with *uplink_ltl unwritten, so the value counts only when a hook has
    // supplied it.
    HSW_PT_HOOK(iscsi_get_stored_pinned_ltl, ltl, uplink_ltl);
    return 1;
}

uint8_t qk_iscsi_get_stored_pinning_source(uint32_t ltl)
{
    HSW_PT_HOOK(iscsi_get_stored_pinning_source, ltl);
    return 0;
}

uint32_t qk_port_table_dump(const char *)
{
    return 0;
}

void qk_clean_iscsi_info(uint32_t) {}

int qk_iscsi_add_pinning(uint32_t)
{
    return 0;
}

// --- Fields of an entry ---------------------------------------------------------------

uint32_t qk_port_entry_offload_flags(uint32_t ltl)
{
    HSW_PT_HOOK(port_entry_offload_flags, ltl);
    return 0;
}

// The flags are dropped without a hook, so the getter above still answers 0 after a set. A fixture
// that checks a change and reads it back needs both hooks.
void qk_port_entry_set_offload_flags(uint32_t ltl, uint32_t flags)
{
    HSW_PT_HOOK(port_entry_set_offload_flags, ltl, flags);
}

uint32_t qk_port_entry_segment_id(uint32_t ltl)
{
    HSW_PT_HOOK(port_entry_segment_id, ltl);
    return 0;
}

// Answers -1 whatever the device, so callers take their failure path unless a hook accepts the
// pinning.
int qk_port_entry_set_iscsi_pinning(uint32_t ltl, const char *device, uint8_t source)
{
    HSW_PT_HOOK(port_entry_set_iscsi_pinning, ltl, device, source);
    return -1;
}

// There is no VLAN bitmap without a port; callers must test for null before they read or set bits.
bitset *qk_port_entry_cbl(uint32_t ltl)
{
    HSW_PT_HOOK(port_entry_cbl, ltl);
    return nullptr;
}

bitset *qk_uplink_table_cbl(uint32_t index)
{
    HSW_PT_HOOK(uplink_table_cbl, index);
    return nullptr;
}

// Without a hook no lock is taken, so the pair gives no exclusion between threads. A fixture that
// locks something in this hook must release it in the unlock hook below.
void qk_port_entry_write_lock(uint32_t ltl)
{
    HSW_PT_HOOK(port_entry_write_lock, ltl);
}

void qk_port_entry_write_unlock(uint32_t ltl)
{
    HSW_PT_HOOK(port_entry_write_unlock, ltl);
}

void *qk_port_entry_uplink_handle(uint32_t ltl)
{
    HSW_PT_HOOK(port_entry_uplink_handle, ltl);
    return nullptr;
}

void qk_port_entry_add_stage(uint32_t ltl, uint32_t stage)
{
    // Returning the hook's call from a void function is valid C++ because the hook returns void as
    // well; the same macro therefore serves both kinds of function.
    HSW_PT_HOOK(port_entry_add_stage, ltl, stage);
}

void qk_port_entry_clear_service_binding(uint32_t ltl)
{
    HSW_PT_HOOK(port_entry_clear_service_binding, ltl);
}

uint32_t qk_pktlog_dest_port_word(uint32_t)
{
    return 0;
}

// --- Port state ------------------------------------------------------------------------

void qk_cleanup_cbl_for_uplink(uint32_t ltl)
{
    HSW_PT_HOOK(cleanup_cbl_for_uplink, ltl);
}

// The state is written as down even though the status is NOPORT, so a caller that looks only at
// the value also sees a port that is not up.
uint32_t qk_get_port_admin_state_internal(uint32_t ltl, uint32_t *state)
{
    HSW_PT_HOOK(get_port_admin_state_internal, ltl, state);
    if (!state)
        return QK_DPA_STATUS_INVALID;
    *state = QK_PORT_ADMIN_DOWN;
    return QK_DPA_STATUS_NOPORT;
}

// Any key is accepted without a range check, and *state is not read or kept;
// qk_get_port_admin_state_internal goes on answering down.
uint32_t qk_set_port_admin_state(uint32_t key, uint32_t *state)
{
    HSW_PT_HOOK(set_port_admin_state, key, state);
    return state ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}

// An overload apart from the qk_cbl_req_t one above: the type of the record pointer decides which
// is called, and only this one has a hook.
uint32_t qk_get_port_cbl_state(uint32_t key, qk_cbl_state_rec_t *rec)
{
    HSW_PT_HOOK(get_port_cbl_state, key, rec);
    return rec ? QK_DPA_STATUS_NOPORT : QK_DPA_STATUS_INVALID;
}

// The type is set to 0 along with the NOPORT status, so the output is defined even for a caller
// that skips the status; a null pointer is accepted.
uint32_t qk_get_port_channel_type(uint32_t ltl, uint32_t *type)
{
    HSW_PT_HOOK(get_port_channel_type, ltl, type);
    if (type)
        *type = 0;
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qk_get_num_ports_in_pc(uint32_t channel, uint32_t *count)
{
    HSW_PT_HOOK(get_num_ports_in_pc, channel, count);
    if (count)
        *count = 0;
    // Channels 0 to 7 exist but are empty: channel 7 answers OK with a count of 0, channel 8
    // answers NOPORT. The count is written before this choice, so it is 0 in both cases.
    return channel > 7 ? QK_DPA_STATUS_NOPORT : QK_DPA_STATUS_OK;
}

// Answers OK and 0 for any LTL, so a caller sees a port without LACP and not a missing port.
uint32_t qk_get_port_is_lacp(uint32_t ltl, uint32_t *lacp)
{
    HSW_PT_HOOK(get_port_is_lacp, ltl, lacp);
    if (lacp)
        *lacp = 0;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_port_mode(uint32_t key, uint32_t *mode)
{
    HSW_PT_HOOK(get_port_mode, key, mode);
    return mode ? QK_DPA_STATUS_NOPORT : QK_DPA_STATUS_INVALID;
}

// Accepts the mode without keeping it, so qk_get_port_mode still answers NOPORT afterwards.
uint32_t qk_set_port_mode(uint32_t key, uint32_t *mode)
{
    HSW_PT_HOOK(set_port_mode, key, mode);
    return mode ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}

uint32_t qk_get_port_native_vlan(uint32_t key, uint32_t *vlan)
{
    HSW_PT_HOOK(get_port_native_vlan, key, vlan);
    return vlan ? QK_DPA_STATUS_NOPORT : QK_DPA_STATUS_INVALID;
}

// Not pinned.
uint32_t qk_get_port_veth_to_phys_pinning(uint32_t ltl, uint32_t *uplink_ltl)
{
    HSW_PT_HOOK(get_port_veth_to_phys_pinning, ltl, uplink_ltl);
    // With an output pointer the answer is 1 and *uplink_ltl stays unwritten. The cast gives both
    // arms of the conditional the same unsigned type.
    return uplink_ltl ? 1u : (uint32_t)QK_DPA_STATUS_INVALID;
}

uint32_t qk_set_bd_trunk_port(uint32_t key, uint32_t enable)
{
    HSW_PT_HOOK(set_bd_trunk_port, key, enable);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_port_rate_stats(uint32_t ltl, const void *stats)
{
    HSW_PT_HOOK(set_port_rate_stats, ltl, stats);
    return QK_DPA_STATUS_OK;
}

// Answers NOPORT for usable statistics, unlike qk_set_port_rate_stats, which answers OK; a caller
// of both sees one refused and the other accepted.
uint32_t qk_set_port_stats(uint32_t ltl, const qk_port_stats_t *stats)
{
    HSW_PT_HOOK(set_port_stats, ltl, stats);
    return stats ? QK_DPA_STATUS_NOPORT : QK_DPA_STATUS_INVALID;
}

// Reached both directly and through qk_card_port_ops.netqueue_filters, so one hook sees both kinds
// of call.
void qk_set_or_clear_ctrl_pkt_netqueue_filters(uint32_t set)
{
    HSW_PT_HOOK(set_or_clear_ctrl_pkt_netqueue_filters, set);
}

uint32_t qk_notify_uplink_capability_change(uint32_t ltl)
{
    HSW_PT_HOOK(notify_uplink_capability_change, ltl);
    return 0;
}

uint32_t qk_format_per_port_data(uint32_t ltl, char *buf, uint32_t size)
{
    HSW_PT_HOOK(format_per_port_data, ltl, buf, size);
    // A null buffer or a size of 0 is INVALID. Otherwise the status is NOPORT and nothing is
    // written, not even a terminating zero, so the buffer must not be read as text after it.
    return buf && size ? QK_DPA_STATUS_NOPORT : QK_DPA_STATUS_INVALID;
}

uint32_t qk_update_per_port_data(uint32_t ltl, const char *text, uint32_t length)
{
    HSW_PT_HOOK(update_per_port_data, ltl, text, length);
    // Only the pointer is tested: a text of length 0 still answers NOPORT and not INVALID.
    return text ? QK_DPA_STATUS_NOPORT : QK_DPA_STATUS_INVALID;
}

// Port security and LISP of the port table as the MAC table reads them: off.
uint32_t qk_is_port_secure(uint32_t)
{
    return 0;
}

// Leaves the flags byte as it was, so the caller has to set it before the call to get a defined
// value.
void qk_get_portsec_flags(uint32_t, uint8_t *) {}

// Answers 4 and writes no timeout.
uint32_t qk_get_secure_port_timeout(uint32_t, uint32_t *)
{
    return 4;
}

uint32_t qk_is_port_lisp(uint32_t)
{
    return 0;
}

// A virtual port's VDP VLAN: no port entry to take it.
uint32_t qk_set_vsi_port_vdp_vlan(uint32_t, uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}


// What the bridge domains' designated receivers and VDP read and change of
// the port table: no port has VLANs here.
uint32_t qk_get_port_if_index(uint32_t, uint32_t *)
{
    return QK_DPA_STATUS_NOPORT;
}
uint32_t qk_get_port_veth_if_index(uint32_t, uint32_t *)
{
    return QK_DPA_STATUS_NOPORT;
}
uint32_t qk_read_port_veth_if_index(uint32_t, uint32_t *)
{
    return QK_DPA_STATUS_NOPORT;
}

// No port table: every entry look-up finds none.
qk_port_entry_t *qk_port_table_p;
// NetFlow's policy tables, as the port table's start leaves them: zeroed.
static qk_nf_port_policy_t nf_policy_tables[QK_NF_CFG_TABLES * QK_NF_POLICY_LTLS];
// One flat block of QK_NF_CFG_TABLES times QK_NF_POLICY_LTLS rows, zero from program start because
// it is static. qk_porttable_init does not clear it, so rows that a fixture writes stay until
// something resets them.
qk_nf_port_policy_t *qk_nf_port_policy_table = nf_policy_tables;
// QoS's policy-instance tables, likewise.
static qk_qos_port_row_t qos_port_rows[QK_QOS_MAX_TABLES * QK_QOS_LTLS];
// Points at a real block and not at null, so code that indexes a row by table and LTL reads zeros;
// indices must stay within QK_QOS_MAX_TABLES and QK_QOS_LTLS.
qk_qos_port_row_t *qk_qos_port_table = qos_port_rows;

// No port: no speed.
uint32_t qk_get_port_speed(uint32_t, uint32_t *)
{
    return QK_DPA_STATUS_NOPORT;
}

// No supervisor channel, no in-band uplink, no endpoint group.
uint32_t qk_get_l2_or_l3_control_vlan(void)
{
    return QK_VLAN_UNKNOWN;
}
// Not in L3 control mode.
uint32_t qk_is_qvs_mode_l3(void)
{
    return 0;
}
uint32_t qk_get_l2_or_l3_packet_vlan(void)
{
    return QK_VLAN_UNKNOWN;
}
// Sets the LTL to 0 but answers -1 converted to unsigned, 0xFFFFFFFF. The 0 is only a defined
// value and not a port that was found, so the status decides.
uint32_t qk_inb_phys_find_first_port(uint32_t *ltl)
{
    if (ltl)
        *ltl = 0;
    return (uint32_t)-1;
}
// Answers -1 with the type unwritten, as the function for the value does below; neither output may
// be used after it.
int qk_port_get_qwpa_encap_type(uint32_t, uint32_t *)
{
    return -1;
}
int qk_port_get_qwpa_encap_value(uint32_t, uint32_t *)
{
    return -1;
}
void qk_port_mac_move_and_learn_for_single_mapped_bd(uint32_t, const uint8_t *, uint32_t, uint32_t, uint8_t) {}

// No port to pin.
int qk_check_and_add_veth_pinning(uint32_t, uint32_t)
{
    return 0;
}
// Answers 1 where the adding function above answers 0, so the two results cannot be tested in the
// same way.
uint32_t qk_check_and_remove_veth_pinning(uint32_t, uint32_t)
{
    return 1;
}

uint32_t qk_add_trunk_vlan(uint32_t, uint32_t *)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qk_remove_trunk_vlan(uint32_t, uint32_t *)
{
    return QK_DPA_STATUS_NOPORT;
}

// Writes neither the list nor its length, so a length the caller passed in still holds the
// caller's own number and not a count of VLANs.
uint32_t qk_get_port_vlan_list(uint32_t, void *, uint32_t *)
{
    return QK_DPA_STATUS_NOPORT;
}

// Accepts a null present and answers NOPORT, while pt_no_trunk_cbl, its counterpart in
// qk_port_reads, needs the pointer and answers 0.
uint32_t qk_get_trunk_cbl_state(uint32_t, uint32_t, uint32_t *present)
{
    if (present)
        *present = 0;
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qk_set_port_cbl_state(uint32_t, qk_cbl_req_t *)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qk_set_port_native_vlan(uint32_t, uint32_t *)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qk_set_port_default_config(uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}

// The sub-group is set to 0 when a pointer is given, but the NOPORT status says that it belongs to
// no port.
uint32_t qk_get_port_sub_grp_id(uint32_t, uint32_t *sgid)
{
    if (sgid)
        *sgid = 0;
    return QK_DPA_STATUS_NOPORT;
}

// Answers 1 for any port and sub-group, so this check by itself holds no broadcast back in a
// fixture.
uint32_t qk_is_bcast_flood_allowed_on_sub_group(uint32_t, uint32_t)
{
    return 1;
}

// The flag is not written, so a caller must not take it as on or off after either status.
uint32_t qk_get_port_automac_learning_disable(uint32_t, uint32_t *flag)
{
    return flag ? QK_DPA_STATUS_NOPORT : QK_DPA_STATUS_INVALID;
}

// The configuration store's port-table facts are the cfg-port double's
// (cfg_port_double.cpp, linked with this one).

// What the VTEP interfaces ask of a port: its administrative and link
// states (unknown), the port-block bits, the re-pinning and the MAC-move
// announcements (nothing happens).
uint32_t qk_get_port_admin_state(uint32_t, uint32_t *)
{
    return 4;
}
uint32_t qk_get_port_link_state(uint32_t, uint32_t *)
{
    return 4;
}
// Writes the down state and answers 1; unlike the two getters above it does set its output, and it
// needs a non-null state. The port entry is not looked at, so a null one does no harm here.
uint32_t qk_resolve_get_port_link_state(uint32_t, uint32_t *state, const qk_port_entry_t *)
{
    *state = QK_PORT_STATE_DOWN;
    return 1;
}
void qkportblock_enable(qk_port_entry_t *, int32_t) {}
void qkportblock_disable(qk_port_entry_t *, int32_t) {}
// Answers 0 without touching the entry, so a sub-group that a fixture stored in its own entry
// stays as it was.
int qk_update_pinned_sub_group_id(qk_port_entry_t *, uint32_t, uint32_t)
{
    return 0;
}
void qk_port_mac_move_start(uint32_t, uint32_t) {}
uint32_t qk_port_mac_move_send_all_vlans(qk_port_entry_t *) { return 0; }
