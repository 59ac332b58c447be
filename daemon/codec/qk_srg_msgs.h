// The resource-group image message.
#pragma once
#include "tlvu_msg.h"

#define TLVU_CATALOGUE "qk_srg_msgs.def"
#include "tlvu_msg_declare.h"

// The image bytes of a message: its size field.
int qk_srg_get_data_sz(const void *structure);
