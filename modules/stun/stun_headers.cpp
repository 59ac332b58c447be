// The tunnel's wire formats: the transport header, the layer-2 tunnel
// header (Ethernet with LLC/SNAP), the layer-3 tunnel header (IPv4/UDP),
// the outer Ethernet header of a layer-3 frame and the ERSPAN source
// address. Writers run on TO_PEER frames after room was made in front;
// readers check FROM_PEER frames and leave the length to strip.
#include <cstring>

#include <hsw/qk_orvalis.h>

#include "stun_internal.h"
#include "qk_byteorder.h"

namespace {

// Addresses are kept in network order in memory.
inline uint32_t addr_at(const uint8_t *p)
{
    // Copied bytewise because an address inside a frame need not be aligned. The byte order is
    // left alone.
    uint32_t a;
    memcpy(&a, p, 4);
    return a;
}
inline uint32_t host_order(uint32_t a)
{
    // Used for log output; comparisons work on the network-order values directly.
    return __builtin_bswap32(a);
}

// The LLC bytes AA AA 03 announce a SNAP header; the three OUI bytes follow, highest first. The
// two-byte protocol id that completes the header is handled separately.
const uint8_t stun_llc_snap[6] = {0xAA, 0xAA, 0x03, (uint8_t)(ORVALIS_OUI >> 16), (uint8_t)(ORVALIS_OUI >> 8),
                                  (uint8_t)ORVALIS_OUI};

// Makes the first n bytes readable and refreshes ctx->frame, as the pull may move the mapping.
// Frames shorter than n fail before the packet is touched. Pointers taken from ctx->frame earlier
// must be taken again afterwards.
bool mapped(stun_pkt *ctx, uint32_t n)
{
    if (ctx->length < n || vmk_PktPullHdrIntoMappedSpace(ctx->packet, n) != VMK_OK)
        return false;
    ctx->frame = vmk_PktFrameMappedPointerGet(ctx->packet);
    return true;
}

}  // namespace

// The log lines index these tables with the numeric values, so the order of the strings must
// follow the order of the constants.
const char *const protocol_string[STUN_NUM_PROTOCOLS] = {
    "STUN_AIPC", "STUN_INBAND", "STUN_SPAN", "STUN_FTP", "STUN_HA_HB_1",
    "STUN_HA_HB_2", "STUN_ANY", "STUN_BEACON", "STUN_GCM",
};
const char *const payload_string[2] = {"STUN_PAYLOAD_RAW", "STUN_PAYLOAD_ENCRYPTED"};
const char *const source_string[2] = {"FROM_DP", "FROM_CP"};
const char *const direction_string[2] = {"TO_PEER", "FROM_PEER"};
const char *const transport_string[5] = {"L2_TRANSPORT", "L2_SNAP_TRANSPORT", "L2_TUNNEL_TRANSPORT",
                                         "L3_TUNNEL_TRANSPORT", "RAW_TRANSPORT"};
// The extra last entry names the invalid port, which is why the table is one longer than the
// number of ports.
const char *const stun_port_names[QK_STUN_NUM_PORTS + 1] = {
    "STUN_PORT_AIPC_INT", "STUN_PORT_AIPC_EXT", "STUN_PORT_INBD_INT",       "STUN_PORT_INBD_EXT",
    "STUN_PORT_SPAN_INT", "STUN_PORT_SOCKET_GRE_EXT", "STUN_PORT_SOCKET_EXT", "STUN_PORT_INVALID",
};

const char *stun_transport_name(uint32_t transport)
{
    return transport < 5 ? transport_string[transport] : "UNKNOWN";
}

void stun_pkt_init(stun_pkt *ctx, vmk_PktHandle *pkt)
{
    // Zeroing matters to later steps: headRoomLen 0 makes a pull or push do nothing, and a zero
    // type in eth_hdr means no Ethernet header was saved. With a null packet the length stays 0,
    // so mapped refuses it.
    memset(ctx, 0, sizeof *ctx);
    ctx->packet = pkt;
    if (pkt) {
        ctx->frame = vmk_PktFrameMappedPointerGet(pkt);
        ctx->length = vmk_PktFrameLenGet(pkt);
    }
}

