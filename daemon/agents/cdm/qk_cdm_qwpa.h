// Profiles in policy-controller (OpFlex) mode: new profile configurations
// through the configuration path, endpoint-policy and domain updates,
// profile removal and its garbage collector, and the uplink profile built
// from the uplink settings. Main thread (the OpFlex main loop).
#pragma once
#include <cstdint>

#include "qk_cdm_cfg.h"

inline constexpr uint32_t QK_CFG_FLAG_STALE = 0x40;

// The garbage collector's next bucket and its count of removed profiles.
extern uint32_t gc_next;
extern uint32_t gc_total;

int qk_qwpa_cdm_config_handler(qk_profile_cfg *old_prof, qk_profile_cfg *new_prof);
int qk_qwpa_epp_profile_diff_update(void *epp, qk_profile_cfg *profile);
int qk_qwpa_process_domain_def_update(const uint8_t *domain);
int qk_qwpa_remove_profile(uint32_t pp_id, int mark_stale);
int qk_qwpa_remove_profile_stale(uint32_t pp_id);
int qk_qwpa_remove_profile_unused(uint32_t pp_id);
void vovad_prof_garbage_collector(void);

// The uplink settings the port agent hands over.
struct qk_qwpa_uplink_cfg {
    uint8_t pc_type;  // 0 none, 1 static, 2 LACP active, 3 LACP passive, 4 MAC pinning
    uint32_t uplink_mtu;
};
enum : int { QK_QWPA_UPLINK_MTU = 0, QK_QWPA_UPLINK_PC_TYPE = 1 };
int qk_qwpa_create_pnic_prof_cfg(qk_profile_cfg *profile, const qk_qwpa_uplink_cfg *cfg);
int qk_qwpa_handle_uplink_config_change(int mtu, uint8_t pc_type, int type);
