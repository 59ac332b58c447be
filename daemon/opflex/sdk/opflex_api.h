// What the channel layers call of the library instance and its handshake:
// the channel status report, the identity announcement, the instance's tick
// timer and tick count, the platform heap of the current instance, its
// transport, and the runtime's slot id. The library API provides them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace opflex {

// Reports a new status of channel 0 or 1 to the device callbacks; their result.
int opflexTriggerChannelStatusChange(int status, int channel);
// Sends the identity request on the channel.
int opflexNotifyIdentity(int channel);
// Makes sure the current instance's periodic tick timer exists: 0, 8 without
// platform callbacks, 11 when the platform refuses the timer.
int opflexCreateMonoTimer(void);
// The current instance's tick count as seconds, and 0 nanoseconds.
int opflexGetMonoTime(long *secs, long *nsecs);
// The platform heap of the current instance: null when it lends none.
void *opflexMalloc(size_t size);
void *opflexRealloc(void *block, size_t size);
void opflexFree(void *block);
// The transport word of the current instance's device parameters (1 TLS); 0.
int opflexGetTransport(uint32_t *transport);
// The runtime's slot id: the device IPv4 address in host order once set.
uint32_t opflex_get_slot_id(void);

}  // namespace opflex
