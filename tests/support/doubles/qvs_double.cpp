// The host binding module's double (see the header).
#include "qvs_double.h"

#include <chrono>
#include <cstdio>

#include <hsw/qvs_trq_link.h>

// Answers portset and host port queries from one process-wide state that a test fills through
// qvs_double(), and writes lock and VLAN calls back into it for the test to check. Locking stamps
// the time and unlocking adds the span since then to held_ns, so a hold is counted only when the
// two are paired.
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
    // The pointer is into the state's own string, so it lasts only until the name is changed or
    // the state is reset.
    return qvs_double().portset_name.empty() ? nullptr : qvs_double().portset_name.c_str();
}

namespace {

uint64_t qvs_double_now_ns()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void qvs_lock_all_ports(qvs_pshdl_type type)
{
    qvs_double().ports_locked = type;
    qvs_double().lock_taken_ns = qvs_double_now_ns();
}

void qvs_unlock_all_ports(void)
{
    qvs_double_state &s = qvs_double();
    s.ports_locked = QVS_PSHDL_NONE;
    // A zero stamp means no lock is outstanding, so an unlock without a lock adds neither time nor
    // a hold.
    if (s.lock_taken_ns) {
        s.held_ns += qvs_double_now_ns() - s.lock_taken_ns;
        s.holds++;
        s.lock_taken_ns = 0;
    }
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

int32_t qvs_get_port_name(uint32_t port_id, char *buf, int32_t len)
{
    auto it = qvs_double().port_names.find(port_id);
    if (it == qvs_double().port_names.end() || !buf || len <= 0)
        return -1;
    snprintf(buf, (size_t)len, "%s", it->second.c_str());
    return 0;
}

int32_t qvs_get_port_device_type(uint32_t port_id, char *buf, int32_t len)
{
    if (!buf || len <= 0)
        return 0;
    // An unknown port leaves text empty and the call still returns 0, so the empty string is the
    // caller's only sign of it.
    uint32_t type = 2;
    const char *text = "";
    if (qvs_get_port_type(port_id, &type) == VMK_OK)
        text = type == 0 ? "Physical NIC" : "Virtual NIC";
    snprintf(buf, (size_t)len, "%s", text);
    return 0;
}

// Host ports the double knows are connected (1).
uint32_t qvs_get_port_link_state(uint32_t port_id)
{
    return qvs_double().port_types.count(port_id) ? 1 : 0;
}
