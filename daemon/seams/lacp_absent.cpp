// The LACP agent until it is built: no uplink database to process again.
#include "framework/qk_framework_extern.h"

void qk_lacp_process_db(void) {}
