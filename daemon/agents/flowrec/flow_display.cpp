// Flow records as text: the display routines by display type, the table
// header and underline, table and comma-separated rows, and the record form.
#include "flow_display.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "agents/port/qk_portagent.h"
#include "flow_field.h"
#include "if_index.h"
#include "if_name.h"
#include "qk_nf_heap.h"

namespace {

// Turns flow records into text for a terminal or a comma-separated listing. A caller picks a
// format; the code walks the definition's fields as keys, then non-keys, then internal ones, and
// each value goes through flow_field_value_to_string to a routine chosen by the field's display
// type. The rows are built in the caller's buffer at a running position, while headers are printed
// to standard output or returned on the heap. Column widths come from one function,
// flow_def_field_table_width, so header, underline and rows line up. The automatic format measures
// the header against the screen width and falls back to the record form when it is wider.
inline constexpr uint32_t SCREEN_WIDTH = 80, FIELD_VXLAN = 177, LVETH_KIND = 27, CSV_SIZE = 1024, CSV_NAME = 50;

// A display routine: (out, size, width, value, field size) -> characters
// needed plus 1, 0 when nothing is shown.
using display_fn = uint32_t (*)(char *, uint32_t, uint32_t, const uint8_t *, uint32_t);

// Joins the bytes with the first one most significant: 01 02 gives 0x0102, which is 258. A size
// other than 1, 2, 3, 4 or 8 yields 0, so such a field is shown as a zero by the decimal routines.
uint64_t be_value(const uint8_t *v, uint32_t size)
{
    if (size != 1 && size != 2 && size != 3 && size != 4 && size != 8)
        return 0;
    uint64_t x = 0;
    for (uint32_t i = 0; i < size; i++)
        x = x << 8 | v[i];
    return x;
}

// Writes text cut to min(size, width + 1) bytes with its terminator.
uint32_t put_text(char *out, uint32_t size, uint32_t width, const char *text)
{
    uint32_t room = size < width + 1 ? size : width + 1;
    if (room)
        snprintf(out, room, "%s", text);
    // The result is the length of the whole text plus 1, even when the copy was cut. With width 5,
    // "Forward" is stored as "Forwa" and 8 is returned, so callers must clamp the count before
    // using it as an end offset.
    return (uint32_t)strlen(text) + 1;
}

uint32_t flow_field_display_dec(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t fsize)
{
    // The largest 64-bit value has 20 digits, so 24 bytes hold it and its terminator.
    char t[24];
    snprintf(t, sizeof t, "%llu", (unsigned long long)be_value(v, fsize));
    return put_text(out, size, width, t);
}

uint32_t flow_field_display_decx8(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t fsize)
{
    char t[24];
    // The product is taken in 64 bits and wraps modulo 2 to the 64th for values of 2 to the 61st
    // and above.
    snprintf(t, sizeof t, "%llu", (unsigned long long)(be_value(v, fsize) * 8));
    return put_text(out, size, width, t);
}

uint32_t flow_field_display_dec_vxlan(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t fsize)
{
    // The mask clears bits 56 and 57, the two lowest bits of the first byte in the record. Bytes
    // 03 00 00 00 00 00 00 2A are therefore shown as 42. A field that is not eight bytes long is
    // shown as 0.
    uint64_t x = fsize == 8 ? be_value(v, 8) & ~(3ull << 56) : 0;
    char t[24];
    snprintf(t, sizeof t, "%llu", (unsigned long long)x);
    return put_text(out, size, width, t);
}

uint32_t flow_field_display_hex(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t fsize)
{
    char t[24];
    uint64_t x = be_value(v, fsize);
    switch (fsize) {
    case 1:
        snprintf(t, sizeof t, "0x%02X", (unsigned)x);
        break;
    case 2:
        snprintf(t, sizeof t, "0x%04X", (unsigned)x);
        break;
    case 4:
        snprintf(t, sizeof t, "0x%08X", (unsigned)x);
        break;
    case 8:
        // The value is printed as two 32-bit halves, each padded to eight digits, so the text has
        // 16 digits whatever the value. Sizes without a case, 3 among them, show nothing and
        // return 0.
        snprintf(t, sizeof t, "0x%08X%08X", (unsigned)(x >> 32), (unsigned)(x & 0xffffffffu));
        break;
    default:
        return 0;
    }
    return put_text(out, size, width, t);
}

// "0x" and two digits a byte; after each four bytes the segment goes on
// with " 0x" while more than 10 columns of the width remain, else a new
// NUL-separated segment starts.
uint32_t flow_field_display_chunk(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t fsize)
{
    // The smallest output is "0x" and its terminator, three bytes. This check also keeps the later
    // size - at subtractions from wrapping.
    if (size < 3)
        return 0;
    static const char digits[] = "0123456789ABCDEF";
    uint32_t at = 0, seg = 0;
    out[at++] = '0';
    out[at++] = 'x';
    seg = 2;
    for (uint32_t i = 0; i < fsize; i++) {
        // Two digits and the final terminator must still fit; otherwise the text ends at the last
        // whole byte.
        if (size - at < 3)
            break;
        out[at++] = digits[v[i] >> 4];
        out[at++] = digits[v[i] & 15];
        seg += 2;
        // A group is "0x" and eight digits, 10 columns, and a following group adds 11 with its
        // space. seg is thus 10, 21, 32 and so on at the group ends, where seg + 1 divides by 11.
        // The check on i keeps a bare "0x" from trailing after the last byte.
        if ((seg + 1) % 11 == 0 && i + 1 < fsize) {
            // Another group needs 11 more columns. Eight bytes at width 21 give "0x01020304
            // 0x05060708" in one segment (21 - 10 is 11), while at width 20 they give two
            // segments. Testing width > seg first keeps the unsigned difference from wrapping.
            if (width > seg && width - seg > 10) {
                if (size - at < 4)
                    break;
                memcpy(out + at, " 0x", 3);
                at += 3;
                seg += 3;
            } else {
                if (size - at < 4)
                    break;
                out[at++] = '\0';
                out[at++] = '0';
                out[at++] = 'x';
                seg = 2;
            }
        }
    }
    out[at] = '\0';
    // The count covers the NUL separators too, so the caller can find the later segments behind
    // the first terminator.
    return at + 1;
}

uint32_t flow_field_display_mac(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t fsize)
{
    // A field shorter than six bytes fills the front and leaves the rest zero, so the text has
    // three groups of four digits in every case.
    uint8_t m[6] = {};
    memcpy(m, v, fsize < 6 ? fsize : 6);
    char t[16];
    snprintf(t, sizeof t, "%04X.%04X.%04X", (unsigned)(m[0] << 8 | m[1]), (unsigned)(m[2] << 8 | m[3]),
             (unsigned)(m[4] << 8 | m[5]));
    return put_text(out, size, width, t);
}

uint32_t flow_field_display_mpls_label_dec(char *out, uint32_t size, uint32_t width, const uint8_t *v,
                                           uint32_t fsize)
{
    uint8_t b[3] = {};
    memcpy(b, v, fsize < 3 ? fsize : 3);
    char t[16];
    // The three bytes are printed as one 24-bit number, right-aligned in eight columns: 00 01 00
    // gives 256 after five spaces. Missing bytes count as zero at the low end.
    snprintf(t, sizeof t, "%8d", (int)(b[0] << 16 | b[1] << 8 | b[2]));
    return put_text(out, size, width, t);
}

uint32_t flow_field_display_ip_mask(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t)
{
    char t[8];
    snprintf(t, sizeof t, "/%u", (unsigned)v[0]);
    return put_text(out, size, width, t);
}

uint32_t flow_field_display_ipv4_addr(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t fsize)
{
    uint8_t a[4] = {};
    memcpy(a, v, fsize < 4 ? fsize : 4);
    char t[16];
    snprintf(t, sizeof t, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return put_text(out, size, width, t);
}

uint32_t flow_field_display_ipv6_addr(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t fsize)
{
    uint8_t a[16] = {};
    memcpy(a, v, fsize < 16 ? fsize : 16);
    char t[48];
    // The first twelve bytes appear as six hex groups and the last four as dotted decimal, with no
    // shortening of zero groups. The longest text is 30 + 15 characters, which fits the 48 bytes
    // with its terminator.
    snprintf(t, sizeof t, "%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%d.%d.%d.%d", a[0], a[1], a[2],
             a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
    return put_text(out, size, width, t);
}

// The three reason tables are indexed by the low six bits of the status byte, so the order of
// their entries is part of the mapping. An entry added in the middle would rename all those after
// it.
const char *const FWD_FORWARD[] = {"Forward", "Forward: fragmented", "Forward: not fragmented"};
const char *const FWD_DROP[] = {"Drop",
                                "Drop: ACL deny",
                                "Drop: ACL",
                                "Drop: Unroutable",
                                "Drop: Adjacency",
                                "Drop: Fragment not allowed",
                                "Drop: Bad checksum",
                                "Drop: Bad total length",
                                "Drop: Bad header length",
                                "Drop: TTL",
                                "Drop: Policer",
                                "Drop: WRED",
                                "Drop: RPF",
                                "Drop: Local destination",
                                "Drop: Bad output interface",
                                "Drop: Hardware"};
const char *const FWD_CONSUME[] = {"Consume", "Consume: Punt adjacency", "Consume: Incomplete adjacency",
                                   "Consume: Local destination"};
static_assert(std::size(FWD_FORWARD) == 3 && std::size(FWD_DROP) == 16 && std::size(FWD_CONSUME) == 4);

uint32_t flow_field_display_fwd_status(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t)
{
    // The top two bits choose the table and the low six the reason. 0x89 splits into status 2 and
    // reason 9, which is "Drop: TTL"; 0x90 has reason 16, past the end of that table, and gives
    // "Drop: Unrecognised info". Status 0 stays "Unknown".
    uint32_t status = v[0] >> 6, reason = v[0] & 0x3f;
    const char *t = "Unknown";
    if (status == 1)
        t = reason < std::size(FWD_FORWARD) ? FWD_FORWARD[reason] : "Forward: Unrecognised info";
    else if (status == 2)
        t = reason < std::size(FWD_DROP) ? FWD_DROP[reason] : "Drop: Unrecognised info";
    else if (status == 3)
        t = reason < std::size(FWD_CONSUME) ? FWD_CONSUME[reason] : "Consume: Unrecognised info";
    return put_text(out, size, width, t);
}

// A big-endian index of up to four bytes (a narrower field reads as its own
// bytes only).
uint32_t flow_field_display_interface(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t fsize)
{
    uint32_t n = fsize < 4 ? fsize : 4, index = 0;
    for (uint32_t i = 0; i < n; i++)
        index = index << 8 | v[i];
    char t[64];
    uint8_t kind = 0;
    // An index with no known type still produces text, because a return of 0 would make the row
    // code fail the whole row.
    if (if_index_get_type(index, &kind) != IF_INDEX_OK) {
        if (debug_config_flags & FLOW_DBG_FAILURE)
            qk_nf_agent_dbgs(1, "%s: Could not get interface type for index: %x, unknown\n", __func__, index);
        return put_text(out, size, width, "Unknown");
    }
    // For this interface kind the index is replaced by the matching veth index, so the name shown
    // is that of the veth. If there is no match, the raw index is shown behind "IFIX", a prefix
    // that flow_def_show_flow_field looks for.
    if (kind == LVETH_KIND) {
        uint32_t veth = 0;
        if (qk_lveth_to_veth_active(index, &veth) != 0) {
            qk_nf_agent_dbgs(0, "%s: Could not obtain veth ifindex for lveth ifindex %u \n", __func__, index);
            snprintf(t, sizeof t, "IFIX%d", (int)index);
            return put_text(out, size, width, t);
        }
        index = veth;
    }
    snprintf_if_index_short(t, sizeof t, index);
    return put_text(out, size, width, t);
}

uint32_t flow_field_display_direction(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t)
{
    return put_text(out, size, width, v[0] == 0 ? "Input" : v[0] == 1 ? "Output" : "Invalid");
}

uint32_t flow_field_display_boolean(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t)
{
    return put_text(out, size, width, v[0] ? "Yes" : "No");
}

uint32_t flow_field_display_string(char *out, uint32_t size, uint32_t width, const uint8_t *v, uint32_t fsize)
{
    // The copy is bounded by the field, the column width and the buffer, whichever is smallest,
    // with one byte kept for the terminator. The field needs no terminator of its own, since
    // strnlen stops within it; at most fsize - 1 characters are shown.
    uint32_t room = fsize;
    if (width + 1 < room)
        room = width + 1;
    if (size < room)
        room = size;
    if (!room)
        return 0;
    uint32_t n = (uint32_t)strnlen(reinterpret_cast<const char *>(v), room - 1);
    memcpy(out, v, n);
    out[n] = '\0';
    return n + 1;
}

uint32_t flow_field_display_default(char *, uint32_t, uint32_t, const uint8_t *, uint32_t)
{
    return 0;
}

// By display type 0 to 21.
const display_fn DISPLAY[] = {
    flow_field_display_default,      flow_field_display_dec,           flow_field_display_dec,
    flow_field_display_dec,          flow_field_display_dec,           flow_field_display_decx8,
    flow_field_display_hex,          flow_field_display_chunk,         flow_field_display_hex,
    flow_field_display_mac,          flow_field_display_mpls_label_dec, flow_field_display_ip_mask,
    flow_field_display_ipv4_addr,    flow_field_display_ipv6_addr,     flow_field_display_fwd_status,
    flow_field_display_interface,    flow_field_display_direction,     flow_field_display_boolean,
    flow_field_display_dec,          flow_field_display_dec,           flow_field_display_string,
    flow_field_display_default,
};
// flow_field_value_to_string indexes the table directly with the display type, so position is
// meaning. The check catches a changed count of entries but not a changed order.
static_assert(std::size(DISPLAY) == FLOW_DISP_NONE + 1);

// Appends text at *pos when it fits whole (with its terminator): 0, or 8
// with *pos unchanged.
int append(char *out, uint32_t size, uint32_t *pos, const char *text)
{
    size_t n = strlen(text);
    // The first test keeps size - *pos from wrapping; the second leaves room for the terminator.
    // With size 10 and *pos 6, three characters fit and four are refused.
    if (*pos >= size || n >= size - *pos)
        return FLOW_STATUS_FAILURE;
    // The terminator is copied but not counted in *pos, so the next piece overwrites it and the
    // buffer is a valid string after each append.
    memcpy(out + *pos, text, n + 1);
    *pos += (uint32_t)n;
    return FLOW_STATUS_SUCCESS;
}

// The fields of a definition in display order: keys, non-keys, internal.
template <class F> void each_field(const flow_def_st *def, F f)
{
    // A missing definition or field list means no calls at all. The callback gets the field and
    // its kind and returns false to end the whole walk, not just the current kind. Header code
    // relies on keys coming first.
    const flow_def_field_list_st *list = def ? def->fields : nullptr;
    if (!list)
        return;
    for (uint32_t kind : {FLOW_DEF_FIELD_KEY, FLOW_DEF_FIELD_NON_KEY, FLOW_DEF_FIELD_INTERNAL})
        for (const flow_def_field_st *fd = flow_def_field_list_walk(list, nullptr, kind); fd;
             fd = flow_def_field_list_walk(list, fd, kind))
            if (!f(fd, kind))
                return;
}

uint32_t row_length(const flow_def_st *def)
{
    uint32_t sum = 0, n = 0;
    each_field(def, [&](const flow_def_field_st *fd, uint32_t) {
        sum += flow_def_field_table_width(fd);
        n++;
        return true;
    });
    // Two spaces go between neighbouring columns and one extra byte holds the line's final newline
    // or terminator. Widths 5 and 8 give 1 + 13 + 2 = 16. The test on n avoids wrapping n - 1 for
    // a definition without fields, where the result is 1.
    return 1 + sum + (n ? 2 * (n - 1) : 0);
}

// The short name as a cell of width w with the field's justification.
void flow_def_get_header_field_string(const flow_def_field_st *fd, char *cell, uint32_t w)
{
    const char *name = flow_field_get_short_name(fd->field_id);
    const char *just = flow_field_get_display_justification(fd->field_id);
    char conv[16];
    // The format string is itself built here: justification "-" and width 8 give "%-8s", and a
    // null justification gives "%8s", which aligns right. cell must hold w + 1 bytes.
    snprintf(conv, sizeof conv, "%%%s%ds", just ? just : "", (int)w);
    snprintf(cell, w + 1, conv, name ? name : "");
}

// Appends up to the line's limit (limit - 1 characters in all).
void line_append(char *line, uint32_t *len, uint32_t limit, const char *text)
{
    // No terminator is written; the caller provides it. Text past the limit is dropped without a
    // sign.
    for (const char *p = text; *p && *len + 1 < limit; p++)
        line[(*len)++] = *p;
}

// The value text of a field: segments joined by single spaces, each at most
// w characters; 0 when the routine shows nothing.
uint32_t value_text(const flow_def_field_st *fd, const uint8_t *record, uint32_t d, uint32_t w, char *text,
                    uint32_t text_size)
{
    char raw[256];
    uint32_t bsize = d + 1 < sizeof raw ? d + 1 : (uint32_t)sizeof raw;
    memset(raw, 0, sizeof raw);
    uint32_t n = flow_field_value_to_string(fd->field_id, raw, bsize, w, record + fd->offset, fd->size);
    if (!n)
        return 0;
    // n may count more than raw holds, because routines report the uncut length. The end is
    // therefore held to the last usable byte of raw before the segments are walked.
    uint32_t end = n - 1 < bsize ? n - 1 : bsize - 1, at = 0;
    text[0] = '\0';
    for (uint32_t s = 0; s < end;) {
        const char *seg = raw + s;
        uint32_t len = (uint32_t)strnlen(seg, end - s);
        if (at && at + 1 < text_size)
            text[at++] = ' ';
        uint32_t take = len < w ? len : w;
        // The piece is shortened so that one byte is left for the terminator.
        if (at + take >= text_size)
            take = at < text_size - 1 ? text_size - 1 - at : 0;
        memcpy(text + at, seg, take);
        at += take;
        text[at] = '\0';
        // Steps over the segment and the NUL that separates it from the next one.
        s += len + 1;
    }
    return n;
}

// One cell of a table or comma-separated row, after its separator.
int flow_def_show_flow_field(const flow_def_field_st *fd, const uint8_t *record, const char *sep, bool table,
                             char *out, uint32_t size, uint32_t *pos)
{
    uint32_t w = flow_def_field_table_width(fd), d = flow_field_get_display_width(fd->field_id, fd->size);
    char text[256];
    if (!value_text(fd, record, d, w, text, sizeof text))
        return FLOW_STATUS_FAILURE;
    // An interface shown by raw index gets a leading star, and at most d characters of its text
    // are kept after it: "IFIX12" with d of 6 becomes "*IFIX12". The second buffer is needed
    // because snprintf must not read and write the same one.
    if (strncmp(text, "IFIX", 4) == 0) {
        char marked[256];
        snprintf(marked, sizeof marked, "*%.*s", (int)d, text);
        snprintf(text, sizeof text, "%s", marked);
    }
    const char *just = flow_field_get_display_justification(fd->field_id);
    char conv[24], cell[320];
    // The doubled percent signs survive this step, so justification "-" and width 8 give "%s%-8s",
    // ready for the separator and the value. The comma-separated form has no width and so no
    // padding.
    if (table)
        snprintf(conv, sizeof conv, "%%s%%%s%ds", just ? just : "", (int)w);
    else
        snprintf(conv, sizeof conv, "%%s%%%ss", just ? just : "");
    snprintf(cell, sizeof cell, conv, sep, text);
    return append(out, size, pos, cell);
}

int flow_def_show_flow_tabular(const flow_def_st *def, const uint8_t *record, bool table, char *out, uint32_t size,
                               uint32_t *pos)
{
    int rc = FLOW_STATUS_SUCCESS;
    bool first = true;
    each_field(def, [&](const flow_def_field_st *fd, uint32_t) {
        rc = flow_def_show_flow_field(fd, record, first ? "" : table ? "  " : ",", table, out, size, pos);
        first = false;
        return rc == FLOW_STATUS_SUCCESS;
    });
    // The line end is added only when each cell went in. After a failure the cells already written
    // stay in the buffer and *pos stands behind the last of them.
    return rc ? rc : append(out, size, pos, "\n");
}

// Each field on a line of its own under its long name; raw bytes wrap into
// further lines under an empty label column.
int flow_def_show_flow_record(const flow_def_st *def, const uint8_t *record, char *out, uint32_t size,
                              uint32_t *pos)
{
    uint32_t longest = 0;
    each_field(def, [&](const flow_def_field_st *fd, uint32_t) {
        const char *n = flow_field_get_long_name(fd->field_id);
        uint32_t len = n ? (uint32_t)strlen(n) : 0;
        longest = len > longest ? len : longest;
        return true;
    });
    // One of the three extra columns takes the colon, so even the longest name is indented by two.
    // A longest name of 10 gives a label column of 13 and leaves 67 of the 80 columns for the
    // value.
    uint32_t col = longest + 3;
    each_field(def, [&](const flow_def_field_st *fd, uint32_t kind) {
        // flow_def_show_field
        uint32_t d = flow_field_get_display_width(fd->field_id, fd->size);
        char label[160];
        const char *n = flow_field_get_long_name(fd->field_id);
        snprintf(label, sizeof label, "%s:", n ? n : "");
        // Keys are told from other fields by case alone. The casts to unsigned char are needed
        // because toupper and tolower are undefined for negative values.
        for (char *p = label; *p; p++)
            *p = (char)(kind == FLOW_DEF_FIELD_KEY ? toupper((unsigned char)*p) : tolower((unsigned char)*p));
        char raw[256];
        memset(raw, 0, sizeof raw);
        uint32_t width = SCREEN_WIDTH > col ? SCREEN_WIDTH - col : 1;
        uint32_t bsize = d + 1 < sizeof raw ? d + 1 : (uint32_t)sizeof raw;
        uint32_t got = flow_field_value_to_string(fd->field_id, raw, bsize, width, record + fd->offset, fd->size);
        uint32_t end = got ? (got - 1 < bsize ? got - 1 : bsize - 1) : 0;
        bool first = true;
        // The test on first makes the body run once even when the value has no text, so a field
        // with nothing to show still gets its labelled line.
        for (uint32_t s = 0; first || s < end; first = false) {
            const char *seg = raw + s;
            uint32_t len = s < end ? (uint32_t)strnlen(seg, end - s) : 0;
            char line[400];
            snprintf(line, sizeof line, "%*s%.*s\n", (int)col, first ? label : "", (int)(len < d ? len : d), seg);
            if (append(out, size, pos, line) != FLOW_STATUS_SUCCESS)
                break;
            s += len + 1;
        }
        return true;
    });
    return append(out, size, pos, "\n");
}

int flow_def_get_header_string_csv(const flow_def_st *def, char *out)
{
    // The whole buffer is cleared, so out must have CSV_SIZE bytes. This also supplies the
    // terminator, since line_append writes none and stops after 1023 characters.
    memset(out, 0, CSV_SIZE);
    uint32_t len = 0;
    bool first = true;
    each_field(def, [&](const flow_def_field_st *fd, uint32_t kind) {
        char name[CSV_NAME + 1];
        const char *n = flow_field_get_short_name(fd->field_id);
        snprintf(name, sizeof name, "%s", n ? n : "");
        if (kind == FLOW_DEF_FIELD_KEY)
            for (char *p = name; *p; p++)
                *p = (char)toupper((unsigned char)*p);
        if (!first)
            line_append(out, &len, CSV_SIZE, ",");
        line_append(out, &len, CSV_SIZE, name);
        first = false;
        return true;
    });
    return FLOW_STATUS_SUCCESS;
}

}  // namespace

uint32_t flow_shim_get_screen_width(void)
{
    return SCREEN_WIDTH;
}

uint32_t flow_field_value_to_string(uint32_t id, char *out, uint32_t size, uint32_t width, const uint8_t *value,
                                    uint32_t field_size)
{
    // The range test must come before the table lookup, which would otherwise index outside the
    // list.
    if (!out || !size || !value || !field_size || id < 1 || id > FLOW_FIELD_MAX || !flow_field_info_list[id])
        return 0;
    // This one field is handled by its id ahead of the display type, because its value needs the
    // mask that the plain decimal routine lacks.
    if (id == FIELD_VXLAN)
        return flow_field_display_dec_vxlan(out, size, width, value, field_size);
    uint32_t type = flow_field_get_display_type(id);
    return type < std::size(DISPLAY) ? DISPLAY[type](out, size, width, value, field_size) : 0;
}

int flow_field_shim_interface_number_to_string(uint32_t if_index, char *out, uint32_t size)
{
    return snprintf_if_index(out, size, if_index);
}

uint32_t flow_def_field_table_width(const flow_def_field_st *fd)
{
    if (!fd)
        return 0;
    uint32_t d = flow_field_get_display_width(fd->field_id, fd->size);
    const char *n = flow_field_get_short_name(fd->field_id);
    uint32_t len = n ? (uint32_t)strlen(n) : 0;
    return d > len ? d : len;
}

int flow_def_get_header_string_table(const flow_def_st *def, char **out)
{
    if (!def || !out)
        return FLOW_STATUS_INVALID_ARGS;
    // One block holds two lines of L bytes, the header first and the underline behind it.
    uint32_t L = row_length(def);
    auto *block = static_cast<char *>(qk_nf_heap_alloc(__func__, QK_NF_MEM_SHOW, 2 * L));
    if (!block)
        return FLOW_STATUS_NO_MEMORY;
    char *head = block, *under = block + L;
    uint32_t hlen = 0, ulen = 0;
    bool first = true, upper_done = false;
    each_field(def, [&](const flow_def_field_st *fd, uint32_t kind) {
        // Keys come first, so when the first other field arrives the line holds key names only and
        // can be turned to upper case in place. Names added later keep their own case.
        if (kind != FLOW_DEF_FIELD_KEY && !upper_done) {
            for (uint32_t i = 0; i < hlen; i++)
                head[i] = (char)toupper((unsigned char)head[i]);
            upper_done = true;
        }
        uint32_t w = flow_def_field_table_width(fd);
        char cell[256];
        // A column wider than 255 is held to what the cell buffer can take.
        flow_def_get_header_field_string(fd, cell, w < sizeof cell - 1 ? w : (uint32_t)sizeof cell - 1);
        if (!first) {
            line_append(head, &hlen, L, "  ");
            line_append(under, &ulen, L, "  ");
        }
        line_append(head, &hlen, L, cell);
        for (size_t i = 0, n = strlen(cell); i < n; i++)
            line_append(under, &ulen, L, "=");
        first = false;
        return true;
    });
    // With no field after the keys the loop never reached the switch, so the key names are raised
    // here.
    if (!upper_done)
        for (uint32_t i = 0; i < hlen; i++)
            head[i] = (char)toupper((unsigned char)head[i]);
    // Header and underline as one text.
    for (uint32_t i = hlen; i < L - 1; i++)
        head[i] = ' ';
    // The newline takes the last byte of the first line, directly before the underline, which
    // makes the two lines one string. Padding the gap with spaces keeps a stray terminator from
    // ending it early.
    head[L - 1] = '\n';
    *out = block;
    return FLOW_STATUS_SUCCESS;
}

int flow_def_get_table_width(flow_def_st *def)
{
    char *h = nullptr;
    int rc = flow_def_get_header_string_table(def, &h);
    if (rc)
        return rc;
    // The newline sits at L - 1, so widths 5 and 8 give 15. The heap text is released before the
    // width is stored in the definition.
    uint32_t w = (uint32_t)(strchr(h, '\n') - h);
    qk_nf_heap_free(__func__, QK_NF_MEM_SHOW, h);
    def->table_width = w;
    return (int)w;
}

int flow_def_show_header(flow_def_st *def, uint32_t format)
{
    switch (format) {
    case FLOW_DEF_SHOW_AUTO:
    case FLOW_DEF_SHOW_TABLE: {
        if (!def)
            return FLOW_STATUS_INVALID_ARGS;
        if (format == FLOW_DEF_SHOW_AUTO) {
            int w = flow_def_get_table_width(def);
            // A table too wide for the screen gets no header, because flow_def_show_flow then uses
            // the record form, where each line has its own label. Both functions must keep the
            // same limit.
            if (w < 0 || (uint32_t)w > SCREEN_WIDTH)
                return FLOW_STATUS_SUCCESS;
        }
        char *h = nullptr;
        if (int rc = flow_def_get_header_string_table(def, &h))
            return rc;
        // puts adds the line end after the underline.
        puts(h);
        qk_nf_heap_free(__func__, QK_NF_MEM_SHOW, h);
        return FLOW_STATUS_SUCCESS;
    }
    case FLOW_DEF_SHOW_RECORD:
        return FLOW_STATUS_SUCCESS;
    case FLOW_DEF_SHOW_CSV: {
        if (!def)
            return FLOW_STATUS_INVALID_ARGS;
        char h[CSV_SIZE];
        flow_def_get_header_string_csv(def, h);
        puts(h);
        return FLOW_STATUS_SUCCESS;
    }
    default:
        return FLOW_STATUS_INVALID_ARGS;
    }
}

int flow_def_show_flow(flow_def_st *def, uint32_t format, const uint8_t *record, char *out, uint32_t size,
                       uint32_t *pos)
{
    if (!def || !record || !out || !pos)
        return FLOW_STATUS_INVALID_ARGS;
    switch (format) {
    case FLOW_DEF_SHOW_AUTO: {
        // The width is measured again for each record, at the cost of building and freeing a
        // header. Exactly 80 columns still go out as a table; 81 switch to the record form.
        int w = flow_def_get_table_width(def);
        if (w >= 0 && (uint32_t)w > SCREEN_WIDTH)
            return flow_def_show_flow_record(def, record, out, size, pos);
        return flow_def_show_flow_tabular(def, record, true, out, size, pos);
    }
    case FLOW_DEF_SHOW_RECORD:
        return flow_def_show_flow_record(def, record, out, size, pos);
    case FLOW_DEF_SHOW_TABLE:
        return flow_def_show_flow_tabular(def, record, true, out, size, pos);
    case FLOW_DEF_SHOW_CSV:
        return flow_def_show_flow_tabular(def, record, false, out, size, pos);
    default:
        return FLOW_STATUS_INVALID_ARGS;
    }
}
