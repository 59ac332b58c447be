// Static pinning of host virtual NICs ("vmk" ports in access mode) to one
// uplink each: the setting's resolution, the automatic choice of a free
// uplink or channel member in the port's VLAN, the pin table kept in step
// with the entries' pinned_uplink (the table itself is started and stopped
// with the channel table), and the revisits when a port or an uplink joins
// or leaves a VLAN.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "porttable/qk_pc_ops.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"

namespace {

// Supplies the memory of the pin list, so it must be created before the list and destroyed after
// it.
qk_mempool_t *qk_pin_pool;
// Maps a port's LTL to the LTL of its uplink. It mirrors pinned_uplink, so a change to one needs
// the same change to the other.
qk_int32_list_t qk_pin_veth_to_phys_table;
// Tells whether the list can be used; while false, the getter returns null and the walks find no
// pins.
bool qk_pin_table_made;

constexpr uint32_t QK_PIN_POOL_ELEMENT = 28;
constexpr uint32_t QK_POD_FEATURE_PORT = 4, QK_POD_KIND_ISCSI = 2;
// Lies above 4094 on purpose: qk_pin_bd_each looks up no domain for it, and it matches no real
// VLAN in a comparison.
constexpr uint32_t QK_VLAN_UNKNOWN = 4097;

qk_int32_list_t *qk_pin_list(void)
{
    return static_cast<qk_int32_list_t *>(qk_pin_veth_to_phys_table_get());
}

// fn(port LTL, uplink LTL) for every pin-table entry; stops when fn is false.
template <typename F> void qk_pin_each(F fn)
{
    qk_int32_list_t *l = qk_pin_list();
    if (!l)
        return;
    // Zero serves both as the start position and as the end mark, so LTL 0 is not visited as a
    // port.
    for (uint32_t v = qk_int32_list_find_next(l, 0); v != 0; v = qk_int32_list_find_next(l, v)) {
        uint32_t u = 0;
        if (qk_int32_list_get_data(l, v, &u) && !fn(v, u))
            return;
    }
}

// The BD walk of a VLAN: fn(LTL) for every member; stops when fn is false.
template <typename F> void qk_pin_bd_each(uint32_t vlan, F fn)
{
    uint32_t hwbd = 0;
    // For a VLAN outside 1 to 4094 the domain stays 0, which stands for no domain.
    if (vlan >= 1 && vlan <= 4094)
        hwbd = qk_porttable_ops.encap_get_hwbd(1, vlan, 0);
    // 0xFFFFFFFF asks for the first member; after that the last LTL seen is the position, and a
    // non-zero result ends the walk.
    for (uint32_t cur = 0xFFFFFFFF, next = 0; qk_pc_ops.next_bd_port(hwbd, cur, &next) == 0; cur = next)
        if (!fn(next))
            return;
}

// Asks for the native VLAN in effect rather than the configured one, and returns fallback when it
// cannot be read.
uint32_t qk_pin_native_vlan(uint32_t ltl, uint32_t fallback)
{
    uint32_t vlan = 0;
    return qk_port_feature_native_vlan(ltl | QK_PORT_KEY_ACTUAL, &vlan) == 0 ? vlan : fallback;
}

void qk_pin_pod_changed(uint32_t ltl)
{
    qk_port_feature_platform()->notify_pod_change(ltl, QK_POD_FEATURE_PORT, QK_POD_KIND_ISCSI);
}

// This adapter and the two after it give the typed functions the common signature with a void
// buffer that the operation rows call.
uint32_t qk_op_repin(uint32_t key, void *buf)
{
    return qk_set_port_repin_veth_to_phys_pinning(key, static_cast<uint32_t *>(buf));
}
uint32_t qk_op_set_pinning(uint32_t key, void *buf)
{
    return qk_set_port_veth_to_phys_pinning(key, static_cast<uint32_t *>(buf));
}
uint32_t qk_op_get_pinning(uint32_t key, void *buf)
{
    return qk_get_port_veth_to_phys_pinning(key, static_cast<uint32_t *>(buf));
}

// Registration and removal must be given this same array and length.
const qk_dpa_op_impl qk_port_vethpin_rows[] = {
    {384, "qk_set_port_repin_veth_to_phys_pinning", nullptr, qk_op_repin, nullptr, nullptr, 0, 0},
    {385, "qk_set_port_veth_to_phys_pinning", nullptr, qk_op_set_pinning, nullptr, nullptr, 4, 0},
    {386, "qk_get_port_veth_to_phys_pinning", nullptr, qk_op_get_pinning, nullptr, nullptr, 4, 0},
};

// Drops the result, because the hook in qk_porttable_ops returns nothing.
void qk_pin_unpin_hook(uint32_t ltl)
{
    qk_unpin_veth_to_phys_port(ltl);
}

}  // namespace

