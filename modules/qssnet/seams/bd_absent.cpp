// Stand-in for bridge/ until the bridge-domain table is built: delete this file when it lands.
// Answers as the data path does without bridge domains: no VLAN has one, no
// port is a member, and creating or destroying one does nothing.
#include "bridge/qk_bd.h"

uint32_t qk_bd_init(void)
{
    return 0;
}
void qk_bd_exit(uint32_t) {}

uint32_t qk_create_bd(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return 0;
}
void qk_destroy_hwbd(uint32_t, uint32_t) {}

uint32_t qk_pvlan_table_init(void)
{
    return 0;
}
uint32_t qk_l2mcasttable_init(void)
{
    return 0;
}
void qk_l2mcasttable_exit(void) {}

void qk_cleanup_bd_dr_port(uint32_t) {}
void qk_add_bd_dr_port(uint32_t) {}

// The end of the iteration (QK_DPA_STATUS_NOENT): no VLAN has a bridge domain.
uint32_t qk_get_next_vlan(uint32_t, uint32_t *)
{
    return 3;
}

uint32_t qk_get_vlan_hwbd(uint32_t)
{
    return 0;
}

uint32_t qk_get_next_bd_port(uint32_t, uint32_t, uint32_t *)
{
    return 3;
}
