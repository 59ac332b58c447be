// Scheduler trace: log flags, the agent's log operations and the trace lines.
#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "pipeline/packet_print.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_sched_trace.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "switch/qk_sched_slots.h"

// Prints the scheduler's trace lines and keeps the switches that select them. The agent sets
// switches through qk_set_sched_log, which then recomputes the master flag from the others. A log
// call first passes an event or stage gate, prints its own line, and may go on to dump packets,
// lists or parse results under further switches. The switches are plain globals read and written
// with relaxed atomics, so a change may reach running CPUs at slightly different times. The print
// functions here do not test the master flag themselves.
uint32_t qk_sched_log_enabled;
// Gates the stage lines; the list and packet lines go by qk_sched_event_on instead.
uint32_t qk_sched_log_events_enabled;
uint32_t qk_sched_log_pktlist_enabled;
uint32_t qk_sched_log_pkt_enabled;
uint32_t qk_sched_log_pktdata_enabled;
uint32_t qk_sched_log_pktparse_enabled;
uint32_t qk_sched_log_stage_enabled[QK_MAX_STAGES];
// Consulted only while qk_sched_log_all_events is 0.
uint32_t qk_sched_log_event_enabled[QK_SCHED_EVENTS];
uint32_t qk_sched_log_all_events = 1;
// While this is 1 the per-stage switches do not narrow the output.
uint32_t qk_sched_log_all_stages = 1;

// Indexed by event number, so 2 prints as "Enter". A new name must go at the position of its
// event, or the later ones shift.
static const char *const qk_sched_event_names[QK_SCHED_EVENTS] = {
    "Zero",         "None",         "Enter",       "Packet",    "MatchActive", "Stage",      "AddComplete",
    "AddActive",    "ActiveList",   "FloodList",   "ActivePacket", "ActiveMatch", "CompleteList", "ListStage",
    "DropList",     "DropPacket",   "SendList",    "SendPacket", "Exit",       "Q-Complete", "Q-Active",
    "MatchCompl",   "MiddleStage",
};

// An unknown event gives an empty string, never a null pointer, so the result can go straight to
// %s.
const char *qk_sched_event_name(uint32_t event)
{
    return event < QK_SCHED_EVENTS ? qk_sched_event_names[event] : "";
}

#define LD(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define ST(x, v) __atomic_store_n(&(x), (uint32_t)(v), __ATOMIC_RELAXED)

// The per-stage switches are not part of this record; they show only through the master flag,
// which they help to raise.
uint32_t qk_get_sched_log(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    qk_sched_log_rec_t r;
    r.master = (uint8_t)LD(qk_sched_log_enabled);
    r.events = (uint8_t)LD(qk_sched_log_events_enabled);
    r.pktlist = (uint8_t)LD(qk_sched_log_pktlist_enabled);
    r.pkt = (uint8_t)LD(qk_sched_log_pkt_enabled);
    r.pktdata = (uint8_t)LD(qk_sched_log_pktdata_enabled);
    r.parse = (uint8_t)LD(qk_sched_log_pktparse_enabled);
    memcpy(buf, &r, sizeof(r));
    return 0;
}

// Must run after each change of a switch. A kind that is on (list, packet, data or parse) forces
// events and master on, so clearing events with key 1 while packets are traced leaves events at 1.
static void qk_sched_log_update_master(void)
{
    bool kinds = LD(qk_sched_log_pktlist_enabled) || LD(qk_sched_log_pkt_enabled) ||
                 LD(qk_sched_log_pktdata_enabled) || LD(qk_sched_log_pktparse_enabled);
    if (kinds) {
        ST(qk_sched_log_events_enabled, 1);
        ST(qk_sched_log_enabled, 1);
        return;
    }
    // With no kind on, events or a single stage switch is enough for the master; events itself is
    // left as it was.
    bool any = LD(qk_sched_log_events_enabled) != 0;
    for (uint32_t s = 0; s < QK_MAX_STAGES && !any; s++)
        any = LD(qk_sched_log_stage_enabled[s]) != 0;
    ST(qk_sched_log_enabled, any ? 1 : 0);
}

