// The resource-group image message: its count accessor, then the generated
// table and operations.
#include "qk_srg_msgs.h"

int qk_srg_get_data_sz(const void *structure)
{
    return structure ? (int)static_cast<const qk_srg_t *>(structure)->size : 0;
}

#define TLVU_CATALOGUE "qk_srg_msgs.def"
#include "tlvu_msg_define.h"
