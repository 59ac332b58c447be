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
