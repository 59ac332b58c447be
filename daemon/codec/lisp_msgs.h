// LISP messages of the supervisor: global configuration (167938), IPv4
// map-cache operations (167939), port configuration (167937), the data
// path's LISP notifications (167940) and the EID statistics (167943).
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

HSW_AGENTS_COUNT_DECL(qk_lisp_port_ipv4_config_get_sz)
HSW_AGENTS_COUNT_DECL(qk_lisp_notify_msg_get_record_sz)
HSW_AGENTS_COUNT_DECL(qk_lisp_eid_stats_msg_get_num_entries)

#define TLVU_CATALOGUE "lisp_msgs.def"
#include "tlvu_msg_declare.h"

// Statistics entries of one message at most.
inline constexpr uint32_t QK_LISP_EID_STATS_MAX = 2000;
