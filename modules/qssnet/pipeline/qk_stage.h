// The stage registry: the numbered stages the schedulers run, their
// per-packet, list and middle functions, and the reads of the packet path.
#pragma once
#include <cstdint>

#include "pipeline/qk_packet.h"
#include "switch/qk_sched_slots.h"

typedef uint32_t qk_stage_id;
inline constexpr uint64_t QK_STAGE_MASK_VALID = (1ull << QK_MAX_STAGES) - 1;

typedef uint32_t qk_stage_result;
enum : uint32_t { QK_STAGE_CONTINUE = 0, QK_STAGE_DROP = 1, QK_STAGE_HELD = 2 };

typedef qk_stage_result (*qk_stage_fn)(qk_packet_context *ctx);
typedef qk_stage_result (*qk_list_stage_fn)(qk_packet_context *ctx);
typedef qk_stage_result (*qk_mid_stage_fn)(qk_packet_context *ctx, qk_ctx_list *active);

inline constexpr uint32_t QK_STAGE_NAME_LEN = 16;

// A stage's per-packet function is kept apart, in qk_stage_funcs, so that the
// stage loop indexes a table of pointers.
struct qk_stage {
    qk_mid_stage_fn midfunc;
    qk_list_stage_fn listfunc;
    char name[QK_STAGE_NAME_LEN];
};
extern qk_stage qk_stages[QK_MAX_STAGES];
extern qk_stage_fn qk_stage_funcs[QK_MAX_STAGES];

// Stage numbers the pipeline itself refers to.
enum : uint32_t {
    QK_STAGE_PRE_INGRESS = 1,
    QK_STAGE_INGRESS = 3,
    QK_STAGE_INGRESS_SPAN = 4,
    QK_STAGE_INGRESS_DFW = 5,
    QK_STAGE_ARP = 6,
    QK_STAGE_LAYER2 = 12,
    QK_STAGE_VXLAN_ENCAP = 20,
    QK_STAGE_FLOOD = 23,
    QK_STAGE_EGRESS_SETUP = 26,
    QK_STAGE_DMAC_REWRITE = 36,
    QK_STAGE_EGRESS_DFW = 38,
    QK_STAGE_EGRESS = 40,
};

// Control-plane types of the card.
enum : uint32_t { QK_CP_HZQ_AIPC = 1, QK_CP_QWPA = 2 };

uint32_t qk_sched_register_stage(uint32_t stage, const char *name, qk_stage_fn func, qk_list_stage_fn listfunc,
                                 qk_mid_stage_fn midfunc);
uint32_t qk_sched_deregister_stage(uint32_t stage, qk_stage_fn func, qk_list_stage_fn listfunc,
                                   qk_mid_stage_fn midfunc);
uint32_t qk_sched_card_cp_type(void);
void qk_sched_set_card_cp_type(uint32_t cp_type);
void qk_sched_replace_stage_func(uint32_t stage, qk_stage_fn func);
void qk_sched_registry_reset(void);
// Empties every entry (the control-plane type stays).
void qk_sched_registry_clear(void);
void qk_stage_stats_clear(uint32_t stage);

// The Flood stage's list work, run by the list scheduler for the contexts
// the Flood stage marked: 0 the context and its copies were appended to
// the active list; 1 release the context (its frames are freed); -1 error,
// the context and its frames untouched. Put in by the Flood stage's owner
// with the stage; until then (and after the scheduler's stop) every such
// context is refused.
typedef int (*qk_flood_list_fn)(qk_packet_context *ctx, qk_ctx_list *active);
void qk_sched_register_flood_list(qk_flood_list_fn fn);
extern qk_flood_list_fn qk_stage_flood_list;

// Registry reads on the packet path (entries change only at start, stop and
// the control-plane switch-over).
inline qk_stage_fn qk_stage_func(uint32_t b)
{
    return __atomic_load_n(&qk_stage_funcs[b], __ATOMIC_ACQUIRE);
}
inline qk_list_stage_fn qk_stage_listfunc(uint32_t b)
{
    return __atomic_load_n(&qk_stages[b].listfunc, __ATOMIC_ACQUIRE);
}
inline qk_mid_stage_fn qk_stage_midfunc(uint32_t b)
{
    return __atomic_load_n(&qk_stages[b].midfunc, __ATOMIC_ACQUIRE);
}
inline qk_flood_list_fn qk_stage_flood_listfunc(void)
{
    return __atomic_load_n(&qk_stage_flood_list, __ATOMIC_ACQUIRE);
}
