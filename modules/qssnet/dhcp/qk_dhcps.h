// DHCP snooping: its policy tables and configuration, the stages (Ingress
// DHCP with ARP inspection and IP source guard, Egress DHCP), the DHCP
// relay's face to them, the counters. The only place their functions are
// declared.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pipeline/qk_stage.h"
#include "platform/qk_rwlock.h"
#include "porttable/qk_port_entry.h"
#include "qos/qk_qos.h"

inline constexpr uint32_t QK_DHCPS_VLAN_SLOTS = 9300;  // QK_MAX_HWBDS
inline constexpr uint32_t QK_DHCPS_LTLS = 1048;
inline constexpr uint32_t QK_DHCPS_CONFIG_LOCK_RANK = 4;
// The status of a refused DHCP snooping operation.
inline constexpr uint32_t QK_DHCPS_FAIL = 0xffffffffu;

// Stages of DHCP snooping.
inline constexpr uint32_t QK_STAGE_INGRESS_DHCP = 8;
inline constexpr uint32_t QK_STAGE_DECISION_DHCP = 16;
inline constexpr uint32_t QK_STAGE_EGRESS_DHCP = 29;

#pragma pack(push, 1)
struct qk_dhcp_snoop_dai_stats_t {
    uint64_t c[15];
};
static_assert(sizeof(qk_dhcp_snoop_dai_stats_t) == 120);
struct qk_dhcps_dai_vlan_policy {
    uint8_t enable;
    qk_dhcp_snoop_dai_stats_t stats;
};
static_assert(sizeof(qk_dhcps_dai_vlan_policy) == 121);
struct qk_dhcp_snoop_dhcp_stats_t {
    uint32_t c[8];
};
static_assert(sizeof(qk_dhcp_snoop_dhcp_stats_t) == 32);

struct qk_dhcps_policy_table {
    uint8_t snoop_on;
    uint8_t verify_mac;
    uint8_t dai_validate_smac;
    uint8_t dai_validate_dmac;
    uint8_t dai_validate_ip;
    uint8_t relay_on;
    uint8_t global_opt82;
    uint8_t relay_opt82;
    uint8_t filter_mode;
    uint8_t dhcp_vlan[QK_DHCPS_VLAN_SLOTS];
    qk_dhcps_dai_vlan_policy dai_vlan[QK_DHCPS_VLAN_SLOTS];
    qk_dhcp_snoop_dhcp_stats_t dhcp_stats;
};
#pragma pack(pop)
static_assert(sizeof(qk_dhcps_policy_table) == 1134641);

struct qk_dhcps_dhcp_port_policy {
    qk_police_bucket bucket;
    uint32_t rate;
    uint8_t trust;  // 2 never set, 1 trusted, 0 untrusted
    uint8_t policer_running;
};
static_assert(sizeof(qk_dhcps_dhcp_port_policy) == 128);
struct qk_dhcps_dai_port_policy {
    qk_police_bucket bucket;
    uint32_t rate;
    uint32_t burst;
    uint8_t trust;
    uint8_t policer_running;
};
static_assert(sizeof(qk_dhcps_dai_port_policy) == 136);
struct qk_dhcps_port_policy_table {
    qk_dhcps_dhcp_port_policy dhcp[QK_DHCPS_LTLS];
    qk_dhcps_dai_port_policy dai[QK_DHCPS_LTLS];
    uint8_t ipsg[QK_DHCPS_LTLS];
};
static_assert(sizeof(qk_dhcps_port_policy_table) == 277720);

inline constexpr uint8_t QK_DHCPS_TRUST_NONE = 2;

// The port entry's DHCP snooping flags.
enum : uint8_t {
    QK_DHCPS_PORT_TRUSTED = 0x01,
    QK_DHCPS_PORT_DAI_TRUSTED = 0x02,
    QK_DHCPS_PORT_IPSG = 0x04,
    QK_DHCPS_PORT_RELAY_HELPER = 0x08,
};

