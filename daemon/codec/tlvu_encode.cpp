// Encoding: structure to TLV array under a field table, both instances from
// one body.
#include "tlvu_engine.h"

namespace {

// Invalid merged rows are reported once per size computation and ignored.
void check_row_flags(const tlvu_table_entry_t *e, uint32_t i)
{
    if ((e->flags & (TLVU_MERGED | TLVU_MERGED_HEAD)) &&
        ((e->flags & (TLVU_FIXED_ARRAY | TLVU_COUNTED_LIST | TLVU_USER_CONV)) || e->sub_table)) {
        tlvu_error_print("TLV_PRINT: entry [%d] has invalid flags[0x%x]\n", (int)i, e->flags);
        tlvu_assert(0);
    }
}

// Adds up the encoded size, starting with the 4 bytes of the count word. It has to follow the same
// branches as encode_rows, because encode allocates exactly this much and append refuses whatever
// does not fit. A nested table counts as a complete array with its own count word, wrapped in one
// record.
template <class W>
uint64_t enc_size(tlvu_table_t *t, const uint8_t *s)
{
    uint64_t size = 4;
    for (uint32_t i = 0; !tlvu_is_end(&t->entries[i]); i++) {
        const tlvu_table_entry_t *e = &t->entries[i];
        check_row_flags(e, i);
        tlvu_debug_print("%s: tlv_table[%p] entry[%d] num_bytes[%x]\n", "tlvu_table_size", (void *)t, (int)i,
                         (unsigned)size);
        if (tlvu_is_array(e)) {
            uint32_t n = tlvu_element_count(e, s);
            for (uint32_t k = 0; k < n; k++) {
                const uint8_t *el = s + e->offset + (uint64_t)k * (uint32_t)e->size;
                if (e->sub_table)
                    size += W::rec((uint32_t)enc_size<W>(e->sub_table, el));
                else if (e->flags & TLVU_USER_CONV)
                    size += e->get_tlv_sz ? W::rec(e->get_tlv_sz(el)) : 0;
                else
                    size += W::rec((uint32_t)e->size);
            }
        } else if (e->flags & TLVU_USER_CONV) {
            // The size promised here must cover what to_tlv later returns, or append runs out of
            // room. As in decoding, a converter outside an array sees the whole structure, while
            // array rows pass the element.
            size += e->get_tlv_sz ? W::rec(e->get_tlv_sz(s)) : 0;
        } else if (e->sub_table) {
            size += W::rec((uint32_t)enc_size<W>(e->sub_table, s + e->offset));
        } else if (e->flags & TLVU_MERGED_HEAD) {
            size += W::rec(tlvu_merged_len(t, i));
        } else if (tlvu_is_merged_member(e)) {
            // carried by its head
        } else {
            size += W::rec((uint32_t)e->size);
        }
    }
    return size;
}

// The array being written: records go at its known end, with the room check
// of the array helpers. Appending through the helpers would walk the records
// already written on every append (a 100-entry beacon answer: 41 ms against
// 0.65 ms); the bytes are the same.
struct out_array {
    uint8_t *a;
    // Bytes available from a onwards, with any headroom already taken off.
    uint32_t room;
    uint32_t len;  // bytes written, count word included
    int net;
};

template <class W>
int append(out_array *o, uint32_t type, uint64_t length, const void *value)
{
    // All refusals come before the first write, so a failed append leaves the array intact. With
    // room 20, len 12 and a 4-byte header, a 4-byte value just fits and a 5-byte one is refused. A
    // null value is fine for an empty record.
    if (length > W::max_value || (length && !value) || (uint64_t)o->len + W::hdr + length > o->room)
        return TLVU_ERR_ARRAY;
    uint8_t *p = o->a + o->len;
    W::write(p, type, (uint32_t)length, o->net);
    if (length)
        memcpy(p + W::hdr, value, length);
    // The count is raised in the array's own byte order after each record, so the array is
    // complete and readable between appends.
    tlv_wr32(o->a, tlv_rd32(o->a, o->net) + 1, o->net);
    o->len += W::hdr + (uint32_t)length;
    tlvu_debug_print("%s: added type[%d] len[%d]\n", "tlvu_table_convert_struct_to_tlv", (int)type, (int)length);
    return 0;
}

// Declared ahead because encode_one encodes nested structures through encode, which in turn
// reaches encode_one through encode_rows.
template <class W>
int encode(void **buffer, uint32_t *buffer_len, tlvu_table_t *t, const void *structure, uint32_t headroom,
           uint32_t *encoded_len, int flags);

// One record from a converter, a nested structure or a scalar at p.
template <class W>
int encode_one(out_array *o, const tlvu_table_entry_t *e, const uint8_t *p, uint32_t i)
{
    if (e->flags & TLVU_USER_CONV) {
        if (!e->to_tlv)
            return 0;
        void *value = nullptr;
        uint32_t length = 0;
        int must_free = 0;
        int rc = e->to_tlv(p, tlvu_row_net(e), &value, &length, &must_free);
        // A failed converter's value is neither appended nor freed, so to_tlv must not leave an
        // allocation behind when it returns an error.
        if (rc)
            return rc;
        tlvu_debug_print("%s: userdef entry[%d] bytes[%d]\n", "tlvu_table_convert_struct_to_tlv", (int)i,
                         (int)length);
        rc = append<W>(o, e->type, length, value);
        // append has copied the bytes, so the value can go whether or not the append worked. A
        // converter that sets must_free has to return memory that tlvu_free accepts with this
        // length.
        if (must_free && value)
            tlvu_free(value, length);
        return rc;
    }
    if (e->sub_table) {
        // A null buffer with length 0 makes encode allocate a block of its own. On success nenc is
        // the part to append and nl the allocated size to free; on failure encode has already
        // released the block.
        void *nb = nullptr;
        uint32_t nl = 0, nenc = 0;
        int rc = encode<W>(&nb, &nl, e->sub_table, p, 0, &nenc, 0);
        if (rc)
            return rc;
        tlvu_debug_print("%s: entry[%d] sub_bytes[%x] sub_len[%x]\n", "tlvu_table_convert_struct_to_tlv",
                         (int)i, nl, nenc);
        rc = append<W>(o, e->type, nenc, nb);
        tlvu_free(nb, nl);
        return rc;
    }
    uint32_t size = e->size > 0 ? (uint32_t)e->size : 0;
    tlvu_debug_print("%s: field entry[%d] length [%d]\n", "tlvu_table_convert_struct_to_tlv", (int)i, (int)size);
    uint8_t tmp[8];
    const uint8_t *v = p;
    // The swap goes into tmp because p points into the caller's structure, which must stay
    // unchanged. tmp holds 8 bytes, so tlvu_swapped must not accept a larger size.
    if (tlvu_swapped(e, size)) {
        tlvu_swap(tmp, p, size);
        v = tmp;
    }
    return append<W>(o, e->type, size, v);
}

// Writes the records in table order and stops at the first error. The elements of an array become
// one record each, side by side, which is what the field iterator depends on.
template <class W>
int encode_rows(out_array *o, tlvu_table_t *t, const uint8_t *s)
{
    for (uint32_t i = 0; !tlvu_is_end(&t->entries[i]); i++) {
        const tlvu_table_entry_t *e = &t->entries[i];
        int rc = 0;
        if (tlvu_is_array(e)) {
            uint32_t n = tlvu_element_count(e, s);
            for (uint32_t k = 0; k < n && !rc; k++)
                rc = encode_one<W>(o, e, s + e->offset + (uint64_t)k * (uint32_t)e->size, i);
        } else if (e->flags & TLVU_USER_CONV) {
            rc = encode_one<W>(o, e, s, i);
        } else if (e->sub_table) {
            rc = encode_one<W>(o, e, s + e->offset, i);
        } else if (e->flags & TLVU_MERGED_HEAD) {
            uint32_t len = tlvu_merged_len(t, i);
            // Asking for at least one byte keeps a null result meaning failure, even when the
            // merged length is 0.
            uint8_t *copy = (uint8_t *)tlvu_malloc(len ? len : 1);
            if (!copy) {
                tlvu_assert(0);
                return TLVU_ERR_NOMEM;
            }
            uint32_t at = 0;
            // Joins the head and the rows after it into one value. For sizes 4, 2 and 2 the merged
            // length is 8, at moves through 4, 6 and 8, and the loop ends after three rows. This
            // relies on tlvu_merged_len being the sum of those same sizes.
            for (uint32_t j = i; at < len; j++) {
                const tlvu_table_entry_t *m = &t->entries[j];
                uint32_t size = m->size > 0 ? (uint32_t)m->size : 0;
                memcpy(copy + at, s + m->offset, size);
                // The head's byte order applies to all merged values, whatever a member row says.
                // Sizes other than 2, 4 and 8 are copied as they are.
                if (tlvu_row_net(e) && (size == 2 || size == 4 || size == 8)) {
                    uint8_t tmp[8];
                    tlvu_swap(tmp, copy + at, size);
                    memcpy(copy + at, tmp, size);
                }
                at += size;
            }
            rc = append<W>(o, e->type, len, copy);
            tlvu_free(copy, len);
        } else if (tlvu_is_merged_member(e)) {
            // carried by its head
        } else {
            rc = encode_one<W>(o, e, s + e->offset, i);
        }
        if (rc)
            return rc;
    }
    return 0;
}

// Encodes into the caller's buffer when one is present, otherwise into a new block returned
// through buffer and buffer_len, which the caller then owns. The array starts behind headroom
// bytes, and *encoded_len does not include them.
template <class W>
int encode(void **buffer, uint32_t *buffer_len, tlvu_table_t *t, const void *structure, uint32_t headroom,
           uint32_t *encoded_len, int flags)
{
    static const char fn[] = "tlvu_table_convert_struct_to_tlv";
    if (flags & TLVU_ENCODE_CALLER_BUFFER)
        tlvu_assert(buffer_len && *buffer_len > 0 && buffer && *buffer);
    else
        tlvu_assert(!buffer_len || (*buffer_len == 0 && (!buffer || !*buffer)));
    if (!structure || !t || !t->entries || !buffer || !buffer_len || !encoded_len) {
        tlvu_error_print("%s: ERR 0x%x\n", fn, TLVU_ERR_BAD_ARG);
        return TLVU_ERR_BAD_ARG;
    }
    const uint8_t *s = static_cast<const uint8_t *>(structure);
    bool allocated = false;
    out_array o;
    o.net = tlvu_net(t);
    if (*buffer_len > 0 && *buffer) {
        // The first test keeps the subtraction from wrapping; the second makes sure the count word
        // fits. A 20-byte buffer with headroom 17 leaves 3 bytes and is refused.
        if (headroom > *buffer_len || *buffer_len - headroom < 4)
            return TLVU_ERR_ARRAY;
        o.a = static_cast<uint8_t *>(*buffer) + headroom;
        o.room = *buffer_len - headroom;
    } else {
        uint64_t size = enc_size<W>(t, s) + headroom;
        tlvu_debug_print("%s: allocated length [%d]\n", fn, (int)size);
        uint8_t *b = size <= UINT32_MAX ? (uint8_t *)tlvu_malloc((uint32_t)size) : nullptr;
        if (!b) {
            tlvu_error_print("%s: out of memory\n", fn);
            tlvu_error_print("%s: ERR 0x%x\n", fn, TLVU_ERR_NOMEM);
            return TLVU_ERR_NOMEM;
        }
        // This also clears the headroom, which encode itself does not write to.
        memset(b, 0, size);
        *buffer = b;
        *buffer_len = (uint32_t)size;
        allocated = true;
        o.a = b + headroom;
        o.room = (uint32_t)size - headroom;
    }
    tlvu_debug_print("%s: tlv_array[%p] struct[%p] size[%x]\n", fn, (void *)o.a, structure, o.room);
    // The count word must be zero before the first append, since append raises whatever is there.
    // A caller's buffer may hold old data.
    tlv_wr32(o.a, 0, o.net);
    o.len = 4;
    *encoded_len = 4;
    int rc = encode_rows<W>(&o, t, s);
    *encoded_len = o.len;
    if (rc) {
        tlvu_error_print("%s: ERR 0x%x\n", fn, rc);
        // Just a block allocated here is freed, and both outputs return to their empty state. A
        // caller's buffer keeps the records written before the error, and *encoded_len still gives
        // their length.
        if (allocated) {
            tlvu_free(*buffer, *buffer_len);
            *buffer = nullptr;
            *buffer_len = 0;
        }
    }
    return rc;
}

// Gives the array size without headroom, or 0 for a missing table. A total beyond 32 bits is held
// at UINT32_MAX instead of wrapping to a small number.
template <class W>
uint32_t table_size(tlvu_table_t *t, const void *structure)
{
    if (!t || !t->entries)
        return 0;
    uint64_t n = enc_size<W>(t, static_cast<const uint8_t *>(structure));
    return n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
}

}  // namespace

uint32_t tlvu_table_size(tlvu_table_t *table, const void *structure) { return table_size<tlvu_w16>(table, structure); }

uint32_t tlvu32_table_size(tlvu_table_t *table, const void *structure)
{
    return table_size<tlvu_w32>(table, structure);
}

int tlvu_table_convert_struct_to_tlv(void **buffer, uint32_t *buffer_len, tlvu_table_t *table,
                                     const void *structure, uint32_t headroom, uint32_t *encoded_len, int flags)
{
    return encode<tlvu_w16>(buffer, buffer_len, table, structure, headroom, encoded_len, flags);
}

int tlvu32_table_convert_struct_to_tlv(void **buffer, uint32_t *buffer_len, tlvu_table_t *table,
                                       const void *structure, uint32_t headroom, uint32_t *encoded_len, int flags)
{
    return encode<tlvu_w32>(buffer, buffer_len, table, structure, headroom, encoded_len, flags);
}
