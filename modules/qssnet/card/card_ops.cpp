// The card's operations: identity, limits and addresses, names and version
// texts, host facts, the supervisor's MACs and addresses, card-wide
// settings, and the queries and commands forwarded to the control tunnel
// module. Single fields, no locks; the agent's call path writes them.
#include <cstdio>
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_orvalis.h>

#include "agent/qk_dpa_ops.h"
#include "qk_assert.h"
#include "card/card_record.h"
#include "card/qk_card.h"
#include "hostport/qk_nic_link.h"
#include "platform/qk_platform_vmk.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "platform/qk_platform_hostdata.h"
#include "qk_byteorder.h"
#include "qk_mactext.h"
#include "tunnel/qk_stun_glue.h"
#include "tunnel/qk_tunnel_log.h"

namespace {

constexpr uint32_t TEXT_MAX = 47;
constexpr uint32_t QK_CARD_TYPE_DEFAULT = 120;
constexpr uint32_t VERSION_MAX = 127;
constexpr uint32_t NODE_ID_SIZE = 476;
constexpr uint32_t PFM_HB_SIZE = 52;
constexpr uint32_t SYSTEM_INFO_SIZE = 16;

// ---- Texts ----
// A get: 2 when the length is not greater than the text's (equal allowed
// when `equal_ok`), else at most length - 1 characters and a zero.
uint32_t text_get(const char *text, size_t field, void *buf, uint32_t *count, bool equal_ok = false)
{
    if (!buf || !count)
        return QK_DPA_STATUS_INVALID;
    size_t len = strnlen(text, field);
    if (*count < len || (*count == len && !equal_ok) || *count == 0)
        return QK_DPA_STATUS_INVALID;
    size_t n = len < *count - 1 ? len : *count - 1;
    char *out = static_cast<char *>(buf);
    memcpy(out, text, n);
    out[n] = 0;
    return QK_DPA_STATUS_OK;
}
// A set: the text in the buffer (at most *count bytes) must not be longer
// than max; stored with a terminating zero.
uint32_t text_set(char *field, size_t size, const void *buf, const uint32_t *count, uint32_t max)
{
    if (!buf || !count)
        return QK_DPA_STATUS_INVALID;
    size_t len = strnlen(static_cast<const char *>(buf), *count);
    if (len > max)
        return QK_DPA_STATUS_INVALID;
    memset(field, 0, size);
    memcpy(field, buf, len);
    return QK_DPA_STATUS_OK;
}

uint32_t op_get_uuid(uint32_t, void *buf, uint32_t *count)
{
    return text_get(qk_card.uuid, sizeof(qk_card.uuid), buf, count, true);
}
uint32_t op_set_uuid(uint32_t type, void *buf, uint32_t *count)
{
    uint32_t r = text_set(qk_card.uuid, sizeof(qk_card.uuid), buf, count, TEXT_MAX);
    if (r == QK_DPA_STATUS_OK)
        qk_card.uuid_type = type;
    return r;
}
uint32_t op_get_name(uint32_t, void *buf, uint32_t *count)
{
    return text_get(qk_card.card_name, sizeof(qk_card.card_name), buf, count);
}
uint32_t op_set_name(uint32_t, void *buf, uint32_t *count)
{
    return text_set(qk_card.card_name, sizeof(qk_card.card_name), buf, count, TEXT_MAX);
}
uint32_t op_get_switch_name(uint32_t, void *buf, uint32_t *count)
{
    return text_get(qk_card.switch_name, sizeof(qk_card.switch_name), buf, count);
}
uint32_t op_set_switch_name(uint32_t, void *buf, uint32_t *count)
{
    return text_set(qk_card.switch_name, sizeof(qk_card.switch_name), buf, count, TEXT_MAX);
}
uint32_t op_get_switch_uuid(uint32_t, void *buf, uint32_t *count)
{
    return text_get(qk_card.switch_uuid, sizeof(qk_card.switch_uuid), buf, count);
}
uint32_t op_set_switch_uuid(uint32_t, void *buf, uint32_t *count)
{
    return text_set(qk_card.switch_uuid, sizeof(qk_card.switch_uuid), buf, count, TEXT_MAX);
}
uint32_t op_get_switch_alias(uint32_t, void *buf, uint32_t *count)
{
    return text_get(qk_card.switch_alias, sizeof(qk_card.switch_alias), buf, count);
}
uint32_t op_set_switch_alias(uint32_t, void *buf, uint32_t *count)
{
    return text_set(qk_card.switch_alias, sizeof(qk_card.switch_alias), buf, count, TEXT_MAX);
}
uint32_t op_get_version(uint32_t key, void *buf, uint32_t *count)
{
    if (key == 2) {
        if (!buf || !count)
            return QK_DPA_STATUS_INVALID;
        qk_platform_get_version(static_cast<char *>(buf), (int32_t)*count);
        return QK_DPA_STATUS_OK;
    }
    if (key > 1)
        return QK_DPA_STATUS_INVALID;
    return text_get(qk_card.version[key], sizeof(qk_card.version[key]), buf, count);
}
uint32_t op_set_version(uint32_t key, void *buf, uint32_t *count)
{
    if (key > 1)
        return QK_DPA_STATUS_INVALID;
    return text_set(qk_card.version[key], sizeof(qk_card.version[key]), buf, count, VERSION_MAX);
}

// ---- Words and bytes ----
uint32_t word_get(const uint32_t &field, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    qk_put_host32(buf, __atomic_load_n(&field, __ATOMIC_RELAXED));
    return QK_DPA_STATUS_OK;
}
uint32_t word_set(uint32_t &field, const void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    __atomic_store_n(&field, qk_get_host32(buf), __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}
// Bytes stored from the low byte of a u32 and read back as a u32.
uint32_t byte_get32(const uint8_t &field, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    qk_put_host32(buf, __atomic_load_n(&field, __ATOMIC_RELAXED));
    return QK_DPA_STATUS_OK;
}
uint32_t byte_set32(uint8_t &field, const void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    __atomic_store_n(&field, (uint8_t)qk_get_host32(buf), __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}
// Bytes read and written as one byte.
uint32_t byte_get8(const uint8_t &field, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    *static_cast<uint8_t *>(buf) = __atomic_load_n(&field, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}
uint32_t byte_set8(uint8_t &field, const void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    __atomic_store_n(&field, *static_cast<const uint8_t *>(buf), __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}
uint32_t mac_get(const uint8_t *field, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    memcpy(buf, field, 6);
    return QK_DPA_STATUS_OK;
}
uint32_t mac_set(uint8_t *field, const void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    memcpy(field, buf, 6);
    return QK_DPA_STATUS_OK;
}

#define GET_WORD(fn, field) \
    uint32_t fn(uint32_t, void *buf) { return word_get(qk_card.field, buf); }
#define SET_WORD(fn, field) \
    uint32_t fn(uint32_t, void *buf) { return word_set(qk_card.field, buf); }
#define GET_MAC(fn, field) \
    uint32_t fn(uint32_t, void *buf) { return mac_get(qk_card.field, buf); }

GET_WORD(op_get_uuid_type, uuid_type)
GET_WORD(op_get_number, slot)
GET_WORD(op_get_domain, domain)
SET_WORD(op_set_mgmt_ip, mgmt_ip)
GET_WORD(op_get_pri_l3_ip, pri_l3_ctrl_ip)
SET_WORD(op_set_pri_l3_ip, pri_l3_ctrl_ip)
GET_WORD(op_get_sec_l3_ip, sec_l3_ctrl_ip)
SET_WORD(op_set_sec_l3_ip, sec_l3_ctrl_ip)
GET_WORD(op_get_own_l3_ip, l3_ctrl_ip)
GET_WORD(op_get_dvs_status, dvs_status)
SET_WORD(op_set_dvs_status, dvs_status)
GET_WORD(op_get_upgrade, upgrade_state)
SET_WORD(op_set_upgrade, upgrade_state)
GET_WORD(op_get_link_up, link_up_interval)
SET_WORD(op_set_link_up, link_up_interval)
SET_WORD(op_set_log_inb, log_inb_mac_move)
GET_WORD(op_get_async, async_event_state)
SET_WORD(op_set_async, async_event_state)
GET_WORD(op_get_vrrp, vrrp_port_count)
GET_WORD(op_get_type, card_type)
SET_WORD(op_set_type, card_type)
GET_MAC(op_get_dpa_mac, dpa_mac)
GET_MAC(op_get_pri_cpm_mac, cpm_mac[QK_CPM_PRI_CTRL])
GET_MAC(op_get_sec_cpm_mac, sec_cpm_mac)
GET_MAC(op_get_act_pkt_mac, cpm_mac[QK_CPM_ACT_PKT])
GET_MAC(op_get_act_mgmt_mac, cpm_mac[QK_CPM_ACT_MGMT])
GET_MAC(op_get_stby_mac, cpm_mac[QK_CPM_STBY_CTRL])
#undef GET_WORD
#undef SET_WORD
#undef GET_MAC

uint32_t op_set_number(uint32_t key, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint32_t v = qk_get_host32(buf);
    return qk_set_card_number(key, &v);
}
uint32_t op_set_domain(uint32_t key, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint32_t v = qk_get_host32(buf);
    return qk_set_card_domain(key, &v);
}
uint32_t op_get_mgmt_ip(uint32_t key, void *buf)
{
    return buf ? qk_get_card_management_ip(key, static_cast<uint32_t *>(buf)) : (uint32_t)QK_DPA_STATUS_INVALID;
}
uint32_t op_get_stats(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    qk_put_host32(buf, 0);
    return QK_DPA_STATUS_OK;
}
uint32_t op_clear_stats(uint32_t, void *)
{
    return QK_DPA_STATUS_OK;
}
uint32_t op_get_max_ports(uint32_t key, void *buf)
{
    return buf ? qk_get_card_max_ports(key, static_cast<uint32_t *>(buf)) : (uint32_t)QK_DPA_STATUS_INVALID;
}
uint32_t op_set_max_ports(uint32_t key, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint32_t v = qk_get_host32(buf);
    return qk_set_card_max_ports(key, &v);
}

// ---- Host facts ----
uint16_t fact_cpus(void)
{
    return qk_card_sim.cpus ? qk_card_sim.cpus : (uint16_t)qk_platform_cpus();
}
uint16_t fact_cores(void)
{
    return qk_card_sim.cores ? qk_card_sim.cores : (uint16_t)qk_platform_cpu_cores();
}
uint16_t fact_sockets(void)
{
    return qk_card_sim.sockets ? qk_card_sim.sockets : 1;
}
uint64_t fact_memory(void)
{
    return qk_card_sim.memory;
}

uint32_t op_get_system_info(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint8_t *b = static_cast<uint8_t *>(buf);
    memset(b, 0, SYSTEM_INFO_SIZE);
    uint16_t v[3] = {fact_cpus(), fact_cores(), fact_sockets()};
    memcpy(b, v, 6);
    uint64_t m = fact_memory();
    memcpy(b + 8, &m, 8);
    return QK_DPA_STATUS_OK;
}
uint32_t op_set_system_info(uint32_t key, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint64_t v;
    memcpy(&v, buf, 8);
    if (key >= 1 && key <= 3 && v > 64)
        return QK_DPA_STATUS_INVALID;
    switch (key) {
    case 1: qk_card_sim.cpus = (uint16_t)v; break;
    case 2: qk_card_sim.cores = (uint16_t)v; break;
    case 3: qk_card_sim.sockets = (uint16_t)v; break;
    case 4: qk_card_sim.memory = v; break;
    }
    return QK_DPA_STATUS_OK;
}
uint32_t op_get_ipv6(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    memcpy(buf, qk_card.mgmt_ipv6, 16);
    return QK_DPA_STATUS_OK;
}
uint32_t op_set_ipv6(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    memcpy(qk_card.mgmt_ipv6, buf, 16);
    return QK_DPA_STATUS_OK;
}
uint32_t op_get_node_id(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint8_t *b = static_cast<uint8_t *>(buf);
    memset(b, 0, NODE_ID_SIZE);
    const uint32_t w[6] = {qk_card.slot,        qk_card.max_ports_phys, qk_card.max_ports_veth,
                           qk_card.mgmt_ip,     qk_card.uuid_type,      qk_card.card_type};
    memcpy(b, w, sizeof(w));
    memcpy(b + 24, qk_card.uuid, 47);
    b[71] = 0;
    memcpy(b + 72, qk_card.card_name, 255);
    b[327] = 0;
    char version[128] = {};
    int got = qk_platform_get_version(version, (int32_t)sizeof(version));
    version[127] = 0;
    memcpy(b + 328, version, 128);
    const uint16_t facts[3] = {fact_cpus(), fact_cores(), fact_sockets()};
    memcpy(b + 456, facts, 6);
    uint64_t m = fact_memory();
    memcpy(b + 464, &m, 8);
    b[472] = qk_card.upd_lvl;
    b[473] = got == 0 ? 1 : 0;
    return QK_DPA_STATUS_OK;
}
uint32_t op_save_card_data(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    char text[32];
    int n = snprintf(text, sizeof(text), "slot %d\n", (int)qk_card.slot);
    text[31] = 0;
    qkplatform_save_host_data(qk_card.switch_name, 1, text, (uint32_t)n + 1);
    return QK_DPA_STATUS_OK;
}

// ---- MACs ----
uint32_t op_get_card_mac(uint32_t index, void *buf)
{
    return buf ? qk_get_card_mac_address(index, static_cast<uint8_t *>(buf)) : (uint32_t)QK_DPA_STATUS_INVALID;
}
uint32_t op_get_fixed_mac(uint32_t key, void *buf)
{
    return qk_get_card_fixed_mac_address(key, static_cast<uint8_t *>(buf));
}
uint32_t op_set_dpa_mac(uint32_t, void *buf)
{
    return mac_set(qk_card.dpa_mac, buf);
}
uint32_t op_set_pri_cpm_mac(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    const uint8_t *m = static_cast<const uint8_t *>(buf);
    QK_CARD_LOG(0x08, "Setting PRI_MAC to %s", qk_mac_str(m).s);
    mac_set(qk_card.cpm_mac[QK_CPM_PRI_CTRL], m);
    switch_cmd_stun_set_cp_aipc_mac(m);
    return QK_DPA_STATUS_OK;
}
uint32_t op_set_sec_cpm_mac(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    mac_set(qk_card.sec_cpm_mac, buf);
    switch_cmd_stun_set_cp_aipc_mac_secondary(static_cast<const uint8_t *>(buf));
    return QK_DPA_STATUS_OK;
}
uint32_t op_set_stby_mac(uint32_t, void *buf)
{
    return mac_set(qk_card.cpm_mac[QK_CPM_STBY_CTRL], buf);
}

// ---- Settings ----
uint32_t op_get_uufb(uint32_t, void *buf)
{
    return byte_get32(qk_card.uufb, buf);
}
uint32_t op_get_mcast(uint32_t, void *buf)
{
    return byte_get8(qk_card.mcast, buf);
}
uint32_t op_set_mcast(uint32_t, void *buf)
{
    return byte_set8(qk_card.mcast, buf);
}
uint32_t op_get_dpa_status(uint32_t, void *buf)
{
    return byte_get32(qk_card.dpa_status, buf);
}
uint32_t op_set_dpa_status(uint32_t, void *buf)
{
    return byte_set32(qk_card.dpa_status, buf);
}
uint32_t op_get_init_state(uint32_t, void *buf)
{
    uint32_t r = byte_get8(qk_card.init_state, buf);
    QK_CARD_LOG(0x10, "%s: init state %d", "qk_get_dp_init_state", qk_card.init_state);
    return r;
}
uint32_t op_set_init_state(uint32_t, void *buf)
{
    uint32_t r = byte_set8(qk_card.init_state, buf);
    QK_CARD_LOG(0x10, "%s: init state %d", "qk_set_dp_init_state", qk_card.init_state);
    return r;
}
uint32_t op_get_upd_lvl(uint32_t, void *buf)
{
    return byte_get8(qk_card.upd_lvl, buf);
}
uint32_t op_set_upd_lvl(uint32_t, void *buf)
{
    return byte_set8(qk_card.upd_lvl, buf);
}

// ---- The control tunnel ----
uint32_t op_get_tunnel_mode(uint32_t key, void *buf)
{
    return buf ? qk_get_card_tunnel_mode(key, static_cast<uint32_t *>(buf)) : (uint32_t)QK_DPA_STATUS_INVALID;
}
uint32_t op_get_l3_ctrl_ltl(uint32_t key, void *buf)
{
    return buf ? qk_get_card_l3_ctrl_ltl(key, static_cast<uint32_t *>(buf)) : (uint32_t)QK_DPA_STATUS_INVALID;
}
uint32_t op_switch_cpm(uint32_t key)
{
    qssnet_stun_switch_cpm(key);
    return QK_DPA_STATUS_OK;
}
// The tunnel drops its secondary supervisors; without the tunnel the card
// forgets the secondary L3 control address.
uint32_t qssnet_stun_remove_secondary_cpm(uint32_t value)
{
    QK_STUN_GLUE_LOG(QKDEBUG_INFO, "%s : QVS STUN removing secondary CPMs", __func__);
    if (auto f = qk_stun_slot(&qk_stun_hooks::remove_secondary_cpm)) {
        QK_STUN_GLUE_LOG(QKDEBUG_DEBUG, "%s : Invoking STUN hook, remove secondary CPM (%d)", __func__, (int)value);
        return f();
    }
    uint32_t zero = 0;
    if (qk_set_card_sec_l3control_ip(0, &zero) != 0)
        QK_STUN_GLUE_LOG(QKDEBUG_LOG, "SWNot able to set the secondary CPM mac address in the card.");
    return 0xFFFFFFFFu;
}
uint32_t op_remove_secondary_cpm(uint32_t key)
{
    qssnet_stun_remove_secondary_cpm(key);
    return QK_DPA_STATUS_OK;
}
uint32_t op_set_stun_rate(uint32_t key)
{
    qssnet_stun_set_rate(key);
    return QK_DPA_STATUS_OK;
}
uint32_t op_get_stun_rate(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    qk_put_host32(buf, qssnet_stun_get_rate());
    return QK_DPA_STATUS_OK;
}
uint32_t op_get_l3sec_enable(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint32_t on = switch_cmd_get_l3sec_enable();
    qk_put_host32(buf, on);
    QK_CARD_LOG(0x10, "%s: l3sec_enable %d", "qk_get_l3sec_enable", on);
    return QK_DPA_STATUS_OK;
}
uint32_t op_get_pfm_hb_info(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint8_t *b = static_cast<uint8_t *>(buf);
    memset(b, 0, PFM_HB_SIZE);
    uint32_t mode = QK_CARD_TUNNEL_MODE_NONE;
    qk_get_card_tunnel_mode(0, &mode);
    const uint32_t w[4] = {qk_card.max_ports_phys, qk_card.max_ports_veth, qk_card.mgmt_ip, mode};
    memcpy(b, w, sizeof(w));
    memcpy(b + 16, qk_card.mgmt_ipv6, 16);
    memcpy(b + 32, qk_card.cpm_mac[QK_CPM_PRI_CTRL], 6);
    memcpy(b + 40, qk_card.sec_cpm_mac, 6);
    // The in-band mux is not kept here: its first entry is not valid.
    qk_put_host32(b + 48, 0);
    return QK_DPA_STATUS_OK;
}

#define B(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}
#define C(op, name, fn) {op, name, nullptr, nullptr, fn, nullptr, 0, 0}
#define K(op, name, fn) {op, name, fn, nullptr, nullptr, nullptr, 0, 0}
const qk_dpa_op_impl qk_card_op_rows[] = {
    C(49, "qk_get_card_uuid", op_get_uuid),
    B(50, "qk_get_card_uuid_type", op_get_uuid_type, 4),
    C(51, "qk_set_card_uuid", op_set_uuid),
    C(52, "qk_get_card_name", op_get_name),
    C(53, "qk_set_card_name", op_set_name),
    B(54, "qk_get_card_number", op_get_number, 4),
    B(55, "qk_set_card_number", op_set_number, 4),
    B(56, "qk_get_card_management_ip", op_get_mgmt_ip, 4),
    B(57, "qk_set_card_management_ip", op_set_mgmt_ip, 4),
    B(59, "qk_get_card_stats", op_get_stats, 4),
    B(60, "qk_clear_card_stats", op_clear_stats, 0),
    B(61, "qk_get_card_max_ports", op_get_max_ports, 4),
    B(62, "qk_set_card_max_ports", op_set_max_ports, 4),
    B(63, "qk_get_card_domain", op_get_domain, 4),
    B(64, "qk_set_card_domain", op_set_domain, 4),
    B(75, "qk_get_card_mac_address", op_get_card_mac, 6),
    B(152, "qk_set_user_dpa_mac", op_set_dpa_mac, 6),
    B(153, "qk_get_user_dpa_mac", op_get_dpa_mac, 6),
    C(171, "qk_get_card_switch_name", op_get_switch_name),
    C(172, "qk_set_card_switch_name", op_set_switch_name),
    C(175, "qk_get_card_switch_uuid", op_get_switch_uuid),
    C(176, "qk_set_card_switch_uuid", op_set_switch_uuid),
    B(211, "qk_save_card_data", op_save_card_data, 0),
    C(256, "qk_get_card_switch_alias", op_get_switch_alias),
    C(257, "qk_set_card_switch_alias", op_set_switch_alias),
    C(284, "qk_get_card_version", op_get_version),
    C(285, "qk_set_card_version", op_set_version),
    B(286, "qk_get_card_system_info", op_get_system_info, SYSTEM_INFO_SIZE),
    B(302, "qk_set_card_system_info", op_set_system_info, 8),
    B(382, "qk_get_card_management_ipv6", op_get_ipv6, 16),
    B(383, "qk_set_card_management_ipv6", op_set_ipv6, 16),
    B(390, "qk_get_card_tunnel_mode", op_get_tunnel_mode, 4),
    B(391, "qk_get_card_l3_ctrl_ltl", op_get_l3_ctrl_ltl, 4),
    B(397, "qk_get_card_dvs_status", op_get_dvs_status, 4),
    B(398, "qk_set_card_dvs_status", op_set_dvs_status, 4),
    B(399, "qk_get_card_pri_cpm_mac", op_get_pri_cpm_mac, 6),
    B(400, "qk_set_card_pri_cpm_mac", op_set_pri_cpm_mac, 6),
    B(401, "qk_get_card_sec_cpm_mac", op_get_sec_cpm_mac, 6),
    B(402, "qk_set_card_sec_cpm_mac", op_set_sec_cpm_mac, 6),
    B(407, "qk_get_card_upgrade_state", op_get_upgrade, 4),
    B(408, "qk_set_card_upgrade_state", op_set_upgrade, 4),
    B(409, "qk_get_card_sec_l3control_ip", op_get_sec_l3_ip, 4),
    B(410, "qk_set_card_sec_l3control_ip", op_set_sec_l3_ip, 4),
    K(413, "qk_stun_switch_cpm", op_switch_cpm),
    K(414, "qk_stun_remove_secondary_cpm", op_remove_secondary_cpm),
    B(452, "qk_set_port_link_up_timer_interval", op_set_link_up, 4),
    B(453, "qk_get_port_link_up_timer_interval", op_get_link_up, 4),
    B(465, "qk_get_card_fixed_mac_address", op_get_fixed_mac, 6),
    B(547, "qk_get_card_active_cpm_pkt_mac", op_get_act_pkt_mac, 6),
    B(548, "qk_get_card_active_cpm_mgmt_mac", op_get_act_mgmt_mac, 6),
    B(549, "qk_get_card_stby_cpm_ctrl_mac", op_get_stby_mac, 6),
    B(555, "qk_set_card_stby_cpm_ctrl_mac", op_set_stby_mac, 6),
    B(565, "qk_set_log_inb_mac_move", op_set_log_inb, 4),
    B(592, "qk_card_get_async_event_state", op_get_async, 4),
    B(593, "qk_card_set_async_event_state", op_set_async, 4),
    B(640, "qk_card_get_uufb_enabled", op_get_uufb, 4),
    B(641, "qk_card_set_uufb_enabled", qk_card_set_uufb_enabled, 4),
    B(693, "qk_card_api_get_vrrp_port_count", op_get_vrrp, 4),
    B(728, "qk_get_card_pri_l3control_ip", op_get_pri_l3_ip, 4),
    B(729, "qk_set_card_pri_l3control_ip", op_set_pri_l3_ip, 4),
    B(730, "qk_get_card_mcast", op_get_mcast, 1),
    B(731, "qk_set_card_mcast", op_set_mcast, 1),
    B(771, "qk_get_card_l3_ctrl_ipaddr", op_get_own_l3_ip, 4),
    B(811, "qk_get_dpa_status", op_get_dpa_status, 4),
    B(812, "qk_set_dpa_status", op_set_dpa_status, 4),
    B(815, "qk_card_get_type", op_get_type, 4),
    B(816, "qk_card_set_type", op_set_type, 4),
    B(878, "qk_get_dp_init_state", op_get_init_state, 1),
    B(879, "qk_set_dp_init_state", op_set_init_state, 1),
    K(944, "qk_set_stun_rate", op_set_stun_rate),
    B(945, "qk_get_stun_rate", op_get_stun_rate, 4),
    B(948, "qk_get_card_upd_lvl", op_get_upd_lvl, 1),
    B(949, "qk_set_card_upd_lvl", op_set_upd_lvl, 1),
    B(955, "qk_get_pfm_hb_info", op_get_pfm_hb_info, PFM_HB_SIZE),
    B(961, "qk_get_nodeid_card_info", op_get_node_id, NODE_ID_SIZE),
    B(987, "qk_get_l3sec_enable", op_get_l3sec_enable, 4),
};
#undef B
#undef C
#undef K

}  // namespace

uint32_t qk_card_init(void)
{
    // The leaf-mode VLAN set first: the platform's VLAN-group size (512
    // bytes, a bit a VLAN, when it names none), zeroed.
    if (qk_card.vovad_vlan_bmap)
        qk_heap_free(qk_datapath_heap, qk_card.vovad_vlan_bmap);
    uint32_t size = qk_platform_nic_vlan_group_size();
    if (size == 0)
        size = 512;
    void *bmap = qk_datapath_heap ? qk_heap_alloc(qk_datapath_heap, size) : nullptr;
    if (!bmap) {
        qk_card.vovad_vlan_bmap = nullptr;
        QK_CARD_LOG(0x80, "CARD_INTERNAL_ERR %s: no memory for the VLAN set", __func__);
        return 0xffffffffu;
    }
    memset(bmap, 0, size);
    memset(&qk_card, 0, sizeof(qk_card));
    qk_card.vovad_vlan_bmap = bmap;
    qk_card.link_up_interval = 5;
    qk_card.card_type = QK_CARD_TYPE_DEFAULT;
    // No supervisor connection yet: no control VLAN.
    qk_card.control_vlan = QK_CARD_NO_CONTROL_VLAN;
    qk_card.max_ports_phys = 32;
    qk_rwlock_init(&qk_card.lock, QK_LOCK_RANK_CARD);
    qk_card_record_reset();
    memset(&qk_card_sim, 0, sizeof(qk_card_sim));
    uint32_t cpus = qk_platform_cpus();
    if (cpus == 0) {
        qk_assert_bad_final("cpu_cnt", __FILE__, __LINE__, "qk_set_card_cpus");
        QK_CARD_LOG(0x80, "CARD_INTERNAL_ERR %s/%d: QK_ASSERT FAILURE", "qk_set_card_cpus", __LINE__);
    } else {
        qk_card_sim.cpus = (uint16_t)cpus;
        QK_CARD_LOG(0x08, "%s setting card cpu %d", __func__, cpus);
    }
    qk_card_ops_exit();
    if (qk_card_rows_register() != 0 || qk_card_ops_init() != 0)
        QK_CARD_LOG(0x80, "CARD_INTERNAL_ERR %s: operation rows not registered", __func__);
    return 0;
}

void qk_card_exit(void)
{
    qk_card_ops_exit();
    qk_card_rows_unregister();
    if (qk_card.vovad_vlan_bmap) {
        qk_heap_free(qk_datapath_heap, qk_card.vovad_vlan_bmap);
        qk_card.vovad_vlan_bmap = nullptr;
    }
    qk_rwlock_destroy(&qk_card.lock);
}

void *qk_get_vovad_vlan_bmap(void)
{
    return qk_card.vovad_vlan_bmap;
}

uint32_t qk_card_ops_init(void)
{
    return qk_dpa_op_register(qk_card_op_rows, (uint32_t)std::size(qk_card_op_rows)) == 0 ? 0 : 1;
}

void qk_card_ops_exit(void)
{
    qk_dpa_op_unregister(qk_card_op_rows, (uint32_t)std::size(qk_card_op_rows));
}

// ---- Texts the switch configuration sets ----
uint32_t qk_get_card_version(uint32_t key, char *buffer, uint32_t *length)
{
    return op_get_version(key, buffer, length);
}
uint32_t qk_set_card_uuid(uint32_t key, const char *text, uint32_t *length)
{
    return op_set_uuid(key, const_cast<char *>(text), length);
}
uint32_t qk_set_card_name(uint32_t key, const char *text, uint32_t *length)
{
    return op_set_name(key, const_cast<char *>(text), length);
}
