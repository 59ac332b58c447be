// Stage 29 "Egress DHCP": a DHCPACK reaching the untrusted port that owns
// the client MAC makes a dynamic binding, moves the address in the IP
// database and tells the agent of the new host.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_mac_table.h"
#include "dhcp/qk_dhcp.h"
#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "dhcp/qk_ipdb.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "service/qk_service.h"

// Turns a DHCPACK on its way to a client into a binding, an IP database change and a new-host
// record. The early tests drop out with QK_STAGE_CONTINUE when there is nothing to bind; a missing
// port entry gives -1 instead. The binding is inserted under the binding table lock, and the
// database and the syslog record follow only after a successful insert and with the lock released.
// Addresses stay in network byte order in the binding and the record, and are swapped for the
// database.
qk_stage_result qk_egress_dhcps(qk_packet_context *ctx)
{
    const char *fn = __func__;
    if (!dhcps_running)
        return QK_STAGE_CONTINUE;
    if (ctx->vlan == 0) {
        DHCPS_LOG(QKDEBUG_PACKET, "%s : Segment packets will be bypassed\n", fn);
        return QK_STAGE_CONTINUE;
    }
    DHCPS_LOG(QKDEBUG_DEBUG, "%s: Entered\n", fn);
    // An ACK that answers a DHCPINFORM carries no lease time, so there is no lease to bind.
    if (ctx->dhcp_lease_time == 0) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCPACK with zero or no lease time skipping binding table update\n", fn);
        return QK_STAGE_CONTINUE;
    }
    const uint32_t dest = ctx->dest_ltl;
    qk_port_entry_t *e = dest < QK_DHCPS_LTLS ? qk_get_ltl_port_entry_valid(dest) : nullptr;
    if (!e) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: Port entry for dest ltl %u NULL\n", fn, dest);
        return (qk_stage_result)-1;
    }
    // The call's result is ignored, so the zero set here decides the case where it writes nothing:
    // the port then counts as not vsim.
    uint8_t vsim = 0;
    qk_vsim_is_vsim_port_lltl(dest, &vsim);
    if (qk_ltl_is_pc(dest) || qk_ltl_is_physical(dest) || vsim ||
        (qk_port_ld(e->dhcps_flags) & QK_DHCPS_PORT_TRUSTED)) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Trusted dest port %u, dont need bind entry\n", fn, dest);
        return QK_STAGE_CONTINUE;
    }
    uint8_t own[6];
    memcpy(own, e->mac_addr, 6);
    // An ACK can be flooded to several ports, and only the one that owns chaddr may get the
    // binding. The port's own MAC settles it without a lookup; a different MAC, such as that of a
    // guest nested behind the port, must be learnt on this very port in the bridge table.
    if (memcmp(ctx->dhcp_chaddr, own, 6) != 0) {
        bridge_rtview v{};
        if (!bridge_rtnode_lookup(&ft, ctx->dhcp_chaddr, ctx->bd, &v)) {
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCPACK chaddr not learnt on any port in vlan %d on this HSW\n", fn,
                      (int)ctx->vlan);
            return QK_STAGE_CONTINUE;
        }
        if (v.ltl != dest) {
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCPACK not destined to this port\n", fn);
            return QK_STAGE_CONTINUE;
        }
    }
    if (ctx->dhcp_yiaddr == 0) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: IP addr of 0.0.0.0 in DHCP ACK\n", fn);
        return QK_STAGE_CONTINUE;
    }
    const uint16_t pvlan = qk_dhcps_primary_vlan(ctx->vlan);
    qk_dhcps_be_t rec{};
    rec.ip = ctx->dhcp_yiaddr;
    rec.vlan = pvlan;
    memcpy(rec.mac, ctx->dhcp_chaddr, 6);
    rec.ltl = dest;
    rec.lease = ctx->dhcp_lease_time;
    rec.type = QK_DHCPS_BE_DYNAMIC;
    uint32_t held = 0, old_ip = 0;
    qk_dhcps_bt_lock(&held);
    int32_t r = qk_dhcps_binding_entry_insert(&qk_dhcp_bt, &rec, 1, &old_ip);
    if (r != 0) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_BT_INSERT_FAIL %s: qk_dhcps_binding_entry_insert failed\n", fn);
        qk_dhcps_bt_unlock(&held);
        // Result -2 also shuts the port, and the notice goes out after the unlock. The ACK itself
        // still continues down the pipeline.
        if (r == -2) {
            DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_BT_INSERT_FAIL %s: Err disabling the port\n", fn);
            qk_dhcps_intf_shut_notify(dest, QK_DHCPS_SHUT_DUP_BINDING);
        }
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Exiting\n", fn);
        return QK_STAGE_CONTINUE;
    }
    DHCPS_LOG(QKDEBUG_DEBUG, "%s: Added following in BT\n", fn);
    const uint8_t *a = (const uint8_t *)&rec.ip, *m = rec.mac;
    DHCPS_LOG(QKDEBUG_DEBUG, "IPADDR: %u.%u.%u.%u\n", a[0], a[1], a[2], a[3]);
    DHCPS_LOG(QKDEBUG_DEBUG, "VLAN: %u\n", (unsigned)pvlan);
    DHCPS_LOG(QKDEBUG_DEBUG, "MAC : %x:%x:%x:%x:%x:%x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    DHCPS_LOG(QKDEBUG_DEBUG, "LLTL: %u\n", dest);
    DHCPS_LOG(QKDEBUG_DEBUG, "Lease time: %u\n", rec.lease);
    qk_dhcps_bt_unlock(&held);
    qk_ipdb_entry ie{};
    ie.ltl = dest;
    ie.bd = ctx->bd;
    ie.reason = QK_IPDB_REASON_DHCPS;
    memcpy(ie.mac, ctx->dhcp_chaddr, 6);
    if (old_ip != 0) {
        ie.ip = __builtin_bswap32(old_ip);
        DHCPS_LOG(QKDEBUG_DEBUG, "Unlearning Stale IP through DHCP snooping \n");
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: on  ltl %d ip %x bd %d\n", fn, (int)dest, ie.ip, (int)ie.bd);
        qk_ipdb_unlearn_ip(&ie);
    }
    ie.ip = __builtin_bswap32(ctx->dhcp_yiaddr);
    DHCPS_LOG(QKDEBUG_DEBUG, "Learning IP through DHCP snooping \n");
    DHCPS_LOG(QKDEBUG_DEBUG, "%s: learnt ltl %d ip %x bd %d\n", fn, (int)dest, ie.ip, (int)ie.bd);
    qk_ipdb_learn_ip(&ie);
    qk_dhcps_syslog_rec s{};
    s.type = QK_DHCPS_SYSLOG_NEW_HOST;
    s.severity = 6;
    s.count = 1;
    uint32_t ifx = 0;
    // A failed interface lookup does not hold the record back; it is sent with index 0.
    s.if_index = qk_get_port_veth_if_index(dest, &ifx) == 0 ? ifx : 0;
    s.ip = ctx->dhcp_yiaddr;
    s.lease_or_tip = ctx->dhcp_lease_time;
    memcpy(s.mac, ctx->dhcp_chaddr, 6);
    s.vlan = pvlan;
    qk_dhcps_send_syslog(&s);
    DHCPS_LOG(QKDEBUG_DEBUG, "%s: Exiting\n", fn);
    return QK_STAGE_CONTINUE;
}
