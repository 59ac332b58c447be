// Static and sticky secure MACs: flagging the operation owed to the data
// path, the processing pass that carries it out, the sticky conversion, the
// reconciliation of a new static list and the sticky move to a new VLAN.
#include <cstring>

#include <hsw/qk_bmp4096.h>
#include <hsw/qk_fte.h>
#include <hsw/qk_port_info.h>

#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/port/qk_port_agent.h"
#include "agents/portsec/qk_port_sec.h"
#include "dpa_call.h"
#include "qk_mactext.h"
#include "xlate_items_msgs.h"

namespace {

// Key of the port security enable setting, looked up by the sticky conversion.
enum : uint32_t { ITEM_ENABLE = 59 };

// The fields of operation 44's port information record.
struct port_info {
    // Which VLAN field counts depends on the mode: vlan for access ports, primary for both
    // private-VLAN modes, secondary for host ports. A trunk uses none of them, as its VLANs are
    // asked for separately.
    uint32_t if_index = 0, pp_id = 0;
    uint8_t mode = 0;
    uint16_t vlan = 0, secondary = 0, primary = 0;
};

// Leaves pi untouched on failure, so the caller keeps its defaults and can fill in substitutes.
bool get_port_info(uint32_t ltl, port_info *pi)
{
    qk_port_info_t rec{};
    if (qk_psec_dp_call(PSEC_OP_GET_PORT_INFO, ltl, QK_DPA_FLAG_OUT, &rec, sizeof rec) != 0)
        return false;
    pi->if_index = rec.if_index;
    pi->pp_id = rec.profile_id;
    pi->mode = rec.mode;
    pi->vlan = rec.native_vlan;
    pi->secondary = rec.pvlan_secondary_vlan;
    pi->primary = rec.pvlan_primary_vlan;
    return true;
}

// Tells whether the port currently carries the swbd, judged by its mode. A failed request or an
// unlisted mode answers no, which keeps the MAC out of the data path. Its messages appear in the
// log under the name in fn, not under this function's name.
bool vlan_carried(uint32_t ltl, uint32_t swbd)
{
    const char *fn = "qk_port_sec_is_vlan_enabled_per_ltl";
    port_info pi;
    if (!get_port_info(ltl, &pi)) {
        PSEC_LOG(PSEC_DBG, "%s: Could not get port info for ltl(%d)\n", fn, (int)ltl);
        return false;
    }
    switch (pi.mode) {
    case QK_PORT_MODE_TRUNK: {
        qk_bmp4096_t set{};
        set.size = QK_BMP4096_BYTES;
        uint32_t count = sizeof set;
        // The range test comes first because swbd indexes the bitmap below, which has room for
        // 4096 VLANs; an out-of-range value never reaches the request or the array.
        if (swbd >= 4096 || qk_dpa_call_indirect1(PSEC_OP_GET_PORT_VLANS, ltl,
                                                  QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, &set, 0,
                                                  &count) != 0)
            return false;
        // Bits run from the most significant end of each byte. VLAN 10 is in byte 10 / 8 = 1 under
        // the mask 0x80 >> 2 = 0x20.
        return (set.bits[swbd / 8] & (0x80 >> (swbd % 8))) != 0;
    }
    case QK_PORT_MODE_ACCESS: return swbd == pi.vlan;
    // Private-VLAN ports are matched on the primary VLAN, the one that configured static MACs are
    // filed under after qk_port_sec_process_static_mac_entries has mapped them.
    case QK_PORT_MODE_PVLAN_PROM:
    case QK_PORT_MODE_PVLAN_HOST: return swbd == pi.primary;
    default: return false;
    }
}

// Adds an entry keyed by swbd, unlike the learn path, which looks up the hardware BD first. The
// result is that of the request, 0 for success.
uint32_t install(uint32_t ltl, uint32_t swbd, const uint8_t *mac, uint8_t flags, uint32_t svlan = 0)
{
    qk_fte fte{};
    fte.ltl = ltl;
    fte.svlan = svlan;
    memcpy(fte.mac, mac, 6);
    fte.flags = flags;
    fte.reserved = swbd;
    return qk_psec_dp_call(PSEC_OP_ADD_SWBD_FT_ENTRY, swbd, QK_DPA_FLAG_IN, &fte, sizeof fte);
}

// Gives the stored node, or null if the key is not in the list. Callers change its type and
// operation in place.
qk_port_sec_mac_node_t *node_of(qk_char_list_t *list, const char *key)
{
    qk_port_sec_mac_node_t *n = nullptr;
    if (!qk_char_list_get_data(list, key, &n))
        return nullptr;
    return n;
}

// One swbd of the sticky conversion: every learnt MAC takes the target type
// and, while port security is enabled and the port up, is installed again
// as that type.
void qk_port_sec_flag_sticky_entries_per_bd(uint32_t ltl, qk_int32hash_tbl_t *bd, uint32_t swbd, uint8_t mac_type,
                                            uint8_t enable)
{
    const char *fn = "qk_port_sec_flag_sticky_entries_per_bd";
    qk_char_list_t *list = qk_port_sec_bd_list(bd, swbd);
    if (!list) {
        PSEC_LOG(PSEC_ERR, "%s: For ltl(%d), swbd %d, no hash entry exists\n", fn, (int)ltl, (int)swbd);
        return;
    }
    qk_psec_port_status_t st;
    if (qk_psec_get_port_status(ltl, &st) != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Can't get port_status for ltl(%d)\n", fn, (int)ltl);
        return;
    }
    // Stepping by the current key is sound here because the loop changes nodes in place and
    // removes none.
    for (const char *k = qk_char_list_find_next(list, nullptr); k; k = qk_char_list_find_next(list, k)) {
        qk_port_sec_mac_node_t *n = node_of(list, k);
        if (!n)
            continue;
        PSEC_LOG(PSEC_DBG, "%s: Flag mac address (%s), mac_type(%d)\n", fn, k, n->mac_type);
        // Configured static MACs keep their type whatever the target. Those already of the target
        // type are skipped, so a second run with the same type installs nothing again.
        if (n->mac_type == PSEC_MAC_STATIC || n->mac_type == mac_type)
            continue;
        PSEC_LOG(PSEC_DBG, "%s: ps_enabled(%d), node->mac_type(%d), mac_type(%d)\n", fn, enable, n->mac_type,
                 mac_type);
        // The type changes even when security is off or the port is down, and only the install is
        // skipped. A MAC made sticky that way is still installed by a later processing pass, which
        // takes sticky MACs whatever their operation.
        n->mac_type = mac_type;
        if (!enable || st.state != 1)
            continue;
        uint8_t mac[6];
        if (qk_port_sec_get_mac_addr_from_key(k, mac) != 0) {
            PSEC_LOG(PSEC_ERR, "%s: Failed to get mac address key\n", fn);
            return;
        }
        // Sticky adds the static flag and dynamic leaves it out, the same pairing the learn path
        // uses, so a converted entry looks like one learnt as that type.
        uint8_t flags = QK_FTE_F_SECURE | (mac_type == PSEC_MAC_STICKY ? QK_FTE_F_STATIC : 0);
        if (install(ltl, swbd, mac, flags) != 0)
            PSEC_LOG(PSEC_ERR, "%s: Failed to install ft entry for ltl(%d), swbd(%d) mac(%s)\n", fn, (int)ltl,
                     (int)swbd, qk_mac_str(mac).s);
        else
            PSEC_LOG(PSEC_DBG, "%s Added dynamic mac to ft, fte.flags(%d)\n", fn, flags);
    }
}

}  // namespace

