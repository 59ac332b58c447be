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

// Offsets the component's side fixes for the fields of its messages.
#include <cstddef>
static_assert(offsetof(seg_bd_bd_info_t, swbd) == 132 && offsetof(seg_bd_bd_info_t, segment_id) == 136 &&
              offsetof(seg_bd_bd_info_t, group) == 140 && offsetof(seg_bd_bd_info_t, cfg_flags) == 148 &&
              offsetof(seg_bd_bd_info_t, encap_mode_override) == 160 &&
              offsetof(seg_bd_bd_info_t, encap_mode) == 164 && offsetof(seg_bd_bd_info_t, vff_mode) == 168);
static_assert(offsetof(seg_bd_global_cfg_data_t, encap_mode) == 4);
static_assert(offsetof(seg_bd_cdm_lib_config_t, bd_name) == 1);
static_assert(offsetof(seg_bd_srv_inst_state_cfg_t, srv_inst_id) == 1 &&
              offsetof(seg_bd_srv_inst_state_cfg_t, state) == 5);
static_assert(offsetof(seg_bd_srv_inst_encap_list_cfg_t, num_encap) == 1 &&
              offsetof(seg_bd_srv_inst_encap_list_cfg_t, srv_inst_id) == 5 &&
              offsetof(seg_bd_srv_inst_encap_list_cfg_t, encap_list) == 9);
static_assert(offsetof(seg_bd_encap_profile_t, count) == 4 && offsetof(seg_bd_encap_profile_t, mappings) == 8);
static_assert(offsetof(seg_bd_mapping_config_t, vlan_id) == 129 && offsetof(seg_bd_mapping_config_t, swbd) == 133);
static_assert(offsetof(bd_create_info_t, swbd) == 129 && offsetof(bd_create_info_t, vff_mode) == 153);
static_assert(offsetof(bd_create_req_resp_t, entries) == 8 && offsetof(bd_delete_req_resp_t, entries) == 8 &&
              offsetof(seg_bd_config_req_resp_t, entries) == 8);
static_assert(offsetof(seg_bd_config_t, vff_mode) == 32);
static_assert(offsetof(seg_bd_vlan_vxlan_mapping_req_resp_t, count) == 2 &&
              offsetof(seg_bd_vlan_vxlan_mapping_req_resp_t, f25) == 6 &&
              offsetof(seg_bd_vlan_vxlan_mapping_req_resp_t, f20) == 10 &&
              offsetof(seg_bd_vlan_vxlan_mapping_req_resp_t, f21) == 14 &&
              offsetof(seg_bd_vlan_vxlan_mapping_req_resp_t, f22) == 15 &&
              offsetof(seg_bd_vlan_vxlan_mapping_req_resp_t, f28) == 19 &&
              offsetof(seg_bd_vlan_vxlan_mapping_req_resp_t, f26) == 20 &&
              offsetof(seg_bd_vlan_vxlan_mapping_req_resp_t, entries) == 220);
static_assert(offsetof(seg_bd_vlan_vxlan_mapping_config_t, f17) == 129 &&
              offsetof(seg_bd_vlan_vxlan_mapping_config_t, f18) == 137);
static_assert(offsetof(seg_bd_multi_bd_info_t, entries) == 4 && offsetof(seg_bd_multi_encap_profile_t, entries) == 4);
static_assert(offsetof(seg_bd_cdm_config_t, group) == 8);
