// Internal to the codec engine: the record-width type both instances are built
// over, and the row helpers shared by the encoder and the decoder.
#pragma once
#include <cstdint>
#include <cstring>

#include "tlv_array.h"
#include "tlv_bytes.h"
#include "tlvu.h"

// TLV16 records: {u16 type, u16 length}, record size 4 + length mod 65,536.
struct tlvu_w16 {
    static constexpr uint32_t hdr = 4;
    static constexpr uint64_t max_value = TLV16_MAX_VALUE;
    static uint32_t rec(uint32_t length) { return tlv_size_get(length); }
    static void read(const uint8_t *p, int net, uint32_t *type, uint32_t *length)
    {
        *type = tlv_rd16(p, net);
        *length = tlv_rd16(p + 2, net);
    }
    static void write(uint8_t *p, uint32_t type, uint32_t length, int net)
    {
        tlv_wr16(p, (uint16_t)type, net);
        tlv_wr16(p + 2, (uint16_t)length, net);
    }
};

// TLV32 records: {u32 type, u32 length}, record size 8 + length.
struct tlvu_w32 {
    static constexpr uint32_t hdr = 8;
    static constexpr uint64_t max_value = UINT32_MAX;
    static uint32_t rec(uint32_t length) { return tlv32_size_get(length); }
    static void read(const uint8_t *p, int net, uint32_t *type, uint32_t *length)
    {
        *type = tlv_rd32(p, net);
        *length = tlv_rd32(p + 4, net);
    }
    static void write(uint8_t *p, uint32_t type, uint32_t length, int net)
    {
        tlv_wr32(p, type, net);
        tlv_wr32(p + 4, length, net);
    }
};

static inline bool tlvu_is_end(const tlvu_table_entry_t *e) { return e->size == -1; }
static inline bool tlvu_is_array(const tlvu_table_entry_t *e)
{
    return e->flags & (TLVU_FIXED_ARRAY | TLVU_COUNTED_LIST);
}
static inline bool tlvu_is_merged_member(const tlvu_table_entry_t *e)
{
    return (e->flags & TLVU_MERGED) && !(e->flags & TLVU_MERGED_HEAD);
}
static inline int tlvu_net(const tlvu_table_t *t) { return !(t->flags & TLVU_TABLE_HOST_ORDER); }
static inline int tlvu_row_net(const tlvu_table_entry_t *e) { return e->flags & TLVU_NET_ORDER; }
static inline bool tlvu_swapped(const tlvu_table_entry_t *e, uint32_t size)
{
    return tlvu_row_net(e) && (size == 2 || size == 4 || size == 8);
}

// Reverses size bytes (2, 4 or 8) from src into dst.
static inline void tlvu_swap(uint8_t *dst, const uint8_t *src, uint32_t size)
{
    for (uint32_t i = 0; i < size; i++)
        dst[i] = src[size - 1 - i];
}

// Number of rows before the end row.
uint32_t tlvu_row_count(const tlvu_table_t *t);
// Elements of an array row for the structure s.
uint32_t tlvu_element_count(const tlvu_table_entry_t *e, const void *s);
// Length of the merged group headed by row i (cached in its merged_size).
uint32_t tlvu_merged_len(tlvu_table_t *t, uint32_t i);
// Index of the first row for a record type (merged members skipped), -1 none.
int tlvu_find_row(const tlvu_table_t *t, uint32_t type, bool tlv16);
// Scalar and merged decode into dst.
int tlvu_scalar_decode(const uint8_t *value, uint8_t *dst, const tlvu_table_entry_t *e, uint32_t length);
void tlvu_merged_decode(const uint8_t *value, uint8_t *head_dst, tlvu_table_t *t, uint32_t head,
                        uint32_t length);
