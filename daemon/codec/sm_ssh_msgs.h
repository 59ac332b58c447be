// SSH key-exchange messages.
#pragma once
#include "tlvu_conv.h"
#include "tlvu_msg.h"

TLVU_STRING_CONV_DECL(sm_ssh_user_)
TLVU_STRING_CONV_DECL(sm_ssh_key_)
TLVU_STRING_CONV_DECL(sm_ssh_host_key_)

#define TLVU_CATALOGUE "sm_ssh_msgs.def"
#include "tlvu_msg_declare.h"
