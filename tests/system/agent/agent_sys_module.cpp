// What the test build of the data-path module adds for the agent-call
// system tests: the agent counts as up (so attaches are announced) and a
// port table that keeps which ports exist and their device handles, so that
// attach and detach run their whole course.
#include <atomic>
#include <cstdint>

#include <hsw/qk_dpa_indirect.h>

#include "card_double.h"
#include "pipeline/qk_leaf.h"
#include "porttable_double.h"


namespace {

constexpr uint32_t PORTS = 1048;
std::atomic<bool> port_valid[PORTS];
std::atomic<void *> port_device[PORTS];

uint32_t create_port(uint32_t key, void *)
{
    // The internal ports (below 50) are made with a flag in the key's high
    // byte; the line card's virtual LTLs, made the same way, stay free here
    // for the attaches.
    uint32_t ltl = (key & 0xFFFFFF) < 50 ? key & 0xFFFFFF : key;
    if (ltl >= PORTS)
        return QK_DPA_STATUS_NOPORT;
    port_valid[ltl] = true;
    return 0;
}

int port_entry_valid(uint32_t ltl)
{
    return ltl < PORTS && port_valid[ltl];
}

uint32_t set_port_platform_device(uint32_t ltl, void *device)
{
    if (ltl >= PORTS)
        return QK_DPA_STATUS_NOPORT;
    port_device[ltl] = device;
    return 0;
}

void *get_port_platform_device(uint32_t ltl)
{
    return ltl < PORTS ? port_device[ltl].load() : nullptr;
}

// The card double answers that the agent is up from the module's load on;
// the port table double keeps the ports above.
const bool doubles_set = [] {
    hsw_card().dpa_status = 1;
    hsw_porttable().create_port = create_port;
    hsw_porttable().port_entry_valid = port_entry_valid;
    hsw_porttable().set_port_platform_device = set_port_platform_device;
    hsw_porttable().get_port_platform_device = get_port_platform_device;
    return true;
}();

}  // namespace

// Leaf mode is not started with these doubles of the port table.
void qk_leaf_init(void) {}
void qk_leaf_exit(void) {}
