// Mirroring-session programming messages: count accessors, then the
// generated tables and operations.
#include "hsw_agents_span_msgs.h"

HSW_AGENTS_COUNT_DEF(hsw_agents_span_get_if_hw_prg_size, hsw_agents_span_if_hw_prg_t, num_items)
HSW_AGENTS_COUNT_DEF(hsw_agents_span_get_if_hw_prg_resp_size, hsw_agents_span_if_hw_prg_resp_t, num_items)

#define TLVU_CATALOGUE "hsw_agents_span_msgs.def"
#include "tlvu_msg_define.h"
