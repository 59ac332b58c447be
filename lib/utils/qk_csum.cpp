#include "qk_csum.h"

#include <cstring>

uint32_t qk_csum_add(uint32_t sum, const void *buf, uint32_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    uint64_t s = sum;
    uint32_t i = 0;
    // Eight bytes at a time: the two 32-bit halves of a big-endian word
    // carry the same sum as its four 16-bit words once folded.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        w = __builtin_bswap64(w);
        s += (w >> 32) + (w & 0xffffffffu);
    }
    for (; i + 2 <= n; i += 2)
        s += (uint32_t)p[i] << 8 | p[i + 1];
    if (i < n)
        s += (uint32_t)p[i] << 8;
    return qk_csum_fold(s);
}

uint16_t qk_csum_update16(uint16_t csum, uint16_t old_word, uint16_t new_word)
{
    return qk_csum_finish((uint32_t)(uint16_t)~csum + (uint16_t)~old_word + new_word);
}

void qk_csum_ip4_set(uint8_t *ip)
{
    const uint32_t len = 4u * (ip[0] & 0x0f);
    ip[10] = ip[11] = 0;
    const uint16_t c = qk_csum(ip, len);
    ip[10] = (uint8_t)(c >> 8);
    ip[11] = (uint8_t)c;
}

bool qk_csum_ip4_ok(const uint8_t *ip)
{
    const uint32_t len = 4u * (ip[0] & 0x0f);
    return len != 0 && qk_csum_add(0, ip, len) == 0xffff;
}

uint32_t qk_csum_pseudo4(const uint8_t *ip, uint8_t proto, uint32_t l4_len)
{
    return qk_csum_fold((uint64_t)qk_csum_add(0, ip + 12, 8) + proto + l4_len);
}

uint32_t qk_csum_pseudo6(const uint8_t *ip6, uint8_t proto, uint32_t l4_len)
{
    return qk_csum_fold((uint64_t)qk_csum_add(0, ip6 + 8, 32) + proto + l4_len);
}

void qk_csum_complete(uint8_t *l4, uint32_t n, uint32_t field, bool zero_as_ffff)
{
    const uint32_t start = (uint32_t)l4[field] << 8 | l4[field + 1];
    l4[field] = l4[field + 1] = 0;
    uint16_t c = qk_csum_finish(qk_csum_add(start, l4, n));
    if (zero_as_ffff && c == 0)
        c = 0xffff;
    l4[field] = (uint8_t)(c >> 8);
    l4[field + 1] = (uint8_t)c;
}
