// The 64-bit hash keys of the channel hash (internal to channel/).
#pragma once
#include <cstdint>
#include <cstring>

#include "channel/qk_pc_hash.h"
#include "qk_byteorder.h"

namespace qk_pc_keys {

// A key is 8 bytes; multi-byte fields are host order except MACs and IPv6
// addresses, which keep wire order. It is hashed as the little-endian value.
struct key8 {
    uint8_t b[8] = {};
    void put16(uint32_t at, uint16_t v) { qk_put_host16(b + at, v); }
    void put32(uint32_t at, uint32_t v) { qk_put_host32(b + at, v); }
    void mac(const uint8_t *m) { memcpy(b + 2, m, 6); }
    uint64_t value() const
    {
        uint64_t v = 0;
        for (int i = 7; i >= 0; i--)
            v = (v << 8) | b[i];
        return v;
    }
};

inline uint64_t words_of(const uint8_t *bytes)
{
    key8 k;
    memcpy(k.b, bytes, 8);
    return k.value();
}

inline uint32_t hash_keys(uint64_t src, uint64_t dst)
{
    uint32_t h = src ? qk_compute_hash_value(&src) : 0;
    if (dst)
        h ^= qk_compute_hash_value(&dst);
    return h;
}

inline bool d_of(uint32_t dir)
{
    return dir == 1 || dir == 3;
}
inline bool s_of(uint32_t dir)
{
    return dir == 2 || dir == 3;
}

inline uint32_t mask_of(uint32_t dir, uint32_t d, uint32_t s, uint32_t both)
{
    return dir == 1 ? d : dir == 2 ? s : dir == 3 ? both : 0;
}

}  // namespace qk_pc_keys
