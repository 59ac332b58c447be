// Agent messages whose members the field converters work on: inet_addr_t,
// the port command and its four parameter structures.
#pragma once
#include "tlvu_conv.h"
#include "tlvu_msg.h"

// Port-command kinds with a structured parameter, and their item types.
enum : uint32_t {
    HSW_AGENTS_PORT_CMD_PSEC_AGING = 19,
    HSW_AGENTS_PORT_CMD_BKUP_PIN = 24,
    HSW_AGENTS_PORT_CMD_LOOP_DIS = 30,
    HSW_AGENTS_PORT_CMD_VXLAN_ENCAP = 32,
};
enum : uint16_t {
    HSW_AGENTS_PARAM_ITEM_U32 = 64,
    HSW_AGENTS_PARAM_ITEM_PSEC_AGING = 90,
    HSW_AGENTS_PARAM_ITEM_BKUP_PIN = 146,
    HSW_AGENTS_PARAM_ITEM_LOOP_DIS = 159,
    HSW_AGENTS_PARAM_ITEM_VXLAN_ENCAP = 224,
};

#define TLVU_CATALOGUE "hsw_agents_conv_msgs.def"
#include "tlvu_msg_declare.h"
