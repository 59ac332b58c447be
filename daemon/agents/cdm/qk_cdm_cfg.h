// The configuration distribution agent's records: the configuration block
// shared by profiles and interfaces, the profile, interface and network
// records, the parse context, the saved interface objects and the global
// configuration; the tables that hold them and the agent's start and stop.
// Every owner of configuration items reads and writes these records. Main
// thread only, except the command-API queries (qk_cdm_query.cpp).
#pragma once
#include <cstdint>

#include <hsw/qk_cfg_dp.h>

#include "codec/cdm_msgs.h"
#include "codec/xlate_items_msgs.h"
#include "qk_hash.h"
#include "qk_list.h"
#include "qk_mempool.h"

inline constexpr uint32_t QK_CFG_ITEM_COUNT = QK_CFG_ATTR_COUNT;  // item ids 0..69
inline constexpr uint32_t QK_NW_ITEM_COUNT = QK_NW_CFG_ATTR_COUNT;  // 0..6
inline constexpr uint8_t QK_CFG_SGID_NONE = 32;
inline constexpr uint32_t QK_CFG_NAME_SIZE = 80;
inline constexpr uint32_t QK_CFG_ALIAS_SIZE = 81;
inline constexpr uint32_t QK_CFG_EPPDN_SIZE = 512;
inline constexpr uint32_t QK_CFG_ACL_NAME_SIZE = 65;
inline constexpr uint32_t QK_CFG_QOS_NAME_SIZE = 41;
inline constexpr uint32_t QK_CFG_MAX_BKUP_PINNING = 31;
inline constexpr uint32_t QK_CFG_MAX_PS_STATIC_MACS = 10;

// Configuration item ids (index of present[] and config_change[]).
enum qk_cfg_item_id : uint32_t {
    QK_CFG_TYPE_NONE = 0,
    QK_CFG_PORT_MODE = 1,
    QK_CFG_ACCESS_VLAN = 2,
    QK_CFG_ACCESS_VXLAN = 3,
    QK_CFG_NATIVE_VLAN = 4,
    QK_CFG_ALLOWED_VLANS = 5,
    QK_CFG_ENCAP_PROFILE = 6,
    QK_CFG_PVLAN_TRUNK_MAPPING = 7,
    QK_CFG_PVLAN_TRUNK_ALLOWED = 8,
    QK_CFG_PVLAN_TRUNK_NATIVE = 9,
    QK_CFG_PVLAN_HOST_ASSOC = 10,
    QK_CFG_PVLAN_MAPPING = 11,
    QK_CFG_ADMIN_STATE = 12,
    QK_CFG_CAPABILITY = 13,
    QK_CFG_CHANNEL = 14,
    QK_CFG_SUB_GROUP = 15,
    QK_CFG_CTRL_PINNING = 16,
    QK_CFG_PKT_PINNING = 17,
    QK_CFG_PINNING = 18,
    QK_CFG_MTU = 20,
    QK_CFG_SPEED = 21,
    QK_CFG_DUPLEX = 22,
    QK_CFG_UUFB = 36,
    QK_CFG_AUTO_MAC_LEARN = 37,
    QK_CFG_DIS_LOOP_DETECT = 38,
    QK_CFG_BPDU_GUARD = 54,
    QK_CFG_IP_ADDR = 55,
    QK_CFG_STORM_MCAST = 56,
    QK_CFG_STORM_BCAST = 57,
    QK_CFG_STORM_UCAST = 58,
    QK_CFG_EPP_SW_ENCAP = 67,
    QK_CFG_TRUNK_DYNAMIC = 68,
};

// Port modes (item 1).
enum : uint8_t { QK_PORT_MODE_ACCESS = 0, QK_PORT_MODE_TRUNK = 1, QK_PORT_MODE_PVLAN_PROM = 2, QK_PORT_MODE_PVLAN_HOST = 3 };

// Flag bits of a stored record.
inline constexpr uint32_t QK_CFG_FLAG_CHANGED = 0x01;  // not yet downloaded
inline constexpr uint32_t QK_CFG_FLAG_DIRTY = 0x04;    // the last update failed
inline constexpr uint32_t QK_CFG_FLAG_CREATED = 0x10;  // created by an update

// A 4096-bit VLAN set as the data path takes it: a size word of 512, then the bits.
struct qk_cfg_vlan_bmp_t {
    uint32_t size;
    uint8_t bits[512];
};
static_assert(sizeof(qk_cfg_vlan_bmp_t) == QK_CFG_VLAN_BMP_BYTES);

