// The DPA debug commands with arguments until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_attach, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qk_nf_show_monitor_command, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_cmd_set_lisp_mapcache_timer, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_cmd_enable_lacp, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_aipc_set_error, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_ccheck_trigger_veth, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_ccheck_trigger_ltl, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_ccheck_syslog_control, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_ccheck_show_info, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_igmp_snoop_clear_bd, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_set_pdl_returncode, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_show_vdp_vsi, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(hswset_vxlan_retry_interval, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_cmd_change_opflex_stats_timeout, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_cmd_set_opflex_resend_timeout, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_opflex_resend_timeout, "The DPA debug commands with arguments")
QSSDPA_CMD_ABSENT(qk_send_ruleset_verify, "The DPA debug commands with arguments")
