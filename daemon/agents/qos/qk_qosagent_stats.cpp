// The QoS agent's statistics for the QoS manager (opcode 56339): the
// periodic report of the "Stats Timer", a resumable walk over the ports
// that never builds more than 51,100 bytes, and the answer to the QoS
// manager's request (56338) for a list of interfaces, which may also clear
// the counters.
#include <cstring>
#include <ctime>

#include "agents/port/qk_port_agent.h"
#include "agents/qos/qk_qos_agent.h"
#include "agents/qos/qk_qosagent.h"
#include "agents/table/qk_table_agent.h"
#include "core/dpa_tools.h"
#include "dpa_call.h"
#include "framework/qk_agent.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_demux_api.h"
#include "qk_byteorder.h"

// Two paths share one data-path reader and one record writer. On the timer path, a walk collects
// sized entries in a linked list, a second pass reads their counters into a message of exactly the
// summed size, and file-level state remembers where a full report stopped. On the request path, a
// first pass resolves the interfaces and takes their counts, and a second pass fills a worst-case
// buffer that is passed back to the handler to send and free. Both paths use the same instance
// items and mark them as reported. The file-level state has no locking here.
uint32_t qos_debug_stats[2];

namespace {

constexpr uint16_t OP_GET_NEXT_VALID_PORT = 25;
constexpr uint16_t OP_GET_PORT_IF_INDEX = 27;
constexpr uint16_t OP_GET_DPA_HEARTBEAT = 193;
constexpr uint16_t OP_GET_STATS_PREP = 239;
constexpr uint16_t OP_GET_STATS_DATA = 240;
constexpr uint16_t OP_GET_MATCHANY_DATA = 260;
constexpr uint16_t OP_GET_PORT_VETH_IF_INDEX = 281;
constexpr uint16_t OP_GET_STATS_NODES = 993;
constexpr uint16_t OP_GET_STAT_STATE = 1123;
constexpr uint32_t PERIODIC_MAX = 51100;
constexpr uint32_t ANSWER_MAX = 102200;
// The output sizes follow from the record layout: an 8-byte head plus 8 bytes per counter. A class
// has six counters (8 + 48 = 56), a policer three (8 + 24 = 32) and a match-any record one (8 + 8
// = 16). Change these together with write_records and the two size functions.
constexpr uint32_t ENTRY_HDR = 20, CLASS_REC = 56, POLICER_REC = 32, MATCHANY_REC = 16;
constexpr uint32_t DP_CLASS = 160, DP_MATCHANY = 20, DP_MATCHANY_ROOM = 40;
constexpr uint32_t REQ_HDR = 8, REQ_ENTRY = 12;
constexpr uint32_t KIND_READ = 3, KIND_CLEAR = 4;

// The QoS manager's statistics request: its header (host order once the
// handler has turned it) and its entries (if_index as sent).
struct __attribute__((packed)) qk_qos_stats_req_hdr_t {
    uint16_t num_ifx_req;
    uint16_t clear_stats;
    uint16_t reserved;
    uint16_t stat_type;
};
// The request is copied byte for byte into these structs, so their sizes must equal REQ_HDR and
// REQ_ENTRY, which are used for the offsets and length checks.
static_assert(sizeof(qk_qos_stats_req_hdr_t) == 8);
struct __attribute__((packed)) hsw_entry {
    uint8_t use_flags;
    uint8_t clear_stats;
    uint16_t reserved;
    uint32_t if_index;
    uint32_t root;
};
static_assert(sizeof(hsw_entry) == 12);

// A heartbeat to the supervisors is due before every 15th entry of a long
// report or answer (the first after 14).
constexpr uint32_t HB_EVERY = 15;
// Time base for the heartbeat check. Both long-running paths set it to the current time before
// their loops, so a value from an earlier run is not carried over.
uint32_t last_hb;
void entry_heartbeat(uint32_t i)
{
    if ((i + 1) % HB_EVERY == 0)
        qk_demux_check_n_send_cpm_heartbeat(&last_hb);
}

// One port and instance kind chosen for the current periodic report. The counts are those taken
// during the walk; they size the read buffers later and must agree with what is finally written.
struct qk_qos_stat_list_entry_t {
    qk_qos_stat_list_entry_t *next;
    uint32_t ifindex;
    uint32_t ltl;
    uint32_t pinst_type;
    uint16_t num_class_stats, num_matchany_stats, num_policers;
    uint32_t stats_size;
};

qk_qos_stat_list_entry_t *stat_list;
// Size of the report being collected. It starts at 4 for the message head, grows with each
// accepted entry, and later serves as both the allocation size and the expected final length.
uint32_t total_stat_size = 4;
// Port at which the next periodic report resumes, or -1 when the next walk starts from the
// beginning. batch_pinst_type holds the kind to resume with, 0 meaning kind 1.
int32_t batch_ltl = -1;
uint32_t batch_pinst_type;
// Chooses the value 1 or 2 in the head of a periodic message. It flips after the last batch of a
// walk, so the batches of one walk carry the same value.
bool periodic_send;

void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
// The copy avoids an unaligned 64-bit access and keeps host byte order; qk_stats_encode does the
// turn to big-endian on output.
uint64_t rd64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// Reads one 32-bit word for a key and returns the call's status, 0 being success. The output is
// zeroed first, so it has a defined value when the call fails without writing it.
uint32_t word_out(uint16_t op, uint32_t key, uint32_t *v)
{
    *v = 0;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT, v, sizeof *v, nullptr);
}

