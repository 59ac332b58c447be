// The tunnel's packet pipeline: every frame a port received, encapsulated
// towards the supervisor or checked and stripped from it, into the send
// queue of its destination port; and the statistics.
#include <cstring>

#include "pipeline/qk_sched_stats.h"
#include "stun_internal.h"
#include "stun_security.h"

uint64_t stun_protos[STUN_NUM_PROTOCOLS][2][STUN_NUM_STATS];

namespace {

stun_port *stun_find_dst_port_by_attributes(uint32_t direction, uint32_t protocol, uint32_t mode)
{
    int dst = -1;
    if (direction == TO_PEER) {
        if (protocol == STUN_AIPC)
            dst = mode == L3_TUNNEL_TRANSPORT ? STUN_PORT_SOCKET_EXT : STUN_PORT_AIPC_EXT;
        else if (protocol == STUN_INBAND)
            dst = mode == L3_TUNNEL_TRANSPORT ? STUN_PORT_SOCKET_EXT : STUN_PORT_INBD_EXT;
        else if (protocol == STUN_SPAN)
            dst = STUN_PORT_SOCKET_GRE_EXT;
    } else if (direction == FROM_PEER) {
        if (protocol == STUN_AIPC)
            dst = STUN_PORT_AIPC_INT;
        else if (protocol == STUN_INBAND)
            dst = STUN_PORT_INBD_INT;
    }
    if (dst < 0)
        return nullptr;
    QKSTUN_LOG(QKDEBUG_DEBUG, "Destination port is (%s) for direction (%s) protocol (%s) transport=(%s)",
               stun_port_names[dst], direction_string[direction], protocol_string[protocol], stun_transport_name(mode));
    return &stun_ports[dst];
}

int drop(stun_pkt *ctx)
{
    if (ctx->packet) {
        stun_freed_pkts++;
        vmk_PktRelease(ctx->packet);
    }
    memset(ctx, 0, sizeof *ctx);
    return -1;
}

int hand_off(stun_pkt *ctx, stun_port *dst)
{
    stun_count(ctx->protocol, ctx->direction == TO_PEER ? 1 : 0, STUN_STAT_TX);
    QKSTUN_LOG(QKDEBUG_DEBUG, "Sending packet (%p) on port (%s) transport (%s) proto (%s) ", (void *)ctx->packet,
               stun_port_names[dst->index], stun_transport_name(dst->transport), protocol_string[ctx->protocol]);
    if (!dst->tx_queue)
        return drop(ctx);
    if (ctx->protocol == STUN_SPAN && vmk_PktListGetCount(dst->tx_queue) >= STUN_SPAN_QUEUE_MAX) {
        qk_sched_stun_set_drop();
        return drop(ctx);
    }
    if (vmk_PktListAppendPkt(dst->tx_queue, ctx->packet) != VMK_OK)
        return drop(ctx);
    memset(ctx, 0, sizeof *ctx);
    return 0;
}

// Security, transport and tunnel headers of a frame towards the supervisor.
int add_headers(stun_pkt *ctx, stun_port *dst)
{
    if (dst->security_port) {
        ctx->headRoomLen = stun_info.security_headroom;
        if (stun_pull(ctx) != 0)
            return -1;
        if (stun_process_security(ctx) != 0) {
            stun_count(ctx->protocol, 0, STUN_STAT_WRNG_AUTHEN);
            return -1;
        }
        if (stun_push(ctx) != 0)
            return -1;
    }
    if (dst->transport != L2_TUNNEL_TRANSPORT && dst->transport != L3_TUNNEL_TRANSPORT)
        return 0;
    QKSTUN_LOG(QKDEBUG_DEBUG, "Adding Transport Header (%p) headroom (%d)", (void *)ctx->packet, 4);
    ctx->headRoomLen = STUN_TRANSPORT_HDR_LEN;
    if (stun_pull(ctx) != 0 || stun_process_transport(ctx) != 0 || stun_push(ctx) != 0) {
        stun_count(ctx->protocol, 0, STUN_STAT_WRNG_DOMAIN);
        return -1;
    }
    if (dst->transport == L2_TUNNEL_TRANSPORT) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "Adding Ethernet SNAP Header (%p)", (void *)ctx->packet);
        ctx->headRoomLen = STUN_L2_TUNNEL_HDR_LEN;
        if (stun_pull(ctx) != 0 || stun_process_ethernet_snap(ctx) != 0 || stun_push(ctx) != 0) {
            stun_count(ctx->protocol, 0, STUN_STAT_WRNG_PKTS);
            return -1;
        }
    } else {
        QKSTUN_LOG(QKDEBUG_DEBUG, "Adding IP/UDP Header (%p)", (void *)ctx->packet);
        ctx->headRoomLen = STUN_L3_TUNNEL_HDR_LEN;
        if (stun_pull(ctx) != 0 || stun_process_ip(ctx) != 0 || stun_push(ctx) != 0) {
            stun_count(ctx->protocol, 0, STUN_STAT_WRNG_PKTS);
            return -1;
        }
    }
    return 0;
}

