// The port-channel family: the forwarding query and answer, load-balance,
// rate-limit and IDS-check messages and the platform ACL records.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

HSW_AGENTS_COUNT_DECL(pc_rate_limit_add_get_sz)
HSW_AGENTS_COUNT_DECL(pc_rl_stats_add_get_sz)

#define TLVU_CATALOGUE "pc_msgs.def"
#include "tlvu_msg_declare.h"
