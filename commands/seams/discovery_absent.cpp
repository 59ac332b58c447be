// Discovery-protocol commands: not built yet.
#include "qk_cmd_discovery.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_lldp_dump)
QK_CMD_ABSENT(qk_knp_dump)
QK_CMD_ABSENT(qk_lldp_clear)
QK_CMD_ABSENT(qk_knp_clear)
