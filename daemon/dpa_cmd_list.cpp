// The DPA command table (core/dpa_fifo.h): the commands of every part of
// the daemon, from each owner's header.
#include "dpa_cmds.h"
#include "core/dpa_cmd_handlers.h"
#include "core/dpa_fifo.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_epcp.h"
#include "agents/acl/qk_acl_agent.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/diag/dpa_ccheck.h"
#include "agents/evb/qk_evb.h"
#include "agents/ipdb/qk_ipdb_agent.h"
#include "agents/lacp/qk_lacp_agent.h"
#include "agents/qos/qk_qos_agent.h"
#include "agents/port/qk_portagent.h"
#include "agents/span/span_ports.h"
#include "agents/qwpa/qk_qwpa_port.h"

// Each row gives its kind, handler, a slot that is null throughout, help text, argument text,
// command words and a 0 or 1 flag. The two QKCMD_HELP rows have neither handler nor words and just
// supply the heading and a blank line. QKCMD_END has a null handler and must stay last, so new
// commands go above it. Some commands begin with all the words of another, as "show heap usage"
// does with "show heap", so matching on a prefix alone cannot tell them apart. The longest word
// list has six entries, "dump port ltl <ltl_id> useg summary", which the words member must have
// room for.
qkcmd_entry_t qssdpa_cmd_list[QSSDPA_CMD_ROWS] = {
    {QKCMD_HELP, nullptr, nullptr, "qssdpa help - write the following commands to the DPA fifo:", nullptr, {}, 0},
    {QKCMD_HELP, nullptr, nullptr, "", nullptr, {}, 0},
    {QKCMD_COMMAND, qssdpa_help, nullptr, "Help me!", nullptr, {"help"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_debug, nullptr, "Enable and disable debug levels", "<module|all> [-][all|none|default|e|w|n|i|d|t]", {"debug"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_debug, nullptr, "Display debug settings", nullptr, {"dump", "debug"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_aipc_info, nullptr, "Display internal AIPC info", nullptr, {"dump", "aipc"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_attach, nullptr, "Display attach info", "[<ifname>]", {"dump", "attach"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_show_assert, nullptr, "Show the assert info", nullptr, {"show", "assert"}, 1},
    {QKCMD_COMMAND, qssdpa_cmd_show_mempool, nullptr, "Show the memory pool list", nullptr, {"show", "mempool"}, 1},
    {QKCMD_COMMAND, qssdpa_cmd_show_heap, nullptr, "Show the heap list", nullptr, {"show", "heap"}, 1},
    {QKCMD_COMMAND, qssdpa_cmd_show_heap_usage, nullptr, "Show the heap objects", "[<name>]", {"show", "heap", "usage"}, 1},
    {QKCMD_COMMAND, qk_nf_show_monitor_command, nullptr, "Displays cache/stats for a netflow monitor dpa nf show_mon <mon_name> cache|stats", "[<mon_name> cache|stats]", {"netflow", "show_mon"}, 0},
    {QKCMD_COMMAND, qk_nf_show_monitor_all_command, nullptr, "List all configured netflow monitors", nullptr, {"nf", "show_mon", "all"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_logfile, nullptr, "Debug logfile enable/disable", "enable/disable", {"logfile"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_log2dp, nullptr, "Debug log to DP hswlog enable/disable", "enable/disable", {"log2dp"}, 0},
    {QKCMD_COMMAND, qk_aclagent_dump_gid_cmd, nullptr, "Dump ACL global IDs", "id map", {"dump", "acl"}, 0},
    {QKCMD_COMMAND, qk_aclagent_display_dbg_stats_cmd, nullptr, "Show ACL agent dbg stats", "stats", {"show", "aclagent", "debug"}, 0},
    {QKCMD_COMMAND, qk_aclagent_clear_debug_stats_cmd, nullptr, "Clear ACL agent dbg stats", "stats", {"clear", "aclagent", "debug"}, 0},
    {QKCMD_COMMAND, qk_qosagent_display_dbg_stats_cmd, nullptr, "Show QOS agent dbg stats", "stats", {"show", "qosagent", "debug"}, 0},
    {QKCMD_COMMAND, qk_qosagent_clear_debug_stats_cmd, nullptr, "Clear QOS agent dbg stats", "stats", {"clear", "qosagent", "debug"}, 0},
    {QKCMD_COMMAND, qk_aclagent_clear_table_acls_cmd, nullptr, "Clear ACLs belonging to a table", "<id>", {"clear", "acl", "table"}, 0},
    {QKCMD_COMMAND, qk_qosagent_dump_pnode_id_cmd, nullptr, "Dump QOS Policy node IDs", " map", {"dump", "qos", "nodes"}, 0},
    {QKCMD_COMMAND, qk_qosagent_dump_pid_cmd, nullptr, "Dump QOS Policy IDs", "map", {"dump", "qos", "policy"}, 0},
    {QKCMD_COMMAND, qk_tableagnet_dump_tables_cmd, nullptr, "Dump the tables in table agent", nullptr, {"dump", "tables"}, 0},
    {QKCMD_COMMAND, qk_ipdbagent_send_cpm_query_resp_cmd, nullptr, "Test IPDB CPM query", nullptr, {"ipdb", "cpm", "resp"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_show_cpm_info, nullptr, "Display CPM Information", nullptr, {"show", "cpm", "info"}, 1},
    {QKCMD_COMMAND, qssdpa_cmd_enable_cache, nullptr, "Enable Config Cache", nullptr, {"cache", "enable"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_disable_cache, nullptr, "Enable Config Cache", nullptr, {"cache", "disable"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_disable_cache_debug, nullptr, "Enable Config Cache debug", nullptr, {"cache", "debug", "disable"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_enable_cache_debug, nullptr, "Disable Config Cache debug", nullptr, {"cache", "debug", "enable"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_write_logfile, nullptr, "Write RAM buffer logs to file", nullptr, {"writelogs"}, 1},
    {QKCMD_COMMAND, qssdpa_cmd_delete_cpm_info, nullptr, "Delete all CPM Information", nullptr, {"delete", "cpm", "info"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_upgrade_start, nullptr, "Start upgrade", nullptr, {"upgrade", "start"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_upgrade_cpm_mac, nullptr, "Program Upgrade CPM MAC", "xx:xx:xx:xx:xx:xx", {"upgrade", "cpm", "mac"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_upgrade_complete, nullptr, "Complete upgrade", nullptr, {"upgrade", "complete"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_set_lisp_mapcache_timer, nullptr, "Set the IP LISP mapcache ageing time", "<seconds>", {"set", "lisp", "mapcache", "timer"}, 0},
    {QKCMD_COMMAND, qk_show_pfm_stats, nullptr, "Show platform stats", nullptr, {"show", "pltfm", "stats"}, 1},
    {QKCMD_COMMAND, qssdpa_cmd_show_lacp_ltl, nullptr, "Show the LACP information for given LTL", "<number>", {"show", "lacp-ltl", "[ltl]", "cookie"}, 1},
    {QKCMD_COMMAND, qssdpa_cmd_show_lacp_channel, nullptr, "Show the LACP information for given channel", "<number>", {"show", "lacp-channel", "[channel no(1 based)]", "cookie"}, 1},
    {QKCMD_COMMAND, qssdpa_cmd_enable_lacp, nullptr, "Enable LACP on given LTL with specified parameters", "ltl <ltl-no> channel <chann no> priority <pri val> mode <>", {"enable", "lacp"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_disable_lacp, nullptr, "Disble LACP on given LTL", "ltl <ltl-no>", {"disable", "lacp"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_enable_lacp_offload, nullptr, "Enable LACP offload", nullptr, {"enable", "lacp-offload"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_disable_lacp_offload, nullptr, "Disable LACP offload", nullptr, {"disable", "lacp-offload"}, 0},
    {QKCMD_COMMAND, qssdpa_aipc_set_error, nullptr, "Set AIPC error", "<error-number>", {"aipc", "error"}, 0},
    {QKCMD_COMMAND, qssdpa_set_slot, nullptr, "Set slot", "<slot_id>", {"slot"}, 0},
    {QKCMD_COMMAND, qssdpa_ccheck_trigger, nullptr, "Trigger Consistency Checker for all veths", nullptr, {"ccheck", "trigger"}, 1},
    {QKCMD_COMMAND, qssdpa_ccheck_trigger_veth, nullptr, "Trigger Consistency Checker for a given veth no", nullptr, {"ccheck", "trigger", "veth", "<veth no>"}, 1},
    {QKCMD_COMMAND, qssdpa_ccheck_trigger_ltl, nullptr, "Trigger Consistency Checker for a given ltl", nullptr, {"ccheck", "trigger", "ltl", "[virtual-ltl]"}, 1},
    {QKCMD_COMMAND, qssdpa_ccheck_syslog_control, nullptr, "Enable/Disable Syslogs for Consistency Check", nullptr, {"ccheck", "syslog", "<enable/disable>"}, 1},
    {QKCMD_COMMAND, qssdpa_ccheck_show_info, nullptr, "Show Consistency Check info", nullptr, {"ccheck", "show", "info"}, 1},
    {QKCMD_COMMAND, qssdpa_show_hb_log, nullptr, "Show heartbeat received logs", "[last <count>]", {"show", "hb_log"}, 0},
    {QKCMD_COMMAND, qssdpa_show_igmp_snoop, nullptr, "Show igmp snooping config/state", nullptr, {"show", "igmp"}, 0},
    {QKCMD_COMMAND, qssdpa_igmp_snoop_clear_bd, nullptr, "Clear igmp snooping groups in a BD", "<swbd>", {"clear", "igmp"}, 0},
    {QKCMD_COMMAND, qssdpa_set_pdl_returncode, nullptr, "Set return code returned by PDL", "acl/qos/netflow/aclqos/dhcp/vsim", {"set", "pdl", "verify/commit/abort/program", "default/error/retry"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_profile, nullptr, "Display profile config", nullptr, {"dump", "profile_cfg"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_intf, nullptr, "Display interface config", nullptr, {"dump", "intf_cfg"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_nw_cfg, nullptr, "Display Network config", nullptr, {"dump", "nw_cfg"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_od, nullptr, "Display object description info", nullptr, {"dump", "od"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_global_cfg, nullptr, "Display Global config", nullptr, {"dump", "global_cfg"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_vlan_tbl, nullptr, "Display VLAN config", nullptr, {"dump", "vlan_cfg"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_pvlan_tbl, nullptr, "Display PVLAN config", nullptr, {"dump", "pvlan_cfg"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_pvlan_assoc_tbl, nullptr, "Display PVLAN Association config", nullptr, {"dump", "pvlan_assoc_cfg"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_vxlan_tbl, nullptr, "Display VXLAN config", nullptr, {"dump", "vxlan_cfg"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_vim_cfg, nullptr, "Display VIM Global config", nullptr, {"dump", "vim_cfg"}, 0},
    {QKCMD_COMMAND, qssdpa_show_vdp_vsi, nullptr, "Show VDP VSI status", nullptr, {"show", "vdp", "vsi", "[virtual-ltl]"}, 1},
    {QKCMD_COMMAND, qssdpa_show_evb_ecp_info, nullptr, "Show EVB ECP Information", nullptr, {"show", "ecp", "info"}, 1},
    {QKCMD_COMMAND, qssdpa_show_evb_urp_info, nullptr, "Show EVB URP Information", nullptr, {"show", "evb", "urp"}, 1},
    {QKCMD_COMMAND, qk_show_vxlan_table, nullptr, "Show VXLAN DPA MAC table", nullptr, {"show", "vxlan", "mac-table"}, 0},
    {QKCMD_COMMAND, qk_show_vxlan_version_table, nullptr, "Show VXLAN DPA version table", nullptr, {"show", "vxlan", "version-table"}, 0},
    {QKCMD_COMMAND, hswset_vxlan_retry_interval, nullptr, "Set time interval (sec) for VXLAN retry timer", "<integer>", {"vxlan", "retry-interval"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_span_cfg, nullptr, "Display SPAN Global config", nullptr, {"dump", "span_cfg"}, 0},
    {QKCMD_COMMAND, qk_show_dpa_cache_table, nullptr, "Show BD DPA cache table", nullptr, {"show", "dpa", "bd-cache"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_errdis_rec_list, nullptr, "Display error-disabled recovery list", nullptr, {"dump", "errdis_rec_list"}, 1},
    {QKCMD_COMMAND, qssdpa_cmd_dump_opflex_local_vlan_table, nullptr, "Display opflex local vlan table", nullptr, {"dump", "opflex", "local_vlan"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_opflex_channel, nullptr, "Display opflex channel status and its parameters", nullptr, {"dump", "opflex", "channel"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_opflex_domain_config, nullptr, "Display opflex domain configuration", nullptr, {"dump", "opflex", "domain_cfg"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_change_opflex_stats_timeout, nullptr, "Set opflex stats timeout (min)", "<integer>", {"set", "opflex", "stats-timeout"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_cancel_opflex_stats_timeout, nullptr, "Cancel opflex stats timeout", nullptr, {"cancel", "opflex", "stats-timeout"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_is_opflex_stats_timeout_running, nullptr, "Opflex stats timeout status", nullptr, {"dump", "opflex", "stats-status"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_opflex_pending_q, nullptr, "Dump opflex pending queue", nullptr, {"dump", "opflex", "pending-queue"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_set_opflex_resend_timeout, nullptr, "Set opflex port attach retry timeout", "min <sec> max <sec>", {"set", "opflex", "attach-timeout"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_opflex_resend_timeout, nullptr, "Dump opflex port attach retry timeout", nullptr, {"dump", "opflex", "attach-timeout"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_opflex_ctrl_port_info, nullptr, "Display opflex ctrl vmk info", nullptr, {"dump", "opflex", "ctrl_port"}, 0},
    {QKCMD_COMMAND, qssdpa_cmd_dump_heap_trace, nullptr, "Dump caller trace for specified heap", "<heap-name start count>", {"dump", "heap", "trace"}, 0},
    {QKCMD_COMMAND, qk_ppid_table_dump_cmd, nullptr, "Dump ppid table", "table", {"dump", "ppid"}, 0},
    {QKCMD_COMMAND, qk_send_ruleset_verify, nullptr, "Send Ruleset verify request", nullptr, {"send", "ruleset", "request", "ppid", "<ppid>"}, 1},
    {QKCMD_COMMAND, qk_useg_dump_cmd, nullptr, "Dump microsegment info", nullptr, {"dump", "useg"}, 0},
    {QKCMD_COMMAND, qk_show_port_useg_summary_all, nullptr, "Dump vOvad microsegment port summary", nullptr, {"dump", "port", "useg", "summary"}, 0},
    {QKCMD_COMMAND, qk_show_port_useg_summary_ltl, nullptr, "Dump vOvad microsegment port summary per LTL", nullptr, {"dump", "port", "ltl", "<ltl_id>", "useg", "summary"}, 0},
    {QKCMD_COMMAND, qk_dump_port_hist, nullptr, "Show port history", "<ltl>", {"dump", "port", "history"}, 0},
    {QKCMD_COMMAND, qk_clear_port_hist_cmd, nullptr, "Clear port history", "<ltl>", {"clear", "port", "history"}, 0},
    {QKCMD_COMMAND, qk_dump_ppid_hist, nullptr, "Show ppid history", "<ppid>", {"dump", "ppid", "history"}, 0},
    {QKCMD_COMMAND, qk_clear_ppid_hist_cmd, nullptr, "Clear ppid history", "<ppid>", {"clear", "ppid", "history"}, 0},
    {QKCMD_COMMAND, qssdpa_stdout_redirect, nullptr, "do not use", nullptr, {"redirect", "set"}, 0},
    {QKCMD_COMMAND, qssdpa_stdout_revert, nullptr, "do not use", nullptr, {"redirect", "reset"}, 0},
    {QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0},
};
// The 96 rows are 2 help rows, 93 commands and the end row, so adding one command means raising
// both QSSDPA_CMD_ROWS and this number to 97. Since the array has an explicit bound, sizeof
// measures that bound and not the rows written: a 97th row under a bound of 96 already fails at
// the array, while deleting a row and leaving the bound alone still passes here, with a
// zero-filled entry after QKCMD_END. The check therefore pins the bound to 96, and the count of
// written rows has to be kept in step by hand.
static_assert(sizeof qssdpa_cmd_list / sizeof qssdpa_cmd_list[0] == 96);
