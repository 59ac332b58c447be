// Service-node and service-domain port shows: not built yet.
#include "qk_cmd_useg_ports.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_vsim_show_vsd_ports)
QK_CMD_ABSENT(qk_vns_sdp_cfg)
QK_CMD_ABSENT(qk_vns_sdp_dump_vsn_table)
