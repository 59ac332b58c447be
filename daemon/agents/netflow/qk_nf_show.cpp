// The supervisor's NetFlow show (opcode 9100: one page of a monitor's cache
// statistics or cached flows) and NetFlow manager requests (55303: exporter
// statistics, their clearing, the flow pool), the page formatter the
// daemon's debug command shares, the listing of a table's monitors, and the
// NetFlow name helpers.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "agents/netflow/qk_monitor_agents.h"
#include "agents/netflow/qk_nf_agent.h"
#include "agents/netflow/qk_nf_show.h"
#include "agents/table/qk_table_agent.h"
#include "dpa_call.h"
#include "flow_display.h"
#include "framework/qk_cpminfo_api.h"
#include "qk_agent.h"

namespace {

// Both request handlers follow one path: the payload is decoded into a heap structure, the work is
// done against the cache or exporter data, the reply is encoded and sent, and the buffers are
// freed. A cache listing spans several requests and keeps no state here between them: the cookie
// in the message says whether the summary and header are out and from which entry key to go on,
// and it travels back with each page. Text is appended through one helper that takes a piece whole
// or not at all, with a shared length marking the end of the page.
enum : uint16_t { OP_CACHE_ENTRIES = 196, OP_CACHE_STATS = 197, OP_FLOW_POOL = 701 };
inline constexpr uint32_t PAGE_TEXT = 1000, SHOW_RSP_HDR = 28, SHOW_RSP_SIZE = SHOW_RSP_HDR + PAGE_TEXT;
inline constexpr uint32_t STATS_REC = 140, ENTRIES_HDR = 20, POOL_REC = 16, NFM_HDR = 12, AGE_REASONS = 11;
inline constexpr uint32_t NFM_EXP_STATS = 1, NFM_EXP_STATS_RSP = 2, NFM_POOL = 3, NFM_POOL_RSP = 4, NFM_CLEAR = 5;
// The sizes are pinned because buffers are allocated as header plus data by these constants: a
// show reply takes 28 + 1000 = 1028 bytes. A changed structure stops the build instead of shifting
// the data behind it.
static_assert(sizeof(qk_nf_show_cookie_t) == 24);
static_assert(sizeof(qk_nf_show_rsp_t) == SHOW_RSP_HDR);
static_assert(sizeof(qk_nf_hsw_msg_t) == NFM_HDR);
static_assert(FLOW_EXP_STATS_SIZE == 84);

const char *const AGE_LABELS[] = {"Watermark aged", "Inactive timeout", "Active timeout", "Event aged",
                                  "Emergency aged", "Permanent",        "Immediate aged", "Session aged",
                                  "Fast aged",      "Counters Overflow"};
// There is one label fewer than there are counters: the eleventh counter has no line of its own
// and shows up only in the total of aged flows.
static_assert(std::size(AGE_LABELS) == AGE_REASONS - 1);

const char *const UNKNOWN_MONITOR = "The specified monitor has not been applied to any interface on this module\n";

// The copy avoids an unaligned read, since the records are plain byte arrays and some 64-bit
// counters lie at offsets such as 12 and 20. Values are taken in the host's byte order.
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint64_t get64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

// Appends a piece when it fits whole into the room left: true, else the
// printed length stays.
bool piece(char *buf, uint32_t size, uint32_t *len, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
bool piece(char *buf, uint32_t size, uint32_t *len, const char *fmt, ...)
{
    // A full page is refused before the subtraction below, which is unsigned and would wrap if the
    // length were beyond the size.
    if (*len >= size)
        return false;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *len, size - *len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, without the terminator, so equality already means
    // truncation. With size 1000 and 990 characters printed, a 9-character piece fits and brings
    // the length to 999, while one of 10 is refused. The terminator put back at the old end drops
    // the partial text.
    if (n < 0 || (uint32_t)n >= size - *len) {
        buf[*len] = '\0';
        return false;
    }
    *len += (uint32_t)n;
    return true;
}

// A name of at most 63 characters from a field that may lack its NUL.
void bounded_name(char *out, const void *in, size_t in_len)
{
    // The scan stops at the shorter of the field and the name limit, so a field without a
    // terminator is not read past its end. The output must have room for QK_NF_NAME_LEN bytes.
    size_t n = strnlen(static_cast<const char *>(in), in_len < QK_NF_NAME_LEN - 1 ? in_len : QK_NF_NAME_LEN - 1);
    memcpy(out, in, n);
    out[n] = '\0';
}

// The cache page after the summary: header and records (steps 4-9).
// The row width of a definition's table: 1 + the cells + two spaces
// between cells.
uint32_t row_width(const flow_def_st *def)
{
    uint32_t width = 1, n = 0;
    // Key, non-key and internal fields are walked in turn, each walk starting from null, and all
    // of them count as cells of the same row.
    for (uint32_t kind : {FLOW_DEF_FIELD_KEY, FLOW_DEF_FIELD_NON_KEY, FLOW_DEF_FIELD_INTERNAL})
        for (const flow_def_field_st *f = flow_def_field_list_walk(def->fields, nullptr, kind); f;
             f = flow_def_field_list_walk(def->fields, f, kind)) {
            width += flow_def_field_table_width(f);
            n++;
        }
    // Three cells of 10, 15 and 15 characters give 1 + 40 + 2 * 2 = 45. Without any cell the
    // result is still 1, so the caller can divide by it.
    return n > 1 ? width + 2 * (n - 1) : width;
}

// The monitor's records from the cookie's entry key on, as rows of the page.
int cache_rows(qk_nf_show_cookie_t &ck, qk_nf_dpa_mon *mon, char *buf, uint32_t size, uint32_t rows,
               uint32_t rec_size, uint32_t table, uint32_t *len)
{
    // One buffer serves as request and reply: a 20-byte header, then the records back to back. For
    // 13 rows of 60-byte records that is 20 + 780 = 800 bytes.
    uint32_t total = ENTRIES_HDR + rows * rec_size;
    auto *rec = static_cast<uint8_t *>(qk_nf_heap_alloc(__func__, QK_NF_MEM_SHOW, total));
    if (!rec)
        return FLOW_STATUS_NO_MEMORY;
    put32(rec + 4, ck.resume_key);
    put32(rec + 12, rows);
    put32(rec + 16, rec_size);
    // The monitor id travels in the first record's place, which the reply's records then take
    // over; that is why records are read only after the call has succeeded.
    put32(rec + ENTRIES_HDR, mon->mon_id);
    ck.more = 0;
    // The buffer's byte size goes in through this variable, while the plain size argument of the
    // call is 0.
    uint32_t count = total;
    uint32_t rc = qk_dpa_call_indirect1(OP_CACHE_ENTRIES, table, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT,
                                        rec, 0, &count);
    int status = FLOW_STATUS_SUCCESS;
    if (rc != 0) {
        // Code 25 is kept apart because cache_page has its own text for a cache that is being
        // deleted. Other errors become a general failure, which is logged there and leaves the
        // text printed so far.
        status = rc == 25 ? 25 : FLOW_STATUS_FAILURE;
    } else {
        // A zero at offset 8 means that more entries follow. The key at offset 4 replaces the one
        // in the cookie, so the next request resumes from there.
        ck.more = get32(rec + 8) == 0;
        ck.resume_key = get32(rec + 4);
        uint32_t got = get32(rec + 12), errors = 0;
        // The reported count is capped at the rows asked for, since the buffer has room for no
        // more records than that.
        if (got > rows)
            got = rows;
        if (!mon->show_transform)
            QK_NF_ERR("DPANF_INTERNAL_ERR %s: ERROR monitor has no transform\n\n", __func__);
        for (uint32_t i = 0; i < got; i++) {
            const uint8_t *flow = rec + ENTRIES_HDR + i * rec_size, *shown = flow;
            int r = FLOW_STATUS_SUCCESS;
            // The transform writes into the monitor's own show_data buffer, which is reused for
            // each record, so a row has to be printed before the next record is transformed.
            // Without a transform or a buffer the raw record is shown.
            if (mon->show_transform && mon->show_data) {
                if ((r = flow_transform(mon->show_transform, flow, mon->show_data)) != 0) {
                    QK_NF_ERR("DPANF_INTERNAL_ERR %s, flow_transform failed returned error %d\n\n", __func__, r);
                    QK_NF_ERR("%s, params were show->transform %p flow %p show->show_data %p\n\n", __func__,
                              (void *)mon->show_transform, (const void *)flow, (void *)mon->show_data);
                }
                shown = mon->show_data;
            }
            // A record whose transform failed is not printed, because show_data would not hold a
            // valid row for it. The loop still goes on to the next record.
            if (!r && (r = flow_def_show_flow(mon->show_flow_def, FLOW_DEF_SHOW_TABLE, shown, buf, size, len)) != 0)
                QK_NF_ERR("DPANF_INTERNAL_ERR %s, flow_def_show_flow failed returned error %d\n\n", __func__, r);
            if (r)
                QK_NF_ERR("DPANF_INTERNAL_ERR %s, Error rtn:%d Num flows errored:%d\n\n", __func__, r, (int)++errors);
            status = r;
        }
    }
    qk_nf_heap_free(__func__, QK_NF_MEM_SHOW, rec);
    return status;
}

// The cache page after the summary: header and records.
int cache_page(qk_nf_show_msg_t *msg, qk_nf_dpa_mon *mon, const char *name, char *buf, uint32_t size,
               uint32_t table, uint32_t *len)
{
    // The cookie is changed inside the message itself; the request handler copies it into the
    // reply afterwards, which is how the next request knows where to continue.
    qk_nf_show_cookie_t &ck = msg->cookie;
    // The page's room keeps a byte for its terminator.
    const uint32_t room = size - 1;
    // The summary belongs to the first page of a listing only. The flag is set before printing,
    // and the table header becomes due once the summary has been dealt with.
    if (!ck.summary_shown) {
        ck.summary_shown = 1;
        qk_nf_cache_show_summary(table, mon, buf, size, len);
        ck.header_pending = 1;
    }
    int status = FLOW_STATUS_SUCCESS;
    flow_def_st *show_def = mon->show_flow_def;
    uint32_t rec_size = 0;
    // Rows need both definitions: the cached one gives the size of the records to fetch, the show
    // one their columns. If either is absent or the record size is zero, the page ends with the
    // text it already has.
    if (!show_def || !mon->flow_def || flow_def_get_record_size(mon->flow_def, &rec_size) != 0 || !rec_size)
        status = FLOW_STATUS_INVALID_ARGS;
    // The pending flag is cleared first and raised again only if the header did not fit on a page
    // that already holds text. On an empty page a header that is too long is given up, since
    // another empty page would have no more room and the listing would not advance.
    if (status == FLOW_STATUS_SUCCESS && ck.header_pending) {
        ck.header_pending = 0;
        char *h = nullptr;
        int rc = flow_def_get_header_string_table(show_def, &h);
        if (rc == FLOW_STATUS_SUCCESS && piece(buf, size, len, "\n%s\n", h)) {
            // printed
        } else if ((rc == FLOW_STATUS_SUCCESS || rc == FLOW_STATUS_OVERFLOW) && *len) {
            // The next request starts with it.
            ck.header_pending = 1;
            ck.more = 1;
        } else if (rc != FLOW_STATUS_SUCCESS && rc != FLOW_STATUS_OVERFLOW) {
            status = rc;
        }
        // The header string is owned here once the call has set it, whatever status came back, so
        // it is freed on each of the branches above.
        if (h)
            qk_nf_heap_free(__func__, QK_NF_MEM_SHOW, h);
    }
    if (status == FLOW_STATUS_SUCCESS) {
        // The wider of the two definitions sets the row width, so that the number of records
        // fetched is based on the larger estimate. With 400 characters printed and a width of 45,
        // (999 - 400) / 45 gives 13 rows.
        uint32_t width = row_width(mon->flow_def), shown = row_width(show_def);
        width = shown > width ? shown : width;
        uint32_t rows = *len < room ? (room - *len) / width : 0;
        if (!rows && *len == 0 && !ck.header_pending) {
            // A row wider than a whole page never fits: no further page.
            QK_NF_ERR("DPANF_INTERNAL_ERR %s: a row of %u characters does not fit a page\n\n", __func__, width);
            ck.more = 0;
            return 0;
        }
        // The page is full but not empty, so the rows move to the next one. The resume key stays
        // as it was and no entry is skipped.
        if (!rows) {
            ck.more = 1;
            return (int)*len;
        }
        status = cache_rows(ck, mon, buf, size, rows, rec_size, table, len);
    }
    // A missing cache and one being deleted are explained in the page itself. Only when that
    // sentence does not fit is -1 returned, which the request handler treats as a failed display.
    switch (status) {
    case FLOW_STATUS_SUCCESS:
    case FLOW_STATUS_IN_USE:
        return (int)*len;
    case FLOW_STATUS_UNSUPPORTED:
        if (!piece(buf, size, len, "%s '%s' has no cache.", "qk_nf_show_monitor_display", name)) {
            QK_NF_ERR("ERROR: For cache not existing, no room in show_buf for %d chars\n", (int)(size - *len));
            return -1;
        }
        return (int)*len;
    case 25:
        if (!piece(buf, size, len, "%s '%s' cache is currently being deleted.", "qk_nf_show_monitor_display", name)) {
            QK_NF_ERR("ERROR: For monitor being deleted no room in show_buf for %d chars\n", (int)(size - *len));
            return -1;
        }
        return (int)*len;
    default:
        QK_NF_ERR("ERROR: unexpected error msg %d\n", status);
        return (int)*len;
    }
}

// Answers the supervisor's request with an encoded structure (or nothing).
template <class S>
void send_encoded(qk_hzq_req_t *req, int (*to_tlv)(const S *, void **, uint32_t *, uint32_t, uint32_t *, int),
                  const S *rsp, const char *fail)
{
    void *out = nullptr;
    uint32_t room = 0, len = 0;
    // A null reply skips the encoder and goes out as an empty response. With a null buffer and
    // zero room passed in, the encoder supplies the buffer, which has to be released with
    // tlvu_free on both the failure and the normal path.
    if (rsp && (to_tlv(rsp, &out, &room, 0, &len, 0) != 0 || !out)) {
        QK_NF_ERR("%s", fail);
        if (out)
            tlvu_free(out);
        return;
    }
    if (qk_agent_send_response(req, out, out ? len : 0) != 0)
        QK_NF_ERR("DPANF_HZQ_ERR %s: qk_agent_send_response failed\n\n", __func__);
    if (out)
        tlvu_free(out);
}

}  // namespace

// The result is a constant string that the caller must not free. Type 5 gives "MAX", and from 6 on
// the answer is "INVALID", as it is for 0.
const char *qk_nf_cache_type_to_string(uint32_t type)
{
    static const char *const names[] = {"INVALID", "normal", "permanent", "immediate", "workspace", "MAX"};
    return type < std::size(names) ? names[type] : "INVALID";
}

const char *qk_nf_fnf_direction_get_name(uint32_t dir)
{
    return dir == 0 ? "INPUT" : dir == 1 ? "OUTPUT" : "INVALID";
}

const char *qk_nf_fnf_traffic_type_get_name(uint32_t type)
{
    static const char *const names[] = {"INVALID", "IPV4", "IPV6", "MPLS", "L2"};
    return type < std::size(names) ? names[type] : "INVALID";
}

int qk_nf_cache_show_summary(uint32_t table, qk_nf_dpa_mon *mon, char *buf, uint32_t size, uint32_t *len)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_ERR("DPANF_INVALID_ARG %s: Invalid table id %d\n\n", __func__, (int)table);
        return 1;
    }
    uint8_t rec[STATS_REC] = {};
    // Offset 0 has two uses: it carries the monitor id into the call and is read as the cache type
    // after it.
    put32(rec, mon ? mon->mon_id : 0);
    // Its status is not examined: the summary prints what the record holds.
    qk_dpa_call_indirect1(OP_CACHE_STATS, table, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, sizeof rec, nullptr);
    uint32_t type = get32(rec);
    char tname[21];
    snprintf(tname, sizeof tname, "%s", qk_nf_cache_type_to_string(type));
    // The name was copied into a local array because the helper returns a shared literal. "normal"
    // becomes "Normal", while "INVALID" stays as it is.
    if (tname[0] >= 'a' && tname[0] <= 'z')
        tname[0] = (char)(tname[0] - 'a' + 'A');
    uint64_t aged[AGE_REASONS];
    for (uint32_t r = 0; r < AGE_REASONS; r++)
        aged[r] = get64(rec + 44 + 8 * r);
    piece(buf, size, len,
          "Cache type:                          %-10s\nCache size (Bytes):                  %-10u\n"
          "Active Flows:                        %-10u\nFlows added:                         %-10llu\n"
          "Packets added:                       %-10llu\n",
          tname, get32(rec + 4), get32(rec + 8), (unsigned long long)get64(rec + 12),
          (unsigned long long)get64(rec + 20));
    if (type == 1) {
        uint64_t sum = 0;
        for (uint64_t a : aged)
            sum += a;
        // Printing stops at the first line that does not fit, so a shorter later line cannot slip
        // in behind a gap. The result is 0 even then.
        if (!piece(buf, size, len, "Flows aged:                          %-10llu\n", (unsigned long long)sum))
            return 0;
        for (uint32_t r = 0; r < AGE_REASONS - 1; r++)
            if (!piece(buf, size, len, "    - %-30s %-10llu\n", AGE_LABELS[r], (unsigned long long)aged[r]))
                return 0;
        piece(buf, size, len, "\n\t    %-30s\n\n",
              "*  Denotes interface no longer exists, so just the IF Handle is displayed");
    } else if (type == 2) {
        if (uint64_t n = get64(rec + 28))
            piece(buf, size, len, "Flows not added:                     %-10llu\n", (unsigned long long)n);
    } else if (type == 3) {
        // Index 6 is the "Immediate aged" counter, read from offset 44 + 8 * 6 = 92 of the record.
        piece(buf, size, len, "    - Immediate timeout              %-10llu\n", (unsigned long long)aged[6]);
    }
    return 0;
}

