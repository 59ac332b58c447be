// One table's decode paths over an arbitrary payload in the TLV16 or TLV32
// instance, for the codec fuzz targets: the structure size, the whole decode
// and a re-encode of what decoded, then every row alone (element runs through
// the iterator, other rows as single fields). What a decode leaves for the
// caller to free goes back through the target's hooks.
#pragma once
#include <cstdint>
#include <cstring>

#include "tlvu.h"

struct codec_run_hooks {
    // A decoded structure before tlvu_free (ssize: the size the payload asked for).
    void (*release)(tlvu_table_t *t, void *s, uint32_t ssize);
    // A row's element the iterator gave.
    void (*release_element)(tlvu_table_t *t, tlvu_table_entry_t *e, void *field);
    // A single field read from a row.
    void (*release_field)(tlvu_table_t *t, tlvu_table_entry_t *e, void *field);
    // Rows not read as single fields (null: none).
    bool (*skip_field)(tlvu_table_t *t, tlvu_table_entry_t *e);
};

// field: a destination big enough for any field or element of t.
inline void codec_table_run(tlvu_table_t *t, bool tlv32, const uint8_t *p, int len, int flags, uint8_t *field,
                            size_t field_size, const codec_run_hooks &h)
{
    uint32_t ssize = 0;
    if (tlv32)
        (void)tlvu32_table_get_struct_size_from_tlv(&ssize, p, (uint32_t)len, t);
    else
        (void)tlvu_table_get_struct_size_from_tlv(&ssize, p, (uint32_t)len, t);

    void *s = nullptr;
    int rc = tlv32 ? tlvu32_table_convert_tlv_to_struct(&s, p, len, t, flags)
                   : tlvu_table_convert_tlv_to_struct(&s, p, len, t, flags);
    if (s) {
        if (rc == 0) {
            // What decoded encodes again.
            void *buf = nullptr;
            uint32_t blen = 0, n = 0;
            int erc = tlv32 ? tlvu32_table_convert_struct_to_tlv(&buf, &blen, t, s, 0, &n, 0)
                            : tlvu_table_convert_struct_to_tlv(&buf, &blen, t, s, 0, &n, 0);
            if (erc == 0)
                tlvu_free(buf);
        }
        h.release(t, s, ssize);
        tlvu_free(s);
    }

    for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++) {
        memset(field, 0, field_size);
        if (e->flags & (TLVU_FIXED_ARRAY | TLVU_COUNTED_LIST)) {
            tlvu_field_itr_t it;
            int irc = tlv32 ? tlvu32_field_itr_init(&it, p, len, t, 0, e->type)
                            : tlvu_field_itr_init(&it, p, len, t, 0, e->type);
            for (int k = 0; irc == 0 && k < 1100; k++) {
                memset(field, 0, field_size);
                irc = tlv32 ? tlvu32_field_itr_get_next(field, &it) : tlvu_field_itr_get_next(field, &it);
                h.release_element(t, e, field);
            }
        } else if (!h.skip_field || !h.skip_field(t, e)) {
            // A converter row decodes into field as if it were the structure.
            if (tlv32)
                (void)tlvu32_get_field(field, p, len, e->type, 0, t);
            else
                (void)tlvu_get_field(field, p, len, e->type, 0, t);
            h.release_field(t, e, field);
        }
    }
}
