// The agent framework as the daemon core uses it: the start-up phases, the
// shutdown request and the supervisor-mode agent loop.
#pragma once
#include <cstdint>

// Phase 0 common, 1 supervisor mode, 2 policy-controller mode: 0, or 1
// after a failure that was unwound.
int qk_agent_init(uint32_t phase);
void qk_agent_exit(void);
// Turns HZQ receiving off and sets the shutdown flag. Safe in a signal
// handler.
void qk_agent_shutdown(void);
int qk_dpa_shutdown_flag_is_set(void);
void qk_dpa_set_cp_type(uint32_t type);
uint32_t qk_dpa_get_cp_type(void);
uint32_t qk_dpa_set_cp_ver(uint32_t version);
uint32_t qk_dpa_get_cp_ver(void);
void qk_agent_inc_assert_cnt(uint32_t *count);
// The supervisor-mode main loop; returns once the shutdown flag is set.
void qk_agent_thread(void);