// Reads the next pointer before freeing each entry and leaves the head null, so calling it again
// on an empty list does nothing.
void free_stat_list(void)
{
    for (qk_qos_stat_list_entry_t *e = stat_list; e;) {
        qk_qos_stat_list_entry_t *n = e->next;
        qk_qos_free(e);
        e = n;
    }
    stat_list = nullptr;
}

uint32_t gid_of(uint32_t lnode)
{
    // The bound keeps a node number from the data path inside pnode_id_map; a number out of range
    // is reported as id 0.
    return lnode < QK_QOS_MAX_LNODE ? (uint32_t)pnode_id_map[lnode].gnode_id : 0;
}

// The instance item of a statistics id in a table's list.
qk_qos_pinst_item_t *find_item(uint32_t tbl, uint32_t stats_id)
{
    if (tbl >= QK_QOS_TABLES || stats_id == 0)
        return nullptr;
    qk_qos_pinst_item_t *it = nullptr;
    if (qk_int32_list_get_data(&pinst_list[tbl], stats_id, &it) != 1)
        return nullptr;
    return it;
}

// The counters of one instance read from the data path (key: 0 periodic,
// 3 read, 4 read and clear): 160-byte class records and, with match-any
// counters, 20-byte match-any records; false on a failed call.
bool read_counters(qk_qos_pinst_item_t *it, uint32_t key, uint32_t classes, uint32_t matchany, uint8_t **cls,
                   uint8_t **any)
{
    *cls = *any = nullptr;
    // The buffer starts with the instance descriptor, which is the input of the call, and the
    // records follow it. On a false return the buffers allocated so far stay in *cls and *any, so
    // callers must free both on success and on failure.
    uint32_t n = QK_QOS_PINST_DESC + DP_CLASS * classes;
    *cls = static_cast<uint8_t *>(qk_qos_zalloc_bytes(n));
    if (!*cls)
        return false;
    memcpy(*cls, qk_qos_pinst_desc(it), QK_QOS_PINST_DESC);
    uint32_t count = DP_CLASS * classes;
    if (qk_dpa_call_indirect1(OP_GET_STATS_DATA, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, *cls,
                              QK_QOS_PINST_DESC, &count) != 0)
        return false;
    // Without match-any records *any stays null. write_records does not touch it then, because its
    // per-class match-any count comes out as 0.
    if (!matchany)
        return true;
    n = QK_QOS_PINST_DESC + DP_MATCHANY_ROOM * matchany;
    *any = static_cast<uint8_t *>(qk_qos_zalloc_bytes(n));
    if (!*any)
        return false;
    memcpy(*any, qk_qos_pinst_desc(it), QK_QOS_PINST_DESC);
    count = DP_MATCHANY_ROOM * matchany;
    return qk_dpa_call_indirect1(OP_GET_MATCHANY_DATA, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, *any,
                                 QK_QOS_PINST_DESC, &count) == 0;
}