// The relay agent configuration (ops 518 and 539).
#pragma pack(push, 1)
struct qk_dhcps_relay_agent_cfg_t {
    uint32_t op;  // 0 set, 1 clear (518)
    uint32_t ip;  // host byte order
    uint32_t mask;
    uint8_t mac[6];
    uint16_t vlan;
    uint32_t gateway;
    uint32_t ltl;
};
#pragma pack(pop)
static_assert(sizeof(qk_dhcps_relay_agent_cfg_t) == 28);
static_assert(offsetof(qk_dhcps_relay_agent_cfg_t, mac) == 12 && offsetof(qk_dhcps_relay_agent_cfg_t, ltl) == 24);

// Notification 10: a port error-disabled.
struct qk_dhcps_port_shut_msg {
    uint32_t if_index;
    uint32_t cause;
};
static_assert(sizeof(qk_dhcps_port_shut_msg) == 8);
inline constexpr uint32_t QK_DP_NOTIFY_DHCPS_PORT_SHUT = 10;
inline constexpr uint32_t QK_DP_NOTIFY_DHCPS_CLEAR = 22;
// Why a port is error-disabled (the daemon disables it for that cause).
enum qk_dhcps_shut_cause : uint32_t {
    QK_DHCPS_SHUT_DHCP_RATE = 1,
    QK_DHCPS_SHUT_ARP_RATE = 2,
    QK_DHCPS_SHUT_DUP_BINDING = 3,
};

// The per-VLAN operations carry qk_bmp4096_t bitmaps (size word 512).
struct qk_dhcp_snoop_cfg_vlan_t {
    qk_bmp4096_t enable;
    qk_bmp4096_t disable;
};
static_assert(sizeof(qk_dhcp_snoop_cfg_vlan_t) == 1032);
struct qk_dhcp_snoop_cfg_vlan_new_t {
    qk_bmp4096_t vlans;
    uint32_t action;  // 0 add, 1 remove, 2 set exactly
};
static_assert(sizeof(qk_dhcp_snoop_cfg_vlan_new_t) == 520);
#pragma pack(push, 1)
struct qk_dhcps_dai_stats_per_vlan_t {
    qk_dhcp_snoop_dai_stats_t stats;
    uint32_t vlan;
};
#pragma pack(pop)
static_assert(sizeof(qk_dhcps_dai_stats_per_vlan_t) == 124);

// Module state.
extern qk_dhcps_policy_table *qk_dhcps_vlan_policy_table_ptr;
extern qk_dhcps_port_policy_table *qk_dhcps_port_policy_table_ptr;
extern qk_rwlock_t qk_dhcps_config_lock;
extern qk_dhcps_relay_agent_cfg_t relay_agent_cfg;

// The stages.
qk_stage_result qk_ingress_dhcps(qk_packet_context *ctx);
qk_stage_result qk_ingress_dhcps_list(qk_packet_context *ctx);
qk_stage_result qk_egress_dhcps(qk_packet_context *ctx);
// Stages 8, 16 and 29 in the scheduler's registry: put there at the
// scheduler's start step (its stop empties the registry).
void qk_dhcps_stage_register(void);

// Checks of stage 8: 0 pass, -1 or 1 drop.
int32_t qk_dhcps_snoop_pkt(qk_packet_context *ctx);
int32_t qk_dhcps_validate_dhcp_pkt(qk_packet_context *ctx);
int32_t qk_dhcps_verify_arp_pkt(qk_packet_context *ctx);
int32_t qk_dhcps_ipsg_check(qk_packet_context *ctx);

// Error-disables a port (port block bit 0, notification 10).
void qk_dhcps_intf_shut_notify(uint32_t ltl, uint32_t cause);
// The domain of VLAN 1..4094 through its private-VLAN primary; else 0.
uint16_t qk_dhcps_vlan_bd(uint16_t vlan);
// The LTL behind a MAC in a domain; the domain's flood LTL on a miss.
uint32_t qk_dhcps_mac_dest_ltl(uint16_t bd, const uint8_t *mac);
uint32_t qk_dhcps_ip_prefix_martian(uint32_t ip);
// The private-VLAN primary of a VLAN up to 4094, else 0.
uint16_t qk_dhcps_primary_vlan(uint32_t vlan);

