// Leaf forwarding-state commands: not built yet.
#include "qk_cmd_vleaf.h"
#include "seams/qk_cmd_seam.h"

// Each name becomes a function that ignores its argument, prints itself as "not built" and returns
// -1; no forwarding entry is read and no counter cleared.
QK_CMD_ABSENT(qk_show_opflex)
QK_CMD_ABSENT(qk_show_vovad_epp_mcast)
QK_CMD_ABSENT(qk_show_vleaffs_fwd_counters)
QK_CMD_ABSENT(qk_show_vleaffs_l2_entry)
QK_CMD_ABSENT(qk_show_vleaffs_l3_entry)
QK_CMD_ABSENT(qk_show_vleaffs_lpm_entry)
QK_CMD_ABSENT(qk_show_vleaffs_lpm_counters)
QK_CMD_ABSENT(qk_show_vleaffs_port_epg)
QK_CMD_ABSENT(qk_show_vleaffs_bd)
QK_CMD_ABSENT(qk_show_vleaffs_vrf)
QK_CMD_ABSENT(qk_clear_vleaffs_fwd_counters)
