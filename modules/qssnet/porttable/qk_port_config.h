// A port's whole configuration in one call (operation 363), the VLAN and
// private-VLAN lists it carries, the per-port feature steps, the destruction
// of a port (operation 95) and the port table's debug dumps.
#pragma once
#include <cstddef>
#include <cstdint>

#include "porttable/qk_port_entry.h"

// ---- The whole-port configuration record (operation 363) ----
// Integers in the host's byte order; `changed[k]` nonzero selects attribute k.
inline constexpr uint32_t QK_PORT_CONFIG_SIZE = 49800;
inline constexpr uint32_t QK_VLAN_VXLAN_MAP_WORDS = 9300;
// A software bridge domain's state is read at this index of the lists.
inline constexpr uint32_t QK_PORT_CFG_SWBD_INDEX = 4040;

struct qk_port_config_t {
    uint32_t ltl;
    uint32_t mode;
    uint32_t mtu;
    uint32_t auto_neg;
    uint32_t duplex;
    uint32_t speed;
    uint32_t admin_state;
    uint32_t pc_ltl;
    uint32_t native_vlan;
    uint32_t psec_enable;
    uint32_t psec_learn;
    uint32_t psec_max_addr;
    uint32_t psec_aging_time;
    uint32_t psec_aging_type;
    uint32_t psec_sticky;
    uint32_t sub_grp_id;
    uint32_t pinned_sgids[32];
    uint8_t vlan_list[QK_VLAN_COUNT];
    uint8_t pvlan_list[QK_VLAN_COUNT];
    uint8_t changed[QK_VLAN_COUNT];
    uint8_t dhcps_trust;
    uint8_t reserved12481[3];
    uint32_t dhcps_rate;
    uint8_t dai_trust;
    uint8_t reserved12489[3];
    uint32_t dai_rate;
    uint32_t dai_burst_interval;
    uint8_t ipsg_state;
    uint8_t lisp_enable;
    uint8_t reserved12502[2];
    uint32_t lisp_ipv4_gateway;
    uint32_t lisp_ipv4_mask;
    uint32_t iscsi_mp_enable;
    uint32_t uufb_override;
    uint32_t l2_lisp;
    uint32_t l3_vnservice;
    uint32_t automac_learning_disable;
    uint8_t dis_loop_cfg[24];
    uint8_t sdp_org_enable;
    uint8_t reserved12557[15];
    uint8_t sdp_bind;
    uint8_t reserved12573;
    uint16_t sdp_svcpath;
    uint16_t sgt;
    uint8_t reserved12578[2];
    uint32_t vlan_vxlan_map[QK_VLAN_VXLAN_MAP_WORDS];
    uint32_t ip_addr_cfg[4];
    uint8_t multi_mac_capable;
    uint8_t reserved49797[3];
};
static_assert(sizeof(qk_port_config_t) == QK_PORT_CONFIG_SIZE);
static_assert(offsetof(qk_port_config_t, pinned_sgids) == 64);
static_assert(offsetof(qk_port_config_t, vlan_list) == 192);
static_assert(offsetof(qk_port_config_t, pvlan_list) == 4288);
static_assert(offsetof(qk_port_config_t, changed) == 8384);
static_assert(offsetof(qk_port_config_t, dhcps_trust) == 12480);
static_assert(offsetof(qk_port_config_t, dhcps_rate) == 12484);
static_assert(offsetof(qk_port_config_t, dai_trust) == 12488);
static_assert(offsetof(qk_port_config_t, dai_rate) == 12492);
static_assert(offsetof(qk_port_config_t, dai_burst_interval) == 12496);
static_assert(offsetof(qk_port_config_t, ipsg_state) == 12500);
static_assert(offsetof(qk_port_config_t, lisp_enable) == 12501);
static_assert(offsetof(qk_port_config_t, lisp_ipv4_gateway) == 12504);
static_assert(offsetof(qk_port_config_t, iscsi_mp_enable) == 12512);
static_assert(offsetof(qk_port_config_t, automac_learning_disable) == 12528);
static_assert(offsetof(qk_port_config_t, dis_loop_cfg) == 12532);
static_assert(offsetof(qk_port_config_t, sdp_org_enable) == 12556);
static_assert(offsetof(qk_port_config_t, sdp_bind) == 12572);
static_assert(offsetof(qk_port_config_t, sdp_svcpath) == 12574);
static_assert(offsetof(qk_port_config_t, sgt) == 12576);
static_assert(offsetof(qk_port_config_t, vlan_vxlan_map) == 12580);
static_assert(offsetof(qk_port_config_t, ip_addr_cfg) == 49780);
static_assert(offsetof(qk_port_config_t, multi_mac_capable) == 49796);