// The configuration block of a profile or an interface: one value per item.
struct qk_prof_intf_cfg {
    uint8_t admin_state;        // 12: 1 no shut, 2 shut
    uint8_t mode;               // 1
    uint8_t chan_mode;          // 14
    uint8_t sg_type;            // 14
    uint16_t access_vlan;       // 2
    uint16_t native_vlan;       // 4
    uint32_t swbd;              // 3
    char access_bd_name[129];   // 3: the access segment's name (128 characters), empty when unset
    uint8_t capability;         // 13: bits 0x01 l3control ... 0x10 Multimac
    uint8_t l3control, iscsi_mp, vxlan, multimac, l3_vservice;  // 13: one byte per capability bit
    uint8_t alias_capability;   // 1: the l3control bit came from the alias component
    uint8_t pvlan_trunk;        // 1: private-VLAN trunk flag
    qk_cfg_vlan_bmp_t *allowed_vlans;  // 5 (heap)
    uint32_t speed;             // 21
    uint32_t mtu;               // 20
    uint8_t duplex;             // 22
    uint8_t manual_sgid;        // port-channel sub-group ids (32: none)
    uint8_t pinning_id;         // 18
    uint8_t bkup_pinning[QK_CFG_MAX_BKUP_PINNING];
    uint8_t bkup_cnt;
    uint8_t knp_sgid;
    uint8_t uufb_disabled;      // 36
    uint8_t auto_mac_learn_disabled;  // 37
    uint32_t dis_loop_detect;   // 38: bit 0 custom, 1 vrrp, 2 carp, 3 hsrp
    uint8_t ld_smac_first[6];
    uint8_t ld_smac_last[6];
    uint16_t ld_dport;
    uint16_t ld_ip_proto;
    uint32_t ld_dip;
    uint32_t ip_flag;           // 55
    uint32_t ip_addr;
    uint32_t ip_netmask;
    uint32_t gw_ip_addr;
    uint32_t serv_inst_present; // 6
    qk_int32_list_t serv_inst_list;
    uint32_t bcast_type, mcast_type, ucast_type;  // 57, 56, 58
    uint64_t bcast_rate, mcast_rate, ucast_rate;
    // Port security (owned by agents/portsec/).
    uint8_t psec_enable;        // 59: only ever 1
    uint16_t ps_max_count;      // 60: all VLANs together
    uint8_t ps_viol_mode;       // 61: 0 error-disable, 1 count, 2 stop learning
    uint8_t ps_aging_type;      // 62: 1 absolute, 2 inactivity
    uint8_t sticky_flag;        // 65
    uint32_t ps_aging_time;     // 63: minutes, 0 off
    qk_int32_list_t ps_vlan_max_list;  // 60: VLAN -> u32 maximum (pool qk_port_sec_pool), no pool until used
    uint8_t static_mac_count;   // 64: 0..10
    port_sec_if_static_mac_t static_macs[QK_CFG_MAX_PS_STATIC_MACS];
    uint16_t pvlan_primary;     // 10
    uint16_t pvlan_secondary;
    uint16_t pvlan_native;      // 9
    qk_cfg_vlan_bmp_t *pvlan_allowed;  // 8 (heap)
    uint16_t *pvlan_trunk_map;  // 7 (heap): QK_CFG_PVLAN_MAP_ENTRIES, secondary -> primary
    uint16_t pvlan_prom_primary;  // 11
    qk_cfg_vlan_bmp_t pvlan_prom_secondaries;
    uint8_t ctrl_pinning_id;    // 16
    uint8_t pkt_pinning_id;     // 17
    uint8_t epp_sw_mode;        // 67: 1 LS, 2 NS
    uint8_t epp_encap_type;     // 67: 1 VLAN, 2 VXLAN
    uint32_t epp_encap_val;     // VLAN (as u16) or segment id
    uint32_t epp_encap_grp;     // VXLAN group, network order
    uint32_t epp_seg_id;
    uint8_t epp_unk_ucast;
    uint8_t epp_arp_flood;
    uint64_t useg_table_id;
    // The remaining items, read and written by their owners' item functions.
    char ipacl_in[QK_CFG_ACL_NAME_SIZE], ipacl_out[QK_CFG_ACL_NAME_SIZE];      // 23, 24
    char ipv6acl_in[QK_CFG_ACL_NAME_SIZE], ipv6acl_out[QK_CFG_ACL_NAME_SIZE];  // 25, 26
    char macacl_in[QK_CFG_ACL_NAME_SIZE], macacl_out[QK_CFG_ACL_NAME_SIZE];    // 27, 28
    uint8_t acl_errdisable;     // 66
    char qos_in[QK_CFG_QOS_NAME_SIZE], qos_out[QK_CFG_QOS_NAME_SIZE];          // 29, 30
    char queue_in[QK_CFG_QOS_NAME_SIZE], queue_out[QK_CFG_QOS_NAME_SIZE];      // 31, 32
    char mon_in_name[QK_CFG_ACL_NAME_SIZE], mon_out_name[QK_CFG_ACL_NAME_SIZE];  // 39, 40
    uint8_t mon_in_flag, mon_out_flag;
    uint8_t vsn_enabled;        // 41: the VSN byte
    char vsn_name[256];
    uint8_t org_enabled;        // 42: the organisation byte
    char org_name[256];
    uint32_t dhcp_trust, dhcp_rate, dai_trust, dai_rate, dai_interval, ipsg_enable;  // 43-47
    uint32_t dhcp_export;       // 48
    uint32_t igmp_snoop;        // 49
    uint32_t sgt;               // 50
    uint8_t sgt_trust, ztg_enable, ztg_enforce, ztg_propagate;  // 50-53
    uint32_t bpdu_config;       // 54
    uint8_t trunk_dynamic;      // 68
    uint8_t uplink_relay_port;  // non-zero: a VDP uplink relay port
};

