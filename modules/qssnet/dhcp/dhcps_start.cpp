// Start and stop of DHCP snooping's binding table.
#include "dhcp/qk_dhcp.h"
#include "dhcp/qk_dhcp_bt.h"

#include <cstring>

#include <hsw/qk_ltl.h>

#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

uint32_t qk_dhcps_init(void)
{
    memset(qkdhcps_pod_table, 0, sizeof qkdhcps_pod_table);
    return qk_dhcps_bt_init();
}

void qk_dhcps_exit(void)
{
    qk_dhcps_bt_exit();
}
