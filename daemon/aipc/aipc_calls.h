// What the transport calls above it: the program's table (dpa_aipc_calls.cpp,
// filled from the framework's and the agents' headers), so that aipc/
// includes neither.
#pragma once
#include <cstdint>

struct aipc_calls_t {
    // The sender: a frame of the wrong slot resets the switch (0 done).
    int (*hsw_reset)(void);
    // The device layer: the agents' HZQ queue (-1 while unbound) bound to
    // the card's node and unbound, the supervisors' heartbeat checked, and a
    // port's vMotion told to the port agent.
    const int *agent_hzq_queue;
    int (*agent_hzq_bind)(uint32_t node);
    void (*agent_hzq_unbind)(void);
    int (*check_n_send_cpm_heartbeat)(uint32_t *last);
    int (*vmotion_event_notify)(uint32_t kind, uint32_t port, uint32_t count, const char *uuid_text, uint32_t arg);
};
extern const aipc_calls_t aipc_calls;
