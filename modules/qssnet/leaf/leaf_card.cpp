// Card-wide state of leaf mode: the control-plane type and the card mode it
// gives, the policy-controller parameters the switch data hands over and the
// agent reads, the infrastructure flood group, the control-plane version,
// the agent's SDK version text, peer connection records and connection
// health; and the start and stop of the whole leaf state.
//
// The record is written by the switch-data handlers and the agent's calls
// and copied out whole without a lock; the words the frame path reads are
// single atomics.
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "dhcp/qk_dhcp.h"
#include "card/qk_card.h"
#include "leaf/qk_leaf.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "leaf/qk_leaf_log.h"

namespace {

// Holds the card's leaf-mode state in file-scope variables and serves it to the agent through
// operation rows. A row in qk_leaf_rows leads to a handler; those here that take a buffer refuse a
// null one, then copy between it and a variable. The type given to qk_card_set_cp_type decides the
// mode that qk_hsw_is_leaf_mode reports. qk_card_set_qwpa_config does more than store: it also
// hands the controller's address on as the proxy-ARP gateway. qk_leaf_card_reset puts this file's
// variables back to their starting values but leaves the rows registered, so start and stop have
// to handle both.
qk_qwpa_params qk_qwpa_params_rec;
uint32_t qk_card_cp_type;
// Starts at 1, the mode of any type other than QK_CP_QWPA, so qk_hsw_is_leaf_mode answers 0 until
// that type is set.
uint32_t qk_card_mode = 1;
uint32_t qk_cp_ver;
uint32_t qk_connhealth;
uint8_t qk_peerconn[QK_PEERCONN_INFO_SIZE];
char qk_vovad_sdk_version[QK_VOVAD_SDK_VERSION_LEN];

// Copies exactly four bytes with memcpy, so the caller's buffer needs no particular alignment. The
// matching row has to declare 4 bytes.
uint32_t word_out(void *buf, uint32_t value)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    memcpy(buf, &value, 4);
    return QK_DPA_STATUS_OK;
}

