// Multicast and IGMP commands: not built yet.
#include "qk_cmd_igmp.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_mcast_dump)