int to_peer(stun_pkt *ctx)
{
    stun_count(ctx->protocol, 0, STUN_STAT_RX);
    QKSTUN_LOG(QKDEBUG_DEBUG, "Processing Packet (%p) to peer", (void *)ctx->packet);
    if (ctx->transport == L2_TRANSPORT || ctx->transport == L2_SNAP_TRANSPORT) {
        stun_parse_ethernet(ctx);
        if (ctx->transport == L2_SNAP_TRANSPORT)
            stun_parse_ethernet_snap(ctx);
    }
    stun_port *dst = stun_find_dst_port_by_attributes(TO_PEER, ctx->protocol, ctx->tunnel_mode);
    if (!dst) {
        QKSTUN_LOG(QKDEBUG_ERROR, "Unable to find a destination for the packet");
        stun_count(ctx->protocol, 0, STUN_STAT_WRNG_DOMAIN);
        return drop(ctx);
    }
    if (__atomic_load_n(&stun_info.enable_l3sec, __ATOMIC_RELAXED) &&
        (ctx->protocol == STUN_AIPC || ctx->protocol == STUN_INBAND) && dst->index == STUN_PORT_SOCKET_EXT) {
        if (l3sec_send_process_pkt(ctx, dst) != 0) {
            QKSTUN_LOG(QKDEBUG_DEBUG, "%s: l3sec_send_process_pkt returned error. Dropping pkt.",
                       "stun_process_pkt_rx");
            return drop(ctx);
        }
        return hand_off(ctx, dst);
    }
    if (add_headers(ctx, dst) != 0) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: stun_send_process_pkt returned error. Dropping pkt.", "stun_process_pkt_rx");
        return drop(ctx);
    }
    return hand_off(ctx, dst);
}

int deliver_from_peer(stun_pkt *ctx);

int from_peer(stun_pkt *ctx)
{
    const char *fn = "stun_process_pkt_rx";
    stun_port *port = ctx->port;
    QKSTUN_LOG(QKDEBUG_DEBUG, "Processing Packet from peer (%p)", (void *)ctx->packet);
    if (ctx->transport == L2_TUNNEL_TRANSPORT) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "Removing Ethernet SNAP Header (%p)", (void *)ctx->packet);
        if (stun_process_ethernet_snap(ctx) != 0 || stun_push(ctx) != 0) {
            stun_count(STUN_ANY, 1, STUN_STAT_WRNG_PKTS);
            return drop(ctx);
        }
    } else if (ctx->transport == L3_TUNNEL_TRANSPORT) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "Removing Ethernet Header (%p)", (void *)ctx->packet);
        if (stun_process_ethernet(ctx) != 0 || stun_push(ctx) != 0) {
            stun_count(STUN_ANY, 1, STUN_STAT_WRNG_PKTS);
            return drop(ctx);
        }
        QKSTUN_LOG(QKDEBUG_DEBUG, "Remove IP/UDP Header (%p)", (void *)ctx->packet);
        if (stun_process_ip(ctx) != 0 || stun_push(ctx) != 0) {
            stun_count(STUN_ANY, 1, STUN_STAT_WRNG_PKTS);
            return drop(ctx);
        }
    } else {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: FROM_PEER doing nothing", fn);
    }
    int pre = is_recv_pre_pellam(ctx);
    if (pre < 0) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "l3s validation failed. Dropping pkt.");
        return drop(ctx);
    }
    if (pre != 1) {
        int rc = l3sec_recv_process_pkt(ctx);
        if (rc != 0) {
            QKSTUN_LOG(QKDEBUG_DEBUG, "l3sec_recv_process_pkt ret'd %d", rc);
            return drop(ctx);
        }
        // A key-push answer ends here: its content is not read.
        if (ctx->protocol == STUN_GCM)
            return drop(ctx);
        return deliver_from_peer(ctx);
    }
    if (ctx->transport == L2_TUNNEL_TRANSPORT || ctx->transport == L3_TUNNEL_TRANSPORT) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "Removing Transport Header (%p)", (void *)ctx->packet);
        if (stun_process_transport(ctx) != 0) {
            stun_count(STUN_ANY, 1, STUN_STAT_WRNG_DOMAIN);
            return drop(ctx);
        }
        stun_count(ctx->protocol, 1, STUN_STAT_RX);
        if (stun_push(ctx) != 0)
            return drop(ctx);
        if (port->index == STUN_PORT_AIPC_EXT && ctx->protocol != STUN_AIPC && ctx->protocol != STUN_FTP &&
            ctx->protocol != STUN_HA_HB_1) {
            QKSTUN_LOG(QKDEBUG_DEBUG, "DROP : Non AIPC packet received on AIPC interface");
            stun_count(ctx->protocol, 1, STUN_STAT_WRNG_PKTS);
            return drop(ctx);
        }
        if (port->index == STUN_PORT_INBD_EXT && ctx->protocol != STUN_INBAND) {
            QKSTUN_LOG(QKDEBUG_DEBUG, "DROP : Non INBAND packet received on INBAND interface");
            stun_count(ctx->protocol, 1, STUN_STAT_WRNG_PKTS);
            return drop(ctx);
        }
    }
    // While the security layer is off (answer 2 without a header), a
    // security port takes plain payloads and refuses encrypted ones, which
    // it cannot open.
    bool layer_on = stun_security_on();
    if (ctx->payload == STUN_PAYLOAD_ENCRYPTED) {
        if (!port->security_port || !layer_on) {
            QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Isec message recv'd on non-Isec port %d.", fn, (int)port->index);
            return drop(ctx);
        }
        QKSTUN_LOG(QKDEBUG_DEBUG, "Removing Security Header (%p)", (void *)ctx->packet);
        if (stun_process_security(ctx) != 0) {
            stun_count(ctx->protocol, 1, STUN_STAT_WRNG_AUTHEN);
            return drop(ctx);
        }
        if (stun_push(ctx) != 0)
            return drop(ctx);
    } else if (port->security_port && layer_on) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Non-Isec message recv'd on Isec port %d.", fn, (int)port->index);
        return drop(ctx);
    }
    return deliver_from_peer(ctx);
}

