// ACL and ACL-flow commands: handlers of the main command table.
#pragma once

int qk_show_acl(char *args);
int qk_show_acl_dbgstats(char *args);
int qk_show_acl_pinst(char *args);
int qk_show_acl_policy(char *args);
int qk_acl_show_pinst_tbl(char *args);
int qk_acl_show_pacl_entry(char *args);
int qk_show_aclflow_stats(char *args);
int qk_show_aclflow_detail(char *args);
int qk_show_acllog_config(char *args);
int qk_show_aclflow_dbgstats(char *args);
int qk_clear_acl_dbgstats(char *args);
int qk_flush_aclflows(char *args);
int qk_clear_aclflow_dbgstats(char *args);
// Without a command row: aborts the open ACL sessions and deletes the port
// ACLs of the table the argument names (-1 without one).
int qk_acl_clean_pacl_table(char *args);
