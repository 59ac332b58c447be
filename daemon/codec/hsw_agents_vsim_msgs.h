// The vzone family: the vzone delete request and answer, the shared vzone
// message and its interface element.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

HSW_AGENTS_COUNT_DECL(vsim_vzone_cpm_dpa_shared_get_num_intf)

#define TLVU_CATALOGUE "hsw_agents_vsim_msgs.def"
#include "tlvu_msg_declare.h"
