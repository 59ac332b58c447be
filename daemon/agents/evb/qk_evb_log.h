// Log macros of agents/evb/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define ECP_AGENT_LOG(level, ...) QK_LOG(qk_debug_print_qkecp, (level), __VA_ARGS__)
#define ECP_LOG(level, ...) QK_LOG(qk_debug_print_qkecp_sess, (level), __VA_ARGS__)
#define ECP_PKT_LOG(level, ...) QK_LOG(qk_debug_print_qkecp_pkt, (level), __VA_ARGS__)
#define ECP_ULP_LOG(level, ...) QK_LOG(qk_debug_print_qkecp_plugin, (level), __VA_ARGS__)
#define EVB_LOG(level, ...) QK_LOG(qk_debug_print_qkevb_agent, (level), __VA_ARGS__)
#define VDP_API_LOG(level, ...) QK_LOG(qk_debug_print_qkvdp_stn_api, (level), __VA_ARGS__)
#define VDP_ECP_LOG(level, ...) QK_LOG(qk_debug_print_qkvdp_ecp, (level), __VA_ARGS__)
#define VDP_FSM_LOG(level, ...) QK_LOG(qk_debug_print_qkvdp_stn_machine, (level), __VA_ARGS__)
#define VDP_STN_LOG(level, ...) QK_LOG(qk_debug_print_qkvdp_station, (level), __VA_ARGS__)
