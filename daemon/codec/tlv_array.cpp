// TLV16, TLV32 and aligned TLV32 arrays and the add-optimised TLV16 builder.
#include "tlv_array.h"

#include <cstring>

#include "tlv_bytes.h"

uintptr_t tlv32_aligned_legacy_mode;

static inline const uint8_t *bytes(const void *p) { return static_cast<const uint8_t *>(p); }
static inline uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }

// ---------------------------------------------------------------------------
// TLV16
// ---------------------------------------------------------------------------

uint32_t tlv_size_get(uint32_t length) { return 4 + (length & 0xFFFF); }

uint32_t tlv_array_get_num_tlvs(const tlv_array_t *array, int net)
{
    return array ? tlv_rd32(bytes(array), net) : 0;
}

int tlv_array_get_next_tlv(const tlv_array_t *array, uint16_t *type, uint16_t *length, const void **value,
                           int net, const void **cursor)
{
    if (!array || !type || !length || !value || !cursor)
        return TLV_ARRAY_ERR;
    if ((int32_t)tlv_rd32(bytes(array), net) <= 0)
        return TLV_ARRAY_ERR;
    if (!*cursor)
        *cursor = bytes(array) + 4;
    const uint8_t *p = bytes(*cursor);
    *type = tlv_rd16(p, net);
    *length = tlv_rd16(p + 2, net);
    *value = p + 4;
    *cursor = p + tlv_size_get(*length);
    return 0;
}

int tlv_array_find_tlv(const tlv_array_t *array, uint16_t type, uint16_t *length, const void **value, int net)
{
    if (length)
        *length = 0;
    if (value)
        *value = nullptr;
    uint32_t count = tlv_array_get_num_tlvs(array, net);
    const void *cursor = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        uint16_t t, l;
        const void *v;
        int rc = tlv_array_get_next_tlv(array, &t, &l, &v, net, &cursor);
        if (rc)
            return rc;
        if (t == type) {
            if (length)
                *length = l;
            if (value)
                *value = v;
            return 0;
        }
    }
    return 0;
}

uint32_t tlv_array_size_get(const tlv_array_t *array, int net)
{
    if (!array)
        return TLV_ARRAY_ERR;
    uint32_t count = tlv_rd32(bytes(array), net);
    const uint8_t *p = bytes(array) + 4;
    uint32_t size = 4;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t rec = tlv_size_get(tlv_rd16(p + 2, net));
        size += rec;
        p += rec;
    }
    return size;
}

// Writes one record (16-bit type and length, then the value) at p.
static void put_tlv16(uint8_t *p, uint16_t type, uint32_t length, const void *value, int net)
{
    tlv_wr16(p, type, net);
    tlv_wr16(p + 2, (uint16_t)length, net);
    if (length)
        memcpy(p + 4, value, length);
}

int tlv_array_add_tlv(tlv_array_t *array, uint32_t room, uint16_t type, uint32_t length, const void *value,
                      int net)
{
    if (!array || length > TLV16_MAX_VALUE || (length && !value))
        return TLV_ARRAY_ERR;
    uint32_t size = tlv_array_size_get(array, net);
    if ((uint64_t)size + 4 + length > room)
        return TLV_ARRAY_ERR;
    uint8_t *a = bytes(array);
    put_tlv16(a + size, type, length, value, net);
    tlv_wr32(a, tlv_rd32(a, net) + 1, net);
    return 0;
}

int tlv_array_optim_add_tlv(tlv_array_optim_t *builder, uint32_t room, uint16_t type, uint32_t length,
                            const void *value, int net)
{
    if (!builder || length > TLV16_MAX_VALUE || (length && !value))
        return TLV_ARRAY_ERR;
    uint8_t *b = bytes(builder);
    uint32_t end = tlv_rd32(b, 0);
    if (end == 0) {
        end = 8;
        tlv_wr32(b, end, 0);
    }
    if ((uint64_t)end + 4 + length > room)
        return TLV_ARRAY_ERR;
    put_tlv16(b + end, type, length, value, net);
    tlv_wr32(b + 4, tlv_rd32(b + 4, net) + 1, net);
    tlv_wr32(b, end + 4 + length, 0);
    return 0;
}

