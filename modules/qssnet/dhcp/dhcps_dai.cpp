// Dynamic ARP inspection: an ARP frame of an inspected VLAN from an
// untrusted port passes only when a binding (or, in IP-only mode, a static
// binding of the port) covers its sender, and the optional checks of its
// MAC and IP fields hold.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_port_stage_inline.h"
#include "service/qk_service.h"

namespace {

// 0.0.0.0, 0.0.0.0/8, 127.0.0.0/8 and 255.255.255.255 (host order).
bool bad_ip(uint32_t ip)
{
    return (ip >> 24) == 0 || (ip >> 24) == 127 || ip == 0xffffffffu;
}

// The binding check: true when the sender may pass.
bool binding_passes(qk_packet_context *ctx, uint16_t pvlan, uint8_t mode)
{
    const char *fn = "qk_dhcps_verify_arp_pkt";
    // The swapped address is just for the log lines. The comparisons below use arp_spa as it came
    // in the frame, the same order the bindings hold.
    const uint32_t sip = __builtin_bswap32(ctx->arp_spa);
    uint32_t held = 0;
    bool pass = false;
    // Held until the verdict is reached, because n points into the table and its fields are read
    // further down.
    qk_dhcps_bt_lock(&held);
    qk_dhcps_binding_entry *n = qk_dhcps_binding_node_lookup(&qk_dhcp_bt, ctx->arp_sha, pvlan);
    // Looks for a static binding of this port, VLAN and sender address, without regard to the MAC.
    // As a lambda it runs just on the IP-only paths that need it.
    auto sbt = [&] {
        return qk_dhcps_static_binding_filter_node_lookup(&qk_dhcps_sbt_filter, ctx->src_ltl, pvlan, ctx->arp_spa) == 1;
    };
    if (!n) {
        // Without an entry for the sender's MAC, IP-only mode can still pass the frame through the
        // port's static bindings; IP-MAC mode has nothing left to match and drops it.
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Entry does not exist.\n", fn);
        if (mode == 1) {
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: filter_mode is IP-only. \n", fn);
            pass = sbt();
            if (pass)
                DHCPS_LOG(QKDEBUG_DEBUG, "%s : Source-IP-only filter enabled. Found a match. Continuing the checks.\n",
                          fn);
            else
                DHCPS_LOG(QKDEBUG_DEBUG,
                          "%s : Source-IP-only filter enabled.IP address %d and vlan %u does not match, hence dropping\n",
                          fn, (int)sip, (unsigned)pvlan);
        } else {
            DHCPS_LOG(QKDEBUG_DEBUG, "%s : IP-MAC filter enabled.IP address %d and mac does not match, hence dropping\n",
                      fn, (int)sip);
        }
    } else {
        const qk_dhcps_be_t &b = n->be;
        // where means the right address on the right VLAN and port; full also demands the MAC. A
        // host that moved to another port fails both until its binding follows.
        const bool where = b.ip == ctx->arp_spa && b.vlan == pvlan && b.ltl == ctx->src_ltl;
        const bool full = where && memcmp(b.mac, ctx->arp_sha, 6) == 0;
        if (mode == 0) {
            pass = full;
            if (pass)
                DHCPS_LOG(QKDEBUG_DEBUG, "%s: ARP pak has matching binding entry\n", fn);
            else
                DHCPS_LOG(QKDEBUG_DEBUG,
                          "%s: Filter_mode = IP-MAC. Going to drop the pkt:ipaddr/mac does not match\n", fn);
        } else if (mode == 1) {
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: Filter_mode = IP.\n", fn);
            // Even in IP-only mode a dynamic entry must match fully, MAC included. Other entry
            // types need just address, VLAN and port.
            if (b.type == QK_DHCPS_BE_DYNAMIC && full) {
                DHCPS_LOG(QKDEBUG_DEBUG, "Found a match (ip,mac) in dynamic BT. Continuing other checks\n");
                pass = true;
            } else if (b.type != QK_DHCPS_BE_DYNAMIC && where) {
                DHCPS_LOG(QKDEBUG_DEBUG,
                          "Filter_mode = IP-only.Found a match in Dynamic BT.(static entry). Continuing other checks.\n");
                pass = true;
            } else {
                if (b.type == QK_DHCPS_BE_DYNAMIC)
                    DHCPS_LOG(QKDEBUG_DEBUG, "Filter_mode = IP-only. No match found in dynamic BT.\n");
                DHCPS_LOG(QKDEBUG_DEBUG, "Checking SBT\n");
                pass = sbt();
                if (pass)
                    DHCPS_LOG(QKDEBUG_DEBUG,
                              "%s : Source-IP-only filter enabled. Found a match. Forwarding the packet.\n", fn);
                else
                    DHCPS_LOG(QKDEBUG_DEBUG,
                              "%s : Source-IP-only filter enabled.IP address %d and vlan %u does not match, hence "
                              "dropping\n",
                              fn, (int)sip, (unsigned)pvlan);
            }
        } else {
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: ARP pak has matching binding entry\n", fn);
            pass = true;
        }
    }
    qk_dhcps_bt_unlock(&held);
    return pass;
}

}  // namespace