// Records in the list what is owed for each static MAC of one swbd; the data path is not touched
// until the processing pass runs. Sticky and dynamic MACs are left out.
int qk_port_sec_flag_mac_entries_per_bd(uint32_t ltl, uint32_t swbd, uint8_t op)
{
    const char *fn = "qk_port_sec_flag_mac_entries_per_bd";
    qk_char_list_t *list;
    // A positive code from the lookup becomes success and a negative one becomes -1.
    if (int rc = qk_port_sec_bd_macs(fn, ltl, swbd, &list))
        return rc > 0 ? 0 : -1;
    for (const char *k = qk_char_list_find_next(list, nullptr); k; k = qk_char_list_find_next(list, k)) {
        qk_port_sec_mac_node_t *n = node_of(list, k);
        if (!n || n->mac_type != PSEC_MAC_STATIC)
            continue;
        PSEC_LOG(PSEC_DBG, "%s: Flag mac address (%s), mac_op(%d)\n", fn, k, op);
        // A burnt-in MAC keeps the operation it had, so it survives a new static list that does
        // not name it.
        if (op == PSEC_MAC_OP_DEL && n->burnt_in) {
            PSEC_LOG(PSEC_DBG, "%s(%d): For burnt in mac, never set del flag\n", fn, __LINE__);
            continue;
        }
        n->mac_op = op;
    }
    return 0;
}

