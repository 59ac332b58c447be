// Storm control, unknown-unicast flood blocking and the paged storm-control
// and VXLAN statistics queries of the L2 agent.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_conv.h"
#include "tlvu_msg.h"

// The magic words of the storm-control and the VXLAN statistics exchanges:
// the requester sets it, the L2 agent refuses a request without it and sets
// it in every answer.
enum : uint32_t { HSW_AGENTS_STATS_MAGIC = 0x5354534Du, HSW_AGENTS_VXLAN_STATS_MAGIC = 0x5658534Du };

TLVU_STRING_CONV_DECL(fwm_get_vxlan_bd_name_)
HSW_AGENTS_COUNT_DECL(hsw_agents_storm_stats_msg_get_sz)
HSW_AGENTS_COUNT_DECL(hsw_agents_vxlan_stats_msg_get_sz)

#define TLVU_CATALOGUE "hsw_agents_storm_msgs.def"
#include "tlvu_msg_declare.h"