// The word goes through a local because the buffer may be unaligned, then into the field as one
// atomic store, so a reader sees the old or the new value and no mix. On a null buffer the field
// keeps its value.
uint32_t word_in(void *buf, uint32_t *field)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint32_t v;
    memcpy(&v, buf, 4);
    __atomic_store_n(field, v, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

// A text field of the record, bounded by its size whatever was copied in.
void bounded(char *dst, const char *src, size_t size)
{
    memcpy(dst, src, size);
    // The last byte is given up for the terminator: with a size of 4, the bytes "abcd" become
    // "abc". The size must be at least 1.
    dst[size - 1] = '\0';
}

// Like the other op_ functions below, this gives a handler that takes one word the name its row
// refers to; the operation's key is passed on as that word.
uint32_t op_openflex_status(uint32_t status)
{
    return qk_card_set_openflex_status(status);
}

uint32_t op_ns_gipo(uint32_t group)
{
    return qk_set_vovad_ns_gipo(group);
}

uint32_t op_vmknic_cleanup(uint32_t key)
{
    return qk_qwpa_vmknic_cleanup(key);
}

uint32_t op_clear_knp(uint32_t ltl)
{
    return qk_clear_knp(ltl);
}

uint32_t op_clear_lldp(uint32_t ltl)
{
    return qk_clear_lldp(ltl);
}

// The slot a handler sits in follows its signature: the first takes a lone word, the second a key
// and a buffer, the third a key, a buffer and a length pointer. For second-slot handlers the
// number after the four slots must cover what the handler copies, since it is passed no length:
// qk_get_cp_ver writes 4 bytes, qk_hsw_is_leaf_mode writes 1. Change a handler's copy size and its
// row together.
const qk_dpa_op_impl qk_leaf_rows[] = {
    {1014, "qk_card_qwpa_params_access", nullptr, qk_card_qwpa_params_access, nullptr, nullptr, QK_QWPA_PARAMS_SIZE,
     0},
    {1021, "qk_card_set_openflex_status", op_openflex_status, nullptr, nullptr, nullptr, 0, 0},
    {1022, "qk_qwpa_set_vxlan_vtep_config", nullptr, qk_qwpa_set_vxlan_vtep_config, nullptr, nullptr, 10, 0},
    {1033, "qk_hsw_is_leaf_mode", nullptr, qk_hsw_is_leaf_mode, nullptr, nullptr, 1, 0},
    {1036, "qk_card_update_vmm_dom_config", nullptr, qk_card_update_vmm_dom_config, nullptr, nullptr, 1, 0},
    {1037, "qk_set_vovad_ns_gipo", op_ns_gipo, nullptr, nullptr, nullptr, 0, 0},
    {1040, "qk_get_lldp", nullptr, nullptr, qk_get_lldp, nullptr, 0, 0},
    {1041, "qk_clear_lldp", op_clear_lldp, nullptr, nullptr, nullptr, 0, 0},
    {1049, "qk_vovad_get_ns_gipo", nullptr, qk_vovad_get_ns_gipo, nullptr, nullptr, 4, 0},
    {1061, "qk_card_set_qwpa_config", nullptr, qk_card_set_qwpa_config, nullptr, nullptr, QK_QWPA_PARAMS_CFG_LEN, 0},
    {1081, "qk_update_vovad_vtep", nullptr, qk_update_vovad_vtep_op, nullptr, nullptr, 4, 0},
    {1082, "qk_qwpa_vmknic_cleanup", op_vmknic_cleanup, nullptr, nullptr, nullptr, 0, 0},
    {1083, "qk_qwpa_set_pc_mode", nullptr, qk_qwpa_set_pc_mode, nullptr, nullptr, 4, 0},
    {1084, "qk_get_qwpa_macpin_global", nullptr, qk_get_qwpa_macpin_global, nullptr, nullptr, 8, 0},
    {1085, "qk_get_qwpa_vmk_pnic_info", nullptr, nullptr, qk_get_qwpa_vmk_pnic_info, nullptr, 512, 0},
    {1086, "qk_get_vteps_info", nullptr, nullptr, qk_get_vteps_info, nullptr, 180, 0},
    {1093, "qk_get_knp", nullptr, nullptr, qk_get_knp, nullptr, 0, 0},
    {1094, "qk_clear_knp", op_clear_knp, nullptr, nullptr, nullptr, 0, 0},
    {1108, "qk_get_cp_ver", nullptr, qk_get_cp_ver, nullptr, nullptr, 4, 0},
    {1109, "qk_set_cp_ver", nullptr, qk_set_cp_ver, nullptr, nullptr, 4, 0},
    {1110, "qk_set_peerconn_info", nullptr, qk_set_peerconn_info, nullptr, nullptr, QK_PEERCONN_INFO_SIZE, 0},
    {1111, "qk_get_peerconn_info", nullptr, qk_get_peerconn_info, nullptr, nullptr, QK_PEERCONN_INFO_SIZE, 0},
    {1112, "qk_set_connhealth_info", nullptr, qk_set_connhealth_info, nullptr, nullptr, 4, 0},
    {1113, "qk_get_connhealth_info", nullptr, qk_get_connhealth_info, nullptr, nullptr, 4, 0},
    {1121, "qk_opflex_get_vtep_info", nullptr, qk_opflex_get_vtep_info, nullptr, nullptr, 20, 0},
    {1127, "qk_set_vovad_sdk_version", nullptr, nullptr, qk_set_vovad_sdk_version, nullptr, 0, 0},
    {1128, "qk_get_vovad_sdk_version", nullptr, nullptr, qk_get_vovad_sdk_version, nullptr, 0, 0},
    {1130, "qk_vovad_uplink_set", nullptr, qk_vovad_uplink_set, nullptr, nullptr, 4, 0},
};

}  // namespace

void qk_leaf_rows_register(void)
{
    // Rows left by an earlier call are taken out first, so registration can be repeated. A refusal
    // is just logged: the function returns nothing, and its caller cannot tell.
    qk_dpa_op_unregister(qk_leaf_rows, (uint32_t)std::size(qk_leaf_rows));
    if (qk_dpa_op_register(qk_leaf_rows, (uint32_t)std::size(qk_leaf_rows)) != 0)
        QK_LEAF_LOG(0x80, "%s: leaf operation rows not registered", __func__);
}

void qk_leaf_rows_unregister(void)
{
    qk_dpa_op_unregister(qk_leaf_rows, (uint32_t)std::size(qk_leaf_rows));
}

