// Matches, filters and merges, with the match and merge routines of the
// field display types.
#include "flow_filter.h"

#include <cstdio>
#include <cstring>

#include "qk_nf_heap.h"

namespace {

// Tests records against filters and folds one record into another, choosing a routine per field
// from its display type and width. A match carries its own copies of the mask and bounds; a filter
// collects matches, caches where each field lies in the record and accepts a record only if every
// match does. A merge likewise precomputes a list of routines and offsets from a flow definition,
// then runs it over two records. Matches are shared by reference count, so each holder drops its
// own reference with flow_field_match_delete. Values are read and written through memcpy because
// fields may lie at unaligned offsets.
template <class T>
T rd(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Stores through memcpy for the same reason as rd: a record offset need not suit the alignment of
// T.
template <class T>
void wr(uint8_t *p, T v)
{
    memcpy(p, &v, sizeof v);
}

// Both ends count as inside: with low 10 and high 20, the values 10 and 20 match and 21 does not.
// A mask stored in the match is ignored here.
template <class T>
int match_range(const flow_field_match_st *m, const uint8_t *v)
{
    T x = rd<T>(v);
    return rd<T>(m->low) <= x && x <= rd<T>(m->high);
}

// Only the value is masked, the bounds are used as stored: value 0x1F under mask 0x0F is compared
// as 0x0F. Bounds should therefore be given in masked form. Without a mask nothing matches.
template <class T>
int match_mask(const flow_field_match_st *m, const uint8_t *v)
{
    if (!m->mask)
        return 0;
    T x = (T)(rd<T>(v) & rd<T>(m->mask));
    return rd<T>(m->low) <= x && x <= rd<T>(m->high);
}

// For this type the mask slot holds a 32-bit byte count, not a bit pattern. The bounds are
// compared as unsigned bytes from the first onwards, and a count of zero matches every value,
// since memcmp over no bytes gives 0.
int flow_field_match_chunk(const flow_field_match_st *m, const uint8_t *v)
{
    if (!m->mask)
        return 0;
    uint32_t n = rd<uint32_t>(m->mask);
    return memcmp(m->low, v, n) <= 0 && memcmp(v, m->high, n) <= 0;
}

// Orders by whole host-order words, the first word weighing most, and stops at the first
// difference. On a little-endian host this is not memcmp order: bytes 02 01 read as 0x0102 and
// sort below bytes 01 02, read as 0x0201. A width other than 2 is read as 4-byte words.
int words_cmp(const uint8_t *a, const uint8_t *b, uint32_t words, uint32_t width)
{
    for (uint32_t i = 0; i < words; i++) {
        uint64_t x = width == 2 ? rd<uint16_t>(a + 2 * i) : rd<uint32_t>(a + 4 * i);
        uint64_t y = width == 2 ? rd<uint16_t>(b + 2 * i) : rd<uint32_t>(b + 4 * i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// Compares a 3-byte value as a 16-bit host-order word followed by one byte that breaks ties. The
// subtraction cannot overflow, because both operands are at most 65535 and are widened to int
// first.
int mpls_cmp(const uint8_t *a, const uint8_t *b)
{
    int d = (int)rd<uint16_t>(a) - (int)rd<uint16_t>(b);
    return d ? d : (int)a[2] - (int)b[2];
}

// Compares six bytes as three 16-bit words. The mask must be present for a match to succeed, but
// its contents are not applied to the value.
int flow_field_match_mac(const flow_field_match_st *m, const uint8_t *v)
{
    return m->mask && words_cmp(m->low, v, 3, 2) <= 0 && words_cmp(v, m->high, 3, 2) <= 0;
}

// Same rule as the MAC match, over sixteen bytes taken as four 32-bit words: a mask is required
// but not applied.
int flow_field_match_ipv6(const flow_field_match_st *m, const uint8_t *v)
{
    return m->mask && words_cmp(m->low, v, 4, 4) <= 0 && words_cmp(v, m->high, 4, 4) <= 0;
}

// Needs a mask to be present, unlike match_mpls_range, which makes the same comparison without
// that condition.
int flow_field_match_mpls(const flow_field_match_st *m, const uint8_t *v)
{
    return m->mask && mpls_cmp(m->low, v) <= 0 && mpls_cmp(v, m->high) <= 0;
}

// Chosen for 3-byte fields of the plain range types, as no integer type has that width.
int match_mpls_range(const flow_field_match_st *m, const uint8_t *v)
{
    return mpls_cmp(m->low, v) <= 0 && mpls_cmp(v, m->high) <= 0;
}

// The mask slot holds the number of characters to compare, and strncmp also stops at a terminator.
// With count 3 and low "eth", the value "eth0" equals the low end and matches at once. The high
// end is consulted only for values above low, which is enough because creation refuses reversed
// ranges.
int flow_field_match_string(const flow_field_match_st *m, const uint8_t *v)
{
    if (!m->mask)
        return 0;
    uint32_t n = rd<uint32_t>(m->mask);
    auto *s = reinterpret_cast<const char *>(v);
    int lo = strncmp(s, reinterpret_cast<const char *>(m->low), n);
    return lo == 0 || (lo > 0 && strncmp(reinterpret_cast<const char *>(m->high), s, n) >= 0);
}

// Adds the source counter to the destination and saturates instead of wrapping. Operation 2 only
// reports whether the sum would overflow; operation 1 writes. For one byte, 250 + 10 wraps to 4,
// which is below 250, so 255 is stored and 7 is returned.
template <class T>
int merge_count(uint32_t op, uint32_t, uint8_t *d, const uint8_t *s)
{
    T a = rd<T>(d), b = rd<T>(s);
    // The cast back to T is needed for the wrap test: 8- and 16-bit operands are added as int,
    // where the sum would never appear smaller than a.
    T sum = (T)(a + b);
    bool over = sum < a;
    if (op == 2)
        return over ? 7 : 0;
    if (op != 1)
        return 2;
    wr<T>(d, over ? (T)~(T)0 : sum);
    return over ? 7 : 0;
}

// The kind is 0 for the smaller value, 1 for the larger and anything else for a bitwise OR. None
// of these can overflow, so the check operation succeeds without looking at the data.
template <class T, int kind>
int merge_pick(uint32_t op, uint32_t, uint8_t *d, const uint8_t *s)
{
    if (op == 2)
        return 0;
    if (op != 1)
        return 2;
    T a = rd<T>(d), b = rd<T>(s);
    if (kind == 0)
        wr<T>(d, b < a ? b : a);
    else if (kind == 1)
        wr<T>(d, b > a ? b : a);
    else
        wr<T>(d, (T)(a | b));
    return 0;
}

// Orders two 32-bit times on a wrapping clock by comparing the distance in each direction. From a
// = 0xFFFFFFF0 to b = 0x10 the forward distance is 0x20 and the backward one 0xFFFFFFE0, so b
// counts as later although its number is smaller. This holds while the two times are less than
// half the 32-bit range apart.
int merge_time(uint32_t op, uint8_t *d, const uint8_t *s, bool later)
{
    if (op == 2)
        return 0;
    if (op != 1)
        return 2;
    uint32_t a = rd<uint32_t>(d), b = rd<uint32_t>(s);
    uint32_t fwd = b - a, back = a - b;
    if (later ? fwd < back : fwd >= back)
        wr<uint32_t>(d, b);
    return 0;
}

int flow_field_merge_time_earlier(uint32_t op, uint32_t, uint8_t *d, const uint8_t *s)
{
    return merge_time(op, d, s, false);
}
int flow_field_merge_time_later(uint32_t op, uint32_t, uint8_t *d, const uint8_t *s)
{
    return merge_time(op, d, s, true);
}

// The routines by name: one per width of each kind.
int flow_field_match_null(const flow_field_match_st *, const uint8_t *) { return 0; }
int flow_field_match_uchar_mask(const flow_field_match_st *m, const uint8_t *v) { return match_mask<uint8_t>(m, v); }
int flow_field_match_uint16_mask(const flow_field_match_st *m, const uint8_t *v)
{
    return match_mask<uint16_t>(m, v);
}
int flow_field_match_uint32_mask(const flow_field_match_st *m, const uint8_t *v)
{
    return match_mask<uint32_t>(m, v);
}
int flow_field_match_uint64_mask(const flow_field_match_st *m, const uint8_t *v)
{
    return match_mask<uint64_t>(m, v);
}
int flow_field_match_uchar(const flow_field_match_st *m, const uint8_t *v) { return match_range<uint8_t>(m, v); }
int flow_field_match_uint16(const flow_field_match_st *m, const uint8_t *v) { return match_range<uint16_t>(m, v); }
int flow_field_match_uint32(const flow_field_match_st *m, const uint8_t *v) { return match_range<uint32_t>(m, v); }
int flow_field_match_uint64(const flow_field_match_st *m, const uint8_t *v) { return match_range<uint64_t>(m, v); }

int flow_field_merge_uchar_count(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_count<uint8_t>(op, w, d, s);
}
int flow_field_merge_uint16_count(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_count<uint16_t>(op, w, d, s);
}
int flow_field_merge_uint32_count(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_count<uint32_t>(op, w, d, s);
}
int flow_field_merge_uint64_count(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_count<uint64_t>(op, w, d, s);
}
int flow_field_merge_uchar_min(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_pick<uint8_t, 0>(op, w, d, s);
}
int flow_field_merge_uint16_min(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_pick<uint16_t, 0>(op, w, d, s);
}
int flow_field_merge_uint32_min(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_pick<uint32_t, 0>(op, w, d, s);
}
int flow_field_merge_uint64_min(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_pick<uint64_t, 0>(op, w, d, s);
}
int flow_field_merge_uchar_max(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_pick<uint8_t, 1>(op, w, d, s);
}
int flow_field_merge_uint16_max(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_pick<uint16_t, 1>(op, w, d, s);
}
int flow_field_merge_uint32_max(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_pick<uint32_t, 1>(op, w, d, s);
}
int flow_field_merge_uint64_max(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_pick<uint64_t, 1>(op, w, d, s);
}
int flow_field_merge_uchar_mask(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_pick<uint8_t, 2>(op, w, d, s);
}
int flow_field_merge_uint16_mask(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_pick<uint16_t, 2>(op, w, d, s);
}
int flow_field_merge_uint32_mask(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_pick<uint32_t, 2>(op, w, d, s);
}
int flow_field_merge_uint64_mask(uint32_t op, uint32_t w, uint8_t *d, const uint8_t *s)
{
    return merge_pick<uint64_t, 2>(op, w, d, s);
}

// One routine per width 1, 2, 4 and 8 bytes; none for any other width.
template <class F>
F by_size(uint32_t size, F w1, F w2, F w4, F w8)
{
    switch (size) {
    case 1:
        return w1;
    case 2:
        return w2;
    case 4:
        return w4;
    case 8:
        return w8;
    default:
        // The null travels up through both selectors, so a width with no routine means the field
        // cannot be merged and never matches.
        return nullptr;
    }
}

}  // namespace

// Selects the routine that folds two values of a display type. The two time routines ignore size,
// as they work on four bytes.
flow_field_merge_fn flow_field_get_merge_func_from_type(uint32_t type, uint32_t size)
{
    switch (type) {
    case FLOW_DISP_DEC_COUNT:
        return by_size<flow_field_merge_fn>(size, flow_field_merge_uchar_count, flow_field_merge_uint16_count,
                                            flow_field_merge_uint32_count, flow_field_merge_uint64_count);
    case FLOW_DISP_DEC_MIN:
        return by_size<flow_field_merge_fn>(size, flow_field_merge_uchar_min, flow_field_merge_uint16_min,
                                            flow_field_merge_uint32_min, flow_field_merge_uint64_min);
    case FLOW_DISP_DEC_MAX:
        return by_size<flow_field_merge_fn>(size, flow_field_merge_uchar_max, flow_field_merge_uint16_max,
                                            flow_field_merge_uint32_max, flow_field_merge_uint64_max);
    case FLOW_DISP_HEX_FLAGS:
        return by_size<flow_field_merge_fn>(size, flow_field_merge_uchar_mask, flow_field_merge_uint16_mask,
                                            flow_field_merge_uint32_mask, flow_field_merge_uint64_mask);
    case FLOW_DISP_TIME_FIRST:
        return flow_field_merge_time_earlier;
    case FLOW_DISP_TIME_LAST:
        return flow_field_merge_time_later;
    // Types without a natural way to combine, plain FLOW_DISP_HEX among them, have no routine, so
    // a merge leaves the destination's value alone.
    default:
        return nullptr;
    }
}

// The case numbers are the FLOW_DISP_ values. Size matters only for the masked and plain range
// types; the other routines work on a fixed layout or take their length from the mask slot.
flow_field_match_fn flow_field_get_match_func_from_type(uint32_t type, uint32_t size)
{
    switch (type) {
    // An invalid type gets a routine that always refuses, so such a match rejects every value.
    case 0:
        return flow_field_match_null;
    case 6:
    case 8:
        return by_size<flow_field_match_fn>(size, flow_field_match_uchar_mask, flow_field_match_uint16_mask,
                                            flow_field_match_uint32_mask, flow_field_match_uint64_mask);
    case 7:
        return flow_field_match_chunk;
    case 9:
        return flow_field_match_mac;
    case 10:
        return flow_field_match_mpls;
    case 13:
        return flow_field_match_ipv6;
    case 20:
        return flow_field_match_string;
    default:
        // FLOW_DISP_NONE and beyond have nothing to compare; flow_field_match turns the null into
        // "no match".
        if (type > 20)
            return nullptr;
        if (size == 3)
            return match_mpls_range;
        return by_size<flow_field_match_fn>(size, flow_field_match_uchar, flow_field_match_uint16,
                                            flow_field_match_uint32, flow_field_match_uint64);
    }
}

// Matches ---------------------------------------------------------------------------

int flow_field_match_create(flow_field_match_st **out, uint32_t field, const void *mask_or_length, const void *low,
                            const void *high)
{
    uint32_t size = flow_field_get_size(field);
    // A field without a fixed size can only be accepted if the caller supplies its length through
    // mask_or_length.
    if (!out || !low || !flow_field_get_group(field) || (!size && !mask_or_length))
        return 2;
    uint32_t len = size;
    // Here the argument is read as a 32-bit length; for fixed-size fields the same argument is a
    // mask as wide as the field.
    if (!size)
        memcpy(&len, mask_or_length, 4);
    // Leaving out the high end makes the range a single value, so the match becomes a test for
    // equality.
    if (!high)
        high = low;
    if (flow_field_sort(field, len, low, high) > 0)
        return 2;
    // Header, mask and both bounds share one allocation, so one free releases them all. A 4-byte
    // field needs 4 + 2 * 4 = 12 bytes after the header, with the mask at 0, low at 4 and high at
    // 8. A variable field of length 10 needs 4 + 2 * 10 = 24, its first four bytes holding the
    // length.
    uint32_t mask_bytes = size ? size : 4;
    auto *m = static_cast<flow_field_match_st *>(qk_nf_heap_alloc(
        "flow_field_match_create", QK_NF_MEM_CFG, sizeof(flow_field_match_st) + mask_bytes + 2 * len));
    if (!m)
        return 1;
    uint8_t *stored = reinterpret_cast<uint8_t *>(m + 1);
    m->field = field;
    // Passes the registered size, not len: a variable field arrives as 0, which suits the string
    // and chunk routines because they read their count from the mask slot.
    m->match = flow_field_get_match_func_from_type(flow_field_get_display_type(field), size);
    if (mask_or_length) {
        m->mask = stored;
        memcpy(m->mask, mask_or_length, mask_bytes);
    }
    m->low = stored + mask_bytes;
    m->high = m->low + len;
    memcpy(m->low, low, len);
    memcpy(m->high, high, len);
    // The creator owns this first reference and must drop it with flow_field_match_delete, even
    // after adding the match to a filter.
    m->users = 1;
    m->length = len;
    *out = m;
    return 0;
}

int flow_field_match(const flow_field_match_st *m, const void *value)
{
    // A match without a routine never succeeds, so a filter containing one rejects every record.
    if (!m || !value || !m->match)
        return 0;
    return m->match(m, static_cast<const uint8_t *>(value));
}

int flow_field_match_lock(flow_field_match_st *m)
{
    if (!m)
        return 2;
    m->users++;
    return 0;
}

// Drops one reference. The caller's pointer is cleared only when that was the last one; otherwise
// it still points at a live match that the caller no longer has a claim on.
int flow_field_match_delete(flow_field_match_st **m)
{
    if (!m || !*m)
        return 2;
    if (--(*m)->users == 0) {
        qk_nf_heap_free("flow_field_match_create", QK_NF_MEM_CFG, *m);
        *m = nullptr;
    }
    return 0;
}

uint32_t flow_field_match_get_field(const flow_field_match_st *m) { return m ? m->field : 0; }

// Filters ---------------------------------------------------------------------------

int flow_filter_create(flow_filter_st **out, flow_def_st *def, const char *name)
{
    if (!out || !def || !flow_name_is_valid(name))
        return 2;
    // Nothing below sets entries, count or users, so the filter depends on this allocation
    // arriving zero filled.
    auto *f = static_cast<flow_filter_st *>(qk_nf_heap_alloc("flow_filter_create", QK_NF_MEM_CFG, sizeof(flow_filter_st)));
    if (!f)
        return 1;
    snprintf(f->name, sizeof f->name, "%s", name);
    // The reference keeps the definition alive for as long as the filter looks up fields in it;
    // flow_filter_delete gives it back.
    flow_def_lock(def);
    f->def = def;
    *out = f;
    return 0;
}

int flow_filter_delete(flow_filter_st **fp)
{
    if (!fp || !*fp)
        return 2;
    flow_filter_st *f = *fp;
    // A filter still in use is refused with 3 and left intact.
    if (f->users)
        return 3;
    // Only the filter's own references go; a match that someone else still holds survives.
    for (uint32_t i = 0; i < f->count; i++)
        flow_field_match_delete(&f->entries[i].match);
    // The status is kept for the return value, but the filter is freed whatever it says.
    int rc = flow_def_delete(&f->def);
    qk_nf_heap_free("flow_filter_create", QK_NF_MEM_CFG, f->entries);
    qk_nf_heap_free("flow_filter_create", QK_NF_MEM_CFG, f);
    *fp = nullptr;
    return rc;
}

int flow_filter_add_match(flow_filter_st *f, flow_field_match_st *m)
{
    if (!f || !m)
        return 2;
    // The definition must contain the field, otherwise there would be no offset at which to find
    // it in a record.
    const flow_def_field_st *field = flow_def_get_field(f->def, m->field);
    if (!field)
        return 8;
    // A filter takes one match per field, so a second range for the same field is refused with 8.
    for (uint32_t i = 0; i < f->count; i++)
        if (f->entries[i].match->field == m->field)
            return 8;
    // The filter takes its own reference before storing the pointer; the failure path below gives
    // it back, leaving the caller's count unchanged.
    flow_field_match_lock(m);
    // Builds a larger array beside the old one, so a failed allocation leaves the filter as it
    // was.
    auto *n = static_cast<flow_filter_entry_st *>(
        qk_nf_heap_alloc("flow_filter_add_match", QK_NF_MEM_CFG, (f->count + 1) * sizeof(flow_filter_entry_st)));
    if (!n) {
        flow_field_match_delete(&m);
        return 1;
    }
    if (f->count)
        memcpy(n, f->entries, f->count * sizeof *n);
    // Caches the offset now, which spares flow_filter_matches a definition lookup for each record.
    n[f->count] = {m, field->offset, field->size};
    qk_nf_heap_free("flow_filter_add_match", QK_NF_MEM_CFG, f->entries);
    f->entries = n;
    f->count++;
    return 0;
}

// Finds the entry by pointer, not by field id, so an equal match created separately is not found
// and gives 8.
int flow_filter_remove_match(flow_filter_st *f, flow_field_match_st *m)
{
    if (!f || !m)
        return 2;
    uint32_t i = 0;
    while (i < f->count && f->entries[i].match != m)
        i++;
    if (!f->count || i == f->count)
        return 8;
    flow_filter_entry_st *n = nullptr;
    // Removing the last match needs no new array; entries becomes null and count zero.
    if (f->count > 1) {
        n = static_cast<flow_filter_entry_st *>(qk_nf_heap_alloc("flow_filter_remove_match", QK_NF_MEM_CFG,
                                                                 (f->count - 1) * sizeof(flow_filter_entry_st)));
        if (!n)
            return 1;
        // The last entry fills the gap, so removing A from A, B, C leaves C, B. Order has no
        // effect on the result because all matches must succeed. This waits until the allocation
        // has succeeded, so a failure changes nothing.
        f->entries[i] = f->entries[f->count - 1];
        memcpy(n, f->entries, (f->count - 1) * sizeof *n);
    }
    qk_nf_heap_free("flow_filter_remove_match", QK_NF_MEM_CFG, f->entries);
    f->entries = n;
    f->count--;
    // Drops the filter's reference. This clears only the local pointer, so a caller without its
    // own reference must not use the match afterwards.
    flow_field_match_delete(&m);
    return 0;
}

// Stops at the first match that fails. An empty filter accepts every record, while a null filter
// or record is never accepted.
int flow_filter_matches(const flow_filter_st *f, const void *record)
{
    if (!f || !record)
        return 0;
    auto *r = static_cast<const uint8_t *>(record);
    for (uint32_t i = 0; i < f->count; i++)
        if (!flow_field_match(f->entries[i].match, r + f->entries[i].offset))
            return 0;
    return 1;
}

// Merges ------------------------------------------------------------------------------

int flow_field_merge(uint32_t field, uint32_t spare, uint32_t op, void *dst, const void *src)
{
    // A zero group marks an unknown field id.
    if (!flow_field_get_group(field) || !dst || !src)
        return 2;
    flow_field_merge_fn fn = flow_field_get_merge_func(field);
    if (!fn)
        return 8;
    return fn(op, spare, static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(src));
}

int flow_merge_create(flow_merge_st **out, flow_def_st *def)
{
    if (!out || *out || !def)
        return 2;
    // Counts the mergeable fields first so that the array can be allocated at its exact size. Key
    // fields are left out, since merging must not alter the values that identify a record.
    flow_def_field_list_st *fields = flow_def_get_field_list(def);
    uint32_t n = 0;
    for (const qklist_element *e = fields ? fields->list.head : nullptr; e; e = e->next) {
        auto *f = static_cast<const flow_def_field_st *>(e->data);
        if (f->field_type != FLOW_DEF_FIELD_KEY && flow_field_get_merge_func(f->field_id))
            n++;
    }
    // With no field to combine, no merge object is made and the caller gets 4.
    if (!n)
        return 4;
    auto *m = static_cast<flow_merge_st *>(qk_nf_heap_alloc("flow_merge_create", QK_NF_MEM_CFG, sizeof(flow_merge_st)));
    auto *entries = static_cast<flow_merge_entry_st *>(
        qk_nf_heap_alloc("flow_merge_create", QK_NF_MEM_CFG, n * sizeof(flow_merge_entry_st)));
    if (!m || !entries) {
        qk_nf_heap_free("flow_merge_create", QK_NF_MEM_CFG, m);
        qk_nf_heap_free("flow_merge_create", QK_NF_MEM_CFG, entries);
        return 1;
    }
    uint32_t i = 0;
    for (const qklist_element *e = fields->list.head; e; e = e->next) {
        auto *f = static_cast<const flow_def_field_st *>(e->data);
        // Must apply the same test as the counting pass, or the entries would no longer fit the
        // array sized from it.
        flow_field_merge_fn fn = f->field_type != FLOW_DEF_FIELD_KEY ? flow_field_get_merge_func(f->field_id) : nullptr;
        if (fn)
            entries[i++] = {{}, fn, f->offset, f->size};
    }
    // Unlike a filter, a merge takes no reference on the definition, so the caller has to keep it
    // alive while the merge may be shown.
    m->def = def;
    m->count = (uint16_t)n;
    m->entries = entries;
    *out = m;
    return 0;
}

// Operation 1 applies at once and saturates counters that overflow. Operation 2 checks first and
// applies only if every check passes, making it all or nothing with regard to overflow.
int flow_merge(const flow_merge_st *m, void *dst, const void *src, uint32_t op)
{
    if (!m || !dst || !src || (op != 1 && op != 2))
        return 2;
    auto *d = static_cast<uint8_t *>(dst);
    auto *s = static_cast<const uint8_t *>(src);
    // The check must cover all entries before the first write: if the third counter would
    // overflow, the first two are still untouched when 7 is returned.
    if (op == 2)
        for (uint16_t i = 0; i < m->count; i++) {
            int rc = m->entries[i].merge(2, 0, d + m->entries[i].offset, s + m->entries[i].offset);
            if (rc)
                return rc;
        }
    int result = 0;
    for (uint16_t i = 0; i < m->count; i++) {
        int rc = m->entries[i].merge(1, 0, d + m->entries[i].offset, s + m->entries[i].offset);
        // A saturated counter does not stop the merge; the other fields are still folded in and 7
        // is reported at the end. Any other failure returns at once, with earlier entries already
        // written.
        if (rc == 7)
            result = 7;
        else if (rc)
            return rc;
    }
    return result;
}

void flow_merge_show(const flow_merge_st *m)
{
    if (!m)
        return;
    const flow_def_master_st *master = flow_def_get_master(m->def);
    printf("Flow Merge:\n  Flow Def: %s\n  Copies:\n", master ? (const char *)master->name : "");
    for (uint16_t i = 0; i < m->count; i++)
        printf("    Merge %d bytes from offset %d\n", (int)m->entries[i].size, (int)m->entries[i].offset);
}

// Frees the entry array and the merge, but not the definition, on which it holds no reference.
int flow_merge_delete(flow_merge_st **m)
{
    if (!m || !*m)
        return 2;
    // Comes first because the array's address is read from the merge itself.
    qk_nf_heap_free("flow_merge_create", QK_NF_MEM_CFG, (*m)->entries);
    qk_nf_heap_free("flow_merge_create", QK_NF_MEM_CFG, *m);
    *m = nullptr;
    return 0;
}
