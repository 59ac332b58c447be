// What the VLAN and mode apply functions share: a port's bridge-domain
// joins and leaves, its per-VLAN state record, the port table's mode and
// native-VLAN queries on the supervisor-given copy, and the network entry
// of a port's GUID.
#pragma once
#include <cstdint>
#include <cstring>

#include "bridge/qk_bd.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_store.h"
#include "porttable/qk_porttable.h"

// Attribute ids of the mode, VLAN, private-VLAN, segment and service-binding
// attributes (the presence bytes of a stored configuration).
enum : uint32_t {
    QK_CFG_ATTR_PORT_MODE = 1,
    QK_CFG_ATTR_ACCESS_VLAN = 2,
    QK_CFG_ATTR_ACCESS_VXLAN = 3,
    QK_CFG_ATTR_NATIVE_VLAN = 4,
    QK_CFG_ATTR_ALLOWED_VLAN = 5,
    QK_CFG_ATTR_PVLAN_TRUNK_MAPPING = 7,
    QK_CFG_ATTR_PVLAN_TRUNK_ALLOWED_VLAN = 8,
    QK_CFG_ATTR_PVLAN_NATIVE_VLAN = 9,
    QK_CFG_ATTR_PVLAN_HOST_ASSOC = 10,
    QK_CFG_ATTR_PVLAN_MAPPING = 11,
    QK_CFG_ATTR_VSN = 41,
};

inline uint32_t qk_cfg_bd_add(uint32_t hwbd, uint32_t ltl)
{
    return qk_add_bd_port(hwbd, &ltl);
}

inline uint32_t qk_cfg_bd_remove(uint32_t hwbd, uint32_t ltl)
{
    return qk_remove_bd_port(hwbd, &ltl);
}

inline uint32_t qk_cfg_cbl(uint32_t ltl, uint32_t vlan, uint8_t state, uint16_t flags = 0)
{
    qk_cbl_req_t rec;
    memset(&rec, 0, sizeof rec);
    rec.vlan = (uint16_t)vlan;
    rec.state = state;
    rec.flags = flags;
    return qk_set_port_cbl_state(ltl, &rec);
}

// The programmed mode; `dflt` when the query fails.
inline uint32_t qk_cfg_port_mode(uint32_t ltl, uint32_t dflt)
{
    uint32_t mode = dflt;
    if (qk_get_port_mode(ltl, &mode) != 0)
        mode = dflt;
    return mode;
}

// The programmed native VLAN; 1 when the query fails.
inline uint32_t qk_cfg_native_vlan(uint32_t ltl)
{
    uint32_t vlan = 1;
    if (qk_get_port_native_vlan(ltl, &vlan) != 0)
        vlan = 1;
    return vlan;
}

inline uint32_t qk_cfg_set_native_vlan(uint32_t ltl, uint32_t vlan)
{
    return qk_set_port_native_vlan(ltl, &vlan);
}

// The native VLAN the port table gives a port whose supervisor-given copy
// is set to vlan: the host-given copy's VLAN when it holds one (a system
// port of the switch text), else vlan.
inline uint32_t qk_cfg_resolved_native(const qk_port_entry_t *port, uint32_t vlan)
{
    uint16_t host = __atomic_load_n(&port->priv_info.native_vlan, __ATOMIC_RELAXED);
    return host != QK_VLAN_NONE ? host : vlan;
}

// The HWBD of a VLAN 1..4094 from the VLAN table, 0 when none.
inline uint32_t qk_cfg_vlan_hwbd(uint32_t vlan)
{
    if (vlan < 1 || vlan > QK_BD_MAX_VLAN)
        return 0;
    return __atomic_load_n(&qk_vlan_hwbd_table[vlan], __ATOMIC_RELAXED);
}

// The HWBD of a software BD from the software-BD table, 0 when none.
inline uint32_t qk_cfg_swbd_hwbd(uint32_t swbd)
{
    return qk_swbd_to_hwbd(swbd);
}

// The network entry of the port's GUID into *nw (stays null for a port
// without one); false, logged under fn, for a GUID without an entry.
inline bool qk_cfg_port_network(const qk_port_entry_t *port, const char *fn, qk_nw_cfg_t **nw)
{
    const char *guid = port->network_guid;
    if (!guid)
        return true;
    *nw = qk_get_nw_cfg(guid);
    if (!*nw) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, port->ltl, "%s:Entry not found for nw_guid %s\n", fn, guid);
        QK_CFG_ERR("%s: entry not found for nw_guid %s\n", fn, guid);
        return false;
    }
    QK_CFG_DBG("%s: entry found for nw_guid %s\n", fn, guid);
    return true;
}
