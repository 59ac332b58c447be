// The switch-lock double (see the header).
#include "pslock_double.h"

pslock_double_state &pslock_double()
{
    static pslock_double_state the;
    return the;
}

void pslock_double_reset()
{
    // Assigns over the single object, so references already taken from pslock_double() stay valid.
    pslock_double() = pslock_double_state{};
}

qvs_pshdl_type qvs_get_curr_cpu_hdl_type(void)
{
    return pslock_double().cpu_handle;
}

const char *qvs_get_portset_id(void)
{
    // An empty name is answered as null, not as "".
    return pslock_double().portset_name.empty() ? nullptr : pslock_double().portset_name.c_str();
}

void qvs_lock_all_ports(qvs_pshdl_type type)
{
    pslock_double().ports_locked = type;
}

void qvs_unlock_all_ports(void)
{
    // Locks are not counted, so one unlock clears the record after several locks.
    pslock_double().ports_locked = QVS_PSHDL_NONE;
}