// Returns -1 when the port has no BD table yet. Results for single swbds are dropped, so 0 does
// not say that each of them was flagged.
int qk_port_sec_flag_mac_entries_per_interface(uint32_t ltl, uint8_t op)
{
    const char *fn = "qk_port_sec_flag_mac_entries_per_interface";
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_DBG, "Not a virtual ltl\n");
        return 0;
    }
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_DBG, "%s: bd_tbl for 0x%x, ltl(%d), NULL\n", fn, qk_psec_veth_if_index(ltl), (int)ltl);
        return -1;
    }
    PSEC_LOG(PSEC_DBG, "%s: Flag all static entries on ltl(%d)\n", fn, (int)ltl);
    qk_port_sec_each_swbd(bd, [&](uint32_t swbd) {
        qk_port_sec_flag_mac_entries_per_bd(ltl, swbd, op);
        return 0;
    });
    return 0;
}

// Carries out what is owed for one swbd of the port: installs MACs flagged ADD and sticky ones,
// deletes those flagged DEL. The caller passes the port status, so all MACs of the pass are judged
// by the same state.
int qk_port_sec_process_flagged_entries_per_bd(uint32_t ltl, uint32_t swbd, qk_psec_port_status_t status)
{
    const char *fn = "qk_port_sec_process_flagged_entries_per_bd";
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_DBG, "Not a virtual ltl\n");
        return 0;
    }
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: bd_tbl for ltl(%d)\n", fn, (int)ltl);
        return -1;
    }
    qk_char_list_t *list = qk_port_sec_bd_list(bd, swbd);
    if (!list) {
        PSEC_LOG(PSEC_ERR, "%s: For ltl(%d), swbd %d, no hash entry exists\n", fn, (int)ltl, (int)swbd);
        return -1;
    }
    // Without the port's information the pass goes on with the port's vEth
    // index and profile as their own requests give them, and no private-VLAN
    // mode, so no secondary VLAN; the VLAN check asks again for itself.
    port_info pi;
    if (!get_port_info(ltl, &pi)) {
        PSEC_LOG(PSEC_ERR, "%s Unable to get the port status\n", fn);
        pi.if_index = qk_psec_veth_if_index(ltl);
        pi.pp_id = qk_psec_ppid(ltl);
        pi.mode = 0xFF;
    }
    // The pass walks copies of the keys because the delete below takes nodes out of the list,
    // which would invalidate a walk over the live keys. Each node is looked up again and may be
    // gone.
    return qk_port_sec_each_key_copy(list, [&](const char *key) {
        qk_port_sec_mac_node_t *n = node_of(list, key);
        if (!n)
            return 0;
        uint8_t mac[6];
        if (qk_port_sec_get_mac_addr_from_key(key, mac) != 0)
            return 0;
        int enabled = qk_port_sec_is_ps_enabled(ltl);
        PSEC_LOG(PSEC_DBG, "%s mac_op(%d), mac_type(%d), port_state(%d), ps_enabled(%d)\n", fn, n->mac_op, n->mac_type,
                 status.state, enabled);
        // A sticky MAC is installed on each pass even with no operation owed, while a static one
        // needs ADD. When security is off or the port is down, an ADD stays on the node and is
        // carried out by a later pass.
        if ((n->mac_op == PSEC_MAC_OP_ADD || n->mac_type == PSEC_MAC_STICKY) && enabled && status.state == 1) {
            PSEC_LOG(PSEC_DBG, "%s: Add mac address (%s), mac_type(%d) to ft\n", fn, key, n->mac_type);
            // Cleared before the checks, so a static MAC refused below is not tried again until
            // something flags it ADD once more. A sticky one comes up again through its type.
            n->mac_op = PSEC_MAC_OP_NONE;
            // The secondary VLAN goes with a burnt-in MAC on a host port; configured and sticky
            // MACs are installed with 0.
            uint32_t svlan = pi.mode == QK_PORT_MODE_PVLAN_HOST && n->burnt_in ? pi.secondary : 0;
            qk_smac_new_learn_t r{};
            r.ltl = ltl;
            r.if_index = pi.if_index;
            r.swbd = swbd;
            r.pp_id = pi.pp_id;
            memcpy(r.mac, mac, 6);
            // A hit has already had its violation action. It returns -1, as a failed install does,
            // whereas a VLAN the port does not carry returns 0 below: that MAC is passed over and
            // is no error.
            if (qk_psec_check_if_mac_exist_violation_action(&r)) {
                PSEC_LOG(PSEC_ERR, "%s: Mac (%s) already exists on ltl(%d), swbd(%d)\n", fn,
                         qk_mac_str(mac).s, (int)ltl, (int)swbd);
                return -1;
            }
            if (!vlan_carried(ltl, swbd)) {
                PSEC_LOG(PSEC_ERR, "%s: vlan(%d) is not enabled on ltl %d\n", fn, (int)swbd, (int)ltl);
                return 0;
            }
            PSEC_LOG(PSEC_DBG, "%s vlan %d is enabled on ltl %d\n", fn, (int)swbd, (int)ltl);
            if (install(ltl, swbd, mac, QK_FTE_F_SECURE | QK_FTE_F_STATIC, svlan) != 0) {
                PSEC_LOG(PSEC_ERR, "%s:Failed to install ft entry for ltl:%d, swbd(%d), mac(%s)\n",
                         fn, (int)ltl, (int)swbd, qk_mac_str(mac).s);
                return -1;
            }
        } else if (n->mac_op == PSEC_MAC_OP_DEL) {
            PSEC_LOG(PSEC_DBG, "%s: Del mac address (%s) from DP, mac_type(%d)\n", fn, key, n->mac_type);
            // Deleting depends on neither the port state nor the enable setting. The node must not
            // be used after this call; the MAC was decoded from the key beforehand.
            qk_port_sec_del_mac_address(ltl, mac, swbd);
        }
        return 0;
    });
}

