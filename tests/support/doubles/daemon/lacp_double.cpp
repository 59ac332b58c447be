// The LACP agent.
#include "dpa_doubles.h"
#include "agents/lacp/lacp_ports.h"
#include "agents/lacp/lacp_cfg.h"
#include "agents/lacp/qk_lacp_agent.h"

// The one LACP call here that leaves a line in the log; the others answer a constant and cannot be
// counted with logged().
int qk_lacp_process_db(void)
{
    dpadbl::log().push_back("lacp_process_db");
    return 0;
}
int qk_lacp_handle_offload_enable(void) { return 0; }
int qk_lacp_utils_update_port_num(void) { return 0; }
int qk_lacp_handle_dvs_add(void) { return 0; }
int qk_lacp_handle_dvs_remove(void) { return 0; }
// Answers 1 for any port, so callers see each port as down.
int qk_lacp_agent_is_port_down(uint32_t) { return 1; }
int qk_lacp_debug_enable_lacp(uint32_t, uint32_t, uint32_t, uint32_t) { return -1; }
int qk_lacp_agent_cfg_change(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int qk_lacp_db_port_delete(uint32_t, uint32_t) { return 0; }
