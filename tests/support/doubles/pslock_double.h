// A double of the host binding module's switch-lock services the data
// path's switch-wide port lock calls (qvs_get_portset_id,
// qvs_get_curr_cpu_hdl_type, qvs_lock_all_ports, qvs_unlock_all_ports), for
// tests that run the data path without the host binding module's switch.
#pragma once
#include <string>

#include <hsw/qvs_trq.h>

struct pslock_double_state {
    std::string portset_name;                      // the switch's portset, empty: none
    qvs_pshdl_type cpu_handle = QVS_PSHDL_NONE;    // what the current CPU holds
    qvs_pshdl_type ports_locked = QVS_PSHDL_NONE;  // set by qvs_lock_all_ports
};
pslock_double_state &pslock_double();
void pslock_double_reset();
