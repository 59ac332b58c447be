// Start and stop of the leaf state, from the card record's: the card-wide
// leaf state and the VTEP table start zeroed, the leaf operations are
// registered.
#include "leaf/qk_leaf.h"

qwpa_discovery_t qwpa_discovery;

void qk_leaf_init(void)
{
    qk_leaf_card_reset();
    qk_vtep_table_init();
    qk_qwpa_vmknic_cleanup(0);
    qk_qwpa_vtep_mp = qk_qwpa_vtep_mp_info{};
    qk_leaf_rows_register();
}
void qk_leaf_exit(void)
{
    qk_leaf_rows_unregister();
    qk_free_discovery_rx();
    qk_vtep_table_exit();
}