struct written {
    uint32_t classes, policers, matchany;
};

// The records of one entry from the data path's replies, at out within
// room bytes: the class, its policer, its match-any records. The record
// count, or -1 when they do not fit.
int32_t write_records(uint8_t *out, uint32_t room, const uint8_t *cls, uint32_t classes, const uint8_t *any,
                      uint32_t matchany, written *w)
{
    uint32_t records = 0, at = 0, next_any = 0;
    for (uint32_t i = 0; i < classes; i++) {
        const uint8_t *c = cls + QK_QOS_PINST_DESC + DP_CLASS * i;
        uint32_t pol = qk_get_host32(c + 56), filters = qk_get_host32(c + 4);
        // Match-any records of all classes lie in one run, consumed through next_any. The cap
        // keeps a class from reading past that run: with matchany 3 and filter counts 2 and 5, the
        // first class takes 2 and the second takes 1. As next_any cannot exceed matchany, the
        // subtraction does not wrap.
        uint32_t anys = filters < matchany - next_any ? filters : matchany - next_any;
        // The whole group of a class is checked before any of it is written. A class with a
        // policer and two match-any records needs 56 + 32 + 32 = 120 bytes and adds 4 to the
        // record count. On -1, earlier groups are already in the buffer and counted in w, so the
        // caller must discard the entry.
        if ((uint64_t)at + CLASS_REC + (pol != 0xFFFFFFFFu ? POLICER_REC : 0) + (uint64_t)MATCHANY_REC * anys > room)
            return -1;
        uint8_t *r = out + at;
        put32(r, gid_of(qk_get_host32(c)));
        put16(r + 4, 1);
        put16(r + 6, 6);
        // Source offsets within the 160-byte class record, in output order. The first two pairs
        // are swapped relative to the source, so this table must not be replaced by a straight
        // copy.
        static const uint32_t POS[6] = {16, 8, 32, 24, 40, 48};
        for (uint32_t k = 0; k < 6; k++)
            qk_stats_encode(r + 8 + 8 * k, rd64(c + POS[k]));
        at += CLASS_REC;
        records++;
        w->classes++;
        // All ones in the policer field means that the class has no policer, so no policer record
        // is written for it.
        if (pol != 0xFFFFFFFFu) {
            r = out + at;
            put32(r, gid_of(pol));
            put16(r + 4, 4);
            put16(r + 6, 3);
            qk_stats_encode(r + 8, rd64(c + 112));
            qk_stats_encode(r + 16, rd64(c + 128));
            qk_stats_encode(r + 24, rd64(c + 144));
            at += POLICER_REC;
            records++;
            w->policers++;
        }
        for (uint32_t f = 0; f < anys; f++, next_any++) {
            const uint8_t *m = any + QK_QOS_PINST_DESC + DP_MATCHANY * next_any;
            r = out + at;
            put32(r, qk_get_host32(m));
            put16(r + 4, 2);
            put16(r + 6, 1);
            qk_stats_encode(r + 8, rd64(m + 12));
            at += MATCHANY_REC;
            records++;
            w->matchany++;
        }
    }
    return (int32_t)records;
}

