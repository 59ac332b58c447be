// The LACP agent as the port-channel manager's item functions and the port
// agent call it.
#pragma once
#include <cstdint>

// An uplink's LACP configuration: its channel entry index (8 none), mode (1
// active, 2 passive, other off), compatibility-check result and protocol-up.
int qk_lacp_agent_cfg_change(uint32_t ltl, uint32_t channel_no, uint32_t mode, uint32_t compat_chk_failed,
                             uint32_t is_proto_up);
// Deletes the uplink's LACP entry; flag set: its host configuration too.
int qk_lacp_db_port_delete(uint32_t ltl, uint32_t flag);
