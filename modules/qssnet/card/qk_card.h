// The card record: the switch's identity on this host (card number, UUID,
// domain, names, version, port limits), the agent's status and heartbeat,
// the supervisor's control VLAN, and the table of physical NICs. The only
// place its functions are declared.
#pragma once
#include <cstdint>

#include <hsw/export.h>

uint32_t qk_card_init(void);
void qk_card_exit(void);
// The leaf-mode VLAN set of the uplinks (one bit a VLAN, the platform's
// VLAN-group form): null before the card's start.
void *qk_get_vovad_vlan_bmap(void);

enum : uint32_t {
    QK_CARD_MAX_PORTS_PHYS = 1,
    QK_CARD_MAX_PORTS_VETH = 2,
};
inline constexpr uint32_t QK_CARD_NO_CONTROL_VLAN = 4097;

uint32_t qk_set_card_max_ports(uint32_t key, uint32_t *value);
uint32_t qk_set_card_dvs_status(uint32_t key, uint32_t *up);
void qk_card_clear_card_info(void);
uint32_t qk_card_set_async_event_state(uint32_t key, uint32_t *state);
uint32_t qk_set_card_domain(uint32_t key, uint32_t *domain);
// Texts of at most 47 characters; *length counts the terminating zero.
uint32_t qk_set_card_switch_alias(uint32_t key, const char *text, uint32_t *length);
uint32_t qk_set_card_switch_name(uint32_t key, const char *text, uint32_t *length);
uint32_t qk_set_card_switch_uuid(uint32_t key, const char *text, uint32_t *length);
uint32_t qk_get_card_switch_alias(uint32_t key, char *buffer, uint32_t *size);
// The switch alias into buf (terminated within size): 0, or -1 when unreadable.
int qk_platform_get_switch_name(char *buf, uint32_t size);
uint32_t qk_set_card_version(uint32_t key, const char *text, uint32_t *length);
uint32_t qk_set_dp_init_state(uint32_t key, uint8_t *state);
// The agent status byte of the card record (0: the agent is not up).
uint32_t qk_get_dpa_status(uint32_t key, uint8_t *status);
// The agent heartbeat state (non-zero while the agent is alive): 0.
QK_EXPORT uint32_t qk_get_dpa_heartbeat(uint32_t key, uint32_t *heartbeat);
// Records the agent heartbeat state the liveness operations received.
void qk_set_dpa_heartbeat(uint8_t heartbeat);
// The control VLAN of the supervisor connection (QK_CARD_NO_CONTROL_VLAN
// when none): 0, 2 for a missing pointer.
uint32_t qk_get_card_control_vlan(uint32_t key, uint32_t *vlan);
uint32_t qk_get_card_uuid(uint32_t key, char *buffer, uint32_t *length);
QK_EXPORT uint32_t qk_get_card_number(uint32_t key, uint32_t *number);
// Fields of the host-card record: (key, out) -> 0, or 2 without out; the
// texts take the buffer's length in *length.
uint32_t qk_get_card_domain(uint32_t key, uint32_t *domain);
uint32_t qk_get_card_max_ports(uint32_t key, uint32_t *ports);
uint32_t qk_get_card_management_ip(uint32_t key, uint32_t *ip);
uint32_t qk_get_card_packet_vlan(uint32_t key, uint32_t *vlan);
uint32_t qk_get_card_uuid_type(uint32_t key, uint32_t *type);
uint32_t qk_get_card_l3_ctrl_ipaddr(uint32_t key, uint32_t *ip);
uint32_t qk_get_card_name(uint32_t key, char *buffer, uint32_t *length);
uint32_t qk_get_card_switch_uuid(uint32_t key, char *buffer, uint32_t *length);
uint32_t qk_get_card_switch_name(uint32_t key, char *buffer, uint32_t *length);
// The 16 bytes of the management IPv6 address.
uint32_t qk_get_card_management_ipv6(uint32_t key, uint8_t *ip);
// The card's statistics word: no counter is kept, it reads 0.
uint32_t qk_get_card_stats(uint32_t key, uint32_t *stats);
// The agent's MAC address (6 bytes; all zero until the agent sets it).
uint32_t qk_get_user_dpa_mac(uint32_t key, uint8_t *mac);
// The supervisor interface whose MAC this is learns its vEth number; unset
// clears it: 0, or 1 when no supervisor interface has the MAC.
uint32_t qk_set_card_cpm_lveth(const uint8_t *mac, uint32_t lveth);
uint32_t qk_unset_card_cpm_lveth(const uint8_t *mac);
uint32_t qk_get_port_pnic_count(uint32_t key, uint32_t *count);
// The NIC record: its name first.
inline constexpr uint32_t QK_PNIC_RECORD_NAME_LEN = 33;
struct qk_pnic_record_t {
    char name[QK_PNIC_RECORD_NAME_LEN];
};
uint32_t qk_get_port_pnic_name(uint32_t index, qk_pnic_record_t *record, uint32_t *size);

