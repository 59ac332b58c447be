// The host binding module's double (see the header).
#include "qvs_double.h"

#include <hsw/qvs_trq_link.h>

qvs_double_state &qvs_double()
{
    static qvs_double_state the;
    return the;
}

void qvs_double_reset()
{
    qvs_double() = qvs_double_state{};
}

qvs_pshdl_type qvs_get_curr_cpu_hdl_type(void)
{
    return qvs_double().cpu_handle;
}

const char *qvs_get_portset_id(void)
{
    return qvs_double().portset_name.empty() ? nullptr : qvs_double().portset_name.c_str();
}

void qvs_lock_all_ports(qvs_pshdl_type type)
{
    qvs_double().ports_locked = type;
}

void qvs_unlock_all_ports(void)
{
    qvs_double().ports_locked = QVS_PSHDL_NONE;
}

VMK_ReturnStatus qvs_get_port_type(uint32_t port_id, uint32_t *type)
{
    auto it = qvs_double().port_types.find(port_id);
    if (it == qvs_double().port_types.end() || !type)
        return VMK_NOT_FOUND;
    *type = it->second;
    return VMK_OK;
}

int32_t qvs_portset_update_vlan(uint32_t port_id, uint32_t vlan, uint32_t change, void *)
{
    qvs_double().nic_vlans.emplace_back(port_id, vlan, change);
    return 0;
}
