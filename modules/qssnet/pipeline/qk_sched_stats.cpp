// Scheduler knobs, the shared statistics slots, per-stage and per-port drop
// records, and the agent operations that read and set them.
#include <cstring>

#include <hsw/export.h>
#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>
#include <hsw/qk_sched_records.h>
#include <hsw/qvs_trq.h>

#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_sched_stats.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_sched.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "switch/qk_sched_control.h"

// Gathers the scheduler's counters and knobs into fixed records for the agent, and applies the
// agent's settings. Counts are kept per CPU and folded into one value only when read; the per-port
// drop records below are a single shared table. Everything goes through relaxed atomics without a
// lock, so a record is a series of separate reads and not a snapshot of one moment. Most get
// operations build the record in a local and copy it out at the end, while qk_set_sched changes
// knobs or starts a clear.
qk_sched_port_stat qk_sched_port_stats[QK_SCHED_PORT_RECORDS];

void qk_sched_control_defaults(void)
{
    QK_KNOB_SET(enabled, 1);
    QK_KNOB_SET(grouping, 1);
    QK_KNOB_SET(vacl_groupable, 0);
    QK_KNOB_SET(lockless_lookup, 0);
    QK_KNOB_SET(search_depth, 4);
    QK_KNOB_SET(value7, 0x1000000);
    QK_KNOB_SET(aipc_immediate, 0);
    QK_KNOB_SET(aipc_trace, 0);
    QK_KNOB_SET(ids_checks, 1);
    QK_KNOB_SET(persistent, 1);
    QK_KNOB_SET(quick_match, 1);
    QK_KNOB_SET(ack_suppress, 0);
    // mac_move has a default here but no key in qk_set_sched, and qk_get_sched_control does not
    // report it.
    QK_KNOB_SET(mac_move, 1);
}

QK_EXPORT uint32_t qk_sched_stun_set_drop(void)
{
    qk_sched_stats_set_drop_reason(QK_DROP_REASON_STUN);
    return 0;
}

// Folds one slot over the rows, with the rule picked by slot number. Rows holding 3, 5 and 2 read
// as 10 for a plain counter and as 5 for a maximum. A slot out of range reads as 0.
uint64_t qk_sched_stats_get(uint32_t slot)
{
    if (slot >= QK_SCHED_STATS_SLOTS)
        return 0;
    uint64_t v = 0;
    // The bound is inclusive: there is one row more than QK_SCHED_STAT_CPUS, and its counts belong
    // to the total.
    for (uint32_t c = 0; c <= QK_SCHED_STAT_CPUS; c++) {
        uint64_t x = __atomic_load_n(&qk_sched_stats_pcpu[c].slot[slot], __ATOMIC_RELAXED);
        switch (slot) {
        case QK_SS_MAX_LIST_IN:
        case QK_SS_MAX_LIST_OUT:
        case QK_SS_MAX_CYCLES:
            if (x > v)
                v = x;
            break;
        case QK_SS_DROP_REASON:
            // Reasons are bits, so they are OR-ed: bit 2 set on two CPUs must stay 2, where a sum
            // would give 4.
            v |= x;
            break;
        default:
            v += x;
        }
    }
    return v;
}

// Sums one field of a stage's record over the rows. The field is an index from calls: 0 is calls,
// 2 is held and 3 is drops, as qk_get_sched_stage uses them.
uint64_t qk_sched_stage_stat_get(uint32_t kind, uint32_t stage, uint32_t field)
{
    if (kind > QK_STAGE_STATS_MIDDLE || stage >= QK_MAX_STAGES || field > 3)
        return 0;
    uint64_t v = 0;
    for (uint32_t c = 0; c <= QK_SCHED_STAT_CPUS; c++) {
        // The record is read as an array of u64 starting at calls, so the order and width of its
        // four members must stay as they are.
        const uint64_t *rec = &qk_sched_stats_pcpu[c].stage[kind][stage].calls;
        v += __atomic_load_n(&rec[field], __ATOMIC_RELAXED);
    }
    return v;
}

