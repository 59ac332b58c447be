// Debug printing straight to the host log (not the event log, no rate
// window), and the platform answers that are constants on this host.
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "platform/qk_platform_pkt.h"

// Frames longer than this fail the sanity check.
inline constexpr uint32_t QK_PLATFORM_PKT_SANE_LEN = 0x10000;
// Bytes per line of a hex dump; largest indent and gap.
inline constexpr uint32_t QK_HEXPRINT_LINE = 16;
inline constexpr int QK_HEXPRINT_MAX_SPACE = 10;

// 16 bytes per line: the indent in blanks, the offset "%05d", ':', the gap in
// blanks, the bytes as "%02x" separated by blanks; indent and gap at most 10.
QK_EXPORT void hexprint(const uint8_t *data, uint16_t length, int indent, int gap);
// 1 (after a line) when the frame is longer than 65,536 bytes, else 0.
int check_platform_packet(qk_platform_pkt_t pkt);
// With flags bit 0 a header line; then a hex dump of the mapped frame, at
// most max bytes.
void printk_platform_packet(qk_platform_pkt_t pkt, uint32_t max, uint32_t flags);
void printk_platform_packet_list(qk_platform_pkt_t pkt, uint32_t max, uint32_t flags);
// The Ethernet addresses and type, then printk_platform_packet.
void printk_platform_packet_mac_header(qk_platform_pkt_t pkt, uint32_t max, uint32_t flags);
void printk_platform_device(...);

// Fixed answers. qk_platform_page_size: qk_platform.h (4096).
uint32_t qk_platform_cpu_sockets(void);
uint64_t qk_platform_physical_memory(void);
// Procfs-style entries: a file entry at the top is served by the host as
// "/proc/qssnet" under the host root (root only); its host object is kept
// in the entry. Directories and null entries: 0, nothing served.
struct qk_proc_entry_t;
uint32_t qk_platform_proc_entry_size(void);
int qk_platform_create_proc(qk_proc_entry_t *entry);
int qk_platform_destroy_proc(qk_proc_entry_t *entry);
int qk_platform_start_kernel_thread(...);
int qk_platform_start_user_process(...);
// Accepts every address: the user copies check it (qk_platform_vmk.h).
int qk_platform_check_user_pointer(uint32_t user_address, uint32_t length, uint32_t mode);
