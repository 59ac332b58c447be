// The vzone family: its count accessor, then the generated tables and
// operations.
#include "hsw_agents_vsim_msgs.h"

#include "tlvu.h"

HSW_AGENTS_COUNT_DEF(vsim_vzone_cpm_dpa_shared_get_num_intf, vsim_vzone_cpm_dpa_shared_t, num_intf)

#define TLVU_CATALOGUE "hsw_agents_vsim_msgs.def"
#include "tlvu_msg_define.h"
