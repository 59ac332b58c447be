// The DHCP snooping agent, as the platform manager calls it.
#pragma once
// Schedules a bulk export of the binding table: negative on failure.
int qk_dhcp_bt_bulk_export_handler(void);