// Returns the length of the page text, -1 for bad arguments, an unknown kind or a closing message
// without room, and 9 for a table id out of range. An unknown monitor is not an error to the
// caller: the page then carries a sentence saying so.
int qk_nf_show_monitor_display(qk_nf_show_msg_t *msg, char *buf, uint32_t size, uint32_t table)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_ERR("DPANF_INVALID_ARG %s: Invalid table id %d\n\n", __func__, (int)table);
        return 9;
    }
    if (!msg) {
        QK_NF_ERR("DPANF_NULL_ARG %s: ERROR: Rxed null qk_nf_show_msg_t \n\n", __func__);
        return -1;
    }
    if (!buf || !size) {
        QK_NF_ERR("DPANF_NULL_ARG %s: ERROR: Rxed null show_buf to print \n\n", __func__);
        return -1;
    }
    char name[QK_NF_NAME_LEN];
    bounded_name(name, msg->monitor_name, sizeof msg->monitor_name);
    qk_nf_dpa_mon *mon = nullptr;
    if (qk_nf_dpa_mon_lookup(&mon, name, table) != 0 || !mon) {
        QK_NF_ERR("DPANF_INTERNAL_ERR %s: ERROR: Monitor %s not found\n\n", __func__, name);
        snprintf(buf, size, "%s", UNKNOWN_MONITOR);
        return (int)strlen(UNKNOWN_MONITOR);
    }
    msg->display = FLOW_DEF_SHOW_TABLE;
    // Text already in the buffer is kept and appended to, so the caller must pass a terminated
    // string, an empty one for a fresh page.
    uint32_t len = (uint32_t)strnlen(buf, size - 1);
    if (msg->kind == 1) {
        qk_nf_cache_show_summary(table, mon, buf, size, &len);
        return (int)len;
    }
    if (msg->kind != 2) {
        QK_NF_ERR("ERROR: Rxed unkown mesg type %d\n", msg->kind);
        return -1;
    }
    return cache_page(msg, mon, name, buf, size, table, &len);
}

