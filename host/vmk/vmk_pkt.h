// Packets. A packet is a frame of frame-length bytes in a buffer, with
// headroom in front of the frame. The first mapped-length bytes of the frame
// are addressable through the mapped pointer; the rest (a packet may be
// mapped shorter than its frame) only through the copy calls. Reading past
// the mapped bytes is an error that AddressSanitizer builds report.
//
// A clone shares its buffer with the original: while a buffer is shared no
// packet on it is writable, and the calls that change a frame (push, pull,
// length set, copy in, append) refuse with VMK_BUSY. A duplicate or a copy
// owns a new buffer.
//
// Metadata (copied as one unit by vmk_PktCopyMetaData): source port, VLAN id
// and priority (the hardware tag; VLAN id 0 is untagged), the large-TCP mark
// with its MSS, must-checksum, the encapsulated mark, the resource-pool tag.
// The parsed-header index is valid after vmk_PktHeaderLengthsRecompute and
// invalid after vmk_PktHeaderInvalidateIndex; changes of a frame leave it as
// it is (the caller invalidates).
#pragma once
#include "vmk_types.h"

typedef struct vmk_PktHandle vmk_PktHandle;

typedef struct vmk_PktFrag {
    const uint8_t *addr;    // null for a fragment that is not mapped
    uint32_t length;
} vmk_PktFrag;

#define VMK_PKT_HEADROOM_MAX 0xFFFFu
#define VMK_PKT_FRAME_MAX (64u * 1024u)

// A writable packet with a zeroed frame of len bytes (at most
// VMK_PKT_FRAME_MAX), fully mapped, no headroom; VMK_NO_PACKETS on failure.
HSW_HOST_API VMK_ReturnStatus vmk_PktAlloc(uint32_t len, vmk_PktHandle **out);
HSW_HOST_API VMK_ReturnStatus vmk_PktAllocWithHeadroom(uint32_t len, uint16_t headroom, vmk_PktHandle **out);
HSW_HOST_API void vmk_PktRelease(vmk_PktHandle *pkt);
// Full copy into a new buffer: headroom, frame, metadata and header index;
// the copy is fully mapped.
HSW_HOST_API VMK_ReturnStatus vmk_PktDup(vmk_PktHandle *pkt, vmk_PktHandle **out);
// A second packet on the same buffer (same geometry and metadata).
HSW_HOST_API VMK_ReturnStatus vmk_PktClone(vmk_PktHandle *pkt, vmk_PktHandle **out);
// A new packet holding the first min(numBytes, frame length) bytes of the
// frame behind headroom bytes of headroom, with tailroom bytes of room to
// grow, and the metadata.
HSW_HOST_API VMK_ReturnStatus vmk_PktPartialCopyWithHeadroom(vmk_PktHandle *pkt, uint32_t numBytes,
                                                             uint16_t headroom, uint16_t tailroom,
                                                             vmk_PktHandle **out);
// The whole frame and metadata behind headroom bytes of headroom.
HSW_HOST_API VMK_ReturnStatus vmk_PktCopyWithHeadroom(vmk_PktHandle *pkt, uint16_t headroom,
                                                      vmk_PktHandle **out);

// Geometry.
HSW_HOST_API uint32_t vmk_PktFrameLenGet(const vmk_PktHandle *pkt);
// VMK_BUSY when not writable, VMK_LIMIT_EXCEEDED past the buffer. Bytes a
// longer frame gains are zero.
HSW_HOST_API VMK_ReturnStatus vmk_PktFrameLenSet(vmk_PktHandle *pkt, uint32_t len);
HSW_HOST_API uint8_t *vmk_PktFrameMappedPointerGet(const vmk_PktHandle *pkt);
HSW_HOST_API uint32_t vmk_PktFrameMappedLenGet(const vmk_PktHandle *pkt);
// Makes at least the first numBytes of the frame mapped; VMK_LIMIT_EXCEEDED
// beyond the frame length.
HSW_HOST_API VMK_ReturnStatus vmk_PktPullHdrIntoMappedSpace(vmk_PktHandle *pkt, uint32_t numBytes);
HSW_HOST_API uint16_t vmk_PktHeadroomLenGet(const vmk_PktHandle *pkt);
// Turns the first n bytes of the frame into headroom (the frame shrinks by n).
// VMK_BUSY when not writable; VMK_LIMIT_EXCEEDED when n is above the frame
// length or the headroom would pass VMK_PKT_HEADROOM_MAX.
HSW_HOST_API VMK_ReturnStatus vmk_PktPushHeadroom(vmk_PktHandle *pkt, uint16_t n);
// Grows the frame at its front by n bytes of headroom. VMK_BUSY when not
// writable; VMK_LIMIT_EXCEEDED when n is above the headroom.
HSW_HOST_API VMK_ReturnStatus vmk_PktPullHeadroom(vmk_PktHandle *pkt, uint16_t n);
// Bytes from the frame's start to the buffer's end (room to grow the frame).
HSW_HOST_API uint32_t vmk_PktFrameBufferLenGet(const vmk_PktHandle *pkt);
// Fragment 0 is the mapped part of the frame, fragment 1 (when the frame is
// mapped shorter) the rest; VMK_NOT_FOUND past the last.
HSW_HOST_API VMK_ReturnStatus vmk_PktFragGet(const vmk_PktHandle *pkt, uint32_t index, vmk_PktFrag *out);
HSW_HOST_API uint32_t vmk_PktFragCount(const vmk_PktHandle *pkt);
HSW_HOST_API vmk_Bool vmk_PktIsBufDescWritable(const vmk_PktHandle *pkt);

