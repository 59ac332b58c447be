// The pipeline's log and assertion macros: its two debug words (contexts,
// decoders and parsing; the scheduler) and the trace lines.
#pragma once
#include <cstdint>

#include "qk_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// An assertion reported with the given text (the macro of qk_assert.h
// reports its expression after macro expansion).
#define QK_ASSERT_TEXT(cond, text) \
    (__builtin_expect(!!(cond), 1) ? 0 : qk_assert_bad_final((text), __FILE__, __LINE__, __func__))

// Unit debug words: contexts, decoders and parsing; the scheduler.
#define QK_PKT_LOG(level, ...) QK_LOG(qk_debug_print_qkpacket, (level), __VA_ARGS__)
#define QK_SCHED_LOG(level, ...) QK_LOG(qk_debug_print_qksched, (level), __VA_ARGS__)
#define QK_DBG_ON(word, bit) ((QK_LOG_FLAGS(word) & 0xFFu) & (uint32_t)(bit))
// Trace and print lines: the dump module at debug level, whatever the words.
#define QK_TRACE(...) qk_log_emit(QK_LOG_ROUTE_EVENT, QK_LOG_MODULE_DUMP, QKDEBUG_DEBUG, __VA_ARGS__)

#define QK_L2_LOG(level, ...) QK_LOG(qk_debug_print_qklayer2, (level), __VA_ARGS__)
#define QK_PORT_LOG(level, ...) QK_LOG(qk_debug_print_qkport, (level), __VA_ARGS__)
// The multicast look-up reports under IGMP snooping's word.
#define QK_L2MC_LOG(level, ...) QK_LOG(qk_debug_print_qkigmp_snoop, (level), __VA_ARGS__)
