// The LACP agent, as the framework calls it.
#pragma once

// Processes the uplink database again.
void qk_lacp_process_db(void);
