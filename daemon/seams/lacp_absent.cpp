// The LACP agent until it is built: no uplink database to process again.
#include "agents/qk_lacp_agent.h"

void qk_lacp_process_db(void) {}
void qk_lacp_handle_offload_enable(void) {}
void qk_lacp_utils_update_port_num(void) {}
void qk_lacp_handle_dvs_add(void) {}
void qk_lacp_handle_dvs_remove(void) {}
