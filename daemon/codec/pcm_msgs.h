// Port-channel manager, static MAC and port-channel load-balancing messages.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

#define TLVU_CATALOGUE "pcm_msgs.def"
#include "tlvu_msg_declare.h"

// The count member of a static MAC set.
HSW_AGENTS_COUNT_DECL(fwm_hsw_mac_cfg_get_count)
