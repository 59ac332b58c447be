// The 802.3 + LLC/SNAP header, configuration packets and frame-queue helpers.
#include <cstddef>
#include <cstring>

#include <hsw/qk_orvalis.h>

#include "aipc_qk.h"
#include "aipc_send.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"

const uint8_t aipc_snap_id_new[5] = {(uint8_t)(ORVALIS_OUI >> 16), (uint8_t)(ORVALIS_OUI >> 8), (uint8_t)ORVALIS_OUI,
                                     (uint8_t)(AIPC_SNAP_PID >> 8), (uint8_t)AIPC_SNAP_PID};
const uint8_t aipc_llc_snap_header[8] = {0xAA, 0xAA, 0x03, aipc_snap_id_new[0], aipc_snap_id_new[1],
                                         aipc_snap_id_new[2], aipc_snap_id_new[3], aipc_snap_id_new[4]};

int compose_aipc_datalink_hdr(qk_upacket_t *pak, uint32_t node)
{
    const char *fn = "compose_aipc_datalink_hdr";
    if (!pak || !pak->cur) {
        QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_ERROR, "%s: Invalid qk_upacket_t, returning error\n", fn);
        return -1;
    }
    if (pak->pkt && pak->cur - pak->pkt < (ptrdiff_t)AIPC_FRAME_HDR_OFF) {
        QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_ERROR, "%s: Invalid qk_upacket_t, returning error\n", fn);
        return -1;
    }
    uint8_t dst[6];
    if (node == AIPC_BCAST_ADDR || node > 0xFFFFFF)
        memset(dst, 0xFF, 6);
    else
        aipc_get_dest_mac_addrs(node, dst);
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "<1> dest addr = %s\n", qk_mac_str(dst, QK_MAC_DASH).s);
    pak->cur -= AIPC_LLC_SNAP_LEN;
    memcpy(pak->cur, aipc_llc_snap_header, AIPC_LLC_SNAP_LEN);
    pak->length += AIPC_LLC_SNAP_LEN;
    pak->cur -= AIPC_ETH_HDR_LEN;
    memcpy(pak->cur, dst, 6);
    memset(pak->cur + 6, 0, 6);
    aipc_put16(pak->cur + 12, (uint16_t)pak->length);
    pak->mac = pak->cur;
    pak->start = pak->cur;
    pak->length += AIPC_ETH_HDR_LEN;
    if (pak->dev && aipc_physical_dev) {
        memcpy(pak->cur + 6, aipc_physical_dev->mac, 6);
        return 0;
    }
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "compose_aipc_datalink_hdr no dev\n");
    return -1;
}

namespace {

// A zeroed frame buffer of size bytes whose current pointer is hdr_at.
qk_upacket_t *cfg_frame(uint32_t size, uint32_t hdr_at)
{
    qk_upacket_t *pak = qk_alloc_upacket();
    if (!pak)
        return nullptr;
    pak->pkt = qk_platform_alloc_packet(size);
    if (!pak->pkt) {
        qk_free_upacket(pak);
        return nullptr;
    }
    pak->bufsize = (int32_t)size;
    pak->cur = pak->start = pak->pkt + hdr_at;
    pak->dev = aipc_physical_dev;
    return pak;
}

void drop_frame(qk_upacket_t *pak)
{
    dpa_platform_free_packet(pak->pkt);
    pak->pkt = nullptr;
    qk_free_upacket(pak);
}

void cfg_hdr(aipc_hdr_t *h, uint32_t saddr, uint32_t daddr, uint32_t command)
{
    memset(h, 0, sizeof(*h));
    h->type = AIPC_TYPE_CFG;
    h->total_len = AIPC_HDR_LEN;
    h->saddr = saddr;
    h->daddr = daddr;
    h->offset = command;
    h->remote_mac_learning = (uint8_t)aipc_remote_mac_learning;
    h->domain_id = (uint16_t)aipc_domain_id;
}

}  // namespace

