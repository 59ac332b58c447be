// The L2 agent's handlers, timers and the helpers its MAC-table handlers
// share. Main thread only.
#pragma once
#include <cstdint>

#include <hsw/qk_bd_info.h>
#include <hsw/qk_fte.h>

#include "codec/hsw_agents_msg_api.h"
#include "framework/qk_hzq.h"

// Supervisor opcodes of the agent beside the codec's.
enum : uint32_t {
    HZQ_OPC_PFMCFG_PORTCH_LDSHR_CFG = 68614,
    HZQ_OPC_PFMCFG_PORTCH_LDBAL_FWD = 68627,
    // Notifications to the supervisor.
    HZQ_OPC_SECURE_NEW_LEARN_NOTIF = 21597,
    HZQ_OPC_SECURE_MAC_AGED_NOTIF = 25605,
    HZQ_OPC_HSW_MGR_VTEP_INFO_UPDATE = 148552,
};

// Data-path operations of the agent.
enum : uint16_t {
    L2_OP_GET_BD_FT_ENTRY_COUNT = 10,
    L2_OP_GET_BD_FT_TIMEOUT = 13,
    L2_OP_ADD_BD_FT_ENTRY = 17,
    L2_OP_REMOVE_BD_FT_ENTRY = 18,
    L2_OP_AGE_BD = 21,
    L2_OP_GET_NEXT_VALID_PORT = 25,
    L2_OP_GET_PORT_INFO = 44,
    L2_OP_GET_PORT_IF_INDEX = 27,
    L2_OP_GET_BD_INFO = 48,
    L2_OP_GET_CARD_NUMBER = 54,
    L2_OP_LOOKUP_PVLAN_TABLE = 148,
    L2_OP_PVLAN_PORT_CLEANUP = 169,
    L2_OP_PVLAN_TABLE_INIT = 174,
    L2_OP_CONVERT_DYNAMIC_TO_STATIC = 213,
    L2_OP_CONVERT_STATIC_TO_DYNAMIC = 214,
    L2_OP_PS_STICKY_SEC_ADDR_PORT = 221,
    L2_OP_GET_PORT_SEC_INFO = 222,
    L2_OP_GET_PORT_VETH_IF_INDEX = 281,
    L2_OP_PSEC_INIT = 229,
    L2_OP_GET_SECURE_PORT_TIMEOUT = 287,
    L2_OP_ARP_AGE = 443,
    L2_OP_L2LISP_GET_PORT_STATS = 615,
    L2_OP_GET_NUM_FT_ENTRIES = 598,
    L2_OP_GET_NEXT_L2LISP_XFACE = 613,
    L2_OP_GET_L2LISP_XFACE_INFO = 614,
    L2_OP_GET_NEXT_VLAN = 618,
    L2_OP_GET_HWBD_FOR_SWBD = 623,
    L2_OP_GET_HWBD_FOR_BDNAME = 629,
    L2_OP_L2LISP_GET_PORT_BD_STATS = 636,
    L2_OP_DROP_INIT = 677,
    L2_OP_PC_GET_RBH_FWD = 678,
    L2_OP_VLAN_GET_EXACT_HWBD = 689,
    L2_OP_GET_NEXT_SEG_HWBD = 690,
    L2_OP_SET_PORT_VLAN_VXLAN_MAPPING = 747,
    L2_OP_CARD_GET_TYPE = 815,
    L2_OP_FT_FLUSH_LIST = 871,
    L2_OP_GET_NEXT_BD_FT_ENTRIES = 877,
    L2_OP_GET_STORM_CONTROL_LTL_STATS = 895,
    L2_OP_GET_STORM_CONTROL_STATE = 898,
    L2_OP_GET_STORM_CONTROL_INTERVAL = 899,
    L2_OP_GET_STORM_CONTROL_LTL_STATUS = 904,
    L2_OP_VTEP_LIST_UPDATE_BATCHED = 938,
    L2_OP_GET_STORM_CONTROL_RATE = 947,
    L2_OP_SET_ORLEN_GW_MAC = 983,
    L2_OP_CLEAR_ORLEN_GW_MAC = 984,
    L2_OP_GET_MAC_COUNT_FOR_BD = 1046,
    L2_OP_GET_MAC_COUNT = 1047,
    L2_OP_SET_ORLEN_VDP_VLANS = 1115,
};

// Data-path notification of batched secure-MAC learns: a count and at most
// ten 36-byte learn records.
inline constexpr uint32_t QK_DP_NOTIFY_SMAC_BATCH = 17;
inline constexpr uint32_t QK_SMAC_LEARN_REC = 36, QK_SMAC_BATCH_MAX = 10;
inline constexpr uint32_t QK_SMAC_BATCH_LEN = 4 + QK_SMAC_BATCH_MAX * QK_SMAC_LEARN_REC;
static_assert(QK_SMAC_BATCH_LEN == 364);

