// DHCP message validation of stage 8: server messages only from trusted
// ports, client messages flooded only to trusted ports, the client MAC
// verified, DHCPACK marked for binding learning at egress, the binding of a
// client that releases, declines or is refused its address removed, relay
// marks, option 82 added to requests and stripped from replies.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "dhcp/qk_arp.h"
#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "dhcp/qk_ipdb.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_port_stage_inline.h"
#include "porttable/qk_port_entry.h"
#include "qk_addr.h"
#include "service/qk_service.h"

namespace {

// Validates in two passes, first by BOOTP direction and then by message type. qk_dhcps_snoop_pkt
// lets only a message with readable fields through to qk_dhcps_validate_dhcp_pkt, where 0 means
// forward and -1 means drop. The reasons are left as bits in dhcp_result, which the list function
// of stage 8 turns into counters. Work for later stages is handed on through stage_mask and
// relay_flags. The relay configuration is read under the config lock and the bindings under the
// binding lock, and the two are not held together here.
enum : uint8_t {
    DHCPDISCOVER = 1,
    DHCPOFFER = 2,
    DHCPREQUEST = 3,
    DHCPDECLINE = 4,
    DHCPACK = 5,
    DHCPNAK = 6,
    DHCPRELEASE = 7,
    DHCPINFORM = 8,
};

// Relay agents discard a request that has passed more of them (RFC 1542).
constexpr uint8_t MAX_HOPS = 16;

// Option 82 added to a request: 0, or -1 with the drop counted when its
// options run past the message or it brings an option 82 of its own.
int32_t add_opt82(qk_packet_context *ctx)
{
    switch (qk_dhcps_add_opt82_one_pkt(ctx)) {
    case QK_DHCPS_OPT82_OK:
        return 0;
    case QK_DHCPS_OPT82_CLIENT:
        // 0x24 is 0x04 with 0x20, so the drop raises counter 2, shared by the other drops, and
        // counter 5 for this reason.
        ctx->dhcp_result |= 0x24;
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: request with its own option 82 on an untrusted port, dropping it\n",
                  "qk_dhcps_validate_dhcp_pkt");
        return -1;
    // Any other result, not just a known error, ends in a drop, so a request is not forwarded with
    // the option half handled.
    default:
        ctx->dhcp_result |= 0x84;
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: options run past the message, dropping it\n", "qk_dhcps_validate_dhcp_pkt");
        return -1;
    }
}

// Redirects the frame from the Layer 2 stage to Decision DHCP, where the headers are rewritten.
// The caller must also set relay_flags, as that stage passes a frame without them unchanged.
void mark_relay(qk_packet_context *ctx)
{
    ctx->stage_mask &= ~(1ull << QK_STAGE_LAYER2);
    ctx->stage_mask |= 1ull << QK_STAGE_DECISION_DHCP;
    qk_arp_overlay_ops.disable_stages(ctx);
    ctx->modified = 1;
}

