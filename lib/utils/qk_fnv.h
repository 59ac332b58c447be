// The FNV hashes: FNV-1 (multiply, then exclusive-or each byte) in 32 bits
// and FNV-1a (exclusive-or, then multiply) in 64 bits, each from a start
// value the caller gives (usually the offset basis).
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_FNV32_BASIS = 0x811c9dc5u;  // 2166136261
inline constexpr uint32_t QK_FNV32_PRIME = 0x01000193u;  // 16777619
inline constexpr uint64_t QK_FNV64_BASIS = 0xcbf29ce484222325ull;
inline constexpr uint64_t QK_FNV64_PRIME = 0x100000001b3ull;

// FNV-1 of len bytes at buf from h.
inline uint32_t qk_fnv1_32(const void *buf, size_t len, uint32_t h)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    for (size_t i = 0; i < len; i++) {
        h *= QK_FNV32_PRIME;
        h ^= p[i];
    }
    return h;
}

// FNV-1 of a NUL-terminated string from h (a null string hashes as empty).
inline uint32_t qk_fnv1_32_str(const char *s, uint32_t h)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); p && *p; p++) {
        h *= QK_FNV32_PRIME;
        h ^= *p;
    }
    return h;
}

// FNV-1a of len bytes at buf from h, 64 bits.
inline uint64_t qk_fnv1a_64(const void *buf, size_t len, uint64_t h)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    for (size_t i = 0; i < len; i++)
        h = (h ^ p[i]) * QK_FNV64_PRIME;
    return h;
}
