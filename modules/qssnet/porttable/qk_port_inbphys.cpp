// The in-band physical port table: the uplinks (up to eight) and the port
// channel that carry the packet VLAN to the supervisor.
#include <cstring>

#include "hostport/qk_hostport.h"
#include "porttable/qk_port_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

qk_inb_phys_info_t qk_inb_phys_port_table;

namespace {

bool usable_uplink(uint32_t ltl)
{
    return ltl != 0 && qk_get_uplink_link_state(ltl) == 1 && qk_get_port_platform_device(ltl) != nullptr;
}

}  // namespace

uint32_t qk_update_lacp_vlan_membership(uint32_t ltl, uint32_t vlan, uint32_t add)
{
    if (vlan == QK_VLAN_UNKNOWN)
        return (uint32_t)-1;
    bool pc = ltl >= QK_PC_LTL_FIRST && ltl <= QK_PC_LTL_LAST;
    if (!qk_ltl_is_uplink(ltl) && !pc)
        return 0;
    uint32_t pkt_vlan = qk_get_l2_or_l3_packet_vlan();
    if (pkt_vlan == QK_VLAN_UNKNOWN) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get LACP VLAN \n", __func__);
        return (uint32_t)-1;
    }
    if (vlan != pkt_vlan)
        return 0;
    QK_PTBL_LOG(QKDEBUG_INFO, "%s :: LTL [%d], LACP VLAN [%d]\n", add ? "Adding" : "Deleting", (int)ltl, (int)vlan);
    if (pc)
        __atomic_store_n(&qk_inb_phys_port_table.pc_ltl, add ? ltl : 0u, __ATOMIC_RELAXED);
    else if (add)
        qk_inb_phys_add_port(ltl);
    else
        qk_inb_phys_remove_port(ltl);
    return 0;
}

uint32_t qk_inb_phys_add_port(uint32_t ltl)
{
    uint32_t *slots = qk_inb_phys_port_table.ports;
    for (uint32_t i = 0; i < QK_INB_PHYS_PORTS; i++)
        if (__atomic_load_n(&slots[i], __ATOMIC_RELAXED) == ltl)
            return 0;
    for (uint32_t i = 0; i < QK_INB_PHYS_PORTS; i++) {
        if (__atomic_load_n(&slots[i], __ATOMIC_RELAXED) == 0) {
            __atomic_store_n(&slots[i], ltl, __ATOMIC_RELAXED);
            QK_PTBL_DBG("%s: Added LTL %d to inb phys port table\n", __func__, (int)ltl);
            return 0;
        }
    }
    QK_PTBL_ERR("PORTTABLE_MAX_PC_PORT_LIMIT %s: Adding more than %d ports to PC\n", __func__, (int)QK_INB_PHYS_PORTS);
    return (uint32_t)-1;
}

uint32_t qk_inb_phys_remove_port(uint32_t ltl)
{
    uint32_t *slots = qk_inb_phys_port_table.ports;
    for (uint32_t i = 0; i < QK_INB_PHYS_PORTS; i++) {
        if (__atomic_load_n(&slots[i], __ATOMIC_RELAXED) == ltl) {
            __atomic_store_n(&slots[i], 0u, __ATOMIC_RELAXED);
            QK_PTBL_DBG("%s: Removed LTL %d from inb phys port table\n", __func__, (int)ltl);
            return 0;
        }
    }
    return (uint32_t)-1;
}

uint32_t qk_inb_phys_find_first_port(uint32_t *out)
{
    if (!out) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL Arg passed for finding first phys port\n", __func__);
        return (uint32_t)-1;
    }
    *out = 0;
    for (uint32_t i = 0; i < QK_INB_PHYS_PORTS; i++) {
        uint32_t ltl = __atomic_load_n(&qk_inb_phys_port_table.ports[i], __ATOMIC_RELAXED);
        if (usable_uplink(ltl)) {
            *out = ltl;
            return 0;
        }
    }
    return (uint32_t)-1;
}

void qk_inb_phys_table_clear(void)
{
    QK_PTBL_LOG(QKDEBUG_INFO, "Clearing LACP VLAN Table\n");
    for (uint32_t &s : qk_inb_phys_port_table.ports)
        __atomic_store_n(&s, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&qk_inb_phys_port_table.pc_ltl, 0u, __ATOMIC_RELAXED);
}

uint32_t qk_inb_phys_get_pc_ltl(void)
{
    return __atomic_load_n(&qk_inb_phys_port_table.pc_ltl, __ATOMIC_RELAXED);
}

uint32_t qk_inb_phys_get_first_port(uint32_t, uint32_t *ltl)
{
    if (!ltl) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL Argument\n", __func__);
        return QK_PT_FAIL;
    }
    qk_inb_phys_find_first_port(ltl);
    return QK_PT_OK;
}

uint32_t qk_inb_phys_get_info(uint32_t, void *info)
{
    if (!info) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for getting INB PHYS Port info\n", __func__);
        return QK_PT_FAIL;
    }
    qk_inb_phys_info_t copy;
    for (uint32_t i = 0; i < QK_INB_PHYS_PORTS; i++)
        copy.ports[i] = __atomic_load_n(&qk_inb_phys_port_table.ports[i], __ATOMIC_RELAXED);
    copy.pc_ltl = qk_inb_phys_get_pc_ltl();
    memcpy(info, &copy, sizeof(copy));
    return QK_PT_OK;
}

uint32_t qk_inb_ltl_mac_move_needed(void)
{
    if (qk_inb_phys_get_pc_ltl() != 0)
        return 0;
    for (uint32_t i = 0; i < QK_INB_PHYS_PORTS; i++) {
        uint32_t ltl = __atomic_load_n(&qk_inb_phys_port_table.ports[i], __ATOMIC_RELAXED);
        if (!usable_uplink(ltl))
            continue;
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (e && e->is_lacp)
            return 1;
    }
    return 0;
}
