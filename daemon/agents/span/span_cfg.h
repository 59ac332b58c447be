// Configuration functions of the SPAN agent that the configuration distribution
// agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

int qk_parse_span_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
// A port of a profile came up or went down.
void qk_span_agent_port_bringup(uint32_t if_index, uint32_t ltl, uint32_t pp_id);
void qk_span_agent_port_bringdown(uint32_t if_index, uint32_t ltl, uint32_t pp_id);
