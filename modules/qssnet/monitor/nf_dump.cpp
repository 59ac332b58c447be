// NetFlow's dumps of the call interface, written line by line into the data
// path's log ring (module 2, level 0x10) and, with the host-log switch on,
// to the host log: a port's policy with its monitors (294), a packet store
// (295), a port's caches with their records (296). Each runs under the
// NetFlow call lock, so no configuration call frees what it reads.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "monitor/qk_netflow.h"
#include "monitor/qk_nf_pak_store.h"
#include "platform/qk_platform_vmk.h"
#include "qk_assert.h"

namespace {

enum : uint32_t { DUMP_MODULE = 2, DUMP_LEVEL = 0x10 };

// Holds the NetFlow call lock for a scope, so each early return of an op releases it. Copying is
// barred because a copy would unlock a second time.
struct call_guard {
    call_guard() { qk_nf_call_lock(); }
    ~call_guard() { qk_nf_call_unlock(); }
    call_guard(const call_guard &) = delete;
    call_guard &operator=(const call_guard &) = delete;
};

// One dump line: into the log ring ending in "\n", to the host log ending
// in two (no rate limit).
void dump(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so text beyond 511 characters is cut. The finished line is handed
// on as an argument of "%s", which keeps a percent sign in a monitor's name or description from
// being read as a conversion.
void dump(const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    qk_log_print(DUMP_MODULE, DUMP_LEVEL, "%s\n", line);
    if (qk_debug_log_file)
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "%s\n\n", line);
}

const char *direction_name(uint32_t d)
{
    return d == 0 ? "INPUT" : d == 1 ? "OUTPUT" : "INVALID";
}
const char *traffic_name(uint32_t t)
{
    // Indexed by the traffic number, so the order of the names matters; a number past the end
    // gives the same text as 0.
    static const char *const names[] = {"INVALID", "IPV4", "IPV6", "MPLS", "L2"};
    return t < std::size(names) ? names[t] : "INVALID";
}

// --- One record as padded columns (the cache dump's record display) ------

uint32_t width_by_size(uint32_t size)
{
    switch (size) {
    case 1:
        return 3;
    case 2:
        return 5;
    case 3:
        return 8;
    case 4:
        return 10;
    case 8:
        return 20;
    default:
        return 0;
    }
}

// The ids whose values are shown as plain decimal numbers. The column width and the value's text
// both ask here, so an id added to the list changes the two together.
bool decimal_id(uint32_t id)
{
    static const uint32_t ids[] = {2, 3, 5, 12, 14, 28, 111, 112, 157, 158, 159, 160, 174, 175, 177};
    for (uint32_t i : ids)
        if (i == id)
            return true;
    return false;
}

// Columns of a hex dump of n bytes: "0x", two digits a byte, and " 0x" before each further group
// of four. Six bytes give 2 + 12 + 3 = 17, as in "0x01020304 0x0506".
uint32_t dump_width(uint32_t n)
{
    return n ? 2 + 2 * n + 3 * ((n - 1) / 4) : 2;
}

// The width must suit the text that flow_field_value_to_string makes for the same id, so a change
// to one calls for a look at the other. Id 0 is refused with an assertion and a width of 0.
uint32_t flow_field_get_display_width(uint32_t id, uint32_t size)
{
    if (id == 0) {
        QK_ASSERT_AS(id != 0, "flow_field", __func__);
        QK_NF_API_LOG(0x80, "NFFLOWAPI_INTERNAL_ERR %s/%d: QK_ASSERT FAILURE", __func__, __LINE__);
        return 0;
    }
    if (id == 1)
        return dump_width(size);
    if (decimal_id(id))
        return width_by_size(size);
    switch (id) {
    case 22:
    case 23:
        // Three groups of four hex digits and two dots.
        return 14;
    case 25:
    case 125:
        return size == 8 ? 19 : dump_width(size);
    case 74:
    case 77:
        // The longest dotted address, four numbers of three digits and three dots.
        return 15;
    case 133:
    case 134:
        return 10;
    case 139:
        // The length of "Invalid", the longest of the three texts.
        return 7;
    default:
        return 15;
    }
}

// Reads a big-endian number: the bytes 01 02 give 258. A size outside the listed ones gives 0,
// which the caller cannot tell from a real zero.
uint64_t be(const uint8_t *v, uint32_t size)
{
    if (size != 1 && size != 2 && size != 3 && size != 4 && size != 8)
        return 0;
    uint64_t x = 0;
    for (uint32_t i = 0; i < size; i++)
        x = x << 8 | v[i];
    return x;
}
// Takes the first four bytes and fills a shorter value with zeros at its end, so the bytes 01 02
// give 0x01020000, or 16908288, where be() gives 258. The two are not interchangeable for short
// fields.
uint32_t be_first4(const uint8_t *v, uint32_t size)
{
    uint8_t b[4] = {};
    memcpy(b, v, size < 4 ? size : 4);
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

// The rendering cut to min(width + 1, size) bytes: the complete length + 1.
uint32_t put(char *out, uint32_t size, uint32_t width, const char *text)
{
    uint32_t room = width + 1 < size ? width + 1 : size;
    size_t n = strlen(text);
    if (room) {
        size_t k = n < room - 1 ? n : room - 1;
        memcpy(out, text, k);
        out[k] = '\0';
    }
    return (uint32_t)n + 1;
}

// Turns one value into text by its field id. Returns the full text length plus one, or 0 when
// there is nothing to show: a missing argument, id 0, or a hex field of a size without a format.
// Most ids build their text in t and leave the cutting to put(); id 1 writes straight into out and
// may leave several pieces there, each ended by a zero byte, for flow_field_value_join to take
// apart.
uint32_t flow_field_value_to_string(uint32_t id, char *out, uint32_t size, uint32_t width, const uint8_t *v,
                                    uint32_t vsize)
{
    if (!out || !size || !v || !vsize)
        return 0;
    if (id == 0) {
        QK_ASSERT_AS(id != 0, "flow_field", __func__);
        QK_NF_API_LOG(0x80, "NFFLOWAPI_INTERNAL_ERR %s/%d: QK_ASSERT FAILURE", __func__, __LINE__);
        return 0;
    }
    char t[64];
    // This id is in the decimal list as well, so it must be tested first; bits 56 and 57 of its
    // value are cleared before printing.
    if (id == 177) {
        snprintf(t, sizeof t, "%llu", (unsigned long long)(be(v, vsize) & 0xfcffffffffffffffull));
    } else if (decimal_id(id)) {
        if (id == 174 || id == 175)
            snprintf(t, sizeof t, "%lu", (unsigned long)be_first4(v, vsize));
        else
            snprintf(t, sizeof t, "%llu", (unsigned long long)be(v, vsize));
    } else if (id == 22 || id == 23) {
        uint8_t m[6] = {};
        memcpy(m, v, vsize < 6 ? vsize : 6);
        snprintf(t, sizeof t, "%04X.%04X.%04X", m[0] << 8 | m[1], m[2] << 8 | m[3], m[4] << 8 | m[5]);
    } else if (id == 25 || id == 125) {
        uint64_t x = be(v, vsize);
        if (vsize == 1)
            snprintf(t, sizeof t, "0x%02X", (unsigned)x);
        else if (vsize == 2)
            snprintf(t, sizeof t, "0x%04X", (unsigned)x);
        else if (vsize == 4)
            snprintf(t, sizeof t, "0x%08X", (unsigned)x);
        else if (vsize == 8)
            snprintf(t, sizeof t, "0x%08X%08X", (unsigned)(x >> 32), (unsigned)x);
        else
            return 0;
    } else if (id == 74 || id == 77) {
        uint8_t a[4] = {};
        memcpy(a, v, vsize < 4 ? vsize : 4);
        snprintf(t, sizeof t, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    } else if (id == 133 || id == 134) {
        snprintf(t, sizeof t, "%d", (int32_t)be_first4(v, vsize));
    } else if (id == 139) {
        snprintf(t, sizeof t, "%s", v[0] == 0 ? "Input" : v[0] == 1 ? "Output" : "Invalid");
    } else if (id == 1) {
        // "0x" and two digits a byte; a new group of four goes on with
        // " 0x" while more than 10 columns remain, else a new piece.
        uint32_t at = 0, col = 0;
        for (uint32_t i = 0; i < vsize; i++) {
            // Two digits and the terminating zero need three free bytes, so the dump stops early
            // when fewer are left.
            if (size - at <= 2)
                break;
            if (i == 0 || i % 4 == 0) {
                // A further group takes 11 columns, three for " 0x" and eight for its digits,
                // hence more than 10. With width 20 and eight bytes, the first group fills 10
                // columns, 10 remain, and the second group starts a new piece. With width 22, 12
                // remain and both share one piece.
                if (i && width > col && width - col > 10 && size - at > 3) {
                    memcpy(out + at, " 0x", 3);
                    at += 3;
                    col += 3;
                } else {
                    if (i)
                        out[at++] = '\0';
                    if (size - at <= 2)
                        break;
                    out[at++] = '0';
                    out[at++] = 'x';
                    col = 2;
                }
            }
            if (size - at <= 2)
                break;
            snprintf(out + at, 3, "%02X", v[i]);
            at += 2;
            col += 2;
        }
        out[at < size ? at : size - 1] = '\0';
        // The zero bytes between pieces are counted in, so the join can find the end of the last
        // piece.
        return at + 1;
    } else {
        // Right-aligned in the 15 columns that flow_field_get_display_width gives to an id without
        // its own case.
        snprintf(t, sizeof t, "%15u", be_first4(v, vsize));
        return put(out, size < 16 ? size : 16, width, t);
    }
    return put(out, size, width, t);
}

// The pieces joined by the separator into out (piece + 1 bytes), each at
// most width characters.
uint32_t flow_field_value_join(char *out, const char *sep, uint32_t piece, uint32_t width, const flow_def_field *f,
                               const uint8_t *value)
{
    char scratch[256] = {};
    uint32_t room = piece < sizeof scratch ? piece : (uint32_t)sizeof scratch;
    uint32_t n = flow_field_value_to_string(f->id, scratch, room, width, value, f->size);
    if (!n)
        return 0;
    const size_t cap = (size_t)piece + 1, slen = strlen(sep);
    // The renderer may report more than it stored, so the end is held within the scratch buffer.
    uint32_t used = n - 1 < room ? n - 1 : room - 1;
    size_t o = 0;
    for (uint32_t at = 0; at < used && scratch[at];) {
        size_t len = strnlen(scratch + at, used - at);
        if (o) {
            if (o + slen >= cap)
                break;
            memcpy(out + o, sep, slen);
            o += slen;
        }
        size_t take = len < width ? len : width;
        if (o + take >= cap)
            take = cap - 1 - o;
        memcpy(out + o, scratch + at, take);
        o += take;
        // Steps over the piece and the zero byte that ended it.
        at += (uint32_t)len + 1;
    }
    out[o] = '\0';
    return n;
}

// Shows one field of a record in a column one wider than its display width, padded on the right.
// The buffer of w + 2 bytes is the piece of w + 1 plus the terminator the join asks for. Returns
// 0, or 1 without memory, 2 for a mode other than 3 and 8 when the value gave no text.
uint32_t flow_def_show_flow_field(const flow_def_field *f, uint32_t mode, const uint8_t *record, const char *prefix)
{
    uint32_t w = flow_field_get_display_width(f->id, f->size);
    auto *buf = static_cast<char *>(QK_NF_ALLOC(w + 2));
    if (!buf)
        return 1;
    memset(buf, 0, w + 2);
    if (mode != 3) {
        QK_NF_FREE(buf);
        return 2;
    }
    uint32_t n = flow_field_value_join(buf, " ", w + 1, w + 1, f, record + f->offset);
    if (n)
        dump("%s%-*s", prefix, (int)(w + 1), buf);
    QK_NF_FREE(buf);
    return n ? 0 : 8;
}

// The cache walk's record display: the fields of one record as columns
// (keys, non-keys, internal), one dump line a field, then "\n".
struct show_ctx {
    const flow_def *def;
};
// Called by fnf_cache_walk for an entry, with a show_ctx as context. Field offsets count from the
// start of the entry, header included, so the entry's address is the base. The list is gone
// through once for each kind, which orders the columns by type whatever their order in the list;
// fields of another type are not shown.
uint32_t fnf_mon_flow_def_show_flow(void *context, qk_fnf_cache_entry *e)
{
    auto *c = static_cast<show_ctx *>(context);
    if (!c || !c->def || !e || !c->def->field_list)
        return 1;
    const uint8_t *record = reinterpret_cast<const uint8_t *>(e);
    bool first = true;
    const flow_def_field_list *l = c->def->field_list;
    for (uint32_t kind = 1; kind <= 3; kind++)
        for (uint32_t i = 0; i < l->count; i++) {
            const flow_def_field *f = l->fields[i];
            if (!f || f->type != kind)
                continue;
            // Tested before the value is read, so a field beyond the record ends the display
            // instead of reading past the entry.
            if (f->offset + f->size > c->def->record_size)
                return 1;
            if (flow_def_show_flow_field(f, 3, record, first ? "" : "  ") != 0)
                return 1;
            first = false;
        }
    dump("\n");
    return 0;
}

// --- Monitors, caches, policies ------------------------------------------

uint32_t qk_nf_dump_cache_config(qk_fnf_cache *c)
{
    if (!c) {
        dump("  Cache not created");
        return 0;
    }
    int64_t active = 0;
    uint64_t added = 0, packets = 0, not_added = 0, no_free = 0, collisions = 0, aged[QKNF_AGE_REASONS] = {};
    for (uint32_t i = 0; i < c->cpus; i++) {
        const qk_fnf_cache_cpu_stats &s = c->stats[i];
        active += __atomic_load_n(&s.active_flows, __ATOMIC_RELAXED);
        added += __atomic_load_n(&s.flows_added, __ATOMIC_RELAXED);
        packets += __atomic_load_n(&s.packets_added, __ATOMIC_RELAXED);
        not_added += __atomic_load_n(&s.flows_not_added, __ATOMIC_RELAXED);
        no_free += __atomic_load_n(&s.free_failures, __ATOMIC_RELAXED);
        collisions += __atomic_load_n(&s.hash_collisions, __ATOMIC_RELAXED);
        for (uint32_t r = 0; r < QKNF_AGE_REASONS; r++)
            aged[r] += __atomic_load_n(&s.aged[r], __ATOMIC_RELAXED);
    }
    dump("  Cache Control:");
    dump("    Hash Size:         %d", (int)c->hash_size);
    dump("    Hash Mask:         %d", (int)c->hash_mask);
    dump("    Hash Mask Bits:    %d", (int)c->hash_mask_bits);
    dump("  Cache Config:");
    dump("    Key Entry Size:    %d", (int)c->key_size);
    dump("    Total Entry Size:  %d", (int)c->entry_size);
    dump("    Free flows mark:   %d", (int)c->free_flows_mark);
    dump("    Being deleted:     %d", (int)c->being_deleted);
    dump("  Cache Optimization:");
    dump("    Create time offset:%d", (int)c->create_time_offset);
    dump("    Update time offset:%d", (int)c->update_time_offset);
    dump("  Cache Stats:");
    dump("    Flows added:       %lld", (long long)added);
    dump("    Packets added:     %lld", (long long)packets);
    dump("    No Flows Created:  %lld", (long long)not_added);
    dump("    No Flows Free:     %lld", (long long)no_free);
    dump("    Hash Collision:    %lld", (long long)collisions);
    dump("    Active Flows:      %lld", (long long)active);
    dump(" Ager Stats:");
    // Pairs each label with its index into aged[], in the order of printing and not of the index.
    // The highest index used is 8, so QKNF_AGE_REASONS has to be at least 9.
    static const struct {
        const char *label;
        uint32_t reason;
    } ager[] = {{"Active   ", 2},    {"Inctive  ", 1}, {"Events   ", 3}, {"Watermark", 0}, {"Emergency", 4},
                {"Permanent", 5},    {"Immediate", 6}, {"Session  ", 7}, {"Fast     ", 8}};
    for (const auto &a : ager)
        dump("    %s          %lld", a.label, (long long)aged[a.reason]);
    return 0;
}

// The cache block under its own trace; no dump of this data path calls it.
[[maybe_unused]] uint32_t qk_nf_dump_cache_data(qk_fnf_cache *c)
{
    QK_NF_API_LOG(0x10, "%s", __func__);
    return qk_nf_dump_cache_config(c);
}

uint32_t qk_nf_dump_monitor(const qk_nf_mont_t *m)
{
    if (!m) {
        qk_log_print(DUMP_MODULE, DUMP_LEVEL, "Monitor missing, could not be shown.");
        if (qk_debug_log_file)
            vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "Monitor missing, could not be shown.\n");
        return 3;
    }
    dump("Flow Monitor %s:", m->name);
    dump("  Description:       %s", m->description);
    dump("  Monitor ID:        %d", (int)m->monitor_id);
    if (m->malformed_packets)
        dump("  Malformed packets: %lu", (unsigned long)m->malformed_packets);
    dump("  Cache:");
    dump("    Type:              normal");
    // The null test comes first because the second one is handed the cache. The settings are
    // printed in all three states, also for a cache being deleted, which op_dump_cache leaves out.
    dump("    Status:            %s", !m->cache                          ? "not allocated"
                                      : fnf_cache_is_being_deleted(m->cache) ? "being deleted"
                                                                             : "allocated");
    qk_nf_dump_cache_config(m->cache);
    dump("Applied config:");
    // Lists the places where this monitor is applied, so a dump started for one port can name
    // others too.
    for (const qk_nf_link *l = m->applied_cfg_list.head; l; l = l->next) {
        auto *a = static_cast<const qk_nf_applied_cfg_t *>(l->data);
        dump("  LTL:            %d", (int)a->ltl);
        dump("  FNF monitor:    %s", a->monitor ? a->monitor->name : "NULL");
        dump("        direction:%s", direction_name(a->direction));
        dump("        traffic:%s", traffic_name(a->traffic));
    }
    return 0;
}

// The eight direction and traffic pairs of a port's record; each applied
// slot's monitor to show.
template <class F> void each_slot(qk_nf_port_policy_t *rec, uint32_t ltl, F show)
{
    // Traffic starts at 1 because 0 is the invalid kind. The line with the count is printed for
    // each pair, even when nothing is applied.
    for (uint32_t dir = 0; dir < 2; dir++)
        for (uint32_t t = 1; t <= 4; t++) {
            uint8_t *count = qk_nf_get_policy_count(rec, dir, t);
            qk_nf_applied_cfg_t **cfg = qk_nf_get_policy_cfg(rec, dir, t);
            // The acquire load keeps the reads of the slot's configuration below from moving ahead
            // of the read of its count. A missing count is taken as 0, which skips the slot.
            uint8_t n = count ? __atomic_load_n(count, __ATOMIC_ACQUIRE) : 0;
            dump("Port %d has %d monitors for dir %s traffic %s", (int)ltl, (int)n, direction_name(dir),
                 traffic_name(t));
            // Only the first configuration of a slot is passed to show, whatever the count printed
            // above. A monitor applied to several pairs is shown once for each of them.
            if (n && cfg && *cfg && (*cfg)[0].monitor)
                show((*cfg)[0].monitor);
        }
}

uint32_t op_dump_policy(uint32_t ltl, void *)
{
    call_guard g;
    QK_NF_API_LOG(0x10, "%s", "qk_nf_dump_nf_policy");
    // The range is checked before qk_nf_policy is given the number. The refusal goes to the API
    // log and not into the dump.
    if (ltl >= QK_NF_POLICY_LTLS) {
        QK_NF_API_LOG(0x80, "NFFLOWAPI_INTERNAL_ERR %s: Could not get policy for LTL %d.", "qk_nf_dump_nf_policy", ltl);
        return 1;
    }
    // Configuration table 0, whatever the lookup table.
    each_slot(qk_nf_policy(0, ltl), ltl, [](const qk_nf_mont_t *m) { qk_nf_dump_monitor(m); });
    return 0;
}

uint32_t op_dump_cache(uint32_t ltl, void *)
{
    call_guard g;
    QK_NF_API_LOG(0x10, "%s: Print the cache", "qk_nf_dump_cache");
    // Copied once, so the value checked is the one used for both the heading and the policy
    // lookup.
    uint32_t table = qk_nf_lookup_table;
    if (table > 3) {
        QK_NF_API_LOG(0x80, "NFFLOWAPI_INTERNAL_ERR %s: Invalid table_id %d", "qk_nf_dump_cache", table);
        return 1;
    }
    dump("Printing config for table_id %d LTL %d", (int)table, (int)ltl);
    if (ltl >= QK_NF_POLICY_LTLS) {
        QK_NF_API_LOG(0x80, "NFFLOWAPI_INTERNAL_ERR %s: Could not get policy for LTL %d.", "qk_nf_dump_cache", ltl);
        return 1;
    }
    each_slot(qk_nf_policy(table, ltl), ltl, [](const qk_nf_mont_t *m) {
        qk_fnf_cache *c = m->cache;
        if (!c) {
            dump("Cache does not exist");
        } else if (fnf_cache_is_being_deleted(c)) {
            dump("Cache is being deleted");
        } else {
            qk_nf_dump_cache_config(c);
            dump("\n");
            // The context lives on this stack frame, which is enough as the walk uses it only
            // until it returns.
            show_ctx ctx{m->def};
            fnf_cache_walk(c, &ctx, fnf_mon_flow_def_show_flow);
        }
    });
    return 0;
}

uint32_t qk_nf_dump_pak_client(const pak_client_t *c)
{
    if (!c) {
        dump("Pak Store not created");
        return 1;
    }
    dump("Pak Store for Client: %s", c->name);
    dump("   Block Size:          %d", (int)c->element_size);
    dump("   Central Info. ID:    %d", (int)c->store->current);
    dump("   Central Info. KEY:   %d", (int)c->store->key);
    dump("   Central Info. #cln:  %d", (int)c->store->client_count);
    char line[256] = {};
    size_t at = 0;
    for (uint32_t i = 0; i < QK_NF_PAK_SLOTS && at < sizeof line - 1; i++) {
        int n = snprintf(line + at, sizeof line - at, "Use%d[%d] ", (int)i, (int)c->valid[i]);
        // Moves on by the characters written: "Use0[1] " takes the position from 0 to 8. On an
        // error or a cut text the position jumps to the last byte, which ends the loop and leaves
        // the line terminated.
        at = n < 0 || (size_t)n >= sizeof line - at ? sizeof line - 1 : at + (size_t)n;
    }
    dump("   In Use:              %s", line);
    return 0;
}

// An unknown key is an answer and not a failure: it prints one line and returns 0. Otherwise the
// store's slots come first, unused ones included, and then each client linked to it.
uint32_t op_dump_pak_store(uint32_t key, void *)
{
    call_guard g;
    QK_NF_API_LOG(0x10, "%s", "FNF Packet Storage:");
    dump("FNF Packet Storage:");
    pak_info_t *info = nullptr;
    if (qk_nf_pak_store_list_lookup(key, &info) != 0 || !info) {
        dump("  System is not in use");
        return 0;
    }
    dump("  Pak Store:        %p", (void *)info);
    dump("  Pak ID:           %d", (int)info->current);
    dump("  #Clients:         %d", (int)info->client_count);
    for (const pak_slot_t &s : info->slots) {
        dump("  ID:               %d", (int)s.id);
        dump("  Pak Store:        %p", (void *)s.store);
        dump("  Pak Ref:          %p", (void *)s.holder);
        dump("\n");
    }
    for (qk_nf_link *l = info->clients.head; l; l = l->next)
        qk_nf_dump_pak_client(static_cast<const pak_client_t *>(l->data));
    return 0;
}

// Registration and removal both take this one table, so a row added here is covered by the two
// functions below.
const qk_dpa_op_impl qk_nf_dump_ops[] = {
    {294, "qk_nf_dump_nf_policy", nullptr, op_dump_policy, nullptr, nullptr, 0, 0},
    {295, "qk_nf_dump_pak_store", nullptr, op_dump_pak_store, nullptr, nullptr, 0, 0},
    {296, "qk_nf_dump_cache", nullptr, op_dump_cache, nullptr, nullptr, 0, 0},
};

}  // namespace

// Returns 0 when the rows are registered and 1 on any error, whatever code the registry gave.
uint32_t qk_nf_dump_rows_init(void)
{
    return qk_dpa_op_register(qk_nf_dump_ops, std::size(qk_nf_dump_ops)) == 0 ? 0 : 1;
}

void qk_nf_dump_rows_exit(void)
{
    qk_dpa_op_unregister(qk_nf_dump_ops, std::size(qk_nf_dump_ops));
}
