// Port features kept in the port entry: static uplink pinning of host
// virtual NICs and iSCSI multipathing, the leaf-mode endpoint-group table
// with its multicast groups, statistics and rates, error-disable, port
// security, IP and loop-detection configuration, feature conflicts and
// profile ids. Each feature file registers its own operation rows from its
// _init and removes them in its _exit.
#pragma once
#include <cstdint>

#include <hsw/qk_cfg_dp.h>

#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"

// Notification ids sent by these features.
inline constexpr uint32_t QK_PT_NOTIFY_IGMP = 28;
inline constexpr uint32_t QK_PT_NOTIFY_ERR_DISABLE = 43;

// The host calls these features make (a test may stand in for them).
struct qk_port_feature_platform_t {
    int (*get_dev_name)(void *device, char *buffer, int32_t length);   // 0 done
    uint32_t (*is_veth_enabled)(uint32_t ltl);                         // 1 enabled
    int (*notify_pod_change)(uint32_t ltl, uint32_t feature, uint32_t kind);
    uint32_t (*get_uplink_link_state)(uint32_t ltl);                   // 1 up
    int32_t (*notify_all_connected_ports)(void);                       // 0 done
    int32_t (*set_headroom_on_veth)(void *device, uint32_t bytes);
};
extern const qk_port_feature_platform_t qk_port_feature_host_platform;
// The installed calls (qk_porttable_ops.feature_platform, the host's from
// the features' start).
const qk_port_feature_platform_t *qk_port_feature_platform(void);

// The port table's own reads the features make, filled by their start (so
// that a reader of a feature's accessors links neither the mode nor the
// forwarding-state code); the load checks both are set.
struct qk_port_feature_ops_t {
    uint32_t (*native_vlan)(uint32_t key, uint32_t *vlan);
    uint32_t (*cbl_state)(uint32_t key, qk_cbl_req_t *req);
};
extern qk_port_feature_ops_t qk_port_feature_ops;
uint32_t qk_port_feature_native_vlan(uint32_t key, uint32_t *vlan);
uint32_t qk_port_feature_cbl_state(uint32_t key, qk_cbl_req_t *req);

// Start and stop of every feature below (operation rows, the EPG multicast
// list and its join timer), from the port table's start and stop.
uint32_t qk_port_features_init(void);
void qk_port_features_exit(void);

// ---- Error-disable ----
uint32_t qk_port_errdisable_init(void);
void qk_port_errdisable_exit(void);
inline constexpr uint8_t QK_ERR_DISABLE_EVENT_NONE = 255;
inline constexpr uint8_t QK_ERR_DISABLE_EVENT_BPDUGUARD = 2;
struct qk_err_disable_rec_t {
    uint8_t disabled;
    uint8_t event;
};
static_assert(sizeof(qk_err_disable_rec_t) == 2);
inline constexpr uint32_t QK_ERR_DISABLE_ELEMENT_SIZE = 8;
inline constexpr uint32_t QK_ERR_DISABLE_ALL = 0xffffffff;
uint32_t qk_set_err_disable(uint32_t ltl, qk_err_disable_rec_t *rec);                 // 905
uint32_t qk_get_err_disable(uint32_t ltl, qk_err_disable_rec_t *rec);                 // 1054
uint32_t qk_get_err_disable_port_count(uint32_t key, uint32_t *count);                // 1055
uint32_t qk_get_err_disable_data(uint32_t key, void *elements, uint32_t *length);     // 1056
uint32_t qk_err_disable_port_up(uint32_t key);                                        // 990
uint32_t qk_err_disable_port(qk_port_entry_t *entry, uint8_t event);

// ---- Port security ----
uint32_t qk_port_psec_init(void);
void qk_port_psec_exit(void);
enum : uint8_t {
    QK_PORT_PSEC_ENABLED = 0x01,
    QK_PORT_PSEC_DSM = 0x02,
    QK_PORT_PSEC_AGE_ABSOLUTE = 0x04,
    QK_PORT_PSEC_AGE_INACTIVE = 0x08,
    QK_PORT_PSEC_AGE_NONE = 0x10,
    QK_PORT_PSEC_STICKY = 0x20,
};
inline constexpr uint32_t QK_PSEC_INFO_SIZE = 84;
struct qk_psec_aging_req_t {
    uint8_t kind;
    uint8_t unused[3];
    uint32_t aging_time;
    uint8_t type;
};
static_assert(sizeof(qk_psec_aging_req_t) == 12);
inline constexpr uint32_t QK_PSEC_AGING_REQ_SIZE = 9;
uint32_t qk_set_clear_ps_enable(uint32_t ltl, uint32_t *value);                       // 217
uint32_t qk_set_clear_ps_dsm_all_ports(uint32_t key, uint32_t *value);                // 969
uint32_t qk_set_ps_max_sec_addr_port(uint32_t ltl, uint32_t *value);                  // 219
uint32_t qk_set_ps_aging_time_type_dyn_sec_addr_port(uint32_t ltl, qk_psec_aging_req_t *req);  // 220
uint32_t qk_ps_enable_disable_sticky_sec_addr_port(uint32_t ltl, uint32_t *value);    // 221
uint32_t qk_get_secure_port_timeout(uint32_t ltl, uint32_t *timeout);                 // 287
uint32_t qk_get_port_sec_info(uint32_t key, void *info);                              // 222
uint32_t qk_psec_init(uint32_t key, void *unused);                                    // 229
uint32_t qk_is_port_secure(uint32_t ltl);
void qk_get_portsec_flags(uint32_t ltl, uint8_t *flags);

