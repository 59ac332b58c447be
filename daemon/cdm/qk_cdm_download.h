// Download of records into the data path and the apply of collected changes
// to the ports (operations 819, 826, 801 and 790).
#pragma once
#include <cstdint>

#include "cdm/qk_cdm_cfg.h"

// Downloads a stored record: the number of changed items sent (0 none),
// or -1.
int qk_download_config_to_dp(const cdm_od_op_t *op, void *record);
// Gives the data path the interface object of a virtual port.
int qk_push_interface_od_to_dp(uint32_t ltl, const cdm_od_op_t *op, uint32_t len);
// Applies the changes of the three modified lists to the ports and empties them.
void qk_apply_config_change(void);
