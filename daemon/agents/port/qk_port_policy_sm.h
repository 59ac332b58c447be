// The port agent in policy-controller (OpFlex) mode: the per-record attach
// state machine, the data path's attach notification and the controller's
// answers, the bring-up and detach procedures, the control vmknic and VTEP
// bookkeeping and the held physical NICs. Main thread only.
#pragma once
#include <cstdint>

#include "qk_portagent.h"

struct qk_qwpa_port_trans_resp;
using qk_qwpa_port_trans_resp_t = qk_qwpa_port_trans_resp;
struct qk_opflex_epp_spec;

// Attach status pairs (state, reason) shown by the data path.
inline constexpr uint16_t QK_PORT_STATE_UP = 0;
inline constexpr uint16_t QK_PORT_STATE_DOWN = 2;
inline constexpr uint16_t PORT_STATE_REASON_AUTH_PEND = 147;
inline constexpr uint16_t PORT_STATE_REASON_EPP_PEND = 229;
inline constexpr uint16_t PORT_STATE_REASON_NACK = 123;

// Profile flags set here.
inline constexpr uint32_t QK_PROF_FLAG_UPLINK = 0x1;
inline constexpr uint32_t QK_PROF_FLAG_CTRL_VMK = 0x20;
inline constexpr uint32_t QK_PROF_FLAG_STALE = 0x40;

// Data-path operations of this mode.
enum : uint16_t {
    QK_PA_OP_SET_PORT_ADMIN_STATE = 30,
    QK_PA_OP_GET_PORT_STATUS = 794,
    QK_PA_OP_GET_CONFIG_FROM_SYS_PROF = 1017,
    QK_PA_OP_CLEAR_PORT_ERR_DISABLE = 1025,
    QK_PA_OP_UPDATE_VOVAD_VTEP = 1081,
    QK_PA_OP_OPFLEX_GET_VTEP_INFO = 1121,
    QK_PA_OP_VOVAD_UPLINK_SET = 1130,
};
inline constexpr uint32_t QK_OPFLEX_VTEP_INFO_SIZE = 20;
inline constexpr uint32_t QK_QWPA_VTEP_TABLE_PORTS = 8;  // the control vmknic and 7 table slots

// Copies at most size - 1 characters of src into dst and terminates it.
void qk_qwpa_copy_text(char *dst, const char *src, uint32_t size);

// ---- module state -------------------------------------------------------------

extern uint32_t opflex_ltl;
extern uint32_t no_of_qwpa_vteps;
extern uint32_t qk_port_dup_active_att_cnt;
extern uint32_t qk_port_dup_pend_att_cnt;
extern uint32_t qk_port_dup_inval_att_cnt;
extern uint32_t ppnic_timer_on;
extern uint64_t pending_pnic_timer;

// ---- state machine (qk_port_policy_sm.cpp) -----------------------------------------

const char *qk_get_qwpa_state_str(uint32_t state);
const char *qk_get_qwpa_event_str(uint32_t event);
uint32_t qk_port_get_qwpa_event_count(void);

int qk_port_state_qwpa_attach_start(uint32_t event, qk_qwpa_port_event_rec_t *rec);
int qk_port_state_qwpa_wait_attach_ack(uint32_t event, qk_qwpa_port_event_rec_t *rec);
int qk_port_state_qwpa_attach_nack_rcvd(uint32_t event, qk_qwpa_port_event_rec_t *rec);
int qk_port_state_qwpa_wait_for_epp(uint32_t event, qk_qwpa_port_event_rec_t *rec);
int qk_port_state_qwpa_port_attached(uint32_t event, qk_qwpa_port_event_rec_t *rec);
int qk_port_state_qwpa_port_detached(uint32_t event, qk_qwpa_port_event_rec_t *rec);

// ---- notification and answers (qk_port_policy_attach.cpp) ----------------------------

int qk_qwpa_port_process_attach_notify(void *data);
int qk_qwpa_port_process_attach_resp(qk_qwpa_port_trans_resp_t *resp);
int qk_qwpa_port_process_detach_resp(qk_qwpa_port_trans_resp_t *resp);
int qk_qwpa_port_bring_up_seq(qk_attach_info *info, void *data);
int qk_qwpa_port_bring_down_seq(qk_attach_info *info);
void qk_qwpa_port_set_seq_num(qk_attach_info *info, uint32_t seq_num);
// 0 transaction closed, 1 the other channel still owes an answer, 2 invalid.
int qk_qwpa_port_check_reset_seq_num(qk_attach_info *info, uint32_t seq_num, uint32_t chan);
int qk_qwpa_port_start_resend_timer(uint32_t if_index, int (*callback)(void *), uint32_t period_us);
int qk_qwpa_port_stop_resend_timer(qk_attach_info *info);
int qk_qwpa_port_check_timestamp(uint32_t if_index, uint64_t timestamp);
int qk_qwpa_port_reserve_profile(qk_attach_info *info);
void qk_qwpa_port_release_profile(qk_attach_info *info);
qk_attach_info *qk_qwpa_clone_reattach(qk_attach_info *info);
qk_attach_info *qk_find_duplicate_port(uint32_t if_index, const char *alias, const uint8_t *mac);
int qk_portagent_reconnect_port_attach(void);
void qk_opflex_attach_print(qk_attach_info *info);

// ---- bring-up (qk_port_policy_bringup.cpp) --------------------------------------------

int qk_qwpa_port_first_attach(qk_qwpa_port_event_rec_t *rec);
int qk_qwpa_port_accept_attach_ack(qk_qwpa_port_event_rec_t *rec);
int qk_qwpa_port_bring_up_after_epp(qk_qwpa_port_event_rec_t *rec);

// ---- detach (qk_port_policy_detach.cpp) -----------------------------------------------

int qk_qwpa_port_process_detach(qk_attach_info *info);
int qk_qwpa_port_release_detached(qk_qwpa_port_event_rec_t *rec);

// ---- EPP download (qk_port_policy_epp.cpp) --------------------------------------------

// EPP_DOWNLOADED to every port whose alias or EPP DN names the spec's EPG.
void qk_qwpa_process_epp_download(qk_opflex_epp_spec *spec);

// ---- physical NICs (qk_port_policy_pnic.cpp) --------------------------------------------

inline constexpr uint32_t QK_PPNIC_PERIOD_US = 5000000;
inline constexpr uint32_t QK_PPNIC_HOLD_SEC = 30;
inline constexpr uint32_t QK_PPNIC_TICK_SEC = 5;
enum : uint32_t {
    QK_PNIC_STATE_DOWN = 1,
    QK_PNIC_STATE_HELD = 2,
    QK_PNIC_STATE_RELEASED = 3,
    QK_PNIC_STATE_ATTACHED = 4,
    QK_PNIC_STATE_DETACHED = 5,
};
void process_qwpa_pnic_state(uint32_t ltl);
void qk_pnic_attach_update(uint32_t ltl, uint32_t state);
void qk_ppnic_timer_set(int on);
int qk_pnic_pending_to(void *arg);
