// The bridge-domain record of the data path's call interface (operations 4,
// 48, 621, 623, 629, 630, 689, 943, 978 and the elements of 757): 180 bytes,
// little-endian. Its size and the offsets of the fields the agents and the
// tools read and write, and the record's views, laid out on them.
#pragma once
#include <cstddef>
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

// The record in three views, each laid out on the offsets above.
//
// The data path's: every field it keeps of a domain.
inline constexpr uint32_t QK_BD_NAME_LEN = 129;
struct qk_bd_info {
    uint32_t hwbd;
    uint16_t vlan;
    uint16_t vdc;
    uint32_t dr_port;
    uint32_t multi_uplink;
    uint32_t seg_id;
    uint32_t group;
    uint32_t encap_mode;
    uint32_t unused28;
    uint32_t vff_mode;
    uint32_t swbd;
    uint16_t bd_type;
    uint8_t vxlan_mode;
    uint8_t feature_flags;
    char name[QK_BD_NAME_LEN];
    uint8_t vtep_dsn;
    uint8_t bd_dsn;
    uint8_t bd_bgp_dsn;
    uint8_t vlan_type;
    uint8_t pad[3];
};

// The bridge-domain agent's (operations 4, 48, 689): the fields it sets, a
// name of up to 128 bytes; every other byte stays zero in its requests.
struct qk_bd_agent_info {
    uint32_t hwbd;
    uint16_t vlan;
    uint16_t vdc;  // always 1
    uint8_t rsvd8[8];
    uint32_t seg_id;
    uint32_t mcast_grp;  // IPv4, network order
    uint32_t encap_mode;
    uint8_t rsvd28[4];
    uint32_t vff_mode;
    uint32_t swbd;
    uint16_t bd_type;  // 0 VLAN, 1 segment
    uint8_t seg_mode;
    uint8_t features;
    char name[128];
    uint8_t rsvd172[4];
    uint8_t pvlan_type;  // 0, or 3-5
    uint8_t rsvd177[3];
};

// The tools' (operation 48 and the lookups 621, 623, 629 and 630): what the
// shows print.
struct __attribute__((packed)) qk_cmd_bd_info {
    uint32_t hwbd;
    uint16_t vlan;
    uint16_t vdc;  // 1 in a VLAN lookup
    uint32_t dr_ltl;
    uint32_t multi_uplinks;
    uint32_t seg_id;
    uint32_t seg_group;  // first octet most significant
    uint32_t encap;      // 0 VXLAN, else native
    uint32_t reserved28;
    uint32_t flood_mode;  // 0 anycast, else proxy
    uint32_t swbd;
    uint16_t seg_flag;  // 1: a VXLAN segment
    uint8_t seg_mode;   // 0 multicast, 1 unicast
    uint8_t options;    // bit 0 MAC distribution, bit 1 local ARP termination
    char name[128];
    uint8_t reserved172;
    uint8_t vtep_dsn;
    uint8_t mac_dsn;
    uint8_t bgp_vtep_dsn;
    uint8_t reserved176[4];
};

static_assert(sizeof(qk_bd_info) == QK_BD_INFO_SIZE && sizeof(qk_bd_agent_info) == QK_BD_INFO_SIZE &&
              sizeof(qk_cmd_bd_info) == QK_BD_INFO_SIZE);
static_assert(offsetof(qk_bd_info, hwbd) == QK_BD_INFO_BD && offsetof(qk_bd_info, vlan) == QK_BD_INFO_VLAN &&
              offsetof(qk_bd_info, vdc) == QK_BD_INFO_KIND && offsetof(qk_bd_info, seg_id) == QK_BD_INFO_SEG_ID &&
              offsetof(qk_bd_info, encap_mode) == QK_BD_INFO_ENCAP && offsetof(qk_bd_info, swbd) == QK_BD_INFO_SWBD &&
              offsetof(qk_bd_info, bd_type) == QK_BD_INFO_SEG_FLAG && offsetof(qk_bd_info, name) == QK_BD_INFO_NAME);
static_assert(offsetof(qk_bd_info, group) == 20 && offsetof(qk_bd_info, vff_mode) == 32 &&
              offsetof(qk_bd_info, vxlan_mode) == 42 && offsetof(qk_bd_info, vtep_dsn) == 173 &&
              offsetof(qk_bd_info, vlan_type) == 176);
static_assert(offsetof(qk_bd_agent_info, vlan) == QK_BD_INFO_VLAN && offsetof(qk_bd_agent_info, vdc) == QK_BD_INFO_KIND &&
              offsetof(qk_bd_agent_info, seg_id) == QK_BD_INFO_SEG_ID && offsetof(qk_bd_agent_info, mcast_grp) == 20 &&
              offsetof(qk_bd_agent_info, encap_mode) == QK_BD_INFO_ENCAP && offsetof(qk_bd_agent_info, vff_mode) == 32 &&
              offsetof(qk_bd_agent_info, swbd) == QK_BD_INFO_SWBD && offsetof(qk_bd_agent_info, bd_type) == QK_BD_INFO_SEG_FLAG &&
              offsetof(qk_bd_agent_info, seg_mode) == 42 && offsetof(qk_bd_agent_info, name) == QK_BD_INFO_NAME &&
              offsetof(qk_bd_agent_info, pvlan_type) == 176);
static_assert(offsetof(qk_cmd_bd_info, vlan) == QK_BD_INFO_VLAN && offsetof(qk_cmd_bd_info, vdc) == QK_BD_INFO_KIND &&
              offsetof(qk_cmd_bd_info, seg_id) == QK_BD_INFO_SEG_ID && offsetof(qk_cmd_bd_info, encap) == QK_BD_INFO_ENCAP &&
              offsetof(qk_cmd_bd_info, swbd) == QK_BD_INFO_SWBD && offsetof(qk_cmd_bd_info, seg_flag) == QK_BD_INFO_SEG_FLAG &&
              offsetof(qk_cmd_bd_info, name) == QK_BD_INFO_NAME && offsetof(qk_cmd_bd_info, vtep_dsn) == 173);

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