// Keys 0 to 5 read a value from the buffer. Keys 6 to 46 need no buffer and only switch a stage
// on; key 0 with value 0 is the way to switch stages off again.
uint32_t qk_set_sched_log(uint32_t key, void *buf)
{
    if (key >= 6 && key <= 46) {
        // Key 6 is stage 0 and key 46 is stage 40, so the array needs at least 41 entries.
        ST(qk_sched_log_stage_enabled[key - 6], 1);
        qk_sched_log_update_master();
        return 0;
    }
    if (key > 5 || !buf)
        return QK_DPA_STATUS_INVALID;
    uint64_t value;
    memcpy(&value, buf, 8);
    uint32_t on = value != 0;
    switch (key) {
    case 0:
        // Recomputing the master never lowers events, so switching everything off has to clear it
        // here. For switching on, the kinds set below raise it again.
        if (!on)
            ST(qk_sched_log_events_enabled, 0);
        ST(qk_sched_log_pktlist_enabled, on);
        ST(qk_sched_log_pkt_enabled, on);
        ST(qk_sched_log_pktdata_enabled, on);
        ST(qk_sched_log_pktparse_enabled, on);
        for (auto &s : qk_sched_log_stage_enabled)
            ST(s, on);
        break;
    case 1: ST(qk_sched_log_events_enabled, on); break;
    case 2: ST(qk_sched_log_pktlist_enabled, on); break;
    case 3: ST(qk_sched_log_pkt_enabled, on); break;
    case 4: ST(qk_sched_log_pktdata_enabled, on); break;
    case 5: ST(qk_sched_log_pktparse_enabled, on); break;
    }
    qk_sched_log_update_master();
    return 0;
}

// The all-events switch wins even for a number out of range; otherwise the range is checked before
// the array is indexed.
static bool qk_sched_event_on(uint32_t event)
{
    if (LD(qk_sched_log_all_events))
        return true;
    return event < QK_SCHED_EVENTS && LD(qk_sched_log_event_enabled[event]);
}

static bool qk_sched_stage_on(uint32_t stage)
{
    if (LD(qk_sched_log_all_stages))
        return true;
    return stage < QK_MAX_STAGES && LD(qk_sched_log_stage_enabled[stage]);
}

// Prints the start of the frame from its MAC header. The length is the smallest of buffer, mapped
// and packet length, capped at 64: 2048, 128 and 60 give 60, while 2048, 128 and 1500 give 64.
void qk_sched_pkt_data_print(qk_platform_pkt_t pkt)
{
    if (!pkt) {
        QK_TRACE("print_data: NULL packet data - can't print");
        return;
    }
    uint8_t *mac = qk_platform_packet_mac_header(pkt);
    if (!mac) {
        QK_TRACE("NULL packet data - can't print");
        return;
    }
    uint32_t n = qk_platform_packet_buffer_length(pkt);
    uint32_t m = qk_platform_packet_mapped_length(pkt);
    uint32_t l = qk_platform_packet_length(pkt);
    // Bytes past the mapped part cannot be read through this pointer, so a longer packet is cut
    // here.
    if (m < n)
        n = m;
    if (l < n)
        n = l;
    // The cap also keeps the narrowing to uint16_t below from losing bits.
    if (n > 64)
        n = 64;
    qkprint_hex(mac, (uint16_t)n, 4, 1);
}

// The null notice comes before the switch test, so a missing packet is reported even with packet
// tracing off.
void qk_sched_log_packet_dump(qk_platform_pkt_t pkt)
{
    if (!pkt) {
        QK_TRACE("display_packet: NULL pkt - can't print");
        return;
    }
    if (!LD(qk_sched_log_pkt_enabled))
        return;
    char text[120];
    qk_platform_pkt_info(pkt, text, sizeof(text));
    QK_TRACE("Pkt Info: %s", text);
    qk_sched_pkt_data_print(pkt);
}