void qk_nf_show_monitor_all(uint32_t table)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_ERR("DPANF_INTERNAL_ERR: Config table <%d> does not exist\n", (int)table);
        return;
    }
    // Traced, and printed for the debug command that asks.
    for (qklist_element *e = qk_nf_dpa_mon_list[table].head; e; e = e->next) {
        auto *m = static_cast<qk_nf_dpa_mon *>(e->data);
        QK_NF_DBG("%s\n\n", m->name);
        QK_NF_DBG("Monitor : %d\n\n", (int)m->mon_id);
        QK_NF_DBG("\n\n");
        printf("%s\n\nMonitor : %d\n\n\n\n", m->name, (int)m->mon_id);
    }
    // The flush pushes the listing out at once, even when stdout is not a terminal and therefore
    // fully buffered.
    fflush(stdout);
}

int qk_nf_handle_show_cli_request(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    qk_nf_show_rsp_t *rsp = nullptr;
    qk_nf_show_msg_t *msg = nullptr;
    if (length == 0 || !payload) {
        QK_NF_ERR("DPANF_INVALID_ARG %s: Ignoring this msg as reqlen = %d\n\n", __func__, (int)length);
    } else if (!(rsp = static_cast<qk_nf_show_rsp_t *>(qk_nf_heap_alloc(__func__, QK_NF_MEM_BUF, SHOW_RSP_SIZE)))) {
        QK_NF_ERR("DPANF_NO_MEMORY %s: Malloc failed for show_resp\n\n", __func__);
    } else {
        void *block = nullptr;
        // The comma expression points msg at the block only after the allocation succeeded, since
        // the decoder fills that block in place. The block's size is worked out from the payload.
        if (qk_nf_alloc_tlv_struct_from_heap(&block, payload, qk_nf_show_msg_get_struct_sz, (int)length) != 0 ||
            !block ||
            (msg = static_cast<qk_nf_show_msg_t *>(block),
             qk_nf_show_msg_to_struct(&msg, payload, (int)length, TLVU_DECODE_IN_PLACE) != 0)) {
            QK_NF_ERR("DPANF_INTERNAL_ERR %s : UnTLVising show_msg failed for hzq opcode %d\n\n", __func__,
                      (int)opcode);
            if (block)
                qk_nf_heap_free(__func__, QK_NF_MEM_BUF, block);
            // The block has just been freed, so the pointer is cleared to keep the cleanup at the
            // end from freeing it twice.
            msg = nullptr;
        } else if (qk_nf_show_monitor_display(msg, reinterpret_cast<char *>(rsp->data), PAGE_TEXT, 0) == -1) {
            QK_NF_ERR("DPANF_INTERNAL_ERR %s: qk_nf_show_monitor_display failed\n\n", __func__);
        } else {
            // The full 1000 bytes are announced however short the text is; the terminator within
            // them marks its end.
            rsp->data_len = PAGE_TEXT;
            rsp->cookie = msg->cookie;
        }
    }
    send_encoded(req, qk_nf_show_rsp_to_tlv, rsp, "DPANF_INTERNAL_ERR qk_nf_handle_show_cli_request:TLVising of show resp failed\n\n");
    if (msg)
        qk_nf_heap_free(__func__, QK_NF_MEM_BUF, msg);
    if (rsp)
        qk_nf_heap_free(__func__, QK_NF_MEM_BUF, rsp);
    return 0;
}

