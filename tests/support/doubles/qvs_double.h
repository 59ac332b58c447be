// A double of the host binding module's services that the data path's
// switch-wide port lock and an uplink's NIC VLAN filter call, for tests that
// run the data path without the host binding module's switch: the portset
// and the current CPU's hold of it, and host ports by id (an uplink's host
// device is a pointer to its port id).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <hsw/qvs_trq.h>

struct qvs_double_state {
    std::string portset_name;                      // the switch's portset, empty: none
    qvs_pshdl_type cpu_handle = QVS_PSHDL_NONE;    // what the current CPU holds
    qvs_pshdl_type ports_locked = QVS_PSHDL_NONE;  // set by qvs_lock_all_ports
    std::map<uint32_t, uint32_t> port_types;       // host port id -> 0 uplink, 1 virtual
    std::map<uint32_t, std::string> port_names;    // host port id -> client name ("vmk0", a VM's)
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> nic_vlans;  // port id, VLAN, 1 removed
    // Hold times of the all-ports lock (steady clock): the frame path
    // stalls while it is held.
    uint64_t lock_taken_ns = 0, held_ns = 0, holds = 0;
};
qvs_double_state &qvs_double();
void qvs_double_reset();