// Null means that there is no table, either before qk_pin_table_init or after qk_pin_table_exit,
// and callers have to check for it.
void *qk_pin_veth_to_phys_table_get(void)
{
    return qk_pin_table_made ? &qk_pin_veth_to_phys_table : nullptr;
}

// Fails only when the pool cannot be created. If the list cannot be made, the result is still 0
// and qk_pin_table_made stays false.
uint32_t qk_pin_table_init(void)
{
    QK_PTBL_DBG("%s: qkiscsi:\n", __func__);
    qk_pin_pool = qk_mempool_create("iSCSIMP Pool", QK_PIN_POOL_ELEMENT);
    if (!qk_pin_pool) {
        QK_PTBL_ERR("PORTTABLE_NO_MEM qkiscsi: Mempool creation for Phys Veth Pin Pool failed\n");
        return (uint32_t)-1;
    }
    qk_pin_table_made = qk_int32_list_create_data(&qk_pin_veth_to_phys_table, 4, qk_pin_pool) == 0;
    return 0;
}

// Empties and destroys the list before the pool that backs it. Both marks are reset, so a second
// call finds nothing to do.
uint32_t qk_pin_table_exit(void)
{
    QK_PTBL_DBG("%s: qkiscsi: \n", __func__);
    if (qk_pin_table_made) {
        qk_int32_list_remove_entries(&qk_pin_veth_to_phys_table);
        qk_int32_list_destroy(&qk_pin_veth_to_phys_table);
        qk_pin_table_made = false;
    }
    if (qk_pin_pool) {
        qk_mempool_destroy(qk_pin_pool);
        qk_pin_pool = nullptr;
    }
    return 0;
}

// Installs the unpin hook before registering the operations; a failed registration gives 1.
uint32_t qk_port_vethpin_init(void)
{
    qk_porttable_ops.unpin_veth_to_phys_port = qk_pin_unpin_hook;
    return qk_dpa_op_register(qk_port_vethpin_rows, std::size(qk_port_vethpin_rows)) == 0 ? 0 : 1;
}

void qk_port_vethpin_exit(void)
{
    qk_dpa_op_unregister(qk_port_vethpin_rows, std::size(qk_port_vethpin_rows));
}

// Counts pins by a full walk: with ports 70 and 71 on uplink 3 and port 72 on uplink 4, the load
// of 3 is 2.
uint32_t qk_pin_table_uplink_load(uint32_t uplink)
{
    uint32_t n = 0;
    qk_pin_each([&](uint32_t, uint32_t u) {
        n += u == uplink;
        return true;
    });
    return n;
}

// Returns the first port found on the uplink, in the order of the list, or 0 when there is none.
uint32_t qk_pin_table_port_on_uplink(uint32_t uplink)
{
    uint32_t port = 0;
    qk_pin_each([&](uint32_t p, uint32_t u) {
        if (u != uplink)
            return true;
        port = p;
        return false;
    });
    return port;
}

// Accepts the request and logs it; no pin is changed.
uint32_t qk_set_port_repin_veth_to_phys_pinning(uint32_t key, uint32_t *)
{
    QK_PTBL_DBG("%s: qkiscsi: PC LTL %d\n", __func__, (int)key);
    return QK_PT_OK;
}

