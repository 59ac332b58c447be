// The ACL agent, as the table agent calls it.
#pragma once
#include <cstdint>

// Switches the ACL lookup from old to new (cleaning old when delete_old is
// set): the data path's status.
int qk_aclagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t delete_old);
// Cleans a table's policy instances and access lists: 0.
int qk_aclagent_cleanup_pinst_table(uint32_t tbl_id);
// Cleans tables 0-3 and the ACL state of the data path.
void qk_aclagent_cleanup_datapath(void);
// The ACL agent's start (0 or non-zero) and stop.
int qk_acl_agent_init(void);
void qk_acl_agent_exit(void);
// The ACL-logging agent's start (0 or non-zero) and stop.
int qk_acllog_agent_init(void);
void qk_acllog_agent_exit(void);
// The ACL-logging helper thread (on its helper's thread information) and the
// notify function it takes a helper frame with (it then owns the frame).
void *qk_acllog_thread(void *arg);
void qk_acllog_ntfy(void *message);
