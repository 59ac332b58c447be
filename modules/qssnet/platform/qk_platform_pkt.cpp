// Packet wrappers over the host's packet calls.
#include "platform/qk_platform_pkt.h"

#include <cstdio>
#include <cstring>

#include <hsw/qvs_trq.h>

#include "platform/qk_platform_pkt_inline.h"
#include "platform/qk_platform_vmk.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "platform/qk_platform_log.h"

// Bytes of the two MAC addresses that an in-frame tag follows.
static constexpr uint32_t QK_ETH_ADDRS_LEN = 12;
static constexpr uint32_t QK_VLAN_TAG_LEN = 4;
static constexpr uint32_t QK_ZTG_TAG_LEN = 8;

// ---------------------------------------------------------------------------
// Accessors and checks
// ---------------------------------------------------------------------------

uint8_t *qk_platform_packet_data_header(qk_platform_pkt_t pkt)
{
    return pkt != NULL ? vmk_PktFrameMappedPointerGet(pkt) : NULL;
}

uint8_t *qk_platform_packet_mac_header(qk_platform_pkt_t pkt)
{
    return qk_platform_packet_mac_header_inl(pkt);
}

uint8_t *qk_platform_packet_contents(qk_platform_pkt_t pkt)
{
    return pkt != NULL ? vmk_PktFrameMappedPointerGet(pkt) : NULL;
}

uint32_t qk_platform_packet_length(qk_platform_pkt_t pkt)
{
    return qk_platform_packet_length_inl(pkt);
}

uint32_t qk_platform_packet_mapped_length(qk_platform_pkt_t pkt)
{
    if (QK_PLATFORM_ASSERT(pkt != NULL))
        return 0;
    return qk_platform_packet_mapped_length_inl(pkt);
}

uint32_t qk_platform_packet_buffer_length(qk_platform_pkt_t pkt)
{
    vmk_PktFrag frag;
    if (pkt == NULL || vmk_PktFragGet(pkt, 0, &frag) != VMK_OK)
        return 0;
    return frag.length;
}

int qk_platform_packet_is_writable(qk_platform_pkt_t pkt)
{
    return pkt != NULL && vmk_PktIsBufDescWritable(pkt) ? 1 : 0;
}

uint8_t *qk_platform_get_contiguous_header(qk_platform_pkt_t pkt, int32_t offset, uint32_t length)
{
    if (pkt == NULL)
        return NULL;
    uint32_t mapped = vmk_PktFrameMappedLenGet(pkt);
    // The whole range must be mapped, not only its length.
    if (offset < 0 || (uint64_t)(uint32_t)offset + length > mapped) {
        QK_SKB_LOG(QKDEBUG_DEBUG, "%s: offset %d len %u beyond mapped length %u\n", __func__, (int)offset,
                   (unsigned)length, (unsigned)mapped);
        return NULL;
    }
    return vmk_PktFrameMappedPointerGet(pkt) + offset;
}

int qk_platform_copy_unmapped(void *buffer, uint32_t length, uint32_t offset, qk_platform_pkt_t pkt)
{
    VMK_ReturnStatus st = pkt != NULL && buffer != NULL ? vmk_PktCopyBytesOut(buffer, length, offset, pkt)
                                                        : VMK_BAD_PARAM;
    if (st != VMK_OK) {
        QK_LOG(qk_debug_print_qkpktlist, QKDEBUG_ERROR, "%s ret: %d, len: %d, offset: %d\n", __func__, (int)st,
               (int)length, (int)offset);
        return -1;
    }
    return 0;
}

int qk_platform_pkt_info(qk_platform_pkt_t pkt, char *text, uint32_t size)
{
    if (text == NULL || size == 0)
        return 0;
    return snprintf(text, size, "pkt (%p), len (%d), buflen (%d), mapped (%d) frameVA (%p), headroom (%d)",
                    (void *)pkt, (int)qk_platform_packet_length(pkt), (int)qk_platform_packet_buffer_length(pkt),
                    pkt != NULL ? (int)vmk_PktFrameMappedLenGet(pkt) : 0,
                    (void *)qk_platform_packet_contents(pkt), pkt != NULL ? (int)vmk_PktHeadroomLenGet(pkt) : 0);
}

