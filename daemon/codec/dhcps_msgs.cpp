// DHCP snooping messages: the count accessors and the defaults of the VLAN
// set records, then the generated tables and operations.
#include <cstring>

#include "dhcps_msgs.h"

HSW_AGENTS_COUNT_DEF(dhcp_snoop_bind_entry_tlv_data_sz, qk_dhcps_be_list_t, count)
HSW_AGENTS_COUNT_DEF(dhcps_be_tlv_data_sz, dhcps_bind_list_t, count)
HSW_AGENTS_COUNT_DEF(qk_dhcps_dai_stats_tlv_data_sz, qk_dhcps_get_dai_stats_t, count)
HSW_AGENTS_COUNT_DEF(qk_dhcp_snoop_relay_helper_addr_get_count, qk_dhcp_snoop_relay_helper_addr_t, count)
HSW_AGENTS_COUNT_DEF(qk_dhcp_relay_opt82_str_get_count, qk_dhcp_relay_opt82_str_t, count)
HSW_AGENTS_COUNT_DEF(qk_dai_err_disable_port_get_count, qk_dai_err_disable_port_t, count)
HSW_AGENTS_COUNT_DEF(qk_dhcp_snoop_trust_state_get_count, qk_dhcp_snoop_trust_state_t, count)
HSW_AGENTS_COUNT_DEF(qk_dhcp_snoop_limit_rate_get_count, qk_dhcp_snoop_limit_rate_t, count)
HSW_AGENTS_COUNT_DEF(qk_dai_trust_state_get_count, qk_dai_trust_state_t, count)
HSW_AGENTS_COUNT_DEF(qk_ipsg_enabled_get_count, qk_ipsg_enabled_t, count)
HSW_AGENTS_COUNT_DEF(qk_dai_limit_rate_get_count, qk_dai_limit_rate_t, count)

int dhcp_relay_opt82_str_get_len(const void *) { return 80; }

namespace {

// Zeroes a record whose first 516 bytes are a VLAN set and writes its size word.
int vlan_set_init(void *structure, uint32_t size, uint32_t expected)
{
    if (!structure || size != expected)
        return 73;
    memset(structure, 0, size);
    const uint32_t words = QK_DHCPS_VLAN_BMP_BYTES;
    memcpy(structure, &words, sizeof words);
    return 0;
}

// Both VLAN sets of the enable and disable record empty, each with its size word.
int vlan_sets_init(void *structure, uint32_t size)
{
    if (!structure || size != 1032)
        return 73;
    memset(structure, 0, size);
    const uint32_t words = QK_DHCPS_VLAN_BMP_BYTES;
    memcpy(structure, &words, sizeof words);
    memcpy(static_cast<uint8_t *>(structure) + 516, &words, sizeof words);
    return 0;
}

}  // namespace

int qk_dhcp_snoop_cfg_vlan_new_init(void *structure, uint32_t size) { return vlan_set_init(structure, size, 520); }
int qk_dai_cfg_vlan_new_init(void *structure, uint32_t size) { return vlan_set_init(structure, size, 520); }
int qk_dhcp_snoop_clear_dai_stats_init(void *structure, uint32_t size) { return vlan_set_init(structure, size, 516); }
int qk_dhcp_snoop_cfg_vlan_init(void *structure, uint32_t size) { return vlan_sets_init(structure, size); }
int qk_dai_cfg_vlan_init(void *structure, uint32_t size) { return vlan_sets_init(structure, size); }

#define TLVU_CATALOGUE "dhcps_msgs.def"
#include "tlvu_msg_define.h"
