// The double of the host binding module (trq) for the tests that run the
// data path without it: every function and variable trq exports
// (hsw/qvs_trq.h, qvs_trq_link.h, qvs_trq_prop.h), answering as trq with no
// switch and no ports unless a test sets what it answers, and recording what
// the data path asks of it. Tests link it through the data-path archive
// qssnet_dp_doubled (tests/support/CMakeLists.txt) in place of trq.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <hsw/qvs_log_registration.h>
#include <hsw/qvs_switch_hooks.h>
#include <hsw/qvs_trq.h>

#include "vmk/vmk_helper.h"

struct trq_double_tx {
    uint32_t port_id;
    uint32_t count;
};

struct trq_double_input {
    uint32_t port_id;
    std::vector<uint8_t> frame;
    uint16_t vlan;
};

struct trq_double_state {
    std::mutex mu;  // held by the double around the records below it touches

    // Switch hooks and the log registration.
    bool hooks_registered = false;
    qvs_switch_hooks_t hooks = {};
    uint32_t register_calls = 0, unregister_calls = 0;
    bool trq_log = false;
    qvs_log_registration_t trq_reg = {};

    // The switch's portset (empty: no switch) and the handles.
    std::string portset_name;
    qvs_pshdl_type cpu_handle = QVS_PSHDL_NONE;    // what the current CPU holds
    qvs_pshdl_type ports_locked = QVS_PSHDL_NONE;  // set by qvs_lock_all_ports
    // Hold times of the all-ports lock (steady clock): the frame path
    // stalls while it is held.
    uint64_t lock_taken_ns = 0, held_ns = 0, holds = 0;
    uint32_t portmap_asserts = 0;             // qk_platform_assert_portmap_lock
    std::atomic<int64_t> lock_balance{0};     // qvs_platform_incr_tql_lock_count: sum of deltas
    std::atomic<int64_t> lock_reports{0};     // and its calls
    VMK_ReturnStatus acquire_status = VMK_OK;  // qvs_acquire_pslock's answer
    int pslock_held = 0;                       // acquired and not released

    // Helper requests go to this helper world; VMK_INVALID_HELPER: they run
    // at once on the caller's thread.
    vmk_Helper helper = VMK_INVALID_HELPER;
    bool refuse_helper = false;
    uint32_t helpers = 0;  // requests taken

    // Host ports.
    std::map<uint32_t, uint32_t> port_types;     // host port id -> 0 uplink, 1 virtual
    std::map<uint32_t, std::string> port_names;  // host port id -> client name ("vmk0", a VM's)
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> nic_vlans;  // qvs_portset_update_vlan: port id, VLAN, change
    uint32_t sw_vlan = 0;

    // Transmit and input.
    std::vector<trq_double_tx> tx;  // qvs_transmit_packet (count 1) and lists
    std::vector<trq_double_tx> knp;
    int tx_result = 0;
    std::vector<trq_double_input> inputs;
    qvs_pkt_stats_t pkt_stats = {};

    // The switch's properties and the host status.
    int props_result = 0;
    uint32_t props_registered = 0, props_unregistered = 0;
    std::string switch_uuid = "a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90";
    std::string host_config_key;  // the key of the last host property read or write
    int switch_uuid_result = 0;
    uint32_t switch_uuid_reads = 0;
    VMK_ReturnStatus host_status_result = VMK_OK;
    std::vector<std::pair<uint32_t, std::string>> host_status;  // (state, text) published
};

trq_double_state &trq_double();
// The portset handle qvs_acquire_pslock hands out.
vmk_Portset *trq_double_pslock();
// Everything back to the answers of trq with no switch.
void trq_double_reset();
