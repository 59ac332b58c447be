// The LACP agent.
#include "dpa_doubles.h"
#include "framework/qk_framework_extern.h"

void qk_lacp_process_db(void) { dpadbl::log().push_back("lacp_process_db"); }