// Frame bytes, mapped or not. VMK_BAD_PARAM when offset + len passes the frame.
HSW_HOST_API VMK_ReturnStatus vmk_PktCopyBytesOut(void *dst, uint32_t len, uint32_t offset,
                                                  const vmk_PktHandle *pkt);
// Writes into the frame; VMK_BUSY when not writable.
HSW_HOST_API VMK_ReturnStatus vmk_PktCopyBytesIn(vmk_PktHandle *pkt, uint32_t offset, const void *src,
                                                 uint32_t len);
// Appends len bytes at the frame's end (the frame grows); VMK_BUSY when not
// writable, VMK_LIMIT_EXCEEDED past the buffer.
HSW_HOST_API VMK_ReturnStatus vmk_PktAppendBytes(vmk_PktHandle *pkt, const void *src, uint32_t len);

// Metadata.
HSW_HOST_API void vmk_PktSrcPortIDSet(vmk_PktHandle *pkt, vmk_SwitchPortID port);
HSW_HOST_API vmk_SwitchPortID vmk_PktSrcPortIDGet(const vmk_PktHandle *pkt);
// VMK_BAD_PARAM above 4095.
HSW_HOST_API VMK_ReturnStatus vmk_PktVlanIDSet(vmk_PktHandle *pkt, uint16_t vlan);
HSW_HOST_API uint16_t vmk_PktVlanIDGet(const vmk_PktHandle *pkt);
// VMK_BAD_PARAM above 7.
HSW_HOST_API VMK_ReturnStatus vmk_PktPrioritySet(vmk_PktHandle *pkt, uint8_t priority);
HSW_HOST_API uint8_t vmk_PktPriorityGet(const vmk_PktHandle *pkt);
HSW_HOST_API vmk_Bool vmk_PktIsLargeTcp(const vmk_PktHandle *pkt);
HSW_HOST_API uint32_t vmk_PktGetLargeTcpMss(const vmk_PktHandle *pkt);
HSW_HOST_API VMK_ReturnStatus vmk_PktSetLargeTcp(vmk_PktHandle *pkt, uint32_t mss);
HSW_HOST_API VMK_ReturnStatus vmk_PktClearLargeTcp(vmk_PktHandle *pkt);
HSW_HOST_API vmk_Bool vmk_PktIsMustCsum(const vmk_PktHandle *pkt);
HSW_HOST_API VMK_ReturnStatus vmk_PktSetMustCsum(vmk_PktHandle *pkt);
HSW_HOST_API VMK_ReturnStatus vmk_PktClearMustCsum(vmk_PktHandle *pkt);
HSW_HOST_API void vmk_PktSetEncapsulated(vmk_PktHandle *pkt);
HSW_HOST_API void vmk_PktClearEncapsulated(vmk_PktHandle *pkt);
HSW_HOST_API vmk_Bool vmk_PktIsEncapsulated(const vmk_PktHandle *pkt);
HSW_HOST_API void vmk_PktResPoolTagSet(vmk_PktHandle *pkt, uint32_t tag);
HSW_HOST_API uint32_t vmk_PktResPoolTagGet(const vmk_PktHandle *pkt);
HSW_HOST_API VMK_ReturnStatus vmk_PktCopyMetaData(const vmk_PktHandle *src, vmk_PktHandle *dst);
HSW_HOST_API void vmk_PktHeaderInvalidateIndex(vmk_PktHandle *pkt);
HSW_HOST_API vmk_Bool vmk_PktHeaderIndexIsValid(const vmk_PktHandle *pkt);
// Parses the frame's headers again: Ethernet, an 802.1Q tag, IPv4/IPv6 and
// the transport header as far as the mapped bytes go; the index is valid
// afterwards.
HSW_HOST_API VMK_ReturnStatus vmk_PktHeaderLengthsRecompute(vmk_PktHandle *pkt);
// Lengths from the index (0 for a layer that is absent or an invalid index).
HSW_HOST_API uint32_t vmk_PktHeaderL2Len(const vmk_PktHandle *pkt);
HSW_HOST_API uint32_t vmk_PktHeaderL3Len(const vmk_PktHandle *pkt);

// Host and tests.
// Maps only the first len bytes of the frame (len at most the frame length).
HSW_HOST_API VMK_ReturnStatus hsw_pkt_set_mapped_len(vmk_PktHandle *pkt, uint32_t len);
// Packets allocated and not released.
HSW_HOST_API int64_t hsw_pkt_outstanding(void);
