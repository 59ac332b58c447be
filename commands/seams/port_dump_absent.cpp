// Port table dumps: not built yet.
#include "qk_cmd_port_dump.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_port_old_table_dump)
QK_CMD_ABSENT(qk_port_dvport_info_table_dump)
QK_CMD_ABSENT(qk_show_port_device_type)