// Binding table and policy tables started and stopped with the module.
void qk_dhcps_reset_config(void);
// The stage-8 bits recomputed from their users: a port's (IP source guard
// or relay helper), a VLAN's domain (snooping, ARP inspection or relay
// VLAN; false when the VLAN has no domain); the config lock is held for
// writing.
void qk_dhcps_port_stage_refresh(uint32_t ltl);
bool qk_dhcps_vlan_stage_refresh(uint32_t vlan);
uint32_t qk_dhcps_config_ops_init(void);
void qk_dhcps_config_ops_exit(void);
uint32_t qk_dhcps_bt_ops_init(void);
void qk_dhcps_bt_ops_exit(void);
void qk_dhcps_cleanup_intf_config(void);
void qk_dhcps_cleanup_config(void);
uint32_t qk_dhcps_init_bucket(qk_police_bucket *bucket, uint32_t rate, uint32_t interval);
// A port's policer following its rate (the config lock held for writing,
// released around a stop).
void qk_dhcps_policer_follow(qk_police_bucket *bucket, uint8_t *running, uint32_t rate, uint32_t interval,
                             const char *name);
// The frame of the per-port list operations: the record's length checked
// against its count (at hdr - 4), then each LTL handed to each (with the
// config lock held for writing when lock is set): 0, or -1 refused.
uint32_t qk_dhcps_port_list(const char *fn, void *buf, uint32_t *len, uint32_t hdr, uint32_t lock,
                            void (*each)(uint32_t ltl, void *cookie), void *cookie);
inline constexpr const char *QK_DHCPS_NO_PORT =
    "%s : Local ltl %u doesnt hv valid port entry as the LVETH may not exist on this HSW\n";

