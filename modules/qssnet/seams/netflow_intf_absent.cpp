// Stand-in for the NetFlow monitors of a port until monitor/ builds them:
// delete this file when it lands. No port has a monitor; install and
// uninstall keep nothing.
#include <cstring>

#include "monitor/qk_monitor.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("NetFlow monitors of a port");

uint32_t qk_nf_find_mon_on_intf(uint32_t, uint32_t, uint32_t, char *name)
{
    if (name)
        memset(name, 0, QK_NF_MON_NAME_LEN);
    return 9;
}

uint32_t qk_nf_monitor_install_on_intf(uint32_t, uint32_t, uint32_t, const char *)
{
    return 0;
}

uint32_t qk_nf_monitor_uninstall_from_intf(uint32_t, uint32_t, uint32_t, const char *)
{
    return 0;
}