// DECLINE, RELEASE and NAK: the client's binding removed.
int32_t release(qk_packet_context *ctx, uint16_t pvlan)
{
    const char *fn = "qk_dhcps_validate_dhcp_pkt";
    const uint8_t type = ctx->dhcp_msg_type;
    DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCPRELEASE or DHCPDECLINE or DHCPNAK msg on vlan %d intf 0x%x\n", fn, (int)pvlan,
              ctx->src_ltl);
    if (type != DHCPNAK)
        ctx->dhcp_pkt_valid |= 0x2;
    uint32_t held = 0;
    qk_dhcps_bt_lock(&held);
    // Bindings are keyed by client MAC and primary VLAN, so a client on a secondary VLAN is found
    // under its primary.
    qk_dhcps_binding_entry *n = qk_dhcps_binding_node_lookup(&qk_dhcp_bt, ctx->dhcp_chaddr, pvlan);
    // With no binding there is nothing to remove. A refusal from the server is still forwarded to
    // the client, while a release or decline is dropped.
    if (!n) {
        qk_dhcps_bt_unlock(&held);
        if (type == DHCPNAK) {
            ctx->dhcp_result |= 0x02;
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCPNAK pak rxed, no binding entry\n", fn);
            return 0;
        }
        ctx->dhcp_result |= 0x04;
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCPRELEASE or DHCPDECLINE pak rxed with no binding entry dropping the pak\n",
                  fn);
        return -1;
    }
    if (type == DHCPNAK && ctx->dhcp_yiaddr != n->be.ip) {
        qk_dhcps_bt_unlock(&held);
        ctx->dhcp_result |= 0x02;
        DHCPS_LOG(QKDEBUG_DEBUG,
                  "%s: DHCPNAK with invalid client IP, hence not deleting binding entry, although message is "
                  "forwarded\n",
                  fn);
        return 0;
    }
    if (type != DHCPNAK && (ctx->src_ltl != n->be.ltl || ctx->dhcp_ciaddr != n->be.ip)) {
        qk_dhcps_bt_unlock(&held);
        ctx->dhcp_result |= 0x04;
        DHCPS_LOG(QKDEBUG_DEBUG,
                  "%s: DHCPRELEASE or DHCPDECLINE pak rxed on wrong port or with wrong client IP addr, hence "
                  "dropping the pak\n",
                  fn);
        return -1;
    }
    // Filled from the binding while the lock is held and before the removal, because n must not be
    // used after either has ended.
    qk_ipdb_entry e{};
    e.ip = __builtin_bswap32(n->be.ip);
    e.ltl = n->be.ltl;
    e.bd = qk_dhcps_vlan_bd(pvlan);
    memcpy(e.mac, ctx->dhcp_chaddr, 6);
    e.reason = QK_IPDB_REASON_DHCPS;
    if (qk_dhcps_binding_entry_remove(&qk_dhcp_bt, ctx->dhcp_chaddr, pvlan, QK_DHCPS_BE_DYNAMIC, 1) == 0)
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Entry deleted for DHCPRELEASE or DHCPDECLINE or DHCPNAK mesg \n", fn);
    qk_dhcps_bt_unlock(&held);
    DHCPS_LOG(QKDEBUG_DEBUG, "Unlearning IP through DHCP snooping \n");
    DHCPS_LOG(QKDEBUG_DEBUG, "%s: Unlearn ltl %d ip %x bd %d\n", fn, (int)e.ltl, e.ip, (int)e.bd);
    // Called after the binding lock is released, the same order as for the agent's binding
    // changes.
    qk_ipdb_unlearn_ip(&e);
    ctx->modified = 1;
    ctx->dhcp_result |= 0x02;
    return 0;
}

}  // namespace

int32_t qk_dhcps_snoop_pkt(qk_packet_context *ctx)
{
    qk_packet_require_fields(ctx, QK_HF_PAYLOAD_0);
    DHCPS_LOG(QKDEBUG_DEBUG, "%s pak->dhcp_pkt_valid %d\n", __func__, (int)ctx->dhcp_pkt_valid);
    // Bit 0x1 says that the DHCP fields could be read; without it the opcode, type and addresses
    // tested later have no meaning.
    if (!(ctx->dhcp_pkt_valid & 0x1)) {
        ctx->dhcp_result |= 0x84;
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCP packet not valid, dropping it\n", __func__);
        return -1;
    }
    return qk_dhcps_validate_dhcp_pkt(ctx);
}

