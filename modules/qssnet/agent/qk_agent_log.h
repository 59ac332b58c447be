// Log macros of agent/, one per debug-flag word (and fixed level) its files
// report under; the notification senders of attach/ and card/ report under
// its ATTACHNOTIFY_LOG and CARDNOTIFY_LOG.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define DPA_LOG(level, ...) QK_LOG(qk_debug_print_qkdp_indirect, (level), __VA_ARGS__)

#define ATTACHNOTIFY_LOG(level, ...) QK_LOG(qk_debug_print_qkattachnotify, (level), __VA_ARGS__)
#define CARDNOTIFY_LOG(level, ...) QK_LOG(qk_debug_print_qkcardnotify, (level), __VA_ARGS__)
#define NOTIFY_LOG(level, ...) QK_LOG(qk_debug_print_qknotify, (level), __VA_ARGS__)
#define PORTNOTIFY_LOG(level, ...) QK_LOG(qk_debug_print_qkportnotify, (level), __VA_ARGS__)
