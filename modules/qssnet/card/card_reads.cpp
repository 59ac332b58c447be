// The card record's storage and the reads other subsystems make of it: the
// tunnel mode and the L3 control LTL (asked of the control
// tunnel module), the host-management interface, and the card's MACs.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_orvalis.h>

#include "tunnel/qk_stun_glue.h"
#include "card/card_record.h"
#include "card/qk_card.h"

qk_card_t qk_card;
qk_card_sim_t qk_card_sim;

namespace {

uint32_t get_word(uint32_t *out, const uint32_t &field)
{
    if (!out)
        return QK_DPA_STATUS_INVALID;
    *out = __atomic_load_n(&field, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

uint32_t get_mac(uint8_t *out, const uint8_t *field)
{
    if (!out)
        return QK_DPA_STATUS_INVALID;
    memcpy(out, field, 6);
    return QK_DPA_STATUS_OK;
}

}  // namespace

uint32_t qk_get_card_tunnel_mode(uint32_t, uint32_t *mode)
{
    if (!mode)
        return QK_DPA_STATUS_INVALID;
    *mode = switch_cmd_get_stun_mode(nullptr);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_l3_ctrl_ltl(uint32_t, uint32_t *ltl)
{
    if (!ltl)
        return QK_DPA_STATUS_INVALID;
    *ltl = 0;
    switch_cmd_get_stun_mode(ltl);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_host_mgmt_vlan(uint32_t, uint32_t *vlan)
{
    return get_word(vlan, qk_card.host_mgmt_vlan);
}

uint32_t qk_get_card_host_mgmt_mac(uint32_t, uint8_t *mac)
{
    return get_mac(mac, qk_card.host_mgmt_mac);
}

uint32_t qk_get_card_host_mgmt_ltl(uint32_t, uint32_t *ltl)
{
    return get_word(ltl, qk_card.host_mgmt_ltl);
}

uint32_t qk_get_card_pri_cpm_mac(uint8_t *mac)
{
    return get_mac(mac, qk_card.cpm_mac[QK_CPM_PRI_CTRL]);
}

uint32_t qk_get_card_stby_cpm_ctrl_mac(uint32_t, uint8_t *mac)
{
    return get_mac(mac, qk_card.cpm_mac[QK_CPM_STBY_CTRL]);
}

uint32_t qk_get_card_active_cpm_mgmt_mac(uint32_t, uint8_t *mac)
{
    return get_mac(mac, qk_card.cpm_mac[QK_CPM_ACT_MGMT]);
}

uint32_t qk_get_card_active_cpm_pkt_mac(uint32_t, uint8_t *mac)
{
    return get_mac(mac, qk_card.cpm_mac[QK_CPM_ACT_PKT]);
}

uint32_t qk_get_card_cp_primary_mac(uint32_t, uint8_t *mac)
{
    return get_mac(mac, qk_card.cp_mac[QK_CP_PRIMARY]);
}

uint32_t qk_get_card_cp_secondary_mac(uint32_t, uint8_t *mac)
{
    return get_mac(mac, qk_card.cp_mac[QK_CP_SECONDARY]);
}

uint32_t qk_get_card_cp_multicast_mac(uint32_t, uint8_t *mac)
{
    return get_mac(mac, qk_card.cp_mac[QK_CP_MULTICAST]);
}

uint32_t qk_get_card_fixed_mac_address(uint32_t n, uint8_t *mac)
{
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    memcpy(mac, ORVALIS_MAC_PREFIX, 3);
    mac[3] = (uint8_t)(0x90 | ((n >> 16) & 0xf));
    mac[4] = (uint8_t)(n >> 8);
    mac[5] = (uint8_t)n;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_mac_address(uint32_t kind, uint8_t *mac)
{
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    uint32_t slot = qk_card.slot, domain = qk_card.domain;
    memcpy(mac, ORVALIS_MAC_PREFIX, 3);
    uint32_t b3 = (kind & 0xf) << 4;
    if (domain < 1024)
        b3 |= ((slot >> 8) & 0x3) << 2 | ((domain >> 8) & 0x3);
    else
        b3 |= (domain >> 8) & 0xf;
    mac[3] = (uint8_t)b3;
    mac[4] = (uint8_t)domain;
    mac[5] = (uint8_t)slot;
    return QK_DPA_STATUS_OK;
}
