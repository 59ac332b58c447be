// The card record: what the data path of this host knows of itself and of
// the supervisor (slot, domain, port limits, names, versions, the control
// and packet VLANs, the supervisor's MACs and LTLs, card-wide settings), the
// physical-NIC names of the host, and their operations.
//
// Fields the frame path reads (the VLANs, the BPDU settings) are single
// words read and written with relaxed atomics; the texts are written from
// the agent's call path only.
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "qk_assert.h"
#include "tunnel/qk_stun_glue.h"
#include "card/card_record.h"
#include "card/qk_card.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"

namespace {

constexpr uint32_t QK_CARD_TEXT_MAX = 47;
constexpr uint32_t QK_CARD_VERSION_MAX = 127;
constexpr uint32_t QK_PNIC_SLOTS = 32;
constexpr uint32_t QK_PNIC_NAME_LEN = 64;

uint32_t pnic_ports_count;
char qk_pnic_names[QK_PNIC_SLOTS][QK_PNIC_NAME_LEN];

uint32_t store_text(char *dst, size_t size, const char *text, uint32_t max)
{
    if (!text || strnlen(text, max + 1) > max)
        return QK_DPA_STATUS_INVALID;
    memset(dst, 0, size);
    memcpy(dst, text, strlen(text));
    return QK_DPA_STATUS_OK;
}

uint32_t copy_text(char *buffer, uint32_t *length, const char *text)
{
    if (!buffer || !length || *length == 0)
        return QK_DPA_STATUS_INVALID;
    size_t n = strnlen(text, *length - 1);
    memcpy(buffer, text, n);
    buffer[n] = 0;
    return QK_DPA_STATUS_OK;
}

uint32_t get_word(uint32_t *out, const uint32_t &field)
{
    if (!out)
        return QK_DPA_STATUS_INVALID;
    *out = __atomic_load_n(&field, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

// ---- Operations of this record ----
uint32_t op_set_vlan(uint32_t *field, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint32_t v;
    memcpy(&v, buf, 4);
    if (v > 4095)
        return QK_DPA_STATUS_INVALID;
    __atomic_store_n(field, v, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}
uint32_t qk_get_card_control_vlan_op(uint32_t key, void *buf)
{
    return qk_get_card_control_vlan(key, static_cast<uint32_t *>(buf));
}
uint32_t op_set_card_control_vlan(uint32_t, void *buf)
{
    return op_set_vlan(&qk_card.control_vlan, buf);
}
uint32_t qk_get_card_packet_vlan_op(uint32_t key, void *buf)
{
    return qk_get_card_packet_vlan(key, static_cast<uint32_t *>(buf));
}
uint32_t op_set_card_packet_vlan(uint32_t, void *buf)
{
    return op_set_vlan(&qk_card.packet_vlan, buf);
}
uint32_t byte_get(const uint8_t &field, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    *static_cast<uint8_t *>(buf) = __atomic_load_n(&field, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}
uint32_t qk_card_get_bpdu_config(uint32_t, void *buf)
{
    return byte_get(qk_card.bpdu_guard, buf);
}
uint32_t qk_card_set_bpdu_config(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint8_t v = *static_cast<uint8_t *>(buf);
    QK_CARD_LOG(0x10, "%s:Received %d for bpdu_config", __func__, v);
    __atomic_store_n(&qk_card.bpdu_guard, v, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}
uint32_t qk_card_get_bpdu_filter_config(uint32_t, void *buf)
{
    return byte_get(qk_card.bpdu_filter, buf);
}
uint32_t qk_card_set_bpdu_filter_config(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint8_t v = *static_cast<uint8_t *>(buf);
    QK_CARD_LOG(0x10, "%s:Received %d for bpdu_filter_config", __func__, v);
    __atomic_store_n(&qk_card.bpdu_filter, v, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

// ---- Port-level settings: the host's physical NICs, error-disable ----
uint32_t qk_get_port_pnic_name_op(uint32_t index, void *buf, uint32_t *count)
{
    if (!buf || !count)
        return QK_DPA_STATUS_INVALID;
    // The name slots are 0..31.
    if (index >= QK_PNIC_SLOTS)
        return QK_DPA_STATUS_INVALID;
    uint32_t n = *count < QK_PNIC_NAME_LEN ? *count : QK_PNIC_NAME_LEN;
    if (n == 0)
        return QK_DPA_STATUS_INVALID;
    char *out = static_cast<char *>(buf);
    size_t len = strnlen(qk_pnic_names[index], n - 1);
    memcpy(out, qk_pnic_names[index], len);
    out[len] = 0;
    QK_CARD_LOG(0x80, "CARD_INTERNAL_MSG %s: NIC read complete %s", __func__, out);
    return QK_DPA_STATUS_OK;
}
uint32_t qk_set_port_pnic_name(uint32_t index, void *buf, uint32_t *count)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    if (index >= QK_PNIC_SLOTS)
        return QK_DPA_STATUS_INVALID;
    uint32_t n = count && *count < QK_PNIC_NAME_LEN ? *count : QK_PNIC_NAME_LEN;
    char *slot = qk_pnic_names[index];
    memset(slot, 0, QK_PNIC_NAME_LEN);
    memcpy(slot, buf, strnlen(static_cast<const char *>(buf), n));
    slot[QK_PNIC_NAME_LEN - 1] = 0;
    QK_CARD_LOG(0x80, "CARD_INTERNAL_MSG %s: NIC init complete %s", __func__, slot);
    return QK_DPA_STATUS_OK;
}
uint32_t qk_get_port_pnic_count_op(uint32_t key, void *buf)
{
    return buf ? qk_get_port_pnic_count(key, static_cast<uint32_t *>(buf)) : (uint32_t)QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_port_pnic_count(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint32_t v;
    memcpy(&v, buf, 4);
    __atomic_store_n(&pnic_ports_count, v, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}
const qk_dpa_op_impl qk_card_rows[] = {
    {177, "qk_get_card_control_vlan", nullptr, qk_get_card_control_vlan_op, nullptr, nullptr, 4, 0},
    {178, "qk_set_card_control_vlan", nullptr, op_set_card_control_vlan, nullptr, nullptr, 4, 0},
    {179, "qk_get_card_packet_vlan", nullptr, qk_get_card_packet_vlan_op, nullptr, nullptr, 4, 0},
    {180, "qk_set_card_packet_vlan", nullptr, op_set_card_packet_vlan, nullptr, nullptr, 4, 0},
    {852, "qk_get_port_pnic_name", nullptr, nullptr, qk_get_port_pnic_name_op, nullptr, 0, 0},
    {853, "qk_set_port_pnic_name", nullptr, nullptr, qk_set_port_pnic_name, nullptr, 0, 0},
    {854, "qk_get_port_pnic_count", nullptr, qk_get_port_pnic_count_op, nullptr, nullptr, 4, 0},
    {855, "qk_set_port_pnic_count", nullptr, qk_set_port_pnic_count, nullptr, nullptr, 4, 0},
    {886, "qk_card_get_bpdu_config", nullptr, qk_card_get_bpdu_config, nullptr, nullptr, 1, 0},
    {887, "qk_card_set_bpdu_config", nullptr, qk_card_set_bpdu_config, nullptr, nullptr, 1, 0},
    {1024, "qk_card_set_bpdu_filter_config", nullptr, qk_card_set_bpdu_filter_config, nullptr, nullptr, 1, 0},
    {1026, "qk_card_get_bpdu_filter_config", nullptr, qk_card_get_bpdu_filter_config, nullptr, nullptr, 1, 0},
};

}  // namespace

uint32_t qk_card_rows_register(void)
{
    qk_dpa_op_unregister(qk_card_rows, (uint32_t)std::size(qk_card_rows));
    return qk_dpa_op_register(qk_card_rows, (uint32_t)std::size(qk_card_rows)) == 0 ? 0 : 1;
}

void qk_card_rows_unregister(void)
{
    qk_dpa_op_unregister(qk_card_rows, (uint32_t)std::size(qk_card_rows));
}

void qk_card_record_reset(void)
{
    memset(qk_pnic_names, 0, sizeof(qk_pnic_names));
    __atomic_store_n(&pnic_ports_count, 0u, __ATOMIC_RELAXED);
}

uint32_t qk_card_bpdu_guard(void)
{
    return __atomic_load_n(&qk_card.bpdu_guard, __ATOMIC_RELAXED);
}

uint32_t qk_card_get_uufb_enabled(uint32_t, void *out)
{
    if (!out)
        return QK_DPA_STATUS_INVALID;
    uint32_t v = __atomic_load_n(&qk_card.uufb, __ATOMIC_RELAXED);
    memcpy(out, &v, sizeof v);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_card_set_uufb_enabled(uint32_t, void *in)
{
    if (!in)
        return QK_DPA_STATUS_INVALID;
    uint32_t v;
    memcpy(&v, in, sizeof v);
    __atomic_store_n(&qk_card.uufb, (uint8_t)v, __ATOMIC_RELAXED);
    qk_platform_set_uufb_status();
    return QK_DPA_STATUS_OK;
}

uint32_t qk_card_uufb_enabled(void)
{
    return __atomic_load_n(&qk_card.uufb, __ATOMIC_RELAXED);
}

uint32_t qk_get_card_mcast(uint32_t, uint8_t *mcast)
{
    if (!mcast)
        return QK_DPA_STATUS_INVALID;
    *mcast = __atomic_load_n(&qk_card.mcast, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

bool qk_card_is_qzu(void)
{
    return __atomic_load_n(&qk_card.card_type, __ATOMIC_RELAXED) == QK_CARD_TYPE_QZU;
}

bool qk_card_is_qzgw(void)
{
    return __atomic_load_n(&qk_card.card_type, __ATOMIC_RELAXED) == QK_CARD_TYPE_QZGW;
}

void qk_set_card_stun_transport_type(uint32_t type)
{
    qk_card.stun_transport_type = type;
}

uint32_t qk_get_card_stun_transport_type(uint32_t *type)
{
    return get_word(type, qk_card.stun_transport_type);
}

void qk_set_card_l3_ctrl_ipaddr(uint32_t ip)
{
    __atomic_store_n(&qk_card.l3_ctrl_ip, ip, __ATOMIC_RELAXED);
}

uint32_t qk_get_card_cpus(uint32_t *cpus)
{
    if (!cpus)
        return QK_DPA_STATUS_INVALID;
    if (!qk_card_sim.cpus) {
        qk_assert_bad_final("qk_card_sim.cpus", __FILE__, __LINE__, __func__);
        QK_CARD_LOG(0x80, "CARD_INTERNAL_ERR %s/%d: QK_ASSERT FAILURE", __func__, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }
    *cpus = qk_card_sim.cpus;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_card_get_vrrp_port_count(void)
{
    return __atomic_load_n(&qk_card.vrrp_port_count, __ATOMIC_RELAXED);
}

uint32_t qk_card_incr_vrrp_port_count(void)
{
    qk_write_lock(&qk_card.lock);
    uint32_t n = qk_card.vrrp_port_count + 1;
    __atomic_store_n(&qk_card.vrrp_port_count, n, __ATOMIC_RELAXED);
    qk_write_unlock(&qk_card.lock);
    return n;
}

uint32_t qk_card_decr_vrrp_port_count(void)
{
    qk_write_lock(&qk_card.lock);
    uint32_t n = qk_card.vrrp_port_count ? qk_card.vrrp_port_count - 1 : 0;
    __atomic_store_n(&qk_card.vrrp_port_count, n, __ATOMIC_RELAXED);
    qk_write_unlock(&qk_card.lock);
    return n;
}

uint32_t qk_card_bpdu_filter(void)
{
    return __atomic_load_n(&qk_card.bpdu_filter, __ATOMIC_RELAXED);
}

uint32_t qk_set_card_max_ports(uint32_t key, uint32_t *value)
{
    if (!value)
        return QK_DPA_STATUS_INVALID;
    if (key == QK_CARD_MAX_PORTS_PHYS)
        qk_card.max_ports_phys = *value;
    else if (key == QK_CARD_MAX_PORTS_VETH)
        qk_card.max_ports_veth = *value;
    else
        return QK_DPA_STATUS_INVALID;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_max_ports(uint32_t key, uint32_t *ports)
{
    if (!ports)
        return QK_DPA_STATUS_INVALID;
    if (key == QK_CARD_MAX_PORTS_PHYS)
        *ports = qk_card.max_ports_phys;
    else if (key == QK_CARD_MAX_PORTS_VETH)
        *ports = qk_card.max_ports_veth;
    else if (key == 255)
        *ports = qk_card.max_ports_phys + qk_card.max_ports_veth;
    else
        return QK_DPA_STATUS_INVALID;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_card_dvs_status(void)
{
    return qk_card.dvs_status;
}

uint32_t qk_set_card_dvs_status(uint32_t, uint32_t *up)
{
    if (up)
        qk_card.dvs_status = *up;
    return QK_DPA_STATUS_OK;
}

// Forgets the supervisor: its version text, the control plane's and the
// supervisors' MACs (broadcast; the tunnel module is handed the primary and
// the secondary), the upgrade state. A step that fails is logged and the
// next one runs.
void qk_card_clear_card_info(void)
{
    static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    uint32_t len = 1;
    if (qk_set_card_version(1, "", &len) != QK_DPA_STATUS_OK)
        QK_CARD_LOG(0x80, "CARD_INTERNAL_MSG %s: Problem in setting CPM Card Version", __func__);
    if (qk_set_card_cp_primary_mac(0, bcast) != QK_DPA_STATUS_OK)
        QK_CARD_LOG(0x80, "CARD_INTERNAL_MSG %s: Problem in setting CP Primary MAC Address", __func__);
    if (qk_set_card_cp_secondary_mac(0, bcast) != QK_DPA_STATUS_OK)
        QK_CARD_LOG(0x80, "CARD_INTERNAL_MSG %s: Problem in setting CP Secondary MAC Address", __func__);
    if (qk_set_card_cp_multicast_mac(0, bcast) != QK_DPA_STATUS_OK)
        QK_CARD_LOG(0x80, "CARD_INTERNAL_MSG %s: Problem in setting CP Multicast MAC Address", __func__);
    QK_CARD_LOG(0x08, "Setting PRI_MAC to %02x:%02x:%02x:%02x:%02x:%02x", bcast[0], bcast[1], bcast[2], bcast[3],
                bcast[4], bcast[5]);
    if (qk_set_card_pri_cpm_mac(0, bcast) != QK_DPA_STATUS_OK)
        QK_CARD_LOG(0x80, "CARD_INTERNAL_MSG %s: Problem in setting Primary CPM MAC Address", __func__);
    switch_cmd_stun_set_cp_aipc_mac(bcast);
    if (qk_set_card_active_cpm_pkt_mac(0, bcast) != QK_DPA_STATUS_OK)
        QK_CARD_LOG(0x80, "CARD_INTERNAL_MSG %s: Problem in setting Active CPM PKT MAC Address", __func__);
    if (qk_set_card_active_cpm_mgmt_mac(0, bcast) != QK_DPA_STATUS_OK)
        QK_CARD_LOG(0x80, "CARD_INTERNAL_MSG %s: Problem in setting Active CPM MGMT MAC Address", __func__);
    if (qk_set_card_sec_cpm_mac(0, bcast) != QK_DPA_STATUS_OK)
        QK_CARD_LOG(0x80, "CARD_INTERNAL_MSG %s: Problem in setting Secondary CPM MAC Address", __func__);
    switch_cmd_stun_set_cp_aipc_mac_secondary(bcast);
    if (qk_set_card_stby_cpm_ctrl_mac(0, bcast) != QK_DPA_STATUS_OK)
        QK_CARD_LOG(0x80, "CARD_INTERNAL_MSG %s: Problem in setting Standby CPM CTRL MAC Address", __func__);
    qk_card.upgrade_state = 0;
}

uint32_t qk_card_set_async_event_state(uint32_t, uint32_t *state)
{
    if (state)
        __atomic_store_n(&qk_card.async_event_state, *state, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_domain(uint32_t, uint32_t *domain)
{
    return get_word(domain, qk_card.domain);
}

uint32_t qk_set_card_switch_alias(uint32_t, const char *text, uint32_t *)
{
    return store_text(qk_card.switch_alias, sizeof(qk_card.switch_alias), text, QK_CARD_TEXT_MAX);
}

uint32_t qk_set_card_switch_name(uint32_t, const char *text, uint32_t *)
{
    return store_text(qk_card.switch_name, sizeof(qk_card.switch_name), text, QK_CARD_TEXT_MAX);
}

uint32_t qk_set_card_switch_uuid(uint32_t, const char *text, uint32_t *)
{
    return store_text(qk_card.switch_uuid, sizeof(qk_card.switch_uuid), text, QK_CARD_TEXT_MAX);
}

uint32_t qk_get_card_switch_alias(uint32_t, char *buffer, uint32_t *size)
{
    return copy_text(buffer, size, qk_card.switch_alias);
}

uint32_t qk_get_card_switch_uuid(uint32_t, char *buffer, uint32_t *length)
{
    return copy_text(buffer, length, qk_card.switch_uuid);
}

uint32_t qk_get_card_switch_name(uint32_t, char *buffer, uint32_t *length)
{
    return copy_text(buffer, length, qk_card.switch_name);
}

uint32_t qk_set_card_version(uint32_t key, const char *text, uint32_t *)
{
    if (key > 1)
        return key == 2 && text && strlen(text) <= QK_CARD_VERSION_MAX ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
    return store_text(qk_card.version[key], sizeof(qk_card.version[key]), text, QK_CARD_VERSION_MAX);
}

uint32_t qk_set_dp_init_state(uint32_t, uint8_t *state)
{
    if (state)
        qk_card.init_state = *state;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_dpa_status(uint32_t, uint8_t *status)
{
    if (!status)
        return QK_DPA_STATUS_INVALID;
    *status = __atomic_load_n(&qk_card.dpa_status, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_dpa_heartbeat(uint32_t, uint32_t *heartbeat)
{
    if (heartbeat)
        *heartbeat = __atomic_load_n(&qk_card.dpa_heartbeat, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

void qk_set_dpa_heartbeat(uint8_t heartbeat)
{
    __atomic_store_n(&qk_card.dpa_heartbeat, heartbeat, __ATOMIC_RELAXED);
}

uint32_t qk_get_card_control_vlan(uint32_t, uint32_t *vlan)
{
    return get_word(vlan, qk_card.control_vlan);
}

uint32_t qk_get_card_packet_vlan(uint32_t, uint32_t *vlan)
{
    return get_word(vlan, qk_card.packet_vlan);
}

uint32_t qk_get_card_uuid(uint32_t, char *buffer, uint32_t *length)
{
    if (!qk_card.uuid[0])
        return QK_DPA_STATUS_INVALID;
    return copy_text(buffer, length, qk_card.uuid);
}

uint32_t qk_get_card_number(uint32_t, uint32_t *number)
{
    return get_word(number, qk_card.slot);
}

uint32_t qk_get_port_pnic_count(uint32_t, uint32_t *count)
{
    if (count)
        *count = __atomic_load_n(&pnic_ports_count, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_port_pnic_name(uint32_t index, qk_pnic_record_t *record, uint32_t *size)
{
    if (!record || index >= QK_PNIC_SLOTS || !qk_pnic_names[index][0])
        return QK_DPA_STATUS_INVALID;
    uint32_t n = size && *size < sizeof(record->name) ? *size : (uint32_t)sizeof(record->name);
    if (n == 0)
        return QK_DPA_STATUS_INVALID;
    size_t len = strnlen(qk_pnic_names[index], n - 1);
    memcpy(record->name, qk_pnic_names[index], len);
    record->name[len] = 0;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_management_ip(uint32_t, uint32_t *ip)
{
    return get_word(ip, qk_card.mgmt_ip);
}

uint32_t qk_get_card_management_ipv6(uint32_t, uint8_t *ip)
{
    if (!ip)
        return QK_DPA_STATUS_INVALID;
    memcpy(ip, qk_card.mgmt_ipv6, sizeof qk_card.mgmt_ipv6);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_stats(uint32_t, uint32_t *stats)
{
    if (!stats)
        return QK_DPA_STATUS_INVALID;
    *stats = 0;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_uuid_type(uint32_t, uint32_t *type)
{
    return get_word(type, qk_card.uuid_type);
}

uint32_t qk_get_card_l3_ctrl_ipaddr(uint32_t, uint32_t *ip)
{
    return get_word(ip, qk_card.l3_ctrl_ip);
}

uint32_t qk_get_card_name(uint32_t, char *buffer, uint32_t *length)
{
    return copy_text(buffer, length, qk_card.card_name);
}

uint32_t qk_get_user_dpa_mac(uint32_t, uint8_t *mac)
{
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    memcpy(mac, qk_card.dpa_mac, 6);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_card_cpm_lveth(const uint8_t *mac, uint32_t lveth)
{
    static const char *const what[4] = {"CPM control lveth set to %d ", "CPM pkt lveth set to %d ",
                                        "CPM mgmt lveth set to %d ", "CPM standby control lveth set to %d "};
    if (!mac)
        return 1;
    for (uint32_t i = 0; i < 4; i++)
        if (memcmp(mac, qk_card.cpm_mac[i], 6) == 0) {
            qk_card.cpm_ltl[i] = lveth;
            QK_CARD_LOG(0x10, what[i], lveth);
            return 0;
        }
    return 1;
}

uint32_t qk_unset_card_cpm_lveth(const uint8_t *mac)
{
    if (!mac)
        return 1;
    for (uint32_t i = 0; i < 4; i++)
        if (memcmp(mac, qk_card.cpm_mac[i], 6) == 0) {
            qk_card.cpm_ltl[i] = 0;
            return 0;
        }
    return 1;
}

uint32_t qk_get_card_pri_cpm_lveth(void)
{
    return qk_card.cpm_ltl[QK_CPM_PRI_CTRL];
}

uint32_t qk_get_card_log_inb_mac_move(void)
{
    return __atomic_load_n(&qk_card.log_inb_mac_move, __ATOMIC_RELAXED);
}

uint32_t qk_get_card_stby_cpm_lveth(void)
{
    return qk_card.cpm_ltl[3];
}

uint32_t qk_get_card_pri_cpm_mgmt_lveth(void)
{
    return qk_card.cpm_ltl[2];
}

uint32_t qk_get_card_pri_cpm_pkt_lveth(void)
{
    return qk_card.cpm_ltl[1];
}
