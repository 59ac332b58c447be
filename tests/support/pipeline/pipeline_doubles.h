// Doubles of the port table and of the core stage functions, and builders of
// test frames.
#pragma once
#include <cstdint>
#include <vector>

#include "pipeline/qk_pipeline_ops.h"
#include "pipeline_host.h"

namespace doubles {

// Port table: ports are valid once added.
qk_sched_port &add_port(uint32_t ltl, uint8_t mode = 0, uint16_t native_vlan = 1,
                        uint64_t stage_mask = QK_CTX_DEFAULT_STAGE_MASK);
void remove_port(uint32_t ltl);
uint64_t port_drops(uint32_t ltl);
void install_ops();  // port table and BD doubles into qk_pipeline_ops
void reset_ports();

// Software BD -> hardware BD, and hardware BD -> segment id.
void map_swbd(uint32_t swbd, uint32_t hwbd);
void set_bd_segment(uint32_t hwbd, uint32_t seg);

// Core stage functions: calls per function name; the Egress list stage
// releases the frames it is given and counts them.
uint32_t core_calls(const char *name);
uint64_t egress_frames();
void reset_core();
// What the Flood list stage double answers (1 by default: release).
extern int flood_list_result;

// The pool and the scheduler as the data-path start brings them up.
void pipeline_up();
void pipeline_down();

}  // namespace doubles

namespace frames {

struct addr {
    uint8_t da[6];
    uint8_t sa[6];
};
inline addr macs(uint8_t d, uint8_t s)
{
    return addr{{0x00, 0x50, 0x56, 0x00, 0x00, d}, {0x00, 0x50, 0x56, 0x00, 0x01, s}};
}

std::vector<uint8_t> eth(const addr &a, uint16_t type);
void put16(std::vector<uint8_t> &f, size_t off, uint16_t v);
void put32(std::vector<uint8_t> &f, size_t off, uint32_t v);
// IPv4 header (IHL 5, DF clear) with a correct total length, then payload.
std::vector<uint8_t> ipv4(const addr &a, uint8_t proto, uint32_t sa, uint32_t da, const std::vector<uint8_t> &l4,
                          uint8_t tos = 0);
std::vector<uint8_t> udp(uint16_t sport, uint16_t dport, size_t payload);
std::vector<uint8_t> tcp(uint16_t sport, uint16_t dport, uint16_t flags, uint32_t seq = 1, uint32_t ack = 1,
                         size_t payload = 0);
// A UDP/IPv4 frame of the given length (at least 64).
std::vector<uint8_t> udp4(const addr &a, uint32_t sa, uint32_t da, uint16_t sport, uint16_t dport, size_t len = 128);
std::vector<uint8_t> tcp4(const addr &a, uint32_t sa, uint32_t da, uint16_t sport, uint16_t dport, uint16_t flags,
                          uint32_t ack = 1, size_t payload = 64);

}  // namespace frames