// Builds and sends one message from stat_list, which the walk must have filled together with
// total_stat_size. One missing instance or failed read drops the whole message. The list stays
// with the caller, who frees it in either case.
int handle_stat_request(void)
{
    last_hb = qk_cpm_now();
    uint32_t tbl = qk_tableagent_get_tbl_id(qk_qos_get_cpmid());
    auto *msg = static_cast<uint8_t *>(qk_qos_zalloc_bytes(total_stat_size));
    if (!msg) {
        QOSAGENT_ERR("%s qk_heap_alloc failure %u\n", __func__, total_stat_size);
        return 1;
    }
    uint32_t at = 4, entries = 0;
    written w = {};
    uint32_t n = 0;
    for (qk_qos_stat_list_entry_t *e = stat_list; e; e = e->next, n++) {
        entry_heartbeat(n);
        qk_qos_pinst_item_t *it = find_item(tbl, qk_get_pinst_id(e->ltl, (uint8_t)e->pinst_type));
        if (!it) {
            QOSAGENT_ERR("%s Fetching of PINST DATA failed\n", __func__);
            qk_qos_free(msg);
            return 1;
        }
        uint8_t *cls, *any;
        bool ok = read_counters(it, 0, e->num_class_stats, e->num_matchany_stats, &cls, &any);
        written ew = {};
        if (ok) {
            uint8_t *hdr = msg + at;
            put32(hdr, e->ifindex);
            put32(hdr + 4, e->pinst_type);
            hdr[8] = 2;
            // Byte 9 is 1 the first time an instance is reported and 0 afterwards. The flag lives
            // in the shared item, so a report on one path also affects the next one on the other.
            hdr[9] = it->flags ? 0 : 1;
            it->flags = 1;
            // Never past the message: the data path's counts may have
            // changed since they were taken.
            int32_t records = at + ENTRY_HDR <= total_stat_size
                                  ? write_records(hdr + ENTRY_HDR, total_stat_size - at - ENTRY_HDR, cls,
                                                  e->num_class_stats, any, e->num_matchany_stats, &ew)
                                  : -1;
            ok = records >= 0;
            if (ok) {
                put32(hdr + 16, (uint32_t)records);
                QOSAGENT_TRACE("%s flat_entry_count %u\n", __func__, (unsigned)records);
            }
        }
        qk_qos_free(cls);
        qk_qos_free(any);
        if (!ok) {
            qk_qos_free(msg);
            return 1;
        }
        at += ENTRY_HDR + CLASS_REC * ew.classes + POLICER_REC * ew.policers + MATCHANY_REC * ew.matchany;
        w.classes += ew.classes;
        w.policers += ew.policers;
        w.matchany += ew.matchany;
        entries++;
    }
    put16(msg, (uint16_t)entries);
    put16(msg + 2, periodic_send ? 1 : 2);
    // The length is recomputed from the records really written. If the data path now shows, say,
    // one policer fewer than was counted, the result is 32 bytes short of the allocation and the
    // message is dropped rather than sent with a stale tail.
    uint32_t len = qk_stats_resp_size(entries, w.classes, w.matchany, w.policers, 0);
    if (len != total_stat_size) {
        QOSAGENT_ERR("%s Final size resplen %u does not match the calculated size %u\n", __func__, len,
                     total_stat_size);
        qk_qos_free(msg);
        return 1;
    }
    // A failed send is logged but still returns 0; the message is freed here in both cases.
    if (qk_agent_send_notification(QK_OPC_QOSMGR_STATS, QK_SAP_QOSMGR, msg, len, 0) < 0)
        QOSAGENT_ERR("%s Sending HZQ to QOSMGR failed\n", __func__);
    qk_qos_free(msg);
    return 0;
}

// The collected entries, one debug line each.
void stat_list_print(void)
{
    for (const qk_qos_stat_list_entry_t *e = stat_list; e; e = e->next)
        QOSAGENT_TRACE("%s entry->ifindex %x entry->pinst_type %u\n", __func__, e->ifindex, e->pinst_type);
}

}  // namespace

// Writes eight bytes, most significant first, whatever the host order; pos needs no alignment.
void qk_stats_encode(uint8_t *pos, uint64_t value)
{
    put32(pos, (uint32_t)(value >> 32));
    put32(pos + 4, (uint32_t)value);
}

uint32_t qk_stats_entry_size(uint32_t classes, uint32_t matchany, uint32_t policers)
{
    return ENTRY_HDR + CLASS_REC * classes + MATCHANY_REC * matchany + POLICER_REC * policers;
}

