// The DHCP snooping agent until it is built: no bindings to export.
#include "agents/dhcps/qk_dhcps_agent.h"

int qk_dhcp_bt_bulk_export_handler(void) { return 0; }