int qk_platform_pkt_check(qk_platform_pkt_t pkt)
{
    (void)pkt;
    return 1;
}

// ---------------------------------------------------------------------------
// Offload flags
// ---------------------------------------------------------------------------

int qk_platform_packet_is_large_tcp(qk_platform_pkt_t vmpkt)
{
    if (QK_PLATFORM_ASSERT(vmpkt != NULL))
        return 0;
    return vmk_PktIsLargeTcp(vmpkt) ? 1 : 0;
}

uint32_t qk_platform_packet_get_large_tcp_mss(qk_platform_pkt_t vmpkt)
{
    if (QK_PLATFORM_ASSERT(vmpkt != NULL))
        return 0;
    return vmk_PktGetLargeTcpMss(vmpkt);
}

int qk_platform_packet_set_large_tcp(qk_platform_pkt_t vmpkt, uint32_t mss)
{
    if (QK_PLATFORM_ASSERT(vmpkt != NULL))
        return -1;
    if (!vmk_PktIsBufDescWritable(vmpkt)) {
        QK_SKB_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Could not set TSO flag is pkt\n", __func__);
        return -1;
    }
    VMK_ReturnStatus st = vmk_PktSetLargeTcp(vmpkt, mss);
    QK_SKB_LOG(QKDEBUG_DEBUG, "%s: status %s\n", __func__, vmk_StatusToString(st));
    return st == VMK_OK ? 0 : -1;
}

int qk_platform_packet_clear_large_tcp(qk_platform_pkt_t vmpkt)
{
    if (QK_PLATFORM_ASSERT(vmpkt != NULL))
        return -1;
    if (!vmk_PktIsBufDescWritable(vmpkt)) {
        QK_SKB_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Could not clear TSO flag is pkt\n", __func__);
        return -1;
    }
    return vmk_PktClearLargeTcp(vmpkt) == VMK_OK ? 0 : -1;
}

int qk_platform_packet_is_must_csum(qk_platform_pkt_t vmpkt)
{
    if (QK_PLATFORM_ASSERT(vmpkt != NULL))
        return 0;
    return vmk_PktIsMustCsum(vmpkt) ? 1 : 0;
}

int qk_platform_packet_set_must_csum(qk_platform_pkt_t vmpkt)
{
    if (QK_PLATFORM_ASSERT(vmpkt != NULL))
        return -1;
    if (QK_PLATFORM_ASSERT(vmk_PktIsBufDescWritable(vmpkt) == VMK_TRUE))
        return -1;
    return vmk_PktSetMustCsum(vmpkt) == VMK_OK ? 0 : -1;
}

int qk_platform_packet_clear_must_csum(qk_platform_pkt_t vmpkt)
{
    if (QK_PLATFORM_ASSERT(vmpkt != NULL))
        return -1;
    return vmk_PktClearMustCsum(vmpkt) == VMK_OK ? 0 : -1;
}

void qk_platform_pkt_mark_vxlan_offload(qk_platform_pkt_t pkt)
{
    if (pkt != NULL)
        vmk_PktSetEncapsulated(pkt);
}

// ---------------------------------------------------------------------------
// VLAN tag handling
// ---------------------------------------------------------------------------

int qk_platform_set_hw_vlan_tag(qk_platform_pkt_t pkt, uint16_t tci)
{
    if (pkt == NULL)
        return 0;
    vmk_PktPrioritySet(pkt, (uint8_t)(tci >> QK_TCI_PRIO_SHIFT));
    vmk_PktVlanIDSet(pkt, (uint16_t)(tci & QK_TCI_VLAN_MASK));
    return 0;
}

int qk_platform_get_hw_vlan_tag(qk_platform_pkt_t pkt, uint16_t *tci)
{
    if (pkt == NULL || tci == NULL) {
        QK_SKB_LOG(QKDEBUG_LOG, "PLFMESX_INV_PARAMS %s: Invalid frame\n", __func__);
        return 1;
    }
    uint16_t vlan = pkt->meta.vlan;
    uint16_t prio = (uint16_t)(pkt->meta.prio & 0xFF);
    *tci = (uint16_t)(vlan | (uint16_t)(prio << QK_TCI_PRIO_SHIFT));
    return vlan == 0 ? 1 : 0;
}