int qk_nf_handle_nfm_request(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (length == 0 || !payload) {
        QK_NF_ERR("Ignoring this msg as reqlen = %d\n", (int)length);
        return 0;
    }
    uint32_t cpm = 0;
    if (qk_get_cpm_mac_hash(req, &cpm) != 0) {
        QK_NF_ERR("Unable to get CPM Id\n");
        return 0;
    }
    // The table follows from the sender's MAC hash, so each supervisor's exporter requests are
    // served from the table assigned to it.
    uint32_t table = qk_tableagent_get_tbl_id(cpm);
    void *block = nullptr;
    qk_nf_hsw_msg_t *msg = nullptr;
    if (qk_nf_alloc_tlv_struct_from_heap(&block, payload, qk_nf_hsw_msg_get_struct_sz, (int)length) != 0 || !block) {
        QK_NF_ERR("UnTLVising failed for show_msg\n");
        return 0;
    }
    msg = static_cast<qk_nf_hsw_msg_t *>(block);
    if (qk_nf_hsw_msg_to_struct(&msg, payload, (int)length, TLVU_DECODE_IN_PLACE) != 0) {
        QK_NF_ERR("UnTLVising show_msg failed for hzq opcode %d\n", (int)opcode);
        qk_nf_heap_free(__func__, QK_NF_MEM_BUF, block);
        return 0;
    }
    QK_NF_DBG("NFM Request: %u, Type: %d\n", msg->req_id, (int)msg->type);
    // The exporter's name within the data that arrived and 63 characters.
    char name[QK_NF_NAME_LEN];
    bounded_name(name, msg->data, msg->data_len);
    qk_nf_hsw_msg_t *rsp = nullptr;
    // Only the statistics and pool requests build a reply. Clearing, an unsupported type or a
    // failed allocation leaves it null, and nothing is sent.
    switch (msg->type) {
    case NFM_EXP_STATS:
        rsp = static_cast<qk_nf_hsw_msg_t *>(qk_nf_heap_alloc(__func__, QK_NF_MEM_BUF, NFM_HDR + FLOW_EXP_STATS_SIZE));
        if (!rsp) {
            QK_NF_ERR("could not allocating NFM response\n");
            break;
        }
        rsp->type = NFM_EXP_STATS_RSP;
        rsp->data_len = FLOW_EXP_STATS_SIZE;
        qk_nf_handle_exp_stats_req(name, rsp->data, NFM_EXP_STATS, table);
        break;
    case NFM_POOL: {
        rsp = static_cast<qk_nf_hsw_msg_t *>(qk_nf_heap_alloc(__func__, QK_NF_MEM_BUF, NFM_HDR + 4 + POOL_REC));
        if (!rsp) {
            QK_NF_ERR("could not allocating NFM response\n");
            break;
        }
        uint8_t pool[POOL_REC] = {};
        // The pool is queried with table 0, whatever table the sender maps to. The 16-byte record
        // goes behind the first four data bytes, hence a data length of 20.
        if (qk_dpa_call_indirect1(OP_FLOW_POOL, 0, QK_DPA_FLAG_OUT, pool, sizeof pool, nullptr) != 0) {
            QK_NF_ERR("DP Failed to get cache size info\n");
            qk_nf_heap_free(__func__, QK_NF_MEM_BUF, rsp);
            rsp = nullptr;
            break;
        }
        rsp->type = NFM_POOL_RSP;
        rsp->data_len = 4 + POOL_REC;
        memcpy(rsp->data + 4, pool, sizeof pool);
        break;
    }
    case NFM_CLEAR:
        qk_nf_handle_exp_stats_req(name, nullptr, NFM_CLEAR, table);
        break;
    default:
        QK_NF_ERR("Unsupported NFM Request: %x\n", msg->type);
        break;
    }
    if (rsp) {
        // The request's id is echoed so that the sender can match the reply to it. It is read from
        // the decoded block, which must therefore be freed after this.
        rsp->req_id = msg->req_id;
        QK_NF_DBG("Sending Response for Request: %u, Type: %d\n", rsp->req_id, (int)rsp->type);
        send_encoded(req, qk_nf_hsw_msg_to_tlv, rsp, "TLVising of show resp failed\n");
        qk_nf_heap_free(__func__, QK_NF_MEM_BUF, rsp);
    }
    qk_nf_heap_free(__func__, QK_NF_MEM_BUF, block);
    return 0;
}

