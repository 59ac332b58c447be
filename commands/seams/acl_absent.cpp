// ACL and ACL-flow commands: not built yet.
#include "qk_cmd_acl.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_acl)
QK_CMD_ABSENT(qk_show_acl_dbgstats)
QK_CMD_ABSENT(qk_show_acl_pinst)
QK_CMD_ABSENT(qk_show_acl_policy)
QK_CMD_ABSENT(qk_acl_show_pinst_tbl)
QK_CMD_ABSENT(qk_acl_show_pacl_entry)
QK_CMD_ABSENT(qk_show_aclflow_stats)
QK_CMD_ABSENT(qk_show_aclflow_detail)
QK_CMD_ABSENT(qk_show_acllog_config)
QK_CMD_ABSENT(qk_show_aclflow_dbgstats)
QK_CMD_ABSENT(qk_clear_acl_dbgstats)
QK_CMD_ABSENT(qk_flush_aclflows)
QK_CMD_ABSENT(qk_clear_aclflow_dbgstats)
