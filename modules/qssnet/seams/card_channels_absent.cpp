// Stand-in for the card record's supervisor channels until the card record
// is built: delete this file when it lands.
// Without a card record the tunnel mode is not set, there is no layer-3
// control port and no host management interface, and the card MACs carry
// domain 0 and slot 0.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "pipeline/qk_card.h"

uint32_t qk_get_card_tunnel_mode(uint32_t, uint32_t *mode)
{
    if (!mode)
        return QK_DPA_STATUS_INVALID;
    *mode = QK_CARD_TUNNEL_MODE_NONE;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_l3_ctrl_ltl(uint32_t, uint32_t *ltl)
{
    if (!ltl)
        return QK_DPA_STATUS_INVALID;
    *ltl = 0;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_host_mgmt_vlan(uint32_t, uint32_t *vlan)
{
    if (vlan)
        *vlan = QK_CARD_NO_CONTROL_VLAN;
    return QK_DPA_STATUS_FAIL;
}

uint32_t qk_get_card_host_mgmt_mac(uint32_t, uint8_t *mac)
{
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    memset(mac, 0, 6);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_host_mgmt_ltl(uint32_t, uint32_t *ltl)
{
    if (!ltl)
        return QK_DPA_STATUS_INVALID;
    *ltl = 0;
    return QK_DPA_STATUS_OK;
}

// A locally administered prefix, the kind in the high four bits, domain and
// slot 0.
uint32_t qk_get_card_mac_address(uint32_t kind, uint8_t *mac)
{
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    const uint8_t m[6] = {0x02, 0x48, 0x53, (uint8_t)((kind & 0xf) << 4), 0, 0};
    memcpy(mac, m, 6);
    return QK_DPA_STATUS_OK;
}
