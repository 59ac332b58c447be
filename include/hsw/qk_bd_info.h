// The bridge-domain record of the data path's call interface (operations 4,
// 48, 621, 623, 629, 630, 689, 943, 978 and the elements of 757): 180 bytes,
// little-endian. Its size and the offsets of the fields the agents and the
// tools read and write; the data path's record type is laid out on them.
#pragma once
#include <cstdint>
#include <cstring>

inline constexpr uint32_t QK_BD_INFO_SIZE = 180;
enum : uint32_t {
    QK_BD_INFO_BD = 0,        // u32 hardware bridge domain, written by the data path
    QK_BD_INFO_VLAN = 4,      // u16
    QK_BD_INFO_KIND = 6,      // u16 vdc: 1 in every request
    QK_BD_INFO_SEG_ID = 16,   // u32
    QK_BD_INFO_ENCAP = 24,    // u32
    QK_BD_INFO_SWBD = 36,     // u32 software bridge domain
    QK_BD_INFO_SEG_FLAG = 40, // u16 bridge-domain type: 1 segment
    QK_BD_INFO_NAME = 44,     // 128 characters
};

// A lookup of a VLAN's domain (operations 621 and 689): every byte zero but
// the VLAN at 4 and 1 at 6.
inline void qk_bd_info_vlan_request(uint8_t *rec, uint16_t vlan)
{
    memset(rec, 0, QK_BD_INFO_SIZE);
    rec[QK_BD_INFO_VLAN] = (uint8_t)vlan;
    rec[QK_BD_INFO_VLAN + 1] = (uint8_t)(vlan >> 8);
    rec[QK_BD_INFO_KIND] = 1;
}

// The hardware bridge domain of an answer.
inline uint32_t qk_bd_info_hwbd(const uint8_t *rec)
{
    return (uint32_t)rec[0] | (uint32_t)rec[1] << 8 | (uint32_t)rec[2] << 16 | (uint32_t)rec[3] << 24;
}
