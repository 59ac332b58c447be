// Port security messages: the global setting, the show-interface and
// show-addresses requests, the clear request and the learn / age-out
// notifications.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

HSW_AGENTS_COUNT_DECL(port_sec_mac_addr_intf_info_mac_count)

#define TLVU_CATALOGUE "port_sec_msgs.def"
#include "tlvu_msg_declare.h"

// The interface record that follows rec in the packed sequence of the
// show-addresses answer: 8 + 11 x its address count bytes further.
static inline port_sec_mac_addr_intf_info_t *GET_NEXT_INTF_INFO2(port_sec_mac_addr_intf_info_t *rec)
{
    return reinterpret_cast<port_sec_mac_addr_intf_info_t *>(
        reinterpret_cast<uint8_t *>(rec) + sizeof(port_sec_mac_addr_intf_info_t) +
        sizeof(port_sec_mac_addr_info_t) * (size_t)port_sec_mac_addr_intf_info_mac_count(rec));
}
