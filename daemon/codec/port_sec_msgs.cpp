// Port security messages: the count accessor, then the generated tables and
// operations.
#include "port_sec_msgs.h"

HSW_AGENTS_COUNT_DEF(port_sec_mac_addr_intf_info_mac_count, port_sec_mac_addr_intf_info_t, mac_count)

#define TLVU_CATALOGUE "port_sec_msgs.def"
#include "tlvu_msg_define.h"