// Debug prints of decoded messages --------------------------------------------------------

void qk_nf_flow_mon_print(const qk_nf_flow_mon_t *m)
{
    if (!m)
        return;
    char text[QK_NF_NAME_LEN];
    // One buffer serves all the names, so each is traced before the next copy overwrites it.
    bounded_name(text, m->flow_mon_name, sizeof m->flow_mon_name);
    QK_NF_DBG("flow_mon_name %s", text);
    bounded_name(text, m->flow_mon_desc, sizeof m->flow_mon_desc);
    QK_NF_DBG("flow_mon_desc %s", text);
    QK_NF_DBG("monitor_id %u", m->monitor_id);
    QK_NF_DBG("cache_size %u", m->cache_size);
    QK_NF_DBG("cache_type %u", m->cache_type);
    bounded_name(text, m->flow_def_name, sizeof m->flow_def_name);
    QK_NF_DBG("flow_def_name %s", text);
    bounded_name(text, m->flow_def_master_name, sizeof m->flow_def_master_name);
    QK_NF_DBG("flow_def_master_name %s", text);
    bounded_name(text, m->flow_def_template_name, sizeof m->flow_def_template_name);
    QK_NF_DBG("flow_def_template_name %s", text);
    bounded_name(text, m->flow_exporter_name, sizeof m->flow_exporter_name);
    QK_NF_DBG("flow_exporter_name %s", text);
    bounded_name(text, m->flow_sampler_name, sizeof m->flow_sampler_name);
    QK_NF_DBG("flow_sampler_name %s", text);
    QK_NF_DBG("template_id %u", (unsigned)m->template_id);
    QK_NF_DBG("exporter_version %u", (unsigned)m->exporter_version);
    QK_NF_DBG("data template timeout %u", m->data_template_timeout);
}

