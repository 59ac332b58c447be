// The configuration download and apply until they are built: nothing is
// sent to the data path, and the collected changes are dropped.
#include "cdm/qk_cdm_download.h"

int qk_download_config_to_dp(const cdm_od_op_t *, void *) { return 0; }
int qk_push_interface_od_to_dp(uint32_t, const cdm_od_op_t *, uint32_t) { return 0; }

void qk_apply_config_change(void)
{
    qk_int32_list_remove_entries(&qk_modified_ppid_list);
    qk_int32_list_remove_entries(&qk_modified_intf_list);
    qk_int32_list_remove_entries(&qk_modified_nw_id_list);
}
