// Packet wrappers: every operation of the data path on one host packet goes
// through these. Each change of a frame through the host invalidates the
// host's parsed-header index of the packet it changed (except the plain
// duplicate of qk_platform_copy_packet).
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "vmk/vmk.h"

// A host packet; null is none.
typedef vmk_PktHandle *qk_platform_pkt_t;

// A port device: a record whose first field is the host port id (u32, 0 =
// none). Operations that take a device read nothing else from it.
struct qk_platform_dev_t {
    uint32_t port_id;
};

// Tag control word: VLAN id in bits 0-11, priority in bits 13-15.
inline constexpr uint16_t QK_TCI_VLAN_MASK = 0x0FFF;
inline constexpr unsigned QK_TCI_PRIO_SHIFT = 13;
// Frame length of a default partial clone.
inline constexpr uint32_t QK_PLATFORM_CLONE_DEFAULT_LEN = 96;

// Accessors and checks.
uint8_t *qk_platform_packet_data_header(qk_platform_pkt_t pkt);
uint8_t *qk_platform_packet_mac_header(qk_platform_pkt_t pkt);
QK_EXPORT uint8_t *qk_platform_packet_contents(qk_platform_pkt_t pkt);
QK_EXPORT uint32_t qk_platform_packet_length(qk_platform_pkt_t pkt);
uint32_t qk_platform_packet_mapped_length(qk_platform_pkt_t pkt);
uint32_t qk_platform_packet_buffer_length(qk_platform_pkt_t pkt);
int qk_platform_packet_is_writable(qk_platform_pkt_t pkt);
// The mapped frame plus offset, when offset and offset + length lie within
// the mapped bytes; null otherwise.
uint8_t *qk_platform_get_contiguous_header(qk_platform_pkt_t pkt, int32_t offset, uint32_t length);
// length bytes of the frame from offset, mapped or not, into buffer: 0 or -1.
int qk_platform_copy_unmapped(void *buffer, uint32_t length, uint32_t offset, qk_platform_pkt_t pkt);
int qk_platform_pkt_info(qk_platform_pkt_t pkt, char *text, uint32_t size);
int qk_platform_pkt_check(qk_platform_pkt_t pkt);

// Offload flags.
int qk_platform_packet_is_large_tcp(qk_platform_pkt_t vmpkt);
uint32_t qk_platform_packet_get_large_tcp_mss(qk_platform_pkt_t vmpkt);
int qk_platform_packet_set_large_tcp(qk_platform_pkt_t vmpkt, uint32_t mss);
int qk_platform_packet_clear_large_tcp(qk_platform_pkt_t vmpkt);
int qk_platform_packet_is_must_csum(qk_platform_pkt_t vmpkt);
int qk_platform_packet_set_must_csum(qk_platform_pkt_t vmpkt);
int qk_platform_packet_clear_must_csum(qk_platform_pkt_t vmpkt);
void qk_platform_pkt_mark_vxlan_offload(qk_platform_pkt_t pkt);

// VLAN tag handling (the hardware tag in the packet's metadata).
int qk_platform_set_hw_vlan_tag(qk_platform_pkt_t pkt, uint16_t tci);
// 1 when untagged (VLAN id 0), 0 when tagged; 1 without writing for a null
// packet or out pointer.
int qk_platform_get_hw_vlan_tag(qk_platform_pkt_t pkt, uint16_t *tci);
qk_platform_pkt_t qk_platform_vlan_encap(qk_platform_pkt_t pkt, uint32_t unused, uint32_t tci);
qk_platform_pkt_t qk_platform_vlan_decap(qk_platform_pkt_t pkt, uint32_t unused, uint16_t *tci,
                                         uint32_t *status);
// Removes the 802.1Q tag behind the two MAC addresses of the frame: the
// packet, or null after releasing it when that fails.
qk_platform_pkt_t qk_platform_strip_vlan_encap(qk_platform_pkt_t pkt);
int qk_platform_virtual_dev_supports_hw_vlan_rx(const void *dev);
int qk_platform_virtual_dev_supports_hw_vlan_tx(const void *dev);
int qk_platform_vlan_group_alloc(...);
int qk_platform_vlan_group_dealloc(...);

// Allocation, release, device.
QK_EXPORT qk_platform_pkt_t qk_platform_packet_alloc(uint32_t size);
QK_EXPORT void qk_platform_packet_free(qk_platform_pkt_t pkt);
void qk_platform_free_packet(qk_platform_pkt_t pkt);
// Sets the source port to the device's port id: 0, or -1.
int qk_platform_set_pkt_dev(qk_platform_pkt_t pkt, const void *dev);

// Frame geometry.
// Grows the frame at its front by n bytes of headroom: 0 or -1.
QK_EXPORT int qk_platform_packet_pull(qk_platform_pkt_t pkt, uint32_t n);
// Gives the first n bytes of the frame back to the headroom: 0 or -1.
QK_EXPORT int qk_platform_packet_push(qk_platform_pkt_t pkt, uint32_t n);
QK_EXPORT int qk_platform_set_pkt_len(qk_platform_pkt_t pkt, uint32_t length);
void qk_platform_pkt_update_header_info(qk_platform_pkt_t pkt);
// 0, or 1 when either packet is null.
int qk_platform_copy_packet_meta_data(qk_platform_pkt_t source, qk_platform_pkt_t target);

// Copies and clones; the source is never released unless said.
// The first min(length, frame length) bytes (length 0: 96) behind the given
// headroom.
qk_platform_pkt_t qk_platform_clone_packet(qk_platform_pkt_t pkt, uint32_t length, uint16_t headroom);
// A full copy whose frame starts n bytes earlier: n bytes of header room,
// then the source frame.
qk_platform_pkt_t qk_platform_packet_alloc_copy(qk_platform_pkt_t pkt, uint32_t n);
// n = 0: a full duplicate; n > 0: qk_platform_packet_alloc_copy.
qk_platform_pkt_t qk_platform_copy_packet(qk_platform_pkt_t pkt, uint32_t n);
qk_platform_pkt_t qk_platform_partial_cp_htroom(qk_platform_pkt_t vmpkt, uint32_t length, uint16_t headroom,
                                                uint16_t tailroom);
// A packet of total bytes with the source's source port: bytes header..total-1
// hold the start of the source frame (zero past its end), bytes 0..header-1
// are left for the caller's header. Null for a null packet, header > total,
// or when allocation fails.
qk_platform_pkt_t qk_platform_packet_alloc_trunc_copy(qk_platform_pkt_t pkt, uint32_t header, uint32_t total);
// The same for a packet whose frame length and mapped length the caller has
// read (frame bytes long, mapped of them mapped).
qk_platform_pkt_t qk_platform_packet_alloc_trunc_copy_lens(qk_platform_pkt_t pkt, uint32_t frame, uint32_t mapped,
                                                          uint32_t header, uint32_t total);
// The packet without its 8-byte security-group tag (a writable copy of a
// packet that is not writable, which is then released); outcome 1 on
// success, 0 on failure.
qk_platform_pkt_t qk_platform_ztg_decap(qk_platform_pkt_t pkt, uint32_t *outcome);
