// The ports' send functions: frames back into the data path as input of
// the tunnel's LTLs, IPv4/UDP packets through the UDP socket with a
// broadcast fanned out to both supervisors, ERSPAN through the GRE socket.
#include <cstring>

#include <hsw/ctldev.h>
#include <hsw/qvs_trq.h>

#include "dvs/vmk_portset.h"
#include "pipeline/qk_packet.h"
#include "pipeline/sched_packet.h"
#include "platform/qk_defer.h"
#include "porttable/qk_porttable.h"
#include "stun_internal.h"

namespace {

// A host that hands the data path one frame at a time: each frame gets a
// context from the data path's pool and runs the per-packet scheduler as a
// frame received on the LTL. An empty pool ends the pass with -1; the frame
// just taken is released and the rest stay queued for the next pass.
uint32_t stun_inject_per_packet(uint32_t ltl, vmk_PktList queue)
{
    while (vmk_PktHandle *pkt = vmk_PktListPopFirstPkt(queue)) {
        qk_packet_context *ctx = qk_alloc_packet();
        if (!ctx) {
            vmk_PktRelease(pkt);
            return (uint32_t)-1;
        }
        qk_packet_set_platform_pkt(ctx, pkt);
        ctx->src_ltl = ltl;
        qk_dp_read_begin();
        qk_datapath_sched(ctx);
        qk_dp_read_end();
    }
    return 0;
}

uint32_t stun_send_ethernet_list(uint32_t index, vmk_PktList queue)
{
    const char *fn = "stun_send_ethernet_list";
    STUN_LOG(QKDEBUG_DEBUG, "%s : Entered for port %d", fn, (int)index);
    uint32_t ltl = index + QK_STUN_FIRST_LTL;
    if (__atomic_load_n(&qvs_do_packet_list, __ATOMIC_RELAXED) != 1)
        return stun_inject_per_packet(ltl, queue);
    void *device = qk_get_port_platform_device(ltl);
    if (!device)
        return 0;
    uint32_t port;
    memcpy(&port, device, 4);
    STUN_LOG(QKDEBUG_DEBUG, "%s: Sending list for port %d (%x)", fn, (int)index, port);
    vmk_Portset *ps;
    VMK_ReturnStatus st = vmk_PortsetAcquireByPortID(port, VMK_PORTSET_HANDLE_IMMUTABLE, &ps);
    if (st == VMK_OK) {
        st = vmk_PortInput(port, queue);
        vmk_PortsetRelease(ps);
    }
    if (st != VMK_OK) {
        STUN_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Error injecting STUN packets: %d", fn, (int)st);
        // The host left the frames: they are not retried.
        stun_freed_pkts += vmk_PktListGetCount(queue);
        vmk_PktListReleaseAllPkts(queue);
    }
    return 0;
}

void drop_all(vmk_PktList queue)
{
    stun_freed_pkts += vmk_PktListGetCount(queue);
    vmk_PktListReleaseAllPkts(queue);
}

int send_one(vmk_PktHandle *pkt)
{
    uint32_t len = vmk_PktFrameLenGet(pkt);
    if (vmk_PktPullHdrIntoMappedSpace(pkt, len) != VMK_OK)
        return -1;
    return qk_socket_send(vmk_PktFrameMappedPointerGet(pkt), len);
}

}  // namespace

uint32_t stun_send_ethernet_int(uint32_t index, vmk_PktList queue, vmk_Lock)
{
    return stun_send_ethernet_list(index, queue);
}

uint32_t stun_send_ethernet_ext(uint32_t index, vmk_PktList queue, vmk_Lock)
{
    return stun_send_ethernet_list(index, queue);
}

uint32_t stun_send_ip_list(uint32_t index, vmk_PktList queue, vmk_Lock)
{
    if (index > STUN_PORT_SOCKET_EXT) {
        QKSTUN_LOG(QKDEBUG_WARNING, "%s: Bad port number: %d", "stun_send_ip_list", (int)index);
        return 0;
    }
    if (!stun_info.udp_socket_ready) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "STUN: Socket not created. Dropping packets");
        drop_all(queue);
        return 0;
    }
    int rc = 0;
    while (vmk_PktHandle *pkt = vmk_PktListPopFirstPkt(queue)) {
        uint8_t *h = nullptr;
        if (vmk_PktPullHdrIntoMappedSpace(pkt, 20) == VMK_OK)
            h = vmk_PktFrameMappedPointerGet(pkt);
        uint32_t dst = 0;
        if (h)
            memcpy(&dst, h + 16, 4);
        if (h && dst == 0xFFFFFFFFu) {
            for (int slot = 0; slot < 2; slot++) {
                uint32_t a = __atomic_load_n(&stun_arp_table[slot].addr, __ATOMIC_RELAXED);
                if (a == 0)
                    continue;
                memcpy(h + 16, &a, 4);
                QKSTUN_LOG(QKDEBUG_DEBUG, "STUN: Sending packet to slot (%d) IP 0x%x", slot, a);
                rc = send_one(pkt);
                if (rc < 0)
                    QKSTUN_LOG(QKDEBUG_DEBUG, "STUN: Error in socket send, type (%s) slot(%d), errno (%d)",
                               "resolved", slot, rc);
            }
            stun_count(STUN_AIPC, 0, STUN_STAT_BCAST_SENDS);
        } else if (h && dst != 0) {
            QKSTUN_LOG(QKDEBUG_DEBUG, "STUN: Sending UDP packet to IP 0x%x", dst);
            rc = send_one(pkt);
            if (rc < 0) {
                QKSTUN_LOG(QKDEBUG_DEBUG, "STUN: Error in sending unicast, errno (%d)", rc);
                stun_count(STUN_AIPC, 0, STUN_STAT_UCAST_SEND_ERR);
            }
        } else {
            // No supervisor has the frame's MAC: 0.0.0.0 would be delivered
            // on this host, so nothing is sent.
            QKSTUN_LOG(QKDEBUG_DEBUG, "STUN: No supervisor address for the packet, not sent");
            stun_count(STUN_AIPC, 0, STUN_STAT_UCAST_SEND_ERR);
            rc = -1;
        }
        stun_freed_pkts++;
        vmk_PktRelease(pkt);
    }
    return (uint32_t)rc;
}

uint32_t stun_send_gre_list(uint32_t, vmk_PktList queue, vmk_Lock)
{
    if (!stun_info.gre_socket_ready) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "STUN: GRE Socket not created. Dropping packets");
        drop_all(queue);
        return 0;
    }
    while (vmk_PktHandle *pkt = vmk_PktListPopFirstPkt(queue)) {
        uint32_t len = vmk_PktFrameLenGet(pkt);
        if (len >= 20 && vmk_PktPullHdrIntoMappedSpace(pkt, len) == VMK_OK) {
            const uint8_t *h = vmk_PktFrameMappedPointerGet(pkt);
            uint32_t dst;
            memcpy(&dst, h + 16, 4);
            QKSTUN_LOG(QKDEBUG_DEBUG, "STUN: Sending GRE packet to IP 0x%x", dst);
            if (qk_socket_gre_send(h, len) < 0)
                QKSTUN_LOG(QKDEBUG_DEBUG, "STUN: Failed to send GRE packets on socket");
        }
        stun_freed_pkts++;
        vmk_PktRelease(pkt);
    }
    return 0;
}

const stun_send_fn stun_port_send_fns[QK_STUN_NUM_PORTS] = {
    stun_send_ethernet_int, stun_send_ethernet_ext, stun_send_ethernet_int, stun_send_ethernet_ext,
    nullptr,                stun_send_gre_list,     stun_send_ip_list,
};
