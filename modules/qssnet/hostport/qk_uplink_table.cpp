// The uplink port table (the speed and duplex the host reports for each
// uplink), receive-side scaling for a VXLAN tunnel endpoint's host port, the
// host's VXLAN UDP ports, and three defaults: speed rounding,
// autonegotiation and MTU.
#include <arpa/inet.h>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq.h>

#include "platform/qk_platform_vmk.h"
#include "hostport/qk_uplink_table.h"
#include "hostport/qk_hostport.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostport/qk_hostport_log.h"

// Keeps the uplinks' speed and duplex in a fixed table searched by host port id, and passes RSS
// and VXLAN port settings to the host. Entries are claimed by the add and released by the remove;
// the link-setting calls find them in between and update the speed and duplex in place. The RSS
// change works under the host's port set lock, and the VXLAN calls convert between the host's
// network byte order and the caller's host order.
qk_uplk_port_t qk_uplk_port_table[QK_UPLK_PORTS];

// The pointer leads into the shared table, so callers change the entry itself. A released slot is
// never returned, because in_use must be 1.
qk_uplk_port_t *qk_uplk_port_find(uint32_t port_id)
{
    for (uint32_t i = 0; i < QK_UPLK_PORTS; i++)
        if (qk_uplk_port_table[i].in_use == 1 && qk_uplk_port_table[i].port_id == port_id)
            return &qk_uplk_port_table[i];
    return nullptr;
}

uint32_t qk_uplk_port_table_add(uint32_t port_id)
{
    const char *fn = "qk_uplk_port_table_add";
    // Adding a port that is already listed is logged and still returns 1, the same as a new one.
    // Port id 0 skips this check, since free slots hold 0 as well.
    if (port_id != 0)
        for (uint32_t i = 0; i < QK_UPLK_PORTS; i++)
            if (qk_uplk_port_table[i].port_id == port_id) {
                QK_NETDEV_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Skipping add of existing portID %d", fn,
                              (int)port_id);
                return 1;
            }
    for (uint32_t i = 0; i < QK_UPLK_PORTS; i++) {
        qk_uplk_port_t &e = qk_uplk_port_table[i];
        // Takes the first free slot. A real port id may also take over a slot that is in use under
        // id 0, so such an entry serves as a placeholder.
        if (e.in_use != 1 || (port_id != 0 && e.port_id == 0)) {
            e.in_use = 1;
            e.port_id = port_id;
            QK_NETDEV_LOG(QKDEBUG_DEBUG, "Created new Local PORTID. port[%d] portID[%d]", (int)i, (int)port_id);
            return 1;
        }
    }
    QK_NETDEV_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: Invalid port %d", fn, -1);
    return 0xFFFFFFFF;
}

uint32_t qk_uplk_port_table_remove(uint32_t port_id)
{
    const char *fn = "qk_uplk_port_table_remove";
    for (uint32_t i = 0; i < QK_UPLK_PORTS; i++) {
        qk_uplk_port_t &e = qk_uplk_port_table[i];
        if (e.in_use == 1 && e.port_id == port_id) {
            e.in_use = 0;
            // The id has to be cleared too: the duplicate check in the add compares ids without
            // looking at in_use and would otherwise refuse to list this port again.
            e.port_id = 0;
            QK_NETDEV_LOG(QKDEBUG_DEBUG, "%s: port %d", fn, (int)i);
            return 1;
        }
    }
    QK_NETDEV_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: Invalid port %d", fn, -1);
    return 0xFFFFFFFF;
}

// Returns 1 if the port is not found or its port set cannot be locked, otherwise 0. A failure of
// the feature call itself is only logged and does not show in the result.
uint32_t qk_platform_rss_apply(uint32_t ltl, uint32_t enable)
{
    const char *tag = enable == 1 ? "Tql RSS enable" : "Tql RSS disable";
    uint32_t port = qk_veth_ltl_to_port_dev(ltl);
    if (!port) {
        QK_PT_LOG(QKDEBUG_WARNING, "%s: Cannot find portID for ltl %d.", tag, (int)ltl);
        return 1;
    }
    qvs_pshdl_type held = qvs_get_curr_hdl_type(port);
    // The lock is taken below, so the caller must not already hold a handle for this port.
    if (held != QVS_PSHDL_NONE) {
        QK_PT_LOG(QKDEBUG_ERROR, "%s: Ps lock should not be held. Found ps hdl %d. ltl %d portID 0x%x", tag,
                   (int)held, (int)ltl, port);
        return 1;
    }
    vmk_Portset *ps = nullptr;
    if (qvs_acquire_pslock(port, VMK_PORTSET_HANDLE_MUTABLE, &ps) != VMK_OK) {
        QK_PT_LOG(QKDEBUG_ERROR, "%s: Failed to get mutable PS handle. ltl %d portID 0x%x", tag, (int)ltl, port);
        return 1;
    }
    // Only 1 enables; every other value clears.
    if (enable == 1) {
        const char *op = "qk_rss_enable_internal";
        VMK_ReturnStatus st = vmk_PortRequestUplinkFeature(port, VMK_UPLINK_FEATURE_RSS);
        if (st != VMK_OK) {
            QK_PT_LOG(QKDEBUG_ERROR, "%s: Failed to enable RSS on ltl %d (portID 0x%x). Error code %d (%s)", op,
                       (int)ltl, port, (int)st, vmk_StatusToString(st));
        } else {
            QK_PT_LOG(QKDEBUG_DEBUG, "%s: Enabled RSS on ltl %d (portID 0x%x)", op, (int)ltl, port);
            uint32_t features = 0;
            st = vmk_PortGetUplinkFeature(port, &features);
            if (st == VMK_OK)
                QK_PT_LOG(QKDEBUG_DEBUG, "%s: Req features on ltl %d (portID 0x%x) is 0x%x", op, (int)ltl, port,
                           features);
            else
                QK_PT_LOG(QKDEBUG_ERROR, "%s: vmk_PortGetUplinkFeature failed on ltl %d (portID 0x%x). Status %d (%s)",
                           op, (int)ltl, port, (int)st, vmk_StatusToString(st));
        }
    } else {
        const char *op = "qk_rss_disable_internal";
        VMK_ReturnStatus st = vmk_PortClearUplinkFeature(port);
        if (st == VMK_OK)
            QK_PT_LOG(QKDEBUG_NOTICE, "%s Cleared RSS on ltl %d (portID 0x%x)", op, (int)ltl, port);
        else
            QK_PT_LOG(QKDEBUG_ERROR, "%s: Failed to clear RSS on ltl %d (portID 0x%x). Error code %d (%s)", op,
                       (int)ltl, port, (int)st, vmk_StatusToString(st));
    }
    // Neither branch returns early, so the lock taken above is released on all paths from there.
    qvs_release_pslock(ps);
    return 0;
}