// Adds a whole group of frames to one stage's count in one call. A record or stage out of range is
// ignored, which keeps the index inside the table.
void qk_sched_port_count_drop(uint32_t record, uint32_t stage, uint32_t frames)
{
    if (record >= QK_SCHED_PORT_RECORDS || stage >= QK_MAX_STAGES)
        return;
    qk_sched_port_stat *p = &qk_sched_port_stats[record];
    // Both updates are relaxed, so a reader that sees has_data set may not see the new count yet.
    __atomic_store_n(&p->has_data, 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&p->drops[stage], frames, __ATOMIC_RELAXED);
}

// Each store is atomic but the sweep is not: a drop counted meanwhile may be wiped or may survive,
// depending on how far the loop has come.
void qk_sched_port_stats_clear(void)
{
    for (auto &p : qk_sched_port_stats) {
        __atomic_store_n(&p.has_data, 0, __ATOMIC_RELAXED);
        for (auto &d : p.drops)
            __atomic_store_n(&d, 0, __ATOMIC_RELAXED);
    }
}

// Key 10 of qk_set_sched: slots, stage rows and port records. Key 11 clears the port records
// alone.
void qk_sched_stats_clear(void)
{
    for (auto &row : qk_sched_stats_pcpu)
        for (auto &s : row.slot)
            __atomic_store_n(&s, 0, __ATOMIC_RELAXED);
    for (uint32_t s = 0; s < QK_MAX_STAGES; s++)
        qk_stage_stats_clear(s);
    qk_sched_port_stats_clear();
}

// ---- Records read by the agent (include/hsw/qk_sched_records.h) ----

uint32_t qk_get_sched_control(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    qk_sched_control_rec_t r;
    // Zeroed first so that padding and fields without a value reach the agent as 0 and not as
    // stack contents.
    memset(&r, 0, sizeof(r));
    // host_lists comes from the host's own packet-list variable and not from a knob; a nonzero
    // value is reported as 1.
    uint32_t lists = __atomic_load_n(&qvs_do_packet_list, __ATOMIC_RELAXED);
    r.host_lists = lists ? 1 : 0;
    r.enabled = (uint8_t)QK_KNOB(enabled);
    r.grouping = (uint8_t)QK_KNOB(grouping);
    r.vacl_groupable = (uint8_t)QK_KNOB(vacl_groupable);
    r.lockless_lookup = (uint8_t)QK_KNOB(lockless_lookup);
    r.aipc_immediate = (uint8_t)QK_KNOB(aipc_immediate);
    r.aipc_trace = (uint8_t)QK_KNOB(aipc_trace);
    r.ids_checks = (uint8_t)QK_KNOB(ids_checks);
    r.search_depth = QK_KNOB(search_depth);
    r.value7 = QK_KNOB(value7);
    r.persistent = QK_KNOB(persistent);
    r.quick_match = QK_KNOB(quick_match);
    r.ack_suppress = QK_KNOB(ack_suppress);
    memcpy(buf, &r, sizeof(r));
    return 0;
}

uint32_t qk_get_sched_ids_state(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    *static_cast<uint8_t *>(buf) = (uint8_t)QK_KNOB(ids_checks);
    return 0;
}

