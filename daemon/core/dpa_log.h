// Log macros of core/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define CC_LOG(level, ...) QK_LOG(qk_debug_print_qkccheckagent, (level), __VA_ARGS__)
#define CGA_LOG(level, ...) QK_LOG(qk_debug_print_qkcgahzqagent, (level), __VA_ARGS__)
#define CGT_LOG(level, ...) QK_LOG(qk_debug_print_qkcga, (level), __VA_ARGS__)
#define CPMDBG_LOG(level, ...) QK_LOG(qk_debug_print_qkcpmdbgagent, (level), __VA_ARGS__)
#define DBG_LOG(level, ...) QK_LOG(qk_debug_print_dpa_debug, (level), __VA_ARGS__)
#define HLP_LOG(level, ...) QK_LOG(qk_debug_print_qkdpa_helper, (level), __VA_ARGS__)
#define IND_LOG(level, ...) QK_LOG(qk_debug_print_qkcmd_indirect, (level), __VA_ARGS__)
#define INFRA_ERR(...) QK_LOG(qk_debug_print_infra_module_init, QKDEBUG_LOG, __VA_ARGS__)
#define INIT_LOG(level, ...) QK_LOG(qk_debug_print_dpa_init, (level), __VA_ARGS__)
#define MAIN_LOG(level, ...) QK_LOG(qk_debug_print_dpa_main, (level), __VA_ARGS__)
#define PLAT_LOG(level, ...) QK_LOG(qk_debug_print_dpa_allplatform, (level), __VA_ARGS__)
#define PLF_LOG(level, ...) QK_LOG(qk_debug_print_dpa_platform, (level), __VA_ARGS__)
#define SRV_LOG(level, ...) QK_LOG(qk_debug_print_qkdpa_server, (level), __VA_ARGS__)
#define THR_LOG(level, ...) QK_LOG(qk_debug_print_qkdpa_thread, (level), __VA_ARGS__)
#define VT_LOG(level, ...) QK_LOG(qk_debug_print_qkvtrackeragent, (level), __VA_ARGS__)