// A list that fails the check is dumped in full, frame bytes included, whatever the switches say.
// A consistent one needs the list switch, and the packet switch as well for the bytes.
void qk_sched_log_pktlist_dump(qk_platform_pktlist_t list)
{
    if (!list) {
        QK_TRACE("display_pktlist: NULL pktlist - can't print");
        return;
    }
    bool consistent = qk_platform_pktlist_check(list) == 1;
    if (consistent && !LD(qk_sched_log_pktlist_enabled))
        return;
    char text[120];
    qk_platform_pktlist_info(list, text, sizeof(text));
    QK_TRACE("List Info: %s", text);
    for (qk_platform_pkt_t p = qk_platform_pktlist_head(list); p; p = qk_platform_pktlist_next(list, p)) {
        qk_platform_pkt_info(p, text, sizeof(text));
        QK_TRACE("Pkt Info: %s", text);
        if (!consistent || LD(qk_sched_log_pkt_enabled))
            qk_sched_pkt_data_print(p);
    }
}

void qk_sched_log_pktlist(uint32_t event, uint32_t ltl, qk_platform_pktlist_t list)
{
    if (!qk_sched_event_on(event))
        return;
    // A null list prints as size 0, and the dump that follows adds its own notice.
    QK_TRACE("SCHED %s: pktlist %p  size %d LTL %d", qk_sched_event_name(event), (void *)list,
             list ? qk_platform_pktlist_size(list) : 0, ltl);
    qk_sched_log_pktlist_dump(list);
}

void qk_sched_log_packet(uint32_t event, qk_platform_pktlist_t list, qk_packet_context *ctx)
{
    if (!qk_sched_event_on(event) || !ctx)
        return;
    QK_TRACE("SCHED %s: pktlist %p  packet %p  length %d  vlan %d", qk_sched_event_name(event), (void *)list,
             (void *)ctx->platform_pkt, ctx->len, ctx->vlan);
    qk_sched_log_packet_dump(ctx->platform_pkt);
}

void qk_sched_log_add_list(uint32_t event, qk_ctx_list *list, qk_packet_context *ctx)
{
    if (!qk_sched_event_on(event) || !ctx)
        return;
    // A context may have no packet; the line is still printed, without a dump.
    if (ctx->platform_pkt) {
        QK_TRACE("SCHED %s: ctxlist %p  packet %p", qk_sched_event_name(event), (void *)list,
                 (void *)ctx->platform_pkt);
        qk_sched_log_packet_dump(ctx->platform_pkt);
    } else {
        QK_TRACE("SCHED %s: ctxlist %p  packet %s", qk_sched_event_name(event), (void *)list, "(NULL)");
    }
}

// Common line of the three stage logs. A result of 0xFFFFFFFF means the stage has not run yet and
// selects "about to run"; other values print as the returned result. Only the first character of
// sep matters: empty gives " remaining ", otherwise ". Remaining ".
static void qk_sched_log_stage_line(uint32_t event, qk_packet_context *ctx, uint32_t stage, uint32_t result,
                                    uint64_t remaining, const char *sep)
{
    const char *name = stage < QK_MAX_STAGES ? qk_stages[stage].name : "null";
    // Room for "0x", 16 hex digits and the terminator, 19 bytes in all.
    char pkt[24];
    if (ctx->platform_pkt)
        snprintf(pkt, sizeof(pkt), "%p", (void *)ctx->platform_pkt);
    else
        snprintf(pkt, sizeof(pkt), "(NULL)");
    if (result == 0xFFFFFFFFu)
        QK_TRACE("SCHED %s: %d (%s) packet %s about to run%s%lx", qk_sched_event_name(event), stage, name, pkt,
                 sep[0] ? ". Remaining " : " remaining ", (unsigned long)remaining);
    else
        QK_TRACE("SCHED %s: %d (%s) packet %s returned %d%s%lx", qk_sched_event_name(event), stage, name, pkt,
                 result, sep[0] ? ". Remaining " : " remaining ", (unsigned long)remaining);
}

