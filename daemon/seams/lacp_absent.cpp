// The LACP agent until it is built: no uplink database to process again.
#include "agents/qk_lacp_agent.h"

void qk_lacp_process_db(void) {}
