// The configuration store's rows of the operation table.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_port.h"
#include "config/qk_cfg_store.h"

namespace {

// Binds operation numbers to the store's handlers for port status, configuration download and
// deletion, and network settings. Each row fills one of four handler slots and gives the size of
// the record it works on, or 0. Registration adds these rows first and the port operations second,
// and removal runs the other way round.
const qk_dpa_op_impl qk_cfg_store_ops[] = {
    {794, "qk_get_port_status", nullptr, qk_get_port_status, nullptr, nullptr, sizeof(qk_port_status_rec_t), 0},
    {795, "qk_set_port_status", nullptr, qk_set_port_status, nullptr, nullptr, sizeof(qk_port_status_rec_t), 0},
    {808, "qk_mark_all_intfs_as_dirty", nullptr, qk_mark_all_intfs_as_dirty, nullptr, nullptr, 0, 0},
    {960, "qk_update_no_err_disable_acl", nullptr, qk_update_no_err_disable_acl, nullptr, nullptr, sizeof(uint32_t), 0},
    {791, "qk_delete_dp_config", nullptr, qk_delete_dp_config, nullptr, nullptr, sizeof(uint32_t), 0},
    {819, "qk_download_config", nullptr, qk_download_config, nullptr, nullptr, sizeof(qk_cfg_for_dp_t), 0},
    {826, "qk_download_nw_config", nullptr, qk_download_nw_config, nullptr, nullptr, sizeof(qk_nw_cfg_for_dp_t), 0},
    {827, "qk_delete_nw_cfg_from_dp", nullptr, nullptr, qk_delete_nw_cfg_from_dp, nullptr, 0, 0},
    {828, "qk_set_port_nw_guid", nullptr, nullptr, qk_set_port_nw_guid, nullptr, 0, 0},
};

}  // namespace

int qk_cfg_store_ops_register(void)
{
    if (qk_dpa_op_register(qk_cfg_store_ops, std::size(qk_cfg_store_ops)) != 0)
        return -1;
    // Registration is all or nothing: if the port operations fail, the rows added just above are
    // taken out again, so a failed call leaves none of them behind.
    if (qk_cfg_port_ops_register() != 0) {
        qk_dpa_op_unregister(qk_cfg_store_ops, std::size(qk_cfg_store_ops));
        return -1;
    }
    return 0;
}

void qk_cfg_store_ops_unregister(void)
{
    qk_cfg_port_ops_unregister();
    qk_dpa_op_unregister(qk_cfg_store_ops, std::size(qk_cfg_store_ops));
}