uint32_t qk_set_sched(uint32_t key, void *buf)
{
    if (key == 0 || key > 15)
        return QK_DPA_STATUS_INVALID;
    // The two clear keys take no value, so they are handled before the buffer is looked at.
    if (key == 10) {
        qk_sched_stats_clear();
        return 0;
    }
    if (key == 11) {
        qk_sched_port_stats_clear();
        return 0;
    }
    // Without a buffer a knob key reports success and changes nothing.
    if (!buf)
        return 0;
    uint64_t value;
    memcpy(&value, buf, 8);
    // Switches are reduced from the full 64 bits: 0x100000000 counts as on, though its low 32 bits
    // are zero.
    uint32_t on = value != 0;
    switch (key) {
    case 1: QK_KNOB_SET(enabled, on); break;
    case 2:
        // Only 0 and 1 select a scheduler; another value is accepted and has no effect.
        if (value == 0)
            qk_platform_sched_old(0, 0);
        else if (value == 1)
            qk_platform_sched_new(0, 0);
        break;
    case 3: QK_KNOB_SET(grouping, on); break;
    case 4: QK_KNOB_SET(vacl_groupable, on); break;
    case 5: QK_KNOB_SET(lockless_lookup, on); break;
    // Keys 6 and 7 store a number, not a switch, and keep its low 32 bits: 0x100000004 is stored
    // as 4.
    case 6: QK_KNOB_SET(search_depth, (uint32_t)value); break;
    case 7: QK_KNOB_SET(value7, (uint32_t)value); break;
    case 8: QK_KNOB_SET(aipc_immediate, on); break;
    case 9: QK_KNOB_SET(aipc_trace, on); break;
    case 12: QK_KNOB_SET(ids_checks, on); break;
    case 13: QK_KNOB_SET(persistent, on); break;
    case 14: QK_KNOB_SET(quick_match, on); break;
    case 15: QK_KNOB_SET(ack_suppress, on); break;
    }
    return 0;
}

// Statistics record: offset -> slot; the two maxima are u32.
struct qk_sched_stats_field {
    uint16_t offset;
    uint8_t slot;
    uint8_t is_u32;
};
// Each entry writes to its own offset, so the order of entries is free but the offsets must match
// the record. Offsets 40 and 44 are the two u32 values sharing eight bytes. Nothing covers 752 to
// 1023, so those bytes stay 0.
static const qk_sched_stats_field qk_sched_stats_layout[] = {
    {8, 0, 0},    {16, 1, 0},   {24, 3, 0},   {32, 4, 0},   {40, 2, 1},   {44, 5, 1},   {48, 6, 0},
    {56, 7, 0},   {64, 17, 0},  {72, 20, 0},  {80, 22, 0},  {88, 21, 0},  {96, 23, 0},  {104, 24, 0},
    {112, 25, 0}, {120, 26, 0}, {128, 27, 0}, {136, 28, 0}, {144, 29, 0}, {152, 30, 0}, {160, 31, 0},
    {168, 32, 0}, {176, 33, 0}, {184, 34, 0}, {192, 35, 0}, {200, 36, 0}, {208, 37, 0}, {216, 38, 0},
    {224, 39, 0}, {232, 40, 0}, {240, 41, 0}, {248, 42, 0}, {256, 12, 0}, {264, 13, 0}, {272, 14, 0},
    {280, 15, 0}, {288, 16, 0}, {296, 43, 0}, {304, 44, 0}, {312, 45, 0}, {320, 46, 0}, {328, 47, 0},
    {336, 48, 0}, {344, 49, 0}, {352, 50, 0}, {360, 51, 0}, {368, 52, 0}, {376, 53, 0}, {384, 54, 0},
    {392, 55, 0}, {400, 56, 0}, {408, 66, 0}, {416, 70, 0}, {424, 18, 0}, {432, 19, 0}, {440, 57, 0},
    {448, 59, 0}, {456, 58, 0}, {464, 60, 0}, {472, 61, 0}, {480, 62, 0}, {488, 73, 0}, {496, 71, 0},
    {504, 72, 0}, {512, 74, 0}, {520, 75, 0}, {528, 76, 0}, {536, 77, 0}, {544, 78, 0}, {552, 79, 0},
    {560, 80, 0}, {568, 81, 0}, {576, 82, 0}, {584, 83, 0}, {592, 84, 0}, {600, 85, 0}, {608, 86, 0},
    {616, 87, 0}, {624, 88, 0}, {632, 89, 0}, {640, 90, 0}, {648, 91, 0}, {656, 92, 0}, {664, 93, 0},
    {672, 94, 0}, {680, 95, 0}, {688, 96, 0}, {696, 97, 0}, {704, 98, 0}, {712, 99, 0}, {720, 100, 0},
    {728, 101, 0}, {736, 102, 0}, {744, 103, 0}, {1024, 138, 0}, {1032, 139, 0}, {1040, 140, 0},
    {1048, 141, 0}, {1056, 142, 0}, {1064, 143, 0}, {1072, 144, 0},
};