// ---- IP configuration and loop-detection exemptions ----
uint32_t qk_port_ipcfg_init(void);
void qk_port_ipcfg_exit(void);
inline constexpr uint32_t QK_IP_ADDR_CFG_SIZE = 16;
inline constexpr uint32_t QK_DIS_LOOP_CFG_SIZE = sizeof(qk_dis_loop_cfg);
inline constexpr uint32_t QK_VTEP_REC_SIZE = 24;
uint32_t qk_set_port_ip_addr_cfg(uint32_t ltl, void *cfg);                            // 836
uint32_t qk_get_port_ip_addr_cfg(uint32_t ltl, void *cfg);                            // 837
uint32_t qk_set_port_dis_loop_cfg(uint32_t ltl, void *cfg);                           // 665
uint32_t qk_get_port_dis_loop_cfg(uint32_t ltl, void *cfg);                           // 664


// ---- Feature conflicts, profile ids, notifications ----
uint32_t qk_port_conflict_init(void);
void qk_port_conflict_exit(void);
inline constexpr uint32_t QK_SYSTEM_PROFILE_SIZE = 600;
void check_n_syslog_feature_conflict(qk_port_entry_t *entry);
uint32_t qk_get_profile_count(uint32_t key, uint32_t *count);                         // 300
uint32_t qk_get_profile_data(uint32_t key, void *buf, uint32_t *length);              // 301
uint32_t qk_notify_all_connected_ports(uint32_t key, void *unused);                   // 154
uint32_t qk_set_profile_id_in_port_entry(uint32_t ltl, uint32_t profile_id);
uint32_t qk_get_profile_id_in_port_entry(uint32_t ltl, uint32_t *profile_id);
uint32_t qk_set_vsi_port_vdp_vlan(uint32_t key, uint32_t vlan);
uint32_t qk_is_port_lisp(uint32_t ltl);

// ---- Statistics and rates ----
uint32_t qk_port_stats_init(void);
void qk_port_stats_exit(void);
uint32_t qk_update_rate_eth_veth_all(uint32_t key);                                   // 314
uint32_t qk_clear_port_stats(uint32_t ltl, void *unused);                             // 47
uint32_t qk_clear_all_port_stats(uint32_t key);                                       // 1028
uint32_t qk_clear_bpdu_stats(uint32_t key);                                           // 1027
uint32_t qk_set_all_port_stats_clear_ind(uint32_t key);                               // 1132
uint32_t qk_reset_port_stats_clear_ind(uint32_t ltl);                                 // 1052
uint32_t qk_set_port_stats_clear_ind(uint32_t ltl);
void qk_compute_port_rates(qk_port_entry_t *entry, qk_port_stats_block_t *stats);

// ---- Leaf-mode endpoint groups: the node, a port's group, the default uplink ----
// (the table and its multicast groups: leaf/qk_leaf_epg.h)
struct qk_qwpa_epgnode_t {
    uint16_t seg_vlan;
    uint8_t sw_mode;
    uint8_t unk_ucast_action;
    uint8_t arp_flood;
    uint32_t encap_type;
    uint32_t encap_value;
    uint32_t group_ip;      // network byte order
    uint8_t group_mac[6];
};
enum : uint32_t { QK_EPG_ENCAP_VLAN = 1, QK_EPG_ENCAP_VXLAN = 2 };
inline constexpr uint32_t QK_EPG_TABLE_SIZE = 4096;
inline constexpr uint32_t QK_CP_TYPE_LEAF = 2;
// Leaf-mode stage masks: virtual ports, with micro-segmentation, uplinks and channels.
inline constexpr uint64_t QK_QWPA_VNIC_STAGES =
    (1ull << 3) | (1ull << 12) | (1ull << 23) | (1ull << 26) | (1ull << 39) | (1ull << 40);
inline constexpr uint64_t QK_QWPA_VNIC_USEG_STAGES = QK_QWPA_VNIC_STAGES | (1ull << 2);
inline constexpr uint64_t QK_QWPA_PNIC_STAGES =
    (1ull << 1) | (1ull << 3) | (1ull << 23) | (1ull << 26) | (1ull << 39) | (1ull << 40);
