// The supervisor-mode receive loop over the AIPC transport: it waits on the
// control-packet device, the debug FIFO and the host's switch events, brings
// the control channel up (the agents start with it) and runs the DPA timers
// between events; and the non-blocking poll of the policy-controller mode.
#pragma once
#include <cstdint>

#include "aipc/qk_upacket.h"

int aipc_process_recv_queue(void);
int aipc_poll(void);
void aipc_upak_setup(qk_upacket_t **pak);
int aipc_poll_init(uint32_t domain_id);
// Releases the poll's packet, which it keeps from one poll to the next.
void aipc_poll_exit(void);
// 1 once the loop brought the control channel up (the agents started).
extern int aipc_channel_up;
