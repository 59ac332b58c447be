// DHCP snooping messages: bindings and binding lists, the clear request, the
// static bindings of an interface, the per-port and global policies, the
// per-VLAN lists and the DHCP and DAI counters.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

HSW_AGENTS_COUNT_DECL(dhcp_snoop_bind_entry_tlv_data_sz)
HSW_AGENTS_COUNT_DECL(dhcps_be_tlv_data_sz)
HSW_AGENTS_COUNT_DECL(qk_dhcps_dai_stats_tlv_data_sz)
HSW_AGENTS_COUNT_DECL(qk_dhcp_snoop_relay_helper_addr_get_count)
HSW_AGENTS_COUNT_DECL(qk_dhcp_relay_opt82_str_get_count)
HSW_AGENTS_COUNT_DECL(qk_dai_err_disable_port_get_count)
HSW_AGENTS_COUNT_DECL(qk_dhcp_snoop_trust_state_get_count)
HSW_AGENTS_COUNT_DECL(qk_dhcp_snoop_limit_rate_get_count)
HSW_AGENTS_COUNT_DECL(qk_dai_trust_state_get_count)
HSW_AGENTS_COUNT_DECL(qk_ipsg_enabled_get_count)
HSW_AGENTS_COUNT_DECL(qk_dai_limit_rate_get_count)
// The option-82 string's length: always its 80 bytes.
int dhcp_relay_opt82_str_get_len(const void *structure);

#define TLVU_CATALOGUE "dhcps_msgs.def"
#include "tlvu_msg_declare.h"

inline constexpr uint32_t QK_DHCPS_VLAN_BMP_BYTES = 512;
