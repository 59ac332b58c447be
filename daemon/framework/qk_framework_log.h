// Log macros of framework/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define AGENTHZQ_LOG(level, ...) QK_LOG(qk_debug_print_qkagenthzq, (level), __VA_ARGS__)
#define AGENT_LOG(level, ...) QK_LOG(qk_debug_print_qkagent, (level), __VA_ARGS__)
#define CPM_LOG(level, ...) QK_LOG(qk_debug_print_qkcpminfo_api, (level), __VA_ARGS__)
#define DEMUX_LOG(level, ...) QK_LOG(qk_debug_print_qkdemux_api, (level), __VA_ARGS__)
#define HZQ_LOG(level, ...) QK_LOG(qk_debug_print_aipc_hzq, (level), __VA_ARGS__)
#define INB_LOG(level, ...) QK_LOG(qk_debug_print_qkinbagent, (level), __VA_ARGS__)
#define MPING_LOG(level, ...) QK_LOG(qk_debug_print_qkmpingagent, (level), __VA_ARGS__)
#define NOTIFY_AGENT_LOG(level, ...) QK_LOG(qk_debug_print_qknotifyagent, (level), __VA_ARGS__)
#define NOTIFY_LOG(level, ...) QK_LOG(qk_debug_print_qkdpanotify, (level), __VA_ARGS__)
#define PDL_LOG(level, ...) QK_LOG(qk_debug_print_qkpdlagent, (level), __VA_ARGS__)
#define PFM_LOG(level, ...) QK_LOG(qk_debug_print_qkpfmagent, (level), __VA_ARGS__)
#define SAMPLE_LOG(level, ...) QK_LOG(qk_debug_print_qksampleagent, (level), __VA_ARGS__)
#define SRG_LOG(level, ...) QK_LOG(qk_debug_print_qksrgagent, (level), __VA_ARGS__)
#define TBL_LOG(level, ...) QK_LOG(qk_debug_print_qktableagent, (level), __VA_ARGS__)