// Card-wide settings the frame path reads: BPDU guard on every virtual port
// that does not disable it, BPDU filter on uplinks (non-zero: on).
uint32_t qk_card_bpdu_guard(void);
// Unknown-unicast flood blocking of the card (ops 641 and 971 set it): the
// flag as a u32, 0; 2 without a buffer.
uint32_t qk_card_get_uufb_enabled(uint32_t key, void *out);
// Sets it from the low byte of a u32 and tells the platform: 0; 2 without a
// buffer.
uint32_t qk_card_set_uufb_enabled(uint32_t key, void *in);
uint32_t qk_card_bpdu_filter(void);
// The flag alone (non-zero: on).
uint32_t qk_card_uufb_enabled(void);
// The card's multicast control byte (op 731 sets it): 0, 2 without a buffer.
uint32_t qk_get_card_mcast(uint32_t key, uint8_t *mcast);
// True on the gateway card type.
inline constexpr uint32_t QK_CARD_TYPE_QZU = 245;
bool qk_card_is_qzu(void);
// True on the VXLAN gateway card type.
inline constexpr uint32_t QK_CARD_TYPE_QZGW = 244;
bool qk_card_is_qzgw(void);
// The control tunnel's transport type: stored; copied out (0, 2 without
// out).
void qk_set_card_stun_transport_type(uint32_t type);
uint32_t qk_get_card_stun_transport_type(uint32_t *type);
// The card's own L3 control address (op 771 reads it).
void qk_set_card_l3_ctrl_ipaddr(uint32_t ip);
// The CPU count override: 0; 2 (and an assertion) while it is 0 or
// without out.
uint32_t qk_get_card_cpus(uint32_t *cpus);
// Ports exempted from loop detection for VRRP: the count; add 1, or take 1
// off but not below 0, under the card lock: the new count.
uint32_t qk_card_get_vrrp_port_count(void);
uint32_t qk_card_incr_vrrp_port_count(void);
uint32_t qk_card_decr_vrrp_port_count(void);
// The supervisor channels of the card: (key, out) -> 0 with the value, 2
// without out. The tunnel mode is 2 (layer-2 transport), 3 (layer-3) or
// 0xffffffff (not set); the VLAN getters answer non-zero when the card has
// none.
inline constexpr uint32_t QK_CARD_TUNNEL_MODE_L2 = 2;
inline constexpr uint32_t QK_CARD_TUNNEL_MODE_L3 = 3;
inline constexpr uint32_t QK_CARD_TUNNEL_MODE_NONE = 0xffffffff;
uint32_t qk_get_card_tunnel_mode(uint32_t key, uint32_t *mode);
uint32_t qk_get_card_l3_ctrl_ltl(uint32_t key, uint32_t *ltl);
// The control tunnel's mode, all ones while the tunnel has not registered
// (3: layer 3, which also writes the L3 control LTL).
uint32_t switch_cmd_get_stun_mode(uint32_t *l3_ctrl_ltl);
// The L3 control port's LTL (0: none), which the port table and the
// configuration set.
extern uint32_t qk_ltl_l3_ctrl;
uint32_t qk_get_card_host_mgmt_vlan(uint32_t key, uint32_t *vlan);
uint32_t qk_get_card_host_mgmt_mac(uint32_t key, uint8_t *mac);
uint32_t qk_get_card_host_mgmt_ltl(uint32_t key, uint32_t *ltl);
// The card's MAC address of a kind (1 control transport, 2 in-band packet
// port, 3 SPAN, 4 control interface): 0, 2 without a buffer.
uint32_t qk_get_card_mac_address(uint32_t kind, uint8_t *mac);
// The card's fixed MAC number n (20 bits): 0, 2 without a buffer.
uint32_t qk_get_card_fixed_mac_address(uint32_t n, uint8_t *mac);
// The primary supervisor's control MAC: 0, 2 without a buffer.
uint32_t qk_get_card_pri_cpm_mac(uint8_t *mac);

// The card's distributed-switch status (non-zero: up).
uint32_t qk_card_dvs_status(void);

// Sends the card data notification (type 3) from the record's values; a
// failed send is logged.
void qk_datapath_card_data_changed(void);

