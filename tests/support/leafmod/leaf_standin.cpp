// A data path in leaf mode from its load, in place of the start of
// micro-segmentation (which has nothing to start). Its start step enters leaf mode as the switch text that
// selects the policy controller does, and wraps the port table's stage hook
// so that every uplink created from then on is set up as an uplink's
// endpoint-policy configuration sets it up: the leaf stages, then the LLDP
// and KNP receive buffers.
#include "leaf/qk_leaf.h"
#include "pipeline/qk_stage.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable_ops.h"
#include "security/qk_security.h"

namespace {

void (*product_stages)(uint32_t ltl);

void leaf_uplink_stages(uint32_t ltl)
{
    product_stages(ltl);
    if (ltl >= QK_UPLINK_LTL_FIRST && ltl <= QK_UPLINK_LTL_LAST) {
        qk_porttable_ops.setup_lldp_rx(ltl);
        qk_porttable_ops.setup_knp_rx(ltl);
    }
}

}  // namespace

uint32_t qk_useg_init(void)
{
    qk_card_set_cp_type(QK_CP_QWPA);
    qk_sched_register_card_stages(QK_CP_QWPA);
    if (qk_porttable_ops.set_port_qwpa_stages != leaf_uplink_stages) {
        product_stages = qk_porttable_ops.set_port_qwpa_stages;
        qk_porttable_ops.set_port_qwpa_stages = leaf_uplink_stages;
    }
    return 0;
}

void qk_useg_exit(void) {}