// Needs the events switch as well as the stage gate. The remaining mask is that of the per-packet
// stages; the list and middle variants print their own.
void qk_sched_log_stage(uint32_t event, qk_packet_context *ctx, uint32_t stage, uint32_t result)
{
    if (!ctx || !LD(qk_sched_log_events_enabled) || !qk_sched_stage_on(stage))
        return;
    qk_sched_log_stage_line(event, ctx, stage, result, ctx->stage_mask, "");
    if (LD(qk_sched_log_pktparse_enabled))
        qk_packet_print_parse(ctx);
}

void qk_sched_log_list_stage(uint32_t event, qk_packet_context *ctx, uint32_t stage, uint32_t result)
{
    if (!ctx || !LD(qk_sched_log_events_enabled) || !qk_sched_stage_on(stage))
        return;
    qk_sched_log_stage_line(event, ctx, stage, result, ctx->list_stage_mask, "");
    if (LD(qk_sched_log_pktparse_enabled))
        qk_packet_print_parse(ctx);
}

void qk_sched_log_middle_stage(uint32_t event, qk_packet_context *ctx, uint32_t stage, uint32_t result)
{
    // The stage is range-checked here because the gate lets a number out of range through while
    // all stages are on.
    if (!ctx || stage >= QK_MAX_STAGES || !LD(qk_sched_log_events_enabled) || !qk_sched_stage_on(stage))
        return;
    qk_sched_log_stage_line(event, ctx, stage, result, ctx->mid_stage_mask, ".");
}

// Either context may be null or have no list, and prints as "null". The dumps depend on the
// context having a packet, so a context with a packet but no list gets the null-list notice.
void qk_sched_log_copy_list(uint32_t event, qk_packet_context *src, qk_packet_context *dst)
{
    if (!qk_sched_event_on(event))
        return;
    char a[24], b[24];
    if (src && src->pkt_list)
        snprintf(a, sizeof(a), "%p", (void *)src->pkt_list);
    else
        snprintf(a, sizeof(a), "null");
    if (dst && dst->pkt_list)
        snprintf(b, sizeof(b), "%p", (void *)dst->pkt_list);
    else
        snprintf(b, sizeof(b), "null");
    QK_TRACE("SCHED %s: copy list %s to %s", qk_sched_event_name(event), a, b);
    if (src && src->platform_pkt)
        qk_sched_log_pktlist_dump(src->pkt_list);
    if (dst && dst->platform_pkt)
        qk_sched_log_pktlist_dump(dst->pkt_list);
}

// Shows what leaves towards dest_ltl, with the VLAN and whether a tag is needed; a context without
// a list prints size 0.
void qk_sched_log_egress_list(uint32_t event, qk_packet_context *ctx)
{
    if (!qk_sched_event_on(event) || !ctx)
        return;
    QK_TRACE("SCHED %s: pktlist %p  size %d  vlan %d  tag_needed %d LTL %d", qk_sched_event_name(event),
             (void *)ctx->pkt_list, ctx->pkt_list ? qk_platform_pktlist_size(ctx->pkt_list) : 0, ctx->vlan,
             ctx->tag_needed, ctx->dest_ltl);
    qk_sched_log_pktlist_dump(ctx->pkt_list);
}

// The two unnamed pointers are ignored; only the packet's address is printed and its contents are
// not read.
void qk_sched_log_packet_copy(uint32_t event, void *, void *, qk_platform_pkt_t pkt)
{
    if (!qk_sched_event_on(event))
        return;
    QK_TRACE("SCHED %s: packet %p ", qk_sched_event_name(event), (void *)pkt);
}
