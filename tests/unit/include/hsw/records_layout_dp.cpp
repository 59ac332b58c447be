// The shared records as the data path's headers see them.
#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "dhcp/qk_arp.h"
#include "porttable/qk_port_entry.h"
#include "qos/qk_qos_table.h"
#include "records_layout_rows.h"
#include "security/qk_useg.h"
#include "uplink/qk_knp.h"

std::vector<record_layout> records_layout_dp(void) { return {HSW_RECORD_ROWS}; }