int stun_pull(stun_pkt *ctx)
{
    if (ctx->headRoomLen == 0)
        return 0;
    // Strips the header whose length the last reader left in headRoomLen. The field itself is
    // kept.
    if (vmk_PktPullHeadroom(ctx->packet, (uint16_t)ctx->headRoomLen) != VMK_OK)
        return -1;
    // The start and the length of the frame have both changed, so the cached copies are read
    // again.
    ctx->frame = vmk_PktFrameMappedPointerGet(ctx->packet);
    ctx->length = vmk_PktFrameLenGet(ctx->packet);
    return 0;
}

int stun_push(stun_pkt *ctx)
{
    if (ctx->headRoomLen == 0)
        return 0;
    // Here headRoomLen is the room wanted in front of the frame. It is cleared once the room
    // exists, and the header writers then fill the new bytes at ctx->frame.
    if (vmk_PktPushHeadroom(ctx->packet, (uint16_t)ctx->headRoomLen) != VMK_OK)
        return -1;
    ctx->frame = vmk_PktFrameMappedPointerGet(ctx->packet);
    ctx->length = vmk_PktFrameLenGet(ctx->packet);
    ctx->headRoomLen = 0;
    return 0;
}

int stun_process_transport(stun_pkt *ctx)
{
    if (ctx->direction == TO_PEER) {
        ctx->source = FROM_DP;
        if (ctx->protocol > STUN_GCM) {
            QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Bad protocol value %d", "stun_process_transport", (int)ctx->protocol);
            return -1;
        }
        uint32_t domain = __atomic_load_n(&stun_info.domain_id, __ATOMIC_RELAXED);
        // Four bytes: protocol, source bit and payload type, then the domain id with its low byte
        // first. Domain 0x1234 goes out as 34 12. Masking with 0x7F leaves the top bit clear,
        // which is the source bit the reader tests.
        ctx->frame[0] = (uint8_t)ctx->protocol;
        ctx->frame[1] = (uint8_t)(ctx->payload & 0x7F);
        ctx->frame[2] = (uint8_t)domain;
        ctx->frame[3] = (uint8_t)(domain >> 8);
        ctx->headRoomLen = 0;
        return 0;
    }
    // Any other direction counts as success and leaves the context unchanged.
    if (ctx->direction != FROM_PEER)
        return 0;
    if (!mapped(ctx, STUN_TRANSPORT_HDR_LEN))
        return -1;
    const uint8_t *h = ctx->frame;
    uint32_t domain = (uint32_t)h[2] | (uint32_t)h[3] << 8;
    uint32_t own = __atomic_load_n(&stun_info.domain_id, __ATOMIC_RELAXED);
    if (domain != own) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Dropping packet with wrong domain id, received (%d), expected (%d)",
                   "stun_process_transport", (int)domain, (int)own);
        return -1;
    }
    uint32_t protocol = h[0], source = h[1] >> 7, payload = h[1] & 0x7F;
    // The accepted set is narrower than what the writer may send: only frames from the control
    // side, with a protocol up to STUN_INBAND. Checking first also keeps the string lookups in the
    // log line below within their tables.
    if (source != FROM_CP || payload > STUN_PAYLOAD_ENCRYPTED || protocol > STUN_INBAND) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Bad protocol/src/payload value 0x%x,%x,%x", "stun_process_transport",
                   protocol, source, payload);
        return -1;
    }
    ctx->protocol = protocol;
    ctx->source = source;
    ctx->payload = payload;
    // Only the length is recorded; the header remains in the frame until stun_pull removes it.
    ctx->headRoomLen = STUN_TRANSPORT_HDR_LEN;
    QKSTUN_LOG(QKDEBUG_DEBUG, "THdr : domainId (%d) source (%s) payload (%s) protocol (%s)", (int)domain,
               source_string[source], payload_string[payload], protocol_string[protocol]);
    return 0;
}