// Returns 0 to let the frame go on and 1 to drop it, and gathers the reason as bits in arp_result.
// The config lock is held for reading from the policy lookup to the verdict, so one frame is
// judged by one set of switches, and each return after that point has to release it.
int32_t qk_dhcps_verify_arp_pkt(qk_packet_context *ctx)
{
    const char *fn = __func__;
    if (ctx->vlan == 0) {
        DHCPS_LOG(QKDEBUG_PACKET, "%s : Segment packets will be bypassed\n", fn);
        return 0;
    }
    const uint16_t pvlan = qk_dhcps_primary_vlan(ctx->vlan);
    ctx->arp_result = 0;
    qk_read_lock(&qk_dhcps_config_lock);
    const qk_dhcps_policy_table *vt = qk_dhcps_vlan_policy_table_ptr;
    // Must precede the dai_vlan access below, which uses pvlan as its index.
    if (pvlan >= QK_DHCPS_VLAN_SLOTS) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: VLAN policy null, shudnt happen\n", fn);
        qk_read_unlock(&qk_dhcps_config_lock);
        return 0;
    }
    if (!vt->dai_vlan[pvlan].enable) {
        qk_read_unlock(&qk_dhcps_config_lock);
        return 0;
    }
    // The header fields are requested once the VLAN is known to be inspected, and before the ARP
    // fields are read.
    qk_packet_require_fields(ctx, QK_HF_IPV4);
    const uint16_t op = ctx->arp_op;
    DHCPS_LOG(QKDEBUG_DEBUG, "ARP OPCODE %d\n", (int)op);
    DHCPS_LOG(QKDEBUG_DEBUG, "ARP SMAC %x:%x:%x:%x:%x:%x\n", ctx->arp_sha[0], ctx->arp_sha[1], ctx->arp_sha[2],
              ctx->arp_sha[3], ctx->arp_sha[4], ctx->arp_sha[5]);
    DHCPS_LOG(QKDEBUG_DEBUG, "ARP DMAC %x:%x:%x:%x:%x:%x\n", ctx->arp_tha[0], ctx->arp_tha[1], ctx->arp_tha[2],
              ctx->arp_tha[3], ctx->arp_tha[4], ctx->arp_tha[5]);
    {
        const uint8_t *sp = (const uint8_t *)&ctx->arp_spa, *tp = (const uint8_t *)&ctx->arp_tpa;
        DHCPS_LOG(QKDEBUG_DEBUG, "ARP SIP %d.%d.%d.%d\n", sp[0], sp[1], sp[2], sp[3]);
        DHCPS_LOG(QKDEBUG_DEBUG, "ARP DIP %d.%d.%d.%d\n", tp[0], tp[1], tp[2], tp[3]);
    }
    const uint32_t ltl = ctx->src_ltl;
    // Request and reply have separate bits: 0x1 and 0x2 for passed, 0x4 and 0x8 for dropped. Other
    // opcodes contribute neither.
    const uint16_t req = op == 1 ? 0x1 : op == 2 ? 0x2 : 0;
    const uint16_t drop = op == 1 ? 0x4 : op == 2 ? 0x8 : 0;
    if (ltl >= QK_DHCPS_LTLS) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: Intf policy null, shudnt happen\n", fn);
        qk_read_unlock(&qk_dhcps_config_lock);
        return 0;
    }
    uint8_t vsim = 0;
    qk_vsim_is_vsim_port_lltl(ltl, &vsim);
    // Besides ports configured as trusted, port channels, physical, internal and vsim ports skip
    // the checks. Their result is the req bit alone, without the 0x20 that a frame passing the
    // checks gets.
    if (qk_dhcps_port_policy_table_ptr->dai[ltl].trust == 1 || qk_ltl_is_pc(ltl) || qk_ltl_is_physical(ltl) ||
        qk_ltl_is_internal(ltl) || vsim) {
        ctx->arp_result |= req;
        qk_read_unlock(&qk_dhcps_config_lock);
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Ltl %d rxed ARP OP %d: trusted\n", fn, (int)ltl, (int)op);
        return 0;
    }
    const uint32_t sip = __builtin_bswap32(ctx->arp_spa), tip = __builtin_bswap32(ctx->arp_tpa);
    if (op == 1 && sip == 0) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: ltl: %d rxed ARP OP %d: ARP Probe\n", fn, (int)ltl, (int)op);
    } else {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: going to check ARP pkt against binding entry\n", fn);
        if (!binding_passes(ctx, pvlan, vt->filter_mode)) {
            // A request refused here ends with 0x14, a reply with 0x18.
            ctx->arp_result |= 0x10 | drop;
            qk_read_unlock(&qk_dhcps_config_lock);
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: Ltl %d rxed ARP OP %d: invalid dhcp bind\n", fn, (int)ltl, (int)op);
            return 1;
        }
    }
    // Compares the sender MAC inside the ARP body with the source MAC of the Ethernet header. The
    // result again includes the drop bit: 0x44 is 0x40 with 0x4, 0x88 is 0x80 with 0x8.
    if (vt->dai_validate_smac && memcmp(ctx->arp_sha, ctx->sa, 6) != 0) {
        ctx->arp_result |= op == 1 ? 0x44 : op == 2 ? 0x88 : 0;
        qk_read_unlock(&qk_dhcps_config_lock);
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Ltl %d rxed ARP OP %d: invalid srcmac: drop\n", fn, (int)ltl, (int)op);
        return 1;
    }
    // Replies only, because in a request the target MAC is what the sender is asking for and
    // normally does not match the frame's destination.
    if (vt->dai_validate_dmac && op == 2 && memcmp(ctx->arp_tha, ctx->da, 6) != 0) {
        ctx->arp_result |= 0x108;
        qk_read_unlock(&qk_dhcps_config_lock);
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Ltl %d rxed ARP OP %d: invalid destmac: drop\n", fn, (int)ltl, (int)op);
        return 1;
    }
    if (vt->dai_validate_ip) {
        if ((op == 1 && sip == 0) || (op == 2 && tip == 0)) {
            ctx->arp_result |= 0x20 | req;
            qk_read_unlock(&qk_dhcps_config_lock);
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: ltl: %d rxed ARP OP %d: ARP Probes (or Response):forwarding\n", fn,
                      (int)ltl, (int)op);
            return 0;
        }
        if (bad_ip(sip)) {
            ctx->arp_result |= op == 1 ? 0x204 : op == 2 ? 0x408 : 0;
            qk_read_unlock(&qk_dhcps_config_lock);
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: Ltl %d rxed ARP OP %d: invalid sip: drop\n", fn, (int)ltl, (int)op);
            return 1;
        }
        // The target address is checked in replies only. A bad one gives 0x408, the same as a bad
        // sender, so just the log line tells the two apart.
        if (op == 2 && bad_ip(tip)) {
            ctx->arp_result |= 0x408;
            qk_read_unlock(&qk_dhcps_config_lock);
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: Ltl %d rxed ARP OP %d: invalid dip: drop\n", fn, (int)ltl, (int)op);
            return 1;
        }
    }
    // Reached when each enabled check held: 0x21 for a request, 0x22 for a reply, 0x20 for another
    // opcode.
    ctx->arp_result |= 0x20 | req;
    qk_read_unlock(&qk_dhcps_config_lock);
    DHCPS_LOG(QKDEBUG_DEBUG, "%s: Ltl %d rxed ARP OP %d: fwded\n", fn, (int)ltl, (int)op);
    return 0;
}
