// The port agent's side of the OpFlex profile requests: the audit that
// sends lost ones again and the resets of the entries' policy state. Main
// thread (the OpFlex main loop and the policy agent's callbacks).
#pragma once
#include <cstdint>

#include <hsw/qk_useg_rec.h>

inline constexpr uint16_t QK_PA_OP_USEG_DEL_RULESET = 1103;
inline constexpr uint32_t QK_USEG_RULESET_ALL = 0xFFFFFFFF;  // bit 0 IP rules, bit 1 MAC rules

// Operation 1103's element: qk_useg_del_ruleset_t, <hsw/qk_useg_rec.h>.

// Every 10 s: entries whose EPCP, RULESET-VERIFY or EPP request has neither
// a running resend timer nor a place in the pending queue are requested
// again.
void qk_qwpa_audit_profiles(void);
// After a reconnect: finished entries with a table id are fetched again. 0.
int qk_ppid_reset_epcp_state(void);
// The controller's feature set changed: EPCP entries freed, EPP entries
// freed or (profile still in use) reset, SOD entries kept; IP/MAC rule sets
// removed from the data path.
void qk_flush_all_epps(void);