qk_platform_pkt_t qk_platform_vlan_encap(qk_platform_pkt_t pkt, uint32_t unused, uint32_t tci)
{
    (void)unused;
    qk_platform_set_hw_vlan_tag(pkt, (uint16_t)(tci & 0xFFFF));
    return pkt;
}

qk_platform_pkt_t qk_platform_vlan_decap(qk_platform_pkt_t pkt, uint32_t unused, uint16_t *tci, uint32_t *status)
{
    (void)unused;
    if (pkt == NULL)
        return NULL;
    int untagged = qk_platform_get_hw_vlan_tag(pkt, tci);
    if (status != NULL)
        *status = (uint32_t)untagged;
    // Metadata that holds no tag (VLAN 0, priority 0) has nothing to clear.
    if (!untagged || tci == NULL || *tci != 0)
        qk_platform_set_hw_vlan_tag(pkt, 0);
    return pkt;
}

// Moves the two MAC addresses forward by len bytes over what follows them and
// removes the first len bytes of the frame: 0 or -1.
static int qk_platform_remove_after_addrs(qk_platform_pkt_t pkt, uint32_t len)
{
    uint8_t addrs[QK_ETH_ADDRS_LEN];
    if (vmk_PktCopyBytesOut(addrs, sizeof(addrs), 0, pkt) != VMK_OK ||
        vmk_PktFrameLenGet(pkt) < QK_ETH_ADDRS_LEN + len ||
        vmk_PktCopyBytesIn(pkt, len, addrs, sizeof(addrs)) != VMK_OK)
        return -1;
    return qk_strip_packet(pkt, len);
}

qk_platform_pkt_t qk_platform_strip_vlan_encap(qk_platform_pkt_t pkt)
{
    if (pkt == NULL)
        return NULL;
    if (qk_platform_remove_after_addrs(pkt, QK_VLAN_TAG_LEN) != 0) {
        QK_SKB_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: qk_strip_packet failed\n", __func__);
        vmk_PktRelease(pkt);
        return NULL;
    }
    vmk_PktHeaderInvalidateIndex(pkt);
    return pkt;
}

int qk_platform_virtual_dev_supports_hw_vlan_rx(const void *dev)
{
    (void)dev;
    return 1;
}

int qk_platform_virtual_dev_supports_hw_vlan_tx(const void *dev)
{
    (void)dev;
    return 1;
}

int qk_platform_vlan_group_alloc(...)
{
    return 0;
}

int qk_platform_vlan_group_dealloc(...)
{
    return 0;
}

// ---------------------------------------------------------------------------
// Allocation, release, device
// ---------------------------------------------------------------------------

qk_platform_pkt_t qk_platform_packet_alloc(uint32_t size)
{
    vmk_PktHandle *pkt;   // set when the allocation succeeds
    if (vmk_PktAlloc(size, &pkt) != VMK_OK) {
        QK_SKB_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: cannot alloc new pkt\n", __func__);
        return NULL;
    }
    return pkt;
}

void qk_platform_packet_free(qk_platform_pkt_t pkt)
{
    if (QK_PLATFORM_ASSERT(pkt != NULL))
        return;
    vmk_PktRelease(pkt);
}

void qk_platform_free_packet(qk_platform_pkt_t pkt)
{
    if (pkt == NULL) {
        QK_SKB_LOG(QKDEBUG_LOG, "PLFMESX_INV_PARAMS %s Attempting to free NULL packet\n", __func__);
        return;
    }
    vmk_PktRelease(pkt);
}

int qk_platform_set_pkt_dev(qk_platform_pkt_t pkt, const void *dev)
{
    if (pkt == NULL || dev == NULL)
        return -1;
    uint32_t port = 0;
    memcpy(&port, dev, sizeof(port));
    if (port == 0)
        return -1;
    vmk_PktSrcPortIDSet(pkt, port);
    return 0;
}

// ---------------------------------------------------------------------------
// Frame geometry
// ---------------------------------------------------------------------------

