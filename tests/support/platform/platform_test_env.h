// Test support of the platform layer: recording doubles of port identity,
// the netqueue filter and the assertion counter (the host binding module is
// its double, trq_double.h), a module record with its default heap, the data
// path's lock class and a helper world, and readers of the event log ring
// and the host log.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <hsw/qvs_trq.h>

#include "qk_datapath.h"
#include "trq_double.h"
#include "qk_log.h"
#include "vmk/vmk.h"
#include "vmk/vmk_fault.h"

struct filter_call {
    uint32_t uplink_port;
    uint32_t dest_port;
    uint8_t mac[6];
    uint32_t set;
};

// State of the doubles. Maps are set by a test before the code runs.
struct platform_doubles {
    std::mutex mu;
    std::map<uint32_t, uint32_t> phys_port;  // uplink LTL -> host port id
    std::map<uint32_t, uint32_t> veth_port;  // virtual LTL -> host port id
    VMK_ReturnStatus filter_status = VMK_OK;
    std::vector<filter_call> filters;
    std::atomic<uint32_t> asserts{0};        // qk_datapath_inc_assert_cnt calls
};
platform_doubles &doubles();
// These doubles and the host binding module's double (its helper world and
// lock-count hook kept) back to their first answers.
void doubles_reset();

// The module the tests run as, its default heap and the helper world.
vmk_ModuleID test_module();
vmk_HeapID test_module_heap();
vmk_Helper test_helper();

// Brings up the module record, heap, lock class and helper world (once per
// process); with full also the platform services, the platform module start
// (log buffers) and the infrastructure start. Registered as a gtest
// environment by test_env_register.
void test_env_register(bool full);

// Entries of the event log (key 0) or the port log (key 1) from the oldest.
std::vector<qk_log_entry_rec_t> ring_entries(uint32_t key);
// Entries whose text contains what.
size_t ring_count(uint32_t key, const std::string &what);

// The host log from the given offset; its current size.
std::string hostlog_since(size_t offset);
size_t hostlog_size();
size_t count_of(const std::string &text, const std::string &what);