// LTLs of the supervisor interfaces recorded by qk_set_card_cpm_lveth (0
// when not known): the standby control, the primary's management and
// packet interfaces.
uint32_t qk_get_card_stby_cpm_lveth(void);
uint32_t qk_get_card_pri_cpm_mgmt_lveth(void);
uint32_t qk_get_card_pri_cpm_pkt_lveth(void);
// The LTL of the primary supervisor's control interface (0 when not known).
uint32_t qk_get_card_pri_cpm_lveth(void);
// The switch that has the egress stage log in-band MAC moves (op 565).
uint32_t qk_get_card_log_inb_mac_move(void);
// The other supervisor MACs (standby control, active management, active
// packet): (key, 6-byte out) -> 0, 2 without out.
uint32_t qk_get_card_stby_cpm_ctrl_mac(uint32_t key, uint8_t *mac);
uint32_t qk_get_card_active_cpm_mgmt_mac(uint32_t key, uint8_t *mac);
uint32_t qk_get_card_active_cpm_pkt_mac(uint32_t key, uint8_t *mac);

// The host-management interface: VLAN 1..4095, a virtual port's LTL
// 50..1039, its MAC; (key, in) -> 0, or 2 for a value out of range or a
// missing buffer.
uint32_t qk_set_card_host_mgmt_vlan(uint32_t key, uint32_t *vlan);
uint32_t qk_set_card_host_mgmt_ltl(uint32_t key, uint32_t *ltl);
uint32_t qk_set_card_host_mgmt_mac(uint32_t key, const uint8_t *mac);
// The control plane's primary, secondary and multicast MACs: (key, 6
// bytes) -> 0, 2 without a buffer.
uint32_t qk_set_card_cp_primary_mac(uint32_t key, const uint8_t *mac);
uint32_t qk_set_card_cp_secondary_mac(uint32_t key, const uint8_t *mac);
uint32_t qk_set_card_cp_multicast_mac(uint32_t key, const uint8_t *mac);
uint32_t qk_get_card_cp_primary_mac(uint32_t key, uint8_t *mac);
uint32_t qk_get_card_cp_secondary_mac(uint32_t key, uint8_t *mac);
uint32_t qk_get_card_cp_multicast_mac(uint32_t key, uint8_t *mac);

// Fields the switch configuration sets (key, value) -> 0, or 2 for a
// missing or refused value. VLANs above 4095 and slots of 1024 and above
// are refused; a changed slot re-learns the tunnel ports' MACs.
uint32_t qk_set_card_control_vlan(uint32_t key, uint32_t *vlan);
uint32_t qk_set_card_packet_vlan(uint32_t key, uint32_t *vlan);
uint32_t qk_set_card_number(uint32_t key, uint32_t *slot);
// What the card calls of the port table: filled whole by the port table's
// start (qk_port_addr_init), checked by the load.
struct qk_card_port_ops_t {
    // The tunnel ports' MACs carry the slot: re-learned after it changed.
    void (*slot_changed)(int32_t old_slot);
    // The NIC queue filters of the control and packet traffic, keyed by
    // those MACs: cleared (0) before the slot or the domain changes, set
    // again (1) after.
    void (*netqueue_filters)(uint32_t set);
    // The tunnel ports' MACs of the domain about to be replaced: unlearned.
    void (*domain_leaving)(void);
};
extern qk_card_port_ops_t qk_card_port_ops;
uint32_t qk_set_card_pri_cpm_mac(uint32_t key, const uint8_t *mac);
uint32_t qk_set_card_active_cpm_pkt_mac(uint32_t key, const uint8_t *mac);
uint32_t qk_set_card_active_cpm_mgmt_mac(uint32_t key, const uint8_t *mac);
uint32_t qk_set_card_stby_cpm_ctrl_mac(uint32_t key, const uint8_t *mac);
uint32_t qk_set_card_sec_cpm_mac(uint32_t key, const uint8_t *mac);
uint32_t qk_set_card_pri_l3control_ip(uint32_t key, uint32_t *ip);
uint32_t qk_set_card_sec_l3control_ip(uint32_t key, uint32_t *ip);
uint32_t qk_get_card_upgrade_state(uint32_t key, uint32_t *state);
uint32_t qk_set_card_upgrade_state(uint32_t key, uint32_t *state);
uint32_t qk_set_card_mcast(uint32_t key, uint8_t *mcast);
uint32_t qk_set_card_management_ip(uint32_t key, uint32_t *ip);
// Text of slot key (0 data path, 1 supervisor) into buffer of *length bytes.
uint32_t qk_get_card_version(uint32_t key, char *buffer, uint32_t *length);
uint32_t qk_set_card_uuid(uint32_t key, const char *text, uint32_t *length);
uint32_t qk_set_card_name(uint32_t key, const char *text, uint32_t *length);