// Includes the 4-byte message head, unlike qk_stats_entry_size. One entry with two classes and one
// policer takes 4 + 20 + 112 + 32 = 168 bytes. For a clear the answer has entry headers without
// records, so three entries take 64 bytes whatever the other counts are.
uint32_t qk_stats_resp_size(uint32_t entries, uint32_t classes, uint32_t matchany, uint32_t policers, uint32_t kind)
{
    if (kind == KIND_CLEAR)
        return 4 + ENTRY_HDR * entries;
    return 4 + ENTRY_HDR * entries + CLASS_REC * classes + POLICER_REC * policers + MATCHANY_REC * matchany;
}

// Collects one batch, sends it and frees the list. It runs once per timer tick, so a walk too
// large for one report is spread over several ticks.
void qkqosagent_init_stat_session(void)
{
    uint32_t ltl = 0xFFFFFFFFu;
    // The data path returns the port after the given one, so resuming starts one below the saved
    // port. For port 0 this wraps to 0xFFFFFFFF, the same value that starts a fresh walk. The mark
    // is cleared at once and set again only if this batch fills up too.
    if (batch_ltl != -1) {
        ltl = (uint32_t)(batch_ltl - 1);
        batch_ltl = -1;
    }
    total_stat_size = 4;
    bool full = false;
    for (;;) {
        uint32_t next;
        if (word_out(OP_GET_NEXT_VALID_PORT, ltl, &next) != 0)
            break;
        ltl = next;
        uint32_t kind = 1;
        // The saved kind applies to the first port of a resumed walk; clearing it makes the
        // following ports start again at kind 1.
        if (batch_pinst_type != 0) {
            kind = batch_pinst_type;
            batch_pinst_type = 0;
        }
        for (; kind <= 5 && !full; kind++) {
            // Leaves kinds 1, 2 and 5 to be reported for each port.
            if (kind == 3 || kind == 4)
                continue;
            uint32_t use = kind;
            uint16_t counts[4] = {};
            // The counts come back as classes, match-any records and policers, in that order. A
            // failed call skips just this kind of the port.
            if (qk_dpa_call_indirect2(OP_GET_STATS_NODES, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2,
                                      &use, sizeof use, nullptr, counts, sizeof counts, nullptr) != 0)
                continue;
            uint32_t ifx;
            // Ports 50 to 1039 get their interface index through a separate opcode.
            bool veth = ltl >= 50 && ltl <= 1039;
            if (word_out(veth ? OP_GET_PORT_VETH_IF_INDEX : OP_GET_PORT_IF_INDEX, ltl, &ifx) != 0) {
                QOSAGENT_TRACE(veth ? "%s VETH Ifindex fetch failed for ltl %u\n" : "%s Ifindex fetch failed for ltl %u\n",
                               __func__, ltl);
                continue;
            }
            uint32_t size = qk_stats_entry_size(counts[0], counts[1], counts[2]);
            // An entry that no report can hold is logged and skipped: it
            // would hold the walk at its port for ever.
            if (size + 4 > PERIODIC_MAX) {
                QOSAGENT_ERR("%s entry of ltl %u kind %u (%u bytes) never fits a report: skipped\n", __func__, ltl,
                             kind, size);
                continue;
            }
            // As an entry too big for an empty report was skipped above, the first candidate of a
            // batch fits. A full batch thus has at least one entry, and the walk moves forward on
            // every resumption.
            if (total_stat_size + size > PERIODIC_MAX) {
                QOSAGENT_TRACE("%s %u is greater than the max allowed %u\n", __func__, total_stat_size + size,
                               PERIODIC_MAX);
                // The entry that did not fit is not in the list; port and kind are saved so that
                // it comes first next time. If kind 2 of port 70 overflows, the next walk asks for
                // the port after 69 and begins there with kind 2.
                batch_ltl = (int32_t)ltl;
                batch_pinst_type = kind;
                full = true;
                break;
            }
            auto *e = static_cast<qk_qos_stat_list_entry_t *>(qk_qos_zalloc_bytes(sizeof(qk_qos_stat_list_entry_t)));
            if (!e) {
                QOSAGENT_ERR("%s qk_heap_alloc failed %u\n", __func__, (unsigned)sizeof *e);
                // The batch is abandoned without sending. The resume mark was cleared at the
                // start, so the next tick walks from the first port.
                free_stat_list();
                return;
            }
            total_stat_size += size;
            *e = {stat_list, ifx, ltl, kind, counts[0], counts[1], counts[2], size};
            // Entries are pushed at the head, so the message lists them in the reverse of the walk
            // order.
            stat_list = e;
        }
        if (full)
            break;
    }
    if (!stat_list)
        return;
    stat_list_print();
    handle_stat_request();
    free_stat_list();
    if (batch_ltl != -1) {
        QOSAGENT_TRACE("%s LINE %u Next BATCH  present to request for Stats \n", __func__, (unsigned)__LINE__);
    } else {
        QOSAGENT_TRACE("%s LINE %u Next BATCH  NOT present to request for Stats \n", __func__, (unsigned)__LINE__);
        periodic_send = !periodic_send;
    }
}