// Stores the setting in the system copy or the supervisor copy, depending on the key.
// QK_PT_RESOLVED tells the caller to act on it, while QK_PT_FAIL means that the system copy
// overrules it.
uint32_t qk_resolve_set_port_veth_pinning(uint32_t key, uint32_t *enable, qk_port_entry_t *e)
{
    uint32_t ltl = qk_port_key_ltl(key);
    QK_PTBL_DBG("Resolve set port_veth_pinning: ltl[%d] enable[%d] flag[%d]\n", (int)ltl, (int)*enable,
                (int)(key >> 24));
    if (key & QK_PORT_KEY_PRIV) {
        qk_port_st(e->priv_info.veth_pinning, (uint8_t)*enable);
        return QK_PT_RESOLVED;
    }
    qk_port_st(e->cp_info.veth_pinning, (uint8_t)*enable);
    // The supervisor's 0 has been stored by now, but with the system copy at 1 the pin must stay.
    // Stored 0 and system 1 therefore give QK_PT_FAIL, and the caller does not unpin.
    if (*enable == 0 && qk_port_ld(e->priv_info.veth_pinning) == 1)
        return QK_PT_FAIL;
    return QK_PT_RESOLVED;
}

// Decides by kind of port, not by configuration: the entry must be valid, neither trunk, uplink
// nor channel, and have a device whose name begins with "vmk". A device "vmk3" passes and "eth0"
// does not.
uint32_t qk_is_port_veth_pinning_allowed(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e || e->cp_info.port_mode == QK_PORT_MODE_TRUNK || qk_ltl_is_uplink(ltl) || qk_ltl_is_pc(ltl))
        return 0;
    char name[64] = {};
    if (!e->platform_device || qk_port_feature_platform()->get_dev_name(e->platform_device, name, sizeof name) != 0)
        return 0;
    return strncmp(name, "vmk", 3) == 0;
}

// Either copy is enough to ask for pinning, so a supervisor setting of 0 does not cancel a system
// setting of 1.
uint32_t qk_is_port_veth_pinning_allowed_and_configured(uint32_t ltl)
{
    if (!qk_is_port_veth_pinning_allowed(ltl))
        return 0;
    // The plain look-up is enough, since the call above has just found the entry valid.
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    return qk_port_ld(e->priv_info.veth_pinning) || qk_port_ld(e->cp_info.veth_pinning);
}

// Records the setting first and then tries to bring the pin in line with it. A port that cannot be
// pinned is passed over with QK_PT_OK and nothing is stored for it.
uint32_t qk_set_port_veth_to_phys_pinning(uint32_t key, uint32_t *enable)
{
    if (!enable)
        return QK_PT_INVALID;
    uint32_t ltl = qk_port_key_ltl(key);
    QK_PTBL_DBG("%s: qkiscsi: Enable[%d] Veth Port %d\n", __func__, (int)*enable, (int)ltl);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    // A value above 4095 cannot be a VLAN number, and the search for an uplink goes by VLAN.
    if (e->access_seg_id > 4095 || !qk_is_port_veth_pinning_allowed(ltl))
        return QK_PT_OK;
    if (qk_resolve_set_port_veth_pinning(key, enable, e) != QK_PT_RESOLVED) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: %s ltl %d Resolver blocked CPM req\n", __func__, (int)ltl);
        return QK_PT_FAIL;
    }
    uint32_t vlan = qk_pin_native_vlan(ltl, QK_VLAN_UNKNOWN);
    QK_PTBL_DBG("qkiscsi: Enable[%d] Veth Port %d on Vlan %d\n", (int)*enable, (int)ltl, (int)vlan);
    if (*enable) {
        // An existing pin is kept even if another uplink would now be free.
        if (e->pinned_uplink) {
            QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: Veth Port %d already pinned to Phys Port %d, skipping Enable\n",
                        __func__, (int)ltl, (int)e->pinned_uplink);
            return QK_PT_OK;
        }
        // A port that is not enabled, or finds no free uplink, still gets QK_PT_OK: its setting is
        // stored, and qk_check_and_add_veth_pinning tries again when a port or an uplink joins the
        // VLAN.
        if (qk_port_feature_platform()->is_veth_enabled(ltl) == 1) {
            if (qk_pin_veth_to_phys_port(ltl, vlan) == 0)
                QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: Could not find a phys port to pin for Veth port %d\n", __func__,
                            (int)ltl);
        } else {
            QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: veth port %d not enabled yet, skipping pinning\n", __func__,
                        (int)ltl);
        }
        return QK_PT_OK;
    }
    if (!e->pinned_uplink) {
        QK_PTBL_DBG("qkiscsi: Veth Port %d already unpinned\n", (int)ltl);
        return QK_PT_OK;
    }
    // The unpin call reports success as 1 and failure as 0, the reverse of
    // qk_iscsi_pin_specific_port.
    if (qk_unpin_veth_to_phys_port(ltl) == 0) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: Could not unpin phys port from veth port %d\n", __func__, (int)ltl);
        return QK_PT_FAIL;
    }
    QK_PTBL_INFO("PORTTABLE_ISCSI_ERR %s: Pinning Disabled on veth %d from phys port\n", __func__, (int)ltl);
    return QK_PT_OK;
}