// Index of an attribute's byte in `changed`.
enum : uint32_t {
    QK_PCFG_MODE = 1,
    QK_PCFG_MTU = 2,
    QK_PCFG_AUTONEG = 3,
    QK_PCFG_DUPLEX = 4,
    QK_PCFG_SPEED = 5,
    QK_PCFG_ADMIN_STATE = 6,
    QK_PCFG_PC_LTL = 7,
    QK_PCFG_NATIVE_VLAN = 8,
    QK_PCFG_VLAN_LIST = 9,
    QK_PCFG_PVLAN_LIST = 10,
    QK_PCFG_PSEC_ENABLE = 11,
    QK_PCFG_PSEC_LEARN = 12,
    QK_PCFG_PSEC_MAX_ADDR = 13,
    QK_PCFG_PSEC_AGING_TIME = 14,
    QK_PCFG_PSEC_AGING_TYPE = 15,
    QK_PCFG_PSEC_STICKY = 16,
    QK_PCFG_SUB_GRP_ID = 17,
    QK_PCFG_PINNED_SGIDS = 18,
    QK_PCFG_DHCPS_TRUST = 19,
    QK_PCFG_DHCPS_RATE = 20,
    QK_PCFG_DAI_TRUST = 21,
    QK_PCFG_DAI_RATE = 22,
    QK_PCFG_IPSG_STATE = 23,
    QK_PCFG_VLAN_VXLAN_MAP = 24,
    QK_PCFG_LISP = 25,
    QK_PCFG_ISCSI_MP = 26,
    QK_PCFG_UUFB_OVERRIDE = 27,
    QK_PCFG_L2_LISP = 28,
    QK_PCFG_L3_VNSERVICE = 29,
    QK_PCFG_AUTOMAC = 30,
    QK_PCFG_DIS_LOOP = 31,
    QK_PCFG_SDP_ORG = 32,
    QK_PCFG_SDP_BIND = 33,
    QK_PCFG_SGT = 34,
    QK_PCFG_IP_ADDR = 35,
    QK_PCFG_MULTI_MAC = 36,
};

// Registers operations 95 and 363 (called by the port table's start).
uint32_t qk_port_config_init(void);
void qk_port_config_exit(void);

// Operation 363: 2 bad record, LTL, table or entry; 1 no heap for the
// admin-state step; else the status of the last step that called a setter.
uint32_t qk_set_port_config(uint32_t key, void *record);
// Steps 10-12: the port's bridge domains after a mode, native VLAN or list
// change; the VLAN list into per-VLAN forwarding state (always 0); the
// private-VLAN list (nonzero ends the configuration).
void qk_update_ltl_bd_membership(uint32_t key, qk_port_config_t *rec);
uint32_t qk_set_port_vlan_list(uint32_t key, qk_port_config_t *rec);
uint32_t qk_set_port_pvlan_list(uint32_t key, qk_port_config_t *rec);
// The bridge domains as these steps see them (through qk_porttable_ops: no
// bridge-domain table, no domains). The valid hardware domain of a VLAN
// through its primary VLAN, 0 when none; joining and leaving a domain (4 no
// domain); the private-VLAN record of a VLAN (0 found).
struct qk_pvlan_lookup_t;
inline constexpr uint32_t QK_MAX_HWBD_COUNT = 9300;
inline constexpr uint32_t QK_PT_MAX_BD_VLAN = 4094;  // trunk lists: VLANs 1..4094
uint32_t qk_port_vlan_valid_hwbd(uint32_t vlan);
uint32_t qk_port_bd_add(uint32_t hwbd, uint32_t ltl);
uint32_t qk_port_bd_remove(uint32_t hwbd, uint32_t ltl);
uint32_t qk_port_pvlan_lookup(uint32_t vlan, qk_pvlan_lookup_t *rec);
// The feature steps: 0, 1 no heap for the request, else the module's status.
uint32_t qk_set_port_dhcps_trust(const qk_port_config_t *rec);
uint32_t qk_set_port_dhcps_rate(const qk_port_config_t *rec);
uint32_t qk_set_port_dai_trust(const qk_port_config_t *rec);
uint32_t qk_set_port_dai_rate(const qk_port_config_t *rec);
uint32_t qk_set_port_ipsg_state(const qk_port_config_t *rec);
uint32_t qk_set_port_lisp_state(const qk_port_config_t *rec);
uint32_t qk_set_port_sdp_org(uint32_t key, qk_port_config_t *rec);
uint32_t qk_set_port_sdp_bind(uint32_t key, qk_port_config_t *rec);
uint32_t qk_set_port_sgt(const qk_port_config_t *rec);
uint32_t qk_set_port_multi_mac_capable(const qk_port_config_t *rec);

