// Test double of the data path's platform layer and of the utility services
// the pipeline uses: packets with a mapped prefix and a metadata VLAN tag,
// packet lists, a memory pool with a maximum, a log that tests can read, a
// per-thread CPU number and a settable cycle counter.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qk_pipeline_deps.h"

namespace fake {

// Packets.
qk_platform_pkt_t packet(const std::vector<uint8_t> &frame, uint32_t mapped = 0xFFFFFFFFu, uint16_t tag = 0);
std::vector<uint8_t> bytes(qk_platform_pkt_t pkt);
uint16_t tag(qk_platform_pkt_t pkt);
void set_tag(qk_platform_pkt_t pkt, uint16_t tag);
int64_t live_packets();           // allocated and not yet freed
void fail_next_clones(int n);     // the next n clones fail
void short_clones(bool on);       // clones map no more than the original
uint32_t clone_calls();

// Lists.
qk_platform_pktlist *new_list();
void delete_list(qk_platform_pktlist *list);
void push(qk_platform_pktlist *list, qk_platform_pkt_t pkt);

// Pool.
int64_t pool_in_use();

// CPU and clock.
void set_cpu(uint32_t cpu);  // for the calling thread
void set_cpus(uint32_t n);
void set_cycles(uint64_t c);
void advance_cycles(uint64_t c);
void use_real_clock(bool on);
inline constexpr uint64_t CYCLES_PER_SECOND = 3200000000ull;

// Log.
std::vector<std::string> log_lines();
bool log_contains(const std::string &text);
void clear_log();
int64_t asserts();

// Packet log and small hooks.
void set_pktlog(uint32_t capture_size, bool text);
uint32_t pktlog_entries();
uint32_t last_pktlog_caplen();
uint32_t drops_reported();
uint32_t sched_mode_calls(int which);  // 0 old, 1 new

// NIC mode calls.
struct nic_call {
    std::string op;  // "mode" or "remove"
    uint32_t arg;
};
std::vector<nic_call> &nic_calls();
void set_nic_group_size(uint32_t n);
void fail_nic_mode(bool on);

// Resets every counter and switch above.
void reset();

}  // namespace fake
