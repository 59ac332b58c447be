// Log macros of porttable/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_PTBL_DBG(...) QK_LOG(qk_debug_print_qkporttable, QKDEBUG_DEBUG, __VA_ARGS__)
#define QK_PTBL_ERR(...) QK_LOG(qk_debug_print_qkporttable, QKDEBUG_LOG, __VA_ARGS__)
#define QK_PTBL_INFO(...) QK_LOG(qk_debug_print_qkporttable, QKDEBUG_INFO, __VA_ARGS__)
#define QK_PTBL_LOG(level, ...) QK_LOG(qk_debug_print_qkporttable, (level), __VA_ARGS__)
// The NIC mode reports under the packet unit's word, as the VLAN tag
// operations do.
#define QK_NIC_LOG(level, ...) QK_LOG(qk_debug_print_qkpacket, (level), __VA_ARGS__)
