// Private-VLAN component messages: the association object and the
// switchport item of a profile or interface (selector TLV 1: 1 promiscuous
// trunk mapping, 2 trunk allowed VLANs, 3 trunk native VLAN, 4 host
// association, 5 promiscuous mapping).
#pragma once
#include <hsw/qkbmp_template.h>

#include "hsw_agents_count.h"
#include "tlvu_msg.h"

enum : uint8_t {
    PVLAN_CMD_KEY_PROMIS_TRUNK_MAP = 1,
    PVLAN_CMD_KEY_TRUNK_ALLOWED = 2,
    PVLAN_CMD_KEY_TRUNK_NATIVE = 3,
    PVLAN_CMD_KEY_HOST_ASSOC = 4,
    PVLAN_CMD_KEY_PROMIS_MAP = 5,
};

HSW_AGENTS_COUNT_DECL(pvlan_assoc_pri_get_num_sec_vlans)

#define TLVU_CATALOGUE "pvlan_msgs.def"
#include "tlvu_msg_declare.h"
