// Log macros of lacp/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define DB_LOG(level, ...) QK_LOG(qk_debug_print_qk_lacp_db, (level), __VA_ARGS__)
#define FSM_AC_LOG(level, ...) QK_LOG(qk_debug_print_qk_lacp_fsm_ac, (level), __VA_ARGS__)
#define LACP_AGENT_LOG(level, ...) QK_LOG(qk_debug_print_qklacpagent, (level), __VA_ARGS__)
#define PDU_LOG(level, ...) QK_LOG(qk_debug_print_qk_lacp_pdu_utils, (level), __VA_ARGS__)
#define SEL_LOG(level, ...) QK_LOG(qk_debug_print_qk_lacp_proto, (level), __VA_ARGS__)
#define TMR_LOG(level, ...) QK_LOG(qk_debug_print_qk_lacp_timer, (level), __VA_ARGS__)
#define UTILS_LOG(level, ...) QK_LOG(qk_debug_print_qk_lacp_utils, (level), __VA_ARGS__)
