// The LACP agent, as the framework calls it.
#pragma once

// Processes the uplink database again.
void qk_lacp_process_db(void);
void qk_lacp_handle_offload_enable(void);
void qk_lacp_utils_update_port_num(void);
void qk_lacp_handle_dvs_add(void);
void qk_lacp_handle_dvs_remove(void);

// Debug entry points of the DPA command table.
#include <cstdint>
// -1: not supported; prints so.
int qk_lacp_debug_enable_lacp(uint32_t ltl, uint32_t channel, uint32_t mode, uint32_t priority);
// The VDP VSI state of a virtual LTL.
void qkvdp_show_vsi_info(uint32_t ltl);