uint32_t tlv_array_optim_get_offset(const tlv_array_optim_t *builder)
{
    if (!builder)
        return TLV_ARRAY_ERR;
    uint32_t end = tlv_rd32(bytes(builder), 0);
    return end ? end : 8;
}

// ---------------------------------------------------------------------------
// TLV32
// ---------------------------------------------------------------------------

uint32_t tlv32_size_get(uint32_t length) { return length + 8; }

uint32_t tlv32_array_get_num_tlvs(const tlv32_array_t *array, int net)
{
    return array ? tlv_rd32(bytes(array), net) : 0;
}

uint32_t tlv32_array_size_get(const tlv32_array_t *array, int net)
{
    if (!array)
        return TLV_ARRAY_ERR;
    uint32_t count = tlv_rd32(bytes(array), net);
    const uint8_t *p = bytes(array) + 4;
    uint32_t size = 4;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t rec = 8 + tlv_rd32(p + 4, net);
        size += rec;
        p += rec;
    }
    return size;
}

uint32_t tlv32_array_get_offset(const tlv32_array_t *array, int net)
{
    if (!array || tlv32_array_get_num_tlvs(array, net) == 0)
        return 0;
    return tlv32_array_size_get(array, net) - 4;
}

int tlv32_array_get_next_tlv(const tlv32_array_t *array, uint32_t *type, uint32_t *length, const void **value,
                             int net, const void **cursor)
{
    if (!array || !type || !length || !value || !cursor)
        return TLV_ARRAY_ERR;
    if (tlv_rd32(bytes(array), net) == 0)
        return TLV_ARRAY_ERR;
    if (!*cursor)
        *cursor = bytes(array) + 4;
    const uint8_t *p = bytes(*cursor);
    *type = tlv_rd32(p, net);
    *length = tlv_rd32(p + 4, net);
    *value = p + 8;
    *cursor = p + 8 + (uintptr_t)*length;
    return 0;
}

// Writes one record (32-bit type and length, then the value) at p.
static void put_tlv32(uint8_t *p, uint32_t type, uint32_t length, const void *value, int net)
{
    tlv_wr32(p, type, net);
    tlv_wr32(p + 4, length, net);
    if (length)
        memcpy(p + 8, value, length);
}

int tlv32_array_add_tlv(tlv32_array_t *array, uint32_t room, uint32_t type, uint32_t length, const void *value,
                        int net)
{
    if (!array || (length && !value))
        return TLV_ARRAY_ERR;
    uint32_t size = tlv32_array_size_get(array, net);
    // Computed wide: a length near 2^32 must not wrap past the room check.
    if ((uint64_t)size + 8 + length > room)
        return TLV_ARRAY_ERR;
    uint8_t *a = bytes(array);
    put_tlv32(a + size, type, length, value, net);
    tlv_wr32(a, tlv_rd32(a, net) + 1, net);
    return 0;
}

int tlv32_array_add_tlv_with_offset(tlv32_array_t *array, uint32_t room, uint32_t type, uint32_t length,
                                    const void *value, int net, uint32_t *offset)
{
    if (!array || !offset || (length && !value))
        return TLV_ARRAY_ERR;
    if ((uint64_t)*offset + 8 + length > room)
        return TLV_ARRAY_ERR;
    uint8_t *a = bytes(array);
    put_tlv32(a + 4 + *offset, type, length, value, net);
    *offset += 8 + length;
    tlv_wr32(a, tlv_rd32(a, net) + 1, net);
    return 0;
}

// ---------------------------------------------------------------------------
// Aligned TLV32
// ---------------------------------------------------------------------------

static inline uint64_t padded(uint32_t length) { return ((uint64_t)length + 3) & ~(uint64_t)3; }

// Header words, legacy-aware: in legacy mode with net, a 16-bit big-endian
// value in the first two bytes of the word.
static inline uint32_t rd_hdr(const uint8_t *p, int net)
{
    if (net && tlv32_aligned_legacy_mode)
        return tlv_rd16(p, 1);
    return tlv_rd32(p, net);
}