int qkqosagent_stat_timer_hdl(void *)
{
    uint32_t hb = 0;
    if (word_out(OP_GET_DPA_HEARTBEAT, 0, &hb) != 0 || hb == 0)
        QOSAGENT_TRACE("HEADLESS Mode - Stats not pushed\n");
    uint32_t on = 0;
    // A failed query counts as disabled. The timer handler returns 0 here too.
    if (word_out(OP_GET_STAT_STATE, 0, &on) != 0 || on == 0) {
        QOSAGENT_TRACE("%s Statistics disabled\n", __func__);
        return 0;
    }
    qkqosagent_init_stat_session();
    return 0;
}

// Expects the header in host order, as the handler leaves it. Returns 2 for an unusable table and
// 1 for an error. A return of 0 may still leave *answer null, when no entry could be resolved or
// the answer would be too large, so callers must test both. A non-null answer belongs to the
// caller.
int qk_qosagent_stats_req(uint32_t cpm_id, const uint8_t *payload, uint32_t len, uint8_t **answer,
                          uint32_t *answer_len)
{
    *answer = nullptr;
    *answer_len = 0;
    uint32_t tbl = qk_tableagent_get_tbl_id(cpm_id);
    if (tbl >= QK_QOS_TABLES)
        return 2;
    last_hb = qk_cpm_now();
    qk_qos_stats_req_hdr_t rh;
    memcpy(&rh, payload, sizeof rh);
    const uint16_t n = rh.num_ifx_req, clear = rh.clear_stats, stat_type = rh.stat_type;
    if (REQ_HDR + (uint64_t)REQ_ENTRY * n > len)
        return 1;
    uint32_t kind = clear ? KIND_CLEAR : KIND_READ;
    struct kept {
        uint32_t ltl, ifx, root;
        uint8_t use;
        qk_qos_pinst_item_t *it;
        uint16_t classes, matchany;
    };
    // Holds the entries that pass the first pass, so that the message can be sized before any
    // counters are read or cleared. The minimum of one avoids a zero-sized allocation for an empty
    // request.
    auto *keep = static_cast<kept *>(qk_qos_zalloc_bytes((uint32_t)sizeof(kept) * (n ? n : 1)));
    if (!keep)
        return 1;
    uint32_t entries = 0, classes = 0, matchany = 0;
    for (uint32_t i = 0; i < n; i++) {
        hsw_entry h;
        memcpy(&h, payload + REQ_HDR + REQ_ENTRY * i, sizeof h);
        const uint32_t ifx = h.if_index, root = h.root;
        uint32_t ltl = qk_ifindex_to_lltl(ifx);
        // A port number of 0 means that the interface index has no port. Such entries are left out
        // of the answer without failing the request.
        if (!ltl) {
            QOSAGENT_TRACE("%s LTL fetch failed for if_index %u\n", __func__, ifx);
            continue;
        }
        qk_qos_pinst_item_t *it = find_item(tbl, qk_get_pinst_id(ltl, h.use_flags));
        if (!it) {
            qos_debug_stats[0]++;
            continue;
        }
        // The item found must belong to the requested port. Mismatches are counted in the second
        // debug counter, instances not found in the first.
        if (it->lltl != ltl) {
            qos_debug_stats[1]++;
            continue;
        }
        uint16_t counts[4] = {};
        if (qk_dpa_call_indirect2(OP_GET_STATS_PREP, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2,
                                  qk_qos_pinst_desc(it), QK_QOS_PINST_DESC, nullptr, counts, sizeof counts,
                                  nullptr) != 0) {
            QOSAGENT_TRACE("qosagent: stat req - Prep failed for lltl %d dir %d\n", (int)ltl, h.use_flags);
            continue;
        }
        keep[entries++] = {ltl, ifx, root, h.use_flags, it, counts[0], counts[1]};
        classes += counts[0];
        matchany += counts[1];
    }
    if (!entries) {
        qk_qos_free(keep);
        return 0;
    }
    // A lower bound, since policers are not yet known; it turns away oversized requests before
    // anything is read or cleared.
    uint32_t need = qk_stats_resp_size(entries, classes, matchany, 0, kind);
    if (need > ANSWER_MAX) {
        qk_qos_error_report("DPAQOS_INTERNAL_WARN %s\n",
                            "QoS Agent: Configured QoS stats exceed limit that can be retrieved (%d)", (int)need);
        qk_qos_free(keep);
        return 0;
    }
    // Assumes a policer for every class. One entry with two classes and one match-any record gives
    // 4 + 20 + 112 + 64 + 16 = 216 bytes of room, though with a single policer just 184 are used.
    uint32_t room = qk_stats_resp_size(entries, classes, matchany, classes, kind);
    auto *msg = static_cast<uint8_t *>(qk_qos_zalloc_bytes(room));
    if (!msg) {
        qk_qos_free(keep);
        return 1;
    }
    uint32_t at = 4, done = 0;
    written w = {};
    int rc = 0;
    for (uint32_t i = 0; i < entries; i++) {
        entry_heartbeat(i);
        kept &k = keep[i];
        // The room of the entry is checked before it is written.
        uint32_t entry = kind == KIND_CLEAR ? ENTRY_HDR
                                            : ENTRY_HDR + (CLASS_REC + POLICER_REC) * k.classes + MATCHANY_REC * k.matchany;
        if (at + entry > room) {
            QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent: stat req - Stats response overflow! %d vs %d\n",
                              (int)(at + entry), (int)room);
            rc = 1;
            break;
        }
        uint8_t *cls, *any;
        // For a clear this call is still needed, because its key makes the data path reset the
        // counters; the values it returns are not copied into the answer.
        if (!read_counters(k.it, kind, k.classes, k.matchany, &cls, &any)) {
            qk_qos_free(cls);
            qk_qos_free(any);
            rc = 1;
            break;
        }
        uint8_t *hdr = msg + at;
        hdr[8] = 2;
        // The root of the first request entry naming the same port and use.
        uint32_t root = k.root;
        for (uint32_t j = 0; j < n; j++) {
            hsw_entry e;
            memcpy(&e, payload + REQ_HDR + REQ_ENTRY * j, sizeof e);
            if (e.if_index == k.ifx && e.use_flags == k.use) {
                root = e.root;
                break;
            }
        }
        // The root is copied back in the byte order in which it was sent.
        memcpy(hdr + 12, &root, 4);
        hdr[9] = k.it->flags ? 0 : 1;
        k.it->flags = 1;
        written ew = {};
        int32_t records =
            kind == KIND_READ ? write_records(hdr + ENTRY_HDR, room - at - ENTRY_HDR, cls, k.classes, any, k.matchany, &ew)
                              : 0;
        if (records < 0) {
            qk_qos_free(cls);
            qk_qos_free(any);
            rc = 1;
            break;
        }
        put32(hdr + 16, (uint32_t)records);
        qk_qos_free(cls);
        qk_qos_free(any);
        // Advances by what was written, not by the worst case, so entries lie back to back and the
        // unused room collects at the end of the buffer.
        at += ENTRY_HDR + CLASS_REC * ew.classes + POLICER_REC * ew.policers + MATCHANY_REC * ew.matchany;
        w.classes += ew.classes;
        w.policers += ew.policers;
        w.matchany += ew.matchany;
        done++;
    }
    qk_qos_free(keep);
    if (rc) {
        QOSAGENT_TRACE("QoS Agent: Stats Error\n");
        qk_qos_free(msg);
        return 1;
    }
    if (kind == KIND_CLEAR) {
        char all[] = "";
        dpa_tools.qos_queue_stats_clear(all);
    }
    put16(msg, (uint16_t)done);
    put16(msg + 2, stat_type);
    const uint32_t size = qk_stats_resp_size(done, w.classes, w.matchany, w.policers, kind);
    // The limit is tested again now that policer records are included; they can push an answer
    // over it that passed the first test.
    if (size > ANSWER_MAX) {
        qk_qos_error_report("DPAQOS_INTERNAL_WARN %s\n",
                            "QoS Agent: Configured QoS stats exceed limit that can be retrieved (%d)", (int)size);
        qk_qos_free(msg);
        return 0;
    }
    *answer = msg;
    *answer_len = size;
    return 0;
}

