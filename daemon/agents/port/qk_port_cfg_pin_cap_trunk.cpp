// Configuration items that act outside the records: the system-VLAN pinning
// items (16 control, 17 packet) re-pin the internal ports when their last
// uplink leaves, capability (13) takes a leaving port off the L3 service
// interfaces, and trunk dynamic (68) gives uplinks the VDP uplink-relay role.
#include <cstdio>

#include "agents/evb/evb_cfg.h"
#include "portagent_cfg.h"
#include "dpa_call.h"
#include "qk_pa_log.h"
#include "qk_port_cfg_items.h"

namespace {

// Detects, stores and applies changes to a few port items whose effect reaches beyond the stored
// record. For the pinning items, the change step marks config_change in the new record, and the
// copy step must follow it, because it reads that mark to update the stored record. The detach
// handlers ask the data path whether the leaving port was the last of its kind and, if so, reset
// the pinning of the matching internal port. Trunk dynamic needs no mark: its copy step takes the
// new value and switches the relay role on the affected ports directly.
constexpr uint32_t ERRPATH = QKDEBUG_LOG;
constexpr uint16_t QK_OP_L3VNSERVICE_DETACH_NOTIFY = 966;
constexpr uint16_t QK_OP_IS_LAST_CONTROL_PORT = 1064;
constexpr uint16_t QK_OP_IS_LAST_PACKET_PORT = 1065;
constexpr uint16_t QK_OP_SET_PORT_PINNED_SGIDS_CPM = 602;
constexpr uint32_t LTL_AIPC = 10, LTL_INBAND = 12;
constexpr uint8_t qk_sw_trunk_dynamic_urp = 2;

// Maps the two pinning items to their byte in the block and gives null for other items. The
// callers rely on that null to avoid reading an unrelated field.
uint8_t *sys_vlan_byte(qk_prof_intf_cfg *c, uint32_t item)
{
    return item == QK_CFG_CTRL_PINNING ? &c->ctrl_pinning_id : item == QK_CFG_PKT_PINNING ? &c->pkt_pinning_id : nullptr;
}

int sys_vlan_for_dp(const char *fn, uint32_t item, uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    if (!dp || !record) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return -1;
    }
    if (oid_type != CDM_OID_TYPE_PROFILE) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid oid_type %d\n", fn, (int)oid_type);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Enter\n", fn);
    auto *p = static_cast<qk_profile_cfg *>(record);
    // Just the one field is written, so the control and packet calls can fill the same dp in
    // either order.
    if (item == QK_CFG_CTRL_PINNING)
        dp->ctrl_pinning_sgid = p->cfg.ctrl_pinning_id;
    else
        dp->pkt_pinning_sgid = p->cfg.pkt_pinning_id;
    PA_LOG(QKDEBUG_DEBUG, "%s: Done\n", fn);
    return 0;
}

// Re-pins the internal port when the leaving port was the last uplink
// carrying its VLAN.
int sys_vlan_detach(const char *fn, uint16_t op, uint32_t internal, uint32_t ltl)
{
    PA_LOG(QKDEBUG_DEBUG, "%s: Enter\n", fn);
    uint32_t last = 0, one = 1;
    // A failed query is treated like "not last": the internal port keeps its pinning and the
    // handler returns 0.
    if (qk_dpa_call_indirect1(op, ltl, QK_DPA_FLAG_OUT, &last, sizeof last, &one) == QK_DPA_STATUS_OK && last == 1)
        return qk_port_set_aipc_or_inband_pinning_sgid(internal);
    return 0;
}

// A failure is only logged and not returned, so callers go on to the next port. The text in what
// serves the log alone.
void urp_set(const char *fn, uint32_t ltl, bool enable, const char *what)
{
    if (enable) {
        if (qk_vdp_URP_enabled(ltl) != 0)
            PA_LOG(QKDEBUG_DEBUG, "%s: Error when enabling ltl %d as URP\n", fn, (int)ltl);
        else
            PA_LOG(QKDEBUG_DEBUG, "%s: LTL %d is Configured as %s\n", fn, (int)ltl, what);
    } else {
        if (qk_vdp_URP_disabled(ltl) != 0)
            PA_LOG(QKDEBUG_DEBUG, "%s: Error when disabling ltl %d as URP\n", fn, (int)ltl);
        else
            PA_LOG(QKDEBUG_DEBUG, "%s: LTL %d is Disabled as %s\n", fn, (int)ltl, what);
    }
}

}  // namespace

