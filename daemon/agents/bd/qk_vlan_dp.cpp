// VLANs in the data path: a VLAN is a bridge domain whose software number
// is the VLAN id, created while it is configured, up and used, deleted when
// it goes down, is deleted or loses its last user; the agents with per-VLAN
// state hear of both.
#include <cstring>
#include <ctime>

#include "agents/portsec/qk_port_sec_agent.h"
#include "agents/dhcps/qk_dhcps_agent.h"
#include "agents/span/span_ports.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "agents/ft/qk_ft_agent.h"
#include "dpa_call.h"
#include "framework/qk_demux_api.h"

// Creates the VLANs of the set that qualify. Each is judged by itself, and one that is skipped or
// fails does not stop the others. The result is -1 for a null set and 0 otherwise, so a caller
// that must know about one VLAN has to look at its QK_VLAN_ON_DP flag.
int qk_create_vlan_on_dp(const bmp4096 *vlans)
{
    const char *fn = __func__;
    if (!vlans) {
        BD_LOG(QKDEBUG_ERROR, "%s: vlan_bmp NULL\n", fn);
        return -1;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s:\n", fn);
    // Collects the VLANs that pass the tests, for one static MAC push after the loop. A VLAN is
    // entered before its creation is attempted, so a failed one is included.
    bmp4096 tried;
    bmp4096_init(&tried);
    uint32_t now = (uint32_t)time(nullptr);
    // ~0u marks the end of the set. The heartbeat is checked for each VLAN because the set can
    // hold thousands.
    for (uint32_t n = bmp4096_first_bit(vlans); n != ~0u; n = bmp4096_next_bit(vlans, (int)n)) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        qk_vlan_cfg *v = qk_find_vlan_cfg(n);
        if (!v) {
            BD_LOG(QKDEBUG_ERROR, "%s: vlan %d entry not present in table\n", fn, (int)n);
            continue;
        }
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d \n", fn, (int)n);
        if (v->flags & QK_VLAN_NOT_ON_CPM) {
            BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d not created on CPM\n", fn, (int)n);
            continue;
        }
        if (v->state == QK_VLAN_STATE_DOWN) {
            BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d oper state down\n", fn, (int)n);
            continue;
        }
        // Port attaches ask for their VLANs again and again; this test turns a repeated request
        // into a skip.
        if (v->flags & QK_VLAN_ON_DP) {
            BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d already created on DP\n", fn, (int)n);
            continue;
        }
        if (!qk_vlan_is_used(v)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: no ports referencing vlan %d\n", fn, (int)n);
            // A forced VLAN is created even without users.
            if (!(v->flags & QK_VLAN_FORCE))
                continue;
            BD_LOG(QKDEBUG_DEBUG, "%s: Force to create PVLAN %d on DP\n", fn, (int)n);
        }
        bmp4096_set_bit(&tried, (int)n);
        // The record travels both ways: the software number goes in and the data path's hwbd comes
        // back in the same structure. A VLAN's software number is its id.
        qk_bd_agent_info bd = {};
        bd.vlan = (uint16_t)n;
        bd.vdc = QK_BD_VDC;
        bd.swbd = n;
        bd.pvlan_type = qk_is_pvlan_type(v->type) ? v->type : 0;
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(QK_OP_CREATE_BD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &bd, sizeof bd, &count) != 0) {
            BD_LOG(QKDEBUG_ERROR, "%s: dpa_qk_create_bd failed for vlan %d\n", fn, (int)n);
            continue;
        }
        // Set only after a successful call, so that a VLAN whose creation failed is tried again by
        // a later request. The agents below are told once the flag and hwbd are in place.
        v->flags |= QK_VLAN_ON_DP;
        v->hwbd = bd.hwbd;
        qk_port_sec_handle_vlan_up(n);
        qk_span_agent_vlan_create(n);
        qk_vlan_igmp_snp_cfg_push_dp(n, &v->igmp_snp_cfg);
    }
    if (qk_create_mac_dp(&tried) != 0)
        BD_LOG(QKDEBUG_ERROR, "Configuring static MACs on vlan %d failed \n", -1);
    qk_dhcps_set_vlan_cfg();
    BD_LOG(QKDEBUG_DEBUG, "%s:done\n", fn);
    return 0;
}

// Removes the forwarding entries of a hardware bridge domain in rounds. The data path takes the
// cursor and returns the place to go on from; 0 starts the work and 0 ends it. A failed round
// stops the loop, and the caller is not told.
void qk_delete_bd_l2_entries(uint32_t hwbd)
{
    uint32_t now = (uint32_t)time(nullptr);
    uint32_t cursor = 0;
    do {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(QK_OP_REMOVE_BD_FT_ENTRIES, hwbd, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &cursor,
                                  sizeof cursor, &count) != 0) {
            BD_LOG(QKDEBUG_ERROR, "%s: failed\n", __func__);
            return;
        }
    } while (cursor != 0);
}

