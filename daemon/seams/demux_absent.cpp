// The supervisor notification demultiplexer until it is built: no
// supervisors, no heartbeats.
#include "aipc/aipc_extern.h"

void qk_demux_check_n_send_cpm_heartbeat(void) {}
