// Security feature shows not built yet: the security-group rows.
#include "qk_cmd_security.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_ztg_port_config)
QK_CMD_ABSENT(qk_show_ztg_ipsgt)
