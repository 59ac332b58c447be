// Mirroring-session programming messages: session, VLAN filter, ERSPAN source
// and interfaces. Defined for the exchange; no opcode is bound to them.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

HSW_AGENTS_COUNT_DECL(hsw_agents_span_get_if_hw_prg_size)
HSW_AGENTS_COUNT_DECL(hsw_agents_span_get_if_hw_prg_resp_size)

#define TLVU_CATALOGUE "hsw_agents_span_msgs.def"
#include "tlvu_msg_declare.h"