// Runs the pass over the port's swbds and ignores their results, so trouble in one does not hold
// up the rest. It returns -1 only for a missing BD table; 0 does not mean that all MACs were
// installed.
int qk_port_sec_process_flagged_entries_per_interface(uint32_t ltl, qk_psec_port_status_t status)
{
    const char *fn = "qk_port_sec_process_flagged_entries_per_interface";
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_DBG, "Not a virtual ltl\n");
        return 0;
    }
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_DBG, "%s: bd_tbl for ltl(%d), NULL\n", fn, (int)ltl);
        return -1;
    }
    PSEC_LOG(PSEC_DBG, "%s: Process flagged entries on ltl(%d)\n", fn, (int)ltl);
    qk_port_sec_each_swbd(bd, [&](uint32_t swbd) {
        PSEC_LOG(PSEC_DBG, "%s: Process swbd %d\n", fn, (int)swbd);
        qk_port_sec_process_flagged_entries_per_bd(ltl, swbd, status);
        return 0;
    });
    return 0;
}

// Gives the port's learnt MACs the type mac_type, sticky or dynamic, in all its swbds. A pp_id or
// if_index of 0 means the caller does not have it, and it is then asked for here.
int qk_port_sec_flag_sticky_entries_per_interface(uint32_t ltl, uint8_t mac_type, uint32_t pp_id, uint32_t if_index)
{
    const char *fn = "qk_port_sec_flag_sticky_entries_per_interface";
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_DBG, "Not a virtual ltl\n");
        return 0;
    }
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: bd_tbl fox ltl(%d), NULL\n", fn, (int)ltl);
        return -1;
    }
    PSEC_LOG(PSEC_DBG, "%s:  mac_type(%d), ltl(%d)\n", fn, mac_type, (int)ltl);
    if (pp_id == 0) {
        pp_id = qk_psec_ppid(ltl);
        PSEC_LOG(PSEC_DBG, "%s got the ppid for ltl %d as %d\n", fn, (int)ltl, (int)pp_id);
    }
    if (if_index == 0) {
        if_index = qk_psec_veth_if_index(ltl);
        PSEC_LOG(PSEC_DBG, "%s got the if_index for ltl %d as 0x%0x\n", fn, (int)ltl, if_index);
    }
    // Zeroed first, so a lookup that writes nothing leaves security off and the conversion changes
    // types without installing.
    qk_port_sec_cfg_val_t v{};
    qk_port_sec_get_cfg_specified(pp_id, if_index, ITEM_ENABLE, &v);
    PSEC_LOG(PSEC_DBG, "%s got the ps_enable as %d\n", fn, v.enable);
    qk_port_sec_each_swbd(bd, [&](uint32_t swbd) {
        qk_port_sec_flag_sticky_entries_per_bd(ltl, bd, swbd, mac_type, v.enable);
        return 0;
    });
    return 0;
}