// Configuration operations.
uint32_t qk_dhcps_enable_dhcp_snoop(uint32_t key, void *buf);
uint32_t qk_dhcps_dai_set_validate_on(uint32_t key, void *buf);
uint32_t qk_dhcps_set_mac_addr_verify(uint32_t key, void *buf);
uint32_t qk_dhcps_enable_dhcp_relay(uint32_t key, void *buf);
uint32_t qk_dhcps_enable_global_opt82(uint32_t key, void *buf);
uint32_t qk_dhcps_enable_relay_opt82(uint32_t key, void *buf);
uint32_t qk_dhcps_set_filter_mode(uint32_t key, void *buf);
uint32_t qk_dhcps_set_syslog_level(uint32_t key, void *buf);
uint32_t qk_dhcps_get_syslog_level(uint32_t key, void *buf);
uint32_t qk_dhcps_relay_get_state(uint32_t key, void *buf);
uint32_t qk_dhcps_get_global_opt82(uint32_t key, void *buf);
uint32_t qk_dhcps_get_relay_opt82(uint32_t key, void *buf);
uint32_t qk_dhcps_get_filter_mode(uint32_t key, void *buf);
uint32_t qk_dhcps_set_vmk_info_cfg(uint32_t key, void *buf);
uint32_t qk_dhcps_relay_get_config(uint32_t key, void *buf);
// Single fields of the relay record (nothing calls them: op 518 sets it
// whole): 0, or for the address and MAC 2 when the MAC or the further
// pointer is missing. The VLAN's domain, when in use, gets stage 8.
uint32_t qk_dhcps_set_relay_ip_mac(uint32_t ip, const uint8_t *mac, const void *more);
uint32_t qk_dhcps_set_relay_netmask(uint32_t mask);
uint32_t qk_dhcps_set_relay_defgw(uint32_t gateway);
uint32_t qk_dhcps_set_relay_ltl(uint32_t ltl);
uint32_t qk_dhcps_set_relay_vlan(uint16_t vlan);
uint32_t qk_dhcps_set_relay_helper_addr(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_dhcps_update_dhcp_relay_opt82_str(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_dhcps_get_dhcp_intf_status(uint32_t key, void *buf);
uint32_t qk_dhcps_get_dhcp_intf_rate(uint32_t key, void *buf);
uint32_t qk_dhcps_get_dai_intf_status(uint32_t key, void *buf);
uint32_t qk_dhcps_get_dai_intf_rate(uint32_t key, void *buf);
uint32_t qk_dhcps_get_dai_intf_burst(uint32_t key, void *buf);
uint32_t qk_dhcps_get_ipsg_intf_status(uint32_t key, void *buf);
uint32_t qk_dhcps_get_dhcp_intf_opt82_str(uint32_t key, void *buf);
// Per-VLAN switches and the feature's removal.
uint32_t qk_dhcps_enable_dhcp_vlan(uint32_t key, void *buf);
uint32_t qk_dhcps_enable_dai_vlan(uint32_t key, void *buf);
uint32_t qk_dhcps_enable_dhcp_vlan_new(uint32_t key, void *buf);
uint32_t qk_dhcps_enable_dai_vlan_new(uint32_t key, void *buf);
uint32_t qk_dhcps_get_dhcp_vlan_en(uint32_t key, void *buf);
uint32_t qk_dhcps_get_dai_vlan_en(uint32_t key, void *buf);
uint32_t qk_dhcps_disable_feature(uint32_t key);
// Counters.
uint32_t qk_dhcps_get_dhcp_stats(uint32_t key, void *buf);
uint32_t qk_dhcps_clear_dhcp_stats(uint32_t key);
uint32_t qk_dhcps_get_dai_stats(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_dhcps_clear_dai_stats(uint32_t key, void *buf);
uint32_t qk_dhcps_clear_dynamic_be(uint32_t key);

// The DHCP relay (stage 16 and the next hop) and option 82.
qk_stage_result qk_decision_dhcps(qk_packet_context *ctx);
// A client request rewritten into a unicast from the relay agent to the
// port's helper, a server reply into a broadcast to the client on VLAN
// 3970: non-zero on success, 0 on failure.
uint32_t qk_dhcps_relay_encap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt);
uint32_t qk_dhcps_relay_decap_one_pkt(qk_packet_context *ctx);
// The relay record cleared (the module's start).
void qk_dhcps_relay_config_init(void);
// 1 and the next hop's MAC towards the server (network byte order), else
// 0; the caller holds the config lock for reading.
uint32_t qk_dhcps_arp_resolve(uint32_t server, uint8_t *mac);

// Results of the option-82 rewrites: done (or, when the option cannot be
// made, the request left as received), the options run past the message,
// the client's request carries its own option 82.
enum : uint32_t { QK_DHCPS_OPT82_OK = 0, QK_DHCPS_OPT82_MALFORMED = 1, QK_DHCPS_OPT82_CLIENT = 2 };
uint32_t qk_dhcps_add_opt82_one_pkt(qk_packet_context *ctx);
// Option 82 taken out of a server reply, the options after it moved up.
uint32_t qk_dhcps_remove_opt82_one_pkt(qk_packet_context *ctx);
// The options of a BOOTP message of len bytes walked from offset 240 (a pad
// is one byte): true with the END option's offset and the first option
// 82's (0 none), false when an option or the walk runs past len.
struct qk_dhcps_opt_walk {
    uint32_t end;
    uint32_t at82;
};
bool qk_dhcps_walk_options(const uint8_t *bootp, uint32_t len, qk_dhcps_opt_walk *w);
void qk_dhcps_set_suboption(uint8_t *dst, uint8_t code, uint8_t len, const void *value);
// One option written at the END option (stepping over the options when
// they exist; the caller has walked them within the message) or at the
// start of the options field, then an END after it.
void qk_dhcps_set_option(uint8_t *bootp, uint8_t code, uint8_t len, const void *value, bool options_exist);
