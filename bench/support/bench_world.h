// The frame benches' world: the data-path module in the process (the test
// host), one switch, VM ports on in-process backends (LTLs 50 up in the
// order given) on one access VLAN; operations called straight through the
// operation table; IPv4/UDP frames.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "dvs/dvs.h"
#include "netdev/netdev_mem.h"
#include "test_host.h"

using bench_mac = std::array<uint8_t, 6>;

// An operation's row called directly: its status, 99 when the row or its
// form is missing.
uint32_t bench_op(uint16_t opcode, uint32_t key, void *buf);
uint32_t bench_op_count(uint16_t opcode, uint32_t key, void *buf, uint32_t *count);
uint32_t bench_op_key(uint16_t opcode, uint32_t key);

// LTL ltl an access port of vlan.
void bench_access_port(uint32_t ltl, uint32_t vlan);

struct bench_world {
    hsw_test_host host;
    std::string sw;
    std::vector<bench_mac> mac;
    std::vector<vmk_SwitchPortID> port;
    // The host started, the switch and every port made, the VLAN's domain
    // and the access ports set.
    bool ok = false;

    // Switch sw with one port per MAC (named vm0, vm1, ...) on access VLAN
    // vlan.
    bench_world(const char *sw, const std::vector<bench_mac> &macs, uint32_t vlan = 100);
    ~bench_world();
    bench_world(const bench_world &) = delete;
    bench_world &operator=(const bench_world &) = delete;

    // Every frame waiting on any port's backend taken off.
    void drain();
    // Each port sends one frame to the first, the first one to the second,
    // so that every port's MAC is known; then drains.
    void learn();
};

// The bench skipped with the reason when the world did not start: false
// then.
bool bench_ready(benchmark::State &state, const bench_world &w);

// Once an iteration the list into the first port and what the second
// receives taken off; then the counters "frames/s" (of the frames sent) and
// "delivered" (their share that arrived).
void bench_pump(benchmark::State &state, bench_world &w, std::vector<hsw_mem_frame> &list);

// An IPv4/UDP frame of size bytes (at least 42) from src_ip to 10.0.0.2,
// source port sport, destination port 12345; the IP checksum set.
std::vector<uint8_t> bench_udp_frame(const bench_mac &dst, const bench_mac &src, uint16_t sport, size_t size = 64,
                                     uint32_t src_ip = 0x0a000001);
