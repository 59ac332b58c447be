// Configuration functions of the IGMP snooping agent that the configuration distribution
// agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

int qk_igmp_snoop_intf_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_igmp_snoop_intf_cfg_delete(cdm_oid_t *oid);
int qk_parse_igmp_snp_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
void qk_print_igmp_snp_glb_cfg(const uint8_t *settings);