void qk_leaf_card_reset(void)
{
    memset(&qk_qwpa_params_rec, 0, sizeof(qk_qwpa_params_rec));
    memset(&vovad_ns_gipo, 0, sizeof(vovad_ns_gipo));
    __atomic_store_n(&qk_card_cp_type, 0u, __ATOMIC_RELAXED);
    // The mode goes back to 1, not 0, to match its initial value.
    __atomic_store_n(&qk_card_mode, 1u, __ATOMIC_RELAXED);
    qk_cp_ver = 0;
    qk_connhealth = 0;
    memset(qk_peerconn, 0, sizeof(qk_peerconn));
    memset(qk_vovad_sdk_version, 0, sizeof(qk_vovad_sdk_version));
}

void qk_card_set_cp_type(uint32_t type)
{
    __atomic_store_n(&qk_card_cp_type, type, __ATOMIC_RELAXED);
    // The mode is derived here and nowhere else, so the type must be changed through this
    // function: QK_CP_QWPA gives 2, any other type gives 1.
    __atomic_store_n(&qk_card_mode, type == QK_CP_QWPA ? 2u : 1u, __ATOMIC_RELAXED);
}

uint32_t qk_card_get_cp_type(void)
{
    return __atomic_load_n(&qk_card_cp_type, __ATOMIC_RELAXED);
}

uint32_t qk_card_get_mode(void)
{
    return __atomic_load_n(&qk_card_mode, __ATOMIC_RELAXED);
}

// Hands out the live record, not a copy: its fields can change under the caller when a
// configuration operation runs.
const qk_qwpa_params *qk_card_qwpa_params(void)
{
    return &qk_qwpa_params_rec;
}

uint32_t qk_card_qwpa_params_access(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    memcpy(buf, &qk_qwpa_params_rec, sizeof(qk_qwpa_params_rec));
    // The address can be printed as a string because qk_card_set_qwpa_config terminates it before
    // storing, and no other function here writes it except the reset, which zeroes it.
    QK_LEAF_LOG(0x10, "%s - read qwpa params ip: %s", __func__, qk_qwpa_params_rec.ctrl_addr);
    return QK_DPA_STATUS_OK;
}

