// The exporter harness of the tests and the benchmark (not a feature): the
// flow-record library and the v9 exporter started as the monitor store
// starts them, a client definition with its monitor record, records in
// network order at the definition's offsets, and the daemon's timer loop.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flow_exp_common.h"

namespace nfx {

// The daemon's packet descriptors and packet heap, the timer queue and the
// AIPC heap its records come from (a test without the framework's
// environment starts them).
int start_packets(void);
void stop_packets(void);
// Heap, field types, definitions, timers, exporters, v9 (the default
// protocol), default conversions; v5 too when asked. 0 or the failing step.
int start(bool with_v5 = false);
void stop();

// One flow, host values; written big-endian into a record.
struct flow {
    uint32_t src = 0, dst = 0;
    uint8_t proto = 0;
    uint16_t sport = 0, dport = 0;
    uint64_t bytes = 0, packets = 0;
    uint32_t first = 0, last = 0;
    uint32_t in_if = 0, out_if = 0;
};

// A client definition (master "client" name, keys then non-keys, the
// default formatter) and its monitor record.
struct client {
    flow_def_master_st *master = nullptr;
    flow_def_template_st *tmpl = nullptr;
    flow_def_st *def = nullptr;
    flow_exp_monitor_st mon = {};
    bool make(const std::string &name, const std::vector<uint32_t> &keys, const std::vector<uint32_t> &non_keys,
              uint16_t template_id, uint32_t mon_id);
    void release();
    // The record of a flow (fields the definition lacks are left out).
    std::vector<uint8_t> record(const flow &f) const;
    // Puts a big-endian value of the field's size at its offset.
    void put(std::vector<uint8_t> &rec, uint32_t field, uint64_t value) const;
};

// The keys 74, 77, 28, 111, 112 and non-keys 158, 160, 174, 175.
extern const std::vector<uint32_t> KEYS5, NON_KEYS4;

// An exporter of table 0 with its UDP or HZQ destination set.
flow_exp *exporter(const std::string &name, uint32_t mode, uint32_t dst_ip, uint32_t src_ip, uint16_t port,
                   uint8_t dscp = 0);
flow_exp_addr_st ipv4(uint32_t host_order);

// Runs the daemon's timer loop until done() holds or the time passes
// (true when done() held).
bool run_timers(const std::function<bool()> &done, std::chrono::milliseconds within);

}  // namespace nfx
