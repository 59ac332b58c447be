// What the agent framework, the supervisor connection table and the
// notification demultiplexer call in the rest of the daemon, with the
// provider of each. hswdpa links the providers (or, while one is absent, its
// stand-in under daemon/seams/); tests link doubles.
#pragma once
#include <cstdint>

// Data-path call channel (daemon core).
uint32_t qk_dpa_call_indirect1(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf, uint32_t len,
                               uint32_t *count);
uint32_t qk_dpa_call_indirect_simple(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf, uint32_t len);

// Platform layer of both modes (notification registrations of the platform).
int qk_dpa_allplatform_init(void);
int qk_dpa_allplatform_exit(void);
int qk_dpa_qwpa_allplatform_init(void);
int qk_dpa_qwpa_allplatform_exit(void);

// Platform-manager agent: the heartbeat budget (5-second periods) and the
// unsolicited heartbeat.
extern int32_t max_num_hb_misses;
void qk_send_cpm_heartbeat(uint32_t node);
// Module-insertion agent: one node-id request (it addresses it itself).
int qk_send_nodeid_req(void);

// Port agent.
void qk_portagent_cpm_disconnected(const uint8_t *mac);
void qk_update_cpm_att_info_switchover(const uint8_t *old_mac, const uint8_t *new_mac);
int qk_send_attach_pending_notify(void *record, uint32_t node);
int qk_send_detach_pending_notify(void *record, uint32_t node);
int qk_send_vmotion_event_notify(uint32_t kind, uint32_t port, uint8_t first, const char *text, uint8_t second,
                                 uint32_t node);

// L2 agent: secure-MAC notifications.
void qk_send_smac_new_learn_notify(void *entry, uint32_t node);
void qk_send_smac_aged_notify(void *entry, uint32_t node);

// LACP agent.
void qk_lacp_process_db(void);

// Table agent.
int qk_tableagent_notify(uint32_t cpm_id, uint8_t operation, uint32_t mode);
void qk_table_agent_replace_cpm_id_tbl_id_mapping(uint32_t old_id, uint32_t new_id);