// The inner frame of a frame from the supervisor, its headers gone, to the
// internal port of its protocol.
int deliver_from_peer(stun_pkt *ctx)
{
    const char *fn = "stun_process_pkt_rx";
    if (ctx->transport == L3_TUNNEL_TRANSPORT) {
        // The inner frame is checked, not stripped.
        stun_pkt inner = *ctx;
        if (stun_process_ethernet_snap(&inner) != 0) {
            stun_count(ctx->protocol, 1, STUN_STAT_WRNG_PKTS);
            return drop(ctx);
        }
        ctx->frame = inner.frame;
    }
    stun_port *dst = stun_find_dst_port_by_attributes(FROM_PEER, ctx->protocol, ctx->tunnel_mode);
    if (!dst) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: stun_dst_port is NULL.", fn);
        stun_count(ctx->protocol, 0, STUN_STAT_OTHER_DROPS);
        return drop(ctx);
    }
    return hand_off(ctx, dst);
}

}  // namespace

void stun_init_stats(void)
{
    memset(stun_protos, 0, sizeof stun_protos);
}

void stun_count(uint32_t protocol, uint32_t side, uint32_t counter)
{
    if (protocol < STUN_NUM_PROTOCOLS && side < 2 && counter < STUN_NUM_STATS)
        __atomic_fetch_add(&stun_protos[protocol][side][counter], 1, __ATOMIC_RELAXED);
}

int stun_process_security(stun_pkt *ctx)
{
    uint32_t rc = stun_security_process(ctx);
    QKSTUN_LOG(QKDEBUG_DEBUG, "%s : headroom(%d)", "stun_process_security", (int)ctx->headRoomLen);
    switch (rc) {
    case 1:
        ctx->payload = ctx->direction == TO_PEER ? STUN_PAYLOAD_ENCRYPTED : STUN_PAYLOAD_RAW;
        return 0;
    case 2:
        return 0;
    case 3:
        return -1;
    default:
        QKSTUN_LOG(QKDEBUG_WARNING, "%s: Unknown return code from isec: %d", "stun_process_security", (int)rc);
        return -1;
    }
}

int stun_process_pkt_rx(stun_pkt *ctx)
{
    const char *fn = "stun_process_pkt_rx";
    if (!ctx->port) {
        stun_count(STUN_ANY, 0, STUN_STAT_OTHER_DROPS);
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s : stun_port is NULL, dropping packet", fn);
        return drop(ctx);
    }
    if (ctx->protocol >= STUN_NUM_PROTOCOLS) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Bad protocol value %d", fn, (int)ctx->protocol);
        return drop(ctx);
    }
    if (ctx->direction > FROM_PEER) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Bad direction value %d", fn, (int)ctx->direction);
        return drop(ctx);
    }
    uint32_t index = ctx->port->index;
    if (ctx->tunnel_mode == L3_TUNNEL_TRANSPORT) {
        if (index == STUN_PORT_AIPC_EXT || index == STUN_PORT_INBD_EXT)
            return drop(ctx);
    } else if (ctx->transport == L3_TUNNEL_TRANSPORT && ctx->protocol != STUN_SPAN) {
        return drop(ctx);
    }
    QKSTUN_LOG(QKDEBUG_DEBUG, "Found packet (%p) Protocol (%s) Transport (%s) Direction (%s) Mode (%s)",
               (void *)ctx->packet, protocol_string[ctx->protocol], stun_transport_name(ctx->transport),
               direction_string[ctx->direction], stun_transport_name(ctx->tunnel_mode));
    if (ctx->direction == TO_PEER && ctx->protocol == STUN_SPAN) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "Processing ERSPAN Packet (%p)", (void *)ctx->packet);
        if (stun_process_ip(ctx) != 0) {
            stun_count(STUN_SPAN, 0, STUN_STAT_OTHER_DROPS);
            return drop(ctx);
        }
        stun_port *dst = stun_find_dst_port_by_attributes(TO_PEER, STUN_SPAN, ctx->tunnel_mode);
        return dst ? hand_off(ctx, dst) : drop(ctx);
    }
    if (ctx->direction == TO_PEER)
        return to_peer(ctx);
    return from_peer(ctx);
}