uint32_t qk_platform_get_vxlan_offload_udp_port(qk_vxlan_offload_ports_t *rec)
{
    if (!rec)
        return QK_DPA_STATUS_INVALID;
    uint16_t primary = 0;
    if (vmk_VXLANConfiguredPortGetPrimary(&primary) == VMK_OK) {
        // The host gives ports in network byte order. On a little-endian machine port 4789
        // (0x12B5) arrives as 0xB512, and ntohs turns it back into 4789.
        rec->primary = ntohs(primary);
        QK_NETDEV_LOG(QKDEBUG_DEBUG, "VXLAN UDP Primary port %d ", (int)rec->primary);
    }
    uint16_t ports[4] = {};
    // Passes in the room in ports and comes back as the number of ports the host has.
    uint32_t count = 4;
    VMK_ReturnStatus st = vmk_VXLANConfiguredPortGetAll(ports, &count);
    if (st != VMK_OK) {
        // With the list unavailable the count is 0, but a primary port read above stays in the
        // record.
        rec->count = 0;
        return st;
    }
    QK_NETDEV_LOG(QKDEBUG_DEBUG, "Count %d ", (int)count);
    for (uint32_t i = 0; i < count && i < 4; i++)
        rec->ports[i] = ntohs(ports[i]);
    rec->count = count;
    return count;
}

// Takes the port in host order and does nothing if it is already the primary one. Otherwise the
// new port becomes primary and joins the list before the old one is taken off.
void qk_platform_set_vxlan_dport(uint16_t port)
{
    uint16_t old = 0;
    vmk_VXLANConfiguredPortGetPrimary(&old);
    if (ntohs(old) == port) {
        QK_NETDEV_LOG(QKDEBUG_DEBUG, "VXLAN primary UDP port %d is same as configured ", (int)port);
        return;
    }
    vmk_VXLANConfiguredPortSetPrimary(htons(port));
    QK_NETDEV_LOG(QKDEBUG_DEBUG, "VXLAN UDP primary port set to %d ", (int)port);
    VMK_ReturnStatus st = vmk_VXLANConfiguredPortAdd(htons(port));
    if (st != VMK_OK)
        QK_NETDEV_LOG(QKDEBUG_ERROR, "Adding udp port %d to list of VXLAN ports failed. Error %s ", (int)port,
                      vmk_StatusToString(st));
    // old is still in network order as the host returned it, so it goes back without htons.
    st = vmk_VXLANConfiguredPortRemove(old);
    if (st != VMK_OK)
        QK_NETDEV_LOG(QKDEBUG_ERROR, "Removing udp port %d from list of ports failed. Error %s ", (int)ntohs(old),
                      vmk_StatusToString(st));
}

uint32_t qk_port_round_speed(uint32_t s)
{
    // These values pass through unchanged. Without the exception 2500 would become 3000, as 2500 /
    // 500 is 5 and is raised to 6.
    if (s == 0xFFFF || s == 0 || s == 2500)
        return s;
    if (s <= 10)
        return 10;
    if (s <= 100)
        return 100;
    if (s <= 1000)
        return 1000;
    // Rounds to the nearest 1000, halves upwards, by making the number of 500 steps even: 1499
    // gives 2 and so 1000, 1500 gives 3, raised to 4, and so 2000, while 25000 gives 50 and stays.
    uint32_t q = s / 500;
    if (q % 2)
        q++;
    return q * 500;
}

// The device is not looked at: autonegotiation is reported as on for every one.
uint32_t qk_platform_get_autoneg(void *)
{
    return 1;
}

uint32_t qk_platform_get_default_mtu(void)
{
    // The standard Ethernet payload size, the same for all devices.
    return 1500;
}
