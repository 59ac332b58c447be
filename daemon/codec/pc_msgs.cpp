// The port-channel family: count accessors, then the generated tables and
// operations.
#include "pc_msgs.h"

HSW_AGENTS_COUNT_DEF(pc_rate_limit_add_get_sz, pc_rl_list_t, count)
HSW_AGENTS_COUNT_DEF(pc_rl_stats_add_get_sz, pc_rl_stats_all_t, count)

#define TLVU_CATALOGUE "pc_msgs.def"
#include "tlvu_msg_define.h"
