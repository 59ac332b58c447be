// Configuration functions of the VFF agent that the configuration distribution
// agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

int qk_parse_vff_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