// Port profile (key: pp_id).
struct qk_profile_cfg {
    uint32_t pp_id;
    uint32_t flags;
    char name[QK_CFG_NAME_SIZE];
    char alias[QK_CFG_ALIAS_SIZE];
    char eppdn[QK_CFG_EPPDN_SIZE];
    qk_prof_intf_cfg cfg;
    qk_int32_list_t port_list;  // LTLs of the local ports of the profile
    uint16_t opflex_pending_acks;
    uint8_t present[QK_CFG_ITEM_COUNT];
    uint8_t config_change[QK_CFG_ITEM_COUNT];
    uint32_t epp_reused;
    uint8_t epp_ip_mac_profile;
    // The URI of the bridge domain of the profile's group (OpFlex framework
    // path): the context of its ports' reported endpoints.
    char opflexm_bd_uri[513];
    // Attach acknowledgements of the policy controller that found the
    // profile ready.
    uint32_t port_ref_cnt;
};

// Interface override (key: if_index).
struct qk_interface_cfg {
    uint32_t if_index;
    uint32_t flags;
    qk_prof_intf_cfg cfg;
    uint8_t present[QK_CFG_ITEM_COUNT];
    uint8_t config_change[QK_CFG_ITEM_COUNT];
};

// Network (keys: GUID, network id).
struct qk_network_cfg {
    uint32_t nw_id;
    uint16_t access_vlan;       // 2
    uint16_t flags;
    uint32_t swbd;              // 3
    qk_cfg_vlan_bmp_t *allowed_vlans;  // 5
    uint8_t mode;               // 1
    uint8_t pp_override;
    char *guid;                 // heap, terminated
    char *bd_name;              // heap
    qk_int32_list_t port_list;
    uint8_t present[QK_NW_ITEM_COUNT];
    uint8_t config_change[QK_NW_ITEM_COUNT];
};

// The context of a parse or item function: the item (or object type) set,
// a spare word, and the scratch record being filled.
struct qk_cfg_holder {
    uint32_t cfg_type;
    uint32_t spare;
    void *cfg;
};

// A saved interface object: its digest and its TLV32 array.
struct qk_intf_od {
    uint8_t md5[16];
    uint32_t len;
    uint8_t data[];
};

// Switch-wide settings.
struct qk_global_config {
    uint8_t pc_lb_algo;
    uint8_t dhcp_snooping;
    uint8_t uufb;
    uint8_t storm_control;
    uint16_t vxlan_udp_port;
    uint32_t storm_interval;
    uint32_t mac_aging_timer;
    uint32_t ctrl_vlan_pinning_id;
    uint32_t pkt_vlan_pinning_id;
    uint32_t tag_native_vlan;
    uint32_t vxlan_cfg_flags;   // bit 0 unicast, 1 MAC distribution, 3 BGP
    uint32_t encap_mode;
    uint8_t igmp_snp_enabled;       // the multicast agent's two settings,
    uint8_t igmp_snp_ll_grp_supp;   // side by side (its dump reads both)
    uint32_t errdis_detect;
    uint32_t errdis_recover;
    uint32_t errdis_interval;
    uint8_t errdis_auto_recovery;
};

inline constexpr uint32_t QK_PROFILE_TBL_BUCKETS = 1024;
inline constexpr uint32_t QK_PROFILE_POOL_MAX = 32768;
inline constexpr uint32_t QK_INTF_TBL_BUCKETS = 512;
inline constexpr uint32_t QK_NETWORK_TBL_BUCKETS = 1024;
inline constexpr uint32_t QK_NETWORK_POOL_MAX = 16384;
inline constexpr uint32_t QK_INTF_OD_TBL_BUCKETS = 512;
inline constexpr uint32_t QK_CDM_NOTIFY_OVERRIDE_PUSH = 33;
inline constexpr uint32_t QK_CDM_OVERRIDE_PUSH_LEN = 32;

