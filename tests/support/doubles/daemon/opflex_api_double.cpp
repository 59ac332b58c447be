// The OpFlex library API double.
#include "opflex_api_double.h"

#include "opflex/sdk/opflex_api.h"

namespace opflex_double {

api_state &api()
{
    static api_state state;
    return state;
}

// Assigning a fresh state also drops the callbacks and the lent heap. Free blocks of that heap
// first: afterwards opflexFree does nothing.
void api_reset()
{
    api() = api_state{};
}

}  // namespace opflex_double

namespace opflex {

int opflexTriggerChannelStatusChange(int status, int channel)
{
    // Recorded before the callback runs, so a callback that reads statuses finds this one last.
    opflex_double::api().statuses.emplace_back(status, channel);
    if (opflex_double::api().on_status)
        opflex_double::api().on_status(status, channel);
    return 0;
}

int opflexNotifyIdentity(int channel)
{
    opflex_double::api().identities.push_back(channel);
    if (opflex_double::api().on_identity)
        opflex_double::api().on_identity(channel);
    return 0;
}

int opflexCreateMonoTimer(void)
{
    return opflex_double::api().timer_result;
}

// Time stands still until the test changes ticks, which count whole seconds: ticks = 5 reads as 5
// s, 0 ns.
int opflexGetMonoTime(long *secs, long *nsecs)
{
    *secs = opflex_double::api().ticks;
    *nsecs = 0;
    return 0;
}

void *opflexMalloc(size_t size)
{
    // With no heap lent the allocation fails with null; there is no fallback to malloc.
    auto &h = opflex_double::api().heap_malloc;
    return h ? h(size) : nullptr;
}

void *opflexRealloc(void *block, size_t size)
{
    auto &h = opflex_double::api().heap_realloc;
    return h ? h(block, size) : nullptr;
}

void opflexFree(void *block)
{
    auto &h = opflex_double::api().heap_free;
    if (h)
        h(block);
}

int opflexGetTransport(uint32_t *transport)
{
    if (transport)
        *transport = opflex_double::api().transport;
    return 0;
}

uint32_t opflex_get_slot_id(void)
{
    return opflex_double::api().slot_id;
}

}  // namespace opflex
