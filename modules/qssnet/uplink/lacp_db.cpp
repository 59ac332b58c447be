// The LACP table's address, handed over by the platform layer at load (kept
// apart so that the platform start links nothing else of LACP).
#include "uplink/qk_uplink_lacp.h"

qk_lacp_port_t *qk_lacp_port_table;

void qk_lacp_set_db_ptr(qk_lacp_port_t *table)
{
    __atomic_store_n(&qk_lacp_port_table, table, __ATOMIC_RELEASE);
}
