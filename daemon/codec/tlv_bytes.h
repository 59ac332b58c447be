// Byte access for TLV headers: big-endian when net, else host order. Internal
// to the codec.
#pragma once
#include <cstdint>

#include "qk_byteorder.h"

static inline uint16_t tlv_rd16(const uint8_t *p, int net)
{
    return net ? qk_get_be16(p) : qk_get_host16(p);
}

static inline uint32_t tlv_rd32(const uint8_t *p, int net)
{
    return net ? qk_get_be32(p) : qk_get_host32(p);
}

static inline void tlv_wr16(uint8_t *p, uint16_t v, int net)
{
    if (net)
        qk_put_be16(p, v);
    else
        qk_put_host16(p, v);
}

static inline void tlv_wr32(uint8_t *p, uint32_t v, int net)
{
    if (net)
        qk_put_be32(p, v);
    else
        qk_put_host32(p, v);
}
