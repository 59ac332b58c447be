// The debug-flag words of every module, one u32 per module named
// qk_debug_print_<module>. The logging macro tests the low byte. Every word
// starts at QKDEBUG_DEFAULT_FLAGS (0x87). The words are defined with the
// debug-control tables (qkdebug_table.cpp): the daemon's words in the
// user-world build, the data path's in the data-path build.
#pragma once
#include <cstdint>

#include "qk_build.h"

// Words of both builds (qkbase64, misc and qkcbuf have no row in the
// daemon's table).
#define QKDEBUG_WORDS_COMMON(X) \
    X(all) \
    X(qkcmd) \
    X(qkcmd_debug) \
    X(qkstrings) \
    X(qkheap) \
    X(qkmempool) \
    X(qkfsm) \
    X(qk_lacp_pdu_utils) \
    X(qkigmp_snoop) \
    X(qkbase64) \
    X(misc) \
    X(qkcbuf)

// Words of the daemon only.
#define QKDEBUG_WORDS_DAEMON(X) \
    X(qkcmd_indirect) \
    X(qkdpa_server) \
    X(qkagenthzq) \
    X(qkagent) \
    X(qkpfmagent) \
    X(qkinbagent) \
    X(qkpixmagent) \
    X(qkportagent) \
    X(qkevb_agent) \
    X(qkvdp_station) \
    X(qkvdp_stn_machine) \
    X(qkvdp_stn_api) \
    X(qkecp) \
    X(qkecp_sess) \
    X(qkecp_pkt) \
    X(qkecp_plugin) \
    X(qkvdp_ecp) \
    X(qk_vdp_agent) \
    X(qkqosagent) \
    X(qksampleagent) \
    X(qkmpingagent) \
    X(qkl2mcastagent) \
    X(qkspanagent) \
    X(qkl2agent) \
    X(qkdpanotify) \
    X(qknotifyagent) \
    X(qkaclagent) \
    X(qkknpagent) \
    X(qkpdlagent) \
    X(qknfagent) \
    X(qknfexport) \
    X(qkvsimagent) \
    X(qkipdbagent) \
    X(qkztgagent) \
    X(qktableagent) \
    X(aipc_recv) \
    X(aipc_send) \
    X(aipc_utils) \
    X(aipc_ioctl) \
    X(aipc_qk) \
    X(aipc_hzq) \
    X(aipc_init) \
    X(aipc_mux) \
    X(qkdpa_indirect) \
    X(dpa_aipc) \
    X(dpa_debug) \
    X(qkdhcpsagent) \
    X(qklispagent) \
    X(qksrgagent) \
    X(qkcpminfo_api) \
    X(qkcpmdbgagent) \
    X(qkdemux_api) \
    X(qkhsw_api) \
    X(qksdpagent) \
    X(qksdpverprobe) \
    X(qk_lacp_utils) \
    X(qk_lacp_proto) \
    X(qk_lacp_db) \
    X(qk_lacp_timer) \
    X(qk_lacp_fsm_ac) \
    X(qklacpagent) \
    X(qkccheckagent) \
    X(dpa_allplatform) \
    X(qkheapagent) \
    X(qkdpa_thread) \
    X(qkdpa_helper) \
    X(qkacllog) \
    X(qkacllogagent) \
    X(qkcga) \
    X(qkcgahzqagent) \
    X(qkcdmagent) \
    X(qkbdagent) \
    X(qkvns_agent) \
    X(qkpcmagent) \
    X(qkftagent) \
    X(qk_port_sec_agent) \
    X(hsw_pkt_filter) \
    X(qkvxlanagent) \
    X(qkvtrackeragent) \
    X(qkopflex) \
    X(qk_qwpa) \
    X(qkqwpa_agent) \
    X(qkport_hist) \
    X(qkopflexm) \
    X(qkopflexm_modb)

