// What the test build of the data-path module adds for the agent-call
// system tests: the agent counts as up (so attaches are announced) and a
// port table that keeps which ports exist and their device handles, so that
// attach and detach run their whole course.
#include <atomic>
#include <cstdint>

#include <hsw/qk_dpa_indirect.h>

#include "qk_dp_neighbours.h"

namespace {

constexpr uint32_t PORTS = 1048;
std::atomic<bool> port_valid[PORTS];
std::atomic<void *> port_device[PORTS];

}  // namespace

uint32_t qk_get_dpa_status(uint32_t, uint8_t *status)
{
    if (!status)
        return QK_DPA_STATUS_INVALID;
    *status = 1;
    return 0;
}

uint32_t qk_create_port(uint32_t ltl, void *)
{
    if (ltl >= PORTS)
        return QK_DPA_STATUS_NOPORT;
    port_valid[ltl] = true;
    return 0;
}

int qk_port_entry_valid(uint32_t ltl)
{
    return ltl < PORTS && port_valid[ltl];
}

uint32_t qk_set_port_platform_device(uint32_t ltl, void *device)
{
    if (ltl >= PORTS)
        return QK_DPA_STATUS_NOPORT;
    port_device[ltl] = device;
    return 0;
}

void *qk_get_port_platform_device(uint32_t ltl)
{
    return ltl < PORTS ? port_device[ltl].load() : nullptr;
}
