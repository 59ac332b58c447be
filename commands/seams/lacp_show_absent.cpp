// LACP and tracking shows: not built yet.
#include "qk_cmd_lacp_show.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_lacp)
QK_CMD_ABSENT(qk_show_lacp_hostdata)
QK_CMD_ABSENT(qk_show_beacon_info)
