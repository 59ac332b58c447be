// VLAN component messages: the VLAN object and the three VLAN items of a
// profile or interface (selector TLV 1: 1 access, 2 native, 3 allowed).
#pragma once
#include <hsw/qkbmp_template.h>

#include "tlvu_msg.h"

enum : uint8_t { VLAN_CMD_KEY_ACCESS = 1, VLAN_CMD_KEY_NATIVE = 2, VLAN_CMD_KEY_ALLOWED = 3 };

#define TLVU_CATALOGUE "vlan_msgs.def"
#include "tlvu_msg_declare.h"

// The allowed set (TLV 4): exactly 516 bytes whose size word is 512; any
// other value is not copied (a short one would leave part of the default
// word). The engine does not report a converter's refusal: receivers check
// the TLV themselves.
int vlan_allowed_vlans_to_tlv(const void *structure, int net, void **value, uint32_t *length, int *must_free);
int vlan_allowed_vlans_to_struct(void *structure, const void *value, uint32_t length, int net);
uint32_t vlan_allowed_vlans_get_tlv_sz(const void *structure);
