// Security-group tag commands: not built yet.
#include "qk_cmd_ztg.h"
#include "seams/qk_cmd_seam.h"

// Shows and setters alike print their name with "not built" and return -1, so no tag, trust or
// policy setting changes.
QK_CMD_ABSENT(qk_show_ztg_config)
QK_CMD_ABSENT(qk_show_ztg_policy)
QK_CMD_ABSENT(qk_show_ztg_access_list)
QK_CMD_ABSENT(qk_ztg_set_sgt)
QK_CMD_ABSENT(qk_ztg_set_trust)
QK_CMD_ABSENT(qk_ztg_set_enable)
QK_CMD_ABSENT(qk_ztg_set_pol)
QK_CMD_ABSENT(qk_ztg_set_enforcement)
QK_CMD_ABSENT(qk_ztg_set_propagate)
