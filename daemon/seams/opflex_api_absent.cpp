// The library API's calls of the OpFlex channel layers until the library
// instance is built: no instance, so no device callbacks take the channel
// statuses (logged), no identity goes out, no tick timer runs (the tick
// count stays 0), no platform heap is lent (the allocator takes the system
// heap), and the slot id is the runtime's initial 1000.
#include "opflex/sdk/opflex_api.h"
#include "seams/qk_seams_log.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("OpFlex library API");

namespace opflex {

int opflexTriggerChannelStatusChange(int status, int channel)
{
    QWPA_LOG(QKDEBUG_INFO, "opflex channel %d status %d (no library instance)\n", channel, status);
    return 0;
}

int opflexNotifyIdentity(int)
{
    return 0;
}

int opflexCreateMonoTimer(void)
{
    return 8;
}

int opflexGetMonoTime(long *secs, long *nsecs)
{
    *secs = 0;
    *nsecs = 0;
    return 0;
}

void *opflexMalloc(size_t)
{
    return nullptr;
}

void *opflexRealloc(void *, size_t)
{
    return nullptr;
}

void opflexFree(void *)
{
}

int opflexGetTransport(uint32_t *transport)
{
    if (transport)
        *transport = 0;
    return 0;
}

uint32_t opflex_get_slot_id(void)
{
    return 1000;
}

}  // namespace opflex
