// The debug-flag words and the debug-control tables of both builds.
#include <hsw/qkdebug_level.h>

#include "qkdebug.h"

#define QKDEBUG_WORD_DEFINE(m) uint32_t qk_debug_print_##m = QKDEBUG_DEFAULT_FLAGS;
QKDEBUG_WORDS_COMMON(QKDEBUG_WORD_DEFINE)
#if QK_BUILD_DATAPATH
QKDEBUG_WORDS_DATAPATH(QKDEBUG_WORD_DEFINE)
#else
QKDEBUG_WORDS_DAEMON(QKDEBUG_WORD_DEFINE)
uint32_t qk_debug_print_qkflowexpv5 = 0xFF;
uint32_t qk_debug_print_qknf_internal = QKDEBUG_DEFAULT_FLAGS;
#endif

// The daemon's table: 92 rows (qkvxlanagent twice, on one word), then the end row.
#define QKDEBUG_ROWS_DAEMON(X) \
    X(all) \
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
    X(qkecp_sess) \
    X(qkecp_pkt) \
    X(qkvdp_ecp) \
    X(qkqosagent) \
    X(qkcmd) \
    X(qkcmd_debug) \
    X(qkstrings) \
    X(qkheap) \
    X(qkmempool) \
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
    X(qkfsm) \
    X(qk_lacp_pdu_utils) \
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
    X(qkigmp_snoop) \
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
    X(qkvxlanagent) \
    X(qkopflex) \
    X(qk_qwpa) \
    X(qkqwpa_agent) \
    X(qkport_hist) \
    X(qkopflexm) \
    X(qkopflexm_modb)

// The data path's table: 128 filled rows (qkpktlog_api and qkvxlan_pod twice,
// each on one word), then 13 empty rows.
#define QKDEBUG_ROWS_DATAPATH(X) \
    X(all) \
    X(qkheapshow) \
    X(qkheap) \
    X(qk_bheap) \
    X(qkmempoolshow) \
    X(qkmempool) \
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
    X(qkstrings) \
    X(qkcmd) \
    X(qkcmd_debug) \
    X(qknetdev) \
    X(qkvmk) \
    X(misc) \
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
    X(qkigmp_snoop) \
    X(qkl2mcasttable) \
    X(qkswitchdata) \
    X(qknetflow_cache) \
    X(qknetflow_config) \
    X(qknetflow_flowapi) \
    X(qknetflow_flowmon) \
    X(qknetflow_ager) \
    X(qknetflow) \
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
    X(qkbase64) \
    X(qktracking) \
    X(qkfsm) \
    X(qk_lacp_pdu_utils) \
    X(qkhostdata) \
    X(qklacp_hostdata) \
    X(qkvnsegment) \
    X(qktcputils) \
    X(qkstormcontrol) \
    X(qkpktlog_api) \
    X(qkfilter) \
    X(qkiputils) \
    X(qk_vxlan_threads) \
    X(qk_l3_module) \
    X(qkport_orch) \
    X(qkvxlan_pod) \
    X(qkvxlan_pod) \
    X(qkhelper_notify)

#define QKDEBUG_COUNT(m) +1
#define QKDEBUG_ROW(m) {#m, QKDEBUG_AVAILABLE_LEVELS, &qk_debug_print_##m},

#if QK_BUILD_DATAPATH
qkdebug_control_t qkdebug_control_qssnet[QKDEBUG_DATAPATH_ROWS] = {QKDEBUG_ROWS_DATAPATH(QKDEBUG_ROW)};
static_assert(0 QKDEBUG_ROWS_DATAPATH(QKDEBUG_COUNT) == QKDEBUG_DATAPATH_FILLED);

qkdebug_control_t *qkdebug_control_table(void) { return qkdebug_control_qssnet; }
#else
qkdebug_control_t qkdebug_control_qssdpa[QKDEBUG_DAEMON_ROWS + 1] = {QKDEBUG_ROWS_DAEMON(QKDEBUG_ROW){}};
static_assert(0 QKDEBUG_ROWS_DAEMON(QKDEBUG_COUNT) == QKDEBUG_DAEMON_ROWS);

qkdebug_control_t *qkdebug_control_table(void) { return qkdebug_control_qssdpa; }
#endif
