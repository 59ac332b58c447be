// The port agent's migration notice until the agent is built: nothing to
// tell the supervisor.
#include "aipc/aipc_extern.h"

int qk_vmotion_event_notify(uint32_t, uint32_t, uint32_t, const char *, uint32_t) { return 0; }