// Key 2 merges the request into the record, any other key replaces the record's configuration
// part. Either way the gateway is then worked out again from the record, so it follows the merged
// result and not the request alone.
uint32_t qk_card_set_qwpa_config(uint32_t key, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    // The request's texts are bounded before anything reads them.
    qk_qwpa_params req;
    // The request carries just the first QK_QWPA_PARAMS_CFG_LEN bytes of the structure. The rest
    // of req stays unset and must not be read or copied into the record.
    memcpy(&req, buf, QK_QWPA_PARAMS_CFG_LEN);
    bounded(req.ctrl_addr, req.ctrl_addr, sizeof(req.ctrl_addr));
    bounded(req.ctrl_port, req.ctrl_port, sizeof(req.ctrl_port));
    bounded(req.dvs_name, req.dvs_name, sizeof(req.dvs_name));
    QK_LEAF_LOG(0x04, "%s - overwrite qwpa params  %s %s %s", __func__, req.ctrl_addr, req.ctrl_port, req.dvs_name);
    qk_qwpa_params *p = &qk_qwpa_params_rec;
    // In a merge an empty text means "keep what is stored", and nothing but the three texts is
    // taken from the request. A request with just a port set changes the port and leaves address
    // and switch name alone.
    if (key == 2) {
        if (req.ctrl_addr[0])
            memcpy(p->ctrl_addr, req.ctrl_addr, sizeof(p->ctrl_addr));
        if (req.ctrl_port[0])
            memcpy(p->ctrl_port, req.ctrl_port, sizeof(p->ctrl_port));
        if (req.dvs_name[0])
            memcpy(p->dvs_name, req.dvs_name, sizeof(p->dvs_name));
    } else {
        // Copying the configuration length, not the whole structure, keeps the fields behind it,
        // which this request does not carry.
        memcpy(p, &req, QK_QWPA_PARAMS_CFG_LEN);
    }
    QK_LEAF_LOG(0x04, "%s - 1-%s 2-%s 3-%s", __func__, p->ctrl_addr, p->ctrl_port, p->dvs_name);
    uint32_t ip = 0;
    if (qk_parse_ip_address(&ip, p->ctrl_addr) != 0) {
        QK_LEAF_LOG(0x10, "%s: qk_parse_ip_address failed", __func__);
        // An address that does not parse still reaches the gateway call, as 0, and the operation
        // reports success.
        ip = 0;
    }
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&ip);
    // Builds the number from the bytes in memory order, whatever the CPU's byte order: the bytes
    // 10, 0, 0, 1 give 0x0A000001.
    uint32_t host = ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
    qk_set_proxy_arp_gw(host, p->infra_vlan);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_card_set_openflex_status(uint32_t status)
{
    // The old value is kept for the log line alone.
    uint32_t old = qk_qwpa_params_rec.status;
    qk_qwpa_params_rec.status = status;
    QK_LEAF_LOG(0x10, "@openflex %u ==> %u ", old, status);
    // The headless state changes only while the switch status is non-zero: status 12 turns it off
    // and 0 to 5 turn it on. Values 6 to 11 and those above 12 leave it as it was, so passing
    // through them does not flip the host's state.
    if (qk_card_dvs_status() != 0) {
        if (status == 12)
            qk_platform_set_host_headless(0, QK_HOST_HEADLESS_POLICY_CONTROLLER);
        else if (status < 6)
            qk_platform_set_host_headless(1, QK_HOST_HEADLESS_POLICY_CONTROLLER);
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_card_update_vmm_dom_config(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    // One byte is read, matching the row's size of 1.
    qk_qwpa_params_rec.sw_mode = *static_cast<uint8_t *>(buf);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_vovad_ns_gipo(uint32_t group)
{
    const uint8_t *g = reinterpret_cast<const uint8_t *>(&group);
    const uint8_t mac[6] = {0x01, 0x00, 0x5e, (uint8_t)(g[1] & 0x7f), g[2], g[3]};
    memcpy(vovad_ns_gipo.mac, mac, 6);
    __atomic_store_n(&vovad_ns_gipo.group, group, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_vovad_get_ns_gipo(uint32_t, void *buf)
{
    // The group comes back in the byte order it was set in; nothing is converted.
    return word_out(buf, __atomic_load_n(&vovad_ns_gipo.group, __ATOMIC_RELAXED));
}

uint32_t qk_hsw_is_leaf_mode(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    *static_cast<uint8_t *>(buf) = qk_card_get_mode() == 2 ? 1 : 0;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_cp_ver(uint32_t, void *buf)
{
    return word_out(buf, qk_cp_ver);
}

uint32_t qk_set_cp_ver(uint32_t, void *buf)
{
    return word_in(buf, &qk_cp_ver);
}

uint32_t qk_set_peerconn_info(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    // The record is kept as plain bytes of a fixed size, without being checked or interpreted, so
    // the agent reads back what it wrote.
    memcpy(qk_peerconn, buf, sizeof(qk_peerconn));
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_peerconn_info(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    memcpy(buf, qk_peerconn, sizeof(qk_peerconn));
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_connhealth_info(uint32_t, void *buf)
{
    return word_in(buf, &qk_connhealth);
}

uint32_t qk_get_connhealth_info(uint32_t, void *buf)
{
    return word_out(buf, qk_connhealth);
}

uint32_t qk_set_vovad_sdk_version(uint32_t, void *buf, uint32_t *length)
{
    if (!buf || !length)
        return QK_DPA_STATUS_INVALID;
    // The text ends at its terminator or at the buffer's end.
    const char *t = static_cast<const char *>(buf);
    size_t n = strnlen(t, *length);
    // One byte is reserved for the terminator, and a longer text is refused, not cut. The stored
    // version stays untouched in that case.
    if (n > QK_VOVAD_SDK_VERSION_LEN - 1)
        return QK_DPA_STATUS_INVALID;
    // Clearing first supplies the terminator and removes the old tail: without it, "1.3" written
    // over "1.2.10" would read "1.3.10".
    memset(qk_vovad_sdk_version, 0, sizeof(qk_vovad_sdk_version));
    memcpy(qk_vovad_sdk_version, t, n);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_vovad_sdk_version(uint32_t, void *buf, uint32_t *length)
{
    if (!buf || !length)
        return QK_DPA_STATUS_INVALID;
    size_t n = strnlen(qk_vovad_sdk_version, sizeof(qk_vovad_sdk_version));
    // The terminator has to fit too: a text of 5 characters needs a length of at least 6. The
    // length is not updated, so the caller finds the end by the terminator.
    if (*length <= n)
        return QK_DPA_STATUS_INVALID;
    memcpy(buf, qk_vovad_sdk_version, n + 1);
    return QK_DPA_STATUS_OK;
}
