// ACL commands: not built yet (the ACL-flow and ACL-logging commands are
// qk_cmd_aclflow.cpp).
#include "qk_cmd_acl.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_acl)
QK_CMD_ABSENT(qk_show_acl_dbgstats)
QK_CMD_ABSENT(qk_show_acl_pinst)
QK_CMD_ABSENT(qk_show_acl_policy)
QK_CMD_ABSENT(qk_acl_show_pinst_tbl)
QK_CMD_ABSENT(qk_acl_show_pacl_entry)
QK_CMD_ABSENT(qk_clear_acl_dbgstats)
