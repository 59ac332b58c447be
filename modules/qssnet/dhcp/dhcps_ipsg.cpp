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

int32_t qk_dhcps_ipsg_check(qk_packet_context *ctx)
{
    const char *fn = __func__;
    qk_packet_require_fields(ctx, 0x80 | 0x800 | 0x400);
    const uint16_t sp = ctx->l4_sport, dp = ctx->l4_dport;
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
    const uint16_t pvlan = qk_dhcps_primary_vlan(ctx->vlan);
    const uint8_t mode = qk_dhcps_vlan_policy_table_ptr->filter_mode;
    uint32_t held = 0;
    qk_dhcps_bt_lock(&held);
    qk_dhcps_binding_entry *n = qk_dhcps_binding_node_lookup(&qk_dhcp_bt, ctx->sa, pvlan);
    bool pass = false, check_sbt = false;
    if (!n) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s : No binding entry for mac %x:%x:%x:%x:%x:%x and vlan %u.\n", fn, ctx->sa[0],
                  ctx->sa[1], ctx->sa[2], ctx->sa[3], ctx->sa[4], ctx->sa[5], pvlan);
        check_sbt = mode == 1;
    } else {
        const qk_dhcps_be_t &b = n->be;
        const bool where = b.ip == sip && b.vlan == pvlan && b.ltl == ltl;
        const bool full = where && memcmp(b.mac, ctx->sa, 6) == 0;
        if (mode == 0)
            pass = full;
        else if (mode == 1)
            pass = b.type == QK_DHCPS_BE_DYNAMIC ? full : where, check_sbt = !pass;
        else
            pass = true;
    }
    if (check_sbt)
        pass = qk_dhcps_static_binding_filter_node_lookup(&qk_dhcps_sbt_filter, ltl, pvlan, sip) == 1;
    qk_dhcps_bt_unlock(&held);
    DHCPS_LOG(QKDEBUG_DEBUG, pass ? "%s: Found a matching entry. Forwarding the packet.\n"
                                  : "%s : Source-IP filter does not match, hence dropping\n",
              fn);
    return pass ? 0 : 1;
}
