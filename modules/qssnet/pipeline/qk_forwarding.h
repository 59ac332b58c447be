// The forwarding stages and tables of the pipeline that register with the
// scheduler: Layer2 learning and
// look-up, the local-target index map, the Flood stages, and the per-packet
// scheduler. The only place their functions are declared.
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"
#include "qk_list.h"

uint32_t qk_layer2_init(void);
void qk_layer2_exit(void);
uint32_t qk_pixmtable_init(void);
void qk_pixmtable_exit(void);
uint32_t qk_flood_init(void);
void qk_flood_exit(void);

// The stages the scheduler's start registers: port pre-ingress, ingress
// (and its leaf-mode form) with its list stage, Layer2 (and its leaf-mode
// form), Flood, destination-MAC rewrite, egress set-up, egress with its list
// stage.
qk_stage_result qk_port_ingress_stage(qk_packet_context *ctx);
qk_stage_result qk_port_hswpkt_ingress(qk_packet_context *ctx);
qk_stage_result qk_port_ingress_list_stage(qk_packet_context *ctx);
qk_stage_result qk_layer2_lookup(qk_packet_context *ctx);
qk_stage_result qk_flood_stage(qk_packet_context *ctx);
qk_stage_result qk_port_dmac_rewrite_stage(qk_packet_context *ctx);
qk_stage_result qk_port_dmac_rewrite_mid_stage(qk_packet_context *ctx, qk_ctx_list *active);
qk_stage_result qk_egress_setup_stage(qk_packet_context *ctx);
qk_stage_result qk_port_egress_stage(qk_packet_context *ctx);
qk_stage_result qk_port_egress_list_stage(qk_packet_context *ctx);

// The ingress stage's parse and check of a received frame: 0 parsed, 1 bad
// frame.
int qk_parse_n_check_packet(qk_packet_context *ctx);

// The Flood stage's list work, for contexts the Flood stage marked: 0 the
// context and its copies were appended to the list; 1 release the context
// (its frames are freed); -1 error, the context and its frames untouched.
int qk_flood_list_stage(qk_packet_context *ctx, qk_ctx_list *active);
// The per-packet scheduler's flood step: 0 go on (no multi-destination
// destination), 1 drop the frame (its replicas follow on chain_next).
qk_stage_result qk_flood_if_needed(qk_packet_context *ctx);

// Runs the fixed per-packet sequence on a context with packet and source
// LTL set (and on the copies chained behind it); owns the context and its
// packet from then on.
uint32_t qk_datapath_sched(qk_packet_context *ctx);

// ---- Multi-destination lists ----
// LTL 1048 + HWBD is a bridge domain's flood list; 10348..24063 the dynamic
// pool. Each list holds, per l2_ctx_id, an ascending set of member LTLs.
inline constexpr uint32_t QK_MD_FIRST_LTL = 1048;
inline constexpr uint32_t QK_MD_FIRST_DYN_LTL = 10348;
inline constexpr uint32_t QK_MD_LAST_LTL = 24063;
inline constexpr uint32_t QK_MD_LIST_COUNT = QK_MD_LAST_LTL - QK_MD_FIRST_LTL + 1;  // 23016

inline bool qk_ltl_is_md(uint32_t ltl)
{
    return ltl >= QK_MD_FIRST_LTL && ltl <= QK_MD_LAST_LTL;
}
inline bool qk_ltl_is_bd_flood(uint32_t ltl)
{
    return ltl >= QK_MD_FIRST_LTL && ltl < QK_MD_FIRST_DYN_LTL;
}

uint32_t qk_md_lists_init(void);
void qk_md_lists_exit(void);
// The module lock that the member-list writers hold for the _internal forms.
void qk_pixm_write_lock(const char *fn, int line);
void qk_pixm_write_unlock(const char *fn, int line);
// The member list of a context, null when none (the list's lookup counter
// counts each hit). Read on the frame path without the module lock.
qk_int32_list_t *qk_pixm_get_md_list(uint32_t ltl, uint32_t ctx_id);
// 0 (also for a member already present), -1 when no context could be made or
// the member not stored. The _internal forms expect the module lock held and
// answer 2 for a member already present.
int qk_pixm_add_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id);
int qk_pixm_add_list_entry_internal(uint32_t ltl, uint32_t member, uint32_t ctx_id);
// 0 (also for an absent member), -1 when the context has no entry.
int qk_pixm_del_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id);
int qk_pixm_del_list_entry_internal(uint32_t ltl, uint32_t member, uint32_t ctx_id);
// The next member above member (0 starts), 0 at the end or without the context.
uint32_t qk_pixm_next_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id);
// Members of the context, -1 when the context has no list.
int32_t qk_pixm_count_list_entry(uint32_t ltl, uint32_t ctx_id);
// The next context id after ctx_id (all ones starts); all ones at the end.
uint32_t qk_md_get_next_l2_ctx_id(uint32_t ltl, uint32_t ctx_id);
// Empty one context, or every context of the list, marking them reusable.
void qk_pixm_clear_list_entry(uint32_t ltl, uint32_t ctx_id);
void qk_pixm_clear_all_list_entry(uint32_t ltl);
void qk_pixm_lltl_set_dirty_bit(uint32_t ltl);
void qk_pixm_lltl_clear_dirty_bit(uint32_t ltl);
uint32_t qk_pixm_lltl_is_dirty(uint32_t ltl);
// Dynamic lists allocated now.
uint32_t qk_pixm_dyn_ltls_in_use(void);
void qk_pixm_reset_rid_cnt(uint32_t ltl);
// The count, or after the change; -1 for an LTL outside the lists.
int32_t qk_pixm_get_rid_cnt(uint32_t ltl);
int32_t qk_pixm_incr_rid_cnt(uint32_t ltl);
int32_t qk_pixm_decr_rid_cnt(uint32_t ltl);
// Operations 143, 146 (writes the allocated LTL, 0 when the pool is full),
// 147, 155 and 245.
uint32_t qk_pixm_list_get_stats(uint32_t ltl, void *buf);
uint32_t qk_pixm_list_ltl_alloc(uint32_t gltl, void *buf);
uint32_t qk_pixm_list_add_lltl(uint32_t ltl, void *buf);
uint32_t qk_pixm_list_ltl_free(uint32_t ltl, void *buf);
uint32_t qk_md_get_next_ltl(uint32_t ltl, void *in, void *out);

