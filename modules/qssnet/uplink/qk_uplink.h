// Uplinks, port channels and control ports: the bundle (channel member)
// table and its hash selection, the LACP table, the AIPC and in-band control
// ports and the beacon. The only place their functions are declared.
#pragma once
#include <cstdint>

uint32_t qk_aipcinit_init(void);
void qk_aipcinit_exit(void);
uint32_t qk_inband_init(void);
void qk_inband_exit(void);
uint32_t qk_beacon_init(void);
void qk_beacon_exit(void);

void qk_init_bem_tbl(void);
void qk_set_bndl_hash_sel(void);
void qk_lacp_db_init(void);
