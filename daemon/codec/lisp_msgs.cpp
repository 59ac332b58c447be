// LISP messages: the count accessors, then the generated tables and
// operations.
#include "lisp_msgs.h"

HSW_AGENTS_COUNT_DEF(qk_lisp_port_ipv4_config_get_sz, qk_lisp_port_ipv4_config_t, count)
HSW_AGENTS_COUNT_DEF(qk_lisp_notify_msg_get_record_sz, qk_lisp_notify_msg_t, num_records)
HSW_AGENTS_COUNT_DEF(qk_lisp_eid_stats_msg_get_num_entries, qk_lisp_eid_stats_msg_t, num_entries)

#define TLVU_CATALOGUE "lisp_msgs.def"
#include "tlvu_msg_define.h"