// Data-path notification 38 and the list of the host's own VTEPs: a count
// and at most four {LTL, IPv4 address} entries.
inline constexpr uint32_t QK_DP_NOTIFY_VTEP_LIST = 38, QK_VTEP_LIST_MAX = 4;
// Remote VTEPs go to the data path in batches of at most this many.
inline constexpr uint32_t QK_VTEP_BATCH_MAX = 30;
struct qk_l2_vtep_list_t {
    uint32_t count;
    struct {
        uint32_t ltl;
        uint32_t addr;
    } e[QK_VTEP_LIST_MAX];
};
static_assert(sizeof(qk_l2_vtep_list_t) == 36);

// The VDP VLAN set: a size word (512) and 4096 bits, bit n = 0x80 >> n%8 of
// byte n/8.
struct qk_vdp_vlan_set_t {
    uint32_t size;
    uint8_t bits[512];
};
static_assert(sizeof(qk_vdp_vlan_set_t) == 516);
extern qk_vdp_vlan_set_t vdp_vlans;
extern int32_t l2_age;
extern int32_t qk_global_aging_disabled;
extern uint64_t l2_age_timer, arp_age_timer;
extern uint32_t qk_l2_max_entries;

// The data path's bridge-domain record (operations 48, 623, 629, 689).
inline constexpr uint32_t QK_BD_INFO_LEN = QK_BD_INFO_SIZE, QK_BD_INFO_VLAN_AT = QK_BD_INFO_VLAN,
                          QK_BD_INFO_MARK_AT = QK_BD_INFO_KIND, QK_BD_INFO_SWBD_AT = QK_BD_INFO_SWBD,
                          QK_BD_INFO_SEG_AT = QK_BD_INFO_SEG_FLAG, QK_BD_INFO_NAME_AT = QK_BD_INFO_NAME;
inline constexpr uint32_t L2_BD_NAME_MAX = 128;

int qk_l2_agent_timer_init(void);
int qk_l2_agent_timer_exit(void);
int qk_arp_agent_timer_init(void);
int qk_arp_agent_timer_exit(void);
int qk_restart_timer(int32_t tenths);
int qk_l2_aging_timer_handler(void *arg);
int qk_arp_aging_timer_handler(void *arg);

int qk_vdp_is_enabled_on_vlan(uint32_t vlan);
void qk_get_primary_vlan_info(uint32_t vlan, uint32_t *primary, uint32_t *secondary);
void qk_get_mac_app_owner(uint8_t flags, char *buf, uint32_t len);
int dpa_qk_get_next_seg_hwbd(uint32_t hwbd, uint32_t *next);
// Operation 623: the hardware BD of a software BD into the record's first
// word; the call's status (3: none).
uint32_t qk_l2_hwbd_for_swbd(uint32_t swbd, uint8_t *rec);
// Operation 629 with a name of at most 128 characters in a cleared record.
uint32_t qk_l2_hwbd_for_bdname(const char *name, uint8_t *rec);
// A buffer copied in as a counted call (the operations of mode 6): the status.
uint32_t qk_l2_call_in_counted(uint16_t op, uint32_t key, void *buf, uint32_t len);
// The VDP VLAN set pushed to the data path (operation 1115): its status.
uint32_t qk_l2_push_vdp_vlans(void);

// The counting filter (40 bytes) of a get-MAC request's selectors: 0, or 1
// when a named VLAN or segment has no bridge domain.
struct hsw_agents_get_mac_req_msg_t;
int qk_l2_fill_ft_entry(const hsw_agents_get_mac_req_msg_t *req, qk_mac_count_filter *filter);

// Handlers of the supervisor's messages.
int qk_l2_agent_bd_config(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_pvlan_associate(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_pc_set_load_balance(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_aging_cfg(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_uufb_cfg(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_config_psec(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_get_mac(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_get_mac_vlan(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_hsw_static_mac_req(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_hsw_dnld_smlist_cfg(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_flush_mac(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_seg_bd_config(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_hsw_mgr_vlan_vxlan_mapping_config(qk_hzq_req_t *req, uint32_t opcode, void *payload,
                                                  uint32_t length);
int qk_l2_agent_get_storm_stats(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_get_vxlan_stats(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_show_pc_ldbal_fwd(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_set_vff_config(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);

// One port's storm-control counters, rates and status: 0, or 1 on a failure.
struct hsw_agents_storm_stats_all_t;
int qk_get_storm_stats_all(uint32_t ltl, hsw_agents_storm_stats_all_t *rec);

// The local VTEP message: answered to req, or sent to every supervisor
// without one; 0, or the status of a failed card-type read.
int qk_send_vtep_list(const qk_l2_vtep_list_t *list, qk_hzq_req_t *req);
int qk_process_vtep_list_notif(void *payload);
int qk_l2_agent_vtep_get_update(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2_agent_vtep_update(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);

// Data-path notification 17: one new-learn notification per record.
int qk_process_batched_smac_new_learn_notif(void *payload);
