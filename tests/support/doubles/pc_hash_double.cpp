// Double of the port-channel hash set-up the module's load runs, for
// fixtures with their own doubles of the port table: nothing to set up.
#include "channel/qk_pc_table.h"
#include "uplink/qk_uplink.h"

void qk_init_bem_tbl(void) {}
void qk_set_bndl_hash_sel(void) {}
uint32_t qk_set_port_pc_load_balance_algo(uint32_t, uint32_t *)
{
    return QK_PT_OK;
}