// Takes a VLAN out of the data path without asking whether it is still used; that test belongs to
// the caller. A VLAN that is not there returns 0 at once, so a second delete does nothing.
int qk_delete_vlan_on_dp(qk_vlan_cfg *v)
{
    const char *fn = __func__;
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: vlan entry NULL\n", fn);
        return -1;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d\n", fn, (int)v->vlan_id);
    if (!(v->flags & QK_VLAN_ON_DP)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan was not created on DP\n", fn);
        return 0;
    }
    // Both flags go before the data path is called, so even after a failed destroy the VLAN counts
    // as not created. A forced VLAN loses its force here and needs it set again to be created
    // without users.
    v->flags &= ~(QK_VLAN_ON_DP | QK_VLAN_FORCE);
    // Static MACs and the snooping configuration are withdrawn while the bridge domain still
    // exists.
    bmp4096 one;
    if (qk_remove_mac_dp(qk_vlan_bmp_one(&one, v->vlan_id)) != 0)
        BD_LOG(QKDEBUG_ERROR, "Deleting static MACs from vlan %d failed \n", (int)v->vlan_id);
    qk_vlan_igmp_snp_cfg_clear_dp(v->vlan_id);
    uint32_t destroy_flags = 0;
    if (qk_dpa_call_indirect1(QK_OP_DESTROY_HWBD_FOR_SWBD, v->vlan_id, QK_DPA_FLAG_IN, &destroy_flags,
                              sizeof destroy_flags, nullptr) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: vlan delete failed for %d ", fn, (int)v->vlan_id);
        return -1;
    }
    // The flush goes by the hardware number, so hwbd has to keep its value until after this call.
    qk_delete_bd_l2_entries(v->hwbd);
    v->hwbd = 0;
    qk_port_sec_handle_vlan_down(v->vlan_id);
    qk_span_agent_vlan_delete(v->vlan_id);
    BD_LOG(QKDEBUG_DEBUG, "%s:done\n", fn);
    return 0;
}


// The map is indexed by one VLAN and holds another, and both count as named. With map[100] = 200,
// VLAN 100 is found by its own nonzero slot and 200 by the scan of the values. A null map names
// nothing.
bool qk_pvlan_trunk_map_names(const uint16_t *map, uint32_t vlan)
{
    if (!map)
        return false;
    if (vlan < QK_CFG_PVLAN_MAP_ENTRIES && map[vlan])
        return true;
    for (uint32_t s = QK_VLAN_MIN; s <= QK_VLAN_MAX && s < QK_CFG_PVLAN_MAP_ENTRIES; s++)
        if (map[s] == vlan)
            return true;
    return false;
}

// Tells whether one profile or interface record names the VLAN in one of its port VLAN items. It
// looks at this holder alone, not at other objects; networks and other kinds give 0.
int qk_is_vlan_in_use(uint32_t oid_type, qk_cfg_holder *holder, uint32_t vlan)
{
    const char *fn = __func__;
    if (!holder) {
        BD_LOG(QKDEBUG_ERROR, "%s: prof NULL\n", fn);
        return 0;
    }
    const uint8_t *present;
    const qk_prof_intf_cfg *c;
    if (oid_type == CDM_OID_TYPE_PROFILE) {
        auto *p = static_cast<qk_profile_cfg *>(holder->cfg);
        if (!p) {
            BD_LOG(QKDEBUG_ERROR, "%s: prof NULL\n", fn);
            return 0;
        }
        present = p->present;
        c = &p->cfg;
    } else if (oid_type == CDM_OID_TYPE_INTF) {
        auto *i = static_cast<qk_interface_cfg *>(holder->cfg);
        if (!i) {
            BD_LOG(QKDEBUG_ERROR, "%s: intf NULL\n", fn);
            return 0;
        }
        present = i->present;
        c = &i->cfg;
    } else {
        BD_LOG(QKDEBUG_DEBUG, "%s: oid type %d\n", fn, (int)oid_type);
        return 0;
    }
// Returns from the enclosing function on the first match. text is joined to the format string at
// compile time, so it has to be a literal.
#define USED(cond, text)                                   \
    if (cond) {                                            \
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d " text "\n", fn, (int)vlan); \
        return 1;                                          \
    }
    // Presence is tested before the value, since a field keeps a number even when its item is not
    // configured. A deleted access VLAN is stored as 1, for example, and must not count as a use
    // of VLAN 1.
    USED(present[QK_CFG_ACCESS_VLAN] && c->access_vlan == vlan, "used as access")
    USED(present[QK_CFG_NATIVE_VLAN] && c->native_vlan == vlan, "used as native")
    USED(present[QK_CFG_ALLOWED_VLANS] && qk_vlan_bmp_has(c->allowed_vlans, vlan), "used in allowed")
    USED(present[QK_CFG_PVLAN_TRUNK_MAPPING] && qk_pvlan_trunk_map_names(c->pvlan_trunk_map, vlan), "used in in promis trunk table")
    USED(present[QK_CFG_PVLAN_TRUNK_ALLOWED] && qk_vlan_bmp_has(c->pvlan_allowed, vlan), "used in trunk allowed")
    USED(present[QK_CFG_PVLAN_TRUNK_NATIVE] && c->pvlan_native == vlan, "used as pvlan native")
    USED(present[QK_CFG_PVLAN_HOST_ASSOC] && (c->pvlan_primary == vlan || c->pvlan_secondary == vlan),
         "used as pvlan host")
    USED(present[QK_CFG_PVLAN_MAPPING] && (c->pvlan_prom_primary == vlan || qk_vlan_bmp_has(&c->pvlan_prom_secondaries, vlan)),
         "used as pvlan promiscuous")
#undef USED
    return 0;
}
