// CDM_CONFIG_UPDATE handling, the record merge and the modified lists, and
// the replay of interface override objects.
#pragma once
#include <cstdint>

#include "qk_cdm_cfg.h"
#include "framework/qk_hzq.h"

// The scratch records the parse functions fill.
extern qk_profile_cfg prof_config;
extern qk_interface_cfg intf_config;
extern qk_network_cfg network_config;

int qk_cdm_config_update_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);

void *qk_update_config_table(const cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_copy_prof_intf_cfg(uint32_t oid_type, void *stored, void *scratch);
void qk_reset_prof_intf_cfg(uint32_t oid_type, void *record);
void qk_reset_nw_cfg(qk_network_cfg *nw);
int qk_set_prof_intf_dirty_flag(const cdm_od_op_t *op);
void qk_add_prof_intf_to_modified_list(const cdm_od_op_t *op);
void qk_mark_intf_for_dp(void);

// Notification 33 and the replay it shares with the local bring-up.
struct qk_override_push_notify {
    uint32_t ltl;
    uint32_t veth_if_index;
    uint32_t pp_id;
    uint8_t md5[16];
    uint32_t len;
};
static_assert(sizeof(qk_override_push_notify) == QK_CDM_OVERRIDE_PUSH_LEN);
int process_intf_override_config_push(void *payload);
int qk_parse_interface_od_info(uint32_t ltl, cdm_od_op_t *op, uint32_t len);
