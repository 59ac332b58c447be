// Configuration apply of the VLAN attributes: resync of stored
// configurations, interface resolution, the VLAN-change notification, the
// endpoint-group removal of a deleted profile and the primary-VLAN domain
// lookup. All of it runs under the switch-wide port lock its callers take
// (the interface resync takes it itself).
#pragma once
#include <cstdint>

#include "config/qk_cfg_store.h"

// Resync: every attribute the stored object marks present (exactly 1) that
// the new request or record does not set is reset to its default, marked
// absent and applied again to the object's ports.
void qk_perform_prof_cfg_sync(qk_intf_cfg_t *prof, const qk_cfg_apply_req_t *req);
void qk_perform_nw_cfg_sync(qk_nw_cfg_t *nw, const qk_cfg_apply_req_t *req);
void qk_perform_intf_cfg_sync(qk_intf_cfg_t *intf, const qk_cfg_for_dp_t *cfg);

// The effective interface configuration of a port-channel member: null, one
// of the arguments or a shared merged copy (valid until the next call).
// Dirty configurations met here are removed and freed.
qk_intf_cfg_t *qk_resolve_intf_config(qk_intf_cfg_t *own, qk_intf_cfg_t *chan);

// Removes a deleted profile's endpoint group: 0, -1, or the removal's status.
int32_t qk_remove_epg_for_prof(qk_intf_cfg_t *prof);

// The valid HWBD that serves a VLAN (1..4094) through its primary VLAN, 0
// when none. (qk_bd_get_valid_ptr is the bridge-domain table's pointer
// lookup by HWBD.)
uint32_t qk_bd_get_valid_hwbd(uint32_t vlan);

// Notification 46 for a virtual port (50-1039; others send nothing). Kind 2
// carries the given VLAN set, or the port's VLAN list when none is given.
void qk_send_vlan_change_notif(uint32_t ltl, uint32_t old_val, uint32_t new_val, const bmp4096 *vlans,
                               uint8_t kind);
void qk_datapath_vlan_change_notif(const qk_vlan_change_notify_t *payload);

// The per-VLAN forwarding states of a port after an apply (state
// QK_CBL_FORWARDING when the port is up): 0; -1 for no port; for an access
// port the failing status of its bridge-domain join or leave.
int32_t qk_dp_set_cbl_states(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf, qk_nw_cfg_t *nw,
                             uint8_t state);
// One VLAN of a private-VLAN trunk: 0; -1 for no port.
int32_t qk_dp_set_cbl_states_for_pvlan_trunk_mapping(qk_port_entry_t *port, uint32_t vlan, uint8_t state);
// Drops a VLAN from a trunk's forwarding bitmap (uplinks, channels, virtual ports, LTL 6 and 16).
void qk_set_trunk_cbl_state(uint32_t ltl, uint32_t vlan);

// ---------------------------------------------------------------------------
// Apply functions of the mode, VLAN, private-VLAN, segment and service
// attributes (rows 1, 2, 3, 4, 7, 9, 10, 11 and 41 of the attribute table):
// (port, profile configuration or null, interface configuration or null),
// 0 when applied, unchanged or not for this port; -1 (or a failing status
// where noted) otherwise.
// ---------------------------------------------------------------------------

