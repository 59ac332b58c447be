// IP source guard: an IPv4 frame of a guarded port passes only when its
// source address and MAC are bound to the port and VLAN, or, in IP-only
// mode, a static binding of the port covers the address.
#include <cstring>

#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_port_stage_inline.h"
#include "porttable/qk_port_entry.h"

// Decides whether an IPv4 frame may enter from its source port: 0 passes it, 1 drops it and -1
// reports a missing port entry. DHCP traffic and ports without the guard flag leave early, before
// the binding table is locked. The rest are looked up by source MAC and primary VLAN, and the
// filter mode says how closely the binding must agree. In IP-only mode a frame that its binding
// does not settle gets a last chance in the static filter.
int32_t qk_dhcps_ipsg_check(qk_packet_context *ctx)
{
    const char *fn = __func__;
    qk_packet_require_fields(ctx, 0x80 | 0x800 | 0x400);
    const uint16_t sp = ctx->l4_sport, dp = ctx->l4_dport;
    // A client has no binding until its DHCP exchange is complete, so filtering these frames would
    // keep it from ever getting one. Port 67 to 67 is traffic between a relay and a server.
    if (ctx->ip_proto == 17 && ((sp == 67 && dp == 68) || (sp == 68 && dp == 67) || (sp == 67 && dp == 67))) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Got a DHCP packet, not performing ipsg check\n", fn);
        return 0;
    }
    const uint32_t ltl = ctx->src_ltl;
    qk_port_entry_t *e = ltl < QK_DHCPS_LTLS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: Port entry null, shouldn't happen\n", fn);
        return -1;
    }
    if (!(qk_port_ld(e->dhcps_flags) & QK_DHCPS_PORT_IPSG))
        return 0;
    // Bindings are kept by VLAN, so with none to look under, a guarded port drops the frame. The
    // egress stage lets VLAN 0 pass instead.
    if (ctx->vlan == 0) {
        DHCPS_LOG(QKDEBUG_PACKET,
                  "%s : IPSG is enabled on a segmentation port. The packet will be dropped as snooping is not  "
                  "enabled on segments\n",
                  fn);
        return 1;
    }
    qk_packet_require_fields(ctx, QK_HF_IP_SA);
    const uint32_t sip = __builtin_bswap32(ctx->ip_sa);  // as the bindings hold it
    DHCPS_LOG(QKDEBUG_DEBUG, "%s : IP pak on lltl %u with src IP %u.%u.%u.%u\n", fn, ltl, sip & 0xff,
              (sip >> 8) & 0xff, (sip >> 16) & 0xff, sip >> 24);
    // The egress stage stores bindings under the primary VLAN, so the lookup has to map the
    // frame's VLAN the same way.
    const uint16_t pvlan = qk_dhcps_primary_vlan(ctx->vlan);
    const uint8_t mode = qk_dhcps_vlan_policy_table_ptr->filter_mode;
    uint32_t held = 0;
    // The lock covers the use of n and b as well as the lookup, since both point into the table.
    // Each return below must release it first.
    qk_dhcps_bt_lock(&held);
    qk_dhcps_binding_entry *n = qk_dhcps_binding_node_lookup(&qk_dhcp_bt, ctx->sa, pvlan);
    const uint8_t *m = ctx->sa;
    if (!n) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s : No binding entry for mac %x:%x:%x:%x:%x:%x and vlan %u.\n", fn, m[0], m[1],
                  m[2], m[3], m[4], m[5], pvlan);
        if (mode != 1) {
            DHCPS_LOG(QKDEBUG_DEBUG, "%s : IP-MAC filter enabled.IP address %d and mac does not match, hence dropping\n",
                      fn, (int)sip);
            qk_dhcps_bt_unlock(&held);
            return 1;
        }
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: filter_mode is IP-only. \n", fn);
    } else {
        const qk_dhcps_be_t &b = n->be;
        const bool where = b.ip == sip && b.vlan == pvlan && b.ltl == ltl;
        const bool full = where && memcmp(b.mac, ctx->sa, 6) == 0;
        if (mode == 0) {
            if (full)
                DHCPS_LOG(QKDEBUG_DEBUG, "Found a matching entry. Forwarding the packet.\n");
            else
                DHCPS_LOG(QKDEBUG_DEBUG,
                          "%s : IP-MAC filter enabled. Binding entry for mac  %x:%x:%x:%x:%x:%x and vlan %u does not "
                          "match, hence dropping\n",
                          fn, m[0], m[1], m[2], m[3], m[4], m[5], pvlan);
            qk_dhcps_bt_unlock(&held);
            return full ? 0 : 1;
        }
        if (mode != 1) {
            DHCPS_LOG(QKDEBUG_DEBUG, "Found a matching entry. Forwarding the packet.\n");
            qk_dhcps_bt_unlock(&held);
            return 0;
        }
        if (b.type == QK_DHCPS_BE_DYNAMIC && full) {
            DHCPS_LOG(QKDEBUG_DEBUG, "Filter_mode=IP-only. Found a match (ip,mac) in dynamic BT. Forwarding the packet\n");
            qk_dhcps_bt_unlock(&held);
            return 0;
        }
        if (b.type != QK_DHCPS_BE_DYNAMIC && where) {
            DHCPS_LOG(QKDEBUG_DEBUG,
                      "Filter_mode = IP-only. Found a match in Dynamic BT(static-entry). Forwarding the packet\n");
            qk_dhcps_bt_unlock(&held);
            return 0;
        }
        if (b.type == QK_DHCPS_BE_DYNAMIC)
            DHCPS_LOG(QKDEBUG_DEBUG, "Filter_mode = IP-only. No match found in dynamic BT.\n");
        DHCPS_LOG(QKDEBUG_DEBUG, "Checking SBT\n");
    }
    // The static filter of the port, VLAN and address.
    const bool pass = qk_dhcps_static_binding_filter_node_lookup(&qk_dhcps_sbt_filter, ltl, pvlan, sip) == 1;
    if (pass)
        DHCPS_LOG(QKDEBUG_DEBUG, "%s : Source-IP-only filter enabled. Found a match. Forwarding the packet.\n", fn);
    else
        DHCPS_LOG(QKDEBUG_DEBUG,
                  "%s : Source-IP-only filter enabled.IP address %d and vlan %u does not match, hence dropping\n", fn,
                  (int)sip, (unsigned)pvlan);
    qk_dhcps_bt_unlock(&held);
    return pass ? 0 : 1;
}
