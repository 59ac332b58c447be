// MAC table shows: not built yet.
#include "qk_cmd_mac.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_l2_table_dump_all)
QK_CMD_ABSENT(qk_l2_table_dump_bdname)
QK_CMD_ABSENT(qk_l2_table_dump_segid)
QK_CMD_ABSENT(qk_l2_table_dump_slotwise)
QK_CMD_ABSENT(qk_get_mac_table_dump)
QK_CMD_ABSENT(qk_port_table_mac_dump)
