// Byte access for TLV headers: big-endian when net, else host order. Internal
// to the codec.
#pragma once
#include <cstdint>
#include <cstring>

static inline uint16_t tlv_rd16(const uint8_t *p, int net)
{
    if (net)
        return (uint16_t)(p[0] << 8 | p[1]);
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

static inline uint32_t tlv_rd32(const uint8_t *p, int net)
{
    if (net)
        return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static inline void tlv_wr16(uint8_t *p, uint16_t v, int net)
{
    if (net) {
        p[0] = (uint8_t)(v >> 8);
        p[1] = (uint8_t)v;
    } else {
        memcpy(p, &v, 2);
    }
}

static inline void tlv_wr32(uint8_t *p, uint32_t v, int net)
{
    if (net) {
        p[0] = (uint8_t)(v >> 24);
        p[1] = (uint8_t)(v >> 16);
        p[2] = (uint8_t)(v >> 8);
        p[3] = (uint8_t)v;
    } else {
        memcpy(p, &v, 4);
    }
}