// ---- Local-target index map ----
extern uint32_t pixm_flood_base;
extern uint32_t pixm_dyn_pool_base;
inline constexpr uint32_t QK_PIXM_DUMP_PAGE_SIZE = 408;

uint32_t qk_pixm_ltl_map_init(void);
void qk_pixm_ltl_map_exit(void);
void qk_pixm_ltl_map_add(uint32_t gltl, uint32_t lltl);
void qk_pixm_ltl_map_remove(uint32_t gltl);
// Top byte set: the bound local LTL (0 unbound); else 1048 + the low 16 bits.
uint32_t qk_gltl_to_lltl(uint32_t gltl);
uint32_t qk_gltl_to_lltl_upgrade_AV(uint32_t gltl);
uint32_t qk_lltl_to_gltl(uint32_t lltl);
// Forgets every port's global LTL (module start).
void qk_pixm_port_gltl_reset(void);
uint32_t qk_dp_ifindex_to_lltl(uint32_t if_index);
// Operations 144, 145, 163, 170, 417, 418, 479 and 1042.
uint32_t qk_pixm_gltl_set_lltl(uint32_t gltl, void *buf);
uint32_t qk_pixm_gltl_get_lltl(uint32_t gltl, void *buf);
uint32_t qk_pixm_lltl_get_gltl(uint32_t lltl, void *buf);
uint32_t qk_pixm_clear_tables(uint32_t key, void *buf);
uint32_t qk_pixm_gltl_set_flood_base(uint32_t key, void *buf);
uint32_t qk_pixm_gltl_set_dyn_pool_base(uint32_t key, void *buf);
uint32_t qk_pixm_gltl_get_lltl_av(uint32_t gltl, void *buf);
uint32_t qk_show_pixm_hash_table(uint32_t key, void *buf, uint32_t *count);

// ---- Flood destination filter ----
// 1 when destination dest receives a copy of the frame. *first_uplink is set
// to 1 by the caller before a walk and cleared by the first accepted uplink
// or channel; *dest_is_uplink is always written.
uint32_t qk_need_flood_to_dest(qk_packet_context *ctx, uint32_t dest, uint32_t *first_uplink,
                               uint32_t *dest_is_uplink);
uint32_t qk_vsim_need_flood_to_dest(qk_packet_context *ctx, uint32_t dest);
void qk_vsim_flood_add_inside_ltl(qk_packet_context *ctx, uint32_t *first_dest, uint32_t *skip_ltl);
bool qk_vsim_flood_zone_allows(uint32_t zone, uint32_t type, uint32_t default_action, uint32_t vlan);

// ---- Flood stages ----
// The unknown-unicast row of a port's storm-control state (level, block
// flag, drop counter); rows 0 and 1 are broadcast and multicast.
inline constexpr uint32_t QK_FLOOD_STORM_UUCAST = 2;
// 1 when the port's unknown-unicast storm control is configured.
uint32_t qk_is_uucast_storm_enabled(uint32_t ltl);
uint32_t qk_l2mcast_offload_setup(void);
extern uint32_t qk_print_flood;
extern uint32_t qk_drop_flood;

// Slots of the scheduler statistics the Flood stages count.
enum : uint32_t {
    QK_SS_FLOOD_LIST_CLONE_FAIL = 51,
    QK_SS_FLOOD_LIST_CLONE_FAIL_PKTS = 52,
    QK_SS_SINGLE_DEST_FLOODS = 76,     // "Single Destination Floods"
    QK_SS_MULTI_DEST_FLOODS = 77,      // "Multiple Destination Floods"
    QK_SS_ISCSI_FLOOD_PIN = 83,        // "iSCSI Flood Pin Decisions"
    QK_SS_PORTBLOCK_MD_OUT = 87,       // "Portblock mult-dst egress drops"
};
