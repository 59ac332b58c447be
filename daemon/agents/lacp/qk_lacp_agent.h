// The LACP agent, as the framework, the platform manager and the port agent
// call it.
#pragma once
#include <cstdint>

// Restarts the protocol on every configured uplink not aggregated (headless).
int qk_lacp_process_db(void);
// Sets the data path's LACP offload flag.
int qk_lacp_handle_offload_enable(void);
// The actor port numbers after a slot change.
int qk_lacp_utils_update_port_num(void);
// The host switch added (the database is built from the data path's host
// configuration) or removed (the entries go, the host configuration stays).
int qk_lacp_handle_dvs_add(void);
int qk_lacp_handle_dvs_remove(void);

// Debug entry points of the DPA command table.
// -1: not supported; prints so.
int qk_lacp_debug_enable_lacp(uint32_t ltl, uint32_t channel, uint32_t mode, uint32_t priority);
// The LACP agent's start (0 or non-zero) and stop.
int qk_lacp_agent_init(void);
void qk_lacp_agent_exit(void);
// The LACP and EVB agents' commands
int qssdpa_cmd_show_lacp_ltl(char *args);
int qssdpa_cmd_show_lacp_channel(char *args);
int qssdpa_cmd_disable_lacp(char *args);
int qssdpa_cmd_enable_lacp_offload(char *args);
int qssdpa_cmd_disable_lacp_offload(char *args);
// The supervisor's requests (qk_lacp_info.cpp).
int qk_lacp_show_remote_channel(char *args);