int qk_sys_vlan_pinning_cfg_change(uint32_t oid_type, uint32_t item, void *stored, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    if (!holder) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Enter\n", fn);
    if (oid_type != CDM_OID_TYPE_PROFILE || !holder->cfg) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid oid_type %d\n", fn, (int)oid_type);
        return -1;
    }
    auto *cur = static_cast<qk_profile_cfg *>(holder->cfg);
    auto *old = static_cast<qk_profile_cfg *>(stored);
    // The item indexes present and config_change below, so it must be checked before the first
    // access.
    if (item >= QK_CFG_ITEM_COUNT)
        return -1;
    // Without a stored record the item is marked as added without a look at its present byte.
    if (!old) {
        PA_LOG(QKDEBUG_DEBUG, "%s: New config\n", fn);
        cur->config_change[item] = QK_CFG_OPER_ADD;
    } else if (old->present[item] && !cur->present[item]) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Deleting config\n", fn);
        cur->config_change[item] = QK_CFG_OPER_DEL;
    } else if (cur->present[item] && !old->present[item]) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Adding config\n", fn);
        cur->config_change[item] = QK_CFG_OPER_ADD;
    } else {
        // Reached when the item is present in both records or in neither. A stored 3 against a new
        // 5 is marked as an add, which makes the copy step overwrite the value; equal values leave
        // config_change as it was.
        uint8_t *a = sys_vlan_byte(&old->cfg, item), *b = sys_vlan_byte(&cur->cfg, item);
        if (!a || *a == *b) {
            PA_LOG(QKDEBUG_DEBUG, "%s: No change in config\n", fn);
        } else {
            PA_LOG(QKDEBUG_DEBUG, "%s: Updating config\n", fn);
            cur->config_change[item] = QK_CFG_OPER_ADD;
        }
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Done\n", fn);
    return 0;
}

int qk_copy_sys_vlan_pinning_cfg_change(uint32_t oid_type, uint32_t item, void *stored, void *scratch)
{
    const char *fn = __func__;
    if (!stored || !scratch) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Enter\n", fn);
    if (oid_type != CDM_OID_TYPE_PROFILE || item >= QK_CFG_ITEM_COUNT) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: cfg is NULL\n", fn);
        return -1;
    }
    auto *dst = static_cast<qk_profile_cfg *>(stored);
    auto *src = static_cast<qk_profile_cfg *>(scratch);
    uint8_t *d = sys_vlan_byte(&dst->cfg, item), *s = sys_vlan_byte(&src->cfg, item);
    // Both pointers come from the same item, so testing one covers the other.
    if (!d)
        return -1;
    // A removal stores the "none" value and ignores the byte in the new record. An item without an
    // add or delete mark is refused, so the copy should be called only for items that the change
    // step has marked.
    switch (src->config_change[item]) {
    case QK_CFG_OPER_ADD: *d = *s; break;
    case QK_CFG_OPER_DEL: *d = QK_CFG_SGID_NONE; break;
    default: PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid cfg_change oper %d\n", fn, (int)src->config_change[item]); return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Done\n", fn);
    return 0;
}

int qk_port_set_aipc_or_inband_pinning_sgid(uint32_t ltl)
{
    const char *fn = __func__;
    // Only the two internal ports may be reset here; an uplink's number is refused before the data
    // path is called.
    if (ltl != LTL_AIPC && ltl != LTL_INBAND) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: Invalid LTL %d\n", fn, (int)ltl);
        return -1;
    }
    uint32_t table[32];
    for (uint32_t &e : table)
        e = QK_CFG_SGID_NONE;
    // The call takes the table's size in bytes, 32 * 4 = 128, as its count. All entries hold the
    // same "none" value, so logging entry 0 describes the whole table.
    uint32_t len = sizeof table;
    if (qk_dpa_call_indirect1(QK_OP_SET_PORT_PINNED_SGIDS_CPM, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, table, 0,
                              &len) != QK_DPA_STATUS_OK) {
        PA_LOG(QKDEBUG_ERROR, "%s: Could not set pinning sgid %d on LTL %d\n", fn, (int)table[0], (int)ltl);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Set pinning sgid %d on LTL %d\n", fn, (int)table[0], (int)ltl);
    return 0;
}

// This and the next five functions fix the item number, giving the control and packet items
// separate entry points with shared logic.
int qk_ctrl_pinning_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder)
{
    return qk_sys_vlan_pinning_cfg_change(oid_type, QK_CFG_CTRL_PINNING, stored, holder);
}
int qk_pkt_pinning_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder)
{
    return qk_sys_vlan_pinning_cfg_change(oid_type, QK_CFG_PKT_PINNING, stored, holder);
}
int qk_copy_ctrl_pinning_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    return qk_copy_sys_vlan_pinning_cfg_change(oid_type, QK_CFG_CTRL_PINNING, stored, scratch);
}
int qk_copy_pkt_pinning_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    return qk_copy_sys_vlan_pinning_cfg_change(oid_type, QK_CFG_PKT_PINNING, stored, scratch);
}
int qk_copy_ctrl_pinning_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    return sys_vlan_for_dp(__func__, QK_CFG_CTRL_PINNING, oid_type, dp, record);
}
int qk_copy_pkt_pinning_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record)
{
    return sys_vlan_for_dp(__func__, QK_CFG_PKT_PINNING, oid_type, dp, record);
}
// The query and the internal port must stay paired: the last-control-port query goes with LTL 10
// and the last-packet-port query with LTL 12. The records are not needed, so null ones do no harm.
int qk_port_ctrl_pinning_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    return sys_vlan_detach(__func__, QK_OP_IS_LAST_CONTROL_PORT, LTL_AIPC, ltl);
}
int qk_port_pkt_pinning_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    return sys_vlan_detach(__func__, QK_OP_IS_LAST_PACKET_PORT, LTL_INBAND, ltl);
}

