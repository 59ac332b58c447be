// The scheduler's trace: events, the switches of what is traced, the trace
// writers, and the agent operations of the trace (key, buffer) -> 0, 1, 2
// or 4.
#pragma once
#include <cstdint>

#include <hsw/qk_sched_records.h>

#include "pipeline/qk_stage.h"

// Event numbers run without a gap from 0 to 22, so a number can serve directly as an index into a
// table of QK_SCHED_EVENTS entries. A new event takes the next free number, and the count below
// must grow with it.
enum qk_sched_event : uint32_t {
    QK_EV_ZERO = 0,
    QK_EV_NONE = 1,
    QK_EV_ENTER = 2,
    QK_EV_PACKET = 3,
    QK_EV_MATCH_ACTIVE = 4,
    QK_EV_STAGE = 5,
    QK_EV_ADD_COMPLETE = 6,
    QK_EV_ADD_ACTIVE = 7,
    QK_EV_ACTIVE_LIST = 8,
    QK_EV_FLOOD_LIST = 9,
    QK_EV_ACTIVE_PACKET = 10,
    QK_EV_ACTIVE_MATCH = 11,
    QK_EV_COMPLETE_LIST = 12,
    QK_EV_LIST_STAGE = 13,
    QK_EV_DROP_LIST = 14,
    QK_EV_DROP_PACKET = 15,
    QK_EV_SEND_LIST = 16,
    QK_EV_SEND_PACKET = 17,
    QK_EV_EXIT = 18,
    QK_EV_Q_COMPLETE = 19,
    QK_EV_Q_ACTIVE = 20,
    QK_EV_MATCH_COMPL = 21,
    QK_EV_MIDDLE_STAGE = 22,
};
// One more than the highest event, 22 + 1. It is written by hand and does not follow the enum.
// Left at 23 after an event 23 was added, it would make qk_sched_log_event_enabled end at index
// 22, one short of the new event.
inline constexpr uint32_t QK_SCHED_EVENTS = 23;

extern uint32_t qk_sched_log_enabled;
extern uint32_t qk_sched_log_events_enabled;
extern uint32_t qk_sched_log_pktlist_enabled;
extern uint32_t qk_sched_log_pkt_enabled;
extern uint32_t qk_sched_log_pktdata_enabled;
extern uint32_t qk_sched_log_pktparse_enabled;
// One word per stage number, so a stage must be below QK_MAX_STAGES before it is used as an index
// here.
extern uint32_t qk_sched_log_stage_enabled[QK_MAX_STAGES];
extern uint32_t qk_sched_log_event_enabled[QK_SCHED_EVENTS];
extern uint32_t qk_sched_log_all_events;
extern uint32_t qk_sched_log_all_stages;

// Tells only whether the main switch is non-zero; the event, stage and packet switches are not
// looked at. The relaxed load orders no other memory, so a CPU may see a change of the switch a
// little late, and a true result does not promise that other switches written before it are
// visible yet.
inline bool qk_sched_log_on(void)
{
    return __atomic_load_n(&qk_sched_log_enabled, __ATOMIC_RELAXED) != 0;
}
const char *qk_sched_event_name(uint32_t event);
void qk_sched_log_pktlist(uint32_t event, uint32_t ltl, qk_platform_pktlist_t list);
void qk_sched_log_packet(uint32_t event, qk_platform_pktlist_t list, qk_packet_context *ctx);
void qk_sched_log_add_list(uint32_t event, qk_ctx_list *list, qk_packet_context *ctx);
void qk_sched_log_stage(uint32_t event, qk_packet_context *ctx, uint32_t stage, uint32_t result);
void qk_sched_log_list_stage(uint32_t event, qk_packet_context *ctx, uint32_t stage, uint32_t result);
void qk_sched_log_middle_stage(uint32_t event, qk_packet_context *ctx, uint32_t stage, uint32_t result);
void qk_sched_log_copy_list(uint32_t event, qk_packet_context *src, qk_packet_context *dst);
void qk_sched_log_egress_list(uint32_t event, qk_packet_context *ctx);
void qk_sched_log_packet_copy(uint32_t event, void *unused1, void *unused2, qk_platform_pkt_t pkt);
void qk_sched_log_pktlist_dump(qk_platform_pktlist_t list);
void qk_sched_log_packet_dump(qk_platform_pkt_t pkt);
void qk_sched_pkt_data_print(qk_platform_pkt_t pkt);

// Follows the record's layout, so a field added to qk_sched_log_rec_t changes this size as well.
inline constexpr uint32_t QK_SCHED_LOG_REC_SIZE = sizeof(qk_sched_log_rec_t);          // op 273
uint32_t qk_get_sched_log(uint32_t key, void *buf);
uint32_t qk_set_sched_log(uint32_t key, void *buf);