int stun_process_ethernet_snap(stun_pkt *ctx)
{
    if (ctx->direction == TO_PEER) {
        // stun_parse_ethernet has to save the inner header before room is pushed. A type of 0
        // shows that this did not happen or that the frame was too short.
        if (qk_get_be16(ctx->eth_hdr + 12) == 0) {
            QKSTUN_LOG(QKDEBUG_WARNING, "Dropped : Ethernet Header not present");
            return -1;
        }
        uint8_t *h = ctx->frame;
        memcpy(h, ctx->eth_hdr, 12);
        // In an LLC frame this field is a length that excludes the Ethernet header. With the new
        // headers included, a 122-byte frame gets 108.
        qk_put_be16(h + 12, (uint16_t)(ctx->length - STUN_ETH_HDR_LEN));
        memcpy(h + 14, stun_llc_snap, 6);
        qk_put_be16(h + 20, STUN_SNAP_PID_TUNNEL);
        ctx->headRoomLen = 0;
        return 0;
    }
    if (ctx->direction != FROM_PEER)
        return 0;
    if (!mapped(ctx, STUN_L2_TUNNEL_HDR_LEN))
        return -1;
    const uint8_t *h = ctx->frame;
    uint16_t type = qk_get_be16(h + 12);
    // From 0x0600 up the field is an EtherType, so no LLC header follows: 0x0800 is dropped, while
    // 0x05DC (1500) is taken as a length.
    if (type >= 0x0600) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Bad ethertype 0x%x", "stun_process_ethernet_snap", type);
        return -1;
    }
    if (memcmp(h + 14, stun_llc_snap, 6) != 0) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Bad SNAP header 0x%x:%x:%x:%x:%x:%x", "stun_process_ethernet_snap", h[14],
                   h[15], h[16], h[17], h[18], h[19]);
        return -1;
    }
    uint16_t pid = qk_get_be16(h + 20);
    // In layer-3 mode the protocol id names the kind of traffic, AIPC or inband; in the other
    // modes only the tunnel's own id is accepted.
    if (ctx->tunnel_mode == L3_TUNNEL_TRANSPORT) {
        if (pid != STUN_SNAP_PID_AIPC && pid != STUN_SNAP_PID_INBAND) {
            QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Bad SNAP type 0x%x. tunnelMode: %d expected etherType: 0x%x or 0x%x",
                       "stun_process_ethernet_snap", pid, (int)ctx->tunnel_mode, STUN_SNAP_PID_AIPC,
                       STUN_SNAP_PID_INBAND);
            return -1;
        }
    } else if (pid != STUN_SNAP_PID_TUNNEL) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Bad SNAP type 0x%x. tunnelMode: %d expected etherType: 0x%x",
                   "stun_process_ethernet_snap", pid, (int)ctx->tunnel_mode, STUN_SNAP_PID_TUNNEL);
        return -1;
    }
    // Saved in the context because stripping removes them from the frame.
    memcpy(ctx->eth_hdr, h, 14);
    memcpy(ctx->snap_hdr, h + 14, 8);
    ctx->headRoomLen = STUN_L2_TUNNEL_HDR_LEN;
    return 0;
}

int stun_process_ethernet(stun_pkt *ctx)
{
    if (ctx->direction != FROM_PEER)
        return 0;
    if (!mapped(ctx, STUN_ETH_HDR_LEN))
        return -1;
    uint16_t type = qk_get_be16(ctx->frame + 12);
    // The opposite test to the SNAP reader's: a length here means the frame is not plain Ethernet.
    if (type < 0x0600) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Bad ethertype 0x%x", "stun_process_ethernet", type);
        return -1;
    }
    memcpy(ctx->eth_hdr, ctx->frame, 14);
    // Clears what an earlier SNAP parse may have left, so that it is not mistaken for this frame's
    // header.
    memset(ctx->snap_hdr, 0, sizeof ctx->snap_hdr);
    ctx->headRoomLen = STUN_ETH_HDR_LEN;
    return 0;
}