// Unlike the other handlers here, this one reports a missing profile as 1 and not as -1.
int qk_capability_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = __func__;
    PA_LOG(QKDEBUG_INFO, "%s:\n", fn);
    if (!prof) {
        PA_LOG(QKDEBUG_ERROR, "%s: invalid args.\n", fn);
        return 1;
    }
    if (prof->cfg.l3_vservice) {
        PA_LOG(QKDEBUG_INFO, "%s: Removing l3vnservice for ltl=%d\n", fn, (int)ltl);
        // The port number travels as the key and there is no payload. The result is not examined,
        // so the handler returns 0 either way.
        qk_dpa_call_indirect1(QK_OP_L3VNSERVICE_DETACH_NOTIFY, ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    }
    PA_LOG(QKDEBUG_INFO, "%s: done\n", fn);
    return 0;
}

int qk_print_capability_flags(uint32_t flags)
{
    static const struct {
        uint32_t bit;
        const char *name;
    } names[] = {{0x01, "l3control "}, {0x02, "iscsi-mp "}, {0x04, "vxlan "}, {0x08, "l3-vservice "}, {0x10, "Multimac "}};
    printf("\tcapability: ");
    // Names appear in table order, and bits without an entry print nothing: flags 0x0A give
    // "iscsi-mp l3-vservice ".
    for (const auto &n : names)
        if (flags & n.bit)
            printf("%s", n.name);
    printf("\n");
    return 0;
}

int qk_port_attach_trunk_dynamic_cfg(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = __func__;
    if (!prof || !intf) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s:\n", fn);
    // The interface record takes the profile's value whatever it is, but only value 2 leads to a
    // call. Attaching with another value does not switch the role off.
    intf->cfg.trunk_dynamic = prof->cfg.trunk_dynamic;
    if (intf->cfg.trunk_dynamic == qk_sw_trunk_dynamic_urp)
        urp_set(fn, ltl, true, "VDP uplink Relay Port");
    PA_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

// Runs for an add and a removal alike: the new record's value is taken (0
// after a removal).
int qk_port_copy_trunk_dynamic_cfg_change(uint32_t oid_type, void *stored, void *scratch)
{
    const char *fn = __func__;
    if (!stored || !scratch) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s:\n", fn);
    if (oid_type == CDM_OID_TYPE_PROFILE) {
        auto *dst = static_cast<qk_profile_cfg *>(stored);
        uint8_t value = static_cast<qk_profile_cfg *>(scratch)->cfg.trunk_dynamic;
        // The walk starts from 0 and ends when 0 comes back, so 0 can never be visited as a port.
        // Each listed port is switched on for value 2 and off for any other value.
        for (uint32_t ltl = qk_int32_list_find_next(&dst->port_list, 0); ltl != 0;
             ltl = qk_int32_list_find_next(&dst->port_list, ltl)) {
            // The range check only logs; the role is still switched for such a port.
            if (ltl >= 50 && ltl <= 1039)
                PA_LOG(QKDEBUG_ERROR, "%s: VETH in a Trunk Dynamic Profile? \n", fn);
            urp_set(fn, ltl, value == qk_sw_trunk_dynamic_urp, "VDP URP");
        }
        dst->cfg.trunk_dynamic = value;
    } else if (oid_type == CDM_OID_TYPE_INTF) {
        auto *dst = static_cast<qk_interface_cfg *>(stored);
        auto *src = static_cast<qk_interface_cfg *>(scratch);
        dst->cfg.trunk_dynamic = src->cfg.trunk_dynamic;
        // The port is looked up from the new record's if_index, so scratch must carry it even when
        // the change is a removal.
        urp_set(fn, qk_ifindex_to_lltl(src->if_index), src->cfg.trunk_dynamic == qk_sw_trunk_dynamic_urp,
                "VDP uplink Relay Port");
    } else {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid oid_type %d\n", fn, (int)oid_type);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

// Returns success without touching dp, since the copy step has already acted on the ports itself.
int qk_port_copy_trunk_dynamic_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *)
{
    PA_LOG(QKDEBUG_DEBUG, "%s: This routine is unnecessary for this config\n", __func__);
    return 0;
}
