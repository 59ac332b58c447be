// The EVB agent with ECP and VDP: the supervisor-facing switch (EVB status,
// parameters, show requests), the ECP sessions that carry VDP to the
// adjacent bridge, and the VDP entry points that the port, configuration and
// bridge-domain agents call. Main thread only.
#pragma once
#include <cstdint>

#include "evb_cfg.h"
#include "framework/qk_hzq.h"

struct hsw_agents_evb_stn_vsi_info_data_t;
struct hsw_agents_evb_stn_ecp_sess_data_t;

inline constexpr uint32_t HZQ_OPC_EVB_STATUS = 285697;
inline constexpr uint32_t HZQ_OPC_EVB_PARAMS = 285698;
inline constexpr uint32_t HZQ_OPC_EVB_SHOW = 285699;

inline constexpr uint32_t QK_EVB_ENABLED = 1;
inline constexpr uint32_t QK_EVB_DISABLED = 2;
inline constexpr uint32_t QK_EVB_URP_CACHE_LTLS = 50;

struct vdp_store_t;

struct evb_global_t {
    uint32_t state;      // QK_EVB_ENABLED or QK_EVB_DISABLED
    vdp_store_t *store;  // while the VDP agent runs
};
extern evb_global_t evb_global;

// ---- EVB agent ----
int qk_evb_agent_init(void);
void qk_evb_agent_exit(void);
int qk_evb_status_is_enabled(void);
int qk_evb_handle_evb_status_notification(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_evb_params_set(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
void qk_evb_show_urp_info(void);
// A flag per LTL 0-49: a non-zero uplink flag gives the port the URP role at
// every enable.
void qk_evb_urp_cache_set(uint32_t ltl, uint8_t flag);

// ---- ECP ----
inline constexpr uint32_t QK_ECP_SESSIONS = 40;
inline constexpr uint16_t QK_ECP_ULP_VDP = 1;

struct qk_ecp_rx_info {
    uint16_t length;  // payload bytes
    uint32_t ltl;     // uplink or port channel it arrived on
};
typedef int (*qk_ecp_rx_cb)(const qk_ecp_rx_info *info, const uint8_t *payload);

struct qk_ecp_ulp {
    uint32_t type;
    uint8_t dest_mac[6];
    uint32_t active;
    qk_ecp_rx_cb rx;
};

int qk_ecp_agent_init(void);
int qk_ecp_agent_exit(int code);
int ecp_register_ulp(qk_ecp_ulp entry, uint32_t type);
int ecp_update_ulp(qk_ecp_ulp entry, uint32_t type);
int ecp_unregister_ulp(uint32_t type);
// 0 queued, 1 no session for the LTL, -1 unknown ULP, no memory or queue full.
int ecp_send_ulp_payload(uint32_t type, const uint8_t *payload, uint16_t length, uint32_t ltl);
uint8_t ecp_get_oper_max_retries(void);
uint8_t ecp_get_oper_ack_timeout_val(void);
uint8_t ecp_set_oper_max_retries(uint8_t v);
uint8_t ecp_set_oper_ack_timeout_val(uint8_t v);
// The acknowledgement timer of an exponent in microseconds, at most 0x7FFFFFFF.
uint32_t ecp_ack_timer_us(uint8_t exponent);
void qk_ecp_prepare_ecp_sess(hsw_agents_evb_stn_ecp_sess_data_t *rec);
void ecp_sess_show(void);
// Notification 47: one piece of a received frame.
int qk_ecp_proto_rx_pdu(void *piece);
void qk_ecp_dump_pdu_bytes(const uint8_t *bytes, uint32_t length);

// ---- VDP entry points ----
int qk_vdp_agent_init(void);
int qk_vdp_agent_exit(int code);
int qk_vdp_URP_state_update(uint32_t ltl);
int qk_vdp_URP_init(void);
int qk_vdp_URP_pc_member_update(uint32_t pc_ltl, uint32_t member_ltl, uint32_t operation);
int qk_vdp_veth_comingup(uint32_t ltl, const uint8_t *vm_uuid, const char *vm_name);
int qk_vdp_veth_detaching(uint32_t ltl, uint32_t segment, const uint8_t *mac);
int qk_vdp_veth_terminate(uint32_t ltl, uint32_t segment, const uint8_t *mac);
int qk_vdp_veth_migrating(uint32_t ltl);
int qk_vdp_veth_new_ip_mac_binding(uint32_t ltl);
int qk_vdp_veth_ip_mac_unbinding(uint32_t ltl);
int qk_vdp_set_evb_parameter(uint8_t rwd, uint8_t rka);
int qk_vdp_ipdb_notify_handler(void *record);
int qk_vdp_dr_port_change_notif_handler(void *record);
struct qk_vdp_arp_entry_t {
    uint32_t bd;
    uint32_t ip;
    uint8_t mac[6];
};
int qk_vdp_new_arp_entry_learnt(const qk_vdp_arp_entry_t *entry);
void qk_vdp_arp_entry_deleted(const qk_vdp_arp_entry_t *entry);
int qk_vdp_set_ecp_destmac(const uint8_t mac[6]);

// ---- VDP views ----
int qk_vdp_prepare_vsi_info(uint32_t ltl, hsw_agents_evb_stn_vsi_info_data_t *rec);
void qkvdp_show_vsi_info(uint32_t ltl);
void qk_vdp_show_urp_info(uint32_t ltl);
int qssdpa_show_evb_ecp_info(char *args);
int qssdpa_show_evb_urp_info(char *args);
