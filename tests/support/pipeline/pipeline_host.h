// The pipeline's tests run on the stand-in host and the real platform layer.
// These helpers make frames into host packets, control the CPU, the clock
// and failures of host calls, and read back the data path's event log.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/qk_packet.h"


namespace th {

// Packets: a frame with its first `mapped` bytes mapped and a hardware tag.
qk_platform_pkt_t packet(const std::vector<uint8_t> &frame, uint32_t mapped = 0xFFFFFFFFu, uint16_t tag = 0);
std::vector<uint8_t> bytes(qk_platform_pkt_t pkt);
uint16_t tag(qk_platform_pkt_t pkt);  // VLAN id | priority << 13
int64_t live_packets();
void fail_next_clones(uint32_t n);

// Lists.
qk_platform_pktlist_t new_list();
void delete_list(qk_platform_pktlist_t list);
void push(qk_platform_pktlist_t list, qk_platform_pkt_t pkt);

// CPUs (before first use) and the calling thread's CPU.
void set_cpus(uint32_t n);
void set_cpu(uint32_t cpu);
// The host clock: virtual, moved by hand.
void virtual_clock();
void advance_us(uint64_t us);

// The data path's event log.
void log_on();
bool log_contains(const std::string &text);
// Its lines as they stand.
std::vector<std::string> log_lines();
void clear_log();

// The host binding modules (ctldev, then trq) loaded as hswhost loads them,
// the platform services under the pool (page heap, pools) and the log.
void platform_up();
void platform_down();

}  // namespace th