int qk_platform_packet_pull(qk_platform_pkt_t pkt, uint32_t n)
{
    if (pkt == NULL || !vmk_PktIsBufDescWritable(pkt))
        return -1;
    if (n == 0)
        return 0;
    uint16_t headroom = vmk_PktHeadroomLenGet(pkt);
    if (n > headroom) {
        QK_SKB_LOG(QKDEBUG_DEBUG, "%s: Cannot pull headroom. Req=%d bytes. Avlbl= %d\n", __func__, (int)n,
                   (int)headroom);
        return -1;
    }
    if (vmk_PktPullHeadroom(pkt, (uint16_t)(n & 0xFFFF)) != VMK_OK) {
        QK_SKB_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: vmk_PktPullHeadroom failed.\n", __func__);
        return -1;
    }
    vmk_PktHeaderInvalidateIndex(pkt);
    return 0;
}

int qk_platform_packet_push(qk_platform_pkt_t pkt, uint32_t n)
{
    if (pkt == NULL || !vmk_PktIsBufDescWritable(pkt)) {
        QK_SKB_LOG(QKDEBUG_DEBUG, "%s: vmk_PktIsBufDescWritable is FALSE\n", __func__);
        return -1;
    }
    if (n == 0)
        return 0;
    if (vmk_PktPushHeadroom(pkt, (uint16_t)(n & 0xFFFF)) != VMK_OK)
        return -1;
    vmk_PktHeaderInvalidateIndex(pkt);
    return 0;
}

int qk_platform_set_pkt_len(qk_platform_pkt_t pkt, uint32_t length)
{
    if (pkt == NULL || !vmk_PktIsBufDescWritable(pkt))
        return -1;
    if (vmk_PktFrameLenSet(pkt, length) != VMK_OK)
        return -1;
    vmk_PktHeaderInvalidateIndex(pkt);
    return 0;
}

void qk_platform_pkt_update_header_info(qk_platform_pkt_t pkt)
{
    if (pkt == NULL)
        return;
    vmk_PktHeaderInvalidateIndex(pkt);
    vmk_PktHeaderLengthsRecompute(pkt);
}

int qk_platform_copy_packet_meta_data(qk_platform_pkt_t source, qk_platform_pkt_t target)
{
    if (source == NULL || target == NULL)
        return 1;
    vmk_PktCopyMetaData(source, target);
    vmk_PktHeaderInvalidateIndex(target);
    return 0;
}

// ---------------------------------------------------------------------------
// Copies and clones
// ---------------------------------------------------------------------------

qk_platform_pkt_t qk_platform_clone_packet(qk_platform_pkt_t pkt, uint32_t length, uint16_t headroom)
{
    if (pkt == NULL)
        return NULL;
    if (length == 0)
        length = QK_PLATFORM_CLONE_DEFAULT_LEN;
    uint32_t frame = vmk_PktFrameLenGet(pkt);
    vmk_PktHandle *copy = NULL;
    if (vmk_PktPartialCopyWithHeadroom(pkt, length < frame ? length : frame, headroom, 0, &copy) != VMK_OK)
        return NULL;
    vmk_PktHeaderInvalidateIndex(copy);
    return copy;
}

qk_platform_pkt_t qk_platform_packet_alloc_copy(qk_platform_pkt_t pkt, uint32_t n)
{
    if (pkt == NULL || n > VMK_PKT_HEADROOM_MAX)
        return NULL;
    uint32_t len = vmk_PktFrameLenGet(pkt);
    qk_platform_pkt_t copy = qk_platform_clone_packet(pkt, len, (uint16_t)n);
    if (copy == NULL) {
        QK_SKB_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Failed to allocate new packet.\n", __func__);
        return NULL;
    }
    QK_SKB_LOG(QKDEBUG_DEBUG, "%s: After clone. PktLen=%d Headroom=%d\n", __func__,
               (int)vmk_PktFrameLenGet(copy), (int)vmk_PktHeadroomLenGet(copy));
    if (qk_platform_packet_pull(copy, n) != 0) {
        QK_SKB_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Failed to pull headroom.\n", __func__);
        vmk_PktRelease(copy);
        return NULL;
    }
    qk_platform_set_pkt_len(copy, len + n);
    vmk_PktHeaderInvalidateIndex(copy);
    return copy;
}

