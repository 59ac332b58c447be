// Log macros of platform/, one per debug-flag word (and fixed level) its files
// report under. The threads of the worker worlds (the multi-MAC move walker,
// the firewall and segment workers) report under QK_DPT_*, the host-data reads
// of hostdata/ under QK_HD_LOG and hostport/'s host calls under QK_VMK_LOG and
// QK_SKB_LOG.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_DEFER_ERR(...) QK_LOG(qk_debug_print_qkbase, QKDEBUG_LOG, __VA_ARGS__)
#define QK_DPT_ERR(...) QK_LOG(qk_debug_print_qk_dp_threads, QKDEBUG_LOG, __VA_ARGS__)
#define QK_DPT_LOG(level, ...) QK_LOG(qk_debug_print_qk_dp_threads, (level), __VA_ARGS__)
#define QK_DPT_TRACE(...) QK_LOG(qk_debug_print_qk_dp_threads, QKDEBUG_DEBUG, __VA_ARGS__)
#define QK_HD_LOG(level, ...) QK_LOG(qk_debug_print_qkhostdata, (level), __VA_ARGS__)
#define QK_INFRA_LOG(level, ...) QK_LOG(qk_debug_print_qkbase, (level), __VA_ARGS__)
#define QK_PKTLIST_LOG(level, ...) QK_LOG(qk_debug_print_qkpktlist, (level), __VA_ARGS__)
#define QK_PKTLOG_LOG(level, ...) QK_LOG_QUIET(qk_debug_print_qkpktlog, (level), __VA_ARGS__)
#define QK_SKB_LOG(level, ...) QK_LOG(qk_debug_print_qkskb, (level), __VA_ARGS__)
#define QK_TX_LOG(level, ...) QK_LOG(qk_debug_print_qknetdev, (level), __VA_ARGS__)
#define QK_VMK_LOG(level, ...) QK_LOG(qk_debug_print_qkvmk, (level), __VA_ARGS__)