// Replaces a port's static MACs by marking and sweeping: all are flagged DEL, those in the new
// list lose the mark, and the pass removes the rest. With A and B filed, a list of B and C and the
// port up, A stays DEL, B goes to NONE and C is filed with ADD; the pass then deletes A and, if
// security is enabled, installs C.
int qk_port_sec_process_static_mac_entries(port_sec_cdm_if_cfg_t *list)
{
    const char *fn = "qk_port_sec_process_static_mac_entries";
    uint32_t ltl = qk_ifindex_to_lltl(list->if_index);
    PSEC_LOG(PSEC_DBG, "%s: Flag mac entries on ltl(%d)\n", fn, (int)ltl);
    int rc = qk_port_sec_flag_mac_entries_per_interface(ltl, PSEC_MAC_OP_DEL);
    if (rc != 0) {
        PSEC_LOG(PSEC_ERR, "%s(%d): Failed to flag mac entries\n", fn, __LINE__);
        // With no BD table and no addresses there is nothing to remove or add. With addresses the
        // work goes on, since filing the first one creates the table.
        if (list->addr_cnt == 0)
            return -1;
        PSEC_LOG(PSEC_ERR, "%s: BD table is null, will be created during mac insert, no static entries to flag\n", fn);
    }
    qk_psec_port_status_t st;
    if (qk_psec_get_port_status(ltl, &st) != 0) {
        PSEC_LOG(PSEC_ERR, "%s:Failed to get port_status for ltl(%d)\n", fn, (int)ltl);
        return rc;
    }
    uint32_t pp_id = qk_psec_ppid(ltl);
    const char *afn = "qk_port_sec_add_static_mac_entries";
    PSEC_LOG(PSEC_DBG, "%s: No of static entries received(%d) for ifdx(0x%x), ltl(%d)\n", afn, (int)list->addr_cnt,
             list->if_index, (int)ltl);
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_ERR, "Not a virtual ltl\n");
        PSEC_LOG(PSEC_ERR, "%s: Failed to add static mac entries to DPA\n", fn);
        return -1;
    }
    uint32_t first_vlan = 0;
    for (uint32_t i = 0; i < list->addr_cnt; i++) {
        port_sec_if_static_mac_t &e = list->addrs[i];
        // A secondary VLAN is replaced by its primary: if 200 is a secondary of 100, the MAC is
        // filed under 100. The result is written back into the caller's list.
        if (uint16_t prim = qk_pvlan_get_primary_if_secondary((uint16_t)e.bd); prim && prim != e.bd) {
            PSEC_LOG(PSEC_DBG, "%s got the primary vlan as %d\n", afn, prim);
            e.bd = prim;
        }
        uint32_t vlan = e.bd;
        // Taken after the mapping, so it is the swbd the MAC is filed under. The limit check at
        // the end uses it for the VLAN limit; with an empty list it stays 0.
        if (i == 0)
            first_vlan = vlan;
        const uint8_t *mac = e.mac;
        PSEC_LOG(PSEC_DBG, "%s: Static mac(%s), swbd(%d)\n", afn, qk_mac_str(mac).s, (int)vlan);
        qk_port_sec_mac_node_t *n = qk_port_sec_get_mac_addr_node(ltl, vlan, mac);
        // Still configured, so the DEL mark goes. On an up port nothing more is owed; on a down
        // port the MAC is flagged ADD for the pass that runs once the port is up.
        if (n && n->mac_type == PSEC_MAC_STATIC) {
            n->mac_op = st.state == 1 ? PSEC_MAC_OP_NONE : PSEC_MAC_OP_ADD;
        } else if (n && n->mac_type == PSEC_MAC_DYNAMIC && st.state == 1) {
            PSEC_LOG(PSEC_DBG, "%s: Add mac(%s), swbd(%d)as STATIC earlier learnt as DYNAMIC\n",
                     afn, qk_mac_str(mac).s, (int)vlan);
            n->mac_type = PSEC_MAC_STATIC;
            // The data path has this MAC without the static flag, so it is owed an install
            // although it is already filed.
            n->mac_op = PSEC_MAC_OP_ADD;
        } else if (!n) {
            PSEC_LOG(PSEC_DBG, "%s: Add mac(%s), swbd(%d) to DPA\n", afn, qk_mac_str(mac).s, (int)vlan);
            qk_smac_new_learn_t r{};
            r.ltl = ltl;
            r.swbd = vlan;
            memcpy(r.mac, mac, 6);
            qk_port_sec_add_mac_add_to_list(ltl, &r, PSEC_MAC_STATIC, PSEC_MAC_OP_ADD, st);
        }
    }
    // Must follow the loop over the whole list: run earlier, it would delete MACs that are still
    // configured but not yet unmarked.
    if (int prc = qk_port_sec_process_flagged_entries_per_interface(ltl, st); prc != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Failed to add static mac entries to DP\n", fn);
        return prc;
    }
    // Leaves the remaining static MACs owed to the data path, so a later pass installs them again.
    // Done before the pass, this would overwrite the DEL marks and nothing would be removed.
    rc = qk_port_sec_flag_mac_entries_per_interface(ltl, PSEC_MAC_OP_ADD);
    if (rc != 0)
        PSEC_LOG(PSEC_ERR, "%s(%d): Failed to flag mac entries\n", fn, __LINE__);
    if (!qk_port_sec_is_ps_enabled(ltl)) {
        PSEC_LOG(PSEC_ERR, "%s Port security is not enabled\n", fn);
        return -1;
    }
    qk_smac_new_learn_t r{};
    r.ltl = ltl;
    r.if_index = list->if_index;
    r.swbd = first_vlan;
    r.pp_id = pp_id;
    // The new MACs are already filed, hence after_add 1: with a maximum of 2, two filed MACs pass
    // and three are a violation. The surplus MAC stays in the list; the violation mode decides
    // what happens to the port.
    if (qk_port_sec_count_violation(&r, 1)) {
        qk_psec_violation_t v{};
        v.reason = PSEC_VIOL_MAX_EXCEEDED;
        qk_port_sec_violation_action(&r, v);
        return -1;
    }
    return rc;
}

