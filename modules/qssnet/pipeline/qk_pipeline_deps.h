// What the pipeline uses of the data path's platform layer and of the utility
// library, in one place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qk_addr.h"
#include "qk_assert.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qk_platform_neighbours.h"
#include "qk_platform_nop.h"
#include "qk_platform_pkt.h"
#include "qk_platform_pktlist.h"
#include "qk_platform_vmk.h"
#include "qk_pktlog.h"
#include "qkdebug_flags.h"

struct qk_packet_context;

// Platform services that other parts of the platform layer provide; until
// they are linked in, the pipeline acts as the host would without them (no
// NIC VLAN groups, no change of the host's delivery mode).
void qk_platform_sched_old(void) __attribute__((weak));
void qk_platform_sched_new(void) __attribute__((weak));
uint32_t qk_platform_nic_vlan_group_size(void *nic) __attribute__((weak));
int qk_platform_set_nic_mode(void *nic, uint32_t mode, void *group) __attribute__((weak));
int qk_platform_remove_vlan_from_nic(void *nic, uint32_t vlan, void *group) __attribute__((weak));

// An assertion reported with the given text (the macro of qk_assert.h
// reports its expression after macro expansion).
#define QK_ASSERT_TEXT(cond, text) \
    (__builtin_expect(!!(cond), 1) ? 0 : qk_assert_bad_final((text), __FILE__, __LINE__, __func__))

// Unit debug words: contexts, decoders and parsing; the scheduler.
#define QK_PKT_LOG(level, ...) QK_LOG(qk_debug_print_qkpacket, (level), __VA_ARGS__)
#define QK_SCHED_LOG(level, ...) QK_LOG(qk_debug_print_qksched, (level), __VA_ARGS__)
#define QK_DBG_ON(word, bit) (((word) & 0xFFu) & (uint32_t)(bit))
// Trace and print lines: the dump module at debug level, whatever the words.
#define QK_TRACE(...) qk_log_emit(QK_LOG_ROUTE_EVENT, QK_LOG_MODULE_DUMP, QKDEBUG_DEBUG, __VA_ARGS__)
