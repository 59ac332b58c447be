// The LACP agent.
#include "dpa_doubles.h"
#include "agents/qk_lacp_agent.h"

void qk_lacp_process_db(void) { dpadbl::log().push_back("lacp_process_db"); }