int qk_qosmgr_stats_req_handler(qk_hzq_req_t *, uint32_t, void *payload, uint32_t length)
{
    if (!payload || length < REQ_HDR) {
        QOSAGENT_TRACE("%s NULL data\n", __func__);
        return 1;
    }
    auto *p = static_cast<uint8_t *>(payload);
    uint16_t n = (uint16_t)(p[0] << 8 | p[1]), clear = (uint16_t)(p[2] << 8 | p[3]),
             stat_type = (uint16_t)(p[6] << 8 | p[7]);
    // The header is turned to host order in place, so the payload is changed and must not be
    // passed through this handler a second time. The reserved field is left as received.
    memcpy(p, &n, 2);
    memcpy(p + 2, &clear, 2);
    memcpy(p + 6, &stat_type, 2);
    // The entries the sender announces must lie in what it sent.
    if (REQ_HDR + (uint64_t)REQ_ENTRY * n > length) {
        QOSAGENT_ERR("%s request of %u entries in %u bytes refused\n", __func__, n, length);
        return 1;
    }
    uint8_t *answer;
    uint32_t len;
    // Passes the length computed from the entry count, so trailing bytes in the message are
    // ignored. A null answer with status 0 is reported as a failure here.
    if (qk_qosagent_stats_req(qk_qos_get_cpmid(), p, REQ_HDR + REQ_ENTRY * n, &answer, &len) != 0 || !answer) {
        QOSAGENT_TRACE("Null response\n");
        return 1;
    }
    // A clear is carried out but not answered; its answer buffer is just freed below.
    if (clear == 0) {
        if (qk_agent_send_notification(QK_OPC_QOSMGR_STATS, QK_SAP_QOSMGR, answer, len, 0) < 0)
            QOSAGENT_TRACE("Sending notif to QoS Manager failed\n");
    } else {
        QOSAGENT_TRACE("No response for CLEAR STATS\n");
    }
    qk_qos_free(answer);
    return 0;
}

// Returns the periodic walk to its initial state, dropping any pending batch, and zeroes the debug
// counters. The reported flags in the instance items are not touched, and last_hb needs no reset
// because each path sets it on entry.
void qk_qosagent_stats_reset(void)
{
    free_stat_list();
    total_stat_size = 4;
    batch_ltl = -1;
    batch_pinst_type = 0;
    periodic_send = false;
    memset(qos_debug_stats, 0, sizeof qos_debug_stats);
}