// Answers from the pin table, not from the entry. An unpinned port gives QK_PT_FAIL and leaves
// *uplink unchanged.
uint32_t qk_get_port_veth_to_phys_pinning(uint32_t ltl, uint32_t *uplink)
{
    if (!uplink)
        return QK_PT_INVALID;
    qk_int32_list_t *l = qk_pin_list();
    uint32_t u = 0;
    if (!l || !qk_int32_list_get_data(l, ltl, &u))
        return QK_PT_FAIL;
    *uplink = u;
    return QK_PT_OK;
}

// Chooses an uplink for the port among the members of the VLAN and pins it there. Returns 1 when
// the port is pinned, including when it was before the call, and 0 when no uplink could be used.
uint32_t qk_pin_veth_to_phys_port(uint32_t v, uint32_t vlan)
{
    QK_PTBL_DBG("%s: qkiscsi: LTL[%d] VLAN[%d]\n", __func__, (int)v, (int)vlan);
    qk_port_entry_t *ve = qk_get_ltl_port_entry_valid(v);
    if (!ve) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: qkiscsi: port entry NULL for ltl %d\n", __func__, (int)v);
        return 0;
    }
    if (ve->pinned_uplink) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: iscsi port %d already pinned to %d\n", __func__, (int)v,
                    (int)ve->pinned_uplink);
        return 1;
    }
    // Pins per uplink, indexed directly by LTL. The range check below keeps a bad table entry from
    // writing past the array.
    uint32_t load[QK_UPLINK_LTL_LAST + 1] = {};
    qk_pin_each([&](uint32_t p, uint32_t u) {
        if (qk_ltl_is_uplink(u))
            load[u]++;
        else
            QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: Veth LTL %d mapped to invalid Phys LTL %d\n", __func__, (int)p,
                        (int)u);
        return true;
    });
    // Zero means not found, for both the candidate and the channel.
    uint32_t cand = 0, channel = 0;
    bool hw_taken = false;
    qk_pin_bd_each(vlan, [&](uint32_t l) {
        qk_port_entry_t *p = qk_get_ltl_port_entry_valid(l);
        if (!p)
            return true;
        // A channel in the VLAN ends the search and takes precedence over an uplink seen earlier,
        // because the member is then chosen inside the channel.
        if (qk_ltl_is_pc(l)) {
            channel = l;
            return false;
        }
        // An uplink that already carries a pin is no candidate, so this search does not put a
        // second port on it.
        if (!qk_ltl_is_uplink(l) || load[l] != 0)
            return true;
        if (p->hw_iscsi) {
            if (!hw_taken) {
                cand = l;
                hw_taken = true;
            }
        } else {
            cand = l;
        }
        return true;
    });
    if (!cand && !channel) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: No Phys port configred in iscsi Vlan %d, Veth %d\n", __func__,
                    (int)vlan, (int)v);
        return 0;
    }
    // Replaces cand with a member of the channel, using the same load counts; 0 means that no
    // member was suitable.
    if (channel && !qk_porttable_ops.pin_channel_member(channel, v, vlan, load, &cand))
        return 0;
    // Checks the result of either path, as cand may still be 0 or something other than an uplink
    // after the channel's choice.
    if (!qk_ltl_is_uplink(cand)) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: Invalid Phys Port %d, Unable to find a Phys port in PC %d\n",
                    (int)cand, (int)channel);
        return 0;
    }
    if (qk_iscsi_pin_specific_port(v, cand) != 0) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: %s: Unable to pin veth port %d to phys port %d\n", __func__, (int)v,
                    (int)cand);
        return 0;
    }
    // Written only after the pin succeeded, since qk_iscsi_pin_specific_port does not record who
    // chose the uplink.
    ve->iscsi_record[QK_ISCSI_REC_SRC] = QK_PIN_SRC_AUTO;
    QK_PTBL_INFO("PORTTABLE_ISCSI_ERR %s: Pinning source: Auto pinning. Pinned Veth %d to Phys Port %d on Vlan[%d]\n",
                __func__, (int)v, (int)cand, (int)vlan);
    return 1;
}

