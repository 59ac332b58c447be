// Decoding, single-field reads, array-field iteration and printing, both
// instances from one body.
#include "tlvu_engine.h"

namespace {

// A record read from an array under a bound.
struct rec_t {
    uint32_t type;
    uint32_t length;
    const uint8_t *value;
};

// Reads the record at offset *off (advanced past it). 72 when its header or
// its value would end beyond the bound.
template <class W>
int read_rec(const uint8_t *a, uint64_t bound, int net, uint64_t *off, rec_t *r, const char *fn)
{
    if (*off + W::hdr > bound) {
        tlvu_error_print("%s: trunkated1 tlv alloc %d, curr %d\n", fn, (int)bound, (int)*off);
        return TLVU_ERR_TRUNCATED;
    }
    W::read(a + *off, net, &r->type, &r->length);
    // The sum is taken in 64 bits, so a 32-bit length near its maximum cannot wrap round and pass
    // the test. With bound 20, offset 12 and a 4-byte header, a length of 4 ends exactly at 20 and
    // is accepted, while 5 is refused. A refusal leaves *off where it was.
    if (*off + W::hdr + r->length > bound) {
        tlvu_error_print("%s: trunkated1 tlv alloc %d, curr %d\n", fn, (int)bound, (int)*off);
        return TLVU_ERR_TRUNCATED;
    }
    // This points into the array itself; nothing is copied, so the record is usable just as long
    // as the array is.
    r->value = a + *off + W::hdr;
    *off += W::rec(r->length);
    return 0;
}

// The count word, or 72 when the bound does not hold it.
int read_count(const uint8_t *a, uint64_t bound, int net, int32_t *count)
{
    if (bound < 4)
        return TLVU_ERR_TRUNCATED;
    *count = (int32_t)tlv_rd32(a, net);
    return 0;
}

// Computes the bytes a decode of this array needs: the fixed structure, one element for each
// counted-list record that arrived, and the list bytes of nested structures. It follows the
// records and not the count member, so struct_size 40 with a list row of size 12 and three such
// records gives 40 + 3 * 12 = 76. A count word of zero or less gives plain struct_size.
template <class W>
int struct_size(const uint8_t *a, uint64_t bound, tlvu_table_t *t, uint64_t *out)
{
    static const char fn[] = "tlvu_table_get_struct_size_from_tlv";
    uint64_t size = t->struct_size;
    int net = tlvu_net(t);
    int32_t count;
    int rc = read_count(a, bound, net, &count);
    if (rc)
        return rc;
    uint64_t off = 4;
    for (int32_t i = 0; i < count; i++) {
        rec_t r;
        if ((rc = read_rec<W>(a, bound, net, &off, &r, fn))) {
            tlvu_error_print("%s: can't get all tlv array ERR 0x%x\n", fn, rc);
            return rc;
        }
        int row = tlvu_find_row(t, r.type, W::hdr == 4);
        // A type without a row adds no bytes, in step with decode, which skips such records.
        if (row < 0)
            continue;
        const tlvu_table_entry_t *e = &t->entries[row];
        if (e->flags & TLVU_COUNTED_LIST) {
            size += e->size > 0 ? (uint32_t)e->size : 0;
        } else if (e->sub_table) {
            // A nested value that cannot be sized cannot be decoded either:
            // failing here keeps the decoder from writing lists it has no
            // room for.
            uint64_t nested;
            if ((rc = struct_size<W>(r.value, r.length, e->sub_table, &nested)))
                return rc;
            // The nested structure already lies within its parent's struct_size, so just the
            // excess is added: a nested size of 30 for a sub-table structure of 20 adds 10. The
            // nested walk was bounded by r.length, so it cannot run on into the next record.
            size += nested - e->sub_table->struct_size;
        }
    }
    *out = size;
    return 0;
}

// Decode context: the end of the block that decoded data may be written to
// (null: unknown, a caller's destination).
struct dctx {
    uint8_t *limit;
};

// Declared ahead because decode and decode_value call each other for nested tables.
template <class W>
int decode(void **pp, const uint8_t *a, uint64_t bound, tlvu_table_t *t, int flags, const dctx *outer);

// Decodes one record's value at dst by its row (not an array element choice).
template <class W>
int decode_value(uint8_t *dst, const rec_t &r, tlvu_table_t *t, uint32_t row, int flags, const dctx *c,
                 bool converter_result)
{
    tlvu_table_entry_t *e = &t->entries[row];
    if (e->flags & TLVU_USER_CONV) {
        // A converter row without to_struct is accepted and leaves the destination as it is.
        if (!e->to_struct)
            return 0;
        int rc = e->to_struct(dst, r.value, r.length, tlvu_row_net(e));
        // A whole-array decode passes false here, so a converter's failure does not stop the
        // remaining records; a single-field read passes true and hands the code to its caller.
        return converter_result ? rc : 0;
    }
    if (e->sub_table) {
        tlvu_debug_print("%s: sub_table for entry[%d] tlv_dlen[%d]\n", "tlvu_table_convert_tlv_to_struct",
                         (int)row, (int)r.length);
        // The nested structure sits inside its parent, so its address goes in with
        // TLVU_DECODE_IN_PLACE and decode allocates nothing for it. Passing c along holds nested
        // lists to the same block end.
        void *nested = dst;
        int rc = decode<W>(&nested, r.value, r.length, e->sub_table, flags | TLVU_DECODE_IN_PLACE, c);
        if (rc)
            tlvu_error_print("%s: bad subtable parse\n", "tlvu_table_convert_tlv_to_struct");
        return rc;
    }
    // One merged record carries the values of several rows, so the table and the row index are
    // passed, not just this entry.
    if (e->flags & TLVU_MERGED_HEAD) {
        tlvu_merged_decode(r.value, dst, t, row, r.length);
        return 0;
    }
    // The encoder puts a member's bytes into its head's record, so a record that resolves to a
    // member row is refused.
    if (tlvu_is_merged_member(e)) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    return tlvu_scalar_decode(r.value, dst, e, r.length);
}

// Works in two passes: struct_size walks the records to find the room needed, then the loop below
// writes them. Without TLVU_DECODE_IN_PLACE, *pp must be null and receives a tlvu_malloc block;
// with it, *pp must already point to storage. For a top-level call that storage needs room for the
// full computed size, lists included, because the limit is derived from that size.
template <class W>
int decode(void **pp, const uint8_t *a, uint64_t bound, tlvu_table_t *t, int flags, const dctx *outer)
{
    static const char fn[] = "tlvu_table_convert_tlv_to_struct";
    if (!pp || !a || !t || !t->entries) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    int net = tlvu_net(t);
    int32_t count;
    int rc = read_count(a, bound, net, &count);
    if (rc)
        return rc;
    // An array without records is an error here, although the size query answers it with plain
    // struct_size. The same holds for a nested array.
    if (count <= 0) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    tlvu_debug_print("%s: num_tlv[%d]\n", fn, (int)count);
    if (flags & TLVU_DECODE_IN_PLACE)
        tlvu_assert(*pp != nullptr);
    else
        tlvu_assert(*pp == nullptr);

    uint64_t size;
    // Sizing comes first so that a truncated array is refused before any memory is allocated or a
    // caller's structure is touched.
    if ((rc = struct_size<W>(a, bound, t, &size)))
        return rc;
    if (size == 0)
        return 0;
    dctx c;
    uint8_t *s = static_cast<uint8_t *>(*pp);
    if (!s) {
        // A size above UINT32_MAX would be cut short by the cast, so it takes the same path as a
        // failed allocation.
        s = size <= UINT32_MAX ? (uint8_t *)tlvu_malloc((uint32_t)size) : nullptr;
        if (!s)
            return TLVU_ERR_NOMEM;
        // Fields that no record fills stay zero unless default_init sets them. The block is stored
        // in *pp before decoding and is not freed by the error returns that follow, so the caller
        // has to release it even when a code other than 0 comes back.
        memset(s, 0, size);
        *pp = s;
        c.limit = s + size;
    } else if (outer && outer->limit) {
        // Nested in place: its lists must fit the outer block.
        if (s + size > outer->limit)
            return TLVU_ERR_TOO_MANY;
        c.limit = outer->limit;
    } else {
        c.limit = outer ? nullptr : s + size;  // a caller's structure holds what it decodes
    }
    // Runs after the zeroing and before the records, so that decoded values replace the defaults.
    // It receives the full size, list room included, which can exceed the table's struct_size.
    if (t->default_init)
        t->default_init(s, (uint32_t)size);

    // One counter for each row holds how many elements of that array have been placed; it gives
    // the next element's index and later the check of the count member.
    uint32_t rows = tlvu_row_count(t);
    int *counter = (int *)tlvu_malloc((rows ? rows : 1) * sizeof(int));
    if (!counter) {
        tlvu_error_print("%s: failed to initialize tlv array indices ERR 0x%x\n", fn, TLVU_ERR_NOMEM);
        return TLVU_ERR_NOMEM;
    }
    memset(counter, 0, (rows ? rows : 1) * sizeof(int));

    bool unknown = false;
    uint64_t off = 4;
    for (int32_t i = 0; i < count && !rc; i++) {
        rec_t r;
        if ((rc = read_rec<W>(a, bound, net, &off, &r, fn))) {
            tlvu_error_print("%s: can't get all tlv array ERR 0x%x\n", fn, rc);
            break;
        }
        int row = tlvu_find_row(t, r.type, W::hdr == 4);
        if (row < 0) {
            if (flags & TLVU_DECODE_REPORT_UNKNOWN)
                unknown = true;
            continue;
        }
        tlvu_table_entry_t *e = &t->entries[row];
        uint8_t *dst;
        if (tlvu_is_array(e)) {
            uint32_t k = (uint32_t)counter[row];
            uint32_t stride = e->size > 0 ? (uint32_t)e->size : 0;
            // A fixed array, or a list with room inside the structure, holds
            // total_size / size elements.
            bool capped = (e->flags & TLVU_FIXED_ARRAY) || e->total_size;
            // With total_size 12 and size 4 there is room for 12 / 4 = 3 elements, so k = 3, the
            // fourth, is refused. The stride test also keeps the division away from zero.
            if (capped && stride && k >= e->total_size / stride) {
                tlvu_assert(0);
                rc = TLVU_ERR_TOO_MANY;
                break;
            }
            // Elements are laid out back to back from the row's offset. For a list without
            // total_size they continue into the room that struct_size added, and there the block
            // limit is what stops them: a list at offset 40 with stride 12 puts k = 2 at 64.
            dst = s + e->offset + (uint64_t)k * stride;
            if (c.limit && dst + stride > c.limit) {
                rc = TLVU_ERR_TOO_MANY;
                break;
            }
            counter[row]++;
        } else if (e->flags & TLVU_USER_CONV) {
            // A converter outside an array gets the start of the whole structure, not its row's
            // offset, so it can fill several members. For an array row it gets the element.
            dst = s;
        } else {
            dst = s + e->offset;
        }
        tlvu_debug_print("%s: entry[%d] data_sz[%d] flags[%x] p_struct[%p]\n", fn, row, (int)r.length, e->flags,
                         (void *)s);
        rc = decode_value<W>(dst, r, t, (uint32_t)row, flags, &c, false);
    }

    // A list whose count member promises more elements than arrived would send
    // readers and free functions past them: lower it and report.
    for (uint32_t i = 0; i < rows; i++) {
        tlvu_table_entry_t *e = &t->entries[i];
        if (!(e->flags & TLVU_COUNTED_LIST) || !e->get_count)
            continue;
        // This runs after a failed loop too, since the caller still holds the partly filled
        // structure. If the member says 5 and 3 elements arrived, it is set to 3 and the result
        // becomes TLVU_ERR_TOO_MANY, unless an earlier error is already being returned. A member
        // lower than the number that arrived is left alone.
        int n = e->get_count(s);
        if (n < 0 || n > counter[i]) {
            if (e->set_count)
                e->set_count(s, counter[i]);
            if (!rc)
                rc = TLVU_ERR_TOO_MANY;
        }
    }
    tlvu_free(counter, rows * sizeof(int));
    // An unknown type is reported last and never hides another error.
    if (!rc && unknown)
        rc = TLVU_ERR_UNKNOWN_TYPE;
    return rc;
}

// Public lengths: the bound itself (0: an empty array, which holds no count
// word); < 0 refused.
bool bound_of(int length, uint64_t *bound)
{
    if (length < 0) {
        tlvu_assert(0);
        return false;
    }
    *bound = (uint64_t)length;
    return true;
}

// Finds the first record of a type: 0 with r and the offset after it.
template <class W>
int find_first(const uint8_t *a, uint64_t bound, int net, uint32_t type, rec_t *r, uint64_t *after)
{
    int32_t count;
    int rc = read_count(a, bound, net, &count);
    if (rc)
        return rc;
    uint64_t off = 4;
    for (int32_t i = 0; i < count; i++) {
        if ((rc = read_rec<W>(a, bound, net, &off, r, "tlvu_get_field")))
            return rc;
        // The search stops at the first match, so records behind it are not checked. On any other
        // result r may hold a record of a different type and must not be used.
        if (r->type == type) {
            *after = off;
            return 0;
        }
    }
    return TLVU_ERR_NOT_FOUND;
}

// Reads the first record of one type into destination, which stands for the field itself and not
// for the structure around it. Array rows are refused because destination has no element index;
// those go through the iterator.
template <class W>
int get_field(void *destination, const void *tlv, int length, uint32_t type, int flags, tlvu_table_t *t)
{
    uint64_t bound;
    if (!tlv || !destination || !t || !t->entries) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    if (!bound_of(length, &bound))
        return TLVU_ERR_BAD_ARG;
    int row = tlvu_find_row(t, type, W::hdr == 4);
    if (row < 0)
        return TLVU_ERR_NOT_FOUND;
    if (tlvu_is_array(&t->entries[row])) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    rec_t r;
    uint64_t after;
    int rc = find_first<W>(static_cast<const uint8_t *>(tlv), bound, tlvu_net(t), type, &r, &after);
    if (rc) {
        // The precise cause reaches just the log: a truncated array and an absent record both come
        // back as TLVU_ERR_NOT_FOUND.
        tlvu_error_print("%s: rcode[0x%x] tlv_type[0x%x]\n", "tlvu_get_field", rc, type);
        return TLVU_ERR_NOT_FOUND;
    }
    return decode_value<W>(static_cast<uint8_t *>(destination), r, t, (uint32_t)row, flags, nullptr, true);
}

// Binds an iterator to one array-type row. It keeps the pointers to the buffer and the table, so
// both must outlive it.
template <class W>
int itr_init(tlvu_field_itr_t *it, const void *tlv, int length, tlvu_table_t *t, int flags, uint32_t type)
{
    if (!it || !tlv || !t || !t->entries || length < 0) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    // Clearing comes before the row lookup, so after an unknown type buf is null and itr_get_next
    // refuses the iterator.
    memset(it, 0, sizeof *it);
    int row = tlvu_find_row(t, type, W::hdr == 4);
    if (row < 0)
        return TLVU_ERR_NOT_FOUND;
    if (!tlvu_is_array(&t->entries[row])) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    it->buf = static_cast<const uint8_t *>(tlv);
    it->buf_len = length;
    it->table = t;
    it->flags = flags;
    it->type = type;
    it->row = row;
    // Marks that no record has been read yet, which makes the first itr_get_next search from the
    // start of the array.
    it->index = -1;
    return 0;
}

// The first call searches for the first record of the type; later calls look just at the record
// directly behind the previous one. The elements must therefore be adjacent, as the encoder writes
// them, and a record of another type ends the run.
template <class W>
int itr_get_next(void *destination, tlvu_field_itr_t *it)
{
    if (!destination || !it || !it->buf || !it->table || it->row < 0 ||
        !tlvu_is_array(&it->table->entries[it->row])) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    tlvu_table_t *t = it->table;
    int net = tlvu_net(t);
    rec_t r;
    if (it->index == -1) {
        uint64_t after;
        if (find_first<W>(it->buf, (uint64_t)it->buf_len, net, it->type, &r, &after))
            return TLVU_ERR_NOT_FOUND;
        it->cursor = it->buf + after;
        it->consumed = (uint32_t)after;
        it->index = 0;
    } else {
        uint64_t off = (uint64_t)(it->cursor - it->buf);
        // Reaching the end of the buffer after the last element is an ordinary end of the
        // iteration, so it is caught here before read_rec would log it. Callers must take
        // TLVU_ERR_TRUNCATED as well as TLVU_ERR_NOT_FOUND as the end.
        if ((uint64_t)it->consumed + W::hdr > (uint64_t)it->buf_len)
            return TLVU_ERR_TRUNCATED;
        uint64_t end = off;
        int rc = read_rec<W>(it->buf, (uint64_t)it->buf_len, net, &end, &r, "tlvu_field_itr_get_next");
        if (rc)
            return rc;
        it->consumed += (uint32_t)(end - off);
        it->index++;
        if (r.type != it->type)
            return TLVU_ERR_NOT_FOUND;
        it->cursor = it->buf + end;
    }
    // Gives the caller the raw bytes of the current element, still inside the source buffer.
    it->cur_value = r.value;
    it->cur_len = r.length;
    tlvu_table_entry_t *e = &t->entries[it->row];
    // The converter's result is dropped here, unlike in get_field, so the iteration goes on to the
    // next element.
    if (e->flags & TLVU_USER_CONV) {
        if (e->to_struct)
            e->to_struct(destination, r.value, r.length, tlvu_row_net(e));
        return 0;
    }
    return decode_value<W>(static_cast<uint8_t *>(destination), r, t, (uint32_t)it->row, it->flags, nullptr,
                           true);
}

// Walks the array without a table, so headers are read with the net flag fixed at 1 and values are
// shown by length alone. For a value longer than four bytes just the first four appear.
template <class W>
int print(const void *tlv, uint32_t allocated)
{
    if (!tlv)
        return 0;
    const uint8_t *a = static_cast<const uint8_t *>(tlv);
    int32_t count = (int32_t)tlv_rd32(a, 1);
    tlvu_error_print("TLV_PRINT: allocated %d; num_tlvs %d\n", (int)allocated, (int)count);
    uint64_t off = 4;
    for (int32_t i = 0; i < count; i++) {
        // Printing stays within the allocated size.
        if (off + W::hdr > allocated)
            break;
        uint32_t type, len;
        W::read(a + off, 1, &type, &len);
        if (off + W::hdr + len > allocated)
            break;
        const uint8_t *v = a + off + W::hdr;
        tlvu_error_print("\tptr %p; offset %d; type %d; len %d; val:", (const void *)(a + off), (int)off, (int)type,
                         (int)len);
        if (len == 1)
            tlvu_error_print(" 0x%02x\n", v[0]);
        else if (len == 2)
            tlvu_error_print(" 0x%04x\n", (unsigned)(v[0] << 8 | v[1]));
        else if (len == 3)
            tlvu_error_print(" %02x %02x %02x\n", v[0], v[1], v[2]);
        else if (len >= 4) {
            uint32_t w;
            memcpy(&w, v, 4);
            tlvu_error_print(" 0x%08x\n", w);
        } else
            tlvu_error_print("\n");
        off += W::rec(len);
    }
    // The offset behind the last record printed; it falls short of the whole array when the loop
    // stopped at the allocated size.
    tlvu_error_print("\tTotal size: %d\n", (int)off);
    return 0;
}

template <class W>
int get_struct_size(uint32_t *size, const void *tlv, uint32_t length, tlvu_table_t *t)
{
    if (!size || !tlv || !t || !t->entries) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    uint64_t n;
    int rc = struct_size<W>(static_cast<const uint8_t *>(tlv), length, t, &n);
    if (rc)
        return rc;
    // The result has to fit the 32-bit output, the same ceiling decode sets for its allocation. On
    // failure *size is not written.
    if (n > UINT32_MAX)
        return TLVU_ERR_NOMEM;
    *size = (uint32_t)n;
    return 0;
}

// The length is checked before it becomes an unsigned bound, since a negative one would turn into
// a huge limit. Null pointers are left for decode to refuse.
template <class W>
int convert(void **structure, const void *tlv, int length, tlvu_table_t *t, int flags)
{
    uint64_t bound;
    if (!bound_of(length, &bound))
        return TLVU_ERR_BAD_ARG;
    return decode<W>(structure, static_cast<const uint8_t *>(tlv), bound, t, flags, nullptr);
}

}  // namespace