uint32_t qk_get_sched_stats(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint8_t b[sizeof(qk_sched_stats_rec_t)];
    memset(b, 0, sizeof(b));
    // The format number fills bytes 0 to 3; the first counter starts at 8, leaving 4 to 7 zero.
    uint32_t format = 1;
    memcpy(b, &format, 4);
    for (const auto &f : qk_sched_stats_layout) {
        uint64_t v = qk_sched_stats_get(f.slot);
        if (f.is_u32) {
            uint32_t v32 = (uint32_t)v;
            memcpy(b + f.offset, &v32, 4);
        } else {
            memcpy(b + f.offset, &v, 8);
        }
    }
    memcpy(buf, b, sizeof(b));
    return 0;
}

// The key is the stage number. A missing buffer is reported before a stage out of range, each with
// its own status.
uint32_t qk_get_sched_stage(uint32_t key, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    if (key >= QK_MAX_STAGES)
        return QK_DPA_STATUS_NOPORT;
    qk_sched_stage_rec_t r;
    memset(&r, 0, sizeof(r));
    r.stage = (uint8_t)key;
    r.func = qk_stage_func(key) != nullptr;
    r.midfunc = qk_stage_midfunc(key) != nullptr;
    r.listfunc = qk_stage_listfunc(key) != nullptr;
    r.calls = qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, key, 0);
    r.held = qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, key, 2);
    r.drops = qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, key, 3);
    r.list_calls = qk_sched_stage_stat_get(QK_STAGE_STATS_LIST, key, 0);
    r.list_held = qk_sched_stage_stat_get(QK_STAGE_STATS_LIST, key, 2);
    memcpy(r.name, qk_stages[key].name, QK_STAGE_NAME_LEN);
    // The copy takes the full field width, so a terminator is forced; a name filling the field
    // loses its last character.
    r.name[QK_STAGE_NAME_LEN - 1] = 0;
    memcpy(buf, &r, sizeof(r));
    return 0;
}

// The reported LTL and the table index are passed apart because the flood record sits at index
// 1049 but is reported as 0xFFFFFFFF. The index is not checked here; callers must pass one below
// QK_SCHED_PORT_RECORDS.
static void qk_sched_fill_port_record(void *buf, uint32_t ltl_field, uint32_t record)
{
    qk_sched_port_rec_t r;
    memset(&r, 0, sizeof(r));
    r.ltl = ltl_field;
    for (uint32_t n = 0; n < QK_MAX_STAGES; n++) {
        r.stage[n].registered = qk_stage_func(n) != nullptr;
        r.stage[n].drops = __atomic_load_n(&qk_sched_port_stats[record].drops[n], __ATOMIC_RELAXED);
    }
    memcpy(buf, &r, sizeof(r));
}

uint32_t qk_get_sched_port_info(uint32_t key, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    if (key >= QK_LTL_NUM_PORTS)
        return QK_DPA_STATUS_NOPORT;
    // The key serves as both LTL and index, so QK_LTL_NUM_PORTS must not exceed
    // QK_SCHED_PORT_RECORDS.
    qk_sched_fill_port_record(buf, key, key);
    return 0;
}

// Multicast and flood drops share the pseudo-port's record, so this operation and the flood one
// return the same counts.
uint32_t qk_get_sched_mcast_port_info(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    qk_sched_fill_port_record(buf, 0xFFFFFFFFu, QK_SCHED_FLOOD_PSEUDO_PORT);
    return 0;
}

uint32_t qk_get_sched_flood_port_info(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    qk_sched_fill_port_record(buf, 0xFFFFFFFFu, QK_SCHED_FLOOD_PSEUDO_PORT);
    return 0;
}

// A rate of 0 is still copied to the buffer, but the return value of 1 tells the agent that it is
// not usable.
uint32_t qk_get_sched_cycles_per_sec(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint64_t cps = qk_platform_cycles_per_second();
    QK_SCHED_LOG(0x10, "%s: %lu", __func__, (unsigned long)cps);
    memcpy(buf, &cps, 8);
    return cps ? 0 : 1;
}