// Writes the pin to the entry and to the table. The caller must have checked the pair, as no test
// is made here.
void qk_pin_veth_store(qk_port_entry_t *ve, uint32_t u)
{
    uint32_t v = ve->ltl;
    qk_port_st(ve->pinned_uplink, u);
    // A pin to one uplink replaces a pin to a channel sub-group. Traffic may change its path, so
    // the MAC move is announced, unless MAC learning is disabled for the port.
    if (qk_port_ld(ve->pinned_sub_grp_id) != QK_SUB_GRP_NONE) {
        qk_porttable_ops.update_pinned_sub_group_id(ve, QK_SUB_GRP_NONE, 1);
        if (!ve->automac_learning_disable) {
            qk_pc_ops.send_mac_move(v, ve->mac_addr, 0, ve->hw_vlan_rx);
            qk_pc_ops.port_mac_move_start(v, 0);
        }
    }
    qk_int32_list_t *l = qk_pin_list();
    if (!l || qk_int32_list_add_data(l, v, &u) != 0)
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: qk_int32_list_add_data failure.\n", __func__);
}

// Pins to an uplink that has already been chosen and returns 0 on success or -1. It does not look
// for an existing pin, so callers test pinned_uplink first.
int qk_iscsi_pin_specific_port(uint32_t v, uint32_t u)
{
    qk_port_entry_t *ve = qk_get_ltl_port_entry_valid(v);
    if (!ve) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: %s unable to find port entry for veth ltl %d \n", __func__, (int)v);
        return -1;
    }
    if (qk_iscsi_sanity_check_pinning(v, u) != 0) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: Pinning sanity check failed for veth port %d phy port %d\n", (int)v,
                    (int)u);
        // The stored pinning information is dropped as well when the pair is refused, so a later
        // attempt does not start from it.
        qk_clean_iscsi_stored_info(v);
        return -1;
    }
    qk_pin_veth_store(ve, u);
    // Sent after the entry and the table have been updated, so that whoever reacts to it finds the
    // new pin.
    qk_pin_pod_changed(v);
    QK_PTBL_INFO("PORTTABLE_ISCSI_ERR %s: Veth %d, pinned to Phys Port %d\n", __func__, (int)v, (int)u);
    return 0;
}

// Returns 1 also when there was no pin to remove; 0 means only that the port has no valid entry.
uint32_t qk_unpin_veth_to_phys_port(uint32_t v)
{
    qk_port_entry_t *ve = qk_get_ltl_port_entry(v);
    if (!ve || !qk_port_ld(ve->valid))
        return 0;
    uint32_t u = qk_port_ld(ve->pinned_uplink);
    if (!u) {
        QK_PTBL_DBG("%s: qkiscsi: Trying to clear pinning on unpinned Veth port %d\n", __func__, (int)v);
        return 1;
    }
    // The table entry and pinned_uplink go together, and the change is announced at the end, once
    // both are cleared.
    if (qk_int32_list_t *l = qk_pin_list())
        qk_int32_list_remove(l, v);
    qk_port_st(ve->pinned_uplink, 0u);
    ve->vns_pp_word = 0;
    ve->vns_word = 0;
    ve->org_enabled = 0;
    qk_clean_iscsi_info(v);
    QK_PTBL_INFO("PORTTABLE_ISCSI_ERR %s: Unpinned Veth Port %d from Phys Port %d\n", __func__, (int)v, (int)u);
    qk_pin_pod_changed(v);
    return 1;
}

