// Network-segment component messages: one segment of a network object
// (selector TLV 1: 1 access VLAN, 2 bridge domain, 3 allowed VLANs).
#pragma once
#include <hsw/qkbmp_template.h>

#include "tlvu_msg.h"

enum : uint32_t { NSMGR_SEG_ACCESS_VLAN = 1, NSMGR_SEG_BRIDGE_DOMAIN = 2, NSMGR_SEG_ALLOWED_VLANS = 3 };
inline constexpr uint32_t NSMGR_VLAN_BITARRAY_BYTES = 512;

#define TLVU_CATALOGUE "nsmgr_msgs.def"
#include "tlvu_msg_declare.h"

// TLV 4 carries the set as 512 bytes, lowest VLAN in the least significant
// bit of each byte (the size word does not travel); a shorter value leaves
// the higher VLANs clear. TLVs 3 and 5 carry the name and its terminator.
int nsmgr_cdm_cfg_vlan_bitmap_to_tlv(const void *structure, int net, void **value, uint32_t *length, int *must_free);
int nsmgr_cdm_cfg_vlan_bitmap_to_struct(void *structure, const void *value, uint32_t length, int net);
uint32_t nsmgr_cdm_cfg_vlan_bitmap_get_tlv_sz(const void *structure);
int nsmgr_cdm_cfg_bridge_domain_to_tlv(const void *structure, int net, void **value, uint32_t *length, int *must_free);
int nsmgr_cdm_cfg_bridge_domain_to_struct(void *structure, const void *value, uint32_t length, int net);
uint32_t nsmgr_cdm_cfg_bridge_domain_get_tlv_sz(const void *structure);
int nsmgr_cdm_cfg_encap_profile_to_tlv(const void *structure, int net, void **value, uint32_t *length, int *must_free);
int nsmgr_cdm_cfg_encap_profile_to_struct(void *structure, const void *value, uint32_t length, int net);
uint32_t nsmgr_cdm_cfg_encap_profile_get_tlv_sz(const void *structure);
