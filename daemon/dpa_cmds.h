// The DPA commands that reach into the agents, defined at the top of the
// daemon beside the command table: each prints through hsw_rcli_printf (the
// IGMP show and the micro-segmentation summary on standard output) and
// returns its result.
#pragma once

// The commands that read arguments (dpa_argcmds.cpp): each checks them
// against its limits and calls the owner of the setting or the data.
int qssdpa_cmd_show_assert(char *args);
int qssdpa_cmd_dump_opflex_resend_timeout(char *args);
int qssdpa_cmd_dump_opflex_pending_q(char *args);
int qssdpa_cmd_set_opflex_resend_timeout(char *args);
int qssdpa_cmd_change_opflex_stats_timeout(char *args);
int qssdpa_cmd_set_lisp_mapcache_timer(char *args);
int hswset_vxlan_retry_interval(char *args);
int qssdpa_set_pdl_returncode(char *args);
int qssdpa_cmd_enable_lacp(char *args);
int qssdpa_ccheck_trigger_ltl(char *args);
int qssdpa_ccheck_trigger_veth(char *args);
int qssdpa_ccheck_syslog_control(char *args);
int qssdpa_ccheck_show_info(char *args);
int qssdpa_igmp_snoop_clear_bd(char *args);
int qssdpa_show_vdp_vsi(char *args);
int qk_send_ruleset_verify(char *args);
int qk_nf_show_monitor_command(char *args);
int qk_nf_show_monitor_all_command(char *args);
int qssdpa_cmd_dump_attach(char *args);
int qssdpa_aipc_set_error(char *args);
int qssdpa_set_slot(char *args);

// The shows of the agents' tables (dpa_shows.cpp): the VXLAN agent's MAC
// report and version tables, the bridge-domain cache, IGMP snooping, the
// platform-manager agent's statistics.
int qk_show_vxlan_table(char *args);
int qk_show_vxlan_version_table(char *args);
int qk_show_dpa_cache_table(char *args);
int qssdpa_show_igmp_snoop(char *args);
int qk_show_pfm_stats(char *args);

// The commands that hand their work to its owner (dpa_owner_cmds.cpp): the
// AIPC transport's counters, state and multicast groups, the table agent's
// tables, the supervisor-connection table's delete and upgrade steps (the
// MAC "xx:xx:xx:xx:xx:xx"; -1 without one or for another text).
int qssdpa_cmd_dump_aipc_info(char *args);
int qk_tableagnet_dump_tables_cmd(char *args);
int qssdpa_cmd_delete_cpm_info(char *args);
int qssdpa_cmd_upgrade_start(char *args);
int qssdpa_cmd_upgrade_cpm_mac(char *args);
int qssdpa_cmd_upgrade_complete(char *args);

// The micro-segmentation port summary (dpa_useg.cpp): of every port (all
// non-zero) or of the LTL the text starts with.
int qk_show_port_useg_summary(char *args, int all);
int qk_show_port_useg_summary_all(char *args);
int qk_show_port_useg_summary_ltl(char *args);
