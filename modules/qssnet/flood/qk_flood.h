// The Flood stages (per context, per list, per packet) and the flood
// destination filter. The only place their functions are declared.
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

uint32_t qk_flood_init(void);
void qk_flood_exit(void);
qk_stage_result qk_flood_stage(qk_packet_context *ctx);
// Stage 23 "Flood" and its list work in the scheduler's registry: put there
// at the scheduler's start step, after the pipeline's own stages.
void qk_flood_stages_register(void);

// The Flood stage's list work, for contexts the Flood stage marked: 0 the
// context and its copies were appended to the list; 1 release the context
// (its frames are freed); -1 error, the context and its frames untouched.
int qk_flood_list_stage(qk_packet_context *ctx, qk_ctx_list *active);
// The per-packet scheduler's flood step: 0 go on (no multi-destination
// destination), 1 drop the frame (its replicas follow on chain_next).
qk_stage_result qk_flood_if_needed(qk_packet_context *ctx);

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
// The flood switches of the card's forwarding settings (qk_fwd).
extern uint32_t &qk_print_flood;
extern uint32_t &qk_drop_flood;

// Slots of the scheduler statistics the Flood stages count.
enum : uint32_t {
    QK_SS_FLOOD_LIST_CLONE_FAIL = 51,
    QK_SS_FLOOD_LIST_CLONE_FAIL_PKTS = 52,
    QK_SS_SINGLE_DEST_FLOODS = 76,     // "Single Destination Floods"
    QK_SS_MULTI_DEST_FLOODS = 77,      // "Multiple Destination Floods"
    QK_SS_ISCSI_FLOOD_PIN = 83,        // "iSCSI Flood Pin Decisions"
    QK_SS_PORTBLOCK_MD_OUT = 87,       // "Portblock mult-dst egress drops"
};