qk_platform_pkt_t qk_platform_copy_packet(qk_platform_pkt_t pkt, uint32_t n)
{
    if (pkt == NULL) {
        QK_SKB_LOG(QKDEBUG_ERROR, "%s: pkt is NULL\n", __func__);
        return NULL;
    }
    if (n > 0)
        return qk_platform_packet_alloc_copy(pkt, n);
    vmk_PktHandle *dup = NULL;
    if (vmk_PktDup(pkt, &dup) != VMK_OK)
        return NULL;
    return dup;
}

qk_platform_pkt_t qk_platform_partial_cp_htroom(qk_platform_pkt_t vmpkt, uint32_t length, uint16_t headroom,
                                                uint16_t tailroom)
{
    if (QK_PLATFORM_ASSERT(vmpkt != NULL))
        return NULL;
    vmk_PktHandle *copy = NULL;
    if (vmk_PktPartialCopyWithHeadroom(vmpkt, length, headroom, tailroom, &copy) != VMK_OK)
        return NULL;
    vmk_PktHeaderInvalidateIndex(copy);
    return copy;
}

qk_platform_pkt_t qk_platform_packet_alloc_trunc_copy_lens(qk_platform_pkt_t pkt, uint32_t frame, uint32_t mapped,
                                                          uint32_t header, uint32_t total)
{
    if (pkt == NULL || header > total)
        return NULL;
    vmk_PktHandle *copy = NULL;
    if (vmk_PktAlloc(total, &copy) != VMK_OK)
        return NULL;
    // The source port, the frames' bytes and the header index are read and
    // written in the packets' records (both packets are the host's).
    copy->meta.src_port = pkt->meta.src_port;
    uint32_t want = total - header;
    if (want > mapped)
        QK_SKB_LOG(QKDEBUG_DEBUG, "%s len = %d > mapped length = %d\n", "qk_platform_packet_alloc_trunc_copy",
                   (int)want, (int)mapped);
    // The frame behind the header, mapped or not; past the source's end the
    // copy stays zero (a new packet's frame is zeroed). Mapped bytes are
    // copied from where they lie, the others through the host.
    uint32_t n = want < frame ? want : frame;
    uint8_t *to = qk_platform_packet_mac_header_inl(copy) + header;
    if (n > 0 && n <= mapped) {
        memcpy(to, qk_platform_packet_mac_header_inl(pkt), n);
    } else if (n > 0 && vmk_PktCopyBytesOut(to, n, 0, pkt) != VMK_OK) {
        vmk_PktRelease(copy);
        return NULL;
    }
    copy->hdr = {};
    return copy;
}

qk_platform_pkt_t qk_platform_packet_alloc_trunc_copy(qk_platform_pkt_t pkt, uint32_t header, uint32_t total)
{
    if (pkt == NULL)
        return NULL;
    return qk_platform_packet_alloc_trunc_copy_lens(pkt, vmk_PktFrameLenGet(pkt), vmk_PktFrameMappedLenGet(pkt), header,
                                                    total);
}

qk_platform_pkt_t qk_platform_ztg_decap(qk_platform_pkt_t pkt, uint32_t *outcome)
{
    uint32_t result = 0;
    if (pkt == NULL) {
        result = 1;
        if (outcome != NULL)
            *outcome = result;
        return NULL;
    }
    qk_platform_pkt_t work = pkt;
    if (!vmk_PktIsBufDescWritable(pkt)) {
        work = qk_platform_packet_alloc_copy(pkt, 0);
        if (work == NULL) {
            QK_SKB_LOG(QKDEBUG_DEBUG, "ZTG Header Decap Failed packet not writable ret %d\n", 0);
            if (outcome != NULL)
                *outcome = 0;
            return NULL;
        }
        vmk_PktRelease(pkt);
    }
    if (qk_platform_remove_after_addrs(work, QK_ZTG_TAG_LEN) != 0) {
        QK_SKB_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: qk_strip_packet failed\n", __func__);
        vmk_PktRelease(work);
        QK_SKB_LOG(QKDEBUG_DEBUG, "ZTG Header Decap Failed ret %d\n", 0);
        if (outcome != NULL)
            *outcome = 0;
        return NULL;
    }
    vmk_PktHeaderInvalidateIndex(work);
    result = 1;
    QK_SKB_LOG(QKDEBUG_DEBUG, "ZTG Header Decap Success ret %d\n", (int)result);
    if (outcome != NULL)
        *outcome = result;
    return work;
}
