// Private-VLAN trunk mapping apply: the mapping table of a private-VLAN
// trunk's configuration against the one its port entry holds; every VLAN
// that became mapped or stopped being mapped goes to the port table as a
// private-VLAN record (which changes the port's table, not its forwarding).
#include <cstring>

#include "bridge/qk_bd.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_portvlan.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_nop.h"
#include "qk_heap.h"

namespace {

// Picks one mapping table, the interface's if it holds the attribute and otherwise the profile's,
// and turns its differences from the port's own table into port-VLAN records. The apply function
// writes no entry of the port's table itself: that is left to the records sent through qk_cfg_cbl.
// The two tables mark an unmapped VLAN differently, with 0 in the configuration and with the
// VLAN's own number in the port. When neither source holds the attribute, the port's table is
// detached and its release deferred.
constexpr uint32_t QK_PVLAN_MAP_ENTRIES = 4095;

void qk_cfg_map_free(void *block)
{
    qk_heap_free(qk_datapath_heap, block);
}

// The HWBD of a software BD when it is a private-VLAN primary domain, else 0.
uint32_t qk_cfg_primary_swbd_hwbd(uint32_t swbd)
{
    // A VLAN without a hardware BD gives 0 and ends at the first test, so the type lookup is not
    // asked about BD 0.
    uint32_t hwbd = qk_cfg_swbd_hwbd(swbd);
    return hwbd && qk_pvlan_type_primary(hwbd) ? hwbd : 0;
}

void qk_cfg_map_record(uint32_t ltl, uint32_t vlan, uint8_t state, const char *function)
{
    // A failure is logged and not passed on: one refused VLAN does not keep the others from being
    // recorded, and the apply still returns 0.
    if (qk_cfg_cbl(ltl, vlan, state, QK_PIXM_CBL_PVLAN) != 0)
        QK_CFG_ERR("%s: setting cbl %d failed ltl %d\n", function, vlan, ltl);
}

}  // namespace

int32_t qk_dp_apply_pvlan_trunk_mapping(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!port || (!prof && !intf)) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return -1;
    }
    const uint32_t ltl = port->ltl;
    QK_CFG_DBG("%s: ltl %d\n", __func__, ltl);
    QK_CFG_DBG("%s: pvlan_port_mode %d\n", __func__, port->pvlan_mode);
    // Any other mode counts as success and leaves the port's table as it is.
    if (port->pvlan_mode != 1) {
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s: PVLAN trunk mappings config success: Mode is not PVLAN so skipping\n",
                       __func__);
        QK_CFG_DBG("%s: ltl %d mode is not PVLAN mode so skipping\n", __func__, ltl);
        return 0;
    }
    qk_intf_cfg_t *src = nullptr;
    // The interface wins as a whole: the two tables are not merged, so the profile's mappings
    // count only when the interface lacks the attribute. After a resync has dropped the presence
    // byte in both, src stays null and the removal below runs.
    if (intf && intf->present[QK_CFG_ATTR_PVLAN_TRUNK_MAPPING]) {
        QK_CFG_DBG("%s: Considering mappings from interface\n", __func__);
        src = intf;
    } else if (prof && prof->present[QK_CFG_ATTR_PVLAN_TRUNK_MAPPING]) {
        QK_CFG_DBG("%s: Considering mappings from profile\n", __func__);
        src = prof;
    }
    uint16_t *mine = __atomic_load_n(&port->pvlan_promis_trunk_table, __ATOMIC_ACQUIRE);
    if (!src) {
        if (!mine)
            return 0;
        QK_CFG_DBG("%s: Remove all mappings for ltl %d\n", __func__, ltl);
        // Looks for the first mapped VLAN whose primary has a primary-type hardware BD, drops that
        // BD from the fast path and stops. This has to come before the exchange below, which takes
        // the table away from the port.
        for (uint32_t v = 1; v <= 4094; v++) {
            uint16_t p = __atomic_load_n(&mine[v], __ATOMIC_RELAXED);
            if (p == v)
                continue;
            if (uint32_t hwbd = qk_cfg_primary_swbd_hwbd(p)) {
                qk_platform_fastpath_del_bd(hwbd);
                break;
            }
        }
        // The frame path reads the table without a lock.
        uint16_t *old = __atomic_exchange_n(&port->pvlan_promis_trunk_table, (uint16_t *)nullptr, __ATOMIC_ACQ_REL);
        // The port no longer points to the table, but a frame that loaded the pointer earlier may
        // still be reading it, so the free is deferred.
        if (old)
            qk_dp_defer_free(old, qk_cfg_map_free);
        return 0;
    }
    const uint16_t *table = src->vals.pvlan_promis_trunk_table;
    if (!table) {
        QK_CFG_ERR("%s: PVLAN mappings table is NULL\n", __func__);
        return -1;
    }
    if (!mine) {
        QK_CFG_DBG("%s: Adding mappings first time\n", __func__);
        for (uint32_t v = 1; v <= 4094; v++) {
            if (table[v] == 0)
                continue;
            QK_CFG_DBG("%s: (%d %d) \n", __func__, table[v], v);
            qk_cfg_map_record(ltl, v, QK_CBL_FORWARDING, __func__);
        }
        QK_CFG_DBG("%s: done\n", __func__);
        return 0;
    }
    if (memcmp(table, mine, QK_PVLAN_MAP_ENTRIES * sizeof(uint16_t)) == 0) {
        QK_CFG_DBG("%s: no change in mappings\n", __func__);
        QK_CFG_DBG("%s: done\n", __func__);
        return 0;
    }
    QK_CFG_DBG("%s: Updating mappings\n", __func__);
    bool deleted = false;
    for (uint32_t v = 1; v <= 4094; v++) {
        // The port table creates its table on the first mapping and keeps it.
        mine = __atomic_load_n(&port->pvlan_promis_trunk_table, __ATOMIC_ACQUIRE);
        if (!mine) {
            QK_CFG_ERR("%s: PVLAN mappings table in port entry is NULL\n", __func__);
            return -1;
        }
        // Example for VLAN 20 and primary 10: configured 10 against a stored 20 is a new mapping
        // and is recorded as forwarding; configured 0 against a stored 10 is a removed one and is
        // recorded as disabled.
        uint16_t p = __atomic_load_n(&mine[v], __ATOMIC_RELAXED);
        if (table[v] != 0 && p == v) {
            QK_CFG_DBG("%s: Added (%d %d) \n", __func__, table[v], v);
            qk_cfg_map_record(ltl, v, QK_CBL_FORWARDING, __func__);
        } else if (table[v] == 0 && p != v) {
            QK_CFG_DBG("%s: Deleted (%d %d) \n", __func__, p, v);
            qk_cfg_map_record(ltl, v, QK_CBL_DISABLED, __func__);
            deleted = true;
        }
    }
    // Done once after the loop, however many VLANs were unmapped.
    if (deleted)
        if (uint32_t hwbd = qk_cfg_primary_swbd_hwbd(port->pvlan_primary_vlan))
            qk_platform_fastpath_del_bd(hwbd);
    QK_CFG_DBG("%s: done\n", __func__);
    return 0;
}