int tlvu_table_get_struct_size_from_tlv(uint32_t *size, const void *tlv, uint32_t length, tlvu_table_t *table)
{
    return get_struct_size<tlvu_w16>(size, tlv, length, table);
}
int tlvu32_table_get_struct_size_from_tlv(uint32_t *size, const void *tlv, uint32_t length, tlvu_table_t *table)
{
    return get_struct_size<tlvu_w32>(size, tlv, length, table);
}
int tlvu_table_convert_tlv_to_struct(void **structure, const void *tlv, int length, tlvu_table_t *table, int flags)
{
    return convert<tlvu_w16>(structure, tlv, length, table, flags);
}
int tlvu32_table_convert_tlv_to_struct(void **structure, const void *tlv, int length, tlvu_table_t *table,
                                       int flags)
{
    return convert<tlvu_w32>(structure, tlv, length, table, flags);
}
int tlvu_get_field(void *destination, const void *tlv, int length, uint32_t type, int flags, tlvu_table_t *table)
{
    return get_field<tlvu_w16>(destination, tlv, length, type, flags, table);
}
int tlvu32_get_field(void *destination, const void *tlv, int length, uint32_t type, int flags, tlvu_table_t *table)
{
    return get_field<tlvu_w32>(destination, tlv, length, type, flags, table);
}
int tlvu_field_itr_init(tlvu_field_itr_t *it, const void *tlv, int length, tlvu_table_t *table, int flags,
                        uint32_t type)
{
    return itr_init<tlvu_w16>(it, tlv, length, table, flags, type);
}
int tlvu32_field_itr_init(tlvu_field_itr_t *it, const void *tlv, int length, tlvu_table_t *table, int flags,
                          uint32_t type)
{
    return itr_init<tlvu_w32>(it, tlv, length, table, flags, type);
}
int tlvu_field_itr_get_next(void *destination, tlvu_field_itr_t *it)
{
    return itr_get_next<tlvu_w16>(destination, it);
}
int tlvu32_field_itr_get_next(void *destination, tlvu_field_itr_t *it)
{
    return itr_get_next<tlvu_w32>(destination, it);
}
int tlvu_table_print(const void *tlv, uint32_t allocated) { return print<tlvu_w16>(tlv, allocated); }
int tlvu32_table_print(const void *tlv, uint32_t allocated) { return print<tlvu_w32>(tlv, allocated); }