// Restricts only uplinks with hw_iscsi equal to 1, and only within one VLAN. If port 70 in VLAN 10
// is pinned to such an uplink, the answer is 0 for VLAN 10 and 1 for VLAN 20.
uint32_t qk_is_port_pnic_pinning_allowed(uint32_t u, uint32_t vlan)
{
    qk_port_entry_t *ue = qk_get_ltl_port_entry_valid(u);
    if (!ue) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: Port entry null for LTL %d\n", __func__, (int)u);
        return 0;
    }
    QK_PTBL_DBG("%s: qkiscsi: Phys port %d, vlan[%d] \n", __func__, (int)u, (int)vlan);
    if (ue->hw_iscsi != 1)
        return 1;
    uint32_t allowed = 1;
    qk_pin_each([&](uint32_t p, uint32_t pu) {
        if (pu == u && qk_pin_native_vlan(p, QK_VLAN_UNKNOWN) == vlan) {
            QK_PTBL_DBG("%s: qkiscsi: Phys port %d in use by Veth Port %d\n", __func__, (int)u, (int)p);
            allowed = 0;
            return false;
        }
        return true;
    });
    return allowed;
}

// Runs when l joins a VLAN. If l is a port that wants a pin, an uplink is sought for it; if l is
// an uplink, one waiting port of the VLAN is sought for the uplink. Other ports give 0, and -1
// reports a pin that was wanted but not made.
int qk_check_and_add_veth_pinning(uint32_t l, uint32_t vlan)
{
    QK_PTBL_DBG("%s: qkiscsi: LTL[%d] VLAN[%d]\n", __func__, (int)l, (int)vlan);
    if (qk_is_port_veth_pinning_allowed_and_configured(l)) {
        QK_PTBL_INFO("PORTTABLE_ISCSI_ERR qkiscsi: Veth %d added to Vlan %d, select pinning\n", (int)l, (int)vlan);
        if (qk_port_feature_platform()->is_veth_enabled(l) != 1) {
            QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: veth port %d not enabled yet, skipping pinning\n", (int)l);
            return -1;
        }
        if (qk_pin_veth_to_phys_port(l, vlan) == 1)
            return 0;
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: Could not pin phys port to Veth port %d vlan %d\n", (int)l,
                    (int)vlan);
        return -1;
    }
    if (!qk_ltl_is_uplink(l))
        return 0;
    // An uplink that is already taken is no error: the ports that wait go on waiting.
    if (!qk_is_port_pnic_pinning_allowed(l, vlan)) {
        QK_PTBL_DBG("%s: qkiscsi: Phys Port %d HW capable and already in use\n", __func__, (int)l);
        return 0;
    }
    // taken is the port whose stored pin names this uplink; remembered is the first waiting port
    // without a stored pin. The walk goes on after remembered is set, because a stored pin found
    // later wins.
    uint32_t taken = 0, remembered = 0;
    int result = 0;
    qk_pin_bd_each(vlan, [&](uint32_t p) {
        if (!qk_is_port_veth_pinning_allowed_and_configured(p))
            return true;
        qk_port_entry_t *pe = qk_get_ltl_port_entry_valid(p);
        // A port that already has its uplink does not need this one.
        if (!pe || pe->pinned_uplink)
            return true;
        if (qk_port_feature_platform()->is_veth_enabled(p) != 1) {
            QK_PTBL_DBG("qkiscsi: veth port %d not enabled yet, skipping pinning\n", (int)p);
            return true;
        }
        uint32_t stored = 0;
        // Non-zero means that the port has no stored pin, so it may take whichever uplink comes.
        if (qk_iscsi_get_stored_pinned_ltl(p, &stored) != 0) {
            if (!remembered)
                remembered = p;
            return true;
        }
        // The stored pin names a different uplink, so this port is left waiting for that one.
        if (stored != l)
            return true;
        // A stored pin that no longer holds is erased, and the search ends with -1 even if another
        // port had been remembered.
        if (qk_iscsi_validate_stored_pinning(p, l) != 0) {
            QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: %s Validation failed for veth %d pinned ltl %d\n", __func__,
                        (int)p, (int)l);
            qk_clean_iscsi_stored_info(p);
            result = -1;
            return false;
        }
        taken = p;
        return false;
    });
    if (result != 0)
        return result;
    // Say port 70 has no stored pin, port 71 has one for uplink 3, and uplink 3 joins: remembered
    // is 70, taken is 71, and 71 gets the uplink.
    uint32_t p = taken ? taken : remembered;
    if (!p)
        return 0;
    if (int r = qk_iscsi_pin_specific_port(p, l); r != 0)
        return r;
    qk_port_entry_t *pe = qk_get_ltl_port_entry(p);
    if (taken) {
        // A restored pin keeps the source it had when it was stored, so it is not relabelled as an
        // automatic one.
        pe->iscsi_record[QK_ISCSI_REC_SRC] = pe->iscsi_record[QK_ISCSI_REC_STORED_SRC];
        QK_PTBL_INFO("PORTTABLE_ISCSI_ERR %s: Pinning source: stored source %d\n", __func__,
                    pe->iscsi_record[QK_ISCSI_REC_SRC]);
    } else {
        pe->iscsi_record[QK_ISCSI_REC_SRC] = QK_PIN_SRC_AUTO;
        QK_PTBL_INFO("PORTTABLE_ISCSI_ERR %s: Pinning source: auto pinning\n", __func__);
    }
    QK_PTBL_INFO("PORTTABLE_ISCSI_ERR %s: Pinned Veth %d, Phys Port %d, Vlan %d\n", __func__, (int)p, (int)l,
                (int)vlan);
    return 0;
}

