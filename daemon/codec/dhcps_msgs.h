// DHCP snooping messages: bindings and binding lists, the clear request, the
// static bindings of an interface, the per-port and global policies, the
// per-VLAN lists and the DHCP and DAI counters.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

HSW_AGENTS_COUNT_DECL(dhcp_snoop_bind_entry_tlv_data_sz)
HSW_AGENTS_COUNT_DECL(dhcps_be_tlv_data_sz)
HSW_AGENTS_COUNT_DECL(qk_dhcps_dai_stats_tlv_data_sz)

#define TLVU_CATALOGUE "dhcps_msgs.def"
#include "tlvu_msg_declare.h"

inline constexpr uint32_t QK_DHCPS_VLAN_BMP_BYTES = 512;