static inline void wr_hdr(uint8_t *p, uint32_t v, int net)
{
    if (net && tlv32_aligned_legacy_mode) {
        tlv_wr16(p, (uint16_t)v, 1);
        p[2] = p[3] = 0;
    } else {
        tlv_wr32(p, v, net);
    }
}

uintptr_t tlv32_aligned_set_legacy_mode(uintptr_t mode)
{
    tlv32_aligned_legacy_mode = mode;
    return mode;
}

uint32_t tlv32_aligned_data_size_get(uint32_t length) { return (uint32_t)(padded(length) + 8); }

uint32_t tlv32_aligned_array_get_num_tlvs(const tlv32_aligned_array_t *array, int net)
{
    return array ? tlv_rd32(bytes(array), net) : 0;
}

int tlv32_aligned_array_get_next_tlv(const tlv32_aligned_array_t *array, uint32_t *type, uint32_t *length,
                                     const void **value, int net, const void **cursor)
{
    if (!array || !type || !length || !value || !cursor)
        return TLV_ARRAY_ERR;
    if (tlv_rd32(bytes(array), net) == 0)
        return TLV_ARRAY_ERR;
    if (!*cursor)
        *cursor = bytes(array) + 4;
    const uint8_t *p = bytes(*cursor);
    *type = rd_hdr(p, net);
    *length = rd_hdr(p + 4, net);
    *value = p + 8;
    *cursor = p + 8 + padded(*length);
    return 0;
}

uint32_t tlv32_aligned_array_size_get(const tlv32_aligned_array_t *array, int net)
{
    if (!array)
        return TLV_ARRAY_ERR;
    uint32_t count = tlv_rd32(bytes(array), net);
    const uint8_t *p = bytes(array) + 4;
    uint64_t size = 4;
    for (uint32_t i = 0; i < count; i++) {
        uint64_t rec = 8 + padded(rd_hdr(p + 4, net));
        size += rec;
        p += rec;
    }
    return (uint32_t)size;
}

int tlv32_aligned_array_add_tlv(tlv32_aligned_array_t *array, uint32_t room, uint32_t type, uint32_t length,
                                const void *value, int net)
{
    if (!array || (length && !value))
        return TLV_ARRAY_ERR;
    uint32_t size = tlv32_aligned_array_size_get(array, net);
    if ((uint64_t)size + 8 + padded(length) > room)
        return TLV_ARRAY_ERR;
    uint8_t *a = bytes(array);
    uint8_t *p = a + size;
    wr_hdr(p, type, net);
    wr_hdr(p + 4, length, net);
    if (length)
        memcpy(p + 8, value, length);
    tlv_wr32(a, tlv_rd32(a, net) + 1, net);
    return 0;
}

int tlv32_convert_unaligned(tlv32_array_t *destination, uint32_t room, const tlv32_aligned_array_t *source,
                            int net)
{
    if (!destination || !source)
        return TLV_ARRAY_ERR;
    const uint8_t *s = bytes(source);
    uint8_t *d = bytes(destination);
    uint32_t count = tlv_rd32(s, net);
    const uint8_t *sp = s + 4;
    uint64_t off = 4;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t len = tlv_rd32(sp + 4, net);
        if (off + 8 + len > room)
            return TLV_ARRAY_ERR;
        memcpy(d + off, sp, 8 + (size_t)len);
        off += 8 + (uint64_t)len;
        sp += 8 + padded(len);
    }
    memcpy(d, s, 4);
    return 0;
}

int tlv32_convert_aligned(tlv32_aligned_array_t *destination, uint32_t room, const tlv32_array_t *source,
                          int net)
{
    if (!destination || !source)
        return TLV_ARRAY_ERR;
    const uint8_t *s = bytes(source);
    uint8_t *d = bytes(destination);
    uint32_t count = tlv_rd32(s, net);
    const uint8_t *sp = s + 4;
    uint64_t off = 4;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t len = tlv_rd32(sp + 4, net);
        if (off + 8 + padded(len) > room)
            return TLV_ARRAY_ERR;
        memcpy(d + off, sp, 8 + (size_t)len);
        off += 8 + padded(len);
        sp += 8 + (uint64_t)len;
    }
    memcpy(d, s, 4);
    return 0;
}
