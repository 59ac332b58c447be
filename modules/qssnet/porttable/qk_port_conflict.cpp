// Small port services: the report of unsupported feature combinations of a
// virtual port, the port-profile id of an entry, the system profiles, the
// re-announcement of every connected port, the VXLAN offload of an uplink,
// the VDP native VLAN and the LISP flag.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "card/qk_card.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

constexpr uint32_t QK_CONFLICT_SEVERITY = 3;
constexpr uint16_t QK_VXLAN_OFFLOAD_DPORT = 8472;

// Sends one conflict as syslog and logs its text without the prefix.
void qk_conflict(const char *prefix, uint32_t veth, const char *text)
{
    qk_datapath_syslog_print(QK_CONFLICT_SEVERITY, "qssnet", "%s: Veth%u: %s", prefix, veth, text);
    QK_PTBL_LOG(QKDEBUG_INFO, "Veth%u: %s\n", veth, text);
}

// Adapts the typed call to the table's void pointer signature. A null buffer is passed on as it is
// and comes back as QK_PT_INVALID.
uint32_t qk_op_profile_count(uint32_t key, void *buf)
{
    return qk_get_profile_count(key, static_cast<uint32_t *>(buf));
}

// The hook receives an LTL, while the check works on an entry, so the lookup happens here. An LTL
// without a valid entry is skipped silently.
void qk_conflict_hook(uint32_t ltl)
{
    if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl))
        check_n_syslog_feature_conflict(e);
}

// The data row sits in a different handler column because its handler also takes a length pointer.
// The same array serves registration and unregistration, so both cover the same operations.
const qk_dpa_op_impl qk_port_conflict_rows[] = {
    {300, "qk_get_profile_count", nullptr, qk_op_profile_count, nullptr, nullptr, 4, 0},
    {301, "qk_get_profile_data", nullptr, nullptr, qk_get_profile_data, nullptr, 0, 0},
    {154, "qk_notify_all_connected_ports", nullptr, qk_notify_all_connected_ports, nullptr, nullptr, 0, 0},
};

}  // namespace

uint32_t qk_port_conflict_init(void)
{
    qk_porttable_ops.feature_conflict_check = qk_conflict_hook;
    return qk_dpa_op_register(qk_port_conflict_rows, std::size(qk_port_conflict_rows)) == 0 ? 0 : 1;
}

void qk_port_conflict_exit(void)
{
    qk_dpa_op_unregister(qk_port_conflict_rows, std::size(qk_port_conflict_rows));
}

// Reports only: the entry is left unchanged. The tests are independent, so one port can produce
// several messages in a single call.
void check_n_syslog_feature_conflict(qk_port_entry_t *e)
{
    if (!e || e->port_type != QK_PORT_TYPE_VIRT)
        return;
    // The Veth number is bits 4 to 23 of the interface index, plus one. For example, 0x1c000040
    // shifted right by 4 is 0x1c00004, the mask leaves 4, and the message says Veth5.
    uint32_t veth = ((e->veth_if_index >> 4) & 0xfffff) + 1;
    uint32_t dis_loop = 0;
    // Takes the first four bytes of the block as one word, without relying on its alignment. Any
    // nonzero bit in them counts as the feature being applied.
    memcpy(&dis_loop, e->dis_loop_cfg, 4);
    uint8_t mode = qk_port_ld(e->mode);
    if (mode == QK_PORT_MODE_PVLAN_PROMISCUOUS || mode == QK_PORT_MODE_PVLAN_HOST) {
        if (e->automac_learning_disable)
            qk_conflict("PVLAN/DIS_MAC_AUTO_LEARN", veth,
                        "PVLAN config is not supported when 'mac auto-static-learn' is disabled.");
        if (dis_loop)
            qk_conflict("PVLAN/DIS_LOOP_DETECT", veth,
                        "PVLAN config is not supported when 'disable-loop-detect' is applied.");
    }
    bool uufb = qk_card_uufb_enabled() != 0;
    // A nonzero uufb_override on the port exempts it from this conflict even while the card has
    // UUFB enabled.
    if (e->automac_learning_disable && uufb && e->uufb_override == 0)
        qk_conflict("UUFB/DIS_MAC_AUTO_LEARN", veth,
                    "UUFB config is not supported when 'mac auto-static-learn' is disabled.");
    if ((e->psec_flags & QK_PORT_PSEC_ENABLED) && dis_loop)
        qk_conflict("PSEC/DIS_LOOP_DETECT", veth, "PSEC config is not supported when 'disable-loop-detect' is applied.");
}

