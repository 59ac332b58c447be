// Log macros of hostprop/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

// Each macro ties one debug-flag word to QK_LOG, so callers pass just a format and its arguments,
// and a feature's output is governed by its own flag. Apart from QK_SWD_LOG, the level is fixed
// here too.
#define DP_DBG(...) QK_LOG(qk_debug_print_qkdhcps_pod, QKDEBUG_DEBUG, __VA_ARGS__)
#define DP_ERR(...) QK_LOG(qk_debug_print_qkdhcps_pod, QKDEBUG_LOG, __VA_ARGS__)
#define HOD_DBG(...) QK_LOG(qk_debug_print_qkhostdata, QKDEBUG_DEBUG, __VA_ARGS__)
// Host property failures are debug lines; only the internal-error lines go
// out under the error-path flag.
#define HOD_FAIL(...) QK_LOG(qk_debug_print_qkhostdata, QKDEBUG_DEBUG, __VA_ARGS__)
#define HOD_INTERNAL_ERR(...) QK_LOG(qk_debug_print_qkhostdata, QKDEBUG_LOG, __VA_ARGS__)
#define HOD_WARN(...) QK_LOG(qk_debug_print_qkhostdata, QKDEBUG_WARNING, __VA_ARGS__)
#define INTF_DBG(...) QK_LOG(qk_debug_print_qkintf_cfg_pod, QKDEBUG_DEBUG, __VA_ARGS__)
// Goes out at QKDEBUG_ERROR, unlike the other _ERR macros here, which use QKDEBUG_LOG.
#define INTF_ERR(...) QK_LOG(qk_debug_print_qkintf_cfg_pod, QKDEBUG_ERROR, __VA_ARGS__)
#define IPDB_DBG(...) QK_LOG(qk_debug_print_qkipdb_pod, QKDEBUG_DEBUG, __VA_ARGS__)
#define IPDB_ERR(...) QK_LOG(qk_debug_print_qkipdb_pod, QKDEBUG_LOG, __VA_ARGS__)
#define ISCSI_DBG(...) QK_LOG(qk_debug_print_qkiscsi_pod, QKDEBUG_DEBUG, __VA_ARGS__)
#define ISCSI_ERR(...) QK_LOG(qk_debug_print_qkiscsi_pod, QKDEBUG_LOG, __VA_ARGS__)
#define POD_DBG(...) QK_LOG(qk_debug_print_qkpod, QKDEBUG_DEBUG, __VA_ARGS__)
#define POD_ERR(...) QK_LOG(qk_debug_print_qkpod, QKDEBUG_LOG, __VA_ARGS__)
// The caller chooses the level; the parentheses keep an expression passed as level in one piece.
#define QK_SWD_LOG(level, ...) QK_LOG(qk_debug_print_qkswitchdata, (level), __VA_ARGS__)
#define VX_DBG(...) QK_LOG(qk_debug_print_qkvxlan_pod, QKDEBUG_DEBUG, __VA_ARGS__)
#define VX_ERR(...) QK_LOG(qk_debug_print_qkvxlan_pod, QKDEBUG_LOG, __VA_ARGS__)

// LACP host data has its own flag word, apart from the qk_debug_print_qkhostdata used by the HOD_
// macros.
#define LHD_DBG(...) QK_LOG(qk_debug_print_qklacp_hostdata, QKDEBUG_DEBUG, __VA_ARGS__)
#define LHD_ERR(...) QK_LOG(qk_debug_print_qklacp_hostdata, QKDEBUG_LOG, __VA_ARGS__)
#define LHD_INFO(...) QK_LOG(qk_debug_print_qklacp_hostdata, QKDEBUG_INFO, __VA_ARGS__)
