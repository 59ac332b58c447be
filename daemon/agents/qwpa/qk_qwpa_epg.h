// The EPG record of a downloaded profile for the data path's
// micro-segmentation tables (operation 1096). Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct qk_profile_cfg;

inline constexpr uint16_t QK_OP_USEG_PROGRAM_EPG = 1096;

#pragma pack(push, 1)
struct qk_qwpa_epg_data_t {
    uint16_t inter_vlan;
    uint8_t switch_mode;
    uint8_t epp_unk_flood;
    uint8_t epp_arp_flood;
    uint8_t zero[3];
    uint32_t encap_type;
    uint32_t vnid;
    uint32_t segment_group_ip;
    uint8_t zero2[8];
};
struct qk_qwpa_epg_req_t {
    uint64_t tableid;
    char eppdn[512];
    qk_qwpa_epg_data_t data;
};
#pragma pack(pop)
static_assert(sizeof(qk_qwpa_epg_data_t) == 28);
static_assert(sizeof(qk_qwpa_epg_req_t) == 548);
static_assert(offsetof(qk_qwpa_epg_req_t, data) == 520);

// 0 sent and accepted; 1 no local VLAN or refused; 2 null profile.
int qk_qwpa_send_epg_to_dp(qk_profile_cfg *profile);