int stun_process_ip(stun_pkt *ctx)
{
    // Read once, so one frame is handled with a single address even if the timer changes it
    // meanwhile.
    uint32_t self = __atomic_load_n(&stun_info.dp_ip_addr, __ATOMIC_RELAXED);
    if (ctx->direction == TO_PEER) {
        if (self == 0) {
            QKSTUN_LOG(QKDEBUG_WARNING, "Dropped : DP IP address (0x%x) not set", self);
            return -1;
        }
        // A SPAN frame already starts with its IP header; only the source address at offset 12 is
        // filled in.
        if (ctx->protocol == STUN_SPAN) {
            if (!mapped(ctx, 20))
                return -1;
            memcpy(ctx->frame + 12, &self, 4);
            return 0;
        }
        // The destination MAC of the inner frame, saved before its headers were added.
        uint32_t dst = stun_resolve_mac_to_ip(ctx->eth_hdr);
        uint8_t *h = ctx->frame;
        // Fields not written below stay 0, among them the UDP checksum, where 0 means none over
        // IPv4.
        memset(h, 0, STUN_L3_TUNNEL_HDR_LEN);
        // Version 4 and a header of five 32-bit words, 20 bytes without options.
        h[0] = 0x45;
        h[1] = 0xC0;
        // The host's raw socket takes the total length in its own (little-endian) order.
        qk_put_le16(h + 2, (uint16_t)ctx->length);
        h[8] = 255;
        h[9] = 17;
        memcpy(h + 12, &self, 4);
        memcpy(h + 16, &dst, 4);
        qk_put_be16(h + 20, STUN_UDP_PORT);
        qk_put_be16(h + 22, STUN_UDP_PORT);
        // The UDP length counts its own header and the payload but not the IP header: a total of
        // 128 gives 108.
        qk_put_be16(h + 24, (uint16_t)(ctx->length - 20));
        ctx->headRoomLen = 0;
        return 0;
    }
    if (ctx->direction != FROM_PEER)
        return 0;
    if (self == 0) {
        QKSTUN_LOG(QKDEBUG_WARNING, "Dropped : DP IP address (0x%x) not set", self);
        return -1;
    }
    if (!mapped(ctx, STUN_L3_TUNNEL_HDR_LEN))
        return -1;
    const uint8_t *h = ctx->frame;
    // The copies and headRoomLen are set before the checks, so they are filled in even for a frame
    // that is then rejected; only the return value tells whether it was accepted.
    memcpy(ctx->ip_hdr, h, 20);
    memcpy(ctx->udp_hdr, h + 20, 8);
    ctx->headRoomLen = STUN_L3_TUNNEL_HDR_LEN;
    const char *fn = "stun_process_ip";
    if ((h[0] >> 4) != 4) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Drop. Expecting IPv4 packets only. Seeing IP version %d", fn, h[0] >> 4);
        return -1;
    }
    if (h[9] != 17) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Bad IP proto 0x%x", fn, h[9]);
        return -1;
    }
    // Options would move the UDP header away from offset 20, where it is read here.
    if ((h[0] & 0x0F) != 5) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Bad IP header length %d", fn, h[0] & 0x0F);
        return -1;
    }
    // Received frames carry the length in network order, unlike the one written for the raw
    // socket. Trailing padding makes the two lengths differ and the frame is dropped.
    if (qk_get_be16(h + 2) != ctx->length) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Bad IP datagram length %u. Does not match packet size %u", fn, qk_get_be16(h + 2),
                   ctx->length);
        return -1;
    }
    // The low 13 bits are the offset. Don't-fragment alone (0x4000) gives 0 and passes, while
    // 0x00B9 gives 185 and is dropped.
    if ((qk_get_be16(h + 6) & 0x1FFF) != 0) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Drop. IP fragment offset is %d, should be 0", fn, qk_get_be16(h + 6) & 0x1FFF);
        return -1;
    }
    if (addr_at(h + 16) != self) {
        QKSTUN_LOG(QKDEBUG_DEBUG,
                   "Dropped : Packet received at wrong destination Received IP address (0x%x) not equal to self "
                   "address (0x%x)",
                   host_order(addr_at(h + 16)), host_order(self));
        return -1;
    }
    // Only the primary peer in slot 0 is accepted as sender. Frames from the secondary pass once
    // stun_switch_cpm has swapped the slots.
    uint32_t cpm = __atomic_load_n(&stun_arp_table[0].addr, __ATOMIC_RELAXED);
    if (addr_at(h + 12) != cpm) {
        QKSTUN_LOG(QKDEBUG_DEBUG,
                   "Dropped : Packet received from wrong source Received Src IP address (0x%x) not equal to CPM "
                   "address (0x%x)",
                   host_order(addr_at(h + 12)), host_order(cpm));
        return -1;
    }
    if (qk_get_be16(h + 22) != STUN_UDP_PORT) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "%s: Drop. Bad UDP dest port %u. Must be %u", fn, qk_get_be16(h + 22), STUN_UDP_PORT);
        return -1;
    }
    return 0;
}

void stun_parse_ethernet(stun_pkt *ctx)
{
    // On a short frame eth_hdr keeps its previous content, zero after stun_pkt_init.
    if (mapped(ctx, STUN_ETH_HDR_LEN))
        memcpy(ctx->eth_hdr, ctx->frame, 14);
}

void stun_parse_ethernet_snap(stun_pkt *ctx)
{
    if (mapped(ctx, STUN_ETH_HDR_LEN + 8))
        memcpy(ctx->snap_hdr, ctx->frame + 14, 8);
}
