// LACP and tracking shows: handlers of the main command table.
#pragma once
#include <cstdint>

#include "qk_cmd_pc_print.h"

int qk_show_lacp(char *args);
int qk_show_lacp_hostdata(char *args);
int qk_show_beacon_info(char *args);
// The remote form of show tracking, with the configuration already fetched.
int qk_show_beacon_info_remote(char *args, const qk_beacon_cfg_t *cfg);
// The LACP section of one uplink: its offload state, or its PDU cache.
void qk_show_lacp_ltl(uint32_t ltl);
