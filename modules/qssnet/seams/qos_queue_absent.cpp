// Stand-in for the uplink class queues and host resource pools until they
// are built: delete this file when they land. It answers as a host without
// resource pools: operation 553 answers 1, no pool is ever free, nothing
// is queued, tagged or counted.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "qos/qk_qos_queue.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("QoS queuing and resource pools");

namespace {

uint32_t qk_qos_is_queue_supported_key(uint32_t)
{
    return qk_qos_is_queue_supported();
}

const qk_dpa_op_impl qk_qos_queue_rows[] = {
    {553, "qk_qos_is_queue_supported", qk_qos_is_queue_supported_key, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

uint32_t qk_qos_queue_tables_init(void)
{
    return qk_dpa_op_register(qk_qos_queue_rows, (uint32_t)std::size(qk_qos_queue_rows)) == 0 ? 0 : 1;
}

void qk_qos_queue_tables_exit(void)
{
    qk_dpa_op_unregister(qk_qos_queue_rows, (uint32_t)std::size(qk_qos_queue_rows));
}

uint32_t qk_qos_is_queue_supported(void)
{
    return 1;
}
uint32_t qk_check_respool_available(uint32_t, uint32_t)
{
    return 0;
}
uint32_t qk_qos_add_plat_respool(uint32_t, uint32_t, uint32_t)
{
    return 1;
}
void qk_qos_delete_plat_respool_entry(uint32_t) {}
void qk_qos_upd_pc_mbr_info(const qk_qos_add_inst_req *) {}
void qk_qos_setup_queues(uint32_t, dp_pinst_config *, uint32_t) {}
uint32_t qk_qos_dealloc_queue_from_pinst(uint32_t, uint32_t, uint32_t)
{
    return 0;
}
void qk_qosq_create_pending(uint32_t) {}
void qk_qosq_table_switch_prep(uint32_t) {}
void qk_qosq_cleanup_rp_hold(void) {}
void qk_qosq_delete_by_table(uint32_t) {}
void qk_qosq_delete_by_class(uint32_t) {}
void qk_qosq_delete_by_phy_ltl(uint32_t, uint32_t) {}
uint32_t qk_qos_q_add_pc_member(uint32_t, const qk_qos_add_inst_req *)
{
    return 0;
}
uint32_t qk_qos_q_delete_pc_member(uint32_t, uint32_t)
{
    return 0;
}
void qk_qos_q_cleanup(uint32_t) {}
uint32_t qk_qos_get_qstats(uint32_t, uint32_t, uint64_t *, uint64_t *, uint64_t *, uint64_t *)
{
    return 1;
}
uint32_t qk_qos_get_qrate(uint32_t, uint32_t, uint32_t *, uint32_t *)
{
    return 1;
}
uint32_t qk_qos_tag_packet(qk_platform_pkt_t, uint32_t)
{
    return 1;
}
uint32_t qk_qos_get_packet_tag(qk_packet_context *)
{
    return 0xFFFFFFFFu;
}
