// The OpFlex policy agent's services to the port agent: endpoint requests
// to the controller, the EPP and system-profile helpers, the control vmknic
// and the VTEP table, the channel re-initialisation, the transmit slots and
// the agent's counters. Main thread only.
#pragma once
#include <cstdint>

struct qk_attach_info;
struct qk_attach_data_t;
struct qk_profile_cfg;
struct qk_ppid_entry;

inline constexpr uint32_t QK_QWPA_ALIAS_SIZE = 81;
inline constexpr uint32_t QK_QWPA_EPPDN_SIZE = 512;

// The controller's answer to a port transition (it travels by value in a
// 632-byte inject record: 4-byte packing).
#pragma pack(push, 4)
struct qk_qwpa_port_trans_resp {
    uint32_t seq_num;
    uint32_t ifindex;
    uint8_t mac[6];
    char alias[QK_QWPA_ALIAS_SIZE];
    uint8_t transitionStatus;  // 1 accepted (every detach), 2 refused
    uint32_t isDetach;
    char eppdn[QK_QWPA_EPPDN_SIZE];
    uint64_t tableId;
    uint64_t timestamp;
    uint8_t useEppdn;  // 1: the port is named by its EPP DN
};
#pragma pack(pop)
using qk_qwpa_port_trans_resp_t = qk_qwpa_port_trans_resp;
static_assert(sizeof(qk_qwpa_port_trans_resp) == 632);

// The configuration bitset of an EPP spec: 4096 bits by item id.
inline constexpr uint32_t QK_QWPA_CFG_BM_SZ = 512;
struct qk_qwpa_cfg_bm {
    uint32_t size;
    uint8_t bits[QK_QWPA_CFG_BM_SZ];
};
static_assert(sizeof(qk_qwpa_cfg_bm) == 516);

// The flat form of one EPG's endpoint profile.
struct qk_opflex_epp_spec {
    qk_qwpa_cfg_bm *cfg_bm;
    uint8_t port_mode;
    uint8_t admin_state;
    uint8_t sw_mode;
    uint8_t encap_type;
    uint32_t encap_value;
    uint32_t vxlan_grp_ip;
    uint8_t unk_ucast_action;
    uint8_t arp_flood;
    uint32_t l2fd_seg_id;
    uint64_t scope_id;
    uint64_t handle;
    uint64_t timestamp;
    char alias[QK_QWPA_ALIAS_SIZE];
    uint8_t use_eppdn;
    char eppdn[QK_QWPA_EPPDN_SIZE];
    char epg_uri[513];
};

// The answer of data-path operation 1017 for a system profile.
#pragma pack(push, 1)
struct qk_sys_prof_cfg_t {
    uint32_t port_mode;
    uint32_t sw_mode;
    uint32_t cfg_type;
    uint32_t value;
    char name[80];
};
#pragma pack(pop)
static_assert(sizeof(qk_sys_prof_cfg_t) == 96);

// The agent's counters the port agent adds to.
struct qk_opflex_misc_stats_t {
    uint32_t requests;
    uint32_t responses;
    uint32_t seq_errors;
    uint32_t stale_timestamps;
    uint32_t duplicate_timestamps;
    uint32_t stale_ep_updates;
    uint32_t stale_ep_detaches;
    uint32_t bad_epcp_updates;
    uint32_t unknown_stale_eps;
    uint32_t bad_mac_stale_eps;
    int32_t last_unknown_ifind;
    uint8_t last_bad_mac[6];
    uint32_t epcp_requests;
    uint32_t ruleset_verify_requests;
    uint32_t ruleset_verify_responses;
    uint32_t epp_requests;
    uint32_t unsolicited_epcp_updates;
    uint32_t unsolicited_epp_updates;
    uint32_t base_epg_attaches;
    uint32_t invalid_pending_q_orderings;
    uint32_t repaired_port_notifications;
    uint32_t repaired_prof_reqs;  // lost profile requests the audit sent again
    uint32_t filtered_detaches;
    uint32_t injects_processed;
    uint32_t test_drops;
};
extern qk_opflex_misc_stats_t opflex_misc_stats;

