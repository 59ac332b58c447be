// Service chaining: the service insertion module and the service data path.
// The only place their functions are declared.
#pragma once
#include <cstdint>

uint32_t qk_vsim_init(void);
void qk_vsim_exit(void);
uint32_t qk_vns_sdp_init(void);
void qk_vns_sdp_exit(void);
void qk_l3vnservice_detach_notify(uint32_t ltl);