// Mode and private-VLAN port mode; a change leaves the port on native VLAN 1
// outside the domains of its old mode.
int32_t qk_dp_apply_port_mode(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
// Access VLAN of an access port (interface, network, profile, 1).
int32_t qk_dp_apply_access_vlan(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
// Native VLAN of a trunk, of a private-VLAN trunk.
int32_t qk_dp_apply_native_vlan(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_apply_pvlan_native_vlan(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
// Host port's secondary VLAN; promiscuous port's primary VLAN.
int32_t qk_dp_apply_pvlan_host_assoc(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_apply_pvlan_mapping(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
// Private-VLAN trunk mappings against the port's own table.
int32_t qk_dp_apply_pvlan_trunk_mapping(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
// Access port's software BD (network, profile, VLAN 1): the port-table or
// bridge-domain status when the move fails.
int32_t qk_dp_apply_access_vxlan(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
// Service-path binding: the service data path's status.
int32_t qk_dp_apply_vsn(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);

// Operation 919: a host port on a secondary VLAN (buffer: qk_cbl_cmd
// {VLAN, state}) with its MAC as a static private-VLAN entry, under the
// switch-wide port lock: 0, 4 for no buffer or port, 0xffffffff when the
// VLAN has no domain or private-VLAN entry or the VLAN update fails, 1 when
// the lock cannot be had.
uint32_t qk_apply_and_set_cbl_pvlan_host(uint32_t ltl, void *buf);

// ---------------------------------------------------------------------------
// Copy and apply functions of the attribute table's rows (the table is
// qk_dp_cfg_util_find of config/qk_cfg_store.h): copies (value block,
// download record) -> 0, -1 for a missing pointer; applies as above.
// ---------------------------------------------------------------------------

// The port-channel row: the channel mode and sub-group type of a request
// (none on a delete); an uplink joins the profile's channel or leaves its
// own (port and profile only): 0, or the refusal (1, 6, 14, 15, 33, 34, 199,
// 227).
int32_t qk_dp_copy_channel_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_channel_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);

int32_t qk_dp_copy_port_mode(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_access_vlan(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_native_vlan(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_access_vxlan(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_pvlan_host_assoc(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_pvlan_native_vlan(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_allowed_vlan(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_pvlan_trunk_allowed_vlan(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_pvlan_trunk_mapping(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_pvlan_mapping(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_vsn(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_admin_state(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_port_speed(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_port_duplex(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_copy_port_mtu(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
// The allowed-VLAN sets reach the port through qk_dp_set_cbl_states: 0.
int32_t qk_dp_apply_allowed_vlan(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_apply_pvlan_trunk_allowed_vlan(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
// Administrative state, speed, duplex, MTU: 0 once the port table was told.
int32_t qk_dp_apply_admin_state(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_apply_port_speed(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_apply_port_duplex(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_apply_port_mtu(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);


// Port security, storm control and error-disable; DHCP snooping, ARP
// inspection, IP source guard and the port's IP address; capability, flood
// blocking, MAC learning, loop detection, organisation, security tags and
// BPDU handling; pinning, NetFlow monitors and the leaf endpoint policy;
// access lists, QoS and queuing policies. Applies answer 0, -1 for missing
// arguments, or the refusing feature operation's status (access lists and
// QoS: 1).
int32_t qk_dp_copy_port_sec_en_dis_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_port_sec_en_dis_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_port_sec_aging_type_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_port_sec_aging_type_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_port_sec_aging_time_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_port_sec_aging_time_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_storm_mcast(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_storm_mcast(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_storm_bcast(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_storm_bcast(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_storm_ucast(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_storm_ucast(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_err_disable_acl(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_err_disable_acl(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_dhcps_dhcp_trust_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_dhcps_dhcp_trust_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_dhcps_dhcp_rate_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_dhcps_dhcp_rate_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_dhcps_dai_trust_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_dhcps_dai_trust_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_dhcps_dai_rate_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_dhcps_dai_rate_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_dhcps_ipsg_enable_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_dhcps_ipsg_enable_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_ip_addr(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_ip_addr(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_capability(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_capability(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_uufb(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_uufb(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_auto_mac_learn(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_auto_mac_learn(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_disable_loop_detect(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_disable_loop_detect(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_org(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_org(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_bpdu_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_bpdu_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_pinning_sub_group_id(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_pinning_sub_group_id(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_ctrl_vlan_pinning_sgid(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_ctrl_vlan_pinning_sgid(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_pkt_vlan_pinning_sgid(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_pkt_vlan_pinning_sgid(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_nf_mon_in_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_nf_mon_in_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_nf_mon_out_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_nf_mon_out_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_qwpa_epp_sw_encap(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_qwpa_epp_sw_encap(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_ip_in_acl(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_ip_in_acl(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_ip_out_acl(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_ip_out_acl(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_ipv6_in_acl(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_ipv6_in_acl(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_ipv6_out_acl(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_ipv6_out_acl(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_mac_in_acl(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_mac_in_acl(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_mac_out_acl(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_mac_out_acl(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_qos_in(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_qos_in(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_qos_out(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_qos_out(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_queue_in(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_queue_in(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_copy_queue_out(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_apply_queue_out(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_ztg_sxp_copy_sgt_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_ztg_sxp_apply_sgt_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_ztg_copy_enable_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_ztg_apply_enable_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_ztg_copy_enforce_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_ztg_apply_enforce_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
int32_t qk_dp_ztg_copy_propagate_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
int32_t qk_dp_ztg_apply_propagate_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);

// ---------------------------------------------------------------------------
// Operation 790 and what it runs
// ---------------------------------------------------------------------------

// Operation 790 (key, qk_cfg_apply_req_t, qk_cfg_apply_rsp_t): 0 after the
// ports (their failures are in their records); 2 for a missing buffer, an
// unknown object type or more than 990 ports; 4 when the object is not
// stored; 1 when the switch lock cannot be had.
uint32_t qk_apply_config_change(uint32_t key, void *req, void *rsp);
// Operation 906: profile-less channels dismantled, every connected port on
// the attributes' defaults (speed and duplex kept), the stored
// configurations, SPAN sessions and access lists dropped: 0 (1 when the
// switch lock cannot be had).
uint32_t qk_cleanup_dp_hsw_reset(uint32_t key);
// Operation 1029: the nine clean-up steps in order (a failing step is logged
// and the next runs): 0. Operation 1031: key 0 reads the clean-up flag, key 1
// sets it (nonzero -> 1): 0, 2 without buffer.
uint32_t qk_datapath_cleanup(uint32_t key);
uint32_t qk_datapath_cleanup_flag_access(uint32_t key, void *buf);
// Every virtual port out of its VLANs and domains, its settings reset: the
// status of LTL 1039 (0, or 4 without entry).
uint32_t qk_cleanup_vnic_port_all(void);
// A deleted profile taken back from the request's ports (their interface
// values or the defaults, forwarding blocked), under the switch lock.
void qk_dp_deinherit_prof(const qk_cfg_apply_req_t *req, qk_intf_cfg_t *prof);
// A virtual port whose profile has the capability attribute: made the
// L3-control port (VMkernel ports only) or no longer.
void qk_dp_apply_l3control_capability(qk_port_entry_t *port, qk_intf_cfg_t *prof);
// Outside supervisor mode: every VLAN of the port forwarding or none.
void qk_opflex_dp_set_uplink_cbl_states(qk_port_entry_t *port, uint8_t forwarding);

// A port's status record (operations 794 and 795).
struct qk_port_status_rec_t {
    uint16_t state;                  // 1 up, 2 down (| 0x80 read back for a channel member)
    uint16_t reason;
    uint8_t errdis_event;            // read back only
    uint8_t pad;
};
static_assert(sizeof(qk_port_status_rec_t) == 6);
uint32_t qk_set_port_status(uint32_t ltl, void *rec);   // 795: 0, 2 no record, 4 no port
uint32_t qk_get_port_status(uint32_t ltl, void *rec);   // 794: 0, 2 no buffer, 4 no port
uint32_t qk_mark_all_intfs_as_dirty(uint32_t key, void *unused);   // 808
// The global no-err-disable value of access-list failures (operation 960).
uint32_t qk_update_no_err_disable_acl(uint32_t key, void *value);
uint32_t qk_get_no_err_disable_acl(void);
