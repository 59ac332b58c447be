// Security tags, the distributed firewall and micro-segmentation. The only
// place their functions are declared.
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"
#include "platform/qk_platform_pkt.h"

uint32_t qk_ztg_init(void);
void qk_ztg_exit(void);
// Puts the 8-byte security-group tag (EtherType 0x8909) with the outgoing
// SGT behind the MAC addresses of the inner frame that follows a packet's
// 50-byte VXLAN header: 1, or 0xFFFFFFFF (nothing written) when the source
// or destination port is not valid.
uint32_t qk_ztg_encap_vxlan(qk_packet_context *ctx, qk_platform_pkt_t pkt);
uint32_t qk_useg_init(void);
void qk_useg_exit(void);
// Starts the distributed firewall (the policy-controller mode line): its
// locks once, then the enable: 1.
uint32_t qk_vovad_dfw_init(void);
void qk_vovad_dfw_exit(void);
// Stops flow ageing and waits out its queued passes; they walk the port
// table, so the data path's exit calls this before that table goes.
void qk_vovad_dfw_aging_halt(void);
// The firewall's rows of the operation table (1087-1092, 1104, 1105, 1131),
// put in with the agent-call interface's start: 0, or 1 with none
// registered.
uint32_t qk_vovad_dfw_rows_init(void);
void qk_vovad_dfw_rows_exit(void);

uint32_t qk_is_dfw_enabled(void);
uint32_t qk_dfw_requested_pod_size(uint32_t ltl);
uint32_t qkpod_dfw_state_get(uint32_t ltl, void *buf, uint32_t length);
uint32_t qkpod_dfw_state_set(uint32_t ltl, const void *data, uint32_t length);
// The firewall's work on one LTL, called by its write and read worker
// threads (security/qk_dfw_worker.h): 0.
int dfw_thread_entry_add(uint32_t ltl, uint32_t index);
int dfw_thread_entry_read(uint32_t ltl, uint32_t index);

// The firewall's ingress and egress stages.
qk_stage_result qk_port_vovad_ingress_dfw_stage(qk_packet_context *ctx);
qk_stage_result qk_port_vovad_egress_dfw_stage(qk_packet_context *ctx);
// Stages 5 "Ingress DFW" and 38 "Egress DFW" in the scheduler's registry:
// put there at the scheduler's start step, after the pipeline's own stages
// (the scheduler's stop empties the registry).
void qk_dfw_stages_register(void);

// The L3-control port came up: in L3-control mode it gets the security-group
// tag of the SXP device and is marked tagged.
void qk_l3_control_up_notify_ztg(uint32_t ltl);

// The data-path cleanup's step of micro-segmentation: every table's ports
// back to their attach groups, every table freed: 0.
uint32_t qk_cleanup_useg_table(void);
// Stage 2 "Ingress Microsegment stage" in the scheduler's registry (the
// scheduler step of the start table).
void qk_useg_stage_register(void);

// The role-based access-list stage; the per-packet scheduler also calls it
// directly. Stage 32 "Egress RBACL" with its list step enters the
// scheduler's registry at its start step.
qk_stage_result qk_port_egress_rbacl(qk_packet_context *ctx);
void qk_ztg_rbacl_stage_register(void);

// Security-tag flags of a port: 0, 1 for no port.
uint32_t qk_ztg_set_port_enable(uint32_t ltl, uint8_t value);
uint32_t qk_ztg_set_port_enforcement(uint32_t ltl, uint8_t value);
uint32_t qk_ztg_set_port_propagate(uint32_t ltl, uint8_t value);
// Operation 723: the tag (u16 at 6), trust (u8 at 8) and action (u32 at 11:
// 0 or 2 set, 1 clear) of the LTLs listed at 23 (their count u32 at 19): 0.
inline constexpr uint32_t QK_ZTG_SGT_REQ_SIZE = 27;   // with one LTL
uint32_t qk_ztg_sxp_set_sgt(uint32_t key, void *req, uint32_t *out);
// Binds the port of an LTL to a micro-segmentation table (set 1, table id
// 0 for none) or unbinds it (set 0): 0, 255 when the table cannot be made,
// 0xFFFFFFFF without a port.
uint32_t qk_useg_set_tbl_id_status(uint8_t set, uint64_t table_id, uint32_t ltl);

// Port destruction: de-initialises the port's distributed-firewall state.
struct qk_port_entry_t;
struct qk_qwpa_epgnode_t;
// The port's micro-segmentation endpoint group, null when it has none or
// its attach group is in use.
qk_qwpa_epgnode_t *qk_useg_get_port_epg(qk_port_entry_t *entry);
// A port's attach group changes to `node`: the MAC entry of `mac` leaves
// the old group's domain and is pinned in the new one with its
// encapsulation.
// 0, or 0xFFFFFFFF for a null node (nothing changes).
uint32_t qk_qwpa_remove_vnid_config(qk_port_entry_t *entry, qk_qwpa_epgnode_t *node, const uint8_t *mac);
void qk_vovad_deinit_dfw_port_table(qk_port_entry_t *entry);
// Creates the port's firewall flow table when the firewall is on (virtual
// ports of virtual machines only): 0 made, or not a port that gets one, or a
// null entry; 1 when it exists already or cannot be made; 10 when the
// firewall is off.
uint32_t qk_vovad_init_dfw_port_table(qk_port_entry_t *entry);

// The port table's calls into the firewall and micro-segmentation: this folder's members of its ops
// tables, filled at the port table's start step.
struct qk_porttable_ops_t;
struct qk_port_cfg_ops_t;
void qk_security_join_porttable(qk_porttable_ops_t *o);
void qk_security_join_port_config(qk_port_cfg_ops_t *o);