// Request lengths the feature modules are handed.
inline constexpr uint32_t QK_PCFG_DHCPS_REQ_SIZE = 12;
inline constexpr uint32_t QK_PCFG_DAI_RATE_REQ_SIZE = 16;
inline constexpr uint32_t QK_PCFG_LISP_REQ_SIZE = 20;
inline constexpr uint32_t QK_PCFG_SGT_REQ_SIZE = 27;
// The service-chaining organisation request.
struct qk_vns_sdp_orgcfg_req_t {
    uint32_t ltl;
    uint8_t enabled;
};
inline constexpr uint32_t QK_VNS_SDP_ORGCFG = 10;
// The service-binding request: a node's second MAC (operation 6), or the
// service path (by its 16-bit index or a port-profile id) of a port.
struct qk_vns_sdp_ppcfg_req_t {
    uint16_t svc_node_index;
    uint16_t svcpath_index;
    uint8_t reserved4[4];
    uint32_t ltl;  // operation 6: the MAC's first four bytes
    uint8_t reserved12[4];
};
static_assert(sizeof(qk_vns_sdp_ppcfg_req_t) == 16);
enum : uint32_t {
    QK_VNS_SDP_SECOND_MAC = 6,
    QK_VNS_SDP_PORT_BIND = 7,
    QK_VNS_SDP_PORT_UNBIND = 8,
};

// ---- Destruction and clean-ups ----
// Operation 95, qk_destroy_port, and the uplink detach are declared in
// qk_porttable.h; operation 578 lives with the sub-groups. The destruction
// itself (qk_destroy_port reaches it once the port table started).
uint32_t qk_port_destroy_entry(uint32_t key);
uint32_t qk_set_port_default_config(uint32_t ltl);
// Resets the port's DHCP snooping settings (kinds 1, 2, 3 and 5, zero
// values); creation and destruction call it while DHCP snooping runs.
void qk_port_reset_dhcps_config(uint32_t ltl);

// ---- What these steps call of the feature modules ----
// Emptied at the port table's step (qk_porttable_ops_reset), which then has
// each module's folder put in its members (qk_<folder>_join_port_config,
// called by the module root's qk_datapath_join_port_config: the modules'
// functions, the stand-ins of those not built); the whole-port
// configuration's start puts in the destruction. A test fills it the same
// way and replaces what it doubles. The load checks every member.
struct qk_port_cfg_ops_t {
    // Destruction.
    void (*reset_storm_control_port)(uint32_t ltl);
    void (*deinit_dfw_port)(qk_port_entry_t *entry);
    uint32_t (*del_all_pinst)(uint32_t ltl);
    uint32_t (*del_pinst_queue)(uint32_t ltl);
    void (*dhcps_delete_ltl_bindings)(uint32_t ltl);
    // Feature modules: first argument 0, the request, a pointer to its length.
    uint32_t (*dhcps_set_dhcp_trust_state)(uint32_t key, void *req, uint32_t *len);
    uint32_t (*dhcps_set_dhcp_rate_limit)(uint32_t key, void *req, uint32_t *len);
    uint32_t (*dhcps_set_dai_trust_state)(uint32_t key, void *req, uint32_t *len);
    uint32_t (*dhcps_set_dai_rate_limit)(uint32_t key, void *req, uint32_t *len);
    uint32_t (*dhcps_enable_ipsg_intf)(uint32_t key, void *req, uint32_t *len);
    uint32_t (*lisp_set_ipv4_port_config)(uint32_t key, void *req, uint32_t *len);
    uint32_t (*ztg_sxp_set_sgt)(uint32_t key, void *req, uint32_t *len);
    uint32_t (*l2lisp_set_interface)(uint32_t ltl, uint32_t *value);
    uint32_t (*vns_sdp_set_l3_interface)(uint32_t ltl, uint32_t *value);
    uint32_t (*vns_sdp_orgcfg)(uint32_t op, void *req);
    // The destruction of operation 95 and of the L3 control or feature
    // interface port.
    uint32_t (*destroy_port)(uint32_t key);
    void (*destroy_l3_interfaces)(qk_port_entry_t *entry, uint32_t ltl);
    // The control tunnel's L3 control interface (null: none); 0 done.
    int (*stun_set_l3control_if)(const char *ifname);
    // DHCP snooping: 1 while it runs; a port's setting of one kind
    // (creation and destruction reset kinds 1, 2, 3 and 5).
    uint32_t (*dhcps_running)(void);
    uint32_t (*set_dhcps_config)(uint32_t kind, uint32_t ltl, uint32_t value, uint32_t value2, uint32_t value3);
    // The service data path's port binding (qk_vns_sdp_ppcfg).
    uint32_t (*vns_sdp_ppcfg)(uint32_t op, void *req);
};
extern qk_port_cfg_ops_t qk_port_cfg_ops;

// ---- Debug dumps and consistency checks ----
// Each handler writes its lines with the host's plain log call; the text
// goes through qk_port_dump_line (null: the host log).
extern void (*qk_port_dump_line)(const char *line);
void qk_port_dump_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
uint32_t qk_trunk_table_dump(const char *arg);
uint32_t qk_port_table_mac_dump(const char *arg);
uint32_t qk_porttable_print_stats(const char *arg);
uint32_t qk_ccheck_port(const char *arg);
void qk_dump_port_info(uint32_t ltl, uint32_t short_form);