// PORT-ATTACH (or the local endpoint): 1 sent or queued, 2 waiting for the
// EPG's policy, 3 the EPP exists, anything else a failure.
int qk_opflex_add_ep(qk_attach_info *info);
// 0, or -1 when the EPP is unknown.
int qk_opflex_add_reported_ep(qk_attach_info *info);
// VTEP-ATTACH: 0, or -1.
int qk_opflex_add_tunnel_ep(qk_attach_info *info);
// VTEP-DETACH or PORT-DETACH: 0 sent or queued, -1 failed.
int qk_opflex_remove_ep(qk_attach_info *info);
// Takes a transmit slot; resends the attach when changed, else waits for
// the EPP on the port's resend timer.
int qk_qwpa_setup_for_epp(qk_attach_info *info, int changed);
// The port's resend timer ran out: QWPA_RETRY, then the attach or detach again.
int qk_qwpa_port_transition_timeout_hdlr(qk_attach_info *info);
// Closes the port's wait for its EPP (sequence number 1).
int qk_qwpa_process_epp_download_per_intf(qk_attach_info *info);
// The EPCP of the acknowledged port's table and, for a port named by its
// EPP DN, its EPG's EPP asked for: the EPP request's result, else 0.
int qk_qwpa_request_useg_info(const qk_qwpa_port_trans_resp_t *resp);
void qk_qwpa_release_xmit_slot(void);

qk_profile_cfg *qk_qwpa_add_vnic_prof(qk_opflex_epp_spec *spec);
void qk_qwpa_build_epp_prof_from_sod(qk_opflex_epp_spec *spec, const qk_sys_prof_cfg_t *answer);
qk_qwpa_cfg_bm *qk_qwpa_cfg_bm_alloc(void);
void qk_qwpa_cfg_bm_free(qk_qwpa_cfg_bm *bm);
// The encapsulation of the port's profile: 0 with type and value, -1.
int qk_qwpa_get_encap_info(const qk_attach_data_t *data, uint32_t *type, uint32_t *value);

// Records the control vmknic: the result of its address step (1 ready).
int qk_qwpa_ctrl_port_set_params(uint32_t ltl, const qk_attach_data_t *data);
void qk_qwpa_clear_ctrl_port_params(void);
// The 7-slot VTEP table: add 1 enters the LTL, add 0 removes it.
void opflex_vtep_setup(uint32_t ltl, int add);
int qk_opflex_initialize(int reinit);

// Profile requests (EPCP, RULESET-VERIFY, EPP) on ppid entries.
// A request of the type for a port (types 1-4) or a ppid entry (5-7): 0
// sent, 5 held in the pending queue, 1 failed.
int qk_qwpa_send_request(uint32_t req_type, void *object, int is_pending, int is_outstanding);
// 1 when the pending queue holds a request of that port (if_index, ppid 0;
// its opcode in *notif_opc when given) or of that ppid entry (if_index 0).
int qk_qwpa_is_elem_in_pending_q(uint32_t if_index, uint32_t ppid, uint32_t *notif_opc);
// Forgets the entry's request state: sequence number, resend count,
// outstanding flag and timestamps 0, its resend timer cancelled.
void qk_qwpa_cleanup_opflex_ppid_entry(qk_ppid_entry *entry);

uint32_t qk_qwpa_get_global_inval_seq_num_cnt(void);
uint32_t qk_qwpa_get_global_resend_cnt(void);

// ---- the controller's answers ---------------------------------------------------

// A port transition answer on channel 0 or 1: the transaction is checked
// against the port's sequence number, then the port agent takes it.
void qk_qwpa_process_port_trans_resp(qk_qwpa_port_trans_resp_t *resp, uint32_t chan);
// A stale-endpoint report: STALE_EP to the port of that index and MAC.
int qk_handle_stale_ep(uint32_t if_index, const uint8_t *mac);
