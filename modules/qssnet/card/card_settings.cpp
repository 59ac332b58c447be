// The card fields the switch configuration and the host text set: the
// supervisors' MACs and L3 control addresses, the VLANs of the channels,
// the upgrade state, the multicast flag.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "card/card_record.h"
#include "card/qk_card.h"

namespace {

uint32_t set_mac(uint8_t *field, const uint8_t *mac)
{
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    memcpy(field, mac, 6);
    return QK_DPA_STATUS_OK;
}
uint32_t set_word(uint32_t &field, const uint32_t *v)
{
    if (!v)
        return QK_DPA_STATUS_INVALID;
    __atomic_store_n(&field, *v, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}
uint32_t get_word(const uint32_t &field, uint32_t *v)
{
    if (!v)
        return QK_DPA_STATUS_INVALID;
    *v = __atomic_load_n(&field, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}
uint32_t set_byte(uint8_t &field, const uint8_t *v)
{
    if (!v)
        return QK_DPA_STATUS_INVALID;
    __atomic_store_n(&field, *v, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}
uint32_t set_vlan(uint32_t, uint32_t *field, uint32_t vlan)
{
    if (vlan > 4095)
        return QK_DPA_STATUS_INVALID;
    __atomic_store_n(field, vlan, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

}  // namespace

uint32_t qk_set_card_control_vlan(uint32_t key, uint32_t *vlan)
{
    return vlan ? set_vlan(key, &qk_card.control_vlan, *vlan) : (uint32_t)QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_packet_vlan(uint32_t key, uint32_t *vlan)
{
    return vlan ? set_vlan(key, &qk_card.packet_vlan, *vlan) : (uint32_t)QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_pri_cpm_mac(uint32_t, const uint8_t *mac)
{
    return set_mac(qk_card.cpm_mac[QK_CPM_PRI_CTRL], mac);
}
uint32_t qk_set_card_active_cpm_pkt_mac(uint32_t, const uint8_t *mac)
{
    return set_mac(qk_card.cpm_mac[QK_CPM_ACT_PKT], mac);
}
uint32_t qk_set_card_active_cpm_mgmt_mac(uint32_t, const uint8_t *mac)
{
    return set_mac(qk_card.cpm_mac[QK_CPM_ACT_MGMT], mac);
}
uint32_t qk_set_card_stby_cpm_ctrl_mac(uint32_t, const uint8_t *mac)
{
    return set_mac(qk_card.cpm_mac[QK_CPM_STBY_CTRL], mac);
}
uint32_t qk_set_card_sec_cpm_mac(uint32_t, const uint8_t *mac)
{
    return set_mac(qk_card.sec_cpm_mac, mac);
}
uint32_t qk_set_card_pri_l3control_ip(uint32_t, uint32_t *ip)
{
    return set_word(qk_card.pri_l3_ctrl_ip, ip);
}
uint32_t qk_set_card_sec_l3control_ip(uint32_t, uint32_t *ip)
{
    return set_word(qk_card.sec_l3_ctrl_ip, ip);
}
uint32_t qk_get_card_upgrade_state(uint32_t, uint32_t *state)
{
    return get_word(qk_card.upgrade_state, state);
}
uint32_t qk_set_card_upgrade_state(uint32_t, uint32_t *state)
{
    return set_word(qk_card.upgrade_state, state);
}
uint32_t qk_set_card_mcast(uint32_t, uint8_t *mcast)
{
    return set_byte(qk_card.mcast, mcast);
}
uint32_t qk_set_card_management_ip(uint32_t, uint32_t *ip)
{
    return set_word(qk_card.mgmt_ip, ip);
}
uint32_t qk_set_card_host_mgmt_vlan(uint32_t, uint32_t *vlan)
{
    if (!vlan)
        return QK_DPA_STATUS_INVALID;
    if (*vlan < 1 || *vlan > 4095) {
        QK_CARD_LOG(0x80, "CARD_INV_ARGS %s: Bad VLAN %d", __func__, (int)*vlan);
        return QK_DPA_STATUS_INVALID;
    }
    QK_CARD_LOG(0x10, "%s: Setting VLAN %d", __func__, (int)*vlan);
    return set_word(qk_card.host_mgmt_vlan, vlan);
}
uint32_t qk_set_card_host_mgmt_ltl(uint32_t, uint32_t *ltl)
{
    if (!ltl)
        return QK_DPA_STATUS_INVALID;
    if (*ltl < 50 || *ltl > 1039) {
        QK_CARD_LOG(0x80, "CARD_INTERNAL_ERR %s: %d is not a virtual port.", __func__, (int)*ltl);
        return QK_DPA_STATUS_INVALID;
    }
    return set_word(qk_card.host_mgmt_ltl, ltl);
}
uint32_t qk_set_card_host_mgmt_mac(uint32_t, const uint8_t *mac)
{
    return set_mac(qk_card.host_mgmt_mac, mac);
}
uint32_t qk_set_card_cp_primary_mac(uint32_t, const uint8_t *mac)
{
    return set_mac(qk_card.cp_mac[QK_CP_PRIMARY], mac);
}
uint32_t qk_set_card_cp_secondary_mac(uint32_t, const uint8_t *mac)
{
    return set_mac(qk_card.cp_mac[QK_CP_SECONDARY], mac);
}
uint32_t qk_set_card_cp_multicast_mac(uint32_t, const uint8_t *mac)
{
    return set_mac(qk_card.cp_mac[QK_CP_MULTICAST], mac);
}