// Words of the data path only.
#define QKDEBUG_WORDS_DATAPATH(X) \
    X(qkheapshow) \
    X(qk_bheap) \
    X(qkmempoolshow) \
    X(if_bridge_rt) \
    X(qkint32list) \
    X(qklist) \
    X(cbridge_proc) \
    X(qssnet) \
    X(qk_dp_threads) \
    X(qkbase) \
    X(qkschedlog) \
    X(qksched) \
    X(qkbd) \
    X(qkvlan) \
    X(qkflood) \
    X(qkpacket) \
    X(qkport) \
    X(qkporttable) \
    X(qklayer2) \
    X(qkdbus) \
    X(qkinband) \
    X(qkknp) \
    X(qkspan) \
    X(qkpktlog) \
    X(qkpktlog_api) \
    X(qkdebugproc) \
    X(qknetdev) \
    X(qkvmk) \
    X(qkacl) \
    X(qkaclflow) \
    X(qkhcuts) \
    X(qknotify) \
    X(qkattachnotify) \
    X(qkattach) \
    X(qknotifyapi) \
    X(qkportchannel) \
    X(qkioctl) \
    X(qkdp_indirect) \
    X(qkpixmtable) \
    X(qkl2mcasttable) \
    X(qkswitchdata) \
    X(qknetflow_cache) \
    X(qknetflow_config) \
    X(qknetflow_flowapi) \
    X(qknetflow_flowmon) \
    X(qknetflow_ager) \
    X(qknetflow) \
    X(qknetflow_pak) \
    X(qkpktprint) \
    X(qkpktlist) \
    X(qkskb) \
    X(qkportnotify) \
    X(qkcardnotify) \
    X(qkcard) \
    X(qkpolicer) \
    X(qkqos) \
    X(qkqostable) \
    X(qkqosqueue) \
    X(qkqosdq) \
    X(qkstundbg) \
    X(qkdhcps) \
    X(qkdhcps_config) \
    X(qkdhcpsbindingtable) \
    X(qkmicrosegment) \
    X(qkport_ipquery) \
    X(qkztg) \
    X(qkztg_config) \
    X(qkztg_hcuts) \
    X(qkztg_rbacl) \
    X(qkvleafdfw) \
    X(qkvsim) \
    X(skein) \
    X(skeinapi) \
    X(skeinfm) \
    X(skeinfmtcp) \
    X(skeinfmapi) \
    X(skeinfsm) \
    X(skeinfsmtcp) \
    X(skeinfsmgen) \
    X(skeinutils) \
    X(skeintun) \
    X(skeintunv1) \
    X(skeintunv2) \
    X(skeinl3) \
    X(skeinfp) \
    X(qkipdb) \
    X(qkipdb_pod) \
    X(qkdhcps_pod) \
    X(qkiscsi_pod) \
    X(qkintf_cfg_pod) \
    X(qklisp) \
    X(qkqzgw) \
    X(qkicmp) \
    X(qklispmapcache) \
    X(qklisp_control) \
    X(qklisp_config) \
    X(qklispdb) \
    X(if_llatbl) \
    X(qkarp) \
    X(qkarp_api) \
    X(qkpod) \
    X(qklacp) \
    X(qkecp) \
    X(qktracking) \
    X(qkhostdata) \
    X(qklacp_hostdata) \
    X(qkvnsegment) \
    X(qktcputils) \
    X(qkstormcontrol) \
    X(qkfilter) \
    X(qkiputils) \
    X(qk_vxlan_threads) \
    X(qk_l3_module) \
    X(qkport_orch) \
    X(qkvxlan_pod) \
    X(qkhelper_notify)

#define QKDEBUG_WORD_DECLARE(m) extern uint32_t qk_debug_print_##m;
QKDEBUG_WORDS_COMMON(QKDEBUG_WORD_DECLARE)
#if QK_BUILD_DATAPATH
QKDEBUG_WORDS_DATAPATH(QKDEBUG_WORD_DECLARE)
#else
QKDEBUG_WORDS_DAEMON(QKDEBUG_WORD_DECLARE)
// The daemon's flow-export word: starts with every level set and has no row
// in the debug-control table.
extern uint32_t qk_debug_print_qkflowexpv5;
// The NetFlow monitor store's error word (its error class, 0x80, writes the
// store's errors); no row in the debug-control table either.
extern uint32_t qk_debug_print_qknf_internal;
#endif
#undef QKDEBUG_WORD_DECLARE