extern qk_int32hash_tbl_t *qk_profile_cfg_table;
extern qk_int32hash_tbl_t *qk_interface_cfg_table;
extern qk_hash_tbl_t *qk_network_cfg_table;
extern qk_int32hash_tbl_t *qk_nwid_table;
extern qk_int32hash_tbl_t *qk_intf_od_table;
extern qk_mempool_t *qk_profile_mem_pool;
extern qk_mempool_t *qk_intf_mem_pool;
extern qk_mempool_t *qk_network_mem_pool;
extern qk_mempool_t *qk_intf_od_mem_pool;
extern qk_mempool_t *pvlan_port_mem_pool;
extern qk_int32_list_t qk_modified_ppid_list;
extern qk_int32_list_t qk_modified_intf_list;
extern qk_int32_list_t qk_modified_nw_id_list;
extern qk_int32_list_t qk_pvlan_headless_port_list;
extern uint32_t qk_nwid_maker;
extern qk_global_config global_config;

// Start and stop.
int qk_cdm_agent_init(void);
void qk_cdm_agent_exit(void);

qk_int32hash_tbl_t *qk_cdm_get_profile_table(void);
uint32_t qk_cdm_get_global_config(void *buffer);
void qk_cdm_errdis_cfg_init(void);

void qk_set_prof_defaults(qk_profile_cfg *profile);
void qk_set_intf_defaults(qk_interface_cfg *intf);
qk_profile_cfg *qk_alloc_add_profile(uint32_t pp_id);
qk_network_cfg *qk_alloc_add_network(const char *guid, uint32_t nw_id);
void qk_free_prof_intf_cfg(uint32_t oid_type, void *record);
void qk_free_serv_instance_list(qk_int32_list_t *list);
void qk_free_nw_cfg(qk_network_cfg *nw);
void qk_free_all_prof_entries(void);

const char *qk_get_mode_string(uint8_t mode);
const char *qk_get_admin_string(uint8_t state);
const char *qk_get_chan_mode_string(uint8_t mode);
const char *qk_get_sg_type_string(uint8_t type);

int qk_parse_ppm_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
void qk_set_keep_epp(void);

// Lookups (qk_cdm_lookup.cpp).
qk_profile_cfg *qk_find_prof_by_ppid(uint32_t pp_id);
int qk_is_profile_at_cdm(uint32_t pp_id);
qk_profile_cfg *qk_find_prof_by_alias(const char *alias);
qk_profile_cfg *qk_find_prof_by_alias_type(uint8_t alias_type, const char *text);
// The profile of an endpoint-policy DN, through its ppid entry.
qk_profile_cfg *qk_find_prof_by_eppdn(const char *eppdn);
qk_profile_cfg *qk_find_prof_by_epp_vnid(uint32_t seg_id);
qk_interface_cfg *qk_find_intf_by_if_index(uint32_t if_index);
qk_network_cfg *qk_find_nw_by_guid(const char *guid);
qk_network_cfg *qk_find_nw_by_id(uint32_t nw_id);
int qk_are_profiles_with_ports(qk_int32_list_t *pp_ids);
uint32_t qk_get_port_profile_port_count(qk_int32_list_t *pp_ids);
uint32_t qk_get_port_profile_eth_port_count(qk_int32_list_t *pp_ids);
int qk_are_networks_with_ports(qk_int32_list_t *nw_ids);

// Debug dumps (qk_cdm_dump.cpp).
void qk_cdm_dump_profile(void);
void qk_cdm_dump_intf(void);
void qk_cdm_dump_nw_cfg(void);
void qk_cdm_dump_od(void);
void qk_dump_global_cfg(void);
void qk_cdm_dump_grp_ip_from_vnid(uint32_t seg_id);
// The port-profile and interface configuration
int qssdpa_cmd_dump_profile(char *args);
int qssdpa_cmd_dump_intf(char *args);
int qssdpa_cmd_dump_nw_cfg(char *args);
int qssdpa_cmd_dump_od(char *args);
int qssdpa_cmd_dump_global_cfg(char *args);
int32_t qk_get_pp_count_per_hash(uint32_t key, void *buf1);
int32_t qk_get_pp_bulk(uint32_t key, void *buf1, uint32_t *count);
int32_t qk_get_next_attach_port(uint32_t key, void *buf1);
int32_t qk_get_port_prof_info(uint32_t key, void *buf1);
qk_network_cfg *qk_find_nw_by_guid(const char *guid);