// Runs when l leaves a VLAN. A pinned port loses its pin; for an uplink, the ports of that VLAN
// pinned to it lose theirs. The result is 1 for a port that was unpinned or has no valid entry,
// and 0 otherwise, including the uplink case.
uint32_t qk_check_and_remove_veth_pinning(uint32_t l, uint32_t vlan)
{
    QK_PTBL_DBG("%s: qkiscsi: LTL[%d] VLAN[%d]\n", __func__, (int)l, (int)vlan);
    qk_port_entry_t *le = qk_get_ltl_port_entry_valid(l);
    if (!le)
        return 1;
    if (le->pinned_uplink) {
        if (qk_unpin_veth_to_phys_port(l) == 1)
            return 1;
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: Could not unpin phys port from Veth port %d vlan %d\n", (int)l,
                    (int)vlan);
        return 0;
    }
    if (!qk_ltl_is_uplink(l))
        return 0;
    // The ports are found through the VLAN's domain, so they must still be members at this point,
    // and a port pinned to l that is not a member of this VLAN keeps its pin.
    qk_pin_bd_each(vlan, [&](uint32_t p) {
        qk_port_entry_t *pe = qk_get_ltl_port_entry_valid(p);
        if (!pe || qk_port_ld(pe->pinned_uplink) != l)
            return true;
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: Removing Uplink Port %.16s (ltl %d), when vmknic %.16s (ltl %d) is "
                    "pinned to this port for iSCSI Multipathing\n",
                    le->ifname, (int)l, pe->ifname, (int)p);
        // Also sent to the system log, because the loss of an uplink in use affects iSCSI
        // multipathing and should be seen without debug logging.
        qk_datapath_syslog_print(1, "qkport",
                                 "Removing Uplink Port %.16s (ltl %d), when vmknic %.16s (ltl %d) is pinned to this "
                                 "port for iSCSI Multipathing",
                                 le->ifname, (int)l, pe->ifname, (int)p);
        if (qk_unpin_veth_to_phys_port(p) != 1)
            QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: Could not unpin Veth port %d, Phys Port %d removed, Vlan %d\n",
                        __func__, (int)p, (int)l, (int)vlan);
        // Goes on after a match, and after a failed unpin, because several ports may be pinned to
        // the same uplink.
        return true;
    });
    return 0;
}
