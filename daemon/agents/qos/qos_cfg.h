// Configuration functions of the QoS agent that the configuration
// distribution agent's dispatch tables name: the SAP 377 parse, the four
// per-port items (29-32) and the QoS object type (28) (contracts in
// daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

// Declares the callbacks through which QoS and queueing configuration is parsed, checked,
// compared, copied and removed. Most come in matching in and out versions, one per direction, and
// the qos and queue families mirror each other. Functions with the same role share one signature,
// so they can fill the same kind of table entry; a parameter change to one has to be made across
// its role and in the dispatch contract.
int qk_copy_qos_in(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_qos_out(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_queue_in(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_queue_out(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
// The change checks compare by oid_type a stored record, passed untyped, with the holder.
int qk_is_qos_in_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_qos_out_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_qos_valid(qk_cfg_holder *holder);
int qk_is_queue_in_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_queue_out_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_queue_valid(qk_cfg_holder *holder);
int qk_parse_qos_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_qos_cfg_delete(cdm_oid_t *oid);
// Unlike the copy functions above, these take no qk_cfg_for_dp_t, just two untyped buffers, so the
// compiler cannot catch swapped arguments.
int qk_qos_copy_cfg_in_change(uint32_t oid_type, void *stored, void *scratch);
int qk_qos_copy_cfg_out_change(uint32_t oid_type, void *stored, void *scratch);
int qk_qos_in_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_qos_mark_prof_intf_modified(cdm_oid_t *oid, qk_cfg_holder *holder);
int qk_qos_out_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_qos_process_prof_intf_delete(cdm_oid_t *oid);
int qk_queue_copy_cfg_in_change(uint32_t oid_type, void *stored, void *scratch);
int qk_queue_copy_cfg_out_change(uint32_t oid_type, void *stored, void *scratch);
int qk_queue_in_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_queue_out_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
