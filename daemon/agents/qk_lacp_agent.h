// The LACP agent, as the framework calls it.
#pragma once

// Processes the uplink database again.
void qk_lacp_process_db(void);
void qk_lacp_handle_offload_enable(void);
void qk_lacp_utils_update_port_num(void);
void qk_lacp_handle_dvs_add(void);
void qk_lacp_handle_dvs_remove(void);
