// Fixed-order reads and writes of 16-, 32- and 64-bit values at any byte
// address: big-endian (network order, wire formats) and host order (records
// the host keeps in its own order, such as property blobs). Never cast a
// buffer to a wider type.
#pragma once
#include <cstdint>
#include <cstring>

inline void qk_put_be16(void *buf, uint16_t v)
{
    uint8_t *p = static_cast<uint8_t *>(buf);
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

inline void qk_put_be32(void *buf, uint32_t v)
{
    uint8_t *p = static_cast<uint8_t *>(buf);
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

inline void qk_put_be64(void *buf, uint64_t v)
{
    qk_put_be32(buf, (uint32_t)(v >> 32));
    qk_put_be32(static_cast<uint8_t *>(buf) + 4, (uint32_t)v);
}

inline uint16_t qk_get_be16(const void *buf)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    return (uint16_t)((p[0] << 8) | p[1]);
}

inline uint32_t qk_get_be32(const void *buf)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

inline uint64_t qk_get_be64(const void *buf)
{
    return ((uint64_t)qk_get_be32(buf) << 32) | qk_get_be32(static_cast<const uint8_t *>(buf) + 4);
}

inline void qk_put_le16(void *buf, uint16_t v)
{
    uint8_t *p = static_cast<uint8_t *>(buf);
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

inline void qk_put_le32(void *buf, uint32_t v)
{
    uint8_t *p = static_cast<uint8_t *>(buf);
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

inline void qk_put_le64(void *buf, uint64_t v)
{
    qk_put_le32(buf, (uint32_t)v);
    qk_put_le32(static_cast<uint8_t *>(buf) + 4, (uint32_t)(v >> 32));
}

inline uint16_t qk_get_le16(const void *buf)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    return (uint16_t)(p[0] | (p[1] << 8));
}

inline uint32_t qk_get_le32(const void *buf)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline uint64_t qk_get_le64(const void *buf)
{
    return qk_get_le32(buf) | ((uint64_t)qk_get_le32(static_cast<const uint8_t *>(buf) + 4) << 32);
}

inline void qk_put_host16(void *buf, uint16_t v)
{
    memcpy(buf, &v, sizeof v);
}

inline void qk_put_host32(void *buf, uint32_t v)
{
    memcpy(buf, &v, sizeof v);
}

inline void qk_put_host64(void *buf, uint64_t v)
{
    memcpy(buf, &v, sizeof v);
}

inline uint16_t qk_get_host16(const void *buf)
{
    uint16_t v;
    memcpy(&v, buf, sizeof v);
    return v;
}

inline uint32_t qk_get_host32(const void *buf)
{
    uint32_t v;
    memcpy(&v, buf, sizeof v);
    return v;
}

inline uint64_t qk_get_host64(const void *buf)
{
    uint64_t v;
    memcpy(&v, buf, sizeof v);
    return v;
}
