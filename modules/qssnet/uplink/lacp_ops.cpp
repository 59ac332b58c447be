// LACP's start and stop with its operations, and the agent's PDU send (529):
// the frame enters at the internal LACP port and comes back through the
// Ingress stage.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "ctlframes/qk_ctl_frames.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_uplink_lacp.h"

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>

namespace {

constexpr uint32_t QK_LACP_CONFIG_LOCK_RANK = 5;

const qk_dpa_op_impl qk_lacp_ops[] = {
    {484, "qk_get_lacp_port_info", nullptr, qk_get_lacp_port_info, nullptr, nullptr, QK_LACP_PORT_RECORD_LEN, 0},
    {529, "qk_lacp_tx_pdu", nullptr, nullptr, qk_lacp_tx_pdu, nullptr, 0, 0},
    {530, "qk_set_lacp_offload_state", nullptr, qk_set_lacp_offload_state, nullptr, nullptr, 4, 0},
    {531, "qk_get_lacp_offload_state", nullptr, qk_get_lacp_offload_state, nullptr, nullptr, 4, 0},
    {535, "qk_lacp_set_host_config", nullptr, qk_lacp_set_host_config, nullptr, nullptr, QK_LACP_HOST_CFG_LEN, 0},
    {536, "qk_lacp_get_host_config", nullptr, qk_lacp_get_host_config, nullptr, nullptr, QK_LACP_HOST_CFG_LEN, 0},
    {544, "qk_set_lacp_upgrade_notify", nullptr, qk_set_lacp_upgrade_notify, nullptr, nullptr, 4, 0},
    {545, "qk_get_lacp_upgrade_notify", nullptr, qk_get_lacp_upgrade_notify, nullptr, nullptr, 4, 0},
};

bool qk_lacp_started;

}  // namespace

uint32_t qk_lacp_table_init(void)
{
    qk_lacp_db_init();
    if (qk_lacp_started)
        return 0;
    if (qk_spin_lock_init(&qk_lacp_config_table_lock, QK_LACP_CONFIG_LOCK_RANK) != 0)
        return 1;
    if (qk_dpa_op_register(qk_lacp_ops, (uint32_t)std::size(qk_lacp_ops)) != 0) {
        qk_spin_lock_destroy(&qk_lacp_config_table_lock);
        return 1;
    }
    qk_lacp_started = true;
    return 0;
}

void qk_lacp_table_exit(void)
{
    qk_lacp_db_clear();
    if (!qk_lacp_started)
        return;
    qk_dpa_op_unregister(qk_lacp_ops, (uint32_t)std::size(qk_lacp_ops));
    qk_spin_lock_destroy(&qk_lacp_config_table_lock);
    qk_lacp_started = false;
}

uint32_t qk_lacp_tx_pdu(uint32_t, void *buf, uint32_t *count)
{
    const char *fn = "qk_lacp_tx_pdu";
    if (!buf || !count || *count != QK_LACP_FRAME_LEN) {
        QK_LOG(qk_debug_print_qklacp, QKDEBUG_DEBUG, "%s: invalid LACP frame (%u bytes)\n", fn,
               count ? (unsigned)*count : 0u);
        return QK_DPA_STATUS_INVALID;
    }
    QK_LOG(qk_debug_print_qklacp, QKDEBUG_DEBUG, "%s: Calling qssnet_send_lacp_upstream\n", fn);
    qssnet_send_lacp_upstream(QK_LTL_LACP_INDEX, static_cast<const uint8_t *>(buf), QK_LACP_FRAME_LEN);
    return QK_DPA_STATUS_OK;
}
