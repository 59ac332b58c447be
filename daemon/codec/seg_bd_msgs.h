// Segment component messages (SAP 311): bridge domains, encapsulation
// profiles, the VXLAN UDP port, the global segment settings and the segment
// items of port profiles (command key TLV 31: 1 access segment, 2 service-
// instance state, 3 service-instance encapsulation list).
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

enum : uint8_t { SEG_BD_CMD_KEY_ACCESS_BD = 1, SEG_BD_CMD_KEY_SRV_STATE = 2, SEG_BD_CMD_KEY_SRV_ENCAP = 3 };
inline constexpr uint32_t SEG_BD_NAME_SIZE = 129;  // 128 characters and the terminator
inline constexpr uint32_t SEG_BD_NAME_MAX = 128;

// Count accessors of the counted lists.
int seg_bd_srv_inst_encap_list_get_num_entries(const void *structure);
int seg_bd_encap_profile_get_num_entries(const void *structure);
int bd_create_req_resp_get_num_entries(const void *structure);
int bd_delete_req_resp_get_num_entries(const void *structure);
int seg_bd_config_req_resp_get_num_entries(const void *structure);
int seg_bd_vlan_vxlan_mapping_req_resp_get_num_entries(const void *structure);
int seg_bd_multi_bd_info_get_num_entries(const void *structure);
int seg_bd_multi_encap_profile_get_num_entries(const void *structure);

// Name converters (engine signatures, structure base). Family A: the name
// member itself with its terminator; decoding keeps at most 128 characters
// up to the first zero byte. Family B: an engine-freed copy; decoding takes
// at most 128 characters and terminates, and refuses a longer value (73).
#define SEG_BD_NAME_CONV_DECL(stem)                                                                    \
    int stem##_to_tlv(const void *structure, int net, void **value, uint32_t *length, int *must_free); \
    int stem##_to_struct(void *structure, const void *value, uint32_t length, int net);                \
    uint32_t stem##_get_tlv_sz(const void *structure);
SEG_BD_NAME_CONV_DECL(seg_bd_info_bd_name)
SEG_BD_NAME_CONV_DECL(seg_bd_create_bd_name)
SEG_BD_NAME_CONV_DECL(seg_bd_mapping_bd_name)
SEG_BD_NAME_CONV_DECL(seg_bd_name)
SEG_BD_NAME_CONV_DECL(seg_bd_encap_profile_name)
SEG_BD_NAME_CONV_DECL(seg_bd_bd_name)
#undef SEG_BD_NAME_CONV_DECL

#define TLVU_CATALOGUE "seg_bd_msgs.def"
#include "tlvu_msg_declare.h"
