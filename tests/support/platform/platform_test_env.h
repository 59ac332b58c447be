// Test support of the platform layer: recording doubles of the host binding
// module's services and of port identity, a module record with its default
// heap, the data path's lock class and a helper world, and readers of the
// event log ring and the host log.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <hsw/qvs_trq.h>

#include "qk_datapath.h"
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
    std::map<uint32_t, uint32_t> l2_port;    // control device LTL -> host port id
    bool refuse_helper = false;              // qvs_submit_helper_request fails
    VMK_ReturnStatus acquire_status = VMK_OK;
    VMK_ReturnStatus filter_status = VMK_OK;
    std::vector<filter_call> filters;
    int pslock_held = 0;                     // acquired and not released
    VMK_ReturnStatus host_status_result = VMK_OK;
    std::vector<std::pair<uint32_t, std::string>> host_status;  // (state, text) published
    qvs_pshdl_type cpu_handle = QVS_PSHDL_NONE;  // what the current CPU holds
    std::string portset_name;                    // the switch's portset, empty: none
    qvs_pshdl_type ports_locked = QVS_PSHDL_NONE;  // qvs_lock_all_ports
    std::atomic<int64_t> lock_balance{0};    // lock-count hook: sum of deltas
    std::atomic<int64_t> lock_reports{0};    // lock-count hook: calls
    std::atomic<uint32_t> asserts{0};        // qk_datapath_inc_assert_cnt calls
};
platform_doubles &doubles();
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
std::vector<qk_log_entry_read_t> ring_entries(uint32_t key);
// Entries whose text contains what.
size_t ring_count(uint32_t key, const std::string &what);

// The host log from the given offset; its current size.
std::string hostlog_since(size_t offset);
size_t hostlog_size();
size_t count_of(const std::string &text, const std::string &what);