// Moves the learnt sticky MACs of one swbd to another on the same port. Static, dynamic and
// burnt-in ones stay. A missing BD table or old list returns -1 with nothing moved.
int qk_port_sec_move_sticky_mac_if_exist(uint32_t old_swbd, uint32_t ltl, uint32_t new_swbd,
                                         qk_psec_port_status_t status)
{
    const char *fn = "qk_port_sec_move_sticky_mac_if_exist";
    // Within one swbd the move would file the MAC and then delete that same entry.
    if (old_swbd == new_swbd) {
        PSEC_LOG(PSEC_DBG, "%s same vlans \n", fn);
        return 0;
    }
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: NULL bd_tbl for ltl(%d)\n", fn, (int)ltl);
        return -1;
    }
    qk_char_list_t *list = qk_port_sec_bd_list(bd, old_swbd);
    if (!list) {
        PSEC_LOG(PSEC_ERR, "%s: For ltl(%d), swbd %d, no hash entry exists\n", fn, (int)ltl, (int)old_swbd);
        return -1;
    }
    PSEC_LOG(PSEC_DBG, "%s checking for vlan %d if any sticky exist\n", fn, (int)old_swbd);
    for (const char *k = qk_char_list_find_next(list, nullptr); k;) {
        PSEC_LOG(PSEC_DBG, "%s got the key as %s\n", fn, k);
        qk_port_sec_mac_node_t *n = node_of(list, k);
        if (n)
            PSEC_LOG(PSEC_DBG, "%s got the mac_type  as %d\n", fn, n->mac_type);
        if (!n || n->mac_type != PSEC_MAC_STICKY || n->burnt_in) {
            k = qk_char_list_find_next(list, k);
            continue;
        }
        // Decoded into a local copy because k belongs to the list entry that is deleted further
        // down, while the MAC is needed for both the filing and the delete.
        uint8_t mac[6];
        if (qk_port_sec_get_mac_addr_from_key(k, mac) != 0) {
            PSEC_LOG(PSEC_ERR, "%s: Failed to get mac address key\n", fn);
            return -1;
        }
        PSEC_LOG(PSEC_DBG, "%s moving the sticky mac\n", fn);
        PSEC_LOG(PSEC_DBG, "%s: adding info for ltl:%d, swbd(%d), mac(%s)\n", fn, (int)ltl,
                 (int)new_swbd, qk_mac_str(mac).s);
        qk_smac_new_learn_t r{};
        r.ltl = ltl;
        r.swbd = new_swbd;
        memcpy(r.mac, mac, 6);
        // Filed with ADD and not installed here; one pass after the loop takes care of all the
        // moved MACs.
        qk_port_sec_add_mac_add_to_list(ltl, &r, PSEC_MAC_STICKY, PSEC_MAC_OP_ADD, status);
        if (qk_port_sec_del_mac_address(ltl, mac, old_swbd) != 0)
            return -1;  // the walk restarts from the head: the key must be gone
        // The old key is gone and cannot be stepped from. Each restart follows the removal of one
        // sticky MAC, so the loop ends, at the cost of passing the ones that stay again.
        k = qk_char_list_find_next(list, nullptr);
    }
    // This pass asks the data path whether the port carries the new VLAN, so the port must already
    // be set to it; otherwise the moved MACs are filed but not installed. Its result is dropped,
    // and 0 here means the list was moved.
    qk_port_sec_process_flagged_entries_per_bd(ltl, new_swbd, status);
    return 0;
}
