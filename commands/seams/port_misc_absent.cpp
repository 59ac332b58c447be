// Port statistics, drops and miscellaneous port commands: not built yet.
#include "qk_cmd_port_misc.h"
#include "seams/qk_cmd_seam.h"

// Gives every command name here a handler that ignores its argument string, prints its own name
// with "not built" and returns -1, so set and clear commands change nothing and report failure as
// the shows do.
QK_CMD_ABSENT(qk_show_storm_rate)
QK_CMD_ABSENT(qk_show_headroom)
QK_CMD_ABSENT(qk_vns_sdp_dump_interface_table)
QK_CMD_ABSENT(qk_show_dr_stats)
QK_CMD_ABSENT(qk_show_pd_pktstats)
QK_CMD_ABSENT(qk_vdp_start_stop_command)
QK_CMD_ABSENT(qk_clear_pd_pktstats)
QK_CMD_ABSENT(qk_porttable_clear_bpdu_stats)
QK_CMD_ABSENT(qk_porttable_clear_stats)
QK_CMD_ABSENT(qk_set_iscsi_nics)
QK_CMD_ABSENT(qk_clear_iscsi_nics)
QK_CMD_ABSENT(qk_set_iscsi_pinning)
QK_CMD_ABSENT(qk_vns_sdp_mac_refresh_timer)
QK_CMD_ABSENT(qssnet_cmd_set_kiva_hnic)
QK_CMD_ABSENT(qssnet_cmd_clear_kiva_hnic)
