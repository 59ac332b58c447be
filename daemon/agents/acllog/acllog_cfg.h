// Configuration function of the ACL-logging agent that the configuration
// distribution agent's dispatch table names (contracts in
// daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

// The parse of a SAP 425 object: 0, or an answer status of the agent; the
// on/off state is kept.
int qk_parse_acllog_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
