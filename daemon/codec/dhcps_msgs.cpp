// DHCP snooping messages: the count accessors and the defaults of the VLAN
// set records, then the generated tables and operations.
#include <cstring>

#include <hsw/qkbmp_template.h>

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

// Zeroes a record and makes its `sets` VLAN sets (516 bytes each, from the
// start) empty 4096-bit sets. No record is the bitmap's assertion.
int vlan_set_init(void *structure, uint32_t size, uint32_t expected, int sets)
{
    if (!structure) {
        bmp4096_init(nullptr);
        return TLVU_ERR_BAD_ARG;
    }
    if (size != expected)
        return TLVU_ERR_BAD_ARG;
    memset(structure, 0, size);
    for (int i = 0; i < sets; i++)
        bmp4096_init(reinterpret_cast<bmp4096 *>(static_cast<uint8_t *>(structure) + i * sizeof(bmp4096)));
    return 0;
}

}  // namespace

int qk_dhcp_snoop_cfg_vlan_new_init(void *structure, uint32_t size) { return vlan_set_init(structure, size, 520, 1); }
int qk_dai_cfg_vlan_new_init(void *structure, uint32_t size) { return vlan_set_init(structure, size, 520, 1); }
int qk_dhcp_snoop_clear_dai_stats_init(void *structure, uint32_t size) { return vlan_set_init(structure, size, 516, 1); }
int qk_dhcp_snoop_cfg_vlan_init(void *structure, uint32_t size) { return vlan_set_init(structure, size, 1032, 2); }
int qk_dai_cfg_vlan_init(void *structure, uint32_t size) { return vlan_set_init(structure, size, 1032, 2); }

#define TLVU_CATALOGUE "dhcps_msgs.def"
#include "tlvu_msg_define.h"
