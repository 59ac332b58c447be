// DHCP snooping and ARP (dhcp/qk_dhcp.h) as the data path answers without
// them, for the fixtures of their callers: every function of the header;
// the calls a fixture observes go to the hooks it sets (none by default).
#pragma once
#include <cstdint>

#include "dhcp/qk_dhcp.h"

struct hsw_dhcp_double {
    void (*pod_cleanup)(uint32_t ltl) = nullptr;                    // qk_ipdb_port_pod_table_cleanup
    void (*attach_notify)(const qk_attach_notify_t *rec) = nullptr; // qk_ipdb_attach_notify
};
// The hooks; fixtures reset them with hsw_dhcp() = {}.
hsw_dhcp_double &hsw_dhcp();
