/*
 * Finds one item in a counted array by stepping over the items before it, checking each header and
 * value against the buffer length before using it.
 */
#include "qk_bd_tlv.h"

int qk_bd_find_tlv16(const void *data, uint32_t len, uint16_t type, uint16_t *vlen, const uint8_t **value)
{
    *vlen = 0;
    *value = nullptr;
    const auto *b = static_cast<const uint8_t *>(data);
    if (len < 4)
        return -1;
    uint32_t n = qk_get_be32(b), at = 4;
    for (uint32_t i = 0; i < n; i++) {
        if (at + 4 > len)
            return -1;
        uint16_t t = qk_get_be16(b + at), l = qk_get_be16(b + at + 2);
        if (at + 4 + l > len)
            return -1;
        if (t == type) {
            *vlen = l;
            *value = b + at + 4;
            return 0;
        }
        // A 6-byte value moves at by 10; no padding is allowed for.
        at += 4 + l;
    }
    return 0;
}
