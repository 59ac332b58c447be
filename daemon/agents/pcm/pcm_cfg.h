// Configuration functions of the port-channel manager that the configuration distribution
// agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

int qk_chan_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_chan_cfg_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_chan_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_chan_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_copy_chan_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_parse_pcm_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_parse_pltfm_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_prof_chan_cfg_delete(qk_profile_cfg *profile);
int qk_process_sgid_del(qk_interface_cfg *intf);
