// What the OpFlex policy agent's start, main loop and channel handling call
// of its later parts: the request engine's pending queue, the attach resend,
// the statistics report timer, the domain definition and BPDU settings, the
// configuration bitsets, the local VLAN table, the port audit and the policy
// update dispatch. Main thread only.
#pragma once
#include <cstdint>

#include "opflex/sdk/opflex_model.h"

// The profile requests removed from the pending queue: their number.
uint32_t qk_qwpa_remove_profiles_from_pending_q(void);
void qk_qwpa_dequeue_elem_from_pending_q(void);
void qk_qwpa_cleanup_pending_q(void);
uint32_t qk_qwpa_pending_attach_count(void);
uint32_t qk_qwpa_pending_other_count(void);
// Sends the attach of every port again.
void qk_opflex_resend_attaches(void);
void qk_qwpa_audit_ports(void);
void qk_qwpa_start_stats_report_timer(void);
void qk_qwpa_stop_stats_report_timer(void);
// Forgets the domain definition (the controller sends it again).
void qk_qwpa_forget_domain_def(void);
void qk_opflex_set_bpdu_config(int value);
int qk_qwpa_cfg_bm_init(void);
void qk_qwpa_cfg_bm_exit(void);
void qk_qwpa_free_all_local_vlan_entries(void);
// One policy update of a channel (the library's device callback).
int quill_moss_policy_update(int channel, opflex::OpflexPolicyMe *me);