int32_t qk_dhcps_validate_dhcp_pkt(qk_packet_context *ctx)
{
    const char *fn = __func__;
    if (ctx->vlan == 0) {
        DHCPS_LOG(QKDEBUG_PACKET, "%s : Segmentation packet should not enter here\n", fn);
        return -1;
    }
    const uint16_t pvlan = qk_dhcps_primary_vlan(ctx->vlan);
    const uint32_t ltl = ctx->src_ltl;
    qk_port_entry_t *e = ltl < QK_DHCPS_LTLS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    // The flags and the helper address come from the port entry, so a frame without one is dropped
    // rather than judged by defaults. 0x44 raises counters 2 and 6.
    if (!e) {
        ctx->dhcp_result |= 0x44;
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: Port entry null, shudnt happen\n", fn);
        return -1;
    }
    qk_packet_require_fields(ctx, QK_HF_PAYLOAD_0);
    const qk_dhcps_policy_table *vt = qk_dhcps_vlan_policy_table_ptr;
    uint8_t vsim = 0;
    qk_vsim_is_vsim_port_lltl(ltl, &vsim);
    const uint8_t flags = qk_port_ld(e->dhcps_flags);
    // These port kinds are trusted by what they are, without the flag, which matches
    // qk_dhcps_is_port_untrusted.
    const bool special = qk_ltl_is_pc(ltl) || qk_ltl_is_physical(ltl) || vsim;
    const bool trusted = special || (flags & QK_DHCPS_PORT_TRUSTED);
    // Decides the path of a request: a port with this set is relayed to its helper address, others
    // are switched within their VLAN.
    const bool is_l3 = qk_port_ld(e->lisp_enabled) != 0;
    const uint8_t global_opt82 = vt->global_opt82, relay_opt82 = vt->relay_opt82;
    DHCPS_LOG(QKDEBUG_DEBUG, "%s: global_opt_82 is set to be %d\n", fn, (int)global_opt82);

    if (ctx->dhcp_op == 1) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Rxed bootrequest. is_l3 = %d \n", fn, (int)is_l3);
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: LTL = %d \n", fn, (int)ltl);
        // Leaves before option 82, the MAC check and the checks by type, so a release from a
        // trusted layer-2 port does not touch the bindings. A layer-3 port goes on even when
        // trusted, as its requests still have to be relayed.
        if (!is_l3 && trusted) {
            ctx->dhcp_result |= 0x02;
            ctx->dhcp_pkt_valid |= 0x2;
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCP req packet and the intf %d is trusted, no further processing by DHCPS\n",
                      fn, (int)ltl);
            return 0;
        }
        if (!is_l3) {
            if (global_opt82) {
                DHCPS_LOG(QKDEBUG_DEBUG, "%s: L2 packet on an untrusted port with global option 82 set\n", fn);
                if (add_opt82(ctx) != 0)
                    return -1;
            }
        } else {
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: Entered bootrequest on L3.\n", fn);
            if (!(flags & QK_DHCPS_PORT_RELAY_HELPER)) {
                ctx->dhcp_result |= 0x04;
                DHCPS_LOG(QKDEBUG_DEBUG,
                          "%s: DHCP requests not allowed on lisp port %d, with no relay addr. drop the pkt\n", fn,
                          (int)ltl);
                return -1;
            }
            // The hop count is byte 3 of the BOOTP message, which follows the 8-byte UDP header. A
            // request with 16 hops still passes and leaves the relay with 17; one that arrives
            // with 17 is dropped.
            if (!ctx->h.raw || ctx->h.raw[8 + 3] > MAX_HOPS) {
                ctx->dhcp_result |= 0x84;
                DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCP request past %d relay hops, dropping it\n", fn, (int)MAX_HOPS);
                return -1;
            }
            // Held over the address check and the ARP lookup together, since qk_dhcps_arp_resolve
            // reads relay_agent_cfg without taking the lock itself.
            qk_read_lock(&qk_dhcps_config_lock);
            // Address 0 means that no relay agent is configured, the state
            // qk_dhcps_relay_config_init leaves.
            if (relay_agent_cfg.ip == 0) {
                qk_read_unlock(&qk_dhcps_config_lock);
                ctx->dhcp_result |= 0x04;
                DHCPS_LOG(QKDEBUG_DEBUG,
                          "%s: DHCP requests not allowed on lisp port %d, with no relay agent config. drop the pkt\n",
                          fn, (int)ltl);
                return -1;
            }
            // The next hop's MAC is stored in the context for the encapsulation in Decision DHCP.
            // If it cannot be resolved the request is dropped, not queued, and the client has to
            // send it again.
            if (!qk_dhcps_arp_resolve(qk_port_ld(e->dhcps_word), ctx->relay_next_hop_mac)) {
                qk_read_unlock(&qk_dhcps_config_lock);
                return -1;
            }
            const uint16_t rvlan = relay_agent_cfg.vlan;
            qk_read_unlock(&qk_dhcps_config_lock);
            // The relay VLAN's domain, not a domain of the VLAN's number.
            ctx->dest_ltl = qk_dhcps_mac_dest_ltl(qk_dhcps_vlan_bd(rvlan), ctx->relay_next_hop_mac);
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: Dest ltl changed to %d\n", fn, (int)ctx->dest_ltl);
            mark_relay(ctx);
            // Decision DHCP compares for exactly 1, so the value is assigned and not added to
            // other bits.
            ctx->relay_flags = 1;
            if (relay_opt82 && add_opt82(ctx) != 0)
                return -1;
        }
    } else if (ctx->dhcp_op == 2) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Rxed bootreply. is_l3 = %d \n", fn, (int)is_l3);
        // A server's answer from an untrusted veth is dropped before any relay or binding work.
        // 0x0c raises counters 2 and 3.
        if (qk_ltl_is_veth(ltl) && !trusted) {
            ctx->dhcp_result |= 0x0c;
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCP respones not allowed on untrusted port %d, drop the pkt\n", fn,
                      (int)ltl);
            return -1;
        }
        // The addresses are formatted only when the debug level will print them, which spares each
        // reply the work.
        if (QK_LOG_FLAGS(qk_debug_print_qkdhcps) & QKDEBUG_DEBUG) {
            char da[16], sa[16];
            snprintf_ip_address(da, sizeof da, __builtin_bswap32(ctx->ip_da));
            snprintf_ip_address(sa, sizeof sa, __builtin_bswap32(ctx->ip_sa));
            DHCPS_LOG(QKDEBUG_DEBUG, "%s :Orig dest IP %s Orig src IP %s src port %d  dest port %d\n", fn, da, sa,
                      (int)ctx->l4_sport, (int)ctx->l4_dport);
        }
        qk_read_lock(&qk_dhcps_config_lock);
        const uint32_t relay_ip = relay_agent_cfg.ip;
        // The two fields differ in byte order: ip_da compares directly with the configured
        // address, dhcp_giaddr only after a swap. Either match marks the reply for the relay, and
        // a relay address of 0 matches nothing.
        if (relay_ip != 0 && (ctx->ip_da == relay_ip || ctx->dhcp_giaddr == __builtin_bswap32(relay_ip))) {
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: Entered bootreply on L3.\n", fn);
            // qk_ingress_dhcps has cleared the flags, so this gives exactly 2, the value Decision
            // DHCP tests for.
            ctx->relay_flags |= 2;
            mark_relay(ctx);
        }
        qk_read_unlock(&qk_dhcps_config_lock);
    }

    // Compares the client MAC inside the message with the frame's source MAC. Replies are left
    // out, since their source is the server or a router and not the client.
    if (vt->verify_mac && ctx->dhcp_op == 1 && memcmp(ctx->dhcp_chaddr, ctx->sa, 6) != 0) {
        ctx->dhcp_result |= 0x14;
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Mac addr verification failed, dropping the packet\n", fn);
        return -1;
    }
    // Server replies reach the client without option 82: the relay agent's
    // information names the switch's port. A reply whose option cannot be
    // taken out goes on as received.
    const uint8_t type = ctx->dhcp_msg_type;
    // The removal itself happens in the last part of this condition, so it runs only for replies
    // of these three types. It must stay ahead of the switch, where a DHCPNAK returns early.
    if (ctx->dhcp_op == 2 && (type == DHCPOFFER || type == DHCPACK || type == DHCPNAK) &&
        qk_dhcps_remove_opt82_one_pkt(ctx) != QK_DHCPS_OPT82_OK)
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_OPT82_DECAP_FAIL %s: failure in opt 82 decap routine\n", fn);
    switch (type) {
    case DHCPINFORM:
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Rxed dhcp inform.\n", fn);
        break;
    case DHCPDISCOVER:
        // A client that is still looking for a server has no address to state, so ciaddr must be 0
        // in a DHCPDISCOVER.
        if (ctx->dhcp_ciaddr != 0) {
            ctx->dhcp_result |= 0x84;
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCPDISCOVER pak with non-zero ciaddr, dropping the pak\n", fn);
            return -1;
        }
        ctx->dhcp_pkt_valid |= 0x2;
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCPDISCOVER msg on vlan %d intf 0x%x\n", fn, (int)ctx->vlan, ltl);
        break;
    case DHCPACK:
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCPACK rxd, setting egress state\n", fn);
        // Nothing is learned yet; the bit makes the frame pass Egress DHCP, where qk_egress_dhcps
        // is registered.
        ctx->stage_mask |= 1ull << QK_STAGE_EGRESS_DHCP;
        ctx->modified = 1;
        break;
    case DHCPDECLINE:
    case DHCPRELEASE:
    case DHCPNAK:
        // Returns directly because release() sets its own result bits; falling through would mark
        // a dropped message as forwarded as well.
        return release(ctx, pvlan);
    case DHCPOFFER:
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCPOFFER msg - nothing to do\n", fn);
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: DHCPOFFER msg on vlan %d intf 0x%x\n", fn, (int)ctx->vlan, ltl);
        break;
    // A DHCPREQUEST or an unknown type needs no step of its own and is forwarded.
    default:
        break;
    }
    // Counter 2 belongs to drops and counter 1, fed by this bit, to messages that passed.
    ctx->dhcp_result |= 0x02;
    DHCPS_LOG(QKDEBUG_DEBUG, "%s: Exiting \n", fn);
    return 0;
}
