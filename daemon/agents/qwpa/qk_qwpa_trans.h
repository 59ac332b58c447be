// The OpFlex policy agent's port transitions: the endpoint object of an
// attach or detach and the profile resolve trigger sent through the agent
// library, the controller's answers matched to the outstanding request, the
// resend timer, the wait for an EPP, the re-drive on channel up and the port
// audit. Main thread only.
#pragma once
#include <cstdint>

struct qk_attach_info;
struct qk_attach_data_t;
struct qk_qwpa_port_trans_resp;
using qk_qwpa_port_trans_resp_t = qk_qwpa_port_trans_resp;

// One transition as the request engine hands it over.
struct qk_qwpa_port_trans_info {
    uint32_t seq_num;
    uint32_t ifindex;
    uint32_t isDetach;
    uint32_t useEppdn;
    uint32_t reqEpp;
    uint32_t isVtep;
    uint32_t vtep_ip;  // first octet in the lowest-addressed byte
    uint32_t encap_type;
    uint32_t encap_value;
    uint8_t override_epg;
};

// The endpoint class's properties this side writes and reads (global ids).
enum : uint32_t {
    QK_IDEP_GID_VTEP_ADDR = 1773,
    QK_IDEP_GID_MAC = 6945,
    QK_IDEP_GID_ENCAP = 920,
    QK_IDEP_GID_INST = 921,
    QK_IDEP_GID_EPPDN = 924,
    QK_IDEP_GID_ALIAS = 927,
    QK_IDEP_GID_SLOT = 930,
    QK_IDEP_GID_UUID = 1776,
    QK_IDEP_GID_STATUS = 934,
    QK_IDEP_GID_EPP_HINT = 935,
    QK_IDEP_GID_HANDLE = 936,
    QK_IDEP_GID_TYPE = 937,
    QK_IDEP_GID_SCOPE_ID = 18683,
    QK_IDEP_GID_POL_HINT = 18684,
    QK_IDEP_GID_TIMESTAMP = 7,
};
inline constexpr uint32_t QK_IDEP_SIZE = 525;
inline constexpr uint32_t QK_IDEP_CTRL_ATTACH = 262;
inline constexpr uint32_t QK_IDEP_CTRL_DETACH = 8;

// 0 sent, 1 a null argument, 3 channel not connected, 100 + the library's code.
int quill_moss_notify_port_transition(qk_attach_data_t *data, qk_qwpa_port_trans_info *trans);
// 0 sent, 1 a null name or a bad hint, 100 + the library's code.
int qk_opflex_trigger_eppdn_epg_req(const char *name, int useEppdn, uint64_t handle, int hint);
// Fills resp from the controller's endpoint object.
void qk_opflex_build_port_trans_resp(const void *idep, qk_qwpa_port_trans_resp *resp);
// The resend timer's callback (its argument the port's record).
int qk_qwpa_port_transition_timer_cb(void *arg);
void qk_qwpa_audit_ports(void);
void qk_opflex_resend_attaches(void);