uint32_t qk_get_profile_count(uint32_t, uint32_t *count)
{
    if (!count)
        return QK_PT_INVALID;
    qk_porttable_ops.get_number_of_profiles(count);
    return QK_PT_OK;
}

uint32_t qk_get_profile_data(uint32_t, void *buf, uint32_t *length)
{
    if (!buf || !length)
        return QK_PT_INVALID;
    // Only whole records count: a buffer of two and a half records gives 2. One shorter than a
    // single record gives 0, and the call then succeeds without writing anything.
    uint32_t max = *length / QK_SYSTEM_PROFILE_SIZE;
    if (max)
        qk_porttable_ops.get_system_profile_data(buf, max);
    return QK_PT_OK;
}

uint32_t qk_notify_all_connected_ports(uint32_t key, void *)
{
    // Key 2 alone triggers the announcement; other keys are accepted and do nothing.
    if (key != 2)
        return QK_PT_OK;
    int32_t rc = qk_port_feature_platform()->notify_all_connected_ports();
    // A platform failure is only logged, so the caller still gets QK_PT_OK.
    if (rc != 0)
        QK_PTBL_ERR("PORTTABLE_NOTIFY_ERR %s: Error notifying for all connected ports: %d\n", __func__, (int)rc);
    return QK_PT_OK;
}

uint32_t qk_set_profile_id_in_port_entry(uint32_t ltl, uint32_t profile_id)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_DBG("%s: port entry not found for ltl %d\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    QK_PTBL_DBG("%s: profile id %d to ltl %d\n", __func__, (int)profile_id, (int)ltl);
    e->profile_id = profile_id;
    return QK_PT_OK;
}

uint32_t qk_get_profile_id_in_port_entry(uint32_t ltl, uint32_t *profile_id)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    // A null result pointer returns the same status as a missing port.
    if (!e || !profile_id) {
        QK_PTBL_DBG("%s: port entry not found for ltl %d\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    *profile_id = e->profile_id;
    QK_PTBL_DBG("%s: profile id %d for ltl %d\n", __func__, (int)*profile_id, (int)ltl);
    return QK_PT_OK;
}

// Selects the uplink's offload function from bit 0 of offload_flags, so the flags must be up to
// date before this call. A missing port counts as success here, unlike in the profile id
// functions.
uint32_t qk_notify_uplink_capability_change(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_DBG("%s: could not get portEntry for setting capability changes\n", __func__);
        return QK_PT_OK;
    }
    if (!(e->offload_flags & 1)) {
        QK_PTBL_DBG(" %s: Offload vxlan is OFF!! Invoking vxlan SW offload\n", __func__);
        qk_port_st(e->offload_fn, qk_porttable_ops.vxlan_offload_sw);
        return QK_PT_OK;
    }
    QK_PTBL_DBG(" %s: Offload vxlan ON!! Invoking vxlan HW offload\n", __func__);
    qk_port_st(e->offload_fn, qk_porttable_ops.vxlan_offload_hw);
    // The destination port is set only on the hardware path and only in card mode 2.
    if (qk_porttable_card_mode() == 2)
        qk_porttable_ops.set_vxlan_dport(QK_VXLAN_OFFLOAD_DPORT);
    return QK_PT_OK;
}

uint32_t qk_set_vsi_port_vdp_vlan(uint32_t key, uint32_t vlan)
{
    // Accepts 0 to 4095 and rejects 4096 before any lookup; the bound also keeps the later 16-bit
    // cast lossless.
    if (vlan > 4095)
        return QK_PT_INVALID;
    // This function takes a key, not an LTL, so it must be converted before the entry lookup.
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("%s : Error finding the LTL %d Port Entry\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    QK_PTBL_DBG("%s: Set native VLAN to %d for ltl %d\n", __func__, (int)vlan, (int)ltl);
    qk_port_st(e->native_vlan, (uint16_t)vlan);
    return QK_PT_OK;
}

uint32_t qk_is_port_lisp(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    // An unknown port gives 0, just like a known port whose flag is clear.
    return e ? e->lisp_enabled : 0;
}