static_assert(QK_QWPA_VNIC_STAGES == 0x18004801008ull);
static_assert(QK_QWPA_VNIC_USEG_STAGES == 0x1800480100cull);
static_assert(QK_QWPA_PNIC_STAGES == 0x1800480000aull);
inline uint32_t qk_epg_encapid(uint32_t type, uint32_t value)
{
    return (type << 24) + value;
}
struct qk_epg_encap_info_t {
    uint32_t encap_type;
    uint32_t encap_value;
    uint8_t useg;
};
inline constexpr uint32_t QK_EPG_ENCAP_INFO_SIZE = 9;
extern uint32_t qk_opflex_default_uplink_ltl;
// The port's effective group: its micro-segmentation group where one
// answers, else its own; null for a missing or invalid port.
qk_qwpa_epgnode_t *qk_get_port_epg(uint32_t ltl);
// The same, with *useg 1 when the micro-segmentation group is returned and
// 0 when the port's own is (also when it has none); null without writing
// *useg for a missing or invalid port.
qk_qwpa_epgnode_t *qk_get_port_encapinfo(uint32_t ltl, uint8_t *useg);
int qk_port_get_qwpa_segment_group_ip(uint32_t ltl, uint32_t *out);
int qk_port_get_qwpa_encap_value(uint32_t ltl, uint32_t *out);
int qk_port_get_qwpa_encap_type(uint32_t ltl, uint32_t *out);
uint32_t qk_opflex_get_default_ltl(uint32_t key, uint32_t *ltl);                      // 1020
uint32_t qk_get_epg_encap_info(uint32_t key, void *info);                             // 1129

// ---- Static uplink pinning ----
uint32_t qk_port_vethpin_init(void);
void qk_port_vethpin_exit(void);
inline constexpr uint8_t QK_PIN_SRC_NONE = 0, QK_PIN_SRC_STORED = 1, QK_PIN_SRC_HOSTPROF = 2,
                         QK_PIN_SRC_OVERRIDE = 3, QK_PIN_SRC_AUTO = 4;
uint32_t qk_set_port_repin_veth_to_phys_pinning(uint32_t key, uint32_t *unused);      // 384
uint32_t qk_set_port_veth_to_phys_pinning(uint32_t key, uint32_t *enable);            // 385
uint32_t qk_resolve_set_port_veth_pinning(uint32_t key, uint32_t *enable, qk_port_entry_t *entry);
uint32_t qk_is_port_veth_pinning_allowed(uint32_t ltl);
uint32_t qk_is_port_veth_pinning_allowed_and_configured(uint32_t ltl);
uint32_t qk_pin_veth_to_phys_port(uint32_t ltl, uint32_t vlan);
int qk_iscsi_pin_specific_port(uint32_t ltl, uint32_t uplink);
uint32_t qk_unpin_veth_to_phys_port(uint32_t ltl);
int qk_check_and_add_veth_pinning(uint32_t ltl, uint32_t vlan);
uint32_t qk_check_and_remove_veth_pinning(uint32_t ltl, uint32_t vlan);
uint32_t qk_is_port_pnic_pinning_allowed(uint32_t uplink, uint32_t vlan);
// Pins a port to an uplink in its entry and the pin table; a sub-group
// pinning of the port gives way, with its address announced on the new path.
void qk_pin_veth_store(qk_port_entry_t *entry, uint32_t uplink);
// The pin table's count of ports pinned to an uplink.
uint32_t qk_pin_table_uplink_load(uint32_t uplink);
// The first port the pin table pins to the uplink, 0 none.
uint32_t qk_pin_table_port_on_uplink(uint32_t uplink);
// The static pin table (virtual-port LTL -> uplink LTL): created and
// destroyed by the channel table's start and stop; null when not created.
uint32_t qk_pin_table_init(void);
uint32_t qk_pin_table_exit(void);
void *qk_pin_veth_to_phys_table_get(void);

// ---- iSCSI multipathing ----
uint32_t qk_port_iscsi_init(void);
void qk_port_iscsi_exit(void);
uint32_t qk_port_hw_iscsi_init(void);
void qk_port_hw_iscsi_exit(void);
inline constexpr uint32_t QK_HW_ISCSI_NICS = 32;
inline constexpr uint32_t QK_HW_ISCSI_NAME = 64;
// The iSCSI record of a port entry (iscsi_record).
inline constexpr uint32_t QK_ISCSI_REC_SRC = 0, QK_ISCSI_REC_STORED_SRC = 1, QK_ISCSI_REC_STORED_DEV = 4;
inline constexpr uint32_t QK_ISCSI_REC_SIZE = 68;
uint32_t qk_set_port_hw_iscsi(uint32_t key, void *name, uint32_t *length);            // 490
uint32_t qk_clear_port_hw_iscsi(uint32_t key, void *name, uint32_t *length);          // 567
uint32_t qk_set_port_iscsi_pinning(uint32_t key, uint32_t *uplink);                   // 491
uint32_t qk_is_port_hw_iscsi(const char *name);
int qk_iscsi_sanity_check_pinning(uint32_t ltl, uint32_t uplink);
int qk_iscsi_validate_stored_pinning(uint32_t ltl, uint32_t uplink);
void qk_clean_iscsi_stored_info(uint32_t ltl);
// Refreshes the hardware-iSCSI list for tests and the stop.
void qk_hw_iscsi_list_clear(void);