int aipc_generate_cfg_pkt(uint32_t node, uint32_t command)
{
    const char *fn = "aipc_generate_cfg_pkt";
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "aipc_generate_cfg_pkt(0x%08x, %d)\n", node, (int)command);
    if (!aipc_dll_new || !aipc_physical_dev)
        return -22;
    uint32_t size = AIPC_LLC_SNAP_LEN + aipc_physical_dev->hard_header_len + 156;
    qk_upacket_t *pak = cfg_frame(size, size - sizeof(aipc_my_addr_t));
    if (!pak)
        return -12;
    hton_aipc_lcl_addr(pak->cur, &aipc_my_addr);
    pak->cur -= AIPC_HDR_LEN;
    pak->start = pak->cur;
    pak->length = (int32_t)(AIPC_HDR_LEN + sizeof(aipc_my_addr_t));
    uint8_t mac[6];
    aipc_get_dest_mac_addrs(node, mac);
    static const uint8_t all_ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t daddr = (node == AIPC_BCAST_ADDR || memcmp(mac, all_ones, 6) == 0) ? AIPC_BCAST_ADDR : node;
    if (aipc_verify_domain_id() == -1) {
        drop_frame(pak);
        return -22;
    }
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "%s: Setting domain_id to %d\n", fn, (int)aipc_domain_id);
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "aipc_remote_mac_learning %d\n", (int)aipc_remote_mac_learning);
    aipc_hdr_t h;
    cfg_hdr(&h, aipc_my_addr_first(), daddr, command);
    hton_aipc_hdr(pak->cur, &h);
    aipc_stats[AIPC_TX_FRAGS]++;
    aipc_stats[AIPC_TX_BYTES] += 56;
    compose_aipc_datalink_hdr(pak, node);
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "Generating config packet\n");
    aipc_xmt(pak);
    return 0;
}

int aipc_qk_send_config_packet(void)
{
    return aipc_generate_cfg_pkt(AIPC_BCAST_ADDR, 0);
}

int aipc_generate_mcast_cfg_pkt(uint32_t member, uint32_t group, uint32_t command)
{
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "aipc_generate_mcast_cfg_pkt(0x%08x, 0x%08x, %d)\n", member,
           group, (int)command);
    if (!aipc_dll_new || !aipc_physical_dev)
        return -22;
    uint32_t size = AIPC_LLC_SNAP_LEN + aipc_physical_dev->hard_header_len + 140;
    qk_upacket_t *pak = cfg_frame(size, size - AIPC_HDR_LEN);
    if (!pak)
        return -12;
    pak->length = (int32_t)AIPC_HDR_LEN;
    if (aipc_verify_domain_id() == -1) {
        drop_frame(pak);
        return -22;
    }
    aipc_hdr_t h;
    cfg_hdr(&h, group, member, command);
    hton_aipc_hdr(pak->cur, &h);
    aipc_stats[AIPC_TX_FRAGS]++;
    aipc_stats[AIPC_TX_BYTES] += AIPC_HDR_LEN;
    compose_aipc_datalink_hdr(pak, AIPC_BCAST_ADDR);
    aipc_xmt(pak);
    return 0;
}

int strip_aipc_headers(qk_upacket_queue_t *q)
{
    for (qk_upacket_t *p = qk_upacket_queue_head(q); p; p = p->nxt)
        p->cur += AIPC_HDR_LEN;
    return 0;
}

int clone_aipc_packet(qk_upacket_queue_t *src, qk_upacket_queue_t *dst)
{
    qk_upacket_queue_init(dst);
    for (qk_upacket_t *p = qk_upacket_queue_head(src); p; p = p->nxt) {
        qk_upacket_t *r = qk_replicate_upacket(p);
        if (!r) {
            qk_upacket_queue_purge(dst);
            return -12;
        }
        r->dev = p->dev;
        qk_upacket_enqueue(dst, r);
    }
    return 0;
}

void hton_aipc_lcl_addr(uint8_t *dst, const aipc_my_addr_t *src)
{
    aipc_put32(dst, src->bitm);
    for (uint32_t i = 0; i < AIPC_MAX_LCL_ADDRS; i++) {
        aipc_put32(dst + 4 + 4 * i, src->aipc_addrs[i]);
        QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "dst->aipc_addrs[%d]=0x%08x\n", (int)i,
               src->aipc_addrs[i]);
    }
    QK_LOG(qk_debug_print_aipc_utils, QKDEBUG_DEBUG, "dst->bitm=0x%08x\n", src->bitm);
}

void ntoh_aipc_lcl_addr(aipc_my_addr_t *dst, const uint8_t *src)
{
    dst->bitm = aipc_get32(src);
    for (uint32_t i = 0; i < AIPC_MAX_LCL_ADDRS; i++)
        dst->aipc_addrs[i] = aipc_get32(src + 4 + 4 * i);
}
