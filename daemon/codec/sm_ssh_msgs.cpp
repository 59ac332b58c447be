// SSH key-exchange messages: the text converters, then the generated tables
// and operations.
#include "sm_ssh_msgs.h"

TLVU_STRING_CONV(sm_ssh_user_, sm_ssh_sync_req_t, user, 1)
TLVU_STRING_CONV(sm_ssh_key_, sm_ssh_sync_req_t, key, 1)
TLVU_STRING_CONV(sm_ssh_host_key_, sm_ssh_sync_rsp_t, host_key, 1)

#define TLVU_CATALOGUE "sm_ssh_msgs.def"
#include "tlvu_msg_define.h"
