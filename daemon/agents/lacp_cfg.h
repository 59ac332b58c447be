// The LACP agent as the port-channel manager's item functions call it.
#pragma once
#include <cstdint>

// An uplink's LACP mode (1 active, 2 passive, 0 off) in its channel entry.
int qk_lacp_agent_cfg_change(uint32_t ltl, uint32_t pce_ind, uint32_t lacp_mode, uint32_t arg, uint32_t enable);
int qk_lacp_db_port_delete(uint32_t ltl, uint32_t arg);
