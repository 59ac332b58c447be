// The port-channel manager: one data-path port channel per uplink profile
// with channel configuration, its binding to the channel interface the
// supervisor's channel-number object names, the channel item and sub-group
// ids of the uplinks, and the parse functions of the port-channel manager
// (SAP 378) and platform (SAP 424) components. Main thread.
#pragma once
#include <cstdint>

#include "agents/cdm/qk_cdm_cfg.h"
#include "codec/pcm_msgs.h"

// pp_id -> channel interface index (4 data bytes).
extern qk_int32_list_t qk_ppid_chan_list;
extern qk_mempool_t *qk_ppid_chan_pool;

int qk_pcm_agent_init(void);
void qk_pcm_agent_exit(void);

// The profile's channel LTL (1040-1047), created when it has none; -1.
int qk_allocate_channel(qk_profile_cfg *profile);
int qk_set_chan_if_index(uint32_t pc_ltl, uint32_t chan_if_index);
int qk_deallocate_channel(qk_profile_cfg *profile, uint32_t pc_ltl);
int qk_parse_chan_num_cfg(const void *tlv, uint32_t len, cdm_od_op_t *op);
void qk_cleanup_chan_num_object(uint32_t pp_id, uint32_t chan_if_index);
uint32_t qk_get_ppid_from_channel(uint32_t chan_if_index);
uint32_t dpa_qk_get_pce_ind_from_ppid(uint32_t pp_id, uint32_t *pce_ind);

// Sub-group ids.
void qk_check_n_assign_sgid(qk_profile_cfg *profile, qk_interface_cfg *intf, uint32_t ltl);
void qk_assign_relative_sgid(qk_profile_cfg *profile);
void qk_apply_sgid_cfg(qk_interface_cfg *intf, uint8_t sg_type, int del);

// The network-state tracking settings (null with use_defaults: 0, 5, 5, 2).
int qk_parse_nst_cfg(const void *tlv, uint32_t len, cdm_od_op_t *op);
void qk_apply_nst_cfg(const eth_pcm_cdm_nst_cfg_t *nst, int use_defaults);
void qk_process_pcm_obj_delete(cdm_od_op_t *op);

// Channel modes and sub-group types.
enum : uint8_t { QK_CHAN_MODE_ON = 2, QK_CHAN_MODE_ACTIVE = 5, QK_CHAN_MODE_PASSIVE = 6 };
enum : uint8_t {
    QK_SG_NONE = 0,
    QK_SG_KNP = 1,
    QK_SG_MANUAL = 2,
    QK_SG_MAC_PINNING = 3,
    QK_SG_MAC_PINNING_REL = 4,
};
