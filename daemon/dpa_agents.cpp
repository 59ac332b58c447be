// The agent table: the daemon's agents in start order, each with its start
// and stop (core/dpa_agents.h), from each agent's own header.
#include "core/dpa_agents.h"
#include "core/dpa_module.h"

#include "agents/acl/qk_acl_agent.h"
#include "agents/acllog/qk_acllog_agent.h"
#include "agents/bd/qk_bd_agent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/dhcps/qk_dhcps_agent.h"
#include "agents/diag/dpa_ccheck.h"
#include "agents/diag/dpa_cga.h"
#include "agents/diag/dpa_cpmdbg.h"
#include "agents/diag/dpa_vtracker.h"
#include "agents/evb/qk_evb.h"
#include "agents/ft/qk_ft_agent.h"
#include "agents/heap/qk_heap_agent.h"
#include "agents/inb/qk_inb_agent.h"
#include "agents/ipdb/qk_ipdb_agent.h"
#include "agents/knp/qk_knp_agent.h"
#include "agents/l2/qk_l2_agent.h"
#include "agents/l2mcast/qk_l2mcast_agent.h"
#include "agents/lacp/qk_lacp_agent.h"
#include "agents/lisp/qk_lisp.h"
#include "agents/mping/qk_mping_agent.h"
#include "agents/notify/qk_notify_agent.h"
#include "agents/pcm/qk_pcm.h"
#include "agents/pdl/qk_pdl_agent.h"
#include "agents/pfm/qk_pfm_agent.h"
#include "agents/port/qk_port_agent.h"
#include "agents/portsec/qk_port_sec_agent.h"
#include "agents/netflow/qk_monitor_agents.h"
#include "agents/span/span_ports.h"
#include "agents/qos/qk_qos_agent.h"
#include "agents/sample/qk_sample_agent.h"
#include "agents/table/qk_table_agent.h"
#include "agents/vns/qk_vns_agent.h"
#include "agents/vsim/qk_vsim_agent.h"
#include "agents/vxlan/qk_vxlan.h"
#include "agents/ztg/qk_ztg_agent.h"
#include "agents/qwpa/qk_qwpa_agent.h"

// Turns one DPA_AGENT_LIST entry into one brace row. The order has to follow dpa_module_t: start,
// stop, failure_code, name.
#define DPA_AGENT_ROW(start, stop, code, desc) {start, stop, code, desc},
// Row positions matter: dpa_shutdown_order holds indexes into this array, so adding or moving an
// agent means adjusting that list and DPA_NUM_AGENTS too. Failure codes must be nonzero and
// unique, since dpa_module_do_exit takes 0 as the orderly stop and looks up the first row with the
// code. Surplus rows do not compile; missing ones are left zero, and dpa_module_check_rows reports
// them at the start.
const dpa_module_t dpa_modules[DPA_NUM_AGENTS] = {DPA_AGENT_LIST(DPA_AGENT_ROW)};
#undef DPA_AGENT_ROW

static_assert(sizeof dpa_modules / sizeof dpa_modules[0] == DPA_NUM_AGENTS);