void qk_nf_flow_mon_attributes_print(const qk_flow_mon_attributes_t *a)
{
    if (!a)
        return;
    char text[QK_NF_NAME_LEN];
    bounded_name(text, a->flow_mon_name, sizeof a->flow_mon_name);
    QK_NF_DBG("flow_mon_name %s", text);
    QK_NF_DBG("cache_active_timer %u", a->cache_active_timer);
    QK_NF_DBG("cache_inactive_timer %u", a->cache_inactive_timer);
    QK_NF_DBG("cache_permanent_timer %u", a->cache_permanent_timer);
}

void qk_nf_flow_def_master_print(const flow_def_master_st *m)
{
    if (!m)
        return;
    char text[QK_NF_NAME_LEN];
    QK_NF_DBG("FLOW_DEF_MASTER");
    bounded_name(text, m->client_name, sizeof m->client_name);
    QK_NF_DBG("Client: %s", text);
    bounded_name(text, m->name, sizeof m->name);
    QK_NF_DBG("Name: %s", text);
    bounded_name(text, m->desc, sizeof m->desc);
    QK_NF_DBG("Desc: %s", text);
}

void qk_nf_flow_def_template_print(const flow_def_template_st *t)
{
    if (!t)
        return;
    // Only the list addresses are traced; the lists themselves are not followed.
    QK_NF_DBG("internal_fileds = %p", (void *)t->internal_fields);
    QK_NF_DBG("propagated_alts = %p", (void *)t->propagated_alts);
    QK_NF_DBG("alts = %p", (void *)t->alts);
}

void qk_nf_flow_def_print(const flow_def_st *) {}
